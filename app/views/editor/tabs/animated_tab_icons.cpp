/*
 * Draws the editor tabs' glyphs and plays a short animation once whenever a tab's trigger count
 * changes. Each glyph is a paint function of a progress t on a 24 by 24 grid, and the shared
 * widget owns the controller that runs t from 0 to 1, repaints on each step and scales the grid to
 * its size. The motions vanish or complete a full turn at both ends, so a glyph looks the same
 * before and after its run. The builder at the end keeps a tab's existing widget, because the
 * widget holds the last trigger and the running animation.
 */
#include "app/views/editor/tabs/animated_tab_icons.h"

#include "editor_ui/panels/editor_tabs.h"
#include "editor_ui/runtime/animation.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Rises from 0 at t = 0 to 1 at t = 0.5 and falls back to 0 at t = 1, for example about 0.71 at t
// = 0.25. Motions multiplied by it start and end at rest, and the clamp keeps it from going
// negative.
double glyphEnvelope(double t) { return std::clamp(std::sin(kPi * t), 0.0, 1.0); }

void useGlyphStroke(QPainter &p, const QColor &color)
{
    // The width is in grid units and scales with the painter: on a 48 pixel edge the line is 3
    // pixels wide. Parts drawn enlarged through aboutCentre() get a thicker line in the same
    // proportion.
    QPen pen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
}

// Runs `draw` with the canvas scaled (and turned) about `centre`.
void aboutCentre(QPainter &p, QPointF centre, double scale, double radians, const std::function<void()> &draw)
{
    p.save();
    // Qt applies these to the points in reverse order: the centre moves to the origin, the shape
    // is turned and scaled there, and then it moves back. That keeps `centre` fixed; swapping the
    // translations would make the part wander.
    p.translate(centre);
    p.scale(scale, scale);
    p.rotate(radians * 180.0 / kPi);
    p.translate(-centre);
    draw();
    p.restore();
}

QPainterPath aiStarPath()
{
    // Four tips 7 units from (12, 12), joined by edges that curve inwards.
    QPainterPath path;
    path.moveTo(12, 5);
    path.quadTo(12.9, 11.1, 19, 12);
    path.quadTo(12.9, 12.9, 12, 19);
    path.quadTo(11.1, 12.9, 5, 12);
    path.quadTo(11.1, 11.1, 12, 5);
    path.closeSubpath();
    return path;
}

void aiStarPlus(QPainter &p, QPointF c, double r)
{
    p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
    p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
}

void paintSparkle(QPainter &p, double t, const QColor &color)
{
    useGlyphStroke(p, color);
    // The star stays still and only the two pluses move, turning in opposite directions. At t =
    // 0.5 the big one is 1.35 times its size and turned by 0.5 radians, the small one 1.55 times
    // and turned by -0.8.
    const double e = glyphEnvelope(t);
    p.drawPath(aiStarPath());
    const QPointF big(17.607, 7.0939);
    aboutCentre(p, big, 1 + 0.35 * e, 0.5 * e, [&] { aiStarPlus(p, big, 1.4021); });
    const QPointF small(6.393, 16.2052);
    aboutCentre(p, small, 1 + 0.55 * e, -0.8 * e, [&] { aiStarPlus(p, small, 0.7007); });
}

void paintMixer(QPainter &p, double t, const QColor &color)
{
    useGlyphStroke(p, color);
    // Three half swings that fade in and out, passing zero at t = 1/3 and 2/3. At t = 1/6 the
    // envelope is 0.5 and the sine is 1, so d = 1.7 and the knobs stand at 7.7 and 16.3, always
    // shifted by the same amount in opposite directions.
    const double d = 3.4 * glyphEnvelope(t) * std::sin(3 * kPi * t);
    p.drawLine(QPointF(9, 7), QPointF(20, 7));
    p.drawLine(QPointF(4, 17), QPointF(15, 17));
    p.drawEllipse(QPointF(6 + d, 7), 3, 3);
    p.drawEllipse(QPointF(18 - d, 17), 3, 3);
}

void paintAperture(QPainter &p, double t, const QColor &color)
{
    useGlyphStroke(p, color);
    const double e = glyphEnvelope(t);
    const QPointF c(12, 13);
    p.drawEllipse(c, 5, 5);
    // One full clockwise turn, so the hand ends where it began. It reaches from the centre to the
    // circle's edge; at t = 0.25 its tip has moved from the lower left to the upper left.
    aboutCentre(p, c, 1, 2 * kPi * t, [&] { p.drawLine(c, QPointF(8.46094, 16.54)); });
    static const QPointF dots[] = {{18.451, 6.548}, {5.549, 19.452}, {21.125, 13.0}, {2.875, 13.0},
                                   {18.451, 19.452}, {5.549, 6.548}, {12.0, 3.875}};
    // The dots are filled without an outline, since the stroke set above would add its own width
    // to their radius.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (int i = 0; i < 7; ++i) {
        // The index shifts each dot's phase by one radian, so the dots swell one after another.
        // The radius is 0.85 at rest and stays below about 1.36; at t = 0.5 the first dot is at
        // 0.95 while the fourth is near 1.36.
        const double r = 0.85 * (1 + 0.6 * e * (0.6 + 0.4 * std::sin(3 * kPi * t + i)));
        p.drawEllipse(dots[i], r, r);
    }
}

void paintSpeakerWaves(QPainter &p, double t, const QColor &color)
{
    useGlyphStroke(p, color);
    QPainterPath speaker;
    speaker.moveTo(9.5, 10);
    speaker.lineTo(12, 7.975);
    speaker.lineTo(12, 16);
    speaker.lineTo(9.5, 14);
    speaker.lineTo(8, 14);
    speaker.quadTo(7, 14, 7, 13);
    speaker.lineTo(7, 11);
    speaker.quadTo(7, 10, 8, 10);
    speaker.closeSubpath();
    p.drawPath(speaker);
    // The open ring round the left side, about (12, 12).
    QPainterPath ring;
    ring.moveTo(14.97, 3.53);
    const double r = std::hypot(14.97 - 12, 3.53 - 12);
    // Qt measures arc angles counter-clockwise with y pointing up, hence 12 - 3.53. The start is
    // about 70.7 degrees and the sweep about 218.7, which leads round the left side to the
    // mirrored point below. The path already stands on the arc's start, so arcTo() adds no
    // connecting line.
    const double start = std::atan2(12 - 3.53, 14.97 - 12) * 180 / kPi;
    ring.arcTo(QRectF(12 - r, 12 - r, 2 * r, 2 * r), start, 360 - 2 * start);
    p.drawPath(ring);
    const QPointF pivot(11.5, 12);
    const double inner = 1 + 0.14 * glyphEnvelope(t);
    aboutCentre(p, pivot, inner, 0, [&] {
        QPainterPath wave;
        wave.moveTo(14.97, 8);
        wave.quadTo(19.03, 12, 14.97, 16);
        p.drawPath(wave);
    });
    // The outer wave follows the inner one: it rests until t = 0.18, then runs its whole swell in
    // the remaining 0.82. It peaks at t = 0.59, where the inner wave peaks at 0.5, and both are
    // back at scale 1 when t = 1.
    const double outer = 1 + 0.14 * std::sin(kPi * std::clamp((t - 0.18) / 0.82, 0.0, 1.0));
    aboutCentre(p, pivot, outer, 0, [&] {
        QPainterPath wave;
        wave.moveTo(18.36, 18.36);
        wave.quadTo(23.64, 12, 18.36, 5.64);
        p.drawPath(wave);
    });
}

void paintHeadphones(QPainter &p, double t, const QColor &color)
{
    useGlyphStroke(p, color);
    QPainterPath left;
    left.moveTo(12, 3);
    left.cubicTo(6.5, 3, 2.996, 7.5, 2.996, 14.315);
    QPainterPath right;
    right.moveTo(12, 3);
    right.cubicTo(17.5, 3, 21.004, 7.5, 21.004, 14.315);
    p.drawPath(left);
    p.drawPath(right);
    // The cups pulse against each other, then swap at t = 0.5, where d is 0. At t = 0.25 d is
    // about 0.1, so the left cup is drawn at 1.1 and the right one at 0.9 of its size.
    const double d = 0.14 * glyphEnvelope(t) * std::sin(2 * kPi * t);
    aboutCentre(p, QPointF(5.225, 17.657), 1 + d, 0, [&] {
        p.drawRoundedRect(QRectF(QPointF(2.996, 14.314), QPointF(7.453, 21)), 1.5, 1.5);
    });
    aboutCentre(p, QPointF(18.776, 17.657), 1 - d, 0, [&] {
        p.drawRoundedRect(QRectF(QPointF(16.547, 14.314), QPointF(21.004, 21)), 1.5, 1.5);
    });
}

} // namespace

OneShotAnimatedIcon::OneShotAnimatedIcon(int trigger, QColor color, std::chrono::milliseconds duration,
                                         TabGlyphPainter painter, ui::KitTime time, QWidget *parent)
    : QWidget(parent), m_trigger(trigger), m_color(std::move(color)), m_duration(duration),
      m_painter(std::move(painter)),
      m_controller(std::make_unique<ui::AnimationController>(time.clock, time.timers, duration))
{
    setFixedSize(kSize, kSize);
    // Presses pass through to the widget underneath, so the glyph does not swallow clicks meant
    // for its tab.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_controller.get(), &ui::AnimationController::valueChanged, this, [this] { update(); });
}

OneShotAnimatedIcon::~OneShotAnimatedIcon() = default;

void OneShotAnimatedIcon::setInputs(int trigger, QColor color)
{
    if (color != m_color) {
        m_color = std::move(color);
        update();
    }
    // Any different value counts, not only a higher one. Progress goes back to 0 first, so a
    // change during a run starts it over and one after a finished run plays it again.
    if (trigger != m_trigger) {
        m_trigger = trigger;
        m_controller->setValue(0);
        m_controller->forward();
    }
}

QColor OneShotAnimatedIcon::color() const
{
    // Once followTheme() has been called, the colour is looked up at each paint and the stored one
    // is no longer used.
    return m_themeActive ? ui::EditorTabs::tileGlyphColor(this, *m_themeActive) : m_color;
}

void OneShotAnimatedIcon::followTheme(bool active)
{
    // Before the first call the optional is empty and differs from both values, so even `false` is
    // taken over and repainted.
    if (m_themeActive != active) {
        m_themeActive = active;
        update();
    }
}

double OneShotAnimatedIcon::progress() const { return m_controller->value(); }
bool OneShotAnimatedIcon::isAnimating() const { return m_controller->isAnimating(); }

// Draws the glyph at any progress, independent of the controller, onto a transparent square of
// `edge` pixels. An edge of 48 gives two pixels per grid unit.
QImage OneShotAnimatedIcon::render(double t, int edge) const
{
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(edge / 24.0, edge / 24.0);
    m_painter(p, t, color());
    return image;
}

void OneShotAnimatedIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(width() / 24.0, height() / 24.0);
    m_painter(p, m_controller->value(), color());
}

// The five icons differ only in their paint function and in how long a run lasts.
SparkleTabIcon::SparkleTabIcon(int trigger, QColor color, ui::KitTime time, QWidget *parent)
    : OneShotAnimatedIcon(trigger, std::move(color), std::chrono::milliseconds(700), paintSparkle, time, parent)
{
}
MixerSlidersTabIcon::MixerSlidersTabIcon(int trigger, QColor color, ui::KitTime time, QWidget *parent)
    : OneShotAnimatedIcon(trigger, std::move(color), std::chrono::milliseconds(850), paintMixer, time, parent)
{
}
ApertureTabIcon::ApertureTabIcon(int trigger, QColor color, ui::KitTime time, QWidget *parent)
    : OneShotAnimatedIcon(trigger, std::move(color), std::chrono::milliseconds(850), paintAperture, time, parent)
{
}
SpeakerWavesTabIcon::SpeakerWavesTabIcon(int trigger, QColor color, ui::KitTime time, QWidget *parent)
    : OneShotAnimatedIcon(trigger, std::move(color), std::chrono::milliseconds(900), paintSpeakerWaves, time, parent)
{
}
SpatialHeadphonesTabIcon::SpatialHeadphonesTabIcon(int trigger, QColor color, ui::KitTime time, QWidget *parent)
    : OneShotAnimatedIcon(trigger, std::move(color), std::chrono::milliseconds(900), paintHeadphones, time, parent)
{
}

QWidget *buildTabGlyph(const QString &tabId, QWidget *parent, bool active, int tapCount, QWidget *previous,
                       ui::KitTime time)
{
    const QColor color = ui::EditorTabs::tileGlyphColor(parent, active);
    // The existing glyph is updated without looking at the tab id, so `previous` has to be the
    // glyph of this same tab. A null pointer or another kind of widget leads to a new glyph.
    if (auto *icon = qobject_cast<OneShotAnimatedIcon *>(previous)) {
        icon->setInputs(tapCount, color);
        icon->followTheme(active);
        return icon;
    }
    // A new glyph starts at rest with the current count as its trigger.
    OneShotAnimatedIcon *icon = nullptr;
    if (tabId == QLatin1String("assistant"))
        icon = new SparkleTabIcon(tapCount, color, time, parent);
    else if (tabId == QLatin1String("mixer"))
        icon = new MixerSlidersTabIcon(tapCount, color, time, parent);
    else if (tabId == QLatin1String("vantel"))
        icon = new ApertureTabIcon(tapCount, color, time, parent);
    else if (tabId == QLatin1String("effects"))
        icon = new SpeakerWavesTabIcon(tapCount, color, time, parent);
    else
        icon = new SpatialHeadphonesTabIcon(tapCount, color, time, parent);
    // From here on the glyph takes its colour from the theme; the one passed to the constructor
    // only serves until this call.
    icon->followTheme(active);
    return icon;
}

} // namespace corvane

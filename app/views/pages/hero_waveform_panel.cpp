/*
 * Draws slow sine ribbons over a soft glow and runs the clock that moves them. One program per
 * process holds the ribbon parameters, fixed after construction; the panel keeps a pointer to it
 * and hands size, time, intensity and theme colours into each paint. Value changes of the
 * controller request repaints, and timeSeconds() turns that value plus m_resumeAt into the drawing
 * time. syncTicker() starts and stops the controller as the motion preference changes and must
 * keep those two numbers in step, or the picture jumps.
 */
#include "app/views/pages/hero_waveform_panel.h"

#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/motion_preference.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace corvane {

QColor HeroWaveformProgram::plainFill(bool lightMode) { return lightMode ? QColor(Qt::white) : QColor(Qt::black); }

HeroWaveformProgram::HeroWaveformProgram()
{
    // Spread the ribbons deterministically: a golden-ratio walk gives each
    // its own phase and pace without visible repeats.
    const double golden = 0.6180339887498949;
    for (int i = 0; i < ribbonCount; ++i) {
        // Gives 0.31, 0.928, 0.546 and so on. It depends on i alone, so the ribbons have the same
        // shapes in each run.
        const double u = std::fmod(0.31 + golden * i, 1.0);
        // The speed is 3 to 6 whole turns per 120 s, so the main sine meets itself when the time
        // wraps; even ribbons get a positive speed, odd ones a negative one. The offsets run from
        // -0.105 to 0.105 of half the height.
        m_ribbons[i] = {
            .phase = u * 2.0 * std::numbers::pi,
            .frequency = 1.2 + 1.6 * std::fmod(u * 3.7, 1.0),
            .speed = (i % 2 == 0 ? 1.0 : -1.0) * (2.0 * std::numbers::pi / 120.0) * (3 + i % 4),
            .amplitude = 0.10 + 0.16 * std::fmod(u * 5.3, 1.0),
            .offset = (double(i) - (ribbonCount - 1) / 2.0) * 0.035,
        };
    }
}

void HeroWaveformProgram::paint(QPainter &p, const QSizeF &area, double t, double intensity, bool light,
                                const QColor &accent) const
{
    const QRectF box(QPointF(0, 0), area);
    p.fillRect(box, plainFill(light));
    // Leaves before save(), so the painter's saved states stay balanced.
    if (area.width() < 2 || area.height() < 2)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);

    // A soft glow behind the ribbons, breathing with the time.
    const double breathe = 0.5 + 0.5 * std::sin(t * 2.0 * std::numbers::pi / 40.0);
    QRadialGradient glow(box.center(), std::max(area.width(), area.height()) * 0.6);
    QColor core = accent;
    // In dark mode at intensity 1.5 this swings between 0.264 and 0.33 over 40 s.
    core.setAlphaF(std::clamp((light ? 0.10 : 0.22) * intensity * (0.8 + 0.2 * breathe), 0.0, 1.0));
    QColor edge = accent;
    edge.setAlphaF(0.0);
    glow.setColorAt(0.0, core);
    glow.setColorAt(1.0, edge);
    p.fillRect(box, glow);

    // Ribbons: a sine carrier under a bell envelope that is widest in the
    // middle, like a waveform seen from the side.
    const double mid = area.height() / 2;
    const double scale = area.height() * 0.5;
    for (int r = 0; r < ribbonCount; ++r) {
        const Ribbon &ribbon = m_ribbons[r];
        QPainterPath path;
        for (int i = 0; i <= samples; ++i) {
            const double x = double(i) / samples;
            // 1 in the middle and about 0.04 at both ends, so the ribbons run nearly flat into the
            // sides.
            const double envelope = std::exp(-std::pow((x - 0.5) / 0.28, 2.0));
            const double wave = std::sin(x * ribbon.frequency * 2.0 * std::numbers::pi + ribbon.phase + t * ribbon.speed)
                                + 0.35 * std::sin(x * ribbon.frequency * 5.0 + t * ribbon.speed * 1.7);
            const double y = mid + scale * (ribbon.offset + ribbon.amplitude * intensity * 0.55 * envelope * wave);
            const QPointF point(x * area.width(), y);
            if (i == 0)
                path.moveTo(point);
            else
                path.lineTo(point);
        }
        QColor stroke = light ? accent.darker(110) : accent.lighter(130);
        // At intensity 1.5 the three groups get 0.18, 0.26 and 0.34; the clamp keeps larger
        // intensities a valid alpha.
        stroke.setAlphaF(std::clamp((0.18 + 0.08 * (r % 3)) * intensity / 1.5, 0.0, 1.0));
        QPen pen(stroke, 1.2 + 0.6 * (r % 3));
        pen.setCapStyle(Qt::RoundCap);
        p.strokePath(path, pen);
    }
    p.restore();
}

HeroWaveformPanel::HeroWaveformPanel(double intensity, bool, QWidget *parent, ui::KitTime time)
    : QWidget(parent)
    , m_intensity(intensity)
    , m_program(&precache())
    , m_time(std::make_unique<ui::AnimationController>(time.clock, time.timers, period))
{
    setObjectName(QStringLiteral("HeroWaveformPanel"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(m_time.get(), &ui::AnimationController::valueChanged, this, [this] { update(); });
    connect(&ui::MotionPreference::instance(), &ui::MotionPreference::changed, this, &HeroWaveformPanel::syncTicker);
    syncTicker();
}

HeroWaveformPanel::~HeroWaveformPanel() = default;

const HeroWaveformProgram &HeroWaveformPanel::precache()
{
    static const HeroWaveformProgram program;
    return program;
}

bool HeroWaveformPanel::isTicking() const { return m_time->isAnimating(); }

double HeroWaveformPanel::timeSeconds() const
{
    // Resumed at 100 s with a value of 0.25, the sum is 130 and wraps to 10.
    return std::fmod(m_resumeAt + m_time->value() * double(period.count()), double(period.count()));
}

void HeroWaveformPanel::setCornerRadius(double radius)
{
    m_radius = radius;
    update();
}

void HeroWaveformPanel::syncTicker()
{
    if (!ui::MotionPreference::reduceMotion()) {
        if (!m_time->isAnimating()) {
            m_resumeAt = timeSeconds();
            m_time->repeat();
        }
    } else if (m_time->isAnimating()) {
        // Freeze the frame shown now.
        m_resumeAt = timeSeconds();
        m_time->stop();
        // The value is already counted in m_resumeAt. Stopped at 0.25 after starting from 0,
        // m_resumeAt is 30; without this reset timeSeconds() would answer 60.
        m_time->setValue(0.0);
    }
}

void HeroWaveformPanel::paintEvent(QPaintEvent *)
{
    const auto set = ui::AppColorsContext::colors(this);
    const bool light = set.brightness == ui::Brightness::light;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Outside the rounded box the page's own surface shows.
    p.fillRect(rect(), set.surface0);
    // The clip comes after the surface fill: the widget is declared opaque, so the corners outside
    // it must be painted too.
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        p.setClipPath(clip);
    }
    if (!m_program) {
        p.fillRect(rect(), HeroWaveformProgram::plainFill(light));
        return;
    }
    m_program->paint(p, QSizeF(size()), timeSeconds(), m_intensity, light, set.brand);
}

} // namespace corvane

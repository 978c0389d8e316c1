/*
 * Draws a rotary knob with a lit arc and turns drags and keys into value changes. The knob does
 * not store a new value itself: input is snapped and passed to onChanged, and the display moves
 * once the owner calls setConfig() with the result. Painting stacks three layers: a cached glow
 * behind, the body with its pointer, and a cached glow spilling over the body's edge. Value, arc
 * and pointer share one normalised position from 0 to 1. Blurred parts are painted into offscreen
 * images at the target's pixel ratio and then composited.
 */
#include "editor_ui/views/control_knob.h"

#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

namespace {

// The pixel ratio of what `painter` draws on: offscreen layers are made at
// it, so that on a dense screen they are as sharp as what is drawn directly.
double pixelRatioOf(const QPainter &painter)
{
    // An image reports the ratio set on it, so layers drawn into a cached glow image inherit that
    // image's density.
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

// An image covering `box` (in the painter's units) at `dpr` device pixels per
// unit.
QImage layerImage(const QSize &box, double dpr)
{
    // Rounded up so that a fractional ratio does not cut off the last pixels: 33 units at 1.5 need
    // 50 pixels. The pixels start out uninitialised, so callers must fill the image before
    // painting on it.
    QImage image(int(std::ceil(box.width() * dpr)), int(std::ceil(box.height() * dpr)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    return image;
}

// A blurred stroke drawn through an offscreen image: `draw` paints into an
// image whose origin is `origin` on the canvas.
template <typename Draw>
void blurredStroke(QPainter &painter, const QRectF &bounds, double sigma, Draw draw)
{
    // A Gaussian has faded to almost nothing after three sigma, so this margin keeps the blur from
    // being cut off at the image's border. A sigma of 1.5 gives 5 + 2 = 7.
    const int pad = int(std::ceil(3 * sigma)) + 2;
    const QRect box = bounds.toAlignedRect().adjusted(-pad, -pad, pad, pad);
    if (box.isEmpty())
        return;
    const double dpr = pixelRatioOf(painter);
    QImage image = layerImage(box.size(), dpr);
    image.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the blur works on the image's pixels.
        QPainter ip(&image);
        ip.setRenderHint(QPainter::Antialiasing);
        ip.translate(-box.topLeft());
        draw(ip);
    }
    // The blur works in device pixels while sigma is in canvas units, hence the factor.
    gaussianBlur(image, sigma * dpr);
    painter.drawImage(box.topLeft(), image);
}

QColor withOpacity(const QColor &c, double opacity)
{
    QColor out = c;
    // Multiplies the colour's own alpha instead of replacing it: 0.5 at opacity 0.24 becomes 0.12.
    out.setAlphaF(std::clamp(c.alphaF() * opacity, 0.0, 1.0));
    return out;
}

} // namespace

// Gives the brightness at position x of an arc lit up to t: full up to solid, down to half at mid,
// then more gently to 0 at t. For t = 0.5 the fade is 2/9 long, so solid is about 0.278 and mid
// about 0.362.
double KnobGlowPainter::litOpacityAt(double t, double x)
{
    if (t <= 0)
        return 0;
    // The fade is no longer than the lit part and shrinks again near the end of the travel. At t =
    // 1 it is 0, which leaves the whole arc evenly bright.
    const double taper = std::max(0.0, std::min({t, 1 - t, 2.0 / 9.0}));
    const double solid = std::max(0.0, t - taper);
    if (x <= solid)
        return 1;
    const double mid = solid + 0.38 * (t - solid);
    if (x <= mid)
        return 1 - 0.5 * (x - solid) / (mid - solid);
    // Together with the earlier returns this avoids dividing by zero: without a fade, solid, mid
    // and t coincide, and each x leaves before a quotient is formed.
    if (x >= t)
        return 0;
    return 0.5 * (1 - (x - mid) / (t - mid));
}

// The two angles are not part of this test, so glowImage() compares them itself.
bool KnobGlowPainter::shouldRepaint(const KnobGlowPainter &old) const
{
    return !(old.layer == layer && old.t == t && old.radius == radius && old.glowColor == glowColor &&
             old.ringColor == ringColor);
}

void KnobGlowPainter::paint(QPainter &painter, const QSizeF &size) const
{
    const double s = std::min(size.width(), size.height());
    const QPointF c(size.width() / 2, size.height() / 2);
    const double tt = std::clamp(t, 0.0, 1.0);

    // Strokes the lit arc at radius r. Width w and blur b are fractions of the knob's size, and a
    // is the peak opacity. At t = 0 it draws nothing, while the ring below is still painted.
    auto lit = [&](double r, double w, const QColor &colour, double a, double b) {
        if (tt <= 0)
            return;
        const double strokeW = s * w;
        const QRectF bounds(c.x() - r - strokeW, c.y() - r - strokeW, 2 * (r + strokeW), 2 * (r + strokeW));
        blurredStroke(painter, bounds, s * b, [&](QPainter &ip) {
            const QRectF circle(c.x() - r, c.y() - r, 2 * r, 2 * r);
            // The arc is split because one pen cannot fade along its path. Half travel gives 120
            // pieces, each with the opacity at its middle.
            const int segments = std::max(8, int(std::ceil(tt * 240)));
            for (int i = 0; i < segments; ++i) {
                const double x0 = tt * i / segments;
                const double x1 = tt * (i + 1) / segments;
                const double opacity = a * litOpacityAt(tt, (x0 + x1) / 2);
                if (opacity <= 0)
                    continue;
                const double a0 = startAngle + x0 * sweepAngle;
                const double a1 = startAngle + x1 * sweepAngle;
                QPainterPath path;
                // Our angles grow clockwise from three o'clock and Qt's arc angles
                // counterclockwise, hence the minus signs.
                path.arcMoveTo(circle, -a0);
                path.arcTo(circle, -a0, -(a1 - a0));
                // Flat caps let neighbouring pieces meet without overlapping. Round or square ones
                // would stack the translucent colour into brighter joints.
                ip.strokePath(path, QPen(withOpacity(colour, opacity), strokeW, Qt::SolidLine, Qt::FlatCap));
            }
        });
    };

    if (layer == KnobGlowLayer::behind) {
        // The ring's inner edge falls on radius, which is the body's edge. At size 96 the ring is
        // 7 wide and centred 3.5 outside it.
        const double rb = radius + s * 7 / 192;
        const double ringW = s * 7 / 96;
        const QRectF bounds(c.x() - rb - ringW, c.y() - rb - ringW, 2 * (rb + ringW), 2 * (rb + ringW));
        blurredStroke(painter, bounds, s / 60, [&](QPainter &ip) {
            ip.setPen(QPen(ringColor, ringW, Qt::SolidLine, Qt::RoundCap));
            ip.setBrush(Qt::NoBrush);
            ip.drawEllipse(c, rb, rb);
        });
        // Painted from wide to narrow: a soft halo, the coloured band, then a thin white core on
        // top.
        lit(rb + s / 96, 1.0 / 6, glowColor, 0.24, 9.0 / 96);
        lit(rb, 13.0 / 192, glowColor, 0.85, 1.0 / 96);
        lit(rb, 1.0 / 32, QColor(Qt::white), 0.28, 1.0 / 96);
    } else {
        // This stroke straddles the body's edge. At size 96 it is 6 wide and centred 1 outside, so
        // about 2 units reach onto the body before blurring.
        lit(radius + s / 96, 1.0 / 16, glowColor, 0.3, 1.0 / 96);
    }
}

// --- ControlKnob ----------------------------------------------------------------

ControlKnob::ControlKnob(ControlKnobConfig config, QWidget *parent) : QWidget(parent), m_config(std::move(config))
{
    installControlAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
    setCursor(Qt::ArrowCursor);
    (void)glowColor(); // surfaces a missing brand palette where the knob is built
}

// Does not call onChanged and leaves a running drag alone, so the owner can answer each onChanged
// with a new config.
void ControlKnob::setConfig(ControlKnobConfig config)
{
    // Compared before the move, which overwrites the old size.
    const bool resized = config.size != m_config.size;
    m_config = std::move(config);
    if (resized)
        setFixedSize(sizeHint());
    update();
}

QSize ControlKnob::sizeHint() const
{
    // The margin on each side gives the glow space to fade out, since a widget cannot paint beyond
    // its own rectangle.
    const int side = int(std::ceil(m_config.size)) + 2 * kGlowMargin;
    return QSize(side, side);
}

QRectF ControlKnob::knobRect() const { return QRectF(kGlowMargin, kGlowMargin, m_config.size, m_config.size); }

double ControlKnob::normalize(double x) const { return snapToStep(x, m_config.min, m_config.max, m_config.step); }

double ControlKnob::valueToT(double x) const
{
    const double span = m_config.max - m_config.min;
    // Written as a negation so that a NaN span is caught along with an empty or reversed range.
    if (!(span > 0))
        return 0;
    return std::clamp((x - m_config.min) / span, 0.0, 1.0);
}

int ControlKnob::displayFractionDigits() const
{
    return std::min(4, shortestFractionDigits(m_config.step, false));
}

double ControlKnob::pointerRotation() const
{
    // The bar is drawn pointing up while angles count from three o'clock, hence the 90. With a
    // start of 135 and a sweep of 270, the middle value gives 135 + 135 + 90 = 360, which is
    // straight up.
    return valueToT(normalizedValue()) * m_config.sweepAngle + m_config.startAngle + 90;
}

QString ControlKnob::accessibleValue() const
{
    return QString::number(normalizedValue(), 'f', displayFractionDigits());
}

QString ControlKnob::accessibleIncreasedValue() const
{
    return QString::number(normalize(m_config.value + m_config.step), 'f', displayFractionDigits());
}

QString ControlKnob::accessibleDecreasedValue() const
{
    return QString::number(normalize(m_config.value - m_config.step), 'f', displayFractionDigits());
}

void ControlKnob::emitValue(double x)
{
    // Calls a copy, because the callback may call setConfig() and so replace the stored function
    // while it is running.
    if (const auto callback = m_config.onChanged)
        callback(normalize(x));
}

void ControlKnob::stepBy(int direction) { emitValue(normalizedValue() + direction * m_config.step); }

// --- input --------------------------------------------------------------------

void ControlKnob::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !knobRect().contains(event->position())) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Starts from the current value, so a press alone changes nothing. A set m_lastDragPos is also
    // what marks a drag as active.
    m_dragValue = m_config.value;
    m_lastDragPos = event->position();
}

void ControlKnob::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_lastDragPos)
        return;
    const QPointF delta = event->position() - *m_lastDragPos;
    // Updated before the range check, so movement over an empty range is not made up for later.
    m_lastDragPos = event->position();
    if (!(m_config.max > m_config.min))
        return;
    const double span = m_config.max - m_config.min;
    const double base = m_dragValue.value_or(m_config.value);
    // Moving right or up raises the value, and 200 units of travel cover the full range.
    // m_dragValue stays unsnapped so that small moves add up: with range 0 to 1 and step 0.1, one
    // unit adds 0.005, which snapping would discard each time. Clamping here lets the knob respond
    // at once when the drag turns back at a limit.
    m_dragValue = std::clamp(base + (delta.x() - delta.y()) / 200.0 * span, m_config.min, m_config.max);
    emitValue(*m_dragValue);
}

void ControlKnob::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragValue.reset();
        m_lastDragPos.reset();
    }
}

bool ControlKnob::event(QEvent *event)
{
    // The grab can be lost without a release, for example to a popup. Ending the drag here keeps
    // later moves from continuing it.
    if (event->type() == QEvent::UngrabMouse) {
        m_dragValue.reset();
        m_lastDragPos.reset();
    }
    return QWidget::event(event);
}

void ControlKnob::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        stepBy(-1);
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        stepBy(+1);
        break;
    case Qt::Key_Home:
        emitValue(m_config.min);
        break;
    case Qt::Key_End:
        emitValue(m_config.max);
        break;
    default:
        // Other keys go to the base class, which ignores them, so that a parent can handle them.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// --- colours and painting -------------------------------------------------------

QColor ControlKnob::glowColor() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    return set.brightness == Brightness::dark ? AppColors::brandPrimary() : AppColors::brandPrimaryLight();
}

QColor ControlKnob::ringColor() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    return set.knobRing;
}

QColor ControlKnob::focusColor() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    if (m_focusRing.shown())
        return set.textSecondary;
    return set.knobEdge;
}

KnobGlowPainter ControlKnob::glowPainter(KnobGlowLayer layer) const
{
    QColor glow;
    // The constructor lets this error out to its caller, but here we are inside a paint event, so
    // the theme's brand colour stands in.
    try {
        glow = glowColor();
    } catch (const StateError &) {
        glow = AppColorsContext::colors(this).brand;
    }
    return KnobGlowPainter{layer, valueToT(normalizedValue()), m_config.startAngle, m_config.sweepAngle,
                           0.36 * m_config.size, glow, ringColor()};
}

// Blurring is costly, so each layer is kept until its look or the pixel ratio changes. Focus
// changes and moved pointers at an unchanged value reuse it. A new knob size is noticed through
// the radius, which is derived from it.
const QImage &ControlKnob::glowImage(KnobGlowLayer layer)
{
    CachedGlow &cache = m_glow[int(layer)];
    const KnobGlowPainter painter = glowPainter(layer);
    const double dpr = devicePixelRatioF();
    if (!cache.painter || painter.shouldRepaint(*cache.painter) || painter.startAngle != cache.painter->startAngle ||
        painter.sweepAngle != cache.painter->sweepAngle || cache.image.devicePixelRatio() != dpr) {
        cache.image = layerImage(size(), dpr);
        cache.image.fill(Qt::transparent);
        QPainter p(&cache.image);
        p.setRenderHint(QPainter::Antialiasing);
        // The image covers the whole widget, so the glow can run into the margin around the knob's
        // square.
        p.translate(knobRect().topLeft());
        painter.paint(p, knobRect().size());
        cache.painter = painter;
    }
    return cache.image;
}

void ControlKnob::paintBody(QPainter &p, const QRectF &square)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    const double d = 0.72 * m_config.size;
    const QPointF c = square.center();
    const QRectF outer(c.x() - d / 2, c.y() - d / 2, d, d);

    QLinearGradient outerFill(outer.topLeft(), outer.bottomLeft());
    outerFill.setColorAt(0, set.knobOuterTop);
    outerFill.setColorAt(1, set.knobOuterBottom);
    p.setPen(Qt::NoPen);
    p.setBrush(outerFill);
    p.drawEllipse(outer);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(focusColor(), 1));
    // Inset by half the pen's width so that the one unit rim stays inside the disc.
    p.drawEllipse(outer.adjusted(0.5, 0.5, -0.5, -0.5));

    const QRectF inner = outer.adjusted(1.875, 1.875, -1.875, -1.875);
    QLinearGradient innerFill(inner.topLeft(), inner.bottomLeft());
    innerFill.setColorAt(0, set.knobInnerTop);
    innerFill.setColorAt(1, set.knobInnerBottom);
    p.setPen(Qt::NoPen);
    p.setBrush(innerFill);
    p.drawEllipse(inner);

    // Inner shadow: the darkness outside the disc, moved down 2 px, blurred,
    // seen through the disc.
    {
        const QRect box = inner.toAlignedRect();
        const double dpr = pixelRatioOf(p);
        QImage shade = layerImage(box.size(), dpr);
        shade.fill(set.knobShade);
        {
            QPainter sp(&shade);
            sp.setRenderHint(QPainter::Antialiasing);
            // Clear mode punches a transparent hole whatever the brush colour. As the hole sits 2
            // lower than the disc, shade is left along the disc's upper edge.
            sp.setCompositionMode(QPainter::CompositionMode_Clear);
            sp.setPen(Qt::NoPen);
            sp.setBrush(Qt::black);
            sp.drawEllipse(inner.translated(-box.topLeft()).translated(0, 2));
        }
        gaussianBlur(shade, ShadowPainter::sigmaForBlur(6) / 2 * dpr);
        QPainterPath clip;
        clip.addEllipse(inner);
        p.save();
        // The shade image is a rectangle with filled corners, so without the clip it would darken
        // the area around the disc.
        p.setClipPath(clip);
        p.drawImage(box.topLeft(), shade);
        p.restore();
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(set.knobInnerRim, 1));
    p.drawEllipse(inner.adjusted(0.5, 0.5, -0.5, -0.5));

    // The pointer, rotated about the body's centre.
    const double pw = d * 2 / 69;
    const double ph = d * 10 / 69;
    // Distance from the centre to the bar's middle. For a body 69 wide the bar is 2 by 10 and its
    // outer end stops 5 short of the inner disc: 34.5 - 1.875 - 5 - 5 = 22.625.
    const double offset = d / 2 - 1.875 - d * 5 / 69 - ph / 2;
    p.save();
    p.translate(c);
    p.rotate(pointerRotation());
    const QRectF bar(-pw / 2, -offset - ph / 2, pw, ph);
    ShadowPainter::paint(p, bar, pw / 2, BoxShadow{set.knobShade, QPointF(0, 1), 3, 0});
    p.setPen(Qt::NoPen);
    p.setBrush(set.onColoredFill);
    p.drawRoundedRect(bar, pw / 2, pw / 2);
    p.restore();
}

void ControlKnob::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The order matters: the body hides the inner part of the first glow, and the second has to
    // lie on top of the body's edge.
    p.drawImage(0, 0, glowImage(KnobGlowLayer::behind));
    paintBody(p, knobRect());
    p.drawImage(0, 0, glowImage(KnobGlowLayer::spill));
}

} // namespace corvane::ui

/*
 * Implements a set of small hand-painted controls: an expanding ripple, a stepper, an on/off
 * switch, a segmented choice, a labelled auto toggle and a row of feedback thumbs. The owner holds
 * the real value: a click or key calls the owner's callback with what is wanted, and the control
 * shows the new value once the owner passes it back through setConfig(), setValue() or setState().
 * Such a change sets an animated position running, and its ticks repaint the control, which works
 * out rectangles and colours from that position while painting. Sizes and hit areas come from the
 * same geometry helpers as the painting, so the numbers in them have to change together.
 */
#include "editor_ui/views/small_controls.h"

#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/hover_tooltip.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace corvane::ui {

namespace {

// Keeps the red, green and blue of the colour, so that a blend towards it fades the alpha without
// drifting through black.
QColor clearOf(const QColor &c) { return withAlpha(c, 0); }

// Flutter-style alignment: -1 start, +1 end of the free room.
double alignedLeft(double x, double room) { return (x + 1) / 2 * room; }

TextStyle smallText(const QColor &colour)
{
    TextStyle s = AppTextStyles::bodyRegularXS(colour);
    s.size = 12;
    s.height = 1.35;
    return s;
}

// A painted text run that reads its colour from the theme when it paints.
class TextFace : public QWidget {
public:
    // The style is kept as a function and asked again at each measure and paint, so a theme change
    // needs no new style, just a repaint.
    TextFace(std::function<TextStyle(const AppColorsExt &)> style, QString text, QMargins padding, bool wrap,
             QWidget *parent)
        : QWidget(parent), m_style(std::move(style)), m_text(std::move(text)), m_padding(padding), m_wrap(wrap)
    {
        // Lets clicks and hovering over the text reach the widget underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setText(const QString &text)
    {
        m_text = text;
        // The size hint depends on the text, so the layout has to ask for it again.
        updateGeometry();
        update();
    }
    const QString &text() const { return m_text; }
    QSize sizeHint() const override
    {
        // A palette is needed to build the style, but the measuring uses just its font and line
        // height. The style function must therefore give the same font for every theme, or the
        // painted text would not match this size.
        const TextStyle s = m_style(AppColorsExt::dark());
        const QFontMetricsF fm(s.font());
        // Rounded up, so that an advance of 40.2 gets 41 pixels and the last glyph is not cut.
        return QSize(int(std::ceil(fm.horizontalAdvance(m_text))), int(std::ceil(s.lineHeightPx())))
            .grownBy(m_padding);
    }
    QSize minimumSizeHint() const override
    {
        // Wrapping text may be squeezed down to 24 pixels wide; its height stays that of the
        // one-line hint. Text that does not wrap refuses to go below its full width.
        return m_wrap ? QSize(24, sizeHint().height()) : sizeHint();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        const TextStyle s = m_style(AppColorsContext::colors(this));
        p.setFont(s.font());
        p.setPen(s.color.value_or(Qt::black));
        p.drawText(QRectF(rect()).marginsRemoved(QMarginsF(m_padding)),
                   Qt::AlignVCenter | Qt::AlignLeft | (m_wrap ? Qt::TextWordWrap : 0), m_text);
    }

private:
    std::function<TextStyle(const AppColorsExt &)> m_style;
    QString m_text;
    QMargins m_padding;
    bool m_wrap;
};

} // namespace

// --- InkRipple ------------------------------------------------------------------------

InkRipple::InkRipple(QWidget *host, KitTime time) : QObject(host), m_host(host), m_controller(time.clock, time.timers, kDuration)
{
    // A tick repaints the whole host, which has to call paint() from its own paintEvent for the
    // ripple to show.
    connect(&m_controller, &AnimationController::valueChanged, host, [host] { host->update(); });
}

// There is one ripple per object: a second press while the first still runs moves the origin and
// starts again from 0.
void InkRipple::start(const QPointF &origin, const QRectF &bounds)
{
    m_origin = origin;
    m_bounds = bounds;
    m_controller.setValue(0);
    m_controller.forward();
}

void InkRipple::paint(QPainter &p, const QPainterPath &shape, const QColor &color) const
{
    // Draws nothing at rest, so the host can call this on every repaint.
    if (!m_controller.isAnimating())
        return;
    const double v = m_controller.value();
    // The distance from the press to the farthest corner is the radius that covers the bounds from
    // any origin. In bounds of 60 by 24, a press at (10, 12) gives hypot(50, 12), about 51.4.
    double reach = 0;
    for (const QPointF &corner : {m_bounds.topLeft(), m_bounds.topRight(), m_bounds.bottomLeft(), m_bounds.bottomRight()})
        reach = std::max(reach, std::hypot(corner.x() - m_origin.x(), corner.y() - m_origin.y()));
    // The first half of the run grows the circle, the second half holds it at full size and fades
    // it. At v = 0.75 the radius equals the reach and the fade is 0.5, so a colour of alpha 30 is
    // drawn with alpha 15.
    const double radius = reach * transformCurve(Curve::easeOut, std::min(1.0, v / 0.5));
    const double fade = v < 0.5 ? 1.0 : 1.0 - (v - 0.5) / 0.5;
    p.save();
    // Intersecting keeps a clip the host may have set already; the restore below brings that clip
    // back along with the pen and brush.
    p.setClipPath(shape, Qt::IntersectClip);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(color, int(color.alpha() * fade)));
    p.drawEllipse(m_origin, radius, radius);
    p.restore();
}

// --- ControlStepper --------------------------------------------------------------------

StepperIconButton::StepperIconButton(QString icon, QWidget *parent, KitTime time)
    : QWidget(parent), m_icon(std::move(icon)), m_hover(time.clock, time.timers, 0, this),
      m_tooltip(new HoverTooltip(this, time.clock, time.timers))
{
    setFixedSize(24, 24);
    setCursor(Qt::ArrowCursor);
    connect(&m_hover, &AnimatedValue::valueChanged, this, [this] { update(); });
}

// Replaces all that the owner decides about the button in one call, while the hover state stays
// the button's own. The tooltip text also serves as the accessible name, since the button shows no
// text.
void StepperIconButton::setState(std::function<void()> onTap, bool enabled, QColor hoverColor, QColor iconColor,
                                 QString tooltip, VeskTooltipPosition position)
{
    m_onTap = std::move(onTap);
    m_enabled = enabled;
    m_hoverColor = hoverColor;
    m_iconColor = iconColor;
    setAccessibleName(tooltip);
    m_tooltip->setContent(TooltipContent{tooltip, std::nullopt, std::nullopt});
    m_tooltip->setPosition(position);
    // The button may be enabled or disabled while the pointer rests on it, without an enter or
    // leave event to start the fade.
    syncHover();
    update();
}

QColor StepperIconButton::glyphColor() const
{
    // The disabled colour is looked up at paint time, whereas the enabled one is whatever the last
    // setState() passed.
    return m_enabled ? m_iconColor : AppColorsContext::colors(this).iconDisabled;
}

void StepperIconButton::syncHover()
{
    // m_hovered is tracked for a disabled button too, so the disc appears as soon as the button is
    // enabled under a resting pointer.
    const double target = m_hovered && m_enabled ? 1.0 : 0.0;
    // Compared with the target and not the current value, so that a repeated call with the same
    // state does not restart a running fade.
    if (m_hover.target() != target)
        m_hover.animateTo(target, std::chrono::milliseconds(100), Curve::linear);
}

void StepperIconButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    syncHover();
    QWidget::enterEvent(event);
}

void StepperIconButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    syncHover();
    QWidget::leaveEvent(event);
}

// The base class would ignore the press and pass it on to the parent; accepting it keeps the
// press, and the release after it, with this button.
void StepperIconButton::mousePressEvent(QMouseEvent *event) { event->accept(); }

void StepperIconButton::mouseReleaseEvent(QMouseEvent *event)
{
    // The release has to land inside the button, so dragging off before letting go cancels the
    // tap.
    if (event->button() == Qt::LeftButton && m_enabled && rect().contains(event->position().toPoint())) {
        // Runs a copy, because the owner may answer with a new config, and setState() would then
        // replace m_onTap in the middle of its own call.
        if (const auto callback = m_onTap)
            callback();
    }
}

void StepperIconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double a = std::clamp(m_hover.value(), 0.0, 1.0);
    if (a > 0) {
        p.setPen(Qt::NoPen);
        // Scales the colour's own alpha by the hover progress, so a half-transparent hover colour
        // stays half-transparent at the end of the fade.
        p.setBrush(withAlpha(m_hoverColor, int(std::round(m_hoverColor.alpha() * a))));
        p.drawEllipse(QRectF(rect()));
    }
    paintIcon(p, QRectF(4, 4, 16, 16), m_icon, glyphColor());
}

ControlStepper::ControlStepper(ControlStepperConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)),
      m_minus(new StepperIconButton(QStringLiteral("assets/icons/icon_minus.svg"), this, time)),
      m_plus(new StepperIconButton(QStringLiteral("assets/icons/icon_plus.svg"), this, time))
{
    setAccessibleName(QStringLiteral("Stepper"));
    sync();
}

void ControlStepper::setConfig(ControlStepperConfig config)
{
    m_config = std::move(config);
    sync();
}

double ControlStepper::labelWidth() const
{
    const QFontMetricsF fm(AppTextStyles::bodyMediumS().font());
    // The minimum width keeps the plus button in place while short labels change; a label wider
    // than the minimum pushes it to the right.
    return std::max(m_config.labelMinWidth, std::ceil(fm.horizontalAdvance(m_config.label)));
}

// Edge, button, gap, label, gap, button, edge. A label width of 30 gives 2 + 24 + 8 + 30 + 8 + 24
// + 2 = 98. labelRect() and the moves in sync() repeat these numbers.
QSize ControlStepper::sizeHint() const { return QSize(int(2 + 24 + 8 + labelWidth() + 8 + 24 + 2), 28); }

QRectF ControlStepper::labelRect() const { return QRectF(2 + 24 + 8, 2, labelWidth(), 24); }

void ControlStepper::sync()
{
    // The colours are resolved here and handed to the buttons as plain values, so a change of
    // theme or config needs another sync().
    const AppColorsExt set = AppColorsContext::colors(this);
    const QColor glyph = m_config.iconColor.value_or(set.transportGlyph);
    m_minus->setState(m_config.onDecrement, m_config.canDecrement, set.surface4, glyph, m_config.decrementTooltip,
                      m_config.tooltipPosition);
    m_plus->setState(m_config.onIncrement, m_config.canIncrement, set.surface4, glyph, m_config.incrementTooltip,
                     m_config.tooltipPosition);
    setFixedSize(sizeHint());
    m_minus->move(2, 2);
    // QRectF::right() is left plus width, without the minus one of QRect. With a label of 30 it is
    // 64, so the button sits at 72 and ends 2 pixels before the right edge at 98.
    m_plus->move(int(labelRect().right() + 8), 2);
    // With neither callback there is nothing for the keys to do, so Tab passes the stepper by. A
    // stepper at one of its limits stays a Tab stop.
    setFocusPolicy(m_config.onDecrement || m_config.onIncrement ? Qt::TabFocus : Qt::NoFocus);
    update();
}

bool ControlStepper::event(QEvent *event)
{
    // The buttons hold colours from the previous theme until sync() passes them new ones; a
    // repaint alone would not change those.
    if (event->type() == ThemeChangeEvent::type())
        sync();
    followKeyboardFocus(this, event, m_keyboardFocus);
    return QWidget::event(event);
}

void ControlStepper::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool down = key == Qt::Key_Left || key == Qt::Key_Down || key == Qt::Key_Minus;
    // Key_Equal covers layouts where plus shares a key with the equals sign and is pressed without
    // Shift.
    const bool up = key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Plus || key == Qt::Key_Equal;
    // Shift may be held for the plus sign, nothing else.
    if (!(down || up) || (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Accepted before the limit is checked, so a step key at the end of the range stops here
    // instead of, say, scrolling a parent.
    event->accept();
    const bool allowed = down ? m_config.canDecrement : m_config.canIncrement;
    // Calls a copy, since the owner may replace m_config from inside the callback. The label
    // changes when the new config arrives, not here.
    if (const auto step = down ? m_config.onDecrement : m_config.onIncrement; step && allowed)
        step();
}

void ControlStepper::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    const QColor bg = m_config.backgroundColor.value_or(set.stepperFill);
    const QRectF box(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    p.setFont(AppTextStyles::bodyMediumS().font());
    p.setPen(set.textPrimary);
    p.drawText(labelRect(), Qt::AlignCenter, m_config.label);
    if (m_keyboardFocus)
        paintFocusRing(p, box, box.height() / 2, set.brand);
}

// --- VeskSwitch -------------------------------------------------------------------------

SwitchMetrics switchMetrics(VeskSwitchSize size)
{
    switch (size) {
    case VeskSwitchSize::small: return {30, 16, 1, 12, 12, false};
    case VeskSwitchSize::medium: return {48, 24, 1.5, 12, 20, false};
    case VeskSwitchSize::large: return {64, 32, 2, 16, 26.67, true};
    }
    // Reached just for a value outside the enum; it falls back to the medium figures.
    return {48, 24, 1.5, 12, 20, false};
}

// The position starts at the end that matches the value, so a switch created as on appears on
// without sliding there.
VeskSwitch::VeskSwitch(bool value, std::function<void(bool)> onChanged, VeskSwitchSize size, QColor activeColor,
                       QWidget *parent, KitTime time)
    : QWidget(parent), m_value(value), m_onChanged(std::move(onChanged)), m_size(size),
      m_activeColor(std::move(activeColor)), m_position(time.clock, time.timers, value ? 1 : 0, this)
{
    installControlAccessibility();
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(m_onChanged ? Qt::TabFocus : Qt::NoFocus);
    setFixedSize(sizeHint());
    connect(&m_position, &AnimatedValue::valueChanged, this, [this] { update(); });
}

// Asks for the opposite value but does not store it: the thumb stays put until the owner calls
// setValue(), and an owner that refuses the change has nothing to undo. The callback is copied to
// stay alive throughout the call.
void VeskSwitch::toggle()
{
    const auto callback = m_onChanged;
    if (callback)
        callback(!m_value);
}

bool VeskSwitch::event(QEvent *event)
{
    followKeyboardFocus(this, event, m_keyboardFocus);
    return QWidget::event(event);
}

void VeskSwitch::keyPressEvent(QKeyEvent *event)
{
    if (!pressOnKey(event, [this] { toggle(); }))
        QWidget::keyPressEvent(event);
}


QSize VeskSwitch::sizeHint() const
{
    const SwitchMetrics m = switchMetrics(m_size);
    return QSize(int(std::ceil(m.width)), int(std::ceil(m.height)));
}

void VeskSwitch::setValue(bool value)
{
    // An unchanged value starts no animation. Nothing here calls m_onChanged, so the owner can
    // call setValue() from within that callback without a loop.
    if (value == m_value)
        return;
    // The value changes at once and only the drawing lags behind, so a toggle during the slide
    // asks for the opposite of the new value.
    m_value = value;
    m_position.animateTo(value ? 1 : 0, kDuration, Curve::easeInOut);
}

void VeskSwitch::setActiveColor(const QColor &color)
{
    m_activeColor = color;
    update();
}

QColor VeskSwitch::trackColor() const
{
    // Uses the same position as the thumb, so colour and thumb move in step, also when a slide is
    // turned round halfway.
    return lerpColor(AppColorsContext::colors(this).surface3, m_activeColor, std::clamp(position(), 0.0, 1.0));
}

QRectF VeskSwitch::thumbRect() const
{
    const SwitchMetrics m = switchMetrics(m_size);
    // The room is what the thumb can travel between the paddings. A width of 48 with padding 1.5
    // and a thumb of 20 leaves 25, so the left edge runs from 1.5 to 26.5.
    const double room = m.width - 2 * m.padding - m.thumb;
    return QRectF(m.padding + room * std::clamp(position(), 0.0, 1.0), (m.height - m.thumb) / 2, m.thumb, m.thumb);
}

void VeskSwitch::mousePressEvent(QMouseEvent *event) { event->accept(); }

void VeskSwitch::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        toggle();
}

void VeskSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const SwitchMetrics m = switchMetrics(m_size);
    const QRectF track(0, 0, m.width, m.height);
    p.setPen(Qt::NoPen);
    p.setBrush(trackColor());
    // A radius is capped at half the height: the small switch has 12 in its metrics but is 16
    // high, so it is drawn with 8.
    p.drawRoundedRect(track, std::min(m.radius, m.height / 2), std::min(m.radius, m.height / 2));
    const QRectF thumb = thumbRect();
    // The shadow goes down before the thumb, which then covers the middle of it.
    ShadowPainter::paint(p, thumb, thumb.width() / 2, AppColorsContext::colors(this).thumbShadows(m.largeShadows));
    const AppColorsExt set = AppColorsContext::colors(this);
    p.setBrush(set.onColoredFill);
    p.drawEllipse(thumb);
    if (!m_keyboardFocus)
        return;
    const double corner = std::min(m.radius, m.height / 2);
    paintFocusRing(p, track, corner, set.brand);
    // On a track of the ring's own colour (a switch that is on) the ring
    // would not show: an edge in the thumb's colour runs just inside it.
    const QColor fill = trackColor();
    // Adds up the differences of the three channels, from 0 for equal colours to 765. A difference
    // of 30 in each makes 90 and gets the extra edge; 32 in each makes 96 and does not. The colour
    // is the blended one, so the edge can appear partway through a slide.
    const int apart = std::abs(fill.red() - set.brand.red()) + std::abs(fill.green() - set.brand.green()) +
                      std::abs(fill.blue() - set.brand.blue());
    // The corner shrinks by the same 1.5 as the rectangle, which keeps the two outlines parallel.
    if (apart < 96)
        paintFocusRing(p, track.adjusted(1.5, 1.5, -1.5, -1.5), std::max(0.0, corner - 1.5), set.onColoredFill);
}

// --- VeskSegmentedControl ------------------------------------------------------------------

VeskSegmentedControl::VeskSegmentedControl(VeskSegmentedControlConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_ripple(this, time)
{
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The height depends on the font and not on the options, so setting it once is enough;
    // setConfig() announces just a possibly new width.
    setFixedHeight(sizeHint().height());
}

bool VeskSegmentedControl::event(QEvent *event)
{
    followKeyboardFocus(this, event, m_keyboardFocus);
    return QWidget::event(event);
}

void VeskSegmentedControl::keyPressEvent(QKeyEvent *event)
{
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    if (step == 0 || event->modifiers() != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The arrow is taken even when no further segment can be reached, so it does not leak to a
    // parent at either end.
    event->accept();
    const int count = int(m_config.options.size());
    // Walks outwards past disabled segments without wrapping round. With nothing selected the
    // index is -1, so Right starts at segment 0, while Left starts at -2 and finds nothing.
    for (int i = selectedIndex() + step; i >= 0 && i < count; i += step) {
        if (!m_config.options[std::size_t(i)].enabled)
            continue;
        if (m_config.onChanged) {
            const auto onChanged = m_config.onChanged;
            onChanged(m_config.options[std::size_t(i)].value);
        }
        // Stops at the first enabled segment, whether or not there is a callback. The selection
        // itself moves when the owner sends a config with the new value.
        return;
    }
}

void VeskSegmentedControl::setConfig(VeskSegmentedControlConfig config)
{
    m_config = std::move(config);
    updateGeometry();
    update();
}

QSize VeskSegmentedControl::sizeHint() const
{
    const TextStyle style = AppTextStyles::bodyRegularS();
    const QFontMetricsF fm(style.font());
    // All segments get the width of the widest label plus 10 pixels on either side. With three
    // options and a widest label of 40 a segment is 60, and the control 4 + 3 * 60 + 2 * 2 = 188.
    double widest = 0;
    for (const SegmentOption &o : m_config.options)
        widest = std::max(widest, std::ceil(fm.horizontalAdvance(o.label)) + 20);
    const int n = int(m_config.options.size());
    const double w = 4 + n * widest + std::max(0, n - 1) * 2;
    const double h = 4 + 12 + std::ceil(style.lineHeightPx());
    return QSize(int(std::ceil(w)), int(h));
}

QRectF VeskSegmentedControl::segmentRect(int index) const
{
    const int n = int(m_config.options.size());
    // Besides guarding the index, this keeps the division below from running with no options, as
    // no index is valid then.
    if (index < 0 || index >= n)
        return {};
    // Shares out the actual width, so segments stretch or shrink with the control. At 188 with
    // three options each is (188 - 4 - 4) / 3 = 60, and segment 1 starts at 2 + 62 = 64.
    const double each = (width() - 4 - 2.0 * (n - 1)) / n;
    return QRectF(2 + index * (each + 2), 2, each, height() - 4);
}

int VeskSegmentedControl::selectedIndex() const
{
    // The first match wins if two options share a value; -1 means that no option has the
    // configured value, and no segment is then drawn as selected.
    for (int i = 0; i < int(m_config.options.size()); ++i)
        if (m_config.options[i].value == m_config.value)
            return i;
    return -1;
}

QColor VeskSegmentedControl::labelColor(int index) const
{
    const SegmentOption &o = m_config.options.at(index);
    // Disabled comes before selected, so a selected segment that is disabled still has the
    // disabled text colour.
    if (!o.enabled)
        return AppColorsContext::colors(this).textDisabled;
    return index == selectedIndex() ? m_config.selectedTextColor : m_config.textColor;
}

int VeskSegmentedControl::indexAt(const QPointF &pos) const
{
    for (int i = 0; i < int(m_config.options.size()); ++i)
        if (segmentRect(i).contains(pos))
            return i;
    // The 2 pixel gaps between segments and the rim around them belong to no segment.
    return -1;
}

void VeskSegmentedControl::mousePressEvent(QMouseEvent *event)
{
    // Cleared for any button, so that a press on a disabled segment or in a gap cannot leave an
    // older index for the release to act on.
    m_pressedIndex = -1;
    if (event->button() != Qt::LeftButton)
        return;
    const int i = indexAt(event->position());
    if (i < 0 || !m_config.options[i].enabled)
        return;
    m_pressedIndex = i;
    // Kept apart from m_pressedIndex, which the release clears: the ripple has to go on in its
    // segment after the button is let go.
    m_rippleIndex = i;
    m_ripple.start(event->position(), segmentRect(i));
}

void VeskSegmentedControl::mouseReleaseEvent(QMouseEvent *event)
{
    const int pressed = m_pressedIndex;
    m_pressedIndex = -1;
    // The release must be on the segment that was pressed. Since indexAt() looks at the current
    // options, a pressed index that no longer exists after a new config is turned away here as
    // well.
    if (event->button() != Qt::LeftButton || pressed < 0 || indexAt(event->position()) != pressed)
        return;
    // Copied, because the callback may replace the options while the value is still in use.
    const SegmentOption option = m_config.options[pressed];
    if (option.enabled) {
        if (const auto callback = m_config.onChanged)
            callback(option.value);
    }
}

void VeskSegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    const QRectF track(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(m_config.backgroundColor);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const int selected = selectedIndex();
    p.setFont(AppTextStyles::bodyRegularS().font());
    for (int i = 0; i < int(m_config.options.size()); ++i) {
        const QRectF seg = segmentRect(i);
        const double r = seg.height() / 2;
        p.setPen(Qt::NoPen);
        // Unselected segments are filled with the track's colour and so blend into it.
        p.setBrush(i == selected ? m_config.selectedColor : m_config.backgroundColor);
        p.drawRoundedRect(seg, r, r);
        // Drawn between the fill and the label, which keeps the text readable above the ripple.
        // The shape confines the circle to the rounded segment.
        if (i == m_rippleIndex) {
            QPainterPath shape;
            shape.addRoundedRect(seg, r, r);
            m_ripple.paint(p, shape, withAlpha(set.textPrimary, 30));
        }
        p.setPen(labelColor(i));
        // The same 10 and 6 pixels of padding that sizeHint() reckons with.
        p.drawText(seg.adjusted(10, 6, -10, -6), Qt::AlignCenter, m_config.options[i].label);
    }
    if (m_keyboardFocus)
        paintFocusRing(p, track, track.height() / 2, set.brand);
}

// --- VeskAutoToggle -------------------------------------------------------------------------

VeskAutoToggle::VeskAutoToggle(VeskAutoToggleConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time),
      m_position(time.clock, time.timers, m_config.value ? 1 : 0, this),
      m_tooltip(new HoverTooltip(this, time.clock, time.timers))
{
    installControlAccessibility();
    setCursor(Qt::ArrowCursor);
    // The spinner is a child widget and not part of paintEvent(), so it has to be carried along
    // with the handle and recoloured on each tick.
    connect(&m_position, &AnimatedValue::valueChanged, this, [this] {
        if (m_spinner) {
            m_spinner->setColor(iconColor());
            m_spinner->move(handleRect().center().toPoint() - QPoint(6, 6));
        }
        update();
    });
    sync();
}

void VeskAutoToggle::setConfig(VeskAutoToggleConfig config)
{
    const bool was = m_config.value;
    m_config = std::move(config);
    // Only a new value starts the slide; a config that changes the label or the loading state
    // leaves the position, or a slide under way, alone.
    if (m_config.value != was)
        m_position.animateTo(m_config.value ? 1 : 0, kDuration, Curve::easeInOut);
    sync();
}

void VeskAutoToggle::sync()
{
    m_tooltip->setContent(TooltipContent{m_config.tooltip, std::nullopt, m_config.tooltipMaxWidth});
    m_tooltip->setPosition(m_config.tooltipPosition);
    setFixedSize(sizeHint());
    // A Tab stop while it can be switched; it stays one while it is busy, so
    // that the keys are not lost from it meanwhile.
    setFocusPolicy(m_config.onTap || m_config.loading ? Qt::TabFocus : Qt::NoFocus);
    if (m_config.loading && !m_spinner) {
        m_spinner = new ProgressSpinner(ProgressSpinnerSize::xxSmall, iconColor(), nullptr, m_time, this);
        // A child added to a parent that is already visible stays hidden until it is shown.
        m_spinner->show();
    } else if (!m_config.loading && m_spinner) {
        // m_spinner has to read as null after this: the check below and the next sync() take a set
        // pointer for a living spinner.
        delete m_spinner;
    }
    if (m_spinner) {
        m_spinner->setColor(iconColor());
        m_spinner->move(handleRect().center().toPoint() - QPoint(6, 6));
    }
    update();
}

double VeskAutoToggle::labelWidth() const
{
    return QFontMetricsF(AppTextStyles::bodyMediumS().font()).horizontalAdvance(m_config.label);
}

QSize VeskAutoToggle::sizeHint() const
{
    // Label, 16 for the handle, 8 between them and 5 on either side. A label of 30.4 gives 64.4,
    // rounded up to 65, by 26 high.
    return QSize(int(std::ceil(labelWidth() + 24 + 10)), 16 + 10);
}

QRectF VeskAutoToggle::contentRect() const { return QRectF(5, 5, labelWidth() + 24, 16); }

QRectF VeskAutoToggle::handleRect() const
{
    const QRectF c = contentRect();
    const double a = position();
    // 2a - 1 turns the position 0..1 into an alignment of -1..1. With a label of 30 the content is
    // 54 wide and the room 38, so the handle's left edge goes from 5 to 43.
    return QRectF(c.left() + alignedLeft(2 * a - 1, c.width() - 16), c.top(), 16, 16);
}

QRectF VeskAutoToggle::labelRect() const
{
    const QRectF c = contentRect();
    const double a = position();
    const double w = labelWidth();
    // The alignment is mirrored, so the label travels against the handle and they swap sides. With
    // a label of 30 it goes from 29 to 5, which leaves 8 pixels beside the handle at both ends.
    return QRectF(c.left() + alignedLeft(1 - 2 * a, c.width() - w), c.top(), w, 16);
}

QColor VeskAutoToggle::handleColor() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    return lerpColor(set.surface4, set.assistantLavender, std::clamp(position(), 0.0, 1.0));
}

QColor VeskAutoToggle::iconColor() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    return lerpColor(set.iconSecondary, set.onColoredFill, std::clamp(position(), 0.0, 1.0));
}

QColor VeskAutoToggle::fillColor() const
{
    const QColor off = AppColorsContext::colors(this).surface2;
    // Fades the fill out as the toggle turns on, leaving just the border around the label and
    // handle.
    return lerpColor(off, clearOf(off), std::clamp(position(), 0.0, 1.0));
}

void VeskAutoToggle::mousePressEvent(QMouseEvent *event) { event->accept(); }

void VeskAutoToggle::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    tap();
}

// Mouse and keys both end up here, so a busy toggle ignores both alike. The value is left for the
// owner to change through setConfig().
void VeskAutoToggle::tap()
{
    if (m_config.loading)
        return;
    if (const auto callback = m_config.onTap)
        callback();
}

void VeskAutoToggle::keyPressEvent(QKeyEvent *event)
{
    if (!pressOnKey(event, [this] { tap(); }))
        QWidget::keyPressEvent(event);
}

bool VeskAutoToggle::event(QEvent *event)
{
    followKeyboardFocus(this, event, m_keyboardFocus);
    return QWidget::event(event);
}

void VeskAutoToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    // Half a pixel inwards puts the centre of the 1 pixel border on pixel centres, so it is drawn
    // sharp and not cut at the widget's edge.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(fillColor());
    p.setPen(QPen(set.borderSubtle, 1));
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    p.setFont(AppTextStyles::bodyMediumS().font());
    p.setPen(set.textPrimary);
    // The painter clips text to its rectangle, so the box is made a little larger than the nominal
    // 16 pixels to leave room for tall glyphs and rounding.
    p.drawText(labelRect().adjusted(0, -2, 1, 2), Qt::AlignCenter, m_config.label);
    const QRectF handle = handleRect();
    p.setPen(Qt::NoPen);
    p.setBrush(handleColor());
    p.drawEllipse(handle);
    // While loading, the spinner child sits on the handle in place of the icon.
    if (!m_config.loading) {
        const double e = 10.67;
        paintIcon(p, QRectF(handle.center().x() - e / 2, handle.center().y() - e / 2, e, e), m_config.icon,
                  iconColor());
    }
    if (m_keyboardFocus)
        paintFocusRing(p, QRectF(rect()), height() / 2.0, set.brand);
}

// --- Feedback thumbs ---------------------------------------------------------------------------

QString feedbackPolarityText(FeedbackThumbPolarity polarity)
{
    // These strings are data as well as text: the vote callback receives them, and
    // FeedbackThumbsRow::sync() compares them with the configured selection.
    return polarity == FeedbackThumbPolarity::positive ? QStringLiteral("positive") : QStringLiteral("negative");
}

FeedbackThumbButton::FeedbackThumbButton(FeedbackThumbPolarity polarity, bool selected, std::function<void()> onTap,
                                         double size, VeskIconSize iconSize, QWidget *parent)
    : QWidget(parent), m_polarity(polarity), m_selected(selected), m_onTap(std::move(onTap)), m_size(size),
      m_iconSize(iconSize)
{
    setFixedSize(int(size), int(size));
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(m_onTap ? Qt::TabFocus : Qt::NoFocus);
}

void FeedbackThumbButton::setState(bool selected, std::function<void()> onTap)
{
    m_selected = selected;
    m_onTap = std::move(onTap);
    // enterEvent() marks a hover only while there is a callback, so the mark is dropped with it;
    // otherwise an old hover could light up again once voting is possible.
    if (!m_onTap)
        m_hovered = false;
    // A Tab stop only while a vote can be given.
    setFocusPolicy(m_onTap ? Qt::TabFocus : Qt::NoFocus);
    update();
}

void FeedbackThumbButton::keyPressEvent(QKeyEvent *event)
{
    // A copy, as the vote may bring a setState() that clears m_onTap during the call. Without a
    // callback the key goes to the base class.
    const auto callback = m_onTap;
    if (!callback || !pressOnKey(event, callback))
        QWidget::keyPressEvent(event);
}

bool FeedbackThumbButton::event(QEvent *event)
{
    followKeyboardFocus(this, event, m_keyboardFocus);
    return QWidget::event(event);
}

QColor FeedbackThumbButton::glyphColor() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    // The given vote outranks hovering, and a thumb that cannot be tapped shows no hover colour.
    if (m_selected)
        return set.textPrimary;
    if (m_hovered && m_onTap)
        return set.textSecondary;
    return set.textDisabled;
}

void FeedbackThumbButton::enterEvent(QEnterEvent *event)
{
    if (m_onTap) {
        m_hovered = true;
        update();
    }
    QWidget::enterEvent(event);
}

void FeedbackThumbButton::leaveEvent(QEvent *event)
{
    if (m_hovered) {
        m_hovered = false;
        update();
    }
    QWidget::leaveEvent(event);
}

void FeedbackThumbButton::mousePressEvent(QMouseEvent *event)
{
    // Without a callback the press is passed on, so whatever contains the row can still react to a
    // click there.
    if (m_onTap)
        event->accept();
    else
        event->ignore();
}

void FeedbackThumbButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        if (const auto callback = m_onTap)
            callback();
    }
}

void FeedbackThumbButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double e = iconEdge(m_iconSize);
    const QString asset = m_polarity == FeedbackThumbPolarity::positive
                              ? QStringLiteral("assets/icons/icon_thumbs_up.svg")
                              : QStringLiteral("assets/icons/icon_thumbs_down.svg");
    paintIcon(p, QRectF((width() - e) / 2, (height() - e) / 2, e, e), asset, glyphColor());
    if (m_keyboardFocus)
        paintFocusRing(p, QRectF(rect()), std::min(width(), height()) / 2.0, AppColorsContext::colors(this).brand);
}

FeedbackThumbsRow::FeedbackThumbsRow(FeedbackThumbsRowConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)),
      m_fade(time.clock, time.timers, m_config.showAcknowledgement ? 1 : 0, this)
{
    // Two faces lie on top of each other, the thumbs with their prompt and the acknowledgement,
    // and m_fade blends between them: 0 shows the thumbs, 1 the acknowledgement.
    m_thumbsFace = new QWidget(this);
    m_thumbsFace->setObjectName(QStringLiteral("feedback_thumbs_row.thumbs"));
    auto *row = new QHBoxLayout(m_thumbsFace);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_prompt = new TextFace([](const AppColorsExt &s) { return smallText(s.textSecondary); }, QString(), {}, true,
                            m_thumbsFace);
    row->addWidget(m_prompt, 1, Qt::AlignVCenter);
    // sync() finds this gap as item 1 of the layout, so it must stay directly after the prompt.
    row->addSpacing(8);
    m_positive = new FeedbackThumbButton(FeedbackThumbPolarity::positive, false, nullptr, m_config.buttonSize,
                                         m_config.iconSize, m_thumbsFace);
    m_negative = new FeedbackThumbButton(FeedbackThumbPolarity::negative, false, nullptr, m_config.buttonSize,
                                         m_config.iconSize, m_thumbsFace);
    row->addWidget(m_positive, 0, Qt::AlignVCenter);
    row->addSpacing(4);
    row->addWidget(m_negative, 0, Qt::AlignVCenter);
    m_ackFace = new TextFace([](const AppColorsExt &s) { return smallText(s.textSecondary); },
                             m_config.acknowledgement, QMargins(0, 4, 0, 4), false, this);
    m_ackFace->setObjectName(QStringLiteral("feedback_thumbs_row.ack"));
    // Each widget takes ownership of its effect. applyFade() casts these effects without a check,
    // so both faces need one before the first call.
    m_thumbsFace->setGraphicsEffect(new QGraphicsOpacityEffect(m_thumbsFace));
    m_ackFace->setGraphicsEffect(new QGraphicsOpacityEffect(m_ackFace));
    connect(&m_fade, &AnimatedValue::valueChanged, this, [this] { applyFade(); });
    // Applied once more at the end, so that the face that has faded out is hidden according to the
    // final value.
    connect(&m_fade, &AnimatedValue::finished, this, [this] { applyFade(); });
    sync();
    applyFade();
}

void FeedbackThumbsRow::setConfig(FeedbackThumbsRowConfig config)
{
    const bool was = m_config.showAcknowledgement;
    m_config = std::move(config);
    if (m_config.showAcknowledgement != was)
        m_fade.animateTo(m_config.showAcknowledgement ? 1 : 0, kFade, Curve::easeInOut);
    sync();
}

void FeedbackThumbsRow::sync()
{
    auto thumbState = [this](FeedbackThumbPolarity polarity) {
        const QString text = feedbackPolarityText(polarity);
        std::function<void()> onTap;
        // Once a vote is set, neither thumb gets a callback: the chosen one is drawn as selected,
        // the other as disabled, and both leave the Tab order.
        if (!m_config.selected) {
            onTap = [this, text] {
                // The callback is looked up when the thumb is tapped, and the copy outlives a
                // setConfig() made from inside the vote.
                if (const auto callback = m_config.onVote)
                    callback(text);
            };
        }
        return std::make_pair(m_config.selected == text, onTap);
    };
    auto [posSelected, posTap] = thumbState(FeedbackThumbPolarity::positive);
    auto [negSelected, negTap] = thumbState(FeedbackThumbPolarity::negative);
    m_positive->setState(posSelected, posTap);
    m_negative->setState(negSelected, negTap);
    static_cast<TextFace *>(m_prompt)->setText(m_config.prompt.value_or(QString()));
    m_prompt->setVisible(m_config.prompt.has_value());
    static_cast<TextFace *>(m_ackFace)->setText(m_config.acknowledgement);
    // Without a prompt the gap closes too, so that the thumbs do not stand 8 pixels in from the
    // left. Changing a spacer's size takes effect only after the layout is invalidated, as happens
    // next.
    if (auto *row = static_cast<QHBoxLayout *>(m_thumbsFace->layout()))
        row->itemAt(1)->spacerItem()->changeSize(m_config.prompt ? 8 : 0, 0);
    m_thumbsFace->layout()->invalidate();
    updateGeometry();
    // New texts can change the faces' size hints while the row keeps its size, in which case Qt
    // sends no resize. The handler does not read its event, so null will do.
    resizeEvent(nullptr);
}

void FeedbackThumbsRow::applyFade()
{
    const double f = std::clamp(m_fade.value(), 0.0, 1.0);
    // The two opacities add up to 1: at f = 0.25 the thumbs have 0.75 and the acknowledgement
    // 0.25.
    static_cast<QGraphicsOpacityEffect *>(m_thumbsFace->graphicsEffect())->setOpacity(1 - f);
    static_cast<QGraphicsOpacityEffect *>(m_ackFace->graphicsEffect())->setOpacity(f);
    // Opacity alone would leave an invisible face able to take clicks and focus, so a fully faded
    // one is hidden. During the fade both are visible.
    m_thumbsFace->setVisible(f < 1);
    m_ackFace->setVisible(f > 0);
}

QSize FeedbackThumbsRow::sizeHint() const
{
    const QSize thumbs = m_thumbsFace->sizeHint();
    const QSize ack = m_ackFace->sizeHint();
    // Follows the configured state and not the fade, so the layout moves to the new size at once
    // while the faces are still blending.
    const bool showAck = m_config.showAcknowledgement;
    return showAck ? ack.expandedTo(QSize(0, 0)) : thumbs;
}

void FeedbackThumbsRow::resizeEvent(QResizeEvent *)
{
    const QSize thumbs = m_thumbsFace->sizeHint();
    // A face fills the row's width but does not go below its own hint, so in a narrow row it runs
    // past the right edge instead of being squeezed. It is centred vertically: 24 high in a row of
    // 28 starts at 2.
    m_thumbsFace->setGeometry(QRect(0, (height() - thumbs.height()) / 2, std::max(width(), thumbs.width()),
                                    thumbs.height()));
    const QSize ack = m_ackFace->sizeHint();
    m_ackFace->setGeometry(QRect(0, (height() - ack.height()) / 2, std::max(width(), ack.width()), ack.height()));
}

} // namespace corvane::ui

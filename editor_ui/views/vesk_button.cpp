/*
 * Draws three kinds of push button and turns pointer, key and focus events into calls of the
 * configured callback. Size tables and colour functions map a config and a look (rest, hover,
 * pressed) to metrics and colours, which the widgets read when they measure and paint. In
 * VeskButton, changes of config, hover, press or theme go through syncState(), which refreshes
 * what is stored outside the paint code: shadows, spinner, tooltip and focus policy. The two icon
 * buttons compute their colours while painting, so a plain update() is enough for their hover and
 * press changes.
 */
#include "editor_ui/views/vesk_button.h"

#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/views/hover_tooltip.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdlib>

namespace corvane::ui {

namespace {


using Shadows = std::optional<std::vector<BoxShadow>>;
// Wraps one shadow as the optional list that ButtonColors holds. An unset list means no shadow at
// all.
Shadows one(const BoxShadow &s) { return std::vector<BoxShadow>{s}; }

const QColor kClear = QColor(Qt::transparent);

// Exactly one look applies at a time. resolveButtonColors() picks it, and pressed wins over hover.
enum class Look { rest, hover, pressed };

// Draws the keyboard focus ring once the control's own painting is done. On a
// fill of the ring's own colour (a brand button) the ring would not show: a
// second ring in the label's colour runs just inside it.
struct FocusRingAfterPaint {
    // Declare this before the QPainter in a paintEvent. Locals are destroyed in reverse order, so
    // the painter has ended by the time the destructor opens its own on the same widget; two
    // painters may not be active on one widget at once. The ring therefore also escapes the
    // opacity set on the first painter.
    QWidget *widget;
    bool on;
    double radius;
    // Fill and label are given together or not at all. Without them only the brand ring is drawn,
    // as for the round icon buttons.
    std::optional<QColor> fill = std::nullopt;
    std::optional<QColor> label = std::nullopt;
    ~FocusRingAfterPaint()
    {
        if (!on)
            return;
        QPainter p(widget);
        const QColor brand = AppColorsContext::colors(widget).brand;
        paintFocusRing(p, QRectF(widget->rect()), radius, brand);
        // Two colours count as near when their red, green and blue differences add up to less than
        // 96. For example (40, 100, 200) and (60, 110, 230) differ by 20 + 10 + 30 = 60, which is
        // near.
        const auto near = [](const QColor &a, const QColor &b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 96;
        };
        // A fill with an alpha of 200 or less does not count as a brand fill, so clear and
        // translucent buttons keep the single ring. The inner ring sits 2.5 px further in, and its
        // radius shrinks by the same amount to stay concentric.
        if (fill && label && fill->alpha() > 200 && near(*fill, brand))
            paintFocusRing(p, QRectF(widget->rect()).adjusted(2.5, 2.5, -2.5, -2.5), std::max(0.0, radius - 2.5), *label);
    }
};

// The ring round an unboxed button, a sibling laid just outside it.
class FocusHalo final : public QWidget {
public:
    // How far the halo reaches beyond the button on each side: a button of 100 x 20 gets a halo of
    // 108 x 28.
    static constexpr int outset = 4;
    explicit FocusHalo(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("buttonFocusHalo"));
        // The halo is raised above the button and covers it, so without this it would take the
        // button's hover and clicks.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paintFocusRing(p, QRectF(rect()), height() / 2.0, AppColorsContext::colors(this).brand);
    }
};

// Builds the colours for the looks without a gradient outline, which is what the trailing false
// stands for. Border and shadows stay unset unless given.
ButtonColors set(QColor bg, QColor fg, std::optional<QColor> border = std::nullopt, Shadows shadows = std::nullopt)
{
    return ButtonColors{bg, fg, border, std::move(shadows), false};
}

// The default branch serves the ghost variant, which changes only its text colour. The gradient
// variant does not get here, since variantColors() takes it out first. A pressed button keeps the
// lifted shadow of the hover look, unlike in the coloured families below.
ButtonColors neutral(ButtonVariant v, const AppColorsExt &c, Look look)
{
    switch (v) {
    case ButtonVariant::primary:
        if (look == Look::rest) return set(c.brand, c.onBrand, {}, one(c.elevationShadow()));
        if (look == Look::hover) return set(c.brandHover, c.onBrand, {}, one(c.liftedShadow()));
        return set(c.brandPressed, c.onBrand, {}, one(c.liftedShadow()));
    case ButtonVariant::secondary:
        if (look == Look::rest) return set(c.surface1, c.textPrimary, {}, one(c.elevationShadow()));
        if (look == Look::hover) return set(c.surface3, c.textPrimary, {}, one(c.liftedShadow()));
        return set(c.surface4, c.textPrimary, c.border, one(c.liftedShadow()));
    case ButtonVariant::outlined:
        if (look == Look::rest) return set(kClear, c.textPrimary, c.border);
        if (look == Look::hover) return set(c.surface2, c.textPrimary, c.border, one(c.liftedShadow()));
        return set(c.surface3, c.textPrimary, c.border, one(c.liftedShadow()));
    default:
        if (look == Look::rest) return set(kClear, c.textPrimary);
        if (look == Look::hover) return set(kClear, c.textStrong);
        return set(kClear, c.textSecondary);
    }
}

// A solid family: filled (primary and secondary), outlined and ghost looks
// from a rest, a hover and a pressed colour.
ButtonColors destructive(ButtonVariant v, const AppColorsExt &c, Look look)
{
    // There is no pressed colour for the solid and ghost forms: they keep the hover colour, and in
    // the solid form only the shadow tells a press from a hover.
    const QColor rest = c.destructive, hot = c.destructiveHover, onFill = c.onColoredFill;
    switch (v) {
    case ButtonVariant::outlined:
        if (look == Look::rest) return set(kClear, rest, rest);
        if (look == Look::hover) return set(kClear, hot, hot, one(c.liftedShadow()));
        return set(c.destructivePressedFill, hot, hot, one(c.pressedShadow()));
    case ButtonVariant::ghost:
        return set(kClear, look == Look::rest ? rest : hot);
    default:
        if (look == Look::rest) return set(rest, onFill);
        if (look == Look::hover) return set(hot, onFill, {}, one(c.liftedShadow()));
        return set(hot, onFill, {}, one(c.pressedShadow()));
    }
}

// As the destructive family, but with a pressed colour of its own. The outlined form turns solid
// while pressed, so its text switches to the on-fill colour at that point.
ButtonColors constructive(ButtonVariant v, const AppColorsExt &c, Look look)
{
    const QColor rest = c.success, hover = c.successHover, pressed = c.successPressed, onFill = c.onColoredFill;
    switch (v) {
    case ButtonVariant::outlined:
        if (look == Look::rest) return set(kClear, rest, rest);
        if (look == Look::hover) return set(kClear, hover, hover, one(c.liftedShadow()));
        return set(pressed, onFill, pressed, one(c.pressedShadow()));
    case ButtonVariant::ghost:
        return set(kClear, look == Look::rest ? rest : hover);
    default:
        if (look == Look::rest) return set(rest, onFill);
        if (look == Look::hover) return set(hover, onFill, {}, one(c.liftedShadow()));
        return set(pressed, onFill, {}, one(c.pressedShadow()));
    }
}

ButtonColors assistant(ButtonVariant v, const AppColorsExt &c, Look look)
{
    const QColor indigo = c.assistantIndigo, light = c.assistantLavender, deep = c.assistantDeep;
    const QColor onFill = c.onColoredFill;
    switch (v) {
    case ButtonVariant::primary:
        if (look == Look::rest) return set(indigo, onFill);
        if (look == Look::hover) return set(light, onFill, {}, one(c.liftedShadow()));
        return set(deep, onFill, {}, one(c.pressedShadow()));
    // The secondary form keeps the deep fill in all three looks, and only the shadow shows hover
    // and press.
    case ButtonVariant::secondary:
        if (look == Look::rest) return set(deep, onFill);
        return set(deep, onFill, {}, one(look == Look::hover ? c.liftedShadow() : c.pressedShadow()));
    case ButtonVariant::outlined:
        if (look == Look::rest) return set(kClear, indigo, indigo);
        if (look == Look::hover) return set(kClear, light, light, one(c.liftedShadow()));
        return set(kClear, deep, deep, one(c.pressedShadow()));
    default:
        return set(kClear, look == Look::rest ? indigo : light);
    }
}

// The assistant family with lavender and indigo swapped: lavender at rest, indigo on hover.
// Primary and secondary share the default branch, which has no shadows.
ButtonColors assistantLight(ButtonVariant v, const AppColorsExt &c, Look look)
{
    const QColor light = c.assistantLavender, indigo = c.assistantIndigo, deep = c.assistantDeep;
    const QColor onFill = c.onColoredFill;
    switch (v) {
    case ButtonVariant::outlined:
        if (look == Look::rest) return set(kClear, light, light);
        if (look == Look::hover) return set(kClear, indigo, indigo, one(c.liftedShadow()));
        return set(kClear, deep, deep, one(c.pressedShadow()));
    case ButtonVariant::ghost:
        return set(kClear, look == Look::rest ? light : indigo);
    default:
        return set(look == Look::rest ? light : look == Look::hover ? indigo : deep, onFill);
    }
}

// The only look that sets gradientOutline, which makes paintEvent() draw a gradient rim in place
// of a border. The fill is opaque or not as the theme's surface is at rest, then a tint of the
// deep colour: 0.25 * 255 rounds to an alpha of 64 on hover, 0.5 * 255 to 128 when pressed.
ButtonColors gradientOutlined(const AppColorsExt &c, Look look)
{
    const QColor deep = c.assistantDeep;
    ButtonColors out;
    out.foreground = c.textPrimary;
    out.gradientOutline = true;
    QColor glow = c.assistantGlow;
    switch (look) {
    case Look::rest:
        out.background = c.surface1;
        glow.setAlphaF(0.4);
        out.shadows = one(BoxShadow{glow, QPointF(0, 0), 10, -1});
        break;
    case Look::hover:
        out.background = withAlpha(deep, int(std::round(0.25 * 255)));
        glow.setAlphaF(0.8);
        out.shadows = one(BoxShadow{glow, QPointF(0, 0), 12, -1});
        break;
    case Look::pressed:
        out.background = withAlpha(deep, int(std::round(0.5 * 255)));
        // The glow keeps the theme's own alpha here; the 0.4 and 0.8 above apply to the other two
        // looks only.
        out.shadows = one(BoxShadow{glow, QPointF(0, 0), 14, -1});
        break;
    }
    return out;
}

// The order of the tests decides when several flags are set: the gradient variant ignores them
// all, then destructive wins over constructive, and constructive over the assistant colours.
ButtonColors variantColors(const VeskButtonConfig &cfg, const AppColorsExt &c, Look look)
{
    if (cfg.variant == ButtonVariant::aiGradientOutlined)
        return gradientOutlined(c, look);
    if (cfg.isDestructive)
        return destructive(cfg.variant, c, look);
    if (cfg.isConstructive)
        return constructive(cfg.variant, c, look);
    if (cfg.isAi)
        return cfg.aiSecondaryStyle ? assistantLight(cfg.variant, c, look) : assistant(cfg.variant, c, look);
    return neutral(cfg.variant, c, look);
}

// Measuring in labelWidth() and drawing in paintEvent() both take the font from here, so the text
// fits the width reserved for it.
QFont labelFont(const VeskButtonConfig &cfg) { return buttonMetrics(cfg.size).labelStyle.font(); }

} // namespace

ButtonMetrics buttonMetrics(ButtonSize size)
{
    switch (size) {
    case ButtonSize::small: return {32, 16, 16, 10, AppTextStyles::bodySemiBoldS()};
    case ButtonSize::medium: return {36, 20, 24, 11, AppTextStyles::bodySemiBoldS()};
    case ButtonSize::large: return {48, 24, 24, 16, AppTextStyles::bodySemiBoldM()};
    }
    // Reached only by a value outside the enum, which gets the medium metrics.
    return {36, 20, 24, 11, AppTextStyles::bodySemiBoldS()};
}

ButtonColors resolveButtonColors(const VeskButtonConfig &config, const AppColorsExt &set, bool hovered, bool pressed)
{
    // Custom colours apply only at rest. On hover or press the variant's own colours return, and
    // even at rest the border and shadows are still the variant's. Each override works alone: with
    // just a background given, the variant's foreground stays.
    if ((config.foregroundColor || config.backgroundColor) && !hovered && !pressed) {
        ButtonColors rest = variantColors(config, set, Look::rest);
        if (config.backgroundColor)
            rest.background = *config.backgroundColor;
        if (config.foregroundColor)
            rest.foreground = *config.foregroundColor;
        return rest;
    }
    return variantColors(config, set, pressed ? Look::pressed : hovered ? Look::hover : Look::rest);
}

// --- VeskButton -------------------------------------------------------------------

VeskButton::VeskButton(VeskButtonConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time)
{
    installControlAccessibility();
    setCursor(Qt::ArrowCursor);
    // The tooltip has to exist before syncState(), which fills in its content without a test.
    m_tooltip = new HoverTooltip(this, time.clock, time.timers);
    syncState();
}

// The halo is a child of the button's parent, not of the button, so Qt would leave it behind when
// only the button is destroyed.
VeskButton::~VeskButton() { delete m_focusHalo.data(); }

// Everything that compares old and new must run before the config is moved in. The icon change
// animates only if both configs ask for it and the icons differ.
void VeskButton::setConfig(VeskButtonConfig config)
{
    if (m_config.animateIconChanges && config.animateIconChanges && config.icon != m_config.icon) {
        m_previousIcon = m_config.icon;
        // The controller is made on the first animated change and then reused, so a button whose
        // icon stays the same does not carry one.
        if (!m_iconSwitch) {
            m_iconSwitch = std::make_unique<AnimationController>(m_time.clock, m_time.timers,
                                                                 std::chrono::milliseconds(200));
            connect(m_iconSwitch.get(), &AnimationController::valueChanged, this, [this] { update(); });
        }
        // Starts from zero even if a switch is still running. With a quick change from A to B to
        // C, the second run fades B out, not A.
        m_iconSwitch->setValue(0);
        m_iconSwitch->forward();
    }
    m_config = std::move(config);
    // enterEvent() and leaveEvent() skip a disabled button, so flags left set here would stay set
    // for as long as it is disabled.
    if (m_config.isDisabled()) {
        m_hovered = false;
        m_pressed = false;
    }
    syncState();
    // The new config may change whether the button is boxed, and with it whether the focus ring is
    // painted inside or shown as a halo.
    syncFocusHalo();
}

// The label comes first, then the tooltip for a button with only an icon, then an empty string.
QString VeskButton::accessibleButtonLabel() const
{
    return m_config.label.value_or(m_config.tooltip.value_or(QString()));
}

// The keyboard's way to the callback; the mouse reaches it through mouseReleaseEvent(). The local
// copy keeps the running function alive if the callback itself installs a new config.
void VeskButton::press()
{
    if (m_config.isDisabled())
        return;
    const auto callback = m_config.onPressed; // setConfig may replace it
    if (callback)
        callback();
}

void VeskButton::keyPressEvent(QKeyEvent *event)
{
    // A key that pressOnKey() does not handle goes on to QWidget, so that shortcuts and parents
    // can still have it.
    if (!pressOnKey(event, [this] { press(); }))
        QWidget::keyPressEvent(event);
}


void VeskButton::syncState()
{
    // Reached by Tab, never by a click, so a press keeps the focus where it was.
    setFocusPolicy(m_config.isDisabled() ? Qt::NoFocus : Qt::TabFocus);
    // The maximum width is passed on only when there is no shortcut to show.
    m_tooltip->setContent(TooltipContent{m_config.tooltip.value_or(QString()), m_config.shortcut,
                                         m_config.shortcut ? std::nullopt : m_config.tooltipMaxWidth});
    m_tooltip->setPosition(m_config.tooltipPosition);

    // An unboxed button shows no spinner: it keeps its icon while loading, and contentWidth() and
    // paintEvent() follow the same rule.
    const bool wantSpinner = m_config.isLoading && isBoxed();
    if (wantSpinner && !m_spinner) {
        m_spinner = new ProgressSpinner(ProgressSpinnerSize::xSmall, std::nullopt, nullptr, m_time, this);
        m_spinner->show();
    } else if (!wantSpinner && m_spinner) {
        // The tests of m_spinner that follow, here and in resizeEvent(), count on it reading as
        // null once the spinner is deleted.
        delete m_spinner;
    }
    // At an opacity of 0.5 a foreground alpha of 255 becomes 128. The painter's opacity in
    // paintEvent() does not reach a child widget.
    if (m_spinner) // a child widget: the button's 0.5 opacity goes into its colour
        m_spinner->setColor(withAlpha(currentColors().foreground,
                                      int(std::round(currentColors().foreground.alpha() * paintOpacity()))));

    const ButtonColors colors = currentColors();
    ShadowCaster *caster = ShadowCaster::of(this);
    caster->setRadius(isBoxed() ? height() / 2.0 : 0);
    // Left empty for a flat or unboxed button, and still handed to the caster, so that shadows
    // from an earlier config are cleared.
    std::vector<BoxShadow> shadows;
    if (isBoxed() && !m_config.flat)
        shadows = colors.shadows.value_or(std::vector<BoxShadow>{});
    for (BoxShadow &s : shadows) // the shadow fades with the button
        s.color = withAlpha(s.color, int(std::round(s.color.alpha() * paintOpacity())));
    caster->setShadows(shadows);
    setSizePolicy(m_config.fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
    // A new config can move the spinner without changing the button's size, in which case Qt sends
    // no resize event. The handler does not use its argument, so null is fine.
    resizeEvent(nullptr);
    update();
}

// Worked out anew at each call from the config, the theme and the two pointer flags, so there is
// no cached colour to invalidate.
ButtonColors VeskButton::currentColors() const
{
    return resolveButtonColors(m_config, AppColorsContext::colors(this), m_hovered, m_pressed);
}

double VeskButton::iconSize() const { return m_config.compact ? 16 : buttonMetrics(m_config.size).iconSize; }

// Only a ghost button with both an icon and a label is unboxed: a bare row without fill, padding,
// shadow or spinner. A ghost with just one of the two still has a box. Code that handles the
// unboxed case may therefore read icon and label without testing them.
bool VeskButton::isBoxed() const
{
    return !(m_config.variant == ButtonVariant::ghost && m_config.icon && m_config.label);
}

// Left and right padding. With optical centring the right side gets 6 px more, so a base of 16
// gives 16 and 22, and content centred between them sits 3 px left of the true middle. gap()
// tightens to 4 px in the same case.
std::pair<double, double> VeskButton::horizontalPadding() const
{
    if (!isBoxed() || m_config.isCircular())
        return {0, 0};
    const ButtonMetrics metrics = buttonMetrics(m_config.size);
    const double base = m_config.compact ? metrics.compactPadding : metrics.padding;
    return {base, m_config.opticallyCentersIconLabel() ? base + 6 : base};
}

double VeskButton::gap() const { return m_config.opticallyCentersIconLabel() ? 4 : 8; }

// The width is cached because layout and painting ask for it often. A negative value means not
// measured yet, and a change of text or font also forces a new measurement. It is rounded up to
// whole pixels so the text is not cut short.
double VeskButton::labelWidth() const
{
    if (!m_config.label)
        return 0;
    const QFont font = labelFont(m_config);
    if (m_labelWidth < 0 || m_measuredLabel != *m_config.label || !(m_measuredFont == font)) {
        m_labelWidth = std::ceil(QFontMetricsF(font).horizontalAdvance(*m_config.label));
        m_measuredLabel = *m_config.label;
        m_measuredFont = font;
    }
    return m_labelWidth;
}

// The width of icon or spinner, gap and label together, without padding. With an icon size of 20,
// a gap of 8 and a label of 60 it is 88. The spinner takes the icon's place, so loading widens
// only a button that has no icon.
double VeskButton::contentWidth() const
{
    const bool lead = m_config.icon || (m_config.isLoading && isBoxed());
    double w = labelWidth();
    if (!isBoxed())
        return iconEdge(iconSize() == 16 ? VeskIconSize::small : VeskIconSize::regular) + 8 + w;
    if (lead)
        w += iconSize() + (m_config.label ? gap() : 0);
    return w;
}

QSize VeskButton::sizeHint() const
{
    const ButtonMetrics metrics = buttonMetrics(m_config.size);
    // An unboxed button is as high as the taller of its icon and its line of text, and ignores the
    // height in the metrics.
    if (!isBoxed()) {
        const double h = std::max<double>(iconEdge(iconSize() == 16 ? VeskIconSize::small : VeskIconSize::regular),
                                          metrics.labelStyle.lineHeightPx());
        return QSize(int(std::ceil(contentWidth())), int(std::ceil(h)));
    }
    double height = metrics.height;
    // Circular buttons are square boxes. Small and compact ones shrink to the icon plus 8 px, so a
    // compact icon of 16 gives 24 x 24, unless the config asks to keep the full height.
    if (m_config.isCircular()) {
        if ((m_config.size == ButtonSize::small || m_config.compact) && !m_config.keepIconOnlyHeight)
            height = iconSize() + 8;
        return QSize(int(height), int(height));
    }
    const auto [left, right] = horizontalPadding();
    return QSize(int(std::ceil(contentWidth() + left + right)), int(height));
}

// An unboxed button that fills its row may be squeezed to no width, since paintEvent() shortens
// its label with an ellipsis. In the other cases the full hint is the minimum.
QSize VeskButton::minimumSizeHint() const
{
    if (m_config.fullWidth && !isBoxed())
        return QSize(0, sizeHint().height());
    return sizeHint();
}

QRectF VeskButton::contentRect() const
{
    const auto [left, right] = horizontalPadding();
    return QRectF(left, 0, width() - left - right, height());
}

void VeskButton::resizeEvent(QResizeEvent *)
{
    // The corners are half the height, so the shadow's radius has to follow each resize.
    if (ShadowCaster *caster = ShadowCaster::of(this); caster && isBoxed())
        caster->setRadius(height() / 2.0);
    if (!m_spinner)
        return;
    const double side = iconSize();
    double x;
    if (m_config.isCircular()) {
        x = (width() - side) / 2;
    } else {
        const QRectF content = contentRect();
        // The same sum as in paintEvent(), so the spinner lands where the icon would be. With a
        // width of 120, padding of 16 on both sides and content of 60, x is 16 + (88 - 60) / 2 =
        // 30.
        x = content.left() + (content.width() - contentWidth()) / 2;
    }
    m_spinner->setFixedSize(int(side), int(side));
    m_spinner->move(int(std::round(x)), int(std::round((height() - side) / 2)));
}

void VeskButton::enterEvent(QEnterEvent *event)
{
    if (!m_config.isDisabled()) {
        m_hovered = true;
        // A repaint alone would not do: the shadow and the spinner's colour depend on the hover
        // too, and both are set in syncState().
        syncState();
    }
    QWidget::enterEvent(event);
}

// Leaving ends the hover but not the press, which lasts until the release or the loss of the mouse
// grab.
void VeskButton::leaveEvent(QEvent *event)
{
    if (!m_config.isDisabled() && (m_hovered || m_pressed)) {
        m_hovered = false;
        syncState();
    }
    QWidget::leaveEvent(event);
}

void VeskButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_config.isDisabled()) {
        // An ignored press travels on to the parent widget, so a disabled button does not swallow
        // it.
        event->ignore();
        return;
    }
    m_pressed = true;
    syncState();
}

// Only a press that began on this button counts, and letting go outside its rectangle cancels it.
void VeskButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    const bool inside = rect().contains(event->position().toPoint());
    // The button is back in its unpressed look before the callback runs, since the callback may
    // change the config or open something else.
    syncState();
    if (inside && !m_config.isDisabled()) {
        if (const auto callback = m_config.onPressed)
            callback();
    }
}

bool VeskButton::event(QEvent *event)
{
    // Comes first because syncFocusHalo() below reads the flag that this call updates on focus
    // events.
    followKeyboardFocus(this, event, m_keyboardFocus);
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    // The halo is a separate widget in the parent's coordinates, so it does not follow the button
    // by itself: each move, resize, show, hide or change of parent has to be passed on to it.
    case QEvent::ParentChange:
        syncFocusHalo();
        break;
    default:
        break;
    }
    // Fonts added or changed may measure the same font differently.
    if (event->type() == QEvent::ApplicationFontChange || event->type() == QEvent::FontChange)
        m_labelWidth = -1;
    // Shadows and spinner colour are stored copies of theme colours, so a repaint alone would
    // leave them in the old theme.
    if (event->type() == ThemeChangeEvent::type())
        syncState();
    // The grab can be taken away without a release reaching the button, which would otherwise stay
    // drawn as pressed.
    if (event->type() == QEvent::UngrabMouse && m_pressed) {
        m_pressed = false;
        syncState();
    }
    return QWidget::event(event);
}

// Creates, places or hides the halo to match the current state, and can be called at any time.
// Boxed buttons never show it, as they paint their ring inside their own area.
void VeskButton::syncFocusHalo()
{
    QWidget *parent = parentWidget();
    const bool shown = m_keyboardFocus && !isBoxed() && parent && isVisible();
    if (!shown) {
        if (m_focusHalo)
            m_focusHalo->hide();
        return;
    }
    // After a move to another parent the old halo is in the wrong widget, so it is deleted and the
    // next step makes a new one.
    if (m_focusHalo && m_focusHalo->parentWidget() != parent)
        delete m_focusHalo.data();
    if (!m_focusHalo)
        m_focusHalo = new FocusHalo(parent);
    constexpr int o = FocusHalo::outset;
    // geometry() is in the parent's coordinates, as a sibling needs. A button at (10, 10) of 100 x
    // 20 puts the halo at (6, 6) with 108 x 28.
    m_focusHalo->setGeometry(geometry().adjusted(-o, -o, o, o));
    m_focusHalo->raise();
    m_focusHalo->show();
    m_focusHalo->update();
}

void VeskButton::paintEvent(QPaintEvent *)
{
    const ButtonColors colors = currentColors();
    // Must stay above the painter, so that the ring is drawn after the painter has ended.
    const FocusRingAfterPaint ring{this, m_keyboardFocus && isBoxed(), height() / 2.0, colors.background,
                                   colors.foreground};
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(paintOpacity());
    const QRectF box(rect());
    const double radius = box.height() / 2;

    if (isBoxed()) {
        // The gradient first fills the whole pill, then everything but a 1 px rim is replaced by
        // the background.
        if (colors.gradientOutline) {
            QLinearGradient ring(box.topLeft(), box.topRight());
            const AppColorsExt set = AppColorsContext::colors(this);
            ring.setColorAt(0, set.assistantPink);
            ring.setColorAt(0.5, set.assistantLavender);
            ring.setColorAt(1, set.assistantGlow);
            p.setPen(Qt::NoPen);
            p.setBrush(ring);
            p.drawRoundedRect(box, radius, radius);
            const QRectF inner = box.adjusted(1, 1, -1, -1);
            QPainterPath hole;
            hole.addRoundedRect(inner, radius, radius);
            // The inner fill replaces the ring's gradient, so a translucent
            // fill shows what lies under the button.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillPath(hole, colors.background);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(colors.background);
            p.drawRoundedRect(box, radius, radius);
            if (colors.border) {
                p.setBrush(Qt::NoBrush);
                p.setPen(QPen(*colors.border, 1));
                // Moved in by half a pixel so that the 1 px pen lies wholly inside the box and is
                // not cut off at its edge.
                p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
            }
        }
    }

    const QColor fg = colors.foreground;
    const VeskIconSize glyph = iconSize() == 16 ? VeskIconSize::small : VeskIconSize::regular;
    auto drawGlyph = [&](const QString &asset, const QPointF &centre, double opacity, double scale) {
        const double e = iconEdge(glyph) * scale;
        p.save();
        // Multiplies with the opacity already set, so the icon of a faded button fades along with
        // the rest.
        p.setOpacity(p.opacity() * opacity);
        paintIcon(p, QRectF(centre.x() - e / 2, centre.y() - e / 2, e, e), asset, fg);
        p.restore();
    };
    auto drawIcon = [&](const QPointF &centre) {
        if (!m_config.icon)
            return;
        // While the switch runs, the old icon fades out at full size as the new one fades in and
        // grows from 70 %. When the eased value is 0.5, the new icon is half opaque at a scale of
        // 0.85. Once the run is over the new icon is drawn plainly.
        if (m_iconSwitch && m_iconSwitch->isAnimating()) {
            const double a = m_iconSwitch->value();
            if (m_previousIcon)
                drawGlyph(*m_previousIcon, centre, 1 - transformCurve(Curve::easeIn, a), 1);
            const double in = transformCurve(Curve::easeOut, a);
            drawGlyph(*m_config.icon, centre, in, 0.7 + 0.3 * in);
        } else {
            drawGlyph(*m_config.icon, centre, 1, 1);
        }
    };

    const QFont font = labelFont(m_config);
    p.setFont(font);
    // The row starts at the left edge: icon, 8 px, then the label in what is left of the width.
    // The width is held at zero or more, since a full-width row may be narrower than its icon.
    if (!isBoxed()) {
        const double e = iconEdge(glyph);
        drawIcon(QPointF(e / 2, box.center().y()));
        const QRectF text(e + 8, 0, std::max(0.0, box.width() - e - 8), box.height());
        p.setPen(fg);
        const QString label = QFontMetricsF(font).elidedText(*m_config.label, Qt::ElideRight, text.width());
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, label);
        return;
    }
    if (m_config.isCircular()) {
        // The spinner is a child widget and paints itself, so only the icon is left out here.
        if (!m_config.isLoading)
            drawIcon(box.center());
        return;
    }
    const QRectF content = contentRect();
    double x = content.left() + (content.width() - contentWidth()) / 2;
    // Space is kept for the spinner just as for the icon, matching contentWidth(); otherwise the
    // label would slide under the spinner.
    if (m_config.isLoading || m_config.icon) {
        if (!m_config.isLoading)
            drawIcon(QPointF(x + iconSize() / 2, box.center().y()));
        x += iconSize() + gap();
    }
    p.setPen(fg);
    // The label is read without a test, so isCircular() has to be true for a boxed config without
    // one. The extra pixel of width leaves room for rounding.
    p.drawText(QRectF(x, 0, labelWidth() + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft, *m_config.label);
}

// --- VeskIconButton ------------------------------------------------------------------

IconButtonMetrics iconButtonMetrics(VeskIconButtonSize size)
{
    switch (size) {
    case VeskIconButtonSize::inlineSize: return {24, VeskIconSize::small, ProgressSpinnerSize::xxSmall};
    case VeskIconButtonSize::small: return {32, VeskIconSize::small, ProgressSpinnerSize::xxSmall};
    case VeskIconButtonSize::medium: return {36, VeskIconSize::regular, ProgressSpinnerSize::xSmall};
    }
    // A value outside the enum gets the same metrics as the small size.
    return {32, VeskIconSize::small, ProgressSpinnerSize::xxSmall};
}

VeskIconButton::VeskIconButton(VeskIconButtonConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time)
{
    installControlAccessibility();
    m_tooltip = new HoverTooltip(this, time.clock, time.timers);
    sync();
}

// A drag handle counts as enabled for its hover and press looks, but neither keys nor clicks run a
// callback on it.
void VeskIconButton::press()
{
    if (!isEnabledForInput() || m_config.isDragHandle)
        return;
    const auto callback = m_config.onPressed;
    if (callback)
        callback();
}

bool VeskIconButton::event(QEvent *event)
{
    followKeyboardFocus(this, event, m_keyboardFocus);
    return QWidget::event(event);
}

void VeskIconButton::keyPressEvent(QKeyEvent *event)
{
    if (!pressOnKey(event, [this] { press(); }))
        QWidget::keyPressEvent(event);
}


void VeskIconButton::setConfig(VeskIconButtonConfig config)
{
    m_config = std::move(config);
    sync();
}

// Brings the widget in line with its config. The fixed size is set before the spinner is placed,
// because the centring below reads the widget's width and height: a 16 px spinner in a 36 px
// button goes to 10, 10.
void VeskIconButton::sync()
{
    setFocusPolicy(isEnabledForInput() && !m_config.isDragHandle ? Qt::TabFocus : Qt::NoFocus);
    const IconButtonMetrics metrics = iconButtonMetrics(m_config.size);
    setFixedSize(int(metrics.side), int(metrics.side));
    setCursor(m_config.cursor.value_or(m_config.isDragHandle ? Qt::OpenHandCursor : Qt::ArrowCursor));
    m_tooltip->setContent(TooltipContent{m_config.tooltip.value_or(QString()), m_config.shortcut, std::nullopt});
    m_tooltip->setPosition(m_config.tooltipPosition);
    if (m_config.isLoading && !m_spinner) {
        m_spinner = new ProgressSpinner(metrics.spinner, AppColorsContext::colors(this).iconSecondary, nullptr, m_time,
                                        this);
        m_spinner->show();
    } else if (!m_config.isLoading && m_spinner) {
        delete m_spinner;
    }
    if (m_spinner)
        m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    update();
}

// A drag handle needs no callback to count as enabled. Loading switches off both kinds.
bool VeskIconButton::isEnabledForInput() const
{
    return (m_config.onPressed || m_config.isDragHandle) && !m_config.isLoading;
}

// The configured icon colour shows only at rest: disabled wins over everything, then pointer,
// press or the active flag bring the primary colour.
QColor VeskIconButton::glyphColor() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    if (!isEnabledForInput())
        return set.iconDisabled;
    if (m_pointerOver || m_config.active || m_pressed)
        return set.iconPrimary;
    return m_config.iconColor.value_or(set.iconSecondary);
}

// With a base colour, hover is that base raised one step and pressed is the hover colour raised
// again. The configured base comes before the outlined button's surface. Without either, fixed
// surface colours are used. No value means that no disc is painted, which is the resting state of
// a button without an outline.
std::optional<QColor> VeskIconButton::fillColor() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    std::optional<QColor> base = m_config.hoverBaseColor;
    if (!base && m_config.outlined)
        base = set.surface3;
    const QColor hover = base ? set.hoverElevation(*base) : set.surface3;
    const QColor pressed = base ? set.hoverElevation(hover) : set.surface4;
    const std::optional<QColor> rest = m_config.outlined ? std::optional<QColor>(set.surface3) : std::nullopt;
    if (isEnabledForInput() && m_pressed)
        return pressed;
    if (isEnabledForInput() && isHoveredLook())
        return hover;
    return rest;
}

QSize VeskIconButton::sizeHint() const
{
    const int side = int(iconButtonMetrics(m_config.size).side);
    return QSize(side, side);
}

void VeskIconButton::enterEvent(QEnterEvent *event)
{
    // Recorded for a disabled button too, because glyphColor() checks the enabled state first. A
    // button enabled under a resting pointer then shows its primary glyph on the next paint.
    m_pointerOver = true;
    update();
    QWidget::enterEvent(event);
}

void VeskIconButton::leaveEvent(QEvent *event)
{
    m_pointerOver = false;
    // Leaving also gives up the press, so a later release does not run the callback.
    m_pressed = false;
    update();
    QWidget::leaveEvent(event);
}

void VeskIconButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isEnabledForInput()) {
        event->ignore();
        return;
    }
    m_pressed = true;
    update();
}

void VeskIconButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isEnabledForInput())
        return;
    // The flag is saved and cleared before the callback, which may change the config. A release
    // without an earlier press here does nothing.
    const bool wasPressed = m_pressed;
    m_pressed = false;
    update();
    if (wasPressed && rect().contains(event->position().toPoint()) && !m_config.isDragHandle) {
        if (const auto callback = m_config.onPressed)
            callback();
    }
}

void VeskIconButton::paintEvent(QPaintEvent *)
{
    // Placed before the painter so that it draws last. No fill is passed, so there is no second
    // inner ring.
    const FocusRingAfterPaint ring{this, m_keyboardFocus, height() / 2.0};
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    const QRectF box(rect());
    if (const auto fill = fillColor()) {
        p.setPen(Qt::NoPen);
        p.setBrush(*fill);
        p.drawEllipse(box);
    }
    if (m_config.outlined) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(set.border, 1));
        p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (m_config.isLoading)
        return;
    const double e = iconEdge(m_config.glyphSize.value_or(iconButtonMetrics(m_config.size).glyph));
    // Turns are whole rotations, so 0.25 means 90 degrees clockwise. The origin moves to the
    // centre first, which makes the glyph turn on the spot, and its rectangle is therefore laid
    // around (0, 0).
    if (m_config.glyphTurns != 0) {
        p.translate(box.center());
        p.rotate(360.0 * m_config.glyphTurns);
        paintIcon(p, QRectF(-e / 2, -e / 2, e, e), m_config.icon, glyphColor());
        return;
    }
    paintIcon(p, QRectF(box.center().x() - e / 2, box.center().y() - e / 2, e, e), m_config.icon, glyphColor());
}

// --- TitlebarIconButton ----------------------------------------------------------------

TitlebarIconButton::TitlebarIconButton(TitlebarIconButtonConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config))
{
    setCursor(Qt::ArrowCursor);
    m_tooltip = new HoverTooltip(this, time.clock, time.timers);
    // setConfig() takes its argument by value, so handing it the member passes a copy and the move
    // back into the member is harmless. The tooltip must already exist.
    setConfig(m_config);
}

void TitlebarIconButton::setConfig(TitlebarIconButtonConfig config)
{
    m_config = std::move(config);
    // sizeHint() repeats this choice of 28 or 24, so the two have to be changed together.
    const int side = m_config.size == TitlebarIconButtonSize::compact ? 28 : 24;
    setFixedSize(side, side);
    m_tooltip->setContent(TooltipContent{m_config.tooltip, m_config.shortcut, std::nullopt});
    // Reached by Tab, never by a click, as the kit's other buttons.
    setFocusPolicy(m_config.onPressed ? Qt::TabFocus : Qt::NoFocus);
    update();
}

void TitlebarIconButton::keyPressEvent(QKeyEvent *event)
{
    // The copy is captured by the lambda, so it outlives a config change made by the callback.
    // Without a callback the key goes on to QWidget.
    const auto callback = m_config.onPressed;
    if (!callback || !pressOnKey(event, [callback] { callback(); }))
        QWidget::keyPressEvent(event);
}

bool TitlebarIconButton::event(QEvent *event)
{
    followKeyboardFocus(this, event, m_keyboardFocus);
    return QWidget::event(event);
}

QSize TitlebarIconButton::sizeHint() const
{
    const int side = m_config.size == TitlebarIconButtonSize::compact ? 28 : 24;
    return QSize(side, side);
}

// The active flag gives the same glyph as a hover, here and in the fill below. A button without a
// callback counts as disabled.
QColor TitlebarIconButton::glyphColor() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    if (!m_config.onPressed)
        return set.iconDisabled;
    if (m_hovered || m_pressed || m_config.active)
        return set.iconPrimary;
    return set.iconSecondary;
}

std::optional<QColor> TitlebarIconButton::fillColor() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    // Checked first, so a disabled button gets no disc even when hovered or active.
    if (!m_config.onPressed)
        return std::nullopt;
    if (m_pressed)
        return set.surface4;
    if (m_hovered || m_config.active)
        return set.surface3;
    return std::nullopt;
}

void TitlebarIconButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void TitlebarIconButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    // As with the other icon button, leaving cancels the press.
    m_pressed = false;
    update();
    QWidget::leaveEvent(event);
}

void TitlebarIconButton::mousePressEvent(QMouseEvent *event)
{
    // A disabled title-bar button still swallows the press.
    event->accept();
    if (event->button() == Qt::LeftButton && m_config.onPressed) {
        m_pressed = true;
        update();
    }
}

void TitlebarIconButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Accepted in every case, like the press, so that the parent gets neither half of the click.
    event->accept();
    if (event->button() != Qt::LeftButton || !m_config.onPressed)
        return;
    const bool wasPressed = m_pressed;
    m_pressed = false;
    update();
    // The callback runs only if the press began here and the pointer is still inside at the
    // release.
    if (wasPressed && rect().contains(event->position().toPoint())) {
        if (const auto callback = m_config.onPressed)
            callback();
    }
}

void TitlebarIconButton::paintEvent(QPaintEvent *)
{
    // The ring also needs a callback, so it is gone at the next paint if the button is disabled
    // while it has the focus.
    const FocusRingAfterPaint ring{this, m_keyboardFocus && m_config.onPressed, height() / 2.0};
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    if (const auto fill = fillColor()) {
        p.setPen(Qt::NoPen);
        p.setBrush(*fill);
        p.drawEllipse(box);
    }
    const double e = iconEdge(VeskIconSize::small);
    paintIcon(p, QRectF(box.center().x() - e / 2, box.center().y() - e / 2, e, e), m_config.icon, glyphColor());
}

} // namespace corvane::ui

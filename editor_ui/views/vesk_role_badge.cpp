/*
 * Draws a role pill whose look is computed from two eased values, one for hover and one for the
 * role. Each tick of either animation refreshes the shadow caster and repaints, so painting holds
 * no state of its own: text padding gives the pill's box, and the box gives the knob's place. With
 * a tap callback the role value drives label, colours and shadow; without one they follow the role
 * flag directly. A click only calls the owner, and the pill moves once the owner sets the new
 * role.
 */
#include "editor_ui/views/vesk_role_badge.h"

#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/theme/app_text_styles.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace corvane::ui {

namespace {
constexpr double kPadH = 8, kPadV = 4, kKnob = 16, kKnobShift = 20;
} // namespace

VeskRoleBadge::VeskRoleBadge(bool isHost, std::function<void()> onTap, QWidget *parent, Clock &clock,
                             TimerFactory &timers)
    : QWidget(parent), m_isHost(isHost), m_onTap(std::move(onTap)), m_hover(clock, timers, kDuration, this),
      m_toggle(clock, timers, kDuration, this)
{
    // Set before the connections below exist, so the starting role appears at once, with no tick
    // handled half-way through construction; the shadow is set by hand at the end.
    m_toggle.setValue(isHost ? 1.0 : 0.0);
    // Hover changes the pill's width as well as its colour, so the caster's box has to follow on
    // each tick.
    connect(&m_hover, &AnimationController::valueChanged, this, [this] {
        updateShadow();
        update();
    });
    connect(&m_toggle, &AnimationController::valueChanged, this, [this] {
        updateShadow();
        update();
    });
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    if (!m_onTap)
        unsetCursor();
    updateShadow();
}

bool VeskRoleBadge::castsGuestShadow() const { return isToggle() ? toggleValue() < 0.5 : !m_isHost; }

void VeskRoleBadge::updateShadow()
{
    // The guest shadow reaches well past the pill; it falls on the parent.
    ShadowCaster *caster = ShadowCaster::of(this);
    const QRectF pill = pillRect();
    caster->setBox(pill);
    // Must match the radius in paintEvent, or the shadow would not follow the pill's outline. Half
    // the height gives round ends: 28 px high gives 14.
    caster->setRadius(std::min(100.0, pill.height() / 2.0));
    caster->setShadows(castsGuestShadow() ? std::vector<BoxShadow>{AppColorsContext::colors(this).elevationShadow()} : std::vector<BoxShadow>{});
}

void VeskRoleBadge::resizeEvent(QResizeEvent *)
{
    updateShadow();
}

void VeskRoleBadge::setIsHost(bool isHost)
{
    // Setting the same role again leaves a running animation alone.
    if (isHost == m_isHost)
        return;
    // The flag changes at once while the toggle value takes its time. A plain badge reads the
    // flag, hence the direct refresh below; its toggle value still runs along, so a callback set
    // later finds it on the right side.
    m_isHost = isHost;
    if (isHost)
        m_toggle.forward();
    else
        m_toggle.reverse();
    updateShadow();
    update();
}

void VeskRoleBadge::setOnTap(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
    if (m_onTap)
        setCursor(Qt::ArrowCursor);
    else
        unsetCursor();
    updateShadow();
    update();
}

AppColorsExt VeskRoleBadge::colors() const { return AppColorsContext::colors(this); }

QColor VeskRoleBadge::hostFg(const AppColorsExt &set) const
{
    const BrandThemePalette &p = BrandThemePalette::active();
    return set.brightness == Brightness::dark ? p.onSelectionDark : p.onSelectionLight;
}

QString VeskRoleBadge::label() const
{
    if (!isToggle())
        return m_isHost ? QStringLiteral("Host") : QStringLiteral("Guest");
    return toggleValue() > 0.5 ? QStringLiteral("Host") : QStringLiteral("Guest");
}

QColor VeskRoleBadge::backgroundColor() const
{
    const AppColorsExt set = colors();
    const double h = hoverValue();
    // Hover is blended into each role's colour first and the role blended last, so both animations
    // can run together without a jump.
    const QColor guest = lerpColor(set.surface2, set.surface3, h);
    const QColor host = lerpColor(set.brandSubtle, set.hoverElevation(set.brandSubtle), h);
    if (!isToggle())
        return m_isHost ? host : guest;
    return lerpColor(guest, host, toggleValue());
}

QColor VeskRoleBadge::textColor() const
{
    const AppColorsExt set = colors();
    if (!isToggle())
        return m_isHost ? hostFg(set) : set.textPrimary;
    return lerpColor(set.textPrimary, hostFg(set), toggleValue());
}

QSize VeskRoleBadge::sizeHint() const
{
    const TextStyle style = AppTextStyles::bodyRegularS();
    const QFontMetricsF fm(style.font());
    // Measures both words, so that flipping the role asks for no other width.
    const double textW = std::max(fm.horizontalAdvance(QStringLiteral("Host")), fm.horizontalAdvance(QStringLiteral("Guest")));
    // Room for the widest pill: a toggle grows by the knob's room on hover.
    const double extra = isToggle() ? kKnobShift - 4 : 0;
    return QSize(int(std::ceil(textW + 2 * kPadH + extra)), int(std::ceil(style.lineHeightPx() + 2 * kPadV)));
}

std::pair<double, double> VeskRoleBadge::textPadding() const
{
    // For a toggle the two sides add up to 16 + 16h, whatever the role. Fully hovered, a guest (t
    // = 0) gets 8 - 4 + 20 = 24 on the left and 8 on the right; a host (t = 1) gets 8 and 24. That
    // growth of 16 is the extra room in sizeHint.
    if (!isToggle())
        return {kPadH, kPadH};
    const double h = hoverValue(), t = toggleValue();
    // The pill padding shrinks by 4 px while the text moves away from the
    // side the knob sits on.
    return {kPadH - 4 * h * (1 - t) + (1 - t) * kKnobShift * h, kPadH - 4 * h * t + t * kKnobShift * h};
}

QRectF VeskRoleBadge::pillRect() const
{
    const QFontMetricsF fm(AppTextStyles::bodyRegularS().font());
    const auto [left, right] = textPadding();
    // Never wider than the widget. The width follows the word shown now, so it steps when the
    // label changes at the midpoint.
    const double w = std::min(double(width()), std::ceil(fm.horizontalAdvance(label()) + left + right));
    return QRectF(0, 0, w, height());
}

std::optional<QPointF> VeskRoleBadge::knobCenter() const
{
    const double h = hoverValue();
    if (!isToggle() || h <= 0)
        return std::nullopt;
    const double t = toggleValue();
    const QRectF r = pillRect();
    const double alignment = -1 + 2 * t;
    // Slides the knob from one end of the pill to the other. In a 60 px pill the centre goes from
    // 8 (guest) to 60 - 8 = 52 (host).
    const double x = r.left() + (r.width() - kKnob) * (alignment + 1) / 2 + kKnob / 2;
    return QPointF(x, r.center().y());
}

void VeskRoleBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double h = hoverValue();
    const QRectF pill = pillRect();
    const double radius = std::min(100.0, pill.height() / 2);

    QPainterPath shape;
    shape.addRoundedRect(pill, radius, radius);
    p.fillPath(shape, backgroundColor());

    const TextStyle style = AppTextStyles::bodyRegularS();
    p.setFont(style.font());
    p.setPen(textColor());
    const auto [left, right] = textPadding();
    const QRectF textRect = pill.adjusted(left, kPadV, -right, -kPadV);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, label());

    if (const auto knob = knobCenter()) {
        p.save();
        // Fades knob and shadow in together with the hover; restore() brings back the full
        // opacity.
        p.setOpacity(h);
        const QRectF box(*knob - QPointF(kKnob / 2, kKnob / 2), QSizeF(kKnob, kKnob));
        const AppColorsExt set = AppColorsContext::colors(this);
        ShadowPainter::paint(p, box, kKnob / 2, set.thumbShadows(true));
        p.setPen(Qt::NoPen);
        p.setBrush(set.onColoredFill);
        p.drawEllipse(box);
        p.restore();
    }
}

void VeskRoleBadge::enterEvent(QEnterEvent *)
{
    m_hover.forward();
}

void VeskRoleBadge::leaveEvent(QEvent *)
{
    m_hover.reverse();
}

void VeskRoleBadge::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        m_onTap();
}

} // namespace corvane::ui

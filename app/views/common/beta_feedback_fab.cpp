/*
 * Shows a round feedback button floating in the bottom right corner of a window, above the content
 * it belongs to. The wrapper widget lays out its child normally, but puts the button into the
 * overlay host of the top-level window. Creation, showing, reparenting and switching on or off
 * each queue syncOverlay(), which inserts, repositions or removes the button according to the
 * current setting. While the button is there, the wrapper filters the window's events to keep it
 * in its corner on resize.
 */
#include "app/views/common/beta_feedback_fab.h"

#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/swap_under_pointer.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/views/hover_tooltip.h"
#include "editor_ui/views/vesk_icon.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane {

BetaFeedbackFab::BetaFeedbackFab(std::function<void()> onPressed, QWidget *parent, ui::KitTime time)
    : QWidget(parent)
    , m_onPressed(std::move(onPressed))
    , m_hover(std::make_unique<ui::AnimatedValue>(time.clock, time.timers, 0.0))
    , m_tooltip(new ui::HoverTooltip(this, time.clock, time.timers))
{
    setObjectName(QStringLiteral("BetaFeedbackFab"));
    setFixedSize(side, side);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover);
    // Reached by Tab; a click leaves the keys where they were.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Share feedback"));
    ui::installControlAccessibility();
    m_tooltip->setContent({QStringLiteral("Share feedback")});
    m_tooltip->setPosition(ui::VeskTooltipPosition::top);
    m_tooltip->setWait(std::chrono::milliseconds(0));
    // Each step of the fade repaints the button, and paintEvent() blends the fill from the value
    // reached.
    connect(m_hover.get(), &ui::AnimatedValue::valueChanged, this, [this] { update(); });
}

BetaFeedbackFab::~BetaFeedbackFab() = default;

QColor BetaFeedbackFab::currentFill() const
{
    const auto set = ui::AppColorsContext::colors(this);
    return ui::lerpColor(set.brand, set.brandHover, m_hover->value());
}

void BetaFeedbackFab::setHovered(bool hovered)
{
    // Keeps a repeated enter or leave from starting the fade again.
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    m_hover->animateTo(hovered ? 1.0 : 0.0, hoverFade, ui::Curve::easeOut);
}

void BetaFeedbackFab::enterEvent(QEnterEvent *) { setHovered(true); }
void BetaFeedbackFab::leaveEvent(QEvent *) { setHovered(false); }

void BetaFeedbackFab::mouseReleaseEvent(QMouseEvent *event)
{
    // The widget that took the press also gets the release, wherever the pointer is by then. The
    // position check lets a user cancel by dragging off the button before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        press();
}

void BetaFeedbackFab::keyPressEvent(QKeyEvent *event)
{
    if (!ui::pressOnKey(event, [this] { press(); }))
        QWidget::keyPressEvent(event);
}

bool BetaFeedbackFab::event(QEvent *event)
{
    ui::followKeyboardFocus(this, event, m_keyboardFocus);
    return QWidget::event(event);
}

void BetaFeedbackFab::press()
{
    if (!m_onPressed)
        return;
    // Runs a copy, because the callback may lead to this button being deleted, and m_onPressed
    // with it, while it is still running. No member is used after the call.
    const auto callback = m_onPressed;
    callback();
}

void BetaFeedbackFab::paintEvent(QPaintEvent *)
{
    const auto set = ui::AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::lerpColor(set.brand, set.brandHover, m_hover->value()));
    p.drawEllipse(QRectF(rect()));
    const double glyph = ui::iconEdge(ui::VeskIconSize::small);
    const QRectF box((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph);
    ui::paintIcon(p, box, icon, set.onBrand);
    // The keyboard's ring: the brand ring round the edge, and one in the
    // glyph's colour just inside it, where the brand fill would hide it.
    if (m_keyboardFocus) {
        ui::paintFocusRing(p, QRectF(rect()), width() / 2.0, set.brand);
        // The radius shrinks by the same 2.5 as each side of the rectangle, so the inner ring
        // stays concentric with the edge.
        ui::paintFocusRing(p, QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), width() / 2.0 - 2.5, set.onBrand);
    }
}

BetaFeedbackFabOverlay::BetaFeedbackFabOverlay(QWidget *child, std::function<void()> onPressed, bool enabled,
                                               QWidget *parent, ui::KitTime time)
    : QWidget(parent)
    , m_onPressed(std::move(onPressed))
    , m_enabled(enabled)
    , m_time(time)
{
    setObjectName(QStringLiteral("BetaFeedbackFabOverlay"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    // After the first frame, when the window exists.
    QTimer::singleShot(0, this, &BetaFeedbackFabOverlay::syncOverlay);
}

// The button sits in the window's overlay, not among this widget's children, so it has to be taken
// out by hand or it would outlive the wrapper.
BetaFeedbackFabOverlay::~BetaFeedbackFabOverlay() { removeOverlay(); }

// Null until the first queued sync has inserted the button, and again after it is removed.
BetaFeedbackFab *BetaFeedbackFabOverlay::fab() const
{
    return m_entry ? qobject_cast<BetaFeedbackFab *>(m_entry->widget()) : nullptr;
}

void BetaFeedbackFabOverlay::setEnabledOverlay(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    // The sync reads m_enabled when it runs, so switching off and on again before then leaves the
    // button as it was.
    QTimer::singleShot(0, this, &BetaFeedbackFabOverlay::syncOverlay);
}

bool BetaFeedbackFabOverlay::event(QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)
        QTimer::singleShot(0, this, &BetaFeedbackFabOverlay::syncOverlay);
    return QWidget::event(event);
}

void BetaFeedbackFabOverlay::syncOverlay()
{
    if (m_enabled)
        insertOverlay();
    else
        removeOverlay();
}

void BetaFeedbackFabOverlay::insertOverlay()
{
    QWidget *top = window();
    // While the wrapper is itself the top-level widget there is no window to float over. Nothing
    // is inserted; a later show or change of parent tries again.
    if (!top || top == this)
        return;
    // Several syncs may be queued together, so an existing button is only put back in its corner,
    // never doubled.
    if (m_entry) {
        place();
        return;
    }
    ui::OverlayHost *overlay = ui::OverlayHost::install(top);
    if (!overlay)
        return;
    // In its corner before the widgets under the pointer are worked out.
    const ui::SwapUnderPointer swap(top);
    auto *button = new BetaFeedbackFab(m_onPressed, nullptr, m_time);
    m_entry = overlay->insert(button, ui::OverlayLayer::popover, false);
    // Needed before place(), which finds the overlay host through m_window.
    m_window = top;
    top->installEventFilter(this);
    place();
}

void BetaFeedbackFabOverlay::removeOverlay()
{
    if (m_window)
        m_window->removeEventFilter(this);
    if (m_entry)
        m_entry->remove();
    // insertOverlay() takes a set entry to mean that the button is there, so it must be cleared
    // for the button to come back later.
    m_entry = nullptr;
}

void BetaFeedbackFabOverlay::place()
{
    auto *host = m_window ? ui::OverlayHost::of(m_window) : nullptr;
    QWidget *button = m_entry ? m_entry->widget() : nullptr;
    if (!host || !button)
        return;
    const QRect area = host->overlayRect();
    // QRect::right() and bottom() name the last pixel inside: an area 800 wide from 0 has right()
    // 799, and adding 1 gives the true edge from which the inset and the button's side are taken
    // off.
    button->move(area.right() + 1 - rightInset - BetaFeedbackFab::side,
                 area.bottom() + 1 - bottomInset - BetaFeedbackFab::side);
    button->show();
}

bool BetaFeedbackFabOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

} // namespace corvane

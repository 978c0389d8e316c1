/*
 * Turns raw pointer, key and focus events into a few state flags plus two outcomes, a tap or an
 * actions request. Handlers update their flag first and then call stateChanged(), so a subclass
 * reads current values when it repaints. Clicks, press keys and accessibility presses all meet in
 * activate(), which checks isInteractive() again. Since a tap may delete the surface, no member
 * may be touched after it.
 */
#include "editor_ui/views/clickable_surface.h"

#include "editor_ui/runtime/input_modality.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace corvane::ui {

bool isActionsKey(const QKeyEvent *event)
{
    if (event->key() == Qt::Key_Menu)
        return true;
    // Shift is tested as a single bit, so Ctrl+Shift+F10 matches too, while plain F10 does not.
    return event->key() == Qt::Key_F10 && (event->modifiers() & Qt::ShiftModifier);
}

ClickableSurface::ClickableSurface(QWidget *parent) : QWidget(parent)
{
    installControlAccessibility();
    InputModality::track();
    setCursor(Qt::ArrowCursor);
    m_focusWatch =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { followFocus(now); });
}

// A focused surface destroyed at once clears the focus from QWidget's
// destructor, after this part is gone: stop following before that.
ClickableSurface::~ClickableSurface() { disconnect(m_focusWatch); }

// The constructor can't call this, because isInteractive() is still pure virtual there; subclasses
// call it once their configuration is set.
void ClickableSurface::syncFocusPolicy()
{
    setFocusPolicy(isInteractive() || hasActions() ? Qt::StrongFocus : Qt::NoFocus);
}

void ClickableSurface::activate()
{
    if (!isInteractive())
        return;
    onActivated(); // may delete this surface: nothing follows
}

void ClickableSurface::openActionsFromKeyboard()
{
    if (hasActions())
        onOpenActions(std::nullopt);
}

void ClickableSurface::paintKeyboardFocusRing(QPainter &painter, const QRectF &box, double radius) const
{
    if (m_keyboardFocus)
        paintFocusRing(painter, box, radius, AppColorsContext::colors(this).brand);
}

// Qt sends the focus events before focusChanged, so m_keyboardFocus is already up to date here.
// When Tab moves from the surface to a button inside it, m_keyboardFocus drops but m_focusWithin
// stays true, and the equality check skips a needless stateChanged(). A null `now` means nothing
// in the application has focus, which gives false.
void ClickableSurface::followFocus(QWidget *now)
{
    // The surface's own focus counts when it came by keyboard; a control's
    // inside it while the keyboard is in use.
    const bool within = now == this ? m_keyboardFocus : (now && isAncestorOf(now) && InputModality::keyboard());
    if (within == m_focusWithin)
        return;
    m_focusWithin = within;
    stateChanged();
}

void ClickableSurface::enterEvent(QEnterEvent *)
{
    if (m_hovered)
        return;
    m_hovered = true;
    stateChanged();
}

void ClickableSurface::leaveEvent(QEvent *)
{
    if (!m_hovered && !m_pressed)
        return;
    m_hovered = false;
    m_pressed = false;
    stateChanged();
}

void ClickableSurface::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isInteractive()) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    stateChanged();
}

void ClickableSurface::mouseReleaseEvent(QMouseEvent *event)
{
    // Kept because the flag is cleared before the tap runs. Any button's release ends the press:
    // with left held, releasing right clears it, and the later left release taps nothing.
    const bool wasPressed = m_pressed;
    if (m_pressed) {
        m_pressed = false;
        stateChanged();
    }
    if (event->button() != Qt::LeftButton || !wasPressed || !rect().contains(event->position().toPoint()))
        return;
    activate(); // last: the owner may rebuild or delete this surface
}

void ClickableSurface::keyPressEvent(QKeyEvent *event)
{
    if (isActionsKey(event) && hasActions()) {
        event->accept();
        onOpenActions(std::nullopt);
        return;
    }
    if (isPressKey(event) && isInteractive()) {
        event->accept();
        activate();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ClickableSurface::contextMenuEvent(QContextMenuEvent *event)
{
    if (!hasActions()) {
        // Ignoring the event lets Qt offer it to the parent widget, which may have a menu of its
        // own.
        event->ignore();
        return;
    }
    event->accept();
    if (event->reason() == QContextMenuEvent::Keyboard)
        onOpenActions(std::nullopt);
    else
        onOpenActions(event->globalPos());
}

void ClickableSurface::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    const bool keyboard = !focusMovedOn(this) && isKeyboardFocusReason(event->reason());
    if (keyboard != m_keyboardFocus) {
        m_keyboardFocus = keyboard;
        stateChanged();
    }
}

void ClickableSurface::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // Cleared whatever the reason for losing focus; m_focusWithin is settled afterwards by
    // followFocus().
    if (m_keyboardFocus) {
        m_keyboardFocus = false;
        stateChanged();
    }
}

bool ClickableSurface::event(QEvent *event)
{
    // A press whose release never comes (a popup grabbed the mouse) ends here.
    if (event->type() == QEvent::UngrabMouse && m_pressed) {
        m_pressed = false;
        stateChanged();
    }
    return QWidget::event(event);
}

} // namespace corvane::ui

#include "editor_ui/views/keyboard_focus_ring.h"

#include "editor_ui/views/control_support.h"

#include <QFocusEvent>
#include <QWidget>

namespace corvane::ui {

KeyboardFocusRing::KeyboardFocusRing(QWidget *control) : m_control(control) { control->installEventFilter(this); }

bool KeyboardFocusRing::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_control && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        m_shown = event->type() == QEvent::FocusIn && !focusMovedOn(m_control)
            && isKeyboardFocusReason(static_cast<QFocusEvent *>(event)->reason());
        m_control->update();
    }
    return false;
}

} // namespace corvane::ui

/*
 * Remembers whether the last key or mouse press came from the keyboard, using an event filter on
 * the application.
 */
#include "editor_ui/runtime/input_modality.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

namespace corvane::ui {

namespace {

bool g_keyboard = false;

class ModalityWatcher : public QObject {
protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            // A modifier pressed alone leaves the state unchanged, so holding Ctrl for a click
            // does not count as keyboard use.
            if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta)
                g_keyboard = true;
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            g_keyboard = false;
            break;
        default:
            break;
        }
        // Events are only observed and go on to their receivers.
        return false;
    }
};

} // namespace

void InputModality::track()
{
    static ModalityWatcher *watcher = nullptr;
    // Before the application exists nothing is installed, and a later call can still succeed.
    if (watcher || !QCoreApplication::instance())
        return;
    watcher = new ModalityWatcher;
    watcher->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watcher);
}

bool InputModality::keyboard() { return g_keyboard; }

} // namespace corvane::ui

#include "editor_ui/runtime/swap_under_pointer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace corvane::ui {

namespace {

// Where the pointer was last seen: the window it was over (none once it
// left) and its place on the screen. Parented to the application, so gone
// with it.
class PointerTracker final : public QObject {
public:
    static PointerTracker *current() { return s_current; }

    static void ensure()
    {
        if (!s_current && QCoreApplication::instance())
            s_current = new PointerTracker;
    }

    QWindow *window() const { return m_window; }
    QPointF global() const { return m_global; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            // What the display reports reaches the window first; the copies
            // sent on to its widgets say nothing new.
            if (watched->isWindowType()) {
                m_window = static_cast<QWindow *>(watched);
                m_global = static_cast<QSinglePointEvent *>(event)->globalPosition();
            }
            break;
        case QEvent::Leave:
            if (watched == m_window)
                m_window = nullptr;
            break;
        default:
            break;
        }
        return false;
    }

private:
    PointerTracker()
        : QObject(QCoreApplication::instance())
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PointerTracker() override { s_current = nullptr; }

    static inline PointerTracker *s_current = nullptr;
    QPointer<QWindow> m_window;
    QPointF m_global;
};

bool othersHoldThePointer()
{
    return QWidget::mouseGrabber() || QApplication::activePopupWidget()
        || QGuiApplication::mouseButtons() != Qt::NoButton;
}

} // namespace

void SwapUnderPointer::trackPointer() { PointerTracker::ensure(); }

SwapUnderPointer::SwapUnderPointer(QWidget *inWindow)
    : m_window(inWindow ? inWindow->window() : nullptr)
{
    const PointerTracker *tracker = PointerTracker::current();
    if (!m_window || !m_window->isVisible() || !tracker || othersHoldThePointer())
        return;
    const QWindow *handle = m_window->windowHandle();
    if (!handle || tracker->window() != handle)
        return; // not over this window, or not known to be
    m_grabber = std::make_unique<QWidget>();
    m_grabber->grabMouse();
}

SwapUnderPointer::~SwapUnderPointer()
{
    if (!m_grabber)
        return;
    m_grabber->releaseMouse(); // nothing if a widget shown meanwhile took the grab
    m_grabber.reset();
    const PointerTracker *tracker = PointerTracker::current();
    QWindow *handle = m_window ? m_window->windowHandle() : nullptr;
    if (!handle || !tracker || tracker->window() != handle || othersHoldThePointer())
        return;
    // A move to where the pointer rests: the window gives the widgets it
    // left their leave events and those now under it their enter events, as
    // on any move, and hands the move to a widget under it that follows the
    // pointer.
    const QPointF global = tracker->global();
    const QPointF local = handle->mapFromGlobal(global);
    QMouseEvent move(QEvent::MouseMove, local, local, global, Qt::NoButton, Qt::NoButton,
                     QGuiApplication::keyboardModifiers());
    QCoreApplication::sendEvent(handle, &move);
}

} // namespace corvane::ui

#include "editor_ui/runtime/frame_scheduler.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace corvane::ui {

FrameScheduler &FrameScheduler::instance()
{
    static FrameScheduler *scheduler = new FrameScheduler; // lives for the process
    return *scheduler;
}

FrameScheduler::FrameScheduler() { watchFrames(); }

void FrameScheduler::watchFrames()
{
    if (m_watching || !QCoreApplication::instance())
        return;
    QCoreApplication::instance()->installEventFilter(this);
    m_watching = true;
}

void FrameScheduler::addPostFrameCallback(std::function<void()> callback, QObject *guard)
{
    watchFrames();
    m_pending.push_back(Entry{std::move(callback), QPointer<QObject>(guard), guard != nullptr});
}

void FrameScheduler::requestFrame(QWidget *widget)
{
    if (!widget || !widget->isVisible())
        return; // as update(): a hidden widget asks for no frame
    // As the repaint manager asks for one: the window's own update request,
    // which the event loop merges with any other still queued.
    QCoreApplication::postEvent(widget->window(), new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

bool FrameScheduler::eventFilter(QObject *watched, QEvent *event)
{
    // A window is about to repaint: on its update request, or when it is
    // exposed (shown on screen or uncovered), which paints what is dirty
    // without a request of its own. Queue the flush behind it, so it runs
    // once this repaint has been handled. An update request that comes before
    // the window is on screen paints nothing, and while widgets wait to be
    // painted their updates send no new request: the exposure is then the
    // frame that paints them.
    const QEvent::Type type = event->type();
    if ((type == QEvent::UpdateRequest || type == QEvent::Expose) && !m_flushQueued) {
        const auto *widget = qobject_cast<QWidget *>(watched);
        if ((widget && widget->isWindow()) || watched->isWindowType()) {
            m_flushQueued = true;
            QMetaObject::invokeMethod(this, &FrameScheduler::endOfFrame, Qt::QueuedConnection);
        }
    }
    return false;
}

void FrameScheduler::endOfFrame()
{
    m_flushQueued = false;
    ++m_frames;
    std::vector<Entry> batch;
    batch.swap(m_pending);
    for (Entry &e : batch) {
        if (e.guarded && !e.guard)
            continue;
        e.callback();
    }
}

} // namespace corvane::ui

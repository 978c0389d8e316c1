#pragma once

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QEvent>
#include <QFutureInterface>
#include <QTimer>

#include <chrono>
#include <functional>

namespace corvane {

// Completes in the turn of the event loop after the next paint of any widget
// (of one that `painted` accepts, when given), when the frame that paint
// belongs to has been drawn, or after `fallback` when nothing such paints.
// Work that would hold up a frame the window has pending (a request on the
// start-up path, the engine's loading) waits for it.
inline QCoro::Task<void> afterNextPaint(std::chrono::milliseconds fallback,
                                        std::function<bool(QObject *)> painted = {})
{
    class PaintWatch final : public QObject {
    public:
        PaintWatch(std::function<void()> go, std::function<bool(QObject *)> painted)
            : m_go(std::move(go)), m_painted(std::move(painted))
        {
            QCoreApplication::instance()->installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && (!m_painted || m_painted(watched))) {
                QCoreApplication::instance()->removeEventFilter(this);
                // Finished now, during the paint: the awaiting code resumes
                // through an event posted now, after the frame and in the
                // order in which the watchers saw the paint, so that what an
                // older watcher posts for the same frame (the host's loading
                // of a plug-in) goes after it. A timer would let that go first.
                m_go();
            }
            return false;
        }

    private:
        std::function<void()> m_go;
        std::function<bool(QObject *)> m_painted;
    };
    // Awaited through a future rather than the timer's signal, whose private
    // tag argument reaches the awaiting code as a null reference.
    QFutureInterface<void> done;
    done.reportStarted();
    QTimer fallbackTimer;
    fallbackTimer.setSingleShot(true);
    QObject::connect(&fallbackTimer, &QTimer::timeout, [&done] { done.reportFinished(); });
    fallbackTimer.start(fallback);
    const PaintWatch watch(
        [&done, &fallbackTimer] {
            fallbackTimer.stop();
            done.reportFinished();
        },
        std::move(painted));
    co_await done.future();
}

} // namespace corvane

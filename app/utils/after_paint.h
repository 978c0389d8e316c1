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
        PaintWatch(QTimer &go, std::function<bool(QObject *)> painted) : m_go(go), m_painted(std::move(painted))
        {
            QCoreApplication::instance()->installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && (!m_painted || m_painted(watched))) {
                QCoreApplication::instance()->removeEventFilter(this);
                m_go.start(0);
            }
            return false;
        }

    private:
        QTimer &m_go;
        std::function<bool(QObject *)> m_painted;
    };
    QTimer go;
    go.setSingleShot(true);
    go.start(fallback);
    const PaintWatch watch(go, std::move(painted));
    // Awaited through a future rather than the timer's signal, whose private
    // tag argument reaches the awaiting code as a null reference.
    QFutureInterface<void> done;
    done.reportStarted();
    QObject::connect(&go, &QTimer::timeout, [&done] { done.reportFinished(); });
    co_await done.future();
}

// Completes in a later turn of the event loop than the one it is awaited in:
// after the events already posted and the timers already due, such as what
// the turn after a frame runs for that frame.
inline QCoro::Task<void> afterPostedTurn()
{
    QFutureInterface<void> done;
    done.reportStarted();
    QObject context; // drops the call if this wait is destroyed first
    QMetaObject::invokeMethod(&context, [&done] { done.reportFinished(); }, Qt::QueuedConnection);
    co_await done.future();
}

} // namespace corvane

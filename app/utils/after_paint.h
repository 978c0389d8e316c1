#pragma once

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QEvent>
#include <QFutureInterface>
#include <QTimer>

#include <chrono>

namespace corvane {

// Completes in the turn of the event loop after the next paint of any widget,
// when the frame that paint belongs to has been drawn, or after `fallback`
// when nothing paints. Work that would hold up a frame the window has pending
// (a request on the start-up path, the engine's loading) waits for it.
inline QCoro::Task<void> afterNextPaint(std::chrono::milliseconds fallback)
{
    class PaintWatch final : public QObject {
    public:
        explicit PaintWatch(QTimer &go) : m_go(go) { QCoreApplication::instance()->installEventFilter(this); }

    protected:
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                QCoreApplication::instance()->removeEventFilter(this);
                m_go.start(0);
            }
            return false;
        }

    private:
        QTimer &m_go;
    };
    QTimer go;
    go.setSingleShot(true);
    go.start(fallback);
    const PaintWatch watch(go);
    // Awaited through a future rather than the timer's signal, whose private
    // tag argument reaches the awaiting code as a null reference.
    QFutureInterface<void> done;
    done.reportStarted();
    QObject::connect(&go, &QTimer::timeout, [&done] { done.reportFinished(); });
    co_await done.future();
}

} // namespace corvane

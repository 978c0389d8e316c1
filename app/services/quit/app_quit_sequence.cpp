/*
 * Runs the quit stages one after another, once per object, while every caller of run waits for
 * that single pass. runOnce flushes the saves, releases the engine, closes the trace, flushes
 * telemetry and then emits completed. The first two steps go through stage, which records a
 * failing body in the log and its span so that the next step still runs. A timer beside them
 * raises the overlay if they take too long.
 */
#include "app/services/quit/app_quit_sequence.h"

#include "app/services/quit/bounded_wait.h"
#include "app/services/quit/quit_log.h"
#include "app/services/quit/quit_save_flusher.h"

#include <QCoroSignal>

#include <stdexcept>

namespace corvane {

namespace {

// Together with NoTransaction this lets the stages report unconditionally, whether or not
// telemetry is set.
class NoSpan final : public QuitSpan {
public:
    void setOk() override {}
    void setFailed(const QString &) override {}
    void finish() override {}
};

class NoTransaction final : public QuitTransaction {
public:
    std::unique_ptr<QuitSpan> startChild(const QString &) override { return std::make_unique<NoSpan>(); }
    void setTag(const QString &, const QString &) override {}
    void finish() override {}
};

} // namespace

QString quitRouteName(QuitRoute route)
{
    return route == QuitRoute::windowClose ? QStringLiteral("windowClose") : QStringLiteral("appExit");
}

AppQuitSequence::AppQuitSequence(QuitSaveFlusher &flusher, TimerFactory &timers, QuitLog *log, QObject *parent)
    : QObject(parent)
    , m_flusher(flusher)
    , m_timers(timers)
    , m_log(log ? log : &QuitLog::console())
{
}

AppQuitSequence::~AppQuitSequence() = default;

AppQuitSequence &AppQuitSequence::instance()
{
    static AppQuitSequence sequence(QuitSaveFlusher::instance(), TimerFactory::system());
    return sequence;
}

QCoro::Task<void> AppQuitSequence::run(QuitRoute route)
{
    // The flag is set before runOnce because a task starts eagerly, inside the call; a nested run
    // then waits instead of starting a second pass.
    if (!m_started) {
        m_started = true;
        // Dropping the task does not cancel it: the coroutine carries on, so this object must live
        // until completed is emitted.
        auto running = runOnce(route);
    }
    // runOnce can finish without suspending; completed has then already been emitted, and waiting
    // for it would never end.
    if (!m_done)
        co_await qCoro(this, &AppQuitSequence::completed);
    if (m_failure)
        std::rethrow_exception(m_failure);
}

// The frame owns `body`, which keeps a lambda's captures alive while its coroutine is suspended.
// The two references hold because runOnce awaits the call in the expression that creates them.
QCoro::Task<void> AppQuitSequence::stage(QuitTransaction &transaction, const QString &name,
                                         std::function<QCoro::Task<void>()> body)
{
    auto span = transaction.startChild(QStringLiteral("quit.") + name);
    try {
        co_await body();
        span->setOk();
    } catch (...) {
        const QString error = describeError(std::current_exception());
        m_log->error(QStringLiteral("[quit] stage %1 failed (continuing)").arg(name), error);
        span->setFailed(error);
    }
    span->finish();
}

QCoro::Task<void> AppQuitSequence::runOnce(QuitRoute route)
{
    auto overlayTimer = m_timers.singleShot(overlayDelay, [this] {
        if (!m_showOverlay) {
            m_showOverlay = true;
            emit showOverlayChanged(true);
        }
    });

    std::unique_ptr<QuitTransaction> transaction;
    // Telemetry must not hold up quitting: a throw, a null result and unset telemetry all end with
    // a NoTransaction.
    try {
        transaction = m_telemetry ? m_telemetry->startQuit(quitRouteName(route)) : nullptr;
    } catch (...) {
        m_log->warning(QStringLiteral("[quit] could not start the quit transaction: ")
                       + describeError(std::current_exception()));
    }
    if (!transaction)
        transaction = std::make_unique<NoTransaction>();

    try {
        co_await stage(*transaction, QStringLiteral("flush_saves"), [this]() { return m_flusher.flushAll(); });
        co_await stage(*transaction, QStringLiteral("dispose_engine"), [this]() -> QCoro::Task<void> {
            if (!m_disposeEngine)
                co_return;
            // Timeout and error are both thrown on so that stage marks the span as failed. A
            // release needing 12 s counts as failed after 10 s, yet keeps running unawaited.
            const auto result = co_await waitAtMost(m_timers, engineDisposeTimeout, m_disposeEngine);
            if (result.timedOut)
                throw std::runtime_error("the engine was not released within 10 s");
            if (result.error)
                std::rethrow_exception(result.error);
        });
    } catch (...) {
        // Failures of the stage bodies are caught in stage, so what arrives here comes from the
        // span or log calls around them. It is kept for run to rethrow after completion.
        m_failure = std::current_exception();
    }

    // Stopped before the telemetry flush, so time spent there cannot raise the overlay; an overlay
    // already shown stays up.
    overlayTimer->stop();
    transaction->setTag(QStringLiteral("quit.overlay_shown"), m_showOverlay ? QStringLiteral("true") : QStringLiteral("false"));
    transaction->finish();

    if (m_telemetry) {
        const auto result = co_await waitAtMost(m_timers, crashFlushTimeout, [this] { return m_telemetry->flushForQuit(); });
        if (result.timedOut)
            m_log->warning(QStringLiteral("[quit] telemetry flush did not complete: timed out after 3 s"));
        else if (result.error)
            m_log->warning(QStringLiteral("[quit] telemetry flush did not complete: ") + describeError(result.error));
    }

    // Set before the signal, so a run call made from a connected slot returns at once instead of
    // waiting for another emission.
    m_done = true;
    emit completed();
}

} // namespace corvane

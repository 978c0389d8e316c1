#pragma once

#include "app/app_export.h"
#include "app/services/engine/completion.h"
#include "app/services/engine/settled.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace corvane {

// A named first-in-first-out asynchronous lock. Runs start in submission
// order, one at a time; a failed run never blocks the next. A run that waited
// or was held for slowRunThreshold or more writes one line to the debug log.
class CORVANE_APP_EXPORT AsyncMutex {
public:
    static constexpr qint64 slowRunThresholdMs = 250;

    explicit AsyncMutex(QString name, const Clock &clock = Clock::system());

    const QString &name() const { return m_name; }
    // Runs submitted and not yet finished (queued or running).
    int depth() const { return m_depth; }

    // Runs `fn` (a callable returning QCoro::Task<T>) after every earlier run
    // has finished; answers its result or rethrows its failure.
    template<typename Fn>
    auto run(Fn fn, QString label) -> decltype(fn())
    {
        using T = typename decltype(fn())::value_type;
        return runImpl<T>(std::move(fn), std::move(label));
    }

    // The slow-run line, or none when neither time reached the threshold.
    static std::optional<QString> slowRunLine(const QString &name, const QString &label, qint64 waitedMs,
                                              qint64 heldMs, int queuedAtSubmit, int depthNow);

private:
    template<typename T, typename Fn>
    QCoro::Task<T> runImpl(Fn fn, QString label)
    {
        auto callable = std::make_shared<Fn>(std::move(fn)); // first, before any suspension
        auto previous = m_tail;
        auto mine = corvane::Completion::create();
        m_tail = mine;
        ++m_depth;
        const qint64 submitted = m_clock.steadyMs();
        const int queuedAtSubmit = m_depth;
        co_await previous->wait();
        const qint64 started = m_clock.steadyMs();
        auto running = settle<T>(callable);
        Settled<T> result = co_await std::move(running);
        --m_depth;
        report(label, started - submitted, m_clock.steadyMs() - started, queuedAtSubmit);
        mine->complete();
        if constexpr (std::is_void_v<T>)
            result.take();
        else
            co_return result.take();
    }

    void report(const QString &label, qint64 waitedMs, qint64 heldMs, int queuedAtSubmit) const;

    QString m_name;
    const Clock &m_clock;
    std::shared_ptr<corvane::Completion> m_tail = corvane::Completion::completed();
    int m_depth = 0;
};

} // namespace corvane

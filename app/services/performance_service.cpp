/*
 * Starts and finishes timing transactions and flushes the crash reporter at quit. When no reporter
 * exists, transactions are created without one, so the code that tags and finishes them is the
 * same either way.
 */
#include "app/services/performance_service.h"

#include "corvane/clock.h"

namespace corvane {

PerformanceService::PerformanceService(platform::CrashReporter *client, const Clock &clock)
    : m_client(client), m_clock(clock)
{
}

PerformanceService &PerformanceService::instance()
{
    static PerformanceService service(nullptr, Clock::system());
    return service;
}

// Looked up on each call and not stored, so a shared reporter that is set up later is still picked
// up.
platform::CrashReporter *PerformanceService::client() const
{
    return m_client ? m_client : platform::CrashReporter::shared();
}

qint64 PerformanceService::steadyMs() const
{
    return m_clock.steadyMs();
}

std::shared_ptr<PerformanceService::Transaction> PerformanceService::startTask(const QString &name)
{
    if (auto *c = client())
        return c->startTransaction(name, QStringLiteral("task"));
    return Transaction::create(nullptr, m_clock, name, QStringLiteral("task"), false);
}

void PerformanceService::finishOk(Transaction &transaction, bool tagCacheHit, qint64 startedMs) const
{
    if (tagCacheHit) {
        // startedMs must come from the same steady clock. Only a time strictly below the limit
        // counts as a hit.
        const bool hit = m_clock.steadyMs() - startedMs < cacheHitLimit.count();
        transaction.setTag(QStringLiteral("is_cache_hit"), hit ? QStringLiteral("true") : QStringLiteral("false"));
    }
    transaction.finish(platform::SpanStatus::Ok);
}

std::shared_ptr<PerformanceService::Transaction> PerformanceService::startQuit(const QString &route)
{
    std::shared_ptr<Transaction> t;
    if (auto *c = client())
        t = c->startTransaction(QStringLiteral("app.quit"), QStringLiteral("app.lifecycle"), true);
    else
        t = Transaction::create(nullptr, m_clock, QStringLiteral("app.quit"), QStringLiteral("app.lifecycle"), false);
    t->setTag(QStringLiteral("quit.route"), route);
    return t;
}

// Returns at once when there is no enabled reporter. Otherwise it closes the reporter, waiting up
// to quitFlushLimit, and only a timeout becomes an exception; other outcomes return normally.
QCoro::Task<void> PerformanceService::flushForQuit()
{
    auto *c = client();
    if (!c || !c->isEnabled())
        co_return;
    const auto outcome = co_await c->close(quitFlushLimit);
    if (outcome == platform::CrashReporter::FlushOutcome::TimedOut)
        throw CrashReportFlushTimeout();
}

} // namespace corvane

/*
 * Formats and writes the timing line that AsyncMutex::run produces for slow runs.
 */
#include "app/services/engine/async_mutex.h"

#include "app/services/engine/debug_log.h"

namespace corvane {

// The clock is kept by reference, so it must outlive the mutex.
AsyncMutex::AsyncMutex(QString name, const Clock &clock) : m_name(std::move(name)), m_clock(clock) {}

std::optional<QString> AsyncMutex::slowRunLine(const QString &name, const QString &label, qint64 waitedMs,
                                               qint64 heldMs, int queuedAtSubmit, int depthNow)
{
    // The two times are tested separately, not added: 249 ms waited plus 249 ms held gives no
    // line, while 250 ms of either gives one.
    if (waitedMs < slowRunThresholdMs && heldMs < slowRunThresholdMs)
        return std::nullopt;
    return QStringLiteral("[%1] %2 waited=%3ms held=%4ms queuedAtSubmit=%5 now=%6")
        .arg(name, label)
        .arg(waitedMs)
        .arg(heldMs)
        .arg(queuedAtSubmit)
        .arg(depthNow);
}

void AsyncMutex::report(const QString &label, qint64 waitedMs, qint64 heldMs, int queuedAtSubmit) const
{
    if (const auto line = slowRunLine(m_name, label, waitedMs, heldMs, queuedAtSubmit, m_depth))
        DebugLog::write(*line);
}

} // namespace corvane

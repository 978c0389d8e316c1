/*
 * Keeps a bounded list of trace events and writes each kept one to the debug log as a text line.
 * Recording thins out progress events and repeated skips per recording before anything is stored,
 * using three hashes keyed by recording id. The tail turns the newest events into JSON.
 */
#include "app/services/storage/normalization_trace.h"

#include "app/services/engine/debug_log.h"
#include "corvane/clock.h"

#include <QStringList>

namespace corvane {

namespace {

QString traceValueText(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

} // namespace

QString NormalizationTraceEvent::line() const
{
    QString out = QStringLiteral("[normalize] %1 %2").arg(event, recordingId);
    if (data.isEmpty())
        return out;
    QStringList entries;
    for (const auto &[key, value] : data)
        entries << key + QLatin1Char('=') + traceValueText(value);
    return out + QLatin1Char(' ') + entries.join(QLatin1Char(' '));
}

QJsonObject NormalizationTraceEvent::toJson() const
{
    QJsonObject json{{QStringLiteral("at"), at.toString(Qt::ISODateWithMs)},
                     {QStringLiteral("recordingId"), recordingId},
                     {QStringLiteral("event"), event}};
    for (const auto &[key, value] : data)
        json.insert(key, QJsonValue::fromVariant(value));
    return json;
}

void NormalizationTrace::record(const QString &recordingId, const QString &event, NormalizationTraceData data)
{
    const QDateTime now = m_clock.now();
    if (event == QLatin1String("job.progress")) {
        const auto last = m_lastProgress.constFind(recordingId);
        // A dropped event leaves the stored time alone, so spacing counts from the last kept one:
        // after one at 0 s, 9.9 s is dropped and 10 s is kept.
        if (last != m_lastProgress.constEnd() && last->msecsTo(now) < kProgressSpacingMs)
            return;
        m_lastProgress.insert(recordingId, now);
    }
    if (event == QLatin1String("run.skip")) {
        QString reason;
        for (const auto &[key, value] : data) {
            if (key == QLatin1String("reason"))
                reason = traceValueText(value);
        }
        const auto last = m_lastSkipReason.constFind(recordingId);
        // Only a skip with the same reason as the last one is counted; a new reason is kept, and
        // the count so far stays for the next event that is no skip.
        if (last != m_lastSkipReason.constEnd() && *last == reason) {
            ++m_repeatedSkips[recordingId];
            return;
        }
        m_lastSkipReason.insert(recordingId, reason);
    } else {
        // Forgetting the reason lets the next skip through even if it repeats the old one. Three
        // equal skips followed by another event keep the first skip and add afterRepeatedSkips=2
        // here.
        m_lastSkipReason.remove(recordingId);
        if (const int repeats = m_repeatedSkips.take(recordingId); repeats > 0)
            data.append({QStringLiteral("afterRepeatedSkips"), repeats});
    }
    NormalizationTraceEvent kept{now.toLocalTime(), recordingId, event, std::move(data)};
    DebugLog::write(kept.line());
    m_events.append(std::move(kept));
    while (m_events.size() > kCapacity)
        m_events.removeFirst();
}

QJsonArray NormalizationTrace::tail(int count) const
{
    QJsonArray out;
    // A count above the number of stored events starts at 0 and returns them all.
    const qsizetype from = std::max<qsizetype>(0, m_events.size() - count);
    for (qsizetype i = from; i < m_events.size(); ++i)
        out.append(m_events.at(i).toJson());
    return out;
}

} // namespace corvane

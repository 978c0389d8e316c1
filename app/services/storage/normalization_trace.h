#pragma once

#include "app/app_export.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>

#include <utility>

namespace corvane {

class Clock;

// The entries of one trace event, in the order they were given.
using NormalizationTraceData = QList<std::pair<QString, QVariant>>;

struct CORVANE_APP_EXPORT NormalizationTraceEvent {
    QDateTime at; // local time
    QString recordingId; // "*" for events about all recordings
    QString event;
    NormalizationTraceData data;

    // "[normalize] <event> <recordingId>" and " key=value" per entry.
    QString line() const;
    // {"at", "recordingId", "event", then every entry at the same level}.
    QJsonObject toJson() const;
};

// A short in-memory history of what the readiness pipeline did, sent with
// every crash report about a failed normalisation. Progress events are kept
// at most once per 10 s per recording, and a skip repeated for the same reason
// is counted rather than kept; the count goes with the next other event.
class CORVANE_APP_EXPORT NormalizationTrace {
public:
    static constexpr int kCapacity = 300;
    static constexpr int kTailLength = 40;
    static constexpr qint64 kProgressSpacingMs = 10000;

    explicit NormalizationTrace(const Clock &clock) : m_clock(clock) {}

    void record(const QString &recordingId, const QString &event, NormalizationTraceData data = {});
    // The last `count` kept events as JSON, oldest first.
    QJsonArray tail(int count = kTailLength) const;
    const QList<NormalizationTraceEvent> &events() const { return m_events; }

private:
    const Clock &m_clock;
    QList<NormalizationTraceEvent> m_events;
    QHash<QString, QDateTime> m_lastProgress;
    QHash<QString, QString> m_lastSkipReason;
    QHash<QString, int> m_repeatedSkips;
};

} // namespace corvane

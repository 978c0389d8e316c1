#pragma once

#include "platform/crash/crash_event.h"
#include "platform/platform_export.h"

#include <QPointer>

#include <memory>

namespace corvane {
class Clock;
}

namespace corvane::platform {

class CrashReporter;
class CrashTransaction;

// A timed piece of work inside a transaction.
class CORVANE_PLATFORM_EXPORT CrashSpan {
public:
    QString spanId() const { return m_record.spanId; }
    QString operation() const { return m_record.operation; }
    bool isFinished() const { return m_finished; }

    std::shared_ptr<CrashSpan> startChild(const QString &operation, const QString &description = {});
    // Records the span in its transaction. Later calls do nothing.
    void finish(SpanStatus status = SpanStatus::Ok);

private:
    friend class CrashTransaction;
    CrashSpan(std::weak_ptr<CrashTransaction> owner, CrashSpanRecord record);

    std::weak_ptr<CrashTransaction> m_owner;
    CrashSpanRecord m_record;
    bool m_finished = false;
};

// A performance transaction. Tags, measurements and spans of a transaction
// that is not sampled, or is already finished, are dropped; finishing a
// sampled transaction hands it to its client for sending.
class CORVANE_PLATFORM_EXPORT CrashTransaction : public std::enable_shared_from_this<CrashTransaction> {
public:
    QString name() const { return m_event.transaction; }
    QString operation() const { return m_event.operation; }
    bool isSampled() const { return m_sampled; }
    bool isFinished() const { return m_finished; }
    // Set once finished.
    std::optional<SpanStatus> status() const;
    QMap<QString, QString> tags() const { return m_event.tags; }
    QMap<QString, CrashMeasurement> measurements() const { return m_event.measurements; }
    QList<CrashSpanRecord> spans() const { return m_event.spans; }

    void setTag(const QString &key, const QString &value);
    void setMeasurement(const QString &name, double value, const QString &unit = {});
    std::shared_ptr<CrashSpan> startChild(const QString &operation, const QString &description = {});
    void finish(SpanStatus status = SpanStatus::Ok);

    // Used by CrashReporter.
    static std::shared_ptr<CrashTransaction> create(CrashReporter *client, const Clock &clock,
                                                    const QString &name, const QString &operation,
                                                    bool sampled);

private:
    friend class CrashSpan;
    CrashTransaction(CrashReporter *client, const Clock &clock, bool sampled);
    void addSpan(const CrashSpanRecord &record);
    QString newSpanId() const;

    QPointer<CrashReporter> m_client;
    const Clock &m_clock;
    bool m_sampled;
    bool m_finished = false;
    QString m_rootSpanId;
    CrashEvent m_event;
};

} // namespace corvane::platform

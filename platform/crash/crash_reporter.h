#pragma once

#include "platform/crash/crash_event.h"
#include "platform/crash/crash_transaction.h"
#include "platform/crash/crash_transport.h"
#include "platform/platform_export.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace corvane {
class Clock;
class TimerFactory;
} // namespace corvane

namespace corvane::platform {

class ChannelRegistry;

struct CrashReportOptions {
    // Project address "<scheme>://<32 hex key>@<host>[:<port>]/<project id>".
    // Empty or malformed: events are only kept in memory.
    QString projectAddress;
    QString environment;
    QString release;
    double tracesSampleRate = 0.0;
    double profilesSampleRate = 0.0;
    // Sees every event (not transactions) before it is kept; returning
    // nothing drops the event.
    std::function<std::optional<CrashEvent>(CrashEvent, const CrashHint &)> beforeSend;
    // A uniform number in [0, 1) for the sampling decisions.
    std::function<double()> random;
    // Most events kept in memory, both in the history and in the send queue;
    // the oldest are dropped first.
    int maxEvents = 100;
    // Where the host's crash-reporting service (the client's native side)
    // answers; the process-wide registry when unset. It gives the device,
    // system and application contexts attached to every report.
    ChannelRegistry *nativeSide = nullptr;
};

// The crash-report and tracing client: a scope (tags and user) applied to
// every event, captured events and finished transactions kept in memory and,
// when a sink is configured, sent by flush(). Used on the UI thread only.
class CORVANE_PLATFORM_EXPORT CrashReporter : public QObject {
    Q_OBJECT
public:
    CrashReporter(const Clock &clock, TimerFactory &timers, QObject *parent = nullptr);
    ~CrashReporter() override;

    // Enables the client. Uses the transport given by setTransport, or else
    // an HTTP transport to the project address when it is valid.
    void init(CrashReportOptions options);
    void setTransport(std::unique_ptr<CrashTransport> transport);
    bool isEnabled() const { return m_enabled; }
    const CrashReportOptions &options() const { return m_options; }

    // Scope.
    void setTag(const QString &key, const QString &value);
    void removeTag(const QString &key);
    QMap<QString, QString> tags() const { return m_tags; }
    void setUser(std::optional<CrashUser> user);
    std::optional<CrashUser> user() const { return m_user; }

    // Capture. Each returns the id of the kept event, or an empty text when the
    // client is disabled or the filter dropped the event.
    QString captureMessage(const QString &message, CrashLevel level = CrashLevel::Info,
                           const QStringList &fingerprint = {});
    // `scope` may add tags and contexts to the event before it is kept; the
    // client's own tags and contexts fill in only what it left unset.
    QString captureException(std::exception_ptr error, const QString &stackTrace = {},
                             CrashLevel level = CrashLevel::Error, const QStringList &fingerprint = {},
                             const std::function<void(CrashEvent &)> &scope = {});
    QString captureEvent(CrashEvent event, const CrashHint &hint = {});

    // Tracing. A transaction is sampled by the trace sample rate unless
    // alwaysSampled; a disabled client gives unsampled transactions.
    std::shared_ptr<CrashTransaction> startTransaction(const QString &name, const QString &operation,
                                                       bool alwaysSampled = false);
    // Called by a sampled transaction when it finishes.
    void captureTransaction(CrashEvent transaction);

    // Every kept event and transaction, oldest first.
    QList<CrashEvent> events() const { return m_history; }
    // Kept events not yet delivered to the sink.
    QList<CrashEvent> pendingEvents() const { return m_pending; }

    enum class FlushOutcome {
        Done,           // the queue is empty
        DeliveryFailed, // the failed event and those after it stay queued
        TimedOut,       // sending goes on in the background
    };
    // Sends the queued events in order, waiting at most `timeout`.
    QCoro::Task<FlushOutcome> flush(std::chrono::milliseconds timeout);
    // Flushes, then disables the client.
    QCoro::Task<FlushOutcome> close(std::chrono::milliseconds timeout);

    // The process-wide client, set at start-up; null until then.
    static CrashReporter *shared();
    static void setShared(CrashReporter *client);

signals:
    void flushWake();

private:
    void keep(CrashEvent event);
    QCoro::Task<void> loadNativeContexts(ChannelRegistry *registry);
    void startDrain();
    QCoro::Task<void> drain();
    QString newEventId() const;

    const Clock &m_clock;
    TimerFactory &m_timers;
    CrashReportOptions m_options;
    std::unique_ptr<CrashTransport> m_transport;
    bool m_enabled = false;
    QJsonObject m_contexts;
    QMap<QString, QString> m_tags;
    std::optional<CrashUser> m_user;
    QList<CrashEvent> m_history;
    QList<CrashEvent> m_pending;
    bool m_draining = false;
    bool m_lastDrainOk = true;
};

} // namespace corvane::platform

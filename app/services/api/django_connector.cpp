/*
 * Uploads queued local changes one transaction at a time and supplies the sync stream with its
 * credentials. Operations of a batch are sent in order, and the batch is marked complete once they
 * have been accepted or dropped. A row refused for good is reported and skipped so it cannot block
 * the queue; other failures are counted, logged sparingly, followed by a growing pause and
 * rethrown with the batch not completed. The failure count and last fingerprint persist between
 * calls and drive both logging and pause.
 */
#include "app/services/api/django_connector.h"

#include "auth_desktop/src/vesk_auth_client.h"
#include "platform/sync/sync_types.h"

#include "corvane/async.h"
#include "corvane/clock.h"

#include <optional>

namespace corvane {

namespace {

const QString kLogger = QStringLiteral("PowerSyncCubit");

// A 4xx answer would be the same on a retry, except 401, 408 and 429, which can pass with a new
// token or more time. So 422 is permanent, while 500 and 429 are not.
bool isPermanentRejection(int status)
{
    return status >= 400 && status <= 499 && status != 401 && status != 408 && status != 429;
}

// Forwards to the connector's reporting only while its owner lives.
class GuardedReporting final : public ApiReporting {
public:
    GuardedReporting(ApiReporting &target, std::function<bool()> ownerGone)
        : m_target(target), m_ownerGone(std::move(ownerGone))
    {
    }
    void appLoggerError(const QString &message, const QString &error) override
    {
        // Checked before m_target is touched, since the target may have been destroyed with the
        // owner while a coroutine was suspended.
        if (!m_ownerGone())
            m_target.appLoggerError(message, error);
    }
    void log(Level level, const QString &logger, const QString &message, const QString &error = {}) override
    {
        if (!m_ownerGone())
            m_target.log(level, logger, message, error);
    }
    void crashReport(const QString &message, const QString &level) override
    {
        if (!m_ownerGone())
            m_target.crashReport(message, level);
    }

private:
    ApiReporting &m_target;
    std::function<bool()> m_ownerGone;
};

class DjangoConnector final : public UploadConnector {
public:
    // Missing timers or reporting fall back to the system timers and the console. Reporting
    // captures `this`, so the connector must stay at one address.
    DjangoConnector(std::shared_ptr<ApiClient> apiClient, std::shared_ptr<auth::VeskAuthClient> auth,
                    UploadConnectorEnvironment env)
        : m_apiClient(std::move(apiClient)),
          m_auth(std::move(auth)),
          m_env(std::move(env)),
          m_timers(m_env.timers ? *m_env.timers : TimerFactory::system()),
          m_reporting(m_env.reporting ? *m_env.reporting : ApiReporting::console(), [this] { return ownerGone(); })
    {
    }

    int consecutiveFailures() const override { return m_consecutiveFailures; }

    QCoro::Task<SyncStreamCredentials> fetchCredentials() override
    {
        // The caller gets one fixed message whatever went wrong; the cause appears just in the log
        // line.
        try {
            const auth::VeskAuthCredentials c = co_await m_auth->credentials();
            co_return SyncStreamCredentials{m_env.syncUrl, c.accessToken, c.expiresAt,
                                            m_env.userId ? m_env.userId() : QString()};
        } catch (const std::exception &e) {
            m_reporting.appLoggerError(QStringLiteral("Error getting credentials"), QString::fromUtf8(e.what()));
            throw std::runtime_error("Failed to get valid access token");
        }
    }

    QCoro::Task<void> uploadData(CrudUploadQueue &queue) override
    {
        // C++ forbids co_await inside a catch handler, so the failure is carried out of the try
        // block and the pause happens after it.
        std::exception_ptr failure;
        QString fingerprint;
        QString errorText;
        try {
            std::optional<CrudBatch> batch = co_await queue.getNextCrudTransaction();
            // An empty queue ends the call without resetting the failure count.
            if (!batch)
                co_return;
            // Throws at the first failure that is not permanent. If the second of three operations
            // gets a 500, complete() is not reached, so a later attempt at this batch sends the
            // first operation again; the backend calls must bear repeating.
            co_await uploadCrudOps(*m_apiClient, batch->operations, m_reporting);
            if (batch->complete)
                co_await batch->complete();
            // Logged before the reset, which would lose the number.
            if (m_consecutiveFailures > 0)
                m_reporting.log(ApiReporting::Level::Info, kLogger,
                                QStringLiteral("Upload recovered after %1 attempt(s)").arg(m_consecutiveFailures));
            m_consecutiveFailures = 0;
            m_lastErrorFingerprint.reset();
            co_return;
        } catch (const std::logic_error &) {
            // Must stand before the std::exception handler, which would count it. The
            // invalid_argument that uploadCrudOps throws for an unknown operation ends up here.
            throw; // a programming error: not counted, not paused
        } catch (const sync::DatabaseClosed &) {
            throw; // the session is going away: nothing to count or wait for
        } catch (const std::exception &e) {
            failure = std::current_exception();
            fingerprint = errorFingerprint(e);
            errorText = QString::fromUtf8(e.what());
        }

        // Checked before the count, log and delay, because m_timers is a reference that may no
        // longer be valid.
        if (ownerGone())
            std::rethrow_exception(failure); // its timers and reporting went with it
        ++m_consecutiveFailures;
        // Logs when the kind of failure changes and otherwise on failures 1, 11, 21 and so on, so
        // a long outage does not fill the log.
        if (fingerprint != m_lastErrorFingerprint || m_consecutiveFailures % 10 == 1)
            m_reporting.log(ApiReporting::Level::Severe, kLogger,
                            QStringLiteral("Error uploading data (fingerprint=%1, consecutiveFailures=%2)")
                                .arg(fingerprint)
                                .arg(m_consecutiveFailures),
                            errorText);
        m_lastErrorFingerprint = fingerprint;
        const auto pause = uploadPause(m_consecutiveFailures);
        // The pause is part of the failing call: the caller sees the exception, and can try again,
        // after it has passed.
        if (pause.count() > 0)
            co_await corvane::delay(m_timers, pause);
        std::rethrow_exception(failure);
    }

private:
    std::shared_ptr<ApiClient> m_apiClient;
    std::shared_ptr<auth::VeskAuthClient> m_auth;
    // Must stay declared before m_timers and m_reporting, which are initialised from it; members
    // are initialised in declaration order.
    UploadConnectorEnvironment m_env;
    // A null owner alone could also mean that none was given, hence the separate flag.
    bool ownerGone() const { return m_env.hasOwner && m_env.owner.isNull(); }

    TimerFactory &m_timers;
    GuardedReporting m_reporting;
    int m_consecutiveFailures = 0;
    // Empty after a success, so the next failure counts as new whatever its text.
    std::optional<QString> m_lastErrorFingerprint;
};

} // namespace

std::unique_ptr<UploadConnector> createDjangoConnector(std::shared_ptr<ApiClient> apiClient,
                                                       std::shared_ptr<auth::VeskAuthClient> auth,
                                                       UploadConnectorEnvironment environment)
{
    return std::make_unique<DjangoConnector>(std::move(apiClient), std::move(auth), std::move(environment));
}

QCoro::Task<QList<DroppedOperation>> uploadCrudOps(ApiClient &apiClient, QList<CrudOperation> operations,
                                                    ApiReporting &reporting)
{
    QList<DroppedOperation> dropped;
    for (const CrudOperation &op : operations) {
        // A delete sends the table and id without columns, even if the queue supplied some.
        UploadBody body{op.table, op.id, op.op == QLatin1String("DELETE") ? QJsonObject() : op.data};
        std::optional<ApiException> rejected;
        try {
            if (op.op == QLatin1String("DELETE"))
                co_await apiClient.remove(body);
            else if (op.op == QLatin1String("PATCH"))
                co_await apiClient.update(body);
            else if (op.op == QLatin1String("PUT"))
                co_await apiClient.upsert(body);
            else
                throw std::invalid_argument("Unknown upload operation " + op.op.toStdString());
        } catch (const ApiException &e) {
            // Rethrowing stops the loop, so later operations are not sent ahead of the failed one.
            // The list of operations dropped so far is lost with it, though they were already
            // reported. A NetworkException passes this handler altogether.
            if (!isPermanentRejection(e.statusCode()))
                throw;
            rejected = e;
        }
        if (!rejected)
            continue;
        const QString what = QStringLiteral("table=%1, id=%2, op=%3, status=%4")
                                 .arg(op.table, op.id, op.op)
                                 .arg(rejected->statusCode());
        reporting.log(ApiReporting::Level::Severe, kLogger,
                      QStringLiteral("Dropping permanently rejected upload op (%1); upload queue will continue past it.")
                          .arg(what));
        // The level text matters: CrashClientReporting compares it with "error" to choose the
        // crash level.
        reporting.crashReport(QStringLiteral("PowerSync dropped permanently-rejected upload op (%1)").arg(what),
                              QStringLiteral("error"));
        dropped.append({QString::fromUtf8(rejected->what()), op});
    }
    co_return dropped;
}

QString errorFingerprint(const std::exception &error)
{
    // Network failures get a fixed word per kind, so varying details in their messages do not make
    // the same outage look new.
    if (const auto *net = dynamic_cast<const NetworkException *>(&error)) {
        switch (net->kind()) {
        case NetworkException::Kind::HostLookup:
            return QStringLiteral("dns_failure");
        case NetworkException::Kind::Socket:
            return QStringLiteral("socket_error");
        case NetworkException::Kind::Client:
            return QStringLiteral("client_error");
        case NetworkException::Kind::Timeout:
            return QStringLiteral("timeout");
        }
    }
    // Other errors are told apart by their first 80 characters; two that differ just after that
    // share a fingerprint.
    const QString text = QString::fromUtf8(error.what());
    return text.size() > 80 ? text.left(80) : text;
}

std::chrono::milliseconds uploadPause(int failures)
{
    // The first failure is retried without a wait. The second pauses 2 s, the third 4 s, the sixth
    // 32 s; from the seventh on, 64 is cut to 60 s.
    if (failures <= 1)
        return std::chrono::milliseconds(0);
    // Limiting the exponent also keeps the shift below from overflowing when the count grows
    // large.
    const int exponent = std::min(failures - 1, 6); // 2^6 = 64 > 60
    return std::chrono::milliseconds(std::min(1 << exponent, 60) * 1000);
}

} // namespace corvane

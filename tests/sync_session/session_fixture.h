/*
 * Runs a PowerSyncCubit against a cloud server in the same process and records what the session
 * does. SetUp starts the server, then registers the login plugin and creates the auth client with
 * the server's address. A test calls signIn() and makeCubit(), waits with waitForState() or
 * waitForRow(), and compares steps(), the recorded states cut down to a few fields. The doubles
 * behind dependencies() note reports, stream positions and repositories per owner. Session timers
 * move when a test advances m_timers, while network and database work run in real time, so the
 * waits poll.
 */
#pragma once

// The sync session against corvane-cloud on free loopback ports, with the
// session's own timers on the fake clock.

#include "app/services/api/api_reporting.h"
#include "app/services/app_logger.h"
#include "app/services/connectivity_service.h"
#include "app/services/preferences/preferences_store.h"
#include "session_stand_ins.h"
#include "app/state/power_sync_cubit.h"
#include "auth_desktop/src/vesk_auth_client.h"
#include "host/services/host_services.h"
#include "host/services/login/credentials_file.h"
#include "platform/channels/channel_registry.h"
#include "cloud/cloud_server.h"
#include "fake_clock.h"
#include "platform/sync/sync_database.h"
#include "platform/sync/sync_transport.h"
#include "run_task.h"
#include "temp_dir.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <functional>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

namespace corvane::testing {

class RecordingReporting final : public ApiReporting {
public:
    void appLoggerError(const QString &message, const QString &) override { errors << message; }
    void log(Level level, const QString &logger, const QString &message, const QString & = {}) override
    {
        // Lower levels are dropped, so a test can expect this list to be empty however much
        // ordinary logging there is.
        if (level == Level::Severe)
            severe << logger + QStringLiteral(": ") + message;
    }
    void crashReport(const QString &message, const QString &) override { crashes << message; }
    QStringList errors, severe, crashes;
};

// The HTTP transport, noting the position each stream starts from.
class RecordingTransport final : public sync::SyncTransport {
public:
    std::unique_ptr<sync::SyncStreamConnection> openStream(const sync::SyncCredentials &credentials,
                                                           qint64 afterCheckpoint) override
    {
        // Noted before the stream is opened, so the list holds the attempts in order, including
        // one whose opening fails.
        opened << afterCheckpoint;
        auto stream = m_http.openStream(credentials, afterCheckpoint);
        // Queued: runs once the client has handed the batch to its worker.
        QObject::connect(
            stream.get(), &sync::SyncStreamConnection::lineReceived, stream.get(),
            [this](const QByteArray &line) {
                // The hook is emptied before it runs, so a later checkpoint line does not call it
                // again and the hook may install a new one. The closing quote is part of the
                // search text, so a longer key such as "checkpoint_complete" does not match.
                if (onCheckpoint && line.contains("\"checkpoint\""))
                    std::exchange(onCheckpoint, nullptr)();
            },
            Qt::QueuedConnection);
        return stream;
    }
    // Called once, right after the client has started applying a checkpoint.
    std::function<void()> onCheckpoint;
    QCoro::Task<qint64> writeCheckpoint(const sync::SyncCredentials &credentials) override
    {
        return m_http.writeCheckpoint(credentials);
    }
    QList<qint64> opened;

private:
    sync::HttpSyncTransport m_http;
};

// Stand-ins that count the files repositories made per owner.
class CountingServices final : public StandInSessionServices {
public:
    std::shared_ptr<PodcastFilesRepository> createFilesRepository(sync::SyncDatabase &db,
                                                                  const QString &ownerId) override
    {
        // QMap's operator[] inserts a zero for a new owner, so the first repository gives a count
        // of 1.
        repositoriesFor[ownerId]++;
        return StandInSessionServices::createFilesRepository(db, ownerId);
    }
    QMap<QString, int> repositoriesFor;
};

// The part of a state the sequences are written in.
struct Step {
    // The fields that steps() compares. hasQueues just says that a queue exists, so swapping one
    // queue for another is not a new step.
    PowerSyncStatus status;
    bool isLoggedIn;
    bool hasInitialSync;
    bool hasQueues;
    bool operator==(const Step &) const = default;
};

// Lets a failed comparison print readable steps: the status name followed by, for example, " in
// synced queues" or " out".
inline std::ostream &operator<<(std::ostream &os, const Step &s)
{
    return os << powerSyncStatusName(s.status).toStdString() << (s.isLoggedIn ? " in" : " out")
              << (s.hasInitialSync ? " synced" : "") << (s.hasQueues ? " queues" : "");
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cloud::CloudSettings s;
        // Port 0 lets the system pick a free port, so the real addresses are known only after
        // start(). The URLs are therefore read from the running server.
        s.ports = cloud::CloudPorts{0, 0, 0, 0, 0, 0, 0};
        s.clientId = QStringLiteral("desktop");
        m_cloud = std::make_unique<cloud::CloudServer>(s);
        // A fatal failure here skips the test body but still runs TearDown, which is why
        // closeCubit() accepts a missing cubit.
        ASSERT_TRUE(m_cloud->start());
        host::LoginClientOptions o;
        o.storagePath = credentialsPath();
        o.clock = &m_clock;
        o.timers = &m_timers;
        // Plays the browser: a GET that follows the redirects. It returns before the reply has
        // arrived, so the login finishes later through the event loop, and the reply deletes
        // itself.
        o.openBrowser = [this](const QUrl &url) {
            QNetworkRequest req(url);
            req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
            QNetworkReply *reply = m_browser.get(req);
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            return true;
        };
        const QUrl id = m_cloud->identityUrl();
        host::LoginPlugin::registerWith(m_registry, o);
        m_auth = auth::createVeskAuthClient(id.host() + ':' + QString::number(id.port()), QStringLiteral("desktop"),
                                            &m_registry);
        // The output is global and the lambda points to this fixture, so TearDown has to take it
        // away again.
        AppLogger::setOutput([this](const QString &line) { m_log << line; });
    }

    // Provisioning gives a new account its own contact (the one with the
    // account's e-mail); tests that start from an account without one take
    // it away again, on the server and then here.
    void dropProvisionedContacts(PowerSyncCubit &cubit, const QString &user)
    {
        for (const cloud::StoredRow &row : m_cloud->store().rowsOf(user)) {
            if (row.table == QLatin1String("contacts")) {
                // A fatal assertion leaves this helper but not the test that called it; the caller
                // goes on unless it checks for the failure itself.
                ASSERT_EQ(m_cloud->store().remove(user, row.table, row.id), cloud::WriteStatus::Ok);
            }
        }
        ASSERT_TRUE(waitUntil([&] {
            // Moves the session's timers by 50 ms per poll, so work that waits on them can run
            // while the removal travels back from the server.
            m_timers.advance(std::chrono::milliseconds(50));
            return runTask(cubit.db().getAll(QStringLiteral("SELECT id FROM contacts"), {})).isEmpty();
        }));
    }

    void TearDown() override
    {
        // The cubit is closed while the log output is still set, so lines logged during closing
        // are kept.
        closeCubit();
        AppLogger::setOutput({});
    }

    QString credentialsPath() const { return m_dir.filePath(QStringLiteral("auth/credentials.json")); }
    // The path is the same throughout a test, so a cubit made after closeCubit() opens the data
    // the first one left, as after a restart of the app.
    QString databasePath() const { return m_dir.filePath(QStringLiteral("app/veskpodcast.db")); }

    // Returned by value, so a test can change a field before passing it to makeCubit(). The raw
    // pointers refer to members of the fixture, which must outlive the cubit.
    PowerSyncCubit::Dependencies dependencies()
    {
        PowerSyncCubit::Dependencies d;
        d.auth = m_auth;
        d.preferences = &m_prefs;
        d.clock = &m_clock;
        d.timers = &m_timers;
        d.connectivity = &m_connectivity;
        d.databasePath = databasePath();
        d.mediaRoot = m_dir.filePath(QStringLiteral("app"));
        d.apiBaseUrl = m_cloud->apiUrl();
        d.syncUrl = m_cloud->syncUrl();
        d.authConfigFingerprint = QStringLiteral("fp-current");
        d.transport = m_transport;
        d.reporting = &m_reporting;
        d.services = m_services;
        return d;
    }

    PowerSyncCubit &makeCubit(PowerSyncCubit::Dependencies d)
    {
        // Cleared so that steps() describes the new cubit alone. An earlier cubit is not closed
        // here, so call closeCubit() before making another.
        m_states.clear();
        m_cubit = std::make_unique<PowerSyncCubit>(std::move(d));
        // Connected after construction, so a change signalled by the constructor itself is not
        // recorded.
        QObject::connect(m_cubit.get(), &SyncSessionHolder::changed, m_cubit.get(),
                         [this] { m_states.push_back(m_cubit->state()); });
        return *m_cubit;
    }
    PowerSyncCubit &makeCubit() { return makeCubit(dependencies()); }

    void closeCubit()
    {
        // A weak pointer, taken before the cubit goes, shows whether something else still holds
        // the database without keeping it alive itself.
        const std::weak_ptr<sync::SyncDatabase> database = m_cubit ? m_cubit->database() : nullptr;
        if (m_cubit)
            m_cubit->close();
        m_cubit.reset();
        // A database something else still holds (a task winding down) must
        // not reconnect its stream on this fixture's timers once they are gone.
        if (const std::shared_ptr<sync::SyncDatabase> held = database.lock())
            runTask(held->disconnect());
        // Let the database's worker and the stream wind down.
        processEventsFor(std::chrono::milliseconds(50));
    }

    // Signs `user` in through the identity double, as the sign-in page does.
    void signIn(const QString &user)
    {
        // The server signs in whoever its settings name, so this has to be set before login()
        // starts.
        m_cloud->settings().user = {user, user + QStringLiteral("@example.com"), user};
        auto login = m_auth->login(m_cloud->settings().audience, {}, {}, {}, {});
        const auth::VeskAuthCredentials credentials = runTask(std::move(login));
        ASSERT_EQ(credentials.user.subject, user);
        // The key from which the session reads its user id. It is written after the login has been
        // checked, so a wrong account leaves no id behind.
        m_prefs.setString(QStringLiteral("id"), user);
    }

    // Drops a state that equals the one before it in these four fields. States A, A, B, A give A,
    // B, A, so a return to an earlier step still shows.
    std::vector<Step> steps() const
    {
        std::vector<Step> out;
        for (const auto &s : m_states) {
            const Step step{s.status, s.isLoggedIn, s.hasInitialSync, s.veskQueue != nullptr};
            if (out.empty() || !(out.back() == step))
                out.push_back(step);
        }
        return out;
    }

    // Looks at the current state on each poll, so a state that passes quickly can be missed; use
    // steps() for those.
    bool waitForState(const std::function<bool(const PowerSyncState &)> &pred)
    {
        return waitUntil([&] { return pred(m_cubit->state()); });
    }

    // Returns an empty optional when the wait runs out, so the caller must check it before use.
    std::optional<sync::Row> waitForRow(const QString &sql, const QVariantList &params)
    {
        std::optional<sync::Row> row;
        waitUntil([&] {
            row = runTask(m_cubit->db().getOptional(sql, params));
            return row.has_value();
        });
        return row;
    }

    // Members are destroyed in reverse order: the directory outlives the files used in it, and
    // m_clock outlives m_timers.
    QTemporaryDir m_dir = makeTempDir();
    FakeClock m_clock;
    FakeTimerFactory m_timers{m_clock};
    std::unique_ptr<cloud::CloudServer> m_cloud;
    MemoryPreferencesStore m_prefs;
    ConnectivityService m_connectivity{nullptr};
    RecordingReporting m_reporting;
    std::shared_ptr<RecordingTransport> m_transport = std::make_shared<RecordingTransport>();
    std::shared_ptr<CountingServices> m_services = std::make_shared<CountingServices>();
    platform::ChannelRegistry m_registry;
    std::shared_ptr<auth::VeskAuthClient> m_auth;
    QNetworkAccessManager m_browser;
    // Declared after what its dependencies point to, so it is destroyed before them.
    std::unique_ptr<PowerSyncCubit> m_cubit;
    std::vector<PowerSyncState> m_states;
    QStringList m_log;
};

} // namespace corvane::testing

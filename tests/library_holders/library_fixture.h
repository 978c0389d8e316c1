/*
 * Starts a test cloud and opens two devices on it, each with its own directory, login, database
 * and connector, so that a write on one can be followed through the server to the other. State
 * holders are built on a device's session, whose file queues only note what they are asked to do
 * or fail on request. Sync runs in the background, so tests poll with waitUntil instead of
 * expecting a result right after a write. Teardown settles the streams and closes the databases
 * before the members are destroyed.
 */
#pragma once

// Two client databases of one user, each with the real sync client and the
// upload connector against corvane-cloud, and a sync session per device that
// the state holders read (signed in, with the stand-in file services).

#include "app/migrations/migrator.h"
#include "app/models/local_tables.h"
#include "app/repositories/podcast_files_repository.h"
#include "app/services/api/api_client.h"
#include "app/services/api/django_connector.h"
#include "app/services/api/sync_client_connector.h"
#include "app/services/app_logger.h"
#include "session_stand_ins.h"
#include "app/state/sync_session.h"
#include "auth_desktop/src/vesk_auth_client.h"
#include "cloud/cloud_server.h"
#include "platform/sync/sync_database.h"

#include "../support/cloud_test_support.h"
#include "../support/recording_connector.h"
#include "../support/run_task.h"
#include "../support/temp_dir.h"

#include <QDir>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace corvane::testing {

// The stand-in podcast queue with a chosen storage root and ids whose
// permanent delete fails.
class ScriptedQueue final : public StandInPodcastQueue {
public:
    using StandInPodcastQueue::StandInPodcastQueue;
    QString storageRootDirectory() const override
    {
        return root.isEmpty() ? StandInPodcastQueue::storageRootDirectory() : root;
    }
    // A listed id throws before the base delete runs, so its podcast stays; the caller meets the
    // exception when it awaits the task.
    QCoro::Task<void> permanentlyDeleteRecording(QString id) override
    {
        if (failing.contains(id))
            throw std::runtime_error("disk gone");
        co_await StandInPodcastQueue::permanentlyDeleteRecording(id);
    }
    // Notes "id:file name:extension" first and then calls onStage, so a hook that removes the file
    // or throws still leaves the entry in staged.
    QCoro::Task<void> stageImport(QString id, QString file, QString extension) override
    {
        staged << id + QLatin1Char(':') + QFileInfo(file).fileName() + QLatin1Char(':') + extension;
        if (onStage)
            onStage(file);
        co_return;
    }
    QCoro::Task<void> importUploaded(QString id) override
    {
        uploaded << id;
        co_return;
    }
    QCoro::Task<void> discardImport(QString id) override
    {
        discarded << id;
        co_return;
    }
    QString root;
    QStringList failing;
    QStringList staged, uploaded, discarded;
    // Left empty, it is skipped.
    std::function<void(const QString &file)> onStage;
};

// The session as the holders see it; sign-out and account data are set by the test.
class DeviceSession final : public SyncSessionHolder {
public:
    SyncSessionSnapshot snapshot() const override { return snap; }
    void init() override {}
    std::optional<QString> getUserId() const override { return user; }
    std::shared_ptr<sync::SyncDatabase> database() const override { return db; }
    std::shared_ptr<PodcastAttachmentQueue> podcastQueue() const override { return queue; }
    std::shared_ptr<RecordingAttachmentSyncService> readinessService() const override { return readiness; }
    std::shared_ptr<ContactAvatarAttachmentQueue> avatarQueue() const override { return avatars; }
    // Asks the auth client on each call instead of keeping a token, so auth must be set before the
    // connector or a holder needs one.
    QCoro::Task<QString> accessToken() override { co_return (co_await auth->credentials()).accessToken; }
    void close() override {}

    // Both fields change before the signal, so a listener never sees a user without a login or the
    // reverse. The database stays open, and a test can still query it after sign-out.
    void signOut()
    {
        user.reset();
        snap.isLoggedIn = false;
        emit changed();
    }
    void signIn(const QString &id)
    {
        user = id;
        snap.isLoggedIn = true;
        emit changed();
    }

    SyncSessionSnapshot snap{PowerSyncStatus::connected, true, true, std::nullopt, std::nullopt, true};
    // Has to agree with snap.isLoggedIn; signOut and signIn change the two together.
    std::optional<QString> user = QStringLiteral("alice");
    std::shared_ptr<sync::SyncDatabase> db;
    std::shared_ptr<auth::VeskAuthClient> auth;
    std::shared_ptr<ScriptedQueue> queue;
    std::shared_ptr<StandInReadinessService> readiness;
    std::shared_ptr<StandInAvatarQueue> avatars;
};

// Members are destroyed in reverse order, so the registry, which the auth client was built with,
// outlives the session that holds that client.
struct Device {
    platform::ChannelRegistry registry;
    std::shared_ptr<RecordingConnector> connector;
    DeviceSession session;
    QString root;
    sync::SyncDatabase &db() { return *session.db; }
};

class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        cloud::CloudSettings s;
        s.user = {QStringLiteral("alice"), QStringLiteral("alice@example.com"), QStringLiteral("alice")};
        m_cloud = startCloud(s);
        // Without a cloud no device can be opened; a failure here skips the test body, and
        // TearDown then finds an empty device list.
        ASSERT_TRUE(m_cloud);
        // Set before the devices open, so that lines logged while they log in and migrate are
        // caught too.
        AppLogger::setOutput([this](const QString &line) { logged << line; });
        for (int i = 0; i < 2; ++i)
            m_devices.push_back(openDevice(i));
    }

    void TearDown() override
    {
        // Streams are settled while the databases are still open; closing comes after.
        settleStreams();
        for (auto &d : m_devices)
            runTask(d->db().close());
        // The logger's lambda holds this fixture, so it must go before the fixture does.
        AppLogger::setOutput({});
    }

    // The order matters: login comes first because the API client and connector work through auth,
    // tables are initialised before they are migrated, and sync connects only to a migrated
    // database.
    std::unique_ptr<Device> openDevice(int n)
    {
        auto d = std::make_unique<Device>();
        // device0 and device1 get separate directories, so credentials and database files never
        // mix although both belong to alice.
        d->root = m_dir.filePath(QStringLiteral("device%1").arg(n));
        QDir().mkpath(d->root);
        host::LoginClientOptions o;
        o.storagePath = d->root + QStringLiteral("/credentials.json");
        d->session.auth = cloudAuthClient(*m_cloud, d->registry, o, m_browser);
        runTask(d->session.auth->login(m_cloud->settings().audience, {}, {}, {}, {}));
        d->session.db = std::make_shared<sync::SyncDatabase>(d->root + QStringLiteral("/veskpodcast.db"), localTables());
        runTask(d->db().initialize());
        runTask(migrate(d->db()));
        auto api = std::make_shared<ApiClient>(m_cloud->apiUrl(), d->session.auth, m_reporting);
        // Wraps the real connector; tests read what a device uploaded from the wrapper's sent
        // list.
        d->connector = std::make_shared<RecordingConnector>(toSyncBackendConnector(createDjangoConnector(
            api, d->session.auth, {m_cloud->syncUrl(), [] { return QStringLiteral("alice"); }, nullptr, &m_reporting})));
        runTask(d->db().connect(d->connector));
        auto files = std::make_shared<PodcastFilesRepository>(d->db(), QStringLiteral("alice"));
        d->session.queue = std::make_shared<ScriptedQueue>(files);
        d->session.readiness = std::make_shared<StandInReadinessService>();
        d->session.avatars = std::make_shared<StandInAvatarQueue>(files);
        return d;
    }

    Device &a() { return *m_devices[0]; }
    Device &b() { return *m_devices[1]; }

    // A podcast made by the server, arriving on both devices.
    void serverRecording(const QString &id, const QString &title, const QString &createdAt)
    {
        // Written straight into the server's store, so it leaves no entry in a device's upload
        // queue.
        ASSERT_EQ(m_cloud->store().put("alice", "recordings", id,
                                       {{"owner_id", "alice"}, {"title", title}, {"status", "600"},
                                        {"created_at", createdAt}}),
                  cloud::WriteStatus::Ok);
        // Waiting for both devices lets the caller edit or delete the row on either one at once.
        for (Device *d : {&a(), &b()})
            ASSERT_TRUE(waitUntil([&] {
                return !runTask(d->db().getAll(QStringLiteral("SELECT id FROM recordings WHERE id = ?"), {id}))
                            .isEmpty();
            }));
    }

    // Waits until the device's upload queue is empty.
    static bool uploaded(Device &d)
    {
        // ps_crud is the sync client's table of local writes that still wait for upload.
        return waitUntil([&] { return runTask(d.db().getAll(QStringLiteral("SELECT 1 FROM ps_crud"))).isEmpty(); });
    }

    // Both devices log into the same list, so a match does not tell which one wrote the line.
    bool loggedContains(const QString &text) const
    {
        for (const QString &line : logged)
            if (line.contains(text))
                return true;
        return false;
    }

    // Declared first and so removed last, after the devices whose database files lie in it.
    QTemporaryDir m_dir = makeTempDir();
    std::unique_ptr<cloud::CloudServer> m_cloud;
    QNetworkAccessManager m_browser;
    QuietReporting m_reporting;
    std::vector<std::unique_ptr<Device>> m_devices;
    QStringList logged;
};

// Keeps the list's order, so comparing the result with a QStringList checks the sorting as well as
// the contents.
template<typename State>
QStringList ids(const QList<State> &items)
{
    QStringList out;
    for (const auto &item : items)
        out << item.id;
    return out;
}

} // namespace corvane::testing

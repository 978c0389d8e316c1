// The repositories against corvane-cloud: two databases of one user, each
// with the real sync client and the upload connector. Writes through one
// reach the REST double as the right operations and arrive in the other.
#include "app/models/local_tables.h"
#include "app/repositories/contact_repository.h"
#include "app/repositories/folder_repository.h"
#include "app/repositories/podcast_files_repository.h"
#include "app/repositories/recording_repository.h"
#include "app/repositories/telemetry_repository.h"
#include "app/repositories/vesk_repository.h"
#include "app/services/api/api_client.h"
#include "app/services/api/django_connector.h"
#include "app/services/api/sync_client_connector.h"
#include "app/services/app_logger.h"
#include "app/services/storage/atomic_local_storage.h"

#include "auth_desktop/src/vesk_auth_client.h"
#include "cloud/cloud_server.h"
#include "platform/sync/sync_database.h"
#include "cloud_test_support.h"
#include "recording_connector.h"
#include "run_task.h"
#include "temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

using namespace corvane;
using corvane::testing::runTask;
using corvane::testing::waitUntil;

namespace {

using corvane::testing::QuietReporting;

using corvane::testing::RecordingConnector;

// One simulated installation with its own sign-in, database and folder. Members are destroyed in
// reverse order, so the database goes before the connector and the auth client, and the registry
// the auth client was built with goes last.
struct Device {
    platform::ChannelRegistry registry; // the device's own platform services
    std::shared_ptr<auth::VeskAuthClient> auth;
    std::shared_ptr<RecordingConnector> connector;
    std::unique_ptr<sync::SyncDatabase> db;
    QString root;
};

// Tests write through a() and then look in three places: the operations a's connector recorded,
// the rows in the cloud's store, and the rows that turn up on b(). Both devices sign in as the
// same user, so b() should end with what a() wrote.
class RepositoryEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cloud has to run before openDevice, which logs in against it and takes the API and
        // sync addresses from it. The rows in the tests use alice as owner_id and the connector
        // callback returns the same name, so a rename here must be repeated in both.
        cloud::CloudSettings s;
        s.user = {QStringLiteral("alice"), QStringLiteral("alice@example.com"), QStringLiteral("alice")};
        m_cloud = corvane::testing::startCloud(s);
        ASSERT_TRUE(m_cloud);
        AppLogger::setOutput([](const QString &) {});
        for (int i = 0; i < 2; ++i)
            m_devices.push_back(openDevice(i));
    }

    void TearDown() override
    {
        // Streams settle before the databases close, and the cloud is still alive at that point
        // because it is a member that is destroyed after TearDown.
        corvane::testing::settleStreams();
        for (auto &d : m_devices)
            runTask(d->db->close());
        AppLogger::setOutput({});
    }

    // Builds a device in the order its parts depend on each other: folder, login, local database,
    // then the connector that needs the auth client, and the connection last. On return the device
    // is syncing, but rows may still be on their way.
    std::unique_ptr<Device> openDevice(int n)
    {
        auto d = std::make_unique<Device>();
        // Separate folders keep the two credentials files and the two databases, which have the
        // same names, from overwriting each other.
        d->root = m_dir.filePath(QStringLiteral("device%1").arg(n));
        QDir().mkpath(d->root);
        host::LoginClientOptions o;
        o.storagePath = d->root + QStringLiteral("/credentials.json");
        d->auth = corvane::testing::cloudAuthClient(*m_cloud, d->registry, o, m_browser);
        runTask(d->auth->login(m_cloud->settings().audience, {}, {}, {}, {}));
        d->db = std::make_unique<sync::SyncDatabase>(d->root + QStringLiteral("/veskpodcast.db"), localTables());
        runTask(d->db->initialize());
        auto api = std::make_shared<ApiClient>(m_cloud->apiUrl(), d->auth, m_reporting);
        // The recording wrapper sits around the real Django connector, so uploads still reach the
        // server while the test can read them from sent.
        d->connector = std::make_shared<RecordingConnector>(toSyncBackendConnector(createDjangoConnector(
            api, d->auth, {m_cloud->syncUrl(), [] { return QStringLiteral("alice"); }, nullptr, &m_reporting})));
        runTask(d->db->connect(d->connector));
        return d;
    }

    Device &a() { return *m_devices[0]; }
    Device &b() { return *m_devices[1]; }

    // Waits until the query gives the expected number of rows on the device.
    static bool arrives(Device &d, const QString &sql, const QVariantList &params, int count = 1)
    {
        // The row count must match exactly. With a count of 0 the wait ends as soon as no row
        // matches, even if none has come yet, so first wait for something that shows the earlier
        // changes have arrived.
        return waitUntil([&] { return runTask(d.db->getAll(sql, params)).size() == count; });
    }
    // Waits until the device's upload queue is empty.
    static bool uploaded(Device &d)
    {
        // An empty ps_crud means this device has nothing left to send. It says nothing about the
        // other device, which needs its own wait.
        return waitUntil([&] { return runTask(d.db->getAll(QStringLiteral("SELECT 1 FROM ps_crud"))).isEmpty(); });
    }
    // Reads the store directly, without going through a device, and gives nullopt when the row
    // does not exist or has been deleted.
    std::optional<QJsonObject> onServer(const QString &table, const QString &id)
    {
        const auto row = m_cloud->store().row(table, id);
        return row ? std::optional<QJsonObject>(row->data) : std::nullopt;
    }

    // Declared first, so the folder is removed last, after the devices that keep their files in
    // it. The devices are declared last and go first, while the cloud, the network manager and the
    // reporting object they were given still exist.
    QTemporaryDir m_dir = corvane::testing::makeTempDir();
    std::unique_ptr<cloud::CloudServer> m_cloud;
    QNetworkAccessManager m_browser;
    QuietReporting m_reporting;
    std::vector<std::unique_ptr<Device>> m_devices;
};

} // namespace

TEST_F(RepositoryEndToEndTest, PodcastAndFolderWritesReachTheServerAndTheOtherDevice)
{
    // A podcast made by the server arrives on both devices.
    ASSERT_EQ(m_cloud->store().put("alice", "recordings", "r1",
                                   {{"owner_id", "alice"}, {"title", "Episode"}, {"status", "600"},
                                    {"created_at", "2026-01-01 00:00:00"}}),
              cloud::WriteStatus::Ok);
    // Device a needs the row locally before the writes below, since getById is dereferenced
    // without a check.
    ASSERT_TRUE(arrives(a(), "SELECT id FROM recordings WHERE id = 'r1'", {}));
    ASSERT_TRUE(arrives(b(), "SELECT id FROM recordings WHERE id = 'r1'", {}));

    RecordingRepository recordings(*a().db);
    FolderRepository folders(*a().db);
    VeskRepository vesks(*a().db);
    const Folder folder = Folder::create("#8B5CF6", "alice", "Interviews");
    runTask(folders.create(folder));
    runTask(recordings.updateFolder("r1", folder.id));
    // Read again after updateFolder, so the copy that is renamed starts from the row that already
    // has its folder.
    Recording r = *runTask(recordings.getById("r1"));
    runTask(recordings.update(r.copyWith({.title = QStringLiteral("Renamed")})));
    runTask(recordings.softDelete("r1"));
    // Both sources are written in one transaction, yet each comes out as its own PUT in the list
    // of sent operations.
    runTask(a().db->writeTransaction([&](sync::SqlContext &tx) {
        vesks.create(tx, Vesk{"v1", "r1", "alice", "u/a.wav", {}, {}, "2026-01-01 00:00:00", {}});
        vesks.create(tx, Vesk{"v2", "r1", "alice", "u/b.wav", {}, {}, "2026-01-02 00:00:00", {}});
    }));
    // The newer source v2 is deleted and the oldest, v1, stays as a changed row. That gives DELETE
    // vesks v2 and then PATCH vesks v1.
    runTask(vesks.deleteSessionVesks("alice", "r1"));
    // Removing a folder first takes the recording out of it, so a PATCH of r1 goes ahead of the
    // folder's DELETE and the recording never points at a folder that is gone.
    runTask(folders.remove(folder.id));
    runTask(TelemetryRepository(*a().db).insert("t1", "alice", "word_volume_adjustment", "{}", "r1", "now"));
    ASSERT_TRUE(uploaded(a()));

    // The list is in the order of the calls. The first three PATCHes of r1 are the move into the
    // folder, the rename and the soft delete; the fourth clears folder_id.
    EXPECT_EQ(a().connector->sent,
              (QStringList{"PUT folders " + folder.id, "PATCH recordings r1", "PATCH recordings r1",
                           "PATCH recordings r1", "PUT vesks v1", "PUT vesks v2", "DELETE vesks v2",
                           "PATCH vesks v1", "PATCH recordings r1", "DELETE folders " + folder.id,
                           "PUT telemetry t1"}));
    const auto server = onServer("recordings", "r1");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->value("title").toString(), "Renamed");
    EXPECT_TRUE(server->value("folder_id").isNull());
    EXPECT_FALSE(server->value("deleted_at").toString().isEmpty());
    EXPECT_FALSE(onServer("folders", folder.id));
    EXPECT_TRUE(onServer("telemetry", "t1"));

    // The other device sees the end state, and its trash list shows the podcast.
    ASSERT_TRUE(arrives(b(), "SELECT id FROM vesks WHERE recording_id = 'r1'", {}, 1));
    // One query asks for the new title, the trash mark and the missing folder together, so a state
    // in between, with just some of the changes, does not end the wait.
    ASSERT_TRUE(arrives(b(), "SELECT id FROM recordings WHERE title = 'Renamed' AND deleted_at IS NOT NULL "
                             "AND folder_id IS NULL", {}));
    // Every write is its own change on the server, so the folder's delete,
    // uploaded after the podcast's last change, may come a moment later.
    EXPECT_TRUE(arrives(b(), "SELECT id FROM folders", {}, 0));
    auto trash = RecordingRepository(*b().db).watchTrash("alice");
    // An optional tells "nothing emitted yet" apart from an emitted empty list.
    std::optional<QList<Recording>> shown;
    trash->listen([&](const QList<Recording> &list) { shown = list; });
    ASSERT_TRUE(waitUntil([&] { return shown.has_value(); }));
    ASSERT_EQ(shown->size(), 1);
    EXPECT_TRUE(shown->first().deletedAtUtc().isValid());
}

TEST_F(RepositoryEndToEndTest, ContactWritesReachTheServerAndTheOtherDevice)
{
    ContactRepository contacts(*a().db);
    RecordingContactRepository hosts(*a().db);
    // Engineer stands between the two parts of the name; the display name checked below joins just
    // Ada and Lovelace.
    Contact ada = Contact::create("#112233", "ada@x.io", "Ada", "Engineer", "Lovelace", "alice");
    runTask(contacts.create(ada));
    const auto link = ContactVoiceEmbedding::create(ada.id, "spk_1", "alice");
    runTask(contacts.saveVoiceEmbedding(link));
    // This test makes no recording r1, so the host link is checked by its ids alone.
    runTask(hosts.addHost(ada.id, "alice", "r1"));
    ASSERT_TRUE(uploaded(a()));

    ContactRepository other(*b().db);
    // The lookup needs both the contact and its voice link on device b. They arrive as separate
    // changes, so the whole lookup is repeated until it gives a result.
    ASSERT_TRUE(waitUntil([&] { return runTask(other.getContactForEmbedding("spk_1", "alice")).has_value(); }));
    EXPECT_EQ(runTask(other.getContactForEmbedding("spk_1", "alice"))->displayName(), "Ada Lovelace");
    ASSERT_TRUE(waitUntil([&] { return runTask(RecordingContactRepository(*b().db).isHost(ada.id, "r1")); }));

    runTask(contacts.update(ada.copyWith("2026-02-01T00:00:00.000", {.color = QStringLiteral("#445566")})));
    // The rows that refer to the contact go first: the voice link, then the host link, then the
    // contact itself.
    runTask(contacts.remove(ada.id));
    ASSERT_TRUE(uploaded(a()));
    const QStringList sent = a().connector->sent;
    // Three creations, one update and three deletions make seven. The assertion stops the test
    // before an index such as sent[6] could run past the end.
    ASSERT_EQ(sent.size(), 7);
    // The host link's id is not known here, so sent[2] is compared with itself to hold its place,
    // and its prefix is checked on its own below.
    EXPECT_EQ(sent.mid(0, 4), (QStringList{"PUT contacts " + ada.id, "PUT contact_voice_embeddings " + link.id,
                                           sent[2], "PATCH contacts " + ada.id}));
    EXPECT_TRUE(sent[2].startsWith("PUT recording_contacts "));
    EXPECT_EQ(sent[4], "DELETE contact_voice_embeddings " + link.id);
    EXPECT_TRUE(sent[5].startsWith("DELETE recording_contacts "));
    EXPECT_EQ(sent[6], "DELETE contacts " + ada.id);
    EXPECT_FALSE(onServer("contacts", ada.id));
    EXPECT_FALSE(onServer("contact_voice_embeddings", link.id));

    // The contact's delete was uploaded last, so once it has arrived the two link tables can be
    // read without waiting.
    ASSERT_TRUE(arrives(b(), "SELECT id FROM contacts", {}, 0));
    EXPECT_TRUE(runTask(b().db->getAll("SELECT id FROM contact_voice_embeddings")).isEmpty());
    EXPECT_TRUE(runTask(b().db->getAll("SELECT id FROM recording_contacts")).isEmpty());
}

TEST_F(RepositoryEndToEndTest, CraftedSyncedIdsAndExtensionsYieldNoPathAndTouchNothing)
{
    // Rows a sound server never sends, carried by the stream as they are.
    m_cloud->store().injectChange("alice", "PUT", "recordings", "r1",
                                  {{"owner_id", "alice"}, {"transcript_file_id", "../../veskpodcast"},
                                   {"veskproj_file_id", "p1"}, {"working_state_file_id", "a/b"}});
    // The key alone would give x.wav, but the row's own audio_ext takes precedence. As that is no
    // plain extension, the audio is dropped and the key's extension is not used in its place.
    m_cloud->store().injectChange("alice", "PUT", "vesks", "v1",
                                  {{"owner_id", "alice"}, {"recording_id", "r1"}, {"audio_key", "u/x.wav"},
                                   {"audio_ext", "db/../../veskpodcast.db"}, {"created_at", "1"}});
    // What follows the last slash of the key is y.wav, a plain name, so this audio stays while the
    // units id is dropped.
    m_cloud->store().injectChange("alice", "PUT", "vesks", "v2",
                                  {{"owner_id", "alice"}, {"recording_id", "r1"}, {"audio_key", "../../x/../y.wav"},
                                   {"units_file_id", "../units"}, {"created_at", "2"}});
    m_cloud->store().injectChange("alice", "PUT", "contacts", "c1", {{"owner_id", "alice"}, {"avatar_file_id", "../../a"}});
    ASSERT_TRUE(arrives(a(), "SELECT id FROM vesks", {}, 2));
    ASSERT_TRUE(arrives(a(), "SELECT id FROM contacts", {}, 1));

    // Lists the files of both devices by path, not by content. The result is sorted because the
    // directory iterator promises no order.
    const auto snapshot = [&] {
        QStringList files;
        QDirIterator it(m_dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.contains("veskpodcast.db")) // the database itself changes as it syncs
                files << path;
        }
        files.sort();
        return files;
    };
    const QStringList before = snapshot();

    PodcastFilesRepository repo(*a().db, "alice");
    runTask(repo.setEnabled("r1", true));
    const QList<PodcastAsset> assets = runTask(repo.getAssets({}, true));
    QStringList ids;
    for (const auto &asset : assets)
        ids << asset.id + '.' + asset.extension;
    // Only plain names survive: the project file and the second source's audio "y".
    EXPECT_EQ(ids, (QStringList{"p1.bin", "y.wav"}));

    // Every surviving name resolves inside its kind's folder of the storage root.
    AtomicLocalStorage storage(a().root);
    for (const auto &asset : assets) {
        const QString folder = asset.kind == PodcastAssetKind::transcript ? "transcripts" : "attachments";
        // The slash at the end matters: without it a sibling folder whose name merely starts with
        // "attachments" would pass too.
        EXPECT_TRUE(storage.file(asset.filename()).startsWith(QDir(a().root).filePath(folder) + '/'))
            << asset.filename().toStdString();
    }
    auto avatars = repo.watchAvatars();
    // The expected list is empty, so the optional is what proves that the watch has emitted at
    // all.
    std::optional<QList<PodcastAsset>> avatarAssets;
    avatars->listen([&](const QList<PodcastAsset> &list) { avatarAssets = list; });
    ASSERT_TRUE(waitUntil([&] { return avatarAssets.has_value(); }));
    EXPECT_TRUE(avatarAssets->isEmpty());
    EXPECT_EQ(snapshot(), before);
    // The snapshot leaves the database out, and two of the crafted values point at it, so its
    // existence is checked separately.
    EXPECT_TRUE(QFileInfo::exists(a().root + "/veskpodcast.db"));
}

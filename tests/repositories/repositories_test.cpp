// The podcast, folder, contact and telemetry repositories over a local
// database, with live queries on the fake clock.
#include "app/repositories/attachment_repository.h"
#include "app/repositories/contact_repository.h"
#include "app/repositories/folder_repository.h"
#include "app/repositories/recording_repository.h"
#include "app/repositories/telemetry_repository.h"
#include "app/repositories/vesk_repository.h"
#include "app/services/app_logger.h"
#include "session_stand_ins.h"
#include "app/services/telemetry/telemetry_service.h"
#include "app/state/app_state_tree.h"

#include "repository_fixture.h"

#include <QJsonDocument>

#include <cstdlib>
#include <ctime>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

// Adds a record of the log to the shared fixture, so that tests can check what a repository
// reports as well as what it stores.
class RepositoryTest : public RepositoryFixture {
public:
    void SetUp() override
    {
        // The base set-up comes first; the log output is redirected only after it.
        RepositoryFixture::SetUp();
        AppLogger::setOutput([this](const QString &line) { log << line; });
    }
    // The output function holds a pointer to this fixture, so it has to be replaced before the
    // fixture is destroyed, or a later log line would write into a dead object.
    void TearDown() override { AppLogger::setOutput({}); }
    QStringList log;
};

} // namespace

TEST_F(RepositoryTest, RecordingWritesQueueExactlyTheColumnsTheyChange)
{
    RecordingRepository repo(*db);
    addRecording("r1", "alice", {{"title", "Old"}, {"status", "600"}, {"upload_progress", 10}});
    // Adding the row is itself a write, so the queue is emptied to leave only the changes made by
    // the calls under test.
    clearQueue();

    // No id given: nothing runs, nothing is queued.
    runTask(db->writeTransaction([&](sync::SqlContext &tx) { repo.updateProjectFileIds(tx, "r1", {}); }));
    EXPECT_TRUE(queued().isEmpty());
    // Only the id that was given is patched, along with last_modified. The ids left out must not
    // appear as nulls, since that would wipe their stored values.
    runTask(db->writeTransaction([&](sync::SqlContext &tx) {
        repo.updateProjectFileIds(tx, "r1", {.detectorStateFileId = QStringLiteral("d1")});
    }));
    auto changes = queued();
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].op, "PATCH");
    EXPECT_EQ(QStringList(changes[0].data.keys()), (QStringList{"detector_state_file_id", "last_modified"}));
    clearQueue();

    // Progress is held between 0 and 100: -5 is stored as 0 and 140 as 100. These writes leave
    // last_modified alone, so progress does not count as an edit.
    runTask(repo.updateUploadProgress("r1", -5));
    EXPECT_EQ(all("SELECT upload_progress FROM recordings")[0].value("upload_progress").toInt(), 0);
    runTask(repo.updateUploadProgress("r1", 140));
    EXPECT_EQ(all("SELECT upload_progress FROM recordings")[0].value("upload_progress").toInt(), 100);
    EXPECT_FALSE(queued().last().data.contains("last_modified"));
    clearQueue();

    // Both changed fields travel in a single patch, with the status written as its code in text
    // form.
    Recording r = *runTask(repo.getById("r1"));
    runTask(repo.update(r.copyWith({.status = RecordingStatus::uploadFailed, .title = QStringLiteral("New")})));
    changes = queued();
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].data.value("status").toString(), "201");
    EXPECT_EQ(changes[0].data.value("title").toString(), "New");

    // A soft delete only marks the row. It can still be read by id, and its deletion time has a
    // form that deletedAtUtc can parse. Restoring clears the mark, and an unknown id gives no
    // value, not an exception.
    runTask(repo.softDelete("r1"));
    const Recording trashed = *runTask(repo.getById("r1"));
    ASSERT_TRUE(trashed.deletedAt);
    EXPECT_TRUE(trashed.deletedAtUtc().isValid());
    runTask(repo.restore("r1"));
    EXPECT_FALSE(runTask(repo.getById("r1"))->deletedAt);
    EXPECT_FALSE(runTask(repo.getById("nope")).has_value());
}

TEST_F(RepositoryTest, AFailedWriteIsLoggedAndPassedOn)
{
    RecordingRepository repo(*db);
    // The repository writes through this view, so dropping it makes the next statement fail inside
    // the database.
    exec("DROP VIEW recordings");
    // The error is logged on its way, yet still reaches the caller.
    EXPECT_ANY_THROW(runTask(repo.softDelete("r1")));
    EXPECT_TRUE(log.join('\n').contains("Failed to soft-delete recording")) << log.join('\n').toStdString();
}

TEST_F(RepositoryTest, SpeakerMarkersMatchLiterallyAndStayUnderTheParameterLimit)
{
    RecordingRepository repo(*db);
    // The underscore and the percent sign are wildcards in a LIKE pattern. Unescaped, spk_1 would
    // also match [spkX1] in r2, and "a%" would match [a%b]. The third row is in the trash and the
    // fourth has another owner, so both must stay out of the results for alice.
    addRecording("r1", "alice", {{"transcript_text", "[spk_1] hello [a%b] there"}});
    addRecording("r2", "alice", {{"transcript_text", "[spkX1] hi"}});
    addRecording("r3", "alice", {{"transcript_text", "[spk_1] gone"}, {"deleted_at", "2026-01-01 00:00:00"}});
    addRecording("r4", "bob", {{"transcript_text", "[spk_1] not mine"}});

    // Asking for no speakers finds nothing, not every recording.
    EXPECT_TRUE(runTask(repo.getIdsWithSpeakerMarkers("alice", {})).isEmpty());
    EXPECT_EQ(runTask(repo.getIdsWithSpeakerMarkers("alice", {"spk_1"})), QSet<QString>{"r1"});
    EXPECT_EQ(runTask(repo.getIdsWithSpeakerMarkers("alice", {"a%b", "zzz"})), QSet<QString>{"r1"});
    EXPECT_TRUE(runTask(repo.getIdsWithSpeakerMarkers("alice", {"a%"})).isEmpty());

    using S = RecordingRepository::MarkerStatement;
    // The first number counts recording ids, the second speakers. Ids go in groups of at most 300,
    // so 301 need two statements. Each speaker costs two parameters and each id one: 10 ids leave
    // room for 445 speakers, as 2 * 445 + 10 = 900, and 1000 speakers split into 445, 445 and 110.
    // With 300 ids only 300 speakers fit.
    EXPECT_EQ(RecordingRepository::planSpeakerMarkerStatements(301, 1), (QList<S>{{300, 1}, {1, 1}}));
    EXPECT_EQ(RecordingRepository::planSpeakerMarkerStatements(10, 1000), (QList<S>{{10, 445}, {10, 445}, {10, 110}}));
    EXPECT_EQ(RecordingRepository::planSpeakerMarkerStatements(300, 700),
              (QList<S>{{300, 300}, {300, 300}, {300, 100}}));
    EXPECT_TRUE(RecordingRepository::planSpeakerMarkerStatements(0, 3).isEmpty());
    // With both counts large, every statement in the plan still has to respect the limit.
    for (const S &s : RecordingRepository::planSpeakerMarkerStatements(1000, 1000))
        EXPECT_LE(2 * s.speakers + s.recordingIds, RecordingRepository::markerParameterLimit);

    // Many ids and speakers across several statements give the same answer as one would.
    QStringList ids;
    // The three real ids come after 650 that match nothing. In groups of 300 they fall into the
    // third, so the result depends on the later statements being run and merged.
    for (int i = 0; i < 650; ++i)
        ids << QStringLiteral("missing%1").arg(i);
    ids << "r1" << "r2" << "r4";
    QStringList speakers{"spk_1", "spkX1", "a%b"};
    for (int i = 0; i < 500; ++i)
        speakers << QStringLiteral("s%1").arg(i);
    const auto found = runTask(repo.getSpeakerMarkersByRecording(ids, speakers));
    EXPECT_EQ(found.value("r1"), (QSet<QString>{"spk_1", "a%b"}));
    EXPECT_EQ(found.value("r2"), (QSet<QString>{"spkX1"}));
    // This query takes the ids as given and does not filter by owner, so bob's recording is found.
    // The caller has to pass only ids it may read.
    EXPECT_EQ(found.value("r4"), (QSet<QString>{"spk_1"}));
    // Ids without a match get no entry, not an empty set.
    EXPECT_EQ(found.size(), 3);
    EXPECT_TRUE(runTask(repo.getSpeakerMarkersByRecording({}, speakers)).isEmpty());
}

TEST_F(RepositoryTest, SessionSourcesAreDeletedDownToTheOldest)
{
    VeskRepository repo(*db);
    runTask(db->writeTransaction([&](sync::SqlContext &tx) {
        // The later source is stored first, so being first depends on the creation time and not on
        // the order of insertion.
        repo.create(tx, Vesk{"v2", "r1", "alice", "k/b.wav", {}, "u2", "2026-01-02 00:00:00", {}});
        repo.create(tx, Vesk{"v1", "r1", "alice", "k/a.wav", {}, "u1", "2026-01-01 00:00:00", {}});
        repo.create(tx, Vesk{"s1", "r2", "alice", "k/c.wav", {}, "u3", "2026-01-01 00:00:00", {}});
    }));
    EXPECT_EQ(runTask(repo.getFirstForRecording("alice", "r1"))->id, "v1");
    // The oldest source survives and loses its units file id. In r2 the oldest is also the only
    // one, so nothing is deleted there, but the id is cleared all the same.
    runTask(repo.deleteSessionVesks("alice", "r1"));
    runTask(repo.deleteSessionVesks("alice", "r2"));
    const auto r1 = runTask(repo.getForRecording("alice", "r1"));
    ASSERT_EQ(r1.size(), 1);
    EXPECT_EQ(r1[0].id, "v1");
    EXPECT_FALSE(r1[0].unitsFileId);
    const auto r2 = runTask(repo.getForRecording("alice", "r2"));
    ASSERT_EQ(r2.size(), 1);
    EXPECT_FALSE(r2[0].unitsFileId);
    // This call takes the recording first and the owner second, the reverse of the calls above.
    // Both are text, so the compiler would not notice a swap.
    runTask(repo.deleteForRecording("r1", "alice"));
    EXPECT_FALSE(runTask(repo.getFirstForRecording("alice", "r1")));
}

TEST_F(RepositoryTest, DeletingAFolderUnfilesItsPodcastsInTheSameTransaction)
{
    FolderRepository folders(*db, clock);
    const Folder f = Folder::create("#8B5CF6", "alice", "Talks", clock);
    runTask(folders.create(f));
    addRecording("r1", "alice", {{"folder_id", f.id}});
    // A recording in another folder, which must keep its folder_id.
    addRecording("r2", "alice", {{"folder_id", "other"}});
    clearQueue();
    runTask(folders.remove(f.id));
    const auto changes = queued();
    ASSERT_EQ(changes.size(), 2);
    // Both changes carry the same transaction, so the removal and the cleared folder_id belong
    // together. The patch comes before the delete, so no step leaves r1 pointing to a folder that
    // is gone.
    EXPECT_EQ(changes[0].tx, changes[1].tx);
    EXPECT_EQ(changes[0].op, "PATCH");
    EXPECT_EQ(changes[0].id, "r1");
    EXPECT_TRUE(changes[0].data.value("folder_id").isNull());
    EXPECT_EQ(changes[1].op, "DELETE");
    EXPECT_EQ(all("SELECT folder_id FROM recordings WHERE id = 'r2'")[0].value("folder_id").toString(), "other");
}

TEST_F(RepositoryTest, DeletingAContactRemovesItsVoiceAndHostLinks)
{
    ContactRepository contacts(*db);
    RecordingContactRepository hosts(*db, clock);
    Contact ada = Contact::create("#112233", "ada@x.io", "Ada", {}, "L", "alice", clock);
    // Creates the three linked rows: the contact, a voice embedding for its speaker id, and its
    // link as host of r1.
    runTask(contacts.create(ada));
    runTask(contacts.saveVoiceEmbedding(ContactVoiceEmbedding::create(ada.id, "spk_1", "alice", clock)));
    runTask(hosts.addHost(ada.id, "alice", "r1"));
    EXPECT_TRUE(runTask(hosts.isHost(ada.id, "r1")));
    EXPECT_EQ(runTask(hosts.getHostRecordingIds(ada.id, {"r1", "r2"})), QSet<QString>{"r1"});
    // An empty list of recordings gives an empty answer.
    EXPECT_TRUE(runTask(hosts.getHostRecordingIds(ada.id, {})).isEmpty());

    // A trashed contact is still found through its speaker id.
    runTask(contacts.softDelete(ada.id));
    EXPECT_EQ(runTask(contacts.getContactForEmbedding("spk_1", "alice"))->id, ada.id);
    // The list of contacts leaves the trashed one out, unlike the lookup by speaker.
    EXPECT_TRUE(runTask(contacts.getAll("alice")).isEmpty());

    clearQueue();
    // Removal for good deletes the contact, its embedding and its host link: three deletes, all in
    // one transaction, so no link is left to a contact that is gone.
    runTask(contacts.remove(ada.id));
    EXPECT_FALSE(runTask(contacts.getContactForEmbedding("spk_1", "alice")));
    EXPECT_TRUE(runTask(contacts.getAllVoiceEmbeddings("alice")).isEmpty());
    EXPECT_FALSE(runTask(hosts.isHost(ada.id, "r1")));
    const auto changes = queued();
    ASSERT_EQ(changes.size(), 3);
    for (const auto &c : changes) {
        EXPECT_EQ(c.op, "DELETE");
        EXPECT_EQ(c.tx, changes[0].tx);
    }
}

TEST_F(RepositoryTest, SavingAnExistingContactUpdatesItAndKeepsItsTimes)
{
    ContactRepository contacts(*db);
    Contact c = Contact::create("#AABBCC", {}, "Bo", {}, {}, "alice", clock);
    runTask(contacts.create(c));
    runTask(contacts.softDelete(c.id));
    const QString deletedAt = runTask(contacts.getById(c.id, "alice"))->deletedAt.value_or(QString());
    ASSERT_FALSE(deletedAt.isEmpty());
    // This copy is made from the contact as it was before the soft delete, so it has no deletion
    // time and carries a changed creation time.
    Contact edited = c.copyWith("2030-01-01T00:00:00.000");
    edited.firstName = "Bob";
    edited.createdAt = "changed";
    // The id already exists, so this becomes an update. The new name is stored, but both times
    // keep their stored values; otherwise saving an old copy would take the contact out of the
    // trash.
    runTask(contacts.create(edited));
    const Contact stored = *runTask(contacts.getById(c.id, "alice"));
    EXPECT_EQ(stored.firstName, "Bob");
    EXPECT_EQ(stored.createdAt, c.createdAt);
    EXPECT_EQ(stored.deletedAt, deletedAt);

    // Two live contacts share a colour and are counted together as 2.
    runTask(contacts.create(Contact::create("#aabbcc", "e@x.io", "C", {}, {}, "alice", clock)));
    runTask(contacts.create(Contact::create("#aabbcc", {}, "D", {}, {}, "alice", clock)));
    const auto counts = runTask(contacts.getColorUsageCounts());
    EXPECT_EQ(counts.value("#aabbcc"), 2);
    EXPECT_FALSE(counts.contains("#AABBCC")); // the trashed one
    // Emails are matched exactly, including case.
    EXPECT_EQ(runTask(contacts.getByEmail("e@x.io", "alice"))->firstName, "C");
    EXPECT_FALSE(runTask(contacts.getByEmail("E@x.io", "alice")));
}

TEST_F(RepositoryTest, RecordingListsEmitAtMostOncePer250Milliseconds)
{
    RecordingRepository repo(*db);
    // The first list arrives without moving the fake timers; the 250 ms wait applies to changes
    // after it.
    auto live = repo.watchAll("alice");
    QList<QList<Recording>> emitted;
    live->listen([&](const QList<Recording> &list) { emitted << list; });
    ASSERT_TRUE(waitUntil([&] { return emitted.size() == 1; }));
    EXPECT_TRUE(emitted[0].isEmpty());

    // The window opens at this change. The second comes 100 ms later and does not restart it: 100
    // + 149 = 249 ms gives nothing yet, and one more millisecond releases both together.
    addRecording("r1", "alice", {{"created_at", "2026-01-01 00:00:01"}, {"transcript_text", "big"}});
    timers.advance(100ms);
    addRecording("r2", "alice", {{"created_at", "2026-01-01 00:00:02"}});
    addRecording("x", "bob");
    timers.advance(149ms);
    // Pending events are handled before the count is checked, so a list that came too early would
    // be seen.
    QCoreApplication::processEvents();
    EXPECT_EQ(emitted.size(), 1) << "a change emits no sooner than 250 ms after it";
    timers.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return emitted.size() == 2; }));
    ASSERT_EQ(emitted[1].size(), 2); // both changes in one emission, newest first
    EXPECT_EQ(emitted[1][0].id, "r2");
    EXPECT_FALSE(emitted[1][1].transcriptText.has_value()) << "list rows leave the transcript out";

    // A burst right after an emission waits for the next window too.
    addRecording("r3", "alice");
    // The insert and the soft delete fall into one window and give one list. It holds r2 and r3,
    // since r1 is now in the trash.
    runTask(repo.softDelete("r1"));
    timers.advance(249ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(emitted.size(), 2);
    timers.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return emitted.size() == 3; }));
    EXPECT_EQ(emitted[2].size(), 2);
    // With no further change, time passing alone emits nothing.
    timers.advance(1000ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(emitted.size(), 3);
}

TEST_F(RepositoryTest, WatchByIdEmitsNullUntilTheRowArrivesFromTheServer)
{
    // The stream is connected before the watch starts, so that the server's row can reach the open
    // query.
    connectStream();
    RecordingRepository repo(*db);
    auto live = repo.watchById("r9");
    QList<std::optional<Recording>> emitted;
    live->listen([&](const std::optional<Recording> &r) { emitted << r; });
    ASSERT_TRUE(waitUntil([&] { return emitted.size() == 1; }));
    EXPECT_FALSE(emitted[0].has_value());
    serverCheckpoint({QJsonObject{{"type", "data"}, {"op", "PUT"}, {"table", "recordings"}, {"id", "r9"},
                                  {"data", QJsonObject{{"owner_id", "alice"}, {"title", "Arrived"}}}}});
    // The row arrives at a moment the test does not control, so the clock is moved by 50 ms on
    // each poll. A single step could be over before the change is seen, and its window would then
    // never end.
    ASSERT_TRUE(waitUntil([&] {
        timers.advance(50ms);
        return emitted.size() == 2;
    }));
    ASSERT_TRUE(emitted[1].has_value());
    EXPECT_EQ(emitted[1]->title, "Arrived");
}

TEST_F(RepositoryTest, AvatarFilesNeedAQueueAndAPlainId)
{
    AttachmentRepository none(nullptr);
    // A plain try block is used because the message is checked too, not just the type.
    try {
        runTask(none.saveAvatarFile("a1"));
        FAIL();
    } catch (const AvatarQueueUnavailable &e) {
        EXPECT_STREQ(e.what(), "Avatar attachment queue not available");
    }
    // A missing queue is reported by the exception alone; nothing is logged.
    EXPECT_TRUE(log.isEmpty());

    auto queue = std::make_shared<StandInAvatarQueue>(nullptr);
    AttachmentRepository repo(queue);
    runTask(repo.saveAvatarFile("a1"));
    runTask(repo.deleteAvatarFile("a2"));
    // The unsafe id is refused before it gets to the queue, as the lists below hold only the two
    // plain ids.
    EXPECT_THROW(runTask(repo.saveAvatarFile("../../veskpodcast")), UnsafeFileName);
    EXPECT_EQ(queue->saved, QStringList{"a1"});
    EXPECT_EQ(queue->deleted, QStringList{"a2"});
}

TEST_F(RepositoryTest, TelemetryRowsCarryTheEventInKeyOrder)
{
    // The owner is read through a lambda at each record, so setting it later takes effect in the
    // same service.
    std::optional<QString> owner;
    int ids = 0;
    TelemetryService service(std::make_shared<TelemetryRepository>(*db), [&] { return owner; },
                             [&] { return QStringLiteral("t%1").arg(++ids); }, clock);

    // Without an owner the event is skipped with a log line. It uses up no id either: the first
    // stored row below is still t1.
    runTask(service.recordWordVolumeAdjustment("r1", "f1", 1, 2, "c1", "hi", -3, 0));
    EXPECT_TRUE(all("SELECT * FROM telemetry").isEmpty());
    EXPECT_TRUE(log.join('\n').contains("TelemetryService.record: skipping — no owner id yet"));

    owner = "alice";
    const char *old = std::getenv("TZ");
    // A zone far from UTC shows that created_at does not follow local time; it must read 12:00
    // with a Z, whatever the zone.
    setenv("TZ", "America/Los_Angeles", 1);
    tzset();
    // This unit id is 2^63, one more than a signed 64-bit integer can hold. It is written as text
    // in the payload, which keeps all its digits where a JSON reader using doubles could lose
    // some.
    runTask(service.recordWordVolumeAdjustment("r1", "f1", 9223372036854775808ull, 7, "c1", "hi \"you\"", -3.5, 1.25));
    runTask(service.recordWordTimingRecalibration("r1", "f1", 42, 3, "c1", "w", {100, 200}, {110, 190},
                                                  engine::SideOutcome::silenceResized, std::nullopt));
    if (old)
        setenv("TZ", old, 1);
    else
        unsetenv("TZ");
    tzset();

    const auto rows = all("SELECT * FROM telemetry ORDER BY id");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value("id").toString(), "t1");
    EXPECT_EQ(rows[0].value("owner_id").toString(), "alice");
    EXPECT_EQ(rows[0].value("type").toString(), "word_volume_adjustment");
    EXPECT_EQ(rows[0].value("recording_id").toString(), "r1");
    EXPECT_EQ(rows[0].value("created_at").toString(), "2026-01-01T12:00:00.000Z");
    // The whole payload is compared as text, so key order, escaped quotes and the explicit null
    // for veskId all count.
    EXPECT_EQ(rows[0].value("payload").toString(),
              "{\"event\":\"word_volume_adjustment\",\"v\":1,\"recordingId\":\"r1\",\"veskId\":null,"
              "\"audioFileId\":\"f1\",\"unitId\":\"9223372036854775808\",\"stateIndex\":7,\"compositionId\":\"c1\","
              "\"word\":\"hi \\\"you\\\"\",\"origGainDb\":-3.5,\"newGainDb\":1.25}");
    // An outcome is written by its name, and one that is absent as null.
    EXPECT_EQ(rows[1].value("payload").toString(),
              "{\"event\":\"word_timing_recalibration\",\"v\":1,\"recordingId\":\"r1\",\"veskId\":null,"
              "\"audioFileId\":\"f1\",\"unitId\":\"42\",\"stateIndex\":3,\"compositionId\":\"c1\",\"word\":\"w\","
              "\"orig\":{\"startMs\":100,\"endMs\":200},\"after\":{\"startMs\":110,\"endMs\":190},"
              "\"leftOutcome\":\"silenceResized\",\"rightOutcome\":null}");

    // A failing insert is logged and dropped; the caller goes on.
    log.clear();
    exec("DROP VIEW telemetry");
    EXPECT_NO_THROW(runTask(service.recordWordVolumeAdjustment("r1", "f1", 1, 2, "c1", "hi", 0, 1)));
    EXPECT_TRUE(log.join('\n').contains("TelemetryService.record failed"));
}

namespace {

// A signed-in session with an open database, as the state tree reads it.
class OpenSession final : public SyncSessionHolder {
public:
    // Shares ownership of the database and hands out that same object from database(). The
    // snapshot is fixed at connected, logged in and synced, and init and close do nothing, so the
    // session is open from the start.
    explicit OpenSession(std::shared_ptr<sync::SyncDatabase> db) : m_db(std::move(db)) {}
    SyncSessionSnapshot snapshot() const override
    {
        SyncSessionSnapshot s;
        s.status = PowerSyncStatus::connected;
        s.isLoggedIn = true;
        s.hasInitialSync = true;
        s.hasDatabase = true;
        return s;
    }
    void init() override {}
    std::optional<QString> getUserId() const override { return QStringLiteral("alice"); }
    std::shared_ptr<sync::SyncDatabase> database() const override { return m_db; }
    void close() override {}

private:
    std::shared_ptr<sync::SyncDatabase> m_db;
};

} // namespace

TEST_F(RepositoryTest, TheStateTreeMakesTheTelemetryServiceOverTheSessionsDatabase)
{
    // The fixture keeps ownership, so this pointer gets a deleter that does nothing; a normal one
    // would free the database twice. It is valid only while the fixture lives, and the tree, being
    // local, is gone before that.
    std::shared_ptr<sync::SyncDatabase> shared(db.get(), [](sync::SyncDatabase *) {});
    AppStateTree::Dependencies dependencies;
    // The tree gets a factory, not a finished session, and the lambda keeps its own copy of the
    // shared pointer.
    dependencies.createSyncSession = [shared] { return std::make_unique<OpenSession>(shared); };
    AppStateTree tree(dependencies);
    TelemetryService &service = tree.telemetryService();
    // The service is made once; asking again returns the same object.
    EXPECT_EQ(&service, &tree.telemetryService());
    // No owner is passed here. The stored owner, alice, comes from the session's getUserId.
    runTask(service.recordWordVolumeAdjustment("r1", "f1", 1, 0, "c1", "w", 0, 1));
    const auto rows = all("SELECT owner_id, type FROM telemetry");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value("owner_id").toString(), "alice");
    EXPECT_TRUE(tree.created().contains("telemetryService"));
}

// The files repository over a small database: the required-asset rules,
// intents, the inventory, local-copy summaries, attachment rows and the
// safety probe before a wipe.
#include "app/models/attachment_state.h"
#include "app/repositories/podcast_files_repository.h"
#include "app/services/app_logger.h"

#include "repository_fixture.h"

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

// Writes each asset as kind:id.extension, for example "audio:a1.flac", so one list comparison
// covers kind, name and order together.
QStringList names(const QList<PodcastAsset> &assets)
{
    QStringList out;
    for (const auto &a : assets)
        out << QStringLiteral("%1:%2.%3").arg(podcastAssetKindName(a.kind), a.id, a.extension);
    return out;
}

QStringList ids(const sync::Rows &rows)
{
    QStringList out;
    for (const auto &row : rows)
        out << row.value("id").toString();
    return out;
}

// Runs a repository for alice on the base fixture's database. Rows of bob are added where a test
// has to show that another owner's data stays out, and log lines are kept so a test can look for a
// warning.
class FilesRepositoryTest : public RepositoryFixture {
public:
    void SetUp() override
    {
        // The base set-up comes first because the repository is built on its database.
        RepositoryFixture::SetUp();
        AppLogger::setOutput([this](const QString &line) { log << line; });
        repo = std::make_unique<PodcastFilesRepository>(*db, QStringLiteral("alice"));
    }
    void TearDown() override
    {
        // The repository goes while its database still exists, and the log output is reset because
        // its callback writes into this fixture.
        repo.reset();
        AppLogger::setOutput({});
    }

    // Recording r1 with three sources (oldest v1), a transcript and, when
    // asked, a project.
    void threeSources(bool project)
    {
        // Without a project the recording has just a transcript, which selects the smaller set of
        // required assets.
        QVariantMap columns{{"transcript_file_id", "t1"}};
        // The empty named_states_file_id stands for a file that was never made and must give no
        // asset, so a project brings p1, w1 and d1.
        if (project)
            columns.insert({{"veskproj_file_id", "p1"}, {"working_state_file_id", "w1"}, {"named_states_file_id", ""},
                            {"detector_state_file_id", "d1"}});
        addRecording("r1", "alice", columns);
        // v2 is added before v1 so that the expected order can come just from created_at, not from
        // the order of insertion.
        addVesk("v2", "r1", "alice", {{"audio_key", "u/a2.wav"}, {"units_file_id", "n2"}, {"created_at", "2026-01-02"}});
        // An empty audio_ext falls back to the extension in the key, so this source becomes
        // a1.flac.
        addVesk("v1", "r1", "alice", {{"audio_key", "u/a1.flac"}, {"audio_ext", ""}, {"units_file_id", "n1"},
                                      {"created_at", "2026-01-01"}});
        // Neither the key nor the row has an extension here, and the asset gets wav: u/a3 becomes
        // a3.wav.
        addVesk("v3", "r1", "alice", {{"audio_key", "u/a3"}, {"units_file_id", "n3"}, {"created_at", "2026-01-03"}});
    }

    // Adds an attachment row for an audio file of recording r1. The owner is stored just in the
    // metadata, which is what the repository's ownership checks have to read.
    void attachment(const QString &table, const QString &id, int state, const QString &owner = "alice")
    {
        const PodcastAsset a{id, owner, QStringLiteral("r1"), PodcastAssetKind::audio, QStringLiteral("wav")};
        // A table name cannot be bound as a parameter, so it is put into the SQL text while the
        // values are bound.
        exec(QStringLiteral("INSERT INTO %1 (id, filename, state, meta_data) VALUES (?, ?, ?, ?)").arg(table),
             {id, a.filename(), state, a.metadata()});
    }

    std::unique_ptr<PodcastFilesRepository> repo;
    QStringList log;
};

} // namespace

TEST_F(FilesRepositoryTest, FirstSourceAndTranscriptUntilAProjectExists)
{
    threeSources(false);
    addRecording("r2", "alice", {{"transcript_file_id", "t2"}}); // no sources yet
    addRecording("rb", "bob", {{"transcript_file_id", "tb"}});
    // v1 is the oldest source, so its audio is needed together with the transcript. Its units file
    // n1 and the later sources are left out until a project exists.
    EXPECT_EQ(names(runTask(repo->getAssets("r1"))), (QStringList{"audio:a1.flac", "transcript:t1.json"}));
    EXPECT_EQ(names(runTask(repo->getAssets("r2"))), QStringList{"transcript:t2.json"});
    // The second argument asks for everything there is. The first source comes with its units,
    // then the transcript, then the other sources by age, each followed by its units.
    EXPECT_EQ(names(runTask(repo->getAssets("r1", true))),
              (QStringList{"audio:a1.flac", "units:n1.bin", "transcript:t1.json", "audio:a2.wav", "units:n2.bin",
                           "audio:a3.wav", "units:n3.bin"}));
    // Without a recording id the call covers all recordings of the owner, so bob's transcript
    // would show up here if the owner were ignored.
    EXPECT_FALSE(names(runTask(repo->getAssets())).contains("transcript:tb.json"));
}

TEST_F(FilesRepositoryTest, WithAProjectEverySourceUnitsFileAndProjectFileIsRequired)
{
    threeSources(true);
    // The project files come between the first source and the transcript. w1 and d1 are listed
    // with the kind project as well, and the empty named states id adds nothing.
    EXPECT_EQ(names(runTask(repo->getAssets("r1"))),
              (QStringList{"audio:a1.flac", "units:n1.bin", "project:p1.bin", "project:w1.bin", "project:d1.bin",
                           "transcript:t1.json", "audio:a2.wav", "units:n2.bin", "audio:a3.wav", "units:n3.bin"}));
    // An extra asset replaces a derived one with the same id, in its place.
    exec("INSERT INTO podcast_extra_assets (id, owner_id, recording_id, kind, extension) VALUES "
         "('a2', 'alice', 'r1', 'audio', 'mp3'), ('x9', 'alice', 'r1', 'audio', 'wav')");
    const QStringList withExtras = names(runTask(repo->getAssets("r1")));
    // Index 6 is where a2.wav stood: a1, n1, p1, w1, d1 and t1 come before it. The extra asset
    // takes over the extension but not a new place, while x9 matches no derived asset and goes to
    // the end.
    EXPECT_EQ(withExtras.indexOf("audio:a2.mp3"), 6);
    EXPECT_EQ(withExtras.last(), "audio:x9.wav");
}

TEST_F(FilesRepositoryTest, CraftedIdsAndExtensionsNameNoFile)
{
    // One recording mixes bad and good ids: the transcript climbs out of its folder, the project
    // id contains a slash, and w1 is plain. Each id is judged on its own, so w1 is kept.
    addRecording("r1", "alice", {{"transcript_file_id", "../../veskpodcast"}, {"veskproj_file_id", "p/1"},
                                 {"working_state_file_id", "w1"}});
    addVesk("v1", "r1", "alice", {{"audio_key", "u/a1.wav"}, {"audio_ext", "db/../../veskpodcast.db"},
                                  {"created_at", "1"}});
    // Backslashes are not taken as separators to cut the name at; they make the whole name unfit.
    // A forward slash in a key is different, since there the part after the last one is used.
    addVesk("v2", "r1", "alice", {{"audio_key", "..\\..\\x.wav"}, {"units_file_id", "n/../../2"}, {"created_at", "2"}});
    // A good source after two bad ones shows that a rejected row is skipped and does not end the
    // list.
    addVesk("v3", "r1", "alice", {{"audio_key", "ok.wav"}, {"created_at", "3"}});
    exec("INSERT INTO contacts (id, owner_id, avatar_file_id) VALUES ('c1', 'alice', '../avatar'), "
         "('c2', 'alice', 'av2')");
    // An inventory row with remote_safe 0 is an upload that has not been proven. Together with the
    // attachment row added below it meets the rule that keeps such files required, so just its id
    // can rule it out.
    exec("INSERT INTO local_podcast_files (id, owner_id, recording_id, kind, extension, remote_safe) "
         "VALUES ('..', 'alice', 'r1', 'audio', 'wav', 0)");
    const QStringList all = names(runTask(repo->getAssets({}, true)));
    EXPECT_EQ(all, (QStringList{"project:w1.bin", "audio:ok.wav"}));

    // The file name is what the id would produce: "attachments/", then "..", then ".wav".
    exec("INSERT INTO podcast_attachments (id, filename, state, meta_data) VALUES ('..', 'attachments/...wav', 1, "
         "'{\"owner\":\"alice\",\"recording\":\"r1\",\"kind\":\"audio\",\"ext\":\"wav\"}')");
    // watchRequired follows recordings whose sync is on, so r1 needs an intent before its assets
    // can appear.
    runTask(repo->setEnabled("r1", true));
    auto required = repo->watchRequired();
    std::optional<QList<PodcastAsset>> watched;
    required->listen([&](const QList<PodcastAsset> &a) { watched = a; });
    ASSERT_TRUE(waitUntil([&] { return watched.has_value(); }));
    EXPECT_EQ(names(*watched), (QStringList{"project:w1.bin", "audio:ok.wav"})) << "the kept-upload rule skips the unsafe inventory row";

    auto avatars = repo->watchAvatars();
    QList<PodcastAsset> avatarAssets;
    avatars->listen([&](const QList<PodcastAsset> &a) { avatarAssets = a; });
    // One of the two contacts has a plain avatar id, so waiting for a list that is not empty is
    // enough here.
    ASSERT_TRUE(waitUntil([&] { return !avatarAssets.isEmpty(); }));
    // The contact row holds just an id; the extension jpg is added for the kind avatar.
    EXPECT_EQ(names(avatarAssets), QStringList{"avatar:av2.jpg"});
    // A dropped name leaves a trace in the log, so a file that is not synced can be explained.
    EXPECT_TRUE(log.join('\n').contains("unsafe"));
}

TEST_F(FilesRepositoryTest, IntentsAndTheirHolds)
{
    // Four recordings around a cutoff of 12:00: r1 is one second early, r2 is exactly on it and
    // written in the other date format, r3 is late enough but in the trash, and r4 belongs to bob.
    addRecording("r1", "alice", {{"created_at", "2026-01-01 11:59:59"}});
    addRecording("r2", "alice", {{"created_at", "2026-01-01T12:00:00.000Z"}});
    addRecording("r3", "alice", {{"created_at", "2026-01-02 08:00:00"}, {"deleted_at", "2026-01-02 09:00:00"}});
    addRecording("r4", "bob", {{"created_at", "2026-01-03 00:00:00"}});
    // A recording without an intent row counts as not enabled.
    EXPECT_FALSE(runTask(repo->isEnabled("r1")));

    runTask(repo->adoptNewArrivals(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC)));
    // Just r2 gets an intent, so the cutoff itself counts as new, and both date formats are
    // compared as points in time.
    EXPECT_EQ(all("SELECT id FROM podcast_sync_intent ORDER BY id").size(), 1);
    EXPECT_TRUE(runTask(repo->isEnabled("r2")));

    // The third argument asks for the local files to be cleaned up, which puts r1 on the list of
    // pending cleanups.
    runTask(repo->setEnabled("r1", false, true));
    EXPECT_FALSE(runTask(repo->isEnabled("r1")));
    EXPECT_EQ(runTask(repo->pendingCleanup()), QStringList{"r1"});
    // Deletion takes over from cleanup: r1 moves to the pending deletions and leaves the other
    // list, so two jobs do not work on the same files.
    runTask(repo->markDeleting("r1"));
    EXPECT_TRUE(runTask(repo->isDeleting("r1")));
    EXPECT_EQ(runTask(repo->pendingDeletions()), QStringList{"r1"});
    EXPECT_TRUE(runTask(repo->pendingCleanup()).isEmpty());

    // An existing intent is kept by a later adoption.
    runTask(repo->setEnabled("r2", false));
    // With this early cutoff r2 qualifies again, but its intent was switched off by hand and has
    // to stay off.
    runTask(repo->adoptNewArrivals(QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC)));
    EXPECT_FALSE(runTask(repo->isEnabled("r2")));
    EXPECT_FALSE(runTask(repo->migrationComplete()));
    runTask(repo->completeMigration());
    EXPECT_TRUE(runTask(repo->migrationComplete()));
}

TEST_F(FilesRepositoryTest, AMissingRemoteObjectHoldsTheDownloadAndTurnsTerminalAfterFiveMinutes)
{
    // Time is passed into the calls, so five minutes can go by without waiting.
    const QDateTime t0(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    EXPECT_FALSE(runTask(repo->noteMissingRemote("r1", t0))); // no intent
    runTask(repo->setEnabled("r2", false));
    // A recording that is switched off wants no download, so a missing file is not noted and no
    // start time is stored.
    EXPECT_FALSE(runTask(repo->noteMissingRemote("r2", t0)));
    EXPECT_TRUE(all("SELECT download_missing_since FROM podcast_sync_intent WHERE id = 'r2'")[0]
                    .value("download_missing_since")
                    .isNull());

    runTask(repo->setEnabled("r1", true));
    const struct {
        // Each step is a new miss, given as the distance from the first one. A null in retryAt
        // means that the column must be null, so no further try is planned.
        qint64 afterMs;
        bool terminal;
        QVariant retryAt;
        QVariant error;
    } steps[] = {
        {0, false, t0.toMSecsSinceEpoch() + 30000, QVariant()},
        {120000, false, t0.toMSecsSinceEpoch() + 150000, QVariant()},
        {300000, true, QVariant(), QStringLiteral("missing_remote")},
        {400000, true, QVariant(), QStringLiteral("missing_remote")},
    };
    // The next try is set 30 seconds after the latest miss: a miss at 120000 ms gives 150000. At
    // 300000 ms the limit is reached, the retry time is cleared and the error missing_remote is
    // set. A later miss at 400000 ms changes nothing.
    for (const auto &s : steps) {
        EXPECT_EQ(runTask(repo->noteMissingRemote("r1", t0.addMSecs(s.afterMs))), s.terminal) << s.afterMs;
        const auto row = all("SELECT * FROM podcast_sync_intent WHERE id = 'r1'")[0];
        // The start time stays at the first miss. If each miss moved it, the five minutes would
        // never be over.
        EXPECT_EQ(row.value("download_missing_since").toLongLong(), t0.toMSecsSinceEpoch()) << s.afterMs;
        EXPECT_EQ(row.value("download_retry_at").isNull(), s.retryAt.isNull()) << s.afterMs;
        // A null retry time was already compared above; toLongLong would turn it into 0.
        if (!s.retryAt.isNull()) {
            EXPECT_EQ(row.value("download_retry_at").toLongLong(), s.retryAt.toLongLong());
        }
        EXPECT_EQ(row.value("download_error").toString(), s.error.toString());
    }
    EXPECT_TRUE(runTask(repo->hasDownloadFailure("r1")));
    // A terminal error holds the download without any retry time, until the errors are cleared.
    EXPECT_EQ(runTask(repo->heldDownloads(t0)), QSet<QString>{"r1"});
    runTask(repo->clearDownloadErrors("r1"));
    EXPECT_FALSE(runTask(repo->downloadError("r1")));

    // A retry that falls due is released.
    EXPECT_FALSE(runTask(repo->noteMissingRemote("r1", t0)));
    // After the errors are cleared a new miss starts over with a retry at t0 plus 30 seconds.
    EXPECT_EQ(runTask(repo->nextDownloadRetry())->toMSecsSinceEpoch(), t0.toMSecsSinceEpoch() + 30000);
    EXPECT_EQ(runTask(repo->heldDownloads(t0.addSecs(29))), QSet<QString>{"r1"});
    // One second too early, so nothing is released and the retry remains.
    runTask(repo->releaseDueDownloadRetries(t0.addSecs(29)));
    EXPECT_TRUE(runTask(repo->nextDownloadRetry()).has_value());
    // A retry is due at exactly its time, not just after it. Releasing it also ends the hold,
    // which is why t0, a moment before the retry time, finds nothing held any more.
    runTask(repo->releaseDueDownloadRetries(t0.addSecs(30)));
    EXPECT_FALSE(runTask(repo->nextDownloadRetry()).has_value());
    EXPECT_TRUE(runTask(repo->heldDownloads(t0)).isEmpty());
}

TEST_F(FilesRepositoryTest, RecordingAFileNeverLowersItsProof)
{
    const PodcastAsset a{"f1", "alice", QStringLiteral("r1"), PodcastAssetKind::audio, "wav"};
    // Each case has the stored remote_safe, the value passed in and the result. A null means that
    // no row exists. 1 is proven, 0 is not proven and -1 is a legacy file nobody has checked.
    const struct {
        QVariant before;
        bool remoteSafe;
        int after;
    } cases[] = {{QVariant(), false, 0}, {QVariant(), true, 1}, {1, false, 1}, {-1, false, 0}, {-1, true, 1}, {0, true, 1}};
    for (const auto &c : cases) {
        exec("DELETE FROM local_podcast_files");
        // The row starts with an upload error and without a kind or size, so the checks below also
        // show that recording a file clears the error and fills those columns.
        if (!c.before.isNull())
            exec("INSERT INTO local_podcast_files (id, owner_id, remote_safe, upload_error) VALUES ('f1', 'alice', ?, "
                 "'too_large')",
                 {c.before});
        runTask(repo->recordFile(a, 123, c.remoteSafe));
        const auto row = all("SELECT * FROM local_podcast_files")[0];
        EXPECT_EQ(row.value("remote_safe").toInt(), c.after) << c.before.toInt() << c.remoteSafe;
        EXPECT_TRUE(row.value("upload_error").isNull());
        EXPECT_EQ(row.value("bytes").toLongLong(), 123);
        EXPECT_EQ(row.value("kind").toString(), "audio");
    }
    // Without a reason given, the error is stored as too_large.
    runTask(repo->setUploadError("f1"));
    EXPECT_EQ(runTask(repo->uploadError("f1")), QStringLiteral("too_large"));
    EXPECT_TRUE(runTask(repo->hasUploadFailure("r1")));
    runTask(repo->clearUploadErrors("r1"));
    EXPECT_FALSE(runTask(repo->hasUploadFailure("r1")));
    // A name that could leave its folder is refused with an exception here, not skipped as in the
    // lists, because the caller is about to record a real file.
    EXPECT_THROW(runTask(repo->recordFile(PodcastAsset{"../f", "alice", {}, PodcastAssetKind::audio, "wav"}, 1)),
                 UnsafeFileName);
}

TEST_F(FilesRepositoryTest, LocalCopiesAndWhetherTheyAreStillRestoring)
{
    addRecording("r1", "alice", {{"transcript_file_id", "t1"}});
    addVesk("v1", "r1", "alice", {{"audio_key", "a1.wav"}});
    addRecording("r2", "alice", {{"transcript_file_id", "t2"}});
    addRecording("r3", "alice");
    addRecording("r4", "alice", {{"transcript_file_id", "t4"}});
    // The rows added above are queued as changes, and a queued change would make these copies
    // unsafe, as the end of this test shows.
    clearQueue();
    for (const char *id : {"r1", "r2", "r3", "r4"})
        runTask(repo->setEnabled(id, true));
    // r1 gets both required files, a1 and t1, plus a working copy. Sizes add up over all of them,
    // 100 + 20 + 5 = 125, but the working copy is not required and so does not count as present.
    runTask(repo->recordFile({"a1", "alice", QStringLiteral("r1"), PodcastAssetKind::audio, "wav"}, 100, true));
    runTask(repo->recordFile({"t1", "alice", QStringLiteral("r1"), PodcastAssetKind::transcript, "json"}, 20, true));
    runTask(repo->recordFile({"w1", "alice", QStringLiteral("r1"), PodcastAssetKind::workingCopy, "wav"}, 5));
    // t2x is not the required t2, so r2 has 7 bytes on disk and still 0 of 1 files present. It was
    // recorded without a proof, which makes the copy unsafe.
    runTask(repo->recordFile({"t2x", "alice", QStringLiteral("r2"), PodcastAssetKind::transcript, "json"}, 7));
    // The error is written straight into the intent, which spares the five minutes of misses that
    // would lead to it.
    exec("UPDATE podcast_sync_intent SET download_error = 'missing_remote' WHERE id = 'r4'");

    auto copies = runTask(repo->getCopies());
    ASSERT_EQ(copies.size(), 4);
    const struct {
        const char *id;
        int required;
        int present;
        qint64 bytes;
        bool unsafe;
        bool restoring;
    } expected[] = {
        {"r1", 2, 2, 125, false, false}, // complete; a working copy is never unsafe
        {"r2", 1, 0, 7, true, true},      // an unproven file
        {"r3", 0, 0, 0, false, true},     // nothing required yet
        {"r4", 1, 0, 0, false, false},    // the download failed
    };
    // A copy is restoring while its sync is on and its files are incomplete or not yet known. r3
    // requires nothing so far and still counts as restoring, while r4 has stopped because its
    // download failed.
    for (const auto &e : expected) {
        const PodcastLocalCopy c = copies.value(e.id);
        EXPECT_EQ(c.requiredCount, e.required) << e.id;
        EXPECT_EQ(c.presentCount, e.present) << e.id;
        EXPECT_EQ(c.bytes, e.bytes) << e.id;
        EXPECT_EQ(c.unsafe, e.unsafe) << e.id;
        EXPECT_EQ(c.restoring(), e.restoring) << e.id;
    }
    EXPECT_TRUE(copies.value("r4").downloadFailed);

    // A queued change of a recording makes its copy unsafe.
    exec("UPDATE recordings SET title = 'x' WHERE id = 'r1'");
    // The summaries are a snapshot, so they are fetched again to see the queued change.
    copies = runTask(repo->getCopies());
    EXPECT_TRUE(copies.value("r1").unsafe);
}

TEST_F(FilesRepositoryTest, PendingRecordingChangesFromTheChangeQueue)
{
    addRecording("r1", "alice");
    // The recordings r2 and r3 have no rows of their own. The test needs just the recording_id
    // stored in the sources.
    addVesk("v1", "r2", "alice", {{"audio_key", "a.wav"}});
    addVesk("v2", "r3", "alice");
    exec("INSERT INTO folders (id, owner_id) VALUES ('f1', 'alice')");
    // Drops the changes queued by the set-up, so that just the five statements below are looked
    // at.
    clearQueue();
    exec("UPDATE recordings SET title = 't' WHERE id = 'r1'");        // recordings: its id
    addVesk("v3", "r4", "alice");                                       // vesks PUT: data.recording_id
    // A PATCH holds the changed columns alone, here units_file_id, so the recording has to be
    // looked up in the vesks row.
    exec("UPDATE vesks SET units_file_id = 'u' WHERE id = 'v1'");       // vesks PATCH: the row's recording
    // A DELETE carries no data and its row is gone, so nothing is left that would lead to r3.
    exec("DELETE FROM vesks WHERE id = 'v2'");                          // row gone: nothing
    exec("UPDATE folders SET title = 'x' WHERE id = 'f1'");             // another table: nothing
    EXPECT_EQ(runTask(repo->pendingRecordingChanges()), (QSet<QString>{"r1", "r2", "r4"}));
    EXPECT_TRUE(runTask(repo->hasPendingChanges()));
}

TEST_F(FilesRepositoryTest, WatchRequiredKeepsUnprovenUploadsThatHaveAnAttachmentRow)
{
    addRecording("r1", "alice", {{"transcript_file_id", "t1"}});
    addRecording("r2", "alice", {{"transcript_file_id", "t2"}});
    addRecording("r3", "alice");
    runTask(repo->setEnabled("r1", true));
    runTask(repo->setEnabled("r2", false)); // not wanted
    runTask(repo->markDeleting("r3"));
    // Adds a file to the inventory and, when queued is set, the attachment row of a pending
    // upload. The cases below change one condition at a time against "up", which meets all of
    // them.
    const auto file = [&](const char *id, const char *recording, PodcastAssetKind kind, bool proven, bool queued) {
        runTask(repo->recordFile({id, "alice", QString::fromLatin1(recording), kind, "wav"}, 1, proven));
        if (queued)
            attachment("podcast_attachments", id, attachmentStateCode(AttachmentState::queuedUpload));
    };
    file("up", "r2", PodcastAssetKind::audio, false, true);        // kept: unproven with a row
    file("norow", "r2", PodcastAssetKind::audio, false, false);    // no attachment row
    file("proven", "r2", PodcastAssetKind::audio, true, true);     // proven
    file("work", "r2", PodcastAssetKind::workingCopy, false, true); // working copy
    file("del", "r3", PodcastAssetKind::audio, false, true);       // its podcast is being deleted
    // e1 belongs to a recording that is switched on and is required; e2 belongs to r2, which is
    // off, and stays out.
    exec("INSERT INTO podcast_extra_assets (id, owner_id, recording_id, kind, extension) VALUES "
         "('e1', 'alice', 'r1', 'audio', 'wav'), ('e2', 'alice', 'r2', 'audio', 'wav')");

    auto live = repo->watchRequired();
    QList<QList<PodcastAsset>> emitted;
    live->listen([&](const QList<PodcastAsset> &a) { emitted << a; });
    ASSERT_TRUE(waitUntil([&] { return emitted.size() == 1; }));
    // "up" is listed although r2 is switched off: its only proven place is this device, so it has
    // to stay until the upload is done. It comes after the assets of the enabled recordings.
    EXPECT_EQ(names(emitted[0]), (QStringList{"transcript:t1.json", "audio:e1.wav", "audio:up.wav"}));

    // Proving the upload drops it from the set on the next change.
    runTask(repo->markUploaded("up"));
    ASSERT_TRUE(waitUntil([&] {
        // The fixture's timers move just when the test advances them, so each pass of the wait
        // gives the watch 50 ms to deliver its next result.
        timers.advance(50ms);
        return emitted.size() == 2;
    }));
    EXPECT_EQ(names(emitted[1]), (QStringList{"transcript:t1.json", "audio:e1.wav"}));
}

TEST_F(FilesRepositoryTest, AttachmentRowsBelongToTheirOwner)
{
    // Three rows differ in owner or direction: an upload of alice, an upload of bob and a download
    // of alice.
    attachment("podcast_attachments", "mine", attachmentStateCode(AttachmentState::queuedUpload));
    attachment("podcast_attachments", "theirs", attachmentStateCode(AttachmentState::queuedUpload), "bob");
    attachment("podcast_attachments", "down", attachmentStateCode(AttachmentState::queuedDownload));
    // State 1 is a queued upload, but without readable metadata no owner is known, so the row
    // belongs to nobody and is not returned.
    exec("INSERT INTO podcast_attachments (id, state, meta_data) VALUES ('junk', 1, 'not json')");
    attachment("avatar_attachments", "av", attachmentStateCode(AttachmentState::queuedUpload));
    // The inventory row for this id is alice's while the attachment row is bob's, which lets the
    // discard below hit one and spare the other.
    runTask(repo->recordFile({"theirs", "alice", QStringLiteral("r1"), PodcastAssetKind::audio, "wav"}, 1));

    EXPECT_TRUE(runTask(repo->getAttachment("mine")).has_value());
    EXPECT_FALSE(runTask(repo->getAttachment("theirs")).has_value());
    EXPECT_FALSE(runTask(repo->getAttachment("junk")).has_value());
    // The same query reads the podcast table by default and the avatar table when given true.
    EXPECT_EQ(ids(runTask(repo->pendingUploads())), QStringList{"mine"});
    EXPECT_EQ(ids(runTask(repo->pendingUploads(true))), QStringList{"av"});
    // The two are "mine" and "down": state does not matter here, but the owner does.
    EXPECT_EQ(runTask(repo->recordingAttachments("r1")).size(), 2);

    // Discarding leaves another owner's attachment row in place.
    runTask(repo->discardUpload("theirs"));
    EXPECT_EQ(all("SELECT id FROM podcast_attachments WHERE id = 'theirs'").size(), 1);
    // Alice's own inventory row is removed, although the attachment with the same id was not hers
    // to remove.
    EXPECT_TRUE(all("SELECT id FROM local_podcast_files").isEmpty());
    runTask(repo->discardUpload("mine"));
    EXPECT_TRUE(all("SELECT id FROM podcast_attachments WHERE id = 'mine'").isEmpty());

    // Adopting writes a complete attachment row for a file. The folder comes from the kind, so a
    // transcript goes under "transcripts/", and the same relative path serves as filename and
    // local_uri.
    runTask(repo->adoptAttachment({"ad", "alice", QStringLiteral("r1"), PodcastAssetKind::transcript, "json"}, true,
                                  true, 3, false, 42));
    const auto adopted = all("SELECT * FROM podcast_attachments WHERE id = 'ad'")[0];
    EXPECT_EQ(adopted.value("filename").toString(), "transcripts/ad.json");
    EXPECT_EQ(adopted.value("local_uri").toString(), "transcripts/ad.json");
    EXPECT_EQ(adopted.value("size").toLongLong(), 42);
    EXPECT_EQ(adopted.value("has_synced").toInt(), 1);
    runTask(repo->discardAttachments("r1", {"l1"}));
    // The discard took "down" and "ad", which are alice's rows for r1. The row without an owner
    // and bob's row are left alone.
    EXPECT_EQ(ids(all("SELECT id FROM podcast_attachments ORDER BY id")), (QStringList{"junk", "theirs"}));
}

TEST_F(FilesRepositoryTest, UnsafeAccountDataIsAnyWorkAWipeWouldLose)
{
    // Each case adds one row to an empty database. The rows belong to bob or have no owner, since
    // a wipe removes them whoever is signed in.
    const struct {
        const char *name;
        QString setup;
        bool unsafe;
    } cases[] = {
        {"empty", QString(), false},
        {"a queued change", "INSERT INTO folders (id, owner_id) VALUES ('f', 'bob')", true},
        {"an unproven file", "INSERT INTO local_podcast_files (id, owner_id, kind, remote_safe) VALUES ('f', 'bob', 'audio', 0)", true},
        {"an unverified legacy file", "INSERT INTO local_podcast_files (id, owner_id, kind, remote_safe) VALUES ('f', 'bob', 'units', -1)", true},
        {"a proven file", "INSERT INTO local_podcast_files (id, owner_id, kind, remote_safe) VALUES ('f', 'bob', 'audio', 1)", false},
        {"a working copy", "INSERT INTO local_podcast_files (id, owner_id, kind, remote_safe) VALUES ('f', 'bob', 'workingCopy', 0)", false},
        {"a queued upload", "INSERT INTO podcast_attachments (id, state) VALUES ('f', 1)", true},
        {"a queued download", "INSERT INTO podcast_attachments (id, state) VALUES ('f', 0)", false},
        {"a queued avatar upload", "INSERT INTO avatar_attachments (id, state) VALUES ('f', 1)", true},
        {"a synced avatar", "INSERT INTO avatar_attachments (id, state) VALUES ('f', 3)", false},
        {"a legacy upload", "INSERT INTO vesk_attachments_queue (id, state) VALUES ('f', 0)", true},
        {"a legacy project upload", "INSERT INTO project_attachments_queue (id, state) VALUES ('f', 0)", true},
        {"a legacy avatar upload", "INSERT INTO contact_avatar_attachments_queue (id, state) VALUES ('f', 0)", true},
        {"a legacy delete", "INSERT INTO vesk_attachments_queue (id, state) VALUES ('f', 2)", false},
    };
    for (const auto &c : cases) {
        // Rows left by the case before would decide the next result, so all tables used by the
        // cases are emptied.
        for (const char *table : {"local_podcast_files", "podcast_attachments", "avatar_attachments",
                                  "vesk_attachments_queue", "project_attachments_queue",
                                  "contact_avatar_attachments_queue", "folders"})
            exec(QStringLiteral("DELETE FROM %1").arg(QString::fromLatin1(table)));
        // This has to follow the deletes above, because deleting a folder is itself a change that
        // is queued.
        clearQueue();
        if (!c.setup.isEmpty())
            exec(c.setup);
        // Probed through the previous owner's repository, as before an account switch.
        EXPECT_EQ(runTask(PodcastFilesRepository(*db, QString()).hasUnsafeAccountData()), c.unsafe) << c.name;
    }
    // Follows on from the last case, whose row is a legacy delete and counts as no upload.
    exec("INSERT INTO avatar_attachments (id, state) VALUES ('g', 1)");
    EXPECT_TRUE(runTask(repo->hasPendingAvatarUploads()));
    // State 0 in a legacy queue is an upload that has not been moved to the current tables.
    exec("INSERT INTO project_attachments_queue (id, state) VALUES ('g', 0)");
    EXPECT_TRUE(runTask(repo->hasUnmigratedUploads()));
}

TEST_F(FilesRepositoryTest, FinishingADeletionRemovesTheRecordingAndItsLocalRows)
{
    addRecording("r1", "alice");
    addVesk("v1", "r1", "alice");
    addRecording("r2", "alice");
    // The recording is marked first, as in a real deletion, and the mark itself is an intent row
    // that has to disappear at the end.
    runTask(repo->markDeleting("r1"));
    runTask(repo->recordFile({"f1", "alice", QStringLiteral("r1"), PodcastAssetKind::audio, "wav"}, 1, true));
    exec("INSERT INTO podcast_extra_assets (id, owner_id, recording_id, kind, extension) VALUES "
         "('e1', 'alice', 'r1', 'audio', 'wav')");
    // After this the queue holds just what finishDeleting adds.
    clearQueue();
    runTask(repo->finishDeleting("r1"));
    EXPECT_EQ(ids(all("SELECT id FROM recordings")), QStringList{"r2"});
    // The inventory, the extra assets and the intent are local tables: their rows are gone too,
    // but they add no change for the server.
    for (const char *table : {"vesks", "local_podcast_files", "podcast_extra_assets", "podcast_sync_intent"})
        EXPECT_TRUE(all(QStringLiteral("SELECT id FROM %1").arg(QString::fromLatin1(table))).isEmpty()) << table;
    const auto changes = queued();
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[0].op, "DELETE");
    EXPECT_EQ(changes[0].table, "vesks");
    EXPECT_EQ(changes[1].table, "recordings");
    // Both deletes share one transaction, source first and recording second, so neither can be
    // queued without the other.
    EXPECT_EQ(changes[0].tx, changes[1].tx);
    EXPECT_EQ(runTask(repo->getRecordings()).size(), 1);
}

TEST_F(FilesRepositoryTest, CopySignalsFollowTheTablesTheyRead)
{
    addRecording("r1", "alice", {{"created_at", "2026-01-01 00:00:00"}});
    clearQueue();
    auto copies = repo->watchCopies();
    auto arrivals = repo->watchArrivals();
    // The callbacks count results and ignore the rows, since the test is about when a watch fires.
    int copySignals = 0;
    int arrivalSignals = 0;
    copies->listen([&](const sync::Rows &) { ++copySignals; });
    arrivals->listen([&](const sync::Rows &) { ++arrivalSignals; });
    // Each watch delivers one first result by itself, so the counts start at 1 and not at 0.
    ASSERT_TRUE(waitUntil([&] { return copySignals == 1 && arrivalSignals == 1; }));
    // Moves the timers five times by 50 ms and lets the event loop run after each step, so that a
    // result that is due has the chance to arrive before a count is checked.
    const auto settle = [&] {
        for (int i = 0; i < 5; ++i) {
            timers.advance(50ms);
            QCoreApplication::processEvents();
        }
    };

    runTask(repo->recordFile({"f1", "alice", QStringLiteral("r1"), PodcastAssetKind::audio, "wav"}, 10));
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return copySignals == 2;
    }));
    runTask(repo->completeMigration()); // a table neither reads
    // Settling before the check gives an unwanted signal the time to show up; without it the count
    // would be 2 in any case.
    settle();
    EXPECT_EQ(copySignals, 2);
    exec("UPDATE recordings SET title = 'x' WHERE id = 'r1'"); // arrivals: same ids and times
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return copySignals == 3;
    }));
    // Still 1 after the new file and the new title. The arrivals watch compares what it read, so a
    // change that leaves its rows equal is not passed on.
    EXPECT_EQ(arrivalSignals, 1);
    // A new recording changes the list of ids, which is the kind of change the arrivals watch is
    // there to report.
    addRecording("r2", "alice");
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return arrivalSignals == 2;
    }));
}

// The working-copy reaper, the per-recording purge and the one-time
// migration of the legacy attachment queues, over a small database.
#include "app/models/attachment_state.h"
#include "app/repositories/podcast_files_repository.h"
#include "app/repositories/vesk_repository.h"
#include "app/services/app_logger.h"
#include "app/services/editor_handle_invalidator.h"
#include "app/services/storage/app_paths.h"
#include "app/services/storage/attachment_migration.h"
#include "app/services/storage/local_audio_normalizer.h"
#include "app/services/storage/recording_local_files.h"
#include "app/services/storage/working_copy_reaper.h"

#include "../repositories/repository_fixture.h"

#include <QDir>
#include <QFile>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Creates missing parent folders and replaces existing content. The QFile destructor closes the
// file on return, so the bytes are on hand for the code under test. A failed ASSERT leaves only
// this helper, not the calling test.
void writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Sorted names of the regular files directly in the folder. Subfolders such as channel_probes are
// left out, and so are hidden files, because QDir::Hidden is not set. A missing folder gives an
// empty list.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Adds to the temporary root a captured log and a reset editor hook. Both are static state, and
// the log callback captures this, so TearDown must replace it before the fixture is destroyed.
class HousekeepingTest : public RepositoryFixture {
public:
    void SetUp() override
    {
        RepositoryFixture::SetUp();
        AppPaths::setRootOverride(m_root.path());
        EditorHandleInvalidator::resetForTesting();
        AppLogger::setOutput([this](const QString &line) { log << line; });
    }
    void TearDown() override
    {
        AppPaths::setRootOverride(QString());
        EditorHandleInvalidator::resetForTesting();
        AppLogger::setOutput({});
    }
    QString root() const { return m_root.path(); }
    QString copies() const { return root() + "/audio_working_copies"; }

    QTemporaryDir m_root = makeTempDir();
    QStringList log;
};

TEST(WorkingCopyNameTest, ParsesOnlyIdSizeAndTimeNames)
{
    struct Case {
        QString name;
        std::optional<QString> key;
        qint64 mtime;
    };
    // Names are read from the right: the last two fields must be numbers, size and time, and
    // whatever precedes them is the key, underscores included. So "a_b_c_d_5_6.wav" gives key
    // "a_b_c_d" and time 6, and "__1_2.wav" leaves "_". A trailing ".tmp" is accepted, a leading
    // dot is not.
    const QList<Case> cases = {
        {"rec1_file1_100_1000.wav", "rec1_file1", 1000},
        {"rec1_file1_100_1000.wav.tmp", "rec1_file1", 1000},
        {"a_b_c_d_5_6.wav", "a_b_c_d", 6},
        {"rec1_file1.wav", std::nullopt, 0},
        {"notes.txt", std::nullopt, 0},
        {"rec1_file1_x_1000.wav", std::nullopt, 0},
        {".rec1_file1_1_2.wav", std::nullopt, 0},
        {"__1_2.wav", "_", 2},
    };
    for (const Case &c : cases) {
        const auto parsed = WorkingCopyName::parse(c.name);
        // Comparing presence first makes it valid to dereference c.key below whenever parsed holds
        // a value.
        ASSERT_EQ(parsed.has_value(), c.key.has_value()) << c.name.toStdString();
        if (parsed) {
            EXPECT_EQ(parsed->key, *c.key);
            EXPECT_EQ(parsed->mtimeMs, c.mtime);
        }
    }
}

TEST_F(HousekeepingTest, ReaperKeepsTheNewestGenerationOfLiveRecordingsAndWhatTheEditorHolds)
{
    const QString older = copies() + "/rec1_file1_100_1000.wav";
    const QString newer = copies() + "/rec1_file1_120_2000.wav";
    // Every file is 7 bytes long, so the byte count in the summaries can be checked. The last two
    // names do not parse as working copies.
    for (const QString &name : {older, newer, copies() + "/rec1_file1.wav", copies() + "/notes.txt"})
        writeFile(name, QByteArray(7, 'a'));

    // No recordings at all: nothing is touched.
    EXPECT_TRUE(WorkingCopyReaper::reapWorkingCopies({}, std::nullopt, copies()).skipped);
    // A folder that does not exist is reported as skipped, not as a pass that found nothing.
    EXPECT_TRUE(WorkingCopyReaper::reapWorkingCopies({"rec1"}, std::nullopt, root() + "/none").skipped);
    // The editor holds rec1: both generations stay.
    EXPECT_EQ(WorkingCopyReaper::reapWorkingCopies({"rec1"}, QString("rec1"), copies()), (ReapSummary{0, 0, false}));
    EXPECT_EQ(filesIn(copies()).size(), 4);
    // Only the older generation goes.
    EXPECT_EQ(WorkingCopyReaper::reapWorkingCopies({"rec1"}, std::nullopt, copies()), (ReapSummary{1, 7, false}));
    EXPECT_FALSE(QFileInfo::exists(older));
    // rec1 is gone while another recording lives: its last copy goes too, odd names stay.
    EXPECT_EQ(WorkingCopyReaper::reapWorkingCopies({"rec2"}, std::nullopt, copies()).reaped, 1);
    EXPECT_EQ(filesIn(copies()), QStringList({"notes.txt", "rec1_file1.wav"}));
}

TEST_F(HousekeepingTest, ReaperDropsChannelProbesOfFilesThatNoLongerExist)
{
    const QString probes = copies() + "/channel_probes";
    const QString attachments = root() + "/attachments";
    writeFile(attachments + "/a1.wav");
    writeFile(attachments + "/a2.wav");
    // A probe's file name is derived from the path of its audio file. Both names are taken while
    // the two sources still exist; a2.wav is removed only afterwards.
    const QString live = probes + "/" + channelVerdictCacheName(attachments + "/a1.wav");
    const QString stale = probes + "/" + channelVerdictCacheName(attachments + "/a2.wav");
    writeFile(live, "{}");
    writeFile(stale, "{}");
    writeFile(probes + "/keep.txt");
    QFile::remove(attachments + "/a2.wav");

    // A source folder that cannot be listed stops the step before any delete.
    writeFile(root() + "/not_a_folder");
    // With an incomplete list of sources, probes of existing audio would look stale. One bad
    // folder among the sources is therefore enough to skip the whole step.
    EXPECT_TRUE(WorkingCopyReaper::reapChannelProbes(probes, {copies(), root() + "/not_a_folder"}).skipped);
    EXPECT_TRUE(QFileInfo::exists(stale));

    // Only the probe of a2.wav goes, and its content "{}" accounts for the 2 bytes.
    EXPECT_EQ(WorkingCopyReaper::reapChannelProbes(probes, {copies(), attachments}), (ReapSummary{1, 2, false}));
    // keep.txt is not a probe and stays. The list is sorted, so the expected order relies on the
    // probe name coming before "keep.txt".
    EXPECT_EQ(filesIn(probes), QStringList({QFileInfo(live).fileName(), "keep.txt"}));
}

TEST_F(HousekeepingTest, ReaperPassReadsRecordingsAsksTheEditorAndSweepsDiscards)
{
    writeFile(copies() + "/rec1_f_1_1000.wav");
    writeFile(copies() + "/rec1_f_1_2000.wav");
    writeFile(copies() + "/gone_f_1_1000.wav");
    QDir().mkpath(root() + "/.discarded-abc/x");

    // Empty database: the working copies survive.
    runTask(WorkingCopyReaper::run(*db));
    // Even gone_f stays, because an empty recordings table is no proof that a recording was
    // deleted; it could just as well not be filled yet.
    EXPECT_EQ(filesIn(copies()).size(), 3);

    addRecording("rec1", "alice");
    // The hook stands in for an editor that has rec1 loaded. The pass awaits it, which is why it
    // is a coroutine.
    EditorHandleInvalidator::setLoadedRecordingHook([]() -> QCoro::Task<std::optional<QString>> { co_return "rec1"; });
    runTask(WorkingCopyReaper::run(*db));
    // gone_f has no recording in the table and is removed, while rec1 keeps both generations
    // because the editor reports it as loaded.
    EXPECT_EQ(filesIn(copies()), QStringList({"rec1_f_1_1000.wav", "rec1_f_1_2000.wav"}));
    // The folder had a subfolder in it, so the sweep has to delete recursively.
    EXPECT_FALSE(QFileInfo::exists(root() + "/.discarded-abc"));

    EditorHandleInvalidator::resetForTesting();
    // Without the hook nothing holds rec1, and the usual rule applies: the generation from time
    // 1000 goes and the one from 2000 stays.
    runTask(WorkingCopyReaper::run(*db));
    EXPECT_EQ(filesIn(copies()), QStringList({"rec1_f_1_2000.wav"}));
}

TEST_F(HousekeepingTest, PurgeRemovesEveryPayloadTranscriptAndSourceRowOfTheRecording)
{
    addRecording("r1", "alice", {{"veskproj_file_id", "p1"}, {"working_state_file_id", ""}, {"transcript_file_id", "t1"}});
    // The audio file on disk is named after the last part of the key, so "u/a1.wav" leads to
    // attachments/a1.wav.
    addVesk("v1", "r1", "alice", {{"audio_key", "u/a1.wav"}, {"units_file_id", "n1"}});
    addRecording("r2", "alice");
    addVesk("v2", "r2", "alice", {{"audio_key", "u/a2.wav"}});
    const QString att = root() + "/attachments";
    // The partial file a1.wav.part-3 must go along with a1.wav. n1x.bin merely begins with the id
    // n1 and must stay, so matching by bare prefix would be wrong. a2.wav belongs to the other
    // recording.
    for (const QString name : {"a1.wav", "a1.wav.part-3", "n1.bin", "p1.bin", "h1.wav", "a2.wav", "n1x.bin"})
        writeFile(att + "/" + name);
    // h1.wav is named by no row of r1; this manifest is the only link between it and the
    // recording. The number in the list is there to be ignored.
    writeFile(att + "/" + healedAudioManifestName("r1"), R"(["h1", 5])");
    writeFile(root() + "/transcripts/t1.json");

    VeskRepository vesks(*db);
    runTask(purgeLocalFilesForRecording(*db, vesks, "alice", "r1", root()));
    EXPECT_EQ(filesIn(att), QStringList({"a2.wav", "n1x.bin"}));
    EXPECT_EQ(filesIn(root() + "/transcripts"), QStringList());
    EXPECT_TRUE(all("SELECT id FROM vesks WHERE recording_id = 'r1'").isEmpty());
    // The row of r2 is the one left, so the deletion is limited to the purged recording.
    EXPECT_EQ(all("SELECT id FROM vesks").size(), 1);
}

TEST_F(HousekeepingTest, HealedAudioManifestReadsStringsAndIsAlwaysDeleted)
{
    const QString att = root() + "/attachments";
    // Neither the manifest nor its folder exists at this point, which counts as having no ids and
    // is not an error.
    EXPECT_EQ(runTask(consumeHealedAudioIds(att, "r1")), QStringList());
    // Strings are kept and the number 3 is passed over. A JSON object and broken JSON both give an
    // empty list, and the manifest is deleted in all three cases, so a bad one is not read again.
    for (const auto &[content, expected] : QList<std::pair<QByteArray, QStringList>>{
             {R"(["a", "b", 3])", {"a", "b"}}, {R"({"a":1})", {}}, {"[broken", {}}}) {
        writeFile(att + "/" + healedAudioManifestName("r1"), content);
        EXPECT_EQ(runTask(consumeHealedAudioIds(att, "r1")), expected) << content.constData();
        EXPECT_FALSE(QFileInfo::exists(att + "/" + healedAudioManifestName("r1")));
    }
    // Out of the four calls just one logs this message.
    EXPECT_EQ(log.filter("Unreadable healed-audio manifest").size(), 1);
}

class MigrationTest : public HousekeepingTest {
public:
    // The id doubles as the filename. The table name is inserted with arg because SQL cannot bind
    // identifiers; the values are bound as usual.
    void legacy(const QString &table, const QString &id, int state)
    {
        exec(QStringLiteral("INSERT INTO %1 (id, filename, state) VALUES (?, ?, ?)").arg(table), {id, id, state});
    }
    sync::Row attachment(const QString &id)
    {
        // value(0) returns a default Row when nothing matches, which lets a test check for a
        // missing attachment with isEmpty.
        return all("SELECT * FROM podcast_attachments WHERE id = ?", {id}).value(0);
    }
    QVariant remoteSafe(const QString &id)
    {
        // -1 marks a file whose remote copy is unproven. With no row the result is an invalid
        // QVariant, whose toInt is 0 and so differs from -1.
        return all("SELECT remote_safe FROM local_podcast_files WHERE id = ?", {id}).value(0).value("remote_safe");
    }
};

TEST_F(MigrationTest, LegacyQueueRowsAndLocalFilesMoveIntoTheMediaQueueOnce)
{
    addRecording("r1", "alice", {{"transcript_file_id", "t1"}});
    addVesk("v1", "r1", "alice", {{"audio_key", "u/a1.wav"}, {"units_file_id", "n1"}});
    addRecording("r2", "alice", {{"transcript_file_id", "t2"}});
    writeFile(root() + "/attachments/a1.wav", "12345");
    writeFile(root() + "/attachments/h1.wav", "123");
    writeFile(root() + "/attachments/" + healedAudioManifestName("r1"), R"(["h1"])");
    // The rows cover each path: a1 is an upload with its file, n1 an upload without one, t1 a
    // delete, and t2 a finished row without a file. h1 is the reverse: a file with no queue row,
    // known only through the manifest.
    legacy("vesk_attachments_queue", "a1", 0);
    legacy("vesk_attachments_queue", "n1", 0);
    legacy("project_attachments_queue", "t1", 2);
    legacy("project_attachments_queue", "t2", 3);

    PodcastFilesRepository files(*db, "alice");
    AttachmentMigration migration(files, root());
    runTask(migration.run());

    const int upload = attachmentStateCode(AttachmentState::queuedUpload);
    const int del = attachmentStateCode(AttachmentState::queuedDelete);
    const int synced = attachmentStateCode(AttachmentState::synced);
    // Queued upload with its file: size kept, not proven remote.
    EXPECT_EQ(attachment("a1").value("state").toInt(), upload);
    // The size is that of the file on disk, the five bytes of "12345"; the legacy row was inserted
    // without one.
    EXPECT_EQ(attachment("a1").value("size").toLongLong(), 5);
    EXPECT_EQ(attachment("a1").value("has_synced").toInt(), 0);
    EXPECT_NE(remoteSafe("a1").toInt(), -1);
    // Queued upload whose file is gone: no size, still a local path.
    EXPECT_EQ(attachment("n1").value("state").toInt(), upload);
    EXPECT_TRUE(attachment("n1").value("size").isNull());
    EXPECT_FALSE(attachment("n1").value("local_uri").toString().isEmpty());
    // Queued delete without a file.
    EXPECT_EQ(attachment("t1").value("state").toInt(), del);
    EXPECT_TRUE(attachment("t1").value("local_uri").isNull());
    // A file with no legacy row: synced, remote state unproven; the healed id becomes an extra asset.
    EXPECT_EQ(attachment("h1").value("state").toInt(), synced);
    EXPECT_EQ(attachment("h1").value("has_synced").toInt(), 1);
    // has_synced is 1 although nothing confirms an upload, so the -1 here is what keeps the doubt
    // on record.
    EXPECT_EQ(remoteSafe("h1").toInt(), -1);
    EXPECT_EQ(all("SELECT id FROM podcast_extra_assets").size(), 1);
    // The migration reads the manifest but leaves it in place, unlike consumeHealedAudioIds, which
    // deletes it.
    EXPECT_TRUE(QFileInfo::exists(root() + "/attachments/" + healedAudioManifestName("r1")));
    // A synced legacy row without a file is dropped; r2 is not wanted locally.
    EXPECT_TRUE(attachment("t2").isEmpty());
    // r1 has files and pending rows here and is switched on for local keeping. The only trace of
    // r2 was the dropped row t2.
    EXPECT_TRUE(runTask(files.isEnabled("r1")));
    EXPECT_FALSE(runTask(files.isEnabled("r2")));
    EXPECT_TRUE(all("SELECT id FROM vesk_attachments_queue UNION ALL SELECT id FROM project_attachments_queue").isEmpty());
    EXPECT_TRUE(runTask(files.migrationComplete()));

    // A second run for the owner does nothing.
    exec("DELETE FROM podcast_attachments");
    // With the new table emptied and a fresh legacy row added, a second migration could not go
    // unnoticed: it would fill the one and clear the other. The completion mark set by the first
    // run prevents both.
    legacy("vesk_attachments_queue", "a1", 0);
    runTask(migration.run());
    EXPECT_TRUE(all("SELECT id FROM podcast_attachments").isEmpty());
    EXPECT_EQ(all("SELECT id FROM vesk_attachments_queue").size(), 1);
}

TEST_F(MigrationTest, AManifestThatIsNoListOfIdsIsSkippedNotFatal)
{
    addRecording("r1", "alice", {{"transcript_file_id", "t1"}});
    // This is valid JSON but an object, not a list. The migration logs it once, goes on and still
    // records itself as complete, so one bad manifest does not block the owner.
    writeFile(root() + "/attachments/" + healedAudioManifestName("r1"), R"({"h1": true})");
    PodcastFilesRepository files(*db, "alice");
    // The temporary AttachmentMigration lives until the end of this statement, and runTask
    // finishes the coroutine within it.
    runTask(AttachmentMigration(files, root()).run());
    EXPECT_TRUE(runTask(files.migrationComplete()));
    EXPECT_EQ(log.filter("Skipping unreadable healed-audio manifest").size(), 1);
}

} // namespace

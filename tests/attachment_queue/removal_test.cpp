// Giving up local copies: the proof, removal, restore, the resumable
// permanent deletion (also after the deleting process was killed), the wipe
// check and the clean-up after a full disk.
#include "queue_fixture.h"

#include "app/models/local_tables.h"
#include "app/services/engine/completion.h"

#include <QProcess>

using namespace corvane;
using namespace corvane::testing;
namespace st = sync::attachment_row_state;

namespace {

// Same mapping as the storage class uses, so objects put on the test server get the type name that
// belongs to their kind.
QString typeOf(const char *kind) { return presignTypeName(PodcastRemoteStorage::presignType(QString::fromLatin1(kind))); }

// Every write fails with ENOSPC while the flag is set.
class FullDisk final : public AtomicLocalStorage {
public:
    // The flag is shared, so a test can still change it after the storage has been handed over to
    // the queue.
    FullDisk(QString root, std::shared_ptr<bool> full) : AtomicLocalStorage(std::move(root)), m_full(std::move(full)) {}
    QCoro::Task<qint64> saveFile(const QString &name, ByteStream data) override
    {
        // The check comes before the base class is called, so a refused save writes nothing. As
        // this is a coroutine, the exception is kept in the task and reaches whoever awaits it,
        // not the caller that creates it.
        if (*m_full)
            throw std::system_error(ENOSPC, std::generic_category(), ("Could not write " + name).toStdString());
        co_return co_await AtomicLocalStorage::saveFile(name, std::move(data));
    }

private:
    std::shared_ptr<bool> m_full;
};

} // namespace

// Builds podcasts that may be removed, lists the tables that still mention a recording, and turns
// a refusal into a value that a test can compare.
class RemovalTest : public QueueFixture {
public:
    // A podcast whose audio and transcript are on this device and proven.
    void provenPodcast(const QString &rec)
    {
        // The ids follow from the recording: rec-1 gets audio rec-1-a and transcript rec-1-t. The
        // tests address files and inventory rows by these names.
        addPodcast(rec, rec + "-a", rec + "-t");
        writeLocal("attachments/" + rec + "-a.wav", "audio");
        writeLocal("transcripts/" + rec + "-t.json", "{}");
        // The sizes match the bytes written above, 5 for "audio" and 2 for "{}". The last argument
        // records the file as proven, which the tests see as remote_safe = 1.
        drive(files->recordFile(PodcastAsset{rec + "-a", "alice", rec, PodcastAssetKind::audio, "wav"}, 5, true));
        drive(files->recordFile(PodcastAsset{rec + "-t", "alice", rec, PodcastAssetKind::transcript, "json"}, 2, true));
    }
    QStringList rowsOf(const QString &rec)
    {
        // Returns the names of the tables that still hold a row for the recording, so an empty
        // list means that none of the seven has a trace and a failed comparison names the
        // leftovers. Most tables have a recording_id column, recordings and podcast_sync_intent
        // use the recording's id as their key, and podcast_attachments has it only inside its JSON
        // metadata.
        QStringList out;
        const QList<std::pair<QString, QString>> checks = {
            {"recordings", "id = ?"},
            {"recording_contacts", "recording_id = ?"},
            {"vesks", "recording_id = ?"},
            {"local_podcast_files", "recording_id = ?"},
            {"podcast_extra_assets", "recording_id = ?"},
            {"podcast_sync_intent", "id = ?"},
            {"podcast_attachments", "json_extract(meta_data, '$.recording') = ?"}};
        for (const auto &[table, where] : checks)
            if (!all("SELECT * FROM " + table + " WHERE " + where, {rec}).isEmpty())
                out << table;
        return out;
    }
    // Has three results: nullopt when the operation went through, false when it was refused for a
    // reason other than an unverified legacy copy, and true when such a copy was the reason. Other
    // exceptions pass through and fail the test. The argument is a callable, not a finished task,
    // so that creating the task also happens inside the try block.
    template<typename Op>
    std::optional<bool> blocked(Op op)
    {
        try {
            drive(op());
        } catch (const LocalCopyRemovalBlocked &e) {
            return e.legacyUnverified;
        }
        return std::nullopt;
    }
};

TEST_F(RemovalTest, RemoveRefusesAPodcastWithUnsentWork)
{
    struct Case {
        const char *name;
        std::function<void(RemovalTest &)> arrange;
    };
    // Each entry changes one thing about a podcast that is otherwise proven. The list covers
    // database changes, a journal file, the editor's hook, and inventory rows that are unproven or
    // gone.
    const QList<Case> cases = {
        {"a queued change", [](RemovalTest &t) { t.exec("UPDATE recordings SET title = 'new' WHERE id = 'rec-1'"); }},
        {"a saved-files journal", [](RemovalTest &t) { t.writeLocal("attachments/pending_saved_files_rec-1.json", "[]"); }},
        {"unsaved engine changes",
         [](RemovalTest &) {
             EditorHandleInvalidator::setPendingWorkHook([](QString id) -> QCoro::Task<bool> { co_return id == "rec-1"; });
         }},
        {"an unproven file", [](RemovalTest &t) { t.exec("UPDATE local_podcast_files SET remote_safe = 0 WHERE id = 'rec-1-a'"); }},
        {"a file without inventory", [](RemovalTest &t) { t.exec("DELETE FROM local_podcast_files WHERE id = 'rec-1-t'"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the last round left so that provenPodcast can build rec-1 afresh. Deleting
        // from the ps_data__ tables, which lie beneath PowerSync's views, keeps this clean-up
        // itself out of the upload queue.
        exec("DELETE FROM ps_data__recordings");
        exec("DELETE FROM ps_data__vesks");
        exec("DELETE FROM local_podcast_files");
        QFile::remove(path("attachments/pending_saved_files_rec-1.json"));
        // The hook is static, so without this the one set by the engine case would still answer
        // for rec-1 in the rounds after it.
        EditorHandleInvalidator::resetForTesting();
        provenPodcast("rec-1");
        // One queue serves all rounds and is started in the first, after the podcast exists. This
        // also shows that a refusal leaves the queue usable for the next call.
        if (!queue) {
            makeQueue();
            drive(queue->init());
        }
        // The obstacle appears only after the start, so remove() has to find it at the time of the
        // call.
        c.arrange(*this);
        // A refusal must change nothing: the podcast stays enabled, its audio stays on disk and
        // syncing goes on.
        EXPECT_EQ(blocked([&] { return queue->remove("rec-1"); }), std::optional<bool>(false));
        EXPECT_TRUE(enabled("rec-1"));
        EXPECT_TRUE(QFileInfo::exists(path("attachments/rec-1-a.wav")));
        EXPECT_TRUE(queue->fileQueue().isSyncing());
    }
}

TEST_F(RemovalTest, WorkFinishingAfterSyncWasStoppedDoesNotStartItAgainUntilTheNextInit)
{
    provenPodcast("rec-1");
    makeQueue();
    drive(queue->init());
    ASSERT_TRUE(queue->fileQueue().isSyncing());

    // A removal holds the chain on its check; a retry waits behind it.
    const auto gate = Completion::create();
    bool checking = false;
    // The hook reports no pending work, so it delays the removal without refusing it. Setting the
    // flag before the wait tells the test that the removal is inside its check.
    EditorHandleInvalidator::setPendingWorkHook([gate, &checking](QString) -> QCoro::Task<bool> {
        checking = true;
        co_await gate->wait();
        co_return false;
    });
    // QCoro tasks start at once and run to their first suspension, so both calls are under way
    // before either is driven. Awaiting the first here would hang, as the gate is still closed.
    auto removing = queue->remove("rec-1");
    auto retrying = queue->retryUploads("rec-1");
    // Without this wait the sync could be stopped before the removal reached its check, and the
    // test would not cover work that finishes afterwards.
    ASSERT_TRUE(waitFor([&] { return checking; }));

    // Sign-out stops syncing before its wipe; then the chain runs on.
    queue->disposeWatchers();
    gate->complete();
    drive(std::move(removing));
    drive(std::move(retrying));
    // The removal still takes effect, but syncing stays off, unlike a removal on a running queue,
    // which leaves it on.
    EXPECT_FALSE(enabled("rec-1"));
    EXPECT_FALSE(queue->fileQueue().isSyncing());

    drive(queue->init());
    EXPECT_TRUE(queue->fileQueue().isSyncing());
}

TEST_F(RemovalTest, RemoveDeletesEveryFileOfAProvenPodcast)
{
    provenPodcast("rec-1");
    writeLocal("audio_working_copies/rec-1_rec-1-a_5_100.wav", "wc");
    // Shares the text rec-1 with the removed podcast but belongs to rec-10. Matching on "rec-1_"
    // with the underscore spares it, while matching on "rec-1" would delete it.
    writeLocal("audio_working_copies/rec-10_x_1_2.wav", "other");
    writeLocal("attachments/healed_audio_ids_rec-1.json", "[]");
    // Adds a third inventory row beside audio and transcript, so the empty result below also
    // covers working copies.
    drive(files->recordFile(PodcastAsset{"wc-1", "alice", "rec-1", PodcastAssetKind::workingCopy, "wav"}, 2));
    makeQueue();
    drive(queue->init());
    // The test has put no object on the server yet, so the recorded proof is enough for this
    // removal.
    drive(queue->remove("rec-1"));
    EXPECT_FALSE(QFileInfo::exists(path("attachments/rec-1-a.wav")));
    EXPECT_FALSE(QFileInfo::exists(path("transcripts/rec-1-t.json")));
    EXPECT_FALSE(QFileInfo::exists(path("audio_working_copies/rec-1_rec-1-a_5_100.wav")));
    EXPECT_TRUE(QFileInfo::exists(path("audio_working_copies/rec-10_x_1_2.wav")));
    EXPECT_FALSE(QFileInfo::exists(path("attachments/healed_audio_ids_rec-1.json")));
    EXPECT_TRUE(all("SELECT * FROM local_podcast_files WHERE recording_id = 'rec-1'").isEmpty());
    // The intent row outlives a removal, with enabled 0 as the user's choice and cleanup_pending 0
    // because the files are gone. A permanent deletion drops the row as well.
    EXPECT_EQ(intent("rec-1")->value("enabled").toInt(), 0);
    EXPECT_EQ(intent("rec-1")->value("cleanup_pending").toInt(), 0);
    EXPECT_TRUE(queue->fileQueue().isSyncing());

    // A recording id with a slash and a blank names its working copies a_b_c_...
    exec("INSERT INTO podcast_sync_intent (id, owner_id, enabled) VALUES ('a/b c', 'alice', 1)");
    writeLocal("audio_working_copies/a_b_c_f_1_2.wav", "wc");
    // Has a "d" where the prefix "a_b_c_" has its last underscore, so it belongs to another
    // recording and must stay.
    writeLocal("audio_working_copies/a_b_cd_f_1_2.wav", "wc");
    // This id has an intent row but no recording and no inventory, and its removal must still go
    // through and clear the working copy.
    drive(queue->remove("a/b c"));
    EXPECT_FALSE(QFileInfo::exists(path("audio_working_copies/a_b_c_f_1_2.wav")));
    EXPECT_TRUE(QFileInfo::exists(path("audio_working_copies/a_b_cd_f_1_2.wav")));

    // Restored, the files come back through downloads.
    putRemote(typeOf("audio"), "rec-1-a", "wav", 500);
    putRemote(typeOf("transcript"), "rec-1-t", "json", 10);
    drive(queue->restore("rec-1"));
    EXPECT_TRUE(enabled("rec-1"));
    // A finished download counts as proof, since the bytes came from the server, so both rows end
    // at 1.
    ASSERT_TRUE(waitFor([&] { return remoteSafeOf("rec-1-a") == 1 && remoteSafeOf("rec-1-t") == 1; }));
}

TEST_F(RemovalTest, LegacyCopiesAreVerifiedAgainstTheRemoteStore)
{
    provenPodcast("rec-1");
    provenPodcast("rec-2");
    // remote_safe has three states in these tests: 1 is proven, 0 is unproven, and -1 marks a
    // legacy copy whose state is not known. Only the audio is changed, so the transcripts stay
    // proven and the outcome depends on the audio alone.
    exec("UPDATE local_podcast_files SET remote_safe = -1 WHERE id IN ('rec-1-a', 'rec-2-a')");
    // rec-1's audio is on the server byte for byte; rec-2's is not there.
    const QString source = dir.filePath("legacy.wav");
    {
        // The inner scope closes the file, and so flushes it, before the server reads it. Its five
        // bytes equal the ones provenPodcast wrote on the device.
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("audio");
    }
    ASSERT_TRUE(cloudServer->objects().putFromFile("alice", typeOf("audio"), "rec-1-a", "wav", "audio/wav", source));
    makeQueue();
    drive(queue->init());
    drive(queue->remove("rec-1"));
    EXPECT_FALSE(enabled("rec-1"));
    // True tells the caller that the obstacle is an unverified legacy copy and not unsent work.
    EXPECT_EQ(blocked([&] { return queue->remove("rec-2"); }), std::optional<bool>(true));
    // A failed check leaves the state at -1 and does not turn it into 0.
    EXPECT_EQ(remoteSafeOf("rec-2-a"), -1);
    EXPECT_TRUE(QFileInfo::exists(path("attachments/rec-2-a.wav")));
}

TEST_F(RemovalTest, RemoveAllRemovesNoneWhenOneIsUnsafe)
{
    for (int i = 1; i <= 5; ++i)
        provenPodcast(QString("rec-%1").arg(i));
    // The unsafe podcast is neither first nor last, so code that checked and removed one podcast
    // at a time would lose some before it met rec-4, in either direction. All have to be checked
    // before the first is touched.
    exec("UPDATE local_podcast_files SET remote_safe = 0 WHERE id = 'rec-4-a'");
    makeQueue();
    drive(queue->init());
    EXPECT_EQ(blocked([&] { return queue->removeAll(); }), std::optional<bool>(false));
    for (int i = 1; i <= 5; ++i) {
        EXPECT_TRUE(enabled(QString("rec-%1").arg(i)));
        EXPECT_TRUE(QFileInfo::exists(path(QString("attachments/rec-%1-a.wav").arg(i))));
    }
    exec("UPDATE local_podcast_files SET remote_safe = 1 WHERE id = 'rec-4-a'");
    drive(queue->removeAll());
    for (int i = 1; i <= 5; ++i)
        EXPECT_FALSE(enabled(QString("rec-%1").arg(i)));
}

TEST_F(RemovalTest, AnInterruptedRemovalIsFinishedByTheNextStartAndByRestore)
{
    provenPodcast("rec-1");
    provenPodcast("rec-2");
    // Marks the podcast as disabled with its clean-up pending but deletes no file, which is the
    // state of a removal that stopped after its first step.
    drive(files->setEnabled("rec-1", false, true));
    drive(files->setEnabled("rec-2", false, true));
    makeQueue();
    drive(queue->init());
    EXPECT_FALSE(QFileInfo::exists(path("attachments/rec-1-a.wav")));
    EXPECT_EQ(intent("rec-1")->value("cleanup_pending").toInt(), 0);

    // restore finishes a removal marked after the start, then wants the copy again.
    writeLocal("attachments/rec-2-a.wav", "audio");
    drive(files->recordFile(PodcastAsset{"rec-2-a", "alice", "rec-2", PodcastAssetKind::audio, "wav"}, 5, true));
    drive(files->setEnabled("rec-2", false, true));
    // The old files must go before the podcast is enabled again. No object is on the server in
    // this test, so the audio can't have been downloaded anew, and its absence below proves that
    // the clean-up ran.
    drive(queue->restore("rec-2"));
    EXPECT_FALSE(QFileInfo::exists(path("attachments/rec-2-a.wav")));
    EXPECT_TRUE(enabled("rec-2"));
    EXPECT_EQ(intent("rec-2")->value("cleanup_pending").toInt(), 0);
}

TEST_F(RemovalTest, PermanentDeletionLeavesNoRowOrFileAndClearsTheEditorsPendingFiles)
{
    provenPodcast("rec-1");
    // Gives the recording a podcast_attachments row, so the JSON lookup in rowsOf has something
    // that the deletion must clear.
    drive(files->adoptAttachment(PodcastAsset{"rec-1-a", "alice", "rec-1", PodcastAssetKind::audio, "wav"}, true, true,
                                 st::synced));
    // This file has no inventory row, so the deletion has to learn of it from
    // podcast_extra_assets.
    exec("INSERT INTO podcast_extra_assets (id, owner_id, recording_id, kind, extension) "
         "VALUES ('extra-1', 'alice', 'rec-1', 'audio', 'wav')");
    writeLocal("attachments/extra-1.wav", "x");
    writeLocal("audio_working_copies/rec-1_x_1_2.wav", "wc");
    insertRow("recording_contacts", {{"id", "link-1"}, {"recording_id", "rec-1"}, {"contact_id", "c1"}, {"owner_id", "alice"}});
    QStringList cleared;
    PodcastAttachmentQueueImpl::Options options;
    options.clearPendingSavedFiles = [&cleared](QString id, std::shared_ptr<EditorFileQueue>) -> QCoro::Task<void> {
        cleared << id;
        co_return;
    };
    QStringList parked;
    makeQueue(options);
    // The deletion is handed over as work, so a parker has to await it or nothing gets deleted.
    // Both parameters are taken by value because the coroutine may suspend while the work runs.
    queue->setRecordingParker([&parked](QString id, std::function<QCoro::Task<void>()> work) -> QCoro::Task<void> {
        parked << id;
        co_await work();
    });
    drive(queue->init());
    drive(queue->permanentlyDeleteRecording("rec-1"));
    EXPECT_EQ(rowsOf("rec-1"), QStringList());
    EXPECT_EQ(cleared, QStringList{"rec-1"});
    EXPECT_EQ(parked, QStringList{"rec-1"});
    for (const QString file : {"attachments/rec-1-a.wav", "transcripts/rec-1-t.json", "attachments/extra-1.wav",
                               "audio_working_copies/rec-1_x_1_2.wav"})
        EXPECT_FALSE(QFileInfo::exists(path(file))) << file.toStdString();
    // The deletion is queued for the server.
    const auto changes = queued();
    // The local rows are gone, yet the DELETE has to stay in the upload queue, or the server would
    // keep the recording.
    EXPECT_TRUE(std::any_of(changes.begin(), changes.end(), [](const QueuedChange &c) {
        return c.table == "recordings" && c.id == "rec-1" && c.op == "DELETE";
    }));
    EXPECT_TRUE(queue->fileQueue().isSyncing());
}

TEST_F(RemovalTest, ADeletionKilledHalfWayIsFinishedAtTheNextStart)
{
    provenPodcast("rec-1");
    provenPodcast("rec-2");
    drive(files->adoptAttachment(PodcastAsset{"rec-1-a", "alice", "rec-1", PodcastAssetKind::audio, "wav"}, true, true,
                                 st::synced));
    const QString dbPath = db->path();
    // The child process opens the same database file, so this process closes its own connection
    // first. The path was copied beforehand because db is gone afterwards.
    runTask(db->close());
    db.reset();
    files.reset();

    QProcess child;
    child.start(QCoreApplication::applicationDirPath() + "/attachment_queue_deleter",
                {dbPath, root(), "alice", "rec-1", "2"});
    ASSERT_TRUE(child.waitForFinished(30000));
    // CrashExit shows that the child was really cut off. A normal exit would mean that the
    // deletion had run to its end and left nothing to resume.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();

    db = std::make_unique<sync::SyncDatabase>(dbPath, localTables(), clock, timers, transport);
    runTask(db->initialize());
    files = std::make_shared<PodcastFilesRepository>(*db, "alice");
    // Killed between its file deletes: the intent still says "deleting".
    EXPECT_EQ(intent("rec-1")->value("delete_pending").toInt(), 1);
    // The rows are still there although file deletes had begun, so the next start can tell what
    // belongs to the recording.
    EXPECT_FALSE(rowsOf("rec-1").isEmpty());

    makeQueue();
    drive(queue->init());
    EXPECT_EQ(rowsOf("rec-1"), QStringList());
    EXPECT_FALSE(QFileInfo::exists(path("attachments/rec-1-a.wav")));
    EXPECT_FALSE(QFileInfo::exists(path("transcripts/rec-1-t.json")));
    // rec-2 is the control: finishing one deletion must not touch another podcast.
    EXPECT_TRUE(QFileInfo::exists(path("attachments/rec-2-a.wav")));
    EXPECT_TRUE(enabled("rec-2"));
}

TEST_F(RemovalTest, WipeIsRefusedWhileAnythingWaitsToUpload)
{
    provenPodcast("rec-1");
    makeQueue();
    drive(queue->init());
    // Shows that a proven podcast alone doesn't block a wipe, so the refusals below come from what
    // each case adds.
    drive(queue->ensureSafeToWipe());

    struct Case {
        const char *name;
        std::function<void(RemovalTest &)> arrange;
        std::function<void(RemovalTest &)> undo;
    };
    // The three cases put waiting work in three different places: the change queue, the avatar
    // table and the old attachments table. None of them is the podcast queue's own table, so the
    // check has to look beyond it.
    const QList<Case> cases = {
        {"a queued change", [](RemovalTest &t) { t.addRecording("rec-x", kOwner, {{"title", "x"}}); },
         [](RemovalTest &t) { t.clearQueue(); }},
        {"a queued avatar upload",
         [](RemovalTest &t) {
             t.exec("INSERT INTO avatar_attachments (id, filename, local_uri, state, has_synced, meta_data) VALUES "
                    "('av', 'attachments/av.jpg', 'attachments/av.jpg', 1, 0, "
                    "'{\"owner\":\"alice\",\"kind\":\"avatar\",\"ext\":\"jpg\"}')");
         },
         [](RemovalTest &t) { t.exec("DELETE FROM avatar_attachments"); }},
        {"an unmigrated legacy upload",
         [](RemovalTest &t) {
             t.exec("INSERT INTO vesk_attachments_queue (id, filename, local_uri, state, has_synced) VALUES "
                    "('old', 'old.wav', 'old.wav', 0, 0)");
         },
         [](RemovalTest &t) { t.exec("DELETE FROM vesk_attachments_queue"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        EXPECT_EQ(blocked([&] { return queue->ensureSafeToWipe(); }), std::optional<bool>(false));
        // Undone within the round, so the next refusal can't be caused by this case. The last call
        // after the loop shows that the refusal doesn't stick.
        c.undo(*this);
    }
    drive(queue->ensureSafeToWipe());
}

TEST_F(RemovalTest, DiskFullStartsOneCleanupThatKeepsPodcastsWithUnsentWork)
{
    for (const QString rec : {"rec-a", "rec-b", "rec-c"}) {
        addPodcast(rec, rec + "-a", rec + "-t");
        putRemote(typeOf("audio"), rec + "-a", "wav", 4000);
        putRemote(typeOf("transcript"), rec + "-t", "json", 100);
    }
    // An edit that has not been sent makes rec-c the one podcast that the clean-up must not give
    // up.
    exec("UPDATE recordings SET title = 'edited' WHERE id = 'rec-c'");
    auto full = std::make_shared<bool>(true);
    PodcastAttachmentQueueImpl::Options options;
    // The factory shares the flag with the test, so the listener below can end the shortage inside
    // the running queue.
    options.makeLocalStorage = [full](QString root) { return std::make_unique<FullDisk>(root, full); };
    makeQueue(options);
    QList<PodcastSyncNotice> notices;
    auto listening = queue->listenNotices([&](const PodcastSyncNotice &n) {
        notices << n;
        *full = false; // space was freed
    });
    drive(queue->init());
    ASSERT_TRUE(waitFor([&] { return !notices.isEmpty(); }));
    // Three podcasts with two files each give up to six downloads that can fail on the full disk.
    // Waiting on after the first notice shows that they lead to one clean-up, not one per failure.
    settle();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first(), (PodcastSyncNotice{false, 1}));
    EXPECT_FALSE(enabled("rec-a"));
    EXPECT_FALSE(enabled("rec-b"));
    EXPECT_TRUE(enabled("rec-c"));
    EXPECT_FALSE(queue->remoteStorage().isCancelAll());
    // Downloads are accepted again: the protected podcast gets its files.
    ASSERT_TRUE(waitFor([&] { return remoteSafeOf("rec-c-a") == 1; }, 40000));
    // Space is free again, but rec-a was disabled by the clean-up and so isn't downloaded.
    EXPECT_FALSE(QFileInfo::exists(path("attachments/rec-a-a.wav")));
    EXPECT_EQ(notices.size(), 1);
}

TEST_F(RemovalTest, ADeletionThatCannotFinishStaysMarkedWithoutBlockingTheStart)
{
    provenPodcast("rec-1");
    // Sets the mark that a deletion begun earlier would have left, so init has to take it up.
    drive(files->markDeleting("rec-1"));
    PodcastAttachmentQueueImpl::Options options;
    // The co_return after the throw can't be reached but makes the lambda a coroutine, so the
    // exception arrives when the task is awaited.
    options.clearPendingSavedFiles = [](QString, std::shared_ptr<EditorFileQueue>) -> QCoro::Task<void> {
        throw std::runtime_error("journal locked");
        co_return;
    };
    makeQueue(options);
    drive(queue->init());
    EXPECT_TRUE(queue->fileQueue().isSyncing());
    // The mark survives the failure, so a later start can try again. Clearing it here would leave
    // the recording half deleted.
    EXPECT_EQ(intent("rec-1")->value("delete_pending").toInt(), 1);
    EXPECT_TRUE(log.join("\n").contains("Could not finish deleting recording rec-1"));
}

// The podcast queue against corvane-cloud: wanted files download and are
// proven, unwanted and cancelled ones never land, a missing remote object
// holds the podcast's downloads and releases them on the timer, saved files
// are queued with their inventory row in one transaction, imports are
// staged, downloads reach the disk in the background (and one that never did
// is fetched again), and the editing session's waits.
#include "queue_fixture.h"

#include "app/services/storage/unsynced_files.h"

#include <QSignalSpy>

#include <atomic>
#include <mutex>

using namespace corvane;
using namespace corvane::testing;
namespace st = sync::attachment_row_state;

namespace {

QString typeOf(const char *kind) { return presignTypeName(PodcastRemoteStorage::presignType(QString::fromLatin1(kind))); }

const QString kRec = QStringLiteral("rec-1");
const QString kAudio = QStringLiteral("aud-1");
const QString kTranscript = QStringLiteral("tr-1");

} // namespace

class PodcastQueueTest : public QueueFixture {};

TEST_F(PodcastQueueTest, WantedFilesDownloadAndAreProvenWhileUnwantedOnesNeverLand)
{
    addPodcast(kRec, kAudio, kTranscript);
    addPodcast("rec-2", "aud-2", "tr-2", /*wanted*/ false);
    const QByteArray audio = putRemote(typeOf("audio"), kAudio, "wav", 300000);
    const QByteArray transcript = putRemote(typeOf("transcript"), kTranscript, "json", 2000);
    putRemote(typeOf("audio"), "aud-2", "wav", 1000);
    putRemote(typeOf("transcript"), "tr-2", "json", 1000);

    makeQueue();
    drive(queue->init());
    ASSERT_TRUE(waitFor([&] { return remoteSafeOf(kAudio) == 1 && remoteSafeOf(kTranscript) == 1; }));
    EXPECT_EQ(readLocal("attachments/aud-1.wav"), audio);
    EXPECT_EQ(readLocal("transcripts/tr-1.json"), transcript);
    EXPECT_EQ(stateOf(kAudio), st::synced);
    EXPECT_EQ(attachment(kAudio)->value("has_synced").toInt(), 1);
    settle();
    EXPECT_FALSE(attachment("aud-2"));
    EXPECT_FALSE(QFileInfo::exists(path("attachments/aud-2.wav")));
    EXPECT_TRUE(QDir(path("attachments")).entryList({"*.part-*"}, QDir::Files).isEmpty());

    // Once everything is present, the tracker is told of no missing file.
    EXPECT_TRUE(queue->missingRecordings().isEmpty());
}

TEST_F(PodcastQueueTest, ACancelledDownloadNeverLandsAndResumesAfterTheNextStart)
{
    addPodcast(kRec, kAudio, kTranscript);
    const QByteArray audio = putRemote(typeOf("audio"), kAudio, "wav", 24 * 1024 * 1024);
    putRemote(typeOf("transcript"), kTranscript, "json", 100);
    makeQueue();
    drive(queue->init());
    // Stop while the large file is under way.
    ASSERT_TRUE(waitFor([&] { return queue->remoteStorage().openDownloads() > 0; }));
    queue->disposeWatchers();
    settle();
    EXPECT_FALSE(QFileInfo::exists(path("attachments/aud-1.wav")));
    EXPECT_TRUE(QDir(path("attachments")).entryList({"*.part-*"}, QDir::Files).isEmpty());
    EXPECT_NE(remoteSafeOf(kAudio), 1);

    drive(queue->init());
    ASSERT_TRUE(waitFor([&] { return remoteSafeOf(kAudio) == 1; }, 20000));
    EXPECT_EQ(readLocal("attachments/aud-1.wav"), audio);
}

TEST_F(PodcastQueueTest, AMissingRemoteHoldsThePodcastAndTheTimerReleasesIt)
{
    addPodcast(kRec, kAudio, kTranscript);
    putRemote(typeOf("transcript"), kTranscript, "json", 100);
    makeQueue();
    drive(queue->init());
    // The audio answers 404: the podcast's downloads are held for 30 s.
    ASSERT_TRUE(waitFor([&] {
        const auto i = intent(kRec);
        return i && !i->value("download_retry_at").isNull();
    }));
    ASSERT_TRUE(waitFor([&] { return !attachment(kAudio); }, 1000)); // archived, then purged
    settle();
    EXPECT_FALSE(attachment(kAudio)) << "a held file is not watched";
    EXPECT_EQ(remoteSafeOf(kTranscript), 1);

    // The object appears; without any call the hold ends and the file comes.
    const QByteArray audio = putRemote(typeOf("audio"), kAudio, "wav", 5000);
    ASSERT_TRUE(waitFor([&] { return remoteSafeOf(kAudio) == 1; }, 40000, 500));
    EXPECT_EQ(readLocal("attachments/aud-1.wav"), audio);
    EXPECT_TRUE(intent(kRec)->value("download_retry_at").isNull());
}

TEST_F(PodcastQueueTest, MissesForFiveMinutesFailTheDownloadUntilRetried)
{
    addPodcast(kRec, kAudio, kTranscript);
    putRemote(typeOf("transcript"), kTranscript, "json", 100);
    makeQueue();
    drive(queue->init());
    ASSERT_TRUE(waitFor(
        [&] {
            const auto i = intent(kRec);
            return i && i->value("download_error").toString() == QLatin1String("missing_remote");
        },
        PodcastFilesRepository::missingRemoteTerminalMs + 120000, 5000));
    putRemote(typeOf("audio"), kAudio, "wav", 5000);
    settle(90000, 5000);
    EXPECT_NE(remoteSafeOf(kAudio), 1) << "no attempts after the terminal miss";

    drive(queue->retryDownloads(kRec));
    ASSERT_TRUE(waitFor([&] { return remoteSafeOf(kAudio) == 1; }));
}

TEST_F(PodcastQueueTest, SaveFileQueuesTheUploadInOneTransactionWithItsInventoryRow)
{
    addPodcast(kRec, kAudio, kTranscript);
    exec("UPDATE ps_data__recordings SET data = json_set(data, '$.veskproj_file_id', 'proj-1') WHERE id = ?", {kRec});
    putRemote(typeOf("audio"), kAudio, "wav", 1000);
    putRemote(typeOf("transcript"), kTranscript, "json", 100);
    makeQueue();
    drive(queue->init());
    ASSERT_TRUE(waitFor([&] { return remoteSafeOf(kAudio) == 1; }));

    // A hook that fails rolls back both the queue entry and the inventory row.
    writeLocal("attachments/proj-1.bin", "project v1");
    AttachmentUpdateHook failing = [](sync::SqlContext &) { throw std::runtime_error("hook refused"); };
    EXPECT_THROW(drive(queue->saveFile("proj-1", 10, std::nullopt, failing)), std::exception);
    // (The file is referenced, so a download row may exist; no upload is queued.)
    EXPECT_NE(stateOf("proj-1"), st::queuedUpload);
    EXPECT_FALSE(inventory("proj-1"));

    bool hookRan = false;
    AttachmentUpdateHook marking = [&hookRan](sync::SqlContext &tx) {
        hookRan = tx.getOptional("SELECT id FROM local_podcast_files WHERE id = 'proj-1'", {}).has_value();
    };
    drive(queue->saveFile("proj-1", 10, std::nullopt, marking));
    EXPECT_TRUE(hookRan) << "the caller's hook sees the inventory row of the same transaction";
    ASSERT_TRUE(waitFor([&] { return stateOf("proj-1") == st::synced; }));
    EXPECT_EQ(remoteSafeOf("proj-1"), 1);
    EXPECT_TRUE(remoteExists(typeOf("project"), "proj-1", "bin"));
    EXPECT_EQ(readLocal("attachments/proj-1.bin"), QByteArray("project v1"));

    // A transcript is written back where it is read from.
    writeLocal("transcripts/tr-1.json", "{\"words\":[]}");
    drive(queue->saveFile(kTranscript, 12, std::nullopt, {}));
    ASSERT_TRUE(attachment(kTranscript));
    EXPECT_EQ(attachment(kTranscript)->value("local_uri").toString(), "transcripts/tr-1.json");
    EXPECT_FALSE(QFileInfo::exists(path("attachments/tr-1.json")));
    ASSERT_TRUE(waitFor([&] { return stateOf(kTranscript) == st::synced; }));

    // Nothing is queued for a podcast whose copy is not wanted, nor for a file no podcast references.
    drive(files->setEnabled(kRec, false));
    try {
        drive(queue->saveFile("proj-1", 10, std::nullopt, {}));
        ADD_FAILURE() << "saved a file of an unwanted podcast";
    } catch (const LocalCopyRemovalBlocked &e) {
        EXPECT_FALSE(e.legacyUnverified);
    }
    EXPECT_THROW(drive(queue->saveFile("nobody", 1, std::nullopt, {})), std::runtime_error);
}

TEST_F(PodcastQueueTest, StageImportPlacesTheSourceAndImportUploadedProvesIt)
{
    // The server has named the recording, and it has synced down.
    addPodcast("rec-new", "rec-new", "tr-new", false);
    exec("UPDATE ps_data__vesks SET data = json_set(data, '$.audio_ext', 'm4a')");
    makeQueue();
    drive(queue->init());
    const QString source = dir.filePath("picked.m4a");
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(70000, 'm'));
    }
    drive(queue->stageImport("rec-new", source, "m4a"));
    EXPECT_EQ(QFileInfo(path("attachments/rec-new.m4a")).size(), 70000);
    EXPECT_EQ(inventory("rec-new")->value("bytes").toLongLong(), 70000);
    EXPECT_EQ(remoteSafeOf("rec-new"), 0);
    EXPECT_TRUE(enabled("rec-new"));
    EXPECT_EQ(stateOf("rec-new"), st::synced);
    EXPECT_EQ(attachment("rec-new")->value("has_synced").toInt(), 0);
    EXPECT_FALSE(QFileInfo::exists(path("attachments/rec-new.m4a.import-part")));
    drive(queue->importUploaded("rec-new"));
    EXPECT_EQ(remoteSafeOf("rec-new"), 1);

    // Staged before the recording's row has synced down: the copy is kept
    // through the passes that run meanwhile.
    drive(queue->stageImport("rec-early", source, "m4a"));
    queue->fileQueue().trigger();
    settle(31000, 1000);
    EXPECT_EQ(QFileInfo(path("attachments/rec-early.m4a")).size(), 70000);
    EXPECT_EQ(stateOf("rec-early"), st::synced);

    // A source that cannot be read leaves no part file behind.
    EXPECT_THROW(drive(queue->stageImport("rec-bad", dir.filePath("gone.m4a"), "m4a")), std::system_error);
    EXPECT_FALSE(QFileInfo::exists(path("attachments/rec-bad.m4a.import-part")));
    EXPECT_FALSE(QFileInfo::exists(path("attachments/rec-bad.m4a")));
    // The failed import can be given up, so it blocks nothing.
    EXPECT_EQ(remoteSafeOf("rec-bad"), 0);
    drive(queue->discardImport("rec-bad"));
    EXPECT_FALSE(inventory("rec-bad"));
    EXPECT_FALSE(attachment("rec-bad"));
    EXPECT_FALSE(enabled("rec-bad"));
}

TEST_F(PodcastQueueTest, WaitForLocalCompletesOnArrivalAndFailsOnCancelOrTimeout)
{
    makeQueue();
    drive(queue->init());
    writeLocal("attachments/here.wav", "x");
    drive(queue->waitForLocal("attachments/here.wav"));

    // Completes once a change of the local copies finds the file there.
    addPodcast(kRec, kAudio, kTranscript, false);
    bool done = false;
    auto waiting = [](PodcastAttachmentQueueImpl *q, bool *done) -> QCoro::Task<void> {
        co_await q->waitForLocal("attachments/later.wav");
        *done = true;
    }(queue.get(), &done);
    settle();
    EXPECT_FALSE(done);
    writeLocal("attachments/later.wav", "y");
    drive(files->recordFile(PodcastAsset{"later", "alice", kRec, PodcastAssetKind::audio, "wav"}, 1));
    ASSERT_TRUE(waitFor([&] { return done; }));

    queue->cancelAllDownloads();
    EXPECT_THROW(drive(queue->waitForLocal("attachments/never.wav")), PodcastDownloadCancelled);

    drive(queue->init()); // clears the cancel-all flag
    try {
        drive(queue->waitForLocal("attachments/never.wav"), 200000, 1000);
        ADD_FAILURE() << "waited for ever";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf("Timed out"), -1) << e.what();
    }
}

// While the database holds background work back, a started queue follows
// nothing and transfers nothing; a stop meanwhile cancels the held start, and
// the release starts the one made last.
TEST_F(PodcastQueueTest, AStartHeldBackByTheDatabaseTransfersOnlyOnceReleased)
{
    addPodcast(kRec, kAudio, kTranscript);
    const QByteArray audio = putRemote(typeOf("audio"), kAudio, "wav", 3000);
    putRemote(typeOf("transcript"), kTranscript, "json", 200);
    makeQueue();

    db->holdBackgroundWork();
    drive(queue->init());
    queue->disposeWatchers();
    db->releaseBackgroundWork();
    settle();
    EXPECT_FALSE(attachment(kAudio)); // the stopped start never watched

    db->holdBackgroundWork();
    drive(queue->init());
    settle();
    EXPECT_FALSE(attachment(kAudio));
    db->releaseBackgroundWork();
    ASSERT_TRUE(waitFor([&] { return remoteSafeOf(kAudio) == 1 && remoteSafeOf(kTranscript) == 1; }));
    EXPECT_EQ(readLocal("attachments/aud-1.wav"), audio);
}

TEST_F(PodcastQueueTest, DownloadsAreSyncedOnceShownSavedFilesBeforeAndOneNeverSyncedIsFetchedAgain)
{
    // Each content sync, with the file its final path held at that moment.
    struct Syncs {
        std::mutex mutex;
        QList<std::pair<QString, std::optional<FileIdentity>>> seen;
        std::atomic_bool failAudio = true;
        QList<std::optional<FileIdentity>> of(const QString &name)
        {
            const std::lock_guard lock(mutex);
            QList<std::optional<FileIdentity>> found;
            for (const auto &[file, identity] : seen)
                if (file == name)
                    found << identity;
            return found;
        }
    };
    auto syncs = std::make_shared<Syncs>();
    PodcastAttachmentQueueImpl::Options options;
    options.makeLocalStorage = [syncs](QString root) {
        auto local = std::make_unique<AtomicLocalStorage>(std::move(root));
        local->onDiskSync = [syncs](DiskSync what, const QString &file) {
            if (what != DiskSync::content)
                return;
            {
                const std::lock_guard lock(syncs->mutex);
                syncs->seen.append({QFileInfo(file).fileName(), FileIdentity::ofPath(file)});
            }
            if (syncs->failAudio && file.endsWith("/aud-1.wav"))
                throw std::runtime_error("the disk went away");
        };
        return local;
    };
    const auto notes = [this] { return QDir(path(".unsynced")).entryList(QDir::Files | QDir::Hidden); };
    addPodcast(kRec, kAudio, kTranscript);
    const QByteArray audio = putRemote(typeOf("audio"), kAudio, "wav", 300000);
    putRemote(typeOf("transcript"), kTranscript, "json", 2000);
    makeQueue(options);
    drive(queue->init());
    ASSERT_TRUE(waitFor([&] { return remoteSafeOf(kAudio) == 1 && remoteSafeOf(kTranscript) == 1; }));
    drive(queue->localStorage().waitForBackgroundSyncs());
    // Shown first: the file synced is already the one in place.
    EXPECT_EQ(syncs->of("aud-1.wav"), QList{FileIdentity::ofPath(path("attachments/aud-1.wav"))});
    EXPECT_EQ(syncs->of("tr-1.json"), QList{FileIdentity::ofPath(path("transcripts/tr-1.json"))});
    EXPECT_EQ(notes().size(), 1); // the audio's sync failed

    // A file saved here is synced while the old one is still in place.
    const std::optional<FileIdentity> downloaded = FileIdentity::ofPath(path("transcripts/tr-1.json"));
    writeLocal("transcripts/tr-1.json", "{\"words\":[]}");
    drive(queue->saveFile(kTranscript, 12, std::nullopt, {}));
    ASSERT_EQ(syncs->of("tr-1.json").size(), 2);
    EXPECT_EQ(syncs->of("tr-1.json").last(), downloaded);
    EXPECT_NE(FileIdentity::ofPath(path("transcripts/tr-1.json")), downloaded);
    ASSERT_TRUE(waitFor([&] { return stateOf(kTranscript) == st::synced; }));

    // The next start drops the audio that never reached the disk, and it is fetched again.
    drive(queue->close());
    queue.reset();
    EXPECT_EQ(notes().size(), 1);
    // (A restart of the sync meanwhile may already have fetched it again, and failed to sync it again.)
    const qsizetype fetched = syncs->of("aud-1.wav").size();
    syncs->failAudio = false;
    makeQueue(options);
    drive(queue->init());
    // A fetch that failed in the run before may wait out its retry delay first.
    ASSERT_TRUE(waitFor([&] { return syncs->of("aud-1.wav").size() > fetched && remoteSafeOf(kAudio) == 1; },
                        120000, 500));
    drive(queue->localStorage().waitForBackgroundSyncs());
    EXPECT_EQ(readLocal("attachments/aud-1.wav"), audio);
    EXPECT_EQ(syncs->of("aud-1.wav").last(), FileIdentity::ofPath(path("attachments/aud-1.wav")));
    EXPECT_TRUE(notes().isEmpty());
    EXPECT_EQ(readLocal("transcripts/tr-1.json"), QByteArray("{\"words\":[]}"));
    EXPECT_EQ(syncs->of("tr-1.json").size(), 2);
}

TEST_F(PodcastQueueTest, InitFailsWhenAQueuedUploadLostItsFile)
{
    addPodcast(kRec, kAudio, kTranscript);
    drive(files->adoptAttachment(PodcastAsset{"proj-9", "alice", kRec, PodcastAssetKind::project, "bin"}, false, true,
                                 st::queuedUpload));
    makeQueue();
    EXPECT_THROW(drive(queue->init()), LocalUploadMissing);
}

TEST(StillSyncingAudioIdsTest, FindsOnlyTheUuidsAfterTheMarker)
{
    using attachment_queue_utils::stillSyncingAudioIds;
    const QString id = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
    EXPECT_EQ(stillSyncingAudioIds("Audio STILL Syncing: [" + id + "], not-a-uuid"), QSet<QString>({id}));
    EXPECT_EQ(stillSyncingAudioIds("EngineError(files still syncing: " + id + ")"), QSet<QString>({id}));
    EXPECT_TRUE(stillSyncingAudioIds("files missing: " + id).isEmpty());
    EXPECT_TRUE(stillSyncingAudioIds("still syncing " + id).isEmpty());
}

TEST(DiskFullTest, OnlyNoSpaceAndQuotaCount)
{
    const auto error = [](int code) {
        return std::make_exception_ptr(std::system_error(code, std::generic_category(), "write"));
    };
    EXPECT_TRUE(PodcastAttachmentQueueImpl::isDiskFull(error(ENOSPC)));
    EXPECT_TRUE(PodcastAttachmentQueueImpl::isDiskFull(error(EDQUOT)));
    EXPECT_FALSE(PodcastAttachmentQueueImpl::isDiskFull(error(39)));
    EXPECT_FALSE(PodcastAttachmentQueueImpl::isDiskFull(error(112)));
    EXPECT_FALSE(PodcastAttachmentQueueImpl::isDiskFull(std::make_exception_ptr(std::runtime_error("No space"))));
}

// The road from the processing service to the editor: a processed
// recording's files, downloaded by the podcast queue from corvane-cloud,
// make the recording ready, with its working copy made once by the real
// engine.
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/storage/app_paths.h"
#include "app/services/storage/recording_attachment_sync_service.h"
#include "tools/engine_fixtures/fixtures.h"

#include "queue_fixture.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Goes through PodcastRemoteStorage's own mapping, so the test's objects are stored under the same
// type names that the storage class uses for each kind.
QString typeOf(const char *kind) { return presignTypeName(PodcastRemoteStorage::presignType(QString::fromLatin1(kind))); }

class ReadinessThroughQueueTest : public QueueFixture {
public:
    static void SetUpTestSuite() { runTask(VeskEditorRuntime::ensureInitialized()); }
    void SetUp() override
    {
        QueueFixture::SetUp();
        // The override is static and so outlives a single test, which is why TearDown sets it
        // again. It has to be in place before a test reads AppPaths::workingCopies().
        AppPaths::setRootOverride(root());
    }
    void TearDown() override
    {
        // The watch comes from the service, and the service was built on the fixture's database,
        // clock and timers, so both go, in this order, before QueueFixture::TearDown.
        watch.reset();
        service.reset();
        QueueFixture::TearDown();
        AppPaths::setRootOverride(QString());
    }

    std::unique_ptr<RecordingReadinessService> service;
    std::unique_ptr<RecordingSnapshotWatch> watch;
};

} // namespace

TEST_F(ReadinessThroughQueueTest, AProcessedRecordingDownloadedByTheQueueBecomesReadyWithOneWorkingCopy)
{
    addPodcast("rec-1", "aud-1", "tr-1");
    // The processed source as the processing service leaves it: 44.1 kHz,
    // 16-bit, so the editor needs a working copy.
    engine::fixtures::RecordingSpec shape;
    shape.sampleRate = 44100;
    shape.channels = 2;
    // Two seconds at 44100 Hz are 88200 frames, or 352800 bytes of 16-bit stereo samples, which
    // keeps the real conversion short.
    shape.durationSeconds = 2.0;
    shape.music = false;
    const QString source = dir.filePath(QStringLiteral("processed.wav"));
    engine::fixtures::writeAudio(engine::fixtures::makeRecording(shape), engine::fixtures::Format::Wav16,
                                 source.toStdString());
    ASSERT_TRUE(cloudServer->objects().putFromFile(QStringLiteral("alice"), typeOf("audio"), QStringLiteral("aud-1"),
                                                  QStringLiteral("wav"), QStringLiteral("audio/wav"), source));
    putRemote(typeOf("transcript"), QStringLiteral("tr-1"), QStringLiteral("json"), 2000);

    // Service and watch exist before the queue, so that the first snapshot can show the recording
    // without its files.
    service = std::make_unique<RecordingReadinessService>(*db, files, root(), clock, timers);
    QList<RecordingAttachmentSyncSnapshot> seen;
    watch = service->watch(QStringLiteral("rec-1"));
    QObject::connect(watch.get(), &RecordingSnapshotWatch::snapshot,
                     [&](const RecordingAttachmentSyncSnapshot &s) { seen << s; });

    makeQueue();
    queue->setRecordingParker(service->recordingParker());
    drive(queue->init());

    ASSERT_TRUE(waitFor([&] { return !seen.isEmpty() && seen.last().isReady; }, 60000));
    EXPECT_FALSE(seen.first().isReady) << "not ready before the files arrived";
    // Readiness must not flicker: false, true, true passes and false, true, false fails. An empty
    // range would pass too, but the wait above has already proved one ready snapshot.
    const auto firstReady = std::find_if(seen.begin(), seen.end(), [](const auto &s) { return s.isReady; });
    EXPECT_TRUE(std::all_of(firstReady, seen.end(), [](const auto &s) { return s.isReady; }));
    EXPECT_EQ(seen.last().downloadedFileCount, 2);
    EXPECT_EQ(seen.last().normalizedFileCount, 1);

    settle();
    const QStringList copies = QDir(AppPaths::workingCopies()).entryList(QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    // Counts the job.start events whose phase is transcoding, each comparison adding 0 or 1. The
    // file count alone would miss a second conversion that wrote over the first copy.
    int conversions = 0;
    for (const auto &e : service->trace().events())
        for (const auto &[key, value] : e.data)
            conversions += e.event == QStringLiteral("job.start") && key == QStringLiteral("phase")
                           && value.toString() == QStringLiteral("transcoding");
    EXPECT_EQ(conversions, 1);
    EXPECT_EQ(runTask(service->resolveWorkingAudioPath(QStringLiteral("aud-1"), QStringLiteral("rec-1"),
                                                       path(QStringLiteral("attachments/aud-1.wav")))),
              AppPaths::workingCopies() + QLatin1Char('/') + copies.first());
}

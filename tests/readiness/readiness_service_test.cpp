// Readiness of a recording over real files and the real engine: snapshots,
// the working copy made once, retries at 2 s and 8 s, the terminal state,
// the three stall stages, resets, parking and wipes.
#include "app/services/engine/completion.h"
#include "app/services/storage/local_audio_normalizer.h"
#include "app/services/storage/recording_attachment_sync_service.h"
#include "platform/crash/crash_reporter.h"

#include "readiness_fixture.h"

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

class ReadinessServiceTest : public ReadinessFixture {
public:
    void SetUp() override
    {
        ReadinessFixture::SetUp();
        crash = std::make_unique<platform::CrashReporter>(clock, timers);
        crash->init(platform::CrashReportOptions{});
        platform::CrashReporter::setShared(crash.get());
        service = std::make_unique<RecordingReadinessService>(*db, files, root->path(), clock, timers);
    }
    void TearDown() override
    {
        service.reset();
        platform::CrashReporter::setShared(nullptr);
        crash.reset();
        ReadinessFixture::TearDown();
    }

    RecordingAttachmentSyncSnapshot snapshot(const QString &id = "r1") { return runTask(service->getSnapshot(id)); }

    int count(const QString &event, const QString &id = "r1") const
    {
        int n = 0;
        for (const auto &e : service->trace().events())
            n += e.event == event && e.recordingId == id;
        return n;
    }
    QVariant lastData(const QString &event, const QString &key) const
    {
        const auto &events = service->trace().events();
        for (auto it = events.crbegin(); it != events.crend(); ++it) {
            if (it->event != event)
                continue;
            for (const auto &[k, v] : it->data)
                if (k == key)
                    return v;
        }
        return {};
    }
    // Starts a run through a snapshot and waits until it has ended.
    RecordingAttachmentSyncSnapshot runOnce(const QString &id = "r1")
    {
        const int before = count("run.exit", id);
        snapshot(id);
        EXPECT_TRUE(waitUntil([&] { return count("run.exit", id) > before; }, 20s));
        return snapshot(id);
    }
    QList<platform::CrashEvent> reports() const { return crash->events(); }
    // Waits until the run's transcoding job has started (and, for a job the
    // engine registers, until the engine knows it).
    QString transcodingJob(bool registered)
    {
        EXPECT_TRUE(waitUntil([&] { return lastData("job.start", "phase").toString() == "transcoding"; }, 20s));
        const QString job = lastData("job.start", "job").toString();
        LocalAudioNormalizer normalizer;
        if (registered) {
            EXPECT_TRUE(waitUntil([&] { return normalizer.jobProgress(job).has_value(); }));
        }
        return job;
    }

    std::unique_ptr<platform::CrashReporter> crash;
    std::unique_ptr<RecordingReadinessService> service;
};

} // namespace

TEST_F(ReadinessServiceTest, AProcessedRecordingOnDiskBecomesReadyWithItsWorkingCopyMadeOnce)
{
    addPodcast("r1");
    const QString source = writeFiles("r1");

    // Watching from the start: once ready, no later snapshot says otherwise.
    auto watch = service->watch("r1");
    QList<RecordingAttachmentSyncSnapshot> seen;
    QObject::connect(watch.get(), &RecordingSnapshotWatch::snapshot,
                     [&](const RecordingAttachmentSyncSnapshot &s) { seen << s; });
    ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty() && seen.last().isReady; }, 20s));
    processEventsFor(100ms); // whatever else was on its way
    const auto firstReady = std::find_if(seen.begin(), seen.end(), [](const auto &s) { return s.isReady; });
    EXPECT_TRUE(std::all_of(firstReady, seen.end(), [](const auto &s) { return s.isReady; }));

    const auto ready = snapshot();
    EXPECT_TRUE(ready.isEnabled);
    EXPECT_EQ(ready.downloadedFileCount, 2);
    EXPECT_EQ(ready.totalFileCount, 2);
    EXPECT_FALSE(ready.isNormalizing);
    EXPECT_EQ(ready.normalizedFileCount, 1);
    EXPECT_EQ(ready.totalNormalizationCount, 1);
    EXPECT_EQ(ready.normalizationFraction, 1.0);

    const QStringList copies = QDir(AppPaths::workingCopies()).entryList(QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(copies.first().startsWith("r1_r1a_"));
    const QString copy = AppPaths::workingCopies() + "/" + copies.first();
    EXPECT_EQ(runTask(service->resolveWorkingAudioPath("r1a", "r1", source)), copy);
    EXPECT_EQ(runTask(service->resolveWorkingAudioPath("other", "r1", source)), source);

    // More snapshots start no further run.
    snapshot();
    snapshot();
    EXPECT_EQ(count("run.start"), 1);
    EXPECT_EQ(count("job.start"), 2); // the scan and the one conversion

    // After a restart the run finds the copy on disk and keeps it as it is.
    const qint64 madeAt = fileMtimeMs(copy);
    watch.reset();
    service = std::make_unique<RecordingReadinessService>(*db, files, root->path(), clock, timers);
    EXPECT_TRUE(runOnce().isReady);
    EXPECT_EQ(fileMtimeMs(copy), madeAt);
    EXPECT_EQ(QDir(AppPaths::workingCopies()).entryList(QDir::Files).size(), 1);
}

TEST_F(ReadinessServiceTest, ASnapshotThatFinishesAfterANewerOneIsDropped)
{
    // Each computation waits at its own gate, so the test decides the order
    // in which they finish.
    QList<std::shared_ptr<Completion>> gates;
    int started = 0;
    auto watch = service->watch("r1", [&](QString) -> QCoro::Task<RecordingAttachmentSyncSnapshot> {
        const int n = ++started;
        auto gate = Completion::create();
        gates << gate;
        co_await gate->wait();
        RecordingAttachmentSyncSnapshot s;
        s.isReady = n > 1; // the older computation saw the recording before it was ready
        co_return s;
    });
    QList<bool> delivered;
    QObject::connect(watch.get(), &RecordingSnapshotWatch::snapshot,
                     [&](const RecordingAttachmentSyncSnapshot &s) { delivered << s.isReady; });
    ASSERT_TRUE(waitUntil([&] { return started >= 1; }));
    const int first = started;
    emit service->changed();
    ASSERT_TRUE(waitUntil([&] { return started > first; }));
    const int computations = started;
    gates.last()->complete();
    gates.first()->complete();
    for (auto &gate : gates)
        gate->complete();
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, QList<bool>{true}) << computations << " computations";
}

TEST_F(ReadinessServiceTest, WhatKeepsARecordingFromBeingReady)
{
    addPodcast("off", false);
    writeFiles("off");
    addPodcast("half");
    writeFiles("half");
    QFile::remove(path("transcripts/halft.json"));
    addPodcast("canon");
    const QString canonical = writeFiles("canon", 48000, true);

    const auto off = snapshot("off");
    EXPECT_FALSE(off.isEnabled);
    EXPECT_FALSE(off.isReady);
    const auto half = snapshot("half");
    EXPECT_EQ(half.downloadedFileCount, 1);
    EXPECT_FALSE(half.isReady);
    EXPECT_EQ(count("run.start", "off") + count("run.start", "half"), 0);

    // A source already in the working format needs no copy: it is its own path.
    const auto canon = runOnce("canon");
    EXPECT_TRUE(canon.isReady);
    EXPECT_EQ(canon.totalNormalizationCount, 0);
    EXPECT_EQ(canon.normalizationFraction, std::nullopt);
    EXPECT_EQ(runTask(service->resolveWorkingAudioPath("canona", "canon", "fallback")), canonical);

    // A file whose attachment row waits for download is not present yet.
    const PodcastAsset transcript{"canont", "alice", QStringLiteral("canon"), PodcastAssetKind::transcript, "json"};
    exec("INSERT INTO podcast_attachments (id, filename, state, meta_data) VALUES (?, ?, 0, ?)",
         {transcript.id, transcript.filename(), transcript.metadata()});
    EXPECT_FALSE(snapshot("canon").isReady);
}

TEST_F(ReadinessServiceTest, FailuresAreRetriedAfterTwoAndEightSecondsAndTheThirdIsTerminal)
{
    addPodcast("r1");
    writeFiles("r1");
    writeBytes("attachments/r1a.wav", QByteArray(4096, 'x')); // no audio the engine can read

    auto first = runOnce();
    EXPECT_FALSE(first.normalizationFailed);
    EXPECT_FALSE(first.isReady);
    EXPECT_EQ(count("run.fail"), 1);

    // Within each back-off a snapshot starts nothing; at its end the retry
    // timer wakes the watchers, whose snapshot starts the next run.
    auto watch = service->watch("r1");
    RecordingAttachmentSyncSnapshot retried;
    int runs = 1;
    for (const auto delay : {2000ms, 8000ms}) {
        timers.advance(delay - 1ms);
        snapshot();
        EXPECT_EQ(count("run.start"), runs);
        EXPECT_EQ(lastData("run.skip", "reason").toString(), "backoff");
        timers.advance(1ms);
        ++runs;
        ASSERT_TRUE(waitUntil([&] { return count("run.exit") == runs; }, 20s));
        EXPECT_EQ(count("run.start"), runs);
        retried = snapshot();
    }
    EXPECT_TRUE(retried.normalizationFailed);
    EXPECT_FALSE(retried.normalizationStalled);

    // Terminal: no more runs, however long we wait.
    timers.advance(60s);
    snapshot();
    EXPECT_EQ(count("run.start"), 3);
    EXPECT_EQ(lastData("run.skip", "reason").toString(), "terminal");

    const auto sent = reports();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent.last().fingerprint, (QStringList{"audio-normalization", "failed"}));
    EXPECT_EQ(sent.last().tags.value("subsystem"), "audio-normalization");
    EXPECT_EQ(sent.last().tags.value("normalization.outcome"), "failed");
    EXPECT_EQ(sent.last().contexts.value("normalization").toObject().value("attempts").toInt(), 3);
    EXPECT_FALSE(sent.last().contexts.value("normalization_trace").toObject().value("events").toArray().isEmpty());
    EXPECT_TRUE(log.filter("Audio normalization failed for r1:r1a").size() == 3);

    // A retry asked for by the user lets the next snapshot run again.
    service->retryNormalization("r1");
    runOnce();
    EXPECT_EQ(count("run.start"), 4);
}

TEST_F(ReadinessServiceTest, EachStallStageCancelsTheJobOnceAndIsTerminalAtOnce)
{
    struct Case {
        const char *fault;
        bool registered;
        std::chrono::milliseconds quiet; // still running after this much fake time
        const char *reason;
    };
    const Case cases[] = {
        {"134=job:never-starts", false, 599750ms, "never started within 600s"},
        // Progress is first seen at the first tick (250 ms), then never moves.
        {"134=job:stalls:100", true, 90000ms, "no progress for 90s"},
        {"134=job:crawls", true, 7199750ms, "exceeded the 120m ceiling for a single file"},
    };
    int recording = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        const QString id = QStringLiteral("s%1").arg(++recording);
        addPodcast(id);
        writeFiles(id);
        const int reportsBefore = int(reports().size());
        EngineFaults faults(c.fault);
        const int exits = count("run.exit", id);
        snapshot(id);
        transcodingJob(c.registered);
        // A second and a third snapshot while it runs start nothing; the
        // repeated skip is counted, not kept.
        snapshot(id);
        snapshot(id);
        EXPECT_EQ(count("run.start", id), 1);
        EXPECT_EQ(count("run.skip", id), 1);

        timers.advance(c.quiet);
        EXPECT_EQ(count("job.stall", id), 0);
        EXPECT_TRUE(snapshot(id).isNormalizing);
        timers.advance(250ms);
        EXPECT_EQ(count("job.stall", id), 1);
        ASSERT_TRUE(waitUntil([&] { return count("run.exit", id) > exits; }, 20s));
        timers.advance(10s);
        EXPECT_EQ(count("job.stall", id), 1);

        const auto stalled = snapshot(id);
        EXPECT_TRUE(stalled.normalizationFailed);
        EXPECT_TRUE(stalled.normalizationStalled);
        EXPECT_EQ(lastData("job.stall", "reason").toString(), c.reason);
        ASSERT_EQ(int(reports().size()), reportsBefore + 1);
        const auto report = reports().last();
        EXPECT_EQ(report.fingerprint, (QStringList{"audio-normalization", "stalled", "transcoding"}));
        EXPECT_EQ(report.tags.value("normalization.outcome"), "stalled");
        const QJsonObject details = report.contexts.value("normalization").toObject();
        EXPECT_EQ(details.value("reason").toString(), c.reason);
        EXPECT_EQ(details.value("fileId").toString(), id + "a");
        EXPECT_EQ(details.value("phase").toString(), "transcoding");
        EXPECT_EQ(details.value("attempts").toInt(), 3);
        EXPECT_TRUE(log.filter("Cancelling stalled audio job for " + id + ":" + id + "a (transcoding): " + c.reason)
                        .size() == 1);
    }
}

TEST_F(ReadinessServiceTest, AResetDuringATranscodeDiscardsTheRunAndThenDeletesTheCopies)
{
    addPodcast("r1");
    writeFiles("r1");
    writeBytes("audio_working_copies/r1_old_1_2.wav", QByteArray(70000, 'w'));
    writeBytes("audio_working_copies/r2_keep_1_2.wav", QByteArray(70000, 'w'));
    {
        EngineFaults faults("134=job:stalls:5");
        snapshot();
        transcodingJob(true);
        runTask(service->resetForRecording("r1"));
    }
    EXPECT_EQ(count("job.cancel"), 1);
    EXPECT_EQ(count("run.fail"), 0);
    EXPECT_TRUE(reports().isEmpty());
    EXPECT_EQ(QDir(AppPaths::workingCopies()).entryList(QDir::Files), QStringList{"r2_keep_1_2.wav"});
    const auto after = snapshot(); // the reset's progress is gone: a new run starts
    EXPECT_EQ(count("run.start"), 2);
    EXPECT_FALSE(after.normalizationFailed);
    ASSERT_TRUE(waitUntil([&] { return count("run.exit") == 2; }, 20s));
    EXPECT_TRUE(snapshot().isReady);

    // A working copy deleted behind the service's back: the editor hears
    // "still syncing" and the next snapshot makes it again.
    const QString copy = runTask(service->resolveWorkingAudioPath("r1a", "r1", "src"));
    QFile::remove(copy);
    try {
        runTask(service->resolveWorkingAudioPath("r1a", "r1", "src"));
        ADD_FAILURE() << "a missing working copy must fail";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Working audio copy for r1a not available locally yet (still syncing)");
    }
    EXPECT_TRUE(runOnce().isReady);
    EXPECT_TRUE(QFileInfo::exists(copy));
}

TEST_F(ReadinessServiceTest, ParkedRecordingsAndAWipeHoldRunsOff)
{
    addPodcast("r1");
    writeFiles("r1");
    bool ranParked = false;
    auto parker = service->recordingParker();
    runTask(parker("r1", [&]() -> QCoro::Task<void> {
        snapshot();
        EXPECT_EQ(lastData("run.skip", "reason").toString(), "resetting");
        ranParked = true;
        co_return;
    }));
    EXPECT_TRUE(ranParked);
    EXPECT_EQ(count("run.start"), 0);

    service->forgetAllLocalState();
    snapshot();
    EXPECT_EQ(lastData("run.skip", "reason").toString(), "media-wiped");
    EXPECT_EQ(count("run.start"), 0);
    auto watch = service->watch("r1"); // a new watcher lifts the block
    EXPECT_TRUE(runOnce().isReady);

    // A wipe during a run: its outcome is dropped and nothing is counted.
    runTask(service->resetForRecording("r1"));
    {
        EngineFaults faults("134=job:stalls:5");
        snapshot();
        transcodingJob(true);
        service->forgetAllLocalState();
        ASSERT_TRUE(waitUntil([&] { return count("run.exit") == 2; }, 20s));
    }
    EXPECT_EQ(count("run.fail"), 0);
    EXPECT_TRUE(reports().isEmpty());
    const auto wiped = snapshot();
    EXPECT_FALSE(wiped.isReady);
    EXPECT_FALSE(wiped.isNormalizing);
}

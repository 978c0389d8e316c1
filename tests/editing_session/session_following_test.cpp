// An editing session following its recording's files: readiness and download
// snapshots into the state, automatic opening once ready, the deferral after
// a failed opening, the steps after loading and the detectors, on the real
// engine with a fake clock, fake readiness and the real download tracker.

#include "../engine_features/speech_double.h"
#include "app/attachments/download_tracker.h"
#include "app/services/engine/platform_assets.h"
#include "app/state/power_sync_state.h"
#include "app/state/recording/session_healing.h"
#include "app/state/recording/session_saving.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_corrections.h"
#include "app/state/recording/session_opening.h"
#include "app/services/quit/quit_save_flusher.h"
#include "auth_desktop/src/vesk_auth_client.h"
#include "engine_session_fixture.h"
#include "saved_files_fixture.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// One fixed id for the audio, so every session a test makes over the same world opens the same
// media.
constexpr auto kAudioId = "5f0c2a8e-1111-4c1a-9a0b-1234567890ab";

// Readiness the test sets by hand; watchers get every pushed snapshot.
class FakeReadiness final : public EditorReadiness {
public:
    // What getSnapshot answers. Setting it directly tells no watcher; only push does that.
    RecordingAttachmentSyncSnapshot current;
    int normalizationRetries = 0, resets = 0;

    QCoro::Task<RecordingAttachmentSyncSnapshot> getSnapshot(QString) override { co_return current; }
    // The caller owns the subscription through the returned token. The list keeps just a QPointer
    // to it, which turns null when the token is destroyed, so there is no call to unsubscribe.
    std::unique_ptr<QObject> watch(QString, SnapshotListener onSnapshot) override
    {
        auto token = std::make_unique<QObject>();
        QPointer<QObject> alive(token.get());
        m_listeners.append({alive, std::move(onSnapshot)});
        return token;
    }
    void retryNormalization(QString) override { ++normalizationRetries; }
    QCoro::Task<void> resetForRecording(QString) override
    {
        ++resets;
        co_return;
    }
    // Gives the fallback back unchanged, so the working audio is whatever path the caller passed
    // in.
    QCoro::Task<QString> resolveWorkingAudioPath(QString, QString, QString fallback) override { co_return fallback; }

    // Stores the snapshot before calling the listeners, so one that asks getSnapshot in return
    // sees the same values. Listeners run inside this call, and entries whose token is gone are
    // skipped.
    void push(RecordingAttachmentSyncSnapshot next)
    {
        current = next;
        for (const auto &[alive, listener] : m_listeners)
            if (alive)
                listener(next);
    }
    // Counts live tokens, not list entries, because entries stay after their token dies. Zero
    // therefore means that whoever watched has let its token go.
    int watchers() const
    {
        int n = 0;
        for (const auto &l : m_listeners)
            n += l.first ? 1 : 0;
        return n;
    }

private:
    QList<QPair<QPointer<QObject>, SnapshotListener>> m_listeners;
};

// Not ready means 1 of 3 files downloaded and normalisation a quarter done; ready means 3 of 3 and
// no normalisation running. The failure flags keep their defaults, and the tests set them where
// needed.
RecordingAttachmentSyncSnapshot snapshot(bool ready, bool enabled = true)
{
    RecordingAttachmentSyncSnapshot s;
    s.isEnabled = enabled;
    s.isReady = ready;
    s.totalFileCount = 3;
    s.downloadedFileCount = ready ? 3 : 1;
    s.isNormalizing = !ready;
    s.totalNormalizationCount = 1;
    // Left unset when ready, as the first test expects the state to hold no fraction once the
    // recording is synced.
    if (!ready)
        s.normalizationFraction = 0.25;
    return s;
}

// The signed-in user's token, as the sign-in client answers it.
class TokenClient final : public auth::VeskAuthClient {
public:
    QString token = QStringLiteral("tok-1");
    int asked = 0;
    QCoro::Task<void> initialize(auth::VeskAuthInitializationOptions) override { co_return; }
    QCoro::Task<auth::VeskAuthCredentials> login(QString, QMap<QString, QString>, QString, QString,
                                                 QStringList) override
    {
        throw std::runtime_error("no login here");
        // Never reached, but co_return makes this function a coroutine, so the exception ends up
        // in the returned task instead of leaving the call itself.
        co_return {};
    }
    // Set: the answer waits until it completes.
    std::shared_ptr<Completion> hold;
    QCoro::Task<auth::VeskAuthCredentials> credentials() override
    {
        // Counted before any waiting, so a test can tell that a request has arrived while its
        // answer is still held back.
        ++asked;
        // The local copy keeps the completion alive while this coroutine is suspended, even if the
        // test replaces hold meanwhile. The token is read after the wait, so the answer carries
        // its value at that moment.
        if (const auto held = hold)
            co_await held->wait();
        auth::VeskAuthCredentials c;
        c.accessToken = token;
        co_return c;
    }
    QCoro::Task<bool> hasValidCredentials() override { co_return true; }
    QCoro::Task<bool> clearCredentials() override { co_return true; }
};

// Gives each test one session over its own saved-files world. Time moves only through the fake
// timers and readiness only through FakeReadiness, while the engine and the download tracker are
// real.
class SessionFollowingTest : public EngineSessionTest {
protected:
    void SetUp() override
    {
        EngineSessionTest::SetUp();
        world.setUp();
        world.layOutMedia(path("speech.wav"), path("speech.json"), QString::fromLatin1(kAudioId));
        // Model files where an installation keeps them, so the detectors run.
        const QString assets = m_assets.path() + "/share/corvane-studio/app_assets/assets/";
        for (const QString &relative : {QStringLiteral("music_detect/crnn_conformer_noisehn.onnx.enc"),
                                       QStringLiteral("audio_enhancement/gtcrn_postfilter_silence.onnx.enc")}) {
            QDir().mkpath(QFileInfo(assets + relative).path());
            QFile f(assets + relative);
            f.open(QIODevice::WriteOnly);
            f.write("model");
        }
        PlatformAssets platform;
        // The bin folder need not exist; it places the executable beside the share folder filled
        // above, the layout in which the assets are looked up.
        platform.executableDir = m_assets.path() + "/bin";
        // Answers "not set" for every variable, so the environment of the machine running the
        // tests cannot steer the lookup.
        platform.environment = [](const char *) { return std::optional<QString>(); };
        setPlatformAssetsForTesting(platform);
        // The same value TokenClient hands out by default; the corrections test relies on the
        // match to see no unauthorized request.
        m_speech.accepted = {"tok-1"};
        m_session = makeSession();
    }
    void TearDown() override
    {
        // A test may already have closed its session or let it go, hence both checks. Closing has
        // to finish before the world is torn down, because a pending save still writes to it.
        if (m_session && !m_session->isClosed())
            runTask(m_session->closeAndWait());
        m_session.reset();
        // Takes back the override made in SetUp so that it does not reach the next test.
        setPlatformAssetsForTesting(std::nullopt);
        world.tearDown();
        EngineSessionTest::TearDown();
    }
    // Each call gives a fresh session over the same world, fakes and lists, which is how tests
    // play a restart. Its callbacks capture the fixture, so the session must not outlive it.
    std::unique_ptr<TranscriptEditCubit> makeSession()
    {
        auto session = std::make_unique<TranscriptEditCubit>(
            world.recordingId, EditorSessionEnvironment{&m_clock, &m_timers, &m_flusher,
                                                        [this](const EditorToast &t) { m_toasts << t; }, {}});
        EditorSyncDependencies deps;
        // One queue plays both roles, so world.queue->saved shows project files and detector files
        // alike.
        deps.veskQueue = deps.recordingQueue = world.queue;
        deps.veskRepository = world.vesks.get();
        deps.recordingRepository = world.recordings.get();
        deps.ownerId = QStringLiteral("owner-1");
        deps.attachmentSyncService = m_readiness;
        deps.downloadTracker = m_tracker;
        deps.auth = m_auth;
        deps.apiBaseUrl = QString::fromStdString(m_speech.baseUrl());
        session->setSyncDependencies(deps);
        session->listen(session.get(), [this](const TranscriptEditState &s) { m_snapshots << s; });
        return session;
    }
    const TranscriptEditState &state() const { return m_session->state(); }
    // The opening ends with the music separation, after the detectors.
    int separationsTraced() const
    {
        int n = 0;
        for (const QString &line : m_debug)
            n += line.startsWith("SEPARATION_TRACE onOpen") ? 1 : 0;
        return n;
    }
    // Waits for one more opening than the last call saw. The debug lines pile up over sessions, so
    // it compares totals: the first opening takes the count from 0 to 1, and a second session must
    // then bring it to 2. An opening that finished before the call still counts.
    bool opened()
    {
        const int before = m_separations;
        const bool done = waitUntil([&] {
            return bool(m_session->editorHandle()) && separationsTraced() > before && !state().isAnalyzingAudio
                   && m_session->saving().gate().isIdle();
        });
        // Counted anew rather than raised by one, so that traces already written are not taken for
        // a later opening.
        m_separations = separationsTraced();
        QCoreApplication::processEvents();
        return done;
    }
    // Waits until no save is running or queued at the gate. The result is dropped, so a wait that
    // gives up shows only in the checks that follow.
    void settle() { waitUntil([&] { return m_session->saving().gate().isIdle(); }); }

    SavedFilesWorld world;
    QTemporaryDir m_assets = makeTempDir();
    QuitSaveFlusher m_flusher{m_timers};
    std::shared_ptr<FakeReadiness> m_readiness = std::make_shared<FakeReadiness>();
    std::shared_ptr<DownloadTracker> m_tracker = std::make_shared<DownloadTracker>(m_clock, m_timers);
    std::shared_ptr<TokenClient> m_auth = std::make_shared<TokenClient>();
    engine::features::SpeechDouble m_speech;
    // Let go in TearDown, before the lists below, which its callbacks append to, are destroyed.
    std::unique_ptr<TranscriptEditCubit> m_session;
    // The trace total at the last opened() call, from which the next call measures.
    int m_separations = 0;
    // Every state in order, because a short-lived one such as the analysis mark may be gone by the
    // time a test reads state().
    QList<TranscriptEditState> m_snapshots;
    QList<EditorToast> m_toasts;
};

TEST_F(SessionFollowingTest, DownloadsShowInTheStateAndAReadyRecordingOpensByImportThenByProject)
{
    m_readiness->current = snapshot(false);
    runTask(m_session->opening().startSync());
    EXPECT_EQ(m_readiness->normalizationRetries, 1);
    EXPECT_EQ(state().syncStatus, SyncStatus::downloading);
    EXPECT_EQ(state().downloadedFileCount, 1);
    EXPECT_EQ(state().totalFileCount, 3);
    EXPECT_TRUE(state().isNormalizing);
    EXPECT_EQ(state().normalizationFraction, 0.25);
    EXPECT_TRUE(m_debug.contains("[podcast-sync] " + world.recordingId + " idle -> downloading"));

    // Download progress of the recording's files arrives through the tracker.
    m_tracker->expect({QStringLiteral("a"), QStringLiteral("b")}, world.recordingId);
    const auto a = m_tracker->start(QStringLiteral("a"), world.recordingId, 1000);
    a->report(250, 1000);
    m_timers.advance(200ms);
    EXPECT_EQ(state().bytesDownloaded, 250);
    EXPECT_EQ(state().downloadExpectedFiles, 2);
    EXPECT_EQ(state().activeDownloadFiles, 1);
    EXPECT_FALSE(state().bytesTotal.has_value()) << "b's size is not known yet";
    // Two files are expected but only a's 1000 bytes are known, so that sum is a lower bound and
    // the exact total stays empty.
    EXPECT_EQ(state().bytesTotalLowerBound, 1000);
    EXPECT_TRUE(state().downloadFraction.has_value());

    // A startSync while downloading changes nothing.
    runTask(m_session->opening().startSync());
    EXPECT_EQ(m_readiness->normalizationRetries, 1);

    // Ready twice while the first opening runs: one engine import.
    m_calls->clear();
    m_readiness->push(snapshot(true));
    m_readiness->push(snapshot(true));
    ASSERT_TRUE(opened());
    settle();
    EXPECT_EQ(m_calls->count("importRecording"), 1);
    EXPECT_FALSE(m_calls->contains("loadProject"));
    EXPECT_EQ(state().syncStatus, SyncStatus::synced);
    EXPECT_EQ(state().bytesDownloaded, 0) << "download fields reset once not downloading";
    EXPECT_FALSE(state().downloadFraction.has_value());
    EXPECT_FALSE(state().normalizationFraction.has_value());
    EXPECT_TRUE(m_calls->contains("setEnhancementModelPath"));
    EXPECT_TRUE(m_calls->contains("setTtsConfig"));
    EXPECT_GE(m_auth->asked, 1);
    const QString imported = world.column("veskproj_file_id");
    ASSERT_FALSE(imported.isEmpty());
    EXPECT_TRUE(world.queue->saved.contains(imported));

    // An edit; closing saves it.
    const auto handle = m_session->editorHandle();
    // Zero is passed on when no commit is active yet.
    const auto active = runTask(handle->getActiveCommitId());
    runTask(handle->deleteRangeAndCommit(1, 1, active.value_or(0)));
    m_session->scheduleDebouncedSave();
    // Taken after the edit and before closing, to be compared with what the reopened project
    // holds.
    const auto units = runTask(handle->getCurrentState()).size();
    runTask(m_session->closeAndWait());
    EXPECT_EQ(m_readiness->watchers(), 0) << "closing stops following";
    const QString saved = world.column("veskproj_file_id");
    EXPECT_NE(saved, imported);

    // After a restart the ready recording opens from its project with the edit.
    runTask(VeskEditorService::disposeSharedHandle());
    m_calls->clear();
    m_session = makeSession();
    runTask(m_session->opening().startSync());
    ASSERT_TRUE(opened());
    settle();
    EXPECT_EQ(m_calls->count("loadProject"), 1);
    EXPECT_FALSE(m_calls->contains("importRecording"));
    EXPECT_EQ(runTask(m_session->editorHandle()->getCurrentState()).size(), units);
    EXPECT_FALSE(m_session->isForeignVeskprojFileId(saved));
}

// A session let go while its opening from the project waits for the signed-in
// user's token: the opening resumes and touches nothing of the gone session
// (under the address sanitizer a touch fails the test) and loads nothing.
TEST_F(SessionFollowingTest, AnOpeningWhoseSessionGoesWhileItWaitsForTheTokenTouchesNothing)
{
    m_readiness->current = snapshot(true);
    runTask(m_session->opening().startSync());
    ASSERT_TRUE(opened());
    settle();
    runTask(m_session->closeAndWait());
    runTask(VeskEditorService::disposeSharedHandle());
    // The first opening was there to leave a project file on the row. Without one the next session
    // would import and never reach the wait this test needs.
    ASSERT_FALSE(world.column("veskproj_file_id").isEmpty());

    m_calls->clear();
    m_auth->hold = Completion::create();
    // Read before the new session exists, so that its first request is the one that raises the
    // count.
    const int asked = m_auth->asked;
    m_session = makeSession();
    runTask(m_session->opening().startSync());
    ASSERT_TRUE(waitUntil([&] { return m_auth->asked > asked; })) << "the project road asks for the token";
    // Destroyed without closing, while the opening is suspended inside credentials().
    m_session.reset();
    m_auth->hold->complete();
    // The expected outcome is that nothing happens, so there is no condition to wait for; a fixed
    // number of event rounds gives the resumed opening its chance to run.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(m_calls->contains("loadProject"));
}

TEST_F(SessionFollowingTest, SnapshotsGiveTheStatusAsATable)
{
    struct Case {
        const char *name;
        RecordingAttachmentSyncSnapshot snap;
        SyncStatus status;
    };
    // Differs from the "still coming" row only in isEnabled, so that flag alone turns downloading
    // into notDownloaded.
    RecordingAttachmentSyncSnapshot notWanted = snapshot(false, false);
    RecordingAttachmentSyncSnapshot failedDownload = snapshot(false);
    failedDownload.downloadFailed = true;
    RecordingAttachmentSyncSnapshot failedForGood = snapshot(false);
    failedForGood.normalizationFailed = true;
    const Case cases[] = {
        {"not wanted on this device", notWanted, SyncStatus::notDownloaded},
        {"a download failed", failedDownload, SyncStatus::error},
        {"normalisation failed for good", failedForGood, SyncStatus::error},
        {"still coming", snapshot(false), SyncStatus::downloading},
    };
    // One session takes the rows in turn, so each also checks that the flags of the row before are
    // gone: downloadFailed is true in the second row and must be false again in the third.
    for (const Case &c : cases) {
        m_readiness->current = c.snap;
        runTask(m_session->opening().startSync(true));
        EXPECT_EQ(state().syncStatus, c.status) << c.name;
        EXPECT_EQ(state().downloadFailed, c.snap.downloadFailed) << c.name;
        EXPECT_EQ(state().normalizationFailed, c.snap.normalizationFailed) << c.name;
    }
    EXPECT_FALSE(m_session->editorHandle()) << "none of them opens";
}

TEST_F(SessionFollowingTest, AFailedOpeningDefersReadySnapshotsForThirtySecondsAndRetriesAfterThirtyOne)
{
    // The row names a project file that was never stored, so the opening takes the project road
    // and fails with filesMissing instead of importing.
    world.exec(QStringLiteral("UPDATE recordings SET veskproj_file_id = ? WHERE id = ?"), {newUuid(), world.recordingId});
    m_readiness->current = snapshot(true);
    runTask(m_session->opening().startSync());
    ASSERT_TRUE(waitUntil([&] { return state().projectInitError.has_value(); }));
    EXPECT_EQ(state().projectInitError->kind, ProjectInitErrorKind::filesMissing);
    EXPECT_EQ(state().syncStatus, SyncStatus::error);
    m_calls->clear();

    // 10 s later a ready snapshot arms the retry instead of reopening.
    m_timers.advance(10s);
    m_readiness->push(snapshot(true));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_session->initGeneration(), 1);
    // The 31 s run from the snapshot, not from the failure. With the failure at 0 s and the
    // snapshot at 10 s the retry is due at 41 s; this step reaches 40 s, and the next second fires
    // it.
    m_timers.advance(30s);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_session->initGeneration(), 1) << "no opening inside the 31 s";
    m_timers.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return m_session->initGeneration() == 2; })) << "the deferred retry opens once";
    // An error was already there from the first opening, so isLoading is checked as well to know
    // that the second one has ended.
    ASSERT_TRUE(waitUntil([&] { return state().projectInitError.has_value() && !state().isLoading; }));
    // Both counts stay at zero because the missing file is noticed before the engine is asked to
    // load anything, and the opening does not fall back to an import.
    EXPECT_EQ(m_calls->count("loadProject") + m_calls->count("importRecording"), 0) << "the file is still missing";

    // Failed again just now: a ready snapshot defers, retry() opens at once.
    m_readiness->push(snapshot(true));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_session->initGeneration(), 2);
    runTask(m_session->retry());
    ASSERT_TRUE(waitUntil([&] { return m_session->initGeneration() == 3; }));
}

TEST_F(SessionFollowingTest, RetryNormalizationResetsAndFollowsAgain)
{
    m_readiness->current = snapshot(false);
    runTask(m_session->opening().startSync());
    EXPECT_EQ(m_readiness->watchers(), 1);
    runTask(m_session->opening().retryNormalization());
    EXPECT_EQ(m_readiness->resets, 1);
    EXPECT_EQ(m_readiness->normalizationRetries, 1) << "the startSync after it does nothing while downloading";
    // One and not two: following again must not add a second subscription, or each snapshot would
    // be handled twice.
    EXPECT_EQ(m_readiness->watchers(), 1) << "the watchers still follow";
    m_readiness->push(snapshot(true));
    ASSERT_TRUE(opened());
}

TEST_F(SessionFollowingTest, TheDetectorsMarkAnalysisThenGiveTheirFileTheVerdictAndTheSeparation)
{
    // Our engine's detectors finish on this short recording before anyone
    // asks; the engine answers "still pending" here.
    setenv("VESKEDITOR_FAULTS", (emptyRefreshReadFaults() + ";132=reply:" + successReplyHex(true)).c_str(), 1);
    m_readiness->current = snapshot(true);
    runTask(m_session->opening().startSync());
    ASSERT_TRUE(opened());
    settle();
    // The environment belongs to the whole process, so the pending answer is taken out again once
    // the opening is done.
    setenv("VESKEDITOR_FAULTS", emptyRefreshReadFaults().c_str(), 1);
    // Analysis was shown between the first state and the detectors' end.
    bool marked = false, clearedAfter = false;
    // The order counts: unmarked states before the first marked one are ignored, so false, true,
    // false passes while false, true does not.
    for (const auto &s : m_snapshots) {
        if (s.isAnalyzingAudio)
            marked = true;
        else if (marked)
            clearedAfter = true;
    }
    EXPECT_TRUE(marked);
    EXPECT_TRUE(clearedAfter);
    EXPECT_TRUE(m_calls->contains("awaitDetectors"));
    EXPECT_TRUE(m_calls->contains("getNoiseReport"));
    EXPECT_TRUE(m_calls->contains("authorMusicSeparation"));
    const QString detector = world.column("detector_state_file_id");
    EXPECT_FALSE(detector.isEmpty()) << "the detector-state file is on the row";
    EXPECT_TRUE(world.queue->saved.contains(detector));
    EXPECT_TRUE(m_debug.contains("noise verdict for " + world.recordingId + ": clean"));
    ASSERT_TRUE(state().noiseReport.has_value());
    // The separation on open tells whether it found music.
    QString trace;
    // The last matching line wins. The prefix is longer than the one separationsTraced uses, so
    // only lines that report a result are read.
    for (const QString &line : m_debug)
        if (line.startsWith("SEPARATION_TRACE onOpen: authored music="))
            trace = line;
    ASSERT_FALSE(trace.isEmpty());
    // Compares the state with the engine's own trace, so the test does not fix whether the
    // recording contains music.
    EXPECT_EQ(state().lastSeparationFoundNoMusic, trace.contains("foundNoMusic=true")) << trace.toStdString();

}

TEST_F(SessionFollowingTest, CorrectionsReachTheSpeechServiceWithTheSignedInUsersToken)
{
    m_readiness->current = snapshot(true);
    runTask(m_session->opening().startSync());
    ASSERT_TRUE(opened());
    settle();
    QList<qint64> words;
    for (const auto &g : runTask(m_session->editorHandle()->getSpeakerGroups()))
        for (const auto &w : g.words)
            if (!w.isSilence && !w.text.empty())
                words << qint64(w.stateIndex);
    // The second word is replaced, and three words guarantee it a neighbour on either side.
    ASSERT_GE(words.size(), 3);
    auto running = m_session->corrections().replaceAtIndices({words[1]}, QStringLiteral("brave"));
    // The correction waits on the speech service's answer and on fake timers, so each round of the
    // wait must serve both: it runs real events for 5 ms, then moves fake time by 200 ms if a
    // timer is active. With either left out it could wait until the 60 s limit.
    const CorrectionResult result = runTask(std::move(running), std::chrono::seconds(60), [&] {
        processEventsOnce(std::chrono::milliseconds(5));
        if (m_timers.activeTimerCount() > 0)
            m_timers.advance(200ms);
    });
    EXPECT_FALSE(result.cancelled);
    EXPECT_GE(m_speech.synthesized, 1);
    EXPECT_EQ(m_speech.unauthorized, 0);
}

} // namespace
} // namespace corvane::testing

namespace corvane::testing {
namespace {

TEST_F(SessionFollowingTest, ADrainedDetectorResultGoesToItsOwnRecordingUnderItsOwnGeneration)
{
    const QString previous = newUuid();
    world.exec(QStringLiteral("INSERT INTO recordings (id, owner_id) VALUES (?, 'owner-1')"), {previous});
    // Builds a detector result with a file written to the world and the given recording as its
    // owner, whichever recording the session has open.
    const auto resultFor = [&](const QString &recordingId) {
        engine::DetectorRunResult r;
        r.savedFile = world.written(engine::SavedFileType::detectorState);
        r.recordingId = recordingId.toStdString();
        return r;
    };
    const auto detectorOf = [&](const QString &recordingId) {
        return world.all(QStringLiteral("SELECT detector_state_file_id FROM recordings WHERE id = ?"), {recordingId})
            .value(0)
            .value("detector_state_file_id")
            .toString();
    };

    // Drained while the handle switched away from `previous`: its row, not ours.
    const auto drained = resultFor(previous);
    runTask(m_session->healing().persistDetectorRunResult(drained, EditorSavedFilesWriter::captureGeneration(previous)));
    EXPECT_EQ(detectorOf(previous), QString::fromStdString(drained.savedFile->uuid));
    EXPECT_TRUE(detectorOf(world.recordingId).isEmpty());
    EXPECT_TRUE(m_debug.contains("Detector state " + QString::fromStdString(drained.savedFile->uuid)
                                 + " belongs to recording " + previous + " (drained during switch from "
                                 + world.recordingId + ") — persisting to that row"));
    // The file sits on another recording's row, so this session must count it as foreign.
    EXPECT_TRUE(m_session->isForeignVeskprojFileId(QString::fromStdString(drained.savedFile->uuid)));

    // A generation that a clear has since moved persists nothing.
    const SavedFilesGeneration before = EditorSavedFilesWriter::captureGeneration(previous);
    runTask(EditorSavedFilesWriter::clearPendingForRecording(previous));
    const auto late = resultFor(previous);
    runTask(m_session->healing().persistDetectorRunResult(late, before));
    // The row still holds the drained file, not the late one.
    EXPECT_EQ(detectorOf(previous), QString::fromStdString(drained.savedFile->uuid));

    // The same file again writes nothing.
    const int queued = world.queue->saved.size();
    // A newly captured generation, so the write is skipped because the file is the same and not
    // because the generation is stale. The queue is compared since the row would look alike either
    // way.
    runTask(m_session->healing().persistDetectorRunResult(drained, EditorSavedFilesWriter::captureGeneration(previous)));
    EXPECT_EQ(world.queue->saved.size(), queued);
}

} // namespace
} // namespace corvane::testing

namespace corvane::testing {
namespace {

TEST_F(SessionFollowingTest, AProjectWithPendingEditsOpensAtTheLastPendingGroup)
{
    m_readiness->current = snapshot(true);
    runTask(m_session->opening().startSync());
    ASSERT_TRUE(opened());
    // deleteRange without a commit leaves each deletion pending, and two separate ones give the
    // two groups expected after reopening.
    for (uint64_t i : {1, 4})
        ASSERT_TRUE(runTask(m_session->editorHandle()->deleteRange(i, i)));
    m_session->scheduleDebouncedSave();
    runTask(m_session->closeAndWait());

    runTask(VeskEditorService::disposeSharedHandle());
    m_session = makeSession();
    runTask(m_session->opening().startSync());
    ASSERT_TRUE(opened());
    const auto groups = runTask(m_session->editorHandle()->getPendingGroups());
    // Checks that both groups came through the save and the reload; without them the selection
    // below would prove nothing.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(state().selectedGroupId, groups.back().groupId);
}

} // namespace
} // namespace corvane::testing

namespace corvane::testing {
namespace {

// The sync state's real readiness service, seen through the editor's seam.
TEST_F(SessionFollowingTest, TheRealReadinessServiceOpensTheRecordingOnceItsFilesAreReady)
{
    auto files = std::make_shared<PodcastFilesRepository>(*world.db, QStringLiteral("owner-1"));
    // A recording that is not enabled on this device reports notDownloaded and would not open.
    runTask(files->setEnabled(world.recordingId, true));
    PowerSyncState sync;
    // The service is given the folder that contains world.attachments, not that folder itself.
    sync.recordingAttachmentSyncService = std::make_shared<RecordingReadinessService>(
        *world.db, files, QFileInfo(world.attachments).path(), m_clock, m_timers);
    sync.downloadTracker = m_tracker;
    EditorSyncDependencies deps = EditorSyncDependencies::fromSyncState(sync, world.vesks.get(),
                                                                        world.recordings.get(), "owner-1");
    ASSERT_TRUE(deps.attachmentSyncService);
    EXPECT_EQ(deps.downloadTracker, m_tracker);
    EXPECT_FALSE(deps.veskQueue) << "a queue that does not offer the editor role";
    deps.veskQueue = deps.recordingQueue = world.queue;
    deps.auth = m_auth;
    deps.apiBaseUrl = QString::fromStdString(m_speech.baseUrl());
    // Replaces the fake readiness that makeSession installed, which works here because startSync
    // has not yet begun to follow anything.
    m_session->setSyncDependencies(deps);

    runTask(m_session->opening().startSync());
    ASSERT_TRUE(opened());
    // No snapshot is pushed by hand here; the real service has to find the files ready by itself.
    EXPECT_EQ(state().syncStatus, SyncStatus::synced);
    EXPECT_EQ(m_calls->count("importRecording"), 1);
    runTask(m_session->closeAndWait());
}

} // namespace
} // namespace corvane::testing

#include "app/attachments/upload_backoff.h"
#include "app/services/engine/async_mutex.h"
#include "app/services/engine/platform_assets.h"
#include "app/services/quit/quit_save_flusher.h"
#include "app/state/recording/session_healing.h"
#include "app/state/recording/session_saving.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_opening.h"
#include "engine_session_fixture.h"
#include "saved_files_fixture.h"

#include <QJsonArray>
#include <QPointer>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// An editing session on the real engine and a fake clock, with the saved
// files going through the writer into a recording media queue and a real
// database.
class SessionSavingTest : public EngineSessionTest {
protected:
    void SetUp() override
    {
        EngineSessionTest::SetUp();
        world.setUp();
        EditorSessionEnvironment env;
        env.clock = &m_clock;
        env.timers = &m_timers;
        env.quitFlusher = &m_flusher;
        env.toasts = [this](const EditorToast &t) { m_toasts << t; };
        m_session = std::make_unique<TranscriptEditCubit>(world.recordingId, std::move(env));
        m_session->setSyncDependencies(syncDependencies());
    }
    EditorSyncDependencies syncDependencies()
    {
        EditorSyncDependencies deps;
        deps.veskQueue = deps.recordingQueue = world.queue;
        deps.veskRepository = world.vesks.get();
        deps.recordingRepository = world.recordings.get();
        deps.ownerId = QStringLiteral("owner-1");
        return deps;
    }
    void TearDown() override
    {
        if (m_session && !m_session->isClosed())
            runTask(m_session->closeAndWait());
        m_session.reset();
        world.tearDown();
        EngineSessionTest::TearDown();
    }

    engine::VeskEditorHandlePtr open()
    {
        auto [handle, files] = runTask(VeskEditorService::importOrReloadRecording(importRequest(world.recordingId)));
        m_session->setEngineHandle(handle);
        m_calls->clear();
        return handle;
    }
    // One committed edit, as an editing operation makes it.
    void edit(const engine::VeskEditorHandlePtr &handle)
    {
        const auto active = runTask(handle->getActiveCommitId());
        runTask(handle->deleteRangeAndCommit(1, 1, active.value_or(0)));
        m_session->scheduleDebouncedSave();
    }
    void advance(std::chrono::milliseconds ms) { m_timers.advance(ms); }
    int engineSaves() const { return int(m_calls->count("saveProject")); }
    // Lets the saves that a timer started finish.
    void settle() { waitUntil([&] { return m_session->saving().gate().isIdle(); }); }

    SavedFilesWorld world;
    QuitSaveFlusher m_flusher{m_timers};
    std::unique_ptr<TranscriptEditCubit> m_session;
    QList<EditorToast> m_toasts;
};

TEST_F(SessionSavingTest, EditsAtZeroAndTwentySecondsGiveOneSaveAtFifty)
{
    const auto handle = open();
    edit(handle);
    advance(20s);
    edit(handle);
    advance(29s);
    settle();
    EXPECT_EQ(engineSaves(), 0);
    EXPECT_TRUE(m_session->unsavedChanges());
    advance(1s); // 50 s
    settle();
    ASSERT_TRUE(waitUntil([&] { return !m_session->unsavedChanges(); }));
    EXPECT_EQ(engineSaves(), 1);
    advance(120s);
    settle();
    EXPECT_EQ(engineSaves(), 1);
    // The files reached the queue and the row; the project file is this session's own.
    const QString project = world.column("veskproj_file_id");
    EXPECT_FALSE(project.isEmpty());
    EXPECT_TRUE(world.queue->saved.contains(project));
    EXPECT_FALSE(m_session->isForeignVeskprojFileId(project));
    EXPECT_TRUE(m_session->isForeignVeskprojFileId(newUuid()));
}

// An owner that closes a session and drops it at once: the session lives on
// until its teardown (the terminal save included) has ended.
TEST_F(SessionSavingTest, ASessionHandedToCloseAndReleaseSavesAndThenDeletesItself)
{
    const auto handle = open();
    edit(handle);
    const QPointer<TranscriptEditCubit> alive(m_session.get());
    TranscriptEditCubit::closeAndRelease(std::move(m_session));
    EXPECT_TRUE(alive);
    EXPECT_TRUE(alive->isClosing());
    ASSERT_TRUE(waitUntil([&] { return !alive; }));
    EXPECT_EQ(engineSaves(), 1);
    const QString project = world.column("veskproj_file_id");
    EXPECT_FALSE(project.isEmpty());
    EXPECT_TRUE(world.queue->saved.contains(project));
    EXPECT_EQ(m_flusher.size(), 0);
}

// A session destroyed while its save waits on the engine: the save resumes,
// records the files the engine wrote and touches nothing of the session.
TEST_F(SessionSavingTest, ASessionDestroyedWhileItsSaveWaitsStillRecordsTheFiles)
{
    const auto handle = open();
    edit(handle);
    auto saving = m_session->saving().saveProjectIfNeeded(true);
    ASSERT_FALSE(saving.isReady());
    m_session.reset();
    ASSERT_TRUE(waitUntil([&] { return saving.isReady(); }));
    runTask(std::move(saving));
    EXPECT_EQ(engineSaves(), 1);
    const QString project = world.column("veskproj_file_id");
    EXPECT_FALSE(project.isEmpty());
    EXPECT_TRUE(world.queue->saved.contains(project));
}

TEST_F(SessionSavingTest, ASaveWithinTwoSecondsOfTheLastOneMovesThirtySecondsOn)
{
    const auto handle = open();
    edit(handle);
    advance(29s);
    // The quit flush saves at once; an edit arrives while it runs.
    auto flushing = m_session->saving().saveProjectIfNeeded(true);
    edit(handle);
    runTask(std::move(flushing));
    EXPECT_EQ(engineSaves(), 1);
    EXPECT_TRUE(m_session->unsavedChanges()); // the edit made during the save keeps the flag
    // The engine may have taken that edit into the save it was running, so
    // one more after the save leaves it something to write for certain. Its
    // timer would save at 59 s.
    edit(handle);
    advance(1s);
    runTask(m_session->saving().saveProjectIfNeeded()); // the view's save, 1 s after the last one: postponed to 60 s
    EXPECT_EQ(engineSaves(), 1);
    advance(29s);
    settle();
    EXPECT_EQ(engineSaves(), 1);
    advance(1s);
    settle();
    // The flag clears as the save starts; the engine's save may still be on its way.
    ASSERT_TRUE(waitUntil([&] { return !m_session->unsavedChanges() && engineSaves() >= 2; }))
        << "saves " << engineSaves() << ", calls " << m_calls->join(u',').toStdString();
    EXPECT_EQ(engineSaves(), 2);
}

TEST_F(SessionSavingTest, TheQuitFlushSavesAtOnceAndOnlyWhenSomethingChanged)
{
    const auto handle = open();
    runTask(m_flusher.flushAll());
    EXPECT_EQ(engineSaves(), 0);
    edit(handle);
    runTask(m_flusher.flushAll());
    EXPECT_EQ(engineSaves(), 1);
    EXPECT_FALSE(m_session->unsavedChanges());
    EXPECT_FALSE(world.column("veskproj_file_id").isEmpty());
}

TEST_F(SessionSavingTest, FailedSavesToastAtMostOncePerThirtySecondsKeepTheFilesAndRetry)
{
    const auto handle = open();
    world.queue->failWhen = [](const QString &) { return true; };
    edit(handle);
    advance(30s);
    settle();
    ASSERT_TRUE(waitUntil([&] { return m_toasts.size() == 1; }));
    EXPECT_EQ(m_toasts[0], (EditorToast{SessionSaving::saveFailedToast, EditorToastKind::error, 4s}));
    EXPECT_TRUE(m_session->unsavedChanges());
    EXPECT_GT(EditorSavedFilesWriter::journalSize(world.recordingId), 0);
    m_session->saving().notifySaveFailed();
    advance(29s);
    m_session->saving().notifySaveFailed();
    EXPECT_EQ(m_toasts.size(), 1);
    // The retry 30 s after the failure: the queue works again and the journal empties.
    world.queue->failWhen = {};
    advance(1s);
    settle();
    ASSERT_TRUE(waitUntil([&] { return !m_session->unsavedChanges(); }));
    EXPECT_EQ(EditorSavedFilesWriter::journalSize(world.recordingId), 0);
    EXPECT_FALSE(world.column("veskproj_file_id").isEmpty());
    EXPECT_EQ(m_toasts.size(), 1);
    m_session->saving().notifySaveFailed();
    EXPECT_EQ(m_toasts.size(), 2); // 30 s after the first toast
}

TEST_F(SessionSavingTest, ClosingSavesOnceMoreAndAbandonedChangesAreNeverSaved)
{
    const auto handle = open();
    edit(handle);
    runTask(m_session->closeAndWait());
    EXPECT_EQ(engineSaves(), 1);
    EXPECT_FALSE(world.column("veskproj_file_id").isEmpty());
    EXPECT_EQ(m_flusher.size(), 0);

    auto second = std::make_unique<TranscriptEditCubit>(world.recordingId, EditorSessionEnvironment{&m_clock, &m_timers, &m_flusher, {}});
    second->setEngineHandle(handle);
    runTask(handle->deleteRangeAndCommit(1, 1, runTask(handle->getActiveCommitId()).value_or(0)));
    second->scheduleDebouncedSave();
    second->abandonUnsavedChanges();
    second->scheduleDebouncedSave(); // a later edit sets the flag again
    m_calls->clear();
    runTask(second->saving().saveProjectIfNeeded(true));
    advance(60s);
    runTask(second->closeAndWait());
    EXPECT_EQ(engineSaves(), 0);
}

// An explicit save (a duplicate, an export) still waiting on the engine when
// the editor closes: the close ends only after it, so nothing of the session
// resumes once its owner has let it go, and both saves reach the engine.
TEST_F(SessionSavingTest, ClosingWaitsForAnExplicitSaveStillOnTheEngine)
{
    const auto handle = open();
    edit(handle);
    auto saving = m_session->saving().saveVeskProj(world.recordings.get());
    ASSERT_FALSE(saving.isReady());
    runTask(m_session->closeAndWait());
    EXPECT_TRUE(saving.isReady());
    EXPECT_EQ(VeskEditorService::engineLock().depth(), 0);
    EXPECT_EQ(engineSaves(), 2);
    runTask(std::move(saving));
    EXPECT_FALSE(world.column("veskproj_file_id").isEmpty());
}

TEST_F(SessionSavingTest, ExplicitSaveProtectsTheRawCompositionAndThenUpdatesInPlace)
{
    const auto handle = open();
    const auto raw = runTask(handle->getActiveCommitId());
    ASSERT_TRUE(raw.has_value());
    runTask(m_session->refreshEditorState(qint64(*raw)));
    runTask(m_session->saving().saveVeskProj(world.recordings.get(), QStringLiteral("My cut")));
    auto commits = runTask(handle->getCommits());
    ASSERT_EQ(commits.size(), 2u);
    const auto made = std::find_if(commits.begin(), commits.end(), [](const auto &c) { return !c.isRaw; });
    ASSERT_NE(made, commits.end());
    EXPECT_EQ(made->name, std::optional<std::string>("My cut"));
    EXPECT_EQ(m_session->state().currentCommitId, qint64(made->commitId));
    EXPECT_FALSE(world.column("veskproj_file_id").isEmpty());
    // Saving again updates that composition; no new one is made.
    runTask(m_session->saving().saveVeskProj(world.recordings.get()));
    EXPECT_EQ(runTask(handle->getCommits()).size(), 2u);

    // Once the recording's saved files are cleared the session saves nothing.
    runTask(EditorSavedFilesWriter::clearPendingForRecording(world.recordingId, world.queue));
    m_calls->clear();
    runTask(m_session->saving().saveVeskProj(world.recordings.get()));
    EXPECT_EQ(engineSaves(), 0);
}

} // namespace
} // namespace corvane::testing

namespace corvane::testing {
namespace {

// The recording's media laid out as the media queue keeps them.
class SessionOpeningTest : public SessionSavingTest {
protected:
    void SetUp() override
    {
        SessionSavingTest::SetUp();
        world.layOutMedia(path("speech.wav"), path("speech.json"),
                          QStringLiteral("5f0c2a8e-1111-4c1a-9a0b-1234567890ab"));
    }
    void openIn(TranscriptEditCubit &session)
    {
        const auto recording = runTask(world.recordings->getById(world.recordingId));
        const auto vesks = runTask(world.vesks->getForRecording("owner-1", world.recordingId));
        runTask(session.opening().initializeForRecording(vesks, *recording));
    }
};

TEST_F(SessionOpeningTest, AFirstOpeningImportsAndTheNextOneLoadsTheSavedProjectWithItsEdits)
{
    m_calls->clear();
    openIn(*m_session);
    ASSERT_TRUE(m_session->editorHandle());
    EXPECT_TRUE(m_calls->contains("importRecording"));
    const QString imported = world.column("veskproj_file_id");
    ASSERT_FALSE(imported.isEmpty());
    EXPECT_TRUE(world.queue->saved.contains(imported));
    EXPECT_FALSE(m_session->isForeignVeskprojFileId(imported));
    EXPECT_FALSE(m_session->state().isLoading);

    const auto handle = m_session->editorHandle();
    const auto before = runTask(handle->getCurrentState()).size();
    edit(handle);
    const auto units = runTask(handle->getCurrentState()).size();
    EXPECT_LT(units, before);
    runTask(m_session->closeAndWait()); // the terminal save
    const QString saved = world.column("veskproj_file_id");
    EXPECT_NE(saved, imported);

    // As after a restart: no engine session; the next opening goes by the project.
    runTask(VeskEditorService::disposeSharedHandle());
    m_calls->clear();
    m_session = std::make_unique<TranscriptEditCubit>(world.recordingId,
                                                      EditorSessionEnvironment{&m_clock, &m_timers, &m_flusher, {}});
    m_session->setSyncDependencies(syncDependencies());
    openIn(*m_session);
    ASSERT_TRUE(m_session->editorHandle());
    EXPECT_TRUE(m_calls->contains("loadProject"));
    EXPECT_FALSE(m_calls->contains("importRecording"));
    EXPECT_EQ(runTask(m_session->editorHandle()->getCurrentState()).size(), units);
    EXPECT_FALSE(m_session->isForeignVeskprojFileId(saved));
    EXPECT_FALSE(m_session->state().projectInitError.has_value());
}

// A session destroyed while it opens: the opening and a second call waiting
// for it resume and end without touching it.
TEST_F(SessionOpeningTest, ASessionDestroyedWhileItOpensTouchesNothing)
{
    const auto recording = runTask(world.recordings->getById(world.recordingId));
    const auto vesks = runTask(world.vesks->getForRecording("owner-1", world.recordingId));
    auto opening = m_session->opening().initializeForRecording(vesks, *recording);
    auto waiting = m_session->opening().initializeForRecording(vesks, *recording); // waits for the first
    ASSERT_FALSE(opening.isReady());
    ASSERT_FALSE(waiting.isReady());
    m_session.reset();
    ASSERT_TRUE(waitUntil([&] { return opening.isReady() && waiting.isReady(); }));
    runTask(std::move(opening));
    runTask(std::move(waiting));
}

TEST_F(SessionOpeningTest, HealingFetchesAudioThatWasStillSyncingAndOpensAgainWhenItArrives)
{
    openIn(*m_session);
    const auto handle = m_session->editorHandle();
    ASSERT_TRUE(handle);
    runTask(handle->importAudioAsUnitFromPath(path("speech.wav").toStdString(), std::nullopt));
    m_session->scheduleDebouncedSave();
    runTask(m_session->closeAndWait());
    // The imported audio became a second source of the recording.
    QString extra;
    for (const auto &row : world.vesksRows())
        if (row.value("audio_key").toString() != QStringLiteral("5f0c2a8e-1111-4c1a-9a0b-1234567890ab"))
            extra = row.value("audio_key").toString();
    ASSERT_FALSE(extra.isEmpty());
    // On this device it is still syncing.
    const QString local = world.attachments + "/" + extra + ".wav", away = world.dir.filePath("away.wav");
    ASSERT_TRUE(QFile::rename(local, away));

    runTask(VeskEditorService::disposeSharedHandle());
    m_session = std::make_unique<TranscriptEditCubit>(world.recordingId,
                                                      EditorSessionEnvironment{&m_clock, &m_timers, &m_flusher, {}});
    m_session->setSyncDependencies(syncDependencies());
    world.queue->arrival = Completion::create();
    m_calls->clear();
    openIn(*m_session);
    EXPECT_FALSE(m_session->editorHandle());
    ASSERT_TRUE(m_session->state().projectInitError.has_value());
    EXPECT_EQ(m_session->state().projectInitError->kind, ProjectInitErrorKind::filesMissing);
    ASSERT_TRUE(waitUntil([&] { return world.queue->extraAssets.size() == 1; }));
    EXPECT_EQ(world.queue->extraAssets[0].id, extra);
    EXPECT_EQ(world.queue->extraAssets[0].recordingId, world.recordingId);

    ASSERT_TRUE(QFile::rename(away, local)); // the download lands
    world.queue->arrival->complete();
    ASSERT_TRUE(waitUntil([&] { return bool(m_session->editorHandle()); }));
    EXPECT_EQ(m_calls->count("loadProject"), 2);
    EXPECT_FALSE(m_session->state().projectInitError.has_value());
    QFile manifest(world.attachments + "/healed_audio_ids_" + world.recordingId + ".json");
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(manifest.readAll()).array(), QJsonArray{extra});
}

TEST_F(SessionOpeningTest, AProjectWhoseFileIsMissingIsClassifiedForTheUser)
{
    world.exec(QStringLiteral("UPDATE recordings SET veskproj_file_id = ? WHERE id = ?"), {newUuid(), world.recordingId});
    openIn(*m_session);
    EXPECT_FALSE(m_session->editorHandle());
    ASSERT_TRUE(m_session->state().projectInitError.has_value());
    EXPECT_EQ(m_session->state().projectInitError->kind, ProjectInitErrorKind::filesMissing);
    EXPECT_FALSE(m_session->state().isLoading);
}

TEST_F(SessionOpeningTest, HealingAsksForTheMissingAudioInTheOrderTheErrorNamesIt)
{
    const QString later = QStringLiteral("ffffffff-0000-4000-8000-000000000001");
    const QString earlier = QStringLiteral("00000000-0000-4000-8000-000000000002");
    runTask(m_session->healing().healMissingEngineAudio(
        QStringLiteral("Session audio still syncing: ") + later + "," + earlier + "," + later,
        m_session->initGeneration()));
    ASSERT_EQ(world.queue->extraAssets.size(), 2);
    EXPECT_EQ(world.queue->extraAssets[0].id, later);
    EXPECT_EQ(world.queue->extraAssets[1].id, earlier);
}

TEST_F(SessionOpeningTest, AnExplicitSaveOfARecordingTheEngineNoLongerHoldsIsAStateError)
{
    openIn(*m_session);
    ASSERT_TRUE(m_session->editorHandle());
    const QString other = QStringLiteral("rec-elsewhere");
    EditorPersistenceService persistence(other);
    try {
        runTask(persistence.saveVeskProj(m_session->editorHandle(), other, std::nullopt, std::nullopt, {}, {}));
        ADD_FAILURE() << "the save answered";
    } catch (const StateError &e) {
        EXPECT_STREQ(e.what(), "Project for rec-elsewhere is no longer loaded (switched away?)");
    } catch (const std::exception &e) {
        ADD_FAILURE() << "not a state error: " << e.what();
    }
}

TEST_F(SessionOpeningTest, StemStatusIsFollowedOnlyWithAnEnhancementModel)
{
    // An installation without the enhancement model.
    const QTemporaryDir assets(makeTempDir());
    QDir().mkpath(assets.path() + "/bin");
    PlatformAssets bare;
    bare.executableDir = assets.path() + "/bin";
    setPlatformAssetsForTesting(bare);
    ASSERT_FALSE(VeskEditorService::resolveEnhancementModelPath());
    openIn(*m_session);
    ASSERT_TRUE(m_session->editorHandle());
    m_timers.advance(std::chrono::seconds(2));
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_calls->contains("setEnhancementModelPath"));
    EXPECT_EQ(m_calls->count("getStemCacheStatus"), 0);
    setPlatformAssetsForTesting(std::nullopt);
}

} // namespace
} // namespace corvane::testing

/*
 * Drives the engine service through its static calls, with the engine library loaded, and checks
 * which engine calls are made, which recording ends up loaded and which exceptions come out. A
 * typical test imports and saves a recording, clears m_calls, performs one step and reads the
 * list, so that the list holds just that step. Calling the service starts an operation, and
 * runTask drives it to its end and hands back its result or exception. Tests that need overlapping
 * operations therefore keep the returned tasks and run them later, in an order of their choosing.
 */
#include "app/services/engine/async_mutex.h"
#include "corvane/async.h"
#include "app/state/recording/transcript_edit_types.h"
#include "engine_session_fixture.h"

#include <QFile>

namespace corvane::testing {
namespace {

using Service = VeskEditorService;

class EngineServiceTest : public EngineSessionTest {};

TEST_F(EngineServiceTest, RuntimeTextWhenTheLibraryIsMissing)
{
    // The suite set-up has already started the runtime, so it is reset here to make the call below
    // search for the library again.
    VeskEditorRuntime::resetForTesting();
    VeskEditorRuntime::setLibraryCandidatesForTesting({"/opt/none/bin/libveskeditor.so", "/opt/none/lib/libveskeditor.so"});
    try {
        runTask(VeskEditorRuntime::ensureInitialized());
        FAIL() << "start-up succeeded without a library";
    } catch (const std::runtime_error &e) {
        // Two candidates were given, but the message names just the first and covers the rest with
        // the "../lib" hint.
        EXPECT_EQ(std::string(e.what()),
                  "libveskeditor.so not found at /opt/none/bin/libveskeditor.so.\n"
                  "Make sure it is installed beside the Corvane_Studio executable or in its \"../lib\" folder.");
    }
    EXPECT_FALSE(VeskEditorRuntime::isInitialized());
    // The next call tries again.
    VeskEditorRuntime::setLibraryCandidatesForTesting({});
    // This also leaves the runtime started for the tests that follow, since the suite set-up does
    // not run again between them.
    runTask(VeskEditorRuntime::ensureInitialized());
    EXPECT_TRUE(VeskEditorRuntime::isInitialized());

    // The binding-hash check reads the library's own export.
    const QString notALibrary = projectDir() + "/libfake.so";
    QFile file(notALibrary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a library");
    file.close();
    try {
        // The file exists and can be read, so the failure comes from its contents and not from a
        // missing path.
        VeskEditorRuntime::checkBindingHash(notALibrary.toStdString());
        FAIL() << "a file that is no library passed the check";
    } catch (const engine::EngineStateError &e) {
        // rfind with position 0 is a prefix test: it gives 0 if the message starts with this text,
        // and whatever follows the prefix may vary.
        EXPECT_EQ(std::string(e.what()).rfind("veskeditor binding-hash check failed: could not read "
                                              "veskeditor_codegen_content_hash from the native engine",
                                              0),
                  0u);
    }
}

TEST_F(EngineServiceTest, TwoLoadsBehindASaveGiveOneEngineLoadAndOneStaleRefusal)
{
    const ProjectFiles files = importAndSave("rec-1");
    m_calls->clear();
    // Started first and not yet awaited, so both loads queue up behind it.
    auto save = Service::saveProjectForRecording("rec-1");
    // Both loads are forced because rec-1 is already open, and an unforced load of the open
    // project makes no engine call at all.
    auto first = Service::loadOrReloadProject(loadRequest("rec-1", files, true));
    auto second = Service::loadOrReloadProject(loadRequest("rec-1", files, true));
    // The second request supersedes the first while both wait, so the older one is refused and the
    // newer one gets the handle.
    EXPECT_THROW(runTask(std::move(first)), StaleEngineLoadException);
    const auto handle = runTask(std::move(second));
    runTask(std::move(save));
    EXPECT_EQ(handle, Service::sharedHandle());
    // Either way of loading is accepted, reload or fresh load, but the sum must be 1: a 2 would
    // mean the refused load had reached the engine as well.
    EXPECT_EQ(m_calls->count("reloadProject") + m_calls->count("loadProject"), 1) << m_calls->join(',').toStdString();
    EXPECT_EQ(Service::loadedRecordingId(), QStringLiteral("rec-1"));
}

TEST_F(EngineServiceTest, OpeningTheOpenProjectMakesNoEngineCallEvenUnderAnExportHold)
{
    const ProjectFiles files = importAndSave("rec-1");
    // Without a shared session the next load has to open a new one, which shows up as loadProject
    // rather than reloadProject.
    runTask(Service::disposeSharedHandle());
    const auto handle = runTask(Service::loadOrReloadProject(loadRequest("rec-1", files)));
    EXPECT_TRUE(m_calls->contains("loadProject"));

    auto release = Completion::create();
    // The hold lasts until release is completed below. The 7 is an arbitrary result that shows the
    // body's return value coming through.
    auto hold = Service::holdProjectDuring([release]() -> QCoro::Task<int> {
        co_await release->wait();
        co_return 7;
    });
    // Three cases under the same hold: the open project unforced need not wait, the same project
    // forced must, and so must a different project path.
    EXPECT_FALSE(Service::loadWaitsForExport(files.project, false));
    EXPECT_TRUE(Service::loadWaitsForExport(files.project, true));
    EXPECT_TRUE(Service::loadWaitsForExport(projectDir() + "/other.bin", false));
    m_calls->clear();
    // This finishes while the hold is still in place. If it waited for the hold, runTask could not
    // return, as release is completed further down.
    EXPECT_EQ(runTask(Service::loadOrReloadProject(loadRequest("rec-1", files))), handle);
    EXPECT_TRUE(m_calls->isEmpty()) << m_calls->join(',').toStdString();

    // An import waits for the render to end.
    auto import = Service::importOrReloadRecording(importRequest("rec-2"));
    // Gives the import the chance to go as far as it can, so the empty list shows that it is
    // waiting.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_calls->isEmpty());
    release->complete();
    EXPECT_EQ(runTask(std::move(hold)), 7);
    runTask(std::move(import));
    // The session from the earlier load is still open, so the import re-targets it instead of
    // creating a new one.
    EXPECT_TRUE(m_calls->contains("reloadFromImport")) << m_calls->join(',').toStdString();
    EXPECT_EQ(Service::loadedRecordingId(), QStringLiteral("rec-2"));
}

TEST_F(EngineServiceTest, AFailedProjectReloadDisposesInOrder)
{
    importAndSave("rec-1");
    m_calls->clear();
    ProjectFiles broken{projectDir() + "/missing.bin", std::nullopt, std::nullopt};
    EXPECT_THROW(runTask(Service::loadOrReloadProject(loadRequest("rec-2", broken))), engine::EngineError);
    EXPECT_FALSE(Service::sharedHandle());
    EXPECT_EQ(Service::loadedRecordingId(), std::nullopt);
    // The whole list is compared, so an extra or reordered call fails too. The check for unsaved
    // changes precedes the reload, and the breath scan, audio and detectors are stopped before the
    // session is closed.
    EXPECT_EQ(*m_calls, (QStringList{"hasUnsavedProjectChanges", "reloadProject", "getBreathScanGeneration",
                                     "cancelBreathScan", "stopAudio", "quiesceDetectors", "stopStemWorkerAndClose"}));
    // The next open starts a new engine session.
    m_calls->clear();
    runTask(Service::importOrReloadRecording(importRequest("rec-3")));
    // A first call of importRecording, not reloadFromImport, shows that the closed session is not
    // reused.
    EXPECT_EQ(m_calls->first(), QStringLiteral("importRecording"));
}

TEST_F(EngineServiceTest, AFailedImportReloadDisposesToo)
{
    importAndSave("rec-1");
    m_calls->clear();
    // Just the audio path is bad here; the transcript is the valid one from the suite.
    EXPECT_THROW(runTask(Service::importOrReloadRecording(importRequest("rec-2", projectDir() + "/gone.wav"))),
                 engine::EngineError);
    EXPECT_FALSE(Service::sharedHandle());
    EXPECT_EQ(Service::loadedRecordingId(), std::nullopt);
    EXPECT_TRUE(m_calls->contains("stopStemWorkerAndClose"));
    // Nothing can be saved into the old project any more.
    EXPECT_EQ(runTask(Service::saveProjectForRecording("rec-1")), std::nullopt);
}

TEST_F(EngineServiceTest, RetargetingWithUnsavedEditsIsRefusedUntilTheyAreSavedOrGivenUp)
{
    auto [handle, files] = runTask(Service::importOrReloadRecording(importRequest("rec-1")));
    runTask(handle->deleteRangeAndCommit(2, 4, 0));
    EXPECT_TRUE(runTask(Service::hasPendingChangesForRecording("rec-1")));
    // The answer is tied to the recording asked about: the open session has edits, but they belong
    // to rec-1.
    EXPECT_FALSE(runTask(Service::hasPendingChangesForRecording("rec-2")));

    EXPECT_THROW(runTask(Service::importOrReloadRecording(importRequest("rec-2"))), UnsavedEngineChangesException);
    // A refusal leaves the session as it was, with the same handle, recording and pending edit.
    EXPECT_EQ(Service::sharedHandle(), handle);
    EXPECT_EQ(Service::loadedRecordingId(), QStringLiteral("rec-1"));
    EXPECT_TRUE(runTask(Service::hasPendingChangesForRecording("rec-1")));

    // Saved first: the re-target goes ahead.
    const auto saved = runTask(Service::saveProjectForRecording("rec-1", true));
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->empty());
    // With nothing left to write, the result is an empty list. That differs from nullopt, which is
    // the answer for a recording that is not loaded.
    EXPECT_EQ(runTask(Service::saveProjectForRecording("rec-1", true)), std::vector<engine::SavedFile>{});
    runTask(Service::importOrReloadRecording(importRequest("rec-2")));
    EXPECT_EQ(Service::loadedRecordingId(), QStringLiteral("rec-2"));

    // Given up: the re-target may drop them.
    runTask(handle->deleteRangeAndCommit(2, 4, 0));
    // The release names rec-2, the recording loaded now, although the handle dates from the import
    // of rec-1.
    Service::releaseUnsavedChangesOf("rec-2");
    runTask(Service::importOrReloadRecording(importRequest("rec-3")));
    EXPECT_EQ(Service::loadedRecordingId(), QStringLiteral("rec-3"));
}

TEST_F(EngineServiceTest, StaleGenerationsAndOtherRecordingsNeverReachTheEngine)
{
    auto request = importRequest("rec-1");
    // The request took its generation when it was built. Clearing the pending writes moves the
    // generation on, so the request is out of date before it is used.
    runTask(EditorSavedFilesWriter::clearPendingForRecording("rec-1"));
    EXPECT_THROW(runTask(Service::importOrReloadRecording(request)), StaleEngineLoadException);
    EXPECT_TRUE(m_calls->isEmpty());

    importAndSave("rec-1");
    EXPECT_EQ(runTask(Service::saveProjectForRecording("rec-9")), std::nullopt);
    EXPECT_EQ(runTask(Service::currentlyLoadedRecordingId()), QStringLiteral("rec-1"));
    // Neither call may touch the session, because it holds rec-1 and both name rec-9.
    runTask(Service::invalidateForRecording("rec-9"));
    runTask(Service::disposeIfHoldsRecording("rec-9"));
    EXPECT_TRUE(Service::sharedHandle());
    ASSERT_EQ(Service::loadedRecordingId().value_or("none").toStdString(), "rec-1");
    runTask(Service::disposeIfHoldsRecording("rec-1"));
    EXPECT_FALSE(Service::sharedHandle());
    EXPECT_EQ(runTask(Service::currentlyLoadedRecordingId()), std::nullopt);
}

TEST_F(EngineServiceTest, ProjectInitErrorClassifiesTheEnginesOwnTexts)
{
    // Returns the load's exception for classification, or null if the load succeeded, which the
    // ASSERT_TRUE after each use turns into a failure.
    const auto failure = [&](const ProjectFiles &files) -> std::exception_ptr {
        try {
            runTask(Service::loadOrReloadProject(loadRequest("rec-1", files)));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    };
    const auto missing = failure({projectDir() + "/missing.bin", std::nullopt, std::nullopt});
    ASSERT_TRUE(missing);
    EXPECT_EQ(ProjectInitError::fromException(missing).kind, ProjectInitErrorKind::filesMissing);

    const QString brokenPath = projectDir() + "/broken.bin";
    QFile broken(brokenPath);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a project");
    // Closing flushes the text to disk before the engine opens the file.
    broken.close();
    const auto corrupt = failure({brokenPath, std::nullopt, std::nullopt});
    ASSERT_TRUE(corrupt);
    const ProjectInitError error = ProjectInitError::fromException(corrupt);
    // Unlike the missing file above, this one exists but cannot be read as a project, and that is
    // reported as an outdated format.
    EXPECT_EQ(error.kind, ProjectInitErrorKind::schemaMismatch);
    EXPECT_EQ(error.message, QStringLiteral("This recording is from an older project format and needs to be "
                                            "re-imported. Open the recording from the source and save it again to "
                                            "upgrade."));
}

TEST_F(EngineServiceTest, EngineLockRunsReportSlowRunsOnTheServiceClock)
{
    // Nothing else holds the lock, so the body starts at once and its delay is set on the fake
    // timers at time 0.
    auto slow = Service::engineLock().run(
        [this]() -> QCoro::Task<void> { co_await delay(m_timers, std::chrono::milliseconds(300)); },
        QStringLiteral("saveProjectForRecording"));
    // Moves the fake clock from 0 to 300 ms while the lock is held, which gives the expected
    // waited=0ms and held=300ms without real waiting.
    m_timers.advance(std::chrono::milliseconds(300));
    runTask(std::move(slow));
    // An ASSERT, because front() on an empty list below would be undefined.
    ASSERT_EQ(m_debug.size(), 1);
    EXPECT_TRUE(m_debug.front().startsWith("[engineLock] saveProjectForRecording waited=0ms held=300ms"));
}

} // namespace
} // namespace corvane::testing

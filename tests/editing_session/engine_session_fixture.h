/*
 * Supplies the set-up, the request builders and the observed session factory that engine service
 * tests share. The suite set-up writes the audio and transcript once into s_dir, while each test
 * has its own project directory, and the builders join these paths with the generation current at
 * that moment. Sessions opened through the factory are wrapped in ObservedHandle, which shares the
 * m_calls list with the test. The service, the saved files writer and the debug log are static, so
 * SetUp installs this test's clock, factory and sink, and TearDown lets unfinished work end before
 * it takes them out again.
 */
#pragma once

// A generated 12 s recording, the engine runtime started once per suite, and
// per test a fresh engine service on a fake clock whose new sessions are
// observed (every engine call is noted by name).

#include "app/bridge/veskeditor_bridge/engine_errors.h"
#include "app/bridge/veskeditor_bridge/engine_api.h"
#include "app/bridge/veskeditor_bridge/engine_library.h"
#include "app/bridge/veskeditor_bridge/engine_ports.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/engine/async_mutex.h"
#include "app/services/engine/debug_log.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/engine/vesk_editor_service.h"
#include "app/state/recording/editor_saved_files_writer.h"
#include "engine_reply_faults.h"
#include "fake_clock.h"
#include "observed_handle.h"
#include "run_task.h"
#include "temp_dir.h"
#include "tools/engine_fixtures/fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace corvane::testing {

namespace fx = corvane::engine::fixtures;

// Members are protected so that test classes can derive from this one and use the builders and the
// recorded lists directly.
class EngineSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<QTemporaryDir>(makeTempDir());
        const fx::Recording recording = fx::makeRecording({});
        fx::writeAudio(recording, fx::Format::Wav24, path("speech.wav").toStdString());
        fx::writeTranscript(recording, path("speech.json").toStdString());
        // The refresh reads that our engine does not answer yet get empty answers.
        setenv("VESKEDITOR_FAULTS", emptyRefreshReadFaults().c_str(), 1);
        // Runs after the variable above is set, so the faults are in the environment from the
        // moment the library starts.
        runTask(VeskEditorRuntime::ensureInitialized());
    }
    static void TearDownTestSuite()
    {
        unsetenv("VESKEDITOR_FAULTS");
        // Destroying the QTemporaryDir removes the generated files; a static would otherwise keep
        // them until the process exits.
        s_dir.reset();
    }
    // Needs s_dir, so it can be used from the suite set-up on and not after the suite tear-down.
    static QString path(const QString &name) { return s_dir->path() + "/" + name; }

    void SetUp() override
    {
        m_project = std::make_unique<QTemporaryDir>(makeTempDir());
        // A session left over from an earlier test would still be open in the static service, so
        // it is dropped before this test's clock and factory go in.
        VeskEditorService::resetForTesting();
        VeskEditorService::setClockForTesting(&m_clock);
        VeskEditorService::setSessionFactoryForTesting(observedFactory());
        EditorSavedFilesWriter::resetForTesting();
        // The sink captures this fixture, which is why TearDown has to replace it before the
        // fixture is destroyed.
        DebugLog::setSink([this](const QString &line) { m_debug << line; });
    }
    void TearDown() override
    {
        // A run still on the engine lock would resume into a lock and a clock
        // that the reset below destroys: the test that left it fails here
        // rather than a later one crashing.
        const int lingering = VeskEditorService::engineLock().depth();
        EXPECT_EQ(lingering, 0) << "engine lock runs outlived the test";
        if (lingering)
            processEventsUntil([] { return VeskEditorService::engineLock().depth() == 0; }, std::chrono::seconds(10));
        // Work a closed session left running (its deferred effects set-up)
        // gets its engine answers here: a call still waiting when the suite
        // ends would leave its coroutines suspended for good.
        processEventsUntil(
            [] {
                // The bound check comes first and short-circuits: with no library bound, api() is
                // not called and there is nothing to wait for.
                auto &library = engine::EngineLibrary::instance();
                return !library.isBound() || library.api().ports().pendingReplyCount() == 0;
            },
            std::chrono::seconds(10));
        VeskEditorService::resetForTesting();
        VeskEditorService::setSessionFactoryForTesting(std::nullopt);
        // m_clock is destroyed with the fixture, so the service must not keep its address.
        VeskEditorService::setClockForTesting(nullptr);
        EditorSavedFilesWriter::resetForTesting();
        DebugLog::setSink({});
    }

    QString projectDir() const { return m_project->path(); }

    // An empty audio argument selects the generated speech.wav; a test passes its own path to
    // provoke a failure. Each recording gets its own folder, so "rec-1" imports into
    // projectDir()/rec-1.
    RecordingImportRequest importRequest(const QString &recordingId, const QString &audio = QString())
    {
        RecordingImportRequest r;
        r.recordingId = recordingId;
        r.audioPath = audio.isEmpty() ? path("speech.wav") : audio;
        r.transcriptPath = path("speech.json");
        r.projectDir = projectDir() + "/" + recordingId;
        r.audioFileId = QStringLiteral("5f0c2a8e-1111-4c1a-9a0b-1234567890ab");
        // Captured when the request is built, not when it is used. A request kept across a
        // clearPendingForRecording call for the same recording is refused as stale.
        r.generation = EditorSavedFilesWriter::captureGeneration(recordingId);
        return r;
    }

    // The project files of a save: project, working state, named states.
    struct ProjectFiles {
        QString project;
        // Empty if no such file was reported; loadRequest passes them on unchanged.
        std::optional<QString> working, named;
    };
    // Overwrites just the paths whose type occurs in the list and keeps the others from into. If a
    // list holds nothing but a working state, the project path from into survives. For a repeated
    // type the last entry wins, and other file types are ignored.
    static ProjectFiles projectFilesOf(const std::vector<engine::SavedFile> &files, ProjectFiles into = {})
    {
        for (const auto &f : files) {
            const QString p = QString::fromStdString(f.path);
            if (f.fileType == engine::SavedFileType::veskProject)
                into.project = p;
            if (f.fileType == engine::SavedFileType::workingState)
                into.working = p;
            if (f.fileType == engine::SavedFileType::namedStates)
                into.named = p;
        }
        return into;
    }

    // The project path comes from files while projectDir comes from the recording id, so a test
    // can point at a missing or broken file outside the recording's folder.
    ProjectLoadRequest loadRequest(const QString &recordingId, const ProjectFiles &files, bool forceReload = false)
    {
        ProjectLoadRequest r;
        r.recordingId = recordingId;
        r.projectPath = files.project;
        r.forceReload = forceReload;
        r.projectDir = projectDir() + "/" + recordingId;
        r.audioPath = path("speech.wav");
        // The same id as in importRequest, so a project is reopened with the audio file id it was
        // imported with.
        r.audioFileId = QStringLiteral("5f0c2a8e-1111-4c1a-9a0b-1234567890ab");
        r.workingStatePath = files.working;
        r.namedStatesPath = files.named;
        r.generation = EditorSavedFilesWriter::captureGeneration(recordingId);
        return r;
    }

    // Imports the recording through the service and saves it once.
    ProjectFiles importAndSave(const QString &recordingId)
    {
        // Leaves the session open and its calls in m_calls, so tests clear the list before the
        // step they check.
        auto [handle, imported] = runTask(VeskEditorService::importOrReloadRecording(importRequest(recordingId)));
        const auto saved = runTask(VeskEditorService::saveProjectForRecording(recordingId));
        // The save's files are laid over the import's: a path the save does not report is kept
        // from the import, and a save that returns nullopt counts as an empty list.
        return projectFilesOf(saved.value_or(std::vector<engine::SavedFile>{}), projectFilesOf(imported));
    }

    // The lambdas copy the shared pointer rather than capture this, so a session that outlives the
    // fixture still has a valid list to write to.
    VeskEditorService::SessionFactory observedFactory()
    {
        auto calls = m_calls;
        VeskEditorService::SessionFactory f;
        f.loadProject = [calls](const ProjectLoadRequest &r) -> QCoro::Task<engine::VeskEditorHandlePtr> {
            // Noted before the engine is asked, so an attempt that fails is in the list too.
            calls->append(QStringLiteral("loadProject"));
            const auto opt = [](const std::optional<QString> &s) {
                return s ? std::optional<std::string>(s->toStdString()) : std::nullopt;
            };
            // The request is a reference and may be gone once the coroutine resumes. These copies
            // live in the coroutine's frame and last across the co_await.
            const std::string project = r.projectPath.toStdString(), audio = r.audioPath.toStdString(),
                              dir = r.projectDir.toStdString();
            const auto working = opt(r.workingStatePath), named = opt(r.namedStatesPath),
                       detector = opt(r.detectorStatePath), audioFileId = opt(r.audioFileId);
            const std::optional<std::string> recordingId = r.recordingId.toStdString();
            auto loading = engine::VeskEditorHandle::loadProject(project, audio, dir, {}, {}, working, named, detector,
                                                                 opt(r.musicDetectModelPath), audioFileId, recordingId);
            auto real = co_await std::move(loading);
            // The service receives the wrapper in place of the engine's own handle, so later calls
            // on the session can be noted in the same list.
            co_return std::make_shared<ObservedHandle>(real, calls);
        };
        f.importRecording = [calls](const RecordingImportRequest &r) -> QCoro::Task<ImportedHandle> {
            calls->append(QStringLiteral("importRecording"));
            const std::string audio = r.audioPath.toStdString(), transcript = r.transcriptPath.toStdString(),
                              dir = r.projectDir.toStdString();
            const std::optional<std::string> audioFileId =
                r.audioFileId ? std::optional<std::string>(r.audioFileId->toStdString()) : std::nullopt;
            const std::optional<std::string> recordingId = r.recordingId.toStdString();
            const std::optional<std::string> model =
                r.musicDetectModelPath ? std::optional<std::string>(r.musicDetectModelPath->toStdString()) : std::nullopt;
            auto importing =
                engine::VeskEditorHandle::importRecording(audio, transcript, dir, model, audioFileId, recordingId);
            auto [real, files] = co_await std::move(importing);
            // The imported files are passed on untouched; just the handle is replaced by its
            // observed wrapper.
            co_return ImportedHandle{std::make_shared<ObservedHandle>(real, calls), files};
        };
        return f;
    }

    inline static std::unique_ptr<QTemporaryDir> s_dir;
    std::unique_ptr<QTemporaryDir> m_project;
    FakeClock m_clock;
    // Built from m_clock, so it must stay declared after it: members are initialised in
    // declaration order.
    FakeTimerFactory m_timers{m_clock};
    // Tests empty this list in place. Assigning a new one would cut the link to the factory and
    // sessions that hold the old pointer.
    std::shared_ptr<QStringList> m_calls = std::make_shared<QStringList>();
    QStringList m_debug;
};

} // namespace corvane::testing

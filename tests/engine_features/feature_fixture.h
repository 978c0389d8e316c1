/*
 * Shares one generated minute of speech among the tests of a suite and opens it as an editing
 * session in a project folder of the test's own. Suite setup writes the audio, transcript and
 * model files under one directory, and path() turns their names into full paths. SetUp() then
 * makes the folder and binds the engine library if no earlier test has. A test calls open() after
 * that, which imports the files and keeps the list of saved ones in m_imported.
 */
#pragma once

#include "app/bridge/veskeditor_bridge/engine_errors.h"
#include "app/bridge/veskeditor_bridge/engine_library.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "run_task.h"
#include "temp_dir.h"
#include "tools/engine_fixtures/fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace corvane::engine::features {

namespace fx = corvane::engine::fixtures;
using corvane::testing::runTask;

// A generated recording per suite (working-format WAV and transcript), a
// fresh project folder per test, and sessions opened through the binding.
class FeatureTest : public ::testing::Test {
protected:
    static fx::RecordingSpec longRecording()
    {
        fx::RecordingSpec s;
        s.durationSeconds = 60;
        s.breathCount = 12;
        return s;
    }
    static void SetUpTestSuite()
    {
        // The directory has to exist before anything is written, because path() dereferences
        // s_dir.
        s_dir = std::make_unique<QTemporaryDir>(corvane::testing::makeTempDir());
        s_recording = std::make_unique<fx::Recording>(fx::makeRecording(longRecording()));
        fx::writeAudio(*s_recording, fx::Format::Wav24, path("speech.wav"));
        fx::writeTranscript(*s_recording, path("speech.json"));
        // Holds just the text "model"; open(true) passes its path, open(false) passes no model at
        // all.
        std::ofstream(path("model.onnx")) << "model";
    }
    static void TearDownTestSuite()
    {
        s_recording.reset();
        s_dir.reset();
    }
    static std::string path(const std::string &name) { return s_dir->path().toStdString() + "/" + name; }
    static const fx::Recording &recording() { return *s_recording; }

    void SetUp() override
    {
        m_project = std::make_unique<QTemporaryDir>(corvane::testing::makeTempDir());
        auto &library = EngineLibrary::instance();
        if (!library.isBound()) {
            const auto found = findEngineLibrary();
            // A fatal failure here makes GoogleTest skip the test body, so no test runs against an
            // unbound library.
            ASSERT_TRUE(found) << "libveskeditor.so not beside the test";
            library.init(EngineLibraryFile::open(*found));
        }
    }
    std::string projectDir() const { return m_project->path().toStdString(); }

    static constexpr const char *kAudioId = "5f0c2a8e-1111-4c1a-9a0b-1234567890ab";

    VeskEditorHandlePtr open(bool detectors, const std::string &audio = "speech.wav",
                             const std::string &transcript = "speech.json")
    {
        auto [handle, files] = runTask(VeskEditorHandle::importRecording(
            path(audio), path(transcript), projectDir(),
            detectors ? std::optional<std::string>(path("model.onnx")) : std::nullopt, std::string(kAudioId),
            std::string("rec-1")));
        m_imported = files;
        return handle;
    }

    template <typename F> static std::string engineError(F &&call)
    {
        try {
            call();
        } catch (const EngineError &e) {
            // Callers search the returned text for a fragment of the expected message, so a call
            // that does not throw fails that search. Exceptions of other types pass through and
            // fail the test.
            return e.message();
        }
        return "no EngineError";
    }

    inline static std::unique_ptr<QTemporaryDir> s_dir;
    inline static std::unique_ptr<fx::Recording> s_recording;
    std::unique_ptr<QTemporaryDir> m_project;
    std::vector<SavedFile> m_imported; // the files the last opening wrote
};

} // namespace corvane::engine::features

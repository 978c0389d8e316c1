/*
 * Builds the input that the engine model tests share. Before the first test of a suite the
 * recording and its transcript are written into one folder, and SetUp gives each test an empty
 * project folder of its own, so tests can read the same audio without seeing each other's saved
 * files. The folders are QTemporaryDir objects, which by default remove their contents when
 * released.
 */
#pragma once

#include "engine/model/editor_model.h"
#include "temp_dir.h"
#include "tools/engine_fixtures/fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace corvane::engine::model::testing {

namespace fx = corvane::engine::fixtures;

// A generated 12 s recording (working-format WAV and transcript) shared by a
// suite, and a fresh project folder per test.
class RecordingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder has to exist first, because path() reads it for both writes below.
        s_dir = std::make_unique<QTemporaryDir>(corvane::testing::makeTempDir());
        s_recording = std::make_unique<fx::Recording>(fx::makeRecording({}));
        fx::writeAudio(*s_recording, fx::Format::Wav24, path("speech.wav"));
        fx::writeTranscript(*s_recording, path("speech.json"));
    }
    static void TearDownTestSuite()
    {
        s_recording.reset();
        s_dir.reset();
    }
    static std::string path(const std::string &name) { return s_dir->path().toStdString() + "/" + name; }
    static const fx::Recording &recording() { return *s_recording; }

    // A derived fixture that overrides this must call it, or projectDir() has no folder to name.
    void SetUp() override { m_project = std::make_unique<QTemporaryDir>(corvane::testing::makeTempDir()); }
    std::string projectDir() const { return m_project->path().toStdString(); }

    ImportRequest importRequest() const
    {
        ImportRequest r;
        r.audioPath = path("speech.wav");
        r.transcriptPath = path("speech.json");
        r.projectDir = projectDir();
        r.audioFileId = "5f0c2a8e-1111-4c1a-9a0b-1234567890ab";
        r.recordingId = "rec-1";
        return r;
    }

    // The stream closes on return, so the caller can open the complete file at once.
    static void writeText(const std::string &file, const std::string &text)
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }

    // State indices of the units whose text is a transcript word.
    static std::vector<uint64_t> wordIndices(const EditorModel &m)
    {
        // These are positions in currentUnits(), not unit ids, so fetch them again after an edit.
        std::vector<uint64_t> out;
        const auto ids = m.currentUnits();
        for (size_t i = 0; i < ids.size(); ++i)
            if (!m.unit(ids[i]).isSilence)
                out.push_back(i);
        return out;
    }

    inline static std::unique_ptr<QTemporaryDir> s_dir;
    inline static std::unique_ptr<fx::Recording> s_recording;
    std::unique_ptr<QTemporaryDir> m_project;
};

} // namespace corvane::engine::model::testing

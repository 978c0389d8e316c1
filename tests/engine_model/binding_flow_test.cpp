// The editing session's road through the real binding and libveskeditor.so:
// import, edit, undo, redo, save, reopen, refusals, and a normalisation job.

#include "binding_fixture.h"

namespace corvane::engine::model::testing {

// Two scenarios drive the library through VeskEditorHandle, and runTask hands back each call's
// result before the next call starts. The first keeps one handle through import, delete, undo,
// redo, two refused deletes and a save, then loads the files into a second handle and compares the
// two. Each step leans on the state the last one left, so their order matters. The second converts
// an MP3 under a job id and reads that job's progress before, after and once it is forgotten.
// Failures arrive as EngineError, which engineError turns into text to search.
class BindingFlowTest : public BindingTest {};

TEST_F(BindingFlowTest, ImportEditUndoRedoSaveAndReopen)
{
    const ImportRequest req = importRequest();
    auto [handle, imported] = runTask(wire::VeskEditorHandle::importRecording(
        req.audioPath, req.transcriptPath, req.projectDir, std::nullopt, req.audioFileId, req.recordingId));
    ASSERT_TRUE(handle);
    ASSERT_FALSE(imported.empty());
    for (const auto &f : imported)
        EXPECT_TRUE(std::filesystem::exists(f.path)) << f.path;
    // The baseline for the edits below: undo must give back exactly this list, and its size is
    // used to build indices past the end.
    const auto units = runTask(handle->currentUnits());

    // Deleting on the original makes a new composition.
    const auto [duration, created] = runTask(handle->deleteRangeAndCommit(2, 4, 0));
    ASSERT_TRUE(created.has_value());
    EXPECT_NE(*created, 0u);
    // Both ends of the range count, so 2 to 4 takes out units 2, 3 and 4.
    EXPECT_EQ(runTask(handle->currentUnits()).size(), units.size() - 3);
    // Undo and redo answer with the composition they land on: 0 is the original, and redo must
    // return to the id the delete created, not to a fresh one.
    EXPECT_EQ(runTask(handle->undo()), 0u);
    EXPECT_EQ(runTask(handle->currentUnits()), units);
    EXPECT_EQ(runTask(handle->redo()), created);
    EXPECT_NEAR(runTask(handle->getTotalDuration()), duration, 1e-9);

    // Refusals come back as errors, and the session goes on.
    const uint64_t n = units.size();
    // The composition id is valid here, so only the indices can be refused; the next call turns
    // this round, with a valid range and an id nobody was given.
    EXPECT_NE(engineError([&] { runTask(handle->deleteRangeAndCommit(n + 5, n + 6, *created)); }).find("out of range"),
              std::string::npos);
    EXPECT_NE(engineError([&] { runTask(handle->deleteRangeAndCommit(0, 0, 999)); }).find("Unknown composition"),
              std::string::npos);

    EXPECT_TRUE(runTask(handle->hasUnsavedProjectChanges()));
    const auto saved = runTask(handle->saveProject());
    EXPECT_FALSE(runTask(handle->hasUnsavedProjectChanges()));
    std::optional<std::string> project, working, named;
    // The import's list comes first, so a path reported by the save replaces one of the same type
    // from the import.
    const std::vector<wire::SavedFile> *lists[] = {&imported, &saved};
    for (const auto *list : lists)
        for (const auto &f : *list) {
            EXPECT_TRUE(std::filesystem::exists(f.path)) << f.path;
            if (f.fileType == wire::SavedFileType::veskProject)
                project = f.path;
            if (f.fileType == wire::SavedFileType::workingState)
                working = f.path;
            if (f.fileType == wire::SavedFileType::namedStates)
                named = f.path;
        }
    ASSERT_TRUE(project);

    // The first handle stays open, as its answers are the reference for the reopened one. The
    // working and named paths are passed as optionals, so only the project path had to be found.
    auto reopened = runTask(wire::VeskEditorHandle::loadProject(*project, req.audioPath, req.projectDir, {}, {}, working,
                                                                named, std::nullopt, std::nullopt, req.audioFileId,
                                                                req.recordingId));
    EXPECT_EQ(runTask(reopened->getSpeakerGroups()), runTask(handle->getSpeakerGroups()));
    EXPECT_EQ(runTask(reopened->getCurrentState()), runTask(handle->getCurrentState()));
    EXPECT_EQ(runTask(reopened->getCommits()), runTask(handle->getCommits()));
    EXPECT_EQ(runTask(reopened->getActiveCommitId()), created);

    // A corrupt project file fails the load with the text the session classifies.
    const std::string broken = projectDir() + "/broken.bin";
    writeText(broken, "not a project");
    EXPECT_NE(engineError([&] {
                  runTask(wire::VeskEditorHandle::loadProject(broken, req.audioPath, req.projectDir, {}, {}, std::nullopt,
                                                              std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                              std::nullopt));
              }).find("deserialize"),
              std::string::npos);
}

TEST_F(BindingFlowTest, NormalisationJobThroughTheBinding)
{
    // The source differs from the expected result in rate and in channel count, so the metadata
    // checks below can only pass if a conversion took place.
    fx::RecordingSpec spec;
    spec.sampleRate = 44100;
    spec.channels = 1;
    const std::string mp3 = projectDir() + "/mono.mp3", out = projectDir() + "/mono.working.wav";
    fx::writeAudio(fx::makeRecording(spec), fx::Format::Mp3, mp3);
    const std::string job = "0b7c6a1e-2f3d-4c5b-8a9e-0f1e2d3c4b5a";
    EXPECT_FALSE(wire::VeskEditorHandle::audioJobProgress(job).has_value());
    runTask(wire::VeskEditorHandle::normalizeAudioToWorkingWav(mp3, out, job));
    // A finished job can still be asked for its progress; the entry goes when forgetAudioJob is
    // called, which the last check of this part confirms.
    const auto progress = wire::VeskEditorHandle::audioJobProgress(job);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->done, progress->total);
    const auto meta = runTask(wire::VeskEditorHandle::probeAudioMetadata(out));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->sampleRate, 48000u);
    EXPECT_EQ(meta->channels, 2);
    EXPECT_EQ(meta->codec, "pcm_s24le");
    wire::VeskEditorHandle::forgetAudioJob(job);
    EXPECT_FALSE(wire::VeskEditorHandle::audioJobProgress(job).has_value());

    writeText(projectDir() + "/notes.wav", "text, not audio");
    EXPECT_FALSE(engineError([&] {
                     runTask(wire::VeskEditorHandle::normalizeAudioToWorkingWav(projectDir() + "/notes.wav", out + "2", "j2"));
                 }).empty());
    wire::VeskEditorHandle::forgetAudioJob("j2");
}

} // namespace corvane::engine::model::testing

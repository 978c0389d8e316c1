/*
 * Checks that a project survives saving, loading and refused input, and that the memory behind
 * entry lists is provided early and reused. The project tests import the shared recording into a
 * fresh folder, edit the model, save, and hand the returned file list to loadRequest, which turns
 * it into the request for a second load. A save returns just the files it rewrote, so a reload may
 * also need files from the import. The last two tests use no recording: they look at the addresses
 * and resident pages of Entries directly.
 */
#include "recording_fixture.h"

#include <filesystem>

#include <algorithm>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace corvane::engine::model::testing {

class ProjectTest : public RecordingTest {
protected:
    // Returns the first match as a pointer into the given vector, so the vector must outlive the
    // pointer and stay unchanged. Null means no file has that type.
    static const SavedFile *find(const std::vector<SavedFile> &files, SavedFileType type)
    {
        for (const auto &f : files)
            if (f.fileType == type)
                return &f;
        return nullptr;
    }

    // Only three file types have a place in the request; a sessionAudio entry is passed over, so
    // loading has to find such clips without this list. If a type occurs twice the later path
    // wins, and an absent type leaves its field at the default.
    LoadRequest loadRequest(const std::vector<SavedFile> &files) const
    {
        LoadRequest r;
        r.audioPath = path("speech.wav");
        r.projectDir = projectDir();
        r.recordingId = "rec-1";
        for (const auto &f : files) {
            if (f.fileType == SavedFileType::veskProject)
                r.projectPath = f.path;
            if (f.fileType == SavedFileType::workingState)
                r.workingStatePath = f.path;
            if (f.fileType == SavedFileType::namedStates)
                r.namedStatesPath = f.path;
        }
        return r;
    }

    // An empty result means the call threw nothing, so a search for expected words in it fails the
    // test. The text is copied before the exception goes away, and exceptions other than
    // ModelError pass through.
    static std::string errorOf(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const ModelError &e) {
            return e.what();
        }
        return {};
    }
};

TEST_F(ProjectTest, SavedProjectLoadsBackIntoAFreshModel)
{
    EditorModel model;
    const auto imported = model.importRecording(importRequest());
    for (const auto type : {SavedFileType::veskProject, SavedFileType::workingState, SavedFileType::namedStates}) {
        const SavedFile *f = find(imported, type);
        ASSERT_TRUE(f);
        EXPECT_TRUE(fs::exists(f->path));
        EXPECT_EQ(fs::path(f->path), fs::path(projectDir()) / (f->uuid + ".bin"));
    }

    const auto [d, created] = model.deleteRangeAndCommit(3, 5, 0);
    model.undo();
    model.redo();
    model.renameCommit(*created, "Tight");
    ASSERT_TRUE(model.insertSilence(1, 250)); // left pending
    model.setUnitGainDb(2, -3.f);
    EXPECT_TRUE(model.hasUnsavedProjectChanges());
    const auto saved = model.saveProject();
    EXPECT_FALSE(model.hasUnsavedProjectChanges());
    for (const auto &f : saved)
        EXPECT_TRUE(fs::exists(f.path)) << f.path;

    // Every file of the last save, else of the import.
    std::vector<SavedFile> latest = imported;
    // The import's entries are replaced type by type: if the save returned only the working state,
    // the project and named states would still come from the import. A saved type that the import
    // did not list is not added.
    for (const auto &f : saved)
        for (auto &l : latest)
            if (l.fileType == f.fileType)
                l = f;
    EditorModel fresh;
    fresh.loadProject(loadRequest(latest));
    EXPECT_EQ(fresh.currentUnits(), model.currentUnits());
    EXPECT_EQ(fresh.getCurrentState(), model.getCurrentState());
    EXPECT_EQ(fresh.getSpeakerGroups(), model.getSpeakerGroups());
    EXPECT_EQ(fresh.getOriginalSpeakerGroups(), model.getOriginalSpeakerGroups());
    EXPECT_EQ(fresh.getCommits(), model.getCommits());
    EXPECT_EQ(fresh.getActiveCommitId(), created);
    EXPECT_EQ(fresh.getPendingGroups(), model.getPendingGroups());
    EXPECT_EQ(fresh.recordingId(), "rec-1");
    EXPECT_FALSE(fresh.hasUnsavedProjectChanges());
    EXPECT_TRUE(fresh.saveProject().empty()); // nothing changed since loading
    EXPECT_EQ(fresh.getWaveformForTimelineRange(0, 5, 50), model.getWaveformForTimelineRange(0, 5, 50));
}

TEST_F(ProjectTest, SaveWritesOnlyWhatChanged)
{
    EditorModel model;
    model.importRecording(importRequest());
    EXPECT_TRUE(model.saveProject().empty());
    model.deleteRange(0, 1); // pending: only the working state changes
    auto files = model.saveProject();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].fileType, SavedFileType::workingState);
    model.renameCommit(0, "Raw");
    // Again a single file: the save before took over the pending deletion, so the working state no
    // longer counts as changed.
    files = model.saveProject();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].fileType, SavedFileType::namedStates);
    // The result counts speakers whose name changed. The first call gives 1, so one of the two
    // names was already in force; repeating it gives 0; the empty map gives 2, because names
    // missing from the map are dropped.
    EXPECT_EQ(model.updateSpeakerDisplayNames(R"({"S1":"Ada Lovelace","S2":"Ben"})"), 1u);
    EXPECT_EQ(model.updateSpeakerDisplayNames(R"({"S1":"Ada Lovelace","S2":"Ben"})"), 0u);
    EXPECT_EQ(model.updateSpeakerDisplayNames("{}"), 2u);
    EXPECT_THROW(model.updateSpeakerDisplayNames("[1"), ModelError);
    files = model.saveProject();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].fileType, SavedFileType::veskProject);
    // No temporary files stay behind.
    for (const auto &entry : fs::directory_iterator(projectDir()))
        EXPECT_EQ(entry.path().extension(), ".bin") << entry.path();
}

TEST_F(ProjectTest, UnreadableProjectsFailAndTheModelKeepsItsProject)
{
    EditorModel model;
    const auto files = model.importRecording(importRequest());
    const auto state = model.getCurrentState();
    const std::string projectFile = find(files, SavedFileType::veskProject)->path;
    std::ifstream in(projectFile, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});

    std::string newer = bytes;
    // Only this byte differs from a good file, so the version check has to be what refuses it.
    newer[4] = 9; // format version 9
    struct Case {
        std::string content;
        const char *expected;
    } cases[] = {
        {"garbage that is not a project", "could not be deserialized"},
        {bytes.substr(0, bytes.size() / 2), "could not be deserialized"},
        {bytes + "extra", "could not be deserialized"},
        {newer, "version mismatch"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        const std::string broken = projectDir() + "/broken.bin";
        writeText(broken, c.content);
        LoadRequest r = loadRequest(files);
        // The other paths still name good files, which leaves the project file as the sole cause
        // of the failure.
        r.projectPath = broken;
        const std::string error = errorOf([&] { model.loadProject(r); });
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_EQ(model.getCurrentState(), state);
    }

    // Bad audio on import leaves the project as it was, too.
    const std::string text = projectDir() + "/notes.wav", truncated = projectDir() + "/cut.wav";
    writeText(text, "not audio");
    std::ifstream wav(path("speech.wav"), std::ios::binary);
    // The WAV header at the front still declares the full length of the recording, while the data
    // stops after 100000 bytes of file.
    writeText(truncated, std::string((std::istreambuf_iterator<char>(wav)), {}).substr(0, 100000));
    ImportRequest bad = importRequest();
    bad.audioPath = text;
    EXPECT_NE(errorOf([&] { model.importRecording(bad); }).find("Unreadable audio file"), std::string::npos);
    bad.audioPath = truncated;
    EXPECT_NE(errorOf([&] { model.importRecording(bad); }).find("Truncated WAV"), std::string::npos);
    // Starting again from a good request makes the transcript the only bad input.
    bad = importRequest();
    bad.transcriptPath = text;
    EXPECT_NE(errorOf([&] { model.importRecording(bad); }).find("Transcript file"), std::string::npos);
    EXPECT_EQ(model.getCurrentState(), state);
    EXPECT_TRUE(model.deleteRangeAndCommit(0, 0, 0) != CommitEditResult{});
}

TEST_F(ProjectTest, MissingSessionAudioIsNamedAsStillSyncing)
{
    EditorModel model;
    model.importRecording(importRequest());
    fx::RecordingSpec clipSpec;
    clipSpec.durationSeconds = 3;
    clipSpec.music = false;
    const std::string clip = projectDir() + "/jingle-source.wav";
    fx::writeAudio(fx::makeRecording(clipSpec), fx::Format::Wav24, clip);
    const uint64_t unitId = model.importAudioAsUnitFromPath(clip, std::string("jingle.wav"));
    // Taken after the import and before the placement, so the later difference is the placed clip
    // alone.
    const double before = model.getTotalDuration();
    model.insertUnitAndCommit(unitId, 0, 0);
    model.undo(); // the clip can be placed again after its placement is undone
    const auto [d1, created] = model.insertUnitAndCommit(unitId, 0, 0);
    ASSERT_TRUE(created);
    try {
        // The clip is on the timeline now, so a second placement must throw; reaching the next
        // line is reported as a failure.
        model.insertUnitAndCommit(unitId, 1, *created);
        ADD_FAILURE() << "placed twice";
    } catch (const ModelError &e) {
        EXPECT_NE(std::string(e.what()).find("already placed"), std::string::npos) << e.what();
    }
    EXPECT_NEAR(model.getTotalDuration(), before + 3.0, 1e-3);
    const auto groups = model.getSpeakerGroups();
    EXPECT_TRUE(groups.front().isImported);
    EXPECT_EQ(groups.front().importFilename, "jingle.wav");
    const auto timeline = model.getPlayerTimeline();
    EXPECT_TRUE(timeline.front().isImported);

    const auto files = model.saveProject();
    const SavedFile *audio = find(files, SavedFileType::sessionAudio);
    ASSERT_TRUE(audio);
    EXPECT_EQ(fs::path(audio->path).filename(), audio->uuid + ".wav");
    EXPECT_EQ(audio->audioFileId, audio->uuid);

    LoadRequest r = loadRequest(files);
    EditorModel reopened;
    // This load succeeds with the same request that fails below, so the removed clip is the only
    // thing that can make the difference.
    reopened.loadProject(r);
    EXPECT_EQ(reopened.getSpeakerGroups(), model.getSpeakerGroups());

    fs::remove(audio->path);
    const std::string error = errorOf([&] { EditorModel().loadProject(r); });
    EXPECT_NE(error.find("still syncing: " + audio->uuid), std::string::npos) << error;
}

TEST_F(ProjectTest, CompressedAudioOpensToo)
{
    if (!fx::canEncode(fx::Format::M4a))
        GTEST_SKIP() << "no AAC encoder";
    const std::string m4a = projectDir() + "/speech.m4a";
    fx::writeAudio(recording(), fx::Format::M4a, m4a);
    ImportRequest r = importRequest();
    r.audioPath = m4a;
    EditorModel model;
    model.importRecording(r);
    // AAC works in blocks of samples and may pad the ends, so the length is allowed 50 ms of
    // difference.
    EXPECT_NEAR(model.getTotalDuration(), recording().duration(), 0.05);
    // One bucket spans the whole first word. A loud peak there shows that the decoded sound is not
    // silent and still lines up with the transcript.
    const auto words = model.getWaveformForTimelineRange(recording().transcript.words[0].start,
                                                         recording().transcript.words[0].end, 1);
    EXPECT_GT(words[0].maxAmplitude, 0.3);
}

} // namespace corvane::engine::model::testing

namespace corvane::engine::model::testing {

// A new entry list of a long recording comes with its pages, asked for in
// one call before it is filled, rather than faulted in one by one as the
// fill first touches each.
TEST(EntryListMemory, ALargeNewListHasItsPagesBeforeItIsFilled)
{
    std::vector<char> probe(1 << 20);
    if (!prefaultPages(probe.data(), probe.size()))
        GTEST_SKIP() << "the system provides no pages in one call";
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    constexpr std::size_t count = 200000; // about 4.6 MiB: new memory of its own
    Entries entries;
    entries.reserve(count);
    // Rounds the start up and the end down to whole pages, because mincore wants an aligned
    // address and the outer pages may be shared. With 4096-byte pages, 0x1010 becomes 0x2000 at
    // the start and 0x5010 becomes 0x5000 at the end.
    const std::uintptr_t first = (std::uintptr_t(entries.data()) + page - 1) & ~(page - 1);
    const std::uintptr_t last = (std::uintptr_t(entries.data() + count)) & ~(page - 1);
    ASSERT_GT(last, first);
    std::vector<unsigned char> resident((last - first) / page);
    ASSERT_EQ(mincore(reinterpret_cast<void *>(first), last - first, resident.data()), 0);
    // Bit 0 of each byte says whether that page is in memory. The check has to run before the
    // fill, whose writes would bring in the pages by themselves.
    EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) == 0; }), 0)
        << "of " << resident.size() << " pages";
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back(Entry{i + 1, 0, uint32_t(i % 3), i % 50 == 0, kPendingNone});
    EXPECT_EQ(entries[count - 1].unitId, count); // the contents are the ones written
    EXPECT_TRUE(entries[0].paragraphStart);
}

TEST(EntryListMemory, AListLetGoOfLeavesItsBlockToTheNextListOfItsSize)
{
    // An edit makes a list one entry shorter than the one an undo dropped.
    const Entry *dropped = nullptr;
    {
        Entries before;
        before.reserve(30000);
        // Only the address is kept, for comparison; the block is given up at the end of this
        // scope.
        dropped = before.data();
    }
    Entries other; // another size does not take it
    other.reserve(300000);
    EXPECT_NE(other.data(), dropped);
    Entries edited;
    // 30000 and 29999 entries must get the same block, so blocks cannot be matched by the exact
    // capacity.
    edited.reserve(29999);
    EXPECT_EQ(edited.data(), dropped);
    for (std::size_t i = 0; i < 29999; ++i)
        edited.push_back(Entry{i + 1, 0, 0, false, kPendingNone});
    EXPECT_EQ(edited.back().unitId, 29999u);

    // Small lists keep to the heap: a block is only ever shared out by size.
    Entries small{Entry{1, 0, 0, true, kPendingNone}};
    EXPECT_EQ(small.front().unitId, 1u);
}

} // namespace corvane::engine::model::testing

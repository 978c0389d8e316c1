// Separation on request, background-music clips, clip and global levels, and
// the silent clip-not-found.

#include "media_fixture.h"

#include "app/state/recording/actions/editor_action_runner.h"
#include "corvane/app_logger.h"
#include "app/state/recording/session_clips.h"

#include <QFile>

namespace corvane::testing {

// Fixture for the session's clip operations. A test opens a recording with open() or
// openWithDetectors(), drives m_session->clips(), and then compares up to three views of the
// result: the published state, the clips the engine reports through m_handle, and the names of the
// engine calls recorded in m_calls. Log lines go to m_log, which lets a test tell a silent failure
// from one that warns.
class ClipsTest : public MediaSessionTest {
protected:
    void SetUp() override
    {
        MediaSessionTest::SetUp();
        // The hook is set for the whole logger and the lambda captures this, so it has to be taken
        // out again in TearDown.
        AppLogger::setOutput([this](const QString &line) { m_log << line; });
    }
    void TearDown() override
    {
        // Cleared before the base teardown: the lambda writes to m_log through this and must not
        // outlive the fixture.
        AppLogger::setOutput({});
        MediaSessionTest::TearDown();
    }
    // Opens the recording with the background detectors running, as the
    // opening does when the music model is present.
    void openWithDetectors()
    {
        const QString model = projectDir() + "/model.onnx";
        // Creates an empty file. The temporary QFile closes at the end of the statement, so the
        // path exists before the import is given it.
        QFile(model).open(QIODevice::WriteOnly);
        auto [real, files] = runTask(engine::VeskEditorHandle::importRecording(
            path("speech.wav").toStdString(), path("speech.json").toStdString(), (projectDir() + "/rec-1").toStdString(),
            model.toStdString(), std::string("5f0c2a8e-1111-4c1a-9a0b-1234567890ab"), std::string("rec-1")));
        // The wrapper shares m_calls with the fixture, so engine calls made by the session can be
        // checked by name.
        m_handle = std::make_shared<ObservedHandle>(real, m_calls);
        m_session->setEngineHandle(m_handle);
        const auto active = runTask(m_handle->getActiveCommitId());
        // The session only got its handle a moment ago; this refresh loads the state from it. A
        // recording without an active commit passes nullopt, not 0.
        runTask(m_session->refreshEditorState(active ? std::optional<qint64>(qint64(*active)) : std::nullopt));
    }
    QStringList m_log;
};

TEST(ClipNotFoundTest, RecognisesEveryQuoteMarkAndBothCases)
{
    // A match needs a quote mark straight after the word clip and "not found" straight after the
    // closing quote. The name between the quotes may be empty, curly quotes may come in either
    // order, and only the first letter of "Clip" may change case, so "CLIP" is refused.
    const struct {
        const char *text;
        bool matches;
    } cases[] = {
        {"Clip 'music-1' not found", true},
        {"EngineError(clip `x` not found)", true},
        {"Clip \u201Cx\u201D not found", true},
        {"Clip \u201Dx\u201C not found", true},
        {"clip '' not found", true},
        {"CLIP 'x' not found", false},
        {"Clip x not found", false},
        {"Clip 'x' was not found", false},
        {"Detector state file not found: x", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isClipNotFoundError(QString::fromUtf8(c.text)), c.matches) << c.text;
}

TEST_F(ClipsTest, SeparationOnRequestAuthorsMusicAndLevelsFollow)
{
    openWithDetectors();
    // While the analysis pass runs nothing happens.
    TranscriptEditChanges analyzing;
    // This flag alone must stop applySeparation: the same call goes through further down, once the
    // flag is lowered.
    analyzing.isAnalyzingAudio = true;
    m_session->emitSnapshot(state().copyWith(analyzing));
    runTask(m_session->clips().applySeparation());
    EXPECT_EQ(count("authorMusicSeparation"), 0);
    TranscriptEditChanges done;
    done.isAnalyzingAudio = false;
    // Planted so that the check after the successful run proves that separating clears an earlier
    // error.
    done.separationError = QStringLiteral("old failure");
    m_session->emitSnapshot(state().copyWith(done));

    // Without separated music the music lever is inert; the noise lever always acts.
    ASSERT_FALSE(state().hasSeparatedMusicClips);
    // The snapshot count shows that the inert lever publishes nothing, which comparing state
    // values alone could miss.
    const int before = int(m_snapshots.size());
    m_session->clips().setBackgroundMusicGlobalDbLive(-6);
    runTask(m_session->clips().setBackgroundMusicGlobalDb(-6));
    EXPECT_EQ(int(m_snapshots.size()), before);
    // Counts cannot be negative, so a sum of 0 rules out both the live and the committed call.
    EXPECT_EQ(count("setAllMusicClipsGainDbLive") + count("setAllMusicClipsGainDb"), 0);
    runTask(m_session->clips().setBackgroundNoiseGlobalDb(-9));
    EXPECT_EQ(state().backgroundNoiseGlobalDb, -9);
    EXPECT_EQ(count("setBackgroundNoiseGlobalDb"), 1);

    runTask(m_session->clips().applySeparation());
    // One wait after two applySeparation calls: the call made during the analysis returned before
    // it got as far as waiting.
    EXPECT_EQ(count("awaitDetectors"), 1);
    EXPECT_TRUE(state().hasSeparatedMusicClips);
    EXPECT_FALSE(state().lastSeparationFoundNoMusic);
    EXPECT_FALSE(state().separationError);
    const auto music = runTask(m_handle->getMusicClips());
    ASSERT_FALSE(music.empty());

    // Separated music now exists, so the lever that did nothing above reaches the engine and sets
    // the gain of the clip.
    runTask(m_session->clips().setBackgroundMusicGlobalDb(-8));
    EXPECT_EQ(state().backgroundMusicGlobalDb, -8);
    const QString clip = QString::fromStdString(music.front().clipId);
    // The default of 0 makes a missing gain fail here, since 0 is 8 dB away from the expected -8.
    EXPECT_NEAR(runTask(m_session->clips().getClipGainDb(clip)).value_or(0), -8, 1e-6);
    EXPECT_NEAR(runTask(m_session->clips().readClipGainDb(clip)), -8, 1e-6);
    // A level set on one clip replaces what the global lever gave it: -8 becomes -3.
    runTask(m_session->clips().setClipGainDb(clip, -3));
    EXPECT_NEAR(runTask(m_session->clips().getClipGainDb(clip)).value_or(0), -3, 1e-6);

    // A removed clip reads as none without a warning; another failure warns.
    runTask(m_session->clips().removeClip(clip));
    // Emptied after the removal, so that the check below sees only what the two reads log.
    m_log.clear();
    EXPECT_FALSE(runTask(m_session->clips().getClipGainDb(clip)));
    EXPECT_FALSE(runTask(m_session->clips().getBackgroundClipGainDb(QStringLiteral("gone"))));
    EXPECT_TRUE(m_log.isEmpty()) << m_log.join('\n').toStdString();
    // Removing the same clip twice is the contrast to the silent reads: a change that cannot be
    // carried out is logged.
    runTask(m_session->clips().removeClip(clip));
    EXPECT_TRUE(m_log.join('\n').contains("removeClip failed"));
}

TEST_F(ClipsTest, MusicIsSeparatedOverARangeOfWordsOnly)
{
    openWithDetectors();
    const int last = int(words().size()) - 1;
    // Word 3 must exist, so that the range 3 to 2 below is refused for its order and not for lying
    // outside the transcript.
    ASSERT_GT(last, 2);

    // Unordered or negative ranges, a busy session and a missing engine session do nothing.
    runTask(m_session->clips().separateMusic(3, 2));
    runTask(m_session->clips().separateMusic(-1, 2));
    TranscriptEditChanges busy;
    busy.isBusy = true;
    m_session->emitSnapshot(state().copyWith(busy));
    // The range itself is valid and is used again below, so only the busy flag can be what stops
    // this call.
    runTask(m_session->clips().separateMusic(0, last));
    // Must come before the next part, or the busy flag would refuse that call as well.
    m_session->setBusy(false);
    EXPECT_EQ(count("authorMusicSeparation"), 0);

    // Over the whole recording: music only, the state refreshed, busy released.
    TranscriptEditChanges stale;
    stale.separationError = QStringLiteral("old failure");
    m_session->emitSnapshot(state().copyWith(stale));
    bool sawBusy = false;
    QObject watcher;
    m_session->listen(&watcher, [&](const TranscriptEditState &s) {
        // The flag latches. Busy is already released when the task ends, so the final state cannot
        // show that it was ever raised.
        sawBusy = sawBusy || (s.isBusy && s.busyReason == BusyReason::separatingMusic);
    });
    runTask(m_session->clips().separateMusic(0, last));
    EXPECT_EQ(count("authorMusicSeparation"), 1);
    EXPECT_EQ(count("authorNoiseSeparation"), 0);
    EXPECT_TRUE(sawBusy);
    EXPECT_FALSE(state().isBusy);
    EXPECT_TRUE(state().hasSeparatedMusicClips);
    EXPECT_FALSE(state().lastSeparationFoundNoMusic);
    EXPECT_FALSE(state().separationError);
    const auto clips = runTask(m_handle->getMusicClips());
    ASSERT_FALSE(clips.empty());
    EXPECT_TRUE(runTask(m_handle->getBackgroundNoiseClips()).empty());

    // Words before the first music: nothing found, and the state says so.
    const uint64_t firstMusic = clips.front().startStateIndex;
    // Keeps the last range of this test valid. With the first music at 2 it covers words 0 to 1;
    // with 0 it would end at -1 and be refused without searching.
    ASSERT_GT(firstMusic, 1u);
    // The clips of the first run have to go, or the empty list expected below would say nothing
    // about the second run.
    for (const auto &clip : clips)
        runTask(m_session->clips().removeClip(QString::fromStdString(clip.clipId)));
    // The cast comes before the subtraction because the index is unsigned.
    runTask(m_session->clips().separateMusic(0, qint64(firstMusic) - 1));
    EXPECT_TRUE(runTask(m_handle->getMusicClips()).empty());
    EXPECT_TRUE(state().lastSeparationFoundNoMusic);
}

TEST_F(ClipsTest, MusicSeparationOfAClosingSessionStopsAtTheNextAnswer)
{
    openWithDetectors();
    const int last = int(words().size()) - 1;
    // The journal read serves as the sign of a state refresh. Opening has already caused some, so
    // only the difference counts.
    const int refreshesBefore = count("getHistoryJournal");
    auto separating = m_session->clips().separateMusic(0, last);
    // The separation has been started but not finished, and closes here while it waits for the
    // detectors. The one recorded awaitDetectors call below proves that it got that far.
    m_session->close();
    // The task is still run to its end, so the checks see everything it does after the close.
    runTask(std::move(separating));
    // Closed while the analysis was awaited: nothing authored, nothing refreshed.
    EXPECT_EQ(count("awaitDetectors"), 1);
    EXPECT_EQ(count("authorMusicSeparation"), 0);
    EXPECT_EQ(count("getHistoryJournal"), refreshesBefore);
    EXPECT_FALSE(state().separationError);
}

TEST_F(ClipsTest, BackgroundMusicIsImportedAtThePlayheadAndArranged)
{
    open();
    const QString bed = projectDir() + "/bed.wav";
    fx::writeLongWorkingWav(bed.toStdString(), 3.0);
    TranscriptEditChanges at;
    // The playhead is put somewhere other than 0, so that a clip placed at the start of the
    // timeline would be noticed.
    at.currentPosition = 1.5;
    m_session->emitSnapshot(state().copyWith(at));
    // Stands for the file the user picks; resetting it further down acts as a cancelled pick.
    m_pickAnswer = bed;
    runTask(m_session->clips().pickAndImportBackgroundMusic());
    EXPECT_FALSE(state().isImporting);
    EXPECT_FALSE(state().importStage);
    auto clips = runTask(m_handle->getBackgroundMusicClips());
    ASSERT_EQ(clips.size(), 1u);
    // The label is the file name without its extension: bed.wav becomes "bed".
    EXPECT_EQ(clips[0].label, "bed");
    EXPECT_NEAR(clips[0].timelineStart, 1.5, 1e-6);
    const QString id = QString::fromStdString(clips[0].clipId);

    // Duplicated before the edits, so that two clips exist and each later call has to find the
    // right one by its id.
    runTask(m_session->clips().duplicateBackgroundClip(id));
    runTask(m_session->clips().setBackgroundClipTrim(id, 0.5, 2.0, 0.25));
    runTask(m_session->clips().setBackgroundClipGainDb(id, -12));
    EXPECT_NEAR(runTask(m_session->clips().getBackgroundClipGainDb(id)).value_or(0), -12, 1e-4);
    runTask(m_session->clips().repositionBackgroundClip(id, 4.0));
    clips = runTask(m_handle->getBackgroundMusicClips());
    ASSERT_EQ(clips.size(), 2u);
    // Looked up by id because the order of the returned clips is not part of what is tested.
    const auto moved = std::find_if(clips.begin(), clips.end(), [&](const auto &c) { return c.clipId == id.toStdString(); });
    ASSERT_NE(moved, clips.end());
    EXPECT_NEAR(moved->timelineStart, 4.0, 1e-6);
    EXPECT_NEAR(moved->sourceIn, 0.5, 1e-6);
    runTask(m_session->clips().removeBackgroundClip(id));
    // Only the original is removed; its duplicate stays.
    EXPECT_EQ(runTask(m_handle->getBackgroundMusicClips()).size(), 1u);

    // A cancelled pick changes nothing and leaves no import fields.
    m_pickAnswer.reset();
    runTask(m_session->clips().pickAndImportBackgroundMusic());
    EXPECT_EQ(runTask(m_handle->getBackgroundMusicClips()).size(), 1u);
    EXPECT_FALSE(state().isImporting);
}

TEST(BackgroundMoveOrderTest, NoStepEverOverlapsTwoClips)
{
    // A [0, 10], B [12, 20], C [30, 40].
    const std::vector<BackgroundClipMove> now{{"A", 0}, {"B", 12}, {"C", 30}};
    // Each case lists the wanted starts and the steps expected in commit order. In "push right", C
    // leaves for [50, 60] first, then B takes [42, 50] and A [32, 42]; moving A first would put it
    // on top of C at [30, 40]. In "push left", A already starts at 0 and is not sent, B goes to
    // [10, 18] and frees the room C needs for [18, 28]. In "unchanged", a shift of 0.0000005
    // counts as none, and X has no current position.
    const struct {
        const char *name;
        std::vector<BackgroundClipMove> moves;
        std::vector<BackgroundClipMove> order;
    } cases[] = {
        // Pushed right in a chain: the farthest clip goes first.
        {"push right", {{"A", 32}, {"B", 42}, {"C", 50}}, {{"C", 50}, {"B", 42}, {"A", 32}}},
        // Pushed left in a chain: the nearest to 0 goes first.
        {"push left", {{"A", 0}, {"B", 10}, {"C", 18}}, {{"B", 10}, {"C", 18}}},
        // A start that does not change and an unknown clip send nothing.
        {"unchanged", {{"A", 0.0000005}, {"X", 3}}, {}},
        {"mixed", {{"B", 25}, {"A", 1}, {"C", 26}}, {{"C", 26}, {"B", 25}, {"A", 1}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(backgroundMoveCommitOrder(now, c.moves), c.order) << c.name;
}

namespace {

// A handle whose repositioning of one clip fails.
class FailingMoveHandle : public ObservedHandle {
public:
    FailingMoveHandle(engine::VeskEditorHandlePtr inner, std::shared_ptr<QStringList> calls, std::string failing)
        : ObservedHandle(std::move(inner), std::move(calls)), m_failing(std::move(failing))
    {
    }
    QCoro::Task<engine::BindingResult<engine::Unit>> repositionBackgroundClip(const std::string &clipId,
                                                                               double start) override
    {
        // Throws before the base class is called, so the engine leaves this clip where it was.
        // Moves of other clips still reach the engine.
        if (clipId == m_failing)
            throw std::runtime_error("The clip is locked");
        return ObservedHandle::repositionBackgroundClip(clipId, start);
    }

private:
    std::string m_failing;
};

} // namespace

TEST_F(ClipsTest, AMoveOfSeveralClipsIsOneGroupedEditAndAFailurePutsThemBack)
{
    open();
    const QString bed = projectDir() + "/bed.wav";
    fx::writeLongWorkingWav(bed.toStdString(), 3.0);
    QStringList ids;
    // Three beds of length 3 at 0, 4 and 8 leave gaps of 1, so moving one by 2 has to push its
    // neighbour.
    for (double start : {0.0, 4.0, 8.0})
        ids << QString::fromStdString(runTask(m_handle->importBackgroundMusicClip(bed.toStdString(), start, std::nullopt)));
    // Reads the engine afresh on each call, so the checks compare real positions and not what the
    // session has published.
    const auto startsNow = [this] {
        std::map<std::string, double> starts;
        for (const auto &c : runTask(m_handle->getBackgroundMusicClips()))
            starts[c.clipId] = c.timelineStart;
        return starts;
    };

    // The first clip pushes the second one right: both land, in one group.
    m_calls->clear();
    const int snapshots = int(m_snapshots.size());
    // The first bed would cover [2, 5] while the second still lies on [4, 7], so the second has to
    // move to 5 first. The third is listed at its present start.
    EXPECT_TRUE(runTask(m_session->clips().repositionBackgroundClips({{ids[0], 2.0}, {ids[1], 5.0}, {ids[2], 8.0}})));
    auto starts = startsNow();
    EXPECT_NEAR(starts[ids[0].toStdString()], 2.0, 1e-6);
    EXPECT_NEAR(starts[ids[1].toStdString()], 5.0, 1e-6);
    EXPECT_NEAR(starts[ids[2].toStdString()], 8.0, 1e-6);
    // The filter keeps the recorded order. Three clips were listed but two moves are expected,
    // because the third does not change its start.
    const QStringList grouped = m_calls->filter(QRegularExpression("Compound|repositionBackgroundClip"));
    EXPECT_EQ(grouped, QStringList({"beginCompound", "repositionBackgroundClip", "repositionBackgroundClip",
                                    "endCompound"}));
    EXPECT_GT(int(m_snapshots.size()), snapshots); // refreshed
    EXPECT_FALSE(m_session->actionRunner().compoundOpen());

    // Nothing to move sends nothing.
    m_calls->clear();
    // The clip already starts at 2.0. That counts as success, and not even an empty group is
    // opened, which would otherwise leave an edit without content.
    EXPECT_TRUE(runTask(m_session->clips().repositionBackgroundClips({{ids[0], 2.0}})));
    EXPECT_EQ(count("repositionBackgroundClip"), 0);
    EXPECT_EQ(count("beginCompound"), 0);

    // The second step fails: the clip moved first goes back, the group is
    // closed and the state is refreshed, so the timeline drops its preview.
    auto failing = std::make_shared<FailingMoveHandle>(std::static_pointer_cast<ObservedHandle>(m_handle)->inner(),
                                                      m_calls, ids[1].toStdString());
    // Built on the inner handle, not on m_handle, so that a call does not pass through two
    // recording wrappers. Both handles lead to the same engine, so startsNow() still sees the
    // effect.
    m_session->setEngineHandle(failing);
    m_calls->clear();
    const int before = int(m_snapshots.size());
    // The third bed goes first, from 8 to 9.5, because the second at [6, 9] would overlap it. Then
    // the second fails, so there is one finished step to undo. Failing on the first step would
    // leave nothing to put back.
    EXPECT_FALSE(runTask(m_session->clips().repositionBackgroundClips({{ids[1], 6.0}, {ids[2], 9.5}})));
    starts = startsNow();
    EXPECT_NEAR(starts[ids[1].toStdString()], 5.0, 1e-6);
    EXPECT_NEAR(starts[ids[2].toStdString()], 8.0, 1e-6);
    // The group is closed once even though a step threw; left open, it would take in later edits.
    EXPECT_EQ(count("endCompound"), 1);
    EXPECT_GT(int(m_snapshots.size()), before);
    EXPECT_FALSE(m_session->actionRunner().compoundOpen());

    // A move of a clip the engine no longer has moves nothing at all.
    m_session->setEngineHandle(m_handle);
    m_calls->clear();
    // The first move is valid by itself and still must not happen. The ordering function merely
    // leaves out an unknown clip, so the refusal of the whole list has to come from the session
    // call.
    EXPECT_FALSE(runTask(m_session->clips().repositionBackgroundClips({{ids[2], 9.5}, {"bgm_gone", 20}})));
    EXPECT_EQ(count("repositionBackgroundClip"), 0);
    EXPECT_NEAR(startsNow()[ids[2].toStdString()], 8.0, 1e-6);
}

} // namespace corvane::testing

// The lanes' items on a shown timeline: speaker menus, clip waveforms,
// background-clip moves and trims, and which menus a scroll closes.

#include "timeline_rig.h"

#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/runtime/completion.h"
#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/views/control_slider.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/popover_toolbar.h"
#include "editor_ui/views/vesk_button.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include <map>

using namespace corvane::ui;
using corvane::testing::TimelineRig;

namespace {

// Each call builds a fresh object, so one test's labels are never shared with another's. "Add
// speaker" is compared literally below, so changing it here means changing that check too.
std::shared_ptr<EditorStrings> laneStrings()
{
    auto s = std::make_shared<EditorStrings>();
    s->unknownSpeakerLabel = QStringLiteral("Unknown");
    s->addSpeakerLabel = QStringLiteral("Add speaker");
    s->changeSpeakerLabel = QStringLiteral("Change speaker");
    s->adjustLabel = QStringLiteral("Adjust");
    s->unlinkVoiceLabel = QStringLiteral("Unlink voice");
    s->duplicateLabel = QStringLiteral("Duplicate");
    s->deleteLabel = QStringLiteral("Delete");
    s->musicDetectedTitle = QStringLiteral("Background music detected");
    s->musicDetectedMessage = QStringLiteral("Separate it from the speech to set its level on its own.");
    s->separateMusicLabel = QStringLiteral("Separate music & speech");
    s->generatingWaveformLabel = QStringLiteral("Generating waveform...");
    return s;
}

// Start and end are seconds on the timeline. Passing std::nullopt as the id gives a run with no
// speaker to act on, which is a different case from a run that has an id but an unassigned label.
VideoTimelineSpeakerSegment speakerRun(std::optional<QString> id, const QString &label, double start, double end,
                                       QColor color = QColor(0x3B82F6))
{
    return {0, std::move(id), label, start, end, color};
}

// The cast is unchecked: the menu must be non-null and really a PopoverToolbar, so callers assert
// the pointer first.
int itemCount(QWidget *menu) { return int(static_cast<PopoverToolbar *>(menu)->config().items.size()); }

// A resolver that answers every call at once with a gentle shape over the
// clip's span (when known), noting the bucket counts it was asked for.
struct ClipWaveforms {
    // Kept in call order. Tests clear it between steps so that only the fetches of the next step
    // are counted.
    std::vector<std::pair<QString, int>> calls;
    // Start and end seconds by clip id. An id missing here falls back to a span of 0 to the bucket
    // count, which is one second per slot.
    std::map<QString, std::pair<double, double>> spans;
    // The returned resolver captures this object's address, so the ClipWaveforms must outlive
    // every config and timeline that may still call it.
    TimelineResolverPtr<TimelineClipWaveformResolver> resolver()
    {
        return std::make_shared<const TimelineClipWaveformResolver>(
            [this](QString id, int buckets) -> QCoro::Task<std::vector<TimelineWaveformSlot>> {
                calls.push_back({id, buckets});
                const auto span = spans.count(id) ? spans.at(id) : std::pair<double, double>{0, double(buckets)};
                // Slots divide the span evenly: for a span of 2 to 11 s and 90 buckets the step is
                // 0.1 s, so slot 10 starts at 3 s.
                const double step = (span.second - span.first) / buckets;
                std::vector<TimelineWaveformSlot> fetched;
                for (int i = 0; i < buckets; ++i) {
                    // The peak stays between 0.25 and 0.75 and is mirrored below zero, so no slot
                    // is flat and a drawn wave is always visible.
                    const double a = 0.25 + 0.5 * std::abs(std::sin(i * 0.21));
                    fetched.push_back({span.first + i * step, -a, a, TimelineWaveformStatus::ready});
                }
                co_return fetched;
            });
    }
};

} // namespace

// Walks three kinds of pill in turn: a named speaker, one whose label only says it is unassigned,
// and one without an id. It then repeats the first click with editing off.
TEST(TimelineLaneItemsTest, SpeakerMenusOpenOnEditableSpeakersAndAnUnknownOneIsAsWide)
{
    TimelineRig rig;
    rig.config.strings = laneStrings();
    // At 10 px/s these runs cover content x 41 to 241, 341 to 541 and 641 to 841. The second label
    // has odd capitals and outer spaces on purpose: it must still count as an unknown speaker.
    rig.config.speakerSegments = makeTimelineList<VideoTimelineSpeakerSegment>({
        speakerRun(QStringLiteral("s1"), QStringLiteral("Ana Souza"), 0, 20),
        speakerRun(QStringLiteral("s2"), QStringLiteral("  UNASSIGNED speaker "), 30, 50),
        speakerRun(std::nullopt, QStringLiteral("Unknown"), 60, 80),
    });
    std::vector<QString> changed;
    rig.config.onChangeSpeaker = [&](const QString &id, QWidget *, const QRect &) { changed.push_back(id); };
    rig.apply();

    // Content x is 41 + seconds × 10 here, so 141 is 10 s, the middle of the first run. The other
    // x values in these tests are worked out the same way.
    rig.click(rig.at(141, 42));
    QWidget *known = rig.timeline->speakerMenu();
    ASSERT_TRUE(known);
    EXPECT_EQ(itemCount(known), 3);
    // The width is copied out now because the next press replaces this menu, after which the
    // pointer must not be used.
    const int fullWidth = known->width();
    EXPECT_TRUE(rig.seeks.empty()); // a click on a pill does not seek

    // The secondary button opens on press; the unknown speaker's one item
    // ("Add speaker") sits in a menu as wide as the three-item one.
    rig.rightPress(rig.at(441, 42));
    QWidget *unknown = rig.timeline->speakerMenu();
    ASSERT_TRUE(unknown);
    EXPECT_EQ(itemCount(unknown), 1);
    EXPECT_EQ(static_cast<PopoverToolbar *>(unknown)->config().items[0].label, QStringLiteral("Add speaker"));
    EXPECT_EQ(unknown->width(), fullWidth);
    // Runs the item's action directly instead of clicking it. The action closes the menu, so the
    // pointer is not used after this line.
    static_cast<PopoverToolbar *>(unknown)->config().items[0].onPressed();
    // The id comes from the segment, so a speaker whose label reads as unassigned is still
    // reported as s2.
    EXPECT_EQ(changed, std::vector<QString>{QStringLiteral("s2")});
    EXPECT_FALSE(rig.timeline->speakerMenu()); // the action closed the menu

    // No speaker id: neutral pill, no menu. "View changes": no menu at all.
    rig.click(rig.at(741, 42));
    EXPECT_FALSE(rig.timeline->speakerMenu());
    // A changed config reaches the timeline only through apply(), so the flag and the call belong
    // together before the next click.
    rig.config.editingEnabled = false;
    rig.apply();
    rig.click(rig.at(141, 42));
    EXPECT_FALSE(rig.timeline->speakerMenu());
    EXPECT_TRUE(rig.seeks.empty());
}

// Opens the level popup twice, because each way of closing it, Escape and a dismissal from
// outside, needs a popup of its own.
TEST(TimelineLaneItemsTest, AdjustOpensTheSpeakersLevelPopupInPlaceOfTheMenu)
{
    TimelineRig rig;
    rig.config.strings = laneStrings();
    rig.config.speakerSegments = makeTimelineList<VideoTimelineSpeakerSegment>(
        {speakerRun(QStringLiteral("s1"), QStringLiteral("Ana Souza"), 0, 20)});
    corvane::RealNotifier level(-4.5);
    std::vector<QString> asked;
    // Records every lookup, so the test can tell that the level was requested for the right
    // speaker and just once.
    rig.config.speakerGainNotifierFor = [&](const QString &id) {
        asked.push_back(id);
        return &level;
    };
    rig.apply();
    rig.click(rig.at(141, 42));
    ASSERT_TRUE(rig.timeline->speakerMenu());
    // Item 1 of the three is the adjust action. Reordering the menu's items breaks this index here
    // and in the second round below.
    static_cast<PopoverToolbar *>(rig.timeline->speakerMenu())->config().items[1].onPressed();
    EXPECT_FALSE(rig.timeline->speakerMenu());
    ASSERT_TRUE(rig.timeline->speakerPopup());
    EXPECT_EQ(asked, std::vector<QString>{QStringLiteral("s1")});
    // Its level takes the keys, and Escape there closes it.
    EXPECT_TRUE(rig.timeline->speakerPopup()->config().takesFocus);
    // The slider is found by type inside the panel, and the key goes straight to it, so this
    // checks that Escape works from the control that holds the focus.
    auto *fader = rig.timeline->speakerPopup()->panel()->findChild<ControlSlider *>();
    ASSERT_TRUE(fader);
    QTest::keyClick(fader, Qt::Key_Escape);
    EXPECT_FALSE(rig.timeline->speakerPopup());
    // Any other overlay that opens closes it.
    rig.click(rig.at(141, 42));
    ASSERT_TRUE(rig.timeline->speakerMenu());
    static_cast<PopoverToolbar *>(rig.timeline->speakerMenu())->config().items[1].onPressed();
    ASSERT_TRUE(rig.timeline->speakerPopup());
    // Calls the manager directly instead of opening a second overlay, so the check does not depend
    // on how some other popup behaves.
    OverlayManager::instance().dismissAll();
    EXPECT_FALSE(rig.timeline->speakerPopup());
}

// The noise flag alone must create the lane, even with no separated clip to put in it.
TEST(TimelineLaneItemsTest, NoiseLaneWithBackgroundNoiseAndNoClips)
{
    TimelineRig rig;
    rig.config.hasBackgroundNoise = true;
    rig.config.backgroundMusicClips = makeTimelineList<VideoTimelineBackgroundMusicClip>({{0, 10, "bgm_1", 0, 0, 10}});
    rig.apply();
    const TimelineLaneStack stack = rig.timeline->laneStack();
    EXPECT_TRUE(stack.noiseLane);
    EXPECT_FALSE(stack.musicLane);
    EXPECT_DOUBLE_EQ(stack.backgroundTop(), 172); // one lane down
    // The base height is 162 and each extra lane adds 32: the noise lane and the background lane
    // give 162 + 64 = 226.
    EXPECT_DOUBLE_EQ(rig.timeline->timelineHeight(), 226);
}

// Follows the fetches through four events: the first list, an equal list in a new object, new stem
// coverage and a zoom step. Only the second may leave the stored waveforms as they are without a
// fetch.
TEST(TimelineLaneItemsTest, ClipWaveformsAreFetchedPerKeyAndResampledOnZoom)
{
    TimelineRig rig;
    ClipWaveforms waves;
    rig.config.resolveMusicClipWaveform = waves.resolver();
    rig.config.separatedMusicClips = makeTimelineList<VideoTimelineSeparatedMusicClip>({
        {0, 100, "m1", 0, 0, 0},     // 1000 px: 500 buckets
        {200, 2000, "m2", 0, 0, 0},  // 18000 px: at most 4096
        {300, 300.1, "bgn_1", 1, 0, 0}, // 1 px: 1 bucket
    });
    rig.apply();
    using Calls = std::vector<std::pair<QString, int>>;
    // One bucket covers 2 px, held between 1 and 4096: 1000 px gives 500, 18000 px would give 9000
    // and is capped, and 1 px is raised to 1.
    EXPECT_EQ(waves.calls, (Calls{{"m1", 500}, {"m2", 4096}, {"bgn_1", 1}}));

    // A new list object with the same clips fetches nothing again.
    waves.calls.clear();
    // Copies the clips into a new list, so the pointer differs while the contents are equal.
    // Comparing pointers alone would refetch everything here.
    rig.config.separatedMusicClips = makeTimelineList(*rig.config.separatedMusicClips);
    rig.apply();
    EXPECT_TRUE(waves.calls.empty());

    // Growth of the stem coverage refetches every clip.
    rig.config.stemCoveredRanges = makeTimelineList<TimelineSecondsRange>({{50, 0}});
    rig.apply();
    // All three clips are fetched again, including the two that start at 200 s and 300 s, far
    // outside the new range.
    EXPECT_EQ(waves.calls.size(), 3u);

    // A zoom step resamples at once, then fetches the exact waveform.
    waves.calls.clear();
    // Holds the waveform the timeline had stored for m1 at the moment its new fetch began, which
    // is how the test sees the order of the two steps.
    std::vector<TimelineWaveformSlot> seen;
    rig.config.resolveMusicClipWaveform = std::make_shared<const TimelineClipWaveformResolver>(
        [&](QString id, int buckets) -> QCoro::Task<std::vector<TimelineWaveformSlot>> {
            if (id == QStringLiteral("m1") && rig.timeline->clipData().separatedWaveform(id))
                seen = *rig.timeline->clipData().separatedWaveform(id);
            waves.calls.push_back({id, buckets});
            // The slots hold default values, since only their number matters from here on.
            co_return std::vector<TimelineWaveformSlot>(size_t(buckets));
        });
    // Doubling the scale makes m1 2000 px wide, so it needs 1000 buckets. The stored 500 slots
    // must already have been stretched to 1000 when the resolver is called.
    rig.zoomTo(20);
    EXPECT_EQ(seen.size(), 1000u); // resampled before the fetch
    ASSERT_FALSE(waves.calls.empty());
    EXPECT_EQ(waves.calls[0], (std::pair<QString, int>{"m1", 1000}));
}

// Goes through three outcomes of a drag in one rig: refused, accepted, and returned to its
// starting place. Each part starts from the positions the previous one left.
TEST(TimelineLaneItemsTest, AMoveOfSeveralClipsIsSentOnceAndAFailedOneDropsItsPreview)
{
    TimelineRig rig(60, 10);
    rig.config.backgroundMusicClips = makeTimelineList<VideoTimelineBackgroundMusicClip>(
        {{0, 10, "A", 0, 0, 10}, {12, 20, "B", 0, 0, 8}, {30, 40, "C", 0, 0, 10}});
    // The outer size counts callback calls; each inner list holds the clips moved by that one
    // call.
    std::vector<std::vector<TimelineBackgroundClipMove>> sent;
    // Captured by reference and read when the callback runs, so setting it later changes the
    // answer to the next move.
    bool answer = false;
    rig.config.onBackgroundClipMove = [&](std::vector<TimelineBackgroundClipMove> moves) -> QCoro::Task<bool> {
        sent.push_back(std::move(moves));
        co_return answer;
    };
    rig.apply();
    // With no music or noise lane the background lane starts at y 140; 14 px further down is
    // inside the clips.
    const double laneY = 140 + 14;

    // A dragged to 5 s pushes B to 15 s: one call with both, by start.
    rig.drag(rig.at(91, laneY), rig.at(141, laneY));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::vector<TimelineBackgroundClipMove>{{"A", 5}, {"B", 15}}));
    // The move failed: the clips show where they are.
    EXPECT_EQ(rig.timeline->shownBackgroundSpan("A"), (TimelineClipSpan{10, 0}));
    // A span lists its end before its start, so {20, 12} is B at its original 12 to 20 s.
    EXPECT_EQ(rig.timeline->shownBackgroundSpan("B"), (TimelineClipSpan{20, 12}));
    EXPECT_TRUE(rig.seeks.empty());

    // A move that landed keeps its preview until the new clip list arrives.
    answer = true;
    rig.drag(rig.at(91, laneY), rig.at(141, laneY));
    ASSERT_EQ(sent.size(), 2u);
    // The config still places B at 12 s, so this position can come only from the preview that was
    // kept.
    EXPECT_EQ(rig.timeline->shownBackgroundSpan("B"), (TimelineClipSpan{23, 15}));
    // The new list matches the preview exactly, so the handover from preview to real positions
    // shows no jump.
    rig.config.backgroundMusicClips = makeTimelineList<VideoTimelineBackgroundMusicClip>(
        {{5, 15, "A", 0, 0, 10}, {15, 23, "B", 0, 0, 8}, {30, 40, "C", 0, 0, 10}});
    rig.apply();
    EXPECT_FALSE(rig.timeline->isBackgroundClipMoving());
    EXPECT_EQ(rig.timeline->shownBackgroundSpan("B"), (TimelineClipSpan{23, 15}));

    // A drag that ends where it started sends nothing.
    rig.press(rig.at(231, laneY));
    rig.move(rig.at(271, laneY));
    rig.move(rig.at(231, laneY));
    rig.release(rig.at(231, laneY));
    EXPECT_EQ(sent.size(), 2u);
}

// Trims the right edge inwards, then tries to pull the left edge outwards, which must have no
// effect.
TEST(TimelineLaneItemsTest, TrimsOnlyShortenAndAnUnchangedTrimSendsNothing)
{
    TimelineRig rig(60, 10);
    // The clip lies at 10 to 20 s on the timeline and plays 2 to 12 s of its source, so a trim can
    // be checked on both scales.
    rig.config.backgroundMusicClips =
        makeTimelineList<VideoTimelineBackgroundMusicClip>({{10, 20, "A", 0, 2, 12}});
    struct Trim {
        double in, out, start;
        bool operator==(const Trim &) const = default;
    };
    std::vector<Trim> trims;
    rig.config.onBackgroundClipTrim = [&](const VideoTimelineBackgroundMusicClip &, double in, double out,
                                          double start) -> QCoro::Task<bool> {
        trims.push_back({in, out, start});
        co_return true;
    };
    rig.apply();
    const double laneY = 154;
    // The right handle (the last 10 px of the 99 px box) moved in by 3 s.
    rig.drag(rig.at(236, laneY), rig.at(206, laneY));
    ASSERT_EQ(trims.size(), 1u);
    EXPECT_NEAR(trims[0].out, 9, 1e-9);
    // Trimming the right edge must leave the in point and the timeline start alone; only the out
    // point changes.
    EXPECT_NEAR(trims[0].in, 2, 1e-9);
    EXPECT_NEAR(trims[0].start, 10, 1e-9);

    // Pulled outwards, the left handle stays at the clip's start: unchanged,
    // nothing is sent and no preview is left behind.
    rig.config.backgroundMusicClips = makeTimelineList(*rig.config.backgroundMusicClips);
    rig.apply();
    // 144 is 3 px inside the left edge. The pull is 4 s outwards and the in point is 2, so there
    // is source before it, yet the trim must not uncover any.
    rig.drag(rig.at(144, laneY), rig.at(104, laneY));
    EXPECT_EQ(trims.size(), 1u);
    EXPECT_EQ(rig.timeline->shownBackgroundSpan("A"), (TimelineClipSpan{20, 10}));
}

// Opens the speaker menu, the music tooltip and the clip menu in turn, checking after each what a
// new overlay, a scroll or an explicit dismissal closes.
TEST(TimelineLaneItemsTest, MenusOpenOneAtATimeAndAScrollClosesAllButTheBackgroundClipMenu)
{
    TimelineRig rig;
    rig.config.strings = laneStrings();
    rig.config.speakerSegments = makeTimelineList<VideoTimelineSpeakerSegment>(
        {speakerRun(QStringLiteral("s1"), QStringLiteral("Ana Souza"), 0, 20)});
    // The detected span covers x 341 to 541. It also adds the music lane at y 140, which pushes
    // the background lane down to 172.
    rig.config.musicSegments = makeTimelineList<VideoTimelineMusicSegment>({{30, 50}});
    rig.config.backgroundMusicClips = makeTimelineList<VideoTimelineBackgroundMusicClip>({{60, 80, "A", 0, 0, 20}});
    std::vector<std::pair<double, double>> separated;
    rig.config.onMusicSegmentSeparate = [&](double start, double end) -> QCoro::Task<void> {
        separated.push_back({start, end});
        co_return;
    };
    rig.apply();
    const double musicY = 140 + 14, backgroundY = 172 + 14;

    rig.click(rig.at(141, 42));
    ASSERT_TRUE(rig.timeline->speakerMenu());
    // One click does two things: it closes the speaker menu and opens the tooltip.
    rig.click(rig.at(441, musicY)); // the detected-music span
    EXPECT_FALSE(rig.timeline->speakerMenu());
    ASSERT_TRUE(rig.timeline->musicTooltip());
    rig.timeline->scrollByUser(40);
    EXPECT_FALSE(rig.timeline->musicTooltip());

    // A primary click on the veil over the whole-mix waveform seeks; the
    // secondary button opens the tooltip.
    rig.click(rig.at(441, 100));
    EXPECT_EQ(rig.seeks.size(), 1u);
    EXPECT_FALSE(rig.timeline->musicTooltip());
    rig.rightPress(rig.at(441, 100));
    ASSERT_TRUE(rig.timeline->musicTooltip());
    auto *separate = rig.timeline->musicTooltip()->findChild<VeskButton *>(QStringLiteral("music_detected_separate"));
    ASSERT_TRUE(separate);
    // Uses the button's accessibility action, so the test does not depend on where the tooltip
    // lands on screen.
    separate->accessiblePress();
    EXPECT_FALSE(rig.timeline->musicTooltip());
    // The callback gets the whole segment, 30 to 50 s, although the press was at 40 s.
    EXPECT_EQ(separated, (std::vector<std::pair<double, double>>{{30, 50}}));

    // 641 is the clip's left edge at 60 s; 100 px further is its middle, well away from the trim
    // handles at both ends.
    rig.rightPress(rig.at(641 + 100, backgroundY));
    QWidget *menu = rig.timeline->backgroundClipMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(itemCount(menu), 3);
    rig.timeline->scrollByUser(80);
    EXPECT_TRUE(rig.timeline->backgroundClipMenu());
    // Unlike a scroll, this spares no menu, so the clip menu that survived the line above must go
    // now.
    rig.timeline->dismissEveryOverlay();
    EXPECT_FALSE(rig.timeline->backgroundClipMenu());

    // "View changes": no clip menu, no tooltip.
    rig.config.editingEnabled = false;
    rig.apply();
    rig.rightPress(rig.at(641 + 100, backgroundY));
    rig.click(rig.at(441, musicY));
    EXPECT_FALSE(rig.timeline->backgroundClipMenu());
    EXPECT_FALSE(rig.timeline->musicTooltip());
}

// Runs each edit gesture against a locked timeline and counts the refusals, then checks that a
// seek still works and that unlocking brings the menu back.
TEST(TimelineLaneItemsTest, WhileEditingIsLockedEachEditGestureIsRefusedOnceAndOpensNothing)
{
    // Declared before the rig so that it is destroyed after it: the theme must outlive the window
    // it is attached to.
    ThemeManager theme(Brightness::light);
    TimelineRig rig;
    theme.attach(&rig.window);
    rig.config.strings = laneStrings();
    rig.config.speakerSegments = makeTimelineList<VideoTimelineSpeakerSegment>({
        speakerRun(QStringLiteral("s1"), QStringLiteral("Ana Souza"), 0, 20),
        speakerRun(std::nullopt, QStringLiteral("Unknown"), 22, 28),
    });
    rig.config.musicSegments = makeTimelineList<VideoTimelineMusicSegment>({{30, 50}});
    rig.config.separatedMusicClips = makeTimelineList<VideoTimelineSeparatedMusicClip>({{90, 100, "bgn_1", 0, 0, 0}});
    rig.config.backgroundMusicClips = makeTimelineList<VideoTimelineBackgroundMusicClip>({{60, 80, "A", 0, 0, 20}});
    int moves = 0, adjusts = 0;
    // Real handlers are installed for moves and adjustments, so counts of zero at the end show
    // that the lock stopped them and not a missing callback.
    rig.config.onBackgroundClipMove = [&](std::vector<TimelineBackgroundClipMove>) -> QCoro::Task<bool> {
        ++moves;
        co_return true;
    };
    rig.config.onMusicClipAdjust = [&](QWidget *, const VideoTimelineSeparatedMusicClip &, corvane::RealNotifier *,
                                       QPoint) { ++adjusts; };
    int refusals = 0;
    // With this handler set, a blocked edit is reported. The earlier tests turn editing off
    // without it, and there the same clicks simply do nothing.
    rig.config.onEditingLocked = [&] { ++refusals; };
    rig.config.editingEnabled = false;
    rig.apply();
    // Music and noise lanes are both present here, so the y positions are read from the stack
    // instead of being written out for one lane as above.
    const TimelineLaneStack stack = rig.timeline->laneStack();
    const double musicY = stack.clipTop() + 14, noiseY = stack.noiseTop() + 14, backgroundY = stack.backgroundTop() + 14;

    // The refusals field is the expected count for one gesture, and the name is printed when a
    // check on it fails.
    struct Gesture {
        const char *name;
        std::function<void()> run;
        int refusals;
    };
    // The pill without a speaker offers no edit, so it expects 0. The last entry starts at 837,
    // inside the right trim handle of the clip that ends near x 840, while the drag before it
    // starts in the middle.
    const std::vector<Gesture> gestures = {
        {"a speaker's pill", [&] { rig.click(rig.at(141, 42)); }, 1},
        {"a pill without a speaker", [&] { rig.click(rig.at(301, 42)); }, 0},
        {"detected music", [&] { rig.click(rig.at(441, musicY)); }, 1},
        {"the music veil, secondary button", [&] { rig.rightPress(rig.at(441, 100)); }, 1},
        {"a noise clip", [&] { rig.click(rig.at(991, noiseY)); }, 1},
        {"a background clip, secondary button", [&] { rig.rightPress(rig.at(741, backgroundY)); }, 1},
        {"a background clip, dragged", [&] { rig.drag(rig.at(741, backgroundY), rig.at(841, backgroundY)); }, 1},
        {"a background clip's edge, dragged", [&] { rig.drag(rig.at(837, backgroundY), rig.at(800, backgroundY)); },
         1},
    };
    for (const Gesture &g : gestures) {
        // Reset for each gesture, so a drag that reported at press and again at move would show up
        // as 2 instead of hiding in a total.
        refusals = 0;
        g.run();
        rig.settle();
        EXPECT_EQ(refusals, g.refusals) << g.name;
        EXPECT_FALSE(rig.timeline->speakerMenu()) << g.name;
        EXPECT_FALSE(rig.timeline->musicTooltip()) << g.name;
        EXPECT_FALSE(rig.timeline->backgroundClipMenu()) << g.name;
        EXPECT_FALSE(rig.timeline->isBackgroundClipMoving()) << g.name;
    }
    EXPECT_EQ(moves, 0);
    EXPECT_EQ(adjusts, 0);
    EXPECT_EQ(rig.timeline->shownBackgroundSpan("A"), (TimelineClipSpan{80, 60}));

    // Seeking is not an edit; with editing back the same click opens the menu.
    refusals = 0;
    // Seeks are compared with the count taken here, because the gestures above share the same rig
    // and list.
    const size_t seeks = rig.seeks.size();
    rig.click(rig.at(441, 100));
    EXPECT_EQ(rig.seeks.size(), seeks + 1);
    rig.config.editingEnabled = true;
    rig.apply();
    rig.click(rig.at(141, 42));
    EXPECT_TRUE(rig.timeline->speakerMenu());
    // Covers both clicks since the reset: neither the seek while locked nor the menu after
    // unlocking may count as a refusal.
    EXPECT_EQ(refusals, 0);
}

// Renders one crowded timeline in each theme and saves it as an image. The drawing itself is not
// compared; only the hidden clip and the successful save are checked.
TEST(TimelineLaneItemsTest, GalleryOfEveryLane)
{
    ClipWaveforms waves;
    // The spans match the clips' places on the timeline, so the generated waves fill their boxes.
    // No entry is needed for m2, which is expected to be hidden.
    waves.spans = {{"m1", {2, 11}}, {"bgm_1", {3, 20}}, {"bgm_2", {3, 20}}, {"bgm_3", {22, 40}}};
    // Creates the folder and any missing parents, because saving an image does not create them.
    QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        // Made before the rig on each pass, so the theme is still alive while the window is torn
        // down.
        ThemeManager theme(brightness);
        TimelineRig rig(120, 20, 1200);
        theme.attach(&rig.window);
        rig.window.setAutoFillBackground(true);
        auto &c = rig.config;
        c.strings = laneStrings();
        c.positionSeconds = 21.5;
        // The runs include hard cases: at 20 px/s the one from 18.1 to 18.3 s is only 4 px wide,
        // and some gaps are no more than 0.5 s.
        c.speakerSegments = makeTimelineList<VideoTimelineSpeakerSegment>({
            speakerRun(QStringLiteral("s1"), QStringLiteral("Ana Souza"), 0, 9.6, QColor(0x3B82F6)),
            speakerRun(QStringLiteral("s2"), QStringLiteral("Ben Okafor"), 10, 18, QColor(0xF59E0B)),
            speakerRun(QStringLiteral("s1"), QStringLiteral("Ana Souza"), 18.1, 18.3, QColor(0x3B82F6)),
            speakerRun(QStringLiteral("s3"), QStringLiteral("unassigned speaker"), 19, 26),
            speakerRun(QStringLiteral("s2"), QStringLiteral("Ben Okafor"), 26.5, 29.5, QColor(0xF59E0B)),
            speakerRun(QStringLiteral("s1"), QStringLiteral("Ana Souza"), 30, 45, QColor(0x3B82F6)),
        });
        c.musicSegments = makeTimelineList<VideoTimelineMusicSegment>({{12, 24}});
        c.importedSegments = makeTimelineList<VideoTimelineImportedSegment>({{36, 40}});
        // m2 at 4 to 6 s lies wholly within m1 at 2 to 11 s, and it is the one clip the check
        // further down expects to be hidden.
        c.separatedMusicClips = makeTimelineList<VideoTimelineSeparatedMusicClip>(
            {{2, 11, "m1", -3, 0, 0}, {4, 6, "m2", 0, 0, 0}, {14, 30, "bgn_1", 1, 0, 0}});
        c.noiseLevelDb = -12.4;
        c.resolveMusicClipWaveform = std::make_shared<const TimelineClipWaveformResolver>(
            [&waves](QString id, int buckets) -> QCoro::Task<std::vector<TimelineWaveformSlot>> {
                if (id.startsWith(QStringLiteral("bgn_")))
                    co_return std::vector<TimelineWaveformSlot>{}; // the placeholder pattern shows
                // The temporary resolver lives until the end of the whole expression, so it is
                // still there while the result is awaited.
                co_return co_await (*waves.resolver())(id, buckets);
            });
        c.resolveMusicClipDb = std::make_shared<const SeparatedClipDbResolver>(
            [](VideoTimelineSeparatedMusicClip clip) -> QCoro::Task<std::optional<double>> { co_return clip.gainDb; });
        // The first two clips share exactly the same 3 to 20 s, which puts overlapping background
        // clips in the picture.
        c.backgroundMusicClips = makeTimelineList<VideoTimelineBackgroundMusicClip>(
            {{3, 20, "bgm_1", -6, 0, 17}, {3, 20, "bgm_2", 0, 0, 17}, {22, 40, "bgm_3", 0, 0, 18}});
        c.resolveBackgroundClipWaveform = waves.resolver();
        c.resolveBackgroundClipDb = std::make_shared<const BackgroundClipDbResolver>(
            [](VideoTimelineBackgroundMusicClip clip) -> QCoro::Task<std::optional<double>> {
                co_return clip.gainDb;
            });
        // The end comes first: the selection runs from 15.5 to 17 s.
        corvane::ValueNotifier<std::optional<TimelineMsRange>> selection(TimelineMsRange{17000, 15500});
        c.wordSelectionRange = &selection;
        rig.apply();
        // The height is read after apply(), since the lanes in the new config decide it; a smaller
        // widget would cut the lower lanes off the image.
        rig.timeline->setGeometry(0, 0, 1200, int(rig.timeline->timelineHeight()));
        rig.settle();
        EXPECT_EQ(rig.timeline->hiddenSeparatedClipIds(), QSet<QString>{QStringLiteral("m2")});
        const QImage shot = rig.timeline->grab().toImage();
        const QString name = QStringLiteral(CORVANE_GALLERY_DIR "/timeline_lanes_%1.png")
                                 .arg(brightness == Brightness::light ? "light" : "dark");
        EXPECT_TRUE(shot.save(name));
        // The selection notifier is a local that is destroyed before the rig, so the timeline must
        // let go of its pointer while the notifier still exists.
        c.wordSelectionRange = nullptr;
        rig.apply();
    }
}

// Overlaps two refreshes of the same clips so that the older one answers last, which is the order
// in which a stale level could overwrite a newer one.
TEST(TimelineClipDataTest, LevelsFollowTheirNotifiersAndOnlyTheNewestPassStores)
{
    int stored = 0;
    TimelineClipData data([&] { ++stored; });
    // A label repaints as soon as its level changes (a popup writes live).
    data.backgroundDbNotifier("a")->setValue(-3);
    EXPECT_EQ(stored, 1);

    // The first pass waits on "a"; a newer pass stores -9 for "a" and leaves
    // "b" as it was on a null answer; the late -20 is dropped.
    Completion gate;
    int asked = 0;
    const BackgroundClipDbResolver resolve =
        [&](VideoTimelineBackgroundMusicClip clip) -> QCoro::Task<std::optional<double>> {
        // Only the very first call waits, which is the first pass asking about "a". Later calls
        // answer at once.
        if (++asked == 1) {
            auto waiting = gate.wait();
            co_await waiting;
            co_return -20.0;
        }
        co_return clip.clipId == QStringLiteral("a") ? std::optional<double>(-9) : std::nullopt;
    };
    const auto clips = makeTimelineList<VideoTimelineBackgroundMusicClip>({{0, 10, "a"}, {10, 20, "b"}});
    // This pass stops at the gate, so the next line starts a second one while it is still pending.
    data.refreshBackgroundDb(clips, resolve);
    data.refreshBackgroundDb(clips, resolve);
    // Wakes the first pass after the second has finished; its -20 arrives now and must be ignored.
    gate.complete({});
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(data.backgroundDbNotifier("a")->value(), -9);
    EXPECT_DOUBLE_EQ(data.backgroundDbNotifier("b")->value(), 0);

    // A clip that left the list loses its level.
    data.pruneBackground(makeTimelineList<VideoTimelineBackgroundMusicClip>({{10, 20, "b"}}));
    // Asking again for a pruned id gives a level of 0 and not the old -9, so a clip that returns
    // starts afresh.
    EXPECT_DOUBLE_EQ(data.backgroundDbNotifier("a")->value(), 0);
}

// A list that arrives in mid-gesture must not lose its level read just because other work is held
// back during a drag.
TEST(TimelineLaneItemsTest, ClipLevelsAreReadForAListThatArrivesDuringADrag)
{
    TimelineRig rig(60, 10);
    std::vector<QString> asked;
    rig.config.resolveBackgroundClipDb = std::make_shared<const BackgroundClipDbResolver>(
        [&](VideoTimelineBackgroundMusicClip clip) -> QCoro::Task<std::optional<double>> {
            asked.push_back(clip.clipId);
            co_return -7.0;
        });
    // There are no clips yet, so this apply asks for no level and the record starts empty.
    rig.apply();
    // A scrub over the ruler arms the gesture suppression; the update that
    // brings a new clip list meanwhile still reads the new clip's level.
    rig.press(rig.at(100, 10));
    rig.move(rig.at(140, 10));
    ASSERT_TRUE(rig.timeline->isScrubbing());
    rig.config.backgroundMusicClips = makeTimelineList<VideoTimelineBackgroundMusicClip>({{0, 10, "A", 0, 0, 10}});
    rig.apply();
    rig.release(rig.at(140, 10));
    // Exactly one entry: the level is read while the scrub is active and is not requested again on
    // release.
    EXPECT_EQ(asked, std::vector<QString>{QStringLiteral("A")});
}

// Destroys the timeline while a waveform is still being fetched, then lets the fetch finish.
TEST(TimelineLaneItemsTest, DisposalDuringAClipWaveformFetchStoresNothing)
{
    // Held by pointer so that the test can destroy the rig at a chosen moment, before the locals
    // the resolver refers to.
    auto rig = std::make_unique<TimelineRig>();
    Completion gate;
    int answered = 0;
    rig->config.resolveBackgroundClipWaveform = std::make_shared<const TimelineClipWaveformResolver>(
        [&](QString, int buckets) -> QCoro::Task<std::vector<TimelineWaveformSlot>> {
            auto waiting = gate.wait();
            co_await waiting;
            ++answered;
            co_return std::vector<TimelineWaveformSlot>(size_t(buckets));
        });
    rig->config.backgroundMusicClips = makeTimelineList<VideoTimelineBackgroundMusicClip>({{0, 10, "A", 0, 0, 10}});
    rig->apply();
    // The fetch is waiting at the gate here, so its result will arrive after the timeline is gone.
    rig.reset();
    gate.complete({});
    QCoreApplication::processEvents();
    // Shows that the resolver did run to its end after the disposal, so the late result was really
    // delivered and the test did not pass by never resuming.
    EXPECT_EQ(answered, 1);
}

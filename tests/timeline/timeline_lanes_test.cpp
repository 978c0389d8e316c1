// The pure rules of the lanes: the stack, speaker pills, overlap culling,
// clip waveform keys, the noise placeholder, moves, trims, badges and the
// marks over the whole-mix waveform.

#include "editor_ui/timeline/timeline_lanes.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace corvane::ui;

namespace {

VideoTimelineSpeakerSegment speaker(const char *id, double start, double end, const char *label = "Ana")
{
    VideoTimelineSpeakerSegment s;
    if (id)
        s.speakerId = QString::fromLatin1(id);
    s.label = QString::fromLatin1(label);
    s.start = start;
    s.end = end;
    return s;
}

VideoTimelineBackgroundMusicClip bg(const char *id, double start, double end, double sourceIn = 0)
{
    return {start, end, QString::fromLatin1(id), 0, sourceIn, sourceIn + (end - start)};
}

} // namespace

TEST(TimelineLanesTest, StackPlacesEachPresentLaneAndScalesWithTheCollapse)
{
    const struct {
        bool music, noise, background;
        double p;
        double noiseTop, backgroundTop;
        int occupied;
    } cases[] = {
        {true, true, true, 1, 172, 204, 3},
        // Background noise without clips still opens the noise lane, and the
        // background-music lane moves down by one lane.
        {false, true, true, 1, 140, 172, 2},
        {false, false, true, 1, 140, 140, 1},
        {true, false, true, 0.5, 86, 86, 2},
    };
    for (const auto &c : cases) {
        const TimelineLaneStack stack{c.p, c.music, c.noise, c.background};
        EXPECT_DOUBLE_EQ(stack.noiseTop(), c.noiseTop) << c.music << c.noise << c.background << c.p;
        EXPECT_DOUBLE_EQ(stack.backgroundTop(), c.backgroundTop);
        EXPECT_EQ(stack.occupiedLaneCount(), c.occupied);
        EXPECT_DOUBLE_EQ(stack.laneHeight(), 28 * c.p);
        EXPECT_DOUBLE_EQ(stack.speakerTop(), 28 * c.p);
    }
}

TEST(TimelineLanesTest, PillsStretchOverShortRunsAndLabelFrom61Px)
{
    // At 10 px/s: A 0..10 s, B a run of 6 px (0.6 s), C from 12 s.
    const std::vector<VideoTimelineSpeakerSegment> segments{
        speaker("a", 0, 10), speaker("b", 10.2, 10.8), speaker("c", 12, 20), speaker("d", 30, 36.4),
        speaker("e", 40, 46.5)};
    const auto pills = layoutSpeakerPills(segments, 10, 0, 100);
    ASSERT_EQ(pills.size(), 4u); // B is not drawn
    EXPECT_EQ(pills[0].index, 0u);
    EXPECT_DOUBLE_EQ(pills[0].left, 43);
    // A stretches over B and the gap to 4 px before C's pill (C at 161 + 2).
    EXPECT_DOUBLE_EQ(pills[0].left + pills[0].width, 161 - 2);
    EXPECT_EQ(pills[1].index, 2u);
    // D: 64 - 4 = 60 px, stretched to E: 441 - 2 - 343 = 96 px.
    EXPECT_DOUBLE_EQ(pills[2].width, 96);
    // E is the last pill: 65 - 4 = 61 px shows its label, 60 px would not.
    EXPECT_DOUBLE_EQ(pills[3].width, 61);
    EXPECT_TRUE(pills[3].showsLabel);
    const auto sixty = layoutSpeakerPills({speaker("d", 30, 36.4)}, 10, 0, 100);
    ASSERT_EQ(sixty.size(), 1u);
    EXPECT_DOUBLE_EQ(sixty[0].width, 60);
    EXPECT_FALSE(sixty[0].showsLabel);
    // Outside the window nothing is built.
    EXPECT_TRUE(layoutSpeakerPills(segments, 10, 50, 60).empty());
}

TEST(TimelineLanesTest, ALongPillKeepsItsLabelInSightWhenItStartsLeftOfTheView)
{
    struct Row {
        const char *name;
        QRectF pill;
        double visibleLeft;
        double labelLeft;
    };
    const Row rows[] = {
        {"a pill inside the view: inset 8 from its own left", {100, 28, 300, 28}, 0, 108},
        {"a pill starting left of the view: at the view's left edge", {100, 28, 3000, 28}, 900, 908},
        {"a pill ending soon after the view's left edge: the label's width stays", {100, 28, 850, 28}, 900, 898},
    };
    for (const Row &row : rows) {
        const QRectF label = speakerLabelRect(row.pill, row.visibleLeft);
        EXPECT_DOUBLE_EQ(label.left(), row.labelLeft) << row.name;
        EXPECT_DOUBLE_EQ(label.right(), row.pill.right() - 8) << row.name;
        EXPECT_DOUBLE_EQ(label.top(), row.pill.top() + 3) << row.name;
        EXPECT_DOUBLE_EQ(label.bottom(), row.pill.bottom() - 5) << row.name;
    }
}

TEST(TimelineLanesTest, UnknownSpeakers)
{
    const struct {
        const char *id;
        const char *label;
        bool unknown;
    } cases[] = {
        {nullptr, "Ana", true},
        {"s1", "  UNASSIGNED Speaker ", true},
        {"s1", "unknown speaker", true},
        {"s1", " Unknown ", true}, // the editor's unknown-speaker text
        {"s1", "Ana", false},
        {"s1", "unassigned", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isUnknownSpeakerSegment(speaker(c.id, 0, 1, c.label), QStringLiteral("Unknown")), c.unknown)
            << c.label;
}

TEST(TimelineLanesTest, OverlapCullingKeepsTheLongestThenTheEarlierThenTheSmallerId)
{
    const struct {
        const char *name;
        std::vector<LaneClipSpan> clips;
        double pps;
        QSet<QString> hidden;
    } cases[] = {
        {"longest", {{"a", 10, 0}, {"b", 12, 5}}, 10, {"b"}},
        {"earlier start", {{"b", 15, 5}, {"a", 20, 10}}, 10, {"a"}},
        {"smaller id", {{"b", 10, 0}, {"a", 10, 0}}, 10, {"b"}},
        // 8 px minimum width: 0.5 s apart at 10 px/s still overlap on screen.
        {"minimum width", {{"a", 0.1, 0}, {"b", 0.6, 0.5}}, 10, {"b"}},
        {"zoomed in apart", {{"a", 0.1, 0}, {"b", 0.6, 0.5}}, 100, {}},
        {"no zoom", {{"a", 10, 0}, {"b", 10, 0}}, 0, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(overlapCulledLaneClipIds(c.clips, c.pps), c.hidden) << c.name;

    // A noise clip never hides a music clip: the lanes are culled apart.
    const std::vector<VideoTimelineSeparatedMusicClip> mixed{{0, 10, "m1", 0, 0, 0}, {0, 20, "bgn_1", 1, 0, 0}};
    EXPECT_TRUE(hiddenSeparatedClipIds(mixed, 10).isEmpty());
}

TEST(TimelineLanesTest, ClipWaveformKeys)
{
    const struct {
        double width;
        std::optional<int> buckets;
    } cases[] = {{10000, 4096}, {1, 1}, {0.4, 1}, {101, 51}, {0, std::nullopt}, {NAN, std::nullopt},
                 {INFINITY, std::nullopt}};
    for (const auto &c : cases)
        EXPECT_EQ(clipWaveformBucketCount(c.width), c.buckets) << c.width;
    // Growth of the stem coverage changes the key; equal ranges do not.
    const std::vector<TimelineSecondsRange> before{{10, 0}}, grown{{12, 0}};
    EXPECT_NE(coverageSignature(before), coverageSignature(grown));
    EXPECT_EQ(coverageSignature(before), coverageSignature(std::vector<TimelineSecondsRange>{{10, 0}}));
    const std::vector<VideoTimelineSeparatedMusicClip> clips{{0, 10, "m1", 0, 0, 0}};
    const std::vector<VideoTimelineSeparatedMusicClip> moved{{0, 10.5, "m1", 0, 0, 0}};
    EXPECT_NE(separatedClipSignature(clips), separatedClipSignature(moved));
}

TEST(TimelineLanesTest, PlaceholderNoisePattern)
{
    // 100 px/s: a step of 0.03 s; a 2 s clip 200 px wide gives 68 slots.
    const auto pattern = placeholderNoiseWaveformSlots(12, 10, 200, 100);
    ASSERT_EQ(pattern.size(), 68u);
    EXPECT_DOUBLE_EQ(pattern[0].seconds, 10);
    EXPECT_NEAR(pattern[1].seconds, 10.03, 1e-12);
    EXPECT_DOUBLE_EQ(pattern[0].max, 2.0 / 28);
    EXPECT_DOUBLE_EQ(pattern[0].min, -2.0 / 28);
    EXPECT_DOUBLE_EQ(pattern[9].max, 16.0 / 28);
    EXPECT_DOUBLE_EQ(pattern[64].max, pattern[0].max); // the pattern repeats after 64
    // Short clips are bounded by their length; empty inputs give nothing.
    EXPECT_EQ(placeholderNoiseWaveformSlots(10.1, 10, 200, 100).size(), 5u);
    EXPECT_TRUE(placeholderNoiseWaveformSlots(12, 10, 0, 100).empty());
    EXPECT_TRUE(placeholderNoiseWaveformSlots(12, 10, 200, 0).empty());
    EXPECT_TRUE(placeholderNoiseWaveformSlots(10, 10, 200, 100).empty());
}

TEST(TimelineLanesTest, MovePreviewPushesNeighboursAndStaysWithinTheLimit)
{
    const std::vector<VideoTimelineBackgroundMusicClip> clips{bg("A", 0, 10), bg("B", 12, 20), bg("C", 30, 40),
                                                              bg("Z", 5, 5)};
    using P = TimelineMovePreview;
    const struct {
        const char *name;
        const char *clip;
        double proposed;
        P expected;
    } cases[] = {
        {"A to 5", "A", 5, P{{"A", {15, 5}}, {"B", {23, 15}}, {"C", {40, 30}}}},
        {"A to 40 is bounded at 32", "A", 40, P{{"A", {42, 32}}, {"B", {50, 42}}, {"C", {60, 50}}}},
        {"C to 5 is bounded at 18", "C", 5, P{{"A", {10, 0}}, {"B", {18, 10}}, {"C", {28, 18}}}},
        {"B left stops at A's length", "B", -3, P{{"A", {10, 0}}, {"B", {18, 10}}, {"C", {40, 30}}}},
        {"not a live clip", "Z", 3, P{}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(resolveBackgroundMusicMovePreview(clips, QString::fromLatin1(c.clip), c.proposed, 60), c.expected)
            << c.name;
    // The only clip (length 10) stays within 0..50.
    const std::vector<VideoTimelineBackgroundMusicClip> one{bg("A", 20, 30)};
    EXPECT_EQ(resolveBackgroundMusicMovePreview(one, "A", 55, 60).at("A"), (TimelineClipSpan{60, 50}));
    EXPECT_EQ(resolveBackgroundMusicMovePreview(one, "A", -5, 60).at("A"), (TimelineClipSpan{10, 0}));
}

TEST(TimelineLanesTest, TrimsOnlyShortenAndAnUnchangedTrimSendsNothing)
{
    const VideoTimelineBackgroundMusicClip clip = bg("A", 10, 20, 2);
    const struct {
        const char *name;
        bool left;
        double dt;
        TimelineClipSpan shown;
    } cases[] = {
        {"left in", true, 3, {20, 13}},
        {"left out is stopped at the start", true, -3, {20, 10}},
        {"left stops 0.1 s before the end", true, 50, {20, 19.9}},
        {"right in", false, -4, {16, 10}},
        {"right out is stopped at the end", false, 4, {20, 10}},
        {"right stops 0.1 s after the start", false, -50, {10.1, 10}},
    };
    for (const auto &c : cases) {
        const TimelineClipSpan shown = backgroundTrimUpdate(clip, c.left, std::nullopt, c.dt);
        EXPECT_NEAR(shown.start, c.shown.start, 1e-9) << c.name;
        EXPECT_NEAR(shown.end, c.shown.end, 1e-9) << c.name;
    }
    // A trim goes on from its current preview.
    EXPECT_DOUBLE_EQ(backgroundTrimUpdate(clip, true, TimelineClipSpan{20, 13}, 1).start, 14);

    const auto left = backgroundTrimCommit(clip, true, {20, 13});
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, (BackgroundTrimCommit{5, 12, 13}));
    const auto right = backgroundTrimCommit(clip, false, {16, 10});
    ASSERT_TRUE(right);
    EXPECT_EQ(*right, (BackgroundTrimCommit{2, 8, 10}));
    EXPECT_FALSE(backgroundTrimCommit(clip, true, {20, 10}));
    EXPECT_FALSE(backgroundTrimCommit(clip, false, {20, 10}));
}

TEST(TimelineLanesTest, OverlapBadgeCountsClipsStackedOverNinetyPercent)
{
    // B overlaps A by exactly 90 % of the shorter length; C and A share a span.
    const std::vector<VideoTimelineBackgroundMusicClip> clips{bg("A", 0, 10), bg("B", 1, 11), bg("C", 0, 10),
                                                              bg("D", 30, 31)};
    EXPECT_EQ(overlapStackCount(clips, "A", 0, 10), 2); // C only
    EXPECT_EQ(overlapStackCount(clips, "B", 1, 11), 1);
    EXPECT_EQ(overlapStackCount(clips, "D", 30, 31), 1);
    EXPECT_EQ(overlapStackCount(clips, "D", 5, 5), 1);
    EXPECT_EQ(overlapStackCount(clips, "D", 0.5, 10.2), 4); // a preview over A, B and C
}

TEST(TimelineLanesTest, SelectionPillAndVeils)
{
    // One word of 20 ms at 100 px/s: 2 px, raised to 4.
    const auto pill = selectionPillSpan({1020, 1000}, 100);
    ASSERT_TRUE(pill);
    EXPECT_DOUBLE_EQ(pill->x, 141);
    EXPECT_DOUBLE_EQ(pill->width, 4);
    EXPECT_FALSE(selectionPillSpan({1000, 1000}, 100));

    const VideoTimelineMusicSegment segment{10, 20};
    using R = std::vector<TimelineSecondsRange>;
    const struct {
        const char *name;
        std::optional<TimelineSecondsRange> selection;
        R veils;
    } cases[] = {
        {"no selection", std::nullopt, R{{20, 10}}},
        {"inside splits", TimelineSecondsRange{15, 12}, R{{12, 10}, {20, 15}}},
        {"covering removes", TimelineSecondsRange{25, 5}, R{}},
        {"overlapping the start", TimelineSecondsRange{12, 5}, R{{20, 12}}},
        {"elsewhere", TimelineSecondsRange{40, 30}, R{{20, 10}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(musicVeilRanges(segment, c.selection), c.veils) << c.name;
}

#include "fake_scroll_host.h"

#include "editor_ui/editor/editor_scroll_sync.h"

#include "fake_clock.h"

#include <gtest/gtest.h>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::ui::testing::FakeScrollHost;
using corvane::ui::testing::tenSecondParagraphs;
using Owner = TranscriptScrollOwner::Owner;
using std::chrono::milliseconds;

namespace {

class ScrollOwnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.list = tenSecondParagraphs(40);
        host.owner = &owner;
    }
    // Pumps frames until the queue is empty (at most `limit`).
    int settle(int limit = 200)
    {
        int n = 0;
        while (!host.frames.empty() && n < limit) {
            host.pumpFrame();
            ++n;
        }
        return n;
    }

    FakeClock clock;
    FakeTimerFactory timers{clock};
    EditorScrollSync sync{clock};
    FakeScrollHost host;
    TranscriptScrollOwner owner{host, &sync, KitTime{clock, timers}};
};

TEST_F(ScrollOwnerTest, PlayedWordIsFollowedOnlyPastTheComfortZone)
{
    // Viewport 600 px at offset 1000: the played word's line at y below the top.
    struct Case {
        double y;
        std::optional<double> settlesAtShare; // where the word ends up; none: nothing moves
    } cases[] = {{0.10 * 600, std::nullopt}, {0.80 * 600, std::nullopt}, {0.85 * 600, std::nullopt},
                 {0.90 * 600, 0.45}, {1.50 * 600, 0.45}, {-30, 0.15}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.y);
        host.offset = 1000;
        host.build(3, {900, 400, 30});
        host.activeTargets[3] = 1000 + c.y;
        const int jumpsBefore = host.jumps;
        owner.scrollToActiveSegment(3);
        const int frames = settle();
        EXPECT_EQ(owner.owner(), Owner::none);
        if (!c.settlesAtShare) {
            EXPECT_EQ(host.jumps, jumpsBefore);
            continue;
        }
        EXPECT_NEAR((host.activeTargets[3] - *host.offset) / 600, *c.settlesAtShare, 1.0 / 600);
        EXPECT_GT(frames, 3); // a glide of 18 % per frame, not one jump
    }
}

TEST_F(ScrollOwnerTest, UserScrollStopsTheChaseAndSilencesPlaybackFor420ms)
{
    host.build(3, {900, 400, 30});
    host.activeTargets[3] = 1000 + 560;
    host.offset = 1000;
    owner.scrollToActiveSegment(3);
    host.pumpFrames(3);
    ASSERT_EQ(owner.owner(), Owner::playbackChase);
    const double chasedTo = *host.offset;

    host.userScrollTo(chasedTo - 200);
    EXPECT_EQ(owner.owner(), Owner::user);
    settle();
    EXPECT_EQ(*host.offset, chasedTo - 200); // the chase stopped at once
    EXPECT_TRUE(sync.isSuppressed());

    owner.playbackTick(true, 35); // paragraph 3
    EXPECT_TRUE(host.frames.empty());
    timers.advance(milliseconds(300));
    host.userScrollTo(chasedTo - 210); // another movement restarts the hold
    timers.advance(milliseconds(419));
    owner.playbackTick(true, 35);
    EXPECT_TRUE(host.frames.empty());
    EXPECT_EQ(owner.owner(), Owner::user);

    timers.advance(milliseconds(1));
    EXPECT_EQ(owner.owner(), Owner::none);
    owner.playbackTick(true, 35);
    EXPECT_FALSE(host.frames.empty());
    owner.playbackTick(false, 35); // paused: nothing more
    owner.playbackTick(true, std::nullopt);
    EXPECT_EQ(host.frames.size(), 1u);
}

TEST_F(ScrollOwnerTest, ClaimsFollowTheirPriorities)
{
    host.offset = 0;
    host.build(5, {2000, 300, 30});

    // A glide asked for during a user scroll is refused.
    host.userScrollTo(50);
    owner.scrollToSegmentIndex(5, 0);
    EXPECT_EQ(owner.owner(), Owner::user);
    EXPECT_EQ(timers.activeTimerCount(), 1); // only the user's hold
    owner.endUserScroll();
    EXPECT_EQ(owner.owner(), Owner::none);

    // Chase < reveal < glide < user; an equal claim takes over.
    struct Step {
        Owner claim;
        bool granted;
    } steps[] = {{Owner::playbackChase, true}, {Owner::reveal, true},       {Owner::playbackChase, false},
                 {Owner::topicJump, true},     {Owner::reveal, false},      {Owner::topicJump, true},
                 {Owner::user, true},          {Owner::topicJump, false}};
    int previous = owner.token();
    for (const Step &s : steps) {
        SCOPED_TRACE(int(s.claim));
        const std::optional<int> token = owner.acquire(s.claim);
        EXPECT_EQ(token.has_value(), s.granted);
        if (token) {
            EXPECT_GT(*token, previous);
            previous = *token;
        }
    }
    // A stale release leaves the current claim alone; the current one frees the list.
    owner.release(Owner::user, previous - 1);
    EXPECT_EQ(owner.owner(), Owner::user);
    owner.release(Owner::user, previous);
    EXPECT_EQ(owner.owner(), Owner::none);
}

TEST_F(ScrollOwnerTest, UserScrollTakesOverARunningGlideAndASecondGlideReplacesTheFirst)
{
    host.offset = 0;
    host.build(5, {2000, 300, 30});
    owner.setTopicJumpIndex(2);
    owner.scrollToSegmentIndex(5, 0);
    EXPECT_EQ(owner.topicJumpIndex(), 2);
    timers.advance(milliseconds(100));
    const double mid = *host.offset;
    EXPECT_GT(mid, 0);
    EXPECT_LT(mid, 2000 - 16);

    owner.scrollToSegmentIndex(5, 0); // equal priority: the first glide's ticker goes
    EXPECT_EQ(timers.activeTimerCount(), 1);
    host.userScrollTo(mid + 5);
    EXPECT_EQ(owner.owner(), Owner::user);
    EXPECT_FALSE(owner.topicJumpIndex());
    timers.advance(milliseconds(100));
    EXPECT_EQ(*host.offset, mid + 5);
}

TEST_F(ScrollOwnerTest, GlideLandsOnTheAnchorAndRetriesWhileTheParagraphIsNotBuilt)
{
    host.offset = 0;
    host.build(0, {0, 500, 30});
    host.heights[1] = 500;
    host.carets[20] = 48; // the character's line inside the paragraph text

    owner.scrollToSegmentIndex(20, 7);
    timers.advance(milliseconds(512));
    // Not built: the estimate (20 × 500) less the inset; the retry waits a frame.
    EXPECT_EQ(*host.offset, 20 * 500 - 16);
    EXPECT_EQ(owner.owner(), Owner::topicJump);
    ASSERT_EQ(host.frames.size(), 1u);

    host.build(20, {9800, 400, 30}); // built meanwhile, a little above the estimate
    host.pumpFrame();
    timers.advance(milliseconds(300));
    EXPECT_EQ(*host.offset, 9800 + 30 + 48 - 16);
    EXPECT_EQ(owner.owner(), Owner::none);

    // Still not built after the last retry: the glide gives up and frees the list.
    owner.scrollToSegmentIndex(30, std::nullopt, milliseconds(500), 0);
    timers.advance(milliseconds(512));
    EXPECT_EQ(owner.owner(), Owner::none);
    EXPECT_TRUE(host.frames.empty());
}

TEST_F(ScrollOwnerTest, OffsetOfUnbuiltParagraphsComesFromMeasuredHeights)
{
    host.offset = 0;
    host.maxOffset = 100'000;
    // Nothing measured: the extent shared by the paragraphs.
    EXPECT_DOUBLE_EQ(owner.estimateSegmentOffset(4), 4 * 100'000.0 / 40);
    EXPECT_DOUBLE_EQ(owner.estimateSegmentOffset(0), 0);

    host.heights = {{0, 100}, {1, 300}}; // mean 200 for the others
    EXPECT_DOUBLE_EQ(owner.estimateSegmentOffset(4), 100 + 300 + 200 + 200);

    // From the nearest built item, forwards and backwards; the mean is now 225.
    host.build(10, {5000, 250, 30});
    host.build(30, {9000, 250, 30});
    EXPECT_DOUBLE_EQ(owner.estimateSegmentOffset(12), 5000 + 250 + 225);
    EXPECT_DOUBLE_EQ(owner.estimateSegmentOffset(8), 5000 - 225 - 225);
    EXPECT_DOUBLE_EQ(owner.estimateSegmentOffset(10), 5000);
    // A tie goes to the item made first.
    EXPECT_DOUBLE_EQ(owner.estimateSegmentOffset(20), 5000 + 250 + 9 * 225);
    // Clamped to the list.
    host.maxOffset = 5200;
    EXPECT_DOUBLE_EQ(owner.estimateSegmentOffset(12), 5200);
    host.offset.reset();
    EXPECT_DOUBLE_EQ(owner.estimateSegmentOffset(12), 0);
}

TEST_F(ScrollOwnerTest, TimeScrollFollowsTheTimeAndReachesTheEnd)
{
    host.offset = 0;
    host.maxOffset = 20'000;
    host.build(0, {0, 500, 40});
    host.build(1, {500, 500, 40});
    host.build(2, {1000, 500, 40});

    // 75 % into paragraph 2 lies at 1000 + 40 + 460 × 0.75 = 1385: below the zone, to 45 %.
    owner.scrollToTime(5); // replaced by the next time before the frame
    owner.scrollToTime(27.5);
    settle();
    EXPECT_EQ(*host.offset, 1385 - 270);
    EXPECT_EQ(owner.owner(), Owner::none);

    // Past the last paragraph's start and at 95 % of its end: the end of the list.
    owner.scrollToTime(395);
    settle();
    EXPECT_EQ(*host.offset, 20'000);
    host.offset = 0;
    owner.scrollToTime(1000);
    settle();
    EXPECT_EQ(*host.offset, 20'000);

    // Inside a paragraph that is not built: the estimate, centred, then a reveal after a frame.
    host.offset = 0;
    owner.scrollToTime(205); // paragraph 20
    host.pumpFrame();
    EXPECT_EQ(*host.offset, std::round(20 * 500 - 300.0));
    EXPECT_EQ(owner.owner(), Owner::reveal);
    host.build(20, {9900, 500, 40});
    host.pumpFrame();
    timers.advance(milliseconds(64));
    EXPECT_EQ(*host.offset, 9900 - 50); // centred: (600 − 500) / 2 above
    EXPECT_EQ(owner.owner(), Owner::none);
}

TEST_F(ScrollOwnerTest, TimelineMovesTheTranscriptButNotItsOwnReports)
{
    host.offset = 0;
    host.build(1, {500, 500, 40});
    host.build(2, {1000, 500, 40});
    sync.origin = ScrollSyncOrigin::timeline;
    sync.timeSeconds = 27.5;
    owner.syncChanged();
    settle();
    EXPECT_GT(*host.offset, 0);

    const double at = *host.offset;
    sync.origin = ScrollSyncOrigin::transcript;
    owner.syncChanged();
    EXPECT_TRUE(host.frames.empty());
    EXPECT_EQ(*host.offset, at);
}

TEST_F(ScrollOwnerTest, VisibleTimeIsPublishedFromTheViewportCentre)
{
    host.maxOffset = 20'000;
    host.build(2, {1000, 400, 40});
    host.build(3, {1400, 400, 40});
    struct Case {
        double offset;
        double seconds;
    } cases[] = {{0.4, 0.0},                       // at the top: the first start
                 {19'999.6, 400.0},                // at the end: the last end
                 {1000 + 100 - 300, 22.5},         // centre a quarter into paragraph 2
                 {1400 + 200 - 300, 35.0}};        // centre half-way into paragraph 3
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        sync.origin = ScrollSyncOrigin::none;
        sync.timeSeconds = -1;
        host.offset = c.offset;
        owner.publishVisibleTime();
        EXPECT_EQ(sync.origin, ScrollSyncOrigin::transcript);
        EXPECT_DOUBLE_EQ(sync.timeSeconds, c.seconds);
    }
    // No built item at the centre: the middle of the visible paragraphs.
    host.offset = 5000;
    host.build(14, {5100, 100, 40});
    host.build(16, {5400, 100, 40});
    owner.publishVisibleTime();
    EXPECT_DOUBLE_EQ(sync.timeSeconds, 155.0);
}

TEST_F(ScrollOwnerTest, DragNearTheEdgesScrollsAsTheUser)
{
    // A view of 640 px or more: 80 px at the top, 160 px at the bottom with
    // full speed from 100 px above it. A shorter one: each band a quarter of
    // its height, the bottom ramp scaled alike.
    struct Case {
        double height;
        double y;
        double speed;
    } cases[] = {{640, 0, -12},   {640, 40, -6}, {640, 79, -0.15}, {640, 300, 0}, {640, 480, 0},
                 {640, 481, 12 * (1 - 59.0 / 80)}, {640, 540, 12}, {640, 640, 12}, {300, 0, -12},
                 {300, 37.5, -6}, {300, 75, 0}, {300, 225, 0}, {300, 226, 12 * (1 - 27.125 / 37.5)},
                 {300, 253.125, 12}, {300, 300, 12}};
    for (const Case &c : cases)
        EXPECT_NEAR(TranscriptScrollOwner::autoScrollSpeed(c.y, c.height), c.speed, 1e-9) << c.height << " " << c.y;

    host.offset = 1000;
    std::vector<QPointF> placements;
    owner.updateDropPlacement = [&](QPointF p) { placements.push_back(p); };
    owner.setDragPointer(QPointF(10, host.viewportTop + 40));
    owner.startAutoScroll();
    timers.advance(milliseconds(16 * 5));
    EXPECT_EQ(*host.offset, 1000 - 5 * 6);
    EXPECT_EQ(placements.size(), 5u);
    EXPECT_EQ(owner.owner(), Owner::user);
    EXPECT_EQ(sync.origin, ScrollSyncOrigin::transcript);

    owner.setDragPointer(QPointF(10, host.viewportTop + 300));
    timers.advance(milliseconds(16 * 5));
    EXPECT_EQ(*host.offset, 1000 - 5 * 6);
    owner.stopAutoScroll();
    EXPECT_FALSE(owner.dragPointer());
    EXPECT_FALSE(owner.isAutoScrolling());
}

} // namespace

/*
 * Checks the object through which the timeline and the transcript share one scroll time. A report
 * counts only if it comes from the current origin and lies far enough from the last accepted time,
 * while a transcript pan makes the transcript the origin itself. Suppression is a deadline on the
 * fake clock, so nothing really waits.
 */
#include "editor_ui/editor/editor_scroll_sync.h"

#include "fake_clock.h"

#include <gtest/gtest.h>

using namespace corvane::ui;
using corvane::testing::FakeClock;

TEST(EditorScrollSync, ReportsFromTheOriginPastTheThresholdNotify)
{
    FakeClock clock;
    EditorScrollSync sync(clock);
    int notified = 0;
    QObject::connect(&sync, &EditorScrollSync::changed, [&] { ++notified; });

    sync.origin = ScrollSyncOrigin::timeline;
    sync.report(ScrollSyncOrigin::timeline, 0.1);
    ASSERT_EQ(notified, 1);

    struct Step {
        ScrollSyncOrigin from;
        double seconds;
        bool notifies;
        double timeAfter;
    };
    // The rows run in order on one object. The refused 0.104 leaves the time at 0.1, so 0.105 is
    // measured from 0.1 and not from 0.104.
    const Step steps[] = {
        {ScrollSyncOrigin::timeline, 0.104, false, 0.1},   // under the threshold
        {ScrollSyncOrigin::timeline, 0.105, true, 0.105},  // exactly the threshold
        {ScrollSyncOrigin::transcript, 5.0, false, 0.105}, // not the origin
        {ScrollSyncOrigin::timeline, 0.0, true, 0.0},      // backwards counts too
    };
    for (const Step &s : steps) {
        const int before = notified;
        sync.report(s.from, s.seconds);
        EXPECT_EQ(notified - before, s.notifies ? 1 : 0) << s.seconds;
        EXPECT_DOUBLE_EQ(sync.timeSeconds, s.timeAfter) << s.seconds;
    }
}

TEST(EditorScrollSync, TranscriptPanTakesOverWithoutThresholdAndSuppressionFollowsTheClock)
{
    FakeClock clock;
    EditorScrollSync sync(clock);
    int notified = 0;
    QObject::connect(&sync, &EditorScrollSync::changed, [&] { ++notified; });

    sync.origin = ScrollSyncOrigin::timeline;
    sync.panPeerFromTranscript(0.0);
    EXPECT_EQ(sync.origin, ScrollSyncOrigin::transcript);
    EXPECT_EQ(notified, 1);

    EXPECT_FALSE(sync.isSuppressed());
    sync.suppressFor(std::chrono::milliseconds(420));
    EXPECT_EQ(sync.suppressUntilMs, clock.nowMsSinceEpoch() + 420);
    // The deadline itself is already outside: 419 ms is suppressed, 420 ms is not.
    clock.setElapsed(419);
    EXPECT_TRUE(sync.isSuppressed());
    clock.setElapsed(420);
    EXPECT_FALSE(sync.isSuppressed());
}

/*
 * Drives DownloadTracker with a fake clock and checks the progress it sends for a tag, the group
 * that downloads are summed under. Starting, completing or newly expecting a file emits at once in
 * these tests, while byte reports only mark the group as changed and wait for a 100 ms timer. The
 * fixture's listener keeps each emission in seen, so the tests compare both the count and the
 * latest value.
 */
#include "app/attachments/download_tracker.h"
#include "app/attachments/upload_backoff.h"

#include "fake_clock.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::testing;

class DownloadTrackerTest : public ::testing::Test {
protected:
    std::unique_ptr<DownloadWatch> watch(const QString &tag = QStringLiteral("r1"))
    {
        return tracker.watchByTag(tag, [this](const DownloadGroupProgress &p) { seen.append(p); },
                                  [this] { ++ended; });
    }
    void advance(int ms) { timers.advance(std::chrono::milliseconds(ms)); }

    // Declaration order matters: the timers take the clock and the tracker takes both, so the
    // tracker has to come after them.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    DownloadTracker tracker{clock, timers};
    QList<DownloadGroupProgress> seen;
    int ended = 0;
};

TEST_F(DownloadTrackerTest, ExpectAnnouncesNewFilesOnce)
{
    auto w = watch();
    ASSERT_EQ(seen.size(), 1); // the first listener gets the current (empty) progress
    EXPECT_EQ(seen.last(), DownloadGroupProgress{});
    tracker.expect({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("r1"));
    ASSERT_EQ(seen.size(), 2);
    const auto p = seen.last();
    EXPECT_EQ(p.files, 2);
    EXPECT_EQ(p.done + p.active + p.bytes, 0);
    EXPECT_FALSE(p.totalsKnown);
    // The share of files is known at once, 0 of 2, while the share of bytes needs totals and stays
    // empty.
    EXPECT_EQ(p.fileFraction, 0.0);
    EXPECT_FALSE(p.bytesPerSecond);
    EXPECT_FALSE(p.fraction());
    tracker.expect({QStringLiteral("a")}, QStringLiteral("r1"));
    EXPECT_EQ(seen.size(), 2);
}

TEST_F(DownloadTrackerTest, ReportsAreCoalescedAndStaleAttemptsIgnored)
{
    auto w = watch();
    auto old = tracker.start(QStringLiteral("a"), QStringLiteral("r1"), 1000);
    old->fail();
    auto h = tracker.start(QStringLiteral("a"), QStringLiteral("r1"), 1000);
    tracker.start(QStringLiteral("b"), QStringLiteral("r1")); // no total
    const int before = seen.size();
    h->report(100, 1000);
    advance(10);
    h->report(200, 1000);
    old->report(900, 1000); // an earlier attempt
    EXPECT_EQ(seen.size(), before);
    advance(90);
    ASSERT_EQ(seen.size(), before + 1);
    // Reports carry running totals, so 100 then 200 means 200 bytes, not 300. The wait begun by
    // the first report ends at 10 + 90 = 100 ms and sends one update for both.
    EXPECT_EQ(seen.last().bytes, 200);
    EXPECT_FALSE(seen.last().totalsKnown);
    EXPECT_FALSE(seen.last().fraction());
    // File a is at 200/1000 = 0.2 and b at 0, so the mean over two files is 0.1.
    EXPECT_DOUBLE_EQ(*seen.last().fileFraction, 0.1);
    advance(500); // nothing new: no emission
    EXPECT_EQ(seen.size(), before + 1);

    h->complete();
    EXPECT_EQ(seen.last().done, 1);
    EXPECT_EQ(seen.last().bytes, 1000); // completion credits the rest
    h->fail();                          // after completion: nothing
    EXPECT_EQ(seen.last().done, 1);
}

TEST_F(DownloadTrackerTest, SpeedIsSmoothedOverUnevenIntervals)
{
    auto w = watch();
    auto h = tracker.start(QStringLiteral("a"), QStringLiteral("r1"), 10'000'000);
    h->report(1'000'000, std::nullopt);
    advance(100); // first sample only
    EXPECT_FALSE(seen.last().bytesPerSecond);
    advance(900); // a clean tag emits nothing
    h->report(3'000'000, std::nullopt);
    advance(100); // 1,000 ms after the first sample
    ASSERT_TRUE(seen.last().bytesPerSecond);
    EXPECT_NEAR(*seen.last().bytesPerSecond, 2'000'000, 1);
    advance(200);
    h->report(4'000'000, std::nullopt);
    advance(80);
    tracker.start(QStringLiteral("b"), QStringLiteral("r1")); // emits at once, 280 ms later
    // The last interval alone gives 1,000,000 bytes in 0.28 s, about 3,571,429 a second. The
    // smoothed speed moves from 2,000,000 about 0.632 of the way there, that is 1 - 1/e.
    EXPECT_NEAR(*seen.last().bytesPerSecond, 2'993'332, 2);
}

TEST_F(DownloadTrackerTest, ACompleteGroupDropsItsSpeedAndNewWorkStartsAFreshGroup)
{
    auto w = watch();
    auto h = tracker.start(QStringLiteral("a"), QStringLiteral("r1"));
    h->report(500, std::nullopt);
    advance(100);
    h->complete();
    auto p = seen.last();
    EXPECT_EQ(p.done, p.files);
    EXPECT_EQ(p.fileFraction, 1.0);
    EXPECT_EQ(p.totalBytes, 500); // unknown total becomes the bytes received
    EXPECT_FALSE(p.bytesPerSecond);
    EXPECT_EQ(timers.activeTimerCount(), 0);

    auto late = tracker.watchByTag(QStringLiteral("r1"), [](const DownloadGroupProgress &) {});
    // The finished group held only a. A new file starts over, so files is 1, not 2.
    tracker.expect({QStringLiteral("b")}, QStringLiteral("r1"));
    EXPECT_EQ(seen.last().files, 1);
}

TEST_F(DownloadTrackerTest, ListenersForgetAndDispose)
{
    auto first = watch();
    tracker.expect({QStringLiteral("a")}, QStringLiteral("r1"));
    QList<DownloadGroupProgress> second;
    auto other = tracker.watchByTag(QStringLiteral("r1"), [&](const DownloadGroupProgress &p) { second << p; });
    EXPECT_TRUE(second.isEmpty()); // nothing until the next emission
    auto h = tracker.start(QStringLiteral("a"), QStringLiteral("r1"), 10);
    EXPECT_EQ(second.size(), 1);

    tracker.forgetTag(QStringLiteral("r1"));
    // Forgetting sends an empty progress but does not end the watch; dispose does that, and a
    // second dispose does not repeat it.
    EXPECT_EQ(seen.last(), DownloadGroupProgress{});
    EXPECT_EQ(ended, 0);
    h->report(5, 10); // forgotten: ignored
    advance(200);
    EXPECT_EQ(seen.last(), DownloadGroupProgress{});

    tracker.dispose();
    tracker.dispose();
    EXPECT_EQ(ended, 1);
    int endedLate = 0;
    // A tracker already disposed ends a new watch at once, whereas start throws.
    auto after = tracker.watchByTag(QStringLiteral("r1"), {}, [&] { ++endedLate; });
    EXPECT_EQ(endedLate, 1);
    try {
        tracker.start(QStringLiteral("a"), QStringLiteral("r1"));
        ADD_FAILURE();
    } catch (const StateError &e) {
        EXPECT_STREQ(e.what(), "DownloadTracker has been disposed");
    }
}

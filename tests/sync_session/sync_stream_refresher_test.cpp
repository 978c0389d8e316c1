/*
 * Pins down when SyncStreamRefresher may restart the stream, using a counting reopen task and a
 * fake clock. shouldRefresh() gives the decision alone, while refresh() also runs the reopen and
 * starts the next 30 s of spacing.
 */
#include "app/services/sync/sync_stream_refresher.h"

#include "fake_clock.h"
#include "run_task.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::testing;

TEST(SyncStreamRefresher, RestartsOnlyWhenEnabledConnectedSignedInAndSpaced)
{
    FakeClock clock;
    int opened = 0;
    bool fail = false;
    SyncStreamRefresher refresher(
        [&]() -> QCoro::Task<void> {
            ++opened;
            if (fail)
                throw std::runtime_error("stream down");
            co_return;
        },
        clock);
    const auto connected = PowerSyncStatus::connected;

    EXPECT_FALSE(refresher.shouldRefresh(true, true, connected)) << "disabled at creation";
    refresher.enable();
    struct Case {
        bool db, loggedIn;
        PowerSyncStatus status;
        bool expected;
    };
    // The first three cases each break one condition; the last meets them all.
    for (const Case &c : {Case{false, true, connected, false}, Case{true, false, connected, false},
                          Case{true, true, PowerSyncStatus::offline, false}, Case{true, true, connected, true}})
        EXPECT_EQ(refresher.shouldRefresh(c.db, c.loggedIn, c.status), c.expected);

    EXPECT_TRUE(runTask(refresher.refresh(true, true, QStringLiteral("a"), connected)));
    // One millisecond short of 30 s is refused, and exactly 30 s is enough.
    clock.setElapsed(29'999);
    EXPECT_FALSE(runTask(refresher.refresh(true, true, QStringLiteral("b"), connected)));
    clock.setElapsed(30'000);
    fail = true; // a failed reopen is swallowed and still counts as the restart
    EXPECT_TRUE(runTask(refresher.refresh(true, true, QStringLiteral("c"), connected)));
    EXPECT_FALSE(refresher.shouldRefresh(true, true, connected));
    EXPECT_EQ(opened, 2);

    refresher.disable();
    // The last restart was 90 s ago, so being disabled is the one reason left to refuse.
    clock.setElapsed(120'000);
    EXPECT_FALSE(runTask(refresher.refresh(true, true, QStringLiteral("d"), connected)));
}

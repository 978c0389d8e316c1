// The library's import selection on fake time: only the newest import may
// select its podcast; a podcast that does not arrive restarts the sync stream
// after 10 s and is let go 20 s later; its arrival ends the import.
#include "app/state/library/import_selection.h"

#include "../support/fake_clock.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

struct OverdueCall {
    ImportSelection::Overdue step;
    QString id;
    bool operator==(const OverdueCall &) const = default;
};

class ImportSelectionTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeTimerFactory timers{clock};
    QList<OverdueCall> overdue;
    ImportSelection selection{timers, [this](ImportSelection::Overdue step, QString id) { overdue.append({step, id}); }};
};

Recording importedRow(const QString &id)
{
    Recording r;
    r.id = id;
    return r;
}

TEST_F(ImportSelectionTest, OnlyTheNewestImportWaitsForItsPodcastAndTheWatchdogRestartsThenLetsGo)
{
    const quint64 older = selection.begin({});
    const quint64 newer = selection.begin({});
    EXPECT_FALSE(selection.isCurrent(older));
    selection.target(older, "old");
    EXPECT_FALSE(selection.end(older)); // an older import ends nothing
    EXPECT_FALSE(selection.take({importedRow("old")}));

    selection.target(newer, "new");
    timers.advance(9s);
    EXPECT_TRUE(overdue.isEmpty());
    timers.advance(1s);
    EXPECT_EQ(overdue, (QList<OverdueCall>{{ImportSelection::Overdue::restartStream, "new"}}));
    timers.advance(20s);
    EXPECT_EQ(overdue.size(), 2);
    EXPECT_EQ(overdue.last(), (OverdueCall{ImportSelection::Overdue::release, "new"}));
    timers.advance(60s);
    EXPECT_EQ(overdue.size(), 2);
}

TEST_F(ImportSelectionTest, TheArrivalEndsTheImportAndStopsTheWatchdog)
{
    int shown = 0;
    const quint64 token = selection.begin([&] { ++shown; });
    selection.target(token, "r2");
    EXPECT_FALSE(selection.take({importedRow("r1")}));
    auto arrival = selection.take({importedRow("r1"), importedRow("r2")});
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->recording.id, "r2");
    ASSERT_TRUE(arrival->onFirstVisible);
    arrival->onFirstVisible();
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(selection.isCurrent(token));
    EXPECT_FALSE(selection.take({importedRow("r2")}));
    timers.advance(60s);
    EXPECT_TRUE(overdue.isEmpty());
}

} // namespace

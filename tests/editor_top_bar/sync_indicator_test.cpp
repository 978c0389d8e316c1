// The sync status icon: what it shows as the session saves, uploads run and
// the connection comes and goes; "All edits saved" and the last-saved time
// only after an upload run that went through.

#include "editor_ui/editor/top_bar/sync_status_indicator.h"
#include "overlay_fixture.h"

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

using Visual = ui::SyncStatusIndicator::Visual;

// The inputs of the indicator are fields here: the unsaved flag, the two streams, the queue length
// and the outcome of the last run. make() connects them, and tests then change the fields and
// compare what the icon shows.
class SyncIndicatorTest : public OverlayTest {
protected:
    void SetUp() override
    {
        OverlayTest::SetUp();
        auto s = std::make_shared<ui::EditorStrings>();
        s->savingEditsLabel = QStringLiteral("Saving your edits");
        s->allEditsSavedLabel = QStringLiteral("All edits saved");
        s->editsAwaitingSyncLabel = QStringLiteral("Edits awaiting sync");
        s->offlineSaveMessage = QStringLiteral("Edits will be saved when internet is restored.");
        s->offlineLabel = QStringLiteral("Offline");
        s->todayLabel = QStringLiteral("Today");
        s->yesterdayLabel = QStringLiteral("Yesterday");
        // The time comes last in the text, so a test can form the expected tooltip by appending it
        // to a fixed beginning.
        s->offlineTooltip = [](const QString &at) {
            return QStringLiteral("Edits will be saved when internet is restored. Last saved: ") + at;
        };
        strings = s;
    }
    void TearDown() override
    {
        // The indicator was built with the base fixture's app, so it has to go before the base
        // tears down.
        indicator.reset();
        OverlayTest::TearDown();
    }
    // Clock and timers are parameters because the offline test starts a clock of its own for each
    // case.
    void make(FakeClock &c, FakeTimerFactory &t)
    {
        ui::SyncStatusIndicatorConfig config;
        config.connectivityChanges = online.stream();
        config.uploadingChanges = uploading.stream();
        config.pendingUploadCount = [this]() -> QCoro::Task<int> {
            // This is a coroutine, so the exception is kept in the task and reaches whoever awaits
            // it, not the code that merely calls the function.
            if (countFails)
                throw std::runtime_error("no database");
            co_return queued;
        };
        config.strings = strings;
        config.unsavedChanges = &dirty;
        // Read through the fixture when asked, so a test can change the outcome after make().
        config.lastUploadSucceeded = [this] { return runSucceeded; };
        indicator = std::make_unique<ui::SyncStatusIndicator>(config, app, ui::KitTime{c, t});
        indicator->show();
        settle();
    }
    static void settle()
    {
        // Handling one event can queue another, so a single pass might stop before a resumed
        // coroutine has finished.
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    // An upload run: starts and ends.
    void uploadRun(bool succeeded)
    {
        uploading.add(true);
        settle();
        // The outcome has to be set before the stream reports the end of the run, since that
        // report is when the indicator has reason to ask for it.
        runSucceeded = succeeded;
        uploading.add(false);
        settle();
    }
    // Callers pass __LINE__, so a failure names the check in the test and not this helper.
    void expect(Visual v, const QString &tooltip, int line)
    {
        EXPECT_EQ(int(indicator->visual()), int(v)) << "line " << line;
        EXPECT_EQ(indicator->tooltipText(), tooltip) << "line " << line;
    }

    ui::EditorStringsPtr strings;
    StreamController<bool> online;
    StreamController<bool> uploading;
    BoolNotifier dirty{false};
    int queued = 0;
    bool countFails = false;
    bool runSucceeded = true;
    std::unique_ptr<ui::SyncStatusIndicator> indicator;
};

TEST_F(SyncIndicatorTest, ASaveShowsSavingForSixSecondsOrUntilTheUploadRunEnds)
{
    make(clock, timers);
    expect(Visual::saved, "All edits saved", __LINE__);
    dirty.setValue(true);
    expect(Visual::pending, "Edits awaiting sync", __LINE__);
    EXPECT_EQ(indicator->iconAsset(), "assets/icons/icon_sync_pending.svg");
    // Going from unsaved to not unsaved is how a finished save appears to the indicator, and it
    // starts the six seconds.
    dirty.setValue(false);
    expect(Visual::active, "Saving your edits", __LINE__);
    // 5999 ms and then 1 ms pin the end of the saving state to exactly 6 s.
    timers.advance(std::chrono::milliseconds(5999));
    expect(Visual::active, "Saving your edits", __LINE__);
    timers.advance(std::chrono::milliseconds(1));
    settle();
    expect(Visual::saved, "All edits saved", __LINE__);

    // A run ending after 2 s ends the saving state at once.
    dirty.setValue(true);
    dirty.setValue(false);
    timers.advance(std::chrono::seconds(2));
    // Four of the six seconds are still left here, so only the end of the run can bring back the
    // saved state.
    uploadRun(true);
    expect(Visual::saved, "All edits saved", __LINE__);
    // A new edit during the 6 s shows pending; its save starts the 6 s again.
    dirty.setValue(true);
    dirty.setValue(false);
    timers.advance(std::chrono::seconds(4));
    dirty.setValue(true);
    expect(Visual::pending, "Edits awaiting sync", __LINE__);
    dirty.setValue(false);
    // 8 s have passed since the first save but only 4 s since the second. A countdown still
    // running from the first would have ended at 6 s. The 2 s below complete the second one.
    timers.advance(std::chrono::seconds(4));
    expect(Visual::active, "Saving your edits", __LINE__);
    timers.advance(std::chrono::seconds(2));
    settle();
    expect(Visual::saved, "All edits saved", __LINE__);
}

TEST_F(SyncIndicatorTest, AllEditsSavedAndTheLastSavedTimeOnlyAfterARunThatWentThrough)
{
    make(clock, timers);
    // A failed run: nothing is saved yet, whatever the session says.
    queued = 1;
    // With one change queued and a failed run, the icon stays pending and no time is recorded.
    uploadRun(false);
    expect(Visual::pending, "Edits awaiting sync", __LINE__);
    EXPECT_FALSE(indicator->lastSavedAt());
    // The run that goes through but leaves changes queued: still waiting.
    uploadRun(true);
    expect(Visual::pending, "Edits awaiting sync", __LINE__);
    // The time depends on the run's success alone, while the icon also looks at the queue, so a
    // saved time and a pending icon can occur together.
    EXPECT_TRUE(indicator->lastSavedAt());
    // The queue empties with the next successful run.
    queued = 0;
    uploadRun(true);
    expect(Visual::saved, "All edits saved", __LINE__);
}

TEST_F(SyncIndicatorTest, OfflineShowsThePillAndWhenEditsWereLastSaved)
{
    struct Case {
        QDateTime lastRun;   // local time of the last successful run
        int queued;
        QString tooltip;
    };
    const QDateTime now(QDate(2026, 3, 10), QTime(16, 30), Qt::LocalTime);
    const QString builder = QStringLiteral("Edits will be saved when internet is restored. Last saved: ");
    const QString plain = QStringLiteral("Edits will be saved when internet is restored.");
    const Case cases[] = {
        {QDateTime(QDate(2026, 3, 10), QTime(14, 5), Qt::LocalTime), 2, builder + "Today, 02:05 PM"},
        {QDateTime(QDate(2026, 3, 9), QTime(9, 7), Qt::LocalTime), 1, builder + "Yesterday, 09:07 AM"},
        {QDateTime(QDate(2026, 3, 2), QTime(23, 59), Qt::LocalTime), 1, builder + "02/03/2026, 11:59 PM"},
        {QDateTime(QDate(2026, 3, 10), QTime(14, 5), Qt::LocalTime), 0, plain}, // nothing queued
        {QDateTime(), 3, plain},                                                // no run has finished
    };
    for (const Case &c : cases) {
        // The clock starts at the moment of the last run, so the upload below is recorded with
        // that time. Without a valid run it starts at now.
        FakeClock at(c.lastRun.isValid() ? c.lastRun : now);
        FakeTimerFactory t(at);
        queued = 0;
        make(at, t);
        if (c.lastRun.isValid())
            uploadRun(true);
        // Jumps from the run to now. From 14:05 to 16:30 that is 145 minutes, or 8,700,000 ms.
        at.setElapsed(c.lastRun.isValid() ? c.lastRun.msecsTo(now) : 0);
        // Set before the connection drops, so that the count is already in place when the offline
        // state is worked out.
        queued = c.queued;
        dirty.setValue(true); // offline wins over unsaved edits
        online.add(false);
        settle();
        EXPECT_EQ(int(indicator->visual()), int(Visual::offline));
        EXPECT_EQ(indicator->tooltipText(), c.tooltip);
        EXPECT_GT(indicator->width(), 28);
        dirty.setValue(false);
        // The indicator uses at and t, which end with this loop turn, so it has to be released
        // first.
        indicator.reset();
    }
}

TEST_F(SyncIndicatorTest, AFailingCountKeepsTheLastChoice)
{
    // A successful run with one change still queued gives the indicator both a last-saved time and
    // a count to remember.
    queued = 1;
    make(clock, timers);
    uploadRun(true);
    countFails = true;
    online.add(false);
    settle();
    // The tooltip with a time appears only when something is queued, so seeing it after the count
    // has failed shows that the earlier count of 1 still applies. The time itself is left out of
    // the comparison.
    EXPECT_TRUE(indicator->tooltipText().startsWith("Edits will be saved when internet is restored. Last saved: "));
}

} // namespace
} // namespace corvane::testing

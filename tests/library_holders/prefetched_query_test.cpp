// The throttled list query that works while its window is open.
#include "app/migrations/migrator.h"
#include "app/models/local_tables.h"
#include "app/repositories/prefetched_query.h"
#include "platform/sync/sync_database.h"

#include "../support/fake_clock.h"
#include "../support/run_task.h"
#include "../support/temp_dir.h"

#include <QThreadPool>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

class PrefetchedQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<sync::SyncDatabase>(dir.filePath("q.db"), localTables(), clock, timers);
        runTask(db->initialize());
        runTask(migrate(*db));
        query = PrefetchedQuery<QStringList>::create(
            *db, "SELECT title FROM folders ORDER BY title", {}, 250ms, [](const sync::Rows &rows) {
                ++mapped;
                QStringList out;
                for (const auto &row : rows)
                    out << row.value("title").toString();
                return out;
            });
        query->listen([this](const QStringList &titles) { emitted << titles; });
        ASSERT_TRUE(waitUntil([&] { return emitted.size() == 1; })); // at once, without waiting for a window
    }
    void TearDown() override
    {
        query.reset();
        runTask(db->close());
    }
    void addFolder(const QString &title)
    {
        runTask(db->execute("INSERT INTO folders (id, owner_id, title) VALUES (?, 'alice', ?)", {title, title}));
    }
    // Lets the worker finish whatever it started: its jobs have come back,
    // the mappings on the pool are done and what they posted is handled.
    void settle()
    {
        do {
            ASSERT_TRUE(waitUntil([&] { return !db->workerBusy(); }));
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        } while (db->workerBusy());
    }
    // Waits until the run a change started has made its value (the mapping
    // is the last step on a worker) and handed it back to this thread.
    void waitForValueMade(int runs)
    {
        ASSERT_TRUE(waitUntil([&] { return mapped == runs; }));
        QThreadPool::globalInstance()->waitForDone(); // the mapping's end is now posted here
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir = makeTempDir();
    FakeClock clock;
    FakeTimerFactory timers{clock};
    std::unique_ptr<sync::SyncDatabase> db;
    std::unique_ptr<LiveQuery<QStringList>> query;
    QList<QStringList> emitted;
    static inline std::atomic<int> mapped = 0;
};

// The first read is handed to the worker as the query is made, not a turn of
// the event loop later: the screen built around a list is not waited for.
// Its value still reaches a listener attached after the query was made.
TEST_F(PrefetchedQueryTest, TheFirstReadStartsAsTheQueryIsMade)
{
    settle();
    // A read that takes the worker a while (counting to a million), so
    // that one handed over at once is still running when the call returns.
    auto made = PrefetchedQuery<QStringList>::create(
        *db, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000) SELECT count(*) FROM c",
        {}, 250ms, [](const sync::Rows &rows) { return QStringList{QString::number(rows.size())}; });
    EXPECT_TRUE(db->workerBusy());
    QList<QStringList> values;
    made->listen([&](const QStringList &v) { values << v; });
    ASSERT_TRUE(waitUntil([&] { return !values.isEmpty(); }));
    EXPECT_EQ(values, QList<QStringList>{QStringList{"1"}});
}

TEST_F(PrefetchedQueryTest, RunsWhenTheWindowOpensAndEmitsWhenItCloses)
{
    mapped = 0;
    addFolder("A");
    waitForValueMade(1); // already made while the window is open
    settle();
    EXPECT_EQ(mapped, 1);
    EXPECT_EQ(emitted.size(), 1);
    timers.advance(249ms);
    EXPECT_EQ(emitted.size(), 1);
    timers.advance(1ms);
    ASSERT_EQ(emitted.size(), 2); // right as the window closes, no query in between
    EXPECT_EQ(emitted.last(), QStringList{"A"});
    EXPECT_EQ(mapped, 1);
}

TEST_F(PrefetchedQueryTest, AChangeAfterTheQueryStartedIsNotLostAndOneValuePerWindow)
{
    mapped = 0;
    addFolder("A");
    settle();
    addFolder("B"); // the value made for "A" is now stale
    settle();
    timers.advance(250ms);
    ASSERT_TRUE(waitUntil([&] { return emitted.size() == 2; }));
    EXPECT_EQ(emitted.last(), (QStringList{"A", "B"}));
    settle();
    EXPECT_EQ(emitted.size(), 2);
    EXPECT_EQ(timers.activeTimerCount(), 0);

    // The next change opens the next window.
    addFolder("C");
    settle();
    timers.advance(250ms);
    ASSERT_TRUE(waitUntil([&] { return emitted.size() == 3; }));
    EXPECT_EQ(emitted.last(), (QStringList{"A", "B", "C"}));
}

TEST_F(PrefetchedQueryTest, ABurstOfChangesInOneWindowIsReadyWhenTheWindowCloses)
{
    mapped = 0;
    addFolder("A");
    waitForValueMade(1);
    timers.advance(120ms);
    addFolder("B"); // the value made for "A" is stale: made again while the window is still open
    waitForValueMade(2);
    timers.advance(129ms);
    EXPECT_EQ(emitted.size(), 1);
    timers.advance(1ms);
    ASSERT_EQ(emitted.size(), 2); // right as the window closes, no query in between
    EXPECT_EQ(emitted.last(), (QStringList{"A", "B"}));
    settle();
    EXPECT_EQ(mapped, 2);
    EXPECT_EQ(emitted.size(), 2);
}

TEST_F(PrefetchedQueryTest, TablesItDoesNotReadLeaveItAlone)
{
    mapped = 0;
    runTask(db->execute("INSERT INTO contacts (id, owner_id, first_name) VALUES ('c', 'alice', 'Ada')"));
    settle();
    timers.advance(1s);
    settle();
    EXPECT_EQ(mapped, 0);
    EXPECT_EQ(emitted.size(), 1);
}

} // namespace

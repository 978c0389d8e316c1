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

std::atomic<int> titlesMapped = 0;

// A plain function of the rows: the queries made with it can share a read.
QStringList titlesOf(const sync::Rows &rows)
{
    ++titlesMapped;
    QStringList out;
    for (const auto &row : rows)
        out << row.value("title").toString();
    return out;
}

struct Listened {
    std::unique_ptr<LiveQuery<QStringList>> query;
    QList<QStringList> values;
};

std::unique_ptr<Listened> listenTo(sync::SyncDatabase &db, const QString &owner = QStringLiteral("alice"))
{
    auto made = std::make_unique<Listened>();
    made->query = PrefetchedQuery<QStringList>::create(
        db, "SELECT title FROM folders WHERE owner_id = ? ORDER BY title", {owner}, 250ms, &titlesOf);
    made->query->listen([l = made.get()](const QStringList &v) { l->values << v; });
    return made;
}

// A holder that makes its list anew on every sync state: the same query made
// again while its first read is going, or after it came back with no table
// changed since, takes that read's value instead of queueing the read again.
TEST_F(PrefetchedQueryTest, TheSameQueryMadeAgainSharesItsFirstReadUntilATableChanges)
{
    addFolder("A");
    settle();
    titlesMapped = 0;
    auto first = listenTo(*db);
    auto second = listenTo(*db); // while the first read is going
    settle();
    EXPECT_EQ(titlesMapped, 1);
    EXPECT_EQ(first->values, QList<QStringList>{QStringList{"A"}});
    EXPECT_EQ(second->values, QList<QStringList>{QStringList{"A"}});

    auto third = listenTo(*db); // after it came back
    EXPECT_FALSE(db->workerBusy());
    ASSERT_TRUE(waitUntil([&] { return !third->values.isEmpty(); }));
    EXPECT_EQ(third->values, QList<QStringList>{QStringList{"A"}});
    auto otherOwner = listenTo(*db, QStringLiteral("bob")); // other parameters: a read of its own
    ASSERT_TRUE(waitUntil([&] { return !otherOwner->values.isEmpty(); }));
    EXPECT_EQ(otherOwner->values, QList<QStringList>{QStringList{}});
    settle();
    EXPECT_EQ(titlesMapped, 2);

    // A changed table ends the sharing: the next one reads the change.
    addFolder("B");
    settle();
    auto fourth = listenTo(*db);
    ASSERT_TRUE(waitUntil([&] { return !fourth->values.isEmpty(); }));
    EXPECT_EQ(fourth->values, (QList<QStringList>{{"A", "B"}}));
}

// A change that lands while a query waits on a shared read reaches it as it
// would its own read's: its first value is the read's, the change follows.
TEST_F(PrefetchedQueryTest, AChangeWhileWaitingOnASharedReadIsNotLost)
{
    settle();
    auto first = listenTo(*db);
    auto second = listenTo(*db);
    addFolder("A"); // on the worker after the shared read
    settle();
    timers.advance(250ms);
    settle();
    ASSERT_FALSE(second->values.isEmpty());
    EXPECT_EQ(second->values.last(), QStringList{"A"});
    EXPECT_EQ(first->values.last(), QStringList{"A"});
}

// The query whose read the others wait on goes before it comes back: they
// read for themselves.
TEST_F(PrefetchedQueryTest, AQueryGoneBeforeItsSharedReadCameBackLeavesTheOthersReading)
{
    addFolder("A");
    settle();
    auto first = listenTo(*db);
    auto second = listenTo(*db);
    first.reset();
    ASSERT_TRUE(waitUntil([&] { return !second->values.isEmpty(); }));
    EXPECT_EQ(second->values, QList<QStringList>{QStringList{"A"}});
    auto third = listenTo(*db);
    ASSERT_TRUE(waitUntil([&] { return !third->values.isEmpty(); }));
    EXPECT_EQ(third->values, QList<QStringList>{QStringList{"A"}});
}

} // namespace

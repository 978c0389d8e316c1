/*
 * Exercises the sync database against a real SQLite file, with a fake transport, connector, clock
 * and timers. Local writes go through views into internal tables and a queue of changes that the
 * connector uploads; lines sent on the fake stream are gathered until a checkpoint applies them.
 * Tests drive time by hand: they advance the timers to bring on retries, reconnects and throttled
 * watches, then run the event loop until the result shows. Further tests cover the order of jobs
 * on the worker, shutdown during a fetch, and the cache of small columns kept beside large
 * documents.
 */
#include "platform/sync/sync_database.h"

#include "fake_clock.h"
#include "run_task.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QCoroSignal>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>
#include <QThread>

#include <functional>

using namespace corvane::sync;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::runTask;
using corvane::testing::waitUntil;

namespace {

// Three tables that cover the storage layouts: items is synced, notes is local and not queued for
// upload, and episodes has a large column. The order counts, as one test reaches episodes as
// tables[2].
Schema testSchema()
{
    Schema s;
    s.tables.push_back(Table{QStringLiteral("items"),
                             {{QStringLiteral("title"), ColumnType::Text},
                              {QStringLiteral("count"), ColumnType::Integer},
                              {QStringLiteral("meta"), ColumnType::Text}},
                             {{QStringLiteral("by_title"), {QStringLiteral("title")}}},
                             false});
    s.tables.push_back(Table{QStringLiteral("notes"), {{QStringLiteral("body"), ColumnType::Text}}, {}, true});
    // A table with a large column, which keeps its other columns in a cache.
    s.tables.push_back(Table{QStringLiteral("episodes"),
                             {{QStringLiteral("title"), ColumnType::Text},
                              {QStringLiteral("body"), ColumnType::Text, true},
                              {QStringLiteral("plays"), ColumnType::Integer},
                              {QStringLiteral("length"), ColumnType::Real}},
                             {{QStringLiteral("by_title"), {QStringLiteral("title")}},
                              {QStringLiteral("by_body"), {QStringLiteral("body")}}},
                             false});
    return s;
}

// The same schema as a build before column caches laid it out.
Schema schemaWithoutCaches()
{
    Schema s = testSchema();
    // Only the body of episodes has the flag, so clearing it everywhere changes that one table and
    // leaves the others the same.
    for (Table &t : s.tables)
        for (Column &c : t.columns)
            c.large = false;
    return s;
}

// A stream that the test plays by hand. Its methods emit the signals directly, so a connected slot
// on this thread runs before the call returns. abort() just records the call and emits no closed
// signal.
class FakeStream final : public SyncStreamConnection {
public:
    void abort() override { aborted = true; }
    void open() { emit opened(); }
    // Compact JSON has no line breaks, so one object makes one line, given without the newline.
    void send(const QJsonObject &line) { emit lineReceived(QJsonDocument(line).toJson(QJsonDocument::Compact)); }
    // Status 0 stands for a connection that ended without an HTTP status.
    void end(const QString &error) { emit closed(error, 0); }
    bool aborted = false;
};

// Records the position that each connection asks for, so the size of afters is also the number of
// streams opened so far.
class FakeTransport final : public SyncTransport {
public:
    std::unique_ptr<SyncStreamConnection> openStream(const SyncCredentials &, qint64 after) override
    {
        afters.push_back(after);
        auto stream = std::make_unique<FakeStream>();
        // The caller owns the stream and may destroy it at any time; the QPointer then reads as
        // null instead of dangling.
        current = stream.get();
        return stream;
    }
    // Answers with the position that a test sets as the server's head, which decides how far
    // downloads must come before they may replace uploaded changes.
    QCoro::Task<qint64> writeCheckpoint(const SyncCredentials &) override { co_return head; }
    std::vector<qint64> afters;
    QPointer<FakeStream> current;
    qint64 head = 0;
};

// Records what it uploads, one transaction per call.
class FakeConnector final : public SyncBackendConnector {
public:
    QCoro::Task<SyncCredentials> fetchCredentials() override
    {
        // The address is not contacted, because the fake transport ignores the credentials.
        co_return SyncCredentials{QUrl(QStringLiteral("http://127.0.0.1:1")), QStringLiteral("t"), {}, QStringLiteral("u1")};
    }
    QCoro::Task<void> uploadData(SyncDatabase &db) override
    {
        // Fails before a transaction is taken, so the queue stays as it was for the retry.
        if (failUploads)
            throw SyncError("offline");
        // No transaction means that the queue is empty, which is a normal end and not an error.
        auto tx = co_await db.getNextCrudTransaction();
        if (!tx)
            co_return;
        uploaded.push_back(*tx);
        // complete() takes the transaction off the queue. Without it the next call would be given
        // the same one again.
        co_await tx->complete();
    }
    bool failUploads = false;
    std::vector<CrudTransaction> uploaded;
};

// Builds the line by which the server sends a row. It takes effect at the next checkpoint, not on
// arrival.
QJsonObject put(const QString &table, const QString &id, const QJsonObject &data)
{
    return {{"type", "data"}, {"op", "PUT"}, {"table", table}, {"id", id}, {"data", data}};
}
QJsonObject del(const QString &table, const QString &id)
{
    return {{"type", "data"}, {"op", "DELETE"}, {"table", table}, {"id", id}};
}
// Closes the batch of lines sent since the previous checkpoint and names the position reached.
QJsonObject checkpoint(qint64 n)
{
    return {{"type", "checkpoint"}, {"checkpoint", n}};
}

class SyncClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        transport = std::make_shared<FakeTransport>();
        // The transport is shared with the fixture, so its record of connections goes on across
        // reopen().
        db = std::make_unique<SyncDatabase>(dir.filePath(QStringLiteral("test.db")), testSchema(), clock, timers, transport);
        runTask(db->initialize());
    }
    void reopen()
    {
        // The old database is closed before the new one opens the same file.
        db.reset();
        db = std::make_unique<SyncDatabase>(dir.filePath(QStringLiteral("test.db")), testSchema(), clock, timers, transport);
        runTask(db->initialize());
    }
    // Connects with a fresh connector that accepts uploads, then reports the stream as open. The
    // stream exists once the task is done, but the status does not count as connected before
    // open().
    void connect()
    {
        connector = std::make_shared<FakeConnector>();
        runTask(db->connect(connector));
        ASSERT_TRUE(transport->current);
        transport->current->open();
    }
    Rows all(const QString &sql, const QVariantList &params = {}) { return runTask(db->getAll(sql, params)); }
    void exec(const QString &sql, const QVariantList &params = {}) { runTask(db->execute(sql, params)); }

    // What the episodes view shows, beside what the documents hold, row by row.
    void expectEpisodesMirrorDocuments()
    {
        // Compares values as well as rows: the document side applies the column types with CAST,
        // so a cached "7" in an integer column has to read as 7. The documents are sorted by
        // rowid, and the view has to give the same order unasked.
        const Rows view = all(QStringLiteral("SELECT * FROM episodes"));
        const Rows documents = all(QStringLiteral(
            "SELECT id, CAST(json_extract(data, '$.title') AS TEXT) AS title, "
            "CAST(json_extract(data, '$.body') AS TEXT) AS body, CAST(json_extract(data, '$.plays') AS INTEGER) AS plays, "
            "CAST(json_extract(data, '$.length') AS REAL) AS length FROM ps_data__episodes ORDER BY rowid"));
        EXPECT_EQ(view, documents);
        // Equal counts show cache rows left behind by deleted documents, which the comparison
        // above could miss.
        EXPECT_EQ(all(QStringLiteral("SELECT count(*) AS n FROM ps_cache__episodes")),
                  all(QStringLiteral("SELECT count(*) AS n FROM ps_data__episodes")));
    }

    // The database is declared last and so destroyed first, while the transport, the timers, the
    // clock and the folder are still there.
    QTemporaryDir dir = corvane::testing::makeTempDir();
    FakeClock clock;
    FakeTimerFactory timers{clock};
    std::shared_ptr<FakeTransport> transport;
    std::shared_ptr<FakeConnector> connector;
    std::unique_ptr<SyncDatabase> db;
};

// An entry without data gives an empty object, so the checks can look up keys without testing for
// it.
QJsonObject opData(const CrudEntry &e)
{
    return e.opData.value_or(QJsonObject());
}

} // namespace

TEST_F(SyncClientTest, ViewWritesLandInInternalTablesAndQueueTheRightOps)
{
    runTask(db->execute(QStringLiteral("INSERT INTO items(id, title, count) VALUES ('a', 'Alpha', 1)")));
    runTask(db->writeTransaction([](SqlContext &tx) {
        tx.execute(QStringLiteral("INSERT INTO items(id, title, count, meta) VALUES (?, ?, ?, ?)"),
                   {QStringLiteral("b"), QStringLiteral("Beta"), 2, QStringLiteral("{\"k\":1}")});
        tx.execute(QStringLiteral("UPDATE items SET count = 5 WHERE id = 'a'"));
        tx.execute(QStringLiteral("UPDATE items SET title = 'Alpha' WHERE id = 'a'")); // no change: nothing queued
        tx.execute(QStringLiteral("INSERT OR IGNORE INTO items(id, title) VALUES ('a', 'Ignored')"));
        // Replacing b writes a whole new row: meta is not listed, so the old {"k":1} is gone.
        tx.execute(QStringLiteral("INSERT OR REPLACE INTO items(id, title, count) VALUES ('b', 'Beta 2', 3)"));
        // Matches because the replace above emptied meta; with the old value, k would be 1 and the
        // count would stay 3.
        tx.execute(QStringLiteral("UPDATE items SET count = 9 WHERE json_extract(meta, '$.k') IS NULL AND id = 'b'"));
        tx.execute(QStringLiteral("INSERT INTO notes(id, body) VALUES ('n1', 'local only')"));
        tx.execute(QStringLiteral("UPDATE notes SET body = 'edited' WHERE id = 'n1'"));
    }));
    runTask(db->execute(QStringLiteral("DELETE FROM items WHERE id = 'a'")));

    // Internal tables hold the rows; the views read them back typed.
    const Rows items = all(QStringLiteral("SELECT id, title, count, meta FROM items ORDER BY id"));
    // Row a was deleted at the end, which leaves b with the title from the replace and the count
    // from the last update.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]["title"].toString(), "Beta 2");
    EXPECT_EQ(items[0]["count"].toLongLong(), 9);
    EXPECT_TRUE(items[0]["meta"].isNull());
    EXPECT_EQ(all(QStringLiteral("SELECT data FROM ps_data__items")).size(), 1);
    EXPECT_EQ(all(QStringLiteral("SELECT json_extract(data, '$.body') AS b FROM ps_data_local__notes"))[0]["b"].toString(), "edited");
    EXPECT_EQ(all(QStringLiteral("SELECT body FROM notes"))[0]["body"].toString(), "edited");
    // A plain insert of a present id fails, unlike the IGNORE and REPLACE forms used above.
    EXPECT_THROW(runTask(db->execute(QStringLiteral("INSERT INTO items(id, title) VALUES ('b', 'dup')"))), SyncError);

    // Three transactions, each uploaded on its own and in order.
    auto first = runTask(db->getNextCrudTransaction());
    ASSERT_TRUE(first);
    ASSERT_EQ(first->crud.size(), 1);
    EXPECT_EQ(first->crud[0].op, UpdateType::Put);
    EXPECT_EQ(opData(first->crud[0]).value("title").toString(), "Alpha");
    EXPECT_EQ(opData(first->crud[0]).value("count").toInt(), 1);
    // Completing the first transaction makes the next call return the second.
    runTask(first->complete());

    auto second = runTask(db->getNextCrudTransaction());
    ASSERT_TRUE(second);
    // Four entries from eight statements: the insert of b, the count of a, the replace of b and
    // the count of b. The unchanged title, the ignored insert and both writes to notes add
    // nothing.
    ASSERT_EQ(second->crud.size(), 4);
    EXPECT_EQ(second->crud[0].op, UpdateType::Put);
    EXPECT_EQ(second->crud[0].id, "b");
    EXPECT_EQ(second->crud[1].op, UpdateType::Patch);
    EXPECT_EQ(opData(second->crud[1]), (QJsonObject{{"count", 5}})); // changed column only
    EXPECT_EQ(second->crud[2].op, UpdateType::Put);
    EXPECT_EQ(opData(second->crud[2]).value("title").toString(), "Beta 2");
    EXPECT_EQ(second->crud[3].op, UpdateType::Patch);
    EXPECT_EQ(opData(second->crud[3]), (QJsonObject{{"count", 9}}));
    for (const auto &e : second->crud)
        EXPECT_EQ(e.table, "items");
    runTask(second->complete());

    auto third = runTask(db->getNextCrudTransaction());
    ASSERT_TRUE(third);
    ASSERT_EQ(third->crud.size(), 1);
    EXPECT_EQ(third->crud[0].op, UpdateType::Delete);
    EXPECT_EQ(third->crud[0].id, "a");
    // A delete needs the id alone.
    EXPECT_FALSE(third->crud[0].opData.has_value());
    EXPECT_NE(third->transactionId, second->transactionId);
    runTask(third->complete());
    EXPECT_FALSE(runTask(db->getNextCrudTransaction()).has_value());
}

TEST_F(SyncClientTest, FailedTransactionRollsBackRowsAndQueue)
{
    EXPECT_THROW(runTask(db->writeTransaction([](SqlContext &tx) {
                     tx.execute(QStringLiteral("INSERT INTO items(id, title) VALUES ('x', 'X')"));
                     // The insert has already run by now. The throw has to undo both the row and
                     // its queue entry, or a change that does not exist locally would be uploaded.
                     throw SyncError("boom");
                 })),
                 SyncError);
    EXPECT_TRUE(all(QStringLiteral("SELECT * FROM items")).isEmpty());
    EXPECT_FALSE(runTask(db->getNextCrudTransaction()).has_value());
}

TEST_F(SyncClientTest, TheWorkerIsBusyFromHandOverUntilTheResultIsBackOnThisThread)
{
    EXPECT_FALSE(db->workerBusy());
    // The semaphores fix the order of events: running says that the first job has started, release
    // lets it end, and secondRan says that the second has run.
    QSemaphore running, release, secondRan;
    auto first = db->writeTransaction([&](SqlContext &) {
        running.release();
        release.acquire();
    });
    auto second = db->writeTransaction([&](SqlContext &) { secondRan.release(); });
    // Blocks this thread without running its event loop, so no result can be delivered in the
    // meantime.
    running.acquire();
    EXPECT_TRUE(db->workerBusy()) << "one job running, one queued";
    release.release();
    secondRan.acquire();
    EXPECT_TRUE(db->workerBusy()) << "both ran; their results are not back yet";
    // Waiting for the tasks lets both results come back, after which the worker counts as idle.
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_FALSE(db->workerBusy());

    // A failed job counts until it is back, too. (It waits behind a held one:
    // a job the worker finishes before its caller waits comes back at once.)
    QSemaphore hold;
    auto holding = db->writeTransaction([&](SqlContext &) { hold.acquire(); });
    auto failing = db->execute(QStringLiteral("INSERT INTO missing_table(id) VALUES ('x')"));
    EXPECT_TRUE(db->workerBusy());
    // Let go only after both jobs were handed over, so the failing one is certain to have waited.
    hold.release();
    runTask(std::move(holding));
    EXPECT_THROW(runTask(std::move(failing)), SyncError);
    EXPECT_FALSE(db->workerBusy());
}

// Rows handed on from a watch read are made into their value on the thread
// pool straight from the worker, with this thread never back in its event
// loop; what the handing on throws is the read's failure.
TEST_F(SyncClientTest, WatchRowsAreHandedOnWithoutWaitingForThisThread)
{
    exec(QStringLiteral("INSERT INTO items(id, title, count) VALUES ('a', 'Alpha', 1), ('b', 'Beta', 2)"));
    QSemaphore consumed;
    qsizetype rows = -1;
    QThread *ranOn = nullptr;
    // The callback runs on another thread and writes to local variables. They are read after the
    // semaphore is acquired, which orders the accesses.
    auto reading = db->runWatchTable(QStringLiteral("SELECT title FROM items ORDER BY id"), {}, true,
                                     [&](RowTable &&table) {
                                         rows = table.size();
                                         ranOn = QThread::currentThread();
                                         consumed.release();
                                     });
    // Blocks this thread for up to five seconds. If the rows needed its event loop, the wait would
    // run out and the test would fail instead of hanging.
    ASSERT_TRUE(consumed.tryAcquire(1, 5000)) << "the rows waited for this thread";
    EXPECT_EQ(rows, 2);
    EXPECT_NE(ranOn, QThread::currentThread());
    // The task itself yields the names of the tables that the query reads.
    EXPECT_EQ(runTask(std::move(reading)), QSet<QString>{QStringLiteral("items")});

    auto failing = db->runWatchQuery(QStringLiteral("SELECT title FROM items"), {}, false,
                                     [](Rows &&) { throw SyncError("could not be made"); });
    EXPECT_THROW(runTask(std::move(failing)), SyncError);
}

TEST_F(SyncClientTest, WatchEmitsForTablesItReadsAndThrottlesBursts)
{
    auto itemsWatch = db->watch(QStringLiteral("SELECT count(*) AS n FROM items"), {}, std::chrono::milliseconds(100));
    auto notesWatch = db->watch(QStringLiteral("SELECT count(*) AS n FROM notes"), {}, std::chrono::milliseconds(100));
    std::vector<qint64> itemCounts, noteCounts;
    QObject::connect(itemsWatch.get(), &QueryWatch::results,
                     [&](const Rows &r) { itemCounts.push_back(r[0]["n"].toLongLong()); });
    QObject::connect(notesWatch.get(), &QueryWatch::results,
                     [&](const Rows &r) { noteCounts.push_back(r[0]["n"].toLongLong()); });
    // Each watch first emits its current result, here a count of zero, without any write.
    ASSERT_TRUE(waitUntil([&] { return itemCounts.size() == 1 && noteCounts.size() == 1; }));
    EXPECT_TRUE(itemsWatch->tables().contains("items"));

    runTask(db->execute(QStringLiteral("INSERT INTO notes(id, body) VALUES ('n', 'x')")));
    // Moves past the 100 ms throttle, so the watch on notes may read again.
    timers.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(waitUntil([&] { return noteCounts.size() == 2; }));
    EXPECT_EQ(noteCounts.back(), 1);
    EXPECT_EQ(itemCounts.size(), 1u); // a table it does not read

    // The clock stands still during the loop, so all 100 writes fall into one throttle interval.
    for (int i = 0; i < 100; ++i)
        runTask(db->execute(QStringLiteral("INSERT INTO items(id, title) VALUES (?, 't')"), {QString::number(i)}));
    timers.advance(std::chrono::milliseconds(100));
    // One emission is expected for the whole burst, and it already counts 100 rows.
    ASSERT_TRUE(waitUntil([&] { return itemCounts.size() == 2; }));
    // More time passes without further writes: a second read left over from the burst would show
    // up here.
    timers.advance(std::chrono::milliseconds(500));
    QCoreApplication::processEvents();
    EXPECT_EQ(itemCounts.size(), 2u);
    EXPECT_EQ(itemCounts.back(), 100);
    EXPECT_EQ(noteCounts.size(), 2u);
}

// A watch hands its first read to the worker as it is made, so the read runs
// while its maker goes on (a page built around it); what comes back, rows or
// an error, is emitted only once the turn that made the watch is over.
TEST_F(SyncClientTest, WatchReadsAtOnceButEmitsAfterTheTurnThatMadeIt)
{
    runTask(db->execute(QStringLiteral("INSERT INTO items(id, title) VALUES ('a', 't')")));
    // Both reads take the worker a while (counting to a million), so that one
    // handed over at once is still running when the call returns; the second
    // fails only once it has counted.
    const QString counting =
        QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000) ");
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "a failing query" : "a query");
        // Both queries count first. In the failing one, json() is then handed an unfinished '{',
        // which SQLite rejects as malformed.
        auto watch = db->watch(counting + (failing ? QStringLiteral("SELECT json(CASE WHEN count(*) > 0 THEN '{' END) FROM c")
                                                   : QStringLiteral("SELECT (SELECT count(*) FROM items) AS n, count(*) FROM c")));
        EXPECT_TRUE(db->workerBusy()); // handed over, not waiting for the event loop
        QThread::msleep(50);           // the worker may be done; this turn is not
        int results = 0, failures = 0;
        // Connected only after the sleep. Had the watch emitted earlier, the signal would be lost
        // and the wait below would time out.
        QObject::connect(watch.get(), &QueryWatch::results, [&](const Rows &r) {
            ++results;
            EXPECT_EQ(r[0]["n"].toLongLong(), 1);
        });
        QObject::connect(watch.get(), &QueryWatch::failed, [&](const QString &) { ++failures; });
        // Rows or an error, and one of them once: the sum reaches 1 in both rounds.
        ASSERT_TRUE(waitUntil([&] { return results + failures == 1; }));
        EXPECT_EQ(failures, failing ? 1 : 0);
    }
}

TEST_F(SyncClientTest, CheckpointsApplyAtomicallyInPlaceAndResumeAfterReconnect)
{
    std::vector<SyncStatus> statuses;
    QObject::connect(db.get(), &SyncDatabase::statusChanged, [&](const SyncStatus &s) { statuses.push_back(s); });
    connect();
    EXPECT_TRUE(db->currentStatus().connected);
    // A new database asks for everything after position 0.
    EXPECT_EQ(transport->afters, std::vector<qint64>{0});

    transport->current->send(put("items", "a", {{"title", "One"}, {"count", 1}}));
    transport->current->send(put("items", "b", {{"title", "Two"}}));
    // Handles the two rows so that the status shows a download; they stay out of the tables until
    // the checkpoint.
    QCoreApplication::processEvents();
    EXPECT_TRUE(db->currentStatus().downloading);
    EXPECT_TRUE(all(QStringLiteral("SELECT * FROM items")).isEmpty()); // no checkpoint yet
    transport->current->send(checkpoint(5));
    ASSERT_TRUE(waitUntil([&] { return db->currentStatus().hasSynced && !db->currentStatus().downloading; }));
    // Remembered to show later that an update changes the row in place.
    const qint64 rowidA = all(QStringLiteral("SELECT rowid FROM ps_data__items WHERE id = 'a'"))[0]["rowid"].toLongLong();
    EXPECT_EQ(all(QStringLiteral("SELECT * FROM items")).size(), 2);
    EXPECT_FALSE(runTask(db->getNextCrudTransaction()).has_value()); // server rows are not queued

    // A server update keeps the rowid; a partial batch is lost with the connection.
    transport->current->send(put("items", "a", {{"title", "One v2"}, {"count", 2}}));
    transport->current->send(del("items", "b"));
    transport->current->send(checkpoint(6));
    ASSERT_TRUE(waitUntil([&] { return all(QStringLiteral("SELECT * FROM items")).size() == 1; }));
    QPointer<FakeStream> firstStream = transport->current;
    EXPECT_EQ(all(QStringLiteral("SELECT rowid FROM ps_data__items WHERE id = 'a'"))[0]["rowid"].toLongLong(), rowidA);
    // Belongs to a batch that gets no checkpoint, so c must not appear after the reconnect.
    transport->current->send(put("items", "c", {{"title", "partial"}}));
    // A garbled line ends the stream: the batch it belonged to is not applied.
    emit transport->current->lineReceived("{\"type\":\"data\",\"op\":\"PU");
    QCoreApplication::processEvents();
    EXPECT_FALSE(db->currentStatus().connected);
    // The reconnect waits on a timer; one second of fake time is enough for it to fire.
    timers.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return transport->afters.size() == 2; }));
    // Resumes from 6, the last checkpoint applied. The unfinished batch does not move the
    // position.
    EXPECT_EQ(transport->afters.back(), 6);
    // The old stream is either destroyed already, which clears the pointer, or has at least been
    // aborted.
    EXPECT_TRUE(!firstStream || firstStream->aborted);
    transport->current->open();
    // A checkpoint without rows still moves the position, as the next reconnect shows by asking
    // for 7.
    transport->current->send(checkpoint(7));
    ASSERT_TRUE(waitUntil([&] { return db->currentStatus().connected && !db->currentStatus().downloading; }));
    EXPECT_EQ(all(QStringLiteral("SELECT * FROM items WHERE id = 'c'")).size(), 0);
    // An ending with an error text puts that text in the status and leads to another reconnect.
    transport->current->end(QStringLiteral("connection reset"));
    QCoreApplication::processEvents();
    EXPECT_EQ(db->currentStatus().lastError, "connection reset");
    timers.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return transport->afters.size() == 3; }));
    EXPECT_EQ(transport->afters.back(), 7);

    // has-synced survives a restart without a connection.
    runTask(db->disconnect());
    reopen();
    EXPECT_TRUE(db->currentStatus().hasSynced);
    EXPECT_FALSE(db->currentStatus().connected);
}

TEST_F(SyncClientTest, DownloadsWaitForLocalChangesToBeUploadedAndEchoed)
{
    connect();
    // Keeps the edit in the queue, which is what holds back the download below.
    connector->failUploads = true;
    runTask(db->execute(QStringLiteral("INSERT INTO items(id, title) VALUES ('a', 'local')")));
    // The server's older view of the row arrives while the local edit is queued.
    transport->current->send(put("items", "a", {{"title", "server old"}}));
    transport->current->send(checkpoint(3));
    QCoreApplication::processEvents();
    // Runs the event loop for 100 ms of real time with a condition that cannot hold, to give a
    // wrong change the chance to happen.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(all(QStringLiteral("SELECT title FROM items"))[0]["title"].toString(), "local");

    // Uploads succeed; the server's head now includes them, so checkpoint 3 is stale.
    connector->failUploads = false;
    // The upload put the server at 4, so the batch at 3 cannot contain it. Applying that batch
    // would bring back "server old" until the next checkpoint.
    transport->head = 4;
    // Five seconds of fake time bring on the retry of the failed upload.
    timers.advance(std::chrono::seconds(5));
    ASSERT_TRUE(waitUntil([&] { return connector->uploaded.size() == 1 && !db->currentStatus().uploading; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(all(QStringLiteral("SELECT title FROM items"))[0]["title"].toString(), "local");
    // The count of 7 was not set locally, so seeing it proves that the server's row was applied.
    transport->current->send(put("items", "a", {{"title", "local"}, {"count", 7}}));
    transport->current->send(checkpoint(4));
    ASSERT_TRUE(waitUntil([&] { return all(QStringLiteral("SELECT count FROM items"))[0]["count"].toLongLong() == 7; }));
}

TEST_F(SyncClientTest, AReconnectDoesNotWaitForAnUploadStuckOnThePreviousConnector)
{
    // The first connection's connector never answers (a pause or a request
    // that outlives the connection).
    class StuckConnector final : public SyncBackendConnector {
    public:
        QCoro::Task<SyncCredentials> fetchCredentials() override
        {
            co_return SyncCredentials{QUrl(QStringLiteral("http://127.0.0.1:1")), QStringLiteral("t"), {}, QStringLiteral("u1")};
        }
        QCoro::Task<void> uploadData(SyncDatabase &) override
        {
            ++calls;
            // Nothing renames the gate, so this await does not end and the upload stays
            // unfinished.
            co_await qCoro(&gate, &QObject::objectNameChanged);
        }
        QObject gate;
        int calls = 0;
    };
    auto stuck = std::make_shared<StuckConnector>();
    runTask(db->connect(stuck));
    runTask(db->execute(QStringLiteral("INSERT INTO items(id, title) VALUES ('a', 'local')")));
    // Reconnects only after the first upload is known to be stuck.
    ASSERT_TRUE(waitUntil([&] { return stuck->calls == 1; }));

    // Replaces the stuck connector with one that answers. The change is still queued, as the first
    // upload did not complete it.
    connect();
    ASSERT_TRUE(waitUntil([&] { return connector->uploaded.size() == 1; })) << "the queued change never went up";
    // An empty queue is needed for the download that follows, since local changes hold back the
    // server's rows.
    ASSERT_TRUE(waitUntil([&] { return all(QStringLiteral("SELECT 1 FROM ps_crud")).isEmpty(); }));
    // Downloads are applied again once the queue is empty.
    transport->current->send(put("items", "b", {{"title", "server"}}));
    transport->current->send(checkpoint(1));
    ASSERT_TRUE(waitUntil([&] { return all(QStringLiteral("SELECT 1 FROM items WHERE id = 'b'")).size() == 1; }));
}

TEST_F(SyncClientTest, TheConnectionReadsItsPositionAheadOfWaitingJobsButBehindAPendingDownload)
{
    // One job holds the worker and another waits behind it: the connection's
    // read of its position runs before the waiting one once the worker is free.
    QSemaphore running, release, waitingMayEnd;
    auto holding = db->writeTransaction([&](SqlContext &) {
        running.release();
        release.acquire();
    });
    // Ends when the test allows it, or after ten seconds so that a failure cannot hang the worker.
    auto waiting = db->writeTransaction([&](SqlContext &) { waitingMayEnd.tryAcquire(1, 10000); });
    running.acquire();
    connector = std::make_shared<FakeConnector>();
    auto connecting = db->connect(connector);
    // Lets the connection get as far as asking for its position while the worker is still held.
    QCoreApplication::processEvents();
    release.release();
    // Five seconds is less than the ten that the waiting job may last. If the position were read
    // behind that job, this wait would run out first.
    EXPECT_TRUE(waitUntil([&] { return !transport->afters.empty(); }, std::chrono::seconds(5)))
        << "the connection waited for the job queued before it";
    waitingMayEnd.release();
    runTask(std::move(holding));
    runTask(std::move(waiting));
    runTask(std::move(connecting));
    ASSERT_TRUE(transport->current);
    transport->current->open();
    // Starts the second half with an idle worker, so that the order of jobs there is known.
    ASSERT_TRUE(waitUntil([&] { return !db->workerBusy(); }));

    // A downloaded batch waiting for the worker moves the position: the
    // reconnect reads it behind that write, not the position before it.
    QSemaphore held, letGo;
    auto blocking = db->writeTransaction([&](SqlContext &) {
        held.release();
        letGo.acquire();
    });
    held.acquire();
    // The batch is complete with its checkpoint, but it has to wait behind the held job. The
    // stream then ends, and the reconnect falls due before the batch has been written.
    transport->current->send(put("items", "a", {{"title", "One"}}));
    transport->current->send(checkpoint(4));
    transport->current->end(QStringLiteral("connection reset"));
    QCoreApplication::processEvents();
    timers.advance(std::chrono::seconds(1));
    QCoreApplication::processEvents();
    letGo.release();
    runTask(std::move(blocking));
    ASSERT_TRUE(waitUntil([&] { return transport->afters.size() == 2; }));
    // Reading too early would give 0, as no checkpoint had been applied before this one, and the
    // server would send the batch again.
    EXPECT_EQ(transport->afters.back(), 4);
    EXPECT_EQ(all(QStringLiteral("SELECT * FROM items WHERE id = 'a'")).size(), 1);
}

TEST_F(SyncClientTest, ResetSnapshotRemovesUnmentionedRowsAndClearEmptiesEverything)
{
    connect();
    transport->current->send(put("items", "a", {{"title", "A"}}));
    transport->current->send(put("items", "b", {{"title", "B"}}));
    transport->current->send(checkpoint(2));
    ASSERT_TRUE(waitUntil([&] { return all(QStringLiteral("SELECT * FROM items")).size() == 2; }));
    const qint64 rowidB = all(QStringLiteral("SELECT rowid FROM ps_data__items WHERE id = 'b'"))[0]["rowid"].toLongLong();
    // Starts a full snapshot: rows that it does not name before its checkpoint are removed. Here b
    // is named and a is not.
    transport->current->send(QJsonObject{{"type", "reset"}});
    transport->current->send(put("items", "b", {{"title", "B2"}}));
    transport->current->send(checkpoint(9));
    ASSERT_TRUE(waitUntil([&] { return all(QStringLiteral("SELECT * FROM items")).size() == 1; }));
    // The row that survives is updated in place; deleting and inserting it again could have
    // changed its rowid.
    EXPECT_EQ(all(QStringLiteral("SELECT rowid FROM ps_data__items WHERE id = 'b'"))[0]["rowid"].toLongLong(), rowidB);

    runTask(db->execute(QStringLiteral("INSERT INTO notes(id, body) VALUES ('n', 'x')")));
    // An unsent change: clearing drops it from the queue without waiting for an upload.
    runTask(db->execute(QStringLiteral("INSERT INTO items(id, title) VALUES ('q', 'queued')")));
    runTask(db->disconnectAndClear());
    EXPECT_TRUE(all(QStringLiteral("SELECT * FROM ps_data__items")).isEmpty());
    EXPECT_TRUE(all(QStringLiteral("SELECT * FROM ps_data_local__notes")).isEmpty());
    EXPECT_TRUE(all(QStringLiteral("SELECT * FROM ps_crud")).isEmpty());
    EXPECT_FALSE(db->currentStatus().hasSynced);
    EXPECT_FALSE(db->currentStatus().connected);
}

// Parameters listed one by one inside co_await (temporaries that live across the suspension).
TEST_F(SyncClientTest, ParametersListedInsideACoroutine)
{
    // The database comes in as a parameter and not as a capture. Captures live in the lambda
    // object, and a coroutine that outlasts it would read freed memory.
    auto body = [](SyncDatabase &d) -> QCoro::Task<qint64> {
        for (int i = 0; i < 20; ++i)
            co_await d.execute(QStringLiteral("INSERT INTO items(id, title, count) VALUES (?, ?, ?)"), QString::number(i),
                               QStringLiteral("t") + QString::number(i), i);
        // The titles t0 to t19 all match t%, so n is 20 and s is 0 + 1 + ... + 19 = 190.
        const Row row = co_await d.get(QStringLiteral("SELECT count(*) AS n, sum(count) AS s FROM items WHERE title LIKE ?"),
                                       QStringLiteral("t%"));
        EXPECT_EQ(row.value(QStringLiteral("s")).toLongLong(), 190);
        co_return row.value(QStringLiteral("n")).toLongLong();
    };
    EXPECT_EQ(runTask(body(*db)), 20);
}

namespace {

// Holds fetchCredentials until the gate opens.
class GatedConnector final : public SyncBackendConnector {
public:
    QCoro::Task<SyncCredentials> fetchCredentials() override
    {
        ++fetches;
        // Suspends until the gate is renamed. A rename that came before this point is not
        // remembered, so tests wait for the count of fetches to rise before they call open().
        co_await qCoro(&gate, &QObject::objectNameChanged);
        co_return SyncCredentials{QUrl(QStringLiteral("http://127.0.0.1:1")), QStringLiteral("t"), {}, QStringLiteral("u1")};
    }
    QCoro::Task<void> uploadData(SyncDatabase &) override { co_return; }
    // The signal is emitted only when the name really changes, so each call adds a letter: "x",
    // then "xx". That lets one gate open several times.
    void open() { gate.setObjectName(gate.objectName() + QLatin1Char('x')); }
    QObject gate;
    int fetches = 0;
};

} // namespace

TEST_F(SyncClientTest, ClosingOrDestroyingTheDatabaseWhileCredentialsAreFetched)
{
    // Closed during the first connection's fetch: no stream is opened.
    auto gated = std::make_shared<GatedConnector>();
    auto connecting = db->connect(gated);
    ASSERT_TRUE(waitUntil([&] { return gated->fetches == 1; }));
    // Closes while the fetch is suspended; the gate opens only afterwards, so the coroutine
    // resumes on a closed database.
    runTask(db->close());
    gated->open();
    // The task still has to finish, or its caller would wait for ever.
    runTask(std::move(connecting));
    EXPECT_TRUE(transport->afters.empty());
    EXPECT_FALSE(db->currentStatus().connected);

    // Destroyed during the fetch of a reconnect, whose coroutine runs on by
    // itself: it resumes into nothing and touches nothing.
    reopen();
    auto reconnecting = std::make_shared<GatedConnector>();
    auto first = db->connect(reconnecting);
    ASSERT_TRUE(waitUntil([&] { return reconnecting->fetches == 1; }));
    // Lets the first fetch through, so that one stream is opened and can then break.
    reconnecting->open();
    runTask(std::move(first));
    ASSERT_TRUE(transport->current);
    transport->current->end(QStringLiteral("connection reset"));
    QCoreApplication::processEvents();
    timers.advance(std::chrono::seconds(1));
    // The second fetch belongs to the reconnect, and no task held by the test stands for it.
    ASSERT_TRUE(waitUntil([&] { return reconnecting->fetches == 2; }));
    db.reset();
    reconnecting->open();
    QCoreApplication::processEvents();
    // The one entry is from the connection that worked; the reconnect opened no stream.
    EXPECT_EQ(transport->afters.size(), 1u);

    // And the first connection's fetch, when the database goes away.
    reopen();
    auto dropped = std::make_shared<GatedConnector>();
    auto orphan = db->connect(dropped);
    ASSERT_TRUE(waitUntil([&] { return dropped->fetches == 1; }));
    // This time the test still holds the connect task, which has to end normally though its
    // database is gone.
    db.reset();
    dropped->open();
    runTask(std::move(orphan));
    EXPECT_EQ(transport->afters.size(), 1u);
}

TEST_F(SyncClientTest, ColumnCacheMirrorsTheDocumentsUnderEveryKindOfWrite)
{
    connect();
    // The steps build on each other and run in this order. Each gives the number of documents
    // expected after it, and the mirror check follows every one.
    const struct {
        const char *name;
        std::function<void()> act;
        int rows;
    } steps[] = {
        {"server rows",
         [&] {
             transport->current->send(put("episodes", "a", {{"title", "A"}, {"body", "long a"}, {"plays", 3}}));
             // Has no body, and gives plays as text: the integer column has to show 7 both from
             // the cache and from the document.
             transport->current->send(put("episodes", "b", {{"title", "B"}, {"plays", "7"}, {"length", 1.5}}));
             transport->current->send(checkpoint(1));
         },
         2},
        {"server update in place",
         [&] {
             // Leaves out plays, so the cache has to follow what the document now holds and not
             // keep the 3 by itself.
             transport->current->send(put("episodes", "a", {{"title", "A2"}, {"body", "longer a"}}));
             transport->current->send(checkpoint(2));
         },
         2},
        {"server delete",
         [&] {
             transport->current->send(del("episodes", "b"));
             transport->current->send(checkpoint(3));
         },
         1},
        {"local insert", [&] { exec(QStringLiteral("INSERT INTO episodes(id, title, body) VALUES ('c', 'C', 'cc')")); }, 2},
        {"local update of a cached and a large column",
         [&] { exec(QStringLiteral("UPDATE episodes SET title = 'C2', body = 'c2' WHERE id = 'c'")); }, 2},
        {"insert or replace",
         [&] { exec(QStringLiteral("INSERT OR REPLACE INTO episodes(id, title, plays) VALUES ('a', 'A3', 9)")); }, 2},
        {"insert or ignore of a present row",
         [&] { exec(QStringLiteral("INSERT OR IGNORE INTO episodes(id, title) VALUES ('a', 'ignored')")); }, 2},
        {"a write straight to a document",
         [&] { exec(QStringLiteral("UPDATE ps_data__episodes SET data = json_set(data, '$.title', 'D') WHERE id = 'c'")); }, 2},
        {"local delete", [&] { exec(QStringLiteral("DELETE FROM episodes WHERE id = 'c'")); }, 1},
        {"reset snapshot",
         [&] {
             // Local and server rows from the earlier steps are all unnamed in this snapshot, so e
             // alone remains.
             transport->current->send(QJsonObject{{"type", "reset"}});
             transport->current->send(put("episodes", "e", {{"title", "E"}}));
             transport->current->send(checkpoint(9));
         },
         1},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        // The queue has to be empty as well: a local change still waiting there would hold back
        // the server rows of a later step.
        ASSERT_TRUE(waitUntil([&] { return all(QStringLiteral("SELECT id FROM ps_data__episodes")).size() == step.rows
                                           && all(QStringLiteral("SELECT id FROM ps_crud")).isEmpty(); }));
        expectEpisodesMirrorDocuments();
    }
    EXPECT_EQ(all(QStringLiteral("SELECT id, title FROM episodes")),
              (Rows{Row{{"id", "e"}, {"title", "E"}}}));
    runTask(db->disconnectAndClear());
    // Clearing has to empty the cache too, or it would describe documents that no longer exist.
    EXPECT_TRUE(all(QStringLiteral("SELECT * FROM ps_cache__episodes")).isEmpty());
}

TEST_F(SyncClientTest, ColumnCacheQueuesTheSameChangesAndSpareTheDocuments)
{
    connect();
    // Keeps the entries in ps_crud, where their exact content can be read.
    connector->failUploads = true;
    exec(QStringLiteral("INSERT INTO episodes(id, title, body, plays) VALUES ('a', 'A', 'words', 1)"));
    exec(QStringLiteral("UPDATE episodes SET plays = 2 WHERE id = 'a'"));
    exec(QStringLiteral("UPDATE episodes SET body = 'more words' WHERE id = 'a'"));
    const Rows queued = all(QStringLiteral("SELECT data FROM ps_crud ORDER BY id"));
    ASSERT_EQ(queued.size(), 3);
    const auto op = [&](int i) { return QJsonDocument::fromJson(queued[i]["data"].toString().toUtf8()).object(); };
    EXPECT_EQ(op(0)["op"], "PUT");
    // An insert queues every column, with null for the length that was not given. The two updates
    // below queue just the column that changed, whether it is cached or large.
    EXPECT_EQ(op(0)["data"].toObject(),
              (QJsonObject{{"title", "A"}, {"body", "words"}, {"plays", 1}, {"length", QJsonValue::Null}}));
    EXPECT_EQ(op(1)["data"].toObject(), (QJsonObject{{"plays", 2}}));
    EXPECT_EQ(op(2)["data"].toObject(), (QJsonObject{{"body", "more words"}}));

    // The cached columns are read without the documents; an index over a
    // large column stays on the documents.
    QString plan;
    for (const auto &row : all(QStringLiteral("EXPLAIN QUERY PLAN SELECT id, title, plays FROM episodes WHERE title = ?"),
                               {QStringLiteral("A")}))
        plan += row["detail"].toString() + QLatin1Char('\n');
    // The index keeps the name of the document table although it lies on the cache.
    EXPECT_TRUE(plan.contains(QStringLiteral("ps_data__episodes__by_title"))) << plan.toStdString();
    // The space at the end matters: it matches the document table itself, while the index name
    // goes on with "__by_title" after the same letters.
    EXPECT_FALSE(plan.contains(QStringLiteral("ps_data__episodes "))) << plan.toStdString();
    EXPECT_EQ(all(QStringLiteral("SELECT tbl_name FROM sqlite_master WHERE name = 'ps_data__episodes__by_body'")),
              (Rows{Row{{"tbl_name", "ps_data__episodes"}}}));
}

TEST_F(SyncClientTest, AnOlderDatabaseGetsItsColumnCacheWhenOpened)
{
    // Closes the fixture's database first, so that the older layout has the file to itself.
    db.reset();
    {
        SyncDatabase old(dir.filePath(QStringLiteral("test.db")), schemaWithoutCaches(), clock, timers, transport);
        runTask(old.initialize());
        // The two rows leave different columns empty, so the cache has to be filled correctly for
        // missing values as well as for present ones.
        runTask(old.execute(QStringLiteral("INSERT INTO episodes(id, title, body, length) VALUES ('a', 'A', 'x', 2.5)")));
        runTask(old.execute(QStringLiteral("INSERT INTO episodes(id, title, plays) VALUES ('b', 'B', 4)")));
        runTask(old.close());
    }
    reopen();
    expectEpisodesMirrorDocuments();
    EXPECT_EQ(all(QStringLiteral("SELECT id FROM episodes WHERE title = 'B'")), (Rows{Row{{"id", "b"}}}));
    // The older layout had this index on the documents; opening with the cache moves it, under the
    // same name.
    EXPECT_EQ(all(QStringLiteral("SELECT tbl_name FROM sqlite_master WHERE name = 'ps_data__episodes__by_title'")),
              (Rows{Row{{"tbl_name", "ps_cache__episodes"}}}));

    // A cache that fell out of step (written around its triggers) is filled again.
    exec(QStringLiteral("DELETE FROM ps_cache__episodes WHERE id = 'a'"));
    // Opening compares the cache with the documents, so the missing row comes back without a write
    // to it.
    reopen();
    expectEpisodesMirrorDocuments();
    EXPECT_EQ(all(QStringLiteral("SELECT count(*) AS n FROM episodes")), (Rows{Row{{"n", 2}}}));

    // A cache laid out for other columns (a build with one more, then this
    // one again) is made again, and so are its indexes, though their
    // statements are the same.
    const QString byTitle = QStringLiteral("SELECT tbl_name FROM sqlite_master WHERE name = 'ps_data__episodes__by_title'");
    const Rows onCache{Row{{"tbl_name", "ps_cache__episodes"}}};
    db.reset();
    {
        Schema wider = testSchema();
        // Adds a column to episodes, the third table, so the cache made by this schema does not
        // fit the usual one.
        wider.tables[2].columns.push_back({QStringLiteral("rating"), ColumnType::Integer});
        SyncDatabase other(dir.filePath(QStringLiteral("test.db")), wider, clock, timers, transport);
        runTask(other.initialize());
        // Checks the wider layout as well, so the index is seen on the cache before and after the
        // change back.
        EXPECT_EQ(runTask(other.getAll(byTitle)), onCache);
        runTask(other.close());
    }
    reopen();
    expectEpisodesMirrorDocuments();
    EXPECT_EQ(all(byTitle), onCache);

    // And the older build still reads the same rows from the documents.
    db.reset();
    // Opens the file with the cache tables still in it; the older layout has to work beside them.
    SyncDatabase old(dir.filePath(QStringLiteral("test.db")), schemaWithoutCaches(), clock, timers, transport);
    runTask(old.initialize());
    EXPECT_EQ(runTask(old.getAll(QStringLiteral("SELECT id, title, plays FROM episodes ORDER BY id"))).size(), 2);
}

TEST_F(SyncClientTest, OpeningADatabaseOfTheSameSchemaChangesNoViewOrTrigger)
{
    // SQLite raises this number with every change to the schema, so an equal value shows that
    // nothing was dropped and made again, even with the same text.
    const auto schemaVersion = [&] { return all(QStringLiteral("PRAGMA schema_version")); };
    const auto objects = [&] {
        return all(QStringLiteral("SELECT type, name, sql FROM sqlite_master WHERE type IN ('view', 'trigger') ORDER BY name"));
    };
    const Rows versionBefore = schemaVersion();
    const Rows objectsBefore = objects();
    reopen();
    EXPECT_EQ(schemaVersion(), versionBefore);
    EXPECT_EQ(objects(), objectsBefore);

    // The kept views and triggers still do their work after the reopen.
    exec(QStringLiteral("INSERT INTO episodes(id, title, plays) VALUES ('e', 'E', 1)"));
    exec(QStringLiteral("UPDATE episodes SET plays = 2 WHERE id = 'e'"));
    exec(QStringLiteral("INSERT INTO items(id, title) VALUES ('i', 'I')"));
    expectEpisodesMirrorDocuments();
    // No connector is set, so all three changes are still queued, in the order of the writes.
    EXPECT_EQ(all(QStringLiteral("SELECT json_extract(data, '$.op') AS op, json_extract(data, '$.type') AS type "
                                 "FROM ps_crud ORDER BY id")),
              (Rows{Row{{"op", "PUT"}, {"type", "episodes"}}, Row{{"op", "PATCH"}, {"type", "episodes"}},
                    Row{{"op", "PUT"}, {"type", "items"}}}));
}

TEST_F(SyncClientTest, ReleasingHeldBackgroundWorkEmptiesTheWriteAheadLog)
{
    const QString log = dir.filePath(QStringLiteral("test.db-wal"));
    // Reads the size from the disk on every call; a kept QFileInfo could return a cached value.
    const auto logSize = [&] { return QFileInfo(log).size(); };
    // While held, the log is left to grow, which gives the release something to empty.
    db->holdBackgroundWork();
    for (int i = 0; i < 50; ++i)
        exec(QStringLiteral("INSERT INTO episodes(id, title, plays) VALUES (?, 'E', ?)"), {QStringLiteral("e%1").arg(i), i});
    // Without this the check for 0 below could pass on a log that had never been written.
    ASSERT_GT(logSize(), 0);

    db->releaseBackgroundWork();
    // The worker takes its jobs in order: this read comes back after it.
    const Rows count = all(QStringLiteral("SELECT count(*) AS n FROM episodes"));
    EXPECT_EQ(logSize(), 0);
    EXPECT_EQ(count, (Rows{Row{{"n", qint64(50)}}}));
    // Written again as before, and everything is there after a reopen.
    exec(QStringLiteral("UPDATE episodes SET plays = 0 WHERE id = 'e0'"));
    reopen();
    // The rows hold 0 to 49, which add up to 1225. The update set e0 to the 0 that it already had,
    // so the sum is unchanged.
    EXPECT_EQ(all(QStringLiteral("SELECT count(*) AS n, sum(plays) AS s FROM episodes")),
              (Rows{Row{{"n", qint64(50)}, {"s", qint64(49 * 50 / 2)}}}));
}

TEST_F(SyncClientTest, TheUploadRunsOutcomeIsKeptApartFromStreamFailures)
{
    connect();
    connector->failUploads = true;
    exec(QStringLiteral("INSERT INTO items(id, title) VALUES ('a', 'local')"));
    // The first upload starts by itself after the write, and its error lands in a field of its
    // own.
    ASSERT_TRUE(waitUntil([&] { return db->currentStatus().lastUploadError == "offline"; }));
    EXPECT_FALSE(db->currentStatus().uploading);

    // A stream failure is the stream's: the upload's outcome is untouched.
    transport->current->end(QStringLiteral("connection reset"));
    QCoreApplication::processEvents();
    EXPECT_EQ(db->currentStatus().lastError, "connection reset");
    EXPECT_EQ(db->currentStatus().lastUploadError, "offline");

    // The retry goes through: the run's end reads as a success.
    connector->failUploads = false;
    timers.advance(std::chrono::seconds(1));
    // One second brings the stream back; the upload has its own retry, for which the time is
    // advanced further below.
    ASSERT_TRUE(waitUntil([&] { return transport->afters.size() == 2; }));
    transport->current->open();
    timers.advance(std::chrono::seconds(5));
    ASSERT_TRUE(waitUntil([&] { return connector->uploaded.size() == 1 && !db->currentStatus().uploading; }));
    EXPECT_EQ(db->currentStatus().lastUploadError, QString());
}

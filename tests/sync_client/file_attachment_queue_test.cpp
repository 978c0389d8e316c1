// The file-attachment queue over in-memory stores: watched items become
// downloads, unwatched rows are archived and cleaned, own uploads and deletes
// survive until done, errors retry or archive, and the loop runs by itself.
#include "platform/sync/file_attachment_queue.h"
#include "platform/sync/sql_context.h"
#include "platform/sync/sync_database.h"
#include "corvane/error_text.h"

#include "fake_clock.h"
#include "run_task.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QHash>

using namespace corvane::sync;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::runTask;
using corvane::testing::waitUntil;
namespace st = attachment_row_state;

namespace {

// A coroutine that yields its argument as a single chunk, also when it is empty. The bytes are
// taken by value so that they live in the coroutine's frame; a reference to the caller's temporary
// could dangle by the time the stream is read.
ByteStream bytesOf(QByteArray bytes)
{
    co_yield bytes;
}

// Local files as a map from name to content. It keeps no folders: "attachments/a.bin" is simply a
// key, so a test has to use the same string as the queue to find a file.
class MemoryLocal final : public AttachmentLocalStorage {
public:
    QCoro::Task<void> initialize() override { co_return; }
    QCoro::Task<qint64> saveFile(const QString &name, ByteStream data) override
    {
        // Both begin() and ++ are awaited because a chunk may arrive later. The chunks are joined
        // first and stored after the loop, so a stream that throws halfway leaves an older file of
        // that name as it was.
        QByteArray all;
        auto it = co_await data.begin();
        while (it != data.end()) {
            all += *it;
            co_await ++it;
        }
        files.insert(name, all);
        co_return all.size();
    }
    // A name that is not stored gives a stream with one empty chunk, not an error.
    ByteStream readFile(QString name) override { return bytesOf(files.value(name)); }
    QCoro::Task<void> deleteFile(const QString &name) override
    {
        // The hook is moved out before it is called, so it runs once even if the call leads to
        // another delete. It runs before the file goes, which lets a test change rows in the
        // middle of a cleaning pass.
        if (beforeDelete)
            std::exchange(beforeDelete, nullptr)(name);
        files.remove(name);
        co_return;
    }
    QCoro::Task<bool> fileExists(const QString &name) override { co_return files.contains(name); }
    QHash<QString, QByteArray> files;
    std::function<void(const QString &)> beforeDelete; // once
};

class MemoryRemote final : public AttachmentRemoteStorage {
public:
    QCoro::Task<void> uploadFile(Row row) override
    {
        // Thrown inside a coroutine, so the caller gets the error when it awaits the task, not
        // from the call itself.
        if (fail)
            throw std::runtime_error("upload refused");
        uploaded << row.value("id").toString();
        co_return;
    }
    QCoro::Task<ByteStream> downloadFile(Row row) override
    {
        if (fail)
            throw std::runtime_error("download refused");
        // An id without an object downloads as an empty file; a refused download needs the fail
        // flag.
        co_return bytesOf(objects.value(row.value("id").toString()));
    }
    // Deletes are recorded and succeed even while fail is set, and the entry in objects stays.
    QCoro::Task<void> deleteFile(Row row) override
    {
        deleted << row.value("id").toString();
        co_return;
    }
    QHash<QString, QByteArray> objects;
    QStringList uploaded;
    QStringList deleted;
    // Refuses uploads and downloads alike until a test clears it.
    bool fail = false;
};

// Watched items the test pushes.
class ItemsSource {
public:
    // Hands out a function that keeps the given callback for push(). The returned handle stands
    // for the subscription: destroying it clears the listener, and later pushes then go nowhere.
    // The closure holds a plain pointer to this source, so the source has to outlive the handle.
    FileAttachmentQueue::WatchItems watcher()
    {
        return [this](std::function<void(QList<WatchedAttachment>)> onItems) {
            listener = std::move(onItems);
            auto handle = std::make_unique<QObject>();
            QObject::connect(handle.get(), &QObject::destroyed, [this] { listener = nullptr; });
            return handle;
        };
    }
    // Sends the complete watched list, not an addition to it: pushing {"a"} after {"a", "b"} is
    // how a test stops watching b. The id a becomes the path "attachments/a.bin".
    void push(const QStringList &ids)
    {
        QList<WatchedAttachment> items;
        for (const QString &id : ids)
            items << WatchedAttachment{id, "attachments/" + id + ".bin", "{}"};
        if (listener)
            listener(items);
    }
    std::function<void(QList<WatchedAttachment>)> listener;
};

Schema schema()
{
    Schema s;
    QVector<Column> columns;
    for (const char *name : {"filename", "local_uri", "media_type", "meta_data"})
        columns << Column{QString::fromLatin1(name), ColumnType::Text};
    for (const char *name : {"timestamp", "size", "state", "has_synced"})
        columns << Column{QString::fromLatin1(name), ColumnType::Integer};
    s.tables.push_back(Table{QStringLiteral("files"), columns, {}, true});
    return s;
}

class FileAttachmentQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The database runs on the fake clock and timers, so its delays pass when a test advances
        // them.
        db = std::make_unique<SyncDatabase>(dir.filePath("q.db"), schema(), clock, timers);
        runTask(db->initialize());
    }
    // The queue gets plain pointers to the fixture's database and stores, so it must be gone
    // before they are. Tests keep it in a local variable, which sees to that. Without a handler,
    // the queue's own treatment of errors applies.
    std::unique_ptr<FileAttachmentQueue> makeQueue(std::optional<AttachmentErrorHandler> handler = std::nullopt)
    {
        FileAttachmentQueue::Options o;
        o.table = "files";
        o.db = db.get();
        o.local = &local;
        o.remote = &remote;
        o.watchItems = items.watcher();
        o.errorHandler = std::move(handler);
        return std::make_unique<FileAttachmentQueue>(std::move(o));
    }
    // Reads the state of every row afresh. Looking up a missing id with value() gives 0, so a test
    // that must tell a missing row apart passes -1 or asks contains().
    QHash<QString, int> states()
    {
        QHash<QString, int> out;
        for (const Row &row : runTask(db->getAll("SELECT id, state FROM files")))
            out.insert(row.value("id").toString(), row.value("state").toInt());
        return out;
    }
    // Writes a row straight to the table, past the queue, to set up a state left by an earlier
    // run. A null localUri is stored as NULL.
    void insert(const QString &id, int state, int hasSynced, const QVariant &localUri)
    {
        runTask(db->execute("INSERT INTO files (id, filename, local_uri, state, has_synced, timestamp) VALUES (?, ?, ?, ?, ?, 0)",
                            {id, "attachments/" + id + ".bin", localUri, state, hasSynced}));
    }
    // Lets the loop run until `pred` holds, moving the fake time on.
    bool settle(const std::function<bool()> &pred)
    {
        // Each poll adds 200 ms of fake time, so waits inside the queue end quickly however long
        // they are nominally.
        return waitUntil([&] {
            timers.advance(std::chrono::milliseconds(200));
            return pred();
        });
    }

    // Declaration order matters: the database is destroyed before the timers, the clock and the
    // folder that it was built on.
    QTemporaryDir dir = corvane::testing::makeTempDir();
    FakeClock clock;
    FakeTimerFactory timers{clock};
    std::unique_ptr<SyncDatabase> db;
    MemoryLocal local;
    MemoryRemote remote;
    ItemsSource items;
};

TEST_F(FileAttachmentQueueTest, WatchedFilesDownloadAndUnwatchedOnesAreArchivedAndCleaned)
{
    remote.objects = {{"a", "AAA"}, {"b", "BB"}};
    insert("mine", st::queuedUpload, 0, QVariant()); // own upload not yet done: never archived
    local.files.insert("attachments/mine.bin", "M");
    // A file placed here that the server has not confirmed stays too.
    insert("staged", st::synced, 0, "attachments/staged.bin");
    local.files.insert("attachments/staged.bin", "S");
    remote.fail = true; // keep it queued for now
    auto queue = makeQueue();
    runTask(queue->startSync());
    items.push({"a", "b"});
    // While downloads are refused the row stays queued, which makes this state observable;
    // otherwise it could pass to synced between two polls.
    ASSERT_TRUE(settle([&] { return states().value("a") == st::queuedDownload; }));
    remote.fail = false;
    // Asks for a pass now that the remote answers again.
    queue->trigger();
    ASSERT_TRUE(settle([&] { return states().value("a") == st::synced && states().value("b") == st::synced; }));
    EXPECT_EQ(local.files.value("attachments/a.bin"), "AAA");
    const Row a = runTask(db->get("SELECT * FROM files WHERE id = 'a'"));
    EXPECT_EQ(a.value("local_uri").toString(), "attachments/a.bin");
    EXPECT_EQ(a.value("has_synced").toInt(), 1);
    // "AAA" is three bytes.
    EXPECT_EQ(a.value("size").toInt(), 3);

    items.push({"a"});
    // With b off the list, its row is archived and then removed together with its file.
    ASSERT_TRUE(settle([&] { return !states().contains("b"); }));
    EXPECT_FALSE(local.files.contains("attachments/b.bin"));
    EXPECT_TRUE(states().contains("mine"));
    EXPECT_EQ(states().value("staged"), st::synced);
    EXPECT_TRUE(local.files.contains("attachments/staged.bin"));

    // Watched again after archiving: a row that had synced returns as synced.
    runTask(db->execute("UPDATE files SET state = 4 WHERE id = 'a'"));
    // Called directly, so the result can be read as soon as the task ends. The row still has
    // has_synced = 1 from its download, which is why it goes back to synced and not to
    // queuedDownload.
    runTask(queue->applyWatched({WatchedAttachment{"a", "attachments/a.bin", "{}"}}));
    EXPECT_EQ(states().value("a"), st::synced);
    runTask(queue->close());
    // Closing is final: the queue refuses to start again.
    EXPECT_THROW(runTask(queue->startSync()), std::logic_error);
}

TEST_F(FileAttachmentQueueTest, StartArchivesRowsWhoseLocalFileIsGone)
{
    // The row claims a local file, but none is put into the store.
    insert("lost", st::synced, 1, "attachments/lost.bin");
    insert("kept", st::synced, 1, "attachments/kept.bin");
    local.files.insert("attachments/kept.bin", "K");
    remote.objects = {{"lost", "L"}};
    auto queue = makeQueue();
    runTask(queue->startSync());
    // The -1 covers a row that has already been cleaned away.
    EXPECT_NE(states().value("lost", -1), st::synced); // archived, or already cleaned by the first pass
    EXPECT_EQ(states().value("kept"), st::synced);
    // Watched again, the archived row has no local path and no sync mark: it downloads.
    items.push({"lost", "kept"});
    ASSERT_TRUE(settle([&] { return local.files.value("attachments/lost.bin") == "L"; }));
    EXPECT_EQ(states().value("kept"), st::synced);
}

// An archived row asked for again while a pass is clearing archived rows (the
// watched list came back with it) keeps its row and its file.
TEST_F(FileAttachmentQueueTest, ARowAskedForAgainWhileArchivedRowsAreClearedStays)
{
    for (const QString id : {"x", "y"}) {
        insert(id, st::archived, 1, "attachments/" + id + ".bin");
        local.files.insert("attachments/" + id + ".bin", id.toUtf8());
    }
    QString revived;
    std::optional<QCoro::Task<Rows>> reviving;
    // Either row may be cleaned first, so the hook revives the other one: if "attachments/x.bin"
    // is being deleted, y is queued for download again.
    local.beforeDelete = [&](const QString &name) {
        revived = name.contains("x") ? "y" : "x";
        // The hook is a plain function and cannot await the update, so the task is kept outside it
        // and awaited later.
        reviving.emplace(db->execute("UPDATE files SET state = ? WHERE id = ?", {st::queuedDownload, revived}));
    };
    auto queue = makeQueue();
    runTask(queue->startSync());
    // One row left means that the first was cleared and the revived one was passed over.
    ASSERT_TRUE(settle([&] { return !revived.isEmpty() && states().size() == 1; }));
    runTask(std::move(*reviving));
    const QHash<QString, int> left = states();
    EXPECT_EQ(left.keys(), QList<QString>{revived});
    // Queued, or already fetched again by the pass that followed: kept either way.
    const int state = left.value(revived, -1);
    EXPECT_TRUE(state == st::queuedDownload || state == st::synced) << state;
    EXPECT_TRUE(local.files.contains("attachments/" + revived + ".bin"));
    runTask(queue->close());
}

TEST_F(FileAttachmentQueueTest, SavedFilesUploadAndDeletedFilesGoEverywhere)
{
    auto queue = makeQueue();
    bool hookRan = false;
    // The hook gets the transaction and the new row, and its extra row is visible afterwards
    // beside the saved one.
    const Row row = runTask(queue->saveFile(bytesOf("hello"), "bin", "s1", "application/octet-stream", "{\"k\":1}",
                                            [&](SqlContext &tx, const Row &r) {
                                                hookRan = true;
                                                tx.execute("INSERT INTO files (id, state) VALUES (?, 3)",
                                                           {r.value("id").toString() + "-side"});
                                            }));
    EXPECT_TRUE(hookRan);
    EXPECT_EQ(row.value("size").toInt(), 5);
    // The local name is built from the id and the extension: "s1" and "bin" give "s1.bin".
    EXPECT_EQ(local.files.value("s1.bin"), "hello");
    EXPECT_EQ(states().value("s1"), st::queuedUpload);
    EXPECT_TRUE(states().contains("s1-side"));

    // Runs one pass by hand; the loop was not started, so nothing else moves the rows.
    runTask(queue->runPass());
    EXPECT_EQ(remote.uploaded, QStringList{"s1"});
    EXPECT_EQ(states().value("s1"), st::synced);

    EXPECT_THROW(runTask(queue->deleteFile("nope")), std::exception);
    // Deleting first marks the row. The pass below then removes the remote object, the local file
    // and the row.
    EXPECT_EQ(runTask(queue->deleteFile("s1")).value("state").toInt(), st::queuedDelete);
    runTask(queue->runPass());
    EXPECT_EQ(remote.deleted, QStringList{"s1"});
    EXPECT_FALSE(local.files.contains("s1.bin"));
    EXPECT_FALSE(states().contains("s1"));
}

TEST_F(FileAttachmentQueueTest, FailedTransfersRetryUnlessTheHandlerSaysNo)
{
    insert("d", st::queuedDownload, 0, QVariant());
    remote.fail = true;
    auto retrying = makeQueue();
    // No handler is set, so the failed row stays queued for another try.
    runTask(retrying->runPass());
    EXPECT_EQ(states().value("d"), st::queuedDownload);

    QStringList seen;
    AttachmentErrorHandler handler;
    // Answering false means no retry. The text seen joins the row's id with the message thrown by
    // the remote, "d: download refused".
    handler.onDownloadError = [&](Row row, std::exception_ptr error) -> QCoro::Task<bool> {
        seen << row.value("id").toString() + ": " + corvane::errorText(error);
        co_return false;
    };
    auto archiving = makeQueue(handler);
    runTask(archiving->runPass());
    EXPECT_EQ(seen, QStringList{"d: download refused"});
    EXPECT_FALSE(states().contains("d")); // archived, then cleaned at the end of the pass
}

TEST_F(FileAttachmentQueueTest, PassesRunEveryThirtySecondsWhileSyncing)
{
    auto queue = makeQueue();
    runTask(queue->startSync());
    ASSERT_TRUE(settle([&] { return queue->passCount() >= 1; }));
    const int before = queue->passCount();
    timers.advance(FileAttachmentQueue::kPassInterval);
    // waitUntil moves no fake time, unlike settle: the single interval above has to be enough for
    // the next pass.
    ASSERT_TRUE(waitUntil([&] { return queue->passCount() > before; }));
    queue->stopSyncing();
    const int stopped = queue->passCount();
    // Three intervals would bring more passes if the loop were still running; handling the events
    // lets a leftover timer show itself.
    timers.advance(FileAttachmentQueue::kPassInterval * 3);
    QCoreApplication::processEvents();
    EXPECT_EQ(queue->passCount(), stopped);
}

} // namespace

// Files that can be fetched again are shown before their content is on disk
// and synced in the background behind a note; a note left behind drops its
// file at the next start, unless the file has been replaced since. Everything
// else is synced before it is shown.
#include "app/services/storage/atomic_local_storage.h"
#include "hanging_child.h"
#include "app/services/storage/unsynced_files.h"

#include "run_task.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace corvane;
using corvane::testing::runTask;
using corvane::testing::waitUntil;

namespace {

// The content is taken by value so that it lives in the generator's own frame; a reference to a
// caller's temporary would dangle once the store resumes the stream. It comes out as a single
// chunk.
AtomicLocalStorage::ByteStream bytes(QByteArray content)
{
    co_yield content;
}

// A file that cannot be opened reads as "<missing>", so a dropped file compares differently from
// an empty one, and a test can state its absence as an expected content.
QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// What the syncs and hooks of a store saw, in order; syncs come from other threads.
class Journal {
public:
    void add(QString event)
    {
        const std::lock_guard lock(m_mutex);
        m_events << std::move(event);
    }
    QStringList events() const
    {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_events;
};

// A gate a background sync waits at until the test opens it.
class Gate {
public:
    // Notes that someone has arrived before blocking, which is what waiting() reports. The
    // condition variable gives up the lock while it waits, so waiting() and open() can be called
    // meanwhile.
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_waiting = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool waiting()
    {
        const std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    // Opening is for good: m_open is never reset, so a sync that arrives later passes straight
    // through, and one call is enough for several waiters.
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_waiting = false;
    bool m_open = false;
};

class DeferredSyncTest : public ::testing::Test {
protected:
    QTemporaryDir tmp = corvane::testing::makeTempDir();
    QString root = tmp.path() + "/root";

    QString path(const QString &name) const { return root + "/attachments/" + name; }
    // A notes folder that was never created lists as empty, so this can be asked before the first
    // save too.
    QStringList notes() const { return QDir(root + "/.unsynced").entryList(QDir::Files | QDir::Hidden); }

    // A store as the media queue sets it up: every name but `local` can be
    // fetched again; deletions are recorded.
    std::unique_ptr<AtomicLocalStorage> makeStore(QStringList *deleted = nullptr, QString local = {})
    {
        auto store = std::make_unique<AtomicLocalStorage>(root);
        // The name is captured by value because the store calls this long after makeStore() has
        // returned. `deleted` below is kept as a plain pointer instead, so the list has to outlive
        // the store.
        store->isRefetchable = [local](const QString &name) { return name != local; };
        if (deleted)
            store->onFileDeleted = [deleted](const QString &name) -> QCoro::Task<void> {
                *deleted << name;
                co_return;
            };
        return store;
    }

    // Saves `name` with a background sync that fails, as a run that ended
    // before it would leave the file: shown, and its note on disk.
    void saveLeavingNote(const QString &name, const QByteArray &content)
    {
        // The store is destroyed at the end of this helper, so what remains for the caller is just
        // what is on disk: the file under its final name and the note that names it.
        auto store = makeStore();
        store->onDiskSync = [](DiskSync what, const QString &) {
            if (what == DiskSync::content)
                throw std::runtime_error("the disk went away");
        };
        runTask(store->initialize());
        EXPECT_EQ(runTask(store->saveFile(name, bytes(content))), content.size());
        // The failure of the sync is not passed on here: runTask() rethrows what its task throws,
        // so an exception from the wait would end the test. The failed sync shows in the note that
        // stays.
        runTask(store->waitForBackgroundSyncs());
        EXPECT_EQ(contentOf(path(name)), content);
        EXPECT_EQ(notes().size(), 1);
    }
};

} // namespace

// The hooks write one line each into a journal, which is compared twice: when the save has
// returned, and again after the background syncs. The gate keeps the content sync from finishing
// in between, so the split between the two lists does not depend on thread timing.
TEST_F(DeferredSyncTest, ADownloadIsShownBeforeItsContentIsSyncedWhileALocalFileIsSyncedFirst)
{
    const QString attachments = root + "/attachments";
    const QString unsynced = root + "/.unsynced";
    struct Case {
        bool refetchable;
        QStringList shown;      // up to the save's end
        QStringList background; // after it
    };
    // For the refetchable file the note and its folder are synced before the commit, so a crash
    // right after the rename still finds the note. Afterwards the order is content, then the
    // folder that holds the renamed file, and last the notes folder, by which time the note is
    // gone. The local file goes through without a note and has nothing left for the background.
    const Case cases[] = {
        {false, {"content " + attachments + "/x.bin", "commit", "folder " + attachments, "saved"}, {}},
        {true,
         {"note", "folder " + unsynced, "commit", "saved"},
         {"content " + attachments + "/x.bin", "folder " + attachments, "folder " + unsynced}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refetchable ? "refetchable" : "local");
        Journal journal;
        Gate gate;
        // Declared after the journal and the gate that its hooks refer to, so it is destroyed
        // before them; closing a store can still run syncs that call those hooks.
        AtomicLocalStorage store(root);
        store.isRefetchable = [&](const QString &) { return c.refetchable; };
        store.onDiskSync = [&](DiskSync what, const QString &path) {
            if (what == DiskSync::note) {
                journal.add("note");
                return;
            }
            // The background sync waits until the save has been looked at.
            if (what == DiskSync::content && c.refetchable)
                gate.wait();
            // Added after the gate, so the "content" line can appear only once the test has opened
            // it. The local case must not wait there: its sync is part of the save, and the save
            // would never return.
            journal.add(QString(what == DiskSync::content ? "content " : "folder ") + path);
        };
        store.onBeforeCommit = [&](const QString &) -> QCoro::Task<void> {
            journal.add("commit");
            co_return;
        };
        QByteArray onDiskWhenSaved;
        store.onSaved = [&](const QString &, qint64) -> QCoro::Task<void> {
            journal.add("saved");
            // Read inside the hook, to show that the new content is already under the final name
            // when the save is announced, though its sync is still held at the gate in the
            // refetchable case.
            onDiskWhenSaved = contentOf(attachments + "/x.bin");
            co_return;
        };
        // Both cases write the same x.bin in the same root, so the contents differ: otherwise the
        // file left by the first case could satisfy the checks of the second.
        const QByteArray content = c.refetchable ? "fetched" : "edited";
        EXPECT_EQ(runTask(store.saveFile("x.bin", bytes(content))), content.size());
        EXPECT_EQ(journal.events(), c.shown);
        EXPECT_EQ(onDiskWhenSaved, content);
        EXPECT_EQ(notes().size(), c.refetchable ? 1 : 0);

        gate.open();
        runTask(store.waitForBackgroundSyncs());
        EXPECT_EQ(journal.events(), c.shown + c.background);
        EXPECT_TRUE(notes().isEmpty());
        EXPECT_EQ(contentOf(attachments + "/x.bin"), content);
        EXPECT_TRUE(QDir(attachments).entryList({"*.part-*"}, QDir::Files).isEmpty());
    }
}

// Covers two points of failure before the rename: the commit hook, when the note has already been
// written, and the sync of the note itself. In both the older file has to stay as it was.
TEST_F(DeferredSyncTest, ASaveThatFailsBeforeTheRenameLeavesNeitherNoteNorTemporary)
{
    auto store = makeStore();
    runTask(store->saveFile("x.bin", bytes("old")));
    // Lets the first save take its own note away, so that a note found at the end could only come
    // from a failed save.
    runTask(store->waitForBackgroundSyncs());
    store->onBeforeCommit = [](const QString &) -> QCoro::Task<void> {
        throw std::runtime_error("vetoed");
        // Never reached, but without a co_return the lambda would not be a coroutine, and the
        // exception would be thrown by the call itself and not through the returned task.
        co_return;
    };
    EXPECT_THROW(runTask(store->saveFile("x.bin", bytes("new"))), std::runtime_error);
    // A note that cannot be synced fails the save the same way.
    store->onBeforeCommit = nullptr;
    store->onDiskSync = [](DiskSync what, const QString &) {
        if (what == DiskSync::note)
            throw std::runtime_error("no room for the note");
    };
    EXPECT_THROW(runTask(store->saveFile("x.bin", bytes("new"))), std::runtime_error);
    runTask(store->waitForBackgroundSyncs());
    EXPECT_EQ(contentOf(path("x.bin")), "old");
    EXPECT_TRUE(notes().isEmpty());
    EXPECT_TRUE(QDir(root + "/attachments").entryList({"*.part-*"}, QDir::Files).isEmpty());
}

// Each case starts with a file and a leftover note, changes the file in one way, and then starts
// two stores in turn: one that must leave the note alone and one that must act on it.
TEST_F(DeferredSyncTest, ANoteLeftBehindDropsItsFileAtTheNextStartUnlessReplaced)
{
    enum class Then { nothing, replacedLocally, fetchedAgain, removed };
    struct Case {
        const char *what;
        Then then;
        bool dropped;
    };
    // "dropped" means reported through onFileDeleted as well as absent from disk. A file that is
    // already gone is therefore still reported, so whoever listens learns that it has to be
    // fetched again.
    const Case cases[] = {
        {"left as it was", Then::nothing, true},
        {"replaced by a local save", Then::replacedLocally, false},
        {"fetched again", Then::fetchedAgain, false},
        {"gone (still counts as deleted)", Then::removed, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(root).removeRecursively();
        saveLeavingNote("x.bin", "unsynced");
        if (c.then == Then::replacedLocally) {
            // x.bin is passed as the local name, so this save is synced first and makes no note.
            // The old note stays, as the count below shows, and must not cost the edited file its
            // life.
            auto local = makeStore(nullptr, "x.bin");
            runTask(local->saveFile("x.bin", bytes("edited")));
        } else if (c.then == Then::fetchedAgain) {
            auto again = std::make_unique<AtomicLocalStorage>(root); // no start of its own in between
            again->isRefetchable = [](const QString &) { return true; };
            // This store closes at the end of the block, which finishes its sync. One note is
            // still there afterwards, and the newly fetched file has to survive it.
            runTask(again->saveFile("x.bin", bytes("fetched again")));
        } else if (c.then == Then::removed) {
            QFile::remove(path("x.bin"));
        }
        // Taken before the starts below, so that a surviving file is compared with what it held
        // then; in the removed case it is "<missing>".
        const QByteArray before = contentOf(path("x.bin"));

        // A store that does not fetch files again leaves notes to the one that does.
        AtomicLocalStorage other(root);
        runTask(other.initialize());
        EXPECT_EQ(notes().size(), 1);

        QStringList deleted;
        auto next = makeStore(&deleted);
        runTask(next->initialize());
        // The hook gets the name as it was given to saveFile(), not the path on disk.
        EXPECT_EQ(deleted, c.dropped ? QStringList{"x.bin"} : QStringList{});
        EXPECT_EQ(contentOf(path("x.bin")), c.dropped ? QByteArray("<missing>") : before);
        EXPECT_TRUE(notes().isEmpty());
        // Once only.
        runTask(next->initialize());
        EXPECT_EQ(deleted.size(), c.dropped ? 1 : 0);
    }
}

// Two stores share one root, and the second starts while the first is still syncing. The note
// looks the same on disk as one left by a dead run, so the start has to tell them apart by more
// than its presence.
TEST_F(DeferredSyncTest, ASyncUnderWayIsNotTakenForOneLeftBehind)
{
    Gate gate;
    auto writing = makeStore();
    writing->onDiskSync = [&](DiskSync what, const QString &) {
        if (what == DiskSync::content)
            gate.wait();
    };
    runTask(writing->saveFile("x.bin", bytes("fetched")));
    // Without this wait the sync might not have begun when the second store starts, and the test
    // would not reliably cover a sync under way.
    ASSERT_TRUE(waitUntil([&] { return gate.waiting(); }));

    QStringList deleted;
    auto starting = makeStore(&deleted);
    runTask(starting->initialize());
    EXPECT_TRUE(deleted.isEmpty());
    EXPECT_EQ(contentOf(path("x.bin")), "fetched");
    // The note stays for the writer, whose file would be unprotected without it if the process
    // died now. The writer takes it away itself once its sync has ended.
    EXPECT_EQ(notes().size(), 1);

    gate.open();
    runTask(writing->waitForBackgroundSyncs());
    EXPECT_TRUE(notes().isEmpty());
}

// Checks both ways of waiting, the explicit one and the one in the destructor, with two files
// pending behind one gate.
TEST_F(DeferredSyncTest, ClosingTheStoreFinishesItsBackgroundSyncs)
{
    Gate gate;
    std::atomic_int synced = 0;
    auto store = makeStore();
    store->onDiskSync = [&](DiskSync what, const QString &) {
        if (what == DiskSync::content) {
            gate.wait();
            ++synced;
        }
    };
    for (const QString name : {"a.bin", "b.bin"})
        runTask(store->saveFile(name, bytes(name.toUtf8())));
    ASSERT_TRUE(waitUntil([&] { return gate.waiting(); }));
    EXPECT_EQ(notes().size(), 2);

    // Waiting for them ends only when they have.
    bool waited = false;
    // The store and the flag are parameters, not captures: the lambda is a temporary that dies at
    // the end of this statement, while parameters are copied into the coroutine's frame and stay
    // valid when it resumes.
    auto waiting = [](AtomicLocalStorage *s, bool *done) -> QCoro::Task<void> {
        co_await s->waitForBackgroundSyncs();
        *done = true;
    }(store.get(), &waited);
    // Running the event loop gives the waiting coroutine a chance to finish too early; without it
    // the check below would pass even if the wait were broken.
    corvane::testing::processEventsFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(waited);

    // And a store going away waits for them.
    std::thread opener([&] {
        // The gate has to be opened from another thread because reset() blocks this one. The pause
        // lets reset() get there first, so that it meets syncs that are still held.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gate.open();
    });
    store.reset();
    opener.join();
    // Checked straight after reset(): both syncs must have run by the time the destructor
    // returned, not some time later.
    EXPECT_EQ(synced, 2);
    EXPECT_TRUE(notes().isEmpty());
    // The wait that began before the store was destroyed still has to end, and it needs the event
    // loop to resume, hence waitUntil().
    EXPECT_TRUE(waitUntil([&] { return waited; }));
}

// Runs only as the child of the crash test below: saves a file that can be
// fetched again over an older one and hangs, either just before its rename
// or once it is shown with its sync under way, until killed.
TEST(DeferredSyncChild, SaveThatHangs)
{
    const QString root = qEnvironmentVariable("CORVANE_DEFERRED_CHILD_ROOT");
    if (root.isEmpty())
        GTEST_SKIP() << "child process only";
    const bool beforeRename = qEnvironmentVariable("CORVANE_DEFERRED_CHILD_MODE") == "commit";
    auto hang = [root] { test::reportReadyAndHang(root); };
    AtomicLocalStorage store(root);
    store.isRefetchable = [](const QString &) { return true; };
    if (beforeRename) {
        store.onBeforeCommit = [hang](const QString &) -> QCoro::Task<void> {
            hang();
            co_return;
        };
    } else {
        store.onDiskSync = [hang](DiskSync what, const QString &) {
            if (what == DiskSync::content)
                hang();
        };
    }
    // The long limit keeps runTask() from giving up on a save that hangs before its rename; the
    // parent ends the process well before that.
    runTask(store.saveFile("x.bin", bytes(QByteArray(1024 * 1024, 'N'))), std::chrono::hours(1));
    // In the other mode saveFile() returns while the sync hangs in the background. The process has
    // to stay as it is until it is killed, since leaving the test would run the store's
    // destructor.
    for (;;)
        QThread::sleep(1);
}

// Kills a real process, so no destructor can finish a sync or tidy up, and then starts a store on
// what is left.
TEST_F(DeferredSyncTest, AWriterKilledBeforeItsSyncEndedHasItsFileFetchedAgain)
{
    struct Case {
        const char *mode;
        QByteArray afterStart;
        QStringList deleted;
    };
    // Both modes leave a note that names x.bin. In the first, the file under that name is still
    // the old one and not the one noted, so nothing is dropped or reported.
    const Case cases[] = {
        {"commit", "old", {}},                   // never shown: the old file stays, the temporary goes
        {"sync", "<missing>", {"x.bin"}},        // shown, never synced: dropped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // Also takes away the ready file of the case before; a stale one would let the parent kill
        // the child before it has reached its hook.
        QDir(root).removeRecursively();
        {
            // No isRefetchable is set, so the old file is saved without a note, and the single
            // note counted below must be the child's.
            AtomicLocalStorage local(root);
            runTask(local.saveFile("x.bin", bytes("old")));
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CORVANE_DEFERRED_CHILD_ROOT", root);
        env.insert("CORVANE_DEFERRED_CHILD_MODE", c.mode);
        child.setProcessEnvironment(env);
        // The child is this same test program, filtered down to the test that hangs; the two
        // variables tell it where to write and at which point to stop.
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=DeferredSyncChild.*"});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(root + "/ready"); }, std::chrono::seconds(30)));
        child.kill();
        ASSERT_TRUE(child.waitForFinished());
        EXPECT_EQ(notes().size(), 1);

        QStringList deleted;
        auto next = makeStore(&deleted);
        runTask(next->initialize());
        EXPECT_EQ(deleted, c.deleted);
        EXPECT_EQ(contentOf(path("x.bin")), c.afterStart);
        EXPECT_TRUE(notes().isEmpty());
        EXPECT_TRUE(QDir(root + "/attachments").entryList({"*.part-*"}, QDir::Files).isEmpty());
    }
}

TEST(UnsyncedNoteTest, ReadsBackWhatItWroteAndRefusesAnythingElse)
{
    // The second number is 2^64 - 1. A JSON number read as a double is exact for integers only up
    // to 2^53, so it would come back changed; the samples below carry these values as strings. The
    // name holds a folder and a space, which must survive too.
    const UnsyncedNote note{"transcripts/t 1.json", {1, 18446744073709551615ull, 7}, 42};
    const std::optional<UnsyncedNote> back = UnsyncedNote::fromJson(note.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, note.name);
    EXPECT_EQ(back->file, note.file);
    EXPECT_EQ(back->temporary, 42u);
    // In turn: nothing at all, an object cut short, an array where an object is expected, a
    // negative number in an unsigned field, and a note without a name. Each must give no note, not
    // one with default values.
    for (const QByteArray &bad : {QByteArray(""), QByteArray("{\"name\":\"x\""), QByteArray("[]"),
                                 QByteArray("{\"name\":\"x\",\"device\":\"1\",\"inode\":\"-2\",\"generation\":\"0\","
                                            "\"temporary\":\"0\"}"),
                                 QByteArray("{\"device\":\"1\",\"inode\":\"2\",\"generation\":\"0\",\"temporary\":\"0\"}")})
        EXPECT_FALSE(UnsyncedNote::fromJson(bad)) << bad.constData();
}

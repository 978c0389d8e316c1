// The storage page: the service's figures against du and df, ownership of
// files, missing folders and volume figures; the holder's debounce, its one
// action at a time, its notices and its refresh coalescing; the home
// window's feed over the session's current holder.
#include "app/services/engine/completion.h"
#include "app/services/storage/podcast_storage_service.h"
#include "app/state/podcast_storage_cubit.h"
#include "app/state/sync_session.h"
#include "platform/sync/sync_database.h"
#include "app/views/home/session_storage_feed.h"

#include "readiness_fixture.h"

#include <QProcess>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

// A podcast queue with only the storage page's actions, each held at a gate
// the test opens.
class FakeQueue final : public PodcastAttachmentQueue {
public:
    explicit FakeQueue(std::shared_ptr<PodcastFilesRepository> repository) : m_repository(std::move(repository)) {}
    PodcastFilesRepository &repository() override { return *m_repository; }
    QCoro::Task<void> init() override { co_return; }
    void disposeWatchers() override {}
    QCoro::Task<void> close() override { co_return; }
    void setRecordingParker(RecordingParker) override {}
    void cancelAllDownloads() override {}
    QString storageRootDirectory() const override { return {}; }
    QCoro::Task<void> permanentlyDeleteRecording(QString) override { co_return; }
    QCoro::Task<void> ensureSafeToWipe() override
    {
        throw LocalCopyRemovalBlocked(false); // never asked here; a fake does not call its files safe
        // This line is never reached, but its presence makes the body a coroutine, so the
        // exception is kept in the task and reaches whoever awaits it.
        co_return;
    }

    QCoro::Task<void> remove(QString recordingId) override
    {
        // The call is noted before the wait, so a test can see that an action has begun while it
        // is still held at the gate.
        calls << "remove " + recordingId;
        // The local copy keeps the Completion alive during the wait, even if the test replaces or
        // clears the member meanwhile. A null gate means the action does not wait.
        auto hold = gate;
        if (hold)
            co_await hold->wait();
        // The failure is read after the gate, so a test may still set it while the action is held.
        // Null lets the action succeed.
        if (failure)
            std::rethrow_exception(failure);
    }
    QCoro::Task<void> restore(QString recordingId) override
    {
        calls << "restore " + recordingId;
        co_return;
    }
    QCoro::Task<void> removeAll() override
    {
        calls << "removeAll";
        co_return;
    }
    std::unique_ptr<QObject> listenNotices(std::function<void(const PodcastSyncNotice &)> l) override
    {
        // There is one slot: a second holder on the same queue overwrites the first one's
        // listener. The returned object is not tied to that slot, so destroying it leaves the
        // listener callable.
        listener = std::move(l);
        return std::make_unique<QObject>();
    }

    QStringList calls;
    std::shared_ptr<Completion> gate;
    std::exception_ptr failure;
    std::function<void(const PodcastSyncNotice &)> listener;

private:
    std::shared_ptr<PodcastFilesRepository> m_repository;
};

// Sums the first tab-separated field of each line du prints, one line per folder. Output ends with
// a newline, hence the skipped empty piece.
qint64 duBytes(const QStringList &folders)
{
    QProcess du;
    // The b flag makes du report apparent sizes in bytes, which can be compared with file sizes: a
    // 300-byte file counts as 300, not as a whole disk block.
    du.start("du", QStringList{"-sb"} + folders);
    EXPECT_TRUE(du.waitForFinished(10000));
    qint64 total = 0;
    for (const QByteArray &line : du.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            total += line.split('\t').first().toLongLong();
    return total;
}

// (size, available) in bytes.
std::pair<qint64, qint64> dfBytes(const QString &path)
{
    QProcess df;
    df.start("df", {"-B1", "--output=size,avail", path});
    EXPECT_TRUE(df.waitForFinished(10000));
    // df prints a header and then one row for the volume, so the last line holds the figures.
    // Collapsing the column padding first leaves exactly the two numbers to split.
    const QList<QByteArray> lines = df.readAllStandardOutput().trimmed().split('\n');
    const QList<QByteArray> figures = lines.last().simplified().split(' ');
    return {figures.value(0).toLongLong(), figures.value(1).toLongLong()};
}

class StorageTest : public ReadinessFixture {
public:
    void SetUp() override
    {
        ReadinessFixture::SetUp();
        // The base set-up has to run first because it creates the repository. Queue and tests
        // share that one repository, so a change made through files is also what the holder sees.
        queue = std::make_shared<FakeQueue>(files);
    }

    // r1 with its source, transcript and working copy, a channel verdict, an
    // asset and an unknown attachment nobody owns.
    void layout()
    {
        addPodcast("r1");
        addPodcast("r2");
        // r2 keeps its row but no longer wants a local copy and has no files, so it must not
        // appear among the local recordings.
        runTask(files->setEnabled("r2", false));
        writeFiles("r1");
        writeBytes("audio_working_copies/r1_r1a_100_200.wav", QByteArray(200000, 'w'));
        // This file sits one folder deeper than the working copies, so its 300 bytes reach the
        // total only if nested folders are counted too.
        writeBytes("audio_working_copies/channel_probes/abc_1_2.channels.json", QByteArray(300, 'c'));
        writeBytes("assets/extra.bin", QByteArray(100000, 'a'));
        writeBytes("attachments/stray.bin", QByteArray(5000, 's'));
    }
    qint64 size(const QString &relative) const { return QFileInfo(path(relative)).size(); }

    std::shared_ptr<FakeQueue> queue;
};

// Builds a volume reader that reports 1000 bytes free of 5000, in that order. Both pointers are
// optional and must outlive the reads. The gate is passed as a pointer to the shared pointer, so
// the reader looks up the test's current gate at each read.
VolumeUsageReader fixedVolume(int *reads = nullptr, std::shared_ptr<Completion> *gate = nullptr)
{
    return [reads, gate](QString) -> QCoro::Task<std::pair<qint64, qint64>> {
        // Counted before the gate, so a read that is still held already shows in the counter.
        if (reads)
            ++*reads;
        // A completed gate no longer holds anything, so reads after it go straight through.
        if (gate && *gate && !(*gate)->isDone()) {
            // The copy lives in the coroutine frame and keeps the gate alive. Nothing after the
            // wait touches the lambda's captures.
            auto hold = *gate;
            co_await hold->wait();
        }
        co_return std::pair<qint64, qint64>(1000, 5000);
    };
}

} // namespace

TEST_F(StorageTest, FiguresMatchDuOfTheFoldersAndDfOfTheVolume)
{
    layout();
    PodcastStorageService service(files, root->path()); // the engine's volume figures
    const PodcastStorageSnapshot snapshot = runTask(service.read());

    QStringList folders;
    for (const QString &folder : PodcastStorageService::storageFolders())
        folders << path(folder);
    const qint64 du = duBytes(folders);
    // du also counts the folders themselves (six here).
    EXPECT_LE(snapshot.appBytes, du);
    // The slack is 24576 bytes, so a missed 5000-byte file would still pass here. The exact sum on
    // the next line catches that.
    EXPECT_GE(snapshot.appBytes, du - 6 * 4096);
    // The audio size is read from disk because the engine writes that file; the 2 is the
    // transcript, which holds just a pair of braces. The other figures are the sizes written by
    // layout().
    EXPECT_EQ(snapshot.appBytes, size("attachments/r1a.wav") + 2 + 200000 + 300 + 100000 + 5000);

    const auto [dfTotal, dfFree] = dfBytes(root->path());
    ASSERT_TRUE(snapshot.volumeTotalBytes && snapshot.volumeFreeBytes);
    EXPECT_EQ(*snapshot.volumeTotalBytes, dfTotal);
    // Other processes may write to the volume between the service's read and the df call, so free
    // space gets a tolerance of 256 MiB while the total must match exactly.
    EXPECT_NEAR(double(*snapshot.volumeFreeBytes), double(dfFree), 256.0 * 1024 * 1024); // a shared machine

    // The source, the transcript and the working copy are r1's; the rest only
    // counts toward the application's use.
    ASSERT_TRUE(snapshot.copies.contains("r1"));
    EXPECT_EQ(snapshot.copies.value("r1").bytes, size("attachments/r1a.wav") + 2 + 200000);
    EXPECT_TRUE(snapshot.copies.value("r1").enabled);
    EXPECT_EQ(snapshot.copies.value("r2").bytes, 0);
    QStringList local;
    for (const auto &r : snapshot.localRecordings())
        local << r.id;
    EXPECT_EQ(local, QStringList{"r1"});
    EXPECT_EQ(snapshot.localBytes(), snapshot.copies.value("r1").bytes);
}

TEST_F(StorageTest, WorkingCopiesGoToTheLongestMatchingIdAndPendingCleanUpsStayLocal)
{
    addPodcast("r1");
    // r1 is a prefix of this id, so the name r1_b_v_10_20.wav fits both recordings. Going by the
    // shorter match would give r1 1700 bytes and r1_b none.
    addPodcast("r1_b");
    addPodcast("gone");
    runTask(files->setEnabled("gone", false, true)); // not wanted, its clean-up not done yet
    writeBytes("audio_working_copies/r1_b_v_10_20.wav", QByteArray(1000, 'b'));
    writeBytes("audio_working_copies/r1_v_10_20.wav", QByteArray(700, 'a'));
    // No recording has this id, so its 50 bytes belong to no copy but still count in the total:
    // 1000 + 700 + 50 = 1750.
    writeBytes("audio_working_copies/elsewhere_v_10_20.wav", QByteArray(50, 'x'));
    PodcastStorageService service(files, root->path(), fixedVolume());
    const PodcastStorageSnapshot snapshot = runTask(service.read());
    EXPECT_EQ(snapshot.copies.value("r1_b").bytes, 1000);
    EXPECT_EQ(snapshot.copies.value("r1").bytes, 700);
    EXPECT_EQ(snapshot.appBytes, 1750);
    QStringList local;
    for (const auto &r : snapshot.localRecordings())
        local << r.id;
    // Sorted because the order of the listing is not what is tested here.
    local.sort();
    // "gone" has no bytes on disk and is not wanted, yet it stays listed while its clean-up is
    // pending.
    EXPECT_EQ(local, (QStringList{"gone", "r1", "r1_b"}));
}

TEST_F(StorageTest, NoFoldersOrNoVolumeFiguresStillListTheCopies)
{
    addPodcast("r1");
    // As in the fake queue, the unreachable co_return makes the lambda a coroutine, so the error
    // arrives when the reader is awaited. The service must turn it into absent volume figures and
    // still deliver the copies.
    PodcastStorageService failing(files, root->path(), [](QString) -> QCoro::Task<std::pair<qint64, qint64>> {
        throw std::runtime_error("no volume");
        co_return std::pair<qint64, qint64>();
    });
    const PodcastStorageSnapshot snapshot = runTask(failing.read());
    EXPECT_EQ(snapshot.appBytes, 0);
    EXPECT_EQ(snapshot.volumeTotalBytes, std::nullopt);
    EXPECT_EQ(snapshot.volumeFreeBytes, std::nullopt);
    ASSERT_TRUE(snapshot.copies.contains("r1"));
    EXPECT_EQ(snapshot.copies.value("r1").bytes, 0);
    EXPECT_EQ(snapshot.recordings.size(), 1);
}

TEST_F(StorageTest, TheHolderFollowsTheBookkeepingAfterAQuietSpell)
{
    layout();
    int reads = 0;
    auto service = std::make_shared<PodcastStorageService>(files, root->path(), fixedVolume(&reads));
    StoragePageCubit cubit(queue, service, timers);
    // The holder sets its timer only after the first bookkeeping result has arrived. Advancing the
    // fake clock before that would pass the time with nothing to fire.
    ASSERT_TRUE(waitUntil([&] { return timers.activeTimerCount() > 0; }));
    // The two steps pin the quiet spell at 300 ms: nothing is read at 299, and the read starts at
    // 300.
    timers.advance(299ms);
    EXPECT_EQ(reads, 0);
    timers.advance(1ms);
    // The counter is checked as well, because refreshing is also false before the refresh has
    // begun.
    ASSERT_TRUE(waitUntil([&] { return !cubit.state().refreshing && reads == 1; }));
    EXPECT_TRUE(cubit.state().snapshot.copies.contains("r1"));
    EXPECT_EQ(cubit.state().snapshot.volumeFreeBytes, 1000);

    // A change to the bookkeeping brings one more read 300 ms later.
    runTask(files->setEnabled("r2", true));
    // Two delays follow each other here, the database's throttle and then the holder's 300 ms, and
    // the second starts only when the first has delivered. So the clock moves in small steps
    // inside the poll instead of in one jump.
    ASSERT_TRUE(waitUntil([&] {
        timers.advance(10ms); // the database's own change throttle runs on these timers too
        return reads == 2 && !cubit.state().refreshing;
    }));
    EXPECT_TRUE(cubit.state().snapshot.copies.value("r2").enabled);
    runTask(cubit.close());
}

// At start-up the database holds background work back until the home
// window's first frame: the holder's watch of the bookkeeping (a read of
// every podcast) starts only once it is let go, and a holder closed before
// that never starts it.
TEST_F(StorageTest, TheBookkeepingWatchWaitsForTheDatabaseToLetBackgroundWorkGo)
{
    layout();
    int reads = 0;
    auto service = std::make_shared<PodcastStorageService>(files, root->path(), fixedVolume(&reads));
    // This local name hides the fixture's own db pointer for the rest of the test.
    sync::SyncDatabase &db = files->database();

    // The hold must be in place before either holder is built, or its watch could start at once.
    db.holdBackgroundWork();
    // Closed before the release but kept alive past it, and sharing the read counter with the
    // second holder: had it started its watch after all, a second read could show up in the final
    // count.
    auto closed = std::make_unique<StoragePageCubit>(queue, service, timers);
    runTask(closed->close());
    StoragePageCubit cubit(queue, service, timers);
    // A read queued behind any the holder started on the database's worker.
    runTask(db.getAll(QStringLiteral("SELECT 1 AS x")));
    // Gives results already posted back to this thread the chance to be delivered, so the zero
    // timer count below is not just a result that has yet to arrive.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(timers.activeTimerCount(), 0); // no first read, so no refresh waiting
    timers.advance(300ms);
    EXPECT_EQ(reads, 0);

    db.releaseBackgroundWork();
    ASSERT_TRUE(waitUntil([&] { return timers.activeTimerCount() > 0; }));
    timers.advance(300ms);
    ASSERT_TRUE(waitUntil([&] { return !cubit.state().refreshing && reads == 1; }));
    EXPECT_TRUE(cubit.state().snapshot.copies.contains("r1"));
    closed.reset();
    runTask(cubit.close());
    EXPECT_EQ(reads, 1);
}

TEST_F(StorageTest, RefreshesDuringARefreshGiveExactlyOneMoreRead)
{
    int reads = 0;
    std::shared_ptr<Completion> gate = Completion::create();
    auto service = std::make_shared<PodcastStorageService>(files, root->path(), fixedVolume(&reads, &gate));
    StoragePageCubit cubit(queue, service, timers);
    // The fake clock is never advanced in this test, so the delayed refresh cannot fire and the
    // reads counted come from these direct calls.
    cubit.refresh();
    ASSERT_TRUE(waitUntil([&] { return reads == 1; }));
    EXPECT_TRUE(cubit.state().refreshing);
    // These three calls arrive while the first read is held at the gate. They merge into one
    // follow-up, which makes 2 reads in total and not 4.
    cubit.refresh();
    cubit.refresh();
    cubit.refresh();
    gate->complete();
    // The flag has to stay set from the first read through the follow-up. If it dropped in
    // between, this wait could end with one read counted.
    ASSERT_TRUE(waitUntil([&] { return !cubit.state().refreshing; }));
    EXPECT_EQ(reads, 2);
    runTask(cubit.close());
}

TEST_F(StorageTest, ActionsRunOneAtATimeAndFailuresBecomeNotices)
{
    addPodcast("r1");
    auto service = std::make_shared<PodcastStorageService>(files, root->path(), fixedVolume());
    StoragePageCubit cubit(queue, service, timers);

    queue->gate = Completion::create();
    // The returned task is not awaited: a QCoro task runs at once up to its first suspension, so
    // the holder is already busy when the call returns.
    cubit.remove("r1");
    EXPECT_TRUE(cubit.state().busy);
    EXPECT_EQ(cubit.state().removingIds, QSet<QString>{"r1"});
    cubit.remove("r1"); // dropped while the first runs
    cubit.restore("r1");
    EXPECT_EQ(queue->calls, QStringList{"remove r1"});
    queue->gate->complete();
    ASSERT_TRUE(waitUntil([&] { return !cubit.state().busy; }));
    EXPECT_TRUE(cubit.state().removingIds.isEmpty());
    EXPECT_EQ(cubit.state().notice, std::nullopt);

    struct Case {
        std::exception_ptr failure;
        PodcastStorageNotice notice;
    };
    // The flag inside LocalCopyRemovalBlocked chooses between the two blocked notices, while a
    // plain runtime error becomes updateFailed.
    const Case cases[] = {
        {std::make_exception_ptr(LocalCopyRemovalBlocked(false)), PodcastStorageNotice::removalBlocked},
        {std::make_exception_ptr(LocalCopyRemovalBlocked(true)), PodcastStorageNotice::verificationBlocked},
        {std::make_exception_ptr(std::runtime_error("disk")), PodcastStorageNotice::updateFailed},
        {std::make_exception_ptr(LocalCopyRemovalBlocked(false)), PodcastStorageNotice::removalBlocked},
    };
    int serial = 0;
    queue->gate.reset();
    for (const Case &c : cases) {
        queue->failure = c.failure;
        // The await ends normally although the queue threw: the holder catches the failure and
        // reports it through its state alone.
        runTask(cubit.remove("r1"));
        EXPECT_EQ(cubit.state().notice, c.notice);
        EXPECT_EQ(cubit.state().noticeSerial, ++serial); // the same notice twice is still news
        EXPECT_FALSE(cubit.state().busy);
    }

    // The queue's disk-full clean-up notices.
    ASSERT_TRUE(queue->listener);
    queue->listener(PodcastSyncNotice{false, 2});
    EXPECT_EQ(cubit.state().notice, PodcastStorageNotice::diskFull);
    EXPECT_EQ(cubit.state().protectedCount, 2);
    queue->listener(PodcastSyncNotice{true, 0});
    EXPECT_EQ(cubit.state().notice, PodcastStorageNotice::cleanupFailed);
    // The loop left serial at 4, and the two queue notices raise the holder's own count to 6.
    EXPECT_EQ(cubit.state().noticeSerial, serial + 2);

    // After close an action still running ends without a word.
    queue->failure = nullptr;
    queue->gate = Completion::create();
    cubit.remove("r1");
    runTask(cubit.close());
    queue->gate->complete();
    QCoreApplication::processEvents();
    // Busy stays true although the action has finished, because a closed holder no longer changes
    // its state.
    EXPECT_TRUE(cubit.state().busy);
}

namespace {

// A signed-in session whose storage holder the test replaces.
class StorageSession final : public SyncSessionHolder {
public:
    SyncSessionSnapshot snapshot() const override { return {}; }
    void init() override {}
    std::optional<QString> getUserId() const override { return QStringLiteral("alice"); }
    void close() override {}
    std::shared_ptr<PodcastStorageCubit> storage() const override { return page; }
    void replace(std::shared_ptr<PodcastStorageCubit> next)
    {
        // The new holder is stored before the signal goes out, so a slot that asks for storage()
        // receives the new one.
        page = std::move(next);
        emit changed();
    }
    std::shared_ptr<PodcastStorageCubit> page;
};

} // namespace

TEST_F(StorageTest, TheHomeWindowFeedFollowsTheStorageHolderOfTheAccountSignedInNow)
{
    addPodcast("r1");
    auto service = std::make_shared<PodcastStorageService>(files, root->path(), fixedVolume());
    StorageSession session;
    SessionStorageFeed feed(session);
    int changes = 0;
    QObject::connect(&feed, &HomeStorageFeed::changed, [&] { ++changes; });
    EXPECT_EQ(feed.state(), HomeStorageState{}) << "nothing before file sync has started";

    auto first = std::make_shared<StoragePageCubit>(queue, service, timers);
    session.replace(first);
    ASSERT_TRUE(queue->listener);
    queue->listener(PodcastSyncNotice{false, 2});
    EXPECT_EQ(feed.state().notice, HomeStorageNotice::diskFull);
    EXPECT_EQ(feed.state().protectedCount, 2);
    EXPECT_EQ(feed.state().noticeSerial, 1u);
    // One change comes from the new holder and one from its notice. This is a lower bound, since
    // further announcements do no harm.
    EXPECT_GE(changes, 2);

    // An account switch brings a new holder; the old one is no longer heard.
    auto oldListener = queue->listener;
    // Building the second holder overwrites the fake queue's one listener, which is why the first
    // one's was copied beforehand.
    auto second = std::make_shared<StoragePageCubit>(queue, service, timers);
    session.replace(second);
    // The disk-full notice belonged to the first holder and must not carry over to the next
    // account's page.
    EXPECT_EQ(feed.state().notice, std::nullopt);
    const int before = changes;
    // The first holder is still alive through its shared pointer and can take this notice; what is
    // tested is that the feed no longer passes it on.
    oldListener(PodcastSyncNotice{true, 0});
    EXPECT_EQ(changes, before);
    runTask(first->close());
    runTask(second->close());
}

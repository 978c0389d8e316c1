// The storage page over the real storage holder, a real database and a real
// folder: its figures against statvfs and a walk of the four folders, the
// "Other files" figure that never goes below zero, known and unknown
// capacity and free space, the local podcasts with their removals, and
// following the session's current holder.
#include "settings_fixture.h"

#include "readiness_fixture.h"

#include "app/l10n/app_localizations.h"
#include "app/services/engine/completion.h"
#include "session_stand_ins.h"
#include "app/state/library/folder_cubit.h"
#include "app/state/library/recording_cubit.h"
#include "app/state/navigation_cubit.h"
#include "app/state/podcast_storage_cubit.h"
#include "app/state/sync_session.h"
#include "app/views/home/podcast_actions.h"
#include "app/views/settings/settings_page_factory.h"
#include "app/utils/format.h"
#include "app/views/settings/storage_page.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/progress_spinner.h"
#include "editor_ui/views/status_views.h"

#include <sys/statvfs.h>

#include <filesystem>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

// The session as the page sees it: only its storage holder, which the test replaces.
class StorageSession final : public SyncSessionHolder {
public:
    // An empty snapshot is enough here, because these tests drive the page through storage() and
    // the changed signal alone.
    SyncSessionSnapshot snapshot() const override { return {}; }
    void init() override {}
    std::optional<QString> getUserId() const override { return QStringLiteral("alice"); }
    std::shared_ptr<PodcastStorageCubit> storage() const override { return holder; }
    void close() override {}
    // The new holder is stored before the signal goes out, so a slot that calls storage() while
    // handling it already gets the new one. Passing nullptr stands for signing out.
    void replace(std::shared_ptr<PodcastStorageCubit> next)
    {
        holder = std::move(next);
        emit changed();
    }
    // Public so that openPage can set it without emitting the signal; at that point the page under
    // test does not exist yet.
    std::shared_ptr<PodcastStorageCubit> holder;
};

// Removals held at a gate the test opens; a removed copy is no longer wanted
// and its files are gone.
class GatedQueue final : public StandInPodcastQueue {
public:
    // The base is initialised first and takes a copy of the pointer; only then is the parameter
    // moved into m_files. Both therefore share one repository.
    GatedQueue(std::shared_ptr<PodcastFilesRepository> files, QString root)
        : StandInPodcastQueue(files), m_files(std::move(files)), m_root(std::move(root))
    {
    }
    // Works in three steps: record the call, wait at the gate if there is one, then clear the
    // wanted flag and delete the files. Files are matched by the prefix id + "*" directly inside
    // each storage folder, so "r1" takes r1_r1a_100_200.wav with it. Test ids must not be prefixes
    // of one another.
    QCoro::Task<void> remove(QString id) override
    {
        // Recorded ahead of the gate, so a test can see that the removal has started while it is
        // still held.
        calls << "remove " + id;
        // The local copy keeps the completion alive across the suspension, even if the test puts
        // another gate in the member meanwhile.
        auto hold = gate;
        if (hold)
            co_await hold->wait();
        co_await m_files->setEnabled(id, false);
        for (const QString &folder : PodcastStorageService::storageFolders())
            for (const QFileInfo &file : QDir(m_root + "/" + folder).entryInfoList({id + "*"}, QDir::Files))
                QFile::remove(file.filePath());
    }
    // Only records the call: no flag changes and no file goes, so rows stay in place after it.
    QCoro::Task<void> removeAll() override
    {
        calls << "removeAll";
        co_return;
    }
    QStringList calls;
    // Null means removals run straight through. A test that wants to look at the page in
    // mid-removal has to set this before it confirms.
    std::shared_ptr<Completion> gate;

private:
    std::shared_ptr<PodcastFilesRepository> m_files;
    QString m_root;
};

VolumeUsageReader failingVolume()
{
    // The lambda captures nothing, so the coroutine does not depend on the lambda object outliving
    // it.
    return [](QString) -> QCoro::Task<std::pair<qint64, qint64>> {
        throw std::runtime_error("statvfs failed");
        // Never reached, but co_return is what makes the lambda a coroutine. Without it the
        // exception would leave the call itself instead of being delivered through the task when
        // it is awaited.
        co_return std::pair<qint64, qint64>(0, 0);
    };
}

QString text(const PageWindow &w, const QString &name)
{
    auto *label = w.find<ui::KitText>(name);
    return label ? label->text() : QStringLiteral("<none>");
}

class StoragePageTest : public ReadinessFixture {
protected:
    // The base runs first because the queue is built from its files and root. The palette is
    // activated before any widget is created.
    void SetUp() override
    {
        ReadinessFixture::SetUp();
        ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());
        queue = std::make_shared<GatedQueue>(files, root->path());
    }
    // Takes things down from the users to the used: the window, then the actions, which hold
    // references to the two cubits, then the cubits, then the holder. The base comes last because
    // the cubits use its database without owning it.
    void TearDown() override
    {
        window.reset();
        actions.reset();
        // The cubits exist only once openPage has run, hence the null checks.
        if (recordings)
            recordings->close();
        if (folders)
            folders->close();
        recordings.reset();
        folders.reset();
        if (holder)
            runTask(holder->close());
        ReadinessFixture::TearDown();
    }

    // Builds a holder over the fixture's queue, files and timers but does not install it; openPage
    // or session.replace does that. Without an argument the volume is read for real.
    std::shared_ptr<StoragePageCubit> makeHolder(VolumeUsageReader volume = engineVolumeUsage())
    {
        auto service = std::make_shared<PodcastStorageService>(files, root->path(), std::move(volume));
        return std::make_shared<StoragePageCubit>(queue, service, timers);
    }

    // Installs the holder in both the fixture and the session, then builds the page and waits for
    // its first refresh. At least one podcast must have been added beforehand, or the wait in
    // loaded() cannot succeed.
    StoragePage *openPage(std::shared_ptr<StoragePageCubit> next)
    {
        holder = next;
        session.holder = next;
        window = std::make_unique<PageWindow>(clock, timers);
        // The removals go through the home window's podcast confirmations, as in the application.
        if (!actions) {
            // The deleter does nothing: the fixture keeps ownership of the database, and this
            // pointer only satisfies the cubits' parameter type. The database must outlive both
            // cubits.
            const std::shared_ptr<sync::SyncDatabase> shared(db.get(), [](sync::SyncDatabase *) {});
            recordings = std::make_unique<RecordingCubit>(session, shared);
            folders = std::make_unique<FolderCubit>(session, shared);
            // Built once and kept for later calls. The lambda reads the holder member each time it
            // is asked, so the same actions work on whichever holder openPage installed last.
            actions = std::make_unique<PodcastActions>(PodcastActionHolders{
                *recordings, *folders, detailPane, navigation, nullptr, [this] { return holder; },
                ui::KitTime{clock, timers}});
        }
        auto *page = window->show(
            new StoragePage(session, storagePageActions(*actions), nullptr, ui::KitTime{clock, timers}));
        // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(loaded());
        return page;
    }

    // Until the page's refresh has read the snapshot.
    bool loaded()
    {
        // The idle flags alone could also hold before a refresh has begun; the non-empty
        // recordings show that a snapshot has really been read.
        const bool done = waitUntil([&] {
            return !holder->state().refreshing && !holder->state().busy
                   && !holder->state().snapshot.recordings.isEmpty();
        });
        window->settle();
        return done;
    }

    // Looks the row up afresh on each call and gives null when there is none. Don't keep the
    // result across a state change, as the row may be gone by then.
    ui::BaseCard *row(const QString &id) const { return window->find<ui::BaseCard>("copy-" + id); }

    FakeClock clock;
    // Built from the clock, so it must stay declared after it.
    FakeTimerFactory timers{clock};
    StorageSession session;
    NavigationCubit navigation;
    DetailPaneCubit detailPane;
    std::unique_ptr<RecordingCubit> recordings;
    std::unique_ptr<FolderCubit> folders;
    std::unique_ptr<PodcastActions> actions;
    std::shared_ptr<GatedQueue> queue;
    std::shared_ptr<StoragePageCubit> holder;
    std::unique_ptr<PageWindow> window;
};

// Leaves recordings and copies empty, so a body built from this state shows no local podcasts
// unless the test adds to it.
PodcastStorageState stateWith(std::optional<qint64> capacity, std::optional<qint64> free, qint64 app)
{
    PodcastStorageState s;
    s.snapshot.volumeTotalBytes = capacity;
    s.snapshot.volumeFreeBytes = free;
    s.snapshot.appBytes = app;
    return s;
}

} // namespace

TEST(StorageFiguresTest, OtherFilesStaysWithinZeroAndTheCapacity)
{
    struct Case {
        std::optional<qint64> capacity, free;
        qint64 app;
        qint64 barFree;
        std::optional<qint64> other;
    };
    // The figure is capacity - free - app, held at zero: 1000 - 300 - 200 gives 500, while 1000 -
    // 300 - 900 would be -200 and gives 0.
    const Case cases[] = {
        {1000, 300, 200, 300, 500},              // both known
        {1000, std::nullopt, 200, 0, 800},       // free unknown counts as 0
        {1000, 300, 900, 300, 0},                // the application larger than capacity - free
        {1000, std::nullopt, 1500, 0, 0},        // larger than the capacity itself
        {std::nullopt, 300, 200, 300, std::nullopt}, // no capacity: no figure
        {std::nullopt, std::nullopt, 0, 0, std::nullopt},
    };
    for (const Case &c : cases) {
        PodcastStorageSnapshot snapshot;
        snapshot.volumeTotalBytes = c.capacity;
        snapshot.volumeFreeBytes = c.free;
        snapshot.appBytes = c.app;
        const StorageFigures f = storageFigures(snapshot);
        EXPECT_EQ(f.barFree, c.barFree);
        // An unknown capacity or free space is printed as -1 in the failure message.
        EXPECT_EQ(f.otherBytes, c.other) << c.capacity.value_or(-1) << " " << c.free.value_or(-1) << " " << c.app;
    }
}

TEST_F(StoragePageTest, FiguresAgreeWithStatvfsAndAWalkOfTheFolders)
{
    addPodcast("r1");
    // The second argument leaves r2 without a wanted local copy, so it must not get a row below.
    addPodcast("r2", false);
    writeFiles("r1");
    writeBytes("audio_working_copies/r1_r1a_100_200.wav", QByteArray(200000, 'w'));
    writeBytes("assets/extra.bin", QByteArray(100000, 'a'));
    // Belongs to no podcast, yet it counts towards the application's bytes, because that figure
    // covers whole folders.
    writeBytes("attachments/stray.bin", QByteArray(5000, 's'));
    openPage(makeHolder());

    // The folders walked independently of the service.
    qint64 walked = 0;
    for (const QString &folder : PodcastStorageService::storageFolders())
        for (const auto &entry : std::filesystem::recursive_directory_iterator(path(folder).toStdString()))
            if (entry.is_regular_file())
                walked += qint64(entry.file_size());
    // The struct keyword is needed, since the function has the same name as the type.
    struct statvfs volume {};
    ASSERT_EQ(statvfs(root->path().toLocal8Bit().constData(), &volume), 0);
    const qint64 capacity = qint64(volume.f_blocks) * qint64(volume.f_frsize);
    // f_bavail counts the blocks open to unprivileged users, unlike f_bfree, which includes the
    // reserved ones. Both block counts are in units of f_frsize.
    const qint64 available = qint64(volume.f_bavail) * qint64(volume.f_frsize);

    const PodcastStorageSnapshot &snapshot = holder->state().snapshot;
    EXPECT_EQ(snapshot.appBytes, walked);
    ASSERT_TRUE(snapshot.volumeTotalBytes && snapshot.volumeFreeBytes);
    EXPECT_EQ(*snapshot.volumeTotalBytes, capacity);
    // Free space can move between the page's reading and this one, so 256 MiB of difference is
    // allowed. The texts below are compared with the snapshot's own figure for the same reason.
    EXPECT_NEAR(double(*snapshot.volumeFreeBytes), double(available), 256.0 * 1024 * 1024); // a shared machine

    const AppLocalizations &l10n = AppLocalizations::of();
    EXPECT_EQ(text(*window, "storage-capacity-line"), l10n.storageTotalOnDevice(formatBytes(capacity), "computer"));
    EXPECT_EQ(text(*window, "storage-free-line"), l10n.storageFreeBytes(formatBytes(*snapshot.volumeFreeBytes)));
    EXPECT_EQ(text(*window, "legend-app-text"), "Corvane Studio " + formatBytes(walked));
    EXPECT_EQ(text(*window, "legend-other-text"),
              "Other files " + formatBytes(std::max<qint64>(0, capacity - *snapshot.volumeFreeBytes - walked)));
    EXPECT_EQ(text(*window, "legend-free-text"), "Free space " + formatBytes(*snapshot.volumeFreeBytes));
    auto *bar = window->find<ui::VeskStorageBar>("storage-bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->total(), capacity);

    // One local podcast (r2 does not want its copy): the singular summary, no empty state, no divider.
    const qint64 r1Bytes = snapshot.copies.value("r1").bytes;
    // The working copy alone is 200000 bytes, and the files from writeFiles come on top.
    EXPECT_GT(r1Bytes, 200000);
    EXPECT_EQ(text(*window, "storage-summary"), "1 Podcast, " + formatBytes(r1Bytes));
    ASSERT_NE(row("r1"), nullptr);
    EXPECT_EQ(row("r2"), nullptr);
    // Searched inside the row, because the rows share this object name.
    EXPECT_EQ(row("r1")->findChild<ui::KitText *>("copy-bytes")->text(), formatBytes(r1Bytes));
    EXPECT_EQ(window->find<QWidget>("storage-empty"), nullptr);
    EXPECT_FALSE(window->find<ui::VeskButton>("storage-remove-all")->config().isDisabled());
}

TEST_F(StoragePageTest, RemovingOneCopyThenAllThroughTheConfirmations)
{
    addPodcast("r1");
    addPodcast("r3");
    writeFiles("r1");
    writeFiles("r3");
    openPage(makeHolder(failingVolume()));
    // The volume could not be read: no capacity, no bar, no byte counts for the other parts.
    EXPECT_EQ(text(*window, "storage-capacity-line"), "Capacity unavailable");
    EXPECT_EQ(text(*window, "storage-free-line"), "Storage on this device");
    EXPECT_EQ(window->find<ui::VeskStorageBar>("storage-bar"), nullptr);
    EXPECT_EQ(text(*window, "legend-other-text"), "Other files");
    EXPECT_EQ(text(*window, "legend-free-text"), "Free space");
    EXPECT_EQ(text(*window, "storage-summary"),
              "2 Podcasts, " + formatBytes(holder->state().snapshot.localBytes()));

    // Set before the button is pressed, so the removal stops halfway and the busy state can be
    // examined.
    queue->gate = Completion::create();
    row("r1")->findChild<ui::VeskButton *>("copy-remove")->config().onPressed();
    ASSERT_NE(window->confirmation(), nullptr);
    EXPECT_EQ(window->confirmation()->config().title, "Remove local copy?");
    EXPECT_EQ(window->confirmation()->config().actionText, "Remove copy");
    EXPECT_TRUE(window->confirmation()->config().description.startsWith(
        "This frees up " + formatBytes(holder->state().snapshot.copies.value("r1").bytes) + " on your computer"));
    window->answer(true);
    window->settle();
    // While r1 goes: its spinner and no button, r3's button disabled, "Remove All" busy.
    EXPECT_EQ(queue->calls, QStringList{"remove r1"});
    EXPECT_EQ(row("r1")->findChild<ui::VeskButton *>("copy-remove"), nullptr);
    EXPECT_NE(row("r1")->findChild<ui::ProgressSpinner *>(), nullptr);
    EXPECT_TRUE(row("r3")->findChild<ui::VeskButton *>("copy-remove")->config().isDisabled());
    const auto &all = window->find<ui::VeskButton>("storage-remove-all")->config();
    EXPECT_TRUE(all.isLoading);
    EXPECT_TRUE(all.isDisabled());
    EXPECT_EQ(text(*window, "storage-removing"), "Removing local copies…");

    queue->gate->complete();
    // Both conditions matter: the id has to leave the removing set and the holder has to be idle
    // before the rows are checked.
    ASSERT_TRUE(waitUntil([&] { return holder->state().removingIds.isEmpty() && !holder->state().busy; }));
    window->settle();
    EXPECT_EQ(row("r1"), nullptr);
    ASSERT_NE(row("r3"), nullptr);
    EXPECT_EQ(window->find<ui::KitText>("storage-removing"), nullptr);

    window->find<ui::VeskButton>("storage-remove-all")->config().onPressed();
    ASSERT_NE(window->confirmation(), nullptr);
    EXPECT_EQ(window->confirmation()->config().title, "Remove all local copies?");
    EXPECT_TRUE(window->confirmation()->config().description.contains("Your podcast stays in your library."));
    window->answer(false);
    // Cancelling must not reach the queue, so the earlier removal is still the only call.
    EXPECT_EQ(queue->calls, QStringList{"remove r1"});
    window->find<ui::VeskButton>("storage-remove-all")->config().onPressed();
    window->answer(true);
    ASSERT_TRUE(waitUntil([&] { return queue->calls.size() == 2; }));
    EXPECT_EQ(queue->calls.last(), "removeAll");
}

TEST(StorageBodyTest, CapacityAndFreeSpaceVariantsAndTheEmptyList)
{
    // This is a plain TEST without the fixture, so it activates the palette itself.
    ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());
    FakeClock c;
    FakeTimerFactory t{c};
    PageWindow w(c, t);
    const auto show = [&](const PodcastStorageState &state) {
        // The previous body is deleted first, so lookups by name cannot find its widgets. On the
        // first call there is none, and deleting null does nothing.
        delete w.host->findChild<QWidget *>("storage-body");
        w.show(buildStorageBody(state, {}, ui::KitTime{c, t}));
    };
    // Capacity known, free unknown: the headline without bytes, the bar with free 0.
    show(stateWith(1000000, std::nullopt, 200000));
    EXPECT_EQ(text(w, "storage-free-line"), "Storage on this device");
    EXPECT_EQ(text(w, "storage-capacity-line"), "of " + formatBytes(1000000) + " on this computer");
    ASSERT_NE(w.find<ui::VeskStorageBar>("storage-bar"), nullptr);
    // The unknown free space counts as 0, so the other part is 1000000 - 0 - 200000 = 800000.
    const std::vector<ui::VeskStorageBar::Segment> expected{{ui::VeskStorageBar::Part::app, 200000},
                                                             {ui::VeskStorageBar::Part::other, 800000}};
    EXPECT_EQ(w.find<ui::VeskStorageBar>("storage-bar")->segments(), expected);
    EXPECT_EQ(text(w, "legend-other-text"), "Other files " + formatBytes(800000));
    EXPECT_EQ(text(w, "legend-free-text"), "Free space");
    // The application larger than capacity - free: "Other files" is 0 B, never negative.
    show(stateWith(1000000, 900000, 300000));
    // 1000000 - 900000 - 300000 would be -200000.
    EXPECT_EQ(text(w, "legend-other-text"), "Other files 0 B");
    EXPECT_EQ(text(w, "storage-free-line"), formatBytes(900000) + " free");
    // No capacity, free known.
    show(stateWith(std::nullopt, 900000, 300000));
    EXPECT_EQ(text(w, "storage-capacity-line"), "Capacity unavailable");
    EXPECT_EQ(w.find<ui::VeskStorageBar>("storage-bar"), nullptr);
    EXPECT_EQ(text(w, "legend-free-text"), "Free space " + formatBytes(900000));
    // No local copies: the plural for zero, "Remove All" disabled, the empty state.
    EXPECT_EQ(text(w, "storage-summary"), "0 Podcasts, 0 B");
    EXPECT_TRUE(w.find<ui::VeskButton>("storage-remove-all")->config().isDisabled());
    EXPECT_EQ(text(w, "storage-empty-title"), "Nothing stored on this computer");
    EXPECT_EQ(text(w, "storage-empty-line"), "Every podcast in your library is preview only right now.");
    // A removal running with an empty list holds the empty state back.
    PodcastStorageState removing = stateWith(1000000, 500000, 0);
    removing.busy = true;
    // The id matches no row: the list is empty, and only the running removal is left to show.
    removing.removingIds = {"gone"};
    show(removing);
    EXPECT_EQ(w.find<QWidget>("storage-empty"), nullptr);
    EXPECT_EQ(text(w, "storage-removing"), "Removing local copies…");
}

TEST_F(StoragePageTest, FollowsTheHolderOfTheCurrentSession)
{
    addPodcast("r1");
    writeFiles("r1");
    StoragePage *page = openPage(makeHolder(failingVolume()));
    EXPECT_EQ(page->holder(), holder.get());
    ASSERT_NE(row("r1"), nullptr);

    // Signed out: no holder, no body.
    session.replace(nullptr);
    window->settle();
    EXPECT_EQ(page->holder(), nullptr);
    EXPECT_EQ(page->body(), nullptr);

    // A new sign-in brings a new holder, which the page asks to read at once.
    auto next = makeHolder(failingVolume());
    session.replace(next);
    // Checked without settling first, so the page has to switch holders while the signal is being
    // delivered.
    EXPECT_EQ(page->holder(), next.get());
    // The test never asks for a refresh itself; recordings can only appear because the page did.
    ASSERT_TRUE(waitUntil([&] { return !next->state().snapshot.recordings.isEmpty(); }));
    window->settle();
    ASSERT_NE(row("r1"), nullptr);
    // The fixture's holder member still points to the first holder, which TearDown closes. This
    // one has to be closed here.
    runTask(next->close());
}

TEST_F(StoragePageTest, WritesItsPicturesInBothBrightnesses)
{
    addPodcast("r1");
    addPodcast("r3");
    writeFiles("r1");
    writeFiles("r3");
    writeBytes("audio_working_copies/r1_r1a_100_200.wav", QByteArray(2000000, 'w'));
    runTask(db->execute("UPDATE recordings SET title = 'Morning show: the first ninety days' WHERE id = 'r1'"));
    runTask(db->execute("UPDATE recordings SET title = 'Interview with Dana Reyes' WHERE id = 'r3'"));
    // Fixed figures of 180 and 494 GiB keep the pictures independent of the machine's disk. The
    // cast comes before the shift because 180 << 30 does not fit in a 32-bit int.
    auto figures = [](QString) -> QCoro::Task<std::pair<qint64, qint64>> {
        co_return std::pair<qint64, qint64>(qint64(180) << 30, qint64(494) << 30);
    };
    for (const auto brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        // The page goes before its holder is closed. On the first pass there is neither a window
        // nor a holder.
        window.reset();
        if (holder)
            runTask(holder->close());
        openPage(makeHolder(figures));
        // openPage has set up the holder and the session, but its window was made without a
        // brightness. It is replaced by one that has it, over the same holder.
        window.reset();
        window = std::make_unique<PageWindow>(clock, timers, brightness);
        window->show(new StoragePage(session, std::nullopt, nullptr, ui::KitTime{clock, timers}));
        // The second page may start a refresh of its own, so the picture waits until the holder is
        // idle again.
        ASSERT_TRUE(loaded());
        window->shoot(QStringLiteral("storage"), brightness);
    }
}

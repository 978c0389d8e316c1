// Importing from the home window: how dropped files are classified (through
// real drop events), where a drag hovers and what the layers show, what a
// drop does in each section, the Import command with its remembered folder,
// the folder a new podcast goes into, and the Import row.
#include "home_fixture.h"

#include "app/services/preferences/path_reachability.h"
#include "app/services/preferences/picker_directory_store.h"
#include "app/services/preferences/preferences_store.h"
#include "app/services/version_check/version_check_service.h"
#include "app/views/app_platform_menu.h"
#include "app/views/home/folder_create_request.h"
#include "app/views/home/home_sidebar.h"
#include "app/views/home/home_menu_controller.h"
#include "app/views/home/import_drop_target.h"
#include "app/views/home/import_drop_zone.h"
#include "app/views/home/sidebar_import_row.h"
#include "app/views/common/import_notices_view.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/views/hover_tooltip.h"
#include "editor_ui/views/status_views.h"
#include "editor_ui/views/vesk_button.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QMenuBar>
#include <QMimeData>
#include <QUrl>

#include <stdexcept>

using namespace corvane;
using namespace corvane::testing;

namespace {

QMimeData *mimeOf(const QList<QUrl> &urls)
{
    auto *mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

// Sends a drop of `urls` at `position` of `target`, as the platform delivers it.
void sendDrop(QWidget *target, const QList<QUrl> &urls, QPointF position = {10, 10})
{
    std::unique_ptr<QMimeData> mime(mimeOf(urls));
    QDragEnterEvent enter(position.toPoint(), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(position, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    QCoreApplication::processEvents();
}

void sendDragMove(QWidget *target, QPointF position, const QList<QUrl> &urls, bool enter = false)
{
    std::unique_ptr<QMimeData> mime(mimeOf(urls));
    if (enter) {
        QDragEnterEvent event(position.toPoint(), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    } else {
        QDragMoveEvent event(position.toPoint(), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    }
}

void sendDragLeave(QWidget *target)
{
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(target, &leave);
}

struct QuietChecker final : VersionChecker {
    QCoro::Task<VersionCheckResult> check() override { co_return VersionCheckResult{}; }
};

void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

class DropFiles {
public:
    DropFiles()
    {
        for (const char *name : {"Interview.MP3", "notes.txt", "README", "one.wav", "two.wav"})
            touch(path(QString::fromLatin1(name)));
        for (const char *name : {"Season 1", "Season 2"})
            QDir(dir.path()).mkpath(QString::fromLatin1(name));
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }
    // A folder as a folder item (the URL ends in "/").
    QUrl folderItem(const QString &name) const { return QUrl::fromLocalFile(path(name) + QLatin1Char('/')); }

    QTemporaryDir dir = makeTempDir();
};

// A drop target on a plain widget that records what it hands on.
struct BareTarget {
    explicit BareTarget(std::optional<ImportDropRefusal> refusal = std::nullopt,
                        ImportDropTarget::Access openAccess = nullptr)
    {
        host.resize(400, 300);
        ImportDropTarget::Config c;
        c.region = &region;
        c.gate = [refusal] { return refusal; };
        c.onDrop = [this](ImportDropOutcome outcome) -> QCoro::Task<void> {
            outcomes.push_back(outcome);
            co_return;
        };
        c.openAccess = std::move(openAccess);
        target = new ImportDropTarget(&host, std::move(c));
    }
    QWidget host;
    ImportDropRegionHolder region;
    std::vector<ImportDropOutcome> outcomes;
    ImportDropTarget *target = nullptr;
};

// Every outcome of the classification, through drop events on a bare target.
TEST(ImportDropClassification, DropEventsGiveTheOutcomeOfTheirItems)
{
    DropFiles files;
    BareTarget bare;
    QWidget &host = bare.host;
    ImportDropRegionHolder &region = bare.region;
    std::vector<ImportDropOutcome> &outcomes = bare.outcomes;

    struct Case {
        const char *name;
        QList<QUrl> urls;
        ImportDropOutcome expected;
    };
    const std::vector<Case> cases{
        {"upper-case MP3", {files.url("Interview.MP3")}, ImportDropAccepted{files.path("Interview.MP3")}},
        {"text file", {files.url("notes.txt")}, ImportDropUnsupported{}},
        {"no dot", {files.url("README")}, ImportDropUnsupported{}},
        {"one folder item", {files.folderItem("Season 1")}, ImportDropOnlyFolders{}},
        {"a plain path that is a directory", {files.url("Season 1")}, ImportDropOnlyFolders{}},
        {"two folders and a WAV",
         {files.folderItem("Season 1"), files.url("Season 2"), files.url("one.wav")},
         ImportDropAccepted{files.path("one.wav")}},
        {"two WAVs", {files.url("one.wav"), files.url("two.wav")}, ImportDropTooManyFiles{}},
        {"a web address only", {QUrl(QStringLiteral("https://example.com/a.wav"))}, ImportDropNothing{}},
        {"no items", {}, ImportDropNothing{}},
    };
    for (const Case &k : cases) {
        outcomes.clear();
        sendDrop(&host, k.urls);
        ASSERT_EQ(outcomes.size(), 1u) << k.name;
        EXPECT_EQ(outcomes[0], k.expected) << k.name << ": " << describeImportDropOutcome(outcomes[0]).toStdString();
        EXPECT_EQ(region.value(), ImportDropRegion::none) << k.name;
    }

    // The same rules as plain functions, with another set of extensions.
    const QStringList video{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v")};
    EXPECT_EQ(resolveImportDropPayload({{files.path("one.wav"), false, {}}}, video), ImportDropOutcome(ImportDropUnsupported{}));
    EXPECT_EQ(resolveImportDrop({QStringLiteral("  "), QStringLiteral("/x/clip.MOV")}, video),
              ImportDropOutcome(ImportDropAccepted{QStringLiteral("/x/clip.MOV")}));
    EXPECT_EQ(resolveImportDrop({QStringLiteral("/x.wav/name")}), ImportDropOutcome(ImportDropUnsupported{}));
}

// A refusing gate: the items are never looked at and nothing is highlighted.
TEST(ImportDropClassification, ARefusedDropIsHandedOnWithoutItsItems)
{
    DropFiles files;
    int opened = 0;
    BareTarget bare(ImportDropRefusal::importBusy, [&](QByteArray) -> QCoro::Task<void> {
        ++opened;
        co_return;
    });
    sendDragMove(&bare.host, {20, 20}, {files.url("one.wav")}, true);
    EXPECT_EQ(bare.region.value(), ImportDropRegion::none);
    runTask(bare.target->done({{files.path("one.wav"), false, QByteArray("grant")}}));
    ASSERT_EQ(bare.outcomes.size(), 1u);
    EXPECT_EQ(bare.outcomes[0], ImportDropOutcome(ImportDropRefused{ImportDropRefusal::importBusy}));
    EXPECT_EQ(opened, 0);
}

// Grants stay open for the whole handler and are all closed after it, even
// when it fails or a close fails; a handler's failure reaches the view as a
// message, never as an exception.
TEST(ImportDropClassification, GrantsAreClosedAndFailuresAreShownNotThrown)
{
    QWidget host;
    std::vector<QString> log;
    QStringList shown;
    bool failHandler = false, failOpen = false;
    ImportDropTarget::Config c;
    c.onDrop = [&](ImportDropOutcome) -> QCoro::Task<void> {
        log.push_back(QStringLiteral("drop"));
        if (failHandler)
            throw std::runtime_error("disk full");
        co_return;
    };
    c.openAccess = [&](QByteArray b) -> QCoro::Task<void> {
        log.push_back(QStringLiteral("open ") + QString::fromLatin1(b));
        if (failOpen && b == "b")
            throw std::runtime_error("no access");
        co_return;
    };
    c.closeAccess = [&](QByteArray b) -> QCoro::Task<void> {
        log.push_back(QStringLiteral("close ") + QString::fromLatin1(b));
        if (b == "a")
            throw std::runtime_error("already closed");
        co_return;
    };
    c.onFailure = [&](const QString &error) { shown << error; };
    auto *target = new ImportDropTarget(&host, std::move(c));
    const QList<DroppedItem> items{{QStringLiteral("/x/a.wav"), false, "a"}, {QStringLiteral("/x/b.wav"), false, "b"}};

    runTask(target->done(items));
    EXPECT_EQ(log, (std::vector<QString>{"open a", "open b", "drop", "close a", "close b"}));

    log.clear();
    failHandler = true;
    EXPECT_THROW(runTask(target->done(items)), std::runtime_error);
    EXPECT_EQ(log, (std::vector<QString>{"open a", "open b", "drop", "close a", "close b"}));

    // Through a drop event, the failure is shown and the event returns.
    sendDrop(&host, {QUrl::fromLocalFile(QStringLiteral("/x/a.wav"))});
    EXPECT_EQ(shown, QStringList{QStringLiteral("disk full")});

    // A grant that cannot be opened ends the drop before the handler.
    log.clear();
    failHandler = false;
    failOpen = true;
    EXPECT_THROW(runTask(target->done(items)), std::runtime_error);
    EXPECT_EQ(log, (std::vector<QString>{"open a", "open b", "close a"}));
}

class HomeImportTest : public HomeFixture {
protected:
    void SetUp() override
    {
        HomeFixture::SetUp();
        pickerDirectories = &directories;
    }

    // A point in the middle of `w`, in the home window's coordinates.
    QPointF centreOf(QWidget *w) { return QPointF(w->mapTo(page, w->rect().center())); }
    QPointF detailPoint() { return centreOf(page->detailPane()); }

    std::vector<QString> toastTexts()
    {
        std::vector<QString> out;
        for (const auto &t : toasts())
            out.push_back((t.title ? *t.title + QStringLiteral(" | ") : QString()) + t.message);
        return out;
    }

    // The toasts shown since there were `before`, newest first.
    std::vector<QString> since(size_t before)
    {
        std::vector<QString> all = toastTexts();
        all.resize(all.size() > before ? all.size() - before : 0);
        return all;
    }

    std::optional<QString> rememberedFolder() { return runTask(directories.resolve(PickerScope::mediaImport)); }

    MemoryPreferencesStore preferences;
    PickerDirectoryStore directories{preferences};
    QuietChecker checker;
    DropFiles files;
};

// Dragging across the sidebar outlines the middle column, moving on to a
// detail page shows the highlighted layer, leaving clears both; with no
// podcasts the pane's own zone lights up instead of the layer.
TEST_F(HomeImportTest, HoverRegionsDriveTheTwoLayers)
{
    serverPodcast(QStringLiteral("p1"), QStringLiteral("One"), QStringLiteral("2026-01-01T00:00:00Z"));
    HomePage &home = openHome();
    ASSERT_TRUE(watchedCount(1));
    recordings().selectPodcastForDetails(recordings().state().watchedPodcasts[0]);
    settle();
    const QList<QUrl> wav{files.url("one.wav")};

    sendDragMove(&home, centreOf(home.sidebar()), wav, true);
    EXPECT_EQ(home.dropRegion().value(), ImportDropRegion::navColumn);
    timers.advance(ImportDropLayer::crossFade);
    EXPECT_TRUE(home.navigationDropLayer()->isOn());
    EXPECT_DOUBLE_EQ(home.navigationDropLayer()->opacity(), 1.0);
    EXPECT_EQ(home.navigationDropLayer()->geometry(),
              QRect(home.middlePane()->parentWidget()->mapTo(&home, QPoint()), home.middlePane()->parentWidget()->size()));
    EXPECT_FALSE(home.detailDropLayer()->isVisible());

    sendDragMove(&home, detailPoint(), wav);
    EXPECT_EQ(home.dropRegion().value(), ImportDropRegion::mainContent);
    timers.advance(std::chrono::milliseconds(70));
    EXPECT_GT(home.detailDropLayer()->opacity(), 0.0);
    EXPECT_LT(home.detailDropLayer()->opacity(), 1.0); // the cross-fade is under way
    timers.advance(std::chrono::milliseconds(70));
    EXPECT_DOUBLE_EQ(home.detailDropLayer()->opacity(), 1.0);
    EXPECT_FALSE(home.navigationDropLayer()->isVisible());
    auto *layerZone = home.detailDropLayer()->findChild<ImportDropZone *>();
    ASSERT_TRUE(layerZone);
    EXPECT_TRUE(layerZone->highlighted());
    EXPECT_FALSE(layerZone->importButton());

    sendDragLeave(&home);
    timers.advance(ImportDropLayer::crossFade);
    EXPECT_EQ(home.dropRegion().value(), ImportDropRegion::none);
    EXPECT_FALSE(home.detailDropLayer()->isVisible());

    // In People the gate refuses: no highlight anywhere.
    navigation().navigateToContacts();
    settle();
    sendDragMove(&home, detailPoint(), wav, true);
    EXPECT_EQ(home.dropRegion().value(), ImportDropRegion::none);
    sendDragLeave(&home);

    // An empty folder shows the persistent zone, which highlights itself.
    navigation().navigateToFolder(QStringLiteral("empty-folder"));
    settle();
    auto *zone = qobject_cast<ImportDropZone *>(home.detailPane()->content());
    ASSERT_TRUE(zone);
    EXPECT_TRUE(zone->importButton());
    sendDragMove(&home, detailPoint(), wav, true);
    EXPECT_TRUE(zone->highlighted());
    EXPECT_TRUE(zone->zone()->isDragActive());
    timers.advance(ImportDropLayer::crossFade);
    EXPECT_FALSE(home.detailDropLayer()->isVisible());
    sendDragLeave(&home);
    EXPECT_FALSE(zone->highlighted());
}

// What each drop does on the home window: one toast or an import, nothing
// when the window is covered.
TEST_F(HomeImportTest, EachDropOutcomeHasItsAnswer)
{
    HomePage &home = openHome();
    const QString unsupported = QStringLiteral(
        "Unsupported file format | Please upload MP3, WAV, M4A, AAC, FLAC, OGG or MP4, MOV, M4V.");
    struct Case {
        const char *name;
        QList<QUrl> urls;
        std::vector<QString> toasts;
    };
    const std::vector<Case> cases{
        {"only folders", {files.folderItem("Season 1")}, {"Drop a file, not a folder."}},
        {"two files", {files.url("one.wav"), files.url("two.wav")}, {"Drop one file at a time."}},
        {"unsupported", {files.url("notes.txt")}, {unsupported}},
        {"nothing usable", {QUrl(QStringLiteral("https://example.com/a.wav"))}, {}},
    };
    for (const Case &k : cases) {
        const size_t before = toastTexts().size();
        sendDrop(&home, k.urls, detailPoint());
        EXPECT_EQ(since(before), k.toasts) << k.name;
    }

    // In People a drop is answered and starts nothing.
    navigation().navigateToContacts();
    settle();
    size_t before = toastTexts().size();
    sendDrop(&home, {files.url("one.wav")}, detailPoint());
    EXPECT_EQ(since(before), std::vector<QString>{"Go to Podcasts to import a file."});
    EXPECT_EQ(toasts()[0].type, ui::VeskToastType::info);
    EXPECT_FALSE(rememberedFolder());

    // While an import is starting every entry refuses a second one.
    navigation().navigateToPodcasts();
    settle();
    const quint64 token = recordings().beginImportSelection({});
    QCoreApplication::processEvents();
    EXPECT_FALSE(home.menuController().importCommand());
    EXPECT_TRUE(home.importRow()->importStarting());
    auto *zone = qobject_cast<ImportDropZone *>(home.detailPane()->content());
    ASSERT_TRUE(zone);
    EXPECT_FALSE(zone->canImport());
    sendDragMove(&home, detailPoint(), {files.url("one.wav")}, true);
    EXPECT_EQ(home.dropRegion().value(), ImportDropRegion::none);
    before = toastTexts().size();
    sendDrop(&home, {files.url("one.wav")}, detailPoint());
    EXPECT_EQ(since(before), std::vector<QString>{"An import is already starting."});
    recordings().endImportSelection(token);
    QCoreApplication::processEvents();
    EXPECT_TRUE(home.menuController().importCommand());
    EXPECT_TRUE(zone->canImport());

    // Under a dialog, or hidden, the window shows no highlight and ignores
    // the drop silently.
    ui::OverlayEntry *dialog =
        ui::OverlayHost::install(window.get())->insert(new QWidget, ui::OverlayLayer::dialog, true);
    before = toastTexts().size();
    sendDragMove(&home, detailPoint(), {files.url("notes.txt")}, true);
    EXPECT_EQ(home.dropRegion().value(), ImportDropRegion::none);
    sendDrop(&home, {files.url("notes.txt")}, detailPoint());
    EXPECT_TRUE(since(before).empty());
    dialog->remove();
    home.hide();
    sendDrop(&home, {files.url("notes.txt")}, detailPoint());
    EXPECT_TRUE(since(before).empty());
    home.show();

    // One supported file: its folder is remembered and the import road runs
    // (here it turns the empty file away with its own message).
    before = toastTexts().size();
    sendDrop(&home, {files.url("one.wav")}, detailPoint());
    ASSERT_TRUE(waitUntil([&] { return !since(before).empty(); }));
    EXPECT_EQ(toasts()[0].title, QStringLiteral("That file has no audio"));
    EXPECT_EQ(rememberedFolder(), QFileInfo(files.path("one.wav")).path());
    EXPECT_FALSE(recordings().state().isImportStarting);
}

// A failing import start is shown as a toast; nothing escapes the drop event.
TEST_F(HomeImportTest, AFailingImportStartIsShown)
{
    importFile = [](QPointer<QWidget>, QString, std::function<void()>) -> QCoro::Task<void> {
        throw std::runtime_error("the library is locked");
        co_return;
    };
    HomePage &home = openHome();
    sendDrop(&home, {files.url("one.wav")}, detailPoint());
    EXPECT_EQ(toastTexts(), std::vector<QString>{"Error importing audio: the library is locked"});
    EXPECT_EQ(toasts()[0].type, ui::VeskToastType::error);
}

// The Import command remembers the chosen file's folder before it checks the
// type, so an unsupported file still moves the next picker's folder.
TEST_F(HomeImportTest, TheImportCommandRemembersItsFolderEvenForAnUnsupportedFile)
{
    std::vector<std::optional<QString>> startedIn;
    std::optional<QString> answer = files.path("notes.txt");
    bool pickerFails = false;
    pickImportFile = [&](QWidget *, std::optional<QString> start) -> QCoro::Task<std::optional<QString>> {
        startedIn.push_back(start);
        if (pickerFails)
            throw std::runtime_error("no file panel");
        co_return answer;
    };
    QStringList imported;
    importFile = [&](QPointer<QWidget>, QString path, std::function<void()>) -> QCoro::Task<void> {
        imported << path;
        co_return;
    };
    HomePage &home = openHome();

    home.menuController().importCommand()();
    QCoreApplication::processEvents();
    EXPECT_EQ(startedIn, (std::vector<std::optional<QString>>{std::nullopt}));
    ASSERT_EQ(toastTexts().size(), 1u);
    EXPECT_EQ(toasts()[0].title, QStringLiteral("Unsupported file format"));
    EXPECT_EQ(rememberedFolder(), files.dir.path());
    EXPECT_TRUE(imported.isEmpty());

    // The next pick starts there; nothing chosen does nothing.
    size_t before = toastTexts().size();
    answer = std::nullopt;
    home.importRow()->iconButton()->accessiblePress();
    ASSERT_TRUE(waitUntil([&] { return startedIn.size() == 2; }));
    EXPECT_EQ(startedIn[1], files.dir.path());
    QCoreApplication::processEvents();
    EXPECT_TRUE(since(before).empty());

    // A supported file is imported; the drop zone's button runs the same command.
    answer = files.path("Interview.MP3");
    auto *zone = qobject_cast<ImportDropZone *>(home.detailPane()->content());
    ASSERT_TRUE(zone && zone->importButton());
    zone->importButton()->accessiblePress();
    ASSERT_TRUE(waitUntil([&] { return !imported.isEmpty(); }));
    EXPECT_EQ(imported, QStringList{files.path("Interview.MP3")});

    // A failing picker is reported.
    pickerFails = true;
    before = toastTexts().size();
    runTask(home.homeImport().importAudioFile(&home));
    EXPECT_EQ(since(before), std::vector<QString>{"Error importing audio: no file panel"});
}

// The File menu offers the home window's commands while it is registered.
TEST_F(HomeImportTest, TheFileMenuRunsTheImportAndNewFolderCommands)
{
    int picks = 0;
    pickImportFile = [&](QWidget *, std::optional<QString>) -> QCoro::Task<std::optional<QString>> {
        ++picks;
        co_return std::nullopt;
    };
    AppStateTree::Dependencies deps;
    deps.timers = &timers;
    deps.versionChecker = &checker;
    deps.createSyncSession = [this] { return std::make_unique<ForwardingSession>(a().session); };
    deps.importNotices = std::make_shared<ImportNoticesView>(); // as the application gives it
    tree = std::make_unique<AppStateTree>(std::move(deps));
    HomePage &home = openHome();
    QMenuBar bar;
    AppPlatformMenu menu(QStringLiteral("Corvane Studio"), *tree, &bar);
    HomeMenuRegistry::instance().setController(&home.menuController());
    const auto findFile = [&]() -> std::optional<ToolbarMenu> {
        for (const ToolbarMenu &m : menu.menus())
            if (m.label == QStringLiteral("&File"))
                return m;
        return std::nullopt;
    };
    const std::optional<ToolbarMenu> file = findFile();
    ASSERT_TRUE(file);
    const auto &entries = file->groups[0].entries;
    ASSERT_EQ(entries.size(), 2);
    const auto &importItem = std::get<ToolbarAction>(entries[0]);
    EXPECT_EQ(importItem.label, QStringLiteral("&Import Podcast\u2026"));
    EXPECT_EQ(importItem.accelerator->resolve(), QKeySequence(QStringLiteral("Ctrl+O")));
    importItem.callback();
    QCoreApplication::processEvents();
    EXPECT_EQ(picks, 1);

    int requests = 0;
    QObject::connect(&home.folderCreateRequest(), &FolderCreateRequest::requested, [&] { ++requests; });
    const auto &newFolder = std::get<ToolbarAction>(entries[1]);
    EXPECT_EQ(newFolder.accelerator->resolve(), QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    newFolder.callback();
    EXPECT_EQ(requests, 1);

    // While an import starts the item shows disabled.
    const quint64 token = recordings().beginImportSelection({});
    QCoreApplication::processEvents();
    EXPECT_FALSE(std::get<ToolbarAction>(findFile()->groups[0].entries[0]).callback);
    recordings().endImportSelection(token);

    HomeMenuRegistry::instance().clearIfCurrent(&home.menuController());
    EXPECT_FALSE(findFile());
}

TEST(AppPlatformMenuRecent, LabelsAreTrimmedCutAt48AndEscaped)
{
    EXPECT_EQ(AppPlatformMenu::recentItemLabel(QStringLiteral("   ")), QStringLiteral("Untitled"));
    const QString exactly48(48, QLatin1Char('a'));
    EXPECT_EQ(AppPlatformMenu::recentItemLabel(exactly48), exactly48);
    EXPECT_EQ(AppPlatformMenu::recentItemLabel(exactly48 + QLatin1Char('b')), exactly48 + QChar(0x2026));
    EXPECT_EQ(AppPlatformMenu::recentItemLabel(QStringLiteral(" Q&A ")), QStringLiteral("Q&&A"));
    // An accented letter written as two code points counts once.
    const QString accented = QString(47, QLatin1Char('a')) + QStringLiteral("e\u0301");
    EXPECT_EQ(AppPlatformMenu::recentItemLabel(accented), accented);
}

// A new podcast imported while a folder is open goes into that folder, which
// stays open; from Podcasts it ends selected rather than the first of the list.
TEST_F(HomeImportTest, TheNewPodcastGoesIntoTheOpenFolderOrStaysSelectedInPodcasts)
{
    serverPodcast(QStringLiteral("old"), QStringLiteral("Old"), QStringLiteral("2026-03-01T00:00:00Z"));
    QString nextId;
    importFile = [&](QPointer<QWidget>, QString, std::function<void()> onFirstVisible) -> QCoro::Task<void> {
        const quint64 token = recordings().beginImportSelection(std::move(onFirstVisible));
        recordings().targetImportSelection(token, nextId);
        co_return;
    };
    HomePage &home = openHome();
    ASSERT_TRUE(watchedCount(1));

    navigation().navigateToFolder(QStringLiteral("f1"));
    settle();
    nextId = QStringLiteral("in-folder");
    sendDrop(&home, {files.url("one.wav")}, detailPoint());
    serverPodcast(nextId, QStringLiteral("New"), QStringLiteral("2026-01-01T00:00:00Z"));
    ASSERT_TRUE(waitUntil([&] {
        const auto rows = runTask(a().db().getAll(QStringLiteral("SELECT folder_id FROM recordings WHERE id = ?"), {nextId}));
        return !rows.isEmpty() && rows[0].value(QStringLiteral("folder_id")).toString() == QStringLiteral("f1");
    }));
    EXPECT_EQ(navigation().state().folderId, QStringLiteral("f1"));
    EXPECT_EQ(selectedId(), nextId);

    navigation().navigateToContacts();
    settle();
    navigation().navigateToPodcasts();
    settle();
    nextId = QStringLiteral("in-podcasts");
    sendDrop(&home, {files.url("two.wav")}, detailPoint());
    serverPodcast(nextId, QStringLiteral("Newer"), QStringLiteral("2026-01-02T00:00:00Z"));
    ASSERT_TRUE(waitUntil([&] { return selectedId() == nextId; }));
    settle();
    EXPECT_EQ(navigation().state().section, NavigationSection::podcasts);
    EXPECT_EQ(selectedId(), nextId); // not "old", the first of the list
}

TEST_F(HomeImportTest, TheImportRowFollowsTheImportStart)
{
    int picks = 0;
    pickImportFile = [&](QWidget *, std::optional<QString>) -> QCoro::Task<std::optional<QString>> {
        ++picks;
        co_return std::nullopt;
    };
    HomePage &home = openHome();
    SidebarImportRow *row = home.importRow();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->property("onboardingTarget").toString(), QStringLiteral("home.upload"));
    EXPECT_EQ(row->tooltip()->content().text, QStringLiteral("Import podcast"));
    EXPECT_EQ(row->tooltip()->content().shortcut, (ui::VeskShortcut{QStringLiteral("O"), true, false}));
    QTest::mouseClick(row->item(), Qt::LeftButton, {}, QPoint(100, row->item()->height() / 2));
    QCoreApplication::processEvents();
    EXPECT_EQ(picks, 1);

    const quint64 token = recordings().beginImportSelection({});
    QCoreApplication::processEvents();
    EXPECT_EQ(row->tooltip()->content().text, QStringLiteral("Starting upload\u2026"));
    EXPECT_FALSE(row->iconButton()->isEnabledForInput());
    QTest::mouseClick(row->item(), Qt::LeftButton, {}, QPoint(100, row->item()->height() / 2));
    QCoreApplication::processEvents();
    EXPECT_EQ(picks, 1);
    recordings().endImportSelection(token);
    QCoreApplication::processEvents();
    EXPECT_TRUE(row->iconButton()->isEnabledForInput());

    // The row survives the sidebar's rebuilds, placed after the user row.
    navigation().navigateToContacts();
    settle();
    EXPECT_EQ(home.importRow(), row);
    EXPECT_TRUE(row->isVisible());
    EXPECT_LT(home.sidebar()->row(QStringLiteral("user"))->mapTo(home.sidebar(), QPoint()).y(),
              row->mapTo(home.sidebar(), QPoint()).y());
    EXPECT_LT(row->mapTo(home.sidebar(), QPoint()).y(),
              home.sidebar()->row(QStringLiteral("podcasts"))->mapTo(home.sidebar(), QPoint()).y());
}

} // namespace

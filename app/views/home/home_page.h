#pragma once

#include "app/app_export.h"
#include "app/state/library/recording_cubit.h"
#include "app/state/library/trash_cubit.h"
#include "app/views/home/home_detail_pane_key.h"
#include "app/views/gathering_screen.h"
#include "app/views/home/home_import.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/views/control_support.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class AppStateTree;
class AccountCubit;
class DetailPaneFade;
class FoldersSectionWidget;
struct PeopleHolders;
class FolderCreateRequest;
class ImportDropLayer;
class ImportDropRegionHolder;
class ImportDropTarget;
class PickerDirectoryStore;
class SidebarImportRow;
class HomeContacts;
class HomeMenuController;
class HomeSelection;
class HomeSidebar;
class HomeStorageFeed;
class MiddlePane;
class PodcastActions;
class PodcastSyncNotifications;
struct PodcastDetailsDependencies;

struct HomePageDependencies {
    ui::KitTime time = ui::KitTime::system();
    // The device's storage (local copies, restores, notices); none without one.
    HomeStorageFeed *storage = nullptr;
    // The person selection; none while there is no contacts holder.
    HomeContacts *contacts = nullptr;
    // The signed-in user's name and picture for the sidebar; "User" without it.
    AccountCubit *account = nullptr;
    // Opens the command palette (the sidebar's Search and Ctrl+P).
    std::function<void(QWidget *context)> openCommandPalette{};
    // Adjusts what the people screens use (a test's picture picker or mail opener).
    std::function<void(PeopleHolders &)> configurePeople{};
    // The Import command's file picker; the platform's file panel without one.
    ImportFilePickFn pickImportFile{};
    // Where the Import command's folder is remembered; the application's
    // preferences without one.
    PickerDirectoryStore *pickerDirectories = nullptr;
    // Starts an import; the recordings holder's own without one.
    ImportFileFn importFile{};
    // What the podcast details page runs on (its time, actions and people
    // are the window's).
    // Adjusts what the podcast details page runs on (a test's sessions and
    // navigator); its time, actions and people are the window's.
    std::function<void(PodcastDetailsDependencies &)> configurePodcastDetails{};
};

// The signed-in home window: the navigation column (sidebar, divider, middle
// pane) and the detail pane, which follows the selection with a keyed fade.
// It owns no library data; it reads and drives the app-wide holders.
class CORVANE_APP_EXPORT HomePage : public QWidget, public GatheringScreen {
    Q_OBJECT
public:
    static constexpr int sidebarWidth = 256;
    static constexpr int middleWidth = 259;
    static constexpr int middleInset = 11;

    // The text styles the window's first frame sets its text in, in the
    // order it first uses them (the sidebar, the podcast cards, the pane).
    static QList<ui::TextStyle> firstFrameTextStyles();
    // The icons it first draws: the sidebar's, the podcast cards' download mark.
    static QStringList firstFrameIcons();

    // Throws DatabaseNotInitialized when the session has no database.
    explicit HomePage(AppStateTree &tree, HomePageDependencies dependencies = {}, QWidget *parent = nullptr);
    ~HomePage() override;

    HomeSidebar *sidebar() const { return m_sidebar; }
    MiddlePane *middlePane() const { return m_middle; }
    QWidget *navigationColumn() const { return m_navColumn; }
    DetailPaneFade *detailPane() const { return m_fade; }
    const DetailPaneChoice &detailChoice() const { return m_choice; }
    HomeSelection &selection() const { return *m_selection; }
    HomeMenuController &menuController() const { return *m_menu; }
    FoldersSectionWidget *foldersSection() const { return m_folders; }
    const PeopleHolders &people() const { return *m_people; }
    HomeImport &homeImport() const { return *m_import; }
    ImportDropRegionHolder &dropRegion() const { return *m_dropRegion; }
    ImportDropTarget *dropTarget() const { return m_dropTarget; }
    ImportDropLayer *navigationDropLayer() const { return m_navDropLayer; }
    ImportDropLayer *detailDropLayer() const { return m_detailDropLayer; }
    SidebarImportRow *importRow() const { return m_importRow; }
    // Notified by the New Folder command; the folders section listens.
    FolderCreateRequest &folderCreateRequest() const { return *m_folderCreate; }
    // The podcast menus and confirmations of this window.
    const PodcastActions &podcastActions() const { return *m_actions; }

    // Asks before emptying Recently Deleted; completes when done.
    QCoro::Task<void> confirmEmptyTrash();

    // Gathered once the podcast list has come in.
    bool gathered() const override;
    void whenGathered(QObject *context, std::function<void()> done) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Tab walks the window in reading order: the sidebar, the list, then
    // the detail pane. The keys of a control that is hidden stay with the
    // pane it was in.
    bool focusNextPrevChild(bool next) override;

private:
    void onNavigation();
    void onRecordings();
    void onTrash();
    void onAccount();
    void onContacts();
    void rebuildDetailPane();
    QWidget *buildDetailContent(const DetailPaneChoice &choice);
    void publishRecentlyOpened();
    void openCommandPalette();
    void syncDropLayers();

    AppStateTree &m_tree;
    HomePageDependencies m_deps;
    std::unique_ptr<HomeSelection> m_selection;
    std::unique_ptr<PodcastActions> m_actions;
    HomeMenuController *m_menu = nullptr;
    PodcastSyncNotifications *m_notices = nullptr;
    HomeSidebar *m_sidebar = nullptr;
    MiddlePane *m_middle = nullptr;
    QWidget *m_navColumn = nullptr;
    DetailPaneFade *m_fade = nullptr;
    QPointer<QWidget> m_keysHolder; // where the keys of a hidden control went
    DetailPaneChoice m_choice;
    bool m_hasChoice = false;
    bool m_menuOffered = false; // the menu bar is to read this window's commands
    QList<Recording> m_previousWatched;
    TrashState m_previousTrash;
    QList<Contact> m_previousContacts;
    std::unique_ptr<PeopleHolders> m_people;
    FoldersSectionWidget *m_folders = nullptr;
    FolderCreateRequest *m_folderCreate = nullptr;
    ImportDropRegionHolder *m_dropRegion = nullptr;
    HomeImport *m_import = nullptr;
    ImportDropTarget *m_dropTarget = nullptr;
    ImportDropLayer *m_navDropLayer = nullptr;
    ImportDropLayer *m_detailDropLayer = nullptr;
    SidebarImportRow *m_importRow = nullptr;
};

} // namespace corvane

/*
 * Assembles the home window from sidebar, middle pane and detail pane, and keeps them in line with
 * the state tree. Cubit changes arrive in the on... handlers, which run the selection rules first
 * and then refresh the sidebar, the menu or the detail pane. rebuildDetailPane decides whether the
 * content has to change, and buildDetailContent makes the new widget. File drags go through one
 * shared region holder that the drop target, the two layers and the drop zone follow. An
 * application-wide event filter adds the palette shortcut and brings Tab back into the panes.
 */
#include "app/views/home/home_page.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/views/reading_order_focus.h"
#include "editor_ui/views/coach_marks.h"

#include "app/state/library/account_cubit.h"

#include "app/services/preferences/recently_opened_store.h"
#include "app/state/app_state_tree.h"
#include "app/state/library/folder_cubit.h"
#include "app/utils/import_formats.h"
#include "app/utils/multi_selection.h"
#include "app/views/home/detail_pane_fade.h"
#include "app/views/home/detail_pane_layout.h"
#include "app/views/home/flat_layouts.h"
#include "app/views/home/folder_create_request.h"
#include "app/views/home/import_drop_target.h"
#include "app/views/home/import_drop_zone.h"
#include "app/views/home/sidebar_import_row.h"
#include "app/views/home/home_menu_controller.h"
#include "app/views/home/home_selection.h"
#include "app/views/home/home_sidebar.h"
#include "app/views/home/home_storage.h"
#include "app/views/home/middle_pane.h"
#include "app/views/settings/settings_page_factory.h"
#include "app/views/home/podcast_actions.h"
#include "app/views/home/podcast_details_page.h"
#include "app/views/home/processing_view.h"
#include "app/state/podcast_storage_cubit.h"
#include "app/services/preferences/picker_directory_store.h"
#include "app/state/library/contact_cubit.h"
#include "app/views/home/folders_section.h"
#include "app/views/people/contact_detail_page.h"
#include "app/views/people/people_holders.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/utils/time_format_utils.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/status_views.h"
#include "editor_ui/views/vesk_icon.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <utility>

namespace corvane {

using namespace ui;

namespace {

// A 1 px vertical line in the divider colour.
class DividerLine final : public QWidget {
public:
    DividerLine() { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), ShellDivider::shellDividerColor(this));
    }
};

// The navigation column draws a 1 px divider line inside its right edge.
class NavigationColumn final : public QWidget {
public:
    NavigationColumn() { setObjectName(QStringLiteral("home-navigation-column")); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // In a column 300 pixels wide the line covers x = 299, over the full height.
        p.fillRect(QRect(width() - 1, 0, 1, height()), ShellDivider::shellDividerColor(this));
    }
};

QWidget *emptyPane(const QString &name)
{
    auto *w = new QWidget;
    w->setObjectName(name);
    return w;
}

} // namespace

QList<TextStyle> HomePage::firstFrameTextStyles()
{
    return {AppTextStyles::bodyRegularS(), AppTextStyles::bodyMediumS(), AppTextStyles::bodyMediumM(),
            AppTextStyles::bodyRegularXS(), AppTextStyles::headerS(), AppTextStyles::bodySemiBoldS()};
}

QStringList HomePage::firstFrameIcons()
{
    QStringList icons;
    for (const char *name : {"icon_search", "icon_plus", "icon_podcast", "icon_users_group", "icon_trash",
                             "icon_cloud_download"})
        icons << ui::iconAsset(QLatin1String(name));
    return icons;
}

// The order of construction matters: the people holders, selection and actions come first because
// later callbacks use them, then the menu controller and the request and region objects that the
// widgets take as pointers, then the widgets and the import. Listeners are attached last, when
// everything their handlers touch exists, and the handlers then run once by hand to fill the
// window.
HomePage::HomePage(AppStateTree &tree, HomePageDependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , m_tree(tree)
    , m_deps(std::move(dependencies))
{
    setObjectName(QStringLiteral("HomePage"));
    NavigationCubit &navigation = tree.navigation();
    RecordingCubit &recordings = tree.recordings();
    TrashCubit &trash = tree.trash();
    FolderCubit &folders = tree.folders();
    DetailPaneCubit &detailPane = tree.detailPane();

    // Shared by the callbacks below that may run after the page is gone; they test it before using
    // the page.
    const LiveGuard guard(this);
    m_people = std::make_unique<PeopleHolders>();
    m_people->contacts = &tree.contacts();
    m_people->recordings = &recordings;
    m_people->detailPane = &detailPane;
    m_people->account = m_deps.account;
    m_people->folders = &folders;
    m_people->pickerDirectories = std::make_shared<PickerDirectoryStore>();
    // Runs after the defaults are in place, so it can replace them. The two podcast menus below
    // are filled in only where it left them empty.
    if (m_deps.configurePeople)
        m_deps.configurePeople(*m_people);
    // The last holder lets the selection ask whether this page is still alive.
    m_selection = std::make_unique<HomeSelection>(HomeSelection::Holders{
        navigation, recordings, trash, detailPane, m_deps.contacts, [guard] { return bool(guard); }});

    SyncSessionHolder *session = &tree.syncSession();
    // The storage is fetched through the session on each call instead of once here, so the actions
    // follow a session whose storage changes.
    m_actions = std::make_unique<PodcastActions>(PodcastActionHolders{
        recordings, folders, detailPane, navigation, m_deps.contacts,
        [session] { return session->storage(); }, m_deps.time});
    // The podcast menus of the people screens ("Appears In", Recently Deleted).
    if (!m_people->podcastMenu)
        m_people->podcastMenu = [actions = *m_actions](QWidget *context, const Recording &podcast) {
            return actions.menuActions(context, podcast);
        };
    // Both menu callbacks carry their own copy of the actions, not a pointer to the page's
    // m_actions.
    if (!m_people->deletedPodcastMenu)
        m_people->deletedPodcastMenu = [actions = *m_actions](QWidget *context, const Recording &podcast,
                                                             const QList<Recording> &pool) {
            return actions.deletedMenuActions(context, podcast, pool);
        };

    // 1. The palette's shortcut, whichever page is on top.
    qApp->installEventFilter(this);

    // 2.-5. The menu bar's view of the window.
    m_menu = new HomeMenuController([this](const Recording &r) { m_selection->openRecentlyOpenedPodcast(r); },
                                    [] { RecentlyOpenedStore::instance().clear(); }, this);
    // A request travels from the New Folder command through this object to the folders section,
    // which opens its inline name field. It must exist before the section is built, because the
    // section receives the pointer.
    m_folderCreate = new FolderCreateRequest(this);
    m_menu->setNewFolderCommand([this] { m_folderCreate->request(); });
    // Holds the region a drag is over; the drop target gets it, and the layers and the drop zone
    // read it from here.
    m_dropRegion = new ImportDropRegionHolder(this);
    connect(&RecentlyOpenedStore::instance(), &RecentlyOpenedStore::idsChanged, this,
            [this] { publishRecentlyOpened(); });
    // Called after the connection above, so an idsChanged it raises is not missed.
    RecentlyOpenedStore::instance().load();

    m_notices = new PodcastSyncNotifications(m_deps.storage, this);

    // The window: navigation column, then the detail pane.
    auto *row = flatRow(this);
    m_navColumn = new NavigationColumn;
    auto *nav = flatRow(m_navColumn);
    HomeSidebarActions actions;
    // These callbacks hold a reference to the navigation cubit, so the state tree has to outlive
    // the sidebar.
    actions.onProfile = [&navigation] { navigation.navigateToProfile(); };
    actions.onPodcasts = [&navigation] { navigation.navigateToPodcasts(); };
    actions.onPeople = [&navigation] { navigation.navigateToContacts(); };
    actions.onRecentlyDeleted = [&navigation] { navigation.navigateToRecentlyDeleted(); };
    actions.onEmptyTrash = [guard] {
        if (guard)
            guard->confirmEmptyTrash();
    };
    actions.onSearch = [this] { openCommandPalette(); };
    m_sidebar = new HomeSidebar(std::move(actions), nullptr, m_deps.time);
    nav->addWidget(m_sidebar);
    // The folders section is built only if the sidebar offers a slot under this name; renaming the
    // slot would silently drop the section.
    if (auto *slot = m_sidebar->findChild<QWidget *>(QStringLiteral("sidebar-folders"))) {
        m_folders = new FoldersSectionWidget({folders, navigation, recordings, m_folderCreate}, nullptr, m_deps.time);
        flatColumn(slot)->addWidget(m_folders);
    }
    nav->addWidget(new DividerLine);
    auto *middleColumn = new QWidget;
    middleColumn->setObjectName(QStringLiteral("home-middle-column"));
    middleColumn->setFixedWidth(middleWidth);
    auto *middleRow = flatRow(middleColumn);
    // The inset lies inside the column's fixed width, so the pane gets at most middleWidth minus
    // middleInset.
    middleRow->setContentsMargins(middleInset, 0, 0, 0);
    MiddlePaneHolders holders{navigation, recordings, folders, *m_people, trash, m_deps.storage,
                              [this](const Recording &r, const QList<Recording> &ordered) {
                                  Qt::KeyboardModifiers modifiers;
                                  // The click callback brings no modifiers, so the keys are polled
                                  // when it runs. Additive selection is passed on as Ctrl and
                                  // range selection as Shift, and both can be set together.
                                  if (isAdditiveSelectionModifierPressed())
                                      modifiers |= Qt::ControlModifier;
                                  if (isRangeSelectionModifierPressed())
                                      modifiers |= Qt::ShiftModifier;
                                  m_selection->clickPodcast(r, ordered, modifiers);
                              }};
    holders.podcastMenu = [this](QWidget *context, const Recording &r, const QList<Recording> &ordered,
                                 const std::shared_ptr<QPointer<QWidget>> &anchor) {
        // The visible order goes along with the podcast, since the menu may act on the whole
        // selection and not just on the row under the pointer.
        return m_actions->menuActions(context, r, {.orderedVisible = ordered, .selectionAware = true, .targetKey = anchor});
    };
    m_middle = new MiddlePane(std::move(holders), nullptr, m_deps.time);
    middleRow->addWidget(m_middle);
    nav->addWidget(middleColumn);
    row->addWidget(m_navColumn);
    m_fade = new DetailPaneFade(m_deps.time);
    // The stretch gives the detail pane the width that the navigation column leaves.
    row->addWidget(m_fade, 1);

    // Import: the command, the sidebar row, the whole window as a drop
    // target and the two drag layers.
    m_import = new HomeImport(*this, tree, *m_selection, *m_menu, {m_deps.pickImportFile, m_deps.pickerDirectories, m_deps.importFile},
                              this);
    m_importRow = new SidebarImportRow(
        [guard] {
            if (guard)
                guard->m_import->importAudioFile(guard.get()); // not awaited
        },
        nullptr, m_deps.time);
    // Set by hand because onRecordings updates the row only from the next change on.
    m_importRow->setImportStarting(recordings.state().isImportStarting);
    m_sidebar->setImportRow(new ui::OnboardingTarget(QStringLiteral("home.upload"), m_importRow));
    ImportDropTarget::Config drop;
    // The target and both layers share this holder; with separate holders the highlight would not
    // follow the drag.
    drop.region = m_dropRegion;
    drop.navColumn = m_navColumn;
    // The gate asks for the state at the moment of the drag, so a dialog opened or an import
    // started since then counts.
    drop.gate = [this] { return m_import->dropGate(); };
    drop.onDrop = [this](ImportDropOutcome outcome) { return m_import->handleDrop(std::move(outcome)); };
    drop.onFailure = [](const QString &error) { HomeImport::showImportError(error); };
    m_dropTarget = new ImportDropTarget(this, std::move(drop));
    m_navDropLayer = new ImportDropLayer(this, middleColumn, new ImportDropOutline, m_deps.time);
    m_navDropLayer->setObjectName(QStringLiteral("home-nav-drop-layer"));
    m_detailDropLayer = new ImportDropLayer(this, m_fade, makeDetailDropLayerContent(), m_deps.time);
    m_detailDropLayer->setObjectName(QStringLiteral("home-detail-drop-layer"));
    connect(m_dropRegion, &ImportDropRegionHolder::changed, this, [this] { syncDropLayers(); });

    // The four listeners of the selection rules, and the pane's own.
    m_previousWatched = recordings.state().watchedPodcasts;
    // These snapshots are the "previous" side of the first comparison. Left empty, the first
    // change would make all existing podcasts, trash entries and contacts look newly arrived to
    // the selection rules.
    m_previousTrash = trash.state();
    if (m_deps.contacts)
        m_previousContacts = m_deps.contacts->contacts();
    navigation.listen(this, [this](const NavigationState &) { onNavigation(); });
    recordings.listen(this, [this](const RecordingState &) { onRecordings(); });
    trash.listen(this, [this](const TrashState &) { onTrash(); });
    detailPane.listen(this, [this](const auto &) { rebuildDetailPane(); });
    // Without a contacts holder the page works with no selected person, and the uses of it
    // elsewhere test for null.
    if (m_deps.contacts)
        connect(m_deps.contacts, &HomeContacts::changed, this, &HomePage::onContacts);
    if (m_deps.account) {
        m_deps.account->listen(this, [this](const AccountState &) { onAccount(); });
        // Run once by hand, so the sidebar shows the account without waiting for its next change.
        onAccount();
    }
    publishRecentlyOpened();
    // Despite its name this also gives the sidebar its navigation state, which is why it runs here
    // and in onNavigation.
    onTrash();
    rebuildDetailPane();

    // 7. The menu bar reads this window's commands after its first frame
    // (showEvent): a window made ahead, still hidden, offers none.
}

HomePage::~HomePage()
{
    m_dropRegion->blockSignals(true); // the layers go before the drop target
    // Application events must stop arriving here before the members that eventFilter uses are torn
    // down.
    qApp->removeEventFilter(this);
    // Leaves the slot alone if another window's controller is in it, or if this page was never
    // shown and so never offered its own.
    HomeMenuRegistry::instance().clearIfCurrent(m_menu);
}

bool HomePage::gathered() const { return m_tree.recordings().hasList(); }

void HomePage::whenGathered(QObject *context, std::function<void()> done)
{
    // Waits for the next arrival, even if a list is already there, so callers ask gathered()
    // first. The callback runs at most once and is dropped if the context is destroyed before
    // that.
    connect(&m_tree.recordings(), &RecordingCubit::listArrived, context, std::move(done), Qt::SingleShotConnection);
}

void HomePage::onNavigation()
{
    // The selection is adjusted before the pane is rebuilt; the other way round the pane would be
    // chosen from the old section's selection.
    m_selection->syncForNavigation(m_tree.navigation().state());
    onTrash();
    rebuildDetailPane();
}

void HomePage::onRecordings()
{
    const RecordingState &state = m_tree.recordings().state();
    // The new list is stored before the rules run, so a nested call that they cause compares with
    // this list and not with the older one.
    const QList<Recording> previous = std::exchange(m_previousWatched, state.watchedPodcasts);
    m_selection->onRecordings(previous, state);
    // Both the command and the sidebar row follow isImportStarting, so they have to be updated
    // together.
    m_import->syncImportCommand();
    m_importRow->setImportStarting(state.isImportStarting);
    publishRecentlyOpened();
    rebuildDetailPane();
}

void HomePage::onTrash()
{
    const TrashState &state = m_tree.trash().state();
    // The rules run only when the set of ids differs. A change of isEmptying alone, for example,
    // refreshes the snapshot and the sidebar but leaves the selection as it is.
    if (HomeSelection::trashIdsChanged(m_previousTrash, state)) {
        const TrashState previous = std::exchange(m_previousTrash, state);
        m_selection->onTrash(previous, state);
    } else {
        m_previousTrash = state;
    }
    // Starts from the sidebar's present state and replaces only the fields handled here, because
    // onAccount fills the others in the same struct.
    HomeSidebarState sidebar = m_sidebar->state();
    sidebar.navigation = m_tree.navigation().state();
    sidebar.trashEmpty = state.isEmpty();
    sidebar.trashEmptying = state.isEmptying;
    m_sidebar->setState(std::move(sidebar));
}

void HomePage::onAccount()
{
    const AccountState &account = m_deps.account->state();
    HomeSidebarState sidebar = m_sidebar->state();
    sidebar.userName = account.displayName.isEmpty() ? QStringLiteral("User") : account.displayName;
    sidebar.avatarPath = account.avatarPath;
    // A missing or unreadable colour string gives an invalid QColor, and the line below then takes
    // the default from a fresh HomeSidebarState.
    const QColor colour(account.contact && account.contact->color ? *account.contact->color : QString());
    sidebar.avatarColour = colour.isValid() ? colour : HomeSidebarState{}.avatarColour;
    m_sidebar->setState(std::move(sidebar));
}

void HomePage::onContacts()
{
    // The contacts holder is not tested here, since this slot is connected only when there is one.
    const QList<Contact> previous = std::exchange(m_previousContacts, m_deps.contacts->contacts());
    m_selection->onContacts(previous);
    rebuildDetailPane();
}

// Resolves the choice and key for the current state and compares them with what is shown. There
// are three results: nothing to do, the same details page kept under the key, or new content built
// by the fade's callback. Any input that resolveDetailPane reads has to lead here when it changes,
// or the pane goes stale.
void HomePage::rebuildDetailPane()
{
    // Runs on each way out, including the early returns, because the detail layer depends on
    // m_choice as well as on the drag region.
    const auto syncLayers = qScopeGuard([this] { syncDropLayers(); });
    const NavigationState navigation = m_tree.navigation().state();
    const RecordingState &recordings = m_tree.recordings().state();
    const auto top = m_tree.detailPane().state().top();
    std::optional<Contact> contact = m_deps.contacts ? m_deps.contacts->selectedContact() : std::nullopt;
    const std::optional<QString> contactId = contact ? std::optional<QString>(contact->id) : std::nullopt;

    DetailPaneInputs in;
    in.navigation = navigation;
    in.top = top;
    in.selectedPodcast = recordings.selectedPodcast;
    in.selectedContactId = contactId;
    in.paneHasPodcasts = paneHasPodcasts(navigation, recordings);
    // Only the watched list is searched, so an override for a podcast outside it has no status and
    // gets the processing view.
    in.statusOf = [&recordings](const QString &id) -> std::optional<RecordingStatus> {
        for (const Recording &r : recordings.watchedPodcasts)
            if (r.id == id)
                return r.status;
        return std::nullopt;
    };
    const DetailPaneChoice choice = resolveDetailPane(in);
    const QString key = detailPaneSelectionKey(navigation, top, contactId, recordings.selectedPodcast);
    // The key alone is not enough: when the selected podcast p1 goes from processing to ready, the
    // key stays "podcast-p1" while the kind changes, and the pane has to be replaced.
    if (m_hasChoice && choice == m_choice && key == m_fade->key())
        return; // the content follows the holders itself
    // True when the same podcast or person is shown by another kind of pane. Settings pages and
    // empty panes have no id and so never match.
    const bool sameContent = m_hasChoice && choice.id == m_choice.id && !choice.id.isEmpty()
                             && key == m_fade->key();
    m_choice = choice;
    m_hasChoice = true;
    // The same podcast's details page (and its editing session) stays while
    // it is still shown for the new choice.
    if (sameContent && qobject_cast<PodcastDetailsPage *>(m_fade->content())
        && choice.kind == DetailPaneKind::podcastDetails) {
        m_fade->showContent(key, m_fade->content());
        return;
    }
    // The choice is captured by value, so the builder makes the pane that belongs to this key even
    // if m_choice has moved on by the time it runs.
    m_fade->showContentWhenPainted(key, [this, choice] { return buildDetailContent(choice); });
}

QWidget *HomePage::buildDetailContent(const DetailPaneChoice &choice)
{
    RecordingCubit &recordings = m_tree.recordings();
    // Prefers the selected copy, then the watched list. For an unknown id it returns a Recording
    // with nothing but the id set, so a view can still be built.
    const auto recordingById = [&recordings](const QString &id) {
        const RecordingState &s = recordings.state();
        if (s.selectedPodcast && s.selectedPodcast->id == id)
            return *s.selectedPodcast;
        for (const Recording &r : s.watchedPodcasts)
            if (r.id == id)
                return r;
        Recording unknown;
        unknown.id = id;
        return unknown;
    };
    switch (choice.kind) {
    case DetailPaneKind::podcastProcessing:
    case DetailPaneKind::overrideProcessing:
        return new RecordingProcessingView(recordingById(choice.id), {*m_actions}, nullptr, m_deps.time);
    case DetailPaneKind::podcastDetails:
    case DetailPaneKind::overrideDetails: {
        std::function<void()> onBack;
        // Only an override gets a back action. Popping it changes the override stack, and the
        // listener on that cubit then rebuilds this pane.
        if (choice.kind == DetailPaneKind::overrideDetails) {
            DetailPaneCubit *pane = &m_tree.detailPane();
            onBack = [pane] { pane->pop(); };
        }
        PodcastDetailsDependencies details{m_deps.time};
        // The page's shared actions and people holders go in first, so configurePodcastDetails can
        // still replace them.
        details.actions = m_actions.get();
        details.people = *m_people;
        if (m_deps.configurePodcastDetails)
            m_deps.configurePodcastDetails(details);
        return new PodcastDetailsPage(m_tree, recordingById(choice.id), std::move(onBack), std::move(details));
    }
    case DetailPaneKind::contact:
    case DetailPaneKind::overrideContact: {
        // The first match wins: the selected person, then the full list, then the trash. The trash
        // comes last so that a deleted person can still be opened, and it is the only source when
        // there is no contacts holder.
        std::optional<Contact> contact;
        if (m_deps.contacts) {
            const auto selected = m_deps.contacts->selectedContact();
            if (selected && selected->id == choice.id)
                contact = selected;
            for (const Contact &c : m_deps.contacts->contacts())
                if (!contact && c.id == choice.id)
                    contact = c;
        }
        for (const Contact &c : m_tree.trash().state().contacts)
            if (!contact && c.id == choice.id)
                contact = c;
        if (contact) {
            std::function<void()> onBack;
            if (choice.kind == DetailPaneKind::overrideContact) {
                DetailPaneCubit *pane = &m_tree.detailPane();
                onBack = [pane] { pane->pop(); };
            }
            return new ContactDetailPage(*m_people, *contact, std::move(onBack), nullptr, m_deps.time);
        }
        break; // a person no longer known: the empty pane
    }
    case DetailPaneKind::importDropZone: {
        // The persistent zone follows the drag and the import command.
        auto *zone = new ImportDropZone(
            {m_dropRegion->value() == ImportDropRegion::mainContent, m_menu->importCommand(), true});
        // The zone is the context of both connections, so they end with it when the pane is
        // replaced.
        connect(m_dropRegion, &ImportDropRegionHolder::changed, zone,
                [zone](ImportDropRegion region) { zone->setHighlighted(region == ImportDropRegion::mainContent); });
        // The constructor received the current command; this follows later changes, such as its
        // withdrawal while an import is starting.
        connect(m_menu, &HomeMenuController::changed, zone, [this, zone] { zone->setOnImport(m_menu->importCommand()); });
        return zone;
    }
    case DetailPaneKind::settingsPage:
        return buildSettingsPage(choice.settingsKey,
                                 SettingsPageHolders::of(m_tree, m_deps.time, m_people.get(), m_actions.get()));
    case DetailPaneKind::overrideEmpty:
    case DetailPaneKind::empty:
        break;
    }
    return emptyPane(QStringLiteral("EmptyDetailPane"));
}

void HomePage::syncDropLayers()
{
    if (!m_navDropLayer || !m_detailDropLayer)
        return;
    // The region has a single value, so at most one of the two layers is on.
    const ImportDropRegion region = m_dropRegion->value();
    m_navDropLayer->setOn(region == ImportDropRegion::navColumn);
    // The persistent drop zone highlights itself instead.
    const bool persistentZone = m_hasChoice && m_choice.kind == DetailPaneKind::importDropZone;
    m_detailDropLayer->setOn(region == ImportDropRegion::mainContent && !persistentZone);
}

void HomePage::publishRecentlyOpened()
{
    // The result depends on the stored ids and on the watched list, so both the store's signal and
    // onRecordings lead here. The controller drops a list that does not differ.
    m_menu->setRecentlyOpened(
        recentlyOpenedPodcasts(RecentlyOpenedStore::instance().ids(), m_tree.recordings().state().watchedPodcasts));
}

QCoro::Task<void> HomePage::confirmEmptyTrash()
{
    const LiveGuard guard(this);
    TrashCubit *trash = &m_tree.trash();
    // People and podcasts are counted together: two recordings and one contact read as "3 items".
    // The number is taken before the question is asked and does not change while the sheet is
    // open.
    const int count = int(trash->state().recordings.size() + trash->state().contacts.size());
    if (count == 0)
        co_return;
    const QString description = QStringLiteral("This will permanently delete ")
                                + (count == 1 ? QStringLiteral("1 item") : QString::number(count) + QStringLiteral(" items"))
                                + QStringLiteral(". This action cannot be undone.");
    ConfirmSheetOptions options;
    options.isDestructive = true;
    const std::optional<bool> answer = co_await UIHelpers::showConfirmBottomSheet(
        this, QStringLiteral("Empty Recently Deleted?"), description, QStringLiteral("Empty"), std::move(options));
    // The answer is optional, and an absent one is unequal to true, so a sheet closed without an
    // answer deletes nothing.
    if (!guard || answer != true)
        co_return;
    co_await trash->emptyTrash();
    // Emptying is a second wait in which the page can close, so the guard is tested again before
    // the selection is touched.
    if (!guard)
        co_return;
    guard->m_selection->afterTrashEmptied();
}

void HomePage::openCommandPalette()
{
    // The palette opens over whichever page is on top: under the editor this
    // page is hidden, and a hidden context shows nothing.
    if (m_deps.openCommandPalette)
        m_deps.openCommandPalette(isVisible() ? static_cast<QWidget *>(this) : window());
}

// Installed on the application, so it sees the events of all its objects. Keys are taken only from
// widgets in this page's own window, which leaves separate dialogs and other windows alone.
bool HomePage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->window() == window()) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Ctrl+P, whatever other modifiers are held.
        if (key->key() == Qt::Key_P && key->modifiers().testFlag(Qt::ControlModifier)) {
            openCommandPalette();
            // Returning true swallows the key, so the focused control does not also receive it.
            return true;
        }
        // Tab from a control of the window outside the panes (the feedback
        // button, the tour's bubble) goes on in the window's reading order,
        // back into the panes; a modal layer or a popup keeps its own Tab.
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        // Qt offers an ignored key press to the parent widgets in turn, and each passes through
        // here; comparing with the focus widget makes a Tab count once. Shift+Tab may arrive as
        // Key_Backtab or as Key_Tab with Shift, and the call below treats both as backwards.
        auto *widget = static_cast<QWidget *>(watched);
        const ui::OverlayHost *overlays = ui::OverlayHost::of(this);
        if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
            widget == QApplication::focusWidget() && isVisible() && !isAncestorOf(widget) &&
            !QApplication::activePopupWidget() && !(overlays && overlays->topModal()))
            return focusNextPrevChild(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
    }
    return QWidget::eventFilter(watched, event);
}

// Works in three stages: it rescues the keys from a control that has been hidden, continues inside
// the widget that took them over, and otherwise follows the window's reading order through
// sidebar, middle column and detail pane. Returning true tells Qt that the focus has been dealt
// with.
bool HomePage::focusNextPrevChild(bool next)
{
    QWidget *focus = QApplication::focusWidget();
    // A control with the keys that is hidden (its page replaced, after a
    // click as often as not) has Qt hand the keys on as if Tab had been
    // pressed, and the next stop would show its ring. The keys stay with the
    // nearest part still shown instead, the pane that takes the new page,
    // which draws nothing for them; Tab goes on from there into that pane.
    if (focus && !focus->isVisible() && isAncestorOf(focus)) {
        // Climbs to the nearest visible ancestor but no further than this page. If the page itself
        // is hidden, no holder qualifies and the normal order below applies.
        QWidget *holder = focus->parentWidget();
        while (holder && holder != this && !holder->isVisible())
            holder = holder->parentWidget();
        if (holder && holder->isVisible()) {
            // Remembered so that the next Tab starts inside this widget instead of moving on past
            // it.
            m_keysHolder = holder;
            holder->setFocus(Qt::MouseFocusReason);
            return true;
        }
    }
    if (focus && focus == m_keysHolder)
        if (QWidget *inside = ui::nextInReadingOrder(focus, {}, nullptr, next)) {
            // Reached on the Tab after a rescue. If the holder has nothing to focus inside, the
            // search goes on in the window's order.
            inside->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    // Found by the object name set in the constructor, so the two strings have to match.
    QWidget *middle = m_navColumn ? m_navColumn->findChild<QWidget *>(QStringLiteral("home-middle-column")) : nullptr;
    // The window's other controls (the tour's bubble, the feedback button)
    // follow the three panes.
    QWidget *target = ui::nextInReadingOrder(window(), {m_sidebar, middle, m_fade}, QApplication::focusWidget(), next);
    // With no stop in the reading order, Qt's own focus chain decides.
    if (!target)
        return QWidget::focusNextPrevChild(next);
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void HomePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show offers the menu. Showing the page again later does not take the slot
    // back from another window.
    if (std::exchange(m_menuOffered, true))
        return;
    const LiveGuard guard(this);
    // Waits for the first frame, by which time the page may have been closed; the guard keeps a
    // dead page's controller out of the registry.
    FrameScheduler::instance().addPostFrameCallback(
        [guard] {
            if (guard)
                HomeMenuRegistry::instance().setController(guard->m_menu);
        },
        this);
}

void HomePage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Paints the window's base colour behind the panes, looked up on each paint so that it follows
    // the current theme.
    p.fillRect(rect(), AppColorsContext::colors(this).surface0);
}

} // namespace corvane

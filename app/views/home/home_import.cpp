/*
 * Brings one file from a picker or a drop into the recordings holder and reports failures as
 * toasts. importAudioFile asks for a path, remembers its folder and checks the file name;
 * handleDrop starts from an outcome that is already classified; both end in startImport, which
 * fixes the destination folder. The command on the menu controller doubles as the busy flag:
 * syncImportCommand withdraws it while an import is starting, and dropGate refuses drops while it
 * is absent. The page can close during a wait, so members are used afterwards only behind a
 * LiveGuard test.
 */
#include "app/views/home/home_import.h"

#include "app/l10n/app_localizations.h"
#include "app/services/preferences/picker_directory_store.h"
#include "app/state/app_state_tree.h"
#include "app/state/library/recording_cubit.h"
#include "app/state/navigation_cubit.h"
#include "app/utils/describe_error.h"
#include "app/utils/import_formats.h"
#include "app/views/home/home_menu_controller.h"
#include "app/views/home/home_selection.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/views/vesk_toast.h"
#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QVariantMap>

namespace corvane {

using namespace ui;

ImportFilePickFn platformImportFilePicker()
{
    return [](QWidget *context, std::optional<QString> startFolder) -> QCoro::Task<std::optional<QString>> {
        const platform::ChannelRegistry &registry = platform::ChannelRegistry::instance();
        QString path;
        if (registry.hasChannel(platform::channels::filePicker)) {
            QVariantMap args;
            if (startFolder)
                args.insert(QStringLiteral("initialDirectory"), *startFolder);
            auto picking = registry.invoke(platform::channels::filePicker, QStringLiteral("pickFile"), args);
            const QVariant answer = co_await std::move(picking);
            // An invalid answer converts to an empty string, which counts below as nothing chosen.
            path = answer.toString();
        } else {
            // The static Qt dialog blocks here until it is closed and returns an empty string on
            // cancel.
            path = QFileDialog::getOpenFileName(context, QString(), startFolder.value_or(QString()));
        }
        if (path.isEmpty())
            co_return std::nullopt;
        co_return path;
    };
}

HomeImport::HomeImport(QWidget &page, AppStateTree &tree, HomeSelection &selection, HomeMenuController &menu,
                       Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_page(&page)
    , m_tree(tree)
    , m_selection(selection)
    , m_menu(menu)
    , m_deps(std::move(dependencies))
{
    // Filled in once here, so importAudioFile can call the picker without testing it.
    if (!m_deps.pickFile)
        m_deps.pickFile = platformImportFilePicker();
    // Publishes the first command; afterwards the owner has to call this whenever the recordings
    // state changes.
    syncImportCommand();
}

HomeImport::~HomeImport() = default;

PickerDirectoryStore &HomeImport::pickerDirectories()
{
    if (m_deps.pickerDirectories)
        return *m_deps.pickerDirectories;
    // The fallback store is made on first use and then kept, so later calls see the same
    // remembered folders.
    if (!m_ownDirectories)
        m_ownDirectories = std::make_unique<PickerDirectoryStore>();
    return *m_ownDirectories;
}

std::function<void()> HomeImport::importCommand()
{
    // Built once and handed out as copies. A copy that a menu or view still holds after this
    // object is gone finds the guard empty and does nothing.
    if (!m_command) {
        const LiveGuard guard(this);
        m_command = [guard] {
            if (guard)
                guard->importAudioFile(guard->m_page); // not awaited: a menu item cannot wait
        };
    }
    return m_command;
}

void HomeImport::syncImportCommand()
{
    // An empty command is what the menu and dropGate read as "busy".
    m_menu.setImportCommand(m_tree.recordings().state().isImportStarting ? HomeMenuController::Command{}
                                                                          : importCommand());
}

void HomeImport::showImportError(const QString &error)
{
    VeskToastOptions options;
    options.type = VeskToastType::error;
    VeskToast::show(AppLocalizations::of().importAudioError(error), std::move(options));
}

void HomeImport::showUnsupportedFileToast() const
{
    const ToastText text = importUnsupportedFileTypeToast(AppLocalizations::of(m_page));
    VeskToastOptions options;
    options.type = VeskToastType::error;
    options.title = text.title;
    VeskToast::show(text.message, std::move(options));
}

QCoro::Task<void> HomeImport::importAudioFile(QPointer<QWidget> context)
{
    const LiveGuard self(this);
    QString failure;
    try {
        PickerDirectoryStore &directories = pickerDirectories();
        auto resolving = directories.resolve(PickerScope::mediaImport);
        const std::optional<QString> start = co_await std::move(resolving);
        // The guard covers this object; the asking view is tested separately, because either can
        // go first.
        if (!self)
            co_return;
        auto picking = m_deps.pickFile(context, start);
        const std::optional<QString> picked = co_await std::move(picking);
        if (!self || !picked || picked->isEmpty())
            co_return;
        // Before the extension check: an unsupported file still moves the
        // folder the next picker opens in.
        pickerDirectories().rememberFile(PickerScope::mediaImport, *picked);
        // With the asking view gone the import is given up, although the folder has been
        // remembered by now.
        if (!context)
            co_return;
        if (!isSupportedImportFile(QFileInfo(*picked).fileName())) {
            showUnsupportedFileToast();
            co_return;
        }
        auto starting = startImport(context, *picked);
        co_await std::move(starting);
        co_return;
    } catch (...) {
        // The text is taken while the exception is still current; the toast follows outside the
        // handler, once the object, the view and the page are known to be alive.
        failure = describeError(std::current_exception());
    }
    if (self && context && self->m_page)
        showImportError(failure);
}

QCoro::Task<void> HomeImport::startImport(QPointer<QWidget> context, QString path)
{
    const LiveGuard guard(this);
    const NavigationState navigation = m_tree.navigation().state();
    // Read before the import begins, so moving to another folder while it runs does not change
    // where the podcast goes. Outside a folder section the podcast stays unfiled, even if a folder
    // id lingers in the state.
    const std::optional<QString> folderId =
        navigation.section == NavigationSection::folder ? navigation.folderId : std::nullopt;
    NavigationCubit *nav = &m_tree.navigation();
    RecordingCubit *recordings = &m_tree.recordings();
    HomeSelection *selection = &m_selection;
    QPointer<QWidget> page = m_page;
    // Captures pointers instead of this and tests the page first: once the page is gone, the
    // selection behind the pointer must not be touched.
    auto onFirstVisible = [page, folderId, nav, recordings, selection] {
        if (!page)
            return;
        if (!folderId) {
            // Set before navigating, because the page's navigation listener runs the selection
            // rules.
            selection->setKeepSelection();
            nav->navigateToPodcasts();
            return;
        }
        // Relies on the new podcast being the selected one when this runs; with nothing selected,
        // the folder is merely opened.
        if (const auto &selected = recordings->state().selectedPodcast)
            recordings->updateRecordingFolder(selected->id, folderId); // not awaited
        nav->navigateToFolder(*folderId);
    };
    if (m_deps.importFile) {
        auto importing = m_deps.importFile(context, path, std::move(onFirstVisible));
        co_await std::move(importing);
    } else {
        auto importing = recordings->createFromAudioFile(context, path, std::move(onFirstVisible));
        co_await std::move(importing);
    }
}

bool HomeImport::pageIsCurrent() const
{
    // Hidden pages and application-modal widgets are ruled out first; the checks below deal with
    // routes and dialogs stacked inside a window that is itself visible.
    QWidget *page = m_page;
    if (!page || !page->isVisible() || QApplication::activeModalWidget())
        return false;
    // Every navigator on the way up shows the branch that holds the page.
    for (QWidget *child = page, *parent = page->parentWidget(); parent;
         child = parent, parent = parent->parentWidget()) {
        // The child trails the parent by one step, so at a RouteView it is the branch through
        // which the page was reached. Another current page there means this one is covered; a view
        // without a current page is passed over.
        if (auto *routes = qobject_cast<RouteView *>(parent))
            if (routes->currentPage() && routes->currentPage() != child)
                return false;
    }
    if (OverlayHost *overlay = OverlayHost::of(page))
        if (!overlay->entries(OverlayLayer::dialog).empty())
            return false;
    return true;
}

// The first matching reason wins, and the order decides what the user is told: a drop in the
// profile section under an open dialog gives obscured, which handleDrop passes over silently, not
// wrongSection with its toast.
std::optional<ImportDropRefusal> HomeImport::dropGate() const
{
    if (!pageIsCurrent())
        return ImportDropRefusal::obscured;
    const NavigationSection section = m_tree.navigation().state().section;
    if (section != NavigationSection::podcasts && section != NavigationSection::folder)
        return ImportDropRefusal::wrongSection;
    if (!m_menu.importCommand())
        return ImportDropRefusal::importBusy;
    return std::nullopt;
}

QCoro::Task<void> HomeImport::handleDrop(ImportDropOutcome outcome)
{
    const LiveGuard self(this);
    if (!m_page)
        co_return;
    const auto info = [](const QString &message, VeskToastType type) {
        VeskToastOptions options;
        options.type = type;
        VeskToast::show(message, std::move(options));
    };
    if (const auto *refused = std::get_if<ImportDropRefused>(&outcome)) {
        switch (refused->refusal) {
        // No toast here: something else is in front of the page.
        case ImportDropRefusal::obscured: break;
        case ImportDropRefusal::wrongSection:
            info(QStringLiteral("Go to Podcasts to import a file."), VeskToastType::info);
            break;
        case ImportDropRefusal::importBusy:
            info(QStringLiteral("An import is already starting."), VeskToastType::info);
            break;
        }
        co_return;
    }
    if (std::holds_alternative<ImportDropOnlyFolders>(outcome)) {
        info(QStringLiteral("Drop a file, not a folder."), VeskToastType::error);
        co_return;
    }
    if (std::holds_alternative<ImportDropTooManyFiles>(outcome)) {
        info(QStringLiteral("Drop one file at a time."), VeskToastType::error);
        co_return;
    }
    if (std::holds_alternative<ImportDropUnsupported>(outcome)) {
        showUnsupportedFileToast();
        co_return;
    }
    const auto *accepted = std::get_if<ImportDropAccepted>(&outcome);
    if (!accepted)
        co_return; // nothing usable was dropped
    // Unsupported files were turned away above, so unlike importAudioFile this path does not test
    // the name again.
    const QString path = accepted->path;
    QString failure;
    try {
        pickerDirectories().rememberFile(PickerScope::mediaImport, path);
        auto starting = startImport(m_page, path);
        co_await std::move(starting);
        co_return;
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (self && self->m_page)
        showImportError(failure);
}

} // namespace corvane

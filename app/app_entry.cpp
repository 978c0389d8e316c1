/*
 * Wires the process-wide services into the start-up sequence and hands control to it. startApp()
 * fills one environment of callbacks, gives it to AppStartup and may return while that coroutine
 * is still waiting, so whatever the callbacks use must outlive the function: hence the objects
 * made with new and kept, and the references to shared instances. The state tree and the root view
 * are built later, inside showRootView.
 */
#include "app/app_entry.h"

#include "app/app.h"
#include "app/app_config.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/main.h"
#include "app/services/performance_service.h"
#include "app/services/preferences/preferences_store.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/engine/vesk_editor_service.h"
#include "app/services/quit/app_quit_sequence.h"
#include "app/services/storage/app_paths.h"
#include "app/services/storage/deferred_delete.h"
#include "app/services/storage/storage_root_reset.h"
#include "app/services/version_check/version_check_service.h"
#include "app/state/app_state_tree.h"
#include "app/state/power_sync_cubit.h"
#include "app/state/recording/editor_saved_files_writer.h"
#include "app/state/theme_cubit.h"
#include "app/utils/after_paint.h"
#include "app/views/app_style.h"
#include "app/views/common/beta_feedback_fab.h"
#include "app/views/common/import_notices_view.h"
#include "app/views/home/home_page.h"
#include "auth_desktop/src/vesk_auth_client.h"
#include "desktop_windowing/vesk_desktop_windowing.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/views/vesk_icon.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QVBoxLayout>

#ifndef CORVANE_BUILD_PROVENANCE
#define CORVANE_BUILD_PROVENANCE "0"
#endif

namespace corvane {

namespace {

VersionCheckService &versionCheckService()
{
    // Lives as long as the process.
    static auto *service = new VersionCheckService({
        QUrl(AppConfig::versionUrl()),
        // The check at start asks once the window has shown its first frame:
        // the request is not part of what that frame needs.
        [painted = std::make_shared<bool>(false)]() -> QCoro::Task<QString> {
            // Calls made once the flag is set go straight to the version. The flag is set after
            // the wait, so a call arriving during it waits for a paint as well. It is read through
            // the lambda's capture after resuming, so the lambda must still exist then.
            if (!*painted) {
                co_await afterNextPaint(std::chrono::milliseconds(100));
                *painted = true;
            }
            co_return co_await AppVersion::ensure();
        },
        &AppStartup::reportVersionCheckError,
        nullptr,
    });
    return *service;
}

std::unique_ptr<AppStateTree> makeStateTree()
{
    AppStateTree::Dependencies deps;
    deps.versionChecker = &versionCheckService();
    deps.activatePalette = [](ThemeColour colour) {
        const auto &all = ui::BrandThemePalette::all();
        // The enumerator's number is the position in the palette list, so both orders have to
        // match. A number past the end takes blue instead of reading outside the list.
        const auto index = static_cast<std::size_t>(colour);
        ui::BrandThemePalette::activate(index < all.size() ? all[index] : ui::BrandThemePalette::blue());
    };
    // While the database opens the UI thread waits: it prepares the text and
    // the icons of the home window, the screen a signed-in user sees next
    // (with the feedback button over it).
    deps.createSyncSession = [] {
        return createAppPowerSyncCubit([] {
            ui::warmUpTextStyles(HomePage::firstFrameTextStyles());
            ui::IconCache::warmUp(HomePage::firstFrameIcons() << BetaFeedbackFab::icon);
        });
    };
    deps.importNotices = std::make_shared<ImportNoticesView>();
    return std::make_unique<AppStateTree>(std::move(deps));
}

} // namespace

namespace {

// The storage-root reset reads and clears the preferences through this view
// of the application's store; failures become answers, never exceptions.
class ResetPreferencesView final : public ResetPreferencesStore {
public:
    // Keeps a reference, so the store has to outlive this view.
    explicit ResetPreferencesView(PreferencesStore &store) : m_store(store) {}
    std::optional<QString> getString(const QString &key) override { return m_store.getString(key); }
    bool clear() override
    {
        // Only PreferencesError becomes false; an exception of another type still reaches the
        // caller.
        try {
            m_store.clear();
            return true;
        } catch (const PreferencesError &) {
            return false;
        }
    }
    bool setString(const QString &key, const QString &value) override
    {
        try {
            m_store.setString(key, value);
            return true;
        } catch (const PreferencesError &) {
            return false;
        }
    }

private:
    PreferencesStore &m_store;
};

// Handed to the reset inside a lambda, so this path asks for the default store when the reset
// wants it, not while startApp() runs.
std::shared_ptr<ResetPreferencesStore> preferencesForStorageReset()
{
    return std::make_shared<ResetPreferencesView>(defaultPreferencesStore());
}

} // namespace

void startApp(QMainWindow &mainWindow)
{
    // While the window is made, a worker draws a first glyph for it.
    ui::warmUpTextRendering();
    // Before the menu bar exists: building it asks the style for its icons.
    installAppStyle();

    // Everything set up here lives until the process ends.
    auto *crashReporter = new platform::CrashReporter(Clock::system(), TimerFactory::system());
    platform::CrashReporter::setShared(crashReporter);

    AppQuitSequence &quit = AppQuitSequence::instance();
    quit.setTelemetry(new PerformanceQuitTelemetry(PerformanceService::instance()));
    quit.setEngineDisposer([]() { return EditorHandleInvalidator::disposeAll(); });

    VeskDesktopWindowing &windowing = veskDesktopWindowing();
    QMainWindow *window = &mainWindow;

    AppStartup::Environment env;
    env.crashReporter = crashReporter;
    env.windowing = &windowing;
    env.quitSequence = &quit;
    env.buildProvenance = QStringLiteral(CORVANE_BUILD_PROVENANCE);
    env.editor.invalidateForRecording = &VeskEditorService::invalidateForRecording;
    env.editor.hasPendingChangesForRecording = &VeskEditorService::hasPendingChangesForRecording;
    env.editor.disposeIfHoldsRecording = &VeskEditorService::disposeIfHoldsRecording;
    env.editor.currentlyLoadedRecordingId = &VeskEditorService::currentlyLoadedRecordingId;
    env.editor.disposeSharedHandle = &VeskEditorService::disposeSharedHandle;
    env.editor.savedFilesPendingOrSaving = &EditorSavedFilesWriter::hasPendingOrSaving;
    env.engine.isInitialized = &VeskEditorRuntime::isInitialized;
    // The coroutine lambdas set on env capture nothing. A suspended coroutine does not keep its
    // lambda's captures alive, so what they need comes in as parameters or is fetched inside.
    env.engine.takeLastPanic = []() -> QCoro::Task<std::optional<QString>> {
        const auto message = co_await engine::takeLastPanic();
        co_return message ? std::optional<QString>(QString::fromStdString(*message)) : std::nullopt;
    };
    env.storage.resetLegacyRootInstallState = []() -> QCoro::Task<void> {
        co_await resetLegacyRootInstallState([] { return preferencesForStorageReset(); });
    };
    // The folder is taken by value: the coroutine frame then owns the text while the sweep is
    // suspended, where a reference could outlast the caller's string.
    env.storage.sweepDiscarded = [](QString folder) -> QCoro::Task<void> { co_await sweepDiscarded(folder); };
    env.storage.applicationSupportDirectory = [] { return AppPaths::root(); };
    env.initializeLoginClient = []() -> QCoro::Task<void> {
        std::shared_ptr<auth::VeskAuthClient> client = AppConfig::auth();
        co_await client->initialize({QStringLiteral("Corvane Studio")});
    };
    env.allowExit = [] { QCoreApplication::quit(); };
    // Can run after startApp() has returned. Capturing windowing and quit by reference binds to
    // the shared objects, not to the local names, and window is a plain pointer, so the caller
    // must keep the main window alive.
    env.showRootView = [window, &windowing, &quit](QWidget *box) {
        App::Environment appEnv;
        appEnv.tree = makeStateTree();
        appEnv.quitSequence = &quit;
        // QMainWindow creates the bar on the first request, so App gets a real one and measures
        // its menus.
        appEnv.menuBar = window->menuBar();
        appEnv.windowActions = AppStartup::gestureActions(windowing);
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout makes box the parent of App, and setCentralWidget() then gives box to the
        // window, so deleting the window deletes App too.
        layout->addWidget(new App(std::move(appEnv)));
        window->setCentralWidget(box);
    };

    auto *startup = new AppStartup(std::move(env));
    // The pointer is an argument, not a capture: the lambda is a temporary that is gone after this
    // statement, while parameters are copied into the coroutine frame. The body runs at once up to
    // its first suspension, and then startApp() returns.
    [](AppStartup *s) -> QCoro::Task<void> { co_await s->main(AppStartup::crashReportOptions()); }(startup);
}

void requestAppExit() { requestApplicationExit(); }

} // namespace corvane

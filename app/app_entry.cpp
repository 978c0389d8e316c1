#include "app/app_entry.h"

#include "app/app.h"
#include "app/app_config.h"
#include "app/main.h"
#include "app/services/performance_service.h"
#include "app/services/quit/app_quit_sequence.h"
#include "app/services/version_check/version_check_service.h"
#include "app/state/app_state_tree.h"
#include "app/state/power_sync_cubit.h"
#include "app/state/theme_cubit.h"
#include "auth_desktop/src/vesk_auth_client.h"
#include "desktop_windowing/vesk_desktop_windowing.h"
#include "editor_ui/tokens/brand_theme_palette.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QVBoxLayout>

#ifndef CORVANE_BUILD_PROVENANCE
#define CORVANE_BUILD_PROVENANCE "0"
#endif

namespace corvane {

namespace {

// The quit sequence's tracing, through the performance service.
class PerformanceQuitSpan final : public QuitSpan {
public:
    explicit PerformanceQuitSpan(std::shared_ptr<platform::CrashSpan> span) : m_span(std::move(span)) {}
    void setOk() override { m_status = platform::SpanStatus::Ok; }
    void setFailed(const QString &) override { m_status = platform::SpanStatus::InternalError; }
    void finish() override
    {
        if (m_span)
            m_span->finish(m_status);
    }

private:
    std::shared_ptr<platform::CrashSpan> m_span;
    platform::SpanStatus m_status = platform::SpanStatus::Ok;
};

class PerformanceQuitTransaction final : public QuitTransaction {
public:
    explicit PerformanceQuitTransaction(std::shared_ptr<platform::CrashTransaction> t) : m_transaction(std::move(t)) {}
    std::unique_ptr<QuitSpan> startChild(const QString &operation) override
    {
        return std::make_unique<PerformanceQuitSpan>(m_transaction->startChild(operation));
    }
    void setTag(const QString &key, const QString &value) override { m_transaction->setTag(key, value); }
    void finish() override { m_transaction->finish(); }

private:
    std::shared_ptr<platform::CrashTransaction> m_transaction;
};

class PerformanceQuitTelemetry final : public QuitTelemetry {
public:
    std::unique_ptr<QuitTransaction> startQuit(const QString &routeName) override
    {
        return std::make_unique<PerformanceQuitTransaction>(PerformanceService::instance().startQuit(routeName));
    }
    QCoro::Task<void> flushForQuit() override { co_await PerformanceService::instance().flushForQuit(); }
};

VersionCheckService &versionCheckService()
{
    // Lives as long as the process.
    static auto *service = new VersionCheckService({
        QUrl(AppConfig::versionUrl()),
        []() -> QCoro::Task<QString> { co_return co_await AppVersion::ensure(); },
        [](const QString &error, const QString &stackTrace) {
            if (auto *client = platform::CrashReporter::shared())
                client->captureException(std::make_exception_ptr(std::runtime_error(error.toStdString())), stackTrace,
                                         platform::CrashLevel::Error);
        },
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
        const auto index = static_cast<std::size_t>(colour);
        ui::BrandThemePalette::activate(index < all.size() ? all[index] : ui::BrandThemePalette::blue());
    };
    deps.createSyncSession = [] { return createAppPowerSyncCubit(); };
    return std::make_unique<AppStateTree>(std::move(deps));
}

} // namespace

void startApp(QMainWindow &mainWindow)
{
    // Everything set up here lives until the process ends.
    auto *crashReporter = new platform::CrashReporter(Clock::system(), TimerFactory::system());
    platform::CrashReporter::setShared(crashReporter);

    AppQuitSequence &quit = AppQuitSequence::instance();
    quit.setTelemetry(new PerformanceQuitTelemetry);
    quit.setEngineDisposer([]() { return EditorHandleInvalidator::disposeAll(); });

    VeskDesktopWindowing &windowing = veskDesktopWindowing();
    QMainWindow *window = &mainWindow;

    AppStartup::Environment env;
    env.crashReporter = crashReporter;
    env.windowing = &windowing;
    env.quitSequence = &quit;
    env.buildProvenance = QStringLiteral(CORVANE_BUILD_PROVENANCE);
    // The engine service, the engine runtime and the storage layout are not
    // part of the application yet: their hooks stay unset and do nothing.
    env.initializeLoginClient = []() -> QCoro::Task<void> {
        static std::shared_ptr<auth::VeskAuthClient> client =
            auth::createVeskAuthClient(AppConfig::auth0Domain(), AppConfig::auth0ClientId());
        co_await client->initialize({QStringLiteral("Corvane Studio")});
    };
    env.allowExit = [] { QCoreApplication::quit(); };
    env.showRootView = [window, &windowing, &quit](QWidget *box) {
        App::Environment appEnv;
        appEnv.tree = makeStateTree();
        appEnv.quitSequence = &quit;
        appEnv.menuBar = window->menuBar();
        appEnv.windowActions = AppStartup::gestureActions(windowing);
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new App(std::move(appEnv)));
        window->setCentralWidget(box);
    };

    auto *startup = new AppStartup(std::move(env));
    [](AppStartup *s) -> QCoro::Task<void> { co_await s->main(AppStartup::crashReportOptions()); }(startup);
}

void requestAppExit() { requestApplicationExit(); }

} // namespace corvane

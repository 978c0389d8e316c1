/*
 * Runs start-up as a chain of awaited steps and routes the ways the application can end. A throw
 * from an awaited step skips the remaining ones and ends in the catch of AppStartup::main, which
 * logs and reports it. Window close and exit request both lead to the same AppQuitSequence, under
 * different routes. The exit request travels through a process-wide handler slot, which setup
 * fills and the destructor clears. Work that nobody awaits, such as window gestures, the storage
 * sweep and poll ticks, catches its own errors.
 */
#include "app/main.h"

#include "app/services/storage/app_paths.h"

#include "app/app_config.h"
#include "app/services/app_logger.h"
#include "app/services/crash_identity.h"
#include "app/services/engine_report_fingerprint.h"
#include "app/services/performance_service.h"
#include "app/services/preferences/preferences_store.h"
#include "app/services/quit/app_quit_sequence.h"
#include "app/services/quit/bounded_wait.h"
#include "app/views/window_drag.h"
#include "desktop_windowing/vesk_desktop_windowing.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/utils/window_chrome.h"

#include <QCoreApplication>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <stdexcept>

namespace corvane {

namespace {

// Returns a reference so that setup and the destructor can assign to the slot. It is empty until
// setup reaches its last step, and requestApplicationExit treats empty as "quit directly".
std::function<QCoro::Task<void>()> &exitRequestHandler()
{
    static std::function<QCoro::Task<void>()> handler;
    return handler;
}

// Starts the work without waiting for it. The caller gets no result, so a standard exception is
// logged here instead of being lost with the discarded task.
void runDetached(std::function<QCoro::Task<void>()> body)
{
    // The body is passed as a parameter, not captured: a coroutine keeps its parameters in its own
    // frame, while captures live in the lambda object, a temporary that is gone after this
    // statement. Without this, resuming after a suspension would touch a dead closure.
    [](std::function<QCoro::Task<void>()> b) -> QCoro::Task<void> {
        try {
            co_await b();
        } catch (const std::exception &e) {
            AppLogger::warning(QStringLiteral("Window operation failed"), e);
        }
    }(std::move(body));
}

// The toolkit's keyboard source and the field whose assertion is benign.
const QString keyboardSourceFile = QStringLiteral("qxcbkeyboard.cpp");
// Matched together with the file name above; either one alone does not cause an event to be
// dropped.
const QString pressedKeysField = QStringLiteral("pressedKeys");

} // namespace

namespace {

// Holds the outcome until finish() sends it. The last setOk or setFailed wins, and a span finished
// without either counts as Ok. The failure text is not forwarded, just the InternalError status. A
// null span makes finish() do nothing.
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

// Wraps the crash-report transaction for the quit sequence. The pointer must not be null, because
// startChild, setTag and finish dereference it directly.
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

} // namespace

std::unique_ptr<QuitTransaction> PerformanceQuitTelemetry::startQuit(const QString &routeName)
{
    return std::make_unique<PerformanceQuitTransaction>(m_performance.startQuit(routeName));
}

QCoro::Task<void> PerformanceQuitTelemetry::flushForQuit() { co_await m_performance.flushForQuit(); }

// Returns without waiting for the handler, so the process is still running when this call ends.
void requestApplicationExit()
{
    // Works on a copy, so clearing the slot while the handler is running does not destroy the
    // function being executed.
    if (const auto handler = exitRequestHandler()) {
        [](std::function<QCoro::Task<void>()> h) -> QCoro::Task<void> { co_await h(); }(handler);
        return;
    }
    QCoreApplication::quit();
}

// The callbacks keep a plain pointer to the windowing object, which must therefore outlive them.
// The list is positional: drag, maximise toggle, minimise, close, resize. Edges are passed on as
// their flag bits, so top (1) plus left (2) arrives as 3.
WindowGestureActions AppStartup::gestureActions(VeskDesktopWindowing &windowing)
{
    VeskDesktopWindowing *w = &windowing;
    return {[w] { runDetached([w] { return w->startWindowDrag(); }); },
            [w] { runDetached([w] { return w->toggleMaximize(); }); },
            [w] { runDetached([w] { return w->minimize(); }); },
            [w] { runDetached([w] { return w->closeWindow(); }); },
            [w](Qt::Edges edges) { runDetached([w, edges] { return w->startWindowResize(int(edges)); }); }};
}

// Static, so it works without an AppStartup and uses the shared client; when there is none, the
// report is silently dropped. The text is wrapped in a runtime_error because captureException
// takes an exception pointer.
void AppStartup::reportVersionCheckError(const QString &error, const QString &stackTrace)
{
    if (auto *client = platform::CrashReporter::shared())
        client->captureException(std::make_exception_ptr(std::runtime_error(error.toStdString())), stackTrace,
                                 platform::CrashLevel::Error);
}

const QString AppStartup::enginePanicPrefix = QStringLiteral("Engine panic: ");
const QString AppStartup::enginePanicTag = QStringLiteral("engine_panic");

// Refuses to build without the two required parts and fills the clock, timers, preferences and
// quit sequence with defaults. Later code can thus use those six pointers unchecked, while the
// optional function members stay empty and are tested where they are called.
AppStartup::AppStartup(Environment environment)
    : m_env(std::move(environment))
{
    if (!m_env.crashReporter || !m_env.windowing)
        throw std::logic_error("AppStartup needs a crash-report client and the windowing module");
    if (!m_env.clock)
        m_env.clock = &Clock::system();
    if (!m_env.timers)
        m_env.timers = &TimerFactory::system();
    if (!m_env.preferences)
        m_env.preferences = &defaultPreferencesStore();
    if (!m_env.quitSequence)
        m_env.quitSequence = &AppQuitSequence::instance();
}

AppStartup::~AppStartup()
{
    // The handler refers to this start-up.
    if (m_exitHandlerInstalled)
        exitRequestHandler() = nullptr;
}

// Called before a step starts, so after a failure the last name received is the step that was
// running.
void AppStartup::trace(const QString &step)
{
    if (m_env.trace)
        m_env.trace(step);
}

// The release is read at the time of the call, so the application version has to be set
// beforehand.
platform::CrashReportOptions AppStartup::crashReportOptions()
{
    platform::CrashReportOptions options;
    options.projectAddress = AppConfig::crashReportAddress();
    options.environment = envName(AppConfig::environment());
    options.release = QCoreApplication::applicationVersion();
    options.tracesSampleRate = traceSampleRate;
    options.profilesSampleRate = profileSampleRate;
    options.beforeSend = &AppStartup::dropBenignKeyboardAssert;
    return options;
}

std::optional<platform::CrashEvent> AppStartup::dropBenignKeyboardAssert(platform::CrashEvent event,
                                                                         const platform::CrashHint &)
{
    QStringList exceptionTexts;
    for (const auto &exception : event.exceptions)
        exceptionTexts << exception.value;
    // Joins the texts so that the two names may come from different places, for example the file
    // in the throwable and the field in an exception value. The spaces keep two neighbouring texts
    // from forming a name across their border. The match is case-sensitive.
    const QString text = event.throwable + QLatin1Char(' ') + exceptionTexts.join(QLatin1Char(' '));
    if (text.contains(keyboardSourceFile) && text.contains(pressedKeysField))
        return std::nullopt;
    return event;
}

void AppStartup::recordUnhandled(std::exception_ptr error)
{
    AppLogger::error(QStringLiteral("Unhandled error"), error);
    m_env.crashReporter->captureException(error, {}, platform::CrashLevel::Error);
}

// The client is initialised before the try block because recordUnhandled reports through it. A
// bootstrap failure does not reach the caller: the task still completes normally.
QCoro::Task<void> AppStartup::main(platform::CrashReportOptions options)
{
    trace(QStringLiteral("crash_reporting"));
    m_env.crashReporter->init(std::move(options));
    try {
        co_await bootstrap();
    } catch (...) {
        recordUnhandled(std::current_exception());
    }
}

// Sets all five hooks, replacing an unset member by a coroutine that does nothing or answers none,
// so the invalidator has something callable in each place.
void AppStartup::installEditorHooks()
{
    const EditorServiceHooks &editor = m_env.editor;
    EditorHandleInvalidator::setInvalidateHook(editor.invalidateForRecording
                                                   ? editor.invalidateForRecording
                                                   : [](QString) -> QCoro::Task<void> { co_return; });
    // Copies the hook set, as the reference above ends with this method. Pending editor changes
    // answer true at once; the saved-files writer is asked just when there are none, and if both
    // members are unset the answer is false.
    EditorHandleInvalidator::setPendingWorkHook([editor](QString recordingId) -> QCoro::Task<bool> {
        if (editor.hasPendingChangesForRecording) {
            auto asking = editor.hasPendingChangesForRecording(recordingId);
            if (co_await std::move(asking))
                co_return true;
        }
        co_return editor.savedFilesPendingOrSaving ? editor.savedFilesPendingOrSaving(recordingId) : false;
    });
    EditorHandleInvalidator::setDisposeIfHoldingHook(editor.disposeIfHoldsRecording
                                                         ? editor.disposeIfHoldsRecording
                                                         : [](QString) -> QCoro::Task<void> { co_return; });
    EditorHandleInvalidator::setLoadedRecordingHook(
        editor.currentlyLoadedRecordingId ? editor.currentlyLoadedRecordingId
                                          : []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    EditorHandleInvalidator::setDisposeAllHook(editor.disposeSharedHandle
                                                   ? editor.disposeSharedHandle
                                                   : []() -> QCoro::Task<void> { co_return; });
}

QCoro::Task<void> AppStartup::bootstrap()
{
    trace(QStringLiteral("bootstrap"));
    if (!QCoreApplication::instance())
        throw std::logic_error("the application object must exist before start-up");

    trace(QStringLiteral("build_provenance"));
    m_env.crashReporter->setTag(QStringLiteral("build_provenance"), m_env.buildProvenance);

    trace(QStringLiteral("editor_hooks"));
    installEditorHooks();

    // Started before setup, so the poll is already in place if a later step throws. The tick
    // catches its own errors because nobody awaits its task.
    trace(QStringLiteral("crash_poll"));
    m_crashPoll = m_env.timers->periodic(crashPollInterval, [this] {
        [](AppStartup *self) -> QCoro::Task<void> {
            try {
                co_await self->crashPollTick();
            } catch (...) {
                self->recordUnhandled(std::current_exception());
            }
        }(this);
    });

    // Must finish before the root view is built, since it sets the palette and window chrome.
    co_await setup();

    trace(QStringLiteral("restore_crash_user"));
    co_await restoreCrashReportUser(*m_env.preferences);

    trace(QStringLiteral("root_view"));
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("RootBox"));
    // Without this flag Qt would not paint the palette's window colour for the widget. The value
    // 0xFF121212 reads as alpha, red, green, blue: fully opaque, with 18 for each colour.
    box->setAutoFillBackground(true);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(rootBackground));
    box->setPalette(palette);
    // Stored before the hook runs, so rootBox() already returns the widget while the view is being
    // built inside it.
    m_rootBox = box;
    if (m_env.showRootView)
        m_env.showRootView(box);
}

QCoro::Task<void> AppStartup::setup()
{
    trace(QStringLiteral("palette"));
    ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());

    trace(QStringLiteral("legacy_storage_reset"));
    if (m_env.storage.resetLegacyRootInstallState)
        co_await m_env.storage.resetLegacyRootInstallState();

    // The reset above is awaited first, so the sweep does not start while legacy state is still
    // being removed.
    trace(QStringLiteral("storage_sweep"));
    // Runs alongside the rest of the start-up.
    reclaimAbandonedStorage();

    trace(QStringLiteral("login_client"));
    if (m_env.initializeLoginClient)
        co_await m_env.initializeLoginClient();

    trace(QStringLiteral("window"));
    if (isDesktop)
        co_await m_env.windowing->configureMainWindow();

    trace(QStringLiteral("window_chrome"));
    ui::WindowChrome::setCustomTitleBar(isDesktop); // the configured window has no system title bar
    const WindowGestureActions actions = gestureActions(*m_env.windowing);
    // The wrapper outlives this method, so it captures the clock pointer and a copy of the actions
    // instead of this. The clock itself has to live as long as drag areas are created and used.
    const Clock *clock = m_env.clock;
    ui::WindowChrome::setDragWrapper(
        [actions, clock](QWidget *view) -> QWidget * { return new WindowDragArea(view, actions, *clock); });
    trace(QStringLiteral("full_screen_watch"));
    m_env.windowing->watchFullScreen([](bool fullScreen) { ui::WindowChrome::setFullscreen(fullScreen); });

    trace(QStringLiteral("close_interception"));
    AppQuitSequence *quit = m_env.quitSequence;
    // Captures the quit sequence, not this, so the close handler does not depend on the AppStartup
    // object but does need the sequence to stay alive.
    co_await m_env.windowing->interceptWindowClose([quit]() { return quit->run(QuitRoute::windowClose); });

    trace(QStringLiteral("exit_listener"));
    // Captures this, which is why the flag set next makes the destructor empty the slot. An
    // AppStartup that failed before this point leaves the slot untouched.
    exitRequestHandler() = [this]() { return handleExitRequest(); };
    m_exitHandlerInstalled = true;
}

// The try block also covers finding the folder, so a throwing directory hook ends as a warning
// too. Setup does not await this task and would not see the exception.
QCoro::Task<void> AppStartup::reclaimAbandonedStorage()
{
    try {
        const QString folder = m_env.storage.applicationSupportDirectory
                                   ? m_env.storage.applicationSupportDirectory()
                                   : AppPaths::root();
        if (m_env.storage.sweepDiscarded)
            co_await m_env.storage.sweepDiscarded(folder);
    } catch (...) {
        AppLogger::warning(QStringLiteral("Could not sweep discarded directories: ")
                           + describeError(std::current_exception()));
    }
}

QCoro::Task<void> AppStartup::crashPollTick()
{
    // Never loads the engine: only a runtime that is already up is asked.
    if (!m_env.engine.isInitialized || !m_env.engine.isInitialized() || !m_env.engine.takeLastPanic)
        co_return;
    // Reading clears the stored message, so a panic is reported by one tick and not again by the
    // next.
    const std::optional<QString> message = co_await m_env.engine.takeLastPanic();
    if (!message)
        co_return;
    const QString text = enginePanicPrefix + *message;
    AppLogger::error(text);
    // The fingerprint is computed from the bare message, while the reported text carries the
    // prefix: "x" is sent as "Engine panic: x".
    m_env.crashReporter->captureMessage(text, platform::CrashLevel::Fatal,
                                        engineReportFingerprint(enginePanicTag, *message));
}

// A failing quit sequence is logged and swallowed here, so that allowExit is still reached and the
// process can end.
QCoro::Task<void> AppStartup::handleExitRequest()
{
    try {
        co_await m_env.quitSequence->run(QuitRoute::appExit);
    } catch (...) {
        AppLogger::error(QStringLiteral("[quit] the quit sequence failed"), std::current_exception());
    }
    if (m_env.allowExit)
        m_env.allowExit();
}

} // namespace corvane

#pragma once

// The application library's start-up: crash reporting first, then the
// bootstrap (scope tag, editing-session hooks, engine crash poll), the set-up
// steps (palette, legacy storage, login client, main window, close and exit
// routing), the crash-report user, and finally the root view.

#include "app/app_export.h"
#include "app/services/editor_handle_invalidator.h"
#include "app/services/quit/app_quit_sequence.h"
#include "corvane/clock.h"
#include "platform/crash/crash_reporter.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace corvane {

class PerformanceService;
class PreferencesStore;
class VeskDesktopWindowing;
struct WindowGestureActions;

// The application runs on the desktop windowing implementation.
inline constexpr bool isDesktop = true;

// The system's request to end the application: runs the registered exit
// handler (the quit sequence, then the exit); before start-up has registered
// one, quits at once.
CORVANE_APP_EXPORT void requestApplicationExit();

// What the engine service offers the hooks. Unset members stand for a part
// that is not there yet: the hooks then do nothing, answer none or false.
struct EditorServiceHooks {
    EditorHandleInvalidator::RecordingHook invalidateForRecording;
    std::function<QCoro::Task<bool>(QString recordingId)> hasPendingChangesForRecording;
    EditorHandleInvalidator::RecordingHook disposeIfHoldsRecording;
    EditorHandleInvalidator::LoadedRecordingHook currentlyLoadedRecordingId;
    EditorHandleInvalidator::DisposeAllHook disposeSharedHandle;
    // Whether the saved-files writer still holds files of the recording.
    std::function<bool(const QString &recordingId)> savedFilesPendingOrSaving;
};

// What the crash poll reads of the engine runtime. It never loads the engine.
struct EngineRuntimeHooks {
    // Whether the engine library has been loaded and bound; false when unset.
    std::function<bool()> isInitialized;
    // The engine's last crash message, cleared by reading it.
    std::function<QCoro::Task<std::optional<QString>>()> takeLastPanic;
};

// The storage steps of set-up. Unset members do nothing.
struct StorageHooks {
    std::function<QCoro::Task<void>()> resetLegacyRootInstallState;
    std::function<QCoro::Task<void>(QString applicationSupportDir)> sweepDiscarded;
    // The application-support folder; the platform's when unset.
    std::function<QString()> applicationSupportDirectory;
};

// The quit sequence's tracing: the "app.quit" transaction of the performance
// service with one span per stage, then the bounded crash-report flush.
class CORVANE_APP_EXPORT PerformanceQuitTelemetry final : public QuitTelemetry {
public:
    explicit PerformanceQuitTelemetry(PerformanceService &performance) : m_performance(performance) {}
    std::unique_ptr<QuitTransaction> startQuit(const QString &routeName) override;
    QCoro::Task<void> flushForQuit() override;

private:
    PerformanceService &m_performance;
};

class CORVANE_APP_EXPORT AppStartup {
public:
    static constexpr std::chrono::seconds crashPollInterval{30};
    static constexpr double traceSampleRate = 0.2;
    static constexpr double profileSampleRate = 0.2;
    static constexpr quint32 rootBackground = 0xFF121212;
    static const QString enginePanicPrefix;
    static const QString enginePanicTag;

    struct Environment {
        platform::CrashReporter *crashReporter = nullptr; // required
        Clock *clock = nullptr;
        TimerFactory *timers = nullptr;
        PreferencesStore *preferences = nullptr;
        VeskDesktopWindowing *windowing = nullptr; // required
        AppQuitSequence *quitSequence = nullptr;   // the process-wide one when unset
        EditorServiceHooks editor;
        EngineRuntimeHooks engine;
        StorageHooks storage;
        std::function<QCoro::Task<void>()> initializeLoginClient;
        // Exit allowed after the quit sequence ran for an exit request.
        std::function<void()> allowExit;
        // Builds the root view (App) and shows it inside the given box.
        std::function<void(QWidget *box)> showRootView;
        QString buildProvenance;
        // Receives the name of each start-up step as it begins; for tests.
        std::function<void(const QString &step)> trace;
    };

    explicit AppStartup(Environment environment);
    ~AppStartup();

    // The crash-report options: project address and environment of the
    // active environment, sample rates 0.2, the benign-assert filter.
    static platform::CrashReportOptions crashReportOptions();
    // Drops the one benign assertion of the toolkit's pressed-key tracking:
    // an event whose throwable and exception texts name both the keyboard
    // source file and its pressed-keys field. Anything else passes unchanged.
    static std::optional<platform::CrashEvent> dropBenignKeyboardAssert(platform::CrashEvent event,
                                                                        const platform::CrashHint &hint);

    // Initialises the crash-report client and runs the bootstrap; a failure
    // of the bootstrap is recorded as an unhandled error and the root view
    // is not shown. Completes when the bootstrap has.
    QCoro::Task<void> main(platform::CrashReportOptions options);
    QCoro::Task<void> bootstrap();
    QCoro::Task<void> setup();
    // Sweeps abandoned storage; never fails (a failure is logged).
    QCoro::Task<void> reclaimAbandonedStorage();
    // Sends an app-version answer that could not be evaluated to the
    // crash-report service (level error, with its stack trace).
    static void reportVersionCheckError(const QString &error, const QString &stackTrace);
    // The window drag and zoom gestures, through the windowing module.
    static WindowGestureActions gestureActions(VeskDesktopWindowing &windowing);
    // One tick of the engine crash poll.
    QCoro::Task<void> crashPollTick();
    // The exit request of the application lifecycle: runs the quit
    // sequence, then lets the process exit. Never cancels the exit.
    QCoro::Task<void> handleExitRequest();

    QWidget *rootBox() const { return m_rootBox; }

private:
    void trace(const QString &step);
    void installEditorHooks();
    void recordUnhandled(std::exception_ptr error);

    Environment m_env;
    std::unique_ptr<Timer> m_crashPoll;
    QWidget *m_rootBox = nullptr;
    bool m_exitHandlerInstalled = false;
};

} // namespace corvane

/*
 * Runs application start-up against in-memory doubles and a hand-advanced clock, and checks the
 * step trace, crash reporting, engine polling, storage sweep and quit handling it wires together.
 * A fixture owns the doubles and lends them out as one environment; a test adjusts that
 * environment, builds the start-up object from it, runs its main to the end and then inspects what
 * the doubles recorded. Process-wide state is set before a fixture test and cleared after it. The
 * plain tests near the end use real widgets, timers and threads, so they wait on the event loop
 * instead.
 */
#include "app/bridge/veskeditor_bridge/engine_errors.h"
#include "app/bridge/veskeditor_bridge/engine_library.h"
#include "app/main.h"
#include "app/services/app_logger.h"
#include "app/services/crash_identity.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/editor_handle_invalidator.h"
#include "app/services/performance_service.h"
#include "app/services/preferences/preferences_store.h"
#include "app/services/quit/app_quit_sequence.h"
#include "app/services/quit/quit_log.h"
#include "app/services/quit/quit_save_flusher.h"
#include "app/utils/after_paint.h"
#include "app/views/window_drag.h"
#include "corvane/async.h"
#include "desktop_windowing/vesk_desktop_windowing.h"
#include "editor_ui/utils/window_chrome.h"
#include "fake_clock.h"
#include "run_task.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using corvane::AppStartup;
using corvane::EditorHandleInvalidator;
using corvane::MemoryPreferencesStore;
using corvane::platform::CrashEvent;
using corvane::platform::CrashException;
using corvane::platform::CrashLevel;
using corvane::platform::CrashReporter;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::runTask;

namespace {

struct QuietLog final : corvane::QuitLog {
    void warning(const QString &) override {}
    void error(const QString &, const QString &) override {}
};

// Records what start-up asks of the window; the close flush is kept so the
// test can play the window's close request.
class FakeWindowing final : public corvane::VeskDesktopWindowing {
public:
    QCoro::Task<void> configureMainWindow() override
    {
        // Noted before the throw, so a failed set-up is still listed. The exception is kept in the
        // returned task and surfaces where start-up awaits it.
        calls << "configure";
        if (failConfigure)
            throw std::runtime_error("no window");
        co_return;
    }
    void watchFullScreen(FullScreenCallback callback) override
    {
        calls << "watchFullScreen";
        callback(fullScreen);
    }
    QCoro::Task<void> interceptWindowClose(CloseFlush flush) override
    {
        calls << "interceptWindowClose";
        closeFlush = std::move(flush);
        co_return;
    }
    QCoro::Task<void> toggleMaximize() override
    {
        calls << "toggleMaximize";
        co_return;
    }
    QCoro::Task<void> startWindowDrag() override
    {
        calls << "startWindowDrag";
        co_return;
    }

    QStringList calls;
    CloseFlush closeFlush;
    bool failConfigure = false;
    bool fullScreen = true;
};

// Members are built in this order and destroyed in reverse: the timers need the clock, the
// reporter needs both, and the quit sequence needs the flusher. A member must stay below those it
// is built from.
class StartupTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeTimerFactory timers{clock};
    CrashReporter crash{clock, timers};
    MemoryPreferencesStore prefs;
    FakeWindowing windowing;
    QuietLog quitLog;
    corvane::QuitSaveFlusher flusher{timers, &quitLog};
    corvane::AppQuitSequence quit{flusher, timers, &quitLog};
    QStringList steps;
    QStringList logLines;
    std::unique_ptr<QWidget> shownRoot;
    int exitsAllowed = 0;

    void SetUp() override
    {
        EditorHandleInvalidator::resetForTesting();
        corvane::ui::WindowChrome::resetForTesting();
        CrashReporter::setShared(&crash);
        // The sink writes into this fixture, so it must be removed in TearDown before logLines
        // goes away.
        corvane::AppLogger::setOutput([this](const QString &line) { logLines << line; });
    }
    void TearDown() override
    {
        corvane::AppLogger::setOutput(nullptr);
        CrashReporter::setShared(nullptr);
        EditorHandleInvalidator::resetForTesting();
        corvane::ui::WindowChrome::resetForTesting();
    }

    // Lends pointers to the fixture's members and lambdas that capture it, so a start-up object
    // must not outlive the test. The engine, editor and storage callbacks are left at their
    // defaults; a test that needs them fills them in before moving the environment into the
    // start-up object.
    AppStartup::Environment environment()
    {
        AppStartup::Environment env;
        env.crashReporter = &crash;
        env.clock = &clock;
        env.timers = &timers;
        env.preferences = &prefs;
        env.windowing = &windowing;
        env.quitSequence = &quit;
        env.buildProvenance = QStringLiteral("42");
        env.trace = [this](const QString &step) { steps << step; };
        env.allowExit = [this] { ++exitsAllowed; };
        env.showRootView = [this](QWidget *box) { shownRoot.reset(box); };
        return env;
    }

    // Drives main until its task finishes. Background work started along the way, such as the
    // crash poll and the sweep, may still be waiting on the fake timers afterwards and moves when
    // a test advances them.
    void start(AppStartup &startup) { runTask(startup.main(AppStartup::crashReportOptions())); }

    // Leaves out transactions, which the reporter keeps in the same list, so the counts in the
    // tests are of reported problems alone.
    QList<CrashEvent> plainEvents() const
    {
        QList<CrashEvent> out;
        for (const auto &e : crash.events())
            if (e.kind == CrashEvent::Kind::Event)
                out << e;
        return out;
    }
};

TEST_F(StartupTest, RunsTheStepsInOrderAndShowsTheRootView)
{
    prefs.setString("id", "user-7");
    AppStartup startup(environment());
    start(startup);

    // The whole trace is compared, so a step that is added, dropped or moved fails here.
    EXPECT_EQ(steps, (QStringList{"crash_reporting", "bootstrap", "build_provenance", "editor_hooks", "crash_poll",
                                  "palette", "legacy_storage_reset", "storage_sweep", "login_client", "window",
                                  "window_chrome", "full_screen_watch", "close_interception", "exit_listener",
                                  "restore_crash_user", "root_view"}));
    EXPECT_TRUE(crash.isEnabled());
    EXPECT_EQ(crash.options().tracesSampleRate, 0.2);
    EXPECT_EQ(crash.options().profilesSampleRate, 0.2);
    EXPECT_EQ(crash.options().environment, "local");
    EXPECT_EQ(crash.tags().value("build_provenance"), "42");
    ASSERT_TRUE(crash.user());
    EXPECT_EQ(crash.user()->id, "user-7");

    EXPECT_EQ(windowing.calls, (QStringList{"configure", "watchFullScreen", "interceptWindowClose"}));
    EXPECT_TRUE(corvane::ui::WindowChrome::customTitleBar());
    EXPECT_TRUE(corvane::ui::WindowChrome::fullscreen());
    std::unique_ptr<QWidget> wrapped(corvane::ui::WindowChrome::wrapDrag(new QWidget));
    EXPECT_TRUE(qobject_cast<corvane::WindowDragArea *>(wrapped.get()));

    // The hooks are installed; with no engine service they do nothing.
    EXPECT_TRUE(EditorHandleInvalidator::hooksInstalled());
    EXPECT_FALSE(runTask(EditorHandleInvalidator::hasPendingWork("rec-1")));
    EXPECT_EQ(runTask(EditorHandleInvalidator::currentlyLoadedRecordingId()), std::nullopt);
    runTask(EditorHandleInvalidator::disposeAll());

    ASSERT_TRUE(shownRoot);
    EXPECT_EQ(shownRoot->palette().color(QPalette::Window).rgba(), 0xFF121212u);
}

TEST_F(StartupTest, PendingWorkHookAsksTheEngineThenTheSavedFiles)
{
    auto env = environment();
    // The engine stub says yes to "a" and the saved-files stub to "b", so "a" is pending through
    // the first, "b" through the second after the engine said no, and "c" through neither.
    env.editor.hasPendingChangesForRecording = [](QString id) -> QCoro::Task<bool> { co_return id == "a"; };
    env.editor.savedFilesPendingOrSaving = [](const QString &id) { return id == "b"; };
    AppStartup startup(std::move(env));
    start(startup);
    EXPECT_TRUE(runTask(EditorHandleInvalidator::hasPendingWork("a")));
    EXPECT_TRUE(runTask(EditorHandleInvalidator::hasPendingWork("b")));
    EXPECT_FALSE(runTask(EditorHandleInvalidator::hasPendingWork("c")));
}

TEST_F(StartupTest, CrashReportUserIsRestoredOnlyFromANonEmptyId)
{
    struct Case {
        std::optional<QString> stored;
        std::optional<QString> user;
    };
    const Case cases[] = {{std::nullopt, std::nullopt}, {QString(""), std::nullopt}, {QString("u1"), QString("u1")}};
    for (const auto &c : cases) {
        MemoryPreferencesStore store;
        if (c.stored)
            store.setString("id", *c.stored);
        // Clears the user left by the previous case, which could otherwise pass for a restored
        // one.
        crash.setUser(std::nullopt);
        runTask(corvane::restoreCrashReportUser(store));
        EXPECT_EQ(crash.user() ? std::optional<QString>(crash.user()->id) : std::nullopt, c.user);
    }

    // A store that cannot be read leaves no user and only warns.
    struct BrokenStore final : MemoryPreferencesStore {
        // The restore reads through this override. The error must be handled inside the restore
        // task, since runTask would rethrow it here and fail the test.
        std::optional<corvane::PreferenceValue> read(const QString &) override
        {
            throw corvane::PreferencesError("unreadable");
        }
    } broken;
    crash.setUser(std::nullopt);
    runTask(corvane::restoreCrashReportUser(broken));
    EXPECT_FALSE(crash.user());
    EXPECT_TRUE(logLines.join('\n').contains("Could not restore the crash-report user"));

    runTask(corvane::setCrashReportUser("u2"));
    EXPECT_EQ(crash.user()->id, "u2");
    runTask(corvane::clearCrashReportUser());
    EXPECT_FALSE(crash.user());
}

TEST_F(StartupTest, FilterDropsOnlyTheBenignKeyboardAssertion)
{
    struct Case {
        QString throwable;
        QStringList exceptions;
        bool dropped;
    };
    // An event is dropped when both the source file name and pressedKeys turn up somewhere in its
    // throwable and exception texts; they need not be in the same text. The second case has them
    // in two exceptions, the third has one in the throwable and one in an exception. With just one
    // of the two, as in the fourth and fifth, the event stays.
    const Case cases[] = {
        {"assert in qxcbkeyboard.cpp: pressedKeys out of step", {}, true},
        {"", {"pressedKeys mismatch", "at qxcbkeyboard.cpp:120"}, true},
        {"qxcbkeyboard.cpp", {"pressedKeys"}, true},
        {"assert in qxcbkeyboard.cpp", {"something else"}, false},
        {"", {"pressedKeys only"}, false},
        {"database locked", {}, false},
    };
    for (const auto &c : cases) {
        CrashEvent event;
        event.throwable = c.throwable;
        for (const auto &text : c.exceptions)
            event.exceptions << CrashException{"Error", text, {}};
        const auto kept = AppStartup::dropBenignKeyboardAssert(event, {});
        EXPECT_EQ(!kept.has_value(), c.dropped) << c.throwable.toStdString();
        if (kept) {
            EXPECT_EQ(kept->exceptions, event.exceptions);
        }
    }

    // Installed as the client's filter.
    AppStartup startup(environment());
    start(startup);
    CrashEvent benign;
    benign.throwable = "qxcbkeyboard.cpp pressedKeys";
    EXPECT_TRUE(crash.captureEvent(benign).isEmpty());
    CrashEvent other;
    other.throwable = "qxcbkeyboard.cpp";
    EXPECT_FALSE(crash.captureEvent(other).isEmpty());
}

// The poll runs on the fake timers, and the advances fit a 30 s period. Ticks at 30, 60 and 90 s
// find the engine unloaded and ask nothing; 95 + 25 reaches the tick at 120 s, the first read. The
// three later advances of 30 s land on 150, 180 and 210 s, which makes four reads in all.
TEST_F(StartupTest, CrashPollReadsTheEngineOnlyOnceItIsLoaded)
{
    bool loaded = false;
    int asked = 0;
    std::optional<QString> next;
    bool failNext = false;
    auto env = environment();
    env.engine.isInitialized = [&] { return loaded; };
    env.engine.takeLastPanic = [&]() -> QCoro::Task<std::optional<QString>> {
        ++asked;
        if (failNext) {
            failNext = false;
            throw std::runtime_error("engine gone");
        }
        auto message = next;
        // The message is given out once; leaving it in place would make the next tick report the
        // same panic again.
        next.reset();
        co_return message;
    };
    AppStartup startup(std::move(env));
    start(startup);

    timers.advance(95s);
    EXPECT_EQ(asked, 0);

    loaded = true;
    timers.advance(25s); // first tick after loading: nothing to report
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(plainEvents().isEmpty());

    next = QStringLiteral("index 12 out of range 7");
    timers.advance(30s);
    ASSERT_EQ(plainEvents().size(), 1);
    const CrashEvent report = plainEvents().first();
    EXPECT_EQ(report.level, CrashLevel::Fatal);
    EXPECT_EQ(report.message, AppStartup::enginePanicPrefix + "index 12 out of range 7");
    // Runs of digits become # in the fingerprint, so index 12 out of range 7 and index 3 out of
    // range 9 fall into one group, while the message keeps the real numbers.
    EXPECT_EQ(report.fingerprint, (QStringList{AppStartup::enginePanicTag, "index # out of range #"}));
    EXPECT_TRUE(logLines.join('\n').contains(AppStartup::enginePanicPrefix + "index 12 out of range 7"));

    // A failing read is recorded; the poll keeps running.
    failNext = true;
    timers.advance(30s);
    EXPECT_EQ(plainEvents().size(), 2);
    next = QStringLiteral("again 3");
    timers.advance(30s);
    EXPECT_EQ(plainEvents().size(), 3);
    EXPECT_EQ(asked, 4);
}

TEST_F(StartupTest, SweepRunsAlongsideAndItsFailureOnlyWarns)
{
    QString sweptFolder;
    auto env = environment();
    env.storage.applicationSupportDirectory = [] { return QStringLiteral("/support"); };
    env.storage.sweepDiscarded = [&](QString folder) -> QCoro::Task<void> {
        sweptFolder = folder;
        // Suspends on the fake timers, so the sweep cannot finish while start-up runs; it resumes
        // and throws when the test advances the same 5 s.
        co_await corvane::delay(timers, 5s);
        throw std::runtime_error("disk gone");
    };
    int resets = 0;
    env.storage.resetLegacyRootInstallState = [&]() -> QCoro::Task<void> {
        ++resets;
        co_return;
    };
    AppStartup startup(std::move(env));
    start(startup);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(sweptFolder, "/support");
    EXPECT_TRUE(shownRoot); // not held up by the sweep
    timers.advance(5s);
    EXPECT_TRUE(logLines.join('\n').contains("Could not sweep discarded directories: disk gone"));
    EXPECT_TRUE(plainEvents().isEmpty());
}

TEST_F(StartupTest, FailingWindowSetUpIsRecordedAndShowsNoRootView)
{
    windowing.failConfigure = true;
    AppStartup startup(environment());
    // The set-up error is handled inside main: start returns normally, the error becomes one
    // event, and the later step that shows the root view is not reached.
    start(startup);
    EXPECT_FALSE(shownRoot);
    ASSERT_EQ(plainEvents().size(), 1);
    EXPECT_TRUE(plainEvents().first().exceptions.first().value.contains("no window"));
}

TEST_F(StartupTest, UnreadableVersionAnswerIsReportedAsAnError)
{
    crash.init({});
    AppStartup::reportVersionCheckError("app-version answer is not JSON", "VersionCheckService::evaluate");
    ASSERT_EQ(plainEvents().size(), 1);
    const CrashEvent event = plainEvents().first();
    EXPECT_EQ(event.level, CrashLevel::Error);
    ASSERT_EQ(event.exceptions.size(), 1);
    EXPECT_EQ(event.exceptions.first().value, "app-version answer is not JSON");
    EXPECT_EQ(event.exceptions.first().stackTrace, "VersionCheckService::evaluate");
}

TEST_F(StartupTest, CloseAndExitRequestsRunOneQuitSequence)
{
    int saves = 0;
    int owner = 0;
    // The address of a local serves as the key for this save. Its one-second delay on the fake
    // timers holds the quit sequence open long enough for a second request to arrive.
    flusher.registerSave(&owner, [&]() -> QCoro::Task<void> {
        ++saves;
        co_await corvane::delay(timers, 1s);
    });
    AppStartup startup(environment());
    start(startup);
    ASSERT_TRUE(windowing.closeFlush);

    corvane::requestApplicationExit();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(exitsAllowed, 0); // waits for the sequence
    auto closing = windowing.closeFlush(); // a close while quitting joins the same run
    timers.advance(1s);
    EXPECT_TRUE(quit.isDone());
    // The exit may be allowed a little after the sequence is done, in a later turn of the real
    // event loop, which this wait keeps running.
    EXPECT_TRUE(corvane::testing::waitUntil([&] { return exitsAllowed == 1; }));
    runTask(std::move(closing));
    EXPECT_EQ(saves, 1);
}

} // namespace

namespace {

TEST_F(StartupTest, QuitIsTracedAsOneTransactionAndFlushesTheCrashClient)
{
    crash.init({});
    corvane::PerformanceService performance(&crash, clock);
    corvane::PerformanceQuitTelemetry telemetry(performance);
    quit.setTelemetry(&telemetry);
    // The unreachable co_return is what makes this lambda a coroutine. Without it the error would
    // be thrown at the call instead of being carried by the task.
    quit.setEngineDisposer([]() -> QCoro::Task<void> { throw std::runtime_error("engine stuck"); co_return; });

    runTask(quit.run(corvane::QuitRoute::windowClose));
    CrashEvent transaction;
    for (const auto &e : crash.events())
        if (e.kind == CrashEvent::Kind::Transaction)
            transaction = e;
    EXPECT_EQ(transaction.transaction, "app.quit");
    EXPECT_EQ(transaction.operation, "app.lifecycle");
    EXPECT_EQ(transaction.tags.value("quit.route"), "windowClose");
    // The saves are flushed before the engine is disposed, and the disposer's error marks its own
    // span alone: the quit goes on and the first span stays Ok.
    ASSERT_EQ(transaction.spans.size(), 2);
    EXPECT_EQ(transaction.spans[0].operation, "quit.flush_saves");
    EXPECT_EQ(transaction.spans[0].status, corvane::platform::SpanStatus::Ok);
    EXPECT_EQ(transaction.spans[1].operation, "quit.dispose_engine");
    EXPECT_EQ(transaction.spans[1].status, corvane::platform::SpanStatus::InternalError);
    EXPECT_FALSE(crash.isEnabled()); // closed by the flush
}

// The engine library is opened after the pending frame, on a worker thread:
// whoever starts the engine goes on at once, and a file that cannot be opened
// fails every caller that waited for it. (This suite never loads the engine.)
TEST(EngineRuntimeStart, StartsWithoutHoldingUpItsCallerAndFailsEveryWaitingCaller)
{
    using corvane::VeskEditorRuntime;
    QTemporaryDir dir;
    const QString notALibrary = dir.filePath(QStringLiteral("libveskeditor.so"));
    QFile file(notALibrary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a library");
    file.close();
    ASSERT_FALSE(corvane::engine::EngineLibrary::instance().isBound());
    VeskEditorRuntime::resetForTesting();
    // Replaces the usual search list with the text file, so the load fails the same way on a
    // machine that has the real library.
    VeskEditorRuntime::setLibraryCandidatesForTesting({notALibrary.toStdString()});

    // Both calls are made before the event loop turns, so the second finds the first one's start
    // still under way and waits for the same outcome.
    auto first = VeskEditorRuntime::ensureInitialized();
    auto second = VeskEditorRuntime::ensureInitialized();
    EXPECT_FALSE(first.isReady());
    for (auto *caller : {&first, &second}) {
        try {
            runTask(std::move(*caller));
            ADD_FAILURE() << "the engine started from a file that is no library";
        } catch (const corvane::engine::EngineBridgeFailure &e) {
            // rfind with position 0 can match at the start alone, so a result of 0 means the text
            // has this prefix. The rest of the message is left open and is shown if the check
            // fails.
            EXPECT_EQ(std::string(e.what()).rfind("Failed to load the engine library at " + notALibrary.toStdString(), 0),
                      0u)
                << e.what();
        }
    }
    EXPECT_FALSE(VeskEditorRuntime::isInitialized());
    EXPECT_FALSE(corvane::engine::EngineLibrary::instance().isBound());
    VeskEditorRuntime::setLibraryCandidatesForTesting({});
}

// Work held back for the pending frame goes ahead once a widget has painted,
// or after its fallback when nothing paints.
TEST(AfterNextPaint, GoesOnAfterAPaintOrAfterItsFallback)
{
    using namespace std::chrono_literals;
    QWidget shown;
    shown.resize(120, 80);
    shown.show();
    // The fallback of one hour is far beyond the 20 s limit of runTask below, so a paint is what
    // lets this wait finish.
    auto waiting = corvane::afterNextPaint(1h);
    EXPECT_FALSE(waiting.isReady());
    shown.update();
    EXPECT_NO_THROW(runTask(std::move(waiting), 20s));

    shown.hide();
    // Lets paint events that are still queued run out first; a leftover one could end the next
    // wait before its fallback.
    QCoreApplication::processEvents();
    auto unpainted = corvane::afterNextPaint(10ms);
    EXPECT_FALSE(unpainted.isReady());
    EXPECT_NO_THROW(runTask(std::move(unpainted), 20s));

    // Waiting for one widget's paint, other widgets' paints do not count.
    QWidget other;
    other.resize(120, 80);
    other.show();
    shown.show();
    QCoreApplication::processEvents();
    auto waitingForShown = corvane::afterNextPaint(1h, [&shown](QObject *painted) { return painted == &shown; });
    // repaint paints at once, so the filter sees this widget during the call and rejects it by
    // address.
    other.repaint();
    QCoreApplication::processEvents();
    EXPECT_FALSE(waitingForShown.isReady());
    shown.update();
    EXPECT_NO_THROW(runTask(std::move(waitingForShown), 20s));
}

// A wait for a later turn goes on after what was already posted and the
// timers already due, such as what a frame's own turn runs for that frame.
TEST(AfterPostedTurn, GoesOnAfterWhatIsAlreadyPostedAndDue)
{
    std::vector<std::string> order;
    QObject context;
    QTimer due;
    due.setSingleShot(true);
    QObject::connect(&due, &QTimer::timeout, [&order] { order.push_back("timer"); });
    due.start(0);
    QTimer::singleShot(0, &context, [&order] { order.push_back("zero single shot"); });
    QMetaObject::invokeMethod(&context, [&order] { order.push_back("posted"); }, Qt::QueuedConnection);
    auto turn = corvane::afterPostedTurn();
    EXPECT_FALSE(turn.isReady());
    EXPECT_NO_THROW(runTask(std::move(turn), std::chrono::seconds(20)));
    // Added after the wait has returned. Four entries with this one last therefore mean that the
    // three callbacks ran before the wait let go; their order among themselves is left open.
    order.push_back("turn");
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.back(), "turn");
}

} // namespace

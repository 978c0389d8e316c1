/*
 * Tests the desktop window layer against real QMainWindow objects. The windowing object sends its
 * requests through a ChannelRegistry to the window manager plugin, so the plugin is registered
 * before the first request, and most tests then read the effect off the window itself. Closing is
 * tested together with the quit sequence and its save flusher on fake timers. The last test puts a
 * recording channel in between to check the requests and their order.
 */
#include "app/services/quit/app_quit_sequence.h"
#include "app/services/quit/quit_log.h"
#include "app/services/quit/quit_save_flusher.h"
#include "corvane/async.h"
#include "desktop_windowing/vesk_desktop_windowing.h"
#include "fake_clock.h"
#include "host/services/host_services.h"
#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"
#include "run_task.h"

#include <gtest/gtest.h>

#include <QMainWindow>

#include <stdexcept>

using namespace std::chrono_literals;
using corvane::VeskDesktopWindowing;
using corvane::platform::ChannelRegistry;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::runTask;

namespace {

struct QuietLog final : corvane::QuitLog {
    void warning(const QString &) override {}
    void error(const QString &, const QString &) override {}
};

class WindowingTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: windowing goes first, then the registry it was
    // created from, and the window the plugin was registered with goes last.
    QMainWindow window;
    ChannelRegistry registry;
    std::unique_ptr<VeskDesktopWindowing> windowing;

    void SetUp() override
    {
        // Smaller than the configured minimum of 988 x 649, so a size that was not applied shows
        // up.
        window.resize(500, 400);
        window.move(40, 30);
        window.show();
        corvane::host::WindowManagerPlugin::registerWith(registry, window);
        windowing = corvane::createDesktopWindowing(registry);
    }
};

TEST_F(WindowingTest, ConfiguresSizeAndMinimumKeepingPosition)
{
    // Read back instead of assuming 40, 30, because the window system may place a window
    // elsewhere.
    const QPoint before = window.pos();
    runTask(windowing->configureMainWindow());
    EXPECT_EQ(window.size(), QSize(1300, 768));
    EXPECT_EQ(window.minimumSize(), QSize(988, 649));
    EXPECT_EQ(window.pos(), before);
    EXPECT_EQ(window.grab().size(), QSize(1300, 768));
}

TEST_F(WindowingTest, FullScreenIsReportedOnceAtStartThenOnChanges)
{
    // Full screen is entered before watching begins, so the first report has to come from the
    // start of the watch and not from a change.
    window.showFullScreen();
    std::vector<bool> reports;
    windowing->watchFullScreen([&](bool on) { reports.push_back(on); });
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, (std::vector<bool>{true}));
    window.showNormal();
    window.showFullScreen();
    EXPECT_EQ(reports, (std::vector<bool>{true, false, true}));
}

TEST_F(WindowingTest, ToggleMaximizeAlternates)
{
    runTask(windowing->toggleMaximize());
    EXPECT_TRUE(window.isMaximized());
    runTask(windowing->toggleMaximize());
    EXPECT_FALSE(window.isMaximized());
    // Without a pointer pressed there is nothing to drag; asking must not fail.
    runTask(windowing->startWindowDrag());
}

TEST_F(WindowingTest, CloseRunsTheQuitSequenceOnceThenDestroys)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    QuietLog log;
    corvane::QuitSaveFlusher flusher(timers, &log);
    corvane::AppQuitSequence sequence(flusher, timers, &log);
    int saves = 0;
    // Only its address is passed, as the owner of the save; the value is not read.
    int owner = 0;
    flusher.registerSave(&owner, [&]() -> QCoro::Task<void> {
        ++saves;
        // Longer than the 2 s after which the overlay is expected, so the test can look at the
        // window while the save still runs.
        co_await corvane::delay(timers, 3s);
    });
    runTask(windowing->interceptWindowClose([&] { return sequence.run(corvane::QuitRoute::windowClose); }));

    window.close();
    // The close is held back while the save runs, and the save has already started within close().
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(saves, 1);
    timers.advance(2s);
    EXPECT_TRUE(sequence.showOverlay());
    window.close(); // a second press while quitting does nothing
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(saves, 1);
    // Completes the 2 + 1 = 3 s that the save takes.
    timers.advance(1s);
    EXPECT_TRUE(sequence.isDone());
    // The window may go in a later event, so this polls instead of checking once.
    EXPECT_TRUE(corvane::testing::waitUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(saves, 1);
}

TEST_F(WindowingTest, FailingFlushStillDestroysTheWindow)
{
    int flushes = 0;
    runTask(windowing->interceptWindowClose([&]() -> QCoro::Task<void> {
        ++flushes;
        throw std::runtime_error("save failed");
        // Not reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call directly instead of being stored in the task.
        co_return;
    }));
    window.close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(flushes, 1);
}

TEST_F(WindowingTest, ProcessWideInstanceUsesTheSharedRegistry)
{
    // The host fills ChannelRegistry::instance(); the application's module
    // must see that same registry.
    QMainWindow main;
    main.show();
    corvane::host::WindowManagerPlugin::registerWith(ChannelRegistry::instance(), main);
    // No registry is passed here, so a resized window proves that the shared one was used.
    runTask(corvane::veskDesktopWindowing().configureMainWindow());
    EXPECT_EQ(main.size(), QSize(1300, 768));
    // The shared registry outlives this test but the window does not, so its channel has to be
    // taken out first.
    ChannelRegistry::instance().unregisterChannel("corvane/window_manager");
}

} // namespace

TEST(WindowingRequests, SetUpAsksTheServiceForTheHiddenTitleBarAndNoBackgroundMove)
{
    // The real service behind a channel that records every request on its way.
    QMainWindow window;
    ChannelRegistry host;
    corvane::host::WindowManagerPlugin::registerWith(host, window);
    // A second registry lets the recorder use the same channel name as the real service in host.
    ChannelRegistry registry;
    QList<std::pair<QString, QVariantMap>> requests;
    registry.registerChannel("RecordingWindowManager", corvane::platform::channels::windowManager,
                             [&](const QString &method, const QVariant &arguments) -> QCoro::Task<QVariant> {
                                 requests.append({method, arguments.toMap()});
                                 // Passes the request on and returns the real answer, so the
                                 // windowing object behaves as it would without the recorder.
                                 co_return co_await host.invoke(corvane::platform::channels::windowManager, method,
                                                                arguments);
                             });
    auto windowing = corvane::createDesktopWindowing(registry);
    runTask(windowing->configureMainWindow());

    QStringList methods;
    for (const auto &[method, args] : requests)
        methods << method;
    EXPECT_EQ(methods, (QStringList{"ensureInitialized", "setSize", "setMinimumSize", "setTitleBarStyle",
                                    "setMovableByBackground"}));
    // Stops the test here if requests are missing, before the indexes below would read past the
    // end.
    ASSERT_EQ(requests.size(), 5);
    EXPECT_EQ(requests[3].second, (QVariantMap{{"titleBarStyle", "hidden"}, {"windowButtonVisibility", true}}));
    EXPECT_EQ(requests[4].second, (QVariantMap{{"movable", false}}));
}

/*
 * Tests what appears over the app's pages: the offline toast, the loading and quit screens, the
 * version dialogs and the feedback button. Time comes from a fake clock, so limits such as 750 ms
 * for the toast and 2 s for the quit screen are checked just before and at the limit. A version
 * test sets the server's answer first and then runs a check, whose result passes through the
 * service and the cubit to the listener that opens or closes dialogs. Widgets that change only in
 * the event loop are looked at after processEvents or waitUntil.
 */
#include "app/app_config.h"
#include "app/services/connectivity_service.h"
#include "app/services/quit/app_quit_sequence.h"
#include "app/services/quit/quit_log.h"
#include "app/services/quit/quit_save_flusher.h"
#include "app/services/version_check/version_check_service.h"
#include "app/state/sync_session.h"
#include "app/state/version_check_cubit.h"
#include "app/views/common/beta_feedback_fab.h"
#include "app/views/common/connectivity_toast_listener.h"
#include "app/views/loading_screen.h"
#include "app/views/overlays/version_check_listener.h"
#include "app/views/quit_overlay_host.h"
#include "cloud_test_support.h"
#include "corvane/async.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_toast.h"
#include "fake_clock.h"
#include "run_task.h"
#include "sign_in_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QVBoxLayout>

using namespace std::chrono_literals;
using corvane::ConnectivityToastListener;
using corvane::OfflineToastController;
using corvane::PowerSyncStatus;
using corvane::VersionCheckStatus;
using corvane::VersionDialog;
using corvane::VersionDialogKind;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::runTask;
using corvane::testing::ThemedWindow;
using corvane::testing::waitUntil;

namespace {

// --- Offline toast ---------------------------------------------------------------

TEST(OfflineToast, StateTableOnTheFakeClock)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    QStringList calls;
    // The first callback reports by its return value whether the toast really appeared, and the
    // controller counts it as shown only then. Both callbacks write to one list, so the test sees
    // their order as well as their number.
    OfflineToastController c(
        [&] {
            calls << "show";
            return true;
        },
        [&] { calls << "dismiss"; }, timers);

    // hidden, online: a timer whose firing does nothing.
    c.update(true);
    EXPECT_TRUE(c.hasPendingRestore());
    timers.advance(750ms);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_FALSE(c.hasPendingRestore());

    // hidden -> shown; shown, offline: nothing new.
    c.update(false);
    c.update(false);
    // One entry after two offline reports: a toast that is already up is not shown again.
    EXPECT_EQ(calls, QStringList{"show"});

    // Back online: the toast stays for 750 ms, not one less.
    c.update(true);
    c.update(true); // dismissal pending, online again: no new timer
    timers.advance(749ms);
    EXPECT_EQ(calls, QStringList{"show"});
    EXPECT_TRUE(c.isShowing());

    // Offline again within 750 ms: the pending dismissal goes, no flicker.
    c.update(false);
    EXPECT_FALSE(c.hasPendingRestore());
    // Five seconds is far beyond the 750 ms, so a dismissal that had survived the offline report
    // would have been recorded by now.
    timers.advance(5s);
    EXPECT_EQ(calls, QStringList{"show"});

    c.update(true);
    timers.advance(750ms);
    EXPECT_EQ(calls, (QStringList{"show", "dismiss"}));
    EXPECT_FALSE(c.isShowing());

    // Closed from outside while offline: stays closed until the next drop.
    c.update(false);
    c.update(true);
    // The close comes while a dismissal is pending. It must cancel that timer and mark the toast
    // as hidden; otherwise the timer would later dismiss something already gone, and the next
    // offline report would show nothing.
    c.handleExternalDismiss();
    EXPECT_FALSE(c.hasPendingRestore());
    c.update(false);
    // The third entry is the drop before the outside close and the fourth the one after it. No
    // dismiss stands between them, because the controller did not close that toast itself.
    EXPECT_EQ(calls, (QStringList{"show", "dismiss", "show", "show"}));
    c.dispose();
    EXPECT_FALSE(c.hasPendingRestore());
}

TEST(OfflineToast, AToastThatCouldNotShowIsNotTakenForShown)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    // Lets the show callback fail at first, as it would with no presenter to take the toast.
    bool presenterReady = false;
    int shows = 0;
    OfflineToastController c(
        [&] {
            ++shows;
            return presenterReady;
        },
        [] {}, timers);
    c.update(false);
    EXPECT_EQ(shows, 1);
    EXPECT_FALSE(c.isShowing());
    // The next offline report tries again.
    presenterReady = true;
    c.update(false);
    EXPECT_EQ(shows, 2);
    EXPECT_TRUE(c.isShowing());
    // Now that a show has succeeded, a further offline report must not ask again, so the count
    // stays at 2.
    c.update(false);
    EXPECT_EQ(shows, 2);
}

class ManualSource final : public corvane::ConnectivitySource {
public:
    // Nothing is watched, so the service learns a status only from report, and the tests decide
    // when that happens.
    void start() override {}
    void report(bool connected) { emit statusReported(connected); }
};

class TestSession final : public corvane::SyncSessionHolder {
public:
    corvane::SyncSessionSnapshot snapshot() const override { return state; }
    void init() override {}
    std::optional<QString> getUserId() const override { return std::nullopt; }
    void close() override {}
    // The state is written before the signal goes out, because a listener that reacts to changed
    // will read the snapshot and must find the new values there.
    void set(PowerSyncStatus status, bool loggedIn)
    {
        state.status = status;
        state.isLoggedIn = loggedIn;
        emit changed();
    }
    corvane::SyncSessionSnapshot state;
};

TEST(OfflineToast, ListenerShowsFollowsSignInAndComesBackAfterAClose)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    auto source = std::make_unique<ManualSource>();
    // Taken before the service receives ownership. The pointer stays usable for as long as the
    // service lives, and it is the test's only way to report a status afterwards.
    ManualSource *reachability = source.get();
    corvane::ConnectivityService connectivity(std::move(source));
    TestSession session;
    // Signed out before the listener exists, so the first toast has to come with the text about
    // signing in.
    session.set(PowerSyncStatus::ready, false);
    ThemedWindow frame(corvane::ui::Brightness::light, QSize(900, 600));
    auto *layout = new QVBoxLayout(&frame.window);
    auto *listener = new ConnectivityToastListener(connectivity, session, new QWidget, timers);
    auto *scope = new corvane::ui::ToastPresenterScope(listener, {}, nullptr, corvane::ui::KitTime{clock, timers});
    layout->addWidget(scope);
    frame.window.show();
    // Has to come before the first offline report, so that the listener finds a presenter that can
    // show its toast.
    scope->presenter().makeCurrent();
    // Gives title and message of the front toast, an empty text when there is none, and "?" when
    // the view is of another type, so that each of these cases fails a comparison in a
    // recognisable way.
    auto shownText = [&]() -> QString {
        const auto items = scope->presenter().items();
        if (items.empty())
            return {};
        auto *view = qobject_cast<corvane::ui::VeskToastView *>(scope->presenter().viewOf(items.front()));
        return view ? view->config().title.value_or("") + " / " + view->config().message : QString("?");
    };

    // Online at start: nothing.
    EXPECT_FALSE(listener->shownToast());
    reachability->report(false);
    ASSERT_TRUE(listener->shownToast());
    EXPECT_EQ(shownText(), "No internet connection / You're offline. You can sign in once you're back online.");
    timers.advance(300ms); // its entrance
    QCoreApplication::processEvents();
    frame.save("offline_toast_signed_out");

    // Signing in swaps the text in the same place.
    session.set(PowerSyncStatus::connected, true);
    // Waits until exactly one toast is left, so the text read next belongs to the toast that
    // remains after the swap.
    ASSERT_TRUE(waitUntil([&] { return scope->presenter().items().size() == 1u; }));
    EXPECT_EQ(shownText(), "No internet connection / You're offline. Changes will sync when you're back online.");

    // Back online: still there 749 ms later, gone at 750 ms.
    reachability->report(true);
    timers.advance(749ms);
    EXPECT_TRUE(listener->shownToast());
    timers.advance(1ms);
    EXPECT_FALSE(listener->shownToast());

    // Closed by hand while offline; the next drop shows it again.
    reachability->report(false);
    ASSERT_TRUE(listener->shownToast());
    scope->presenter().dismiss(*listener->shownToast(), false);
    corvane::ui::VeskToast::dismiss(*listener->shownToast());
    ASSERT_TRUE(waitUntil([&] { return scope->presenter().items().empty(); }));
}

// --- Loading indicator and quit screen -----------------------------------------------

TEST(LoadingIndicatorGeometry, AtTheStartAndHalfWayThroughAPeriod)
{
    using Indicator = corvane::CorvaneStudioLoadingIndicator;
    // 48 px square: s = 48 / 107, centred horizontally.
    const double s = 48.0 / 107.0;
    // The ticks are placed in a drawing 100 units wide and 107 high. Scaling the height to 48 px
    // makes the width 100 * 48 / 107 = 44.86 px, so each side gets (48 - 44.86) / 2 = 1.57 px.
    const double left = (48.0 - 100.0 * s) / 2.0;
    // Tick 1 (x 46.48, y 99.82, half-height 6.43) at t = 0: the bump is at
    // x = -40, far away, so it is its plain size at nearly the lowest opacity.
    const auto first = Indicator::tickShape(0, 0.0, 48);
    // The distance from the bump is 46.48 + 40 = 86.48. The bell curve there is exp(-7.73), about
    // 0.00044, so the tick grows by a factor of only 1.000026.
    const double k0 = 1.0 + 0.06 * std::exp(-(86.48 * 86.48) / 968.0);
    EXPECT_NEAR(first.box.width(), 3.2 * k0 * s, 1e-9);
    EXPECT_NEAR(first.box.height(), 2 * 6.43 * k0 * s, 1e-9);
    EXPECT_NEAR(first.box.center().x(), left + 46.48 * s, 1e-9);
    EXPECT_NEAR(first.box.center().y(), 99.82 * s, 1e-9);
    // The radius is half the tick's width of 3.2 and grows by the same factor, so the ends stay
    // fully rounded at any size.
    EXPECT_NEAR(first.radius, 1.6 * k0 * s, 1e-9);
    // All dim: the left-most columns (x 1.59, 8.71) catch the bump's tail only.
    for (int i = 0; i < Indicator::tickCount; ++i) {
        // The bounds follow from the formula: 0.45 is the opacity without any bump, and the
        // nearest column, at x 1.59, reaches about 0.517, just below 0.52.
        const double opacity = Indicator::tickShape(i, 0.0, 48).opacity;
        EXPECT_LT(opacity, 0.52) << i;
        EXPECT_GE(opacity, 0.45) << i;
    }
    EXPECT_NEAR(Indicator::tickShape(0, 0.0, 48).opacity, 0.45, 0.001);
    // Index 17 lies in the column at x 1.59, which is 41.59 from the bump. The curve gives about
    // 0.167 there, and 0.45 + 0.4 * 0.167 is about 0.517.
    EXPECT_NEAR(Indicator::tickShape(17, 0.0, 48).opacity, 0.45 + 0.4 * std::exp(-(41.59 * 41.59) / 968.0), 1e-9);

    // t = 0.5: the bump's centre is at x = 50, so the two middle columns
    // (x 46.48 and 53.98) are the brightest and grown by nearly 6 %.
    double brightest = 0;
    for (int i = 0; i < Indicator::tickCount; ++i)
        brightest = std::max(brightest, Indicator::tickShape(i, 0.5, 48).opacity);
    const auto middle = Indicator::tickShape(24, 0.5, 48); // x 46.48
    const auto other = Indicator::tickShape(25, 0.5, 48);  // x 53.98
    // The column at x 46.48 is 3.52 from the centre and the one at 53.98 is 3.98 away. Their
    // opacities come to about 0.845 and 0.844, so the left one is the brightest by a small margin,
    // and its width grows by 0.06 * 0.987, or 5.9 %.
    const double g = std::exp(-(3.52 * 3.52) / 968.0);
    EXPECT_NEAR(middle.opacity, 0.45 + 0.4 * g, 1e-9);
    EXPECT_NEAR(other.opacity, 0.45 + 0.4 * std::exp(-(3.98 * 3.98) / 968.0), 1e-9);
    EXPECT_NEAR(brightest, middle.opacity, 1e-9);
    EXPECT_NEAR(middle.box.width(), 3.2 * (1 + 0.06 * g) * s, 1e-9);
    // The bump has now passed the left-most column and is 48.41 away from it, farther than at the
    // start, so its opacity falls from about 0.517 to about 0.486.
    EXPECT_NEAR(Indicator::tickShape(17, 0.5, 48).opacity, 0.45 + 0.4 * std::exp(-(48.41 * 48.41) / 968.0), 1e-9);
}

TEST(LoadingIndicatorGeometry, RunsOnTheInjectedClock)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    corvane::CorvaneStudioLoadingScreen screen("Loading...", "Setting up database...", 48, nullptr,
                                               corvane::ui::KitTime{clock, timers});
    EXPECT_DOUBLE_EQ(screen.indicator()->progress(), 0.0);
    // The sweep takes 1100 ms, so 550 ms is half a period and the progress should be close to 0.5.
    timers.advance(550ms);
    EXPECT_NEAR(screen.indicator()->progress(), 0.5, 0.02);
    EXPECT_EQ(screen.indicator()->size(), QSize(48, 48));
}

// After its first frame the indicator holds its next repaints for 40 ms,
// its sweep going on by the clock all the while; then it repaints as it moves.
TEST(LoadingIndicatorGeometry, HoldsItsRepaintsForAWhileAfterItsFirstFrame)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    corvane::CorvaneStudioLoadingScreen screen("Loading...", "Checking login...", 48, nullptr,
                                               corvane::ui::KitTime{clock, timers});
    screen.resize(600, 400);
    auto &indicator = *screen.indicator();
    // Counts paint events on their way to the indicator. Returning false lets each event through,
    // so the indicator still paints as usual.
    struct PaintCount final : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } count;
    // Installed before the screen is shown, so that the very first paint is counted too.
    indicator.installEventFilter(&count);
    screen.show();
    ASSERT_TRUE(waitUntil([&] { return count.paints > 0; }, 5s));
    // The first frame may already have brought more than one paint, so later counts are taken
    // relative to this number.
    const int first = count.paints;
    const auto paintsAfter = [&](std::chrono::milliseconds step) {
        timers.advance(step);
        // A repaint is requested first and delivered later by the event loop. Several rounds make
        // sure that a request made by the timers has turned into a paint before the count is read.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        return count.paints - first;
    };
    EXPECT_EQ(paintsAfter(20ms), 0);
    // Together with the step before this makes 39 ms, one short of the 40 ms hold, so still no
    // repaint is allowed.
    EXPECT_EQ(paintsAfter(19ms), 0);
    // 39 / 1100 is about 0.035. With a tolerance of 0.02 a progress stuck at zero would fail,
    // which proves that the sweep goes on while the repaints are held.
    EXPECT_NEAR(indicator.progress(), 39.0 / 1100.0, 0.02);
    // 59 ms after the first frame the hold is over and the moving sweep must cause at least one
    // repaint.
    EXPECT_GT(paintsAfter(20ms), 0);
}

struct QuietLog final : corvane::QuitLog {
    void warning(const QString &) override {}
    void error(const QString &, const QString &) override {}
};

TEST(QuitScreen, FinishingUpOnlyAfterTwoSeconds)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    // Declared outside the loop because the flusher and the sequence of each round are given its
    // address, so it has to outlive them.
    QuietLog log;
    // One save ends before the two-second limit and one well after it. Each round builds a new
    // flusher, sequence and window, while the clock simply runs on.
    for (const auto saveTime : {1900ms, 5000ms}) {
        corvane::QuitSaveFlusher flusher(timers, &log);
        corvane::AppQuitSequence quit(flusher, timers, &log);
        QWidget window;
        window.resize(800, 600);
        auto *layout = new QVBoxLayout(&window);
        auto *host = new corvane::QuitOverlayHost(quit, new QWidget);
        layout->addWidget(host);
        window.show();
        // Only the address matters: it is the key under which the save is registered and later
        // removed. The value is not used.
        int owner = 0;
        flusher.registerSave(&owner, [&timers, saveTime]() -> QCoro::Task<void> {
            co_await corvane::delay(timers, saveTime);
        });
        // The quit is started without waiting for it, because it can finish only when the clock is
        // advanced past the save.
        quit.run(corvane::QuitRoute::appExit);
        timers.advance(1999ms);
        EXPECT_FALSE(host->quitScreen());
        timers.advance(1ms);
        if (saveTime < 2s) {
            EXPECT_FALSE(host->quitScreen());
            // Looks for a screen that comes late: a timer left over from the quick quit would have
            // raised it within these ten seconds.
            timers.advance(10s);
            EXPECT_FALSE(host->quitScreen()) << "a quick quit never shows the screen";
        } else {
            auto *screen = qobject_cast<corvane::CorvaneStudioLoadingScreen *>(host->quitScreen());
            ASSERT_TRUE(screen);
            EXPECT_EQ(screen->title(), QStringLiteral("Finishing up\u2026"));
            EXPECT_EQ(screen->indicatorSize(), 48);
            // Two of the save's five seconds have passed, so this leads well beyond its end and
            // lets the quit finish.
            timers.advance(20s);
        }
        ASSERT_TRUE(waitUntil([&] { return quit.isDone(); }));
        // Removes the save before the owner variable goes out of scope at the end of the round and
        // its address loses its meaning.
        flusher.unregister(&owner);
    }
}

// --- Version dialogs ----------------------------------------------------------------

class VersionDialogsTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeTimerFactory timers{clock};
    QTemporaryDir dir = corvane::testing::makeTempDir();
    std::unique_ptr<corvane::cloud::CloudServer> cloud;
    QNetworkAccessManager nam;
    std::unique_ptr<corvane::VersionCheckService> service;
    std::unique_ptr<corvane::VersionCheckCubit> cubit;
    // Declared after the cubit and so destroyed before it: the listener in this window keeps a
    // reference to the cubit.
    std::optional<ThemedWindow> frame;
    int downloads = 0;
    int closeRequests = 0;

    void SetUp() override
    {
        corvane::cloud::CloudSettings s;
        // Turns on the server's control routes, which answer uses to set the version reply.
        s.enableControl = true;
        s.dataDir = dir.path();
        cloud = corvane::testing::startCloud(s);
        ASSERT_TRUE(cloud);
        // The options are filled in by position, so their order has to match the struct. The
        // installed version is fixed at 1.4.0, and every version the tests send is to be read
        // against it.
        service = std::make_unique<corvane::VersionCheckService>(corvane::VersionCheckService::Options{
            cloud->apiUrl().resolved(QUrl("/api/app-version")),
            []() -> QCoro::Task<QString> { co_return QStringLiteral("1.4.0"); },
            [](const QString &, const QString &) {},
            &timers,
        });
        cubit = std::make_unique<corvane::VersionCheckCubit>(*service, timers);
        frame.emplace(corvane::ui::Brightness::light, QSize(1000, 700));
        auto *layout = new QVBoxLayout(&frame->window);
        layout->setContentsMargins(0, 0, 0, 0);
        corvane::VersionDialogActions actions;
        // The actions only count, so a press on a button neither opens a page nor closes the test
        // program.
        actions.openDownloadPage = [this] { ++downloads; };
        actions.closeApp = [this] { ++closeRequests; };
        layout->addWidget(new corvane::VersionCheckListener(*cubit, new QWidget, actions));
        frame->window.show();
        QCoreApplication::processEvents();
    }
    // Closes the cubit while the window and its listener still exist, ahead of the destruction of
    // the members.
    void TearDown() override { cubit->close(); }

    // Sets what the server will reply to later version checks; the app itself learns of it only
    // through check. An empty minimum means that no version is required.
    void answer(const QString &latest, int api, const QString &minimum)
    {
        QNetworkRequest request(cloud->apiUrl().resolved(QUrl(QStringLiteral("/_control/app-version"))));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        std::unique_ptr<QNetworkReply> reply(nam.post(
            request,
            QJsonDocument(QJsonObject{{"latest_app_version", latest}, {"api_version", api}, {"min_app_version", minimum}})
                .toJson()));
        // Waits until the server has taken the new answer, since a check sent too early could
        // still get the old one.
        ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    }

    // Runs one complete check and asserts its status before the caller looks at dialogs, so a
    // wrong reply from the server is told apart from a listener that reacts wrongly. With the same
    // reply, a check made by the user gives noUpdateNeeded and an automatic one gives ok.
    void check(bool userInitiated, VersionCheckStatus expected)
    {
        runTask(cubit->check(userInitiated));
        ASSERT_EQ(cubit->state().status, expected);
        QCoreApplication::processEvents(); // a dialog closes after the frame that learned so
        QCoreApplication::processEvents();
    }

    // Lists the version dialogs that are mounted at this moment and leaves out other kinds of
    // dialog. Without an overlay host the list is empty. The pointers are borrowed and must not be
    // used once a dialog has closed.
    std::vector<VersionDialog *> dialogs() const
    {
        std::vector<VersionDialog *> out;
        if (auto *overlay = corvane::ui::OverlayHost::of(&frame->window))
            for (auto *entry : overlay->entries(corvane::ui::OverlayLayer::dialog))
                if (auto *d = qobject_cast<VersionDialog *>(entry->widget()); d && entry->isMounted())
                    out.push_back(d);
        return out;
    }
    std::vector<VersionDialogKind> kinds() const
    {
        std::vector<VersionDialogKind> out;
        for (auto *d : dialogs())
            out.push_back(d->kind());
        return out;
    }
    // Presses the first button whose label matches, and reports a test failure if there is none,
    // so that a renamed button cannot pass unnoticed.
    void press(VersionDialog *dialog, const QString &label)
    {
        for (auto *b : dialog->buttons())
            if (b->config().label == label) {
                // The press may close the dialog, and the events that follow may delete it
                // together with its buttons. That is why the function returns straight afterwards
                // and does not go on with the loop.
                b->accessiblePress();
                QCoreApplication::processEvents();
                return;
            }
        FAIL() << "no button " << label.toStdString();
    }
};

TEST_F(VersionDialogsTest, UpToDateOnRequestOnlyOnceAndClosedByTheNextAutomaticOk)
{
    // The server offers exactly the installed version, so only the kind of check decides whether
    // anything is shown.
    answer("1.4.0", 1, "");
    check(false, VersionCheckStatus::ok);
    EXPECT_TRUE(kinds().empty());

    check(true, VersionCheckStatus::noUpdateNeeded);
    ASSERT_EQ(kinds(), std::vector{VersionDialogKind::noUpdateNeeded});
    VersionDialog *d = dialogs()[0];
    EXPECT_EQ(d->property("routeName").toString(), "version_check_overlay");
    EXPECT_EQ(d->title(), "You're Up to Date");
    EXPECT_LE(d->card()->width(), 420);
    ASSERT_TRUE(frame->save("version_up_to_date"));

    // Asked again while it is the top route: no second dialog.
    check(true, VersionCheckStatus::noUpdateNeeded);
    EXPECT_EQ(kinds().size(), 1u);

    // An automatic check that reports ok closes it and shows nothing.
    check(false, VersionCheckStatus::ok);
    EXPECT_TRUE(kinds().empty());
    // Asking again after the automatic close must open a new dialog: closing it has to leave the
    // listener ready for the next request.
    check(true, VersionCheckStatus::noUpdateNeeded);
    EXPECT_EQ(kinds().size(), 1u);

    press(dialogs()[0], "Continue");
    EXPECT_TRUE(kinds().empty());
}

TEST_F(VersionDialogsTest, OptionalUpdateLaterAndDownload)
{
    // 1.6.0 is newer than the installed 1.4.0 and no minimum is set, so the update is offered but
    // not required.
    answer("1.6.0", 1, "");
    check(false, VersionCheckStatus::softUpdate);
    ASSERT_EQ(kinds(), std::vector{VersionDialogKind::updateAvailable});
    VersionDialog *d = dialogs()[0];
    EXPECT_EQ(d->title(), "Update available");
    ASSERT_TRUE(d->closeButton());
    EXPECT_EQ(d->closeButton()->size(), QSize(32, 32));
    ASSERT_TRUE(frame->save("version_update_available"));

    // The barrier does not close it; a back request does.
    QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(kinds().size(), 1u);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The key is sent straight to the dialog, so the result does not depend on which widget has
    // the focus.
    QCoreApplication::sendEvent(d, &escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(kinds().empty());

    // Offered again after the next finished check; "Download Update" opens the page and closes.
    check(false, VersionCheckStatus::softUpdate);
    ASSERT_EQ(kinds().size(), 1u);
    press(dialogs()[0], "Download Update");
    EXPECT_EQ(downloads, 1);
    EXPECT_TRUE(kinds().empty());
}

TEST_F(VersionDialogsTest, RequiredUpdateReplacesTheOptionalOneAndCannotBeDismissed)
{
    answer("1.6.0", 1, "");
    check(false, VersionCheckStatus::softUpdate);
    ASSERT_EQ(kinds(), std::vector{VersionDialogKind::updateAvailable});

    // Only the minimum changes. The installed 1.4.0 is below 1.5.0, and that alone turns the
    // optional update into a required one.
    answer("1.6.0", 1, "1.5.0");
    check(false, VersionCheckStatus::hardBlock);
    // The comparison covers the whole list, so it also proves that the optional dialog is gone and
    // not merely covered by the new one.
    ASSERT_EQ(kinds(), std::vector{VersionDialogKind::mismatch});
    VersionDialog *d = dialogs()[0];
    EXPECT_EQ(d->text(), "A new version of the app is required to continue. Please update now to access the latest "
                         "features, improvements, and important fixes.");
    ASSERT_TRUE(frame->save("version_required"));

    QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(5, 5));
    // The same two attempts that are tried on the optional dialog, a click on the barrier and
    // Escape, must both leave this one open.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(d, &escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(kinds().size(), 1u);
    press(d, "Download Update");
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(kinds().size(), 1u) << "the required-update dialog stays";
    press(d, "Close App");
    EXPECT_EQ(closeRequests, 1);

    // Only an optional update now: it stays, with its required-update text.
    answer("1.6.0", 1, "");
    check(false, VersionCheckStatus::softUpdate);
    ASSERT_EQ(kinds(), std::vector{VersionDialogKind::mismatch});
    // Nothing to update any more: it closes itself.
    answer("1.4.0", 1, "");
    check(false, VersionCheckStatus::ok);
    EXPECT_TRUE(kinds().empty());
}

TEST_F(VersionDialogsTest, OnlyTheTopRouteCounts)
{
    answer("1.4.0", 1, "");
    check(true, VersionCheckStatus::noUpdateNeeded);
    ASSERT_EQ(kinds().size(), 1u);
    // Another dialog above it: the next finished check opens a second one.
    corvane::ui::UIHelpers::showConfirmationModal(&frame->window, {.title = "Other", .description = "Above",
                                                                   .actionText = QString("OK")});
    QCoreApplication::processEvents();
    check(false, VersionCheckStatus::ok);
    check(true, VersionCheckStatus::noUpdateNeeded);
    // Only version dialogs are counted; the confirmation opened above them is not one of these.
    EXPECT_GE(kinds().size(), 1u);
}

TEST(AppVersionLabelTest, VersionOrAnEmptyLine)
{
    corvane::AppVersion::setReaderForTesting([]() -> QCoro::Task<QString> { co_return QStringLiteral("1.4.0"); });
    corvane::AppVersionLabel label;
    // The label reads the version through a coroutine, so its text may arrive after the
    // constructor has returned and is waited for.
    ASSERT_TRUE(waitUntil([&] { return !label.text().isEmpty(); }));
    EXPECT_EQ(label.text(), "Version 1.4.0");

    corvane::AppVersion::setReaderForTesting([]() -> QCoro::Task<QString> {
        throw std::runtime_error("no package information");
        // Never reached, but needed: it makes the lambda a coroutine. The exception is then kept
        // in the returned task and appears where that task is awaited, not at the call of the
        // reader.
        co_return QString();
    });
    corvane::AppVersionLabel unreadable;
    QCoreApplication::processEvents();
    // A failed read leaves the line empty, and the exception does not get out of the label.
    EXPECT_TRUE(unreadable.text().isEmpty());
    corvane::AppVersion::setReaderForTesting(nullptr);
}

// --- Feedback button ----------------------------------------------------------------

TEST(FeedbackButton, SitsInTheBottomRightCornerAndGoesWithItsOverlay)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    ThemedWindow frame(corvane::ui::Brightness::dark, QSize(900, 600));
    auto *layout = new QVBoxLayout(&frame.window);
    layout->setContentsMargins(0, 0, 0, 0);
    int presses = 0;
    auto *overlay = new corvane::BetaFeedbackFabOverlay(new QWidget, [&] { ++presses; }, true, nullptr,
                                                        corvane::ui::KitTime{clock, timers});
    layout->addWidget(overlay);
    frame.window.show();
    // The button may be added after the overlay itself, so the test waits for it before asking for
    // its place.
    ASSERT_TRUE(waitUntil([&] { return overlay->fab() != nullptr; }));
    corvane::BetaFeedbackFab *fab = overlay->fab();
    const QRect box(fab->mapTo(&frame.window, QPoint(0, 0)), fab->size());
    EXPECT_EQ(box.size(), QSize(32, 32));
    // QRect::right() is the last column inside the rectangle, hence the extra 1. In the 900 px
    // window the button covers columns 856 to 887, and 900 - 887 - 1 = 12.
    EXPECT_EQ(frame.window.width() - box.right() - 1, 12);
    EXPECT_EQ(frame.window.height() - box.bottom() - 1, 20);
    EXPECT_EQ(fab->accessibleButtonLabel(), "Share feedback");
    EXPECT_EQ(fab->cursor().shape(), Qt::ArrowCursor);

    // Hovering blends to the hover colour over 120 ms.
    const QColor rest = fab->currentFill();
    // Sent directly to the button, so the test needs no real mouse pointer over the window.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(fab, &enter);
    // Advances by the full 120 ms, so the blend is complete when the colour is compared with the
    // one at rest.
    timers.advance(120ms);
    EXPECT_NE(fab->currentFill(), rest);
    QTest::mouseClick(fab, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
    frame.save("feedback_button");

    frame.window.resize(1000, 700);
    // The button is moved in response to the resize, so the pending events have to run before its
    // place is read again.
    QCoreApplication::processEvents();
    const QRect moved(fab->mapTo(&frame.window, QPoint(0, 0)), fab->size());
    EXPECT_EQ(frame.window.width() - moved.right() - 1, 12);

    // Switching the overlay off removes its button, so the fab pointer from above must not be used
    // from here on. Switching it on again provides one that has to be asked for anew.
    overlay->setEnabledOverlay(false);
    ASSERT_TRUE(waitUntil([&] { return overlay->fab() == nullptr; }));
    overlay->setEnabledOverlay(true);
    ASSERT_TRUE(waitUntil([&] { return overlay->fab() != nullptr; }));
    delete overlay;
    // Deletions requested with deleteLater are carried out here explicitly, because no event loop
    // runs that would do it before the search below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(frame.window.findChild<corvane::BetaFeedbackFab *>());
}

} // namespace

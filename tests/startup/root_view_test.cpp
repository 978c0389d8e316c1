/*
 * Runs the root view and the widgets around it against a hand-set sync session, a fake clock and
 * fake timers, and checks which screen shows and how state holders, menus, toasts, dragging and
 * quitting behave. In most tests an App is built from appEnvironment(), whose state tree makes the
 * fake session and leaves a pointer to it in `session`; the test then sets session states, lets
 * posted events run and reads the widgets. The tests of the signed-in root and the loading screen
 * build those widgets directly. Delays on the fake timers pass through timers.advance(), while
 * waitUntil() and QTest's waits take real time.
 */
#include "app/app.h"
#include "app/models/local_tables.h"
#include "app/main.h"
#include "app/services/connectivity_service.h"
#include "app/services/preferences/preferences_store.h"
#include "app/services/quit/app_quit_sequence.h"
#include "app/services/quit/quit_log.h"
#include "app/services/quit/quit_save_flusher.h"
#include "app/state/app_state_tree.h"
#include "app/state/navigation_cubit.h"
#include "app/state/onboarding_cubit.h"
#include "app/state/theme_cubit.h"
#include "app/state/version_check_cubit.h"
#include "app/views/common/beta_feedback_fab.h"
#include "app/views/gathering_screen.h"
#include "app/views/home/home_menu_controller.h"
#include "app/views/pages/login_page.h"
#include "app/views/quit_overlay_host.h"
#include "app/views/root_router.h"
#include "corvane/async.h"
#include "desktop_windowing/vesk_desktop_windowing.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/views/vesk_toast.h"
#include "fake_clock.h"
#include "fake_sync_session.h"
#include "host/services/host_services.h"
#include "platform/channels/channel_registry.h"
#include "platform/sync/sync_database.h"
#include "run_task.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <set>

#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QTest>
#include <QVBoxLayout>

using namespace std::chrono_literals;
using corvane::App;
using corvane::AppStateTree;
using corvane::CorvaneStudioLoadingScreen;
using corvane::LocalDataIssue;
using corvane::PowerSyncStatus;
using corvane::testing::FakeClock;
using corvane::testing::FakeSyncSession;
using corvane::testing::FakeTimerFactory;
using corvane::testing::runTask;
using corvane::testing::waitUntil;

namespace {

// Drops what the flusher and the quit sequence report; the quit tests read their outcome from
// counters and widgets instead.
struct QuietLog final : corvane::QuitLog {
    void warning(const QString &) override {}
    void error(const QString &, const QString &) override {}
};

// Answers at once with a default result and counts the calls, so that a test can tell a repeated
// check from the first one.
struct CountingChecker final : corvane::VersionChecker {
    int checks = 0;
    QCoro::Task<corvane::VersionCheckResult> check() override
    {
        // A QCoro task starts running when it is called, so the count has already risen when
        // check() returns, before the result is awaited.
        ++checks;
        co_return corvane::VersionCheckResult{};
    }
};

// What the tests compare of the screen on show. For a widget that shownScreen() has no case for,
// `kind` is its object name and the two texts stay empty.
struct Shown {
    QString kind; // "loading", "LoginPage" or "HomePage"
    QString title;
    QString text;
};

// Looks at the router's current widget and, if that is the signed-in root, at the screen inside
// it, so that callers need not know on which of the two levels a screen sits.
Shown shownScreen(const App &app)
{
    QWidget *w = app.router().current();
    if (auto *root = qobject_cast<corvane::LoggedInRoot *>(w))
        w = root->current();
    if (auto *loading = qobject_cast<CorvaneStudioLoadingScreen *>(w))
        return {QStringLiteral("loading"), loading->title(), loading->subtitle()};
    // The title is a constant filled in here; only the object name and the banner are read from
    // the page.
    if (auto *login = qobject_cast<corvane::LoginPage *>(w))
        return {login->objectName(), QStringLiteral("Welcome to Corvane Studio"), login->bannerMessage()};
    if (auto *page = qobject_cast<corvane::PlaceholderPage *>(w))
        return {page->objectName(), page->title(), page->paragraphs().join('\n')};
    // qobject_cast gives null for null, so a router without a current widget passes all the cases
    // above and ends here with an empty kind.
    return {w ? w->objectName() : QString(), {}, {}};
}

QString screenshotPath(const QString &name)
{
    // Saving an image does not create missing directories, it just fails, so the directory is made
    // first. mkpath() also succeeds when it is already there.
    QDir().mkpath(QStringLiteral(CORVANE_SCREENSHOT_DIR));
    // The macro has to be a string literal, since it is joined with the "/" at compile time.
    return QStringLiteral(CORVANE_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

// The members stand in the order in which they need each other: the timers use the clock, the
// flusher the timers, the quit sequence both the flusher and the timers. They are destroyed in
// reverse, and after the test's own locals, so the plain pointers handed to an app stay valid for
// its whole life.
class RootViewTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeTimerFactory timers{clock};
    corvane::MemoryPreferencesStore prefs;
    CountingChecker checker;
    QuietLog quitLog;
    corvane::QuitSaveFlusher flusher{timers, &quitLog};
    corvane::AppQuitSequence quit{flusher, timers, &quitLog};
    // Null until the tree calls createSyncSession, then owned by the tree. It dangles once the
    // session is destroyed, so a test that has dropped the app reads sessionClosed instead.
    FakeSyncSession *session = nullptr;
    bool sessionClosed = false;
    int zooms = 0;
    int drags = 0;

    std::unique_ptr<AppStateTree> makeTree()
    {
        AppStateTree::Dependencies deps;
        deps.preferences = &prefs;
        deps.versionChecker = &checker;
        deps.timers = &timers;
        // The plain pointer is taken before the unique_ptr is returned, as ownership passes to the
        // tree there.
        deps.createSyncSession = [this] {
            auto made = std::make_unique<FakeSyncSession>();
            session = made.get();
            // The hook writes to the fixture, not to the session, so the result can still be read
            // after the session is gone.
            made->onClose = [this] { sessionClosed = true; };
            return made;
        };
        return std::make_unique<AppStateTree>(std::move(deps));
    }

    // Each call makes a new tree, and `session` then points at the session made last. A test with
    // two apps could reach only the later one through it.
    App::Environment appEnvironment()
    {
        App::Environment env;
        env.tree = makeTree();
        env.quitSequence = &quit;
        // The drag action comes first and the zoom action second; swapping them would swap the two
        // counters.
        env.windowActions = {[this] { ++drags; }, [this] { ++zooms; }};
        env.clock = &clock;
        env.timers = &timers;
        return env;
    }

    // The root view in a main window of the configured size, on screen; with
    // `withMenuBar` it fills the window's menu bar as the host's does.
    std::unique_ptr<QMainWindow> showApp(App *&app, bool withMenuBar = false)
    {
        auto window = std::make_unique<QMainWindow>();
        window->setWindowTitle("Corvane Studio");
        auto env = appEnvironment();
        // Without this the environment keeps its default menu bar, and the window's own bar is not
        // passed to the app.
        if (withMenuBar)
            env.menuBar = window->menuBar();
        app = new App(std::move(env));
        // The window takes ownership, so `app` is valid only as long as the caller keeps the
        // returned window.
        window->setCentralWidget(app);
        window->resize(1300, 768);
        window->show();
        // Runs the events posted by showing the window, such as pending layouts, so that the
        // caller finds the first screen in place.
        QCoreApplication::processEvents();
        return window;
    }
};

TEST_F(RootViewTest, EachSyncStateShowsItsScreen)
{
    // One app goes through all the rows in turn, so a row also tests the change from the state
    // before it, and reordering the rows changes what is tested.
    App *app = nullptr;
    auto window = showApp(app);
    struct Case {
        const char *name;
        PowerSyncStatus status;
        bool loggedIn;
        bool initialSync;
        std::optional<LocalDataIssue> issue;
        Shown expected;
    };
    const QString sync = QStringLiteral("Synchronising your account\u2026");
    // The status counts as well as the first sync: with the same login and a finished first sync,
    // disconnected stays on the loading screen while offline shows the home.
    const Case cases[] = {
        {"initial", PowerSyncStatus::initial, false, false, {}, {"loading", "Loading...", "Checking login status..."}},
        {"initializing", PowerSyncStatus::initializing, true, false, {},
         {"loading", "Loading...", "Setting up database..."}},
        {"signed_out", PowerSyncStatus::ready, false, false, {}, {"LoginPage", "Welcome to Corvane Studio", {}}},
        {"previous_account", PowerSyncStatus::error, false, false, LocalDataIssue::previousAccount,
         {"LoginPage", "Welcome to Corvane Studio", "previous account"}},
        {"connecting", PowerSyncStatus::connecting, true, false, {}, {"loading", sync, "This can take a moment"}},
        {"connected_first_sync", PowerSyncStatus::connected, true, false, {}, {"loading", sync, {}}},
        {"disconnected_synced", PowerSyncStatus::disconnected, true, true, {}, {"loading", sync, {}}},
        {"connected", PowerSyncStatus::connected, true, true, {}, {"HomePage", {}, {}}},
        {"offline", PowerSyncStatus::offline, true, true, {}, {"HomePage", {}, {}}},
    };
    for (const auto &c : cases) {
        session->set(c.status, c.loggedIn, c.initialSync, c.issue);
        QCoreApplication::processEvents();
        const Shown shown = shownScreen(*app);
        EXPECT_EQ(shown.kind, c.expected.kind) << c.name;
        EXPECT_EQ(shown.title, c.expected.title) << c.name;
        // The expected text need only occur somewhere in the shown one, so "previous account" is
        // enough to recognise that banner, and a row that gives {} leaves the text open.
        EXPECT_TRUE(shown.text.contains(c.expected.text)) << c.name << ": " << shown.text.toStdString();
        // A pixmap's size is in device pixels, so the comparison with 1300 by 768 holds at a
        // device pixel ratio of 1.
        const QPixmap shot = window->grab();
        EXPECT_EQ(shot.size(), QSize(1300, 768));
        EXPECT_TRUE(shot.save(screenshotPath(QStringLiteral("sync_") + c.name)));
    }
}

namespace {

// A home window whose first data comes in when the test says so.
class GatheringHome final : public QWidget, public corvane::GatheringScreen {
public:
    GatheringHome() { setObjectName(QStringLiteral("HomePage")); }
    bool gathered() const override { return m_gathered; }
    // Only stores the callback, even if the data is already in, so a caller has to ask gathered()
    // first or it waits for the next gather(). The QPointer becomes null when the context object
    // is deleted.
    void whenGathered(QObject *context, std::function<void()> done) override
    {
        m_waiting.emplace_back(context, std::move(done));
    }
    void gather()
    {
        // Set before the callbacks run, so that one which asks gathered() gets true.
        m_gathered = true;
        // The list is emptied before it is walked: a callback that registers another one adds to
        // the new list and not to the one in the loop, and a second gather() does not run the old
        // ones again. A callback whose context has been deleted is skipped.
        for (auto &[context, done] : std::exchange(m_waiting, {}))
            if (context)
                done();
    }

private:
    bool m_gathered = false;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_waiting;
};

} // namespace

// A home that gathers its first data replaces "Synchronising your account…"
// once that is in (or after the bound), so that its first frame is whole; one
// already gathered, or shown with no screen before it, shows at once.
TEST(LoggedInRootTest, AGatheringHomeShowsOnceGatheredOrAfterTheBound)
{
    enum class Then { gathers, boundPasses, sessionLeaves, alreadyGathered, noScreenBefore };
    const struct {
        const char *name;
        Then then;
    } cases[] = {
        {"gathers", Then::gathers},
        {"the bound passes", Then::boundPasses},
        {"the session is no longer ready", Then::sessionLeaves},
        {"already gathered", Then::alreadyGathered},
        {"no screen before it", Then::noScreenBefore},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the window, so that the root inside the window, which is given this
        // session by reference, is destroyed first.
        FakeSyncSession session;
        // With no screen before it, the root is made with the session ready.
        session.set(PowerSyncStatus::connected, true, c.then == Then::noScreenBefore);
        // Becomes null when the home is deleted, which is how the case of the leaving session sees
        // that it went.
        QPointer<GatheringHome> made;
        QWidget window;
        window.resize(800, 600);
        auto *root = new corvane::LoggedInRoot(session, [&]() -> QWidget * {
            made = new GatheringHome;
            // Gathers inside the factory, before the root has the widget in hand, so gathered() is
            // already true the first time the root can ask.
            if (c.then == Then::alreadyGathered)
                made->gather();
            return made;
        }, &window);
        window.show();
        QCoreApplication::processEvents();
        // A QPointer, because the root may delete this screen once another replaces it. With no
        // screen before it, this is already the home.
        QPointer<QWidget> before = root->current();
        if (c.then != Then::noScreenBefore) {
            ASSERT_TRUE(qobject_cast<CorvaneStudioLoadingScreen *>(before));
            session.set(PowerSyncStatus::connected, true, true); // the first sync done
        }
        ASSERT_TRUE(made);
        // In these two cases there is nothing to wait for: the home is current as soon as it is
        // made, and the checks of the waiting state below do not apply.
        if (c.then == Then::alreadyGathered || c.then == Then::noScreenBefore) {
            EXPECT_EQ(root->current(), made.data());
            EXPECT_FALSE(root->pendingHome());
            continue;
        }
        // Made, hidden and waiting; the screen before it stays.
        QCoreApplication::processEvents();
        // Events have run since the session became ready, so this shows that the root really waits
        // and has not just put the change off to the next turn.
        EXPECT_EQ(root->current(), before.data());
        EXPECT_EQ(root->pendingHome(), made.data());
        EXPECT_TRUE(before->isVisible());
        EXPECT_FALSE(made->isVisible());

        switch (c.then) {
        case Then::gathers:
            // gather() calls the root's callback directly, so the home is current and visible on
            // return without any events being run.
            made->gather();
            EXPECT_EQ(root->current(), made.data());
            EXPECT_TRUE(made->isVisible());
            break;
        case Then::boundPasses:
            // The root is given no fake timers here, so the bound passes in real time and has to
            // be waited for.
            ASSERT_TRUE(waitUntil([&] { return root->current() == made.data(); }));
            EXPECT_TRUE(made->isVisible());
            // Shows that the bound brought the home in, not data that arrived in the meantime.
            EXPECT_FALSE(made->gathered());
            break;
        case Then::sessionLeaves:
            // The first sync stays done and only the status goes back, so it is the status that
            // takes away the readiness.
            session.set(PowerSyncStatus::connecting, true, true);
            // Objects given to deleteLater() go when an event loop gets to them, and the test body
            // does not run inside one. Sending these events by hand carries out the deletion;
            // without it `made` could still be set.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_FALSE(made) << "the home never shown goes";
            EXPECT_TRUE(qobject_cast<CorvaneStudioLoadingScreen *>(root->current()));
            // Waits in real time until 50 ms past the bound, when a timer left over from the
            // dropped home would have fired. The loading screen has to be there still.
            QTest::qWait(int(corvane::LoggedInRoot::gatherBound.count()) + 50);
            EXPECT_TRUE(qobject_cast<CorvaneStudioLoadingScreen *>(root->current()));
            break;
        default:
            break;
        }
        // Whether the home was shown or dropped, the root must not hold on to it as pending.
        EXPECT_FALSE(root->pendingHome());
    }
}

// Once the session has a database and a user, the home is made ahead of its
// first readiness, hidden and outside the window, while "Synchronising your
// account…" shows, so that it gathers its data during the connection; the
// session ready, that same home shows. A home made ahead for a user who has
// gone is dropped.
TEST(LoggedInRootTest, TheHomeIsMadeAheadWhileTheSessionConnects)
{
    // Both rounds are alike up to the point where the home has gathered its data; they differ in
    // whether the user leaves or the session becomes ready.
    for (const bool signsOut : {false, true}) {
        SCOPED_TRACE(signsOut ? "signs out first" : "becomes ready");
        FakeSyncSession session;
        // In the fake, this status also sets hasDatabase, which together with the login is what
        // the root needs to make the home ahead. No real database is open.
        session.set(PowerSyncStatus::connecting, true);
        // Counts the factory's calls, since a second home would load its data again and throw away
        // what the first had gathered.
        int made = 0;
        QPointer<GatheringHome> home;
        QWidget window;
        window.resize(800, 600);
        auto *root = new corvane::LoggedInRoot(session, [&]() -> QWidget * {
            ++made;
            home = new GatheringHome;
            return home;
        }, &window);
        window.show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(home);
        EXPECT_EQ(root->preparedHome(), home.data());
        EXPECT_FALSE(home->isVisible());
        // A widget that has not been put into the window answers window() with some other widget,
        // so this tells waiting outside the window from being merely hidden in it.
        EXPECT_NE(home->window(), &window) << "no part of the window while it waits";
        EXPECT_TRUE(qobject_cast<CorvaneStudioLoadingScreen *>(root->current()));
        // A change of state that still does not make the session ready: the prepared home has to
        // be kept, not made anew.
        session.set(PowerSyncStatus::connected, true); // the first sync still under way
        EXPECT_EQ(made, 1);
        // The data is in before the session is ready, so the later change has no reason to wait
        // for the bound.
        home->gather();
        if (signsOut) {
            // The status stays as it was and only the login goes, so the home is dropped because
            // of the user, not because of the connection.
            session.set(PowerSyncStatus::connected, false);
            // Carries out a pending deleteLater(), so that the QPointer tells whether the home was
            // dropped.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_FALSE(home);
            EXPECT_FALSE(root->preparedHome());
            continue;
        }
        // No events are run between this and the checks: the prepared home has to be current,
        // visible and part of the window when set() returns.
        session.set(PowerSyncStatus::connected, true, true);
        EXPECT_EQ(root->current(), home.data());
        EXPECT_TRUE(home->isVisible());
        EXPECT_EQ(home->window(), &window);
        EXPECT_EQ(made, 1);
        EXPECT_FALSE(root->preparedHome());
    }
}

TEST(LoadingIndicator, BumpSweepsFromLeftToRight)
{
    using corvane::CorvaneStudioLoadingIndicator;
    // Half way through a period the two middle columns (ticks 1, 2, 15, 16,
    // 25, 26 sit on them) are the brightest; at the start all are dim.
    double brightest = 0;
    for (int i = 0; i < CorvaneStudioLoadingIndicator::tickCount; ++i)
        brightest = std::max(brightest, CorvaneStudioLoadingIndicator::tickOpacity(i, 0.5));
    // The ticks named above are counted from 1, while tickOpacity() counts from 0: tick 15 there
    // is index 14 here.
    const std::set<int> middle{0, 1, 14, 15, 24, 25};
    for (int i = 0; i < CorvaneStudioLoadingIndicator::tickCount; ++i) {
        const double opacity = CorvaneStudioLoadingIndicator::tickOpacity(i, 0.5);
        // The two limits leave a gap: a middle tick lies within 0.002 of the brightest and any
        // other more than 0.01 below it, so no tick can pass as both.
        if (middle.count(i))
            EXPECT_NEAR(opacity, brightest, 0.002) << i;
        else
            EXPECT_LT(opacity, brightest - 0.01) << i;
    }
    // At the start of a period each tick lies in the narrow range from 0.45 to just under 0.52, so
    // no column stands out.
    for (int i = 0; i < CorvaneStudioLoadingIndicator::tickCount; ++i) {
        EXPECT_GE(CorvaneStudioLoadingIndicator::tickOpacity(i, 0.0), 0.45);
        EXPECT_LT(CorvaneStudioLoadingIndicator::tickOpacity(i, 0.0), 0.52);
    }
}

// Drawn again in part (under its indicator, across its title), the loading
// screen is as a fresh drawing of the whole shows it.
TEST(LoadingScreen, APartDrawnAgainMatchesAWholeDrawing)
{
    FakeClock clock;
    FakeTimerFactory timers{clock};
    // Declared before the host, so that it outlives the widget it is attached to.
    corvane::ui::ThemeManager theme(corvane::ui::Brightness::light, corvane::ui::BrandThemePalette::blue());
    QWidget host;
    theme.attach(&host);
    auto *screen = new CorvaneStudioLoadingScreen(QStringLiteral("Loading your library"),
                                                  QStringLiteral("Setting up the database on this computer, which "
                                                                 "can take a moment the first time"),
                                                  48, &host, corvane::ui::KitTime{clock, timers});
    host.resize(700, 500);
    screen->resize(host.size());
    // The image comes in by value, so each call draws on its own copy and `whole` and `blank` stay
    // unchanged for the next comparison.
    const auto draw = [&](const QRegion &part, QImage over) {
        screen->render(&over, part.boundingRect().topLeft(), part); // the part where it is on the screen
        return over;
    };
    QImage blank(screen->size(), QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::magenta);
    const QImage whole = draw(QRegion(screen->rect()), blank);
    const QRect indicator = screen->indicator()->geometry();
    // A strip over the full width, 12 pixels high. With an indicator whose bottom row is 200 it
    // covers rows 230 to 241.
    const QRect band(0, indicator.bottom() + 30, screen->width(), 12); // across the title
    for (const QRect &part : {indicator, band}) {
        // Starts from the finished drawing, so that only the part painted over below has to be
        // restored.
        QImage stale = whole;
        {
            // The block ends the painter before the image is copied for drawing. The magenta makes
            // a pixel that the partial drawing leaves out differ from the whole one.
            QPainter p(&stale);
            p.fillRect(part, Qt::magenta);
        }
        // Compares the entire images, so it also fails if drawing the part changed a pixel outside
        // it.
        EXPECT_EQ(draw(QRegion(part), stale), whole) << part.x() << "," << part.y();
    }
}

TEST_F(RootViewTest, SignedInGroupFollowsSignInAndReadiness)
{
    App *app = nullptr;
    auto window = showApp(app);
    // Signed in but not ready: the login alone must not bring up the group.
    session->set(PowerSyncStatus::connecting, true);
    EXPECT_FALSE(app->signedInGroupShown());
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->findChild<corvane::BetaFeedbackFab *>()) << "none before the first sync";

    session->set(PowerSyncStatus::connected, true, true);
    // The screens move into the group without going unseen for a frame.
    EXPECT_TRUE(app->signedInGroupShown());
    EXPECT_TRUE(app->router().isVisible());
    QCoreApplication::processEvents();
    EXPECT_TRUE(app->signedInGroupShown());
    QWidget *home = qobject_cast<corvane::LoggedInRoot *>(app->router().current())->current();
    EXPECT_EQ(home->objectName(), "HomePage");
    EXPECT_TRUE(home->isVisible());
    // The holders are made on first use, so the name in this list shows that something in the
    // group has asked for the onboarding state.
    EXPECT_TRUE(app->tree().created().contains("onboarding")); // the tour host reads it
    // The feedback button shows with the signed-in group, bottom right.
    ASSERT_TRUE(waitUntil([&] { return window->findChild<corvane::BetaFeedbackFab *>() != nullptr; }));
    auto *fab = window->findChild<corvane::BetaFeedbackFab *>();
    const QRect fabBox(fab->mapTo(window.get(), QPoint(0, 0)), fab->size());
    // QRect::right() is the last column inside the box, hence the extra 1: in a window 1300 wide,
    // a button ending at column 1287 leaves 1300 - 1287 - 1 = 12. The same holds for bottom()
    // below.
    EXPECT_EQ(window->width() - fabBox.right() - 1, 12);
    EXPECT_EQ(window->height() - fabBox.bottom() - 1, 20);

    // Going offline keeps the home window and the group as they are.
    session->set(PowerSyncStatus::offline, true, true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(app->signedInGroupShown());
    // The same pointer as before, so the home was kept and not rebuilt with equal content.
    EXPECT_EQ(qobject_cast<corvane::LoggedInRoot *>(app->router().current())->current(), home);

    // Signing out swaps in the sign-in page and drops the group in one change.
    session->set(PowerSyncStatus::ready, false);
    // Read straight after set() with no events run, so the page and the group have to change
    // within that one call.
    EXPECT_FALSE(app->signedInGroupShown());
    EXPECT_EQ(shownScreen(*app).kind, "LoginPage");
    EXPECT_TRUE(app->router().current()->isVisible());
    // Deletes what was handed to deleteLater(); until then findChild() could still find the old
    // button.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window->findChild<corvane::BetaFeedbackFab *>()) << "no feedback button on the sign-in page";
}

TEST_F(RootViewTest, StateHoldersAreCreatedOnFirstUseAndClosedWithTheApp)
{
    // Held by a unique_ptr and put in no window, so that the test can destroy the app half way and
    // look at what is left.
    auto app = std::make_unique<App>(appEnvironment());
    AppStateTree &tree = app->tree();
    // The list is in order of creation, and these four holders come with the app itself. The next
    // check skips them by position, so a holder added at startup changes both.
    EXPECT_EQ(tree.created(), (QStringList{"syncSession", "theme", "versionCheck", "transcriptFontSize"}));
    EXPECT_EQ(session->inits, 1);
    EXPECT_EQ(checker.checks, 1); // the version check starts with the first frame
    // Half an hour on the fake timers brings the second check.
    timers.advance(1800s);
    EXPECT_EQ(checker.checks, 2);

    // Database-backed holders need the open database.
    try {
        // The session has no database yet, so asking for the holder has to throw. FAIL() is
        // reached only if it does not.
        tree.contacts();
        FAIL() << "expected a failure";
    } catch (const corvane::DatabaseNotInitialized &e) {
        EXPECT_STREQ(e.what(), "Database not initialized");
    }
    EXPECT_THROW(tree.telemetryService(), corvane::DatabaseNotInitialized);
    // Needs no database, so it can be created while the other holders still fail.
    tree.navigation();
    // The directory is removed when the test ends, by which time app.reset() below has already
    // taken down the app that uses the file in it.
    const QTemporaryDir dbDir;
    // Set before the change of state, so that anything reacting to changed() already finds the
    // database.
    session->db = std::make_shared<corvane::sync::SyncDatabase>(dbDir.filePath("veskpodcast.db"), corvane::localTables());
    session->set(PowerSyncStatus::ready);
    tree.transcription(); // reads the contacts holder first
    // mid(4) leaves out the four holders from the start. "contacts" comes after "navigation"
    // although it was asked for earlier: an attempt that throws leaves no entry, and the next one
    // tries again.
    EXPECT_EQ(tree.created().mid(4), (QStringList{"navigation", "contacts", "transcription"}));

    // Destroys the tree and the session with it, so `session` must not be used from here on.
    app.reset();
    EXPECT_TRUE(sessionClosed);
    // The timers belong to the fixture and live on, so one still active here could call into
    // objects that are gone.
    EXPECT_EQ(timers.activeTimerCount(), 0);
}

// Auto takes the system's brightness, also after a mode that put the
// theme's own colours on the application.
TEST_F(RootViewTest, ThemeFollowsModeAndColour)
{
    // Read before the app exists, since its theme puts colours of its own on the application and
    // would hide the system's. Lightness runs from 0 to 255: a window colour of #f0f0f0 has 240
    // and counts as light.
    const corvane::ui::Brightness system = QApplication::palette().color(QPalette::Window).lightness() < 128
                                               ? corvane::ui::Brightness::dark
                                               : corvane::ui::Brightness::light;
    App *app = nullptr;
    auto window = showApp(app);
    auto &theme = app->tree().theme();
    theme.setColour(corvane::ThemeColour::green);
    // The palette in use can be read from the class and from the app's theme manager, and a change
    // of colour has to reach both.
    EXPECT_EQ(corvane::ui::BrandThemePalette::active().name, corvane::ui::BrandThemePalette::green().name);
    EXPECT_EQ(app->themeManager().palette().name, corvane::ui::BrandThemePalette::green().name);
    using corvane::AppearanceMode;
    using corvane::ui::Brightness;
    // Auto is reached once from dark and once from light, so whichever brightness the system has,
    // one of the two steps has to change it back.
    const std::vector<std::pair<AppearanceMode, Brightness>> steps{
        {AppearanceMode::dark, Brightness::dark},   {AppearanceMode::auto_, system},
        {AppearanceMode::light, Brightness::light}, {AppearanceMode::auto_, system},
        {AppearanceMode::dark, Brightness::dark}};
    for (const auto &[mode, brightness] : steps) {
        theme.setMode(mode);
        EXPECT_EQ(app->themeManager().brightness(), brightness) << int(mode);
    }
    // The active palette is read through the class and not through this app, so the test ends by
    // setting light and blue again for the tests after it.
    theme.setMode(AppearanceMode::light);
    theme.setColour(corvane::ThemeColour::blue);
}

TEST_F(RootViewTest, MenuBarAndItsMenusFollowTheTheme)
{
    App *app = nullptr;
    const auto window = showApp(app, true);
    QMenuBar *bar = window->menuBar();
    // The File menu arrives with the home window's controller, after the bar was themed.
    corvane::HomeMenuController home([](const corvane::Recording &) {}, [] {});
    // The registry is one instance for the whole process and is given the address of a local, so
    // the test has to take it back with clearIfCurrent() before `home` goes out of scope.
    corvane::HomeMenuRegistry::instance().setController(&home);
    // The loop below depends on File being among these; with no controller set, the bar has five
    // menus.
    ASSERT_EQ(bar->actions().size(), 6); // application, File, Edit, View, Window, Help

    auto &theme = app->tree().theme();
    // Dark comes twice, so that it is also reached by a change from light and not only from the
    // starting state.
    for (const auto mode : {corvane::AppearanceMode::dark, corvane::AppearanceMode::light,
                            corvane::AppearanceMode::dark}) {
        theme.setMode(mode);
        timers.advance(200ms); // the theme's blend
        const corvane::ui::AppColorsExt &colors = app->themeManager().theme().colors;
        SCOPED_TRACE(colors.surface0.name().toStdString());
        EXPECT_EQ(bar->palette().color(QPalette::Window), colors.surface0);
        EXPECT_EQ(bar->palette().color(QPalette::ButtonText), colors.textPrimary);
        // The bar and the app below it have to share one background, or an edge would show between
        // them.
        EXPECT_EQ(bar->palette().color(QPalette::Window), app->palette().color(QPalette::Window));
        for (QAction *item : bar->actions()) {
            // An assertion that stops the test, because the lines below use the menu without
            // another check.
            ASSERT_TRUE(item->menu());
            EXPECT_EQ(item->menu()->palette().color(QPalette::Window), colors.surface0) << item->text().toStdString();
            EXPECT_EQ(item->menu()->palette().color(QPalette::Text), colors.textPrimary) << item->text().toStdString();
        }
    }
    // The loop ends in dark mode, which is what the name of the picture relies on.
    window->grab().save(screenshotPath("menu_bar_dark"));
    corvane::HomeMenuRegistry::instance().clearIfCurrent(&home);
}

// The menu bar's menus lay out their items a moment after the window's first
// frame (while the database opens), not in the first paint that sends every
// widget of the window its pending size.
TEST_F(RootViewTest, MenuBarMenusAreMeasuredSoonAfterTheFirstFrame)
{
    // Counts the menus' item measurements.
    class CountingStyle final : public QProxyStyle {
    public:
        using QProxyStyle::QProxyStyle;
        int items = 0;
        QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                               const QWidget *widget) const override
        {
            // QMenu asks its style for the size of each item when it lays them out, so a count
            // above zero means that the menu has been measured. The method is const, hence the
            // cast for counting.
            if (type == CT_MenuItem)
                ++const_cast<CountingStyle *>(this)->items;
            return QProxyStyle::sizeFromContents(type, option, size, widget);
        }
    };
    App *app = nullptr;
    const auto window = showApp(app, true);
    // findChildren() searches all levels, so submenus below the bar's menus have to be measured
    // too.
    const QList<QMenu *> menus = window->menuBar()->findChildren<QMenu *>();
    ASSERT_FALSE(menus.isEmpty());
    // setStyle() does not take ownership, so this list keeps the styles alive for as long as the
    // menus use them.
    std::vector<std::unique_ptr<CountingStyle>> styles;
    for (QMenu *menu : menus) {
        // Each menu gets a style of its own; with a shared one, a single measured menu would make
        // all of them look measured.
        styles.push_back(std::make_unique<CountingStyle>(QStringLiteral("Fusion")));
        menu->setStyle(styles.back().get());
    }
    const auto measured = [&](const std::unique_ptr<CountingStyle> &style) { return style->items > 0; };
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(50); // the first frame and the turn after it
    // The delay runs on the fake timers and the waits above do not use it up. One millisecond
    // short of it no menu may be measured, and with the last one all of them are.
    timers.advance(App::menuMeasureDelay - 1ms);
    EXPECT_TRUE(std::none_of(styles.begin(), styles.end(), measured));
    timers.advance(1ms);
    EXPECT_TRUE(std::all_of(styles.begin(), styles.end(), measured));
    // Takes the styles off again, because the list of them is destroyed before the window and its
    // menus.
    for (QMenu *menu : menus)
        menu->setStyle(nullptr);
}

TEST_F(RootViewTest, MenusWalkFromTheKeyboardAndShowTheirItems)
{
    App *app = nullptr;
    const auto window = showApp(app, true);
    // The keys below rely on keyboard focus, so the window has to be active before the first one
    // is sent.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QMenuBar *bar = window->menuBar();
    corvane::HomeMenuController home([](const corvane::Recording &) {}, [] {});
    corvane::HomeMenuRegistry::instance().setController(&home);
    auto &onboarding = app->tree().onboarding();
    // The tour starts by itself once the app is up. It is waited for and then skipped, so that a
    // tour active later can only come from the Help menu's item.
    ASSERT_TRUE(waitUntil([&] { return onboarding.state().isTourActive(); }));
    onboarding.skipTour();

    // Null while no menu is open, which can also be the case for a moment between two menus, so
    // callers ask again through waitUntil() and test the result before using it.
    const auto openMenu = [&]() -> QMenu * {
        for (QAction *item : bar->actions())
            if (item->menu() && item->menu()->isVisible())
                return item->menu();
        return nullptr;
    };
    const QStringList titles{"Corvane Studio", "File", "Edit", "View", "Window", "Help"};
    for (const auto mode : {corvane::AppearanceMode::light, corvane::AppearanceMode::dark}) {
        const std::string name = mode == corvane::AppearanceMode::light ? "light" : "dark";
        app->tree().theme().setMode(mode);
        timers.advance(200ms);
        // Alt alone takes the keyboard to the bar, Down opens the first
        // menu and Right walks through them in order.
        QTest::keyClick(window.get(), Qt::Key_Alt);
        QTest::keyClick(bar, Qt::Key_Down);
        ASSERT_TRUE(waitUntil([&] { return openMenu(); }, 5s)) << name;
        for (int i = 0; i < titles.size(); ++i) {
            const QString title = titles[i];
            // A title can contain an & that marks its shortcut letter, so it is removed before
            // comparing.
            ASSERT_TRUE(waitUntil([&] { return openMenu() && openMenu()->title().remove('&') == title; }, 5s))
                << title.toStdString() << " " << name;
            QMenu *menu = openMenu();
            EXPECT_EQ(menu->palette().color(QPalette::Window), app->themeManager().colors().surface0);
            // Makes a file name without spaces: "Corvane Studio" in light mode is saved as
            // menu_corvanestudio_light.
            QString label = title.toLower().remove(' ');
            menu->grab().save(screenshotPath(QStringLiteral("menu_") + label + "_" + QString::fromStdString(name)));
            // No key after the last title, so that Help stays open for the step below.
            if (i + 1 < titles.size())
                QTest::keyClick(menu, Qt::Key_Right);
        }
        // Help: Down to "Show Tour Again", Return runs it and closes the menu.
        ASSERT_TRUE(waitUntil([&] { return openMenu() && openMenu()->title().remove('&') == "Help"; }, 5s));
        QMenu *help = openMenu();
        QTest::keyClick(help, Qt::Key_Down);
        // Stops here if nothing is selected, as the next line reads the action's text.
        ASSERT_TRUE(help->activeAction());
        EXPECT_EQ(help->activeAction()->text().remove('&'), "Show Tour Again");
        QTest::keyClick(help, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !openMenu(); }, 5s));
        EXPECT_TRUE(onboarding.state().isTourActive()) << name;
        // Ends the tour that the item started, so that the check after Escape can tell whether an
        // item ran.
        onboarding.skipTour();
        // Escape closes an open menu without running anything.
        QTest::keyClick(window.get(), Qt::Key_Alt);
        QTest::keyClick(bar, Qt::Key_Down);
        ASSERT_TRUE(waitUntil([&] { return openMenu(); }, 5s));
        QTest::keyClick(openMenu(), Qt::Key_Escape);
        // The first Escape goes to the open menu and this one to the bar, so that the next round
        // starts with the keyboard away from it.
        QTest::keyClick(bar, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !openMenu(); }, 5s));
        EXPECT_FALSE(onboarding.state().isTourActive());
    }
    // Has to run before `home` is destroyed, as the registry was given its address.
    corvane::HomeMenuRegistry::instance().clearIfCurrent(&home);
}

TEST_F(RootViewTest, ToastsShowAboveEveryScreenThroughTheAppsPresenter)
{
    App *app = nullptr;
    auto window = showApp(app);
    corvane::ui::ToastPresenter &presenter = app->toastScope().presenter();
    // VeskToast::show() below is given no presenter, so the app's own has to be the current one
    // for the toast to land in this window.
    EXPECT_EQ(corvane::ui::ToastPresenter::current(), &presenter);
    EXPECT_EQ(presenter.config().itemWidth, 320);
    EXPECT_EQ(presenter.config().animationDuration, std::chrono::milliseconds(600));

    int dismissed = 0;
    corvane::ui::VeskToastOptions options;
    options.onDismissed = [&] { ++dismissed; };
    const corvane::ui::ToastItem item = corvane::ui::VeskToast::show("Saved", options);
    ASSERT_TRUE(presenter.find(item.id));
    QWidget *view = presenter.viewOf(item);
    // The toast is a widget inside the app's window, not a window of its own.
    EXPECT_EQ(view->window(), window.get());
    EXPECT_EQ(corvane::ui::OverlayHost::of(view)->entries(corvane::ui::OverlayLayer::toast).size(), 1u);
    // The options set no duration, so this is the default one. The callback has to run once and
    // the item has to be gone from the presenter.
    timers.advance(std::chrono::seconds(5));
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(presenter.find(item.id));
    corvane::ui::VeskToast::resetForTesting();
}

// Reports offline once started, as the host's reachability service does on
// a computer without a network.
class OfflineSource final : public corvane::ConnectivitySource {
public:
    // Reports from within start(), so a service hears it only if it has connected to the signal
    // before it calls start().
    void start() override { emit statusReported(false); }
};

TEST_F(RootViewTest, StartingOfflineShowsTheOfflineToast)
{
    // Declared before the window, so that it outlives the app that holds a pointer to it.
    corvane::ConnectivityService connectivity(std::make_unique<OfflineSource>());
    ASSERT_FALSE(connectivity.isOnline());
    // Set up by hand and not through showApp(), because the service has to be in the environment
    // before the app is made.
    auto env = appEnvironment();
    env.connectivity = &connectivity;
    QMainWindow window;
    auto *app = new App(std::move(env));
    window.setCentralWidget(app);
    window.resize(1300, 768);
    window.show();
    QCoreApplication::processEvents();
    const std::vector<corvane::ui::ToastItem> items = app->toastScope().presenter().items();
    // Exactly one toast, and the assertion also guards the call of front() below.
    ASSERT_EQ(items.size(), 1u);
    auto *view = qobject_cast<corvane::ui::VeskToastView *>(app->toastScope().presenter().viewOf(items.front()));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->config().title.value_or(""), "No internet connection");
    EXPECT_EQ(view->window(), &window);
    corvane::ui::VeskToast::resetForTesting();
}

TEST_F(RootViewTest, SigningInAgainLandsInTheLibrary)
{
    App *app = nullptr;
    auto window = showApp(app);
    session->set(PowerSyncStatus::connected, true, true);
    QCoreApplication::processEvents();
    // The same holder is read before signing out and after signing in again, so a state left over
    // from the first session would show.
    corvane::NavigationCubit &navigation = app->tree().navigation();
    // Log Out sits on the account page of the settings.
    navigation.navigateToProfile();
    // Signs out while the profile page is selected, the place that the second sign-in must not
    // return to.
    session->set(PowerSyncStatus::ready, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownScreen(*app).kind, "LoginPage");

    session->set(PowerSyncStatus::connected, true, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownScreen(*app).kind, "HomePage");
    // The section and the menu key are kept apart, so both are checked: a menu key left over would
    // still point into the settings.
    EXPECT_EQ(navigation.state().section, corvane::NavigationSection::podcasts);
    EXPECT_FALSE(navigation.state().menuKey);
}

TEST_F(RootViewTest, DragBandMovesAndZoomsOnlyInTheTop52Pixels)
{
    App *app = nullptr;
    auto window = showApp(app);
    session->set(PowerSyncStatus::ready); // the sign-in page fills the band
    QCoreApplication::processEvents();
    QWidget *page = app->router().current();
    // Turns a height within the drag band into a point on the page, at x 300, so that the numbers
    // below count from the band's top wherever the page lies.
    const auto at = [&](int y) { return page->mapFrom(&app->dragBand(), QPoint(300, y)); };

    // Two clicks on one spot while the fake clock stands still make a zoom. Height 52 is the last
    // that counts; the same pair at 53 below does nothing.
    QTest::mouseClick(page, Qt::LeftButton, {}, at(52));
    QTest::mouseClick(page, Qt::LeftButton, {}, at(52));
    EXPECT_EQ(zooms, 1);

    QTest::mouseClick(page, Qt::LeftButton, {}, at(53));
    QTest::mouseClick(page, Qt::LeftButton, {}, at(53));
    EXPECT_EQ(zooms, 1);

    // Too far apart, then too slow: no zoom.
    QTest::mouseClick(page, Qt::LeftButton, {}, at(10));
    // This click serves two pairs: it is 120 pixels from the one before it (420 - 300), and the
    // next one hits the same spot 300 ms later. Neither pair may zoom.
    QTest::mouseClick(page, Qt::LeftButton, {}, page->mapFrom(&app->dragBand(), QPoint(420, 10)));
    clock.setElapsed(clock.steadyMs() + 300);
    QTest::mouseClick(page, Qt::LeftButton, {}, page->mapFrom(&app->dragBand(), QPoint(420, 10)));
    EXPECT_EQ(zooms, 1);

    // A press, a move of 30 pixels and a release start one drag inside the band; the same gesture
    // from height 80 starts none.
    QTest::mousePress(page, Qt::LeftButton, {}, at(20));
    QTest::mouseMove(page, at(20) + QPoint(30, 0));
    QTest::mouseRelease(page, Qt::LeftButton, {}, at(20) + QPoint(30, 0));
    EXPECT_EQ(drags, 1);
    QTest::mousePress(page, Qt::LeftButton, {}, at(80));
    QTest::mouseMove(page, at(80) + QPoint(30, 0));
    QTest::mouseRelease(page, Qt::LeftButton, {}, at(80) + QPoint(30, 0));
    EXPECT_EQ(drags, 1);

    // A title-bar area wrapped for dragging zooms anywhere in it, once, also
    // where it lies inside the band.
    auto *titleBar = new QWidget;
    // The area has its own actions, which raise the same counters as the band's, so a double click
    // handled by both would count twice.
    auto *area = new corvane::WindowDragArea(titleBar, {[this] { ++drags; }, [this] { ++zooms; }}, clock, page);
    area->setGeometry(0, 0, 400, 200);
    area->show();
    QCoreApplication::processEvents();
    // Height 150 is far below the band, so this zoom can only come from the area.
    QTest::mouseClick(titleBar, Qt::LeftButton, {}, QPoint(50, 150));
    QTest::mouseClick(titleBar, Qt::LeftButton, {}, QPoint(50, 150));
    EXPECT_EQ(zooms, 2);
    // Moves the clock on by a second, so that the next click does not pair up with the earlier
    // two.
    clock.setElapsed(clock.steadyMs() + 1000);
    QTest::mouseClick(titleBar, Qt::LeftButton, {}, QPoint(50, 10));
    QTest::mouseClick(titleBar, Qt::LeftButton, {}, QPoint(50, 10));
    EXPECT_EQ(zooms, 3);
    delete area;

    // An Escape nothing else handles is taken by the root view, with no effect.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Qt passes a key event that a widget ignores on to its parent, so an Escape sent to the page
    // climbs to the root view.
    QApplication::sendEvent(page, &escape);
    EXPECT_TRUE(escape.isAccepted());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(RootViewTest, CheckForUpdatesMenuItemAsksForAVisibleAnswer)
{
    // Declared before the app, so that it is still there when the app that filled it is destroyed.
    QMenuBar bar;
    auto env = appEnvironment();
    env.menuBar = &bar;
    App app(std::move(env));
    QStringList titles;
    for (QAction *menu : bar.actions())
        titles << menu->text().remove('&');
    // No File menu here, since no home controller is registered in this test.
    EXPECT_EQ(titles, (QStringList{"Corvane Studio", "Edit", "View", "Window", "Help"}));
    QAction *check = nullptr;
    for (QAction *item : bar.actions().first()->menu()->actions())
        if (item->text() == QStringLiteral("&Check for Updates\u2026"))
            check = item;
    ASSERT_TRUE(check);
    EXPECT_EQ(checker.checks, 1);
    // The count rises within trigger() itself, as the checker's coroutine runs at once. The state
    // that follows from the answer may come later and is waited for.
    check->trigger();
    EXPECT_EQ(checker.checks, 2);
    EXPECT_TRUE(waitUntil(
        [&] { return app.tree().versionCheck().state().status == corvane::VersionCheckStatus::noUpdateNeeded; }));
}

TEST_F(RootViewTest, ClosingTheWindowRunsTheQuitSequenceOnceBehindTheQuitScreen)
{
    corvane::platform::ChannelRegistry registry;
    QMainWindow window;
    window.resize(800, 600);
    window.show();
    // Registers the real window with the channels, so that what the startup asks of its windowing
    // acts on this window.
    corvane::host::WindowManagerPlugin::registerWith(registry, window);
    auto windowing = corvane::createDesktopWindowing(registry);
    corvane::platform::CrashReporter crash(clock, timers);

    App *app = nullptr;
    corvane::AppStartup::Environment env;
    env.crashReporter = &crash;
    env.clock = &clock;
    env.timers = &timers;
    env.preferences = &prefs;
    env.windowing = windowing.get();
    env.quitSequence = &quit;
    // Called by the startup with the box to fill. The app, its tree and the fake session are made
    // only then, so `app` stays null until main() has come this far.
    env.showRootView = [&](QWidget *box) {
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        app = new App(appEnvironment());
        layout->addWidget(app);
        window.setCentralWidget(box);
    };
    corvane::AppStartup startup(std::move(env));
    runTask(startup.main({}));
    ASSERT_TRUE(app);
    // The window was made 800 by 600, so these sizes show that the startup's requests reached it
    // through the channels.
    EXPECT_EQ(window.size(), QSize(1300, 768));
    EXPECT_EQ(window.minimumSize(), QSize(988, 649));

    int saves = 0;
    int stuck = 0;
    int quick = 0;
    // The counter's address is only the key under which the save is registered and later removed;
    // its value is not used.
    flusher.registerSave(&stuck, [&]() -> QCoro::Task<void> {
        ++saves;
        // On the fake timers, 60 s is well beyond the 10 s after which the sequence stops waiting.
        co_await corvane::delay(timers, 60s); // never finishes in time
    });
    flusher.registerSave(&quick, [&]() -> QCoro::Task<void> {
        ++saves;
        co_return;
    });

    window.close();
    // Closing is held back while the saves run. Both have started when close() returns, so the
    // slow one does not keep the quick one waiting.
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(saves, 2);
    // The quit screen comes after 2 s: at 1999 ms there is none, and one millisecond later it is
    // up.
    timers.advance(1999ms);
    EXPECT_FALSE(app->quitOverlayHost().quitScreen());
    timers.advance(1ms);
    QWidget *screen = app->quitOverlayHost().quitScreen();
    ASSERT_TRUE(screen);
    auto *loading = qobject_cast<CorvaneStudioLoadingScreen *>(screen);
    ASSERT_TRUE(loading);
    EXPECT_EQ(loading->title(), QStringLiteral("Finishing up\u2026"));
    EXPECT_EQ(loading->subtitle(), "Saving your changes and closing the audio engine. Please stand by, this only "
                                   "takes a moment.");
    QCoreApplication::processEvents();
    // The screen has to cover the whole window, or a widget at the edge could still be clicked
    // while the app is quitting.
    EXPECT_EQ(screen->geometry(), window.rect());
    // The screen takes the pointer: nothing beneath it sees these clicks.
    QTest::mouseClick(screen, Qt::LeftButton, {}, QPoint(300, 10));
    QTest::mouseClick(screen, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_EQ(zooms, 0);
    window.grab().save(screenshotPath("quit_overlay"));

    window.close(); // a second request while quitting does nothing
    EXPECT_EQ(saves, 2);
    // Together with the 2 s above this makes 10 s, at which the sequence ends without the stuck
    // save.
    timers.advance(8s); // the hanging save is given up after 10 s
    EXPECT_TRUE(quit.isDone());
    // The window is hidden some events after the sequence is done, so this is waited for.
    EXPECT_TRUE(waitUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(saves, 2);
    // The saves refer to locals of this test while the flusher belongs to the fixture and outlives
    // them, so both are removed before the locals go.
    flusher.unregister(&stuck);
    flusher.unregister(&quick);
}

} // namespace

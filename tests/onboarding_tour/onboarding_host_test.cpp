#include "app/services/preferences/preference_keys.h"
#include "app/services/preferences/preferences_store.h"
#include "app/state/onboarding_cubit.h"
#include "app/views/home/onboarding_host.h"
#include "app/views/home/onboarding_tour.h"
#include "app_window_tree.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/views/coach_marks.h"
#include "editor_ui/views/vesk_button.h"
#include "fake_clock.h"
#include "run_task.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// A page with one fixed-size marked view per step id, stacked from the top.
QWidget *pageWithAnchors(const QStringList &ids, QHash<QString, QWidget *> &anchors, int top = 20)
{
    auto *page = new QWidget;
    int y = top;
    for (const QString &id : ids) {
        auto *view = new QWidget;
        view->setObjectName(id);
        view->setFixedSize(160, 32);
        auto *target = new ui::OnboardingTarget(id, view, page);
        target->setGeometry(40, y, 160, 32);
        anchors.insert(id, view);
        y += 60;
    }
    return page;
}

class OnboardingHostTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeTimerFactory timers{clock};
    MemoryPreferencesStore prefs;
    std::unique_ptr<OnboardingCubit> cubit;
    ui::ThemeManager theme;
    std::unique_ptr<QMainWindow> window;
    QWidget *root = nullptr;
    ui::RouteStack *navigator = nullptr;
    OnboardingHost *host = nullptr;
    QHash<QString, QWidget *> anchors;

    void SetUp() override { cubit = std::make_unique<OnboardingCubit>(prefs); }

    void TearDown() override
    {
        delete navigator; // as the application does: screens first
        window.reset();
    }

    void build(const QStringList &homeIds, bool load = true)
    {
        window = AppWindowTree::build(theme, QSize(900, 600), &root);
        navigator = new ui::RouteStack(nullptr, clock, timers);
        navigator->push(QStringLiteral("/"), pageWithAnchors(homeIds, anchors), false);
        host = new OnboardingHost(*cubit, navigator->view(), true, navigator, ui::KitTime{clock, timers});
        root->layout()->addWidget(host);
        window->show();
        if (load)
            cubit->load();
    }

    std::optional<QString> active() const { return cubit->state().activeStepId; }

    bool showing(const QString &id)
    {
        return waitUntil([&] { return active() == id && bubble() && bubble()->config().title == onboardingCopy(id).first; },
                         5s);
    }

    ui::CoachMarkPopover *bubble() const
    {
        QWidget *layer = host->tourLayer();
        if (!layer)
            return nullptr;
        for (auto *b : layer->findChildren<ui::CoachMarkPopover *>())
            if (!b->isHidden())
                return b;
        return nullptr;
    }

    ui::VeskButton *button(const QString &label) const
    {
        for (auto *b : bubble()->findChildren<ui::VeskButton *>())
            if (b->config().label == label)
                return b;
        return nullptr;
    }

    // The anchor's rectangle in the overlay (the window's coordinates here).
    QRect rectOf(const QString &id) const
    {
        QWidget *view = anchors.value(id);
        return QRect(view->mapTo(window.get(), QPoint(0, 0)), view->size());
    }
};

TEST_F(OnboardingHostTest, StepsFollowTheTableAsTheyAreShownAndTheHoleGrowsTheAnchorBySix)
{
    // Laid out in reverse order: the table decides, not the screen.
    build({"home.folders", "home.people", "home.podcasts", "home.search", "home.upload"});
    const QStringList expected{"home.upload", "home.search", "home.podcasts", "home.people", "home.folders"};
    for (int i = 0; i < expected.size(); ++i) {
        const QString &id = expected[i];
        ASSERT_TRUE(showing(id)) << id.toStdString();
        EXPECT_EQ(host->activeRect(), rectOf(id)) << id.toStdString();
        auto *spotlight = host->tourLayer()->findChild<OnboardingSpotlight *>();
        ASSERT_TRUE(spotlight);
        EXPECT_EQ(spotlight->hole(), rectOf(id).adjusted(-6, -6, 6, 6)) << id.toStdString();
        EXPECT_EQ(spotlight->size(), window->size());
        ASSERT_TRUE(button(QStringLiteral("Next")));
        ASSERT_TRUE(button(QStringLiteral("Skip tour")));
        // "Next", or a click anywhere on the dimmed screen (the hole too).
        if (i % 2 == 0)
            QTest::mouseClick(button(QStringLiteral("Next")), Qt::LeftButton);
        else
            QTest::mouseClick(spotlight, Qt::LeftButton, {}, spotlight->hole().center());
    }
    // Every step on this screen seen: the tour waits without a bubble, and
    // still looks.
    ASSERT_TRUE(waitUntil([&] { return !host->tourLayer(); }, 5s));
    EXPECT_FALSE(active());
    EXPECT_TRUE(host->isPolling());
    EXPECT_EQ(cubit->state().seenStepIds, expected);
}

TEST_F(OnboardingHostTest, PollsOnlyWhileTheTourRuns)
{
    build({"home.upload"}, false);
    // Not loaded yet: not active, no poll, no overlay.
    QCoreApplication::processEvents();
    EXPECT_FALSE(host->isPolling());
    EXPECT_EQ(timers.activeTimerCount(), 0);
    cubit->load();
    ASSERT_TRUE(showing(QStringLiteral("home.upload")));
    EXPECT_TRUE(host->isPolling());

    // The poll is what notices an anchor that moves without telling anyone.
    QWidget *target = anchors.value(QStringLiteral("home.upload"))->parentWidget()->parentWidget();
    target->move(300, 300);
    timers.advance(OnboardingHost::pollInterval);
    ASSERT_TRUE(waitUntil([&] { return host->activeRect() == rectOf(QStringLiteral("home.upload")); }, 5s));

    QTest::mouseClick(button(QStringLiteral("Skip tour")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !host->isPolling() && !host->tourLayer(); }, 5s));
    EXPECT_TRUE(cubit->state().dismissed);
    EXPECT_EQ(timers.activeTimerCount(), 0);

    cubit->restart(); // "Show Tour Again"
    ASSERT_TRUE(showing(QStringLiteral("home.upload")));
    EXPECT_TRUE(host->isPolling());
}

TEST_F(OnboardingHostTest, TheLastStepReadsDoneAndEndsTheTour)
{
    QStringList seen;
    for (const OnboardingStepDef &step : cubit->steps())
        if (step.id != QStringLiteral("home.people"))
            seen << step.id;
    prefs.setStringList(prefkeys::onboardingSeenSteps, seen);
    build({"home.upload", "home.people"});
    ASSERT_TRUE(showing(QStringLiteral("home.people")));
    ASSERT_TRUE(button(QStringLiteral("Done")));
    EXPECT_FALSE(button(QStringLiteral("Next")));
    QTest::mouseClick(button(QStringLiteral("Done")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !host->tourLayer() && !host->isPolling(); }, 5s));
    EXPECT_TRUE(cubit->state().dismissed);
    EXPECT_EQ(prefs.getBool(prefkeys::onboardingDismissed), true);
}

TEST_F(OnboardingHostTest, APageAboveHidesHomeStepsAndTypingHoldsTheStep)
{
    build({"home.upload", "home.search"});
    ASSERT_TRUE(showing(QStringLiteral("home.upload")));

    // Typing in a field: the step stays put even when its anchor goes.
    auto *field = new QLineEdit(root);
    field->setGeometry(600, 20, 120, 24);
    field->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }, 5s));
    anchors.value(QStringLiteral("home.upload"))->parentWidget()->parentWidget()->hide();
    timers.advance(OnboardingHost::pollInterval);
    QCoreApplication::processEvents();
    EXPECT_EQ(active(), QStringLiteral("home.upload"));
    EXPECT_TRUE(host->tourLayer());
    field->clearFocus();
    timers.advance(OnboardingHost::pollInterval);
    ASSERT_TRUE(showing(QStringLiteral("home.search")));

    // The editor over the home window: home steps wait, the editor's show.
    QHash<QString, QWidget *> editorAnchors;
    navigator->push(QStringLiteral("/editor"), pageWithAnchors({"editor.transcript"}, editorAnchors), false);
    anchors.insert(editorAnchors);
    ASSERT_TRUE(showing(QStringLiteral("editor.transcript")));
    EXPECT_EQ(host->activeRect(), rectOf(QStringLiteral("editor.transcript")));
    QTest::mouseClick(button(QStringLiteral("Next")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !host->tourLayer(); }, 5s));
    EXPECT_FALSE(active()); // home.search is not seen, but its page is covered
    navigator->pop({}, false);
    ASSERT_TRUE(showing(QStringLiteral("home.search")));
}

TEST_F(OnboardingHostTest, ScreensBuiltBeforeTheHostAndAfterAnEarlierOneStillAnchor)
{
    build({"home.upload"});
    ASSERT_TRUE(showing(QStringLiteral("home.upload")));
    // Signing out takes the host away; the screens stay. A new host (the next
    // sign-in) measures the same views.
    QWidget *view = navigator->view();
    view->setParent(nullptr);
    delete host;
    EXPECT_FALSE(bubble());
    cubit->restart();
    host = new OnboardingHost(*cubit, view, true, navigator, ui::KitTime{clock, timers});
    root->layout()->addWidget(host);
    host->show();
    ASSERT_TRUE(showing(QStringLiteral("home.upload")));
    EXPECT_EQ(host->activeRect(), rectOf(QStringLiteral("home.upload")));
}

TEST_F(OnboardingHostTest, ADisabledHostRunsNoTour)
{
    window = AppWindowTree::build(theme, QSize(600, 400), &root);
    navigator = new ui::RouteStack(nullptr, clock, timers);
    navigator->push(QStringLiteral("/"), pageWithAnchors({"home.upload"}, anchors), false);
    host = new OnboardingHost(*cubit, navigator->view(), false, navigator, ui::KitTime{clock, timers});
    root->layout()->addWidget(host);
    window->show();
    cubit->load();
    timers.advance(OnboardingHost::pollInterval);
    QCoreApplication::processEvents();
    EXPECT_FALSE(host->isPolling());
    EXPECT_FALSE(host->tourLayer());
}

// The tour by keyboard and pointer, through the window: the keys leave the
// control that had them for the bubble's Next as the tour comes up, Tab and
// Shift+Tab go between the bubble's two buttons and never to a control under
// the dimmed screen; Return on Next leaves the keys on the next bubble's
// Next with its focus ring, a click on Next leaves them there without it,
// and when the tour ends they go back to that control. After every
// step the screen shows what a fresh render of the window shows: the area
// where the bubble before sat is not left dimmed twice.
TEST_F(OnboardingHostTest, KeysStayOnTheBubbleAndEachStepIsPaintedAfresh)
{
    build({"home.upload", "home.search", "home.podcasts", "home.people"}, false);
    window->menuBar()->addMenu(QStringLiteral("Help")); // the tour covers it, as in the application
    // Controls under the tour beside the screens it wraps, as the window's
    // band is: the keys are on the first when the tour comes up.
    QPushButton *beneath = nullptr;
    int pressedBeneath = 0;
    for (const int x : {500, 640}) {
        auto *control = new QPushButton(QStringLiteral("Beneath"), root);
        control->setGeometry(x, 300, 120, 32);
        control->show();
        QObject::connect(control, &QPushButton::clicked, [&pressedBeneath] { ++pressedBeneath; });
        beneath = beneath ? beneath : control;
    }
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const auto focused = [&] { return QApplication::focusWidget(); };
    beneath->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return focused() == beneath; }, 5s));
    cubit->load();
    // The menu bar moved the anchor down: the step is shown again where it now is.
    ASSERT_TRUE(showing(QStringLiteral("home.upload")));
    ASSERT_TRUE(waitUntil([&] { return host->activeRect() == rectOf(QStringLiteral("home.upload")); }, 5s));
    EXPECT_EQ(focused(), button(QStringLiteral("Next")));

    QWindow *w = window->windowHandle();
    QTest::keyClick(w, Qt::Key_Tab);
    EXPECT_EQ(focused(), button(QStringLiteral("Skip tour")));
    QTest::keyClick(w, Qt::Key_Tab);
    EXPECT_EQ(focused(), button(QStringLiteral("Next")));
    QTest::keyClick(w, Qt::Key_Tab);
    EXPECT_EQ(focused(), button(QStringLiteral("Skip tour")));
    QTest::keyClick(w, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), button(QStringLiteral("Next")));

    // The bubble before goes from the screen as the next one comes, before
    // it is deleted: left to its deletion, its area was repainted apart from
    // the new step and could stay dimmed twice.
    struct HiddenBeforeDeleted : QObject {
        bool hidden = false;
        bool eventFilter(QObject *, QEvent *event) override
        {
            hidden = hidden || event->type() == QEvent::Hide;
            return false;
        }
    };
    const auto bubblesShown = [&] {
        int shown = 0;
        if (QWidget *layer = host->tourLayer())
            for (auto *b : layer->findChildren<ui::CoachMarkPopover *>())
                shown += b->isVisible();
        return shown;
    };
    const auto screenMatchesARender = [&](const char *step) {
        EXPECT_EQ(bubblesShown(), host->tourLayer() ? 1 : 0) << step;
        QTest::qWait(150); // the frames after the step, and the old bubble's deletion
        const QImage shown =
            window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), fresh.size()) << step;
        int differing = 0;
        for (int y = 0; y < fresh.height(); ++y)
            for (int x = 0; x < fresh.width(); ++x)
                differing += shown.pixel(x, y) != fresh.pixel(x, y);
        EXPECT_EQ(differing, 0) << step;
    };
    screenMatchesARender("home.upload");
    HiddenBeforeDeleted first, second;
    bubble()->installEventFilter(&first);
    QTest::keyClick(w, Qt::Key_Return);
    ASSERT_TRUE(showing(QStringLiteral("home.search")));
    EXPECT_EQ(focused(), button(QStringLiteral("Next")));
    EXPECT_TRUE(button(QStringLiteral("Next"))->showsFocusRing()) << "moved on by keyboard";
    screenMatchesARender("home.search");
    EXPECT_TRUE(first.hidden);
    bubble()->installEventFilter(&second);
    // Moved on by the mouse: the new Next still takes the keys, without its ring.
    ui::VeskButton *next = button(QStringLiteral("Next"));
    QTest::mouseClick(w, Qt::LeftButton, {}, next->mapTo(window.get(), next->rect().center()));
    ASSERT_TRUE(showing(QStringLiteral("home.podcasts")));
    screenMatchesARender("home.podcasts");
    EXPECT_TRUE(second.hidden);
    EXPECT_EQ(focused(), button(QStringLiteral("Next")));
    EXPECT_FALSE(button(QStringLiteral("Next"))->showsFocusRing()) << "moved on by the mouse";
    QTest::keyClick(w, Qt::Key_Tab);
    EXPECT_TRUE(button(QStringLiteral("Skip tour"))->showsFocusRing());
    QTest::keyClick(w, Qt::Key_Space); // Skip tour
    ASSERT_TRUE(waitUntil([&] { return !host->tourLayer() && !host->isPolling(); }, 5s));
    screenMatchesARender("after the tour");
    EXPECT_EQ(focused(), beneath);
    EXPECT_EQ(pressedBeneath, 0);
}

} // namespace
} // namespace corvane::testing

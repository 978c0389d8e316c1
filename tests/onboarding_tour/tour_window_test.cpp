// The guided tour in a real window on a display of its own (xcb): the keys
// the tour's bubble took from a control go back to it when the tour ends,
// with the control's focus ring only when the tour was ended from the keys.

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
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// The home screen's first step anchor and, under it, a button with the keys.
TEST(TourWindow, KeysBackFromTheTourShowTheRingOnlyWhenItEndedFromTheKeys)
{
    const struct {
        const char *what;
        bool fromKeys;
    } endings[] = {{"Skip tour clicked", false}, {"Tab to Skip tour, Space", true}};
    for (const auto &ending : endings) {
        SCOPED_TRACE(ending.what);
        FakeClock clock;
        FakeTimerFactory timers{clock};
        MemoryPreferencesStore prefs;
        OnboardingCubit cubit(prefs);
        ui::ThemeManager theme;
        QWidget *root = nullptr;
        std::unique_ptr<QMainWindow> window = AppWindowTree::build(theme, QSize(900, 600), &root);
        auto *navigator = new ui::RouteStack(nullptr, clock, timers);
        auto *page = new QWidget;
        auto *anchor = new QWidget;
        anchor->setFixedSize(160, 32);
        (new ui::OnboardingTarget(QStringLiteral("home.upload"), anchor, page))->setGeometry(40, 20, 160, 32);
        ui::VeskButtonConfig config;
        config.label = QStringLiteral("Before");
        config.onPressed = [] {};
        auto *before = new ui::VeskButton(config, page);
        before->setGeometry(40, 250, 120, 32);
        config.label = QStringLiteral("Beneath");
        auto *beneath = new ui::VeskButton(config, page);
        beneath->setGeometry(40, 300, 120, 32);
        navigator->push(QStringLiteral("/"), page, false);
        auto *host = new OnboardingHost(cubit, navigator->view(), true, navigator, ui::KitTime{clock, timers});
        root->layout()->addWidget(host);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QWindow *w = window->windowHandle();

        // The keys on the button from Tab, then a click on it.
        before->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(w, Qt::Key_Tab);
        ASSERT_TRUE(waitUntil([&] { return beneath->hasFocus() && beneath->showsFocusRing(); }, 5s));
        QTest::mouseClick(w, Qt::LeftButton, {}, beneath->mapTo(window.get(), beneath->rect().center()));
        cubit.load();
        ui::VeskButton *skip = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            QWidget *layer = host->tourLayer();
            for (auto *b : layer ? layer->findChildren<ui::VeskButton *>() : QList<ui::VeskButton *>())
                if (b->isVisible() && b->config().label == QStringLiteral("Skip tour"))
                    skip = b;
            return skip && !beneath->hasFocus();
        }, 5s)) << "the tour did not take the keys";
        if (ending.fromKeys) {
            QTest::keyClick(w, Qt::Key_Tab);
            ASSERT_TRUE(skip->hasFocus());
            QTest::keyClick(w, Qt::Key_Space);
        } else {
            QTest::mouseClick(w, Qt::LeftButton, {}, skip->mapTo(window.get(), skip->rect().center()));
        }
        ASSERT_TRUE(waitUntil([&] { return !host->tourLayer(); }, 5s)) << "the tour did not end";
        QTest::qWait(30);
        EXPECT_TRUE(beneath->hasFocus()) << "the keys are not back on the button";
        EXPECT_EQ(beneath->showsFocusRing(), ending.fromKeys);
        delete navigator; // as the application does: screens first
        window.reset();
    }
}

} // namespace
} // namespace corvane::testing

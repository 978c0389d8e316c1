#pragma once

#include "ui_test_util.h"

#include "../support/app_window_tree.h"
#include "../support/fake_clock.h"
#include "../support/run_task.h"

#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/vesk_toast.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <QWidget>

#include <memory>

// A shown window built as the application builds it (the theme on the App in
// the middle, the overlay on the main window), on a fake clock, and a way to
// let one frame pass.
// Removes every overlay a test left in `window` and the toasts' shared state.
inline void removeEveryOverlay(QWidget *window)
{
    corvane::ui::PickerPopover::dismissAll();
    corvane::ui::OverlayManager::instance().dismissAll();
    for (corvane::ui::OverlayEntry *entry : corvane::ui::OverlayHost::of(window)->entries())
        entry->remove();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    corvane::ui::VeskToast::resetForTesting();
}

class OverlayTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        corvane::ui::BrandThemePalette::activate(corvane::ui::BrandThemePalette::blue());
        window = corvane::testing::AppWindowTree::build(theme, QSize(800, 600), &app);
        window->show();
        // Focus only lands in an active window.
        QApplication::setActiveWindow(window.get());
    }
    void TearDown() override
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UiTest::TearDown();
    }

    corvane::ui::KitTime time() { return {clock, timers}; }

    // Lets the next repaint of the window happen and its post-frame work run.
    void nextFrame()
    {
        auto &frames = corvane::ui::FrameScheduler::instance();
        const quint64 before = frames.frameCount();
        window->update();
        ASSERT_TRUE(corvane::testing::waitUntil([&] { return frames.frameCount() > before; }));
    }

    // Clicks whatever the window shows at `point` (window coordinates).
    void clickAt(QPoint point)
    {
        QWidget *target = window->childAt(point);
        if (!target)
            target = window.get();
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window.get(), point));
    }

    corvane::testing::FakeClock clock;
    corvane::testing::FakeTimerFactory timers{clock};
    corvane::ui::ThemeManager theme;
    std::unique_ptr<QWidget> window;
    QWidget *app = nullptr; // the themed root inside the window
};

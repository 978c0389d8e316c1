// The cancel confirmation of a running export in a window on a display of its
// own (xcb), where a window is active only while it holds the display's
// focus: a file panel that closes leaves no window active, as the save panel
// of an export does when no window manager hands the focus back.

#include "app/services/export/export_ui.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/views/vesk_button.h"
#include "run_task.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QTest>

namespace corvane::testing {
namespace {

ui::VeskButton *shownButton(QWidget &window, const QString &label)
{
    for (ui::VeskButton *b : window.findChildren<ui::VeskButton *>())
        if (b->isVisible() && b->config().label == label)
            return b;
    return nullptr;
}

TEST(ExportCancelWindow, TheCloseButtonAsksFirstAlsoWhenNoWindowIsActive)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs a display of its own (ctest runs it under xvfb-run with xcb)";
    QWidget window;
    window.resize(1300, 768);
    ASSERT_NE(ui::OverlayHost::install(&window), nullptr);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The save panel took the focus and closed again.
    {
        QDialog panel(&window);
        panel.resize(400, 300);
        panel.show();
        panel.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    }
    QTest::qWait(200);
    if (QApplication::activeWindow() != nullptr)
        GTEST_SKIP() << "a window manager handed the focus back";

    ExportUi &ui = systemExportUi();
    ASSERT_TRUE(ui.canConfirm()) << "the export would stop without asking";
    std::optional<std::optional<bool>> answer;
    auto asking = [&]() -> QCoro::Task<void> { answer = co_await ui.confirmCancel([](std::function<void()>) {}); };
    QCoro::Task<void> task = asking();
    ui::VeskButton *keep = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (keep = shownButton(window, QStringLiteral("Keep exporting"))); }, 5000))
        << "no confirmation was shown";
    EXPECT_NE(shownButton(window, QStringLiteral("Cancel export")), nullptr);

    const QPoint at = keep->mapTo(&window, keep->rect().center());
    QCursor::setPos(window.mapToGlobal(at));
    QTest::qWait(50);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(*answer, std::optional<bool>(false)) << "keeping the export was not what the sheet answered";
}

} // namespace
} // namespace corvane::testing

// An inline editable text in a real window (xvfb, xcb), built and measured
// before it reaches its themed window, as the podcast details page builds its
// summary inside a scroll area and places it while the page is showing. The
// text must be drawn in the colours of the window it is shown in.

#include "ui_test_util.h"

#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/text_inputs.h"

#include "fake_clock.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

using namespace corvane::ui;
using namespace std::chrono_literals;

namespace {

// Lightness of the darkest and of the lightest pixel of `image`.
std::pair<int, int> lightnessRange(const QImage &image)
{
    int darkest = 255, lightest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int l = QColor(image.pixel(x, y)).lightness();
            darkest = std::min(darkest, l);
            lightest = std::max(lightest, l);
        }
    return {darkest, lightest};
}

TEST(FieldThemeWindow, ATextMeasuredBeforeItsWindowTakesTheWindowsColours)
{
    ensureSystemUiFont();
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        SCOPED_TRACE(brightness == Brightness::light ? "light" : "dark");
        BrandThemePalette::resetForTesting();
        corvane::testing::FakeClock clock;
        corvane::testing::FakeTimerFactory timers{clock};
        ThemeManager theme(brightness, BrandThemePalette::blue());
        QWidget host;
        host.resize(600, 300);
        theme.attach(&host);
        auto *column = new QVBoxLayout(&host);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 5000));

        // Built away from the window and put in a scroll area, which shows
        // and measures it there, then placed in the showing window.
        InlineEditableTextConfig config;
        config.text = QStringLiteral("Welcome to the shop");
        auto *summary = new InlineEditableText(config, nullptr, KitTime{clock, timers});
        auto *body = new QWidget;
        auto *bodyColumn = new QVBoxLayout(body);
        bodyColumn->addWidget(summary);
        bodyColumn->addStretch(1);
        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setWidget(body);
        column->addWidget(scroll);
        ASSERT_TRUE(QTest::qWaitFor([&] { return summary->isVisible(); }, 5000));

        // The pointer rests on it, as when the page opens under the pointer.
        const QPoint centre = summary->mapTo(&host, summary->rect().center());
        QTest::mouseMove(host.windowHandle(), centre);
        QTest::qWait(300);

        const QRect box(summary->mapTo(&host, QPoint(0, 0)), summary->size());
        const QImage shot = host.screen()->grabWindow(host.winId(), box.x(), box.y(), box.width(), box.height()).toImage();
        const auto [darkest, lightest] = lightnessRange(shot);
        const AppColorsExt set = AppColorsExt::forBrightness(brightness);
        EXPECT_EQ(summary->palette().color(QPalette::Text), set.textPrimary);
        if (brightness == Brightness::light)
            EXPECT_LT(darkest, 80) << "the text is not drawn dark on the light window";
        else
            EXPECT_GT(lightest, 180) << "the text is not drawn light on the dark window";
    }
    BrandThemePalette::resetForTesting();
}

} // namespace

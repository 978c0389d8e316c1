// Text inputs in a real window (xvfb, xcb), built and measured before they
// reach their themed window: the podcast details page builds its summary
// inside a scroll area and places it while the page is showing, the person
// dialog builds its name fields the same way. The text must be drawn in the
// colours of the window it is shown in, and the caret where the text is; and
// the check mark of the active composition in the editor's list of
// compositions as well, the window turning dark while it shows.

#include "ui_test_util.h"

#include "editor_ui/editor/composition/composition_dropdown.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/text_inputs.h"

#include "fake_clock.h"
#include "image_lightness.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

using namespace corvane::ui;
using namespace std::chrono_literals;

namespace {

using corvane::testing::lightnessRange;

// A window in the kit's theme at `brightness`, with a column for the widgets
// under test and a clock for the kit's timers.
struct ThemedHost {
    ThemedHost(Brightness brightness, QSize size) : theme(brightness, BrandThemePalette::blue())
    {
        host.resize(size);
        theme.attach(&host);
        column = new QVBoxLayout(&host);
    }
    KitTime time() { return KitTime{clock, timers}; }

    corvane::testing::FakeClock clock;
    corvane::testing::FakeTimerFactory timers{clock};
    ThemeManager theme;
    QWidget host;
    QVBoxLayout *column = nullptr;
};

// `content` in a scroll area that sizes it, added to the shown window's column
// as a page adds a scrolling form.
void addScrolled(QVBoxLayout *column, QWidget *content)
{
    auto *body = new QWidget;
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->addWidget(content);
    bodyColumn->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(body);
    column->addWidget(scroll);
}

// The darkest and lightest pixels the window shows over `widget`.
std::pair<int, int> lightnessOnScreen(QWidget &host, QWidget *widget)
{
    const QRect box(widget->mapTo(&host, QPoint(0, 0)), widget->size());
    return lightnessRange(host.screen()->grabWindow(host.winId(), box.x(), box.y(), box.width(), box.height()).toImage());
}

TEST(FieldThemeWindow, ATextMeasuredBeforeItsWindowTakesTheWindowsColours)
{
    ensureSystemUiFont();
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        SCOPED_TRACE(brightness == Brightness::light ? "light" : "dark");
        BrandThemePalette::resetForTesting();
        ThemedHost themed(brightness, QSize(600, 300));
        QWidget &host = themed.host;
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 5000));

        // Built away from the window and put in a scroll area, which shows
        // and measures it there, then placed in the showing window.
        InlineEditableTextConfig config;
        config.text = QStringLiteral("Welcome to the shop");
        auto *summary = new InlineEditableText(config, nullptr, themed.time());
        addScrolled(themed.column, summary);
        ASSERT_TRUE(QTest::qWaitFor([&] { return summary->isVisible(); }, 5000));

        // The pointer rests on it, as when the page opens under the pointer.
        const QPoint centre = summary->mapTo(&host, summary->rect().center());
        QTest::mouseMove(host.windowHandle(), centre);
        QTest::qWait(300);

        const auto [darkest, lightest] = lightnessOnScreen(host, summary);
        const AppColorsExt set = AppColorsExt::forBrightness(brightness);
        EXPECT_EQ(summary->palette().color(QPalette::Text), set.textPrimary);
        if (brightness == Brightness::light)
            EXPECT_LT(darkest, 80) << "the text is not drawn dark on the light window";
        else
            EXPECT_GT(lightest, 180) << "the text is not drawn light on the dark window";
    }
    BrandThemePalette::resetForTesting();
}


// A labelled text field built inside a form in a scroll area before the form
// reaches its window, as the person dialog builds its name fields: what the
// user types there is drawn in the window's text colour.
TEST(FieldThemeWindow, ATypedNameInAFieldBuiltBeforeItsWindowIsDrawnInTheWindowsColours)
{
    ensureSystemUiFont();
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        SCOPED_TRACE(brightness == Brightness::light ? "light" : "dark");
        BrandThemePalette::resetForTesting();
        ThemedHost themed(brightness, QSize(600, 300));
        QWidget &host = themed.host;
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 5000));

        VeskTextFieldConfig config;
        config.label = QStringLiteral("First Name*");
        config.hint = QStringLiteral("First Name");
        auto *field = new VeskTextField(config);
        addScrolled(themed.column, field);
        ASSERT_TRUE(QTest::qWaitFor([&] { return field->isVisible(); }, 5000));

        const QPoint centre = field->input()->mapTo(&host, field->input()->rect().center());
        QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, centre);
        QTest::keyClicks(field->input(), QStringLiteral("Alice"));
        QTest::qWait(100);
        ASSERT_EQ(field->text(), QStringLiteral("Alice"));

        const auto [darkest, lightest] = lightnessOnScreen(host, field->input());
        if (brightness == Brightness::light)
            EXPECT_LT(darkest, 80) << "the typed name is not drawn dark on the light window";
        else
            EXPECT_GT(lightest, 180) << "the typed name is not drawn light on the dark window";
    }
    BrandThemePalette::resetForTesting();
}

// The caret of an inline editable text, focused with the cursor at the start,
// is drawn where the text begins, not in the margin beside it.
TEST(FieldThemeWindow, TheCaretOfAnInlineTextSitsAtTheStartOfItsText)
{
    ensureSystemUiFont();
    BrandThemePalette::resetForTesting();
    ThemedHost themed(Brightness::light, QSize(600, 200));
    QWidget &host = themed.host;
    InlineEditableTextConfig config;
    config.text = QStringLiteral("Welcome to the shop");
    auto *title = new InlineEditableText(config, nullptr, themed.time());
    themed.column->addWidget(title);
    themed.column->addStretch(1);
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host, 5000));
    title->setFocus(Qt::TabFocusReason);
    title->moveCursor(QTextCursor::Start);
    themed.timers.advance(std::chrono::milliseconds(400)); // past the backdrop's fade
    QTest::qWait(100);

    const QRect box(title->mapTo(&host, QPoint(0, 0)), title->size());
    const QImage shot =
        host.screen()->grabWindow(host.winId(), box.x(), box.y(), box.width(), box.height()).toImage();
    const QColor brand = AppColorsExt::forBrightness(Brightness::light).brandPrimary();
    int caretX = -1, textX = shot.width();
    for (int x = 0; x < shot.width(); ++x)
        for (int y = 0; y < shot.height(); ++y) {
            const QColor c(shot.pixel(x, y));
            if (caretX < 0 && c == brand)
                caretX = x;
            if (c.lightness() < 80)
                textX = std::min(textX, x);
        }
    ASSERT_GE(caretX, 0) << "no caret drawn";
    ASSERT_LT(textX, shot.width()) << "no text drawn";
    EXPECT_NEAR(caretX, textX, 2) << "the caret is drawn away from the start of the text";
    BrandThemePalette::resetForTesting();
}

} // namespace

// The list of compositions open in a light window, then the window turned
// dark, as the appearance setting does while the editor shows: the check of
// the active composition is drawn in the window's text colour, dark on light
// and light on dark.
TEST(FieldThemeWindow, TheActiveCompositionsCheckFollowsTheWindowsBrightness)
{
    ensureSystemUiFont();
    BrandThemePalette::resetForTesting();
    ThemedHost themed(Brightness::light, QSize(420, 300));
    QWidget &host = themed.host;
    CompositionDropdownConfig config;
    config.compositions << EditorComposition{1, QStringLiteral("Original"), 10, true}
                        << EditorComposition{2, QStringLiteral("Intro cut"), 12, false};
    config.activeCompositionId = 2;
    auto *list = new CompositionDropdownContent(config, nullptr, themed.time());
    themed.column->addWidget(list);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 5000));
    QWidget *check = list->findChild<QWidget *>(QStringLiteral("composition-check"));
    ASSERT_TRUE(check);
    ASSERT_TRUE(QTest::qWaitFor([&] { return check->isVisible(); }, 5000));

    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        SCOPED_TRACE(brightness == Brightness::light ? "light" : "dark");
        themed.theme.setBrightness(brightness);
        // The pointer comes to rest on the active card.
        QTest::mouseMove(host.windowHandle(), check->mapTo(&host, check->rect().center()));
        QTest::qWait(300);
        const auto [darkest, lightest] = lightnessOnScreen(host, check);
        if (brightness == Brightness::light)
            EXPECT_LT(darkest, 80) << "the check is not drawn dark on the light window";
        else
            EXPECT_GT(lightest, 180) << "the check is not drawn light on the dark window";
    }
    BrandThemePalette::resetForTesting();
}

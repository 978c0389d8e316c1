/*
 * Drives the kit's input controls with real key and mouse events and checks what they show and
 * what they report to their owner. The controls take a config holding the owner's value and
 * callbacks; a user's action calls back, and the owner answers by passing in a new config. Several
 * tests therefore change the config midway and check which side wins, the owner's value or the
 * user's typing. The pure rules, such as label widths, navigator ends and submit decisions, are
 * tested apart from any events.
 */
#include "overlay_fixture.h"

#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_dropdown.h"

#include <QFontMetricsF>
#include <QTest>

using namespace corvane::ui;

namespace {

using InputTest = OverlayTest;

TEST_F(InputTest, DropdownTriggerWidthComesFromItsLabelsInTheBodyFont)
{
    EXPECT_EQ(VeskDropdownTrigger::widthForLabels({}), 62);
    const QStringList angles{"-45°", "-30°", "-15°", "0°", "15°", "30°", "45°"};
    const QFontMetricsF metrics(AppTextStyles::bodyRegularM().font());
    double widest = 0;
    for (const QString &label : angles)
        widest = std::max(widest, metrics.horizontalAdvance(label));
    // The width is the widest label plus 62 px of fixed parts, rounded up so that no label is cut.
    // If the widest measured 37.4, the trigger would be ceil(99.4) = 100 wide. With no labels the
    // fixed 62 remains.
    EXPECT_EQ(VeskDropdownTrigger::widthForLabels(angles), std::ceil(widest + 62));
    // A longer label widens it by what the font says, not by a fixed step.
    const QString longer = "Left surround (wide)";
    EXPECT_EQ(VeskDropdownTrigger::widthForLabels(angles + QStringList{longer}),
              std::ceil(metrics.horizontalAdvance(longer) + 62));
}

TEST_F(InputTest, DropdownShowsTheOwnersValueAndReportsChoices)
{
    VeskDropdownConfig<int> config;
    // Two items share the value 1 on purpose. The closed control shows the first match,
    // "Audiobook", while the open menu checks both rows. The value 7 used next matches no item, so
    // the hint stands in, or an empty label without one.
    config.items = {{0, "Podcast"}, {1, "Audiobook"}, {1, "Audiobook (copy)"}};
    config.value = 7;
    EXPECT_EQ(selectedDropdownLabel(config), "");
    config.hint = "Choose";
    EXPECT_EQ(selectedDropdownLabel(config), "Choose");
    config.value = 1;
    EXPECT_EQ(selectedDropdownLabel(config), "Audiobook");

    std::vector<int> chosen;
    config.width = 233;
    VeskDropdown<int> *dropdown = nullptr;
    // Plays the owner's part: the dropdown reports the choice, and the new value is handed back
    // through setConfig, from inside the callback. The pointer is captured by reference because
    // the dropdown is created after this handler.
    config.onChanged = [&](const int &v) {
        chosen.push_back(v);
        auto next = dropdown->config();
        next.value = v;
        dropdown->setConfig(next);
    };
    dropdown = new VeskDropdown<int>(config, window.get());
    dropdown->move(40, 40);
    dropdown->resize(dropdown->sizeHint());
    dropdown->show();
    // The closed control is as wide as its content.
    const QFontMetricsF metrics(AppTextStyles::bodyRegularM().font());
    // The configured width of 233 does not size the closed control; it is the least width of the
    // menu, checked further down. An advance of 60.2 would give 24 + 61 + 10 + 24 = 119.
    EXPECT_EQ(dropdown->sizeHint().width(), int(24 + std::ceil(metrics.horizontalAdvance("Audiobook")) + 10 + 24));

    QTest::mouseClick(dropdown, Qt::LeftButton);
    ASSERT_TRUE(dropdown->isOpen());
    DropdownMenuPanel *menu = dropdown->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->config().checked, (std::vector<bool>{false, true, true}));
    nextFrame();
    EXPECT_GE(menu->width(), 233);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->rowRect(0).center());
    EXPECT_EQ(chosen, std::vector<int>{0});
    EXPECT_FALSE(dropdown->isOpen());
    EXPECT_EQ(dropdown->core().shownLabel, "Podcast");

    // Clicking the control while open closes it; Escape in the menu too.
    QTest::mouseClick(dropdown, Qt::LeftButton);
    ASSERT_TRUE(dropdown->isOpen());
    // Geometry is in the parent's coordinates, which are the window's here, so the click goes
    // through the window at the control's place instead of straight to the control.
    clickAt(dropdown->geometry().center());
    EXPECT_FALSE(dropdown->isOpen());
    QTest::mouseClick(dropdown, Qt::LeftButton);
    QTest::keyClick(dropdown->menu(), Qt::Key_Escape);
    EXPECT_FALSE(dropdown->isOpen());

    auto disabled = dropdown->config();
    disabled.enabled = false;
    dropdown->setConfig(disabled);
    QTest::mouseClick(dropdown, Qt::LeftButton);
    EXPECT_FALSE(dropdown->isOpen());
}

TEST(IndexNavigatorTest, LabelsAndEnds)
{
    // The index counts from zero and the label from one, so index 2 reads as 3. A total of zero
    // has its own text, whatever the index.
    EXPECT_EQ(IndexNavigator::labelText(2, 12, " of "), "3 of 12");
    EXPECT_EQ(IndexNavigator::labelText(1, 5, " / "), "2 / 5");
    EXPECT_EQ(IndexNavigator::labelText(0, 0, " of "), "No Results");
    IndexNavigatorConfig first{0, 5, [] {}, [] {}, " / ", false};
    EXPECT_FALSE(IndexNavigator::previousEnabled(first));
    EXPECT_TRUE(IndexNavigator::nextEnabled(first));
    IndexNavigatorConfig last{4, 5, [] {}, [] {}, " / ", false};
    EXPECT_TRUE(IndexNavigator::previousEnabled(last));
    EXPECT_FALSE(IndexNavigator::nextEnabled(last));
    // Wrapping lifts the limit at the last match, so next stays enabled at index 4 of 5.
    last.wrapAround = true;
    EXPECT_TRUE(IndexNavigator::nextEnabled(last));
    IndexNavigator one({0, 1, [] {}, [] {}, " of ", true});
    EXPECT_EQ(one.label(), "1 of 1");
    // isVisibleTo asks whether the button would show if its parent did. The navigator itself is
    // never shown, so isVisible would be false even for a button that is not hidden.
    EXPECT_FALSE(one.previousButton()->isVisibleTo(&one));
}

TEST_F(InputTest, SearchFieldFindKeys)
{
    int next = 0, previous = 0, closed = 0;
    QStringList changes;
    SearchFieldConfig config;
    config.hintText = "Search";
    // Set while the query is still empty, to show that the navigator waits for text and not just
    // for a match count.
    config.matchCount = 12;
    config.currentMatchIndex = 2;
    config.onNext = [&] { ++next; };
    config.onPrevious = [&] { ++previous; };
    config.onClose = [&] { ++closed; };
    config.onChanged = [&](const QString &t) { changes << t; };
    auto *field = new SearchField(config, window.get(), time());
    field->show();
    QLineEdit *input = field->input();
    input->setFocus();
    // Empty query: no navigator, no clear button, but Enter still goes to the next match.
    EXPECT_FALSE(field->navigator()->isVisibleTo(field));
    EXPECT_FALSE(field->clearButton()->isVisibleTo(field));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(next, 1);

    QTest::keyClicks(input, "ab");
    EXPECT_TRUE(field->navigator()->isVisibleTo(field));
    EXPECT_EQ(field->navigator()->label(), "3 of 12");
    // Enter on the keypad carries KeypadModifier, so a test for no modifiers, or for Shift alone,
    // would miss it. Next has counted the earlier Return and this key, 2; the two Shift presses
    // make previous 2.
    QTest::keyClick(input, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(input, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
    EXPECT_EQ(next, 2);
    EXPECT_EQ(previous, 2);
    // Escape does several things in find mode: it empties the field, reports the empty text, gives
    // up the focus and calls onClose.
    QTest::keyClick(input, Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(field->text(), "");
    EXPECT_FALSE(input->hasFocus());
    EXPECT_EQ(changes.last(), "");

    // Outside find mode no key is bound and clearing keeps the focus.
    SearchFieldConfig plain;
    // A next handler by itself does not bind Enter: this config has no match count or close
    // handler, and the count stays at 2.
    plain.onNext = [&] { ++next; };
    field->setConfig(plain);
    input->setFocus();
    QTest::keyClicks(input, "x");
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(next, 2);
    field->clearButton()->config().onPressed();
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(closed, 1);
}

TEST(InlineSubmitTest, Rules)
{
    struct Case {
        QString typed, stored;
        bool allowEmpty;
        InlineSubmit expected;
    };
    // The typed text is compared after trimming, so "  Episode 4 " equals the stored title and
    // nothing is sent. Blank text puts the old title back unless empty is allowed, in which case
    // it is reported like any other change. An empty stored title does not stop a new one from
    // being reported.
    const Case cases[] = {
        {"  Episode 4 ", "Episode 4", false, InlineSubmit::nothing},
        {"   ", "Episode 4", false, InlineSubmit::putBack},
        {"   ", "About", true, InlineSubmit::report},
        {"New", "", false, InlineSubmit::report},
        {"Episode 5", "Episode 4", false, InlineSubmit::report},
    };
    for (const Case &c : cases)
        EXPECT_EQ(resolveInlineSubmit(c.typed, c.stored, c.allowEmpty), c.expected) << c.typed.toStdString();
}

TEST_F(InputTest, InlineTextKeepsWhatTheUserTypesAndEscapeReverts)
{
    QStringList submitted;
    InlineEditableTextConfig config;
    config.text = "Episode 4";
    config.onSubmitted = [&](const QString &t) { submitted << t; };
    auto *inline_ = new InlineEditableText(config, window.get(), time());
    inline_->resize(300, inline_->sizeHint().height());
    inline_->show();
    inline_->setFocus();
    // Puts the caret after the stored text, so the typed keys are appended to it.
    QTest::keyClick(inline_, Qt::Key_End);
    QTest::keyClicks(inline_, " draft");
    // The owner renames it elsewhere mid-edit: the typing stays.
    config.text = "Episode 4 (renamed)";
    inline_->setConfig(config);
    EXPECT_EQ(inline_->text(), "Episode 4 draft");
    QTest::keyClick(inline_, Qt::Key_Escape);
    // Escape goes back to the owner's latest text, not to the one the edit began with, and it
    // submits nothing.
    EXPECT_EQ(inline_->text(), "Episode 4 (renamed)");
    EXPECT_TRUE(submitted.isEmpty());

    // Untouched, a rename shows at once; Return reports the trimmed text.
    config.text = "Episode 5";
    inline_->setConfig(config);
    EXPECT_EQ(inline_->text(), "Episode 5");
    // Selects the old title so that the typing replaces it.
    inline_->selectAll();
    QTest::keyClicks(inline_, "  Final ");
    QTest::keyClick(inline_, Qt::Key_Return);
    EXPECT_EQ(submitted, QStringList{"Final"});
    delete inline_; // before `submitted` goes: hiding the window would submit again
}

TEST_F(InputTest, TextFieldValidatesAndFloatsItsLabel)
{
    VeskTextFieldConfig config;
    config.label = "Email";
    // The validator returns the message to show, or nullopt when the text is good.
    config.validator = [](const QString &t) -> std::optional<QString> {
        if (!t.contains('@'))
            return QString("Enter an email address");
        return std::nullopt;
    };
    auto *field = new VeskTextField(config, window.get());
    field->resize(300, field->sizeHint().height());
    field->show();
    // Read from the field itself, so the expected colours are those of the theme it is drawn with.
    const AppColorsExt set = AppColorsContext::colors(field);
    EXPECT_FALSE(field->labelFloats());
    EXPECT_EQ(field->outlineColor(set), set.border);
    field->setText("me");
    EXPECT_TRUE(field->labelFloats());
    // The failed validate() sets both the message and the destructive outline; before it the
    // outline had the plain border colour.
    EXPECT_FALSE(field->validate());
    EXPECT_EQ(field->errorText(), QString("Enter an email address"));
    EXPECT_EQ(field->outlineColor(set), set.destructive);
    field->setText("me@example.com");
    EXPECT_TRUE(field->validate());
}

} // namespace

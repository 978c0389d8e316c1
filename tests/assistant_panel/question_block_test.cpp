// The question block: lettered rows and keys, the overflow entry, chips, the
// typed answer and the confirm rules.

#include "panel_fixture.h"

#include "app/views/editor/assistant/assistant_question_block.h"

#include <QPlainTextEdit>

namespace corvane::testing {
namespace {

// Ids count from o1, so question(2) offers o1 and o2. Labels carry bold marks, which lets a test
// tell drawn markdown from raw text.
AskUserQuestion question(int options, QString id = QStringLiteral("q1"))
{
    AskUserQuestion q;
    q.id = std::move(id);
    q.prompt = QStringLiteral("What next?");
    for (int i = 1; i <= options; ++i)
        q.options << AskUserOption{QStringLiteral("o%1").arg(i), QStringLiteral("Option **%1**").arg(i), std::nullopt,
                                   QJsonObject{{"n", i}}};
    return q;
}

class QuestionBlockTest : public AssistantPanelTest {
protected:
    // Makes a fresh block and points m_block at it. The recorders are not cleared, so m_selected
    // and the others add up over a test that calls this twice. An unset onSubmitFreeText
    // represents a host that takes no typed answers.
    AssistantQuestionBlock *block(AskUserQuestion q, AssistantQuestionPresentation presentation =
                                                         AssistantQuestionPresentation::listRow,
                                  bool freeText = false)
    {
        AssistantQuestionBlockConfig config;
        config.question = std::move(q);
        config.presentation = presentation;
        config.onSelectOption = [this](const QString &id) { m_selected << id; };
        config.onToggleOption = [this](const QString &id) { m_toggled << id; };
        config.onConfirm = [this] { ++m_confirms; };
        if (freeText)
            config.onSubmitFreeText = [this](const QString &text) { m_typed << text; };
        m_block = place(new AssistantQuestionBlock(std::move(config), nullptr, time()));
        m_block->setFocus();
        settle();
        return m_block;
    }
    QStringList hotkeys() const
    {
        QStringList out;
        for (auto *row : m_block->optionRows())
            out << row->hotkey();
        return out;
    }
    // Qt's key codes for letters equal their upper-case Unicode values, so "f" arrives as Key_F
    // with the text "f". The event goes to the block itself, not to a focused child.
    void press(const QString &text) { key(m_block, Qt::Key(text.isEmpty() ? 0 : text[0].toUpper().unicode()), text); }

    AssistantQuestionBlock *m_block = nullptr;
    QStringList m_selected;
    QStringList m_toggled;
    QStringList m_typed;
    int m_confirms = 0;
};

// Five of six options are shown, so the entry reads More (1), one option being hidden. Opening it
// brings both the sixth row and its letter.
TEST_F(QuestionBlockTest, SixOptionsShowFiveLetteredRowsAndAnOverflowThatUnlocksTheSixthKey)
{
    block(question(6));
    EXPECT_EQ(hotkeys(), (QStringList{"A", "B", "C", "D", "E"}));
    EXPECT_EQ(m_block->optionRows().first()->label(), "Option 1"); // markdown is drawn, not shown as marks
    ASSERT_TRUE(m_block->overflowEntry());
    EXPECT_EQ(m_block->overflowLabel(), "More (1)");
    advance(300);
    saveShot("question_block_light", m_block);
    press("f");
    EXPECT_TRUE(m_selected.isEmpty());
    click(m_block->overflowEntry());
    EXPECT_EQ(hotkeys(), (QStringList{"A", "B", "C", "D", "E", "F"}));
    EXPECT_FALSE(m_block->overflowEntry());
    press("F");
    press("a");
    press("A");
    press("1");
    press("?");
    // Five presses leave three entries: F gives o6, a and A both give o1, while 1 and ? match no
    // letter.
    EXPECT_EQ(m_selected, (QStringList{"o6", "o1", "o1"}));
    click(m_block->optionRows()[2]);
    EXPECT_EQ(m_selected.last(), "o3");

    // A new question closes the overflow; the same id keeps it.
    AssistantQuestionBlockConfig config = m_block->config();
    config.question.prompt = QStringLiteral("Still?");
    m_block->setConfig(config);
    EXPECT_TRUE(m_block->showsAllOptions());
    config.question.id = QStringLiteral("q2");
    m_block->setConfig(config);
    EXPECT_FALSE(m_block->showsAllOptions());
    // No fake time has passed since the new id, so the fade it starts is still short of 1.
    EXPECT_LT(m_block->opacity(), 1.0);
}

// Five options fit without an overflow, so the cap is inclusive. The catalog question shows its
// twelve rows at once, but its letters end at J: rows 11 and 12 get an empty hotkey and can still
// be clicked.
TEST_F(QuestionBlockTest, OverflowCapAndLettersByCount)
{
    block(question(5));
    EXPECT_EQ(m_block->optionRows().size(), 5);
    EXPECT_FALSE(m_block->overflowEntry());

    AskUserQuestion catalog = question(12);
    catalog.surface = AskUserSurface::catalog;
    block(catalog);
    EXPECT_EQ(m_block->optionRows().size(), 12);
    EXPECT_FALSE(m_block->overflowEntry());
    EXPECT_EQ(hotkeys(), (QStringList{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "", ""}));
    press("J");
    EXPECT_EQ(m_selected, QStringList{"o10"});
    click(m_block->optionRows()[11]);
    EXPECT_EQ(m_selected.last(), "o12");
}

TEST_F(QuestionBlockTest, ChipsTakeNoKeysAndOtherComesLastThenBecomesTheField)
{
    AskUserQuestion q = question(6);
    q.allowFreeText = true;
    // Null label and placeholder bring the defaults checked below, Other and Type your answer.
    q.freeTextLabel = QString();
    q.freeTextPlaceholder = QString();
    block(q, AssistantQuestionPresentation::chip, true);
    const auto chips = m_block->optionChips();
    ASSERT_EQ(chips.size(), 5);
    ASSERT_TRUE(m_block->overflowEntry());
    ASSERT_TRUE(m_block->freeTextEntry());
    // The entry's class follows the presentation: a chip here, an AssistantQuestionOption in a
    // list. The static_cast is unchecked, so it must match what block() was given.
    EXPECT_EQ(static_cast<AssistantSuggestionChip *>(m_block->freeTextEntry())->label(), "Other");
    EXPECT_GT(m_block->freeTextEntry()->y(), m_block->overflowEntry()->y());
    press("A");
    EXPECT_TRUE(m_selected.isEmpty());
    advance(300);
    saveShot("question_chips_light", m_block);

    click(m_block->freeTextEntry());
    EXPECT_TRUE(m_block->isFreeTextOpen());
    EXPECT_FALSE(m_block->freeTextEntry());
    EXPECT_EQ(m_block->freeTextField()->placeholderText(), "Type your answer");
    EXPECT_EQ(QApplication::focusWidget(), m_block->freeTextField());
}

TEST_F(QuestionBlockTest, TypedAnswerIsTrimmedAndBlankAnswersCannotBeSent)
{
    AskUserQuestion q = question(2);
    q.allowFreeText = true;
    q.freeTextLabel = QStringLiteral("Something else");
    block(q, AssistantQuestionPresentation::listRow, true);
    ASSERT_TRUE(m_block->freeTextEntry());
    EXPECT_EQ(static_cast<AssistantQuestionOption *>(m_block->freeTextEntry())->label(), "Something else");
    click(m_block->freeTextEntry());
    QPlainTextEdit *field = m_block->freeTextField();
    QTest::keyClicks(field, "   ");
    settle();
    EXPECT_TRUE(m_block->freeTextSendButton()->config().isDisabled());
    key(field, Qt::Key_Return);
    EXPECT_TRUE(m_typed.isEmpty());
    // Letters go into the field, not to the options.
    QTest::keyClicks(field, "a b ");
    settle();
    EXPECT_TRUE(m_selected.isEmpty());
    EXPECT_FALSE(m_block->freeTextSendButton()->config().isDisabled());
    key(field, Qt::Key_Return);
    click(m_block->freeTextSendButton());
    // The field holds "   a b " and both sends deliver the trimmed "a b". The second is possible
    // because sending does not clear the field.
    EXPECT_EQ(m_typed, (QStringList{"a b", "a b"}));
    EXPECT_EQ(field->toPlainText(), "   a b "); // the text stays

    // Offered only with a host that takes typed answers.
    block(q, AssistantQuestionPresentation::listRow, false);
    // The question still allows free text; the missing callback alone withdraws the entry.
    EXPECT_FALSE(m_block->freeTextEntry());
    EXPECT_FALSE(m_block->offersFreeText());
}

TEST_F(QuestionBlockTest, MultiSelectTogglesAndConfirmFollowsMinAndMax)
{
    AskUserQuestion q = question(4);
    q.multiSelect = true;
    block(q);
    click(m_block->optionRows()[1]);
    press("C");
    EXPECT_EQ(m_toggled, (QStringList{"o2", "o3"}));
    EXPECT_TRUE(m_selected.isEmpty());
    EXPECT_EQ(m_confirms, 0);

    struct Case {
        std::optional<int> min;
        std::optional<int> max;
        int selected;
        bool enabled;
    };
    // With no minimum at least one option is needed, while a minimum of 0 lets Confirm work with
    // none. The maximum is inclusive: for 2 to 3, three selected is allowed and one is too few;
    // with a maximum of 2, three is too many.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0, false}, {std::nullopt, std::nullopt, 1, true}, {std::nullopt, 2, 2, true},
        {std::nullopt, 2, 3, false},            {0, std::nullopt, 0, true},           {2, 3, 1, false},
        {2, 3, 3, true},
    };
    for (const Case &c : cases) {
        AssistantQuestionBlockConfig config = m_block->config();
        config.question.minSelections = c.min;
        config.question.maxSelections = c.max;
        // config is a copy of the block's current one and still holds the previous case's
        // selection.
        config.selectedOptionIds.clear();
        for (int i = 1; i <= c.selected; ++i)
            config.selectedOptionIds.insert(QStringLiteral("o%1").arg(i));
        m_block->setConfig(config);
        settle();
        EXPECT_EQ(m_block->confirmEnabled(), c.enabled) << c.selected;
        ASSERT_TRUE(m_block->confirmButton());
        EXPECT_EQ(!m_block->confirmButton()->config().isDisabled(), c.enabled) << c.selected;
        // m_confirms keeps counting from case to case, so the difference is compared; clicking a
        // disabled button must add nothing.
        const int before = m_confirms;
        click(m_block->confirmButton());
        EXPECT_EQ(m_confirms - before, c.enabled ? 1 : 0) << c.selected;
    }
    // Selected rows show as selected.
    EXPECT_TRUE(m_block->optionRows()[0]->isSelected());
    EXPECT_FALSE(m_block->optionRows()[3]->isSelected());
}

} // namespace
} // namespace corvane::testing

namespace corvane::testing {
namespace {

TEST_F(QuestionBlockTest, KeyboardTogglesKeepTheFocusedRowThroughTheHostsRebuild)
{
    AskUserQuestion q = question(3);
    q.multiSelect = true;
    block(q);
    // The host answers each toggle by rebuilding the block with the new selection.
    AssistantQuestionBlockConfig config = m_block->config();
    // Reads the block's config at the time of the toggle, so selections build up and this handler
    // is carried along. remove() returns false for an id that was not selected, and then the id is
    // inserted.
    config.onToggleOption = [this](const QString &id) {
        AssistantQuestionBlockConfig next = m_block->config();
        if (!next.selectedOptionIds.remove(id))
            next.selectedOptionIds.insert(id);
        m_block->setConfig(next);
    };
    m_block->setConfig(config);
    // The Tab reason makes this keyboard focus, which hasKeyboardFocus must still report after the
    // rebuild.
    m_block->optionRows()[1]->setFocus(Qt::TabFocusReason);
    settle();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    settle();
    // The toggle ran setConfig, which may have replaced the rows, so the focused widget is looked
    // up again instead of keeping the old pointer.
    auto *focused = qobject_cast<AssistantQuestionOption *>(QApplication::focusWidget());
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->hotkey(), "B");
    EXPECT_TRUE(focused->isSelected());
    EXPECT_TRUE(focused->hasKeyboardFocus());
    // Tab reaches Confirm, Return confirms.
    for (int i = 0; i < 6 && QApplication::focusWidget() != m_block->confirmButton(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The loop gives up after six Tabs, so an unreachable Confirm fails here and does not hang the
    // test.
    ASSERT_EQ(QApplication::focusWidget(), m_block->confirmButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(m_confirms, 1);
}

} // namespace
} // namespace corvane::testing

// The one key router: each key once, with Ctrl standing for Command; text
// fields keep their keys; a menu item with the same key does not act twice.

#include "editor_ui/editor/editor_key_router.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

using ui::EditorCommand;

// The table is checked in both directions: listed keys give their command, and the same keys with
// a modifier added or missing give nothing. Shift+Alt+Right is a binding of its own, so Alt is not
// simply ignored with the arrows.
TEST(EditorKeyTable, EachKeyMapsToOneCommandWithExactlyItsModifiers)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<EditorCommand> command;
    };
    // Default-constructed flags mean that no modifier is held.
    const Qt::KeyboardModifiers none;
    const Case cases[] = {
        {Qt::Key_C, Qt::ControlModifier, EditorCommand::copy},
        {Qt::Key_X, Qt::ControlModifier, EditorCommand::cut},
        {Qt::Key_V, Qt::ControlModifier, EditorCommand::paste},
        {Qt::Key_Z, Qt::ControlModifier, EditorCommand::undo},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, EditorCommand::redo},
        {Qt::Key_A, Qt::ControlModifier, EditorCommand::selectAll},
        {Qt::Key_Backspace, none, EditorCommand::backspace},
        {Qt::Key_Delete, none, EditorCommand::forwardDelete},
        {Qt::Key_Return, none, EditorCommand::enter},
        {Qt::Key_Enter, Qt::KeypadModifier, EditorCommand::enter}, // the keypad flag does not count
        {Qt::Key_Space, none, EditorCommand::togglePlayback},
        {Qt::Key_Escape, none, EditorCommand::deselect},
        {Qt::Key_Left, none, EditorCommand::moveWordLeft},
        {Qt::Key_Right, Qt::KeypadModifier, EditorCommand::moveWordRight},
        {Qt::Key_Left, Qt::ShiftModifier, EditorCommand::extendWordLeft},
        {Qt::Key_Right, Qt::ShiftModifier | Qt::AltModifier, EditorCommand::extendWordRight},
        {Qt::Key_Up, Qt::AltModifier, EditorCommand::previousTopic},
        {Qt::Key_Down, Qt::AltModifier, EditorCommand::nextTopic},
        {Qt::Key_Menu, none, EditorCommand::showSelectionMenu},
        {Qt::Key_F10, Qt::ShiftModifier, EditorCommand::showSelectionMenu},
        {Qt::Key_F10, none, std::nullopt},
        // One modifier more or less than listed: no binding.
        {Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, std::nullopt},
        {Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier, std::nullopt},
        {Qt::Key_Space, Qt::ShiftModifier, std::nullopt},
        {Qt::Key_Down, none, std::nullopt},
        {Qt::Key_C, none, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto binding = ui::editorBindingFor(c.key, c.modifiers);
        // The lookup may find nothing, so its result is turned into an optional command first;
        // that way a missing binding compares like any other row.
        EXPECT_EQ(binding ? std::optional(binding->command) : std::nullopt, c.command)
            << "key " << c.key << " modifiers " << int(c.modifiers);
    }
    // Each key once: no two rows share key and modifiers.
    const auto &table = ui::editorKeyBindings();
    // Compares each pair of rows once. A lookup gives back a single binding, so a duplicate row
    // would go unnoticed in the cases above.
    for (size_t i = 0; i < table.size(); ++i)
        for (size_t j = i + 1; j < table.size(); ++j)
            EXPECT_FALSE(table[i].key == table[j].key && table[i].modifiers == table[j].modifiers) << i << "," << j;
    EXPECT_EQ(ui::editorKeySequenceFor(EditorCommand::copy), QKeySequence(QStringLiteral("Ctrl+C")));
    // A command without a key yields an empty sequence, which a caller has to be ready for.
    EXPECT_TRUE(ui::editorKeySequenceFor(EditorCommand::insertSilence).isEmpty());
}

// Decides which key events may replace a selection by typing. Having text is not enough: Tab,
// Return and Delete carry control characters, Space belongs to playback, and Ctrl or Alt marks a
// shortcut. Shift is allowed, since it only changes the character.
TEST(EditorKeyTable, TypeToReplaceTakesOnlyPrintableFirstPresses)
{
    // Never shown or focused; it is passed in as the focus widget for the last row.
    QLineEdit field;
    struct Case {
        const char *name;
        QKeyEvent event;
        const QWidget *focus;
        std::optional<QString> typed;
    };
    const Qt::KeyboardModifiers none;
    // The boolean at the end of the "held a" event marks it as an auto-repeat. The emoji row has
    // no key code and its text is two UTF-16 units, so the whole text has to come back and not
    // just its first unit.
    const Case cases[] = {
        {"a", QKeyEvent(QEvent::KeyPress, Qt::Key_A, none, QStringLiteral("a")), nullptr, QStringLiteral("a")},
        {"Shift+A", QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A")), nullptr,
         QStringLiteral("A")},
        {"Ctrl+a", QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, QStringLiteral("a")), nullptr,
         std::nullopt},
        {"Alt+a", QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::AltModifier, QStringLiteral("a")), nullptr, std::nullopt},
        {"held a", QKeyEvent(QEvent::KeyPress, Qt::Key_A, none, QStringLiteral("a"), true), nullptr, std::nullopt},
        {"release", QKeyEvent(QEvent::KeyRelease, Qt::Key_A, none, QStringLiteral("a")), nullptr, std::nullopt},
        {"Space", QKeyEvent(QEvent::KeyPress, Qt::Key_Space, none, QStringLiteral(" ")), nullptr, std::nullopt},
        {"Tab", QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, none, QStringLiteral("\t")), nullptr, std::nullopt},
        {"Return", QKeyEvent(QEvent::KeyPress, Qt::Key_Return, none, QStringLiteral("\r")), nullptr, std::nullopt},
        {"Delete char", QKeyEvent(QEvent::KeyPress, Qt::Key_Delete, none, QString(QChar(0x7F))), nullptr,
         std::nullopt},
        {"no text", QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier), nullptr, std::nullopt},
        {"emoji", QKeyEvent(QEvent::KeyPress, 0, none, QString::fromUtf8("\xF0\x9F\x98\x80")), nullptr,
         QString::fromUtf8("\xF0\x9F\x98\x80")},
        {"in a text field", QKeyEvent(QEvent::KeyPress, Qt::Key_A, none, QStringLiteral("a")), &field, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ui::transcriptTypeToReplaceCharacter(c.event, c.focus), c.typed) << c.name;
}

// A window with the editor region (holding a text field) beside another
// control, and a menu bar whose items carry the same keys.
class KeyRouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(400, 300);
        auto *layout = new QVBoxLayout(&window);
        menuBar = new QMenuBar(&window);
        layout->setMenuBar(menuBar);
        QMenu *edit = menuBar->addMenu(QStringLiteral("Edit"));
        copyAction = edit->addAction(QStringLiteral("Copy"));
        // The same keys as in the router's table, on purpose: if the menu and the router both
        // acted, the command list would hold two entries.
        copyAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
        undoAction = edit->addAction(QStringLiteral("Undo"));
        undoAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
        region = new QWidget(&window);
        // A plain widget takes no focus by default, and the tests need the region itself to
        // receive keys.
        region->setFocusPolicy(Qt::StrongFocus);
        auto *inner = new QVBoxLayout(region);
        field = new QLineEdit(region);
        inner->addWidget(field);
        layout->addWidget(region);
        outside = new QPushButton(QStringLiteral("Outside"), &window);
        outside->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(outside);
        router = std::make_unique<ui::EditorKeyRouter>(region);
        // Records the command and reports it as handled, so a key that acted twice would appear
        // twice in the list.
        router->setCommandHandler([this](EditorCommand c) {
            commands << c;
            return true;
        });
        // The answer says whether the character was taken. It is false unless a test sets
        // acceptTyping, so a typed key goes on to the bindings.
        router->setTypedCharacterHandler([this](const QString &c) {
            typed << c;
            return acceptTyping;
        });
        // Ties the menu items to the router, so triggering one ends in the same command handler as
        // the key.
        router->bindAction(copyAction, EditorCommand::copy);
        router->bindAction(undoAction, EditorCommand::undo);
        window.show();
        QApplication::setActiveWindow(&window);
        // Focus and window shortcuts need an active window, so the tests must not start before it
        // is.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // Moves the focus and checks that it arrived. The ASSERT ends this helper only, not the test
    // that called it.
    void focus(QWidget *w)
    {
        w->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), w);
    }

    QWidget window;
    QMenuBar *menuBar = nullptr;
    QAction *copyAction = nullptr;
    QAction *undoAction = nullptr;
    QWidget *region = nullptr;
    QLineEdit *field = nullptr;
    QPushButton *outside = nullptr;
    // Declared after the window and so destroyed before it, while the region it was built on still
    // exists.
    std::unique_ptr<ui::EditorKeyRouter> router;
    QList<EditorCommand> commands;
    QStringList typed;
    bool acceptTyping = false;
};

TEST_F(KeyRouterTest, AKeyActsOnceWithTheMenuBarPresent)
{
    focus(region);
    // Ctrl+C and Ctrl+Z also belong to menu items, redo and Space do not; four keys must still
    // give exactly four commands.
    QTest::keyClick(region, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(region, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(region, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(region, Qt::Key_Space);
    EXPECT_EQ(commands, (QList<EditorCommand>{EditorCommand::copy, EditorCommand::undo, EditorCommand::redo,
                                              EditorCommand::togglePlayback}));

    // Outside the editor region the menu item's shortcut acts, through the
    // same command, once.
    commands.clear();
    focus(outside);
    QTest::keyClick(outside, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(commands, (QList<EditorCommand>{EditorCommand::copy}));
    // A key no menu item carries does nothing there.
    QTest::keyClick(outside, Qt::Key_Delete);
    // Still the one copy from before: Delete is in the router's table, but the focus is outside
    // its region.
    EXPECT_EQ(commands.size(), 1);
}

TEST_F(KeyRouterTest, ATextFieldKeepsEveryKey)
{
    focus(field);
    // The text contains a space, which would toggle playback if the router took it from the field.
    QTest::keyClicks(field, QStringLiteral("ab c"));
    // Backspace removes the "c", Left moves the cursor, and Ctrl+Z brings the "c" back. Ctrl+C and
    // Escape leave the text alone, so it ends as it was typed.
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Left);
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(commands.isEmpty());
    EXPECT_TRUE(typed.isEmpty());
    // Ctrl+Z undid the Backspace inside the field.
    EXPECT_EQ(field->text(), QStringLiteral("ab c"));

    // The menu bar's copy, undo and select all go to the focused field.
    field->setText(QStringLiteral("words"));
    // setText() clears the field's undo history, so this deletion is the only step that the routed
    // undo can take back.
    field->selectAll();
    field->del();
    // Called directly, as a menu item would do it. With the focus in the field the undo is applied
    // there, and the editor's command handler is not reached.
    EXPECT_TRUE(router->route(EditorCommand::undo));
    EXPECT_EQ(field->text(), QStringLiteral("words"));
    EXPECT_TRUE(commands.isEmpty());
}

TEST_F(KeyRouterTest, TypingGoesToTheTypedHandlerFirstAndHeldKeysThatDoNotRepeatActOnce)
{
    focus(region);
    // Declined: the key has no binding, nothing else happens.
    QTest::keyClick(region, Qt::Key_A);
    // The typed handler is asked before the bindings; it declines, and a plain A has no binding to
    // fall back on.
    EXPECT_EQ(typed, QStringList{QStringLiteral("a")});
    EXPECT_TRUE(commands.isEmpty());
    // Space is never typed: it toggles playback.
    QTest::keyClick(region, Qt::Key_Space);
    EXPECT_EQ(typed.size(), 1);
    EXPECT_EQ(commands, QList<EditorCommand>{EditorCommand::togglePlayback});

    // Alt+Down held: the press moves one topic, its repeats nothing; a held
    // arrow repeats.
    commands.clear();
    // A real press first, then two events flagged as auto-repeat. Of these three only the press
    // gives a command.
    QTest::keyPress(region, Qt::Key_Down, Qt::AltModifier);
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Down, Qt::AltModifier, QString(), true);
    QApplication::sendEvent(region, &held);
    QApplication::sendEvent(region, &held);
    // Only a repeat is sent, with no press before it, and it still moves a word: whether repeats
    // count is a matter of the binding.
    QKeyEvent arrowHeld(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(region, &arrowHeld);
    // Four events, two commands: one topic step and one word step.
    EXPECT_EQ(commands, (QList<EditorCommand>{EditorCommand::nextTopic, EditorCommand::moveWordRight}));
    // A held "a" is not typed again.
    QKeyEvent heldA(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), true);
    QApplication::sendEvent(region, &heldA);
    EXPECT_EQ(typed.size(), 1);
}

} // namespace
} // namespace corvane::testing

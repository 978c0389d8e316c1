// The menu bar over the editor's and the home window's controllers: which
// menus and items it shows with their shortcuts, File switching between the
// editor and home, the transcript text-size steps, the Edit items following
// the editing session, and edit commands reaching a focused text field first.

#include "app/services/preferences/preferences_store.h"
#include "app/services/version_check/version_check_service.h"
#include "app/state/app_state_tree.h"
#include "app/state/onboarding_cubit.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/transcript_font_size_cubit.h"
#include "app/views/app_platform_menu.h"
#include "app/views/home/home_menu_controller.h"
#include "app/views/pages/editor_menu_controller.h"
#include "fake_clock.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

// One row per item: its menu, label as given, shortcut, and whether it runs.
struct MenuRow {
    QString menu;
    QString label;
    QString shortcut;
    // Holds whether the entry carries a callback, so it says that an item can run and not what it
    // would do.
    bool enabled = false;
    // Memberwise equality is what lets a whole menu be compared with one EXPECT_EQ, so a missing,
    // extra or reordered item fails as well as a wrong label.
    bool operator==(const MenuRow &) const = default;
};

// GoogleTest picks this up by argument lookup when a comparison fails; without it the rows would
// be printed as raw bytes.
std::ostream &operator<<(std::ostream &out, const MenuRow &row)
{
    return out << row.menu.toStdString() << " | " << row.label.toStdString() << " | "
               << row.shortcut.toStdString() << " | " << (row.enabled ? "on" : "off");
}

// Walks groups and entries in order and flattens them into `rows`, appending without clearing, so
// the recursion and several top menus can share one vector. Group boundaries leave no trace in the
// result.
void collectMenuRows(const QString &menu, const QList<ToolbarMenuGroup> &groups, std::vector<MenuRow> &rows)
{
    for (const ToolbarMenuGroup &group : groups) {
        for (const ToolbarEntry &entry : group.entries) {
            if (const auto *action = std::get_if<ToolbarAction>(&entry)) {
                // PortableText spells keys the same on each platform, such as "Ctrl+Z", where the
                // native text would differ on macOS. An item without an accelerator gets an empty
                // string, which equals the `{}` in the expected rows.
                const QString keys =
                    action->accelerator ? action->accelerator->resolve().toString(QKeySequence::PortableText) : QString();
                // An action has no separate enabled flag here: an empty callback is how the menu
                // model expresses a disabled item.
                rows.push_back({menu, action->label, keys, bool(action->callback)});
            } else if (const auto *system = std::get_if<ToolbarSystemAction>(&entry)) {
                // System items carry a type instead of a label and callback, so the row is named
                // by the type's number and counted as enabled. fullScreenRow() must build its text
                // in the same way.
                rows.push_back({menu, QStringLiteral("system %1").arg(int(system->type)), {}, true});
            } else if (const auto *sub = std::get_if<ToolbarSubmenu>(&entry)) {
                // Nested items get a path as their menu: a submenu "More" under "&Edit" would give
                // rows whose menu is "&Edit/More".
                collectMenuRows(menu + QLatin1Char('/') + sub->label, sub->groups, rows);
            }
        }
    }
}

// With `only` empty the rows of each menu are returned. Otherwise the label must match exactly,
// mnemonic ampersand included, so "&Edit" finds the menu and "Edit" yields an empty vector. The
// filter looks at top menus, so rows from submenus of a match are kept.
std::vector<MenuRow> menuRowsOf(const ToolbarMenus &menus, const QString &only = {})
{
    std::vector<MenuRow> rows;
    for (const ToolbarMenu &menu : menus)
        if (only.isEmpty() || menu.label == only)
            collectMenuRows(menu.label, menu.groups, rows);
    return rows;
}

// The labels of the items that carry the menu-item flag, in menu order.
QStringList flaggedLabels(const QList<ToolbarMenuGroup> &groups)
{
    QStringList labels;
    for (const ToolbarMenuGroup &group : groups)
        for (const ToolbarEntry &entry : group.entries) {
            // An action without the flag falls through to the submenu test, which fails for it,
            // and so is skipped. Submenus are expanded in place, which keeps the labels in reading
            // order.
            if (const auto *action = std::get_if<ToolbarAction>(&entry); action && action->flag)
                labels << action->label;
            else if (const auto *sub = std::get_if<ToolbarSubmenu>(&entry))
                labels << flaggedLabels(sub->groups);
        }
    return labels;
}
QStringList flaggedLabels(const ToolbarMenus &menus)
{
    QStringList labels;
    for (const ToolbarMenu &menu : menus)
        labels << flaggedLabels(menu.groups);
    return labels;
}

QStringList topMenuLabels(const ToolbarMenus &menus)
{
    QStringList labels;
    for (const ToolbarMenu &menu : menus)
        labels << menu.label;
    return labels;
}

// Runs the item of `menu` with this label; false when it is missing or disabled.
bool triggerMenuItem(const ToolbarMenus &menus, const QString &menu, const QString &label)
{
    // Looks only at direct entries of the menu and does not descend into submenus. Callers pass a
    // fresh menus() result each time, so that the callback and its presence reflect the current
    // state.
    for (const ToolbarMenu &m : menus) {
        if (m.label != menu)
            continue;
        for (const ToolbarMenuGroup &group : m.groups)
            for (const ToolbarEntry &entry : group.entries)
                if (const auto *action = std::get_if<ToolbarAction>(&entry); action && action->label == label) {
                    // A disabled item ends the search with false, so a test can use this both to
                    // run an item and to prove that it is off.
                    if (!action->callback)
                        return false;
                    action->callback();
                    // Leaving right after the callback means the loops do not go on over entries
                    // after the command has changed the application's state.
                    return true;
                }
    }
    return false;
}

QString fullScreenRow() { return QStringLiteral("system %1").arg(int(PlatformProvidedMenuItemType::toggleFullScreen)); }

struct MenuBarVersionChecker final : VersionChecker {
    // Being a coroutine that finishes at once with a default result, the check has nothing to wait
    // for, and the tree gets a checker without any outside request.
    QCoro::Task<VersionCheckResult> check() override { co_return VersionCheckResult{}; }
};

// Builds the state tree, an edit session, both controllers and the menu under test. The
// controllers are created but not registered, since which one is registered is what the tests
// vary. The registries are reached through instance() and outlive a single test, so each test has
// to leave them without its controllers.
class MenuBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dependencies are plain pointers to fixture members. Those are declared before
        // `tree`, so they exist before it and outlive it.
        AppStateTree::Dependencies deps;
        deps.preferences = &preferences;
        deps.timers = &timers;
        deps.versionChecker = &checker;
        tree = std::make_unique<AppStateTree>(std::move(deps));
        // The session has to exist before the editor controller, which is given its raw pointer
        // along with the addresses of the two notifiers. Tests change the session or a notifier
        // and then read the menus again.
        session = std::make_unique<TranscriptEditCubit>(QStringLiteral("rec-1"));
        editor = std::make_unique<EditorMenuController>(session.get(), &selection, [] { return nullptr; }, &import);
        home = std::make_unique<HomeMenuController>([](const Recording &) {}, [] {});
        menu = std::make_unique<AppPlatformMenu>(QStringLiteral("Corvane Studio"), *tree, &bar);
    }
    void TearDown() override
    {
        // Registrations are withdrawn while the controllers still exist. The objects then go in
        // the reverse direction of their dependencies: the menu before the controllers and the
        // tree it was given, and the editor before the session it points to.
        EditorMenuRegistry::instance().clearIfCurrent(editor.get());
        HomeMenuRegistry::instance().clearIfCurrent(home.get());
        menu.reset();
        editor.reset();
        home.reset();
        session.reset();
        tree.reset();
    }

    void setSizeTo(double size)
    {
        tree->transcriptFontSize().setFontSize(size);
        // Makes sure the size was taken over as given, not rounded to a step, because the tests
        // rely on an off-step 15.0. Inside a helper ASSERT leaves only the helper, so the test
        // itself goes on after a failure.
        ASSERT_EQ(tree->transcriptFontSize().state().fontSize, size);
    }

    // The timer factory is built from the clock, and members are initialised in declaration order,
    // so the clock must stay above it.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    MemoryPreferencesStore preferences;
    MenuBarVersionChecker checker;
    std::unique_ptr<AppStateTree> tree;
    std::unique_ptr<TranscriptEditCubit> session;
    EditorSelectionRangeNotifier selection;
    EditorMenuCommandNotifier import;
    std::unique_ptr<EditorMenuController> editor;
    std::unique_ptr<HomeMenuController> home;
    // The menu receives the address of this bar, so the bar is declared first and destroyed after
    // it.
    QMenuBar bar;
    std::unique_ptr<AppPlatformMenu> menu;
};

TEST_F(MenuBarTest, MenusFollowTheRegisteredControllersWithTheirLabelsAndShortcuts)
{
    // Neither registered: no File menu.
    EXPECT_EQ(topMenuLabels(menu->menus()), (QStringList{"Corvane Studio", "&Edit", "&View", "Window", "&Help"}));
    // Without an editor the six standard commands are all on, and Delete and Insert Silence are
    // absent; both belong to the editor's version of the menu further down.
    EXPECT_EQ(menuRowsOf(menu->menus(), "&Edit"), (std::vector<MenuRow>{
                                                  {"&Edit", "&Undo", "Ctrl+Z", true},
                                                  {"&Edit", "&Redo", "Ctrl+Shift+Z", true},
                                                  {"&Edit", "Cu&t", "Ctrl+X", true},
                                                  {"&Edit", "&Copy", "Ctrl+C", true},
                                                  {"&Edit", "&Paste", "Ctrl+V", true},
                                                  {"&Edit", "Select &All", "Ctrl+A", true},
                                              }));
    EXPECT_EQ(menuRowsOf(menu->menus(), "&View"), (std::vector<MenuRow>{{"&View", fullScreenRow(), {}, true}}));
    EXPECT_EQ(menuRowsOf(menu->menus(), "&Help"), (std::vector<MenuRow>{{"&Help", "&Show Tour Again", {}, true}}));

    // Home only: its File menu.
    HomeMenuRegistry::instance().setController(home.get());
    // This has to be an ASSERT: the next check calls front() on the File rows, which would be
    // undefined on an empty vector if the menu were missing.
    ASSERT_EQ(topMenuLabels(menu->menus()),
              (QStringList{"Corvane Studio", "&File", "&Edit", "&View", "Window", "&Help"}));
    EXPECT_EQ(menuRowsOf(menu->menus(), "&File").front().label, QStringLiteral("&Import Podcast\u2026"));
    EXPECT_EQ(flaggedLabels(menu->menus()), (QStringList{"&Import Podcast\u2026", "&New Folder"}));

    // The editor above the home window drives the menus; a stored size off
    // the steps offers Bigger and Reset but not Smaller.
    setSizeTo(15.0);
    // The home controller stays registered underneath, so this also checks precedence and not just
    // replacement.
    EditorMenuRegistry::instance().setController(editor.get());
    // The import notifier has no command yet, which leaves the item visible but disabled.
    EXPECT_EQ(menuRowsOf(menu->menus(), "&File"),
              (std::vector<MenuRow>{{"&File", "&Import Audio\u2026", "Ctrl+O", false}}));
    // A fresh session has no history, no copied units and no selection, so the items that need one
    // of these are off. Select All and Insert Silence need none of them and stay on.
    EXPECT_EQ(menuRowsOf(menu->menus(), "&Edit"), (std::vector<MenuRow>{
                                                  {"&Edit", "&Undo", "Ctrl+Z", false},
                                                  {"&Edit", "&Redo", "Ctrl+Shift+Z", false},
                                                  {"&Edit", "Cu&t", "Ctrl+X", false},
                                                  {"&Edit", "&Copy", "Ctrl+C", false},
                                                  {"&Edit", "&Paste", "Ctrl+V", false},
                                                  {"&Edit", "De&lete", "Backspace", false},
                                                  {"&Edit", "Select &All", "Ctrl+A", true},
                                                  {"&Edit", "Insert &Silence", "Ctrl+Shift+I", true},
                                              }));
    EXPECT_EQ(menuRowsOf(menu->menus(), "&View"), (std::vector<MenuRow>{
                                                  {"&View", "Make Text &Bigger", "Ctrl+=", true},
                                                  {"&View", "Make Text &Smaller", "Ctrl+-", false},
                                                  {"&View", "&Reset Text Size", "Ctrl+0", true},
                                                  {"&View", fullScreenRow(), {}, true},
                                              }));
    EXPECT_EQ(flaggedLabels(menu->menus()),
              (QStringList{"&Import Audio\u2026", "Insert &Silence", "Make Text &Bigger", "Make Text &Smaller",
                           "&Reset Text Size"}));

    // The editor's import command, once offered, runs from File.
    int imports = 0;
    import.setValue(EditorMenuCommand([&] { ++imports; }));
    // The menus are built again here to pick up the callback that was just set, and the counter
    // proves that it ran exactly once.
    EXPECT_TRUE(triggerMenuItem(menu->menus(), "&File", "&Import Audio\u2026"));
    EXPECT_EQ(imports, 1);

    // The editor going away gives File back to the home window.
    EditorMenuRegistry::instance().clearIfCurrent(editor.get());
    // Only the editor was withdrawn, so the home window's menu returns without being registered a
    // second time.
    EXPECT_EQ(menuRowsOf(menu->menus(), "&File").front().label, QStringLiteral("&Import Podcast\u2026"));
    EXPECT_EQ(menuRowsOf(menu->menus(), "&View"), (std::vector<MenuRow>{{"&View", fullScreenRow(), {}, true}}));

    // The native bar shows the same, and a controller destroyed without
    // being withdrawn takes the editor's menus with it.
    EditorMenuRegistry::instance().setController(editor.get());
    QStringList titles;
    // The text is a copy, so removing the ampersand leaves the action itself untouched: "&File" is
    // compared as "File".
    for (QAction *action : bar.actions())
        titles << action->text().remove('&');
    EXPECT_EQ(titles, (QStringList{"Corvane Studio", "File", "Edit", "View", "Window", "Help"}));
    // Destroys the controller while it is still registered, unlike the clearIfCurrent() call
    // above. Events are processed before the menus are read again.
    editor.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(menuRowsOf(menu->menus(), "&File").front().label, QStringLiteral("&Import Podcast\u2026"));
}

TEST_F(MenuBarTest, TextSizeStepsMoveFromTheNearestStep)
{
    struct Case {
        double from;
        int delta;
        // An empty value means that there is no step to move to.
        std::optional<double> to;
    };
    // The results imply the steps 14, 16, 18 and 20. The size is first matched to its nearest step
    // and then moved by the delta: 10 counts as 14 and goes up to 16, while 25 counts as 20 and
    // goes down to 18. At the ends the move stops at the last step, which still counts as a change
    // for 19.5 (to 20) but not for 20 itself.
    const Case cases[] = {
        {10.0, +1, 16.0}, {15.0, +1, 16.0}, {15.0, -1, 14.0}, {14.0, -1, std::nullopt},
        {17.0, +1, 18.0}, // halfway: the smaller step
        {17.0, -1, 14.0}, {20.0, +1, std::nullopt}, {25.0, -1, 18.0}, {19.5, +1, 20.0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppPlatformMenu::steppedTextSize(c.from, c.delta), c.to) << c.from << " by " << c.delta;

    // The text-size items exist only in the editor's View menu, so nothing below could be
    // triggered without this.
    EditorMenuRegistry::instance().setController(editor.get());
    setSizeTo(15.0);
    // The item's enabled state is checked separately from the stepping function: at 15.0 Smaller
    // is off, although the table above has 14.0 for that size and a delta of -1.
    EXPECT_FALSE(triggerMenuItem(menu->menus(), "&View", "Make Text &Smaller"));
    EXPECT_TRUE(triggerMenuItem(menu->menus(), "&View", "Make Text &Bigger"));
    EXPECT_EQ(tree->transcriptFontSize().state().fontSize, 16.0);
    // At the reset size Reset is off; at the top Bigger is off.
    EXPECT_FALSE(triggerMenuItem(menu->menus(), "&View", "&Reset Text Size"));
    // Two steps, 16 to 18 to 20, each through a newly built menu.
    EXPECT_TRUE(triggerMenuItem(menu->menus(), "&View", "Make Text &Bigger"));
    EXPECT_TRUE(triggerMenuItem(menu->menus(), "&View", "Make Text &Bigger"));
    EXPECT_EQ(tree->transcriptFontSize().state().fontSize, 20.0);
    EXPECT_FALSE(triggerMenuItem(menu->menus(), "&View", "Make Text &Bigger"));
    EXPECT_TRUE(triggerMenuItem(menu->menus(), "&View", "&Reset Text Size"));
    EXPECT_EQ(tree->transcriptFontSize().state().fontSize, 16.0);
}

TEST_F(MenuBarTest, EditItemsFollowTheSessionAndTheSelection)
{
    EditorMenuRegistry::instance().setController(editor.get());
    // Rebuilds the Edit rows on each call, so one lambda can be used before and after each change
    // of state.
    const auto enabled = [&](const char *label) {
        for (const MenuRow &row : menuRowsOf(menu->menus(), "&Edit"))
            if (row.label == QString::fromUtf8(label))
                return row.enabled;
        // A label that is not found is reported as a failure; otherwise EXPECT_FALSE would pass
        // for an item that does not exist.
        ADD_FAILURE() << label;
        return false;
    };
    TranscriptEditChanges history;
    // One default entry is enough, as Undo depends on the list being non-empty. Redo gets nothing
    // and must stay off, and the copied unit is what turns Paste on.
    history.undoList = QList<ui::EditorHistoryEntry>{ui::EditorHistoryEntry{}};
    history.copiedUnitIds = QList<quint64>{7};
    // Puts the state in place directly, without performing an edit or a copy.
    session->emitSnapshot(session->state().copyWith(history));
    EXPECT_TRUE(enabled("&Undo"));
    EXPECT_FALSE(enabled("&Redo"));
    EXPECT_TRUE(enabled("&Paste"));
    EXPECT_FALSE(enabled("&Copy"));
    // Designated initialisers must follow the declaration order of the struct, which is why the
    // end comes before the start.
    selection.setValue(ui::SelectionRangeMs{.endMs = 900, .startMs = 100});
    EXPECT_TRUE(enabled("&Copy"));
    EXPECT_TRUE(enabled("Cu&t"));
    EXPECT_TRUE(enabled("De&lete"));
    selection.setValue(std::nullopt);
    EXPECT_FALSE(enabled("De&lete"));

    // Help restarts the tour.
    tree->onboarding().skipTour();
    // Confirms the starting point, so that the final check cannot pass just because the tour was
    // never dismissed.
    ASSERT_TRUE(tree->onboarding().state().dismissed);
    EXPECT_TRUE(triggerMenuItem(menu->menus(), "&Help", "&Show Tour Again"));
    EXPECT_FALSE(tree->onboarding().state().dismissed);
}

// With the focus in a text field the Edit commands edit its text, also while
// the editor is registered; Delete takes one character backwards.
TEST_F(MenuBarTest, EditCommandsGoToAFocusedTextFieldFirst)
{
    // The layout reparents both fields to this window when they are added, so they are destroyed
    // with it and need no deletion here.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QLineEdit(QStringLiteral("hello"));
    auto *other = new QLineEdit;
    // Read-only, so that it can hold the focus without counting as a field that takes edit
    // commands.
    other->setReadOnly(true);
    layout->addWidget(field);
    layout->addWidget(other);
    window.show();
    // Focus is only reported inside the active window, so the window is activated and events are
    // processed before the focus is checked.
    QApplication::setActiveWindow(&window);
    field->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), field);

    EditorMenuRegistry::instance().setController(editor.get());
    // Puts the cursor behind the "o" with nothing selected. Delete then removes one character,
    // giving "hell"; with a selection it would remove the selected text instead.
    field->end(false);
    EXPECT_TRUE(AppPlatformMenu::runEditCommand(ui::EditorCommand::deleteSelection));
    EXPECT_EQ(field->text(), QStringLiteral("hell"));
    EXPECT_TRUE(AppPlatformMenu::runEditCommand(ui::EditorCommand::undo));
    EXPECT_EQ(field->text(), QStringLiteral("hello"));
    // Also prepares the Delete further down, which empties the field because the whole word is
    // selected.
    EXPECT_TRUE(AppPlatformMenu::runEditCommand(ui::EditorCommand::selectAll));
    EXPECT_EQ(field->selectedText(), QStringLiteral("hello"));
    // Delete from the menu's item itself.
    selection.setValue(ui::SelectionRangeMs{.endMs = 10, .startMs = 0});
    EXPECT_TRUE(triggerMenuItem(menu->menus(), "&Edit", "De&lete"));
    EXPECT_EQ(field->text(), QString());

    // Outside a text field, with no editor view to take it, nothing happens.
    other->setFocus();
    QCoreApplication::processEvents();
    // False means that nobody took the command. The text staying empty shows that the undo did not
    // reach the field that had the focus before.
    EXPECT_FALSE(AppPlatformMenu::runEditCommand(ui::EditorCommand::undo));
    EXPECT_EQ(field->text(), QString());
}

} // namespace
} // namespace corvane::testing

/*
 * Checks how a ToolbarMenus description is compared with another, turned into native Qt menus, and
 * swapped for a later one by UniversalToolbar. The descriptions come from sampleMenus, except in
 * the test that rebuilds from inside a callback, which describes its own. The sample callbacks
 * append a tagged word to a QStringList, so a test triggers a native action and reads from the log
 * which build's callback ran. Replaced Qt objects go away through deferred deletion, so tests
 * about their lifetime call flushDeletes before they look.
 */
#include "universal_toolbar/retained_platform_menus.h"
#include "universal_toolbar/toolbar_menu.h"
#include "universal_toolbar/universal_toolbar.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QApplication>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// The visible texts of a menu's items, "-" for a divider.
QStringList itemTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Walks the menus depth first, so two calls on an unchanged tree give the same pointers in the
// same order. A submenu adds its entry and then its own menuAction, which can be one object listed
// twice; that does no harm, since the lists are only compared with each other.
QList<QAction *> allActions(const QList<QMenu *> &menus)
{
    QList<QAction *> actions;
    for (QMenu *menu : menus) {
        actions << menu->menuAction();
        for (QAction *action : menu->actions()) {
            actions << action;
            if (action->menu())
                actions << allActions({action->menu()});
        }
    }
    return actions;
}

// deleteLater only posts an event, and these tests run no event loop that would handle it. The
// null receiver means the pending deletions of every object are carried out here.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A File and an Edit menu; `log` records which callback ran.
ToolbarMenus sampleMenus(QStringList *log, const QString &tag, bool canUndo = true)
{
    // The inner lambda copies the pointer, the tag and the word, because it runs long after this
    // function has returned. The QStringList itself is not copied and must outlive the menus. Tag
    // "a" with call("undo") logs "a:undo".
    auto call = [log, tag](const QString &what) { return [log, tag, what] { log->append(tag + ":" + what); }; };
    // Two groups of one action each, so the native submenu should show one divider between First
    // and Clear Menu.
    ToolbarSubmenu recent{"Open &Recent", {{{ToolbarAction{"First", {}, call("first")}}},
                                           {{ToolbarAction{"&Clear Menu", {}, call("clear")}}}}};
    ToolbarMenu file{"&File",
                     {{{ToolbarAction{"&Import Podcast…", ToolbarAccelerator{Qt::Key_O, true}, call("import"), true},
                        ToolbarAction{"&New Folder", ToolbarAccelerator{Qt::Key_N, true, true}, call("folder"), true}}},
                      {{recent}}}};
    // An empty std::function is how an item is described as disabled, which is all that canUndo
    // switches. The system item stands between two actions on purpose: if it is skipped, the
    // actions after it must still find their own callbacks.
    ToolbarMenu edit{"&Edit",
                     {{{ToolbarAction{"&Undo", ToolbarAccelerator{Qt::Key_Z, true},
                                      canUndo ? call("undo") : std::function<void()>()},
                        ToolbarSystemAction{PlatformProvidedMenuItemType::hide},
                        ToolbarAction{"Rock && Roll", {}, call("rock")}}}}};
    return {file, edit};
}

TEST(ToolbarMenus, EquivalenceFollowsStructureNotCallbacks)
{
    QStringList log;
    const ToolbarMenus base = sampleMenus(&log, "a");
    EXPECT_TRUE(toolbarMenusEquivalent(base, base));
    // The tag differs, so each callback would log something else, yet the structure is the same.
    EXPECT_TRUE(toolbarMenusEquivalent(base, sampleMenus(&log, "b")));

    // The explicit reference return type matters: plain auto would hand back a copy, and the edits
    // below would be lost.
    auto firstAction = [](ToolbarMenus &menus) -> ToolbarAction & {
        return std::get<ToolbarAction>(menus[0].groups[0].entries[0]);
    };
    // Each entry makes a single structural edit, and each must break the equivalence. A callback
    // counts only by being there or not, which is why clearing it is listed while swapping it for
    // another is not. An added empty group counts too, although it yields no native item.
    const std::vector<std::pair<const char *, std::function<void(ToolbarMenus &)>>> changes = {
        {"menu label", [](ToolbarMenus &m) { m[1].label = "Edit"; }},
        {"action label", [&](ToolbarMenus &m) { firstAction(m).label = "&Import Audio…"; }},
        {"flag", [&](ToolbarMenus &m) { firstAction(m).flag = false; }},
        {"shortcut key", [&](ToolbarMenus &m) { firstAction(m).accelerator->key = Qt::Key_P; }},
        {"shortcut modifier", [&](ToolbarMenus &m) { firstAction(m).accelerator->shift = true; }},
        {"shortcut removed", [&](ToolbarMenus &m) { firstAction(m).accelerator.reset(); }},
        {"disabled", [&](ToolbarMenus &m) { firstAction(m).callback = nullptr; }},
        {"group added", [](ToolbarMenus &m) { m[1].groups.append(ToolbarMenuGroup{}); }},
        {"entry removed", [](ToolbarMenus &m) { m[1].groups[0].entries.removeLast(); }},
        {"system item kind",
         [](ToolbarMenus &m) { m[1].groups[0].entries[1] = ToolbarSystemAction{PlatformProvidedMenuItemType::quit}; }},
        {"entry kind", [](ToolbarMenus &m) { m[1].groups[0].entries[1] = ToolbarAction{"About", {}, {}, false}; }},
        {"submenu content",
         [](ToolbarMenus &m) { std::get<ToolbarSubmenu>(m[0].groups[1].entries[0]).groups[0].entries.append(ToolbarAction{"Second", {}, {}, false}); }},
        {"menu removed", [](ToolbarMenus &m) { m.removeLast(); }},
    };
    for (const auto &[what, change] : changes) {
        // A fresh description for every edit, so that no change can hide behind an earlier one.
        ToolbarMenus changed = sampleMenus(&log, "b");
        change(changed);
        EXPECT_FALSE(toolbarMenusEquivalent(base, changed)) << what;
    }
}

TEST(ToolbarMenus, NativeMenusFollowTheDescription)
{
    QStringList log;
    RetainedPlatformMenus platform;
    ToolbarMenus menus = sampleMenus(&log, "a");
    // Left out: a menu whose groups are empty, an empty group, a submenu with
    // nothing in it, and a system item this platform does not provide.
    menus[0].groups.insert(1, ToolbarMenuGroup{});
    // Index 1 is now the group just inserted; the one holding Open Recent has moved to index 2.
    menus[0].groups[1].entries.append(ToolbarSubmenu{"Empty", {ToolbarMenuGroup{}}});
    menus.append(ToolbarMenu{"&Window", {ToolbarMenuGroup{}, ToolbarMenuGroup{}}});
    menus.append(ToolbarMenu{"Services", {{{ToolbarSystemAction{PlatformProvidedMenuItemType::servicesSubmenu}}}}});

    const QList<QMenu *> built = platform.adopt(menus);
    // Four menus are described and two remain. This must be an ASSERT, as the lines below index
    // into the list.
    ASSERT_EQ(built.size(), 2);
    // The labels keep their mnemonics, in Qt's own notation.
    EXPECT_EQ(built[0]->title(), "&File");
    // A single "-" shows that the group left out between the two others brings no second divider.
    EXPECT_EQ(itemTexts(built[0]), (QStringList{"&Import Podcast…", "&New Folder", "-", "Open &Recent"}));
    EXPECT_EQ(itemTexts(built[1]), (QStringList{"&Undo", "Rock && Roll"}));
    // Qt's iconText drops mnemonic markers and turns the escaped "&&" into one "&", so this is the
    // label as a user reads it.
    EXPECT_EQ(built[1]->actions()[1]->iconText(), "Rock & Roll");
    // The accelerator's second value gives Ctrl and the third Shift: {Key_N, true, true} becomes
    // Ctrl+Shift+N.
    EXPECT_EQ(built[0]->actions()[1]->shortcut(), QKeySequence("Ctrl+Shift+N"));
    EXPECT_EQ(built[1]->actions()[0]->shortcut(), QKeySequence("Ctrl+Z"));
    // The divider takes a place in actions(), so the submenu is at index 3, not 2.
    QMenu *recent = built[0]->actions()[3]->menu();
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(itemTexts(recent), (QStringList{"First", "-", "&Clear Menu"}));

    // Items run their callbacks; the skipped system item took no slot, so
    // "Rock & Roll" still reaches its own.
    built[1]->actions()[1]->trigger();
    recent->actions()[2]->trigger();
    EXPECT_EQ(log, (QStringList{"a:rock", "a:clear"}));

    // Without a callback an item is disabled.
    const QList<QMenu *> disabled = platform.adopt(sampleMenus(&log, "a", false));
    EXPECT_FALSE(disabled[1]->actions()[0]->isEnabled());
}

TEST(ToolbarMenus, SameStructureKeepsTheNativeObjectsAndRepointsCallbacks)
{
    QStringList log;
    QMenuBar bar;
    UniversalToolbar toolbar(&bar);
    toolbar.build(sampleMenus(&log, "first"));
    const QList<QAction *> barActions = bar.actions();
    const QList<QMenu *> menus = {barActions[0]->menu(), barActions[1]->menu()};
    // A snapshot of pointers, taken before the second build, to prove identity and not just equal
    // texts.
    const QList<QAction *> actions = allActions(menus);

    toolbar.build(sampleMenus(&log, "second"));
    // Anything the second build had scheduled for deletion would be gone before the comparisons.
    flushDeletes();
    EXPECT_EQ(bar.actions(), barActions);
    EXPECT_EQ(allActions(menus), actions);
    // The same native objects now have to run the second build's callbacks, at the top level and
    // inside the submenu.
    menus[0]->actions()[0]->trigger();
    menus[0]->actions()[3]->menu()->actions()[0]->trigger();
    EXPECT_EQ(log, (QStringList{"second:import", "second:first"}));

    // Enabling Undo changes the structure: everything is built anew.
    QPointer<QMenu> oldEdit = menus[1];
    // Two builds in a row with no deletion between them. The fourth has the structure of the
    // second, but the third came in between with Undo disabled, so the old Edit menu must not come
    // back.
    toolbar.build(sampleMenus(&log, "third", false));
    toolbar.build(sampleMenus(&log, "fourth", true));
    flushDeletes();
    EXPECT_TRUE(oldEdit.isNull());
    ASSERT_EQ(bar.actions().size(), 2);
    QMenu *edit = bar.actions()[1]->menu();
    EXPECT_NE(edit, menus[1]);
    edit->actions()[0]->trigger();
    EXPECT_EQ(log.last(), "fourth:undo");
}

TEST(ToolbarMenus, CallbackMayRebuildTheMenusItRunsFrom)
{
    QMenuBar bar;
    UniversalToolbar toolbar(&bar);
    int runs = 0;
    // The Go callback calls describe again, so describe is a named std::function captured by
    // reference, while enabled is copied because the parameter is gone when the callback runs. The
    // first build inside it keeps the structure and replaces the callback that is running; the
    // second flips Other's enabled state and so forces new actions.
    std::function<ToolbarMenus(bool)> describe = [&](bool enabled) {
        ToolbarAction other{"Other", {}, enabled ? std::function<void()>([] {}) : nullptr};
        return ToolbarMenus{ToolbarMenu{"&Go", {{{ToolbarAction{"Go", {}, [&, enabled] {
                                                                ++runs;
                                                                toolbar.build(describe(enabled));
                                                                toolbar.build(describe(!enabled));
                                                            }},
                                                 other}}}}};
    };
    toolbar.build(describe(true));
    QPointer<QAction> go = bar.actions()[0]->menu()->actions()[0];
    go->trigger();
    // The action is still inside trigger() when it is replaced, so it must survive until deferred
    // deletion; deleting it at once would destroy the sender in mid-signal.
    EXPECT_FALSE(go.isNull());
    flushDeletes();
    EXPECT_TRUE(go.isNull());
    // The replacement must work as well, starting this time from the description in which Other is
    // disabled.
    bar.actions()[0]->menu()->actions()[0]->trigger();
    EXPECT_EQ(runs, 2);
}

TEST(ToolbarMenus, ScopeNotifiesOnANewListOrScopeValue)
{
    QStringList log;
    QMenuBar bar;
    UniversalToolbar toolbar(&bar);
    QSignalSpy changed(&toolbar, &UniversalToolbar::scopeChanged);
    const ToolbarMenus menus = sampleMenus(&log, "a");
    toolbar.build(menus, 1);
    toolbar.build(menus, 1);
    // The first build notifies; repeating it with the same list and the same value does not.
    EXPECT_EQ(changed.count(), 1);
    toolbar.build(menus, 2);
    toolbar.build(sampleMenus(&log, "a"), 2);
    // One more for the value 2, and one for a newly made list, even though that list is equivalent
    // to the one before.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(toolbar.scope().scope, QVariant(2));
}

} // namespace

namespace {

// Alt with a title's marked letter opens that menu, in a shown window.
TEST(ToolbarMenus, AltWithATitlesLetterOpensItsMenu)
{
    QStringList log;
    QMainWindow window;
    UniversalToolbar toolbar(window.menuBar());
    toolbar.build(sampleMenus(&log, "a"));
    window.setCentralWidget(new QWidget);
    window.resize(400, 300);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Gives the title of the menu now open, or an empty string when none is, so one helper serves
    // both waits below.
    const auto openTitle = [&]() -> QString {
        for (QAction *item : window.menuBar()->actions())
            if (item->menu() && item->menu()->isVisible())
                return item->menu()->title();
        return {};
    };
    for (const auto &[letter, title] : {std::pair{Qt::Key_E, "&Edit"}, std::pair{Qt::Key_F, "&File"}}) {
        QTest::keyClick(&window, letter, Qt::AltModifier);
        EXPECT_TRUE(QTest::qWaitFor([&] { return openTitle() == QString::fromLatin1(title); }, 2000))
            << "Alt+" << title << " opened " << openTitle().toStdString();
        // The menu opens on its first item: Return runs it, and the menu closes.
        if (QWidget *popup = QApplication::activePopupWidget())
            QTest::keyClick(popup, Qt::Key_Return);
        // The next Alt key must not arrive while this menu is still open.
        EXPECT_TRUE(QTest::qWaitFor([&] { return openTitle().isEmpty(); }, 2000));
    }
    // Undo is the first item of Edit and Import the first of File, logged in the order the letters
    // were pressed.
    EXPECT_EQ(log, (QStringList{"a:undo", "a:import"}));
}

} // namespace

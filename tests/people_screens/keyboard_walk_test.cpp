// The home window driven by the keyboard alone: Tab to a row, the Menu key,
// the arrows and Return rename a folder and delete a podcast; and the
// pictures of the keyboard focus on a podcast card and in its open menu
// (build/gallery/home_window_keyboard_*.png).

#include "people_fixture.h"

#include "app/views/home/folders_section.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/picker_popover.h"

#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QTest>

using namespace corvane;
using namespace corvane::testing;

namespace {

class KeyboardWalkTest : public PeopleFixture {
protected:
    void TearDown() override
    {
        ui::PickerPopover::dismissAll();
        PeopleFixture::TearDown();
    }

    QWidget *focus() const { return QApplication::focusWidget(); }

    void press(int key, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget *target = focus() ? focus() : window.get();
        QTest::keyClick(target, Qt::Key(key), modifiers);
        QCoreApplication::processEvents();
    }

    // Presses Tab until `reached` holds for the focused widget (at most 200 times).
    bool tabUntil(const std::function<bool(QWidget *)> &reached)
    {
        for (int i = 0; i < 200; ++i) {
            if (focus() && reached(focus()))
                return true;
            press(Qt::Key_Tab);
        }
        return focus() && reached(focus());
    }

    ui::ActionRow *focusedMenuRow() const { return qobject_cast<ui::ActionRow *>(QApplication::focusWidget()); }

    // Moves through the open menu with Down until the row labelled `label` has the focus.
    bool arrowTo(const QString &label)
    {
        for (int i = 0; i < 10; ++i) {
            if (focusedMenuRow() && focusedMenuRow()->item().label == label)
                return true;
            press(Qt::Key_Down);
        }
        return false;
    }

    void save(const QString &name)
    {
        const QString path = QStringLiteral(CORVANE_GALLERY_DIR "/home_window_keyboard_") + name + QStringLiteral(".png");
        QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
        ASSERT_TRUE(window->grab().toImage().save(path));
    }

    std::optional<QString> folderTitle(const QString &id)
    {
        for (const Folder &f : tree->folders().state().folders)
            if (f.id == id)
                return f.title;
        return std::nullopt;
    }
};

TEST_F(KeyboardWalkTest, TabArrowsReturnAndTheMenuKeyRenameAFolderAndDeleteAPodcast)
{
    makeTree();
    serverPodcast("a", "Alpha interview", "2026-01-01T10:00:00Z");
    serverPodcast("b", "Bravo roundtable", "2026-01-02T10:00:00Z");
    runTask(tree->folders().createFolder("#8B5CF6", "Talks"));
    ASSERT_TRUE(waitUntil([&] { return tree->folders().state().folders.size() == 1; }));
    const QString folderId = tree->folders().state().folders.front().id;
    openPeopleHome();
    ASSERT_TRUE(watchedCount(2));
    settle();

    // The New folder button, hidden until the pointer is over the header,
    // shows while Tab has stopped on it; Return opens the name field.
    ASSERT_TRUE(tabUntil([](QWidget *w) { return w->objectName() == "folders-new"; }));
    auto *opacity = qobject_cast<QGraphicsOpacityEffect *>(focus()->graphicsEffect());
    ASSERT_TRUE(opacity);
    EXPECT_EQ(opacity->opacity(), 1.0);
    press(Qt::Key_Return);
    settle();
    EXPECT_TRUE(page->foldersSection()->isCreating());
    EXPECT_EQ(opacity->opacity(), 0.0);
    press(Qt::Key_Escape);
    settle();
    EXPECT_FALSE(page->foldersSection()->isCreating());

    // Rename the folder: Tab to its row, the Menu key, Return on "Rename",
    // type the new name, Return.
    ASSERT_TRUE(tabUntil([](QWidget *w) {
        auto *row = qobject_cast<ui::BaseListItem *>(w);
        return row && row->config().title == "Talks";
    })) << "Tab never reached the folder row";
    press(Qt::Key_Menu);
    ASSERT_TRUE(focusedMenuRow()) << "the Menu key opened no menu";
    ASSERT_TRUE(arrowTo("Rename"));
    press(Qt::Key_Return);
    settle();
    FolderNameField *field = page->foldersSection()->renameField(folderId);
    ASSERT_TRUE(field);
    ASSERT_EQ(focus(), field);
    QTest::keyClicks(field, "Guests");
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return folderTitle(folderId) == std::optional<QString>("Guests"); }));
    settle();

    // Delete a podcast: Tab to its card, the Menu key, the arrows to
    // "Delete", Return, and Return again in the confirmation.
    ASSERT_TRUE(tabUntil([](QWidget *w) { return w->objectName() == "podcast-card-b"; }))
        << "Tab never reached the podcast card";
    auto *card = qobject_cast<ui::BaseCard *>(focus());
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->hasKeyboardFocus());
    EXPECT_TRUE(card->menuButton() && card->menuButton()->isVisible());
    settle();
    save("focus_card");
    press(Qt::Key_Menu);
    ASSERT_TRUE(focusedMenuRow());
    EXPECT_TRUE(card->isMenuOpen());
    ASSERT_TRUE(arrowTo("Delete"));
    settle();
    save("focus_menu");
    press(Qt::Key_Return);
    settle();
    auto *modal = window->findChild<ui::ConfirmationModal *>();
    ASSERT_TRUE(modal);
    ASSERT_TRUE(focus() && (focus() == modal || modal->isAncestorOf(focus())));
    press(Qt::Key_Return);
    ASSERT_TRUE(watchedCount(1));
    EXPECT_EQ(recordings().state().watchedPodcasts.front().id, "a");
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().recordings.size() == 1; }));
}

} // namespace

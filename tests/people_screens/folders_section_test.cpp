// The sidebar's folders: counts, inline create and rename, delete, drops.
#include "people_fixture.h"

#include "app/views/home/folder_create_request.h"
#include "app/views/home/folders_section.h"
#include "app/views/window/window_controls.h"
#include "editor_ui/views/cards.h"

#include <QMimeData>

using namespace corvane;
using namespace corvane::testing;

namespace {

class FoldersSectionTest : public PeopleFixture {
protected:
    FoldersSectionWidget *section() { return page->foldersSection(); }
    FolderCubit &folders() { return tree->folders(); }

    QStringList titles()
    {
        QStringList out;
        for (const Folder &f : folders().state().folders)
            out << f.title;
        out.sort();
        return out;
    }

    QString makeFolder(const QString &title)
    {
        const int before = int(folders().state().folders.size());
        runTask(folders().createFolder("#8B5CF6", title));
        EXPECT_TRUE(waitUntil([&] { return folders().state().folders.size() == before + 1; }));
        settle();
        for (const Folder &f : folders().state().folders)
            if (f.title == title)
                return f.id;
        return {};
    }

    // Lets the next frame run (the delayed commits and focus).
    void frame()
    {
        window->update();
        settle();
        settle();
    }

    void drop(FolderMenuItemWithHover *row, const QString &podcastId, bool *accepted)
    {
        QMimeData mime;
        mime.setData(podcastDragMimeType(), podcastId.toUtf8());
        QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(row, &enter);
        *accepted = enter.isAccepted();
        QDropEvent dropped(QPointF(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(row, &dropped);
    }
};

} // namespace

TEST_F(FoldersSectionTest, InlineCreateCommitsOnEnterAndFocusLossAndCancelsOnEscape)
{
    makeTree();
    openPeopleHome();
    ASSERT_TRUE(section());
    EXPECT_TRUE(section()->showsEmptyText());
    // The field is made when first asked for, not with the window.
    EXPECT_FALSE(section()->findChild<QWidget *>("folders-create-card"));

    // Blanks only: nothing is created and the field closes.
    section()->startCreatingFolder();
    frame();
    EXPECT_TRUE(section()->isCreating());
    {
        // Right below the header, above the list.
        auto *card = section()->findChild<QWidget *>("folders-create-card");
        auto *header = section()->findChild<QWidget *>("folders-header");
        auto *list = section()->findChild<QWidget *>("folders-list");
        ASSERT_TRUE(card && header && list);
        EXPECT_TRUE(card->isVisible());
        EXPECT_EQ(card->geometry().top(), header->geometry().bottom() + 1);
        EXPECT_LE(card->geometry().bottom(), list->geometry().top());
    }
    EXPECT_FALSE(section()->showsEmptyText());
    EXPECT_TRUE(section()->createField()->hasFocus());
    EXPECT_EQ(section()->createField()->placeholderText(), "Enter folder name...");
    QTest::keyClicks(section()->createField(), "   ");
    QTest::keyClick(section()->createField(), Qt::Key_Return);
    frame();
    EXPECT_FALSE(section()->isCreating());
    EXPECT_TRUE(folders().state().folders.isEmpty());

    // Blanks around a name are dropped; the colour is the folder default.
    // The keys go on to the New folder button, not to nothing.
    section()->startCreatingFolder();
    frame();
    QTest::keyClicks(section()->createField(), "  Interviews ");
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return titles() == QStringList{"Interviews"}; }));
    EXPECT_EQ(folders().state().folders.first().color, "#8B5CF6");
    EXPECT_EQ(QApplication::focusWidget(), section()->newFolderButton());

    // Escape with a name creates nothing (opened by the New Folder command).
    page->folderCreateRequest().request();
    frame();
    QTest::keyClicks(section()->createField(), "Drafts");
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    frame();
    EXPECT_FALSE(section()->isCreating());
    EXPECT_EQ(titles(), QStringList{"Interviews"});
    EXPECT_EQ(QApplication::focusWidget(), section()->newFolderButton());

    // Clicking elsewhere (focus leaves) with a name creates the folder.
    section()->startCreatingFolder();
    frame();
    QTest::keyClicks(section()->createField(), "Shorts");
    section()->createField()->clearFocus();
    frame();
    ASSERT_TRUE(waitUntil([&] { return titles().contains("Shorts"); }));
    EXPECT_FALSE(section()->isCreating());

    // A click on an empty spot of the window, which takes no focus itself,
    // ends the field as well.
    section()->startCreatingFolder();
    frame();
    QTest::keyClicks(section()->createField(), "Extras");
    QWidget *pane = page->detailPane();
    QTest::mouseClick(pane, Qt::LeftButton, {}, QPoint(4, pane->height() - 4));
    frame();
    ASSERT_TRUE(waitUntil([&] { return titles().contains("Extras"); }));
    EXPECT_FALSE(section()->isCreating());
}

TEST_F(FoldersSectionTest, RenameDoubleClickCancelAndFocusLoss)
{
    makeTree();
    openPeopleHome();
    const QString talks = makeFolder("Talks");
    const QString news = makeFolder("News");
    ASSERT_TRUE(section()->row(talks));

    // Two clicks 301 ms apart only open the folder.
    QTest::mouseClick(section()->row(talks)->item(), Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_EQ(navigation().state().folderId, talks);
    timers.advance(std::chrono::milliseconds(301));
    QTest::mouseClick(section()->row(talks)->item(), Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_FALSE(section()->editingFolderId());
    EXPECT_TRUE(section()->row(talks)->isActive());

    // A double click opens it and starts the rename, with the title selected.
    timers.advance(std::chrono::milliseconds(400));
    QTest::mouseClick(section()->row(news)->item(), Qt::LeftButton, {}, QPoint(30, 10));
    timers.advance(std::chrono::milliseconds(100));
    QTest::mouseClick(section()->row(news)->item(), Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_EQ(navigation().state().folderId, news);
    EXPECT_EQ(section()->editingFolderId(), news);
    frame();
    FolderNameField *field = section()->renameField(news);
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->selectedText(), "News");

    // Escape: nothing written.
    QTest::keyClicks(field, "Old news");
    QTest::keyClick(field, Qt::Key_Escape);
    frame();
    EXPECT_FALSE(section()->editingFolderId());
    EXPECT_EQ(titles(), (QStringList{"News", "Talks"}));

    // Renaming one and then starting another abandons the first unchanged.
    section()->startEditing(talks);
    frame();
    QTest::keyClicks(section()->renameField(talks), "Lost");
    section()->startEditing(news);
    frame();
    EXPECT_FALSE(section()->renameField(talks));
    EXPECT_EQ(titles(), (QStringList{"News", "Talks"}));

    // The same title or an empty one sends nothing; focus loss commits a new one.
    section()->renameField(news)->setText("   ");
    QTest::keyClick(section()->renameField(news), Qt::Key_Return);
    frame();
    EXPECT_EQ(titles(), (QStringList{"News", "Talks"}));
    section()->startEditing(news);
    frame();
    section()->renameField(news)->setText(" Headlines ");
    section()->renameField(news)->clearFocus();
    frame();
    ASSERT_TRUE(waitUntil([&] { return titles() == QStringList({"Headlines", "Talks"}); }));
    EXPECT_FALSE(section()->editingFolderId());
}

// After Return or Escape in a rename field the keys stay on the folder's row,
// also once the renamed folder's new title rebuilds the rows; when the
// folder is gone they go to the New folder button.
TEST_F(FoldersSectionTest, RenamingByKeyboardLeavesTheKeysOnTheFoldersRow)
{
    makeTree();
    openPeopleHome();
    const QString talks = makeFolder("Talks");
    makeFolder("News");
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const auto keysOnRow = [&] {
        FolderMenuItemWithHover *row = section()->row(talks);
        return row && QApplication::focusWidget() == row->item();
    };
    struct Case {
        const char *typed;
        Qt::Key key;
        const char *title;
    };
    for (const Case &c : {Case{"Lectures", Qt::Key_Return, "Lectures"}, Case{"Lost", Qt::Key_Escape, "Lectures"}}) {
        SCOPED_TRACE(c.typed);
        section()->startEditing(talks);
        frame();
        ASSERT_TRUE(section()->renameField(talks) && section()->renameField(talks)->hasFocus());
        QTest::keyClicks(section()->renameField(talks), c.typed);
        QTest::keyClick(window->windowHandle(), c.key);
        frame();
        EXPECT_FALSE(section()->editingFolderId());
        EXPECT_TRUE(keysOnRow());
        ASSERT_TRUE(waitUntil([&] { return titles() == QStringList({c.title, "News"}); }));
        frame();
        EXPECT_TRUE(keysOnRow());
        // The row shows it has the keys, as after Tab.
        EXPECT_TRUE(section()->row(talks)->item()->hasKeyboardFocus());
    }

    runTask(folders().deleteFolder(talks));
    ASSERT_TRUE(waitUntil([&] { return !section()->row(talks); }));
    frame();
    EXPECT_EQ(QApplication::focusWidget(), section()->newFolderButton());
}

TEST_F(FoldersSectionTest, CountsDropsAndDelete)
{
    makeTree();
    openPeopleHome();
    const QString talks = makeFolder("Talks");
    const QString news = makeFolder("News");
    serverPodcast("p1", "One", "2026-05-01T08:00:00Z", 600, talks);
    serverPodcast("p2", "Two", "2026-05-02T08:00:00Z", 600, talks);
    serverPodcast("p3", "Three", "2026-05-03T08:00:00Z");
    ASSERT_TRUE(watchedCount(3));
    settle();
    ASSERT_TRUE(waitUntil([&] { return section() && section()->row(talks) && section()->row(news); }));
    EXPECT_EQ(section()->row(talks)->count(), 2);
    EXPECT_EQ(section()->row(news)->count(), 0);

    // Onto the folder it is in: refused, no highlight and no write.
    bool accepted = true;
    drop(section()->row(talks), "p1", &accepted);
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(section()->row(talks)->isDragOver());
    // Onto another folder: moved, and both counts change.
    drop(section()->row(news), "p1", &accepted);
    EXPECT_TRUE(accepted);
    ASSERT_TRUE(waitUntil([&] { return section()->row(news) && section()->row(news)->count() == 1; }));
    EXPECT_EQ(section()->row(talks)->count(), 1);

    // Deleting a folder (on screen or not) returns to Podcasts; its podcasts stay, unfiled.
    navigation().navigateToContacts();
    const auto menu = FolderActions::listItemActions(section(), folders(), navigation(),
                                                     *folders().getFolderById(talks), [] {});
    EXPECT_EQ(labels(menu), (QStringList{"Rename", "Delete"}));
    itemNamed(menu, "Delete")->onTap();
    settle();
    ASSERT_TRUE(answerConfirm(true));
    EXPECT_EQ(lastConfirmTitle, "Are you sure?");
    EXPECT_EQ(lastConfirmText, "If you continue, \"Talks\" will be permanently removed. This will unassign all "
                               "content from the folder but won't delete the content itself.");
    ASSERT_TRUE(waitUntil([&] { return navigation().state().section == NavigationSection::podcasts; }));
    EXPECT_TRUE(waitUntil([&] { return titles() == QStringList{"News"}; }));
    ASSERT_TRUE(waitUntil([&] {
        for (const Recording &r : recordings().state().watchedPodcasts)
            if (r.id == "p2")
                return !r.folderId.has_value();
        return false;
    }));

    // Cancelled: nothing.
    navigation().navigateToFolder(news);
    itemNamed(FolderActions::listItemActions(section(), folders(), navigation(), *folders().getFolderById(news), [] {}),
              "Delete")
        ->onTap();
    settle();
    ASSERT_TRUE(answerConfirm(false));
    settle();
    EXPECT_EQ(titles(), QStringList{"News"});
    EXPECT_EQ(navigation().state().folderId, news);
}

// A drop whose write fails says so, as the folder picker does.
TEST_F(FoldersSectionTest, AFailedDropShowsItsFailure)
{
    makeTree();
    openPeopleHome();
    const QString news = makeFolder("News");
    serverPodcast("p1", "One", "2026-05-01T08:00:00Z");
    ASSERT_TRUE(watchedCount(1));
    settle();
    runTask(a().db().execute(
        QStringLiteral("CREATE TRIGGER refuse_news BEFORE UPDATE ON ps_data__recordings "
                       "WHEN json_extract(NEW.data, '$.folder_id') = '%1' BEGIN SELECT RAISE(ABORT, 'disk is full'); END")
            .arg(news),
        {}));
    // The section builds the new folder's row on its next delivery.
    ASSERT_TRUE(waitUntil([&] { return section() && section()->row(news); }));
    bool accepted = false;
    drop(section()->row(news), "p1", &accepted);
    EXPECT_TRUE(accepted);
    ASSERT_TRUE(waitUntil([&] { return !toasts().empty(); }));
    EXPECT_EQ(toasts().front().type, ui::VeskToastType::error);
    EXPECT_TRUE(toasts().front().message.startsWith("Failed to move: ")) << toasts().front().message.toStdString();
    EXPECT_TRUE(toasts().front().message.contains("disk is full"));
    ASSERT_TRUE(waitUntil([&] { return section() && section()->row(news); }));
    EXPECT_EQ(section()->row(news)->count(), 0);
}

// The home window's pages on a display of its own (xcb): clicks and keys go
// to the top-level window, and what is checked is where the letters are
// drawn in the window: on the podcast page the title starts where its date
// does, and in the search the header over the results starts where their
// titles do.

#include "home_fixture.h"
#include "ink_edge.h"

#include "app/state/library/contact_cubit.h"
#include "app/state/library/folder_cubit.h"
#include "app/state/navigation_cubit.h"
#include "app/state/library/search_cubit.h"
#include "app/views/home/command_palette.h"
#include "app/views/home/detail_pane_layout.h"
#include "app/views/home/move_to_folder_sheet.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/clickable_surface.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/search_picker.h"
#include "editor_ui/views/text_inputs.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace corvane::testing {
namespace {

class HomePagesWindowTest : public HomeFixture {
protected:
    // The home with the search opened as the application opens it, and one
    // podcast on the server, "Tuesday interview"; null when it never arrives.
    HomePage *homeWithAnInterview()
    {
        openPalette = [this](QWidget *context) {
            showCommandPalette(context, {&tree->search(), &tree->navigation(), &tree->recordings(), &tree->contacts(),
                                         nullptr, ui::KitTime{clock, timers}});
        };
        HomePage &home = openHome();
        serverPodcast(QStringLiteral("p1"), QStringLiteral("Tuesday interview"), QStringLiteral("2026-03-01T10:00:00Z"));
        if (!watchedCount(1))
            return nullptr;
        settle();
        return &home;
    }
    // The search, opened as the sidebar's Search button opens it.
    void openSearch(HomePage &home)
    {
        clickOn(home.findChild<QWidget *>(QStringLiteral("sidebar-search")));
        ASSERT_TRUE(waitUntil([&] { return openCommandPalette() && openCommandPalette()->isVisible(); }));
        settle();
    }
    // Where the letters of `text` start in the window: the first drawn column
    // of the band from `from`'s left edge to the text's right edge, across
    // the text's height; -1 when nothing is drawn.
    int letterEdge(QWidget *text, QWidget *from)
    {
        const QPoint origin = from->mapTo(window.get(), QPoint(0, 0));
        const QPoint at = text->mapTo(window.get(), QPoint(0, 0));
        const QRect band(origin.x(), at.y(), at.x() + text->width() - origin.x(), text->height());
        const int ink = inkLeft(window->grab(band).toImage());
        return ink < 0 ? -1 : band.x() + ink;
    }
};

// Opened from the list, in either brightness: the title's letters start at
// the date's (the title's backdrop may reach further out).
TEST_F(HomePagesWindowTest, APodcastsTitleStartsAtItsDate)
{
    for (const ui::Brightness brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        SCOPED_TRACE(brightness == ui::Brightness::dark ? "dark" : "light");
        HomePage &home = openHome(QSize(1300, 768), brightness);
        if (brightness == ui::Brightness::light)
            serverPodcast(QStringLiteral("p1"), QStringLiteral("Tuesday interview"), QStringLiteral("2026-03-01T10:00:00Z"));
        ASSERT_TRUE(watchedCount(1));
        settle();
        clickOn(podcastList()->cardFor(QStringLiteral("p1")));
        QWidget *title = home.findChild<QWidget *>(QStringLiteral("podcast-details-title"));
        QWidget *date = home.findChild<QWidget *>(QStringLiteral("podcast-details-date"));
        ASSERT_TRUE(title && date && date->isVisible());
        auto *frame = home.findChild<DetailPaneLayout *>();
        ASSERT_TRUE(frame);
        const int titleEdge = letterEdge(title, frame), dateEdge = letterEdge(date, frame);
        ASSERT_GE(titleEdge, 0);
        ASSERT_GE(dateEdge, 0);
        // Letters start a pixel or two into their box, by the letter.
        EXPECT_NEAR(titleEdge, dateEdge, 2) << "the title and its date start apart";
        window.reset();
    }
}

// At the window's least size a podcast title too long for one line wraps,
// and the editable title grows to show every line of it: the last word,
// on the second line, is drawn, in the window opened at that size and in one
// brought down to it from a wider one.
TEST_F(HomePagesWindowTest, ALongTitleShowsWholeAtTheLeastWindowSize)
{
    const QSize least(988, 649);
    for (const bool shrunk : {false, true}) {
        SCOPED_TRACE(shrunk ? "shrunk to it" : "opened at it");
        HomePage &home = openHome(shrunk ? QSize(1300, 768) : least);
        if (!shrunk)
            serverPodcast(QStringLiteral("p1"), QStringLiteral("Welcome to the shop this is a test"),
                          QStringLiteral("2026-03-01T10:00:00Z"));
        ASSERT_TRUE(watchedCount(1));
        settle();
        clickOn(podcastList()->cardFor(QStringLiteral("p1")));
        if (shrunk) {
            window->resize(least);
            settle();
        }
        auto *title = home.findChild<ui::InlineEditableText *>(QStringLiteral("podcast-details-title"));
        ASSERT_TRUE(title);
        ASSERT_GE(title->document()->lineCount(), 2) << "the title fits one line here; nothing to check";
        // The band of the second line, below the first line's descenders.
        const int line = QFontMetrics(title->font()).lineSpacing();
        const QPoint at = title->mapTo(window.get(), QPoint(0, 4 + line + line / 4));
        const QRect second(at, QSize(title->width(), line / 2));
        EXPECT_GE(title->height(), 2 * line) << "the title is cut to one line";
        EXPECT_GE(inkLeft(window->grab(second).toImage()), 0) << "the title's second line is not drawn";
        window.reset();
    }
}

// A click on a folder in the sidebar opens it and draws no keyboard ring
// round its row, which the sidebar rebuilt when the folder opened; Tab to
// that row shows the ring.
TEST_F(HomePagesWindowTest, AClickedFolderRowShowsNoRing)
{
    HomePage &home = openHome();
    runTask(tree->folders().createFolder(QStringLiteral("#3B82F6"), QStringLiteral("Interviews")));
    QWidget *row = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        settle();
        row = home.findChild<QWidget *>(QStringLiteral("folder-item"));
        return row && row->isVisible();
    }));
    const auto ringShown = [&] {
        auto *item = static_cast<ui::ClickableSurface *>(home.findChild<QWidget *>(QStringLiteral("folder-item")));
        // The ring is drawn in the brand's blue along the row's left edge.
        const QImage picture = item->grab().toImage();
        const QColor edge = picture.pixelColor(1, picture.height() / 2);
        return std::pair(item->hasKeyboardFocus(), edge.blue() - edge.red() > 60);
    };
    clickOn(row);
    ASSERT_EQ(tree->folders().state().folders.size(), 1);
    ASSERT_EQ(navigation().state().folderId.value_or(QString()), tree->folders().state().folders.first().id);
    EXPECT_EQ(ringShown(), std::pair(false, false)) << "a click rings the row";
    // From the keyboard the ring shows: Tab on from the row, Shift+Tab back.
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    settle();
    QTest::keyClick(window->windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
    settle();
    ASSERT_EQ(QApplication::focusWidget(), home.findChild<QWidget *>(QStringLiteral("folder-item")));
    EXPECT_EQ(ringShown(), std::pair(true, true)) << "Tab to the row shows no ring";
}

// A search from the sidebar's Search button for a word of a podcast's
// title: the "Podcasts (1)" header starts where the found title does.
TEST_F(HomePagesWindowTest, TheSearchHeaderStartsOverItsResults)
{
    HomePage *home = homeWithAnInterview();
    ASSERT_TRUE(home) << "the podcast never arrived";
    ASSERT_NO_FATAL_FAILURE(openSearch(*home));
    // A word after the first, so no highlight stands before the title's letters.
    for (const QChar c : QStringLiteral("interview"))
        QTest::keyClick(window->windowHandle(), c.toLatin1());
    QWidget *header = nullptr;
    ui::BaseCard *card = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        settle();
        CommandPalette *palette = openCommandPalette();
        header = palette ? palette->findChild<QWidget *>(QStringLiteral("palette-results-header")) : nullptr;
        card = palette ? palette->findChild<ui::BaseCard *>() : nullptr;
        return header && card && header->isVisible() && card->isVisible();
    })) << "no results for the title's word";
    ASSERT_EQ(static_cast<ui::KitText *>(header)->text(), QStringLiteral("Podcasts (1)"));
    QWidget *found = card->findChild<QWidget *>(QStringLiteral("card-title"));
    ASSERT_TRUE(found);
    QWidget *list = openCommandPalette()->findChild<QWidget *>(QStringLiteral("palette-results"));
    ASSERT_TRUE(list);
    const int headerEdge = letterEdge(header, list), titleEdge = letterEdge(found, card);
    ASSERT_GE(headerEdge, 0);
    ASSERT_GE(titleEdge, 0);
    EXPECT_NEAR(headerEdge, titleEdge, 2) << "the header and the results under it start apart";
}

// A search for a word, closed with Escape or by a click beside it, then
// opened again: the field is empty and under it are the recent podcasts, not
// the earlier word's results.
TEST_F(HomePagesWindowTest, TheSearchOpensAgainEmptyWithoutTheEarlierResults)
{
    HomePage *home = homeWithAnInterview();
    ASSERT_TRUE(home) << "the podcast never arrived";
    const auto shownHeader = [] {
        CommandPalette *palette = openCommandPalette();
        auto *header = palette ? palette->findChild<QWidget *>(QStringLiteral("palette-results-header")) : nullptr;
        return header && header->isVisible() ? static_cast<ui::KitText *>(header)->text() : QString();
    };
    const struct {
        const char *what;
        std::function<void()> close;
    } closings[] = {
        {"Escape", [&] { QTest::keyClick(window->windowHandle(), Qt::Key_Escape); }},
        {"a click beside it", [&] { QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(8, 300)); }},
    };
    for (const auto &closing : closings) {
        SCOPED_TRACE(closing.what);
        ASSERT_NO_FATAL_FAILURE(openSearch(*home));
        for (const QChar c : QStringLiteral("interview"))
            QTest::keyClick(window->windowHandle(), c.toLatin1());
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return shownHeader() == QStringLiteral("Podcasts (1)");
        })) << "no results for the title's word";
        closing.close();
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return !openCommandPalette() || !openCommandPalette()->isVisible();
        })) << "the search is still open";

        ASSERT_NO_FATAL_FAILURE(openSearch(*home));
        settle();
        CommandPalette *palette = openCommandPalette();
        ASSERT_TRUE(palette);
        EXPECT_EQ(palette->body()->query(), QString()) << "the field does not start empty";
        EXPECT_EQ(shownHeader(), QString()) << "the earlier word's results show under an empty field";
        EXPECT_EQ(tree->search().state().query, QString());
        QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return !openCommandPalette() || !openCommandPalette()->isVisible();
        }));
    }
}

// "Move to..." from a card's menu, a folder chosen with a click: the folder
// picker keeps the keys, so Escape closes it and then the menu under it.
TEST_F(HomePagesWindowTest, TheFolderPickerKeepsTheKeysAfterAClickedFolder)
{
    makeTree();
    runTask(tree->folders().createFolder(QStringLiteral("#3B82F6"), QStringLiteral("Interviews")));
    ASSERT_TRUE(waitUntil([&] { return tree->folders().state().folders.size() == 1; }));
    const QString folderId = tree->folders().state().folders.first().id;
    HomePage *home = homeWithAnInterview();
    ASSERT_TRUE(home) << "the podcast never arrived";
    QWidget *card = podcastList()->cardFor(QStringLiteral("p1"));
    ASSERT_TRUE(card);
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, card->mapTo(window.get(), QPoint(20, 10)));
    settle();
    ui::ActionRow *move = nullptr;
    for (auto *row : window->findChildren<ui::ActionRow *>())
        if (row->isVisible() && row->item().label == QStringLiteral("Move to..."))
            move = row;
    ASSERT_TRUE(move) << "no menu on the card";
    clickOn(move);
    ASSERT_EQ(ui::PickerPopover::stackDepth(), 2) << "no folder picker over the menu";
    auto *sheet = window->findChild<MoveToFolderSheet *>();
    ASSERT_TRUE(sheet);
    QWidget *row = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        settle();
        row = sheet->findChild<QWidget *>(QStringLiteral("folder-row-") + folderId);
        return row && row->isVisible();
    }));
    clickOn(row);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        for (const Recording &r : recordings().state().watchedPodcasts)
            if (r.id == QStringLiteral("p1"))
                return r.folderId == folderId;
        return false;
    })) << "the click filed nothing";
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(ui::PickerPopover::stackDepth(), 1) << "Escape does not close the folder picker";
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(ui::PickerPopover::stackDepth(), 0) << "Escape does not close the menu";
    ui::PickerPopover::dismissAll();
}

// A folder renamed in place, after a double click on its row: the name
// field's card takes the row's place and height, so the rows below it stay
// where they were.
TEST_F(HomePagesWindowTest, AFolderRenamedInPlaceMovesNoRowBelowIt)
{
    HomePage &home = openHome();
    for (const char *title : {"Interviews", "Drafts"}) // newest first: Drafts above Interviews
        runTask(tree->folders().createFolder(QStringLiteral("#3B82F6"), QString::fromLatin1(title)));
    const auto rowOf = [&](const QString &title) -> QWidget * {
        for (const Folder &folder : tree->folders().state().folders)
            if (folder.title == title)
                for (auto *row : home.findChildren<QWidget *>(QStringLiteral("folder-row-") + folder.id))
                    if (row->isVisible())
                        return row;
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return rowOf(QStringLiteral("Drafts")) && rowOf(QStringLiteral("Interviews"));
    }));
    QWidget *top = rowOf(QStringLiteral("Drafts"));
    const QRect before(top->mapTo(window.get(), QPoint(0, 0)), top->size());
    const int belowBefore = rowOf(QStringLiteral("Interviews"))->mapTo(window.get(), QPoint(0, 0)).y();
    const QPoint at = top->mapTo(window.get(), QPoint(top->width() / 3, top->height() / 2));
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    QWidget *card = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        settle();
        card = home.findChild<QWidget *>(QStringLiteral("folders-rename-card"));
        return card && card->isVisible() && QApplication::focusWidget() == card->findChild<QLineEdit *>();
    })) << "no rename after a double click";
    EXPECT_EQ(QRect(card->mapTo(window.get(), QPoint(0, 0)), card->size()), before)
        << "the name field's card is not where the row was";
    EXPECT_EQ(rowOf(QStringLiteral("Interviews"))->mapTo(window.get(), QPoint(0, 0)).y(), belowBefore)
        << "the row below moved";
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    settle();
}

// A podcast dragged from the list: its card stays in its place, dimmed, while
// the drag runs, and shows plainly again once it ends.
TEST_F(HomePagesWindowTest, ADraggedPodcastsCardDimsUntilTheDragEnds)
{
    HomePage *home = homeWithAnInterview();
    ASSERT_TRUE(home) << "the podcast never arrived";
    QWidget *card = podcastList()->cardFor(QStringLiteral("p1"));
    ASSERT_TRUE(card);
    const auto opacity = [](QWidget *w) {
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(w->graphicsEffect());
        return effect && effect->isEnabled() ? effect->opacity() : 1.0;
    };
    // The drag runs its own loop: the card is looked at there, and the drag
    // cancelled.
    std::optional<double> during;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, card, [&] {
        if (card->findChild<QDrag *>() && !during) {
            during = opacity(card);
            QDrag::cancel();
        }
    });
    watch.start(10);
    QWindow *handle = window->windowHandle();
    const QPoint at = card->mapTo(window.get(), QPoint(40, card->height() / 2));
    const QPoint away = at + QPoint(QApplication::startDragDistance() + 20, 0);
    QTest::mousePress(handle, Qt::LeftButton, {}, at);
    QTest::mouseMove(handle, at + QPoint(QApplication::startDragDistance() + 10, 0));
    QTest::mouseMove(handle, away);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, away);
    watch.stop();
    ASSERT_TRUE(during) << "no drag started";
    EXPECT_NEAR(*during, 0.3, 0.01) << "the dragged card is not dimmed";
    settle();
    QWidget *after = podcastList()->cardFor(QStringLiteral("p1"));
    ASSERT_TRUE(after);
    EXPECT_EQ(opacity(after), 1.0) << "the card stays dimmed after the drag";
}

// The podcast list's scroll bar is the application's thin one, in either
// brightness: a 4 px thumb centred in a clear 12 px gutter, which a drag and
// a click on the track, sent to the window, move where it is drawn.
TEST_F(HomePagesWindowTest, ThePodcastListScrollsByItsThinBar)
{
    openHome(QSize(1300, 768));
    for (int i = 0; i < 24; ++i)
        serverPodcast(QStringLiteral("p%1").arg(i), QStringLiteral("Episode %1").arg(i),
                      QStringLiteral("2026-03-01T10:%1:00Z").arg(i, 2, 10, QLatin1Char('0')));
    ASSERT_TRUE(watchedCount(24));
    settle();
    auto *list = podcastList()->findChild<QAbstractScrollArea *>(QStringLiteral("podcast-list"));
    ASSERT_TRUE(list);
    QScrollBar *bar = list->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible()) << "24 podcasts fit in the window";
    EXPECT_EQ(bar->width(), 12);
    // Where the bar draws its thumb: in each column of the bar, the pixels
    // that differ from the column's most common colour (the track, with
    // whatever lies under the clear bar; the thumb covers less than half).
    const auto ink = [&] {
        const QImage shot = window->grab(QRect(bar->mapTo(window.get(), QPoint(0, 0)), bar->size())).toImage();
        QRect drawn;
        for (int x = 0; x < shot.width(); ++x) {
            QHash<QRgb, int> counts;
            for (int y = 0; y < shot.height(); ++y)
                ++counts[shot.pixel(x, y)];
            const QRgb track = std::max_element(counts.cbegin(), counts.cend()).key();
            for (int y = 0; y < shot.height(); ++y)
                if (shot.pixel(x, y) != track)
                    drawn |= QRect(x, y, 1, 1);
        }
        return drawn;
    };
    for (const ui::Brightness brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        SCOPED_TRACE(brightness == ui::Brightness::dark ? "dark" : "light");
        theme->setBrightness(brightness);
        settle();
        const QRect thumb = ink();
        ASSERT_FALSE(thumb.isEmpty()) << "no thumb drawn";
        EXPECT_EQ(thumb.left(), 4);
        EXPECT_EQ(thumb.right(), 7);
        EXPECT_LE(thumb.top(), 3) << "the thumb starts at the track's top";
    }

    // Dragged by its thumb: the list follows, and the thumb is drawn where it went.
    QWindow *handle = window->windowHandle();
    const QRect before = ink();
    const QPoint grip = bar->mapTo(window.get(), QPoint(6, before.center().y()));
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, grip + QPoint(0, 60));
    QTest::mouseMove(handle, grip + QPoint(0, 120));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(0, 120));
    settle();
    const int dragged = bar->value();
    EXPECT_GT(dragged, 0) << "the drag moved nothing";
    EXPECT_NEAR(ink().top(), before.top() + 120, 3);

    // A click on the track above the thumb goes back a page.
    QTest::mouseClick(handle, Qt::LeftButton, {}, bar->mapTo(window.get(), QPoint(6, 4)));
    settle();
    EXPECT_EQ(bar->value(), std::max(0, dragged - bar->pageStep()));
}

} // namespace
} // namespace corvane::testing

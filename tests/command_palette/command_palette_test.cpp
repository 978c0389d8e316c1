/*
 * Exercises the transcript snippet parser and the command palette, first as a plain widget inside
 * a window, then as a dialog opened through the overlay system. Builder functions turn counts into
 * a SearchState, the tests hand it to the palette, and callbacks bound to the fixture record what
 * the palette asks for. Synthetic keys and setters drive the widget, and its state is read back
 * through accessors or found by object name. The dialog tests must let events run after a show or
 * dismiss request before they look at the overlay host.
 */
#include "app/state/navigation_cubit.h"
#include "app/views/home/command_palette.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/search_picker.h"
#include "editor_ui/views/text_inputs.h"

#include "../support/app_window_tree.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

// Gives each recording the same creation time, so only the id and the title tell two of them
// apart.
Recording paletteRecording(const QString &id, const QString &title)
{
    Recording r;
    r.id = id;
    r.title = title;
    r.createdAt = QStringLiteral("2026-03-01T10:00:00.000");
    return r;
}

// Puts the whole name into firstName and leaves the other fields at their defaults.
Contact paletteContact(const QString &id, const QString &name)
{
    Contact c;
    c.id = id;
    c.firstName = name;
    return c;
}

Folder paletteFolder(const QString &id, const QString &title)
{
    Folder f;
    f.id = id;
    f.title = title;
    return f;
}

// Builds a finished search from counts, with ids numbered from zero for each kind: counts of 2, 3
// and 0 give podcasts p0 and p1, contacts c0 to c2 and no folders. The query is stored as given
// and is not matched against the results, so a test may pair a blank query with results.
SearchState paletteState(const QString &query, int podcasts, int contacts, int folders)
{
    SearchState s;
    s.status = SearchStatus::success;
    s.query = query;
    for (int i = 0; i < podcasts; ++i)
        s.podcastResults.push_back({paletteRecording(QStringLiteral("p%1").arg(i), QStringLiteral("Show %1").arg(i)),
                                    std::nullopt, true});
    for (int i = 0; i < contacts; ++i)
        s.contactResults.push_back(paletteContact(QStringLiteral("c%1").arg(i), QStringLiteral("Anna%1").arg(i)));
    for (int i = 0; i < folders; ++i)
        s.folderResults.push_back(paletteFolder(QStringLiteral("f%1").arg(i), QStringLiteral("Box %1").arg(i)));
    return s;
}

TEST(TranscriptSnippet, SplitsSpeakerAndHighlightsAndKeepsUnterminatedMarkersAsText)
{
    // The runs are compared in order, text and highlight flag together, so a lost space or a
    // wrongly split run fails the case.
    struct Case {
        QString snippet;
        QString speaker;
        std::vector<SnippetRun> runs;
    };
    // In the first case the speaker ends at the colon and the space after it is dropped, so the
    // first run is "we " with its trailing space kept. The two markers vanish from the highlighted
    // run, and " daily" keeps its leading space.
    const std::vector<Case> cases{
        {QStringLiteral("Anna: we 【record】 daily"), QStringLiteral("Anna"),
         {{QStringLiteral("we "), false}, {QStringLiteral("record"), true}, {QStringLiteral(" daily"), false}}},
        // Three dots first: no speaker, even with a name and a colon.
        {QStringLiteral("...Anna: we 【x】"), QString(),
         {{QStringLiteral("...Anna: we "), false}, {QStringLiteral("x"), true}}},
        // An opening marker without its closing one: the rest is plain text, marker included.
        {QStringLiteral("a 【b"), QString(), {{QStringLiteral("a 【b"), false}}},
        {QStringLiteral("【a】 and 【b"), QString(),
         {{QStringLiteral("a"), true}, {QStringLiteral(" and 【b"), false}}},
        // Brackets in the would-be name: no speaker.
        {QStringLiteral("[00:01] Bob: hi"), QString(), {{QStringLiteral("[00:01] Bob: hi"), false}}},
        // Synced text that looks like markup stays literal text.
        {QStringLiteral("<b>Eve</b>: 【<i>x</i>】"), QStringLiteral("<b>Eve</b>"),
         {{QStringLiteral("<i>x</i>"), true}}},
    };
    // The snippet is added to each message because the loop shares two assertions among the cases
    // and the line number alone would not show which one failed.
    for (const Case &c : cases) {
        const TranscriptSnippetParts parts = parseTranscriptSnippet(c.snippet);
        EXPECT_EQ(parts.speaker, c.speaker) << c.snippet.toStdString();
        EXPECT_EQ(parts.runs, c.runs) << c.snippet.toStdString();
    }
}

// Places a palette directly in the window's layout, without the overlay system, and records its
// actions in the fixture's lists.
class PaletteView : public ::testing::Test {
protected:
    void SetUp() override
    {
        theme = std::make_unique<ui::ThemeManager>(ui::Brightness::light, ui::BrandThemePalette::active());
        window = AppWindowTree::build(*theme, QSize(900, 700), &root);
        CommandPaletteActions actions;
        actions.search = [this](const QString &text) { searches.push_back(text); };
        // The kind is put before the id so that one list shows both what was opened and in which
        // order, as in "contact:c1".
        actions.openPodcast = [this](const Recording &r) { opened.push_back(QStringLiteral("podcast:") + r.id); };
        actions.openContact = [this](const Contact &c) { opened.push_back(QStringLiteral("contact:") + c.id); };
        actions.openFolder = [this](const Folder &f) { opened.push_back(QStringLiteral("folder:") + f.id); };
        actions.close = [this] { ++closes; };
        palette = new CommandPalette(std::move(actions));
        // The layout gives the palette a parent, which then owns it. The fixture keeps a bare
        // pointer and must not delete it.
        root->layout()->addWidget(palette);
        // The window has to be on show before a test starts, because isVisible in headerText is
        // false for children of a hidden window.
        window->show();
        QCoreApplication::processEvents();
    }
    // Destroys the window while the lists are still alive. They are declared after it, so without
    // this reset they would go first, although the palette's callbacks write to them.
    void TearDown() override { window.reset(); }

    // Returns the text of the first visible results header, or an empty string if there is none.
    QString headerText() const
    {
        // Replaced results linger hidden until deleted.
        for (auto *h : palette->findChildren<ui::KitText *>(QStringLiteral("palette-results-header")))
            if (h->isVisible())
                return h->text();
        return {};
    }
    // Moves the focus to the body before the key goes out, so the press does not arrive while the
    // search field holds the focus.
    void keyOnList(Qt::Key key)
    {
        palette->body()->setFocus();
        QTest::keyClick(palette->body(), key);
    }

    // Declared before the window, which is built from a reference to it, so the theme outlives the
    // window.
    std::unique_ptr<ui::ThemeManager> theme;
    std::unique_ptr<QMainWindow> window;
    QWidget *root = nullptr;
    CommandPalette *palette = nullptr;
    QStringList searches;
    QStringList opened;
    int closes = 0;
};

TEST_F(PaletteView, RemembersTheChosenCategoryAcrossQueries)
{
    // Only people: one pill, Contacts, already active.
    palette->setSearchState(paletteState(QStringLiteral("ann"), 0, 2, 0));
    EXPECT_TRUE(palette->pillsShown());
    EXPECT_EQ(palette->activeCategory(), PaletteCategory::contacts);
    EXPECT_EQ(headerText(), QStringLiteral("Contacts (2)"));

    palette->setSearchState(paletteState(QStringLiteral("a"), 3, 2, 1));
    // Sets an explicit choice, which the palette keeps apart from the category on show. The next
    // two states check both sides of that: one cannot honour the choice, the other can.
    palette->setActiveCategory(PaletteCategory::folders);
    EXPECT_EQ(headerText(), QStringLiteral("Folders (1)"));
    // No folders now: the first available category stands in.
    palette->setSearchState(paletteState(QStringLiteral("ab"), 0, 4, 0));
    EXPECT_EQ(palette->activeCategory(), PaletteCategory::contacts);
    EXPECT_EQ(palette->rowCount(), 4);
    // Folders again: the remembered choice wins.
    palette->setSearchState(paletteState(QStringLiteral("abc"), 2, 4, 3));
    // Podcasts are available again and come first in the order, so folders can only be active
    // because the choice was kept.
    EXPECT_EQ(palette->activeCategory(), PaletteCategory::folders);
    EXPECT_EQ(palette->rowCount(), 3);
}

TEST_F(PaletteView, LeftAndRightMoveTheCategoryClampedAndOnlyOutsideTheField)
{
    // One result of each kind makes all three categories available, in the order podcasts,
    // contacts, folders.
    palette->setSearchState(paletteState(QStringLiteral("a"), 1, 1, 1));
    keyOnList(Qt::Key_Left);
    EXPECT_EQ(palette->activeCategory(), PaletteCategory::podcasts);
    EXPECT_FALSE(palette->chosenCategory()); // the position did not move
    // Two presses go from podcasts through contacts to folders. The third, below, has nowhere to
    // go and must not wrap round to podcasts.
    keyOnList(Qt::Key_Right);
    keyOnList(Qt::Key_Right);
    EXPECT_EQ(palette->activeCategory(), PaletteCategory::folders);
    keyOnList(Qt::Key_Right);
    EXPECT_EQ(palette->activeCategory(), PaletteCategory::folders);
    // In the search field the keys stay with the text.
    QLineEdit *field = palette->body()->searchField()->input();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Left);
    EXPECT_EQ(palette->activeCategory(), PaletteCategory::folders);
}

TEST_F(PaletteView, BlankQueriesShowTheRecentListOrTheStartMessage)
{
    // Three spaces count as a blank query, so the two results of each kind that come with it must
    // produce neither pills nor rows.
    palette->setSearchState(paletteState(QStringLiteral("   "), 2, 2, 2));
    EXPECT_FALSE(palette->pillsShown());
    EXPECT_EQ(palette->rowCount(), 0); // no recent podcasts
    auto *title = palette->findChild<ui::KitText *>(QStringLiteral("palette-message-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Start typing to search"));
    // With no rows, moving down must not create a selection that Return could then open.
    keyOnList(Qt::Key_Down);
    keyOnList(Qt::Key_Return);
    EXPECT_TRUE(opened.isEmpty());

    // The query stays at its default here, and the recent list alone fills the rows.
    SearchState recent;
    recent.recentPodcasts = {paletteRecording(QStringLiteral("r1"), QStringLiteral("One")),
                             paletteRecording(QStringLiteral("r2"), QStringLiteral("Two"))};
    palette->setSearchState(recent);
    EXPECT_NE(palette->findChild<ui::KitText *>(QStringLiteral("palette-recent-header")), nullptr);
    keyOnList(Qt::Key_Up); // from no selection: the last row
    keyOnList(Qt::Key_Return);
    EXPECT_EQ(opened, QStringList{QStringLiteral("podcast:r2")});
}

TEST_F(PaletteView, EnterActivatesTheRowOfTheActiveCategoryAndEscapeCloses)
{
    palette->setSearchState(paletteState(QStringLiteral("a"), 2, 3, 0));
    palette->setActiveCategory(PaletteCategory::contacts);
    // The first press selects row 0 and the second row 1, so Return opens c1, the second of the
    // three contacts.
    keyOnList(Qt::Key_Down);
    keyOnList(Qt::Key_Down);
    keyOnList(Qt::Key_Return);
    palette->activateItem(7); // out of range: nothing
    // Comparing the whole list also shows that index 7, with three rows present, added no entry.
    EXPECT_EQ(opened, QStringList{QStringLiteral("contact:c1")});
    keyOnList(Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
    // Typing searches with the field's text.
    QTest::keyClicks(palette->body()->searchField()->input(), QStringLiteral("x"));
    // The list is read straight after the key press, so the search action must already have run by
    // then. back() needs a list that is not empty.
    EXPECT_EQ(searches.back(), QStringLiteral("x"));
}

// Lets a frame pass for the window so post-frame work runs.
void paletteFrame(QWidget *window)
{
    // Paints at once instead of queueing a paint. The rounds of event handling that follow are
    // repeated because one handled event can post another.
    window->repaint();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

TEST_F(PaletteView, OneOpenPerFrameAndASecondRequestReplacesTheOpenPalette)
{
    // Both requests are made before any event is handled, so they fall into the same frame and
    // must give a single dialog. The fixture's own palette sits in the layout and not in the
    // dialog layer, so it does not count towards the one entry.
    showCommandPalette(root, {});
    showCommandPalette(root, {});
    paletteFrame(window.get());
    ui::OverlayHost *host = ui::OverlayHost::of(window.get());
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->entries(ui::OverlayLayer::dialog).size(), 1u);
    CommandPalette *first = openCommandPalette();
    ASSERT_NE(first, nullptr);
    // The focus is required only when the window is active, since a platform may refuse to
    // activate a test window.
    EXPECT_TRUE(first->body()->searchField()->input()->hasFocus() || !window->isActiveWindow());
    // Leaves a mark on this palette. After the next request an empty chosenCategory shows that a
    // new palette took its place and the old one was not reused.
    first->setActiveCategory(PaletteCategory::folders);

    showCommandPalette(root, {});
    paletteFrame(window.get());
    // processEvents does not carry out deferred deletions posted at this level, so they are
    // flushed by hand before the entries are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(host->entries(ui::OverlayLayer::dialog).size(), 1u);
    ASSERT_NE(openCommandPalette(), nullptr);
    EXPECT_FALSE(openCommandPalette()->chosenCategory());
    EXPECT_TRUE(openCommandPalette()->body()->query().isEmpty());

    // The overlay manager is one instance for the whole process, so a palette left open here would
    // still be there in later tests.
    ui::OverlayManager::instance().dismissAll();
    paletteFrame(window.get());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ui::OverlayManager::instance().liveCount(), 0);
}

TEST_F(PaletteView, GoingToAnItemPopsEveryPageAboveTheFirst)
{
    ui::RouteStack navigator;
    navigator.push(QStringLiteral("/"), new QWidget, false);
    navigator.push(QStringLiteral("/editor"), new QWidget, false);
    NavigationCubit navigation;
    CommandPaletteServices services;
    // The services hold plain pointers to these locals, which must outlive the calls below.
    services.navigator = &navigator;
    services.navigation = &navigation;
    paletteGoToFolder(services, paletteFolder(QStringLiteral("f9"), QStringLiteral("Box")));
    EXPECT_EQ(navigator.depth(), 1);
    EXPECT_EQ(navigation.state().section, NavigationSection::folder);
    EXPECT_EQ(navigation.state().folderId, QStringLiteral("f9"));

    // The first call left only the bottom page, so another is pushed to give the contact path
    // something to pop.
    navigator.push(QStringLiteral("/editor"), new QWidget, false);
    paletteGoToContact(services, paletteContact(QStringLiteral("c1"), QStringLiteral("Anna")));
    EXPECT_EQ(navigator.depth(), 1);
    EXPECT_EQ(navigation.state().section, NavigationSection::contacts);
}

// The open palette over a window in both brightnesses, for checking by eye
// (build/gallery/command_palette_*.png).
TEST(PalettePicture, OpenPaletteWithSnippetResults)
{
    // Saving an image does not create missing directories, so the gallery directory has to exist
    // first.
    QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
    for (const ui::Brightness brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        ui::ThemeManager theme(brightness, ui::BrandThemePalette::active());
        QWidget *root = nullptr;
        auto window = AppWindowTree::build(theme, QSize(1000, 720), &root);
        window->show();
        showCommandPalette(root, {});
        paletteFrame(window.get());
        CommandPalette *palette = openCommandPalette();
        ASSERT_NE(palette, nullptr);
        // Takes one contact and one folder from the builder so that several categories have
        // results. The podcasts, of which it makes none, are filled in below.
        SearchState s = paletteState(QStringLiteral("record"), 0, 1, 1);
        // Covers a title match without a snippet, a snippet with a speaker and two highlights, and
        // a snippet whose marker is never closed beside a title that looks like markup.
        s.podcastResults = {
            {paletteRecording(QStringLiteral("p1"), QStringLiteral("Morning record show")), std::nullopt, true},
            {paletteRecording(QStringLiteral("p2"), QStringLiteral("Weekly chat")),
             QStringLiteral("Anna: we 【record】 daily and keep every take, then we 【record】 again"), false},
            {paletteRecording(QStringLiteral("p3"), QStringLiteral("<b>Tags</b> stay text")),
             QStringLiteral("...so the 【record <i>x</i>"), false},
        };
        palette->setSearchState(s);
        palette->body()->setFocus();
        // Selects a row so that the picture also shows the selected look.
        QTest::keyClick(palette->body(), Qt::Key_Down);
        paletteFrame(window.get());
        const QString name = brightness == ui::Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
        // Only the saving is asserted; how the palette looks is left to the eye.
        ASSERT_TRUE(window->grab().toImage().save(QStringLiteral(CORVANE_GALLERY_DIR "/command_palette_") + name +
                                                  QStringLiteral(".png")));
        // Closes the palette before its window is destroyed and before the next brightness opens
        // another.
        ui::OverlayManager::instance().dismissAll();
        paletteFrame(window.get());
    }
}

} // namespace
} // namespace corvane::testing

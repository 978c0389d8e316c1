/*
 * Drives a searchable picker list through key presses on its search field and checks which row is
 * selected, which rows exist and what gets reported back. The fixture builds a config of numbered
 * items whose callbacks write into its own members, puts the picker in the window and focuses the
 * field, so the tests can type and press arrows as a user would. Selection is an optional index
 * into the filtered rows, and a changed config is handed over again with setConfig. Scrolling
 * needs the fixture's timers to be advanced before a row's position can be judged.
 */
#include "overlay_fixture.h"

#include "editor_ui/runtime/virtual_list.h"
#include "editor_ui/views/search_picker.h"
#include "editor_ui/views/text_inputs.h"

#include <QLabel>
#include <QTest>

using namespace corvane::ui;
using namespace std::chrono_literals;

namespace {

// The callbacks made here capture the fixture itself, so a picker must not call them after the
// test object is gone.
class PickerTest : public OverlayTest {
protected:
    // Builds n items named from "Item 0" to "Item n-1". Without a query a row's index therefore
    // equals the number in its text, which lets a test check a reported item against the index it
    // stood on.
    SearchPickerListConfig<QString> numbered(int n)
    {
        SearchPickerListConfig<QString> config;
        config.hintText = "Search";
        for (int i = 0; i < n; ++i)
            config.items.push_back(QStringLiteral("Item %1").arg(i));
        config.filter = [](const QString &item, const QString &q) { return item.contains(q, Qt::CaseInsensitive); };
        config.itemBuilder = [this](const QString &item, const SearchPickerController &c, int row) -> QWidget * {
            ++built;
            auto *label = new QLabel(item);
            label->setFixedHeight(32);
            // With no selection the optional compares unequal to any row number, so the label is
            // marked false.
            label->setProperty("selected", c.selectedIndex == row);
            return label;
        };
        config.onSelected = [this](const QString &item) { selected << item; };
        config.emptyTitle = "No results found";
        config.emptySubtitle = "Try a different search term";
        return config;
    }
    // Takes the config by value, so a test can keep its own copy, alter it and pass it to
    // setConfig later. Focus is set last, once the picker is shown.
    SearchPickerList<QString> *show(SearchPickerListConfig<QString> config)
    {
        auto *picker = new SearchPickerList<QString>(std::move(config), window.get(), time());
        picker->setGeometry(0, 0, 400, 440);
        picker->show();
        picker->body()->searchField()->input()->setFocus();
        return picker;
    }
    // Keys go to the search field and not to the list, since the picker is meant to move its
    // selection while the user's cursor stays in the text.
    void key(SearchPickerList<QString> *picker, Qt::Key k, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            QTest::keyClick(picker->body()->searchField()->input(), k);
    }
    int built = 0;
    QStringList selected;
};

TEST_F(PickerTest, ArrowKeysMoveTheSelectionAndKeepItInViewInTenThousandRows)
{
    auto *picker = show(numbered(10'000));
    VirtualList *list = picker->list();
    EXPECT_EQ(list->config().count, 10'000);
    // At 32 px a row, the 440 px picker has room for at most about 14 rows, so a bound of 20
    // leaves some slack and still fails if rows are built for the whole list.
    EXPECT_LT(list->liveRowCount(), 20);
    EXPECT_LT(list->measuredCount(), 20);

    // With nothing selected, the first Down picks row 0. The 250 presses below then end on row
    // 250.
    key(picker, Qt::Key_Down);
    EXPECT_EQ(picker->body()->selectedIndex(), 0);
    for (int step = 0; step < 250; ++step) {
        key(picker, Qt::Key_Down);
        timers.advance(250ms); // the 200 ms scroll to the row
        const int index = *picker->body()->selectedIndex();
        ASSERT_TRUE(list->isFullyVisible(index)) << index;
    }
    EXPECT_EQ(picker->body()->selectedIndex(), 250);
    QWidget *row = list->rowWidget(250);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->property("selected").toBool());
    EXPECT_LT(list->liveRowCount(), 20);
    // Walking down may measure the rows passed on the way, a little over 250, but not the
    // thousands below them.
    EXPECT_LT(list->measuredCount(), 300);

    // Three presses without time in between start a new move before the last scroll has ended; the
    // final row, 250 - 3 = 247, must still come into view.
    key(picker, Qt::Key_Up, 3);
    timers.advance(250ms);
    EXPECT_EQ(picker->body()->selectedIndex(), 247);
    EXPECT_TRUE(list->isFullyVisible(247));
    key(picker, Qt::Key_Return);
    EXPECT_EQ(selected, QStringList{"Item 247"});
}

TEST_F(PickerTest, SelectionStopsAtTheEndsAndTypingClearsIt)
{
    auto *picker = show(numbered(3));
    // Up with nothing selected starts from the end: row 2 of three. Down from there stays at 2 and
    // does not wrap round to 0.
    key(picker, Qt::Key_Up);
    EXPECT_EQ(picker->body()->selectedIndex(), 2);
    key(picker, Qt::Key_Down);
    EXPECT_EQ(picker->body()->selectedIndex(), 2);
    // Only "Item 1" contains the query. The old index 2 would point past the single remaining row,
    // so typing drops the selection and Return has nothing to report until Down picks a row.
    QTest::keyClicks(picker->body()->searchField()->input(), "1");
    EXPECT_EQ(picker->body()->selectedIndex(), std::nullopt);
    key(picker, Qt::Key_Return);
    EXPECT_TRUE(selected.isEmpty());
    EXPECT_EQ(picker->rowCount(), 1);
    key(picker, Qt::Key_Down);
    key(picker, Qt::Key_Return);
    EXPECT_EQ(selected, QStringList{"Item 1"});

    // Rows going away under the selection move it to the new last row.
    auto config = numbered(3);
    // Emptying the query brings back three rows and clears the selection again, which is why Up
    // lands on 2.
    QTest::keyClick(picker->body()->searchField()->input(), Qt::Key_Backspace);
    key(picker, Qt::Key_Up);
    EXPECT_EQ(picker->body()->selectedIndex(), 2);
    // Two items remain, so the selected index 2 is pulled back to 1 and not cleared.
    config.items.pop_back();
    picker->setConfig(config);
    EXPECT_EQ(picker->body()->selectedIndex(), 1);
}

TEST_F(PickerTest, CreateRowsAndStates)
{
    QStringList created;
    auto config = numbered(2);
    config.createRowBuilder = [](const QString &q, const SearchPickerController &) {
        return new QLabel("Create " + q);
    };
    config.onCreate = [&](const QString &q) { created << q; };
    auto *picker = show(config);
    // No item contains this text, so the create row stands alone. The spaces around the name are
    // trimmed before it reaches onCreate, as the expected "Podcasts" shows.
    QTest::keyClicks(picker->body()->searchField()->input(), "  Podcasts ");
    EXPECT_TRUE(picker->onlyCreate());
    EXPECT_EQ(picker->rowCount(), 1);
    // Return on the typed name takes the create row, chosen or not.
    key(picker, Qt::Key_Return);
    EXPECT_EQ(created, QStringList{"Podcasts"});
    EXPECT_EQ(picker->body()->selectedIndex(), std::nullopt);
    key(picker, Qt::Key_Down);
    key(picker, Qt::Key_Return);
    EXPECT_EQ(created, (QStringList{"Podcasts", "Podcasts"}));

    // A pinned create row stays even with no items and no query, and it counts as a row: the state
    // is rows and not empty.
    config.pinCreateRow = true;
    config.items.clear();
    picker->setConfig(config);
    picker->body()->searchField()->input()->clear();
    EXPECT_EQ(picker->state(), SearchPickerState::rows);
    EXPECT_EQ(picker->rowCount(), 1);
    // The create row is at index 0 and "Item 0" at 1, so two Downs reach the item.
    config.items = {"Item 0"};
    picker->setConfig(config);
    key(picker, Qt::Key_Down, 2);
    key(picker, Qt::Key_Return);
    EXPECT_EQ(selected, QStringList{"Item 0"});

    // The cases fix the order of precedence: loading wins over an error, and an error over an
    // empty list.
    struct Case {
        bool loading;
        std::optional<QString> error;
        int items;
        SearchPickerState expected;
    };
    const Case cases[] = {
        {true, QString("Offline"), 0, SearchPickerState::loading},
        {false, QString("Offline"), 0, SearchPickerState::error},
        {false, std::nullopt, 0, SearchPickerState::empty},
        {false, std::nullopt, 2, SearchPickerState::rows},
    };
    for (const Case &c : cases) {
        // Starts from a fresh config without a create row; a pinned one would turn the empty case
        // into rows.
        auto plain = numbered(c.items);
        plain.isLoading = c.loading;
        plain.errorText = c.error;
        picker->setConfig(plain);
        EXPECT_EQ(picker->state(), c.expected);
        if (c.expected == SearchPickerState::error) {
            // The error state's glyph is the 48 px error outline.
            auto *glyph = picker->findChild<QWidget *>("search-error-glyph");
            ASSERT_TRUE(glyph);
            EXPECT_EQ(glyph->size(), QSize(48, 48));
        }
    }
}

} // namespace

// The rows' list outlives a loading state in between: the owner's rows come
// back after a reload and still answer the keys.
TEST_F(PickerTest, RowsComeBackAfterALoadingState)
{
    auto config = numbered(3);
    auto *picker = show(config);
    VirtualList *list = picker->list();
    for (bool loading : {true, false, true, false}) {
        config.isLoading = loading;
        picker->setConfig(config);
        // Widgets released with deleteLater go only when this event is delivered. Sending it by
        // hand makes a list dropped by the loading state really vanish before the next config
        // arrives.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(picker->state(), SearchPickerState::rows);
    // The same list object must be in use after two reloads, not a new one with equal contents.
    EXPECT_EQ(picker->list(), list);
    EXPECT_EQ(picker->list()->config().count, 3);
    key(picker, Qt::Key_Down);
    key(picker, Qt::Key_Return);
    EXPECT_EQ(selected, QStringList{"Item 0"});
}

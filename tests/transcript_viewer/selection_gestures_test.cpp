/*
 * Drives paragraphs of selectable text through clicks, drags and secondary clicks, and compares
 * the resulting selections, seeks and menus. The fixture stacks the paragraphs in a scroll area
 * and joins them through one selection controller, which handles selections that cross from one
 * paragraph into another. Time comes from a fake clock and fake timers, so a test sets the clock
 * before a click and advances the timers to let ticks happen. Some tests send mouse events to a
 * paragraph, others call its press, move and release methods with global points. The recorded
 * seeks and the change count build up over a test, so the tables clear them between rows.
 */
#include "ui_test_util.h"

#include "paragraph_test_util.h"

#include "editor_ui/selection/multi_segment_selection_controller.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/selection/word_selectable_text.h"

#include "fake_clock.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <map>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;

namespace {

using Ranges = std::vector<TextRange>;

// Paragraphs stacked in a scrolled column, all registered with one controller.
class GestureTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Font and palette are in place before a paragraph exists, because add() asks each
        // paragraph for its height as soon as it is made.
        ensureSystemUiFont();
        BrandThemePalette::activate(BrandThemePalette::blue());
        // The controller gets the same clock and timers as the paragraphs, so one call to advance
        // them moves auto-scroll and paragraph effects together.
        controller = std::make_unique<MultiSegmentSelectionController>(KitTime{clock, timers});
        controller->onSelectionChanged = [this] { ++selectionChanges; };
        // Gives the controller the text of paragraphs that have no widget. An index that is not in
        // `unbuilt` gets no text from here.
        controller->segmentTextProvider = [this](int index) -> std::optional<QString> {
            if (unbuilt.contains(index))
                return unbuilt.at(index);
            return std::nullopt;
        };
        area.resize(420, 300);
        column = new QWidget;
        // The scroll area takes ownership of the column, and the column owns the paragraphs added
        // to it.
        area.setWidget(column);
        // A scroll bar that is always there keeps the viewport's width the same while the column
        // grows.
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        controller->scrollArea = &area;
    }

    // Adds a paragraph below the previous ones and returns it; the column stays its owner. Index,
    // text, word boundaries, controller and tap handler are overwritten in the given config, while
    // the rest, such as edits or locked ranges, is kept.
    WordSelectableText &add(int index, const QString &text, WordSelectableTextConfig config = {})
    {
        config.segmentIndex = index;
        config.segmentText = text;
        config.wordBoundaries = wordsOf(text);
        config.selectionController = controller.get();
        config.onWordTap = [this, index](int word) { seeks.emplace_back(index, word); };
        auto *p = new WordSelectableText(config, column, {clock, timers});
        // The height follows from the fixed width of 400. The next paragraph starts 20 px below
        // this one, and the column is resized by hand because the scroll area does not do that.
        p->setGeometry(0, bottom, 400, p->heightForWidth(400));
        bottom += p->height() + 20;
        column->resize(400, bottom);
        paragraphs[index] = p;
        return *p;
    }
    void show()
    {
        area.show();
        area.verticalScrollBar()->setValue(0);
    }

    // Global centre of word `word` of paragraph `index`.
    QPointF wordAt(int index, int word) const
    {
        const WordSelectableText *p = paragraphs.at(index);
        const TextRange range = p->config().wordBoundaries[size_t(word)];
        // The optional rectangle is dereferenced unchecked, so the word has to be laid out in the
        // view.
        return p->textView().mapToGlobal(p->textView().wordRenderedRect(range)->center());
    }
    // Character range of a word with an exclusive end: in "alpha beta", word 1 is 6..10.
    TextRange word(int index, int word) const { return paragraphs.at(index)->config().wordBoundaries[size_t(word)]; }
    // Rounds to whole pixels, which QTest's mouse functions take.
    static QPoint local(QWidget *w, const QPointF &global) { return w->mapFromGlobal(global).toPoint(); }

    void click(int index, const QPointF &global, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QWidget *p = paragraphs.at(index);
        QTest::mouseClick(p, Qt::LeftButton, mods, local(p, global));
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // scroll area goes with its paragraphs before the controller, the timers and the clock that
    // they refer to.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    std::unique_ptr<MultiSegmentSelectionController> controller;
    QScrollArea area;
    QWidget *column = nullptr;
    int bottom = 0;
    std::map<int, WordSelectableText *> paragraphs;
    // Paragraphs that are known by their text but have no widget, as when a long transcript builds
    // only a part of its items.
    std::map<int, QString> unbuilt;
    // Pairs of paragraph index and word index, in the order of the taps.
    std::vector<std::pair<int, int>> seeks;
    int selectionChanges = 0;
};

// Three blocks separated by blank lines. Both newlines count as characters, so the blocks span
// 0..16, 18..36 and 38..47, and "epsilon" is 24..31.
const QString kBlocks = QStringLiteral("alpha beta gamma\n\ndelta epsilon zeta\n\neta theta");

} // namespace

TEST_F(GestureTest, ClickSequencesTable)
{
    struct Click {
        int word;
        // Counted from the click before it in the same row.
        qint64 afterMs;
        bool shift = false;
    };
    struct Row {
        const char *what;
        std::vector<Click> clicks;
        Ranges selection;
        int tapCount;
        std::optional<int> seekedWord; // the last click's seek
    };
    // Words: alpha 0 beta 1 gamma 2 | delta 3 epsilon 4 zeta 5 | eta 6 theta 7
    const Row rows[] = {
        {"one click seeks and selects nothing", {{4, 0}}, {}, 1, 4},
        {"two clicks 300 ms apart select the word", {{4, 0}, {4, 300}}, {{24, 31}}, 2, std::nullopt},
        {"301 ms apart they are two single clicks", {{4, 0}, {4, 301}}, {}, 1, 4},
        {"a double click then another word is a single click there", {{4, 0}, {4, 100}, {5, 100}}, {}, 1, 5},
        {"the third click selects the text block", {{4, 0}, {4, 100}, {4, 100}}, {{18, 36}}, 3, std::nullopt},
        {"the fifth quick click still selects the block", {{7, 0}, {7, 50}, {7, 50}, {7, 50}, {7, 50}}, {{38, 47}}, 3,
         std::nullopt},
        {"Shift-click extends from the anchor", {{1, 0}, {5, 1000, true}}, {{6, 36}}, 1, std::nullopt},
        {"Shift-click backwards", {{5, 0}, {1, 1000, true}}, {{6, 36}}, 1, std::nullopt},
        {"a click inside the selection keeps it and seeks", {{4, 0}, {4, 100}, {4, 1000}}, {{24, 31}}, 1, 4},
        {"a click outside the selection clears it", {{4, 0}, {4, 100}, {0, 1000}}, {}, 1, 0},
    };
    WordSelectableText &p = add(0, kBlocks);
    show();
    qint64 now = 0;
    for (const Row &row : rows) {
        // Each row starts without a drag or a selection. The ten seconds added below are far
        // beyond the 300 ms limit, so its first click cannot continue the previous row's sequence.
        controller->cancelDrag();
        p.clearExternalSelection();
        now += 10'000;
        seeks.clear();
        for (const Click &c : row.clicks) {
            now += c.afterMs;
            clock.setElapsed(now);
            // Cleared before each click, so what remains at the end is the last click's seek
            // alone. The first click of a double click does seek, but the row expects none from
            // the second.
            seeks.clear();
            click(0, wordAt(0, c.word), c.shift ? Qt::ShiftModifier : Qt::NoModifier);
        }
        EXPECT_EQ(p.selectedRanges(), row.selection) << row.what;
        // The count stops at three: five quick clicks still report 3 and keep the whole block
        // selected.
        EXPECT_EQ(p.tapCount(), row.tapCount) << row.what;
        EXPECT_EQ(seeks.empty() ? std::nullopt : std::optional<int>(seeks.back().second), row.seekedWord)
            << row.what;
    }
}

TEST_F(GestureTest, ClickNearAndFarFromWords)
{
    WordSelectableText &p = add(0, QStringLiteral("alpha beta gamma"));
    show();
    const QRectF gamma = *p.textView().wordRenderedRect(word(0, 2));
    const double line = gamma.height();
    struct Row {
        QPointF offset; // from the word's centre, in text coordinates
        bool seeks;
    };
    // Offsets run from the centre of the word. The second point is 0.4 of a line above the word's
    // top edge and still seeks; the third is a full line below its bottom edge and does not.
    const Row rows[] = {{{0, 0}, true}, {{0, -gamma.height() / 2 - 0.4 * line}, true}, {{0, line * 1.5}, false}};
    for (const Row &row : rows) {
        seeks.clear();
        // A second between rows keeps each tap a single one.
        clock.setElapsed(clock.steadyMs() + 1000);
        const QPointF global = p.textView().mapToGlobal(gamma.center() + row.offset);
        // The tap is handed over directly, since a point above or below a paragraph of one line
        // may lie outside its widget.
        p.tapAt(global);
        EXPECT_EQ(!seeks.empty(), row.seeks) << row.offset.y();
        EXPECT_EQ(p.anchorRange(), word(0, 2)) << "the anchor moves to the nearest word anyway";
    }
}

TEST_F(GestureTest, PressAndDragTable)
{
    struct Row {
        const char *what;
        int pressWord;
        QPointF move; // from the press point
        std::optional<int> toWord; // then on to this word
        Ranges selection;
        bool dragged;
    };
    // Words: alpha 0..5 beta 6..10 gamma 11..16 delta 17..22
    const Row rows[] = {
        {"7 px is still a click at the press point", 1, {7, 0}, std::nullopt, {}, false},
        {"8 px starts a drag anchored at the press word", 1, {8, 0}, std::nullopt, {{6, 10}}, true},
        {"a drag to a later word", 1, {8, 0}, 3, {{6, 22}}, true},
        {"a drag leftwards past the start reaches the first word", 2, {-400, 0}, std::nullopt, {{0, 16}}, true},
    };
    WordSelectableText &p = add(0, QStringLiteral("alpha beta gamma delta"));
    show();
    for (const Row &row : rows) {
        controller->cancelDrag();
        p.clearExternalSelection();
        seeks.clear();
        // Reset after the old selection is cleared, so the count below belongs to this row's
        // gesture alone.
        selectionChanges = 0;
        clock.setElapsed(clock.steadyMs() + 1000);
        const QPointF press = wordAt(0, row.pressWord);
        QTest::mousePress(&p, Qt::LeftButton, {}, local(&p, press));
        // The first move decides between click and drag. The optional second one carries a drag
        // that has already begun on to another word.
        QTest::mouseMove(&p, local(&p, press + row.move));
        if (row.toWord)
            QTest::mouseMove(&p, local(&p, wordAt(0, *row.toWord)));
        // Asked before the release, because letting go ends the drag in any case.
        EXPECT_EQ(p.isDragging(), row.dragged) << row.what;
        QTest::mouseRelease(&p, Qt::LeftButton, {}, local(&p, p.mapFromGlobal(press + row.move).toPoint()));
        EXPECT_EQ(p.selectedRanges(), row.selection) << row.what;
        EXPECT_FALSE(p.isDragging()) << row.what;
        if (!row.dragged) {
            ASSERT_EQ(seeks.size(), 1u) << row.what;
            EXPECT_EQ(seeks.front().second, row.pressWord) << row.what << ": the click lands where the press was";
        } else {
            // A drag must not seek, and it reports one selection change however many moves it was
            // made of.
            EXPECT_TRUE(seeks.empty()) << row.what;
            EXPECT_EQ(selectionChanges, 1) << row.what;
            EXPECT_EQ(controller->anchorRange(), word(0, row.pressWord)) << row.what;
        }
    }
}

TEST_F(GestureTest, ADragFromParagraphTwoIntoFiveGivesTheExactMapAndCrossesUnbuiltOnes)
{
    add(2, QStringLiteral("two words here"));
    add(3, QStringLiteral("three is built"));
    // Paragraph 4 exists only as text. No widget can tell the controller its length, so that has
    // to come from the text provider.
    unbuilt[4] = QStringLiteral("four is not built at all");
    add(5, QStringLiteral("five ends the drag somewhere"));
    show();
    WordSelectableText &two = *paragraphs[2];

    // The press paragraph keeps every move (the mouse grab), wherever it is.
    const QPointF press = wordAt(2, 1);
    QTest::mousePress(&two, Qt::LeftButton, {}, local(&two, press));
    // A short move past the 8 px limit starts the drag inside the pressed paragraph before the
    // pointer leaves it.
    QTest::mouseMove(&two, local(&two, press + QPointF(10, 0)));
    // One jump straight to paragraph 5. The pointer never passes over 3, so the controller has to
    // fill in the paragraphs between by itself.
    QTest::mouseMove(&two, local(&two, wordAt(5, 2)));
    EXPECT_TRUE(controller->isCrossSegmentActive());
    // The first paragraph is taken from the pressed word to its end (4..14), those between are
    // taken whole (14 and 24 characters), and the last runs from its start to the end of the word
    // reached (0..13).
    const SelectionMap expected{{2, {{4, 14}}}, {3, {{0, 14}}}, {4, {{0, 24}}}, {5, {{0, 13}}}};
    EXPECT_EQ(controller->currentSelections(), expected);
    EXPECT_EQ(paragraphs[5]->selectedRanges(), expected[5]);
    EXPECT_EQ(paragraphs[3]->selectedRanges(), expected[3]);
    EXPECT_EQ(controller->externalSelectionFor(4), expected[4]) << "kept for the paragraph that is not built";

    // Back up into paragraph 3: 4 and 5 drop out, 3 ends at the word.
    QTest::mouseMove(&two, local(&two, wordAt(3, 1)));
    const SelectionMap shorter{{2, {{4, 14}}}, {3, {{0, 8}}}};
    EXPECT_EQ(controller->currentSelections(), shorter);
    EXPECT_TRUE(paragraphs[5]->selectedRanges().empty());
    EXPECT_FALSE(controller->externalSelectionFor(4));

    // Reset here, so that the one change expected next is the one the release reports.
    selectionChanges = 0;
    QTest::mouseRelease(&two, Qt::LeftButton, {}, local(&two, wordAt(3, 1)));
    EXPECT_EQ(selectionChanges, 1);
    EXPECT_FALSE(controller->isAutoScrolling());
    EXPECT_EQ(controller->currentSelections(), shorter) << "the selection stays after the drag";
    // The parts are joined with a single space: "words here" from paragraph 2 and "three is" from
    // paragraph 3.
    EXPECT_EQ(controller->combinedSelectedText(), QStringLiteral("words here three is"));

    // A double click on a word of the cross selection selects that word.
    clock.setElapsed(5000);
    click(3, wordAt(3, 0));
    clock.setElapsed(5100);
    click(3, wordAt(3, 0));
    EXPECT_EQ(paragraphs[3]->selectedRanges(), (Ranges{{0, 5}}));
    EXPECT_FALSE(controller->isCrossSegmentActive());
    EXPECT_TRUE(paragraphs[2]->selectedRanges().empty());
}

TEST_F(GestureTest, AutoScrollNearTheEdgesWhileDraggingAcrossParagraphs)
{
    // A view tall enough for two bands of 150 px and a middle; a shorter one
    // keeps its middle half free of them.
    EXPECT_EQ(MultiSegmentSelectionController::autoScrollBand(true, 300), 75);
    EXPECT_EQ(MultiSegmentSelectionController::autoScrollBand(false, 300), 75);
    EXPECT_EQ(MultiSegmentSelectionController::autoScrollBand(false, 400), 80);
    // At this height a quarter of the view is about 160 px, enough for the full 150 px band that
    // the sums below count with.
    area.resize(420, 640);
    for (int i = 0; i < 30; ++i)
        add(i, QStringLiteral("paragraph %1 has a few words in it").arg(i));
    show();
    QScrollBar *bar = area.verticalScrollBar();
    // The column must be long enough for the start at 200, which leaves room to scroll upwards
    // without reaching 0.
    ASSERT_GT(bar->maximum(), 200);
    bar->setValue(200);
    QWidget *viewport = area.viewport();
    WordSelectableText *anchor = controller->nearestSegmentStateAtGlobal(viewport->mapToGlobal(QPointF(50, 150)));
    ASSERT_NE(anchor, nullptr);
    const int a = anchor->segmentIndex();

    const QPointF press = viewport->mapToGlobal(QPointF(30, 150));
    anchor->pressAt(press);
    // 12 px is past the drag limit, so the later moves extend a drag that is already running.
    anchor->moveTo(press + QPointF(12, 0));
    ASSERT_TRUE(anchor->isDragging());
    // 40 px inside the top, over another paragraph: 12 x (1 - 40/150) = 8.8 px a tick.
    const QPointF nearTop = viewport->mapToGlobal(QPointF(30, 40));
    anchor->moveTo(nearTop);
    ASSERT_TRUE(controller->isCrossSegmentActive());
    ASSERT_TRUE(controller->isAutoScrolling());
    timers.advance(std::chrono::milliseconds(16));
    // The bar holds whole pixels, so 8.8 becomes 9 a tick: 200 - 9 = 191 after one tick, and 191 -
    // 5 x 9 = 146 after five more.
    EXPECT_EQ(bar->value(), 191);
    timers.advance(std::chrono::milliseconds(16 * 5));
    EXPECT_EQ(bar->value(), 146);
    // The selection follows the text moving under the pointer.
    const int under = *controller->segmentIndexAtPosition(nearTop);
    EXPECT_LT(under, a);
    // The map is ordered by paragraph index, so its first key is the topmost selected paragraph.
    // In an upward drag that has to be the one under the pointer.
    EXPECT_EQ(controller->currentSelections().firstKey(), under);

    // In the middle nothing moves; at the very top the full 12 px.
    const QPointF middle = viewport->mapToGlobal(QPointF(30, 320));
    anchor->moveTo(middle);
    const int still = bar->value();
    timers.advance(std::chrono::milliseconds(32));
    EXPECT_EQ(bar->value(), still);
    // 20 px above the view the speed does not grow any further: the distance is held at the edge,
    // which gives 12 px and not 13.6.
    anchor->moveTo(viewport->mapToGlobal(QPointF(30, -20)));
    timers.advance(std::chrono::milliseconds(16));
    EXPECT_EQ(bar->value(), still - 12);

    anchor->release();
    EXPECT_FALSE(controller->isAutoScrolling());
    // Releasing must stop the tick timer too, or the view would go on scrolling with no button
    // held.
    EXPECT_EQ(timers.activeTimerCount(), 0);
}

TEST_F(GestureTest, ControllerSelectAllValidationAndShiftAcrossParagraphs)
{
    add(0, QStringLiteral("first one"));
    add(1, QStringLiteral("second one"));
    unbuilt[2] = QStringLiteral("third");
    show();

    // Own selections answer while nothing crosses, in registration order.
    paragraphs[1]->setExternalSelection({{0, 6}});
    EXPECT_EQ(controller->currentSelections(), (SelectionMap{{1, {{0, 6}}}}));
    paragraphs[1]->clearExternalSelection();

    // Shift-click in another paragraph than the anchor's.
    click(0, wordAt(0, 1));
    // The clock moves on, so the next click starts a new sequence.
    clock.setElapsed(2000);
    selectionChanges = 0;
    click(1, wordAt(1, 0), Qt::ShiftModifier);
    // From the anchor word "one" (6..9) to the end of its paragraph, then from the start of the
    // next to the clicked word "second" (0..6).
    EXPECT_EQ(controller->currentSelections(), (SelectionMap{{0, {{6, 9}}}, {1, {{0, 6}}}}));
    EXPECT_EQ(selectionChanges, 1);

    // Select all reaches the paragraph that is not built; an empty map changes nothing.
    EXPECT_FALSE(controller->selectAll({}, {0, 5}, 0));
    const SelectionMap all{{0, {{0, 9}}}, {1, {{0, 10}}}, {2, {{0, 5}}}};
    EXPECT_TRUE(controller->selectAll(all, {0, 5}, 0));
    EXPECT_EQ(controller->currentSelections(), all);
    EXPECT_EQ(paragraphs[1]->selectedRanges(), all[1]);

    // A refused selection is dropped whole and the refusal gets the point.
    std::optional<QPointF> blockedAt;
    controller->onSelectionBlocked = [&](QPointF at) { blockedAt = at; };
    // True from the validator means refused. The current map holds paragraph 2, so the selection
    // is turned down.
    controller->selectionValidator = [](const SelectionMap &map) { return map.contains(2); };
    EXPECT_TRUE(controller->runValidation(controller->currentSelections(), {5, 6}));
    EXPECT_EQ(blockedAt, QPointF(5, 6));
    EXPECT_TRUE(controller->currentSelections().isEmpty());
    EXPECT_FALSE(controller->anchorSegmentIndex());
    // Taken out again, because the next selectAll would bring paragraph 2 back and could be
    // refused.
    controller->selectionValidator = {};

    // A secondary click inside a cross selection opens the menu over it all.
    struct Menu : CrossSegmentMenuPresenter {
        std::vector<CrossSegmentMenuRequest> shown;
        int hidden = 0;
        void show(const CrossSegmentMenuRequest &r) override { shown.push_back(r); }
        void hide() override { ++hidden; }
    } menu;
    controller->contextMenu = &menu;
    controller->selectAll(all, {0, 5}, 0);
    QTest::mouseClick(paragraphs[1], Qt::RightButton, {}, local(paragraphs[1], wordAt(1, 1)));
    ASSERT_EQ(menu.shown.size(), 1u);
    // The menu's text includes "third", which comes from the text provider because that paragraph
    // has no widget.
    EXPECT_EQ(menu.shown.front().text, QStringLiteral("first one second one third"));
    EXPECT_EQ(menu.shown.front().selections, all);
    // Closing the menu through the controller also drops the cross selection it was opened for.
    controller->hideContextMenu();
    EXPECT_EQ(menu.hidden, 1);
    EXPECT_TRUE(controller->currentSelections().isEmpty());
}

TEST_F(GestureTest, SecondaryClicksTable)
{
    struct Row {
        const char *what;
        bool editable;
        Ranges locked;
        Ranges selectionBefore;
        Ranges selectionAfter;
        int wordMenus;
        int lockedAttempts;
        int refusals;
    };
    // Words: keep 0..4 this 5..9 music 10..15
    const Row rows[] = {
        {"a word: selected, word menu", true, {}, {}, {{5, 9}}, 1, 0, 0},
        {"inside the selection: the menu for it all", true, {}, {{0, 9}}, {{0, 9}}, 1, 0, 0},
        {"a music word: no menu, no change", true, {{10, 15}}, {}, {}, 0, 1, 0},
        {"read-only: shake and refusal only", false, {}, {}, {}, 0, 0, 1},
    };
    for (const Row &row : rows) {
        int wordMenus = 0, lockedAttempts = 0, refusals = 0;
        WordSelectableTextConfig config;
        config.isEditable = row.editable;
        config.lockedRanges = row.locked;
        config.onLockedSelectionAttempt = [&](QPointF) { ++lockedAttempts; };
        config.onEditRefused = [&] { ++refusals; };
        // Each row adds a paragraph of its own under the next free index, because editability and
        // locked ranges are part of the config it is built with.
        WordSelectableText &p = add(paragraphs.size(), QStringLiteral("keep this music"), config);
        p.setGestureMenus({[&](QPointF) { ++wordMenus; }, {}, {}});
        show();
        p.setExternalSelection(row.selectionBefore);
        // The locked row aims at "music", word 2, which its range 10..15 covers. The others aim at
        // "this", word 1.
        const int target = row.locked.empty() ? 1 : 2;
        QTest::mouseClick(&p, Qt::RightButton, {}, local(&p, wordAt(p.segmentIndex(), target)));
        EXPECT_EQ(p.selectedRanges(), row.selectionAfter) << row.what;
        EXPECT_EQ(wordMenus, row.wordMenus) << row.what;
        EXPECT_EQ(lockedAttempts, row.lockedAttempts) << row.what;
        EXPECT_EQ(refusals, row.refusals) << row.what;
        EXPECT_EQ(p.shakeRange().has_value(), row.refusals > 0) << row.what;
        if (row.refusals) {
            // The shake ends by a timer on the fake clock, so advancing by its duration is enough
            // and no real time passes.
            timers.advance(WordSelectableText::shakeDuration);
            EXPECT_FALSE(p.shakeRange()) << "the shake ends after 400 ms";
        }
    }
}

TEST_F(GestureTest, AClickOnAnEditAfterALockedGapFindsThatEdit)
{
    // The locked run puts a six-space gap into the drawn text before the
    // edit; the hit test goes through the offset mapping, which knows it.
    std::vector<TextEdit> tapped;
    WordSelectableTextConfig config;
    TextEdit cut;
    cut.segmentIndex = 0;
    // Characters 11..15 of the source text are "that". The position at which it is drawn differs
    // because of the gap before it.
    cut.range = {11, 15};
    cut.deletedText = QStringLiteral("that");
    cut.groupIds = QList<GroupId>{7};
    config.edits = {cut};
    config.lockedRanges = {{0, 5}};
    config.lockedBoundaries = {{5}};
    config.onEditTap = [&](const TextEdit &e) { tapped.push_back(e); };
    WordSelectableText &p = add(0, QStringLiteral("music then that word"), config);
    show();
    const ParagraphTextView &text = p.textView();
    // Fatal, because the next line takes the first deletion range and the first of its rectangles.
    ASSERT_FALSE(text.styled().deletionRanges.empty());
    const QRectF cutBox = text.renderedRangeRects(text.styled().deletionRanges.front())->first;
    click(0, text.mapToGlobal(cutBox.center()));
    ASSERT_EQ(tapped.size(), 1u);
    EXPECT_EQ(tapped.front(), cut);
    EXPECT_TRUE(p.selectedRanges().empty());
    // A press on an edit starts no drag.
    p.pressAt(text.mapToGlobal(cutBox.center()));
    // 40 px would be plenty for a drag that began on an ordinary word.
    p.moveTo(text.mapToGlobal(cutBox.center()) + QPointF(40, 0));
    EXPECT_FALSE(p.isDragging());
}

// A window system hands the second press of a quick pair over as a
// double-click event, without a press: it still counts as the second click.
TEST_F(GestureTest, ADoubleClickEventIsTheSecondPress)
{
    WordSelectableText &p = add(0, kBlocks);
    show();
    clock.setElapsed(10'000);
    const QPointF global = wordAt(0, 4);
    const QPointF at = p.mapFromGlobal(global);
    // Builds the events by hand, so that the paragraph gets exactly this sequence. `buttons` is
    // the state after the event, hence none on a release.
    const auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&p, &event);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    // 100 ms after the first press, within the limit for a second click.
    clock.setElapsed(10'100);
    // No press comes before it, so the paragraph has to count this event itself to reach two and
    // select "epsilon", 24..31.
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    EXPECT_EQ(p.tapCount(), 2);
    EXPECT_EQ(p.selectedRanges(), (Ranges{{24, 31}}));
}

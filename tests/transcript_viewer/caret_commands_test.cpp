// The transcript viewer from the keyboard: caret and extend keys, select
// all, typing over a selection into the correction field, the field's undo
// and Enter, the word menu on a secondary click and its music check.

#include "ui_test_util.h"

#include "fake_viewer_delegate.h"

#include "editor_ui/editor/editor_viewer_commands.h"
#include "editor_ui/runtime/completion.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/selection/correction_field.h"
#include "editor_ui/selection/word_context_menu.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/transcript/transcript_caret_commands.h"
#include "editor_ui/transcript/transcript_utils.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/transcript_viewer_scrolling.h"
#include "editor_ui/transcript/transcript_viewer_actions.h"
#include "editor_ui/views/popover_toolbar.h"
#include "editor_ui/views/vesk_toast.h"

#include "fake_clock.h"
#include "run_task.h"

#include <QScrollBar>
#include <QTest>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::processEventsUntil;

namespace {

// Records the corrections it is sent.
class RecordingDelegate : public FakeViewerDelegate {
public:
    // One entry per replace call, for example "1,2 -> gecko (audio)": the joined state indices,
    // the new text, and the suffix when regenerate was true.
    QStringList replaced;
    // Deletes are recorded; while `deleteGate` is set they wait for it.
    QList<QList<qint64>> deleted;
    // Empty by default, so a delete answers without waiting. A test that wants to look at the
    // viewer while the request is pending stores a Completion here and completes it later.
    std::optional<Completion> deleteGate;
    // What a delete reports back. It is read after the gate opens, so a test may still change it
    // while the request waits.
    bool deleteAnswer = true;
    QCoro::Task<bool> deleteAtIndices(QList<qint64> indices, std::optional<qint64>) override
    {
        // Recorded before the wait, so a test can check that the request arrived while the answer
        // is still held back.
        deleted << indices;
        if (deleteGate) {
            // The coroutine waits on its own copy, so it does not depend on the optional member
            // staying set while it is suspended. The test completes the gate through the member.
            const Completion gate = *deleteGate;
            co_await gate.wait();
        }
        co_return deleteAnswer;
    }
    QList<qint64> clearedBreaks;
    QCoro::Task<void> clearParagraphBreak(qint64 stateIndex) override
    {
        clearedBreaks << stateIndex;
        co_return;
    }
    QCoro::Task<ReplaceOutcome> replaceAtIndices(QList<qint64> indices, QString text, bool regenerate) override
    {
        QStringList ids;
        for (qint64 i : indices)
            ids << QString::number(i);
        replaced << ids.join(',') + " -> " + text + (regenerate ? " (audio)" : "");
        co_return ReplaceOutcome{};
    }
};

// Builds a paragraph whose numbers can be worked out by hand. State indices are index * 10 + w, so
// word 2 of paragraph 2 is 22. Words start 300 ms apart and last 250 ms, so word 2 of paragraph 0
// runs from 600 to 850. The index scheme stays unique only up to ten words a paragraph, and texts
// must not be empty because the end time is read from the last word.
TranscriptSegment paragraphOf(int index, const QStringList &texts)
{
    TranscriptSegment s;
    s.index = index;
    s.startMs = index * 10'000;
    s.speakerId = QStringLiteral("s1");
    for (int w = 0; w < texts.size(); ++w) {
        TranscriptWord word;
        word.text = texts[w];
        word.stateIndex = index * 10 + w;
        word.startMs = s.startMs + w * 300;
        word.endMs = word.startMs + 250;
        // One more than the state index, so unit ids start at 1 and differ from the state index of
        // the same word.
        word.unitId = UnitId(index * 10 + w + 1);
        s.words.append(word);
    }
    // Single spaces between the words; a test that adds a paragraph break must set the text itself
    // to match.
    s.text = QStringList(texts).join(QLatin1Char(' '));
    s.endMs = s.words.last().endMs;
    return s;
}

// Shows three paragraphs in a real viewer driven by a fake clock. Tests act through the caret
// commands, the paragraph widgets or the controller, then compare the short strings from
// describe() and toasts() and the calls kept by the delegate.
class CaretTest : public UiTest {
public:
    void SetUp() override
    {
        UiTest::SetUp();
        ensureSystemUiFont();
        BrandThemePalette::activate(BrandThemePalette::blue());
        // Toast state is static and outlives a test, so it is reset here and again in TearDown to
        // keep one test's toasts out of the next.
        VeskToast::resetForTesting();
        // p0: four words; p1: an imported clip; p2: three words, the middle
        // one pending deletion.
        QList<TranscriptSegment> segments{paragraphOf(0, {"one", "two", "three", "four"}),
                                          paragraphOf(1, {"clip", "audio"}),
                                          paragraphOf(2, {"five", "six", "seven"})};
        segments[1].isImported = true;
        segments[2].words[1].isPendingDelete = true;
        // Set before the viewer is built, so its first render already shows these paragraphs.
        delegate.segments = segments;
        // The viewer and the presenter share one fake clock and timer factory, so a single
        // timers.advance() moves time for both.
        viewer = std::make_unique<EditorTranscriptViewer>(delegate, TranscriptViewerConfig{}, EditorStrings{},
                                                          nullptr, nullptr, KitTime{clock, timers});
        viewer->resize(900, 600);
        presenter = std::make_unique<ToastPresenter>(viewer.get(), ToastPresenterConfig{}, KitTime{clock, timers});
        presenter->makeCurrent();
        viewer->show();
        viewer->setEditorReady(true);
        // Rendering needs the event loop to turn. Tests dereference controller().segment(n) right
        // away, so the last paragraph must exist before a test body starts; the limit here is real
        // time, not fake time.
        ASSERT_TRUE(processEventsUntil(
            [&] { return viewer->isFullyRendered() && viewer->selectionController().segment(2); },
            std::chrono::milliseconds(5000)));
    }
    void TearDown() override
    {
        // The presenter was built on the viewer's raw pointer, so it goes first.
        presenter.reset();
        viewer.reset();
        VeskToast::resetForTesting();
        UiTest::TearDown();
    }

    // Character range covering words first to last of paragraph s, with the end exclusive. In "one
    // two three four", words 1 to 2 give 4 to 13. It reads the rendered segments, so after a data
    // change call it only once the viewer has caught up, and keep the indices within the
    // paragraph, as nothing checks them.
    TextRange range(int s, int first, int last) const
    {
        const auto offsets = computeTranscriptCharOffsets(viewer->renderedSegments()[s].words);
        return {offsets[first].first, offsets[last].second};
    }
    MultiSegmentSelectionController &controller() { return viewer->selectionController(); }
    TranscriptCaretCommands &caret() { return viewer->caret(); }
    // "p<s>:<first>-<last>" per selected paragraph; the caret as "caret p<s>:<w>".
    QString describe()
    {
        QStringList out;
        const SelectionMap map = controller().currentSelections();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            for (const TextRange &r : it.value()) {
                // Turned back into word numbers so that expectations do not depend on character
                // offsets. A range must touch at least one word, as first() and last() are read
                // without a check.
                const QList<int> words = TranscriptUtils::textRangeToWordIndices(
                    viewer->renderedSegments()[it.key()].words, r);
                out << QStringLiteral("p%1:%2-%3").arg(it.key()).arg(words.first()).arg(words.last());
            }
        // The caret is reported only when nothing is selected, so a result starting with "caret"
        // also proves that the selection is empty.
        if (out.isEmpty())
            if (const auto p = caret().anchorWordPosition())
                out << QStringLiteral("caret p%1:%2").arg(p->segment).arg(p->word);
        return out.join(' ');
    }
    // Visible toasts as "title | message"; a toast without a title starts with " | ". Items shown
    // by another kind of view are left out.
    QStringList toasts() const
    {
        QStringList out;
        for (const auto &item : presenter->items())
            if (auto *view = qobject_cast<VeskToastView *>(presenter->viewOf(item)))
                out << view->config().title.value_or(QString()) + " | " + view->config().message;
        return out;
    }
    // Replaces the selection with words first to last of one paragraph and anchors it on the first
    // of them, without going through the mouse.
    void select(int s, int first, int last) { controller().selectAll({{s, {range(s, first, last)}}}, range(s, first, first), s); }

    // The timer factory holds a reference to this clock, so the clock must be declared before it
    // and is destroyed after it.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    RecordingDelegate delegate;
    std::unique_ptr<EditorTranscriptViewer> viewer;
    std::unique_ptr<ToastPresenter> presenter;
};

} // namespace

TEST_F(CaretTest, CaretAndExtendKeysWalkVisibleWordsAcrossParagraphs)
{
    enum Key { left, right, shiftLeft, shiftRight };
    // One scenario: start sets the caret or selection, then the keys are pressed in turn. The list
    // in after needs one entry per key, since it is indexed with the key's position.
    struct Row {
        const char *name;
        std::function<void(CaretTest &)> start;
        std::vector<Key> keys;
        QStringList after; // after each key
    };
    const auto caretAt = [](int s, int w) {
        // A drag start on a single word's range leaves the caret on that word with nothing
        // selected, which is how the tests place a caret without a click.
        return [s, w](CaretTest &t) { t.controller().notifyDragStart(s, t.range(s, w, w)); };
    };
    // In the first row, Right from p0:3 passes over paragraph 1 to p2:0, then over pending word 1
    // to p2:2, and a third Right stays there. In the collapse rows the key does not step further:
    // from words 1 to 2, Left lands on 1 and Right on 2. In the Shift row word 1 stays the fixed
    // end, so the selection goes 1-1, 1-2, 1-1, 0-1, and the last press has no word left to take.
    const Row rows[] = {
        {"Right steps over the imported clip and the pending word, and stops at the end", caretAt(0, 3),
         {right, right, right},
         {"caret p2:0", "caret p2:2", "caret p2:2"}},
        {"Left walks back the same way", caretAt(2, 2), {left, left, left}, {"caret p2:0", "caret p0:3", "caret p0:2"}},
        {"a selection collapses to its first or last word",
         [](CaretTest &t) { t.select(0, 1, 2); }, {left}, {"caret p0:1"}},
        {"a selection collapses to its last word",
         [](CaretTest &t) { t.select(0, 1, 2); }, {right}, {"caret p0:2"}},
        {"Shift+Right selects the caret word, then grows; Shift+Left shrinks it back and then grows left",
         caretAt(0, 1), {shiftRight, shiftRight, shiftLeft, shiftLeft, shiftLeft},
         {"p0:1-1", "p0:1-2", "p0:1-1", "p0:0-1", "p0:0-1"}},
        {"an extended selection leaves the imported clip out", caretAt(0, 3), {shiftRight, shiftRight},
         {"p0:3-3", "p0:3-3 p2:0-0"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one viewer, so the selection and caret of the row before are dropped
        // first.
        controller().hideContextMenu();
        row.start(*this);
        for (size_t i = 0; i < row.keys.size(); ++i) {
            switch (row.keys[i]) {
            case left:
                // The key counts as handled even at the edge of the transcript where the caret
                // cannot move; only a missing caret gives false, as checked after the loop.
                EXPECT_TRUE(caret().handleMoveCaret(-1));
                break;
            case right:
                EXPECT_TRUE(caret().handleMoveCaret(1));
                break;
            case shiftLeft:
                EXPECT_TRUE(caret().handleExtendSelection(-1));
                break;
            case shiftRight:
                EXPECT_TRUE(caret().handleExtendSelection(1));
                break;
            }
            EXPECT_EQ(describe(), row.after[int(i)]) << "after key " << i;
        }
    }
    // Without a caret nothing moves.
    controller().hideContextMenu();
    EXPECT_FALSE(caret().handleMoveCaret(1));
    EXPECT_FALSE(caret().handleExtendSelection(1));
    // Select all takes every paragraph but the imported clip.
    EXPECT_TRUE(caret().handleSelectAllShortcut());
    // The range in p2 runs across pending word 1, which the arrow keys step over.
    EXPECT_EQ(describe(), "p0:0-3 p2:0-2");
}

TEST_F(CaretTest, ACaretMovePlacesThePlayheadAndPublishesTheTimeRange)
{
    std::vector<std::pair<std::optional<qint64>, std::optional<qint64>>> ranges;
    TranscriptViewerConfig config;
    config.onSelectionTimeRange = [&](std::optional<qint64> a, std::optional<qint64> b) { ranges.emplace_back(a, b); };
    viewer->setConfig(config);
    ASSERT_TRUE(processEventsUntil([&] { return viewer->selectionController().segment(2); },
                                   std::chrono::milliseconds(5000)));
    // The caret starts on word 1, so the move below lands on word 2.
    controller().notifyDragStart(0, range(0, 1, 1));
    // Drops the seeks made so far, so the wait below can only be satisfied by the caret move.
    delegate.seeks.clear();
    ASSERT_TRUE(caret().handleMoveCaret(1));
    // The playhead follows the click a frame or two later.
    ASSERT_TRUE(processEventsUntil([&] { return !delegate.seeks.empty(); }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(delegate.seeks.back(), 2);

    ranges.clear();
    ASSERT_TRUE(caret().handleExtendSelection(1));
    ASSERT_FALSE(ranges.empty());
    // The first extension selects the caret's own word: word 2 starts at 2 * 300 = 600 and ends
    // 250 later, at 850.
    EXPECT_EQ(ranges.back(), (std::pair<std::optional<qint64>, std::optional<qint64>>{600, 850}));
    controller().hideContextMenu();
    // Clearing the selection publishes a pair of empty values, so a listener learns that the range
    // is gone.
    EXPECT_EQ(ranges.back(), (std::pair<std::optional<qint64>, std::optional<qint64>>{}));
}

TEST_F(CaretTest, TypingOverASelectionOpensTheCorrectionField)
{
    // Two paragraphs: the toast, no field.
    controller().selectAll({{0, {range(0, 0, 0)}}, {2, {range(2, 0, 0)}}}, range(0, 0, 0), 0);
    // The key is taken although no field opens: the toast is the answer to it.
    EXPECT_TRUE(caret().handleTypedCharacter(QStringLiteral("x")));
    EXPECT_EQ(toasts(), QStringList{"Correct | Select within a single segment to correct"});
    EXPECT_FALSE(caret().hasActiveCorrection());

    // Four words: the word-limit toast, no field.
    presenter->dismissAll(false);
    // toasts() must list only what the next key raises.
    VeskToast::resetForTesting();
    select(0, 0, 3);
    EXPECT_TRUE(caret().handleTypedCharacter(QStringLiteral("x")));
    EXPECT_EQ(toasts(), QStringList{"You can correct up to 3 words | Select no more than three words at a time to make "
                                    "a correction."});
    EXPECT_FALSE(caret().hasActiveCorrection());

    // Nothing selected: the key is not taken.
    controller().hideContextMenu();
    EXPECT_FALSE(caret().handleTypedCharacter(QStringLiteral("x")));

    // Two words: the field opens in their place holding the typed letter.
    select(0, 1, 2);
    ASSERT_TRUE(caret().handleTypedCharacter(QStringLiteral("g")));
    ASSERT_TRUE(caret().hasActiveCorrection());
    EXPECT_EQ(viewer->correctingSegment(), 0);
    WordSelectableText *p = controller().segment(0);
    ASSERT_NE(p->correctionField(), nullptr);
    EXPECT_EQ(p->correctionField()->text(), QStringLiteral("g"));
    // The field is tied to the start of the first replaced word, character 4 of "one two three
    // four".
    EXPECT_EQ(p->correctionOffset(), range(0, 1, 1).start);
    EXPECT_NE(p->correctionToolbar(), nullptr);
    EXPECT_FALSE(caret().handleTypedCharacter(QStringLiteral("h"))) << "the field takes further keys";
    // The field stands where the words were.
    ASSERT_TRUE(processEventsUntil([&] { return p->correctionField()->isVisible(); }, std::chrono::milliseconds(2000)));
    // Measures the character now standing at the field's offset. Its position is mapped from the
    // text view into the paragraph, so that both sides of the comparison use the same coordinates;
    // two pixels of rounding are allowed.
    const auto rects = p->textView().renderedRangeRects({range(0, 1, 1).start, range(0, 1, 1).start + 1});
    ASSERT_TRUE(rects);
    EXPECT_NEAR(p->correctionField()->geometry().left(), p->textView().mapTo(p, rects->first.topLeft().toPoint()).x(),
                2);

    // Typing goes on in the field; Cmd/Ctrl+Z is the field's, not the session's.
    QTest::keyClicks(p->correctionField(), QStringLiteral("ecko"));
    EXPECT_EQ(p->correctionField()->text(), QStringLiteral("gecko"));
    EXPECT_TRUE(caret().handleUndoShortcut());
    // Only a change is checked, because how much typing one undo step takes back is the field's
    // own business.
    EXPECT_NE(p->correctionField()->text(), QStringLiteral("gecko"));
    EXPECT_TRUE(caret().handleRedoShortcut());
    EXPECT_EQ(p->correctionField()->text(), QStringLiteral("gecko"));

    // The refusing keys of the viewer leave the field alone.
    EXPECT_FALSE(viewer->actions().handleBackspaceShortcut());
    EXPECT_FALSE(viewer->actions().handleForwardDeleteShortcut());

    // Enter submits: the viewer sends the correction and the field closes.
    EXPECT_TRUE(caret().handleEnterShortcut());
    EXPECT_FALSE(caret().hasActiveCorrection());
    // 1 and 2 are the state indices of "two" and "three": both words go out as one replacement,
    // with new audio asked for.
    EXPECT_EQ(delegate.replaced, QStringList{"1,2 -> gecko (audio)"});
    EXPECT_TRUE(controller().currentSelections().isEmpty());
    EXPECT_FALSE(caret().handleUndoShortcut()) << "with no field open the session undoes";
}

TEST_F(CaretTest, AScrollClosesTheFieldAndKeepsTheSelection)
{
    QList<TranscriptSegment> many;
    // Forty paragraphs of eight words do not fit into a 600 pixel viewer, so the scroll bar has
    // room to move.
    for (int i = 0; i < 40; ++i)
        many << paragraphOf(i, {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"});
    delegate.segments = many;
    // Changing the delegate's list is not enough; this signal makes the viewer read it again. The
    // new paragraphs arrive through the event loop, hence the wait.
    delegate.dataChanged.add(std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return viewer->renderedSegments().size() == 40 && controller().segment(0); },
                                   std::chrono::milliseconds(5000)));
    select(0, 1, 1);
    ASSERT_TRUE(caret().handleTypedCharacter(QStringLiteral("b")));
    ASSERT_TRUE(caret().hasActiveCorrection());
    // No events are processed between this and the checks below, so the field has to close as part
    // of the scroll itself.
    viewer->list()->verticalScrollBar()->setValue(40);
    EXPECT_FALSE(caret().hasActiveCorrection());
    EXPECT_FALSE(controller().segment(0)->isContextMenuOpen());
    EXPECT_EQ(describe(), "p0:1-1");
}

TEST_F(CaretTest, EscapeOrAClickBesideTheFieldClosesItAndAClickElsewhereEndsTheSelection)
{
    WordSelectableText *p0 = controller().segment(0);
    WordSelectableText *p2 = controller().segment(2);
    // Centre of a word in global coordinates, the form the tap methods take. The paragraph must
    // already be laid out, since the rectangles are used without a check.
    const auto centreOf = [&](WordSelectableText *p, int s, int w) {
        const TextRange r = range(s, w, w);
        const auto rects = p->textView().renderedRangeRects({r.start, r.end});
        return QPointF(p->textView().mapToGlobal(rects->first.center().toPoint()));
    };
    // Selects "two", types over it and reports whether the field is really open. The clock step is
    // fake time, so it costs no waiting.
    const auto open = [&] {
        select(0, 1, 1);
        caret().handleTypedCharacter(QStringLiteral("b"));
        timers.advance(std::chrono::milliseconds(1000)); // no double click with the next tap
        return p0->isCorrecting() && p0->correctionField();
    };
    ASSERT_TRUE(open());
    QTest::keyClick(p0->correctionField(), Qt::Key_Escape);
    EXPECT_FALSE(p0->isCorrecting());
    EXPECT_EQ(describe(), "p0:1-1") << "Escape keeps the selection";

    // Drops the selection left by the case before, so that the next case starts afresh.
    controller().hideContextMenu();
    ASSERT_TRUE(open());
    // Word 3 lies outside the field standing at word 1. This click only closes the field: had it
    // also acted as a normal click, the caret would now be on word 3.
    p0->tapAt(centreOf(p0, 0, 3));
    EXPECT_FALSE(p0->isCorrecting());
    EXPECT_EQ(describe(), "p0:1-1") << "a click beside the field keeps the selection";

    controller().hideContextMenu();
    ASSERT_TRUE(open());
    p2->tapAt(centreOf(p2, 2, 0));
    EXPECT_FALSE(p0->isCorrecting());
    EXPECT_TRUE(p0->selectedRanges().empty()) << "a click in another paragraph ends this one's selection";
}

TEST_F(CaretTest, ASecondaryClickOpensTheWordMenuUnlessTheMusicCheckRefuses)
{
    WordSelectableText *p = controller().segment(0);
    ASSERT_NE(p, nullptr);
    const auto wordCentre = [&](int w) {
        const TextRange r = range(0, w, w);
        const auto rects = p->textView().renderedRangeRects({r.start, r.end});
        return QPointF(p->textView().mapToGlobal(rects->first.center().toPoint()));
    };
    // Nothing was selected before, so the secondary click has to select the word under it as well
    // as open the menu.
    p->secondaryTapAt(wordCentre(1));
    ASSERT_TRUE(p->isContextMenuOpen());
    EXPECT_EQ(describe(), "p0:1-1");
    // Correct opens the field holding the selected word, all of it selected,
    // and the correction bar takes the menu's place.
    auto *bar = p->contextMenuWidget()->findChild<PopoverToolbar *>();
    // The menu's entries are read from the toolbar's configuration and called directly, so the
    // test does not depend on where the buttons are drawn.
    ASSERT_NE(bar, nullptr);
    const auto &items = bar->config().items;
    const auto correct = std::find_if(items.begin(), items.end(),
                                      [](const PopoverToolbarItem &i) { return i.label == QStringLiteral("Correct"); });
    ASSERT_NE(correct, items.end());
    correct->onPressed();
    ASSERT_TRUE(p->isCorrecting());
    EXPECT_EQ(p->correctionField()->text(), QStringLiteral("two"));
    EXPECT_EQ(p->correctionField()->selectedText(), QStringLiteral("two"));
    EXPECT_NE(p->correctionToolbar(), nullptr);
    EXPECT_EQ(p->contextMenuWidget()->findChild<CorrectionToolbar *>(), p->correctionToolbar());
    // This also closes the correction field, because the field's bar sits in the menu's own
    // widget.
    p->hideContextMenu(true);
    EXPECT_FALSE(p->isCorrecting());

    // A menu opened in another paragraph closes this one's.
    p->secondaryTapAt(wordCentre(1));
    ASSERT_TRUE(p->isContextMenuOpen());
    WordSelectableText *other = controller().segment(2);
    const auto r = other->textView().renderedRangeRects({range(2, 0, 0).start, range(2, 0, 0).end});
    other->secondaryTapAt(QPointF(other->textView().mapToGlobal(r->first.center().toPoint())));
    EXPECT_TRUE(other->isContextMenuOpen());
    EXPECT_FALSE(p->isContextMenuOpen());
    // Any later dismissal of every overlay closes it too, keeping the selection.
    OverlayManager::instance().dismissAll();
    EXPECT_FALSE(other->isContextMenuOpen());
    EXPECT_EQ(describe(), "p2:0-0");
    // The dismissal above closed the menu but kept the selection; this call drops the selection
    // too, as the empty result below shows.
    other->hideContextMenu(true);
    EXPECT_FALSE(p->isContextMenuOpen());
    EXPECT_EQ(describe(), "");

    // Words 2 and 3 lie under music: a menu for words 1..2 would cut the run.
    QList<TranscriptSegment> segments = delegate.segments;
    segments[0].words[3].hasMusic = true;
    segments[0].words[2].hasMusic = true;
    delegate.segments = segments;
    delegate.dataChanged.add(std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return viewer->renderedSegments()[0].words[3].hasMusic; },
                                   std::chrono::milliseconds(5000)));
    // Looked up again after the data change, since the earlier pointer need not be the widget now
    // showing the paragraph.
    p = controller().segment(0);
    // A click on a music word opens no menu (the paragraph locks those words).
    p->secondaryTapAt(wordCentre(2));
    EXPECT_FALSE(p->isContextMenuOpen());
    // The menu's check before it opens: a selection that takes part of the
    // run is refused with the music card at the point and cleared.
    presenter->dismissAll(false);
    VeskToast::resetForTesting();
    select(0, 1, 2);
    // True means refused. The music run is words 2 to 3, so a selection of 1 to 2 holds only half
    // of it, while 1 to 3 further down holds all of it and passes.
    EXPECT_TRUE(controller().runValidation({{0, {range(0, 1, 2)}}}, wordCentre(1)));
    EXPECT_NE(viewer->scrolling().musicTooltip(), nullptr);
    EXPECT_TRUE(toasts().isEmpty());
    EXPECT_EQ(describe(), "") << "the refused selection goes";
    EXPECT_FALSE(controller().runValidation({{0, {range(0, 1, 3)}}}, wordCentre(1))) << "the whole run passes";
}

TEST_F(CaretTest, BackspaceOnABlockStartInsideAParagraphRemovesTheBreak)
{
    // "seven" opens a block inside p2: two line feeds stand before it.
    QList<TranscriptSegment> segments = delegate.segments;
    segments[2].words[2].paragraphStart = true;
    // The text has to agree with the flag, because the word offsets and the text are used
    // together: "five six" is 8 characters, two line feeds follow, and "seven" covers 10 to 15.
    segments[2].text = QStringLiteral("five six\n\nseven");
    delegate.segments = segments;
    delegate.dataChanged.add(std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return viewer->renderedSegments()[2].words[2].paragraphStart; },
                                   std::chrono::milliseconds(5000)));
    const TextRange seven = range(2, 2, 2);
    // Guards the test's own setup: if offsets and text disagreed, the caret check at the end would
    // mean nothing.
    ASSERT_EQ(viewer->renderedSegments()[2].text.mid(seven.start, seven.end - seven.start), QStringLiteral("seven"));
    controller().notifyDragStart(2, seven);
    EXPECT_TRUE(viewer->actions().handleBackspaceShortcut());
    // State index of word 2 in paragraph 2: 2 * 10 + 2.
    EXPECT_EQ(delegate.clearedBreaks, QList<qint64>{22});
    // The caret stays on its word, where it stands once one separator goes.
    EXPECT_EQ(controller().anchorRange(), (TextRange{seven.start - 1, seven.end - 1}));
}

namespace {

// The open word menu's bar item or More options entry with this label; false
// when the menu does not offer it.
bool pressWordMenuItem(WordSelectableText &p, const QString &label)
{
    // A paragraph with no open menu has no menu widget; that gives false rather than a crash.
    QWidget *menu = p.contextMenuWidget();
    auto *bar = menu ? menu->findChild<PopoverToolbar *>() : nullptr;
    if (!bar)
        return false;
    for (const PopoverToolbarItem &item : bar->config().items)
        if (item.label == label && item.onPressed) {
            // Copied before the call: the handler may close the menu, and the item belongs to the
            // bar inside it.
            const auto press = item.onPressed;
            press();
            return true;
        }
    return false;
}

} // namespace

// Escape ends a selection made inside one paragraph too: a later click on a
// word of the old selection places the caret there, and Delete removes only
// that word.
TEST_F(CaretTest, EscapeEndsAParagraphsOwnSelectionSoAClickAndDeleteTakeOneWord)
{
    WordSelectableText *p = controller().segment(0);
    const auto wordCentre = [&](int w) {
        const TextRange r = range(0, w, w);
        const auto rects = p->textView().renderedRangeRects({r.start, r.end});
        return QPointF(p->textView().mapToGlobal(rects->first.center().toPoint()));
    };
    // Drag from "two" to "three", then Shift-click "four".
    p->pressAt(wordCentre(1));
    p->moveTo(wordCentre(2));
    p->release();
    // Moves past the double-click time, so the next tap counts as a separate click.
    timers.advance(std::chrono::milliseconds(1000));
    // Extends the dragged selection of words 1 to 2 up to word 3 while its start stays on word 1.
    p->tapAt(wordCentre(3), Qt::ShiftModifier);
    ASSERT_EQ(describe(), "p0:1-3");

    EXPECT_TRUE(runViewerCommand(*viewer, EditorCommand::deselect));
    // The paragraph's own ranges are checked besides the controller's, because this selection was
    // made inside the paragraph and both have to be cleared.
    EXPECT_TRUE(p->selectedRanges().empty()) << "Escape leaves no highlight behind";
    EXPECT_EQ(describe(), "");

    timers.advance(std::chrono::milliseconds(1000));
    p->tapAt(wordCentre(2));
    EXPECT_EQ(describe(), "caret p0:2");
    EXPECT_TRUE(viewer->actions().handleForwardDeleteShortcut());
    QCoreApplication::processEvents();
    // One call whose list holds 2 twice, not two calls. Had the old selection survived, words 1
    // and 3 would have been involved.
    EXPECT_EQ(delegate.deleted, (QList<QList<qint64>>{{2, 2}}));
}

// The menu's Delete goes through the viewer and waits for the session: while
// editing is not allowed it is refused and the menu and selection stay; a
// delete the session applied closes the menu.
TEST_F(CaretTest, TheWordMenusDeleteKeepsMenuAndSelectionUntilTheSessionApplied)
{
    // Secondary-clicks word w and returns the paragraph, looked up anew on each call because the
    // tests change the viewer's configuration in between.
    const auto openMenuOn = [&](int w) {
        WordSelectableText *p = controller().segment(0);
        const TextRange r = range(0, w, w);
        const auto rects = p->textView().renderedRangeRects({r.start, r.end});
        p->secondaryTapAt(QPointF(p->textView().mapToGlobal(rects->first.center().toPoint())));
        return p;
    };
    int refused = 0;
    TranscriptViewerConfig locked;
    locked.editingAllowed = false;
    // Counts the refusals, so the test can tell a refused delete from a press that did nothing.
    locked.onEditRefused = [&refused] { ++refused; };
    viewer->setConfig(locked);
    WordSelectableText *p = openMenuOn(1);
    ASSERT_TRUE(p->isContextMenuOpen());
    ASSERT_TRUE(pressWordMenuItem(*p, QStringLiteral("Delete")));
    // Gives the delete's asynchronous part a chance to run, so that a late close of the menu or a
    // late request would show up in the checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(p->isContextMenuOpen()) << "a refused delete keeps the menu";
    EXPECT_EQ(describe(), "p0:1-1") << "and the selection";
    EXPECT_TRUE(delegate.deleted.isEmpty());

    viewer->setConfig(TranscriptViewerConfig{});
    QCoreApplication::processEvents();
    // From here on the delegate records the delete and then holds its answer, which keeps the
    // request pending for the checks.
    delegate.deleteGate = Completion();
    p = openMenuOn(2);
    ASSERT_TRUE(p->isContextMenuOpen());
    ASSERT_TRUE(pressWordMenuItem(*p, QStringLiteral("Delete")));
    EXPECT_TRUE(p->isContextMenuOpen()) << "open while the session answers";
    EXPECT_EQ(delegate.deleted, (QList<QList<qint64>>{{2, 2}}));
    // Lets the waiting delete return true. The viewer picks that up through the event loop, and
    // only then may the menu and the selection go.
    delegate.deleteGate->complete(QVariant());
    QCoreApplication::processEvents();
    EXPECT_FALSE(p->isContextMenuOpen());
    EXPECT_EQ(describe(), "");
}

// Correct over the three-word limit shows the limit toast and closes the
// menu, clearing the selection.
TEST_F(CaretTest, CorrectOverTheWordLimitShowsItsToastAndClosesTheMenu)
{
    select(0, 0, 3);
    WordSelectableText *p = controller().segment(0);
    // Opens the menu directly over the four selected words; the point only says where it should
    // appear.
    ASSERT_TRUE(p->showContextMenu(p->mapToGlobal(QPointF(5, 5))));
    ASSERT_TRUE(pressWordMenuItem(*p, QStringLiteral("Correct")));
    EXPECT_FALSE(p->isCorrecting());
    EXPECT_FALSE(p->isContextMenuOpen());
    EXPECT_EQ(describe(), "");
    ASSERT_EQ(toasts().size(), 1);
    // Only the end of the text is compared, so the toast's title is not pinned down here.
    EXPECT_TRUE(toasts().front().endsWith(QStringLiteral("Select no more than three words at a time to make a correction.")))
        << toasts().front().toStdString();
}

// A press beside the open word menu closes it and keeps the selection (the
// click itself then acts on the transcript); a press on the menu, or on its
// More options list above it, leaves it open.
TEST_F(CaretTest, APressBesideTheWordMenuClosesItKeepingTheSelection)
{
    WordSelectableText *p = controller().segment(0);
    const TextRange two = range(0, 1, 1);
    // Measured once and used for both clicks on "two"; the text does not change in this test, so
    // the rectangle stays valid.
    const auto rects = p->textView().renderedRangeRects({two.start, two.end});
    p->secondaryTapAt(QPointF(p->textView().mapToGlobal(rects->first.center().toPoint())));
    ASSERT_TRUE(p->isContextMenuOpen());
    QWidget *menu = p->contextMenuWidget();
    // The bar carries a graphics effect until it has been placed, and painting moves that along.
    // Its position is of no use for a press before then.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            viewer->repaint();
            return menu->findChild<PopoverToolbar *>()->graphicsEffect() == nullptr; // placed
        },
        std::chrono::milliseconds(5000)));
    auto *bar = menu->findChild<PopoverToolbar *>();
    // The press is sent to the viewer at the bar's position rather than to the bar, so it passes
    // through the check for presses beside the menu.
    const QPoint onBar = viewer->mapFromGlobal(bar->mapToGlobal(bar->rect().center()));
    QTest::mousePress(viewer.get(), Qt::RightButton, {}, onBar);
    EXPECT_TRUE(p->isContextMenuOpen()) << "a press on the menu is inside it";

    auto *more = menu->findChild<WordMenuMoreTrigger *>();
    ASSERT_NE(more, nullptr);
    more->open();
    ASSERT_TRUE(more->isOpen());
    QWidget *list = nullptr;
    // The list is a separate overlay entry. It is found by ruling out the menu itself and entries
    // that fill the window.
    for (OverlayEntry *entry : OverlayHost::of(viewer.get())->entries())
        if (entry->widget() != menu && !entry->fillsWindow())
            list = entry->widget();
    ASSERT_NE(list, nullptr);
    QTest::mousePress(list, Qt::LeftButton, {}, list->rect().center());
    EXPECT_TRUE(p->isContextMenuOpen()) << "the More options list lies above the menu";
    OverlayManager::instance().dismissAll();
    // Dismissing the overlays closed the menu and the list but left the word selected.
    EXPECT_EQ(describe(), "p0:1-1");

    p->secondaryTapAt(QPointF(p->textView().mapToGlobal(rects->first.center().toPoint())));
    ASSERT_TRUE(p->isContextMenuOpen());
    ASSERT_TRUE(processEventsUntil(
        [&] {
            viewer->repaint();
            // Fetched afresh and checked for null on each pass, since the menu was closed and
            // opened again and the earlier pointer belongs to the first one.
            QWidget *m = p->contextMenuWidget();
            return m && m->findChild<PopoverToolbar *>()->graphicsEffect() == nullptr;
        },
        std::chrono::milliseconds(5000)));
    // Twenty pixels in from the bottom right corner, far from the menu, which opened at a word in
    // the first paragraph.
    QTest::mousePress(viewer.get(), Qt::RightButton, {}, QPoint(viewer->width() - 20, viewer->height() - 20));
    EXPECT_FALSE(p->isContextMenuOpen());
    EXPECT_EQ(describe(), "p0:1-1") << "the selection stays";
}

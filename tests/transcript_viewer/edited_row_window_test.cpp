// A paragraph whose words changed under the same speaker keeps its widget
// and takes the new words; what it then shows and holds must be what a
// paragraph built anew for the same words shows and holds. Each case leaves
// the paragraph in a state through the window (a click, a drag, typing, the
// focus), changes its words as the session would, and compares the row with
// the one the list builds anew in its place. Runs on a real X server (xvfb,
// xcb), as a user's input reaches the paragraph there.

#include "ui_test_util.h"

#include "viewer_window_test.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/selection/multi_segment_selection_controller.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/transcript/silence_chip.h"
#include "editor_ui/transcript/transcript_caret_commands.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_viewer.h"

#include "fake_clock.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <functional>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::processEventsUntil;
using namespace std::chrono_literals;

namespace {

// A silence chip as the user and the paragraph see it.
struct ChipState {
    QRect box; // in the row
    QString label;
    int key = 0;
    bool resizable = false;
    bool opensFromTheParagraph = false; // the paragraph's Adjust finds its counter
    QString tooltip;

    bool operator==(const ChipState &) const = default;
};

// What a row shows and holds, as far as the user or the viewer can tell.
struct RowState {
    QImage drawn;
    int height = 0;
    QString text;
    std::vector<QRectF> words; // each word's box in the row
    std::vector<ChipState> chips;
    std::vector<TextRange> selected;
    std::optional<TextRange> anchor;
    int tapCount = 0;
    bool correcting = false;
    bool menuOpen = false;
    bool focusInRow = false;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    bool registered = false; // the controller finds this row's text under its index
    int silenceOpeners = 0;
    int tapsOfNextClick = 0; // a click that follows at once: one, unless it counts on from an earlier one

    bool operator==(const RowState &) const = default;
};

std::string describe(const RowState &s)
{
    QStringList words;
    for (const QRectF &r : s.words)
        words << QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    QStringList chips;
    for (const ChipState &c : s.chips)
        chips << QStringLiteral("%1 at %2 (%3,%4) resizable %5 opens %6 tooltip '%7'")
                     .arg(c.label)
                     .arg(c.key)
                     .arg(c.box.x())
                     .arg(c.box.y())
                     .arg(c.resizable)
                     .arg(c.opensFromTheParagraph)
                     .arg(c.tooltip);
    QStringList selected;
    for (const TextRange &r : s.selected)
        selected << QStringLiteral("%1-%2").arg(r.start).arg(r.end);
    return QStringLiteral("text '%1' height %2 words [%3] chips [%4] selected [%5] anchor %6 taps %7 correcting %8 "
                          "menu %9 focus %10 cursor %11 registered %12 openers %13 taps of the next click %14")
        .arg(s.text)
        .arg(s.height)
        .arg(words.join(QLatin1String("; ")))
        .arg(chips.join(QLatin1String("; ")))
        .arg(selected.join(QLatin1Char(' ')))
        .arg(s.anchor ? QStringLiteral("%1-%2").arg(s.anchor->start).arg(s.anchor->end) : QStringLiteral("none"))
        .arg(s.tapCount)
        .arg(s.correcting)
        .arg(s.menuOpen)
        .arg(s.focusInRow)
        .arg(int(s.cursor))
        .arg(s.registered)
        .arg(s.silenceOpeners)
        .arg(s.tapsOfNextClick)
        .toStdString();
}

enum class Before { nothing, clickedWord, selectedWords, typedOverSelection, focusOnRow, pointerOnChip };
enum class Edit { deleteWord, deleteAcross, undoDelete, correctWord };

const char *name(Before b)
{
    switch (b) {
    case Before::nothing: return "nothing";
    case Before::clickedWord: return "a clicked word";
    case Before::selectedWords: return "a selection";
    case Before::typedOverSelection: return "an open correction field";
    case Before::focusOnRow: return "the focus on the row";
    case Before::pointerOnChip: return "the pointer on the silence's chip";
    }
    return "";
}

const char *name(Edit e)
{
    switch (e) {
    case Edit::deleteWord: return "delete a word";
    case Edit::deleteAcross: return "delete across the paragraph";
    case Edit::undoDelete: return "undo a delete";
    case Edit::correctWord: return "correct a word";
    }
    return "";
}

// Paragraph 1's words after `edit`, from the paragraphs before it; the later
// paragraphs' state indices follow the words taken out.
QList<TranscriptSegment> edited(QList<TranscriptSegment> segments, Edit edit)
{
    TranscriptSegment &p = segments[1];
    int removed = 0;
    switch (edit) {
    case Edit::deleteWord:
        p.words.removeAt(1);
        removed = 1;
        break;
    case Edit::deleteAcross:
        p.words.remove(1, p.words.size() - 2); // the first and last words stay
        removed = 5;
        break;
    case Edit::undoDelete:
        break; // the caller goes back to the paragraphs before the delete
    case Edit::correctWord:
        p.words[2].text = QStringLiteral("wordy");
        break;
    }
    QStringList texts;
    for (const TranscriptWord &w : p.words)
        texts << w.text;
    p.text = texts.join(QLatin1Char(' '));
    for (int s = 2; s < segments.size(); ++s)
        for (TranscriptWord &w : segments[s].words)
            w.stateIndex -= removed;
    return segments;
}

class EditedRowWindowTest : public ViewerWindowTest {
protected:

    // Three paragraphs of seven words; paragraph 1's words 4 and 5 are
    // silences, one word's width apart: a word deleted or given back before
    // them moves each chip to the other's place.
    static QList<TranscriptSegment> transcript()
    {
        QList<TranscriptSegment> out;
        for (int i = 0; i < 3; ++i)
            out.append(numberedParagraph(i, 7));
        for (int w : {4, 5}) {
            TranscriptWord &silence = out[1].words[w];
            silence.isSilence = true;
            silence.silenceDurationMs = 900 + 100 * w;
        }
        return out;
    }

    void open(QList<TranscriptSegment> segments)
    {
        delegate.segments = std::move(segments);
        makeHost(QSize(900, 600));
        // Time stands still: the undo's highlight looks the same in both rows.
        viewer = new EditorTranscriptViewer(delegate, TranscriptViewerConfig{}, EditorStrings{}, nullptr, host.get(),
                                            KitTime{clock, timers});
        viewer->setGeometry(host->rect());
        ASSERT_NO_FATAL_FAILURE(showHost());
        ASSERT_TRUE(processEventsUntil([&] { return row() && row()->isVisible() && chip(); }, 5000ms));
        QTest::mouseMove(window(), QPoint(host->width() - 5, host->height() - 5));
        settle();
    }

    QWindow *window() const { return host->windowHandle(); }
    TranscriptParagraphItem *row() const { return viewer ? viewer->item(1) : nullptr; }
    WordSelectableText *text() const { return row() ? row()->selectableText() : nullptr; }
    TranscriptSilenceMarker *chip() const { return row() ? row()->findChild<TranscriptSilenceMarker *>() : nullptr; }
    static void settle() { QTest::qWait(20); }

    // The centre of word `w` of paragraph 1 in window coordinates.
    QPoint wordCentre(int w) const
    {
        const ParagraphTextView &view = text()->textView();
        const std::optional<QRectF> box = view.wordRenderedRect(text()->config().wordBoundaries.at(size_t(w)));
        return box ? view.mapTo(host.get(), box->center().toPoint()) : QPoint();
    }

    void dragAcrossWords(int first, int last)
    {
        const QPoint from = wordCentre(first);
        const QPoint to = wordCentre(last);
        QTest::mousePress(window(), Qt::LeftButton, {}, from);
        for (int step = 1; step <= 10; ++step) {
            QTest::mouseMove(window(), from + (to - from) * step / 10);
            QApplication::processEvents();
        }
        QTest::mouseRelease(window(), Qt::LeftButton, {}, to);
        settle();
        ASSERT_FALSE(text()->selectedRanges().empty());
    }

    void leaveIn(Before before)
    {
        switch (before) {
        case Before::nothing:
            break;
        case Before::clickedWord:
            QTest::mouseClick(window(), Qt::LeftButton, {}, wordCentre(2));
            settle();
            break;
        case Before::selectedWords:
            dragAcrossWords(0, 3);
            break;
        case Before::typedOverSelection:
            dragAcrossWords(2, 3);
            ASSERT_TRUE(viewer->caret().handleTypedCharacter(QStringLiteral("x")));
            ASSERT_TRUE(processEventsUntil([&] { return text()->isCorrecting(); }, 3000ms));
            break;
        case Before::focusOnRow:
            row()->speakerButton()->setFocusPolicy(Qt::StrongFocus);
            row()->speakerButton()->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(processEventsUntil([&] { return row()->speakerButton()->hasFocus(); }, 3000ms));
            break;
        case Before::pointerOnChip:
            QTest::mouseMove(window(), chip()->mapTo(host.get(), chip()->rect().center()));
            ASSERT_TRUE(processEventsUntil([&] { return !chip()->isAtRest(); }, 3000ms));
            break;
        }
    }

    RowState stateOf(TranscriptParagraphItem *item) const
    {
        RowState s;
        WordSelectableText *t = item->selectableText();
        s.drawn = item->grab().toImage();
        s.height = viewer->list()->rowRect(1).height();
        s.text = t->segmentText();
        const ParagraphTextView &view = t->textView();
        for (const TextRange &range : t->config().wordBoundaries)
            if (const std::optional<QRectF> box = view.wordRenderedRect(range))
                s.words.push_back(box->translated(view.mapTo(item, QPoint())));
        for (const TranscriptSilenceMarker *c : item->findChildren<TranscriptSilenceMarker *>())
            s.chips.push_back({QRect(c->mapTo(item, QPoint()), c->size()), c->label(), c->config().textOffset,
                               c->isResizable(), bool(t->silenceAdjustScope().opener(c->config().textOffset)),
                               c->tooltipText()});
        s.selected = t->selectedRanges();
        s.anchor = t->anchorRange();
        s.tapCount = t->tapCount();
        s.correcting = t->isCorrecting();
        s.menuOpen = t->isContextMenuOpen();
        const QWidget *focus = QApplication::focusWidget();
        s.focusInRow = focus && (focus == item || item->isAncestorOf(focus));
        s.cursor = t->cursor().shape();
        s.registered = viewer->selectionController().segment(1) == t;
        s.silenceOpeners = t->silenceAdjustScope().count();
        return s;
    }

    // The state, then a click on word 2 (or the last) with no time passing since.
    RowState stateAndNextClick()
    {
        RowState s = stateOf(row());
        const int words = int(text()->config().wordBoundaries.size());
        QTest::mouseClick(window(), Qt::LeftButton, {}, wordCentre(std::min(2, words - 1)));
        settle();
        s.tapsOfNextClick = text()->tapCount();
        return s;
    }

    FakeClock clock;
    FakeTimerFactory timers{clock};
};

TEST_F(EditedRowWindowTest, AParagraphThatTookNewWordsShowsWhatOneBuiltAnewShows)
{
    // A row that keeps its widget keeps its chips too, at rest, for the
    // silences that stay.
    struct Case {
        Before before;
        Edit edit;
        bool keepsItsWidget;
    };
    const Case cases[] = {
        {Before::nothing, Edit::deleteWord, true},
        {Before::nothing, Edit::deleteAcross, true},
        {Before::nothing, Edit::undoDelete, true},
        {Before::nothing, Edit::correctWord, true},
        {Before::clickedWord, Edit::deleteWord, true},
        {Before::clickedWord, Edit::undoDelete, true},
        {Before::selectedWords, Edit::deleteAcross, true},
        {Before::selectedWords, Edit::correctWord, true},
        // The reload closes the field first (the words under it changed).
        {Before::typedOverSelection, Edit::correctWord, true},
        {Before::typedOverSelection, Edit::deleteWord, true},
        {Before::focusOnRow, Edit::deleteWord, false},
        {Before::focusOnRow, Edit::undoDelete, false},
        {Before::pointerOnChip, Edit::deleteWord, false},
        {Before::pointerOnChip, Edit::correctWord, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(name(c.before)) + ", then " + name(c.edit));
        const QList<TranscriptSegment> start = transcript();
        const bool undo = c.edit == Edit::undoDelete;
        ASSERT_NO_FATAL_FAILURE(open(undo ? edited(start, Edit::deleteWord) : start));
        ASSERT_NO_FATAL_FAILURE(leaveIn(c.before));
        const QPointer<TranscriptParagraphItem> before = row();
        QPointer<TranscriptSilenceMarker> oldChip = chip();

        const QList<TranscriptSegment> next = undo ? start : edited(start, c.edit);
        delegate.segments = next;
        delegate.dataChanged.add(undo ? std::optional(UndoRedoEventType::undo) : std::nullopt);
        ASSERT_TRUE(processEventsUntil([&] { return text() && text()->segmentText() == next[1].text; }, 5000ms));
        settle();
        EXPECT_EQ(row() == before.data(), c.keepsItsWidget);
        // (Closing the correction field built the chips again already.)
        const bool chipStays = c.edit != Edit::deleteAcross && c.before != Before::typedOverSelection;
        EXPECT_EQ(bool(oldChip), c.keepsItsWidget && chipStays);
        const RowState taken = stateAndNextClick();

        // The same row built anew in its place, from the same state.
        viewer->list()->rebuildRows({1});
        ASSERT_TRUE(processEventsUntil([&] { return row() && row() != before.data() && row()->isVisible(); }, 3000ms));
        settle();
        const RowState fresh = stateAndNextClick();
        EXPECT_TRUE(taken == fresh) << "taken: " << describe(taken) << "\nfresh: " << describe(fresh);
        EXPECT_FALSE(taken.drawn.isNull());
        EXPECT_EQ(taken.words.size(), next[1].words.size());

        viewer = nullptr;
        host.reset();
        theme.reset();
        QTest::qWait(0);
    }
}

} // namespace

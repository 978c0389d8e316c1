// The words in view stay where they are on screen when the transcript
// changes above them or in the paragraph at the top of the view. The user
// has dragged the scroll bar far down a long transcript, so most paragraphs
// above the view were never built and count with the mean height of those
// measured; an edit that changes a paragraph's number of lines changes its
// height and that mean. Runs on a real X server (xvfb, xcb): the drag goes to
// the top-level window and Qt's hit testing finds the scroll bar.

#include "ui_test_util.h"

#include "viewer_window_test.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/virtual_list.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_viewer.h"

#include "fake_clock.h"

#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <map>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::processEventsUntil;
using namespace std::chrono_literals;

namespace {

// Which paragraph changes, relative to the one at the top of the view.
enum class Change {
    shortenBelowTop,   // a paragraph further down in the view loses most of its words
    shortenJustAbove,  // the paragraph just above the view (built, out of sight)
    shortenFarAbove,   // one near the start, measured when the transcript opened
    shortenTopRowEnd,  // the paragraph at the top loses its last words
    undoJustAbove,     // the words taken from the paragraph above come back
    largerText,        // the text size changes
    // Whole paragraphs above the view come or go: the one at the top takes
    // another index.
    removeJustAbove,   // every word of the paragraph just above deleted
    undoRemoveAbove,   // that delete undone: the paragraph comes back
    splitFarAbove,     // the second half of a paragraph near the start given another speaker
    joinAbove,         // a delete across the border of two paragraphs above joins them
};

const char *nameOf(Change c)
{
    switch (c) {
    case Change::shortenBelowTop: return "a paragraph below the top one shortened";
    case Change::shortenJustAbove: return "the paragraph just above the view shortened";
    case Change::shortenFarAbove: return "a paragraph near the start shortened";
    case Change::shortenTopRowEnd: return "the top paragraph's last words deleted";
    case Change::undoJustAbove: return "a delete above the view undone";
    case Change::largerText: return "a larger text";
    case Change::removeJustAbove: return "the paragraph just above the view deleted";
    case Change::undoRemoveAbove: return "a paragraph deleted above the view brought back by undo";
    case Change::splitFarAbove: return "a paragraph near the start split by a speaker change";
    case Change::joinAbove: return "two paragraphs above joined by a delete across their border";
    }
    return "";
}

// Paragraphs of uneven length, each of two lines or more at the window's width.
QList<TranscriptSegment> longTranscript()
{
    QList<TranscriptSegment> out;
    for (int i = 0; i < 400; ++i)
        out.append(numberedParagraph(i, 20 + (i * 37) % 70));
    return out;
}

// The paragraph's text from its words.
void retext(TranscriptSegment &p)
{
    QStringList texts;
    for (const TranscriptWord &w : p.words)
        texts << w.text;
    p.text = texts.join(QLatin1Char(' '));
}

// The paragraphs numbered by their place, as the session reports them.
QList<TranscriptSegment> renumbered(QList<TranscriptSegment> segments)
{
    for (int i = 0; i < segments.size(); ++i)
        segments[i].index = i;
    return segments;
}

// Paragraph `index` keeps only its first `keep` words.
QList<TranscriptSegment> shortenedAt(QList<TranscriptSegment> segments, int index, int keep)
{
    TranscriptSegment &p = segments[index];
    p.words.resize(keep);
    retext(p);
    return segments;
}

// Paragraph `index` has lost every word: the session no longer reports it.
QList<TranscriptSegment> removedAt(QList<TranscriptSegment> segments, int index)
{
    segments.removeAt(index);
    return renumbered(std::move(segments));
}

// The words of paragraph `index` from its middle on given to another
// speaker: a paragraph of their own after it.
QList<TranscriptSegment> splitAt(QList<TranscriptSegment> segments, int index)
{
    TranscriptSegment first = segments[index];
    TranscriptSegment second = first;
    const qsizetype half = first.words.size() / 2;
    first.words.resize(half);
    second.words.remove(0, half);
    second.speakerId = QStringLiteral("s2");
    second.startMs = second.words.first().startMs;
    retext(first);
    retext(second);
    segments[index] = first;
    segments.insert(index + 1, second);
    return renumbered(std::move(segments));
}

// The last words of paragraph `index` and the first of the next one
// deleted: what is left of the next one joins it.
QList<TranscriptSegment> joinedAt(QList<TranscriptSegment> segments, int index)
{
    TranscriptSegment &p = segments[index];
    p.words.resize(p.words.size() - 2);
    p.words.append(segments[index + 1].words.mid(2));
    retext(p);
    segments.removeAt(index + 1);
    return renumbered(std::move(segments));
}

class ViewStaysWindowTest : public ViewerWindowTest {
protected:
    void open(QList<TranscriptSegment> segments)
    {
        delegate.segments = std::move(segments);
        makeHost(QSize(900, 600));
        viewer = new EditorTranscriptViewer(delegate, TranscriptViewerConfig{}, EditorStrings{}, nullptr, host.get(),
                                            KitTime{clock, timers});
        viewer->setGeometry(host->rect());
        ASSERT_NO_FATAL_FAILURE(showHost());
        ASSERT_TRUE(processEventsUntil(
            [&] { return viewer->renderedCount() == delegate.segments.size() && viewer->item(0); }, 5000ms));
        settle();
    }

    QWindow *window() const { return host->windowHandle(); }
    VirtualList *list() const { return viewer->list(); }

    // Until the rows around the view are all built and placed.
    void settle() const
    {
        ASSERT_TRUE(processEventsUntil([&] { return list()->deferredRowCount() == 0; }, 5000ms));
        QTest::qWait(20);
    }

    // The scroll bar's handle dragged down to `fraction` of the groove.
    void dragScrollBar(double fraction)
    {
        QScrollBar *bar = list()->verticalScrollBar();
        ASSERT_TRUE(bar->isVisible());
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        option.upsideDown = bar->invertedAppearance();
        const QRect handle =
            bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
        const QPoint from = bar->mapTo(host.get(), handle.center());
        const QPoint to = from + QPoint(0, int((bar->height() - handle.height()) * fraction));
        // One quick move: the rows on the way are never built.
        QTest::mousePress(window(), Qt::LeftButton, {}, from);
        QTest::mouseMove(window(), to);
        QApplication::processEvents();
        QTest::mouseRelease(window(), Qt::LeftButton, {}, to);
        settle();
    }

    // The paragraph whose box holds the view's top edge.
    int topRow() const
    {
        for (int index : list()->builtRows()) {
            const QWidget *row = list()->rowWidget(index);
            if (row->isVisible() && row->geometry().top() <= 0 && row->geometry().bottom() >= 0)
                return index;
        }
        return -1;
    }

    // Where paragraph `index` starts in the window, as drawn.
    int screenTop(int index) const
    {
        const TranscriptParagraphItem *row = viewer->item(index);
        return row && row->isVisible() ? row->mapTo(host.get(), QPoint()).y() : INT_MIN;
    }

    int viewTop() const { return list()->viewport()->mapTo(host.get(), QPoint()).y(); }

    // Where the word of unit `unit` is drawn in the window (the top of its
    // line), wherever it is now; INT_MIN when not on screen.
    int wordScreenTop(UnitId unit) const
    {
        const QList<TranscriptSegment> &shown = viewer->renderedSegments();
        for (int i = 0; i < shown.size(); ++i) {
            const QList<TranscriptWord> &words = shown[i].words;
            for (qsizetype w = 0; w < words.size(); ++w) {
                if (words[w].unitId != unit)
                    continue;
                const TranscriptParagraphItem *row = viewer->item(i);
                if (!row || !row->isVisible())
                    return INT_MIN;
                const ParagraphTextView &text = row->selectableText()->textView();
                const std::pair<int, int> chars = computeTranscriptCharOffsets(words)[w];
                const std::optional<QRectF> box = text.wordRenderedRect({chars.first, chars.second});
                return box ? text.mapTo(host.get(), box->topLeft().toPoint()).y() : INT_MIN;
            }
        }
        return INT_MIN;
    }

    // The first word of paragraph `index` from word `from` on whose line is
    // wholly in view.
    std::optional<UnitId> firstWordInView(int index, int from) const
    {
        const QList<TranscriptWord> &words = viewer->renderedSegments()[index].words;
        for (qsizetype w = from; w < words.size(); ++w)
            if (const int y = wordScreenTop(*words[w].unitId); y != INT_MIN && y >= viewTop())
                return words[w].unitId;
        return std::nullopt;
    }

    void reload(QList<TranscriptSegment> segments, std::optional<UndoRedoEventType> event)
    {
        QStringList expected;
        for (const TranscriptSegment &s : segments)
            expected << s.text;
        delegate.segments = std::move(segments);
        delegate.dataChanged.add(event);
        const auto shown = [&] {
            QStringList texts;
            for (const TranscriptSegment &s : viewer->renderedSegments())
                texts << s.text;
            return texts;
        };
        ASSERT_TRUE(processEventsUntil([&] { return shown() == expected; }, 5000ms));
        settle();
    }

    FakeClock clock;
    FakeTimerFactory timers{clock};
};

TEST_F(ViewStaysWindowTest, TheParagraphAtTheTopStaysOnScreenWhenTheTranscriptChanges)
{
    // A larger text lays every paragraph out anew, the one at the top too:
    // that one keeps its top where it was. When paragraphs above come or go,
    // the one at the top stays on screen under its new index.
    for (Change edit : {Change::shortenBelowTop, Change::shortenJustAbove, Change::shortenFarAbove,
                        Change::shortenTopRowEnd, Change::undoJustAbove, Change::largerText,
                        Change::removeJustAbove, Change::undoRemoveAbove, Change::splitFarAbove,
                        Change::joinAbove}) {
        SCOPED_TRACE(nameOf(edit));
        const QList<TranscriptSegment> start = longTranscript();
        ASSERT_NO_FATAL_FAILURE(open(start));
        ASSERT_NO_FATAL_FAILURE(dragScrollBar(0.6));
        const int top = topRow();
        ASSERT_GT(top, 100);
        // Many paragraphs above the view were never built nor measured.
        int unmeasuredAbove = 0;
        for (int i = 0; i < top; ++i)
            unmeasuredAbove += list()->isMeasured(i) ? 0 : 1;
        ASSERT_GT(unmeasuredAbove, top / 2);
        ASSERT_GT(list()->scrollOffset(), list()->rowRect(top - 1).bottom()); // the one above is out of sight
        if (edit == Change::undoJustAbove) {
            // The delete first, then its undo: the paragraph above grows again.
            ASSERT_NO_FATAL_FAILURE(reload(shortenedAt(start, top - 1, 2), std::nullopt));
        }
        // The paragraph at the top before the change, and its index after it.
        int shown = top;
        if (edit == Change::undoRemoveAbove) {
            // The delete first, then its undo: the paragraph above comes back.
            ASSERT_NO_FATAL_FAILURE(reload(removedAt(start, top - 1), std::nullopt));
            shown = topRow();
            ASSERT_GT(shown, 100);
        }
        const std::optional<UnitId> shownFirst = viewer->renderedSegments()[shown].words.first().unitId;
        int shownAfter = shown;
        const int before = screenTop(shown);
        const int wordsBefore = int(start[top].words.size());
        switch (edit) {
        case Change::shortenBelowTop: {
            // The longest one in view: forgotten, its height leaves the mean.
            int longest = top + 1;
            for (int i = top + 1; screenTop(i) != INT_MIN && screenTop(i) < host->height(); ++i)
                if (start[i].words.size() > start[longest].words.size())
                    longest = i;
            ASSERT_NO_FATAL_FAILURE(reload(shortenedAt(start, longest, 2), std::nullopt));
            break;
        }
        case Change::shortenJustAbove:
            ASSERT_NO_FATAL_FAILURE(reload(shortenedAt(start, top - 1, 2), std::nullopt));
            break;
        case Change::shortenFarAbove:
            ASSERT_TRUE(list()->isMeasured(3));
            ASSERT_EQ(list()->rowWidget(3), nullptr);
            ASSERT_NO_FATAL_FAILURE(reload(shortenedAt(start, 3, 2), std::nullopt));
            break;
        case Change::shortenTopRowEnd:
            ASSERT_NO_FATAL_FAILURE(reload(shortenedAt(start, top, std::max(2, wordsBefore / 3)), std::nullopt));
            break;
        case Change::undoJustAbove:
            ASSERT_NO_FATAL_FAILURE(reload(start, UndoRedoEventType::undo));
            break;
        case Change::largerText: {
            TranscriptViewerConfig config = viewer->config();
            config.textScale = 1.3;
            viewer->setConfig(config);
            ASSERT_NO_FATAL_FAILURE(settle());
            break;
        }
        case Change::removeJustAbove:
            ASSERT_NO_FATAL_FAILURE(reload(removedAt(start, top - 1), std::nullopt));
            shownAfter = top - 1;
            break;
        case Change::undoRemoveAbove:
            ASSERT_NO_FATAL_FAILURE(reload(start, UndoRedoEventType::undo));
            shownAfter = shown + (shown >= top - 1 ? 1 : 0);
            break;
        case Change::splitFarAbove:
            ASSERT_TRUE(list()->isMeasured(3));
            ASSERT_NO_FATAL_FAILURE(reload(splitAt(start, 3), std::nullopt));
            shownAfter = top + 1;
            break;
        case Change::joinAbove:
            ASSERT_NO_FATAL_FAILURE(reload(joinedAt(start, top - 3), std::nullopt));
            shownAfter = top - 1;
            break;
        }
        ASSERT_EQ(viewer->renderedSegments()[shownAfter].words.first().unitId, shownFirst);
        EXPECT_EQ(topRow(), shownAfter);
        EXPECT_NEAR(screenTop(shownAfter), before, 1);

        viewer = nullptr;
        host.reset();
        theme.reset();
        QTest::qWait(0);
    }
}

TEST_F(ViewStaysWindowTest, MeasuredParagraphsKeepTheirHeightsWhenParagraphsAboveComeOrGo)
{
    // Paragraphs come or go above the view: the others keep the heights
    // they were measured at under their new indices, in view or not, and are
    // not measured again.
    enum class Edit { removeJustAbove, removeNearStart, undoRemoveAbove };
    for (Edit edit : {Edit::removeJustAbove, Edit::removeNearStart, Edit::undoRemoveAbove}) {
        SCOPED_TRACE(int(edit));
        const QList<TranscriptSegment> start = longTranscript();
        ASSERT_NO_FATAL_FAILURE(open(start));
        ASSERT_NO_FATAL_FAILURE(dragScrollBar(0.6));
        const int top = topRow();
        ASSERT_GT(top, 100);
        // The height of every paragraph measured, by its first unit.
        const auto measured = [&] {
            std::map<UnitId, int> out;
            const QList<TranscriptSegment> &shown = viewer->renderedSegments();
            for (int i = 0; i < shown.size(); ++i)
                if (list()->isMeasured(i))
                    out[*shown[i].words.first().unitId] = list()->rowRect(i).height();
            return out;
        };
        if (edit == Edit::undoRemoveAbove) {
            ASSERT_NO_FATAL_FAILURE(reload(removedAt(start, top - 1), std::nullopt));
        }
        const std::map<UnitId, int> before = measured();
        const int gone = edit == Edit::removeNearStart ? 3 : top - 1;
        ASSERT_TRUE(list()->isMeasured(gone));
        ASSERT_GT(std::count_if(before.begin(), before.end(),
                                [&](const auto &h) { return h.first > *start[top + 12].words.first().unitId; }),
                  0)
            << "measured paragraphs out of sight below the view";
        if (edit == Edit::undoRemoveAbove) {
            ASSERT_NO_FATAL_FAILURE(reload(start, UndoRedoEventType::undo));
        } else {
            ASSERT_NO_FATAL_FAILURE(reload(removedAt(start, gone), std::nullopt));
        }
        const std::map<UnitId, int> after = measured();
        for (const auto &[unit, height] : before) {
            if (edit != Edit::undoRemoveAbove && unit == *start[gone].words.first().unitId)
                continue;
            const auto it = after.find(unit);
            ASSERT_NE(it, after.end()) << "the paragraph of unit " << unit << " lost its height";
            EXPECT_EQ(it->second, height) << unit;
        }

        viewer = nullptr;
        host.reset();
        theme.reset();
        QTest::qWait(0);
    }
}

// Which change takes the paragraph at the top of the view into another one,
// or its first words away, while paragraphs above come or go.
enum class TopChange {
    joinsAbove,         // the break between it and the one above removed: its words join that one
    joinsAcrossDelete,  // a delete across that break: what is left of it joins the one above
    firstWordsAndAbove, // a delete from the start of the one above into its first words
    splitsAgain,        // the joined paragraph split again, the view on the words that split off
};

const char *nameOf(TopChange c)
{
    switch (c) {
    case TopChange::joinsAbove: return "the top paragraph joined to the one above";
    case TopChange::joinsAcrossDelete: return "the top paragraph joined to the one above by a delete across the break";
    case TopChange::firstWordsAndAbove: return "the paragraph above and the top one's first words deleted";
    case TopChange::splitsAgain: return "a joined paragraph split again, the view on the part that split off";
    }
    return "";
}

TEST_F(ViewStaysWindowTest, TheLineAtTheTopStaysWhenItsParagraphJoinsAnotherOrLosesItsFirstWords)
{
    // The paragraph at the top is no longer the paragraph it was: the line
    // the user was reading stays where it was, in whichever paragraph its
    // words lie now.
    for (TopChange edit : {TopChange::joinsAbove, TopChange::joinsAcrossDelete, TopChange::firstWordsAndAbove,
                           TopChange::splitsAgain}) {
        SCOPED_TRACE(nameOf(edit));
        const QList<TranscriptSegment> start = longTranscript();
        ASSERT_NO_FATAL_FAILURE(open(start));
        ASSERT_NO_FATAL_FAILURE(dragScrollBar(0.6));
        const int top = topRow();
        ASSERT_GT(top, 100);
        QList<TranscriptSegment> after;
        switch (edit) {
        case TopChange::joinsAbove: {
            after = start;
            after[top - 1].words.append(after[top].words);
            retext(after[top - 1]);
            after.removeAt(top);
            after = renumbered(after);
            break;
        }
        case TopChange::joinsAcrossDelete:
            after = joinedAt(start, top - 1);
            break;
        case TopChange::firstWordsAndAbove:
            after = start;
            after[top].words.remove(0, 3);
            retext(after[top]);
            after = removedAt(after, top - 1);
            break;
        case TopChange::splitsAgain: {
            // Joined first; then scrolled so that the first line wholly in
            // view holds only words of the part that splits off.
            ASSERT_NO_FATAL_FAILURE(reload(joinedAt(start, top - 1), std::nullopt));
            const QList<TranscriptWord> &joined = viewer->renderedSegments()[top - 1].words;
            const qsizetype seam = start[top - 1].words.size() - 2;
            const int seamLine = wordScreenTop(*joined[seam].unitId);
            ASSERT_NE(seamLine, INT_MIN);
            qsizetype next = seam;
            while (next < joined.size() && wordScreenTop(*joined[next].unitId) <= seamLine)
                ++next;
            ASSERT_LT(next, joined.size());
            QScrollBar *bar = list()->verticalScrollBar();
            bar->setValue(bar->value() + wordScreenTop(*joined[next].unitId) - viewTop() - 4);
            ASSERT_NO_FATAL_FAILURE(settle());
            ASSERT_EQ(topRow(), top - 1);
            after = start;
            break;
        }
        }
        // A word the change keeps, on the first line wholly in view.
        const int readIn = topRow();
        const std::optional<UnitId> read = firstWordInView(readIn, edit == TopChange::splitsAgain ? 0 : 3);
        ASSERT_TRUE(read);
        if (edit == TopChange::splitsAgain) {
            ASSERT_TRUE(std::any_of(start[top].words.begin(), start[top].words.end(),
                                    [&](const TranscriptWord &w) { return w.unitId == read; }));
        }
        const int before = wordScreenTop(*read);
        ASSERT_LT(before, host->height() / 2);
        ASSERT_NO_FATAL_FAILURE(reload(after, std::nullopt));
        EXPECT_NEAR(wordScreenTop(*read), before, 1) << "moved by " << wordScreenTop(*read) - before << " px";

        viewer = nullptr;
        host.reset();
        theme.reset();
        QTest::qWait(0);
    }
}

} // namespace

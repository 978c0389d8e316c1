// Where the transcript stands in a real window when the playhead moves
// without the user scrolling: a recording opened again shows its played
// word, a selection made with the pointer leaves the text under the
// pointer, and the timeline's "0:00" stays readable under the playhead.

#include "transcript_window_fixture.h"

#include "app/state/recording/session_playback.h"
#include "editor_ui/timeline/timeline_geometry.h"

#include <QScrollBar>

namespace corvane::testing {
namespace {

class TranscriptScrollWindow : public LongTranscriptWindowTest {
protected:
    QScrollBar *listBar() const { return viewer()->list()->verticalScrollBar(); }
    int listOffset() const { return listBar()->value(); }
    QRect viewportBox() const
    {
        const QWidget *viewport = viewer()->list()->viewport();
        return toWindow(viewport, QRectF(viewport->rect()));
    }
    // The first spoken word's state index in paragraph `index`.
    qint64 firstStateIndex(int index) const
    {
        for (const ui::TranscriptWord &w : viewer()->renderedSegments()[index].words)
            if (!w.isSilence && w.stateIndex >= 0)
                return w.stateIndex;
        return -1;
    }
    // Scrolls the list so that paragraph `index` starts `above` px above the
    // view's top, and lets every suppression of a user scroll run out.
    void scrollParagraphAboveTop(int index, int above)
    {
        QWidget *row = viewer()->list()->rowWidget(index);
        ASSERT_TRUE(row);
        const int top = row->mapTo(viewer()->list()->viewport(), QPoint(0, 0)).y() + listOffset();
        const int text = paragraph(index)->mapTo(row, QPoint(0, 0)).y();
        listBar()->setValue(top + text + above);
        settle(12);
        ASSERT_EQ(listOffset(), top + text + above) << "the list does not scroll that far";
    }
};

// Opened again with the playhead near the end, the transcript shows the
// paragraph being played instead of the first one.
TEST_F(TranscriptScrollWindow, AReopenedRecordingShowsThePlayedWord)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ASSERT_GT(listBar()->maximum(), 300) << "the transcript is longer than its view";
    const int count = int(viewer()->renderedSegments().size());
    ASSERT_GE(count, 6);
    const int late = count - 2;
    const qint64 played = firstStateIndex(late);
    ASSERT_GE(played, 0);
    runTask(session->goToStateIndex(int(played)));
    settle(12);
    ASSERT_EQ(session->state().currentStateIndex.value_or(-1), int(played));

    ASSERT_NO_FATAL_FAILURE(reopenEditor());
    ASSERT_EQ(firstStateIndex(late), played) << "the paragraphs are not the same after opening again";
    const auto inView = [&] {
        const ui::WordSelectableText *text = paragraph(late);
        if (!text)
            return false;
        const QRect box = toWindow(text, QRectF(text->rect()));
        return viewportBox().contains(QPoint(box.left() + 4, box.top() + 4));
    };
    EXPECT_TRUE(waitFor(inView, 5s)) << "the played paragraph is out of view; the list stands at " << listOffset();
    EXPECT_GT(listOffset(), 100) << "the transcript opened at its top";
    saveShot(QStringLiteral("reopened_at_played_word"));
    expectDrawnFaithfully(QStringLiteral("opened again at the played word"));
}

// A triple click on a paragraph whose start is above the view, and a
// Shift-click that extends a selection begun above the view, move the
// playhead to the selection's start without scrolling the transcript: the
// clicked word stays under the pointer.
TEST_F(TranscriptScrollWindow, ASelectionMadeWithThePointerLeavesTheTextUnderThePointer)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ASSERT_GT(listBar()->maximum(), 300);

    // Triple click on the visible part of paragraph 4, whose first line
    // starts 8 px above the view's top.
    ASSERT_NO_FATAL_FAILURE(scrollParagraphAboveTop(4, 8));
    const int offset = listOffset();
    const QRect word = wordBox(4, 1);
    ASSERT_GT(word.bottom(), viewportBox().top() + 4) << "the word is not in view";
    const QPoint at(word.center().x(), std::max(word.center().y(), viewportBox().top() + 4));
    // The clicks come as quickly as a hand makes them: the frames between
    // them run, the fake clock stands.
    QTest::mouseMove(qwindow(), at);
    QTest::mouseDClick(qwindow(), Qt::LeftButton, {}, at);
    processEventsFor(60ms);
    QTest::mouseClick(qwindow(), Qt::LeftButton, {}, at);
    settle(12);
    ASSERT_EQ(selected().count(4), 1u);
    ASSERT_EQ(selected().at(4).size(), 1u);
    ASSERT_EQ(selected().at(4).front().end - selected().at(4).front().start, int(paragraph(4)->segmentText().size()))
        << "the triple click selects the paragraph";
    EXPECT_TRUE(waitFor([&] { return session->state().currentStateIndex == int(firstStateIndex(4)); }, 5s))
        << "the playhead goes to the paragraph's start";
    settle(12);
    EXPECT_EQ(listOffset(), offset) << "the triple click scrolled the transcript";

    // A click on a word of paragraph 2 anchors a selection; the view then
    // scrolls it out of sight above, and a Shift-click on paragraph 7 extends
    // the selection down to there.
    key(Qt::Key_Escape);
    listBar()->setValue(0);
    settle(12);
    click(wordPoint(2, 1));
    ASSERT_NO_FATAL_FAILURE(scrollParagraphAboveTop(3, 0));
    ASSERT_TRUE(paragraph(7));
    const int before = listOffset();
    const QPoint target = wordPoint(7, 2);
    ASSERT_TRUE(viewportBox().contains(target));
    click(target, Qt::ShiftModifier);
    settle(12);
    EXPECT_EQ(selected().count(2), 1u) << "the Shift-click extends the selection from its anchor";
    EXPECT_EQ(selected().count(7), 1u);
    EXPECT_EQ(listOffset(), before) << "the Shift-click scrolled the transcript";
    EXPECT_EQ(wordPoint(7, 2), target) << "the clicked word left the pointer";
    expectDrawnFaithfully(QStringLiteral("after a Shift-click below the anchor"));

    // The keyboard's caret still brings the played word into view.
    key(Qt::Key_Escape);
    key(Qt::Key_Left);
    settle(12);
    EXPECT_LT(listOffset(), before) << "the caret's move off the top of the view is not followed";
}

// At the start of a recording the playhead stands on the ruler's "0:00":
// the label reads the same as where no playhead is, in light and dark.
TEST_F(TranscriptScrollWindow, TheRulersFirstLabelStaysReadableUnderThePlayhead)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ui::VideoTimeline *timeline = timelineView();
    ASSERT_TRUE(timeline);
    ASSERT_LT(session->state().currentPosition, 0.01);
    ASSERT_LT(timeline->scrollOffset(), 1);
    // The label "0:00": centred on content x 41, in the ruler's band below
    // the headroom.
    const double headroom = ui::TimelineGeometry::headroom * timeline->progress();
    const QRect label = toWindow(timeline, QRectF(41 - 14, headroom + 2, 28, 16));
    for (const ui::Brightness brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        SCOPED_TRACE(brightness == ui::Brightness::dark ? "dark" : "light");
        setBrightness(brightness);
        runTask(session->playback().seekToTime(0));
        settle(12);
        const QImage under = screenImage().copy(label);
        ASSERT_TRUE(holdsInk(under, under.rect())) << "no label drawn at 0:00";
        // The playhead moved off the label, past the next label's room.
        runTask(session->playback().seekToTime(20 / timeline->config().pixelsPerSecond + 1));
        settle(12);
        const QImage clear = screenImage().copy(label);
        EXPECT_EQ(under, clear) << "the playhead covers part of the label \"0:00\"";
        timeline->grab().save(shotPath(brightness == ui::Brightness::dark ? QStringLiteral("ruler_start_dark")
                                                                          : QStringLiteral("ruler_start_light")),
                              "PNG");
    }
}

} // namespace
} // namespace corvane::testing

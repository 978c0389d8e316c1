/*
 * Drives a real transcript viewer on a fake clock and checks what floats over its list or lands on
 * it: topic titles, dropped files and paragraphs, the music card, annotation popovers, search
 * matches and undo highlights. The fixture fills a recording delegate with twelve paragraphs
 * before the viewer is built. A test then acts through Qt events, the scroll bar, the scrolling
 * object or the delegate's data, and reads the result from widgets or from the delegate's records.
 * Waits for layout poll the event loop; tests of glides and fades also advance the fake timers by
 * hand.
 */
#include "ui_test_util.h"

#include "fake_scroll_host.h"
#include "fake_viewer_delegate.h"

#include "editor_ui/runtime/virtual_list.h"
#include "editor_ui/transcript/transcript_placement_indicator.h"
#include "editor_ui/transcript/transcript_side_controls.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/transcript_viewer_scrolling.h"

#include "fake_clock.h"
#include "run_task.h"

#include <QApplication>
#include <QScrollBar>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::processEventsUntil;
using std::chrono::milliseconds;

namespace {

// Keeps what the viewer asks of its host. Both coroutines record before co_return and never
// suspend, and a QCoro task starts at the call, so a test can compare the vectors right after it
// has sent a drop.
class DroppingDelegate : public FakeViewerDelegate {
public:
    std::vector<qint64> inserted;
    std::vector<std::pair<UnitId, qint64>> moved;
    std::vector<QList<TranscriptTopic>> topicsSet;
    QCoro::Task<void> insertStagedAudioAtPosition(qint64 at) override
    {
        inserted.push_back(at);
        co_return;
    }
    QCoro::Task<void> moveImport(UnitId unit, qint64 at) override
    {
        moved.emplace_back(unit, at);
        co_return;
    }
    // Each push is kept, so back() is the latest list and an empty vector means that no topics
    // were reported.
    void setTopics(QList<TranscriptTopic> topics) override { topicsSet.push_back(std::move(topics)); }
};

// A test holds its viewer in a local, so the viewer is destroyed before the delegate, clock and
// timers it was built from.
class ViewerOverlaysTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        BrandThemePalette::activate(BrandThemePalette::blue());
        // The data must be in place before show() builds the viewer. Paragraphs hold ten words
        // each, so paragraph 1 ends with unit 19. The topics sit on the first word of paragraph 0
        // and the fourth word of paragraph 6.
        delegate.segments = corvane::ui::testing::tenSecondParagraphs(12);
        delegate.segments[0].words[0].topic = QStringLiteral("Opening");
        delegate.segments[6].words[3].topic = QStringLiteral("Second topic");
    }
    std::unique_ptr<EditorTranscriptViewer> show()
    {
        auto viewer = std::make_unique<EditorTranscriptViewer>(delegate, TranscriptViewerConfig{}, EditorStrings{},
                                                               nullptr, nullptr, KitTime{clock, timers});
        viewer->resize(900, 500);
        viewer->show();
        viewer->setEditorReady(true);
        // ASSERT_TRUE needs a function that returns void, so a timeout here is recorded as a
        // failure but the viewer is still returned.
        EXPECT_TRUE(processEventsUntil([&] { return viewer->list()->liveRowCount() > 0; }, milliseconds(5000)));
        return viewer;
    }
    // Sends a drag move and a drop of `data` at the middle of row `row`, `dy` from its top.
    void dropOn(EditorTranscriptViewer &viewer, QMimeData *data, int row, int dy)
    {
        QWidget *viewport = viewer.list()->viewport();
        QWidget *item = viewer.list()->rowWidget(row);
        // A fatal assertion leaves only this helper, not the calling test, which goes on to its
        // own checks.
        ASSERT_TRUE(item);
        // The events go to the viewport, so the point in the row is taken through global
        // coordinates into the viewport's own, wherever the row is scrolled.
        const QPointF at = viewport->mapFromGlobal(item->mapToGlobal(QPoint(item->width() / 2, dy)));
        // A Qt drag is an enter, then moves, then a drop. sendEvent delivers each one
        // synchronously, so the viewer has handled all three when dropOn returns.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &move);
        QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &drop);
    }

    // The timers are built from the clock, so the clock has to be declared first.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    DroppingDelegate delegate;
};

TEST_F(ViewerOverlaysTest, TopicTitlesShowInTheGutterWithTheCurrentOnePinned)
{
    auto viewer = show();
    ASSERT_TRUE(processEventsUntil([&] { return !viewer->scrolling().topicLabels()->labels().isEmpty(); },
                                   milliseconds(5000)));
    ASSERT_FALSE(delegate.topicsSet.empty());
    EXPECT_EQ(delegate.topicsSet.back().size(), 2);
    // At the top the first title sits level with its first line, below the gutter's 16 px.
    QLabel *first = viewer->scrolling().topicLabels()->labels().front();
    EXPECT_EQ(first->text(), "Opening");
    // Kept as the scroll distance for the pinned case. With an anchor of 40 the list scrolls to
    // 30, the title's line would sit at 10, and the label is held at 16 instead.
    const int anchor = first->y();
    EXPECT_GT(anchor, 16);
    // No topic is current while the first title still stands below the pin height.
    EXPECT_EQ(viewer->scrolling().topics().activeTopicIndex(), std::nullopt);
    // Scrolled so its line is just under the top: it is current and pinned at 16 px.
    viewer->list()->verticalScrollBar()->setValue(anchor - 10);
    EXPECT_EQ(viewer->scrolling().topics().activeTopicIndex(), 0);
    EXPECT_EQ(viewer->scrolling().topicLabels()->labels().front()->y(), 16);
    EXPECT_TRUE(viewer->scrolling().topicLabels()->isVisible());
    // The bound works out at 673, so a width of 672 still passes.
    EXPECT_LT(viewer->paragraphWidth(), 900 - 24 - 16 - 188 + 1); // the gutter took its room
}

TEST_F(ViewerOverlaysTest, FilesAndTheOwnChipDropOnParagraphsOtherDataIsIgnored)
{
    auto viewer = show();
    // Plain text carries neither a URL nor the chip's type, so the same three events must leave no
    // record.
    QMimeData text;
    text.setText(QStringLiteral("words"));
    dropOn(*viewer, &text, 1, 10);
    EXPECT_TRUE(delegate.inserted.empty());

    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/clip.wav"))});
    dropOn(*viewer, &file, 1, 10);
    EXPECT_EQ(delegate.inserted, (std::vector<qint64>{20})); // after paragraph 1's last unit (19)

    // A paragraph moved from its chip goes where the indicator shows.
    viewer->scrolling().importDrop().onImportDragStarted(UnitId(500));
    // The drag is announced for unit 500 before the first event, and the mime data names the same
    // id.
    QMimeData chip;
    chip.setData(importChipMimeType(), QByteArray("500"));
    QWidget *viewport = viewer->list()->viewport();
    QWidget *item = viewer->list()->rowWidget(2);
    // Two pixels below the top of paragraph 2 counts as before it, which gives 20, the same
    // position that the file drop reached from the paragraph above.
    const QPoint upper = viewport->mapFromGlobal(item->mapToGlobal(QPoint(5, 2)));
    // Sent by hand rather than through dropOn, since the action is a move and the indicator has to
    // be looked at between the move and the drop.
    QDragEnterEvent enter(upper, Qt::MoveAction, &chip, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(upper, Qt::MoveAction, &chip, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &move);
    ASSERT_TRUE(viewer->scrolling().placementIndicator());
    EXPECT_EQ(viewer->scrolling().placementIndicator()->axis(), Qt::Horizontal);
    QDropEvent drop(QPointF(upper), Qt::MoveAction, &chip, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &drop);
    EXPECT_EQ(delegate.moved, (std::vector<std::pair<UnitId, qint64>>{{500, 20}})); // before paragraph 2
    // The drop itself has to end the drag: the indicator and the active state are gone with no
    // further event.
    EXPECT_FALSE(viewer->scrolling().placementIndicator());
    EXPECT_FALSE(viewer->scrolling().importDrop().importDragActive());
}

TEST_F(ViewerOverlaysTest, OneMusicCardBetweenTheTranscriptAndAnother)
{
    auto viewer = show();
    int otherCloses = 0;
    // Only the address matters: it identifies an owner other than the scrolling object.
    const int timeline = 0;
    // The coordinator is reached through static functions, so the active card is shared state.
    // When another owner takes over, the former owner's close callback runs, which here adds to
    // the local count.
    MusicDetectedTooltipOverlayCoordinator::activate([&] { ++otherCloses; }, &timeline);
    TranscriptViewerScrolling &scrolling = viewer->scrolling();
    scrolling.showMusicTooltip(viewer->mapToGlobal(QPoint(200, 200)), 1);
    EXPECT_EQ(otherCloses, 1);
    ASSERT_TRUE(scrolling.musicTooltip());
    scrolling.showMusicTooltip(viewer->mapToGlobal(QPoint(220, 200)), 1); // replaces its own card
    ASSERT_TRUE(scrolling.musicTooltip());
    // Closing the first card for its replacement must not give up the ownership that the second
    // one relies on.
    EXPECT_TRUE(MusicDetectedTooltipOverlayCoordinator::isActiveOwner(&scrolling));

    viewer->list()->verticalScrollBar()->setValue(40); // the list scrolls: the card closes
    // Checked right after setValue with no event processing in between, so the card has to close
    // while the scroll change is being delivered.
    EXPECT_FALSE(scrolling.musicTooltip());
    EXPECT_FALSE(MusicDetectedTooltipOverlayCoordinator::isActiveOwner(&scrolling));
}

TEST_F(ViewerOverlaysTest, RequestedBreathIsRevealedAndItsPopoverOpensAtItsMarker)
{
    auto viewer = show();
    TranscriptViewerScrolling &scrolling = viewer->scrolling();
    TranscriptUnitAnnotation breath;
    // This word is far enough down that showing it takes a scroll, which the positive offset below
    // confirms.
    const TranscriptWord &word = delegate.segments[9].words[2];
    breath.stateIndex = word.stateIndex;
    breath.unitId = *word.unitId;
    breath.key = QStringLiteral("breath-1");
    // Both builders parent their widget to the one passed in, so Qt deletes it along with that
    // parent.
    breath.markerBuilder = [](QWidget *parent) {
        auto *dot = new QWidget(parent);
        dot->setFixedSize(8, 8);
        return dot;
    };
    breath.popoverBuilder = [](QWidget *parent) { return new QLabel(QStringLiteral("Breath"), parent); };
    // The target repeats the state index, unit and key of the annotation it asks for.
    TranscriptAnnotationTarget target{breath.stateIndex, breath.unitId, breath.key, 1, true};
    int dismissed = 0;
    scrolling.onAnnotationReviewDismissed = [&] { ++dismissed; };

    scrolling.setAnnotations({breath}, target);
    EXPECT_TRUE(scrolling.annotations().revealInProgress());
    // Frames and fake time until the glide brings the marker on screen and the popover opens.
    ASSERT_TRUE(processEventsUntil([&] {
        // The predicate does the driving: each poll moves fake time on by 16 ms and asks for a
        // repaint, without which a glide on the fake clock would stand still.
        timers.advance(milliseconds(16));
        viewer->list()->viewport()->update();
        return scrolling.annotationPopover() != nullptr;
    }, milliseconds(5000)));
    EXPECT_FALSE(scrolling.annotations().revealInProgress());
    EXPECT_GT(viewer->list()->scrollOffset(), 0);

    // The user closing the popover ends the review with notice to the host.
    scrolling.annotationPopover()->dismiss();
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(scrolling.annotations().reviewedKey());
}

TEST_F(ViewerOverlaysTest, SearchMatchesReachTheParagraphsAndTheActiveOneIsGlidedTo)
{
    auto viewer = show();
    TranscriptViewerScrolling &scrolling = viewer->scrolling();
    // "w1" is in every paragraph (and "w10" is not a word here): match 8 is in paragraph 8.
    scrolling.setSearch(QStringLiteral("W1"), 8);
    ASSERT_TRUE(processEventsUntil([&] {
        timers.advance(milliseconds(16));
        viewer->list()->viewport()->update();
        // Waits until the glide has let go of the scroll and row 8 has a widget; item(8) is
        // dereferenced below and can be null before that.
        return scrolling.owner().owner() == TranscriptScrollOwner::Owner::none && viewer->item(8);
    }, milliseconds(5000)));
    WordSelectableText *text = viewer->item(8)->selectableText();
    // The query W1 matches regardless of case. In "w0 w1" the match runs from 3 up to, but not
    // including, 5. The current index counts within the paragraph, so match 8 overall is match 0
    // here.
    EXPECT_EQ(text->config().searchRanges, (std::vector<TextRange>{{3, 5}}));
    EXPECT_EQ(text->config().currentSearchIndex, 0);
    EXPECT_GT(viewer->list()->scrollOffset(), 0);
    // The row's rectangle is in content coordinates, so the scroll offset is taken off to get its
    // place in the viewport. Its top has to be within 60 px of the middle.
    const QRect row = viewer->list()->rowRect(8);
    EXPECT_NEAR(row.top() - viewer->list()->scrollOffset(), viewer->list()->viewport()->height() / 2.0, 60);
}

TEST_F(ViewerOverlaysTest, UndoMarksTheWordsItBroughtBack)
{
    auto viewer = show();
    // A reference, so the edit changes the delegate's own data before the undo event tells the
    // viewer to look.
    TranscriptSegment &p2 = delegate.segments[2];
    // Copied from word 4, so it differs from that word only in its text.
    TranscriptWord back = p2.words[4];
    back.text = QStringLiteral("again");
    p2.words.insert(5, back);
    QStringList texts;
    for (const TranscriptWord &w : p2.words)
        texts << w.text;
    // The text is rebuilt from the words so that the two agree; the highlight's offsets count
    // characters in it.
    p2.text = texts.join(QLatin1Char(' '));
    delegate.dataChanged.add(UndoRedoEventType::undo);
    ASSERT_TRUE(processEventsUntil([&] { return viewer->scrolling().changeHighlight().segmentIndex() == 2; },
                                   milliseconds(5000)));
    ASSERT_TRUE(viewer->item(2));
    const WordSelectableTextConfig &config = viewer->item(2)->selectableText()->config();
    // Five two-character words and their spaces fill 0 to 14, so the new word covers 15 up to 20,
    // end not included.
    EXPECT_EQ(config.undoRedoRange, (TextRange{15, 20})); // "again"
    EXPECT_DOUBLE_EQ(config.undoRedoOpacity, 1);
    // After 950 ms of fake time the highlight must be gone altogether, not just faded.
    timers.advance(milliseconds(250 + 700));
    EXPECT_FALSE(viewer->scrolling().changeHighlight().segmentIndex());
}

} // namespace

// A topic's anchor is measured again from the paragraphs as they are drawn
// after a change of the column's width or of the text's size: the rows
// above it take their new heights first.
TEST_F(ViewerOverlaysTest, TopicAnchorsFollowANewWidthOrTextSize)
{
    struct Case {
        const char *what;
        std::function<void(EditorTranscriptViewer &)> change;
    };
    const Case cases[] = {
        {"narrower", [](EditorTranscriptViewer &v) { v.resize(560, 500); }},
        {"larger text", [](EditorTranscriptViewer &v) {
             TranscriptViewerConfig config = v.config();
             config.textScale = 1.6;
             v.setConfig(config);
         }},
    };
    // Paragraphs that wrap over a few lines.
    for (TranscriptSegment &s : delegate.segments) {
        // Done before a viewer is built. Each word grows by fifteen letters, in the word and in
        // the joined text alike, and the topics stay on their words.
        QStringList texts;
        for (TranscriptWord &w : s.words)
            texts << (w.text = QStringLiteral("extraordinarily") + w.text);
        s.text = texts.join(QLatin1Char(' '));
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto viewer = show();
        VirtualList *list = viewer->list();
        // Topic 1 is the title on paragraph 6, so its anchor depends on the heights of rows 0 to
        // 5.
        ASSERT_TRUE(processEventsUntil([&] { return viewer->scrolling().topics().topicAnchorInContent(1).has_value(); },
                                       milliseconds(5000)));
        const double before = *viewer->scrolling().topics().topicAnchorInContent(1);
        const int rowsAbove = list->rowRect(6).top();
        c.change(*viewer);
        // The rows are measured again on the frames after the change.
        const auto columnWidth = [&] {
            // Worked out anew at each call, because the viewport's width can change while the
            // layout catches up.
            return list->viewport()->width() - list->config().padding.left() - list->config().padding.right();
        };
        // The outcome of the wait is left aside: the loop below checks the same condition row by
        // row and so names the row that is off.
        processEventsUntil(
            [&] {
                for (int i = 0; i <= 6; ++i)
                    if (!list->rowWidget(i) || list->rowRect(i).height() != list->rowWidget(i)->heightForWidth(columnWidth()))
                        return false;
                return true;
            },
            milliseconds(2000));
        const int width = columnWidth();
        for (int i = 0; i <= 6; ++i) {
            QWidget *row = list->rowWidget(i);
            ASSERT_TRUE(row) << i;
            EXPECT_EQ(list->rowRect(i).height(), row->heightForWidth(width)) << "row " << i << " as drawn now";
        }
        const std::optional<double> after = viewer->scrolling().topics().topicAnchorInContent(1);
        ASSERT_TRUE(after);
        EXPECT_GT(list->rowRect(6).top(), rowsAbove * 1.2) << "the paragraphs above grew";
        // If row 6 moves from 600 to 900, the anchor has to move by more than 270. An anchor that
        // kept its old value would give 0 and fail.
        EXPECT_GT(*after - before, (list->rowRect(6).top() - rowsAbove) * 0.9) << "the anchor moved with them";
    }
}

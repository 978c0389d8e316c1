// A drag that selects words across paragraphs scrolls the transcript while
// the pointer is near the top or the bottom edge of the view, and only there:
// in a short window the pointer well inside the text leaves the view still.
// Runs on a real X server (xvfb, xcb): the press, the moves and the release
// go to the top-level window and Qt's hit testing finds the words.

#include "ui_test_util.h"

#include "viewer_window_test.h"

#include "editor_ui/runtime/virtual_list.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/transcript/transcript_drop_placement.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/transcript_viewer_scrolling.h"

#include "fake_clock.h"

#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <utility>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::processEventsUntil;
using namespace std::chrono_literals;

namespace {

class DragScrollWindowTest : public ViewerWindowTest {
protected:
    void open(QSize size)
    {
        for (int i = 0; i < 120; ++i)
            delegate.segments.append(numberedParagraph(i, 20 + (i * 37) % 50));
        makeHost(size);
        viewer = new EditorTranscriptViewer(delegate, TranscriptViewerConfig{}, EditorStrings{}, nullptr, host.get(),
                                            KitTime{clock, timers});
        viewer->setGeometry(host->rect());
        ASSERT_NO_FATAL_FAILURE(showHost());
        ASSERT_TRUE(processEventsUntil(
            [&] { return viewer->renderedCount() == delegate.segments.size() && viewer->item(0); }, 5000ms));
    }

    QWidget *viewport() const { return viewer->list()->viewport(); }

    // The built paragraph whose box holds the viewport's point `y`.
    int paragraphAt(int y) const
    {
        for (int index : viewer->list()->builtRows()) {
            const QWidget *row = viewer->list()->rowWidget(index);
            if (row->isVisible() && row->geometry().top() <= y && row->geometry().bottom() >= y)
                return index;
        }
        return -1;
    }

    // The centre of the paragraph's first word, in the window.
    QPoint firstWordOf(int index) const
    {
        const ParagraphTextView &text = viewer->item(index)->selectableText()->textView();
        const std::pair<int, int> chars = computeTranscriptCharOffsets(delegate.segments[index].words)[0];
        return text.mapTo(host.get(), text.wordRenderedRect({chars.first, chars.second})->center().toPoint());
    }

    FakeClock clock;
    FakeTimerFactory timers{clock};
};

TEST_F(DragScrollWindowTest, OnlyTheBandsAlongTheEdgesScrollWhileDraggingAcrossParagraphs)
{
    // Each band is 150 px where the view is tall enough, and at most a
    // quarter of the view's height where it is not.
    struct Case {
        const char *what;
        QSize window;
        int pointerY; // in the view, from its top
        bool scrolls;
    };
    const Case cases[] = {
        {"a short view, the pointer 120 px below its top", {988, 380}, 120, false},
        {"a short view, the pointer 20 px below its top", {988, 380}, 20, true},
        {"a tall view, the pointer 120 px below its top", {988, 900}, 120, true},
        {"a tall view, the pointer 200 px below its top", {988, 900}, 200, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(open(c.window));
        QScrollBar *bar = viewer->list()->verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        ASSERT_TRUE(processEventsUntil([&] { return paragraphAt(c.pointerY) >= 0; }, 5000ms));
        QWindow *window = host->windowHandle();
        // From the first word of the paragraph below the one under the
        // pointer's goal, up over the words in steps.
        const int under = paragraphAt(c.pointerY);
        const QPoint press = firstWordOf(under + 1);
        const QPoint goal = viewport()->mapTo(host.get(), QPoint(press.x(), c.pointerY));
        ASSERT_LT(goal.y(), press.y());
        QTest::mousePress(window, Qt::LeftButton, {}, press);
        for (int y = press.y() - 10; y > goal.y(); y -= 10)
            QTest::mouseMove(window, QPoint(press.x(), y));
        QTest::mouseMove(window, goal);
        const int before = bar->value();
        timers.advance(16ms * 10);
        QApplication::processEvents();
        if (c.scrolls) {
            EXPECT_LT(bar->value(), before);
        } else {
            EXPECT_EQ(bar->value(), before);
        }
        // The release ends the scrolling.
        QTest::mouseRelease(window, Qt::LeftButton, {}, goal);
        QApplication::processEvents();
        const int released = bar->value();
        timers.advance(16ms * 10);
        QApplication::processEvents();
        EXPECT_EQ(bar->value(), released);

        viewer = nullptr;
        host.reset();
        theme.reset();
        delegate.segments.clear();
        QTest::qWait(0);
    }
}

TEST_F(DragScrollWindowTest, OnlyTheBandsAlongTheEdgesScrollWhileMovingAnImportedParagraph)
{
    // 160 px along the bottom where the view is tall enough, at most a
    // quarter of its height where it is not.
    struct Case {
        const char *what;
        QSize window;
        int pointerAboveBottom; // in the view, up from its bottom
        bool scrolls;
    };
    const Case cases[] = {
        {"a short view, the pointer 120 px above its bottom", {988, 380}, 120, false},
        {"a short view, the pointer 20 px above its bottom", {988, 380}, 20, true},
        {"a tall view, the pointer 120 px above its bottom", {988, 900}, 120, true},
        {"a tall view, the pointer 200 px above its bottom", {988, 900}, 200, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(open(c.window));
        QScrollBar *bar = viewer->list()->verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        // The rows around the new place built and measured, the view still.
        int settled = -1;
        ASSERT_TRUE(processEventsUntil(
            [&] {
                QTest::qWait(50);
                return std::exchange(settled, bar->value()) == bar->value();
            },
            5000ms));
        TranscriptImportDrop &drop = viewer->scrolling().importDrop();
        drop.onImportDragStarted(UnitId(500));
        // The chip's drag as the window system hands it to the view.
        QMimeData chip;
        chip.setData(importChipMimeType(), QByteArray("500"));
        const QPoint at(viewport()->width() / 2, viewport()->height() - c.pointerAboveBottom);
        QDragEnterEvent enter(at, Qt::MoveAction, &chip, Qt::LeftButton, {});
        QApplication::sendEvent(viewport(), &enter);
        QDragMoveEvent move(at, Qt::MoveAction, &chip, Qt::LeftButton, {});
        QApplication::sendEvent(viewport(), &move);
        const int before = bar->value();
        timers.advance(16ms * 10);
        QApplication::processEvents();
        if (c.scrolls) {
            EXPECT_GT(bar->value(), before);
        } else {
            EXPECT_EQ(bar->value(), before);
        }
        // The drag's end stops the scrolling.
        drop.onImportDragEnded();
        const int ended = bar->value();
        timers.advance(16ms * 10);
        QApplication::processEvents();
        EXPECT_EQ(bar->value(), ended);

        viewer = nullptr;
        host.reset();
        theme.reset();
        delegate.segments.clear();
        QTest::qWait(0);
    }
}

} // namespace

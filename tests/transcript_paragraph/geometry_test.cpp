#include "ui_test_util.h"

#include "paragraph_test_util.h"

#include "editor_ui/selection/paragraph_geometry.h"
#include "editor_ui/selection/paragraph_text_view.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <limits>

using namespace corvane::ui;

namespace {

// A paragraph in the middle of a 2000 px column inside a 300 px high scroll view.
struct ScrolledParagraph {
    QScrollArea area;
    ParagraphTextView *view = nullptr;

    explicit ScrolledParagraph(const QString &text)
    {
        ensureSystemUiFont();
        auto *column = new QWidget;
        column->setFixedSize(400, 2000);
        view = new ParagraphTextView(column);
        view->setGeometry(0, 1000, 400, 10);
        ParagraphRenderInput input;
        input.styled.segmentText = text;
        input.styled.wordBoundaries = wordsOf(text);
        input.textStyle = AppTextStyles::transcriptM();
        view->setInput(input);
        view->resize(400, view->heightForWidth(400));
        area.setWidget(column);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.resize(420, 300);
        area.show();
    }
    QPointF global(const QPointF &local) const { return view->mapToGlobal(local); }
};

} // namespace

TEST(ParagraphGeometry, ScrollTargetsRevealOrLeaveAlone)
{
    ScrolledParagraph s(QStringLiteral("one two three four"));
    const ParagraphGeometry geometry(*s.view);
    QScrollBar *bar = s.area.verticalScrollBar();

    // Off screen: the line's top comes to the middle of the viewport.
    bar->setValue(0);
    const double viewport = s.area.viewport()->height();
    const std::optional<double> target = geometry.textRangeScrollTarget({4, 7});
    ASSERT_TRUE(target);
    const double lineTop = s.view->renderedRangeRects({4, 7})->first.top();
    EXPECT_NEAR(*target, 1000 + lineTop - viewport / 2, 1.0);

    // Already well inside the viewport: none.
    bar->setValue(int(*target));
    EXPECT_FALSE(geometry.textRangeScrollTarget({4, 7}));
    // Near the bottom edge (less than 64 px inside): revealed again.
    bar->setValue(int(1000 + lineTop - viewport + 40));
    EXPECT_TRUE(geometry.textRangeScrollTarget({4, 7}));

    // Without a scroll view there is no target.
    ParagraphTextView loose;
    loose.resize(200, 100);
    loose.setInput(s.view->input());
    EXPECT_FALSE(ParagraphGeometry(loose).textRangeScrollTarget({0, 3}));
    EXPECT_FALSE(ParagraphGeometry(loose).activeWordScrollTarget());
}

TEST(ParagraphGeometry, WordGapsBetweenBeforeAndAfterTheWords)
{
    const QString text = QStringLiteral("one two three");
    ScrolledParagraph s(text);
    s.area.verticalScrollBar()->setValue(900);
    const ParagraphGeometry geometry(*s.view);
    const QRectF two = *s.view->wordRenderedRect({4, 7});
    const QRectF one = *s.view->wordRenderedRect({0, 3});
    const QRectF three = *s.view->wordRenderedRect({8, 13});

    // Right half of "two": the gap after it, midway between "two" and "three".
    const std::optional<WordGap> gap = geometry.wordGapAtGlobalPosition(s.global(two.center() + QPointF(3, 0)));
    ASSERT_TRUE(gap);
    EXPECT_EQ(gap->gapIndex, 2);
    EXPECT_EQ(gap->charOffset, 8);
    EXPECT_NEAR(s.view->mapFromGlobal(gap->caretCenter).x(), (two.right() + three.left()) / 2, 0.01);
    // Left half of "one": before the first word, at its left edge.
    const std::optional<WordGap> first = geometry.wordGapAtGlobalPosition(s.global(one.center() - QPointF(3, 0)));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->gapIndex, 0);
    EXPECT_NEAR(s.view->mapFromGlobal(first->caretCenter).x(), one.left(), 0.01);
    // Far right of the last word: after it, at the text's length.
    const std::optional<WordGap> last = geometry.wordGapAtGlobalPosition(s.global(QPointF(390, three.center().y())));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->gapIndex, 3);
    EXPECT_EQ(last->charOffset, text.size());
    EXPECT_DOUBLE_EQ(last->lineHeight, three.height());

    // The word under a point: nearest with infinite slop, none beyond the slop.
    const QPointF below = s.global(QPointF(two.center().x(), two.bottom() + 3 * two.height()));
    EXPECT_EQ(geometry.wordIndexAt(below, std::numeric_limits<double>::infinity()), 1);
    EXPECT_EQ(geometry.wordIndexAt(below), std::nullopt);
    EXPECT_TRUE(geometry.containsGlobalPoint(s.global(two.center())));
    EXPECT_FALSE(geometry.containsGlobalPoint(s.global(QPointF(-5, 0))));
}

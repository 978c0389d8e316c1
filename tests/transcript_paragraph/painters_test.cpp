/*
 * Checks the numbers the paragraph painters work from, then their behaviour on real text. The
 * first test needs no layout; the second wraps a text by hand, as a view would, and asks for range
 * boxes and marker places in it. A paragraph whose layout is null must yield no marker and leave
 * the image untouched.
 */
#include "editor_ui/selection/paragraph_painters.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

using namespace corvane::ui;

TEST(ParagraphPainters, IconSizeShakeAndBands)
{
    // Text sizes 12 and 16 share the icon size 18, so the icon stops shrinking with small text.
    for (auto [text, icon] : std::vector<std::pair<double, double>>{{30, 26}, {12, 18}, {16, 18}, {20, 22}})
        EXPECT_DOUBLE_EQ(LockedBoundaryMarkerPainter::iconSize(text), icon) << text;
    EXPECT_DOUBLE_EQ(WordShakePainter::swingOffset(0), 0);
    EXPECT_NEAR(WordShakePainter::swingOffset(1), 0, 1e-12);
    EXPECT_GT(std::abs(WordShakePainter::swingOffset(0.05)), 2.0);
    EXPECT_DOUBLE_EQ(paragraphBandHeight(16), 25.6);
    // The band is centred on the line: its middle is 100 + 20 = 120, so the top is 120 - 12.8 =
    // 107.2.
    EXPECT_EQ(paragraphLineBand(QRectF(10, 100, 30, 40), 25.6), QRectF(10, 107.2, 30, 25.6));
}

TEST(ParagraphPainters, WrappedRangeBandsAndMarkerEdges)
{
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(16);
    QTextLayout layout(QStringLiteral("alpha beta gamma delta      end"), font);
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(90);
        line.setPosition(QPointF(0, y));
        y += 30;
    }
    layout.endLayout();
    ASSERT_GE(layout.lineCount(), 2);
    // A range over two lines: one box per line, each as tall as its line.
    const std::vector<QRectF> boxes = paragraphRangeBoxes(layout, {2, 14});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_LT(boxes[0].top(), boxes[1].top());

    const PaintedParagraph painted{&layout, QPointF(0, 0), QSizeF(100, y)};
    LockedBoundaryMarkerPainter markers;
    const int length = int(layout.text().size());
    EXPECT_FALSE(markers.markerRect(painted, {length})); // at the end: no marker
    // Offset 22 is the first space of the gap, right after "delta".
    EXPECT_TRUE(markers.markerRect(painted, {22}));
    const PaintedParagraph empty{nullptr, QPointF(), QSizeF(100, 100)};
    EXPECT_FALSE(markers.markerRect(empty, {0})); // not laid out yet

    // A painter over a text that is not laid out paints nothing.
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    SearchHighlightPainter{{{0, 3}}, Qt::red, Qt::red, 0, 4, 25.6}.paint(p, empty);
    p.end();
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white));
}

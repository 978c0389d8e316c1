/*
 * Paints the decorations of a paragraph from ranges of its layout's text. A range is split into
 * one box per line by paragraphRangeBoxes, and most painters turn each box into a band of fixed
 * height centred on the line. The paint methods return early without a laid-out text, and
 * otherwise work inside a ClipScope, which restores the painter when it ends. Boxes start in
 * layout coordinates and must be moved by the paragraph's origin before drawing.
 */
#include "editor_ui/selection/paragraph_painters.h"

#include "editor_ui/tokens/corner_radii.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane::ui {

namespace {

bool usable(const PaintedParagraph &text) { return text.layout && text.layout->lineCount() > 0; }

// Saves the painter's state and restores it on destruction, so early returns leave nothing behind.
// Copying is disabled because a second destructor would call restore() once too often.
class ClipScope {
public:
    ClipScope(QPainter &p, const PaintedParagraph &text, bool clip) : m_p(p)
    {
        m_p.save();
        if (clip)
            m_p.setClipRect(QRectF(QPointF(0, 0), text.canvas));
        // Shapes are filled without an outline; code that draws text must set a pen again, since
        // nothing is drawn with NoPen.
        m_p.setPen(Qt::NoPen);
        m_p.setRenderHint(QPainter::Antialiasing, true);
    }
    ~ClipScope() { m_p.restore(); }
    ClipScope(const ClipScope &) = delete;
    ClipScope &operator=(const ClipScope &) = delete;

private:
    QPainter &m_p;
};

template<typename Each>
void forEachBand(const PaintedParagraph &text, const std::vector<TextRange> &ranges, double height, Each each)
{
    for (const TextRange &range : ranges)
        for (const QRectF &box : paragraphRangeBoxes(*text.layout, range))
            each(paragraphLineBand(box.translated(text.origin), height));
}

} // namespace

double paragraphBandHeight(double fontPixelSize) { return 1.6 * fontPixelSize; }

std::vector<QRectF> paragraphRangeBoxes(const QTextLayout &layout, const TextRange &range)
{
    std::vector<QRectF> boxes;
    if (range.end <= range.start)
        return boxes;
    const int lines = layout.lineCount();
    for (int i = 0; i < lines; ++i) {
        const QTextLine line = layout.lineAt(i);
        const int lineStart = line.textStart();
        const int lineEnd = lineStart + line.textLength();
        if (lineEnd <= range.start)
            continue;
        // Lines come in ascending text order, so no later line can meet the range.
        if (lineStart >= range.end)
            break;
        const int from = std::max(range.start, lineStart);
        const int to = std::min(range.end, lineEnd);
        const double x1 = line.cursorToX(from);
        const double x2 = line.cursorToX(to);
        // Stretches without positive width are dropped, so callers must expect an empty result
        // even for a range that is not empty.
        if (x2 <= x1)
            continue;
        boxes.emplace_back(QPointF(x1, line.y()), QPointF(x2, line.y() + line.height()));
    }
    return boxes;
}

QRectF paragraphLineBand(const QRectF &box, double height)
{
    // A box from 10 to 30 with a height of 24 becomes a band from 8 to 32, so bands keep one
    // height whatever the line's own height.
    const double centre = box.center().y();
    return QRectF(box.left(), centre - height / 2, box.width(), height);
}

void ParagraphSelectionPainter::paint(QPainter &p, const PaintedParagraph &text) const
{
    if (!usable(text) || ranges.empty())
        return;
    ClipScope scope(p, text, true);
    p.setBrush(color);
    forEachBand(text, ranges, lineHeight, [&p](const QRectF &band) { p.drawRoundedRect(band, corner::xs, corner::xs); });
}

void EditHighlightPainter::paint(QPainter &p, const PaintedParagraph &text) const
{
    if (!usable(text) || highlights.empty())
        return;
    ClipScope scope(p, text, true);
    // Highlights are painted in list order, so a later one covers an earlier one where they
    // overlap.
    for (const EditHighlight &highlight : highlights) {
        p.setBrush(highlight.color);
        forEachBand(text, highlight.ranges, lineHeight, [&](const QRectF &band) {
            p.drawRoundedRect(band.marginsAdded(padding), corner::xs, corner::xs);
        });
    }
}

void SearchHighlightPainter::paint(QPainter &p, const PaintedParagraph &text) const
{
    if (!usable(text) || ranges.empty())
        return;
    ClipScope scope(p, text, true);
    for (size_t i = 0; i < ranges.size(); ++i) {
        p.setBrush(currentIndex && *currentIndex == int(i) ? currentColor : color);
        // Ranges are passed one at a time so that a match wrapped over several lines keeps one
        // colour throughout.
        forEachBand(text, {ranges[i]}, lineHeight, [&](const QRectF &band) { p.drawRoundedRect(band, radius, radius); });
    }
}

void CustomUnderlinePainter::paint(QPainter &p, const PaintedParagraph &text) const
{
    if (!usable(text) || ranges.empty())
        return;
    // No clipping, because the underline lies below the band and on the last line may fall outside
    // the canvas.
    ClipScope scope(p, text, false);
    // Must follow the ClipScope, which turns antialiasing on; without it, thin rectangles keep
    // hard edges.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(color);
    forEachBand(text, ranges, lineHeight, [&](const QRectF &band) {
        p.drawRect(QRectF(band.left(), band.bottom() + offset, band.width(), thickness));
    });
}

double WordShakePainter::swingOffset(double value)
{
    // Five full swings as value goes from 0 to 1, fading from 3 px to nothing. At 0.05 the sine is
    // 1 and the offset is 3 * 0.95 = 2.85; at 1 the word is back at rest.
    const double swing = std::sin(value * 5 * 2 * std::numbers::pi);
    return swing * 3 * (1 - value);
}

void WordShakePainter::paint(QPainter &p, const PaintedParagraph &painted) const
{
    if (!usable(painted) || ranges.empty() || text.isEmpty())
        return;
    // Only the first range and its first line box are used, and the whole text is drawn there.
    const std::vector<QRectF> boxes = paragraphRangeBoxes(*painted.layout, ranges.front());
    if (boxes.empty())
        return;
    const QRectF box = boxes.front().translated(painted.origin);
    const QTextLine line = painted.layout->lineForTextPosition(ranges.front().start);
    ClipScope scope(p, painted, true);
    // The fill reaches 3 px past the word on both sides, the limit of swingOffset for values from
    // 0 to 1.
    p.fillRect(QRectF(QPointF(box.left() - 3, box.top()), QPointF(box.right() + 3, box.bottom())), backgroundColor);
    p.setFont(font);
    p.setPen(textColor);
    // drawText takes the baseline, not the top, so the line's ascent is added; 0.8 of the height
    // stands in when no line is found.
    const double baseline = box.top() + (line.isValid() ? line.ascent() : box.height() * 0.8);
    p.drawText(QPointF(box.left() + swingOffset(value), baseline), text);
}

// A font of 14 px gives 18, and one of 40 px gives 26.
double LockedBoundaryMarkerPainter::iconSize(double fontPixelSize) { return std::clamp(fontPixelSize, 16.0, 24.0) + 2; }

std::optional<QRectF> LockedBoundaryMarkerPainter::markerRect(const PaintedParagraph &text,
                                                              const LockedTextBoundary &locked) const
{
    const int boundary = locked.offset;
    if (!usable(text))
        return std::nullopt;
    const int length = int(text.layout->text().size());
    if (length == 0 || boundary >= length || boundary < 0)
        return std::nullopt;
    // Covers the spacer characters from the boundary on, cut at the text's end. If they wrap, only
    // the part on the first line is used.
    const std::vector<QRectF> boxes =
        paragraphRangeBoxes(*text.layout, {boundary, std::min(boundary + spacerCount, length)});
    if (boxes.empty())
        return std::nullopt;
    const QRectF box = boxes.front().translated(text.origin);
    const double left = std::clamp(box.left(), 0.0, text.canvas.width());
    // Limited to the room right of left: on a canvas 300 wide, a box at 290 with width 30 keeps
    // 10.
    const double width = std::clamp(box.width(), 0.0, text.canvas.width() - left);
    return QRectF(left, box.top() - 1, width, box.height() + 2);
}

void LockedBoundaryMarkerPainter::paint(QPainter &p, const PaintedParagraph &text) const
{
    if (!usable(text) || boundaries.empty())
        return;
    ClipScope scope(p, text, true);
    const double size = iconSize(fontPixelSize);
    for (const LockedTextBoundary &boundary : boundaries) {
        const std::optional<QRectF> rect = markerRect(text, boundary);
        if (!rect)
            continue;
        if (backgroundColor.alpha() > 0) {
            // Rounded on the left only.
            QPainterPath path;
            const QRectF r = *rect;
            path.moveTo(r.right(), r.top());
            path.lineTo(r.left() + 4, r.top());
            path.quadTo(r.left(), r.top(), r.left(), r.top() + 4);
            path.lineTo(r.left(), r.bottom() - 4);
            path.quadTo(r.left(), r.bottom(), r.left() + 4, r.bottom());
            path.lineTo(r.right(), r.bottom());
            path.closeSubpath();
            p.fillPath(path, backgroundColor);
        }
        drawMusicNoteIcon(p, *rect, size, iconColor);
    }
}

// The shapes are given on a 16 by 16 grid, centred in the box and scaled to size. A size of 18
// scales by 1.125, which also makes the 0.8 pen 0.9 wide.
void drawMusicNoteIcon(QPainter &p, const QRectF &box, double size, const QColor &color)
{
    p.save();
    // Translating before scaling keeps this offset in the caller's units.
    p.translate(box.left() + (box.width() - size) / 2, box.top() + (box.height() - size) / 2);
    p.scale(size / 16, size / 16);
    QPen pen(color, 0.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    // Without a brush the paths are only stroked; a brush left set by the caller would fill the
    // open stem too.
    p.setBrush(Qt::NoBrush);
    p.setRenderHint(QPainter::Antialiasing, true);

    QPainterPath stem;
    stem.moveTo(5.667, 11.855);
    stem.lineTo(5.667, 5.31);
    stem.cubicTo(5.667, 5.034, 5.838, 4.786, 6.096, 4.688);
    stem.lineTo(11.763, 2.529);
    stem.cubicTo(12.2, 2.362, 12.667, 2.685, 12.667, 3.152);
    stem.lineTo(12.667, 10.518);

    QPainterPath right;
    right.moveTo(12.178, 9.338);
    right.cubicTo(12.829, 9.989, 12.829, 11.044, 12.178, 11.695);
    right.cubicTo(11.527, 12.346, 10.472, 12.346, 9.821, 11.695);
    right.cubicTo(9.17, 11.044, 9.17, 9.989, 9.821, 9.338);
    right.cubicTo(10.472, 8.687, 11.527, 8.687, 12.178, 9.338);

    QPainterPath left;
    left.moveTo(5.178, 10.672);
    left.cubicTo(5.829, 11.323, 5.829, 12.378, 5.178, 13.029);
    left.cubicTo(4.527, 13.68, 3.472, 13.68, 2.821, 13.029);
    left.cubicTo(2.17, 12.378, 2.17, 11.323, 2.821, 10.672);
    left.cubicTo(3.472, 10.021, 4.527, 10.021, 5.178, 10.672);

    p.drawPath(stem);
    p.drawPath(right);
    p.drawPath(left);
    p.restore();
}

} // namespace corvane::ui

#pragma once

#include "editor_ui/selection/paragraph_offset_map.h"
#include "editor_ui/selection/text_edit.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;
class QTextLayout;

namespace corvane::ui {

// Where a music-locked run of words begins in a paragraph. Made in original
// offsets; the painter receives them in rendered offsets, each at the start of
// the gap inserted for it.
struct LockedTextBoundary {
    int offset = 0;
    bool operator==(const LockedTextBoundary &) const = default;
};

// The laid-out paragraph text a painter draws around: its layout, where the
// layout's origin sits on the canvas, and the canvas size to clip to.
struct PaintedParagraph {
    const QTextLayout *layout = nullptr;
    QPointF origin;
    QSizeF canvas;
};

// Band height for a text size. Bands are 1.6 times the font's pixel size
// (25.6 px at the transcript's 16 px), so larger text keeps covered lines.
double paragraphBandHeight(double fontPixelSize);

// Boxes of a rendered range, one per line, as tall as the line and as wide as
// the characters, in layout coordinates.
std::vector<QRectF> paragraphRangeBoxes(const QTextLayout &layout, const TextRange &range);

// The band of a box: `height` tall, centred on the box.
QRectF paragraphLineBand(const QRectF &box, double height);

struct ParagraphSelectionPainter {
    std::vector<TextRange> ranges;
    QColor color;
    double lineHeight = 25.6;
    void paint(QPainter &p, const PaintedParagraph &text) const;
};

struct EditHighlightPainter {
    std::vector<EditHighlight> highlights; // later ones on top
    QMarginsF padding{2, 0, 2, 0};
    double lineHeight = 25.6;
    void paint(QPainter &p, const PaintedParagraph &text) const;
};

struct SearchHighlightPainter {
    std::vector<TextRange> ranges;
    QColor currentColor;
    QColor color;
    std::optional<int> currentIndex;
    double radius = corner::xs;
    double lineHeight = 25.6;
    void paint(QPainter &p, const PaintedParagraph &text) const;
};

struct CustomUnderlinePainter {
    std::vector<TextRange> ranges;
    QColor color;
    double thickness = 2;
    double offset = 2;
    double lineHeight = 25.6;
    void paint(QPainter &p, const PaintedParagraph &text) const;
};

// A refused word swinging left and right, dying away: five swings over the
// animation, at most 3 px, back in place at 0 and 1.
struct WordShakePainter {
    std::vector<TextRange> ranges;
    double value = 0; // 0..1
    QString text;
    QFont font;
    QColor textColor;
    QColor backgroundColor;
    static double swingOffset(double value);
    void paint(QPainter &p, const PaintedParagraph &text) const;
};

struct LockedBoundaryMarkerPainter {
    std::vector<LockedTextBoundary> boundaries; // rendered offsets
    int spacerCount = ParagraphOffsetMap::gapLength;
    QColor backgroundColor = Qt::transparent;
    QColor iconColor;
    double fontPixelSize = 16;
    // The icon's side: the text size clamped to 16..24, plus 2.
    static double iconSize(double fontPixelSize);
    std::optional<QRectF> markerRect(const PaintedParagraph &text, const LockedTextBoundary &boundary) const;
    void paint(QPainter &p, const PaintedParagraph &text) const;
};

// The music note, designed on a 16 x 16 grid, stroked centred in `box`.
void drawMusicNoteIcon(QPainter &p, const QRectF &box, double size, const QColor &color);

} // namespace corvane::ui

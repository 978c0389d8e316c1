#pragma once

#include "editor_ui/selection/paragraph_offset_map.h"

#include <QPointF>

#include <limits>
#include <optional>

class QAbstractScrollArea;

namespace corvane::ui {

class ParagraphTextView;

// The gap between two words nearest to a point: where a caret would stand,
// the original offset it stands at, which gap it is (0 before the first
// word, the number of words after the last) and the line's height.
struct WordGap {
    QPointF caretCenter; // global
    int charOffset = 0;
    int gapIndex = 0;
    double lineHeight = 0;
    bool operator==(const WordGap &) const = default;
};

// The geometric questions a paragraph answers from its laid-out text: hit
// tests, scroll targets, carets and word gaps. Offsets in are original unless
// said otherwise. Every answer is none while the text is not laid out.
class ParagraphGeometry {
public:
    explicit ParagraphGeometry(const ParagraphTextView &view) : m_view(view) {}

    static constexpr double revealMargin = 64;

    bool containsGlobalPoint(const QPointF &global) const;
    // The scroll offset that brings the range's first line to the middle of
    // the viewport, clamped to the scroll extent; none when that line already
    // lies the reveal margin inside both edges or there is no scroll view.
    std::optional<double> textRangeScrollTarget(const TextRange &range) const;
    // The scroll offset that brings the played word's line to the top edge.
    std::optional<double> activeWordScrollTarget() const;
    // `rendered` is taken as a rendered offset.
    std::optional<QPointF> caretOffset(int rendered) const;
    std::optional<double> caretY(int rendered) const;
    // The word nearest to the point; with a finite slop only when the point
    // lies within `slopLines` line heights of it.
    std::optional<int> wordIndexAt(const QPointF &global, double slopLines = 0.5) const;
    std::optional<WordGap> wordGapAtGlobalPosition(const QPointF &global) const;

    static QAbstractScrollArea *enclosingScrollArea(const ParagraphTextView &view);

private:
    const ParagraphTextView &m_view;
};

} // namespace corvane::ui

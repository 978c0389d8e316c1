#pragma once

#include "editor_ui/timeline/timeline_models.h"

#include <QColor>

#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace corvane::ui {

// Bars of consecutive buckets around a middle line, with a dotted lead-in
// before time 0. Used for the whole mix and for per-clip waveforms.
struct WaveformPainter {
    std::shared_ptr<const std::vector<TimelineWaveformSlot>> slotList;
    double pixelsPerSecond = 0;
    QColor color;
    double originX = 41;
    std::optional<TimelineSecondsRange> selectionRange;
    std::optional<QColor> dimColor;   // absent: color at alpha 0.25
    std::shared_ptr<const std::vector<TimelineSecondsRange>> musicRanges;
    std::optional<QColor> musicColor; // absent: color at alpha 0.35
    double originOffset = 0;

    bool shouldRepaint(const WaveformPainter &old) const;

    // Paints into the area (0, 0, w, h) of the painter. Only bars whose x is
    // within -1 .. w + 1 are drawn; `clipLeft`, when given, skips the bars
    // left of it without walking them (a scrolled view's left edge).
    void paint(QPainter &p, double w, double h, double clipLeft = -1) const;

    // The colour of the bar at time t.
    QColor colorAt(double t) const;
};

} // namespace corvane::ui

#pragma once

// The playhead and hover markers and their time label.

#include <QColor>
#include <QString>

class QPainter;

namespace corvane::ui {

struct AppColorsExt;

struct TimelinePlayheadMarker {
    static constexpr double width = 7;
    // Content x of the marker's left edge; never left of time 0's 37.5.
    static double contentLeftX(double seconds, double pixelsPerSecond);
    static double centerX(double seconds, double pixelsPerSecond) { return contentLeftX(seconds, pixelsPerSecond) + 3.5; }
    static QColor lineColor(const AppColorsExt &set);
    // The pennant head, the line and its halo, in a 7 px wide column h high
    // whose top-left is (x, y).
    static void paint(QPainter &p, double x, double y, double h, QColor line, QColor halo);
};

struct TimelineHoverMarker {
    static constexpr double width = 3;
    static void paint(QPainter &p, double x, double y, double h, QColor line, QColor halo);
};

struct TimelineTimestampChip {
    static constexpr double height = 14;
    static constexpr double horizontalPadding = 4;
    // "MM:SS.mmm", with "H:" first from one hour on; 0 for a negative or
    // non-finite time.
    static QString format(double seconds);
    // The chip's width for `seconds`.
    static double width(double seconds);
    // Paints the chip with its top-left at (x, y); returns its width.
    static double paint(QPainter &p, double x, double y, double seconds, const AppColorsExt &set);
};

} // namespace corvane::ui

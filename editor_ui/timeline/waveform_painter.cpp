/*
 * Draws a waveform as one-pixel-wide bars mirrored around the middle line. paint derives one even
 * spacing from the first two slots, walks the slots from the first that can be visible, asks
 * colorAt for each colour and gives the painter its rectangles in runs of one colour. It changes
 * no state of its own.
 */
#include "editor_ui/timeline/waveform_painter.h"

#include "editor_ui/timeline/device_pixel_grid.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

namespace {
QColor withAlpha(QColor c, double a)
{
    c.setAlphaF(float(a));
    return c;
}
} // namespace

bool WaveformPainter::shouldRepaint(const WaveformPainter &old) const
{
    // The shared lists are compared by pointer, so new content shows up only when it arrives in a
    // new list.
    return slotList != old.slotList || pixelsPerSecond != old.pixelsPerSecond || color != old.color ||
           selectionRange != old.selectionRange || dimColor != old.dimColor || musicRanges != old.musicRanges ||
           musicColor != old.musicColor || originOffset != old.originOffset;
}

QColor WaveformPainter::colorAt(double t) const
{
    // Ranges exclude their end, so a bar on the border of two touching ranges takes the later one.
    // Selection wins over music.
    if (selectionRange && selectionRange->startSec <= t && t < selectionRange->endSec)
        return color;
    if (musicRanges)
        for (const auto &r : *musicRanges)
            if (r.startSec <= t && t < r.endSec)
                return musicColor.value_or(withAlpha(color, 0.35));
    if (selectionRange)
        return dimColor.value_or(withAlpha(color, 0.25));
    return color;
}

void WaveformPainter::paint(QPainter &p, double w, double h, double clipLeft) const
{
    if (!slotList || slotList->empty() || !(pixelsPerSecond > 0) || !(w > 0) || !(h > 0))
        return;
    const auto &s = *slotList;
    double step = 3;
    // Slots 0.03 s apart at 100 px/s give 3 px. The minimum of 1 keeps the loops advancing when
    // both times are equal.
    if (s.size() >= 2)
        step = std::max(1.0, (s[1].seconds - s[0].seconds) * pixelsPerSecond);
    const double m = h / 2;
    const DevicePixelGrid grid(p);
    for (double x = 0; x < originX; x += step)
        p.fillRect(grid.align(QRectF(x, m - 0.5, 1, 1)), color);

    const double x0 = s[0].seconds * pixelsPerSecond + originX - originOffset;
    size_t i = 0;
    const double left = std::max(-1.0, clipLeft);
    // With x0 = -300, step 3 and left = -1 this starts at bar 99, at x = -3, which the loop skips.
    if (x0 < left)
        i = size_t(std::max(0.0, std::floor((left - x0) / step)));
    // Consecutive bars of one colour are drawn as one batch of rectangles.
    std::vector<QRectF> batch;
    QColor batchColor;
    auto flush = [&] {
        if (batch.empty())
            return;
        p.setPen(Qt::NoPen);
        p.setBrush(batchColor);
        p.drawRects(batch.data(), int(batch.size()));
        batch.clear();
    };
    for (; i < s.size(); ++i) {
        const double x = x0 + double(i) * step;
        if (x > w + 1)
            break;
        if (x < -1)
            continue;
        const auto &slot = s[i];
        const double amp = std::clamp(std::max(std::abs(std::clamp(slot.max, -1.0, 1.0)),
                                               std::abs(std::clamp(slot.min, -1.0, 1.0))),
                                      0.0, 1.0);
        double top = m - amp * h / 2;
        double bottom = m + amp * h / 2;
        // A silent bar has no height, so it is widened to about one pixel and stays visible as a
        // flat line.
        if (bottom - top < 1) {
            top = std::max(0.0, top - 0.5);
            bottom = std::min(h, bottom + 0.5);
        }
        const QColor c = colorAt(slot.seconds);
        // flush paints with the previous colour, so it must run before batchColor changes.
        if (c != batchColor)
            flush();
        batchColor = c;
        batch.push_back(grid.align(QRectF(x, top, 1, bottom - top)));
    }
    // The last run has no colour change after it to trigger its drawing.
    flush();
}

} // namespace corvane::ui

#pragma once

#include <QRectF>
#include <QTransform>

class QPainter;

namespace corvane::ui {

// The device pixels under a painter, for thin marks filled without
// antialiasing (waveform bars, the playhead's line). At a fractional pixel
// ratio (a screen scaled by 1.5) a mark 1 px wide covers one device pixel at
// some places and two at others, so bars of one width look uneven and a moving
// line flickers; aligned, every mark of one size covers the same number of
// whole device pixels. At a whole ratio (1, 2) a mark is left as it is: it
// already covers whole device pixels.
class DevicePixelGrid {
public:
    explicit DevicePixelGrid(const QPainter &painter);

    QRectF align(const QRectF &rect) const;

private:
    QTransform m_toDevice;
    bool m_aligns = false;
};

} // namespace corvane::ui

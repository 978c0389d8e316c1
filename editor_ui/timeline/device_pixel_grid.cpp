#include "editor_ui/timeline/device_pixel_grid.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

namespace {
bool whole(double v) { return v == std::round(v); }
} // namespace

DevicePixelGrid::DevicePixelGrid(const QPainter &painter) : m_toDevice(painter.deviceTransform())
{
    // Only a plain scale and move keeps a rectangle a rectangle.
    m_aligns = m_toDevice.type() <= QTransform::TxScale && m_toDevice.m11() > 0 && m_toDevice.m22() > 0 &&
               !(whole(m_toDevice.m11()) && whole(m_toDevice.m22()));
}

QRectF DevicePixelGrid::align(const QRectF &rect) const
{
    if (!m_aligns)
        return rect;
    // Each side starts on a whole device pixel and spans a whole number of
    // them (at least one), the same number for every mark of one size.
    auto snap = [](double start, double length, double scale, double offset) {
        const double first = std::round(start * scale + offset);
        const double count = std::max(1.0, std::round(length * scale));
        return std::pair{(first - offset) / scale, count / scale};
    };
    const auto [x, w] = snap(rect.x(), rect.width(), m_toDevice.m11(), m_toDevice.dx());
    const auto [y, h] = snap(rect.y(), rect.height(), m_toDevice.m22(), m_toDevice.dy());
    return {x, y, w, h};
}

} // namespace corvane::ui

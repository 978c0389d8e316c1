#pragma once

#include <QColor>
#include <QPointF>

#include <optional>
#include <vector>

namespace corvane::ui {

// A blurred shadow cast by a box. `blur` is the blur radius in logical pixels
// (standard deviation = blur * 0.57735 + 0.5); `spread` grows the box first.
struct BoxShadow {
    QColor color;
    QPointF offset;
    double blur = 0;
    double spread = 0;

    bool operator==(const BoxShadow &) const = default;
};

// Fill, rounded corners, an optional inside border and shadows of one box.
struct BoxDecoration {
    std::optional<QColor> fill;
    double radius = 0;
    std::optional<QColor> borderColor;
    double borderWidth = 0;
    std::vector<BoxShadow> shadows;

    bool operator==(const BoxDecoration &) const = default;
};

} // namespace corvane::ui

#pragma once

// The lightness of the darkest and of the lightest pixel of an image: whether
// something dark or light is drawn there at all.
#include <QColor>
#include <QImage>

#include <algorithm>
#include <utility>

namespace corvane::testing {

inline std::pair<int, int> lightnessRange(const QImage &image)
{
    int darkest = 255, lightest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int l = QColor(image.pixel(x, y)).lightness();
            darkest = std::min(darkest, l);
            lightest = std::max(lightest, l);
        }
    return {darkest, lightest};
}

} // namespace corvane::testing

#pragma once

// Where something is drawn in a picture: the first column, from the left, in
// which a pixel stands clearly apart from the picture's top-left pixel (the
// background the picture was taken on).
#include <QImage>

#include <cstdlib>

namespace corvane::testing {

// -1 when nothing is drawn.
inline int inkLeft(const QImage &image, int threshold = 120)
{
    if (image.isNull())
        return -1;
    const QRgb ground = image.pixel(0, 0);
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(ground)) + std::abs(qGreen(p) - qGreen(ground)) +
                    std::abs(qBlue(p) - qBlue(ground)) >
                threshold)
                return x;
        }
    return -1;
}

} // namespace corvane::testing

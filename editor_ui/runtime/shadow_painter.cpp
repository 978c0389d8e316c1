#include "editor_ui/runtime/shadow_painter.h"

#include <QHash>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <list>

namespace corvane::ui {

namespace {

struct Key {
    int radius100, blur100, spread100;
    QRgb color;
    int dpr100;
    bool operator==(const Key &) const = default;
};

size_t qHash(const Key &k, size_t seed = 0)
{
    return qHashMulti(seed, k.radius100, k.blur100, k.spread100, k.color, k.dpr100);
}

constexpr int kCacheLimit = 64;

struct Cache {
    QHash<Key, QImage> images;
    std::list<Key> order; // least recently made first
    int misses = 0;
};

Cache &cache()
{
    static Cache c;
    return c;
}

// Three box-blur passes per axis approximate a Gaussian of `sigma` (pixels).
void boxBlurAlpha(std::vector<float> &a, int w, int h, double sigma)
{
    if (sigma <= 0)
        return;
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    int wl = int(std::floor(ideal));
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    const double mIdeal = (12.0 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0);
    const int m = int(std::lround(mIdeal));
    std::vector<float> tmp(a.size());
    auto pass = [&](int radius, bool horizontal) {
        const int len = horizontal ? w : h, lines = horizontal ? h : w;
        const float scale = 1.0f / float(2 * radius + 1);
        for (int line = 0; line < lines; ++line) {
            auto at = [&](int i) -> float & { return horizontal ? a[line * w + i] : a[i * w + line]; };
            auto out = [&](int i) -> float & { return horizontal ? tmp[line * w + i] : tmp[i * w + line]; };
            float sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < len) ? at(i) : 0.0f;
            for (int i = 0; i < len; ++i) {
                out(i) = sum * scale;
                const int addIdx = i + radius + 1, subIdx = i - radius;
                sum += (addIdx < len ? at(addIdx) : 0.0f) - (subIdx >= 0 ? at(subIdx) : 0.0f);
            }
        }
        a.swap(tmp);
    };
    for (int i = 0; i < 3; ++i) {
        const int r = ((i < m ? wl : wu) - 1) / 2;
        pass(r, true);
        pass(r, false);
    }
}

QImage makeNineSlice(double radius, double blur, double spread, const QColor &color, double dpr)
{
    const double sigma = ShadowPainter::sigmaForBlur(blur) * dpr;
    const int margin = int(std::ceil(sigma * 3.0));
    const int corner = int(std::ceil((radius + std::max(0.0, spread)) * dpr));
    // The box reaches a full blur margin past its corners on every side, so
    // its middle row and column are flat and can be stretched.
    const int inner = 2 * (corner + margin) + 1;
    const int size = inner + 2 * margin;
    QImage mask(size, size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        const double r = std::max(0.0, (radius + spread) * dpr);
        p.drawRoundedRect(QRectF(margin, margin, inner, inner), r, r);
    }
    std::vector<float> alpha(size_t(size) * size);
    for (int y = 0; y < size; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(mask.constScanLine(y));
        for (int x = 0; x < size; ++x)
            alpha[size_t(y) * size + x] = float(qAlpha(line[x])) / 255.0f;
    }
    boxBlurAlpha(alpha, size, size, sigma);
    QImage out(size, size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < size; ++x) {
            const float cov = std::clamp(alpha[size_t(y) * size + x], 0.0f, 1.0f);
            const int a = int(std::lround(cov * color.alpha()));
            line[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), a));
        }
    }
    out.setDevicePixelRatio(dpr);
    return out;
}

} // namespace

QImage ShadowPainter::nineSlice(double radius, double blur, double spread, const QColor &color, double dpr)
{
    const Key key{int(std::lround(radius * 100)), int(std::lround(blur * 100)), int(std::lround(spread * 100)),
                  color.rgba(), int(std::lround(dpr * 100))};
    Cache &c = cache();
    const auto it = c.images.constFind(key);
    if (it != c.images.cend())
        return it.value();
    ++c.misses;
    QImage image = makeNineSlice(radius, blur, spread, color, dpr);
    c.images.insert(key, image);
    c.order.push_back(key);
    while (int(c.order.size()) > kCacheLimit) {
        c.images.remove(c.order.front());
        c.order.pop_front();
    }
    return image;
}

int ShadowPainter::cacheSize() { return int(cache().images.size()); }
int ShadowPainter::cacheMisses() { return cache().misses; }

void ShadowPainter::clearCache()
{
    cache().images.clear();
    cache().order.clear();
    cache().misses = 0;
}

void ShadowPainter::paint(QPainter &painter, const QRectF &rect, double radius, const BoxShadow &shadow,
                          const QPainterPath *clipOutside)
{
    if (shadow.color.alpha() == 0)
        return;
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage img = nineSlice(radius, shadow.blur, shadow.spread, shadow.color, dpr);
    const double spread = shadow.spread;
    const double margin = std::ceil(sigmaForBlur(shadow.blur) * dpr * 3.0) / dpr;
    const double corner = std::ceil((radius + std::max(0.0, spread)) * dpr) / dpr;
    // Target: the box grown by the spread and the blur margin, then offset.
    const QRectF box = rect.adjusted(-spread, -spread, spread, spread).translated(shadow.offset);
    const QRectF target = box.adjusted(-margin, -margin, margin, margin);
    if (target.width() <= 0 || target.height() <= 0)
        return;

    painter.save();
    if (clipOutside) {
        QPainterPath outside;
        outside.addRect(target.adjusted(-1, -1, 1, 1));
        painter.setClipPath(outside.subtracted(*clipOutside), Qt::IntersectClip);
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);

    // Source slices in image pixels and target slices in logical pixels.
    const double s = img.width();
    const double edgePx = (2 * margin + corner) * dpr; // corner slice size in image pixels
    const double midPx = s - 2 * edgePx;
    const double edge = std::min({2 * margin + corner, target.width() / 2, target.height() / 2});
    const double sxs[4] = {0, edgePx, edgePx + midPx, s};
    const double txs[4] = {target.left(), target.left() + edge, target.right() - edge, target.right()};
    const double tys[4] = {target.top(), target.top() + edge, target.bottom() - edge, target.bottom()};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRectF dst(QPointF(txs[col], tys[row]), QPointF(txs[col + 1], tys[row + 1]));
            if (dst.width() <= 0 || dst.height() <= 0)
                continue;
            const QRectF src(QPointF(sxs[col], sxs[row]), QPointF(sxs[col + 1], sxs[row + 1]));
            painter.drawImage(dst, img, src);
        }
    }
    painter.restore();
}

void ShadowPainter::paint(QPainter &painter, const QRectF &rect, double radius, const std::vector<BoxShadow> &shadows,
                          const QPainterPath *clipOutside)
{
    for (const BoxShadow &s : shadows)
        paint(painter, rect, radius, s, clipOutside);
}

void ShadowPainter::paintDecoration(QPainter &painter, const QRectF &rect, const BoxDecoration &d)
{
    paint(painter, rect, d.radius, d.shadows);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(rect, d.radius, d.radius);
    if (d.fill)
        painter.fillPath(shape, *d.fill);
    if (d.borderColor && d.borderWidth > 0) {
        const double half = d.borderWidth / 2;
        QPen pen(*d.borderColor, d.borderWidth);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const double r = std::max(0.0, d.radius - half);
        painter.drawRoundedRect(rect.adjusted(half, half, -half, -half), r, r);
    }
    painter.restore();
}

} // namespace corvane::ui

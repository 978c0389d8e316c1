#include "editor_ui/runtime/shadow_painter.h"

#include <QEvent>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <list>

namespace corvane::ui {

namespace {

struct Key {
    int radius100, blur100, spread100;
    QRgb color;
    int dpr100;
    int width = 0, height = 0; // device pixels of the box; 0 for a nine-slice
    bool operator==(const Key &) const = default;
};

size_t qHash(const Key &k, size_t hashSalt = 0)
{
    return qHashMulti(hashSalt, k.radius100, k.blur100, k.spread100, k.color, k.dpr100, k.width, k.height);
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

int blurMarginPx(double blur, double dpr) { return int(std::ceil(ShadowPainter::sigmaForBlur(blur) * dpr * 3.0)); }
int cornerPx(double radius, double spread, double dpr) { return int(std::ceil((radius + std::max(0.0, spread)) * dpr)); }

// The blurred shadow of a rounded box of innerW x innerH device pixels, with
// a blur margin around it.
QImage makeShadowImage(double radius, double blur, double spread, const QColor &color, double dpr, int innerW,
                       int innerH)
{
    const double sigma = ShadowPainter::sigmaForBlur(blur) * dpr;
    const int margin = blurMarginPx(blur, dpr);
    const int w = innerW + 2 * margin, h = innerH + 2 * margin;
    QImage mask(w, h, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        const double r = std::max(0.0, (radius + spread) * dpr);
        p.drawRoundedRect(QRectF(margin, margin, innerW, innerH), r, r);
    }
    std::vector<float> alpha(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(mask.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * w + x] = float(qAlpha(line[x])) / 255.0f;
    }
    boxBlurAlpha(alpha, w, h, sigma);
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float cov = std::clamp(alpha[size_t(y) * w + x], 0.0f, 1.0f);
            const int a = int(std::lround(cov * color.alpha()));
            line[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), a));
        }
    }
    out.setDevicePixelRatio(dpr);
    return out;
}

} // namespace

namespace {

QImage cachedShadow(double radius, double blur, double spread, const QColor &color, double dpr, int innerW,
                    int innerH, bool nineSlice)
{
    const Key key{int(std::lround(radius * 100)), int(std::lround(blur * 100)), int(std::lround(spread * 100)),
                  color.rgba(), int(std::lround(dpr * 100)), nineSlice ? 0 : innerW, nineSlice ? 0 : innerH};
    Cache &c = cache();
    const auto it = c.images.constFind(key);
    if (it != c.images.cend())
        return it.value();
    ++c.misses;
    QImage image = makeShadowImage(radius, blur, spread, color, dpr, innerW, innerH);
    c.images.insert(key, image);
    c.order.push_back(key);
    while (int(c.order.size()) > kCacheLimit) {
        c.images.remove(c.order.front());
        c.order.pop_front();
    }
    return image;
}

} // namespace

QImage ShadowPainter::nineSlice(double radius, double blur, double spread, const QColor &color, double dpr)
{
    // The box reaches a full blur margin past its corners on every side, so
    // its middle row and column are flat and can be stretched.
    const int inner = 2 * (cornerPx(radius, spread, dpr) + blurMarginPx(blur, dpr)) + 1;
    return cachedShadow(radius, blur, spread, color, dpr, inner, inner, true);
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
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);

    const int boxW = int(std::lround(box.width() * dpr)), boxH = int(std::lround(box.height() * dpr));
    const int nineInner = 2 * (cornerPx(radius, spread, dpr) + blurMarginPx(shadow.blur, dpr)) + 1;
    if (boxW < nineInner || boxH < nineInner) {
        // Too small to stretch: a box this small never reaches full strength
        // in its middle, so it gets an image of its own size.
        const QImage exact = cachedShadow(radius, shadow.blur, spread, shadow.color, dpr, std::max(1, boxW),
                                          std::max(1, boxH), false);
        painter.drawImage(target, exact);
        painter.restore();
        return;
    }

    const QImage img = nineSlice(radius, shadow.blur, spread, shadow.color, dpr);
    // Source slices in image pixels and target slices in logical pixels.
    const double s = img.width();
    const double edgePx = (2 * margin + corner) * dpr; // corner slice size in image pixels
    const double midPx = s - 2 * edgePx;
    const double edge = 2 * margin + corner;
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


namespace {
constexpr const char *kCasterProperty = "_corvane_shadow_caster";
// How far up a shadow looks for an ancestor with room for it.
constexpr int kOuterLevels = 6;
// The ancestors that paint the part of a caster's shadow its parent has no
// room for, each with where that part was last in its own coordinates, by
// caster; nearest first.
struct OuterShadow {
    QPointer<QWidget> widget;
    QRect bounds;
};
QHash<const QObject *, std::vector<OuterShadow>> &outerShadows()
{
    static QHash<const QObject *, std::vector<OuterShadow>> shadows;
    return shadows;
}
} // namespace

// Paints the shadows of a parent's casting children after the parent's own
// painting. One per parent. A child tightly wrapped by its parent (a button
// at the end of a row) casts further than the parent reaches: each ancestor
// up to the nearest one with room paints the part that falls on itself
// outside its child on the way, under its own children, so the shadow shows
// on an ancestor that fills its own background (a card) as on the
// transparent widgets in between.
class ShadowLayer : public QObject {
public:
    explicit ShadowLayer(QWidget *parent) : QObject(parent), m_parent(parent) { parent->installEventFilter(this); }

    // The layer of `parent`, made on first use. Found among its live
    // children, so that a widget part-way through its destruction (its
    // layer already gone) never hands out a deleted one.
    static ShadowLayer *of(QWidget *parent)
    {
        if (ShadowLayer *layer = existing(parent))
            return layer;
        return new ShadowLayer(parent);
    }
    static ShadowLayer *existing(const QWidget *parent)
    {
        for (QObject *child : parent->children())
            if (auto *layer = dynamic_cast<ShadowLayer *>(child))
                return layer;
        return nullptr;
    }

    void add(ShadowCaster *c)
    {
        if (!m_casters.contains(c))
            m_casters.append(c);
    }
    void remove(ShadowCaster *c) { m_casters.removeAll(c); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_parent || event->type() != QEvent::Paint || m_painting)
            return false;
        m_casters.removeAll(nullptr);
        if (m_casters.isEmpty())
            return false;
        // The parent paints itself first; the shadows go on top of that and
        // under every child.
        m_painting = true;
        static_cast<QObject *>(m_parent)->event(event);
        m_painting = false;
        QPainter painter(m_parent);
        const QRegion region = static_cast<QPaintEvent *>(event)->region();
        painter.setClipRegion(region);
        for (QWidget *child : m_parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            for (const auto &c : std::as_const(m_casters)) {
                if (c && c->m_widget == child && !child->isHidden())
                    c->paintOnParent(painter);
            }
        }
        for (const auto &c : std::as_const(m_casters)) {
            if (c && c->m_parent && c->m_parent != m_parent)
                paintOuter(painter, region, *c);
        }
        return true;
    }

    // The part of a deeper caster's shadow that falls on this widget outside
    // its child on the way down to the caster.
    void paintOuter(QPainter &painter, const QRegion &region, const ShadowCaster &c) const
    {
        QWidget *widget = c.m_widget;
        QWidget *parent = c.m_parent;
        if (!widget || !parent || !widget->isVisibleTo(m_parent) || !m_parent->isAncestorOf(parent))
            return;
        QWidget *below = parent;
        while (below->parentWidget() != m_parent)
            below = below->parentWidget();
        const QPoint offset = parent->mapTo(m_parent, QPoint(0, 0));
        painter.save();
        painter.setClipRegion(region - QRegion(below->geometry()));
        painter.setRenderHint(QPainter::Antialiasing);
        ShadowPainter::paint(painter, c.castingBox().translated(offset), c.m_radius, c.m_shadows);
        painter.restore();
    }

private:
    QWidget *m_parent;
    QList<QPointer<ShadowCaster>> m_casters;
    bool m_painting = false;
};

ShadowCaster::ShadowCaster(QWidget *widget) : QObject(widget), m_widget(widget)
{
    widget->installEventFilter(this);
    connect(this, &QObject::destroyed, [key = static_cast<const QObject *>(this)] { outerShadows().remove(key); });
    hookParent();
}

ShadowCaster *ShadowCaster::of(QWidget *widget)
{
    if (auto *c = static_cast<ShadowCaster *>(widget->property(kCasterProperty).value<QObject *>()))
        return c;
    auto *c = new ShadowCaster(widget);
    widget->setProperty(kCasterProperty, QVariant::fromValue(static_cast<QObject *>(c)));
    return c;
}

void ShadowCaster::hookParent()
{
    QWidget *parent = m_widget ? m_widget->parentWidget() : nullptr;
    if (parent == m_parent)
        return;
    if (m_parent) {
        if (ShadowLayer *layer = ShadowLayer::existing(m_parent))
            layer->remove(this);
    }
    m_parent = parent;
    if (m_parent)
        ShadowLayer::of(m_parent)->add(this);
}

void ShadowCaster::setShadows(std::vector<BoxShadow> shadows)
{
    if (shadows == m_shadows)
        return;
    m_shadows = std::move(shadows);
    invalidate();
}

void ShadowCaster::setRadius(double radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    invalidate();
}

void ShadowCaster::setBox(std::optional<QRectF> box)
{
    if (box == m_box)
        return;
    m_box = box;
    invalidate();
}

QRectF ShadowCaster::castingBox() const
{
    if (!m_widget)
        return {};
    const QRectF geometry(m_widget->geometry());
    return m_box ? m_box->translated(geometry.topLeft()) : geometry;
}

QRect ShadowCaster::shadowBounds() const
{
    if (!m_widget)
        return {};
    const QRectF box = castingBox();
    QRectF bounds;
    for (const BoxShadow &s : m_shadows) {
        const double grow = s.spread + std::ceil(ShadowPainter::sigmaForBlur(s.blur) * 3.0) + 1;
        bounds |= box.adjusted(-grow, -grow, grow, grow).translated(s.offset);
    }
    return bounds.toAlignedRect();
}

void ShadowCaster::invalidate()
{
    const QRect now = m_parent && m_widget && !m_widget->isHidden() ? shadowBounds() : QRect();
    if (m_parent)
        m_parent->update(m_lastBounds | now);
    m_lastBounds = now;

    // Where the parent has no room for all of the shadow: every ancestor up
    // to the nearest one that has, or to the highest one looked at.
    std::vector<OuterShadow> outer;
    // No ancestor looked at paints outside the highest one, so only the part
    // of the shadow inside that one needs room.
    QRect seen = now;
    if (m_parent && !now.isEmpty()) {
        QWidget *highest = m_parent;
        for (int level = 0; level < kOuterLevels && !highest->isWindow() && highest->parentWidget(); ++level)
            highest = highest->parentWidget();
        seen &= QRect(-m_parent->mapTo(highest, QPoint(0, 0)), highest->size());
    }
    if (m_parent && !seen.isEmpty() && !m_parent->rect().contains(seen)) {
        QRect bounds = seen;
        QWidget *w = m_parent;
        for (int level = 0; level < kOuterLevels && !w->isWindow() && w->parentWidget(); ++level) {
            bounds.translate(w->pos());
            w = w->parentWidget();
            outer.push_back({w, bounds});
            if (w->rect().contains(bounds))
                break;
        }
    }
    auto &shadows = outerShadows();
    const std::vector<OuterShadow> before = shadows.value(this);
    const auto find = [](const std::vector<OuterShadow> &levels, const QWidget *widget) {
        return std::find_if(levels.begin(), levels.end(), [widget](const OuterShadow &o) { return o.widget == widget; });
    };
    for (const OuterShadow &old : before) {
        if (!old.widget || find(outer, old.widget) != outer.end())
            continue;
        if (ShadowLayer *layer = ShadowLayer::existing(old.widget))
            layer->remove(this);
        old.widget->update(old.bounds);
    }
    for (const OuterShadow &level : outer) {
        ShadowLayer::of(level.widget)->add(this);
        const auto was = find(before, level.widget);
        level.widget->update(was != before.end() ? was->bounds | level.bounds : level.bounds);
    }
    if (outer.empty())
        shadows.remove(this);
    else
        shadows.insert(this, std::move(outer));
}

bool ShadowCaster::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widget) {
        switch (event->type()) {
        case QEvent::ParentChange:
            hookParent();
            invalidate();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            invalidate();
            break;
        default:
            break;
        }
    }
    return false;
}

void ShadowCaster::paintOnParent(QPainter &painter) const
{
    if (!m_widget)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    ShadowPainter::paint(painter, castingBox(), m_radius, m_shadows);
    painter.restore();
}

} // namespace corvane::ui

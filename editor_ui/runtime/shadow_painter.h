#pragma once

#include "editor_ui/theme/box_decoration.h"

#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>

class QPainter;
class QWidget;

namespace corvane::ui {

// Draws blurred box shadows from pre-blurred nine-slice images. One image is
// made per (corner radius, blur, spread, colour, device-pixel ratio) and kept
// in a small process-wide cache; the offset only moves where it is drawn.
class ShadowPainter {
public:
    ShadowPainter() = delete;

    // Draws `shadow` of a rounded box at `rect`. With `clipOutside`, nothing is
    // drawn inside that shape (for boxes whose fill is translucent).
    static void paint(QPainter &painter, const QRectF &rect, double radius, const BoxShadow &shadow,
                      const QPainterPath *clipOutside = nullptr);
    static void paint(QPainter &painter, const QRectF &rect, double radius, const std::vector<BoxShadow> &shadows,
                      const QPainterPath *clipOutside = nullptr);

    // Shadows, fill and inside border of a decoration.
    static void paintDecoration(QPainter &painter, const QRectF &rect, const BoxDecoration &decoration);

    // Gaussian standard deviation of a blur radius.
    static double sigmaForBlur(double blur) { return blur > 0 ? blur * 0.57735 + 0.5 : 0; }

    // Cache statistics, for tests.
    static int cacheSize();
    static int cacheMisses();
    static void clearCache();

    // The nine-slice image for one key (made or taken from the cache).
    static QImage nineSlice(double radius, double blur, double spread, const QColor &color, double dpr);
};

// Lets a widget's shadows fall outside its own rectangle: they are painted on
// its parent, right after the parent's own painting and before any child, so
// the widget keeps the size of its box. (For overlay entries that lie over
// sibling content, give the entry widget a transparent margin instead.)
class ShadowCaster : public QObject {
    Q_OBJECT
public:
    // The caster of `widget` (created on first use; it lives as long as the widget).
    static ShadowCaster *of(QWidget *widget);

    void setShadows(std::vector<BoxShadow> shadows);
    void setRadius(double radius);
    // The box that casts, in the widget's coordinates; the whole widget
    // when unset.
    void setBox(std::optional<QRectF> box);
    const std::vector<BoxShadow> &shadows() const { return m_shadows; }
    double radius() const { return m_radius; }
    // Where the shadows may paint, in the parent's coordinates.
    QRect shadowBounds() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ShadowCaster(QWidget *widget);
    void invalidate();
    void hookParent();
    void paintOnParent(QPainter &painter) const;

    friend class ShadowLayer;
    QPointer<QWidget> m_widget;
    QPointer<QWidget> m_parent;
    std::vector<BoxShadow> m_shadows;
    double m_radius = 0;
    std::optional<QRectF> m_box;
    QRect m_lastBounds;

    QRectF castingBox() const; // in the parent's coordinates
};

} // namespace corvane::ui

#pragma once

#include <QByteArray>
#include <QColor>
#include <QWidget>

#include <memory>
#include <optional>

#include "editor_ui/ui_export.h"

class QSvgRenderer;

namespace corvane::ui {

// Edge length of an icon in logical pixels.
enum class VeskIconSize { xSmall = 14, small = 16, regular = 24, large = 56 };

inline int iconEdge(VeskIconSize size) { return static_cast<int>(size); }

// The kit's asset bundle and where its icons live in it.
inline constexpr const char *kKitBundle = "marsk_ui";
// "assets/icons/icon_plus.svg" for "icon_plus".
QString iconAsset(const QString &name);

// Stroke-width text: four decimals at most, whole numbers without a point.
QString formatStrokeWidth(double x);
// Multiplies every stroke-width="N" by `scale`, and gives stroked shapes that
// carry no width the scaled default width.
QByteArray scaleStrokeWidths(const QByteArray &svg, double scale);

// Loads and caches the compiled drawings of the kit's icons, one entry per
// (asset, bundle, stroke scale). A missing or broken asset gives nullptr.
class CORVANE_UI_EXPORT IconCache {
public:
    static std::shared_ptr<QSvgRenderer> renderer(const QString &asset, double strokeScale = 1.0);
    static int size();
    static void clear();
    // Raw text of an asset of the kit's bundle (empty when missing).
    static QByteArray assetText(const QString &asset);
    // Reads and parses each asset (at the plain stroke width) into the
    // cache, one per turn of the event loop, as `warmUpInTurns` does: the
    // screen that draws them next finds them parsed. Returns at once.
    static void warmUp(const QStringList &assets);
};

// Draws `asset` into `rect` (scaled to fit, centred, clipped), tinted source-in
// with `color` when given.
void paintIcon(QPainter &painter, const QRectF &rect, const QString &asset, std::optional<QColor> color,
               double strokeScale = 1.0);

// The one icon view: a monochrome drawing of the kit, in one of four sizes,
// optionally tinted and with its line widths scaled.
class CORVANE_UI_EXPORT VeskIcon : public QWidget {
    Q_OBJECT
public:
    explicit VeskIcon(QString asset, VeskIconSize size = VeskIconSize::regular,
                      std::optional<QColor> color = std::nullopt, std::optional<double> strokeScale = std::nullopt,
                      QWidget *parent = nullptr);

    const QString &asset() const { return m_asset; }
    VeskIconSize iconSize() const { return m_size; }
    std::optional<QColor> color() const { return m_color; }
    std::optional<double> strokeScale() const { return m_strokeScale; }

    void setAsset(const QString &asset);
    void setIconSize(VeskIconSize size);
    void setColor(std::optional<QColor> color);
    void setStrokeScale(std::optional<double> scale);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_asset;
    VeskIconSize m_size;
    std::optional<QColor> m_color;
    std::optional<double> m_strokeScale;
};

// An untinted icon that stays readable in both brightnesses: in its drawing's
// own dark ink on light surfaces, in the primary text colour on dark ones,
// read as it paints (the ink would vanish on the dark surfaces).
class CORVANE_UI_EXPORT InkIcon final : public VeskIcon {
    Q_OBJECT
public:
    explicit InkIcon(QString asset, VeskIconSize size = VeskIconSize::regular, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace corvane::ui

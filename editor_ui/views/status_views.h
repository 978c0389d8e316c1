#pragma once

#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/runtime/frame_ticker.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace corvane::ui {

class KitText;
class VeskButton;
class VeskIconButton;

// A 4 px bar with a caption row (label and optional detail), the bar first
// unless `labelFirst`. Without a progress value the bar runs indeterminately.
class CORVANE_UI_EXPORT VeskTransferProgress : public QWidget {
    Q_OBJECT
public:
    VeskTransferProgress(std::optional<double> progress, QString label, std::optional<QString> detail = std::nullopt,
                         bool labelFirst = false, QWidget *parent = nullptr, KitTime time = KitTime::system());
    ~VeskTransferProgress() override;

    std::optional<double> progress() const { return m_progress; }
    // The clamped value the bar shows; none while indeterminate.
    std::optional<double> barValue() const;
    QRectF barRect() const;
    QRectF captionRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    std::optional<double> m_progress;
    QString m_label;
    std::optional<QString> m_detail;
    bool m_labelFirst;
    KitTime m_time;
    FrameTicker m_ticker{[this] { update(); }};
};

struct VeskStatusBannerConfig {
    QWidget *icon = nullptr;
    QString title;
    QString subtitle;
    VeskButton *action = nullptr;
    VeskIconButton *trailing = nullptr;
    VeskTransferProgress *transferProgress = nullptr;
};

// A card telling the state of a recording's media or of a transfer. The
// action moves under the subtitle when the card is narrow.
class CORVANE_UI_EXPORT VeskStatusBanner : public QWidget {
    Q_OBJECT
public:
    explicit VeskStatusBanner(VeskStatusBannerConfig config, QWidget *parent = nullptr);

    bool isNarrow() const { return isNarrowAt(width()); }
    bool isNarrowAt(int width) const;
    QRectF iconTileRect() const { return m_tile; }
    QRect actionGeometry() const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int layoutFor(int width, bool apply);
    VeskStatusBannerConfig m_config;
    KitText *m_title;
    KitText *m_subtitle;
    QRectF m_tile;
};

// An 8 px bar splitting the device's storage into the application's share,
// other use and free space.
class CORVANE_UI_EXPORT VeskStorageBar : public QWidget {
    Q_OBJECT
public:
    enum class Part { app, other, free };
    struct Segment {
        Part part;
        qint64 bytes;
        bool operator==(const Segment &) const = default;
    };

    VeskStorageBar(qint64 totalBytes, qint64 freeBytes, qint64 appBytes, QString semanticsLabel,
                   QWidget *parent = nullptr);
    // The segments drawn, in order, each only when above zero.
    std::vector<Segment> segments() const;
    qint64 total() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 m_total, m_free, m_app;
};

// The dashed rounded outline of a drop target.
struct DashedBorderPainter {
    QColor color;
    double radius = 0;
    void paint(QPainter &p, const QSizeF &size) const;
    bool shouldRepaint(const DashedBorderPainter &old) const { return old.color != color || old.radius != radius; }
    // The dashes along a contour of `length`: 6 px every 11 px, cut at the end.
    static std::vector<std::pair<double, double>> dashes(double length);
};

class VeskDashedBorder : public QWidget {
    Q_OBJECT
public:
    VeskDashedBorder(QColor color, double radius, QWidget *child = nullptr, QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QColor color() const { return m_painter.color; }
    QWidget *child() const { return m_child; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DashedBorderPainter m_painter;
    QPointer<QWidget> m_child;
};

// Two tilted tiles: the zone's own glyph behind, the share glyph in front.
class VeskDropIllustration : public QWidget {
    Q_OBJECT
public:
    VeskDropIllustration(QString icon, double iconStrokeScale, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    const QString &icon() const { return m_icon; }
    double iconStrokeScale() const { return m_strokeScale; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_icon;
    double m_strokeScale;
};

struct VeskDropZoneConfig {
    bool isDragActive = false;
    QString icon;
    double iconStrokeScale = 1;
    std::optional<QString> title;
    std::optional<QString> subtitle;
    QWidget *option = nullptr;
    std::function<void()> onTap;
    std::optional<QString> semanticsLabel;
    double minHeight = 0;
    QMargins padding;
};

// The dashed target onto which the user drops or picks a file. The screen
// that hosts it detects drags and says whether one is over it.
class VeskDropZone : public QWidget, public AccessibleButtonNode {
    Q_OBJECT
public:
    explicit VeskDropZone(VeskDropZoneConfig config, QWidget *parent = nullptr);
    void setDragActive(bool active);
    bool isDragActive() const { return m_config.isDragActive; }
    QColor outlineColor() const;
    // Announced as a button with a tap action (only when onTap is given).
    bool announcesAsButton() const { return bool(m_config.onTap); }
    QString accessibleButtonLabel() const override { return m_config.semanticsLabel.value_or(QString()); }
    bool accessibleIsButton() const override { return announcesAsButton(); }
    void accessiblePress() override;
    VeskDashedBorder *border() const { return m_border; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    VeskDropZoneConfig m_config;
    VeskDashedBorder *m_border;
};

} // namespace corvane::ui

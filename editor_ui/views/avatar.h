#pragma once

#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/ui_export.h"

#include <QImage>
#include <QWidget>

#include <optional>

namespace corvane::ui {

// Edge length of an avatar in logical pixels.
enum class AvatarSize { sm = 20, md = 24, xl = 40, display = 160, xxl = 200 };

inline int avatarEdge(AvatarSize size) { return static_cast<int>(size); }

// What an avatar draws, first match wins: image, add placeholder, unassigned
// placeholder, initials, plain placeholder.
enum class AvatarContent { image, addPlaceholder, unassigned, initials, plain };

// A person as a round image, initials on the identity colour, or one of three
// placeholders. Holds no model data; it reports nothing back.
class Avatar : public QWidget {
    Q_OBJECT
public:
    struct Config {
        std::optional<QString> name = std::nullopt;
        std::optional<QString> imagePath = std::nullopt;
        AvatarSize size = AvatarSize::md;
        std::optional<QColor> backgroundColor = std::nullopt;
        bool unassigned = false;
        bool addPlaceholder = false;
    };

    explicit Avatar(Config config, QWidget *parent = nullptr);

    const Config &config() const { return m_config; }
    void setConfig(Config config);
    CORVANE_UI_EXPORT AvatarContent content() const;

    QSize sizeHint() const override;

    // Up to two upper-cased initials; empty for an empty or blank name.
    static QString initials(const QString &name);
    // Initials font size for an avatar edge length.
    static int initialsFontSize(double edge);
    // The circle colour of the initials avatar.
    static QColor initialsCircleColor(const std::optional<QColor> &backgroundColor, const QString &name);

    // Painters, exposed for other views that draw the same shapes.
    static void paintUnassigned(QPainter &p, const QRectF &rect, const QColor &circle, const QColor &glyph);
    // Returns the number of dashes drawn (0 when the ring is too small).
    static int paintAddRing(QPainter &p, const QRectF &rect, const QColor &ring);
    static int addRingDashCount(double shortestSide);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintInitials(QPainter &p, const QRectF &rect, const AppColorsExt &set);
    const QImage &image();

    Config m_config;
    // The decoded image of imagePath, read once per path.
    QString m_loadedPath;
    QImage m_image;
    bool m_imageLoaded = false;
};

} // namespace corvane::ui

/*
 * Draws a round avatar whose look is decided at paint time from the stored Config. paintEvent asks
 * content() which variant applies and draws it or hands over to a painter; an image that fails to
 * decode ends up in paintInitials after all. image() caches the decoded picture by path, so
 * repaints do not read the file again. The static painters take their rectangle and colours as
 * arguments and restore the painter's state, so other views can use them within their own drawing.
 */
#include "editor_ui/views/avatar.h"

#include "editor_ui/utils/graphemes.h"

#include "editor_ui/data/speaker_palette.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/identity_colors.h"
#include "editor_ui/views/vesk_icon.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <cmath>
#include <numbers>

namespace corvane::ui {

Avatar::Avatar(Config config, QWidget *parent) : QWidget(parent), m_config(std::move(config))
{
    setFixedSize(avatarEdge(m_config.size), avatarEdge(m_config.size));
}

void Avatar::setConfig(Config config)
{
    // The decoded image is kept; image() compares paths at the next use and reads again only if
    // the path changed.
    m_config = std::move(config);
    setFixedSize(avatarEdge(m_config.size), avatarEdge(m_config.size));
    update();
}

QSize Avatar::sizeHint() const { return QSize(avatarEdge(m_config.size), avatarEdge(m_config.size)); }

AvatarContent Avatar::content() const
{
    // An empty path or name counts as absent. Whether the file can be read is not tested here.
    if (m_config.imagePath && !m_config.imagePath->isEmpty())
        return AvatarContent::image;
    if (m_config.addPlaceholder)
        return AvatarContent::addPlaceholder;
    if (m_config.unassigned)
        return AvatarContent::unassigned;
    if (m_config.name && !m_config.name->isEmpty())
        return AvatarContent::initials;
    return AvatarContent::plain;
}

QString Avatar::initials(const QString &name)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QStringList words = trimmed.split(spaces, Qt::SkipEmptyParts);
    // One word gives its first two graphemes, so "anna" becomes "AN"; with more words the first
    // two count and the rest are ignored.
    const QString out = words.size() == 1 ? leadingGraphemes(words[0], 2)
                                          : leadingGraphemes(words[0]) + leadingGraphemes(words[1]);
    return out.toUpper();
}

// Limits are inclusive; the AvatarSize edges 20, 24, 40, 160 and 200 give 10, 12, 16, 56 and 64.
int Avatar::initialsFontSize(double edge)
{
    if (edge <= 16) return 8;
    if (edge <= 20) return 10;
    if (edge <= 24) return 12;
    if (edge <= 32) return 14;
    if (edge <= 40) return 16;
    if (edge <= 160) return 56;
    return 64;
}

QColor Avatar::initialsCircleColor(const std::optional<QColor> &backgroundColor, const QString &name)
{
    // The grey for an empty name is also what shows when an unreadable image has no name to fall
    // back on.
    const QColor generated = name.isEmpty() ? argb(0xFF424246) : argb(identity::defaultContactColor);
    return SpeakerPalette::canonicalIdentityColor(backgroundColor.value_or(generated));
}

int Avatar::addRingDashCount(double s)
{
    // Leaves half a pixel on each side for the 1 px pen. For s = 40, r is 19.5 and 122.5 / 4
    // rounds to 31 dashes; an s of 1 or less gives none.
    const double r = (s - 1) / 2;
    if (r <= 0)
        return 0;
    return std::max(4, int(std::lround(2 * std::numbers::pi * r / 4)));
}

void Avatar::paintUnassigned(QPainter &p, const QRectF &rect, const QColor &circle, const QColor &glyph)
{
    const double s = std::min(rect.width(), rect.height());
    const double r = s / 2;
    const QPointF origin = rect.center() - QPointF(r, r);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QPainterPath disc;
    disc.addEllipse(origin + QPointF(r, r), r, r);
    p.fillPath(disc, circle);
    // The clip trims the lower circle, which reaches past the disc. For s = 40 the upper circle is
    // centred at y = 17 with radius 6.24, the lower at 39.6 with radius 13.88.
    p.setClipPath(disc, Qt::IntersectClip);
    p.setBrush(glyph);
    p.drawEllipse(origin + QPointF(r, 0.425 * s), 0.156 * s, 0.156 * s);
    p.drawEllipse(origin + QPointF(r, 0.99 * s), 0.347 * s, 0.347 * s);
    p.restore();
}

int Avatar::paintAddRing(QPainter &p, const QRectF &rect, const QColor &ring)
{
    const double s = std::min(rect.width(), rect.height());
    const int n = addRingDashCount(s);
    if (n == 0)
        return 0;
    const double r = (s - 1) / 2;
    const QRectF circle(rect.center() - QPointF(r, r), QSizeF(2 * r, 2 * r));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(ring, 1.0);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Each step is half dash, half gap. With 31 dashes a step is 11.61 degrees, so the second dash
    // starts at -186 sixteenths and spans -93.
    const double step = 360.0 / n;
    for (int i = 0; i < n; ++i) {
        // Qt angles run counter-clockwise in 1/16 degree; the ring runs clockwise.
        const double start = -(i * step);
        p.drawArc(circle, int(std::lround(start * 16)), int(std::lround(-(step / 2) * 16)));
    }
    p.restore();
    return n;
}

void Avatar::paintInitials(QPainter &p, const QRectF &rect, const AppColorsExt &set)
{
    const QString name = m_config.name.value_or(QString());
    const QColor circle = initialsCircleColor(m_config.backgroundColor, name);
    const QColor text = SpeakerPalette::avatarTextForIdentityColor(set.brightness, circle);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(circle);
    p.drawEllipse(rect);
    TextStyle style;
    style.size = initialsFontSize(rect.width());
    style.weight = 500;
    style.height = 1.0;
    p.setFont(style.font());
    p.setPen(text);
    p.drawText(rect, Qt::AlignCenter, initials(name));
    p.restore();
}

const QImage &Avatar::image()
{
    const QString path = m_config.imagePath.value_or(QString());
    // m_imageLoaded is set after a failed read too, so a broken file is tried once and not at
    // every paint. A file rewritten under the same path is not read again.
    if (!m_imageLoaded || path != m_loadedPath) {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        m_image = reader.read();
        m_loadedPath = path;
        m_imageLoaded = true;
    }
    return m_image;
}

void Avatar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    const double edge = avatarEdge(m_config.size);
    const QRectF rect(0, 0, edge, edge);

    switch (content()) {
    case AvatarContent::image: {
        const QImage &image = this->image();
        if (image.isNull()) {
            // A file that cannot be read falls back to the initials.
            paintInitials(p, rect, set);
            return;
        }
        QPainterPath clip;
        clip.addEllipse(rect);
        p.setClipPath(clip);
        // Scales to cover, keeping proportions: a 400 x 200 image on a 40 px edge becomes 80 x 40
        // and is centred, and the clip removes 20 px on either side.
        const QSizeF cover = QSizeF(image.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(rect.center() - QPointF(cover.width() / 2, cover.height() / 2), cover), image);
        return;
    }
    case AvatarContent::addPlaceholder: {
        paintAddRing(p, rect, set.border);
        const double iconEdgePx = edge * 0.6;
        paintIcon(p, QRectF(rect.center() - QPointF(iconEdgePx / 2, iconEdgePx / 2), QSizeF(iconEdgePx, iconEdgePx)),
                  iconAsset(QStringLiteral("icon_plus")), set.iconPrimary);
        return;
    }
    case AvatarContent::unassigned: {
        QColor circle = argb(0xFFFC8732);
        QColor glyph = set.onColoredFill;
        // A given background replaces both colours, since the glyph is chosen to suit the circle
        // behind it.
        if (m_config.backgroundColor) {
            circle = SpeakerPalette::canonicalIdentityColor(*m_config.backgroundColor);
            glyph = SpeakerPalette::avatarTextForIdentityColor(set.brightness, circle);
        }
        paintUnassigned(p, rect, circle, glyph);
        return;
    }
    case AvatarContent::initials:
        paintInitials(p, rect, set);
        return;
    case AvatarContent::plain: {
        p.setPen(Qt::NoPen);
        p.setBrush(set.avatarPlaceholder);
        p.drawEllipse(rect);
        const double half = edge / 2;
        paintIcon(p, QRectF(rect.center() - QPointF(half / 2, half / 2), QSizeF(half, half)),
                  iconAsset(QStringLiteral("icon_user")), argb(0xFFA3A4A8));
        return;
    }
    }
}

} // namespace corvane::ui

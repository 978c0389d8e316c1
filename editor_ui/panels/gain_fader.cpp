/*
 * Turns a level in dB into the settings of the shared slider, and paints the row with a circle and
 * a name that can serve as that slider's header. The header widget keeps one Config; setConfig
 * replaces it whole and asks for a repaint, and painting reads everything from it plus the current
 * theme colours. Nothing here holds the level itself: it goes in as a value and comes back through
 * the two callbacks.
 */
#include "editor_ui/panels/gain_fader.h"

#include "editor_ui/data/speaker_palette.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/db_curve.h"
#include "editor_ui/views/vesk_icon.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>

namespace corvane::ui {

ControlSliderConfig gainFaderConfig(double db, QString semanticLabel, std::function<void(double)> onChanged,
                                    std::function<void(double)> onChangeEnd, QWidget *header)
{
    ControlSliderConfig c;
    c.value = db;
    c.min = GainFaderRange::minDb;
    c.max = GainFaderRange::maxDb;
    c.step = GainFaderRange::stepDb;
    c.unit = QStringLiteral("dB");
    c.onChanged = std::move(onChanged);
    c.onChangeEnd = std::move(onChangeEnd);
    c.semanticLabel = std::move(semanticLabel);
    c.notchValue = 0;
    c.showNotch = true;
    c.curve = DbCurve::standard();
    c.header = header;
    return c;
}

// Splitting on runs of whitespace makes tabs and double spaces harmless: "Host" gives "HO", "
// guest  speaker two " gives "GT", and a blank name gives "?".
QString speakerInitials(const QString &name)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QStringList words = name.trimmed().split(spaces, Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QStringLiteral("?");
    if (words.size() == 1)
        return words.front().left(2).toUpper();
    return (words.front().left(1) + words.back().left(1)).toUpper();
}

GainFaderHeader::GainFaderHeader(Config config, QWidget *parent) : QWidget(parent), m_config(std::move(config))
{
    // The height must match the circle that paintEvent draws, 24 for initials and 28 for a badge,
    // so setConfig repeats this choice when the icon comes or goes.
    setFixedHeight(m_config.iconAsset.isEmpty() ? 24 : 28);
}

void GainFaderHeader::setConfig(Config config)
{
    m_config = std::move(config);
    setFixedHeight(m_config.iconAsset.isEmpty() ? 24 : 28);
    update();
}

QColor GainFaderHeader::initialsColor() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    if (m_config.initialsOnWhite)
        return set.onColoredFill;
    return SpeakerPalette::avatarTextForIdentityColor(set.brightness, m_config.color);
}

QSize GainFaderHeader::sizeHint() const { return {240, height()}; }

void GainFaderHeader::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const bool badge = !m_config.iconAsset.isEmpty();
    const double side = badge ? 28 : 24;
    const QRectF circle(0, (height() - side) / 2, side, side);
    p.setPen(Qt::NoPen);
    p.setBrush(badge ? set.surface2 : m_config.color);
    p.drawEllipse(circle);
    if (badge) {
        // Taking 7 from each side of the 28 px badge leaves a 14 px square for the icon.
        paintIcon(p, circle.adjusted(7, 7, -7, -7), m_config.iconAsset, set.textPrimary);
    } else {
        const TextStyle initials = AppTextStyles::bodySemiBoldXS();
        p.setFont(initials.font());
        p.setPen(initialsColor());
        p.drawText(circle, Qt::AlignCenter, m_config.initials);
    }
    const TextStyle title = AppTextStyles::bodyMediumS(set.textPrimary);
    p.setFont(title.font());
    p.setPen(set.textPrimary);
    const double left = side + m_config.gap;
    // With initials and a gap of 8 the title starts at 32, so a 240 px row leaves it 208. The
    // lower bound of 0 keeps the width from going negative in a very narrow row.
    const QRectF text(left, 0, std::max(0.0, width() - left), height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(p.font()).elidedText(m_config.title, Qt::ElideRight, text.width()));
}

} // namespace corvane::ui

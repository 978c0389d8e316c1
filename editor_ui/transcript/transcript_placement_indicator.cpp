/*
 * Paints two fixed-size widgets that let mouse events pass through to whatever lies beneath. Each
 * constructor works out the size once, and painting derives the rest from the widget's current
 * size. The drag preview measures its text with the font set in its constructor, and shownText
 * later undoes the same padding and icon sum, so both have to change together.
 */
#include "editor_ui/transcript/transcript_placement_indicator.h"

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

TranscriptPlacementIndicator::TranscriptPlacementIndicator(Qt::Orientation axis, double length, QWidget *parent)
    : QWidget(parent), m_axis(axis)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const int l = std::max(0, int(std::lround(length)));
    if (axis == Qt::Horizontal)
        setFixedSize(l, thickness);
    else
        setFixedSize(thickness, l);
}

void TranscriptPlacementIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColorsContext::colors(this).brandSelection);
    // Half the shorter side: a bar 4 px thick gets a radius of 2, whichever way it lies.
    const double r = std::min(width(), height()) / 2.0; // fully rounded
    p.drawRoundedRect(QRectF(rect()), r, r);
}

namespace {
constexpr int dragPreviewIcon = 16;
constexpr int dragPreviewPadding = 8;
} // namespace

ImportedAudioDragPreview::ImportedAudioDragPreview(QString fileName, QWidget *parent)
    : QWidget(parent), m_fileName(std::move(fileName))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setWindowOpacity(0.9);
    // Set before the metrics are read, since both width and height follow from this font.
    setFont(AppTextStyles::bodyRegularS().font());
    const QFontMetrics metrics(font());
    // Three paddings: before the icon, between icon and text, and after the text. A name 100 px
    // wide gives 24 + 16 + 100 = 140; one of 300 px would give 340 and is held at 260, which
    // leaves 220 for the elided text.
    const int natural = dragPreviewPadding * 3 + dragPreviewIcon + metrics.horizontalAdvance(m_fileName);
    setFixedSize(std::min(maxWidth, natural), metrics.height() + dragPreviewPadding * 2);
}

QString ImportedAudioDragPreview::shownText() const
{
    const int room = width() - dragPreviewPadding * 3 - dragPreviewIcon;
    return QFontMetrics(font()).elidedText(m_fileName, Qt::ElideRight, std::max(0, room));
}

void ImportedAudioDragPreview::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(0.9);
    p.setPen(QPen(set.border, 1));
    p.setBrush(set.surface2);
    // The half-pixel inset centres the 1 px border on pixels, so it stays sharp and is not cut off
    // at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), corner::m, corner::m);
    const QRect icon(dragPreviewPadding, (height() - dragPreviewIcon) / 2, dragPreviewIcon, dragPreviewIcon);
    paintIcon(p, QRectF(icon), QStringLiteral("assets/icons/icon_drag_gripper.svg"), set.iconPrimary);
    p.setPen(set.textPrimary);
    p.drawText(rect().adjusted(dragPreviewPadding * 2 + dragPreviewIcon, 0, -dragPreviewPadding, 0),
               Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

} // namespace corvane::ui

/*
 * A small label widget that sizes itself to its text and paints a bordered, rounded box with the
 * text centred in it. The constructor and setLabel both resize to sizeHint, so the size follows
 * the label without a layout.
 */
#include "editor_ui/selection/paragraph_level_pill.h"

#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QFontMetricsF>
#include <QPainter>

namespace corvane::ui {

namespace {
constexpr double kPadX = 8;
constexpr double kPadY = 4;
constexpr double kRadius = corner::m;
} // namespace

ParagraphLevelPill::ParagraphLevelPill(QString label, QWidget *parent) : QWidget(parent), m_label(std::move(label))
{
    // Mouse events pass to the widget beneath, so the pill does not interrupt hovering over what
    // it covers.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    ShadowCaster::of(this)->setShadows({BoxShadow{QColor(0, 0, 0, 0x33), QPointF(0, 2), 8, 0}});
    ShadowCaster::of(this)->setRadius(kRadius);
    resize(sizeHint());
}

void ParagraphLevelPill::setLabel(QString label)
{
    if (label == m_label)
        return;
    m_label = std::move(label);
    resize(sizeHint());
    update();
}

QSize ParagraphLevelPill::sizeHint() const
{
    const TextStyle style = AppTextStyles::bodyMediumXS();
    const QFontMetricsF metrics(style.font());
    return QSizeF(metrics.horizontalAdvance(m_label) + 2 * kPadX, style.lineHeightPx() + 2 * kPadY).toSize();
}

QPointF ParagraphLevelPill::placement(const QRectF &editRect)
{
    // A top of 40 gives 14, while a top of 10 would give -16 and is held at 0.
    return {editRect.left(), std::max(0.0, editRect.top() - lift)};
}

void ParagraphLevelPill::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(set.surface4, 1));
    p.setBrush(set.surface1);
    // The half-pixel inset centres the 1 px border on whole pixels and keeps it inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    const TextStyle style = AppTextStyles::bodyMediumXS(set.textPrimary);
    p.setFont(style.font());
    p.setPen(set.textPrimary);
    p.drawText(QRectF(rect()).adjusted(kPadX, kPadY, -kPadX, -kPadY), Qt::AlignCenter, m_label);
}

} // namespace corvane::ui

/*
 * Paints a section heading straight onto the widget, with no child labels. sizeHint and paintEvent
 * both reckon with the badge, an 8 px gap and the title in the same font, so a change to one needs
 * the same change in the other. The height stays fixed at the badge's diameter while the width may
 * stretch, and a title that does not fit is elided.
 */
#include "app/views/editor/panels/effects_section_header.h"

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/hover_tooltip.h"
#include "editor_ui/views/vesk_icon.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace corvane {

EffectsSectionHeader::EffectsSectionHeader(QString icon, QString title, std::optional<QString> description,
                                           QWidget *parent, ui::KitTime time)
    : QWidget(parent), m_icon(std::move(icon)), m_title(std::move(title)), m_description(std::move(description))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(circle);
    // Without a description no tooltip is made and m_tooltip stays null, so callers of tooltip()
    // must check it.
    if (m_description) {
        m_tooltip = new ui::HoverTooltip(this, time.clock, time.timers);
        m_tooltip->setPosition(ui::VeskTooltipPosition::top);
        m_tooltip->setOffset(tooltipOffset);
        m_tooltip->setContent({*m_description, std::nullopt, tooltipMaxWidth});
    }
}

QSize EffectsSectionHeader::sizeHint() const
{
    const QFontMetricsF fm(ui::AppTextStyles::bodySemiBoldS().font());
    // Rounded up so the title fits at the preferred width: one 70.2 wide asks for 24 + 8 + 71 =
    // 103.
    return QSize(circle + 8 + int(std::ceil(fm.horizontalAdvance(m_title))), circle);
}

void EffectsSectionHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    const QRectF badge(0, 0, circle, circle);
    p.setPen(Qt::NoPen);
    p.setBrush(set.surface2);
    p.drawEllipse(badge);
    ui::paintIcon(p, badge.adjusted(5, 5, -5, -5), m_icon, set.iconPrimary);
    const ui::TextStyle style = ui::AppTextStyles::bodySemiBoldS(set.textPrimary);
    p.setFont(style.font());
    p.setPen(set.textPrimary);
    const QRectF text(circle + 8, 0, width() - circle - 8, height());
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(style.font()).elidedText(m_title, Qt::ElideRight, text.width()));
}

} // namespace corvane

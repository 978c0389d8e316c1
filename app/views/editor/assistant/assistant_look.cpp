/*
 * Hands out one shared, constant set of look values and paints the dialogs' rounded card from the
 * theme colours current at each paint.
 */
#include "app/views/editor/assistant/assistant_look.h"


#include <QPainter>
#include <QWidget>

namespace corvane {

const AssistantLook &assistantLook()
{
    static const AssistantLook look;
    return look;
}

void paintAssistantDialogCard(QWidget *card)
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(card);
    QPainter p(card);
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = assistantLook().dialogRadius;
    p.setPen(QPen(set.surface2, 1));
    p.setBrush(set.surface1);
    // The half pixel inset keeps the whole 1 px stroke inside the widget.
    p.drawRoundedRect(QRectF(card->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

} // namespace corvane

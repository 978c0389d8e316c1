/*
 * Draws a centred label on a filled box with half-round ends, the radius being half its height,
 * and leaves the painter's state as it was.
 */
#include "editor_ui/views/pill_painter.h"

#include <QPainter>

namespace corvane::ui {

void paintPill(QPainter &p, const QRectF &box, const QColor &fill, const QFont &font, const QColor &text,
               const QString &label)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, box.height() / 2.0, box.height() / 2.0);
    p.setFont(font);
    p.setPen(text);
    p.drawText(box, Qt::AlignCenter, label);
    p.restore();
}

} // namespace corvane::ui

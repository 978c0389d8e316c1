#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace corvane::ui {

// A label centred on a fully rounded pill that fills `box` (a badge, a role).
void paintPill(QPainter &p, const QRectF &box, const QColor &fill, const QFont &font, const QColor &text,
               const QString &label);

} // namespace corvane::ui

/*
 * Paints the playhead, the hover marker and the time chip, and works out the playhead's position
 * and the chip's width. Nothing is kept between calls: position, time and colours come from the
 * caller or the look tables. Marker lines are aligned to device pixels, while the pennant head and
 * the chip are antialiased. The chip's width and its painting use the same font and digit measure,
 * so it can be laid out before it is drawn.
 */
#include "editor_ui/timeline/playhead.h"

#include "editor_ui/timeline/device_pixel_grid.h"

#include "editor_ui/timeline/timeline_look.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

double TimelinePlayheadMarker::contentLeftX(double seconds, double pps)
{
    // Time 0 has its centre at 41, and 3.5 is half the marker's width: 2 s at 100 px per second
    // gives 200 + 41 - 3.5 = 237.5.
    return std::max(37.5, seconds * pps + 41 - 3.5);
}

QColor TimelinePlayheadMarker::lineColor(const AppColorsExt &set)
{
    return timelineLook().playheadLine(set.brightness);
}

void TimelinePlayheadMarker::paint(QPainter &p, double x, double y, double h, QColor line, QColor halo)
{
    p.save();
    p.setPen(Qt::NoPen);
    // The grid copies the painter's transform here, so any scaling or moving must be done before.
    const DevicePixelGrid grid(p);
    // The height test matters because `align` can widen an empty rectangle to one device pixel.
    // The halo goes first so that the line lies on top of it.
    if (h > 12)
        p.fillRect(grid.align(QRectF(x + 2, y + 12, 3, h - 12)), halo);
    if (h > 9)
        p.fillRect(grid.align(QRectF(x + 3, y + 9, 1, h - 9)), line);
    QPainterPath head;
    head.moveTo(x, y);
    head.lineTo(x + 7, y);
    head.lineTo(x + 7, y + 6);
    head.lineTo(x + 4, y + 9);
    head.lineTo(x + 3, y + 9);
    head.lineTo(x, y + 6);
    head.closeSubpath();
    // Switched on only for the head's slanted sides, after the thin rectangles are filled.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillPath(head, line);
    p.restore();
}

void TimelineHoverMarker::paint(QPainter &p, double x, double y, double h, QColor line, QColor halo)
{
    const DevicePixelGrid grid(p);
    if (h > 3)
        p.fillRect(grid.align(QRectF(x, y + 3, 3, h - 3)), halo);
    p.fillRect(grid.align(QRectF(x + 1, y, 1, h)), line);
}

QString TimelineTimestampChip::format(double seconds)
{
    // Rounding to whole milliseconds before splitting lets the carry run through: 59.9996 s
    // becomes 60000 ms and reads 01:00.000, not 00:60.000.
    const qint64 ms = std::isfinite(seconds) && seconds > 0 ? qint64(std::llround(seconds * 1000)) : 0;
    const qint64 h = ms / 3600000;
    const qint64 m = (ms / 60000) % 60;
    const qint64 s = (ms / 1000) % 60;
    const qint64 f = ms % 1000;
    QString text = QStringLiteral("%1:%2.%3")
                       .arg(m, 2, 10, QLatin1Char('0'))
                       .arg(s, 2, 10, QLatin1Char('0'))
                       .arg(f, 3, 10, QLatin1Char('0'));
    if (h >= 1)
        text.prepend(QString::number(h) + QLatin1Char(':'));
    return text;
}

namespace {

// Tabular figures: every digit takes the width of the widest one, so the chip
// neither grows nor shifts while the time runs.
double digitCell(const QFontMetricsF &metrics)
{
    double cell = 0;
    for (char c = '0'; c <= '9'; ++c)
        cell = std::max(cell, metrics.horizontalAdvance(QLatin1Char(c)));
    return cell;
}

double tabularWidth(const QString &text, const QFontMetricsF &metrics, double cell)
{
    double w = 0;
    for (const QChar c : text)
        w += c.isDigit() ? cell : metrics.horizontalAdvance(c);
    return w;
}

} // namespace

double TimelineTimestampChip::width(double seconds)
{
    const QFontMetricsF metrics(AppTextStyles::bodyRegularXS().font());
    return std::ceil(tabularWidth(format(seconds), metrics, digitCell(metrics))) + 2 * horizontalPadding;
}

double TimelineTimestampChip::paint(QPainter &p, double x, double y, double seconds, const AppColorsExt &set)
{
    const TextStyle style = AppTextStyles::bodyRegularXS(set.textPrimary);
    const QFont font = style.font();
    const QFontMetricsF metrics(font);
    const double cell = digitCell(metrics);
    const QString text = format(seconds);
    const double textWidth = tabularWidth(text, metrics, cell);
    // Rounding up leaves a remainder that the centring shares between both sides: a text of 50.4
    // px gives a 59 px chip with 4.3 px on each side.
    const double w = std::ceil(textWidth) + 2 * horizontalPadding;
    const QRectF box(x, y, w, height);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(set.surface0);
    p.drawRoundedRect(box, corner::xxs, corner::xxs);
    p.setFont(font);
    p.setPen(set.textPrimary);
    // Centred as a whole; each character in its own cell.
    double left = box.left() + (w - textWidth) / 2;
    for (const QChar c : text) {
        const double advance = c.isDigit() ? cell : metrics.horizontalAdvance(c);
        // A digit narrower than the cell is centred in it, so its neighbours stay put when it
        // changes.
        p.drawText(QRectF(left, box.top(), advance, box.height()), Qt::AlignCenter, QString(c));
        left += advance;
    }
    p.restore();
    return w;
}

} // namespace corvane::ui

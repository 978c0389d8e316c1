/*
 * Paints the timeline's ruler: dots at the minor steps and time labels at the major ones, limited
 * to the viewport plus half its width on either side. Painting records the labels it really drew,
 * and repaintLabelsOver works from that record, so it has to follow a paint of the same height.
 */
#include "editor_ui/timeline/timeline_ruler_painter.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

QString TimelineRulerPainter::label(double seconds)
{
    // The small addend lifts a time that rounding left just under a whole second. Minutes are not
    // split into hours: 3725 gives 62:05.
    const qint64 whole = qint64(std::floor(std::max(0.0, seconds) + 1e-9));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

TimelineRulerPainter::TimelineRulerPainter(Config config) : m_config(std::move(config)) {}

double TimelineRulerPainter::labelWidth(const QString &text)
{
    // The cache is keyed by text alone, so its widths hold only for one label font.
    auto it = m_widths.constFind(text);
    if (it == m_widths.constEnd())
        it = m_widths.insert(text, QFontMetricsF(m_config.labelStyle.font()).horizontalAdvance(text));
    return it.value();
}

void TimelineRulerPainter::paint(QPainter &p, double height)
{
    // Cleared before the early return, so a ruler that draws nothing leaves no old labels to
    // repaint.
    m_drawn.clear();
    const Config &c = m_config;
    const double pps = c.pixelsPerSecond;
    const double d = c.durationSeconds;
    if (!(pps > 0) || !(d > 0))
        return;
    const double w = c.viewportWidth;
    const double o = c.scrollOffset;
    const double origin = TimelineGeometry::originX;
    // With a width of 800 and an offset of 1000, content x 600 to 2200 is covered, cut to the
    // recording's length.
    const double start = std::clamp((o - w / 2 - origin) / pps, 0.0, d);
    const double end = std::clamp((o + 1.5 * w - origin) / pps, 0.0, d);
    const double m = height / 2;

    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(c.dotColor);
    if (o - w / 2 <= 4 && o + 1.5 * w >= 0)
        p.drawEllipse(QPointF(2, m), dotRadius, dotRadius);

    const double minor = c.steps.minor;
    const double major = c.steps.major;
    if (minor > 0) {
        const qint64 first = qint64(std::floor(start / minor));
        const qint64 last = qint64(std::ceil(end / minor));
        for (qint64 i = first; i <= last; ++i) {
            const double t = double(i) * minor;
            if (t < 1 || t > d)
                continue;
            // Major steps belong to the labels. The remainder is taken to the nearest multiple, so
            // a time slightly below one counts as well as one slightly above.
            if (major > 0 && std::abs(std::remainder(t, major)) < 1e-9)
                continue;
            p.drawEllipse(QPointF(t * pps + origin, m), dotRadius, dotRadius);
        }
    }

    if (major > 0) {
        p.setFont(c.labelStyle.font());
        p.setPen(c.labelStyle.color.value_or(Qt::black));
        const double lineHeight = QFontMetricsF(p.font()).height();
        std::optional<double> lastRight;
        const qint64 first = qint64(std::floor(start / major));
        const qint64 last = qint64(std::ceil(end / major));
        for (qint64 j = first; j <= last; ++j) {
            const double s = double(j) * major;
            if (s < 0 || s > d)
                continue;
            const QString text = label(s);
            const double tw = labelWidth(text);
            const double left = s * pps + origin - tw / 2;
            // A skipped label leaves lastRight alone, so the next one is measured against the last
            // label drawn.
            if (lastRight && left < *lastRight + labelGap)
                continue;
            if (c.keepClear && left < c.keepClear->second + keepClearGap && left + tw > c.keepClear->first - keepClearGap)
                continue; // under the time label: it would show through around it
            p.drawText(QRectF(left, m - lineHeight / 2, tw + 1, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
            m_drawn.emplace_back(text, left);
            lastRight = left + tw;
        }
    }
    p.restore();
}

void TimelineRulerPainter::repaintLabelsOver(QPainter &p, double height, double from, double to, const QColor &backing)
{
    if (m_drawn.empty() || !(to > from))
        return;
    p.save();
    p.setFont(m_config.labelStyle.font());
    const double lineHeight = QFontMetricsF(p.font()).height();
    const double m = height / 2;
    // Labels that merely touch the range are left out. The backing covers the first drawing before
    // the text goes into the same box, otherwise its smoothed edges would darken.
    for (const auto &[text, left] : m_drawn) {
        const double tw = labelWidth(text);
        if (left >= to || left + tw <= from)
            continue;
        const QRectF box(left, m - lineHeight / 2, tw + 1, lineHeight);
        p.fillRect(box.adjusted(-1, 0, 1, 0), backing);
        p.setPen(m_config.labelStyle.color.value_or(Qt::black));
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    p.restore();
}

} // namespace corvane::ui

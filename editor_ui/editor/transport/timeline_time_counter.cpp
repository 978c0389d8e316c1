/*
 * Draws the transport's position and total time as one line of text whose width depends on how
 * many characters it has, not on which digits they are. New times arrive through setTimes, which
 * asks for a repaint and, when a formatted time changes length, for a new layout. Measuring and
 * painting share one font and one rule for digit width, so the size hint fits what is painted. A
 * change to that rule has to be made in both helpers.
 */
#include "editor_ui/editor/transport/timeline_time_counter.h"

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/utils/time_format_utils.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace corvane::ui {

namespace {

// Every digit takes the width of the widest one, so the counter does not
// wobble as the seconds run.
QFont timeCounterFont()
{
    QFont font = AppTextStyles::bodyMediumS().font();
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// Adds up the advances drawTabular will use: the widest digit's for a digit, the character's own
// for anything else, such as ":" or "/".
double timeCounterWidth(const QFontMetricsF &metrics, const QString &text)
{
    double digit = 0;
    for (QChar c = QLatin1Char('0'); c <= QLatin1Char('9'); c = QChar(c.unicode() + 1))
        digit = std::max(digit, metrics.horizontalAdvance(c));
    double w = 0;
    for (const QChar c : text)
        w += c.isDigit() ? digit : metrics.horizontalAdvance(c);
    return w;
}

// Leaves x just past the last character, so a second call carries on where the first one stopped.
void drawTabular(QPainter &p, const QFontMetricsF &metrics, double &x, double baseline, const QString &text)
{
    double digit = 0;
    for (QChar c = QLatin1Char('0'); c <= QLatin1Char('9'); c = QChar(c.unicode() + 1))
        digit = std::max(digit, metrics.horizontalAdvance(c));
    for (const QChar c : text) {
        if (c.isDigit()) {
            const double w = metrics.horizontalAdvance(c);
            // A narrow digit sits in the middle of its cell: with cells 8 wide, a "1" of width 5
            // starts 1.5 further right.
            p.drawText(QPointF(x + (digit - w) / 2, baseline), QString(c));
            x += digit;
        } else {
            p.drawText(QPointF(x, baseline), QString(c));
            x += metrics.horizontalAdvance(c);
        }
    }
}

} // namespace

TimelineTimeCounter::TimelineTimeCounter(QWidget *parent) : QWidget(parent)
{
    // Mouse events pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TimelineTimeCounter::setTimes(double positionSeconds, double totalSeconds)
{
    if (positionSeconds == m_position && totalSeconds == m_total)
        return;
    // Digits share one width, so going from 00:05 to 00:09 only needs a repaint. The comparison
    // needs the old times, so it runs before they are overwritten.
    const bool longer = TimeFormatUtils::formatAudioTime(totalSeconds).size() !=
                            TimeFormatUtils::formatAudioTime(m_total).size() ||
                        TimeFormatUtils::formatAudioTime(positionSeconds).size() !=
                            TimeFormatUtils::formatAudioTime(m_position).size();
    m_position = positionSeconds;
    m_total = totalSeconds;
    if (longer)
        updateGeometry();
    update();
}

QString TimelineTimeCounter::text() const
{
    return TimeFormatUtils::formatAudioTime(m_position) + QStringLiteral(" / ") +
           TimeFormatUtils::formatAudioTime(m_total);
}

QSize TimelineTimeCounter::sizeHint() const
{
    const QFontMetricsF metrics(timeCounterFont());
    // Rounded up with one pixel to spare: a text 70.2 wide asks for 72.
    return {int(std::ceil(timeCounterWidth(metrics, text()))) + 1, int(std::ceil(metrics.height()))};
}

void TimelineTimeCounter::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = timeCounterFont();
    p.setFont(font);
    const QFontMetricsF metrics(font);
    // Centres the line vertically: a height of 20 with metrics of height 16 and ascent 12 puts the
    // baseline at 14.
    const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    double x = 0;
    p.setPen(set.textPrimary);
    // The separator is drawn with the position, in the primary colour; the total follows from the
    // x reached here.
    drawTabular(p, metrics, x, baseline, TimeFormatUtils::formatAudioTime(m_position) + QStringLiteral(" / "));
    p.setPen(set.textSecondary);
    drawTabular(p, metrics, x, baseline, TimeFormatUtils::formatAudioTime(m_total));
}

} // namespace corvane::ui

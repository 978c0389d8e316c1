#include "editor_ui/views/kit_text.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace corvane::ui {

namespace {

// Greedy word wrap; a word longer than the width stands on its own line.
QStringList wrapLines(const QString &text, const QFontMetricsF &fm, double width)
{
    QStringList lines;
    QString line;
    for (const QString &word : text.split(QLatin1Char(' '))) {
        const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (!line.isEmpty() && fm.horizontalAdvance(candidate) > width) {
            lines << line;
            line = word;
        } else {
            line = candidate;
        }
    }
    lines << line;
    return lines;
}

} // namespace

KitText::KitText(QString text, StyleFn style, Mode mode, Qt::Alignment align, QWidget *parent)
    : QWidget(parent), m_text(std::move(text)), m_style(std::move(style)), m_mode(mode), m_align(align)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(mode == Mode::singleLine ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                       mode == Mode::wrapped ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(mode == Mode::wrapped);
    if (mode != Mode::singleLine)
        policy.setHorizontalPolicy(QSizePolicy::Expanding);
    setSizePolicy(policy);
}

void KitText::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void KitText::setStyle(StyleFn style)
{
    m_style = std::move(style);
    updateGeometry();
    update();
}

void KitText::setMaxLines(int lines)
{
    lines = std::max(0, lines);
    if (lines == m_maxLines)
        return;
    m_maxLines = lines;
    updateGeometry();
    update();
}

QStringList KitText::shownLines(const QFontMetricsF &fm, double width) const
{
    QStringList lines = wrapLines(m_text, fm, width);
    if (m_maxLines > 0 && lines.size() > m_maxLines) {
        const QString rest = lines.mid(m_maxLines - 1).join(QLatin1Char(' '));
        lines = lines.mid(0, m_maxLines - 1);
        lines << rest;
    }
    for (QString &line : lines)
        line = fm.elidedText(line, Qt::ElideRight, width);
    return lines;
}

TextStyle KitText::currentStyle() const { return m_style(AppColorsContext::colors(this)); }

QSize KitText::sizeHint() const
{
    const TextStyle s = currentStyle();
    const QFontMetricsF fm(s.font());
    return QSize(int(std::ceil(fm.horizontalAdvance(m_text))), int(std::ceil(s.lineHeightPx())));
}

QSize KitText::minimumSizeHint() const
{
    if (m_mode == Mode::singleLine)
        return sizeHint();
    return QSize(0, int(std::ceil(currentStyle().lineHeightPx())));
}

int KitText::heightForWidth(int width) const
{
    const TextStyle s = currentStyle();
    const QFontMetricsF fm(s.font());
    return int(std::ceil(shownLines(fm, std::max(1, width)).size() * s.lineHeightPx()));
}

void KitText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const TextStyle s = currentStyle();
    p.setFont(s.font());
    p.setPen(s.color.value_or(palette().color(QPalette::WindowText)));
    const QRectF box(rect());
    if (m_mode == Mode::wrapped) {
        // Lay the lines out at the style's line height.
        const double lh = s.lineHeightPx();
        double y = 0;
        for (const QString &line : shownLines(QFontMetricsF(s.font()), box.width())) {
            p.drawText(QRectF(0, y, box.width(), lh), Qt::AlignVCenter | (m_align & Qt::AlignHorizontal_Mask), line);
            y += lh;
        }
        return;
    }
    QString shown = m_text;
    if (m_mode == Mode::elided)
        shown = QFontMetricsF(s.font()).elidedText(m_text, Qt::ElideRight, box.width());
    p.drawText(box, Qt::AlignVCenter | (m_align & Qt::AlignHorizontal_Mask), shown);
}

} // namespace corvane::ui

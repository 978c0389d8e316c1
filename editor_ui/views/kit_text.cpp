#include "editor_ui/views/kit_text.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>
#include <utility>

namespace corvane::ui {

namespace {

struct WrappedLine {
    QString text;
    double advance = 0; // the sum of its words and spaces
};

// Greedy word wrap; a word longer than the width stands on its own line.
// Each word is measured once and a line is the sum of its words and spaces;
// only a line that sum puts within a pixel of the width is measured whole,
// so kerning across a space never wraps it otherwise than measuring it would.
QList<WrappedLine> wrapLines(const QString &text, const QFontMetricsF &fm, double width)
{
    const double space = fm.horizontalAdvance(QLatin1Char(' '));
    QList<WrappedLine> lines;
    WrappedLine line;
    for (const QString &word : text.split(QLatin1Char(' '))) {
        const double wordAdvance = word.isEmpty() ? 0 : fm.horizontalAdvance(word);
        const QString candidate = line.text.isEmpty() ? word : line.text + QLatin1Char(' ') + word;
        double advance = line.text.isEmpty() ? wordAdvance : line.advance + space + wordAdvance;
        if (std::abs(advance - width) <= 1)
            advance = fm.horizontalAdvance(candidate);
        if (!line.text.isEmpty() && advance > width) {
            lines << line;
            line = {word, wordAdvance};
        } else {
            line = {candidate, advance};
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
    forgetMeasures();
    updateGeometry();
    update();
}

void KitText::setStyle(StyleFn style)
{
    m_style = std::move(style);
    forgetMeasures();
    updateGeometry();
    update();
}

void KitText::setMaxLines(int lines)
{
    lines = std::max(0, lines);
    if (lines == m_maxLines)
        return;
    m_maxLines = lines;
    forgetMeasures();
    updateGeometry();
    update();
}

void KitText::forgetMeasures()
{
    m_linesWidth = -1;
    m_lines.clear();
    m_otherLinesWidth = -1;
    m_otherLines.clear();
    m_advance = -1;
}

QStringList KitText::shownLines(const QFont &font, double width) const
{
    if (!(m_linesFont == font)) {
        m_linesWidth = -1;
        m_otherLinesWidth = -1;
    }
    if (m_linesWidth == width)
        return m_lines;
    if (m_otherLinesWidth == width) {
        std::swap(m_lines, m_otherLines);
        std::swap(m_linesWidth, m_otherLinesWidth);
        return m_lines;
    }
    const QFontMetricsF fm(font);
    QList<WrappedLine> wrapped = wrapLines(m_text, fm, width);
    if (m_maxLines > 0 && wrapped.size() > m_maxLines) {
        QStringList rest;
        for (qsizetype i = m_maxLines - 1; i < wrapped.size(); ++i)
            rest << wrapped[i].text;
        wrapped = wrapped.mid(0, m_maxLines - 1);
        wrapped << WrappedLine{rest.join(QLatin1Char(' ')), width + 2}; // elided below
    }
    QStringList lines;
    for (const WrappedLine &line : std::as_const(wrapped))
        // A line that fits by its measure is shown whole; only the others are elided.
        lines << (line.advance < width - 1 ? line.text : fm.elidedText(line.text, Qt::ElideRight, width));
    m_otherLines = std::exchange(m_lines, lines);
    m_otherLinesWidth = std::exchange(m_linesWidth, width);
    m_linesFont = font;
    return lines;
}

double KitText::advanceOf(const QFont &font) const
{
    if (m_advance < 0 || !(m_advanceFont == font)) {
        m_advance = QFontMetricsF(font).horizontalAdvance(m_text);
        m_advanceFont = font;
    }
    return m_advance;
}

TextStyle KitText::currentStyle() const { return m_style(AppColorsContext::colors(this)); }

QSize KitText::sizeHint() const
{
    const TextStyle s = currentStyle();
    return QSize(int(std::ceil(advanceOf(s.font()))), int(std::ceil(s.lineHeightPx())));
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
    return int(std::ceil(shownLines(s.font(), std::max(1, width)).size() * s.lineHeightPx()));
}

bool KitText::event(QEvent *event)
{
    // Fonts added or changed may measure the same font differently.
    if (event->type() == QEvent::ApplicationFontChange || event->type() == QEvent::FontChange)
        forgetMeasures();
    return QWidget::event(event);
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
        for (const QString &line : shownLines(s.font(), box.width())) {
            p.drawText(QRectF(0, y, box.width(), lh), Qt::AlignVCenter | (m_align & Qt::AlignHorizontal_Mask), line);
            y += lh;
        }
        return;
    }
    if (m_mode == Mode::scaledDown) {
        const double advance = advanceOf(s.font());
        if (advance > box.width() && box.width() > 0) {
            // The whole line, smaller by the share that fits, about the
            // box's middle line.
            const double k = box.width() / advance;
            p.translate(0, box.height() / 2);
            p.scale(k, k);
            p.drawText(QRectF(0, -box.height() / (2 * k), advance, box.height() / k), Qt::AlignVCenter | Qt::AlignLeft,
                       m_text);
            return;
        }
    }
    QString shown = m_text;
    if (m_mode == Mode::elided)
        shown = QFontMetricsF(s.font()).elidedText(m_text, Qt::ElideRight, box.width());
    p.drawText(box, Qt::AlignVCenter | (m_align & Qt::AlignHorizontal_Mask), shown);
}

} // namespace corvane::ui

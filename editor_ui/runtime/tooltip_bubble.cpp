/*
 * Paints a single line of text on a themed decoration, in a widget larger than the visible bubble
 * by the reach of its shadows. bubbleSize measures the text and shadowMargins the shadows;
 * sizeHint, bubbleRect, moveBubbleTo and the painting build on these two. The theme is looked up
 * anew on each call, so no measure is cached between them.
 */
#include "editor_ui/runtime/tooltip_bubble.h"

#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/runtime/theme_manager.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace corvane::ui {

TooltipBubble::TooltipBubble(QString text, QWidget *parent, std::optional<QColor> fill)
    : QWidget(parent), m_text(std::move(text)), m_fill(std::move(fill))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(sizeHint());
}

void TooltipBubble::setText(const QString &text)
{
    m_text = text;
    resize(sizeHint());
    // Resizing to the same size repaints nothing, so a new text of equal size needs this call.
    update();
}

void TooltipBubble::setFill(std::optional<QColor> fill)
{
    if (fill == m_fill)
        return;
    m_fill = std::move(fill);
    update();
}

TooltipTheme TooltipBubble::theme() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    TooltipTheme t = AppTheme::tooltipThemeFor(set);
    if (m_fill)
        t.decoration = AppTheme::tooltipDecoration(set, m_fill);
    return t;
}

QMargins TooltipBubble::shadowMargins() const
{
    int left = 0, top = 0, right = 0, bottom = 0;
    for (const BoxShadow &s : theme().decoration.shadows) {
        // Three sigmas hold nearly all of a Gaussian blur. With spread 0, sigma 4 and offset (0,
        // 4), grow is 12, giving left and right 12, top 8 and bottom 16. Rounding goes outwards so
        // that no edge of the shadow is cut.
        const int grow = int(std::ceil(s.spread + ShadowPainter::sigmaForBlur(s.blur) * 3.0));
        left = std::max(left, grow - int(std::floor(s.offset.x())));
        right = std::max(right, grow + int(std::ceil(s.offset.x())));
        top = std::max(top, grow - int(std::floor(s.offset.y())));
        bottom = std::max(bottom, grow + int(std::ceil(s.offset.y())));
    }
    return QMargins(std::max(0, left), std::max(0, top), std::max(0, right), std::max(0, bottom));
}

QSize TooltipBubble::bubbleSize() const
{
    const TooltipTheme t = theme();
    const QFontMetricsF fm(t.textStyle.font());
    const double w = fm.horizontalAdvance(m_text) + t.padding.left() + t.padding.right();
    const double h = t.textStyle.lineHeightPx() + t.padding.top() + t.padding.bottom();
    return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

QRect TooltipBubble::bubbleRect() const
{
    const QMargins m = shadowMargins();
    return QRect(QPoint(m.left(), m.top()), bubbleSize());
}

QSize TooltipBubble::sizeHint() const { return bubbleSize().grownBy(shadowMargins()); }

void TooltipBubble::moveBubbleTo(const QPoint &topLeft)
{
    const QMargins m = shadowMargins();
    // With margins of 12 at the left and 8 at the top, a target of (100, 50) puts the widget at
    // (88, 42).
    move(topLeft - QPoint(m.left(), m.top()));
}

void TooltipBubble::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TooltipTheme t = theme();
    const QRectF box(bubbleRect());
    ShadowPainter::paintDecoration(p, box, t.decoration);
    p.setFont(t.textStyle.font());
    p.setPen(t.textStyle.color.value_or(Qt::black));
    p.drawText(box.marginsRemoved(t.padding), Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

} // namespace corvane::ui

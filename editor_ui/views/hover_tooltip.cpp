/*
 * Shows a text bubble beside a control once the pointer has rested on it. HoverTooltip filters the
 * target's events: Enter starts a wait whose end calls show(), while a leave, a press or a blocked
 * window leads to hide(). One KitTooltip is kept between showings; show() refills it, has
 * placeFloating() give it a parent, then positions it in that parent's coordinates. KitTooltip
 * measures and paints itself from the theme, its visible box set inside a margin for the shadow.
 */
#include "editor_ui/views/hover_tooltip.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/theme/app_theme.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QWindow>
#include <QPainter>

#include <cmath>

namespace corvane::ui {

namespace {

TooltipTheme tooltipTheme(const QWidget *w) { return AppTheme::tooltipThemeFor(AppColorsContext::colors(w)); }

} // namespace

KitTooltip::KitTooltip(TooltipContent content, QWidget *parent) : QWidget(parent), m_content(std::move(content))
{
    // The shadow margin can reach back over the target; a bubble that took the pointer there would
    // cause a Leave on the target and so hide itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(sizeHint());
}

void KitTooltip::setContent(TooltipContent content)
{
    m_content = std::move(content);
    resize(sizeHint());
    update();
}

QMargins KitTooltip::shadowMargins() const
{
    // The farthest reach of the shadows is used on all four sides. With spread 0, a sigma of 4 and
    // an offset of (0, 2), the margin is 0 + 12 + 2 = 14.
    int m = 0;
    for (const BoxShadow &s : tooltipTheme(this).decoration.shadows)
        m = std::max(m, int(std::ceil(s.spread + ShadowPainter::sigmaForBlur(s.blur) * 3.0 +
                                      std::max(std::abs(s.offset.x()), std::abs(s.offset.y())))));
    return QMargins(m, m, m, m);
}

QSize KitTooltip::bubbleSize() const
{
    const TooltipTheme t = tooltipTheme(this);
    const QFontMetricsF fm(t.textStyle.font());
    const double lineHeight = t.textStyle.lineHeightPx();
    double w = 0, h = lineHeight;
    if (const auto span = shortcutTooltipSpan(this, m_content.text, m_content.shortcut)) {
        w = fm.horizontalAdvance(span->text) + span->gap + fm.horizontalAdvance(span->shortcut);
    } else if (m_content.maxWidth) {
        const QRectF r = fm.boundingRect(QRectF(0, 0, *m_content.maxWidth, 10000), Qt::TextWordWrap, m_content.text);
        w = r.width();
        // Qt's wrapped height follows the font's own line spacing, so it is turned into a line
        // count and then given the style's line height. A height of 45 at a spacing of 15 is 3
        // lines, which at 20 px each make 60.
        const int lines = std::max(1, int(std::round(r.height() / fm.lineSpacing())));
        h = lines * lineHeight;
    } else {
        w = fm.horizontalAdvance(m_content.text);
    }
    return QSize(int(std::ceil(w + t.padding.left() + t.padding.right())),
                 int(std::ceil(h + t.padding.top() + t.padding.bottom())));
}

QRect KitTooltip::bubbleRect() const
{
    const QMargins m = shadowMargins();
    return QRect(QPoint(m.left(), m.top()), bubbleSize());
}

QSize KitTooltip::sizeHint() const { return bubbleSize().grownBy(shadowMargins()); }

void KitTooltip::moveBubbleTo(const QPoint &topLeft)
{
    // Callers give the corner of the visible box, and the widget starts farther out by the margin:
    // with a margin of 14, (100, 50) puts the widget at (86, 36).
    const QMargins m = shadowMargins();
    move(topLeft - QPoint(m.left(), m.top()));
}

void KitTooltip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const TooltipTheme t = tooltipTheme(this);
    const QRectF box(bubbleRect());
    ShadowPainter::paintDecoration(p, box, t.decoration);
    const QRectF inner = box.marginsRemoved(t.padding);
    p.setFont(t.textStyle.font());
    p.setPen(t.textStyle.color.value_or(Qt::black));
    if (const auto span = shortcutTooltipSpan(this, m_content.text, m_content.shortcut)) {
        const QFontMetricsF fm(t.textStyle.font());
        p.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft, span->text);
        QRectF rest = inner;
        rest.setLeft(inner.left() + fm.horizontalAdvance(span->text) + span->gap);
        p.setPen(span->shortcutColor);
        p.drawText(rest, Qt::AlignVCenter | Qt::AlignLeft, span->shortcut);
    } else {
        p.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft | (m_content.maxWidth ? Qt::TextWordWrap : 0),
                   m_content.text);
    }
}

bool placeFloating(QWidget *owner, QWidget *floating)
{
    if (!owner || !floating)
        return false;
    QWidget *window = owner->window();
    if (!window)
        return false;
    if (OverlayHost *host = OverlayHost::of(owner)) {
        if (floating->parentWidget() != host->window())
            host->insert(floating, OverlayLayer::tooltip);
        floating->raise();
        return true;
    }
    if (floating->parentWidget() != window)
        floating->setParent(window);
    floating->show();
    floating->raise();
    return true;
}

HoverTooltip::HoverTooltip(QWidget *target, Clock &, TimerFactory &timers)
    : QObject(target), m_target(target), m_timers(timers)
{
    target->installEventFilter(this);
}

HoverTooltip::~HoverTooltip()
{
    qApp->removeEventFilter(this);
    m_waitTimer.reset();
    // Once placed, the bubble is a child of the window and not of this object, so it has to be
    // deleted here; the QPointer is null if the window went first.
    if (m_bubble)
        m_bubble->deleteLater();
}

void HoverTooltip::setContent(TooltipContent content)
{
    m_content = std::move(content);
    if (m_content.isEmpty())
        hide();
    else if (m_bubble)
        m_bubble->setContent(m_content);
}

void HoverTooltip::hide()
{
    // This also ends a wait that is still running, so a press or leave before the bubble appears
    // keeps it from appearing.
    dropTimer(m_waitTimer);
    qApp->removeEventFilter(this);
    if (m_bubble)
        m_bubble->hide();
}

namespace {

// A modal window other than the target's own stands over it.
bool blockedByModal(const QWidget *target)
{
    const QWidget *modal = QApplication::activeModalWidget();
    return modal && modal != target->window();
}

} // namespace

void HoverTooltip::show()
{
    if (!m_target || m_content.isEmpty() || !m_target->isVisible() || blockedByModal(m_target))
        return;
    if (!m_bubble)
        m_bubble = new KitTooltip(m_content);
    else
        m_bubble->setContent(m_content);
    if (!placeFloating(m_target, m_bubble))
        return;
    QWidget *window = m_bubble->parentWidget();
    const QRect anchor(m_target->mapTo(window, QPoint(0, 0)), m_target->size());
    const QSize size = m_bubble->bubbleSize();
    const int gap = m_offset;
    // QRect::center() rounds down to a pixel left of the middle for even widths, hence the + 1: a
    // target at 100, 40 wide, has center 119, and a bubble 60 wide starts at 120 - 30 = 90.
    int x = anchor.center().x() + 1 - size.width() / 2;
    // The inner max keeps the upper bound from falling below 0, as std::clamp requires; a bubble
    // wider than the window starts at its left edge.
    x = std::clamp(x, 0, std::max(0, window->width() - size.width()));
    const int below = anchor.bottom() + 1 + gap;
    const int above = anchor.top() - gap - size.height();
    int y;
    // The preferred side gives way only when the bubble does not fit there but does on the other
    // side. For a target 30 high at 100, a gap of 4, a bubble 24 high and a window 150 high, below
    // is 134 and would end at 158, so it goes above, at 72.
    if (m_position == VeskTooltipPosition::bottom)
        y = (below + size.height() <= window->height() || above < 0) ? below : above;
    else
        y = (above >= 0 || below + size.height() > window->height()) ? above : below;
    m_bubble->moveBubbleTo(QPoint(x, y));
    m_bubble->show();
    m_bubble->raise();
    // The target's Leave may never come (a modal window took the pointer, or
    // an Enter came without its Leave): while shown, any move of the pointer
    // in the window off the target, or out of the window, hides it as well.
    qApp->installEventFilter(this);
}

bool HoverTooltip::eventFilter(QObject *watched, QEvent *event)
{
    // The application-wide filter sees the events of other objects too; only those of the target's
    // own native window matter here, and only while the bubble is showing.
    if (watched != m_target && isShowing() && m_target && watched->isWindowType()
        && watched == m_target->window()->windowHandle()) {
        if (event->type() == QEvent::Leave) {
            hide();
        } else if (event->type() == QEvent::MouseMove) {
            const QPoint at = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
            if (!QRect(m_target->mapToGlobal(QPoint(0, 0)), m_target->size()).contains(at))
                hide();
        }
        return QObject::eventFilter(watched, event);
    }
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::Enter:
            if (!m_content.isEmpty() && !isShowing()) {
                dropTimer(m_waitTimer);
                m_waitTimer = m_timers.singleShot(m_wait, [this] { show(); });
            }
            break;
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
        case QEvent::WindowDeactivate:
        case QEvent::WindowBlocked:
            hide();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace corvane::ui

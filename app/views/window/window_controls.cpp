/*
 * Supplies what a window without a system frame needs: resize zones along its edges, its own
 * close, minimize and maximize buttons, and two small helpers for title bars. WindowResizeGrips
 * watches the mouse events of the whole application, finds the edge under the pointer with
 * windowResizeEdgesAt(), and either sets the cursor or starts a resize through a callback.
 * WindowButtons lays out the painted WindowButton controls and shows or hides them as full screen
 * changes. The actual window operations are callbacks passed in by the owner.
 */
#include "app/views/window/window_controls.h"

#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/utils/window_chrome.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace corvane {

using namespace ui;

// Works in window coordinates with the right and bottom limits exclusive. For a window of 800x600
// and a grip of 6, the point (3, 598) gives left and bottom, a corner, while (400, 300) gives
// none. In a window narrower than two grips, left wins over right and top over bottom.
Qt::Edges windowResizeEdgesAt(QPoint p, QSize size, int grip)
{
    Qt::Edges edges;
    if (p.x() < 0 || p.y() < 0 || p.x() >= size.width() || p.y() >= size.height())
        return edges;
    if (p.x() < grip)
        edges |= Qt::LeftEdge;
    else if (p.x() >= size.width() - grip)
        edges |= Qt::RightEdge;
    if (p.y() < grip)
        edges |= Qt::TopEdge;
    else if (p.y() >= size.height() - grip)
        edges |= Qt::BottomEdge;
    return edges;
}

Qt::CursorShape resizeCursorFor(Qt::Edges edges)
{
    const bool left = edges & Qt::LeftEdge, right = edges & Qt::RightEdge;
    const bool top = edges & Qt::TopEdge, bottom = edges & Qt::BottomEdge;
    // Corners come first, since a corner also satisfies the tests for a single side below.
    if ((left && top) || (right && bottom))
        return Qt::SizeFDiagCursor;
    if ((right && top) || (left && bottom))
        return Qt::SizeBDiagCursor;
    if (left || right)
        return Qt::SizeHorCursor;
    if (top || bottom)
        return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

WindowResizeGrips::WindowResizeGrips(QWidget *window, std::function<void(Qt::Edges)> startResize,
                                     std::function<bool()> enabled)
    : QObject(window)
    , m_window(window)
    , m_startResize(std::move(startResize))
    , m_enabled(std::move(enabled))
{
    // Qt delivers mouse events to the child under the pointer, so a filter on the window alone
    // would miss those over its controls. Filtering the application sees them all, and
    // eventFilter() has to sort out other windows.
    qApp->installEventFilter(this);
}

WindowResizeGrips::~WindowResizeGrips()
{
    // qApp is null once the application object is gone, which can happen before a late window is
    // destroyed.
    if (qApp)
        qApp->removeEventFilter(this);
}

bool WindowResizeGrips::active() const
{
    // Without an enabled callback the grips count as enabled.
    if (!m_window || (m_enabled && !m_enabled()))
        return false;
    const QWidget *top = m_window->window();
    return !top->isMaximized() && !top->isFullScreen();
}

bool WindowResizeGrips::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress)
        return false;
    // Events also pass through here on their way to objects that are not widgets; the cast drops
    // those.
    auto *receiver = qobject_cast<QWidget *>(watched);
    if (!receiver || !m_window || receiver->window() != m_window->window() || !active())
        return false;
    QWidget *top = m_window->window();
    auto *mouse = static_cast<QMouseEvent *>(event);
    const Qt::Edges edges =
        windowResizeEdgesAt(top->mapFromGlobal(mouse->globalPosition().toPoint()), top->size(), grip);
    if (type == QEvent::MouseMove) {
        // A held button means a drag is under way, so the cursor is left alone. Otherwise it is
        // touched only when the edges change, not on every move.
        if (mouse->buttons() != Qt::NoButton || edges == m_hover)
            return false;
        m_hover = edges;
        if (edges)
            top->setCursor(resizeCursorFor(edges));
        else
            top->unsetCursor();
        // Moves are passed on, so the controls under the pointer keep their hover behaviour.
        return false;
    }
    if (mouse->button() != Qt::LeftButton || !edges)
        return false;
    if (m_startResize)
        m_startResize(edges);
    return true; // the press belongs to the grip, not the control under it
}

WindowButton::WindowButton(WindowButtonKind kind, QWidget *parent)
    : QAbstractButton(parent)
    , m_kind(kind)
{
    setFixedSize(side, side);
    // A click on the button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    // A cursor of its own keeps the button from inheriting the resize cursor set on the window.
    setCursor(Qt::ArrowCursor);
    switch (kind) {
    case WindowButtonKind::close: setObjectName(QStringLiteral("window-close")); setAccessibleName(QStringLiteral("Close")); break;
    case WindowButtonKind::minimize: setObjectName(QStringLiteral("window-minimize")); setAccessibleName(QStringLiteral("Minimize")); break;
    case WindowButtonKind::maximize: setObjectName(QStringLiteral("window-maximize")); setAccessibleName(QStringLiteral("Maximize")); break;
    }
}

void WindowButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WindowButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void WindowButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    // The half pixel on each side keeps the smoothed rim of the circle inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = set.surface4;
    QColor glyph = set.iconSecondary;
    if (m_hovered || isDown()) {
        fill = m_kind == WindowButtonKind::close ? set.destructive : set.hoverElevation(set.surface4);
        glyph = m_kind == WindowButtonKind::close ? set.onColoredFill : set.iconPrimary;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(box);
    p.setPen(QPen(glyph, 1.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    const double r = 3.0;
    switch (m_kind) {
    case WindowButtonKind::close:
        p.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
        p.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
        break;
    case WindowButtonKind::minimize:
        p.drawLine(c + QPointF(-r, 0), c + QPointF(r, 0));
        break;
    case WindowButtonKind::maximize:
        p.drawRect(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r));
        break;
    }
}

WindowButtons::WindowButtons(WindowControlActions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("WindowButtons"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(gap);
    // The row runs in the order of the calls below. Each button keeps its own copy of the action,
    // and an empty action makes the click do nothing.
    const auto add = [&](WindowButtonKind kind, std::function<void()> action) {
        auto *b = new WindowButton(kind);
        connect(b, &QAbstractButton::clicked, this, [action] {
            if (action)
                action();
        });
        row->addWidget(b);
    };
    add(WindowButtonKind::close, m_actions.close);
    add(WindowButtonKind::minimize, m_actions.minimize);
    add(WindowButtonKind::maximize, m_actions.toggleMaximize);
    adjustSize();
    // The first sync() below sets the position and visibility; the signal repeats it when full
    // screen starts or ends.
    connect(&WindowChrome::instance(), &WindowChrome::fullscreenChanged, this, &WindowButtons::sync);
    sync();
}

WindowButton *WindowButtons::button(WindowButtonKind kind) const
{
    for (auto *b : findChildren<WindowButton *>())
        if (b->kind() == kind)
            return b;
    return nullptr;
}

void WindowButtons::sync()
{
    // Centred in the 52 px band, inside the inset the title bars leave free.
    move(left, (52 - WindowButton::side) / 2);
    setVisible(WindowChrome::windowButtonsVisible());
    // Keeps the buttons above sibling widgets that were added later and would cover them.
    raise();
}

void TitleBarThemeSync::update(bool dark)
{
    if (m_last == dark)
        return;
    // Stored before the callback runs, so a nested call with the same value returns at once.
    m_last = dark;
    if (m_apply)
        m_apply(dark);
}

// A single tap acts at once, without waiting to see if a second follows, so a double tap runs
// onTap twice and then onDoubleTap. With a window of 300 ms, taps at 0 and 200 make a pair, and
// one at 350 starts afresh because the pair cleared m_pending. Taps at 0 and 400 are too far
// apart, and the later one becomes the pending tap.
void EagerDoubleTapDetector::handle(const std::function<void()> &onTap, const std::function<void()> &onDoubleTap)
{
    // Read before onTap runs, so a slow callback does not count towards the interval.
    const qint64 now = m_clock.steadyMs();
    if (onTap)
        onTap();
    if (m_pending && now - *m_pending <= m_window.count()) {
        m_pending.reset();
        if (onDoubleTap)
            onDoubleTap();
        return;
    }
    m_pending = now;
}

} // namespace corvane

/*
 * Turns raw mouse events into two window gestures, a system move and a maximise toggle, without
 * consuming any event. A watcher filters the whole application's events, remembers a left press
 * that its area owns, then either starts the move once the pointer has travelled far enough or
 * hands the release to the tap recogniser. The press decides everything: later moves and releases
 * count only while its position is stored. The two widgets at the end lay out a child and attach a
 * watcher that they own as its QObject parent.
 */
#include "app/views/window_drag.h"

#include "editor_ui/views/control_support.h"
#include "editor_ui/views/vesk_button.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace corvane {

WindowZoomTapRecognizer::WindowZoomTapRecognizer(const Clock &clock, std::function<void()> onZoom)
    : m_clock(clock)
    , m_onZoom(std::move(onZoom))
{
}

// The pending tap is cleared before the pair is judged, so a completed pair leaves nothing behind:
// with taps at 0, 200 and 350 ms in one place, the second zooms and the third only becomes a new
// first tap. A tap that comes too late or too far away replaces the old one as the first of a
// pair.
void WindowZoomTapRecognizer::handleTapUp(QPointF globalPosition)
{
    const qint64 now = m_clock.steadyMs();
    const auto previous = m_pendingPosition;
    const bool inTime = previous && now - m_pendingAtMs < doubleTapMs;
    m_pendingPosition.reset();
    if (inTime) {
        const QPointF d = globalPosition - *previous;
        // Both limits are exclusive: an offset of (60, 80) is exactly 100 px and does not zoom.
        if (std::hypot(d.x(), d.y()) < maxDistance) {
            if (m_onZoom)
                m_onZoom();
            return;
        }
    }
    m_pendingPosition = globalPosition;
    m_pendingAtMs = now;
}

namespace {

bool handlesClicksItself(const QWidget *w)
{
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QAbstractSlider *>(w)
           || qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QComboBox *>(w)
           || qobject_cast<const QLineEdit *>(w) || qobject_cast<const QTextEdit *>(w)
           || qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QMenuBar *>(w)
           || qobject_cast<const ui::TitlebarIconButton *>(w) || dynamic_cast<const ui::AccessibleButtonNode *>(w);
}

// Without margins or spacing the child fills the host exactly. Adding it to the layout also makes
// the host its parent; a null child leaves the layout empty.
QVBoxLayout *passThroughLayout(QWidget *host, QWidget *child)
{
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
    return layout;
}

} // namespace

WindowGestureWatcher::WindowGestureWatcher(QWidget *area, std::optional<int> maxY, WindowGestureActions actions,
                                           const Clock &clock)
    : QObject(area)
    , m_area(area)
    , m_maxY(maxY)
    , m_actions(std::move(actions))
    , m_zoom(clock, [this] {
        if (m_actions.toggleMaximize)
            m_actions.toggleMaximize();
    })
{
    // Installed on the application because a filter on the area alone would miss events sent to
    // its descendants.
    qApp->installEventFilter(this);
}

WindowGestureWatcher::~WindowGestureWatcher()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool WindowGestureWatcher::owns(QWidget *receiver) const
{
    // The innermost watched area handles the pointer; controls keep their clicks.
    for (QWidget *w = receiver; w; w = w->parentWidget()) {
        // Tested before the drag widget check below, since the area is itself such a widget when a
        // band or drag area made this watcher. For a label in a drag area inside a band, the inner
        // watcher answers true and the band's answers false.
        if (w == m_area)
            return true;
        if (handlesClicksItself(w))
            return false;
        if (qobject_cast<WindowDragArea *>(w) || qobject_cast<WindowDragBand *>(w))
            return false;
    }
    return false;
}

bool WindowGestureWatcher::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove
        && type != QEvent::MouseButtonRelease)
        return false;
    auto *receiver = qobject_cast<QWidget *>(watched);
    if (!receiver || !m_area)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    // An ignored event is offered again to the receiver's parents; the steps
    // below give the same result when they see it more than once.

    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const PressKey key{mouse->timestamp(), mouse->globalPosition(), int(type)};
        // The first receiver's verdict stands. A parent asked about the same press could otherwise
        // claim one that a control below it had already kept.
        if (key == m_lastPress)
            return false; // the same press, offered to a parent
        m_lastPress = key;
        // Dropped before any check, so a press elsewhere or with another button also ends a
        // gesture whose release never arrived.
        m_pressGlobal.reset();
        m_dragging = false;
        if (mouse->button() != Qt::LeftButton || !owns(receiver))
            return false;
        const QPoint local = m_area->mapFromGlobal(mouse->globalPosition().toPoint());
        // Measured in the area's own coordinates and inclusive: with a limit of 52, y = 52 counts
        // and 53 does not. Only the press is tested, so a drag may leave the band.
        if (m_maxY && local.y() > *m_maxY)
            return false;
        m_pressGlobal = mouse->globalPosition();
        return false;
    }
    case QEvent::MouseMove:
        if (m_pressGlobal && !m_dragging && (mouse->buttons() & Qt::LeftButton)) {
            const QPointF d = mouse->globalPosition() - *m_pressGlobal;
            // Horizontal and vertical travel are added: with a drag distance of 10, a move of (6,
            // 4) is enough.
            if (std::abs(d.x()) + std::abs(d.y()) >= QApplication::startDragDistance()) {
                m_dragging = true;
                if (m_actions.startWindowDrag)
                    m_actions.startWindowDrag();
            }
        }
        return false;
    case QEvent::MouseButtonRelease:
        // A release after a drag is no tap. Clearing the press below keeps a release offered again
        // to a parent from counting twice.
        if (m_pressGlobal && !m_dragging && mouse->button() == Qt::LeftButton)
            m_zoom.handleTapUp(mouse->globalPosition());
        m_pressGlobal.reset();
        m_dragging = false;
        return false;
    default:
        return false;
    }
}

WindowDragBand::WindowDragBand(int height, QWidget *child, WindowGestureActions actions, const Clock &clock,
                               QWidget *parent)
    : QWidget(parent)
    , m_height(height)
{
    passThroughLayout(this, child);
    new WindowGestureWatcher(this, height, std::move(actions), clock);
}

WindowDragArea::WindowDragArea(QWidget *child, WindowGestureActions actions, const Clock &clock, QWidget *parent)
    : QWidget(parent)
{
    passThroughLayout(this, child);
    new WindowGestureWatcher(this, std::nullopt, std::move(actions), clock);
}

} // namespace corvane

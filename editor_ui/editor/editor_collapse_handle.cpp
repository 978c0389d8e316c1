/*
 * Draws a small bar and turns mouse input on it into tap, drag and cancel callbacks. A press
 * starts a gesture, a move past the slop makes it a drag, and the release reports either a tap or
 * the drag's end with a velocity measured from the y positions sampled on the way. The hover and
 * active flags together drive one animated blend, which paintEvent turns into the bar's colour.
 */
#include "editor_ui/editor/editor_collapse_handle.h"

#include "editor_ui/runtime/animation.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace corvane::ui {

EditorCollapseHandle::EditorCollapseHandle(EditorCollapseHandleCallbacks callbacks, KitTime time, QWidget *parent)
    : QWidget(parent), m_callbacks(std::move(callbacks)), m_time(time),
      m_colour(std::make_unique<AnimationController>(time.clock, time.timers, colourDuration))
{
    setObjectName(QStringLiteral("timelineCollapseHandle"));
    setFixedHeight(handleHeight);
    setCursor(Qt::SizeVerCursor);
    setAttribute(Qt::WA_Hover);
    connect(m_colour.get(), &AnimationController::valueChanged, this, [this] { update(); });
}

EditorCollapseHandle::~EditorCollapseHandle() = default;

double EditorCollapseHandle::emphasis() const
{
    return m_colour->value();
}

void EditorCollapseHandle::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    const double t = transformCurve(Curve::easeOut, m_colour->value());
    const QColor from = set.surface4, to = set.textSecondary;
    const QColor colour = QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                                           float(from.greenF() + (to.greenF() - from.greenF()) * t),
                                           float(from.blueF() + (to.blueF() - from.blueF()) * t),
                                           float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const double inner = width() - insetLeft - insetRight;
    // Centred between the unequal insets, not in the full width: at 220 wide, inner is 200 and the
    // bar starts at 12 + 88 = 100, two pixels right of true centre.
    const QRectF bar(insetLeft + (inner - barWidth) / 2.0, (height() - barHeight) / 2.0, barWidth, barHeight);
    p.drawRoundedRect(bar, corner::xxs, corner::xxs);
}

void EditorCollapseHandle::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    m_colour->animateTo((m_hovered || m_active) ? 1.0 : 0.0, colourDuration);
}

void EditorCollapseHandle::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    // Either flag keeps the bar lit, so a pointer that leaves during a drag does not dim it.
    m_colour->animateTo((m_hovered || m_active) ? 1.0 : 0.0, colourDuration);
}

void EditorCollapseHandle::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void EditorCollapseHandle::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHovered(false);
}

void EditorCollapseHandle::sample(double globalY)
{
    const qint64 now = m_time.clock.steadyMs();
    m_samples.emplace_back(now, globalY);
    // Only the recent samples count.
    while (m_samples.size() > 2 && now - m_samples.front().first > velocityWindowMs)
        m_samples.erase(m_samples.begin());
}

// Average speed from the oldest sample inside the window to the last one: y 300 to 340 in 80 ms
// gives 40 * 1000 / 80 = 500. If the pointer rested longer than the window before the release,
// first reaches the last sample, dt is 0 and so is the result.
double EditorCollapseHandle::releaseVelocity() const
{
    if (m_samples.size() < 2)
        return 0;
    const auto &[lastMs, lastY] = m_samples.back();
    auto first = m_samples.begin();
    while (first != m_samples.end() - 1 && lastMs - first->first > velocityWindowMs)
        ++first;
    const qint64 dt = lastMs - first->first;
    if (dt <= 0)
        return 0;
    return (lastY - first->second) * 1000.0 / double(dt);
}

void EditorCollapseHandle::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_dragging = false;
    m_pressY = event->globalPosition().y();
    m_samples.clear();
    sample(m_pressY);
    setActive(true);
}

void EditorCollapseHandle::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_pressed)
        return;
    const double y = event->globalPosition().y();
    sample(y);
    if (!m_dragging) {
        // At 3 px the press can still be a tap; at 4 it becomes a drag and stays one even if the
        // pointer comes back. The same event then goes on to onDragUpdate, so the first pixels are
        // not lost.
        if (std::abs(y - m_pressY) < dragSlopPx)
            return;
        m_dragging = true;
        if (m_callbacks.onDragStart)
            m_callbacks.onDragStart(m_pressY);
        setActive(true);
    }
    if (m_callbacks.onDragUpdate)
        m_callbacks.onDragUpdate(y);
}

void EditorCollapseHandle::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    sample(event->globalPosition().y());
    // Both flags are cleared before the callbacks run, so a handler that calls cancelGesture does
    // not also get onDragCancel.
    const bool dragged = std::exchange(m_dragging, false);
    m_pressed = false;
    setActive(false);
    if (dragged) {
        if (m_callbacks.onDragEnd)
            m_callbacks.onDragEnd(releaseVelocity());
    } else if (m_callbacks.onTap) {
        m_callbacks.onTap();
    }
}

// A press that never became a drag ends without a callback. With m_pressed cleared, the button's
// later release is ignored and cannot count as a tap.
void EditorCollapseHandle::cancelGesture()
{
    const bool dragged = std::exchange(m_dragging, false);
    m_pressed = false;
    setActive(false);
    if (dragged && m_callbacks.onDragCancel)
        m_callbacks.onDragCancel();
}

} // namespace corvane::ui

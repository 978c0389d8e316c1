/*
 * Lets the pointer drag the edges of a pending deletion and paints the circles that mark them. A
 * handle widget turns the mouse over one edge into press, move, release and cancel steps and
 * reports them through callbacks that each placement replaces. A separate layer, transparent to
 * the mouse, reads the handles' measured geometry and fade value and draws the circles. Free
 * functions place a handle's strip and rank the words an edge may snap to.
 */
#include "editor_ui/selection/deletion_edge_handles.h"

#include "editor_ui/runtime/animation.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvane::ui {

const EdgeHandleLook &edgeHandleLook()
{
    static const EdgeHandleLook look;
    return look;
}

EdgeStrip edgeHandleStrip(double edgeX, double width)
{
    // With the 16 px strip in a box 300 wide, edge 100 gives left 92 and circle 8, edge 3 gives 0
    // and 3, and edge 298 gives 284 and 14. The circle stays on the edge even where the strip had
    // to shift.
    const double strip = edgeHandleLook().stripWidth;
    double left = edgeX - strip / 2;
    if (left < 0)
        left = 0;
    else if (left + strip > width)
        left = std::max(0.0, width - strip);
    return {left, edgeX - left};
}

int edgeCandidateDistance(const EdgeCandidate &candidate, int position)
{
    if (position < candidate.start)
        return candidate.start - position;
    if (position < candidate.end)
        return 0;
    // The end is exclusive, so for 5..8 position 7 is inside, and positions 4 and 8 are both 1
    // away.
    return position - candidate.end + 1;
}

std::vector<EdgeCandidate> edgeCandidatesByDistance(std::vector<EdgeCandidate> candidates, int position)
{
    std::stable_sort(candidates.begin(), candidates.end(), [position](const EdgeCandidate &a, const EdgeCandidate &b) {
        return edgeCandidateDistance(a, position) < edgeCandidateDistance(b, position);
    });
    return candidates;
}

DeletionEdgeHandle::DeletionEdgeHandle(QWidget *parent, KitTime time)
    : QWidget(parent), m_fade(std::make_unique<AnimationController>(time.clock, time.timers, edgeHandleLook().fade))
{
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    // The handle paints nothing itself, so each fade step repaints the parent and the children
    // drawn over it.
    connect(m_fade.get(), &AnimationController::valueChanged, this, [this] {
        if (parentWidget())
            parentWidget()->update();
    });
}

DeletionEdgeHandle::~DeletionEdgeHandle() = default;

void DeletionEdgeHandle::place(const EdgeSpec &measured, Callbacks callbacks, bool visible, bool dragging)
{
    // Press and drag state stay untouched, so a handle can be placed again in the middle of a
    // drag.
    m_edge = measured;
    m_callbacks = std::move(callbacks);
    const EdgeHandleLook &look = edgeHandleLook();
    setGeometry(
        QRectF(measured.handleLeft, measured.lineRect.top(), look.stripWidth, measured.lineRect.height()).toAlignedRect());
    setCursor(dragging ? Qt::IBeamCursor : Qt::SizeHorCursor);
    // Only a change starts the fade; placing with the same visibility leaves a running one alone.
    if (visible != m_visible) {
        m_visible = visible;
        if (visible)
            m_fade->forward();
        else
            m_fade->reverse();
    }
}

double DeletionEdgeHandle::markerValue() const { return m_fade->value(); }

void DeletionEdgeHandle::pressAt(const QPointF &global)
{
    m_pressGlobal = global;
    m_dragging = false;
}

void DeletionEdgeHandle::moveTo(const QPointF &global)
{
    if (!m_pressGlobal)
        return;
    if (!m_dragging) {
        // Only horizontal travel counts: from x 100, 101.5 is still a press and 102 starts the
        // drag. After that, returning to 100 keeps reporting updates.
        if (std::abs(global.x() - m_pressGlobal->x()) < edgeHandleLook().dragSlop)
            return;
        m_dragging = true;
        // Each call may set new callbacks: call copies.
        if (const auto start = m_callbacks.onDragStart)
            start();
    }
    // The move that starts the drag also reports its first update, through whatever callbacks the
    // start may have set.
    if (const auto update = m_callbacks.onDragUpdate)
        update(global);
}

void DeletionEdgeHandle::release()
{
    // The state is cleared before the callback runs, so a cancel arriving during it reports
    // nothing more. A press that never became a drag ends silently.
    const bool dragged = std::exchange(m_dragging, false);
    m_pressGlobal.reset();
    if (const auto end = m_callbacks.onDragEnd; dragged && end)
        end();
}

void DeletionEdgeHandle::cancel()
{
    const bool dragged = std::exchange(m_dragging, false);
    m_pressGlobal.reset();
    if (const auto cancelled = m_callbacks.onDragCancel; dragged && cancelled)
        cancelled();
}

void DeletionEdgeHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore(); // a secondary click is the paragraph's
        return;
    }
    pressAt(event->globalPosition());
    event->accept();
}

void DeletionEdgeHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressGlobal) {
        moveTo(event->globalPosition());
        event->accept();
        return;
    }
    event->ignore(); // the paragraph below follows the pointer too
}

void DeletionEdgeHandle::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressGlobal) {
        event->ignore();
        return;
    }
    release();
    event->accept();
}

void DeletionEdgeHandle::enterEvent(QEnterEvent *event)
{
    if (const auto hover = m_callbacks.onHover)
        hover(true);
    QWidget::enterEvent(event);
}

void DeletionEdgeHandle::leaveEvent(QEvent *event)
{
    if (const auto hover = m_callbacks.onHover)
        hover(false);
    QWidget::leaveEvent(event);
}

bool DeletionEdgeHandle::event(QEvent *event)
{
    if (event->type() == QEvent::UngrabMouse)
        cancel(); // the grab went elsewhere: the drag ends unreported
    return QWidget::event(event);
}

EdgeMarkerLayer::EdgeMarkerLayer(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void EdgeMarkerLayer::setHandles(std::vector<DeletionEdgeHandle *> handles)
{
    // The guarded pointers turn null when a handle is destroyed, and painting skips those.
    m_handles.assign(handles.begin(), handles.end());
    update();
}

void EdgeMarkerLayer::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    const EdgeHandleLook &look = edgeHandleLook();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (const QPointer<DeletionEdgeHandle> &handle : m_handles) {
        if (!handle || handle->isHidden())
            continue;
        const double value = handle->markerValue();
        if (value <= 0)
            continue;
        const EdgeSpec &edgeSpec = handle->edgeSpec();
        const double eased = transformCurve(Curve::easeOut, value);
        // An eased value of 0 gives scale 0.6 and radius 3.3; 1 gives scale 1 and radius 5.5.
        // Opacity follows the uneased value.
        const double scale = look.hiddenScale + (1 - look.hiddenScale) * eased;
        const double radius = look.circleDiameter / 2 * scale;
        // The measured paragraph coordinates are used unconverted, so this layer must share the
        // paragraph's origin.
        const QPointF centre(edgeSpec.handleLeft + edgeSpec.circleX, edgeSpec.lineRect.center().y());
        p.setOpacity(value);
        p.setPen(QPen(set.surface0, look.circleBorder * scale));
        p.setBrush(set.textPrimary);
        p.drawEllipse(centre, radius, radius);
    }
}

} // namespace corvane::ui

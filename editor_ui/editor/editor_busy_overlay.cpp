/*
 * Holds back pointer input across its parent widget while leaving one view reachable, and shows a
 * loading toast. Each setState stores the state, builds, updates or drops the toast, renews the
 * event filters if needed and ends in relayout, which sets the geometry and then turns inputRegion
 * into the widget mask. Filters on the pass-through view and its ancestors run relayout again when
 * one of them moves, resizes, shows or hides, so the hole follows the view.
 */
#include "editor_ui/editor/editor_busy_overlay.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace corvane::ui {

EditorBusyOverlay::EditorBusyOverlay(QWidget *parent, KitTime time) : QWidget(parent), m_time(time)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
}

EditorBusyOverlay::~EditorBusyOverlay()
{
    unwatch();
}

void EditorBusyOverlay::setState(EditorBusyOverlayState state)
{
    // Compared before the move below overwrites the old state.
    const bool targetChanged = state.passThrough != m_state.passThrough;
    m_state = std::move(state);
    if (m_state.toast) {
        if (!m_toast)
            m_toast = new VeskLoadingToastView(*m_state.toast, this, m_time);
        else
            m_toast->setConfig(*m_state.toast);
        m_toast->show();
    } else if (m_toast) {
        // Hidden at once because deleteLater waits for the event loop; the cleared pointer makes
        // the next toast a new view.
        m_toast->hide();
        m_toast->deleteLater();
        m_toast = nullptr;
    }
    if (targetChanged || m_watched.empty())
        watchPassThrough();
    relayout();
}

QRect EditorBusyOverlay::passThroughRect() const
{
    QWidget *target = m_state.passThrough;
    QWidget *host = parentWidget();
    if (!target || !host || !target->isVisible() || target->window() != window())
        return {};
    // Walk up from the target: the pointer reaches it only where every
    // ancestor's box holds it too.
    QRect box = target->rect();
    QWidget *w = target;
    while (w->parentWidget()) {
        // pos() is relative to the parent, so the box enters the parent's coordinates before it is
        // clipped. A view 100 wide at x = -10 leaves a box 90 wide at x = 0.
        box.translate(w->pos());
        w = w->parentWidget();
        box &= w->rect();
        if (box.isEmpty() || !w->isVisible())
            return {};
    }
    return QRect(mapFrom(window(), box.topLeft()), box.size());
}

QRegion EditorBusyOverlay::inputRegion() const
{
    QRegion region;
    if (m_state.blocking) {
        region = QRegion(rect());
        const QRect hole = passThroughRect();
        if (!hole.isEmpty())
            region -= hole;
    }
    // Added after the hole is cut, so the toast keeps its input where the two overlap. isVisibleTo
    // holds even while the layer itself is hidden, as it can be when relayout asks before show().
    if (m_toast && m_toast->isVisibleTo(this))
        region += m_toast->geometry();
    return region;
}

void EditorBusyOverlay::relayout()
{
    if (QWidget *host = parentWidget())
        setGeometry(host->rect());
    if (m_toast) {
        const QSize hint = m_toast->sizeHint();
        const int width = int(toastLook().loadingWidth);
        m_toast->setGeometry((this->width() - width) / 2, toastTop, width, hint.height());
    }
    if (!isActive()) {
        hide();
        return;
    }
    const QRegion region = inputRegion();
    // An empty mask would mean no mask at all: the whole box.
    setMask(region.isEmpty() ? QRegion(0, 0, 1, 1) : region);
    show();
    raise();
}

void EditorBusyOverlay::watchPassThrough()
{
    unwatch();
    // An ancestor's move can shift or clip the hole without any event reaching the view, so the
    // whole chain is watched.
    for (QWidget *w = m_state.passThrough; w; w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.emplace_back(w);
    }
    // With no view to follow, the parent is watched so that the layer keeps covering it.
    if (QWidget *host = parentWidget(); host && m_watched.empty()) {
        host->installEventFilter(this);
        m_watched.emplace_back(host);
    }
}

void EditorBusyOverlay::unwatch()
{
    for (const QPointer<QWidget> &w : m_watched) {
        if (w)
            w->removeEventFilter(this);
    }
    m_watched.clear();
}

bool EditorBusyOverlay::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        if (isActive())
            relayout();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void EditorBusyOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_toast) {
        const int width = int(toastLook().loadingWidth);
        m_toast->setGeometry((this->width() - width) / 2, toastTop, width, m_toast->sizeHint().height());
    }
}

// Input that lands on the layer stops here: nothing below it sees it.
void EditorBusyOverlay::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void EditorBusyOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void EditorBusyOverlay::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

void EditorBusyOverlay::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
}

void EditorBusyOverlay::wheelEvent(QWheelEvent *event)
{
    event->accept();
}

} // namespace corvane::ui

/*
 * Mouse release, Space, Return and Enter, and an accessibility press all end in tap(), which runs
 * the stored callback if there is one. setOnTap() decides both whether a tap does anything and
 * whether the control can take keyboard focus. The look comes from the paint function given at
 * construction, with a focus ring drawn over it.
 */
#include "editor_ui/views/tap_target.h"

#include "editor_ui/tokens/corner_radii.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace corvane::ui {

TapTarget::TapTarget(QSize size, Painter paint, std::function<void()> onTap, QString label, QWidget *parent)
    : QWidget(parent), m_size(size), m_paint(std::move(paint)), m_label(std::move(label))
{
    installControlAccessibility();
    setCursor(Qt::ArrowCursor);
    setFixedSize(size);
    setOnTap(std::move(onTap));
}

void TapTarget::setOnTap(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
    setFocusPolicy(m_onTap ? Qt::StrongFocus : Qt::NoFocus);
}

void TapTarget::tap()
{
    if (!m_onTap)
        return;
    // Calls a copy, so the callback may replace m_onTap through setOnTap() while it is running.
    const auto callback = m_onTap;
    callback();
}

void TapTarget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    if (m_paint)
        m_paint(p, QRectF(rect()), set, m_hovered);
    if (hasFocus()) {
        p.setPen(QPen(set.brand, 1.5));
        p.setBrush(Qt::NoBrush);
        // Inset by half of the 1.5 px pen, so the stroke is not cut off at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), corner::xs, corner::xs);
    }
}

void TapTarget::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void TapTarget::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

void TapTarget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        tap();
}

void TapTarget::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace corvane::ui

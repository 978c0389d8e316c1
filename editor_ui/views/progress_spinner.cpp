/*
 * Paints a spinner whose look depends only on the clock at paint time. The ticker holds no angle
 * and just asks for repaints, so a late frame skips ahead instead of slowing the turn. It starts
 * when the widget is shown and stops when it is hidden. The size picks both the box side and the
 * stroke, while the static painting routine takes everything as arguments and can draw without a
 * widget.
 */
#include "editor_ui/views/progress_spinner.h"

#include "editor_ui/tokens/app_colors_ext.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace corvane::ui {

double spinnerSide(ProgressSpinnerSize size)
{
    switch (size) {
    case ProgressSpinnerSize::xxSmall: return 12;
    case ProgressSpinnerSize::xSmall: return 16;
    case ProgressSpinnerSize::small: return 24;
    case ProgressSpinnerSize::medium: return 32;
    case ProgressSpinnerSize::large: return 48;
    }
    // Reached only by a value outside the enum; it gives the side of small.
    return 24;
}

double spinnerStroke(ProgressSpinnerSize size)
{
    switch (size) {
    case ProgressSpinnerSize::xxSmall: return 1;
    case ProgressSpinnerSize::xSmall: return 2.5;
    case ProgressSpinnerSize::small: return 3.5;
    case ProgressSpinnerSize::medium: return 3.5;
    case ProgressSpinnerSize::large: return 4;
    }
    return 3.5;
}

ProgressSpinner::ProgressSpinner(ProgressSpinnerSize size, std::optional<QColor> color, QWidget *child, KitTime time,
                                 QWidget *parent)
    : QWidget(parent), m_size(size), m_color(std::move(color)), m_child(child), m_time(time)
{
    // The attribute covers the child as well, so clicks go to whatever lies beneath the spinner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const int side = int(std::ceil(spinnerSide(size)));
    setFixedSize(side, side);
    if (m_child) {
        m_child->setParent(this);
        // Changing a widget's parent hides it, so it has to be shown again.
        m_child->show();
    }
}

ProgressSpinner::~ProgressSpinner() = default;

QSize ProgressSpinner::sizeHint() const
{
    const int side = int(std::ceil(spinnerSide(m_size)));
    return QSize(side, side);
}

QColor ProgressSpinner::resolvedColor() const
{
    if (m_color)
        return *m_color;
    // The secondary brand colour can throw StateError; the plain brand colour then stands in.
    try {
        return AppColorsContext::colors(this).brandSecondary();
    } catch (const StateError &) {
        return AppColorsContext::colors(this).brand;
    }
}

void ProgressSpinner::setColor(std::optional<QColor> color)
{
    m_color = std::move(color);
    update();
}

void ProgressSpinner::paintSpinner(QPainter &p, const QRectF &box, double stroke, const QColor &color, double phase)
{
    // A pen straddles its path, so half a stroke is taken off each side: a 24 box with stroke 3.5
    // gives a ring 20.5 across that just touches the edges.
    const QRectF r = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(argb(0x20808080), stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(r);
    // The arc grows and shrinks while the whole turns.
    const double grow = 0.5 - 0.5 * std::cos(phase * 2 * M_PI);
    // The sweep goes from 30 degrees at phase 0 to 270 at phase 0.5 and back.
    const double length = 30 + 240 * grow;
    // At phase 1 this is 720 + 0, a whole number of turns, so the next period joins without a
    // jump.
    const double start = phase * 720 + grow * 90;
    QPainterPath arc;
    // Qt counts angles anticlockwise from three o'clock: 90 - start begins at twelve, and the
    // negative sweep runs clockwise.
    arc.arcMoveTo(r, 90 - start);
    arc.arcTo(r, 90 - start, -length);
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(arc);
}

void ProgressSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qint64 ms = m_time.clock.steadyMs();
    // With a period of 1333 ms, a clock reading of 2000 leaves 667, about phase 0.5.
    const double phase = double(ms % kPeriod.count()) / double(kPeriod.count());
    paintSpinner(p, QRectF(rect()), spinnerStroke(m_size), resolvedColor(), phase);
}

void ProgressSpinner::showEvent(QShowEvent *event)
{
    m_ticker.start(m_time.timers);
    QWidget::showEvent(event);
}

void ProgressSpinner::hideEvent(QHideEvent *event)
{
    m_ticker.stop();
    QWidget::hideEvent(event);
}

void ProgressSpinner::resizeEvent(QResizeEvent *event)
{
    if (m_child) {
        const QSize hint = m_child->sizeHint();
        m_child->setGeometry(QRect(QPoint((width() - hint.width()) / 2, (height() - hint.height()) / 2), hint));
    }
    QWidget::resizeEvent(event);
}

} // namespace corvane::ui

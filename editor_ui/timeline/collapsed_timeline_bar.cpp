/*
 * Draws a thin progress bar and turns pointer input into seek calls and a time tooltip. A press
 * seeks at once; moving far enough with the button held starts a drag, and only a drag calls the
 * scrub callbacks. Painting and pointer input use the same geometry, which leaves half a knob free
 * at each end. The tooltip lives in the overlay host, so it is created on demand and has to be
 * removed explicitly. Callbacks are copied before they run, because they may replace the config or
 * destroy the bar.
 */
#include "editor_ui/timeline/collapsed_timeline_bar.h"

#include "corvane/live_guard.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/runtime/tooltip_bubble.h"
#include "editor_ui/timeline/timeline_look.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/utils/time_format_utils.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

CollapsedTimelineBar::CollapsedTimelineBar(CollapsedTimelineBarConfig config, QWidget *parent)
    : QWidget(parent), m_config(std::move(config))
{
    // Without tracking, moves arrive only while a button is held and the tooltip would not follow
    // a hovering pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, true);
    setFixedHeight(barHeight);
    if (m_config.onSeek)
        setCursor(Qt::ArrowCursor);
}

CollapsedTimelineBar::~CollapsedTimelineBar()
{
    // The bubble sits in the overlay host, so it would not go away with the bar.
    if (m_tooltipEntry)
        m_tooltipEntry->remove();
}

void CollapsedTimelineBar::setConfig(CollapsedTimelineBarConfig config)
{
    m_config = std::move(config);
    if (m_config.onSeek)
        setCursor(Qt::ArrowCursor);
    else
        unsetCursor();
    // The hiding waits until after the frame. By then the bar may be gone or a later config may
    // have made it interactive again, so every condition is tested a second time.
    if (!isInteractive() && isTooltipShowing()) {
        const LiveGuard self(this);
        FrameScheduler::instance().addPostFrameCallback(
            [self] {
                if (self && !self->isInteractive() && self->isTooltipShowing())
                    self->hideTooltip();
            },
            this);
    } else if (isTooltipShowing()) {
        // With a new duration the same pointer position stands for another time.
        placeTooltip();
    }
    update();
}

double CollapsedTimelineBar::fractionForDx(double dx, double width)
{
    if (width - 12 <= 0)
        return 0;
    // In a 200 px bar, x = 53 gives (53 - 6) / 188 = 0.25; x = 3 lies before the knob's first
    // centre and clamps to 0.
    return std::clamp((dx - 6) / (width - 12), 0.0, 1.0);
}

double CollapsedTimelineBar::fraction() const
{
    // Written as a negated comparison so that a NaN duration also gives 0.
    if (!(m_config.durationSeconds > 0))
        return 0;
    return std::clamp(m_config.positionSeconds / m_config.durationSeconds, 0.0, 1.0);
}

bool CollapsedTimelineBar::isInteractive() const { return m_config.onSeek && m_config.durationSeconds > 0; }

double CollapsedTimelineBar::secondsForDx(double dx) const
{
    return fractionForDx(dx, width()) * m_config.durationSeconds;
}

bool CollapsedTimelineBar::isTooltipShowing() const { return m_tooltip != nullptr; }

QString CollapsedTimelineBar::tooltipText() const { return m_tooltip ? m_tooltip->text() : QString(); }

void CollapsedTimelineBar::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    const TimelineLook &look = timelineLook();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    const double w = width();
    const double f = fraction();
    p.setBrush(look.barTrack(set.brightness));
    p.drawRoundedRect(QRectF(0, 6, w, 4), corner::xxs, corner::xxs);
    p.setBrush(look.barPlayed(set.brightness));
    // The played part ends under the knob's centre: at 200 px and a fraction of 0.5 it is 188 *
    // 0.5 + 6 = 100 px wide, and the knob spans 94 to 106.
    p.drawRoundedRect(QRectF(0, 6, std::max(0.0, w - knobSize) * f + 6, 4), corner::xxs, corner::xxs);
    const QRectF knob(std::max(0.0, w - knobSize) * f, 2, knobSize, knobSize);
    ShadowPainter::paint(p, knob, knobSize / 2, {BoxShadow{look.barKnobShadow, QPointF(0, 4), 20, 0}});
    p.setBrush(look.barKnob(set.brightness));
    p.drawEllipse(knob);
}

void CollapsedTimelineBar::seek(double dx)
{
    if (!m_config.onSeek || !(m_config.durationSeconds > 0))
        return;
    // The copy keeps the function alive if the call replaces `m_config`.
    const auto onSeek = m_config.onSeek;
    onSeek(fractionForDx(dx, width()) * m_config.durationSeconds);
}

void CollapsedTimelineBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_dragging = false;
    m_pressX = event->position().x();
    const LiveGuard guard(this);
    seek(m_pressX);
    if (guard)
        event->accept();
}

void CollapsedTimelineBar::mouseMoveEvent(QMouseEvent *event)
{
    const double x = event->position().x();
    const LiveGuard guard(this);
    // Half the platform's drag distance is enough: with a distance of 10, the drag starts 5 px
    // from the press. Smaller moves stay a click.
    if (m_pressed && !m_dragging && std::abs(x - m_pressX) >= QApplication::startDragDistance() / 2.0) {
        m_dragging = true;
        if (m_config.onScrubStart) {
            const auto start = m_config.onScrubStart;
            start();
            if (!guard)
                return;
        }
    }
    if (m_dragging) {
        seek(x);
        if (!guard)
            return;
        showAt(x);
        return;
    }
    m_hovering = true;
    showAt(x);
}

void CollapsedTimelineBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    if (m_dragging) {
        m_dragging = false;
        // A held button keeps moves coming from outside the bar, so hovering is worked out afresh
        // from the release point.
        m_hovering = rect().contains(event->position().toPoint());
        endScrub();
    }
}

void CollapsedTimelineBar::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    showAt(event->position().x());
}

void CollapsedTimelineBar::leaveEvent(QEvent *)
{
    m_hovering = false;
    // During a drag the tooltip stays up outside the bar; `endScrub` hides it later if needed.
    if (!m_dragging)
        hideTooltip();
}

bool CollapsedTimelineBar::event(QEvent *event)
{
    // The mouse grab can end without a release event. Ending the scrub here still pairs
    // `onScrubStart` with `onScrubEnd`, and the cleared flag keeps a later release from ending it
    // twice.
    if (event->type() == QEvent::UngrabMouse && m_dragging) {
        m_pressed = false;
        m_dragging = false;
        endScrub();
    }
    return QWidget::event(event);
}

void CollapsedTimelineBar::endScrub()
{
    const LiveGuard guard(this);
    if (m_config.onScrubEnd) {
        const auto end = m_config.onScrubEnd;
        end();
        if (!guard)
            return;
    }
    if (!m_hovering)
        hideTooltip();
}

void CollapsedTimelineBar::showAt(double x)
{
    if (!isInteractive())
        return;
    // A drag past either end keeps the tooltip at that end.
    m_hoverX = std::clamp(x, 0.0, std::max(0.0, double(width())));
    if (!m_tooltip) {
        OverlayHost *host = OverlayHost::of(this);
        if (!host || !isVisible())
            return;
        m_tooltip = new TooltipBubble(QString());
        m_tooltipEntry = host->insert(m_tooltip, OverlayLayer::tooltip);
    }
    placeTooltip();
}

QRect CollapsedTimelineBar::tooltipRectInBar() const
{
    if (!m_tooltip)
        return {};
    const QSize size = m_tooltip->bubbleSize();
    const double w = size.width();
    // In a 200 px bar a 40 px bubble at x = 10 would start at -10 and is moved to 0; at x = 195 it
    // stops at 160. A bubble wider than the bar starts at 0.
    const double left = std::clamp(m_hoverX - w / 2, 0.0, std::max(0.0, width() - w));
    return QRect(int(std::round(left)), -8 - size.height(), size.width(), size.height());
}

void CollapsedTimelineBar::placeTooltip()
{
    if (!m_tooltip)
        return;
    // Text comes first, then size, then position, since each step depends on the one before.
    m_tooltip->setText(TimeFormatUtils::formatAudioTime(secondsForDx(m_hoverX)));
    m_tooltip->resize(m_tooltip->sizeHint());
    OverlayHost *host = OverlayHost::of(this);
    if (!host)
        return;
    const QRect box = tooltipRectInBar();
    m_tooltip->moveBubbleTo(host->mapFromGlobal(mapToGlobal(box.topLeft())));
    m_tooltip->show();
}

void CollapsedTimelineBar::hideTooltip()
{
    if (m_tooltipEntry)
        m_tooltipEntry->remove();
    m_tooltipEntry = nullptr;
    // With the pointer cleared, the next `showAt` makes a new bubble.
    m_tooltip = nullptr;
}

} // namespace corvane::ui

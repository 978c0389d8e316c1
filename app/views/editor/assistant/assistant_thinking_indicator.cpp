/*
 * Shows one line of status text while the assistant works, with a highlight sweeping over it, or
 * an error line with an icon. A new step or tool label comes in through setInputs, applyStep turns
 * it into a label, and enqueueLabel shows that label or queues it while the pacing timer runs. A
 * second timer switches to the still-working text when no input arrives for a while. Both
 * animations trigger repaints, and paintEvent reads their values together with the current and
 * previous label.
 */
#include "app/views/editor/assistant/assistant_thinking_indicator.h"

#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/motion_preference.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/vesk_icon.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvane {

const AssistantThinkingLook &assistantThinkingLook()
{
    static const AssistantThinkingLook look;
    return look;
}

namespace {

bool indicatorBusyStep(ThinkingStep step) { return step == ThinkingStep::thinking || step == ThinkingStep::executing; }

ui::TextStyle thinkingLabelStyle() { return ui::AppTextStyles::bodyRegularS(); }

} // namespace

AssistantThinkingIndicator::AssistantThinkingIndicator(ThinkingStep step, std::optional<QString> toolLabel,
                                                       QWidget *parent, ui::KitTime time)
    : QWidget(parent), m_step(step), m_toolLabel(std::move(toolLabel)), m_time(time),
      m_shimmer(std::make_unique<ui::AnimationController>(time.clock, time.timers, assistantThinkingLook().shimmer)),
      m_swap(std::make_unique<ui::AnimatedValue>(time.clock, time.timers, 1.0))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_shimmer.get(), &ui::AnimationController::valueChanged, this, [this] { update(); });
    connect(m_swap.get(), &ui::AnimatedValue::valueChanged, this, [this] { update(); });
    applyStep(true);
}

AssistantThinkingIndicator::~AssistantThinkingIndicator() = default;

void AssistantThinkingIndicator::setInputs(ThinkingStep step, std::optional<QString> toolLabel)
{
    // Any call restarts the stall timer, even with unchanged inputs. After a stall applyStep must
    // run as well, or the still-working text would stay.
    const bool wasStalled = std::exchange(m_stalled, false);
    const ThinkingStep oldStep = std::exchange(m_step, step);
    const std::optional<QString> oldLabel = std::exchange(m_toolLabel, std::move(toolLabel));
    resetStallWatchdog();
    // The tool label matters only while executing: a change from "Cut" to "Trim" goes on in that
    // step but returns here in thinking.
    if (!wasStalled && oldStep == step && !(step == ThinkingStep::executing && oldLabel != m_toolLabel))
        return;
    applyStep(false);
}

void AssistantThinkingIndicator::applyStep(bool immediate)
{
    switch (m_step) {
    case ThinkingStep::idle:
    case ThinkingStep::actions:
    case ThinkingStep::error: {
        // These steps end all activity at once: queued labels are dropped and the swap is put at
        // its end, so an error text appears without waiting for the pacing. Outside an error the
        // label is empty, and paintEvent draws nothing.
        m_stallTimer.reset();
        m_stalled = false;
        resetPacing();
        const bool error = m_step == ThinkingStep::error;
        m_isError = error;
        m_previousLabel.clear();
        m_swap->jumpTo(1.0);
        m_label = error ? QString::fromLatin1(errorText) : QString();
        m_shimmer->stop();
        update();
        return;
    }
    case ThinkingStep::thinking:
    case ThinkingStep::executing:
        break;
    }
    m_isError = false;
    // The constructor gets here without setInputs, so the stall timer has to be started here too.
    resetStallWatchdog();
    QString label = QString::fromLatin1(thinkingText);
    if (m_step == ThinkingStep::executing)
        label = m_toolLabel && !m_toolLabel->isEmpty() ? *m_toolLabel : QString::fromLatin1(workingText);
    enqueueLabel(label, immediate);
    if (!m_shimmer->isRepeating() && !ui::MotionPreference::reduceMotion())
        m_shimmer->repeat();
}

void AssistantThinkingIndicator::enqueueLabel(const QString &label, bool immediate)
{
    if (immediate) {
        resetPacing();
        showLabel(label);
        return;
    }
    // Compared with the label due to show last, not the one on screen: with A shown and B waiting,
    // another B is dropped, but A is queued again.
    const QString &newest = m_queue.isEmpty() ? m_label : m_queue.last();
    if (label == newest)
        return;
    if (!m_pacingTimer) {
        showLabel(label);
        startPacing();
        return;
    }
    m_queue << label;
    while (m_queue.size() > assistantThinkingLook().queueLimit)
        m_queue.removeFirst();
}

void AssistantThinkingIndicator::resetPacing()
{
    ui::dropTimer(m_pacingTimer);
    m_queue.clear();
}

void AssistantThinkingIndicator::startPacing()
{
    ui::dropTimer(m_pacingTimer);
    m_pacingTimer = m_time.timers.singleShot(assistantThinkingLook().pacing, [this] { onSwapTick(); });
}

void AssistantThinkingIndicator::onSwapTick()
{
    // A null timer lets the next label show at once, so it is cleared even when nothing waits.
    ui::dropTimer(m_pacingTimer);
    while (!m_queue.isEmpty()) {
        const QString next = m_queue.takeFirst();
        // Trimming the queue can put the shown label next: with A shown and a limit of 2, adding C
        // to B, A leaves A, C, and A is skipped here.
        if (next != m_label) {
            showLabel(next);
            startPacing();
            return;
        }
    }
}

void AssistantThinkingIndicator::showLabel(const QString &label)
{
    if (label == m_label)
        return;
    m_previousLabel = std::exchange(m_label, label);
    // With no label before it, as after idle, nothing has to slide out, so the new text stands in
    // place at once.
    if (ui::MotionPreference::reduceMotion() || m_previousLabel.isEmpty()) {
        m_previousLabel.clear();
        m_swap->jumpTo(1.0);
    } else {
        m_swap->jumpTo(0.0);
        m_swap->animateTo(1.0, assistantThinkingLook().swap, ui::Curve::linear);
    }
    update();
}

void AssistantThinkingIndicator::resetStallWatchdog()
{
    ui::dropTimer(m_stallTimer);
    if (!indicatorBusyStep(m_step))
        return;
    // Fires once and is not restarted, so the text stays until the next setInputs call. It passes
    // through the pacing like other labels.
    m_stallTimer = m_time.timers.singleShot(assistantThinkingLook().stall, [this] {
        ui::dropTimer(m_stallTimer);
        m_stalled = true;
        enqueueLabel(QString::fromLatin1(stillWorkingText), false);
    });
}

QSize AssistantThinkingIndicator::sizeHint() const
{
    return {120, int(std::ceil(std::max(assistantThinkingLook().height, thinkingLabelStyle().lineHeightPx())))};
}

void AssistantThinkingIndicator::paintEvent(QPaintEvent *)
{
    if (m_label.isEmpty())
        return;
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setClipRect(rect());
    const ui::TextStyle style = thinkingLabelStyle();
    p.setFont(style.font());
    const QRectF box = rect();

    if (m_isError) {
        const double side = assistantThinkingLook().errorIconSide;
        const QRectF icon(0, (box.height() - side) / 2, side, side);
        ui::paintIcon(p, icon, QStringLiteral("assets/icons/icon_error_outline.svg"), set.destructive);
        p.setPen(set.destructive);
        p.drawText(box.adjusted(side + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_label);
        return;
    }

    const QFontMetricsF fm(style.font());
    const double t = m_swap->value();
    const double h = box.height();
    auto drawShimmer = [&](const QString &text, double dy, double opacity) {
        const double w = std::max(1.0, fm.horizontalAdvance(text));
        // The sweep takes the first 85% of a cycle and rests for the remainder. x0 runs from -1.5w
        // to w, so at both ends the bright middle lies outside the text; at progress 0.5, x0 is
        // -0.25w and the brightest point sits at 0.5w.
        const double raw = m_shimmer->value() / 0.85;
        const double progress = ui::transformCurve(ui::Curve::easeInOutCubic, std::clamp(raw, 0.0, 1.0));
        const double x0 = 2.5 * w * progress - 1.5 * w;
        QLinearGradient gradient(QPointF(x0, 0), QPointF(x0 + 1.5 * w, 0));
        gradient.setColorAt(0.0, set.textSecondary);
        gradient.setColorAt(0.3, set.textSecondary);
        gradient.setColorAt(0.5, set.textPrimary);
        gradient.setColorAt(0.7, set.textSecondary);
        gradient.setColorAt(1.0, set.textSecondary);
        p.setOpacity(opacity);
        p.setPen(QPen(QBrush(gradient), 1));
        p.drawText(box.translated(0, dy), Qt::AlignLeft | Qt::AlignVCenter, text);
    };
    // Both labels move down by one height: with h = 20 and t = 0.25 the old one is drawn 5 below
    // its place at opacity 0.75, the new one 15 above its place at 0.25.
    if (t < 1.0 && !m_previousLabel.isEmpty())
        drawShimmer(m_previousLabel, t * h, 1.0 - t);
    drawShimmer(m_label, (t - 1.0) * h, t);
}

} // namespace corvane

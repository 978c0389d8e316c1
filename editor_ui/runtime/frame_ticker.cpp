/*
 * Drives a per-frame callback from one timer, created on the first start and kept across stops.
 */
#include "editor_ui/runtime/frame_ticker.h"

namespace corvane::ui {

FrameTicker::FrameTicker(std::function<void()> onFrame) : m_onFrame(std::move(onFrame)) {}

FrameTicker::~FrameTicker() = default;

void FrameTicker::start(TimerFactory &timers)
{
    if (!m_timer) {
        m_timer = timers.createTimer();
        // The timer is its own connection context, so the connection ends with it.
        QObject::connect(m_timer.get(), &Timer::timeout, m_timer.get(), [this] { m_onFrame(); });
    }
    if (!m_timer->isActive())
        m_timer->start(kFrameInterval, false);
}

void FrameTicker::stop()
{
    if (m_timer)
        m_timer->stop();
}

bool FrameTicker::isRunning() const { return m_timer && m_timer->isActive(); }

} // namespace corvane::ui

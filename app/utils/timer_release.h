#pragma once

#include "corvane/clock.h"

#include <memory>

namespace corvane {

// Stops and lets go of a timer; safe from inside the timer's own timeout,
// where the timer is deleted by the event loop afterwards.
inline void releaseTimer(std::unique_ptr<Timer> &timer)
{
    if (!timer)
        return;
    timer->stop();
    timer.release()->deleteLater();
}

} // namespace corvane

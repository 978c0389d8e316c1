#pragma once

#include "corvane/clock.h"
#include "editor_ui/ui_export.h"

#include <chrono>
#include <functional>
#include <memory>

namespace corvane::ui {

// Calls its callback once a frame on the injected timers while it runs: the
// one ticker of the kit's views that draw motion frame by frame (spinners,
// meters, fades). A view owns one as a member, so it stops with the view.
class CORVANE_UI_EXPORT FrameTicker {
public:
    static constexpr std::chrono::milliseconds kFrameInterval{16};

    explicit FrameTicker(std::function<void()> onFrame);
    ~FrameTicker();
    FrameTicker(const FrameTicker &) = delete;
    FrameTicker &operator=(const FrameTicker &) = delete;

    // From the next frame on; a running ticker goes on as it was.
    void start(TimerFactory &timers);
    // No more frames; may be called from the callback itself.
    void stop();
    bool isRunning() const;

private:
    std::function<void()> m_onFrame;
    std::unique_ptr<Timer> m_timer;
};

} // namespace corvane::ui

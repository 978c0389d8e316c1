#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "editor_ui/ui_export.h"

namespace corvane::ui {

// One open overlay as the registry knows it: live from OverlayManager::push
// until it is popped or dismissed; a dead handle stays dead.
class OverlayHandle {
public:
    OverlayHandle() = default;
    bool isLive() const { return m_state && m_state->live; }
    // Leaves the registry without running the close callback.
    void pop();

private:
    friend class OverlayManager;
    struct State {
        std::function<void()> close;
        bool live = true;
    };
    std::shared_ptr<State> m_state;
};

// The process-wide list of open popovers, menus and dialogs, so that whatever
// opens next can first close everything else. UI thread only.
class CORVANE_UI_EXPORT OverlayManager {
public:
    static OverlayManager &instance();

    OverlayHandle push(std::function<void()> close);
    // Runs the close callback of every live handle, in registration order; a
    // handle its callback did not pop is dropped afterwards.
    void dismissAll();
    int liveCount() const { return int(m_live.size()); }

private:
    friend class OverlayHandle;
    void forget(const OverlayHandle::State *state);
    std::vector<std::shared_ptr<OverlayHandle::State>> m_live;
};

} // namespace corvane::ui

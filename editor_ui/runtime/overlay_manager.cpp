/*
 * Keeps close callbacks in one process-wide list whose states are shared with the handles, so a
 * pop and a dismissal see the same live flag.
 */
#include "editor_ui/runtime/overlay_manager.h"

#include <algorithm>

namespace corvane::ui {

OverlayManager &OverlayManager::instance()
{
    static OverlayManager manager;
    return manager;
}

OverlayHandle OverlayManager::push(std::function<void()> close)
{
    OverlayHandle handle;
    handle.m_state = std::make_shared<OverlayHandle::State>();
    handle.m_state->close = std::move(close);
    m_live.push_back(handle.m_state);
    return handle;
}

void OverlayHandle::pop()
{
    if (!isLive())
        return;
    m_state->live = false;
    OverlayManager::instance().forget(m_state.get());
}

void OverlayManager::forget(const OverlayHandle::State *state)
{
    m_live.erase(std::remove_if(m_live.begin(), m_live.end(), [&](const auto &s) { return s.get() == state; }),
                 m_live.end());
}

void OverlayManager::dismissAll()
{
    // Callbacks may pop or push handles and so change m_live; the copy keeps the iteration valid
    // and leaves newly pushed entries registered.
    const auto copy = m_live;
    for (const auto &state : copy) {
        // An earlier callback may already have popped this one.
        if (!state->live)
            continue;
        if (state->close) {
            const auto close = state->close;
            close();
        }
        if (state->live) {
            state->live = false;
            forget(state.get());
        }
    }
}

} // namespace corvane::ui

/*
 * Keeps the title-bar state of the process in one object, created on first use, which the static
 * functions read and write; callers need the instance itself only to connect to its signal.
 */
#include "editor_ui/utils/window_chrome.h"

namespace corvane::ui {

WindowChrome &WindowChrome::instance()
{
    static WindowChrome *chrome = new WindowChrome; // lives for the process
    return *chrome;
}

bool WindowChrome::customTitleBar() { return instance().m_customTitleBar; }
void WindowChrome::setCustomTitleBar(bool value) { instance().m_customTitleBar = value; }
bool WindowChrome::fullscreen() { return instance().m_fullscreen; }

void WindowChrome::setFullscreen(bool value)
{
    WindowChrome &c = instance();
    if (c.m_fullscreen == value)
        return;
    // Stored before the signal, so a slot that calls fullscreen() reads the new value.
    c.m_fullscreen = value;
    emit c.fullscreenChanged(value);
}

QWidget *WindowChrome::wrapDrag(QWidget *view)
{
    const auto &wrap = instance().m_wrapDrag;
    return wrap ? wrap(view) : view;
}

void WindowChrome::setDragWrapper(std::function<QWidget *(QWidget *)> wrapper)
{
    instance().m_wrapDrag = std::move(wrapper);
}

bool WindowChrome::windowButtonsVisible() { return customTitleBar() && !fullscreen(); }
int WindowChrome::windowButtonsInset() { return windowButtonsVisible() ? 84 : 0; }

// Writes the fields directly, so subscribers get no fullscreenChanged.
void WindowChrome::resetForTesting()
{
    WindowChrome &c = instance();
    c.m_customTitleBar = false;
    c.m_fullscreen = false;
    c.m_wrapDrag = nullptr;
}

} // namespace corvane::ui

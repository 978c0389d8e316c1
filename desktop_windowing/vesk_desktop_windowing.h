#pragma once

#include <QCoroTask>
#include <QSize>

#include <functional>
#include <memory>

#include "desktop_windowing/windowing_export.h"

namespace corvane::platform {
class ChannelRegistry;
}

namespace corvane {

// The main window's set-up and the three behaviours the application takes
// over from the window: closing, full screen and dragging. Everything goes
// through the window-management service; nothing else in the application
// talks to that service.
class VeskDesktopWindowing {
public:
    static constexpr QSize mainWindowSize{1300, 768};
    static constexpr QSize minimumWindowSize{988, 649};

    using FullScreenCallback = std::function<void(bool fullScreen)>;
    using CloseFlush = std::function<QCoro::Task<void>()>;

    virtual ~VeskDesktopWindowing() = default;

    // Size 1300 by 768, minimum 988 by 649, hidden title bar with the window
    // buttons kept, not movable by its background.
    virtual QCoro::Task<void> configureMainWindow() = 0;
    // Reports entering (true) and leaving (false) full screen, and the
    // current state once.
    virtual void watchFullScreen(FullScreenCallback callback) = 0;
    // Closing the window first runs `flush` (once per process, however often
    // close is requested), then destroys the window, also when the flush
    // fails.
    virtual QCoro::Task<void> interceptWindowClose(CloseFlush flush) = 0;
    // Maximises the window, or restores it when it is already maximised.
    virtual QCoro::Task<void> toggleMaximize() = 0;
    // Hands a drag of the window under the pointer to the system.
    virtual QCoro::Task<void> startWindowDrag() = 0;
    // The window's own buttons and edges, where the window has no system
    // title bar. Without a window layer they do nothing.
    virtual QCoro::Task<void> minimize() { co_return; }
    // Asks the window to close (the close interception still runs).
    virtual QCoro::Task<void> closeWindow() { co_return; }
    // Hands a resize of the given edges (Qt::Edges bits) to the system.
    virtual QCoro::Task<void> startWindowResize(int edges)
    {
        Q_UNUSED(edges);
        co_return;
    }
    // Matches the title bar to the theme's brightness. This system's window
    // draws its own band in the theme's colours, so there is nothing to do.
    virtual QCoro::Task<void> setTitleBarBrightness(bool dark)
    {
        Q_UNUSED(dark);
        co_return;
    }
};

// A windowing module over the window-management service of `registry`.
CORVANE_WINDOWING_EXPORT std::unique_ptr<VeskDesktopWindowing> createDesktopWindowing(platform::ChannelRegistry &registry);

// The process-wide instance, over the host's registry.
CORVANE_WINDOWING_EXPORT VeskDesktopWindowing &veskDesktopWindowing();

} // namespace corvane

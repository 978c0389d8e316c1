/*
 * Lets the application's side control the main window through one channel and hear of its changes
 * through another. Calls arrive in handle(), which acts on the widget, while an event filter on
 * the same window turns close requests and state changes into events sent by notify(). The two
 * halves meet in the close logic: with closing prevented, a close request is refused and only
 * announced, and the listener must call "destroy" to have the window really close.
 */
#include "host/services/window_manager_service.h"

#include "host/services/channel_args.h"
#include "platform/channels/channel_registry.h"

#include <QCloseEvent>
#include <QDebug>
#include <QWindow>
#include <QWindowStateChangeEvent>

namespace corvane::host {

using platform::ChannelRegistry;
namespace events = platform::window_events;

WindowManagerService::WindowManagerService(ChannelRegistry &registry, QWidget &window, QObject *parent)
    : QObject(parent)
    , m_registry(registry)
    , m_window(&window)
{
    window.installEventFilter(this);
}

void WindowManagerService::registerWith(ChannelRegistry &registry, QWidget &window)
{
    // Lives as long as the window.
    auto *service = new WindowManagerService(registry, window, &window);
    // The service is a child of the window and dies with it, while the registered handler may
    // still be called. The pointer is null by then, so such calls get an error and don't touch a
    // deleted object.
    QPointer<WindowManagerService> guard(service);
    registry.registerSyncChannel(QStringLiteral("WindowManagerPlugin"), platform::channels::windowManager,
                                 [guard](const QString &method, const QVariant &arguments) -> QVariant {
                                     if (!guard)
                                         throw platform::ChannelError(QStringLiteral("no-window"),
                                                                      QStringLiteral("The main window is gone"));
                                     return guard->handle(method, arguments);
                                 });
}

bool WindowManagerService::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return false;
    if (event->type() == QEvent::Close && m_preventClose && !m_destroying) {
        // Ignoring the event tells Qt to keep the window open; returning true keeps it from the
        // widget's own close handler, which would accept it.
        event->ignore();
        // Covers only the part of the listener that runs before notify() returns. A "destroy" made
        // in that time is queued; one made later closes directly.
        m_inCloseRequest = true;
        notify(events::close);
        m_inCloseRequest = false;
        return true;
    }
    if (event->type() == QEvent::WindowStateChange) {
        // The event carries the old state and the window already has the new one. Each flag is
        // compared by itself: going from maximized to maximized plus full screen sends only the
        // full-screen event, and minimizing alone sends none.
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent *>(event)->oldState();
        const Qt::WindowStates now = m_window->windowState();
        if (before.testFlag(Qt::WindowFullScreen) != now.testFlag(Qt::WindowFullScreen))
            notify(now.testFlag(Qt::WindowFullScreen) ? events::enterFullScreen
                                                                         : events::leaveFullScreen);
        if (before.testFlag(Qt::WindowMaximized) != now.testFlag(Qt::WindowMaximized))
            notify(now.testFlag(Qt::WindowMaximized) ? events::maximize : events::unmaximize);
    }
    return false;
}

void WindowManagerService::notify(const QString &eventName)
{
    if (!m_registry.hasChannel(platform::channels::windowManagerEvents))
        return;
    const QVariantMap args{{QStringLiteral("eventName"), eventName}};
    // Parameters, not captures, since the coroutine may outlive this temporary lambda. Failures
    // are logged here because nobody awaits the task.
    [](ChannelRegistry *registry, QString method, QVariantMap args) -> QCoro::Task<void> {
        try {
            co_await registry->invoke(platform::channels::windowManagerEvents, method, args);
        } catch (const std::exception &e) {
            qWarning().noquote() << "[window] event listener failed:" << e.what();
        }
    }(&m_registry, QStringLiteral("onWindowEvent"), args);
}

QVariant WindowManagerService::handle(const QString &method, const QVariant &arguments)
{
    const QVariantMap args = argMap(arguments);
    QWidget &w = *m_window;
    if (method == QLatin1String("ensureInitialized"))
        return {};
    if (method == QLatin1String("setSize")) {
        w.resize(requireInt(args, QStringLiteral("width"), method), requireInt(args, QStringLiteral("height"), method));
        return {};
    }
    if (method == QLatin1String("setMinimumSize")) {
        w.setMinimumSize(requireInt(args, QStringLiteral("width"), method),
                         requireInt(args, QStringLiteral("height"), method));
        return {};
    }
    if (method == QLatin1String("setTitleBarStyle")) {
        m_titleBarStyle = requireString(args, QStringLiteral("titleBarStyle"), method);
        // A hidden title bar: the window draws its own buttons and edges
        // (client-side decorations), so the system draws none.
        const bool frameless = m_titleBarStyle == QLatin1String("hidden");
        if (w.windowFlags().testFlag(Qt::FramelessWindowHint) != frameless) {
            // Changing a window flag hides a window that is showing, so its visibility is read
            // first and restored afterwards. The flag is left alone when it already fits, which
            // avoids a needless flicker.
            const bool visible = w.isVisible();
            w.setWindowFlag(Qt::FramelessWindowHint, frameless);
            if (visible)
                w.show();
        }
        return {};
    }
    if (method == QLatin1String("minimize")) {
        w.showMinimized();
        return {};
    }
    if (method == QLatin1String("close")) {
        // Passes through the event filter like a close by the user, so with closing prevented it
        // only sends the close event.
        w.close();
        return {};
    }
    if (method == QLatin1String("startResizing")) {
        QWindow *handle = w.windowHandle();
        // A bit set of Qt::Edge values: top is 1 and left is 2, so 3 drags the top left corner.
        // Zero, or a window without a native handle yet, gives false.
        const auto edges = Qt::Edges(requireInt(args, QStringLiteral("edges"), method));
        return handle && edges ? handle->startSystemResize(edges) : false;
    }
    if (method == QLatin1String("setMovableByBackground")) {
        m_movableByBackground = requireBool(args, QStringLiteral("movable"), method);
        return {};
    }
    if (method == QLatin1String("setPreventClose")) {
        m_preventClose = requireBool(args, QStringLiteral("isPreventClose"), method);
        return {};
    }
    if (method == QLatin1String("isPreventClose"))
        return m_preventClose;
    if (method == QLatin1String("isFullScreen"))
        return w.isFullScreen();
    if (method == QLatin1String("isMaximized"))
        return w.isMaximized();
    if (method == QLatin1String("maximize")) {
        w.showMaximized();
        return {};
    }
    if (method == QLatin1String("unmaximize")) {
        // showNormal() would also end full screen or minimizing, so it is called only for a
        // maximized window.
        if (w.isMaximized())
            w.showNormal();
        return {};
    }
    if (method == QLatin1String("startDragging")) {
        QWindow *handle = w.windowHandle();
        return handle ? handle->startSystemMove() : false;
    }
    if (method == QLatin1String("destroy")) {
        // Lets the coming close event past the filter even while closing is prevented. It is not
        // reset, so later closes pass too.
        m_destroying = true;
        // Inside the close request itself the window cannot close again yet;
        // close it right after.
        if (m_inCloseRequest)
            QMetaObject::invokeMethod(&w, &QWidget::close, Qt::QueuedConnection);
        else
            w.close();
        return {};
    }
    ChannelRegistry::notImplemented(platform::channels::windowManager, method);
}

} // namespace corvane::host

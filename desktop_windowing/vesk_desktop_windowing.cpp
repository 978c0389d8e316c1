/*
 * Drives the main window by sending named calls to the window manager channel of a ChannelRegistry
 * and by listening to a second channel for window events. The first listener registers one handler
 * on the events channel; that handler passes each event name to the stored listeners, among them
 * the full-screen watcher and the close interception. Closing goes from the close event through
 * the flush to a destroy call. The registry is held by reference, so it must outlive the module
 * and a close flush still in progress.
 */
#include "desktop_windowing/vesk_desktop_windowing.h"

#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"

#include <QVariantMap>

#include <memory>
#include <vector>

namespace corvane {

namespace {

using platform::ChannelRegistry;
namespace channels = platform::channels;
namespace window_events = platform::window_events;

QVariantMap sizeArgs(QSize size)
{
    return {{QStringLiteral("width"), size.width()}, {QStringLiteral("height"), size.height()}};
}

// The second pair is added only when key2 is given, so a one-argument call does not send an entry
// with an empty key.
QVariantMap args(const QString &key, const QVariant &value, const QString &key2 = {}, const QVariant &value2 = {})
{
    QVariantMap map{{key, value}};
    if (!key2.isEmpty())
        map.insert(key2, value2);
    return map;
}

using WindowListener = std::function<void(const QString &eventName)>;

// Runs the flush of the first close request, then destroys the window.
// Later requests, also while the flush runs, are ignored.
class CloseFlushListener {
public:
    CloseFlushListener(VeskDesktopWindowing::CloseFlush flush, ChannelRegistry &registry)
        : m_flush(std::move(flush))
        , m_registry(registry)
    {
    }

    void onWindowEvent(const QString &name)
    {
        // The flag is set before run() because the coroutine starts at once, and a close event
        // arriving during the flush must already find it set. The returned task is dropped, so the
        // event handler does not wait for the flush.
        if (name != window_events::close || m_started)
            return;
        m_started = true;
        run(m_flush, &m_registry);
    }

private:
    // Static, with its arguments passed by value: the coroutine frame owns its copy of the flush
    // and never touches the listener object after a suspension.
    static QCoro::Task<void> run(VeskDesktopWindowing::CloseFlush flush, ChannelRegistry *registry)
    {
        // The try also catches the std::bad_function_call of an empty flush, so destroy is still
        // sent in that case.
        try {
            co_await flush();
        } catch (...) {
            // A failed flush never keeps the window open.
        }
        // Sends destroy and not close: a further close event would be dropped by onWindowEvent, as
        // m_started is already set.
        co_await registry->invoke(channels::windowManager, QStringLiteral("destroy"));
    }

    VeskDesktopWindowing::CloseFlush m_flush;
    ChannelRegistry &m_registry;
    bool m_started = false;
};

class DesktopVeskDesktopWindowing final : public VeskDesktopWindowing {
public:
    explicit DesktopVeskDesktopWindowing(ChannelRegistry &registry) : m_registry(registry) {}

    // Each call is awaited before the next is sent, with ensureInitialized first. An exception
    // from one of them ends the sequence and reaches the caller, leaving the remaining settings
    // unsent.
    QCoro::Task<void> configureMainWindow() override
    {
        co_await call(QStringLiteral("ensureInitialized"));
        co_await call(QStringLiteral("setSize"), sizeArgs(mainWindowSize));
        co_await call(QStringLiteral("setMinimumSize"), sizeArgs(minimumWindowSize));
        co_await call(QStringLiteral("setTitleBarStyle"), args(QStringLiteral("titleBarStyle"), QStringLiteral("hidden"),
                                                               QStringLiteral("windowButtonVisibility"), true));
        co_await call(QStringLiteral("setMovableByBackground"), args(QStringLiteral("movable"), false));
    }

    void watchFullScreen(FullScreenCallback callback) override
    {
        // Listening starts before the state is asked for, so a change that happens while the
        // answer is pending still reaches the callback.
        addListener([callback](const QString &name) {
            if (name == window_events::enterFullScreen)
                callback(true);
            else if (name == window_events::leaveFullScreen)
                callback(false);
        });
        // Report the current state once, without waiting for the answer here.
        [](ChannelRegistry *registry, FullScreenCallback callback) -> QCoro::Task<void> {
            // The lambda captures nothing: parameters are copied into the coroutine frame, while
            // captures would die with the temporary lambda at the end of the statement. The try
            // covers the callback too, so an exception thrown by it ends here.
            try {
                const QVariant now = co_await registry->invoke(channels::windowManager, QStringLiteral("isFullScreen"));
                callback(now.toBool());
            } catch (...) {
                // No answer, no report.
            }
        }(&m_registry, callback);
    }

    QCoro::Task<void> interceptWindowClose(CloseFlush flush) override
    {
        co_await call(QStringLiteral("setPreventClose"), args(QStringLiteral("isPreventClose"), true));
        // Shared because the handler copies the listener list for every event: all copies must see
        // the same m_started, or a flag set through one copy would be lost for the next event.
        auto listener = std::make_shared<CloseFlushListener>(std::move(flush), m_registry);
        addListener([listener](const QString &name) { listener->onWindowEvent(name); });
    }

    QCoro::Task<void> toggleMaximize() override
    {
        // An answer that does not convert to true, such as an empty QVariant, leads to maximize.
        const QVariant maximized = co_await call(QStringLiteral("isMaximized"));
        co_await call(maximized.toBool() ? QStringLiteral("unmaximize") : QStringLiteral("maximize"));
    }

    QCoro::Task<void> startWindowDrag() override { co_await call(QStringLiteral("startDragging")); }
    QCoro::Task<void> minimize() override { co_await call(QStringLiteral("minimize")); }
    QCoro::Task<void> closeWindow() override { co_await call(QStringLiteral("close")); }
    QCoro::Task<void> startWindowResize(int edges) override
    {
        co_await call(QStringLiteral("startResizing"), args(QStringLiteral("edges"), edges));
    }

private:
    // Both parameters are taken by value, so the coroutine frame keeps them alive until the
    // service has answered. An exception from invoke comes out at the caller's co_await.
    QCoro::Task<QVariant> call(QString method, QVariantMap arguments = {})
    {
        co_return co_await m_registry.invoke(channels::windowManager, method, arguments);
    }

    // Listeners live as long as the module; there is no way to remove one.
    void addListener(WindowListener listener)
    {
        m_listeners->push_back(std::move(listener));
        // One handler serves the whole list, so later listeners are only appended and the channel
        // is not registered again.
        if (m_listening)
            return;
        m_listening = true;
        // The registered handler holds the list weakly, so it does not keep the listeners alive
        // once the module is gone; lock() then gives null and the event is answered with an empty
        // value.
        std::weak_ptr<std::vector<WindowListener>> listeners = m_listeners;
        m_registry.registerSyncChannel(
            QStringLiteral("VeskDesktopWindowing"), channels::windowManagerEvents,
            [listeners](const QString &method, const QVariant &arguments) -> QVariant {
                if (method != QLatin1String("onWindowEvent"))
                    ChannelRegistry::notImplemented(channels::windowManagerEvents, method);
                const auto current = listeners.lock();
                if (!current)
                    return {};
                const QString name = arguments.toMap().value(QStringLiteral("eventName")).toString();
                // A push_back during the loop could reallocate the live vector under the iterator.
                // A listener added while an event is handled hears from the next event on.
                const auto snapshot = *current; // a listener may add another
                for (const auto &listener : snapshot)
                    listener(name);
                return {};
            });
    }

    ChannelRegistry &m_registry;
    std::shared_ptr<std::vector<WindowListener>> m_listeners = std::make_shared<std::vector<WindowListener>>();
    bool m_listening = false;
};

} // namespace

std::unique_ptr<VeskDesktopWindowing> createDesktopWindowing(ChannelRegistry &registry)
{
    return std::make_unique<DesktopVeskDesktopWindowing>(registry);
}

VeskDesktopWindowing &veskDesktopWindowing()
{
    // Built on the first call and then reused, so all callers share one listener list and one
    // registration on the events channel.
    static const std::unique_ptr<VeskDesktopWindowing> instance = createDesktopWindowing(ChannelRegistry::instance());
    return *instance;
}

} // namespace corvane

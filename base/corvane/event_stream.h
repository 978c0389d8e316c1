#pragma once

// A broadcast event source. The owner keeps a `StreamController<T>` and adds
// events; listeners subscribe to its `EventStream<T>`. Events are delivered
// asynchronously on the listener's thread, after the adding code returns, in
// the order they were added. A listener receives only events added after it
// subscribed: nothing is replayed.
//
//     m_subscription = delegate.onSeekEvent().listen(this, [this](const SeekEvent &e) { follow(e); });
//
// A subscription ends when it is cancelled or destroyed, or when the context
// object given to `listen` is destroyed.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace corvane {

// The value of an event that carries none.
using NoValue = std::monostate;

namespace stream_detail {

template<typename T>
struct Listener {
    QPointer<QObject> context;
    std::function<void(const T &)> callback;
    bool active = true;
};

template<typename T>
struct Hub {
    std::vector<std::shared_ptr<Listener<T>>> listeners;
    bool closed = false;

    void prune()
    {
        std::erase_if(listeners, [](const auto &l) { return !l->active || !l->context; });
    }
};

} // namespace stream_detail

// Ends one listener's subscription when cancelled or destroyed.
class StreamSubscription {
public:
    StreamSubscription() = default;
    explicit StreamSubscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    StreamSubscription(StreamSubscription &&other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    StreamSubscription &operator=(StreamSubscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    StreamSubscription(const StreamSubscription &) = delete;
    StreamSubscription &operator=(const StreamSubscription &) = delete;
    ~StreamSubscription() { cancel(); }

    void cancel()
    {
        if (auto c = std::exchange(m_cancel, {}))
            c();
    }
    bool isActive() const { return bool(m_cancel); }

private:
    std::function<void()> m_cancel;
};

template<typename T>
class EventStream {
public:
    EventStream() = default;

    // Calls `callback` on `context`'s thread for every later event. A stream
    // that was closed, or one made empty, takes no listener.
    [[nodiscard]] StreamSubscription listen(QObject *context, std::function<void(const T &)> callback) const
    {
        auto hub = m_hub.lock();
        if (!hub || hub->closed || !context)
            return {};
        auto listener = std::make_shared<stream_detail::Listener<T>>();
        listener->context = context;
        listener->callback = std::move(callback);
        hub->prune();
        hub->listeners.push_back(listener);
        return StreamSubscription([weak = std::weak_ptr<stream_detail::Listener<T>>(listener)] {
            if (auto l = weak.lock()) {
                l->active = false;
                l->callback = nullptr;
            }
        });
    }

    // Whether the stream comes from a controller that is still open; a
    // stream made empty never delivers anything.
    bool hasSource() const
    {
        const auto hub = m_hub.lock();
        return hub && !hub->closed;
    }

private:
    template<typename>
    friend class StreamController;
    explicit EventStream(std::weak_ptr<stream_detail::Hub<T>> hub) : m_hub(std::move(hub)) {}
    std::weak_ptr<stream_detail::Hub<T>> m_hub;
};

template<typename T>
class StreamController {
public:
    StreamController() : m_hub(std::make_shared<stream_detail::Hub<T>>()) {}
    StreamController(const StreamController &) = delete;
    StreamController &operator=(const StreamController &) = delete;
    ~StreamController() { close(); }

    EventStream<T> stream() const { return EventStream<T>(m_hub); }

    // Queues `value` for every current listener. Nothing after close().
    void add(T value)
    {
        if (m_hub->closed)
            return;
        m_hub->prune();
        const auto shared = std::make_shared<const T>(std::move(value));
        for (const auto &listener : m_hub->listeners) {
            QMetaObject::invokeMethod(
                listener->context.data(),
                [listener, shared] {
                    if (listener->active && listener->callback) {
                        const auto callback = listener->callback; // the callback may cancel itself
                        callback(*shared);
                    }
                },
                Qt::QueuedConnection);
        }
    }

    // No further events or listeners; events already added are still delivered.
    void close()
    {
        m_hub->closed = true;
        m_hub->listeners.clear();
    }
    bool isClosed() const { return m_hub->closed; }
    bool hasListeners() const
    {
        m_hub->prune();
        return !m_hub->listeners.empty();
    }

private:
    std::shared_ptr<stream_detail::Hub<T>> m_hub;
};

} // namespace corvane

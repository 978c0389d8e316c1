/*
 * Keeps a list of handlers and passes each call to the one registered for its channel.
 * Registration goes through put(), which holds the list to one entry per channel. A synchronous
 * handler is stored both as it is and wrapped in a coroutine, so invoke() can reach either kind
 * while invokeNow() needs the plain one. The list has no lock, so callers on several threads must
 * order their access themselves.
 */
#include "platform/channels/channel_registry.h"

#include <algorithm>

namespace corvane::platform {

void ChannelRegistry::put(const QString &serviceKey, const QString &channel, AsyncHandler handler,
                          SyncHandler syncHandler)
{
    for (auto &e : m_entries) {
        if (e.channel == channel) {
            // Replacing in place keeps the channel's position in the listings. Both handlers are
            // overwritten, so a channel registered again as asynchronous no longer answers
            // invokeNow().
            e.serviceKey = serviceKey;
            e.handler = std::move(handler);
            e.syncHandler = std::move(syncHandler);
            return;
        }
    }
    m_entries.push_back({serviceKey, channel, std::move(handler), std::move(syncHandler)});
}

void ChannelRegistry::registerChannel(const QString &serviceKey, const QString &channel, AsyncHandler handler)
{
    // The empty synchronous handler is what invokeNow() later recognises as "asynchronous only".
    put(serviceKey, channel, std::move(handler), {});
}

void ChannelRegistry::registerSyncChannel(const QString &serviceKey, const QString &channel, SyncHandler handler)
{
    // Captures a copy because the original is moved into put() below.
    auto async = [handler](const QString &method, const QVariant &args) -> QCoro::Task<QVariant> {
        co_return handler(method, args);
    };
    put(serviceKey, channel, std::move(async), std::move(handler));
}

void ChannelRegistry::unregisterChannel(const QString &channel)
{
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry &e) { return e.channel == channel; }),
                    m_entries.end());
}

// The pointer goes into m_entries and is valid only until the next registration or removal.
const ChannelRegistry::Entry *ChannelRegistry::find(const QString &channel) const
{
    for (const auto &e : m_entries) {
        if (e.channel == channel)
            return &e;
    }
    return nullptr;
}

bool ChannelRegistry::hasChannel(const QString &channel) const { return find(channel) != nullptr; }

QStringList ChannelRegistry::serviceKeys() const
{
    QStringList keys;
    for (const auto &e : m_entries)
        keys << e.serviceKey;
    return keys;
}

QStringList ChannelRegistry::channelNames() const
{
    QStringList names;
    for (const auto &e : m_entries)
        names << e.channel;
    return names;
}

QCoro::Task<QVariant> ChannelRegistry::invoke(const QString &channel, const QString &method,
                                              const QVariant &arguments) const
{
    const Entry *entry = find(channel);
    // Since this is a coroutine, the error is kept in the task and reaches the caller when it is
    // awaited.
    if (!entry)
        throw MissingChannelError(channel, method);
    // Copy the handler so that re-registration during the call is safe.
    auto handler = entry->handler;
    co_return co_await handler(method, arguments);
}

QVariant ChannelRegistry::invokeNow(const QString &channel, const QString &method, const QVariant &arguments) const
{
    const Entry *entry = find(channel);
    if (!entry)
        throw MissingChannelError(channel, method);
    if (!entry->syncHandler)
        throw ChannelError(QStringLiteral("not-synchronous"),
                           QStringLiteral("Channel %1 answers only asynchronously").arg(channel));
    // Copied because the handler may replace or remove its own channel while it runs, which would
    // destroy the stored one.
    auto handler = entry->syncHandler;
    return handler(method, arguments);
}

void ChannelRegistry::notImplemented(const QString &channel, const QString &method)
{
    throw ChannelError(QStringLiteral("not-implemented"),
                       QStringLiteral("Method %1 is not implemented on channel %2").arg(method, channel));
}

ChannelRegistry &ChannelRegistry::instance()
{
    // Created on the first call; the language makes that initialisation happen once even with
    // several threads.
    static ChannelRegistry registry;
    return registry;
}

} // namespace corvane::platform

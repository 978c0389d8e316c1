#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/platform_export.h"

namespace corvane::platform {

// A failure answered by a channel's handler: a code ("bad-args", …), a
// human-readable message and optional details.
class ChannelError : public std::runtime_error {
public:
    ChannelError(QString code, QString message, QVariant details = {})
        : std::runtime_error((code + QStringLiteral(": ") + message).toStdString())
        , m_code(std::move(code))
        , m_message(std::move(message))
        , m_details(std::move(details))
    {
    }
    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }
    const QVariant &details() const { return m_details; }

private:
    QString m_code;
    QString m_message;
    QVariant m_details;
};

// No handler is registered for the channel: the platform service is absent.
class MissingChannelError : public std::runtime_error {
public:
    explicit MissingChannelError(const QString &channel, const QString &method)
        : std::runtime_error(QStringLiteral("No implementation found for method %1 on channel %2")
                                 .arg(method, channel)
                                 .toStdString())
    {
    }
};

// The platform services reached by name. The host registers each service
// under its channel name at start-up, before the first message; the
// application then calls methods by channel and method name with a map or
// list of plain values, and gets a plain value back.
//
// A handler answers a method it does not know with
// ChannelRegistry::notImplemented(), which fails the call with a
// ChannelError whose code is "not-implemented".
class CORVANE_PLATFORM_EXPORT ChannelRegistry {
public:
    using AsyncHandler = std::function<QCoro::Task<QVariant>(const QString &method, const QVariant &arguments)>;
    using SyncHandler = std::function<QVariant(const QString &method, const QVariant &arguments)>;

    // Registers (or replaces) the handler of `channel`. `serviceKey` is the
    // name the service is registered under, kept for listing.
    void registerChannel(const QString &serviceKey, const QString &channel, AsyncHandler handler);
    void registerSyncChannel(const QString &serviceKey, const QString &channel, SyncHandler handler);
    void unregisterChannel(const QString &channel);

    bool hasChannel(const QString &channel) const;
    // Service keys in registration order.
    QStringList serviceKeys() const;
    // Channel names in registration order.
    QStringList channelNames() const;

    // Calls `method` on `channel`. Throws MissingChannelError when no handler
    // is registered, ChannelError when the handler fails.
    QCoro::Task<QVariant> invoke(const QString &channel, const QString &method, const QVariant &arguments = {}) const;
    // Calls a channel registered with registerSyncChannel() and answers at
    // once, for callers that cannot wait. Throws as invoke() does, and a
    // ChannelError with the code "not-synchronous" when the channel's handler
    // is asynchronous.
    QVariant invokeNow(const QString &channel, const QString &method, const QVariant &arguments = {}) const;

    [[noreturn]] static void notImplemented(const QString &channel, const QString &method);

    // The process-wide registry the host fills.
    static ChannelRegistry &instance();

private:
    struct Entry {
        QString serviceKey;
        QString channel;
        AsyncHandler handler;
        SyncHandler syncHandler; // set when registered synchronously
    };
    void put(const QString &serviceKey, const QString &channel, AsyncHandler handler, SyncHandler syncHandler);
    const Entry *find(const QString &channel) const;
    std::vector<Entry> m_entries;
};

} // namespace corvane::platform

/*
 * Readers that turn a call's untyped arguments into typed values, throwing a ChannelError that
 * names the method and the key when one does not fit.
 */
#pragma once

#include "platform/channels/channel_registry.h"

#include <QVariantMap>

namespace corvane::host {

// Argument helpers shared by the host's services: a missing or mistyped
// argument fails the call with the code "bad-args".
inline QVariantMap argMap(const QVariant &arguments) { return arguments.toMap(); }

inline QString requireString(const QVariantMap &args, const QString &key, const QString &method)
{
    const QVariant v = args.value(key);
    // A missing key gives an invalid QVariant, so absence and a wrong type end in the same error.
    // An empty string passes.
    if (v.typeId() != QMetaType::QString)
        throw platform::ChannelError(QStringLiteral("bad-args"),
                                     QStringLiteral("%1 needs a text argument \"%2\"").arg(method, key));
    return v.toString();
}

inline int requireInt(const QVariantMap &args, const QString &key, const QString &method)
{
    bool ok = false;
    // This converts rather than checks the type: the text "12" gives 12, while "abc" or a missing
    // key leaves `ok` false.
    const int value = args.value(key).toInt(&ok);
    if (!ok)
        throw platform::ChannelError(QStringLiteral("bad-args"),
                                     QStringLiteral("%1 needs a number argument \"%2\"").arg(method, key));
    return value;
}

inline bool requireBool(const QVariantMap &args, const QString &key, const QString &method)
{
    const QVariant v = args.value(key);
    if (v.typeId() != QMetaType::Bool)
        throw platform::ChannelError(QStringLiteral("bad-args"),
                                     QStringLiteral("%1 needs a true/false argument \"%2\"").arg(method, key));
    return v.toBool();
}

} // namespace corvane::host

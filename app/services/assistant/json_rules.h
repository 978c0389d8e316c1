#pragma once

// How the assistant's records read JSON keys: each rule accepts one JSON
// type, treats absent and null alike, and raises MessageDecodeError on a value
// of another type.

#include "app/services/assistant/editor_message.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <optional>
#include <string>

namespace corvane::json_rules {

[[noreturn]] inline void fail(const char *key, const char *what)
{
    throw MessageDecodeError(std::string("\"") + key + "\" " + what);
}

inline bool isAbsent(const QJsonValue &v) { return v.isUndefined() || v.isNull(); }

inline QString requiredText(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        fail(key, isAbsent(v) ? "is missing" : "is not text");
    return v.toString();
}

inline std::optional<QString> optionalText(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isString())
        fail(key, "is not text");
    return v.toString();
}

inline std::optional<bool> optionalFlag(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isBool())
        fail(key, "is not true or false");
    return v.toBool();
}

inline std::optional<double> optionalNumber(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isDouble())
        fail(key, "is not a number");
    return v.toDouble();
}

inline std::optional<QJsonArray> optionalList(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isArray())
        fail(key, "is not a list");
    return v.toArray();
}

// Each element must be an object.
inline QList<QJsonObject> objectList(const QJsonArray &list, const char *key)
{
    QList<QJsonObject> out;
    for (const QJsonValue &e : list) {
        if (!e.isObject())
            fail(key, "holds an element that is not an object");
        out << e.toObject();
    }
    return out;
}

// A number the server sent, as a whole number: truncated toward zero and
// held within [lowest, highest], so an absurd value (1e300, -1e300, an
// infinity) reads as the nearest bound instead of overflowing the cast.
// For 64-bit results keep the bounds within +-2^53, where doubles are exact.
template<typename Int>
Int wholeNumber(double value, Int lowest, Int highest)
{
    if (std::isnan(value))
        return lowest;
    const double whole = std::trunc(value);
    if (whole <= static_cast<double>(lowest))
        return lowest;
    if (whole >= static_cast<double>(highest))
        return highest;
    return static_cast<Int>(whole);
}

// The largest whole number every JSON number below it represents exactly.
inline constexpr qint64 largestExactWhole = qint64(1) << 53;

// The ordinary text form of a value: whole numbers without a fraction.
inline QString valueText(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (std::floor(d) == d && std::abs(d) < 1e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d);
    }
    case QJsonValue::Null:
        return QStringLiteral("null");
    default:
        return QString();
    }
}

} // namespace corvane::json_rules

/*
 * Writes a CrashEvent as a JSON object, using fixed text names for levels and span statuses. The
 * toJson() method first writes the fields common to both kinds, then splits: an event gets its
 * level, message, exceptions and fingerprint and returns early, while a transaction goes on to
 * timing, measurements and spans. Many fields are left out when empty, so a reader has to accept
 * missing keys.
 */
#include "platform/crash/crash_event.h"

#include <QJsonArray>

namespace corvane::platform {

QString crashLevelName(CrashLevel level)
{
    // There is no default label, so a compiler can warn when a new level lacks a name. The return
    // after the switch catches values outside the enum.
    switch (level) {
    case CrashLevel::Debug: return QStringLiteral("debug");
    case CrashLevel::Info: return QStringLiteral("info");
    case CrashLevel::Warning: return QStringLiteral("warning");
    case CrashLevel::Error: return QStringLiteral("error");
    case CrashLevel::Fatal: return QStringLiteral("fatal");
    }
    return QStringLiteral("error");
}

QString spanStatusName(SpanStatus status)
{
    switch (status) {
    case SpanStatus::Ok: return QStringLiteral("ok");
    case SpanStatus::InternalError: return QStringLiteral("internal_error");
    case SpanStatus::Cancelled: return QStringLiteral("cancelled");
    case SpanStatus::DeadlineExceeded: return QStringLiteral("deadline_exceeded");
    case SpanStatus::Unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

namespace {

QString timeText(const QDateTime &t)
{
    // Converting to UTC first makes the text end in "Z": 14:00:00.250 at +02:00 is written as
    // 12:00:00.250Z. An invalid time gives an empty string.
    return t.toUTC().toString(Qt::ISODateWithMs);
}

QJsonObject tagsJson(const QMap<QString, QString> &tags)
{
    QJsonObject o;
    for (auto it = tags.cbegin(); it != tags.cend(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

} // namespace

QJsonObject CrashEvent::toJson() const
{
    QJsonObject o;
    // The id, type and timestamp are written even when empty, unlike the optional fields after
    // them.
    o.insert(QStringLiteral("event_id"), eventId);
    o.insert(QStringLiteral("type"), kind == Kind::Transaction ? QStringLiteral("transaction") : QStringLiteral("event"));
    o.insert(QStringLiteral("timestamp"), timeText(timestamp));
    if (!environment.isEmpty())
        o.insert(QStringLiteral("environment"), environment);
    if (!release.isEmpty())
        o.insert(QStringLiteral("release"), release);
    if (!tags.isEmpty())
        o.insert(QStringLiteral("tags"), tagsJson(tags));
    // Presence of the user decides here, not its content: a user with an empty id still produces
    // the object.
    if (user)
        o.insert(QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), user->id}});
    if (!contexts.isEmpty())
        o.insert(QStringLiteral("contexts"), contexts);

    if (kind == Kind::Event) {
        o.insert(QStringLiteral("level"), crashLevelName(level));
        if (!message.isEmpty())
            o.insert(QStringLiteral("message"), message);
        if (!throwable.isEmpty())
            o.insert(QStringLiteral("throwable"), throwable);
        if (!exceptions.isEmpty()) {
            QJsonArray list;
            for (const auto &e : exceptions) {
                // Type and value are written for every exception, even when empty; only the stack
                // trace is optional. The array keeps the order of `exceptions`.
                QJsonObject item{{QStringLiteral("type"), e.type}, {QStringLiteral("value"), e.value}};
                if (!e.stackTrace.isEmpty())
                    item.insert(QStringLiteral("stacktrace"), e.stackTrace);
                list.append(item);
            }
            o.insert(QStringLiteral("exceptions"), list);
        }
        if (!fingerprint.isEmpty())
            o.insert(QStringLiteral("fingerprint"), QJsonArray::fromStringList(fingerprint));
        // Leaves before the transaction fields, so an event never carries spans or measurements
        // even if they are set.
        return o;
    }

    // From here on the event is a transaction. Its level, message and exceptions are not written,
    // even if set.
    o.insert(QStringLiteral("transaction"), transaction);
    o.insert(QStringLiteral("op"), operation);
    o.insert(QStringLiteral("status"), spanStatusName(status));
    o.insert(QStringLiteral("start_timestamp"), timeText(startTimestamp));
    if (!measurements.isEmpty()) {
        QJsonObject m;
        for (auto it = measurements.cbegin(); it != measurements.cend(); ++it) {
            // Each measurement becomes an object under its own name, such as {"value": 12.5,
            // "unit": "ms"}, or just the value when it has no unit.
            QJsonObject v{{QStringLiteral("value"), it.value().value}};
            if (!it.value().unit.isEmpty())
                v.insert(QStringLiteral("unit"), it.value().unit);
            m.insert(it.key(), v);
        }
        o.insert(QStringLiteral("measurements"), m);
    }
    if (!spans.isEmpty()) {
        QJsonArray list;
        for (const auto &s : spans) {
            // Spans form a flat list in which parent_span_id carries the nesting. All seven keys
            // are written even when empty, and "timestamp" holds the span's end time.
            list.append(QJsonObject{
                {QStringLiteral("span_id"), s.spanId},
                {QStringLiteral("parent_span_id"), s.parentSpanId},
                {QStringLiteral("op"), s.operation},
                {QStringLiteral("description"), s.description},
                {QStringLiteral("status"), spanStatusName(s.status)},
                {QStringLiteral("start_timestamp"), timeText(s.start)},
                {QStringLiteral("timestamp"), timeText(s.end)},
            });
        }
        o.insert(QStringLiteral("spans"), list);
    }
    return o;
}

} // namespace corvane::platform

#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

#include "platform/platform_export.h"

namespace corvane::platform {

enum class CrashLevel { Debug, Info, Warning, Error, Fatal };

// "debug", "info", "warning", "error", "fatal".
QString crashLevelName(CrashLevel level);

// Final status of a transaction or span.
enum class SpanStatus { Ok, InternalError, Cancelled, DeadlineExceeded, Unknown };

// "ok", "internal_error", "cancelled", "deadline_exceeded", "unknown".
QString spanStatusName(SpanStatus status);

struct CrashUser {
    QString id;
    bool operator==(const CrashUser &) const = default;
};

// One exception of an event: its type name, its text and, when known, the
// stack trace it was thrown with.
struct CrashException {
    QString type;
    QString value;
    QString stackTrace;
    bool operator==(const CrashException &) const = default;
};

struct CrashMeasurement {
    double value = 0;
    QString unit; // empty when the value has no unit
    bool operator==(const CrashMeasurement &) const = default;
};

struct CrashSpanRecord {
    QString spanId;
    QString parentSpanId;
    QString operation;
    QString description;
    SpanStatus status = SpanStatus::Ok;
    QDateTime start;
    QDateTime end;
};

// One report as it is kept in memory and sent to the sink. Plain events carry
// a level, a message and/or exceptions; transactions carry the timing fields.
struct CORVANE_PLATFORM_EXPORT CrashEvent {
    enum class Kind { Event, Transaction };

    Kind kind = Kind::Event;
    QString eventId; // 32 lower-case hex digits
    QDateTime timestamp;
    CrashLevel level = CrashLevel::Error;
    QString message;
    QString throwable; // text form of the thrown object, empty when none
    QList<CrashException> exceptions;
    QStringList fingerprint; // empty: grouped by the sink's default rules
    QMap<QString, QString> tags;
    std::optional<CrashUser> user;
    QString environment;
    QString release;
    // Device, system and application, as the native side describes them.
    QJsonObject contexts;

    // Transactions only.
    QString transaction;
    QString operation;
    SpanStatus status = SpanStatus::Ok;
    QDateTime startTimestamp;
    QMap<QString, CrashMeasurement> measurements;
    QList<CrashSpanRecord> spans;

    QJsonObject toJson() const;
};

// What the event filter gets besides the event: the original exception, when
// the event was made from one.
struct CrashHint {
    std::exception_ptr exception;
};

} // namespace corvane::platform

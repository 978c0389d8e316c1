#pragma once

// Shared pieces of the repositories: logged writes and "?" lists.

#include "app/services/app_logger.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <exception>

namespace corvane::repository_support {

// Awaits a write; a failure is logged as an error with `message` and the
// error, then passed on.
template<typename T>
QCoro::Task<void> loggedWrite(QString message, QCoro::Task<T> write)
{
    try {
        co_await std::move(write);
    } catch (const std::exception &e) {
        AppLogger::error(message, LogText(e));
        throw;
    }
}

// Runs a write inside a caller's transaction; logs and passes on a failure.
template<typename Fn>
void loggedWriteNow(const QString &message, Fn &&fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        AppLogger::error(message, LogText(e));
        throw;
    }
}

// "?, ?, ?" with n placeholders.
inline QString placeholders(qsizetype n)
{
    QStringList marks;
    marks.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

} // namespace corvane::repository_support

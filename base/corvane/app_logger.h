#pragma once

#include "corvane/base_export.h"
#include "corvane/error_text.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

namespace corvane {

// The text form of an error or stack trace handed to the logger: a text, or
// the message of an exception.
class CORVANE_BASE_EXPORT LogText {
public:
    LogText() = default;
    LogText(const QString &text) : m_text(text) {}
    LogText(const char *text) : m_text(QString::fromUtf8(text)) {}
    LogText(const std::exception &error) : m_text(errorText(error)) {}
    LogText(std::exception_ptr error);

    bool isSet() const { return m_text.has_value(); }
    QString text() const { return m_text.value_or(QString()); }

private:
    std::optional<QString> m_text;
};

// The process-wide console logger. Warnings and errors are always printed,
// one line each for the message, the error and the stack trace (the last two
// only when given). Nothing here ever throws or reports a crash.
class CORVANE_BASE_EXPORT AppLogger {
public:
    enum class Level { Warning, Error };

    static constexpr const char *tag = "Corvane";

    static void warning(const QString &message, const LogText &error = {}, const LogText &stackTrace = {});
    static void error(const QString &message, const LogText &error = {}, const LogText &stackTrace = {});

    // The lines one call prints.
    static QStringList lines(Level level, const QString &message, const LogText &error = {},
                             const LogText &stackTrace = {});

    // Where lines go; standard output when unset. For tests.
    static void setOutput(std::function<void(const QString &line)> output);
};

} // namespace corvane

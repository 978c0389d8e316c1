/*
 * Formats warnings and errors into lines and writes them to a replaceable sink or to standard
 * output. One mutex guards both the sink and the writing, and the public log calls swallow
 * whatever is thrown on the way.
 */
#include "corvane/app_logger.h"

#include <cstdio>
#include <mutex>

namespace corvane {

namespace {

std::mutex &outputMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Created on first use, so logging also works during static initialisation.
std::function<void(const QString &)> &outputSink()
{
    static std::function<void(const QString &)> sink;
    return sink;
}

void print(const QStringList &lines)
{
    // Held for the whole list, so lines of concurrent calls do not mix. The sink runs under this
    // lock, which is not recursive, so it must not log or call setOutput.
    std::lock_guard lock(outputMutex());
    for (const QString &line : lines) {
        if (outputSink()) {
            outputSink()(line);
        } else {
            const QByteArray bytes = line.toUtf8();
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
            std::fputc('\n', stdout);
        }
    }
    if (!outputSink())
        std::fflush(stdout);
}

} // namespace

LogText::LogText(std::exception_ptr error)
{
    // A null pointer leaves the text unset, and no error line is printed.
    if (error)
        m_text = errorText(error);
}

QStringList AppLogger::lines(Level level, const QString &message, const LogText &error, const LogText &stackTrace)
{
    const QString marker = level == Level::Warning ? QStringLiteral("\u26A0\uFE0F") : QStringLiteral("\u274C");
    QStringList result;
    result << marker + QStringLiteral(" [") + QLatin1String(tag) + QStringLiteral("] ") + message;
    if (error.isSet())
        result << QStringLiteral("   Error: ") + error.text();
    if (stackTrace.isSet())
        result << QStringLiteral("   Stack: ") + stackTrace.text();
    return result;
}

void AppLogger::warning(const QString &message, const LogText &error, const LogText &stackTrace)
{
    try {
        print(lines(Level::Warning, message, error, stackTrace));
    } catch (...) {
    }
}

void AppLogger::error(const QString &message, const LogText &error, const LogText &stackTrace)
{
    try {
        print(lines(Level::Error, message, error, stackTrace));
    } catch (...) {
    }
}

void AppLogger::setOutput(std::function<void(const QString &)> output)
{
    std::lock_guard lock(outputMutex());
    // An empty function brings back standard output.
    outputSink() = std::move(output);
}

} // namespace corvane

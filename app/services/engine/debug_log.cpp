/*
 * Sends each line to the installed sink or, without one, to the console in builds that don't
 * define NDEBUG; setting an empty function removes the sink.
 */
#include "app/services/engine/debug_log.h"

#include <QDebug>

namespace corvane {

namespace {
std::function<void(const QString &)> &sink()
{
    static std::function<void(const QString &)> instance;
    return instance;
}
} // namespace

void DebugLog::write(const QString &line)
{
    if (const auto &s = sink()) {
        s(line);
        return;
    }
#ifndef NDEBUG
    qDebug().noquote() << line;
#endif
}

void DebugLog::setSink(std::function<void(const QString &line)> s) { sink() = std::move(s); }

} // namespace corvane

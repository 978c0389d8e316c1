#pragma once

#include "app/app_export.h"

#include <QString>

#include <functional>

namespace corvane {

// The developer's debug log: timing lines and traces of the engine and the
// editing session. Debug builds print it to the console; release builds
// print nothing. A sink set for tests receives every line in every build.
class CORVANE_APP_EXPORT DebugLog {
public:
    static void write(const QString &line);
    static void setSink(std::function<void(const QString &line)> sink);
};

} // namespace corvane

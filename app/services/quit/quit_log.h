#pragma once

#include "app/app_export.h"

#include <QString>

namespace corvane {

// Where the quit sequence writes its warnings and errors. The console form
// prints the application's usual log layout; start-up may hand the sequence
// another one.
class QuitLog {
public:
    virtual ~QuitLog() = default;
    virtual void warning(const QString &message) = 0;
    virtual void error(const QString &message, const QString &error) = 0;

    static QuitLog &console();
};

} // namespace corvane

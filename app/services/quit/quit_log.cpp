/*
 * Prints quit messages unquoted through Qt's warning and critical output, with an error's detail
 * on an indented second line.
 */
#include "app/services/quit/quit_log.h"

#include <QDebug>

namespace corvane {

namespace {

class ConsoleQuitLog final : public QuitLog {
public:
    void warning(const QString &message) override { qWarning().noquote() << message; }
    void error(const QString &message, const QString &error) override
    {
        qCritical().noquote() << message + QStringLiteral("\n   Error: ") + error;
    }
};

} // namespace

// One shared object, created on the first call; callers must not delete it.
QuitLog &QuitLog::console()
{
    static ConsoleQuitLog log;
    return log;
}

} // namespace corvane

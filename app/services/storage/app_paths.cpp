#include "app/services/storage/app_paths.h"

#include <QDir>
#include <QStandardPaths>

#include <stdexcept>

namespace corvane {

namespace {

QString &rootOverride()
{
    static QString value;
    return value;
}

QString ensure(const QString &path, bool ensureExists)
{
    if (ensureExists && !QDir().mkpath(path))
        throw std::runtime_error(("Could not create " + path).toStdString());
    return path;
}

} // namespace

QString AppPaths::root()
{
    if (!rootOverride().isEmpty())
        return rootOverride();
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty())
        throw std::runtime_error("Could not locate the application-support folder");
    return path;
}

QString AppPaths::attachments(bool ensureExists)
{
    return ensure(root() + QStringLiteral("/attachments"), ensureExists);
}

QString AppPaths::workingCopies(bool ensureExists)
{
    return ensure(root() + QStringLiteral("/audio_working_copies"), ensureExists);
}

QString AppPaths::channelProbes()
{
    return root() + QStringLiteral("/audio_working_copies/channel_probes");
}

QString AppPaths::databaseFile()
{
    return root() + QStringLiteral("/veskpodcast.db");
}

QStringList AppPaths::databaseFiles()
{
    const QString db = databaseFile();
    return {db + QStringLiteral("-wal"), db + QStringLiteral("-shm"), db + QStringLiteral("-journal"), db};
}

void AppPaths::setRootOverride(const QString &root)
{
    rootOverride() = root;
}

} // namespace corvane

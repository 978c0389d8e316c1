/*
 * Builds the paths of the database and media folders by appending fixed names to one root. The
 * root is looked up again on each call, from the override if set and otherwise from the host, so a
 * changed override affects only paths requested afterwards.
 */
#include "app/services/storage/app_paths.h"

#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"

#include <QDir>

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
    // mkpath also succeeds when the folder already exists, so repeated calls are harmless; without
    // ensureExists the disk is not touched.
    if (ensureExists && !QDir().mkpath(path))
        throw std::runtime_error(("Could not create " + path).toStdString());
    return path;
}

} // namespace

QString AppPaths::root()
{
    // Checked before the channel, so an override works without the host service.
    if (!rootOverride().isEmpty())
        return rootOverride();
    // The host's standard-directories service names the folder.
    QString path;
    try {
        path = platform::ChannelRegistry::instance()
                   .invokeNow(platform::channels::pathProvider, QStringLiteral("getApplicationSupportDirectory"))
                   .toString();
    } catch (const std::exception &e) {
        throw std::runtime_error(std::string("Could not locate the application-support folder: ") + e.what());
    }
    // An empty root would turn "/attachments" into a folder at the top of the file system.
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
    // With root "/data" the list starts with "/data/veskpodcast.db-wal" and ends with
    // "/data/veskpodcast.db"; the files need not exist.
    const QString db = databaseFile();
    return {db + QStringLiteral("-wal"), db + QStringLiteral("-shm"), db + QStringLiteral("-journal"), db};
}

void AppPaths::setRootOverride(const QString &root)
{
    rootOverride() = root;
}

} // namespace corvane

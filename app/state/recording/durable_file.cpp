/*
 * Replaces or deletes a file in steps ordered so that the change survives a crash. The real path
 * is touched only by the final replace, so a failed write leaves the old content in place.
 */
#include "app/state/recording/durable_file.h"

#include "app/services/storage/durable_write.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace corvane {

void writeFileDurably(const QString &path, const QByteArray &bytes)
{
    const QString tmp = path + QStringLiteral(".tmp");
    const int fd = durable::createTemporary(tmp);
    try {
        durable::writeAll(fd, bytes.constData(), bytes.size(), tmp);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // This stays outside the try, so the catch cannot close fd a second time.
    durable::syncAndClose(fd, tmp);
    durable::replace(tmp, path);
}

bool removeFileDurably(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        if (errno == ENOENT)
            return false;
        throw std::system_error(errno, std::generic_category(), ("Could not delete " + path).toStdString());
    }
    // Removing a name changes the folder, so it is the folder that must reach the disk.
    durable::syncFolder(QFileInfo(path).absolutePath());
    return true;
}

} // namespace corvane

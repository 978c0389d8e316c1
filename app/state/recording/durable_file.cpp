#include "app/state/recording/durable_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace corvane {

namespace {

[[noreturn]] void fail(const char *what, const QString &path)
{
    throw std::runtime_error(std::string(what) + " " + path.toStdString() + ": " + std::strerror(errno));
}

void syncFolderOf(const QString &path)
{
    const QString dir = QFileInfo(path).absolutePath();
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail("Could not open folder", dir);
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0)
        fail("Could not sync folder", dir);
}

} // namespace

void writeFileDurably(const QString &path, const QByteArray &bytes)
{
    const QString tmp = path + QStringLiteral(".tmp");
    const QByteArray tmpName = QFile::encodeName(tmp);
    const int fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("Could not create", tmp);
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            fail("Could not write", tmp);
        }
        data += n;
        left -= n;
    }
    if (::fsync(fd) != 0) {
        ::close(fd);
        fail("Could not sync", tmp);
    }
    ::close(fd);
    if (::rename(tmpName.constData(), QFile::encodeName(path).constData()) != 0)
        fail("Could not rename over", path);
    syncFolderOf(path);
}

bool removeFileDurably(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        if (errno == ENOENT)
            return false;
        fail("Could not delete", path);
    }
    syncFolderOf(path);
    return true;
}

} // namespace corvane

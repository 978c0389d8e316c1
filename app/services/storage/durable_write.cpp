/*
 * Wraps the POSIX calls behind a durable file replacement, with fail() turning a failed call into
 * std::system_error. Descriptors are plain ints owned by the caller, who still has to close one
 * after a write or syncFile throws.
 */
#include "app/services/storage/durable_write.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <fcntl.h>
#include <unistd.h>

namespace corvane::durable {

namespace {

// Keeps the operating system's error code, so that callers can tell a full
// disk from other failures.
[[noreturn]] void fail(const char *step, const QString &path)
{
    // Read first, since building the message below could change errno.
    const int code = errno;
    throw std::system_error(code, std::generic_category(),
                            (QString::fromLatin1(step) + QLatin1Char(' ') + path).toStdString());
}

} // namespace

int createTemporary(const QString &temporary)
{
    const int fd = ::open(QFile::encodeName(temporary).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("Could not create", temporary);
    return fd;
}

void writeAll(int fd, const char *data, qsizetype size, const QString &path)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Could not write", path);
        }
        // write() may take fewer bytes than asked: if 4096 of 10000 are taken, the next round
        // starts 4096 bytes in with 5904 left.
        data += n;
        size -= n;
    }
}

void writeAllAt(int fd, const char *data, qsizetype size, qint64 offset, const QString &path)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(size), off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Could not write", path);
        }
        data += n;
        size -= n;
        // pwrite does not move the file position, so the offset has to advance together with the
        // data.
        offset += n;
    }
}

void startWriteback(int fd, qint64 offset, qint64 length)
{
#ifdef __linux__
    ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)length;
#endif
}

void syncFile(int fd, const QString &path)
{
    if (::fsync(fd) != 0)
        fail("Could not sync", path);
}

void closeFile(int fd, const QString &path)
{
    if (::close(fd) != 0)
        fail("Could not close", path);
}

void syncAndClose(int fd, const QString &path)
{
    if (::fsync(fd) != 0) {
        // close() can overwrite errno, so the code from fsync is kept across it and put back for
        // fail().
        const int code = errno;
        ::close(fd);
        errno = code;
        fail("Could not sync", path);
    }
    closeFile(fd, path);
}

void renameOver(const QString &temporary, const QString &target)
{
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0)
        fail("Could not rename over", target);
}

void syncFolder(const QString &folder)
{
    // Read access is enough to sync a folder. O_DIRECTORY makes the open fail when the path is
    // something else.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail("Could not open folder", folder);
    const int rc = ::fsync(fd);
    const int code = errno;
    ::close(fd);
    errno = code;
    if (rc != 0)
        fail("Could not sync folder", folder);
}

void replace(const QString &temporary, const QString &target)
{
    renameOver(temporary, target);
    // If this throws, the rename has already happened: the target has the new content although the
    // caller sees a failure.
    syncFolder(QFileInfo(target).absolutePath());
}

} // namespace corvane::durable

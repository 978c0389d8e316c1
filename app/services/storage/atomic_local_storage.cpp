#include "app/services/storage/atomic_local_storage.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <fcntl.h>
#include <unistd.h>

namespace corvane {

namespace {

constexpr qint64 kReadChunk = 256 * 1024;

// Keeps the operating system's error code, so that callers can tell a full
// disk from other failures.
[[noreturn]] void throwErrno(const QString &what, const QString &path)
{
    const int code = errno;
    throw std::system_error(code, std::generic_category(), QStringLiteral("%1 %2").arg(what, path).toStdString());
}

InvalidArgumentError outside(const QString &name)
{
    return InvalidArgumentError(QStringLiteral("filename"), QStringLiteral("Outside storage root"), name);
}

bool isInside(const QString &path, const QString &root)
{
    return path.startsWith(root + QLatin1Char('/')) && path.size() > root.size() + 1;
}

void writeAll(int fd, const QByteArray &bytes, const QString &path)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(QStringLiteral("Could not write"), path);
        }
        data += n;
        left -= n;
    }
}

void syncDirectory(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throwErrno(QStringLiteral("Could not open folder"), dir);
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0)
        throwErrno(QStringLiteral("Could not sync folder"), dir);
}

} // namespace

InvalidArgumentError::InvalidArgumentError(QString name, QString message, QString value)
    : std::invalid_argument(QStringLiteral("Invalid argument (%1): %2: %3").arg(name, message, value).toStdString()),
      m_name(std::move(name)),
      m_message(std::move(message)),
      m_value(std::move(value))
{
}

AtomicLocalStorage::AtomicLocalStorage(QString root) : m_root(std::move(root)) {}

QCoro::Task<void> AtomicLocalStorage::initialize()
{
    if (!QDir().mkpath(m_root))
        throw std::runtime_error(("Could not create " + m_root).toStdString());
    co_return;
}

QString AtomicLocalStorage::file(const QString &name) const
{
    const QString root = QDir::cleanPath(QDir(m_root).absolutePath());
    if (name.isEmpty() || QDir::isAbsolutePath(name) || name.startsWith(QLatin1Char('/')))
        throw outside(name);
    QString relative = name;
    const QString directory = QFileInfo(name).path();
    if (directory == QLatin1String("."))
        relative = QStringLiteral("attachments/") + name;
    const QString full = QDir::cleanPath(root + QLatin1Char('/') + relative);
    if (!isInside(full, root))
        throw outside(name);
    return full;
}

QString AtomicLocalStorage::resolve(const QString &name) const
{
    const QString full = file(name);
    const QString root = QDir::cleanPath(QDir(m_root).absolutePath());
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    if (realRoot.isEmpty())
        return full; // no root yet, so nothing below it can be a link
    // The deepest part of the path that exists, with every link followed,
    // must still be inside the root.
    QString probe = full;
    while (!QFileInfo(probe).isSymLink() && !QFileInfo::exists(probe) && probe.size() > root.size())
        probe = QFileInfo(probe).path();
    const QFileInfo info(probe);
    QString real = info.canonicalFilePath();
    if (real.isEmpty() && info.isSymLink())
        throw outside(name); // a dangling link
    if (real != realRoot && !isInside(real, realRoot))
        throw outside(name);
    return full;
}

QCoro::Task<bool> AtomicLocalStorage::fileExists(const QString &name)
{
    const QString path = resolve(name);
    co_return QFileInfo(path).isFile();
}

AtomicLocalStorage::ByteStream AtomicLocalStorage::readFile(QString name)
{
    const QString path = resolve(name);
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly))
        throw std::runtime_error(("Could not open " + path + ": " + input.errorString()).toStdString());
    while (!input.atEnd()) {
        QByteArray chunk = input.read(kReadChunk);
        if (chunk.isEmpty() && input.error() != QFileDevice::NoError)
            throw std::runtime_error(("Could not read " + path + ": " + input.errorString()).toStdString());
        co_yield chunk;
    }
}

QCoro::Task<qint64> AtomicLocalStorage::saveFile(const QString &name, ByteStream data)
{
    const QString target = resolve(name);
    const QString folder = QFileInfo(target).path();
    if (!QDir().mkpath(folder))
        throw std::runtime_error(("Could not create " + folder).toStdString());
    const quint64 n = m_counter++;
    const QString temporary = target + QStringLiteral(".part-") + QString::number(n);
    const QByteArray temporaryName = QFile::encodeName(temporary);
    int fd = -1;
    qint64 total = 0;
    try {
        fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            throwErrno(QStringLiteral("Could not create"), temporary);
        auto it = co_await data.begin();
        while (it != data.end()) {
            const QByteArray &chunk = *it;
            writeAll(fd, chunk, temporary);
            total += chunk.size();
            co_await ++it;
        }
        // Data on disk before the rename makes it visible under the real name.
        const int handle = fd;
        auto synced = QtConcurrent::run([handle] { return ::fsync(handle) == 0 ? 0 : errno; });
        const int syncError = co_await synced;
        if (syncError != 0) {
            errno = syncError;
            throwErrno(QStringLiteral("Could not sync"), temporary);
        }
        const int rc = ::close(fd);
        fd = -1;
        if (rc != 0)
            throwErrno(QStringLiteral("Could not close"), temporary);
        if (onBeforeCommit) {
            auto hook = onBeforeCommit(name);
            co_await std::move(hook);
        }
        if (::rename(temporaryName.constData(), QFile::encodeName(target).constData()) != 0)
            throwErrno(QStringLiteral("Could not rename over"), target);
        auto folderSynced = QtConcurrent::run([folder] {
            try {
                syncDirectory(folder);
                return QString();
            } catch (const std::exception &e) {
                return QString::fromUtf8(e.what());
            }
        });
        const QString folderError = co_await folderSynced;
        if (!folderError.isEmpty())
            throw std::runtime_error(folderError.toStdString());
        if (onSaved) {
            auto hook = onSaved(name, total);
            co_await std::move(hook);
        }
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        QFile::remove(temporary);
        throw;
    }
    QFile::remove(temporary); // normally gone with the rename
    co_return total;
}

QCoro::Task<void> AtomicLocalStorage::deleteFile(const QString &name)
{
    const QString path = resolve(name);
    const QFileInfo info(path);
    if ((info.exists() || info.isSymLink()) && !QFile::remove(path))
        throw std::runtime_error(("Could not delete " + path).toStdString());
    if (onFileDeleted) {
        auto hook = onFileDeleted(name);
        co_await std::move(hook);
    }
}

} // namespace corvane

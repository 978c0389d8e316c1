#include "app/services/storage/atomic_local_storage.h"

#include "app/services/storage/durable_write.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <unistd.h>

namespace corvane {

namespace {

constexpr qint64 kReadChunk = 256 * 1024;
constexpr qint64 kWritebackStep = 8 * 1024 * 1024;

InvalidArgumentError outside(const QString &name)
{
    return InvalidArgumentError(QStringLiteral("filename"), QStringLiteral("Outside storage root"), name);
}

bool isInside(const QString &path, const QString &root)
{
    return path.startsWith(root + QLatin1Char('/')) && path.size() > root.size() + 1;
}

// Runs one step of the durable write on a worker thread; answers its failure.
QFuture<std::exception_ptr> onWorker(std::function<void()> step)
{
    return QtConcurrent::run([step = std::move(step)]() -> std::exception_ptr {
        try {
            step();
            return {};
        } catch (...) {
            return std::current_exception();
        }
    });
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
    int fd = -1;
    qint64 total = 0;
    try {
        fd = durable::createTemporary(temporary);
        qint64 queued = 0; // bytes handed to the disk's writeback so far
        auto it = co_await data.begin();
        while (it != data.end()) {
            const QByteArray &chunk = *it;
            durable::writeAll(fd, chunk.constData(), chunk.size(), temporary);
            total += chunk.size();
            // The disk writes behind the stream instead of after it: the
            // sync below then waits for the last step or so, not the whole file.
            if (total - queued >= kWritebackStep) {
                durable::startWriteback(fd, queued, total - queued);
                queued = total;
            }
            co_await ++it;
        }
        // Data on disk before the rename makes it visible under the real name.
        const int handle = fd;
        auto synced = onWorker([handle, temporary] { durable::syncFile(handle, temporary); });
        if (const std::exception_ptr failed = co_await synced)
            std::rethrow_exception(failed);
        fd = -1;
        durable::closeFile(handle, temporary);
        if (onBeforeCommit) {
            auto hook = onBeforeCommit(name);
            co_await std::move(hook);
        }
        durable::renameOver(temporary, target);
        auto folderSynced = onWorker([folder] { durable::syncFolder(folder); });
        if (const std::exception_ptr failed = co_await folderSynced)
            std::rethrow_exception(failed);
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

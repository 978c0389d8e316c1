#include "app/services/storage/atomic_local_storage.h"

#include "app/services/storage/durable_write.h"
#include "app/services/storage/storage_log.h"
#include "app/services/storage/unsynced_files.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <unistd.h>

namespace corvane {

namespace {

constexpr qint64 kReadChunk = 256 * 1024;
// A save hands its writer thread the stream in batches of this size; after
// each batch the disk is started on it.
constexpr qint64 kWriteBatch = 2 * 1024 * 1024;
// Bytes handed to the writer thread and not yet written, beyond which the
// save stops taking from its stream until the disk catches up.
constexpr qint64 kWriteAhead = 8 * 1024 * 1024;
// Background syncs waiting or under way, beyond which a save that would add
// one waits for the oldest.
constexpr qsizetype kMaxBackgroundSyncs = 32;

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

// Writes one temporary file on a thread of its own, in batches gathered from
// the chunks handed to write(), so the thread that receives the stream (the
// UI thread) only queues them. For a file synced before it is shown, it
// starts the disk's writeback after each batch, so the sync at the end has
// little left to wait for; that paces the stream to the disk, which a file
// synced in the background need not wait for. Owns the file's descriptor. A
// write that fails stops the ones queued behind it and is thrown by the next
// call.
class BackgroundFileWriter {
public:
    // `target`: the path the file is to have, as the sync probe is told.
    BackgroundFileWriter(int fd, QString path, QString target, DiskSyncProbe probe, bool writeBehind)
        : m_fd(fd),
          m_path(std::move(path)),
          m_target(std::move(target)),
          m_probe(std::move(probe)),
          m_writeBehind(writeBehind)
    {
        m_thread.setMaxThreadCount(1);
    }

    // Only after finish() or abandon() in normal use; should the save be torn
    // down mid-way, waits for the write under way (the ones queued behind it
    // are skipped) before closing the file.
    ~BackgroundFileWriter()
    {
        m_stop = true;
        m_thread.waitForDone();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    BackgroundFileWriter(const BackgroundFileWriter &) = delete;
    BackgroundFileWriter &operator=(const BackgroundFileWriter &) = delete;

    // Queues the chunk (shared, not copied); waits while more than
    // kWriteAhead bytes are queued.
    QCoro::Task<void> write(QByteArray chunk)
    {
        if (chunk.isEmpty())
            co_return;
        m_batchBytes += chunk.size();
        m_batch.append(std::move(chunk));
        if (m_batchBytes >= kWriteBatch)
            submit();
        co_await settle(kWriteAhead);
    }

    // Writes what is left, then syncs and closes the file on the writer's
    // thread: its content is on disk when this returns.
    QCoro::Task<void> finish()
    {
        submit();
        co_await settle(0);
        const int fd = std::exchange(m_fd, -1);
        auto synced = run([fd, path = m_path, target = m_target, probe = m_probe] {
            if (probe) {
                try {
                    probe(DiskSync::content, target);
                } catch (...) {
                    ::close(fd);
                    throw;
                }
            }
            durable::syncAndClose(fd, path);
        });
        if (const std::exception_ptr failed = co_await synced)
            std::rethrow_exception(failed);
    }

    // Writes what is left and hands over the file's descriptor, open and
    // not synced.
    QCoro::Task<int> release()
    {
        submit();
        co_await settle(0);
        co_return std::exchange(m_fd, -1);
    }

    // Drops what is queued, waits for the write under way and closes the file.
    QCoro::Task<void> abandon()
    {
        m_stop = true;
        m_batch.clear();
        while (!m_queued.empty()) {
            QFuture<std::exception_ptr> next = m_queued.front().done;
            m_queued.pop_front();
            co_await next;
        }
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

private:
    struct Queued {
        QFuture<std::exception_ptr> done;
        qint64 bytes;
    };

    // Runs a step on the writer's thread after those queued before it;
    // answers its failure. A failing step stops the batches behind it.
    QFuture<std::exception_ptr> run(std::function<void()> step)
    {
        return QtConcurrent::run(&m_thread, [stop = &m_stop, step = std::move(step)]() -> std::exception_ptr {
            try {
                step();
                return {};
            } catch (...) {
                *stop = true;
                return std::current_exception();
            }
        });
    }

    void submit()
    {
        if (m_batch.isEmpty())
            return;
        const qint64 offset = m_written;
        const qint64 bytes = m_batchBytes;
        auto batch = std::exchange(m_batch, {});
        m_written += bytes;
        m_batchBytes = 0;
        m_queuedBytes += bytes;
        m_queued.push_back({run([stop = &m_stop, fd = m_fd, path = m_path, offset, bytes, batch = std::move(batch),
                                 writeBehind = m_writeBehind] {
                                if (*stop)
                                    return;
                                qint64 at = offset;
                                for (const QByteArray &chunk : batch) {
                                    durable::writeAllAt(fd, chunk.constData(), chunk.size(), at, path);
                                    at += chunk.size();
                                }
                                if (writeBehind)
                                    durable::startWriteback(fd, offset, bytes);
                            }),
                            bytes});
    }

    // Forgets the batches written, waiting for the oldest while more than
    // `limit` bytes are queued; throws the first failure.
    QCoro::Task<void> settle(qint64 limit)
    {
        while (!m_queued.empty() && (m_queued.front().done.isFinished() || m_queuedBytes > limit)) {
            Queued oldest = m_queued.front();
            m_queued.pop_front();
            m_queuedBytes -= oldest.bytes;
            if (const std::exception_ptr failed = co_await oldest.done)
                std::rethrow_exception(failed);
        }
    }

    QThreadPool m_thread; // one thread: the file's steps run one after the other
    std::atomic_bool m_stop = false;
    int m_fd;
    QString m_path;
    QString m_target;
    DiskSyncProbe m_probe;
    bool m_writeBehind;
    QList<QByteArray> m_batch;
    qint64 m_batchBytes = 0;
    qint64 m_written = 0; // bytes handed to the thread so far
    std::deque<Queued> m_queued;
    qint64 m_queuedBytes = 0;
};

} // namespace

InvalidArgumentError::InvalidArgumentError(QString name, QString message, QString value)
    : std::invalid_argument(QStringLiteral("Invalid argument (%1): %2: %3").arg(name, message, value).toStdString()),
      m_name(std::move(name)),
      m_message(std::move(message)),
      m_value(std::move(value))
{
}

AtomicLocalStorage::AtomicLocalStorage(QString root) : m_root(std::move(root)) {}

AtomicLocalStorage::~AtomicLocalStorage() = default;

QCoro::Task<void> AtomicLocalStorage::initialize()
{
    if (!QDir().mkpath(m_root))
        throw std::runtime_error(("Could not create " + m_root).toStdString());
    if (isRefetchable) {
        auto dropping = dropUnsyncedFiles();
        co_await std::move(dropping);
    }
}

QString AtomicLocalStorage::unsyncedFolder() const
{
    return QDir::cleanPath(QDir(m_root).absolutePath()) + QStringLiteral("/.unsynced");
}

UnsyncedFiles &AtomicLocalStorage::unsynced()
{
    if (!m_unsynced)
        m_unsynced = std::make_unique<UnsyncedFiles>(unsyncedFolder());
    return *m_unsynced;
}

QCoro::Task<void> AtomicLocalStorage::dropUnsyncedFiles()
{
    const QList<UnsyncedFiles::LeftOver> notes = UnsyncedFiles::leftOver(unsyncedFolder());
    for (const UnsyncedFiles::LeftOver &left : notes) {
        if (left.note) {
            const UnsyncedNote &note = *left.note;
            QString target;
            try {
                target = resolve(note.name);
            } catch (const InvalidArgumentError &) {
                qCWarning(lcStorage).noquote() << QStringLiteral("Ignoring the note %1 of a name outside the store: %2")
                                                      .arg(left.path, note.name);
            }
            if (!target.isEmpty()) {
                // Written but never renamed.
                const QString temporary = target + QStringLiteral(".part-") + QString::number(note.temporary);
                if (FileIdentity::ofPath(temporary) == note.file)
                    QFile::remove(temporary);
                // A file placed there since is not the one noted.
                const QFileInfo info(target);
                const bool present = info.exists() || info.isSymLink();
                if (!present || FileIdentity::ofPath(target) == note.file) {
                    try {
                        auto deleting = deleteFile(note.name);
                        co_await std::move(deleting);
                    } catch (const std::exception &e) {
                        // The note stays, for the next start.
                        qCWarning(lcStorage).noquote() << QStringLiteral("Could not drop the unsynced file %1: %2")
                                                              .arg(note.name, QString::fromLocal8Bit(e.what()));
                        continue;
                    }
                }
            }
        }
        if (!UnsyncedFiles::remove(left.path))
            qCWarning(lcStorage).noquote() << QStringLiteral("Could not remove %1").arg(left.path);
    }
}

QCoro::Task<void> AtomicLocalStorage::waitForBackgroundSyncs()
{
    if (!m_unsynced)
        co_return;
    auto waiting = m_unsynced->waitForAll();
    co_await std::move(waiting);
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
    const bool deferred = isRefetchable && isRefetchable(name);
    const DiskSyncProbe probe = onDiskSync;
    std::unique_ptr<BackgroundFileWriter> writer;
    int unsyncedFd = -1; // the written file, kept open for its sync in the background
    QString notePath;
    qint64 total = 0;
    std::exception_ptr failure;
    try {
        writer = std::make_unique<BackgroundFileWriter>(durable::createTemporary(temporary), temporary, target, probe,
                                                        !deferred);
        auto it = co_await data.begin();
        while (it != data.end()) {
            const QByteArray &chunk = *it;
            total += chunk.size();
            co_await writer->write(chunk);
            co_await ++it;
        }
        if (deferred) {
            // The note on disk before the rename makes it visible under the
            // real name; noted before the commit hook, so that nothing comes
            // between its verdict and the rename.
            unsyncedFd = co_await writer->release();
            writer.reset();
            auto room = unsynced().waitForFewerThan(kMaxBackgroundSyncs);
            co_await std::move(room);
            auto noting = unsynced().note(name, n, unsyncedFd, probe);
            notePath = co_await std::move(noting);
        } else {
            // Data on disk before the rename makes it visible under the real name.
            co_await writer->finish();
            writer.reset();
        }
        if (onBeforeCommit) {
            auto hook = onBeforeCommit(name);
            co_await std::move(hook);
        }
        durable::renameOver(temporary, target);
        if (deferred) {
            unsynced().syncInBackground(std::exchange(notePath, QString()), std::exchange(unsyncedFd, -1), target,
                                        folder, probe);
        } else {
            auto folderSynced = onWorker([folder, probe] {
                if (probe)
                    probe(DiskSync::folder, folder);
                durable::syncFolder(folder);
            });
            if (const std::exception_ptr failed = co_await folderSynced)
                std::rethrow_exception(failed);
        }
        if (onSaved) {
            auto hook = onSaved(name, total);
            co_await std::move(hook);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (writer)
            co_await writer->abandon();
        if (unsyncedFd >= 0)
            ::close(unsyncedFd);
        QFile::remove(temporary);
        if (!notePath.isEmpty())
            UnsyncedFiles::withdraw(notePath);
        std::rethrow_exception(failure);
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

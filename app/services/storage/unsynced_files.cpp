/*
 * Keeps a small JSON note on disk for each file whose content may not have reached the disk yet.
 * note writes and syncs the note first; syncInBackground later syncs the file and its folder on
 * the store's single thread and then removes the note, or withdraw drops it. A note that outlives
 * its sync marks a file that cannot be relied on, and leftOver lists such notes. A process-wide
 * set of names, shared by all stores, keeps notes still being worked on out of that list.
 */
#include "app/services/storage/unsynced_files.h"

#include "app/services/storage/durable_write.h"
#include "app/services/storage/storage_log.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSet>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <exception>
#include <system_error>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

namespace corvane {

namespace {

// The notes whose syncs are under way in this process, by file name (each
// name is a fresh UUID, so the spelling of the folder does not matter).
// Shared by every store: one store's start must not take another's
// note, still being synced, for one left behind.
struct NotesUnderWay {
    // Guards names, which is changed both by callers and by the background threads.
    QMutex mutex;
    QSet<QString> names;
};

NotesUnderWay &notesUnderWay()
{
    static auto *notes = new NotesUnderWay; // never destroyed: a sync may still end while the process exits
    return *notes;
}

QString noteKey(const QString &notePath) { return QFileInfo(notePath).fileName(); }

void markUnderWay(const QString &notePath)
{
    NotesUnderWay &notes = notesUnderWay();
    const QMutexLocker lock(&notes.mutex);
    notes.names.insert(noteKey(notePath));
}

void markEnded(const QString &notePath)
{
    NotesUnderWay &notes = notesUnderWay();
    const QMutexLocker lock(&notes.mutex);
    notes.names.remove(noteKey(notePath));
}

bool isUnderWay(const QString &notePath)
{
    NotesUnderWay &notes = notesUnderWay();
    const QMutexLocker lock(&notes.mutex);
    return notes.names.contains(noteKey(notePath));
}

// An inode number can be reused after a file is deleted; the generation tells the new file from
// the old one. Where it is not available the result is 0, and device and inode alone identify the
// file.
quint64 generationOf(int fd)
{
#if defined(__linux__) && defined(FS_IOC_GETVERSION)
    long generation = 0; // file systems answer an int; the rest stays 0
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0)
        return quint64(quint32(generation));
#else
    (void)fd;
#endif
    return 0;
}

// Called just before the sync it names. The probe may throw, and the callers then treat that like
// a failed sync, which is why they close their descriptor around it.
void announceSync(const DiskSyncProbe &probe, DiskSync what, const QString &path)
{
    if (probe)
        probe(what, path);
}

// Creates the notes folder when missing and makes its entry durable.
void ensureFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return;
    if (!QDir().mkpath(folder))
        throw std::system_error(errno, std::generic_category(), ("Could not create " + folder).toStdString());
    // A new folder is an entry in its parent, so it is the parent that gets synced.
    durable::syncFolder(QFileInfo(folder).absolutePath());
}

const QString kNoteSuffix = QStringLiteral(".json");

} // namespace

// Reads from the open descriptor, so the identity stays that of this file even if its path is
// renamed or replaced meanwhile.
FileIdentity FileIdentity::ofDescriptor(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw std::system_error(errno, std::generic_category(), "Could not read the file's identity");
    return {quint64(st.st_dev), quint64(st.st_ino), generationOf(fd)};
}

std::optional<FileIdentity> FileIdentity::ofPath(const QString &path)
{
    // Without following a link, and without waiting on a pipe.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<FileIdentity> identity;
    struct stat st {};
    // Opening without blocking lets a pipe through, so the type is checked here; anything but a
    // regular file gives no identity.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        identity = FileIdentity{quint64(st.st_dev), quint64(st.st_ino), generationOf(fd)};
    ::close(fd);
    return identity;
}

QByteArray UnsyncedNote::toJson() const
{
    // The numbers are stored as strings because a JSON number is often read as a double, exact
    // only up to 2^53: 9007199254740993 would come back as 9007199254740992.
    const QJsonObject object{{QStringLiteral("name"), name},
                             {QStringLiteral("device"), QString::number(file.device)},
                             {QStringLiteral("inode"), QString::number(file.inode)},
                             {QStringLiteral("generation"), QString::number(file.generation)},
                             {QStringLiteral("temporary"), QString::number(temporary)}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<UnsyncedNote> UnsyncedNote::fromJson(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    bool ok = true;
    // A missing key reads as an empty string, which fails to parse and clears ok. One bad number
    // therefore rejects the whole note, rather than leaving a 0 that could pass for a real
    // identity.
    const auto number = [&](const char *key) -> quint64 {
        bool here = false;
        const quint64 value = object.value(QLatin1String(key)).toString().toULongLong(&here);
        ok = ok && here;
        return value;
    };
    UnsyncedNote note;
    note.name = object.value(QStringLiteral("name")).toString();
    note.file = {number("device"), number("inode"), number("generation")};
    note.temporary = number("temporary");
    if (!ok || note.name.isEmpty())
        return std::nullopt;
    return note;
}

// With a single thread the background syncs run one at a time.
UnsyncedFiles::UnsyncedFiles(QString folder) : m_folder(std::move(folder)) { m_thread.setMaxThreadCount(1); }

// Waits for queued syncs as well as the running one, since each of them holds an open descriptor
// that it has to close.
UnsyncedFiles::~UnsyncedFiles() { m_thread.waitForDone(); }

QCoro::Task<QString> UnsyncedFiles::note(QString name, quint64 temporary, int fd, DiskSyncProbe probeSync)
{
    const QString path = m_folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) + kNoteSuffix;
    // Marked before the file exists, so that no store's leftOver can see the note without its
    // mark.
    markUnderWay(path);
    // The descriptor is only read here and stays the caller's, who must keep it open until this
    // task ends. Errors travel back as a value, so the caller gets the original exception.
    auto writing = QtConcurrent::run([folder = m_folder, path, name, temporary, fd,
                                      probeSync = std::move(probeSync)]() -> std::exception_ptr {
        try {
            ensureFolder(folder);
            const QByteArray json = UnsyncedNote{name, FileIdentity::ofDescriptor(fd), temporary}.toJson();
            const int out = durable::createTemporary(path);
            // Covers the writing only. After it the descriptor is handed to syncAndClose, and
            // closing it here as well could hit an unrelated file that got the same number.
            try {
                durable::writeAll(out, json.constData(), json.size(), path);
                announceSync(probeSync, DiskSync::note, path);
            } catch (...) {
                ::close(out);
                throw;
            }
            durable::syncAndClose(out, path);
            announceSync(probeSync, DiskSync::folder, folder);
            // Syncing the note's content does not make its name durable; without this step the
            // note could vanish in a power cut.
            durable::syncFolder(folder);
            return {};
        } catch (...) {
            return std::current_exception();
        }
    });
    if (const std::exception_ptr failed = co_await writing) {
        // Removes whatever was written of the note and takes its mark away before the error goes
        // on to the caller.
        withdraw(path);
        std::rethrow_exception(failed);
    }
    co_return path;
}

void UnsyncedFiles::withdraw(const QString &notePath)
{
    // The file goes before the mark. In the other order leftOver could find a note that is
    // unmarked but still there.
    QFile::remove(notePath);
    markEnded(notePath);
}

// Takes over the descriptor: it is closed when the probe throws and otherwise passed to
// syncAndClose, so the caller must not use it again.
void UnsyncedFiles::syncInBackground(QString notePath, int fd, QString path, QString folder, DiskSyncProbe probeSync)
{
    m_pending.removeIf([](const QFuture<void> &f) { return f.isFinished(); });
    // The task works on copies and never touches the store itself.
    m_pending << QtConcurrent::run(&m_thread, [notes = m_folder, notePath = std::move(notePath), fd, path = std::move(path),
                                               folder = std::move(folder), probeSync = std::move(probeSync)] {
        bool synced = false;
        try {
            try {
                announceSync(probeSync, DiskSync::content, path);
            } catch (...) {
                ::close(fd);
                throw;
            }
            durable::syncAndClose(fd, path);
            announceSync(probeSync, DiskSync::folder, folder);
            durable::syncFolder(folder);
            synced = true;
        } catch (const std::exception &e) {
            qCWarning(lcStorage).noquote() << QStringLiteral("Could not sync %1; it is dropped at the next start: %2")
                                                  .arg(path, QString::fromLocal8Bit(e.what()));
        }
        // The note may go only after both the content and the folder entry are synced. After a
        // failure it stays, so that leftOver can report the file.
        if (synced && QFile::remove(notePath)) {
            // Gone for good, or the next start would drop a sound file.
            try {
                announceSync(probeSync, DiskSync::folder, notes);
                durable::syncFolder(notes);
            } catch (const std::exception &e) {
                qCWarning(lcStorage).noquote() << QStringLiteral("Could not sync %1: %2")
                                                      .arg(notes, QString::fromLocal8Bit(e.what()));
            }
        }
        markEnded(notePath);
    });
}

QCoro::Task<void> UnsyncedFiles::waitForAll()
{
    // Syncs queued after this call are not waited for.
    const QList<QFuture<void>> pending = m_pending; // `this` may be gone when they end
    for (QFuture<void> future : pending)
        co_await future;
}

// With a limit of 3 and three syncs pending, 3 < 3 fails, so the oldest is awaited; once it is
// pruned, 2 < 3 lets the caller go on. The limit must be at least 1, because with 0 the list would
// run empty and first() needs an element. The store is used again after each wait, so unlike with
// waitForAll it has to outlive the call.
QCoro::Task<void> UnsyncedFiles::waitForFewerThan(qsizetype limit)
{
    for (;;) {
        m_pending.removeIf([](const QFuture<void> &f) { return f.isFinished(); });
        if (m_pending.size() < limit)
            co_return;
        QFuture<void> oldest = m_pending.first();
        co_await oldest;
    }
}

QList<UnsyncedFiles::LeftOver> UnsyncedFiles::leftOver(const QString &folder)
{
    QList<LeftOver> found;
    const QStringList names = QDir(folder).entryList({QStringLiteral("*") + kNoteSuffix}, QDir::Files | QDir::Hidden,
                                                     QDir::Name);
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        // A sync that ends removes its note before it stops counting as
        // under way, so a note read after this check was left behind.
        if (isUnderWay(path))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue; // removed by its sync meanwhile
        // A note that cannot be parsed is still listed, with its path but no content, so the
        // caller can deal with it.
        found << LeftOver{path, UnsyncedNote::fromJson(file.readAll())};
    }
    return found;
}

// Answers whether the note is gone afterwards, so one that was already missing counts as success.
bool UnsyncedFiles::remove(const QString &notePath) { return QFile::remove(notePath) || !QFileInfo::exists(notePath); }

} // namespace corvane

#pragma once

#include "app/app_export.h"
#include "app/services/storage/disk_sync.h"
#include "platform/sync/file_attachment_queue.h"

#include <QByteArray>
#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace corvane {

class UnsyncedFiles;

// A bad argument: which one, why, and the value given.
class InvalidArgumentError : public std::invalid_argument {
public:
    InvalidArgumentError(QString name, QString message, QString value);
    const QString &name() const { return m_name; }
    const QString &message() const { return m_message; }
    const QString &value() const { return m_value; }

private:
    QString m_name;
    QString m_message;
    QString m_value;
};

// The file store of the attachment queues (their local storage adapter). Names are relative to the root;
// a bare file name lives in "attachments". Every write goes to a temporary
// "<target>.part-<n>" beside the target, is flushed and synced to disk, and is
// then renamed over the target (and the folder synced), so a crash leaves
// either the old file or the new one, never a mix.
//
// A file that can be fetched again (isRefetchable) is renamed as soon as it
// is written, and its content and folder are synced in the background. Before
// the rename, a note naming it is synced to "<root>/.unsynced"; the sync
// removes it. A note still there at a later start (the run ended before its
// sync, or the sync failed) makes initialize() delete the file through
// deleteFile, unless it has been replaced since, so that onFileDeleted sees it
// go and its owner fetches it again.
class CORVANE_APP_EXPORT AtomicLocalStorage : public sync::AttachmentLocalStorage {
public:
    using ByteStream = QCoro::AsyncGenerator<QByteArray>;

    explicit AtomicLocalStorage(QString root);
    // Waits for the background syncs.
    ~AtomicLocalStorage() override;

    // Runs after the temporary file is written and closed, before the rename;
    // throwing aborts the save and leaves the target as it was.
    std::function<QCoro::Task<void>(const QString &name)> onBeforeCommit;
    // Runs after the rename.
    std::function<QCoro::Task<void>(const QString &name, qint64 bytes)> onSaved;
    // Runs after deleteFile, also when there was nothing to delete.
    std::function<QCoro::Task<void>(const QString &name)> onFileDeleted;
    // Asked once at the start of each save: whether the file could be fetched
    // again should it be lost. Unset: no file can. Only a store that sets it
    // drops the files of notes left behind.
    std::function<bool(const QString &name)> isRefetchable;
    // Runs before each sync to disk, on the thread that syncs.
    DiskSyncProbe onDiskSync;

    const QString &root() const { return m_root; }

    // Creates the root folder with its parents; then, where isRefetchable is
    // set, drops the files of notes left behind (dropUnsyncedFiles).
    QCoro::Task<void> initialize() override;
    // Deletes, through deleteFile, each file named by a note with no sync
    // under way in this process, unless another file has taken its place
    // (one that is missing is deleted all the same, for onFileDeleted), and
    // removes the note.
    QCoro::Task<void> dropUnsyncedFiles();
    // Completes when every background sync started so far has ended.
    QCoro::Task<void> waitForBackgroundSyncs();
    // The folder of the notes.
    QString unsyncedFolder() const;
    // The absolute path a name maps to, without touching the disk. Throws
    // InvalidArgumentError ("filename", "Outside storage root") for an absolute
    // name or one that leaves the root.
    QString file(const QString &name) const;
    QCoro::Task<bool> fileExists(const QString &name) override;
    // The file's bytes in chunks.
    ByteStream readFile(QString name) override;
    // Commits the stream's bytes to the named file; answers the byte count.
    QCoro::Task<qint64> saveFile(const QString &name, ByteStream data) override;
    // Deletes the file if present, then runs onFileDeleted.
    QCoro::Task<void> deleteFile(const QString &name) override;

    quint64 temporaryCounter() const { return m_counter; }

private:
    // file(), and also refuses a path that reaches outside the root through a
    // symbolic link.
    QString resolve(const QString &name) const;

    UnsyncedFiles &unsynced();

    QString m_root;
    quint64 m_counter = 0;
    std::unique_ptr<UnsyncedFiles> m_unsynced; // made by the first save that needs it
};

} // namespace corvane

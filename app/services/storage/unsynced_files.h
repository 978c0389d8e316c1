#pragma once

#include "app/app_export.h"
#include "app/services/storage/disk_sync.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QString>
#include <QThreadPool>

#include <optional>

namespace corvane {

// Which file a path holds. A file written anew under the same name is
// another file, even where the file system hands out its inode number again
// (the generation tells them apart where the file system keeps one).
struct CORVANE_APP_EXPORT FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    quint64 generation = 0;
    bool operator==(const FileIdentity &) const = default;

    // Throws std::system_error.
    static FileIdentity ofDescriptor(int fd);
    // Empty when the path holds no regular file (a link is not followed).
    static std::optional<FileIdentity> ofPath(const QString &path);
};

// What a note says: the storage's name of a file that was made visible
// before its content was on disk, which file that was, and the number of the
// temporary it was written to.
struct CORVANE_APP_EXPORT UnsyncedNote {
    QString name;
    FileIdentity file;
    quint64 temporary = 0;

    QByteArray toJson() const;
    static std::optional<UnsyncedNote> fromJson(const QByteArray &json);
};

// The notes of one folder, one file each, and the background syncs that end
// them. A note is on disk before its file becomes visible and is removed once
// the file's content and folder are; a note found with no sync under way in
// this process (left by a run that ended before its sync, or by a sync that
// failed) means the file may not hold what was written. The syncs run one
// after another on a thread of their own; the destructor waits for them.
class CORVANE_APP_EXPORT UnsyncedFiles {
public:
    explicit UnsyncedFiles(QString folder);
    ~UnsyncedFiles();

    UnsyncedFiles(const UnsyncedFiles &) = delete;
    UnsyncedFiles &operator=(const UnsyncedFiles &) = delete;

    const QString &folder() const { return m_folder; }

    // On a worker thread: notes `name`, written to the open file `fd` (its
    // temporary numbered `temporary`), and syncs the note and its folder.
    // Answers the note's path. On failure no note is left.
    QCoro::Task<QString> note(QString name, quint64 temporary, int fd, DiskSyncProbe probe);
    // Removes the note of a file that never became visible.
    static void withdraw(const QString &notePath);
    // Takes `fd`: syncs its content (the file is now `path`) and `folder`,
    // closes it and removes the note, in the background. A sync that fails
    // leaves the note for the next drop.
    void syncInBackground(QString notePath, int fd, QString path, QString folder, DiskSyncProbe probe);
    // Completes when every sync started so far has ended.
    QCoro::Task<void> waitForAll();
    // Completes once fewer than `limit` syncs are waiting or under way, so
    // that many small files do not hold a descriptor each for long.
    QCoro::Task<void> waitForFewerThan(qsizetype limit);

    struct LeftOver {
        QString path;
        std::optional<UnsyncedNote> note; // empty when it cannot be read
    };
    // The notes in `folder` with no sync under way in this process.
    static QList<LeftOver> leftOver(const QString &folder);
    // Removes a note; answers whether it is gone.
    static bool remove(const QString &notePath);

private:
    QString m_folder;
    QThreadPool m_thread; // one thread: syncs run in order
    QList<QFuture<void>> m_pending;
};

} // namespace corvane

/*
 * Streams an owner's folders and writes them with positional SQL, passing each write through
 * loggedWrite. A folder is linked to its recordings only by their folder_id, so removing one has
 * to update the recordings as well.
 */
#include "app/repositories/folder_repository.h"

#include "app/models/record_time.h"
#include "app/repositories/repository_support.h"
#include "platform/sync/sync_database.h"

namespace corvane {

using repository_support::loggedWrite;

std::unique_ptr<LiveQuery<QList<Folder>>> FolderRepository::watchAll(const QString &ownerId) const
{
    return makeLiveQuery<QList<Folder>>(
        m_db.watch(QStringLiteral("SELECT * FROM folders WHERE owner_id = ? ORDER BY created_at DESC"), {ownerId}),
        [](const sync::Rows &rows) {
            QList<Folder> out;
            for (const auto &row : rows)
                out << Folder::fromRow(row);
            return out;
        });
}

QCoro::Task<void> FolderRepository::create(Folder folder)
{
    // Bound by position, so the order must follow the INSERT column list. A missing description is
    // stored as NULL, and both timestamps are the caller's.
    const QVariantList params{folder.id,
                              folder.ownerId,
                              folder.title,
                              folder.description ? QVariant(*folder.description) : QVariant(),
                              folder.icon,
                              folder.color,
                              folder.createdAt,
                              folder.updatedAt};
    co_await loggedWrite(QStringLiteral("Failed to create folder"),
                         m_db.execute(QStringLiteral("INSERT INTO folders (id, owner_id, title, description, icon, "
                                                     "color, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                                      params));
}

// Overwrites all four fields at once, so passing no description clears the stored one; callers
// must send unchanged values again. The row is found by id alone, and an unknown id changes
// nothing.
QCoro::Task<void> FolderRepository::update(QString folderId, QString title, std::optional<QString> description,
                                           QString icon, QString color)
{
    // The folder id comes last because it belongs to the WHERE clause.
    const QVariantList params{title, description ? QVariant(*description) : QVariant(), icon, color,
                              localIsoTimestamp(m_clock), folderId};
    co_await loggedWrite(QStringLiteral("Failed to update folder"),
                         m_db.execute(QStringLiteral("UPDATE folders SET title = ?, description = ?, icon = ?, "
                                                     "color = ?, updated_at = ? WHERE id = ?"),
                                      params));
}

QCoro::Task<void> FolderRepository::remove(QString folderId)
{
    const std::function<void(sync::SqlContext &)> work = [folderId](sync::SqlContext &tx) {
        // Runs while the folder id still identifies its recordings, and moves last_modified so
        // that the change counts as an edit of each recording.
        tx.execute(QStringLiteral("UPDATE recordings SET folder_id = NULL, last_modified = datetime() "
                                  "WHERE folder_id = ?"),
                   {folderId});
        tx.execute(QStringLiteral("DELETE FROM folders WHERE id = ?"), {folderId});
    };
    // If either statement fails, the transaction leaves both the folder and its recordings as they
    // were.
    co_await loggedWrite(QStringLiteral("Failed to delete folder"), m_db.writeTransaction(work));
}

} // namespace corvane

#pragma once

#include "app/app_export.h"
#include "app/models/folder.h"
#include "app/repositories/live_query.h"

#include <QCoroTask>
#include <QList>

#include <memory>
#include <optional>

namespace corvane::sync {
class SyncDatabase;
}

namespace corvane {

// Reads and writes of `folders`.
class CORVANE_APP_EXPORT FolderRepository {
public:
    explicit FolderRepository(sync::SyncDatabase &db, const Clock &clock = Clock::system())
        : m_db(db), m_clock(clock)
    {
    }

    // The owner's folders, newest first.
    std::unique_ptr<LiveQuery<QList<Folder>>> watchAll(const QString &ownerId) const;
    QCoro::Task<void> create(Folder folder);
    // Sets the fields and updated_at (local time now).
    QCoro::Task<void> update(QString folderId, QString title, std::optional<QString> description, QString icon,
                             QString color);
    // Deletes the folder and, in the same transaction, takes its podcasts out
    // of it, so no podcast is left filed in a folder that no longer exists.
    QCoro::Task<void> remove(QString folderId);

private:
    sync::SyncDatabase &m_db;
    const Clock &m_clock;
};

} // namespace corvane

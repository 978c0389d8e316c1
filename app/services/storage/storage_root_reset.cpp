/*
 * Brings an old install back to first-run state, guarded by a marker in the preferences.
 * resetLegacyRootInstallState stops early if the marker is already there; otherwise it asks
 * databaseHasUnsentChanges whether the old database may be deleted or must be renamed by
 * moveDatabaseAside, then clears the preferences and stamps the marker last. A failure along the
 * way leaves the marker unset, so the whole sequence runs again at the next launch and has to cope
 * with files that are already gone.
 */
#include "app/services/storage/storage_root_reset.h"

#include "app/services/storage/app_paths.h"
#include "app/services/storage/storage_log.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace corvane {

namespace {

const QString kMarkerKey = QStringLiteral("storage_root");
const QString kMarkerValue = QStringLiteral("app-support");

// Renames the database and its side files to "<stem>-preserved-<stamp>.db*";
// answers the new database path, or empty when a rename failed.
QString moveDatabaseAside(const QStringList &files)
{
    // One stamp serves the whole set, because SQLite finds a write-ahead log by the database's own
    // name plus -wal; differing stamps would separate the two.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString moved;
    bool ok = true;
    for (const QString &path : files) {
        if (!QFileInfo::exists(path))
            continue;
        const QFileInfo info(path);
        QString name = info.fileName(); // veskpodcast.db[-wal|-shm|-journal]
        // In veskpodcast.db-wal the index is 11, so the new name is
        // veskpodcast-preserved-<stamp>.db-wal. This relies on every name passed in containing
        // ".db".
        const qsizetype dot = name.indexOf(QStringLiteral(".db"));
        name.insert(dot, QStringLiteral("-preserved-") + stamp);
        const QString target = info.absolutePath() + QLatin1Char('/') + name;
        // QFile::rename does not overwrite an existing target; it fails instead. The loop still
        // tries the remaining files, but the answer will be empty.
        if (!QFile::rename(path, target)) {
            qCWarning(lcStorage).noquote() << QStringLiteral("Could not move %1 aside to %2").arg(path, target);
            ok = false;
        } else if (name.endsWith(QStringLiteral(".db"))) {
            // Only the main file ends in ".db" after the insertion, so a side file never becomes
            // the answer.
            moved = target;
        }
    }
    return ok ? moved : QString();
}

} // namespace

bool databaseHasUnsentChanges(const QString &databaseFile)
{
    // A missing file has nothing to lose. The cautious answer, true, is kept for a file that
    // exists but cannot be checked.
    if (!QFileInfo::exists(databaseFile))
        return false;
    sqlite3 *db = nullptr;
    const QByteArray path = QFile::encodeName(databaseFile);
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it still has to be
        // closed; closing a null one does nothing.
        sqlite3_close(db);
        return true;
    }
    bool unsent = true; // unless the file answers otherwise
    sqlite3_stmt *stmt = nullptr;
    // count(*) yields a row even when the table is absent, so "no queue" (0) can be told from
    // "could not read" (no row). Opening does not read the file's content, so a damaged file
    // typically shows up here first.
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'ps_crud'", -1,
                           &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW) {
        const bool hasQueue = sqlite3_column_int(stmt, 0) > 0;
        sqlite3_finalize(stmt);
        // Reset so that the shared finalize at the end does not release the first statement twice;
        // finalizing null is harmless.
        stmt = nullptr;
        if (!hasQueue) {
            unsent = false;
        } else if (sqlite3_prepare_v2(db, "SELECT EXISTS(SELECT 1 FROM ps_crud)", -1, &stmt, nullptr) == SQLITE_OK
                   && sqlite3_step(stmt) == SQLITE_ROW) {
            unsent = sqlite3_column_int(stmt, 0) != 0;
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return unsent;
}

QCoro::Task<void> resetLegacyRootInstallState(OpenResetPreferences openPreferences)
{
    std::shared_ptr<ResetPreferencesStore> prefs;
    try {
        prefs = openPreferences();
        if (!prefs)
            throw std::runtime_error("no preferences store");
        // A marker that was never set is an empty optional, which compares unequal, so the reset
        // goes ahead. If the store cannot be opened or read, nothing on disk is touched.
        if (prefs->getString(kMarkerKey) == kMarkerValue)
            co_return;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << QStringLiteral("Storage-root check could not read preferences") << e.what();
        co_return;
    }

    bool priorSession = false;
    try {
        // Has to be read before the preferences are cleared. It only feeds the log line, so a
        // failure here simply counts as no prior session.
        priorSession = !prefs->getString(QStringLiteral("id")).value_or(QString()).isEmpty();
    } catch (const std::exception &) {
    }
    qCWarning(lcStorage).noquote()
        << QStringLiteral("Install state predates the application-support storage root — resetting to first-run "
                          "state (#1771). Prior session: ")
               + (priorSession ? QStringLiteral("true") : QStringLiteral("false"));

    bool success = true;
    QStringList files;
    try {
        files = AppPaths::databaseFiles();
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << QStringLiteral("Could not resolve the database path") << e.what();
        success = false;
    }

    // Unsent changes are never thrown away: such a database is kept beside
    // the new one under another name.
    const QString databaseFile = files.isEmpty() ? QString() : files.last();
    // The last entry of the list is taken as the main database, so the deletion loop below reaches
    // the side files before it.
    if (!databaseFile.isEmpty() && databaseHasUnsentChanges(databaseFile)) {
        const QString moved = moveDatabaseAside(files);
        if (moved.isEmpty()) {
            success = false;
        } else {
            qCWarning(lcStorage).noquote()
                << QStringLiteral("Pre-app-support-root database still holds unsent changes — moved aside to %1 "
                                  "instead of deleting it")
                       .arg(moved);
        }
        // Emptied even when the move failed, so the loop below never deletes a database that may
        // hold unsent changes.
        files.clear();
    }
    for (const QString &path : files) {
        if (!QFileInfo::exists(path))
            continue;
        if (!QFile::remove(path)) {
            qCWarning(lcStorage).noquote() << QStringLiteral("Failed to delete pre-app-support-root database %1").arg(path)
                                           << QStringLiteral("permission denied or busy");
            success = false;
        }
    }

    try {
        if (!prefs->clear()) {
            qCWarning(lcStorage).noquote() << QStringLiteral("Could not clear pre-app-support-root preferences");
            success = false;
        }
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << QStringLiteral("Failed to clear pre-app-support-root preferences") << e.what();
        success = false;
    }

    if (!success) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("Storage-root reset incomplete — leaving the marker unstamped so it runs again next launch");
        co_return;
    }
    // Stamping has to follow clear(), which would wipe the marker too. If the stamp fails, the
    // reset is repeated at the next launch.
    try {
        if (!prefs->setString(kMarkerKey, kMarkerValue))
            qCWarning(lcStorage).noquote() << QStringLiteral("Could not stamp the storage-root marker");
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << QStringLiteral("Failed to stamp the storage-root marker") << e.what();
    }
}

} // namespace corvane

/*
 * Decides whose data is on this device and wipes it when the account changes or signs out. A
 * switch runs decide, then previousAccountIsSafe, then the wipe steps, and asks live again after
 * each wait; a sign-out checks with ensureSafeToWipe and wipes through wipeAccount. Both share the
 * editor, media and database steps, which log a failure instead of throwing. Coroutine parameters
 * are taken by value so that they last across waits, but the object itself must outlive a running
 * switch or sign-out.
 */
#include "app/services/sync/local_data_ownership.h"

#include "app/migrations/fts_setup.h"
#include "app/services/app_logger.h"
#include "app/services/crash_identity.h"
#include "app/services/editor_handle_invalidator.h"
#include "app/services/storage/app_paths.h"
#include "app/services/storage/atomic_local_storage.h"
#include "app/services/storage/local_media_wipe.h"
#include "app/services/sync/session_services.h"
#include "platform/sync/sync_database.h"

#include <QFileInfo>

namespace corvane {

std::optional<LocalDataIssue> localDataIssueOf(std::exception_ptr failure)
{
    // An exception_ptr shows its type only by being thrown again, so the catch clauses do the
    // sorting. The pointer must hold an exception: rethrowing a null one is undefined.
    try {
        std::rethrow_exception(failure);
    } catch (const PreviousAccountDataBlocked &) {
        return LocalDataIssue::previousAccount;
    } catch (const LocalUploadMissing &) {
        return LocalDataIssue::missingUpload;
    } catch (...) {
        return std::nullopt;
    }
}

LocalDataOwnership::LocalDataOwnership(SessionPreferences preferences,
                                       std::shared_ptr<SessionServicesFactory> services, QString mediaRoot)
    : m_prefs(preferences), m_services(std::move(services)), m_mediaRoot(std::move(mediaRoot))
{
}

QString LocalDataOwnership::mediaRoot() const { return m_mediaRoot.isEmpty() ? AppPaths::root() : m_mediaRoot; }

QCoro::Task<LocalDataOwnership::Probe> LocalDataOwnership::probe(QString userId,
                                                                 std::shared_ptr<sync::SyncDatabase> db)
{
    bool failed = false;
    // One foreign row in a readable table settles the answer, even after an earlier table failed:
    // with folders unreadable and one contact of another owner, the result is foreign. Rows
    // without an owner do not count, and empty tables are clean.
    for (const QString &table : {QStringLiteral("folders"), QStringLiteral("contacts"), QStringLiteral("recordings")}) {
        const QString sql =
            QStringLiteral("SELECT 1 FROM %1 WHERE owner_id IS NOT NULL AND owner_id != ? LIMIT 1").arg(table);
        const QVariantList params{userId};
        std::optional<QString> error;
        std::optional<sync::Row> row;
        try {
            auto query = db->getOptional(sql, params);
            row = co_await std::move(query);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (error) {
            AppLogger::warning(QStringLiteral("Ownership probe failed for ") + table, *error);
            failed = true;
            continue;
        }
        if (row) {
            AppLogger::warning(QStringLiteral("Local %1 rows are owned by another account (no owner marker on this install)")
                                   .arg(table));
            co_return Probe::foreign;
        }
    }
    // A table that failed might hold foreign rows, so without a hit elsewhere the answer is
    // unknown rather than clean.
    co_return failed ? Probe::unknown : Probe::clean;
}

QCoro::Task<LocalDataOwnership::Decision> LocalDataOwnership::decide(QString userId,
                                                                     std::shared_ptr<sync::SyncDatabase> db)
{
    // A marker that is set decides alone, without reading any rows. SessionPreferences gives none
    // for an unreadable marker too, so that case also goes on to the probe.
    const auto owner = m_prefs.dataOwner();
    if (owner && !owner->isEmpty())
        co_return *owner != userId ? Decision::clear : Decision::keep;
    auto probing = probe(userId, db);
    const Probe found = co_await std::move(probing);
    if (found == Probe::unknown) {
        AppLogger::warning(QStringLiteral(
            "Could not establish local data ownership — leaving it unrecorded so the next launch checks again"));
        co_return Decision::undetermined;
    }
    co_return found == Probe::foreign ? Decision::clear : Decision::keep;
}

QCoro::Task<bool> LocalDataOwnership::previousAccountIsSafe(std::shared_ptr<sync::SyncDatabase> db)
{
    // This copy keeps the factory alive across the wait, after which no member of this object is
    // used.
    auto services = m_services;
    auto previous = services->createFilesRepository(*db, m_prefs.dataOwner().value_or(QString()));
    const bool unsafe = co_await previous->hasUnsafeAccountData();
    co_return !unsafe && !services->hasPendingSavedFilesForAccountSwitch();
}

QCoro::Task<void> LocalDataOwnership::ensureSafeToWipe(std::shared_ptr<PodcastAttachmentQueue> queue)
{
    auto services = m_services;
    if (queue)
        co_await queue->ensureSafeToWipe();
    // Saved editor files not yet handed to the queue would go with the media.
    if (services->hasPendingSavedFilesForAccountSwitch())
        throw LocalCopyRemovalBlocked(false);
}

QCoro::Task<void> LocalDataOwnership::dropEditorHandles(QString warning)
{
    std::optional<QString> failure;
    // A failed disposal must not stop the wipe, so it ends up in the log and the caller goes on.
    try {
        co_await EditorHandleInvalidator::disposeAll();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure)
        AppLogger::warning(warning, *failure);
}

QCoro::Task<void> LocalDataOwnership::wipeMedia(std::shared_ptr<RecordingAttachmentSyncService> readiness,
                                                QString warning)
{
    if (readiness)
        readiness->forgetAllLocalState();
    m_services->clearAllPendingSavedFiles();
    std::optional<QString> failure;
    // A failed delete is only logged, so callers go on to their later steps even if some files
    // remain.
    try {
        const QString root = mediaRoot();
        co_await wipeLocalMediaTrees(root);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure)
        AppLogger::warning(warning, *failure);
}

QCoro::Task<bool> LocalDataOwnership::switchAccount(QString userId, std::shared_ptr<sync::SyncDatabase> db,
                                                    std::shared_ptr<RecordingAttachmentSyncService> readiness,
                                                    std::function<void()> stopFileWork, std::function<bool()> live)
{
    // Before any wait.
    const auto isLive = std::make_shared<std::function<bool()>>(std::move(live));
    const auto stop = std::make_shared<std::function<void()>>(std::move(stopFileWork));
    auto deciding = decide(userId, db);
    const Decision decision = co_await std::move(deciding);
    // An undetermined owner leaves the data and the marker alone, so the next call probes again.
    if (!(*isLive)() || decision == Decision::undetermined)
        co_return false;
    // Nothing to wipe. Recording the user here spares later starts the probe.
    if (decision == Decision::keep) {
        m_prefs.setDataOwner(userId);
        co_return false;
    }
    auto checking = previousAccountIsSafe(db);
    const bool safe = co_await std::move(checking);
    if (!(*isLive)())
        co_return false;
    // Thrown before stopFileWork and the first wipe step, so a blocked switch leaves the previous
    // account's data as it was.
    if (!safe)
        throw PreviousAccountDataBlocked();
    AppLogger::warning(QStringLiteral("Local database belongs to a different account — clearing before sync"));
    (*stop)();
    auto dropping = dropEditorHandles(QStringLiteral("Failed to drop editor handle during account switch"));
    co_await std::move(dropping);
    if (!(*isLive)())
        co_return false;
    auto wiping = wipeMedia(readiness, QStringLiteral("Failed to delete previous account's local media"));
    co_await std::move(wiping);
    if (!(*isLive)())
        co_return false;
    // clearPerUser throws when the keys cannot be listed. Leftover preferences must not keep the
    // old rows in the database, so the switch goes on.
    try {
        m_prefs.clearPerUser();
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to clear previous account's preferences"), e);
    }
    auto clearing = clearDatabase(db, QStringLiteral("Failed to clear previous account's local database"));
    const bool cleared = co_await std::move(clearing);
    // A database that was not cleared may still hold the old rows, so the new owner is not
    // recorded over them.
    if (!(*isLive)() || !cleared)
        co_return false;
    co_await rebuildFtsIndexes(*db);
    if (!(*isLive)())
        co_return false;
    // Written last, so that an interrupted switch starts over: with marker "a" and user "b", a
    // stop after the media wipe leaves "a", and the next decide answers clear again.
    m_prefs.setDataOwner(userId);
    co_return true;
}

QCoro::Task<void> LocalDataOwnership::signOut(std::shared_ptr<sync::SyncDatabase> db,
                                              std::shared_ptr<PodcastAttachmentQueue> queue,
                                              std::shared_ptr<RecordingAttachmentSyncService> readiness,
                                              std::function<bool()> live)
{
    const auto isLive = std::make_shared<std::function<bool()>>(std::move(live)); // before any wait
    // Must come before the check: dropping the handles passes their saved files to the queue, so
    // ensureSafeToWipe can count them as queued work.
    auto dropping = dropEditorHandles(QStringLiteral("Failed to drop editor handle during logout"));
    co_await std::move(dropping);
    if (!(*isLive)())
        co_return;
    auto checking = ensureSafeToWipe(queue);
    co_await std::move(checking);
    if (!(*isLive)())
        co_return;
    auto wiping = wipeAccount(db, readiness, *isLive);
    co_await std::move(wiping);
}

QCoro::Task<bool> LocalDataOwnership::wipeAccount(std::shared_ptr<sync::SyncDatabase> db,
                                                  std::shared_ptr<RecordingAttachmentSyncService> readiness,
                                                  std::function<bool()> live)
{
    const auto isLive = std::make_shared<std::function<bool()>>(std::move(live)); // before any wait
    // Runs before the first wait, so the account is forgotten even when live turns false during a
    // later step. Once the owner marker is gone, the next decide relies on the probe.
    m_prefs.forgetAccount();
    co_await clearCrashReportUser();
    if (!(*isLive)())
        co_return false;
    auto wiping = wipeMedia(readiness, QStringLiteral("Failed to delete local media directories during cleanup"));
    co_await std::move(wiping);
    if (!(*isLive)())
        co_return false;
    if (!db)
        co_return true;
    auto clearing = clearDatabase(db, QStringLiteral("Failed to disconnect and clear database during cleanup"));
    // Unlike in switchAccount, a failed clear does not end the work here; the result says only
    // whether live held to the end.
    co_await std::move(clearing);
    if (!(*isLive)())
        co_return false;
    co_await rebuildFtsIndexes(*db);
    const bool stillLive = (*isLive)();
    co_return stillLive;
}

QCoro::Task<bool> LocalDataOwnership::clearDatabase(std::shared_ptr<sync::SyncDatabase> db, QString warning)
{
    std::optional<QString> failure;
    try {
        co_await db->disconnectAndClear();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure)
        AppLogger::warning(warning, *failure);
    co_return !failure;
}

QCoro::Task<void> LocalDataOwnership::discardUploadsWithoutFiles(std::shared_ptr<PodcastFilesRepository> repository)
{
    const AtomicLocalStorage storage(mediaRoot());
    const sync::Rows uploads = co_await repository->pendingUploads();
    for (const sync::Row &row : uploads) {
        const QString id = row.value(QStringLiteral("id")).toString();
        const QString localUri = row.value(QStringLiteral("local_uri")).toString();
        // The local_uri wins and filename stands in when it is empty: an empty local_uri with
        // filename "a.mp3" looks for "a.mp3". With both empty there is nothing to look for, and
        // the upload is discarded.
        const QString name = localUri.isEmpty() ? row.value(QStringLiteral("filename")).toString() : localUri;
        bool present = false;
        try {
            present = !name.isEmpty() && QFileInfo::exists(storage.file(name));
        } catch (const std::exception &) {
            present = false; // a name outside the store points at nothing of ours
        }
        if (present)
            continue;
        AppLogger::warning(QStringLiteral("Discarding pending upload %1: its local file is missing").arg(id));
        co_await repository->discardUpload(id);
    }
}

} // namespace corvane

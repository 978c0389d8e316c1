// Giving up local copies: the proof that a podcast's files are safe on the
// remote store, removal and restore, permanent deletion, the wipe check and
// the clean-up after a full disk. Removals and deletions mark their intent
// before any file is touched, so an interrupted one is finished at the next
// start.

#include "app/attachments/podcast_attachment_queue.h"

#include "app/repositories/podcast_files_repository.h"
#include "app/repositories/vesk_repository.h"
#include "app/services/app_logger.h"
#include "app/services/editor_handle_invalidator.h"
#include "app/services/engine/completion.h"
#include "app/services/storage/local_audio_normalizer.h"
#include "app/services/storage/recording_local_files.h"
#include "platform/sync/file_attachment_queue.h"
#include "platform/sync/sync_database.h"

#include <QDir>
#include <QFileInfo>

namespace corvane {

namespace st = sync::attachment_row_state;

namespace {

QString rowText(const sync::Row &row, const char *column) { return row.value(QString::fromLatin1(column)).toString(); }

// The flag has three meanings here: 1 is proven on the remote store, -1 is a legacy row that
// verifyLegacy() may still prove, and 0 is unproven. NULL reads as 0, so such a row blocks removal
// without being counted as legacy.
int remoteSafe(const sync::Row &row)
{
    const QVariant v = row.value(QStringLiteral("remote_safe"));
    return v.isNull() ? 0 : v.toInt();
}

// Working copies need no remote proof and get no path from their inventory row;
// deleteWorkingCopies() finds their files by name prefix instead.
bool isWorkingCopy(const sync::Row &row) { return rowText(row, "kind") == QLatin1String("workingCopy"); }

// The storage-relative name of an inventory row's file; none for a row whose
// id or extension cannot name a file safely.
std::optional<QString> inventoryPath(const sync::Row &row)
{
    const QString id = rowText(row, "id");
    const QString ext = rowText(row, "extension");
    // The id and extension become part of a path that is later deleted, so both are checked before
    // they are joined.
    if (!isSafeFileId(id) || !isSafeFileExtension(ext))
        return std::nullopt;
    // For id "a1" and extension "m4a", kind "transcript" gives "transcripts/a1.m4a"; other kinds
    // give "attachments/a1.m4a".
    const QString folder = rowText(row, "kind") == QLatin1String("transcript") ? QStringLiteral("transcripts/")
                                                                              : QStringLiteral("attachments/");
    return folder + id + QLatin1Char('.') + ext;
}

// Keeps first-seen order, so a file named by both the asset list and the inventory is deleted
// once.
void addOnce(QStringList &list, const QString &value)
{
    if (!list.contains(value))
        list << value;
}

} // namespace

// --- The proof --------------------------------------------------------------------

QCoro::Task<QStringList> PodcastAttachmentQueueImpl::unsafe(QStringList recordingIds, bool verifyLegacyCopies)
{
    // Holds the queue alive while this coroutine is suspended, even if the session lets go of it
    // meanwhile.
    auto keep = shared_from_this();
    auto unmigrated = m_files->hasUnmigratedUploads();
    // Uploads still waiting in the older queues make the whole request unsafe, before a single
    // recording is looked at.
    if (co_await std::move(unmigrated))
        co_return recordingIds;
    auto changes = m_files->pendingRecordingChanges();
    const QSet<QString> pending = co_await std::move(changes);
    // Runs before the loop because the loop reads the inventory afresh, and so sees what the
    // verification recorded. Without it, rows at -1 stay unproven and block.
    if (verifyLegacyCopies) {
        auto verifying = verifyLegacy(recordingIds);
        co_await std::move(verifying);
    }
    QStringList out;
    for (const QString &recordingId : std::as_const(recordingIds)) {
        bool blocked = pending.contains(recordingId);
        // A journal left on disk means the editor saved files that are not yet queued, so the
        // inventory may not know them. The id goes into the file name, hence the check on it
        // first.
        if (!blocked && isSafeFileId(recordingId)) {
            const QString journal = QStringLiteral("attachments/pending_saved_files_") + recordingId
                                    + QStringLiteral(".json");
            blocked = QFileInfo(m_local->file(journal)).exists();
        }
        // The checks run in order and stop at the first that blocks; the editor is asked only when
        // no pending change or journal has settled the answer.
        if (!blocked) {
            auto asking = EditorHandleInvalidator::hasPendingWork(recordingId);
            blocked = co_await std::move(asking);
        }
        if (!blocked) {
            auto listing = m_files->getAssets(recordingId, true);
            const QList<PodcastAsset> assets = co_await std::move(listing);
            auto reading = m_files->getInventory(recordingId);
            const sync::Rows inventory = co_await std::move(reading);
            // Indexed by file id so that the asset check below can tell a file without an
            // inventory row from one whose row is unproven.
            QHash<QString, sync::Row> byId;
            for (const sync::Row &row : inventory)
                byId.insert(rowText(row, "id"), row);
            for (const PodcastAsset &asset : assets) {
                auto attachment = m_files->getAttachment(asset.id);
                const std::optional<sync::Row> row = co_await std::move(attachment);
                // A queued upload blocks whatever the inventory flag says, and even if the file is
                // not on disk.
                if (row && row->value(QStringLiteral("state")).toInt() == st::queuedUpload) {
                    blocked = true;
                    break;
                }
                // Only files present on disk matter here. A file without an inventory row blocks,
                // as does one whose row has 0 or -1; with 1 it passes. An asset with no local file
                // passes this test, though its inventory row can still block below.
                if (QFileInfo(m_local->file(asset.filename())).isFile()
                    && (!byId.contains(asset.id) || remoteSafe(byId.value(asset.id)) != 1)) {
                    blocked = true;
                    break;
                }
            }
            // Covers inventory rows that no listed asset matches. The flag alone decides, without
            // looking at the disk, so a row at 0 blocks even when its file is gone.
            for (const sync::Row &row : inventory)
                if (!blocked && remoteSafe(row) != 1 && !isWorkingCopy(row))
                    blocked = true;
        }
        if (blocked)
            out << recordingId;
    }
    co_return out;
}

// Tries to prove the rows at -1 by checking their remote copies. The rows are collected first,
// then kVerifyWorkers coroutines work through one shared list. The outcome is not returned:
// unsafe() reads the inventory again afterwards.
QCoro::Task<void> PodcastAttachmentQueueImpl::verifyLegacy(QStringList recordingIds)
{
    auto keep = shared_from_this();
    auto work = std::make_shared<QList<TransferAsset>>();
    for (const QString &recordingId : std::as_const(recordingIds)) {
        auto reading = m_files->getInventory(recordingId);
        const sync::Rows rows = co_await std::move(reading);
        for (const sync::Row &row : rows) {
            // Rows at 1 need no proof, and rows at 0 are not eligible for this one.
            if (remoteSafe(row) != -1)
                continue;
            try {
                work->append(TransferAsset::from(m_files->assetFromInventory(row)));
            } catch (const std::exception &e) {
                // One unreadable row must not stop the others from being verified. It keeps its -1
                // and so goes on blocking its recording.
                AppLogger::warning(QStringLiteral("Cannot verify an unreadable inventory row"), e);
            }
        }
    }
    // The shared position in the list. A worker tests and advances it with no co_await in between,
    // so two workers do not take the same item. With six items and four workers, items 0 to 3 are
    // taken first if each check suspends, and whichever workers finish first take 4 and 5.
    auto next = std::make_shared<int>(0);
    const auto worker = [](std::shared_ptr<PodcastAttachmentQueueImpl> self,
                           std::shared_ptr<QList<TransferAsset>> work,
                           std::shared_ptr<int> next) -> QCoro::Task<void> {
        while (*next < work->size()) {
            const TransferAsset asset = work->at((*next)++);
            auto proving = self->m_remote->verifyRemoteCopy(asset);
            co_await std::move(proving); // never throws: unproven stays unsafe
        }
    };
    // A QCoro task starts running when it is created, so the workers overlap and the loop below
    // only waits for them. With fewer items than workers, the spare ones end at once.
    std::vector<QCoro::Task<void>> workers;
    for (int i = 0; i < kVerifyWorkers; ++i)
        workers.push_back(worker(keep, work, next));
    for (auto &running : workers)
        co_await std::move(running);
}

// Builds the exception for the caller to throw. Its flag is true when at least one of the blocked
// recordings still has a row at -1, rather than only unproven or pending work.
QCoro::Task<LocalCopyRemovalBlocked> PodcastAttachmentQueueImpl::blockedRemoval(QStringList unsafeIds)
{
    auto reading = m_files->getInventory();
    const sync::Rows rows = co_await std::move(reading);
    bool legacy = false;
    for (const sync::Row &row : rows)
        if (remoteSafe(row) == -1 && unsafeIds.contains(rowText(row, "recording_id")))
            legacy = true;
    co_return LocalCopyRemovalBlocked(legacy);
}

// --- Removal ----------------------------------------------------------------------

QCoro::Task<void> PodcastAttachmentQueueImpl::remove(QString recordingId)
{
    // Passing false for recovery means legacy copies are verified first and syncing is restarted
    // afterwards.
    auto op = [this, recordingId]() { return removeRecordings({recordingId}, false); };
    auto chained = onChain(op);
    co_await std::move(chained);
}

QCoro::Task<void> PodcastAttachmentQueueImpl::removeAll()
{
    auto op = [this]() -> QCoro::Task<void> {
        // Read inside the chain operation, so the list reflects what earlier removals, imports and
        // restores have left.
        auto reading = m_files->getCopies();
        const QHash<QString, PodcastLocalCopy> copies = co_await std::move(reading);
        QStringList ids;
        // A copy that is switched off but still has bytes on disk is included; one that is off
        // with 0 bytes has nothing to remove.
        for (const PodcastLocalCopy &copy : copies)
            if (copy.enabled || copy.bytes > 0)
                ids << copy.recordingId;
        ids.sort(); // one stable order for the proof and the removal
        if (ids.isEmpty())
            co_return;
        // The ids go in as one list, which makes the removal all or nothing at the proof: with
        // five recordings and one of them unsafe, none is removed.
        auto removing = removeRecordings(ids, false);
        co_await std::move(removing);
    };
    auto chained = onChain(op);
    co_await std::move(chained);
}

QCoro::Task<void> PodcastAttachmentQueueImpl::restore(QString recordingId)
{
    auto op = [this, recordingId]() -> QCoro::Task<void> {
        auto reading = m_files->pendingCleanup();
        const QStringList pending = co_await std::move(reading);
        // An interrupted removal is finished before the copy is wanted again, so its leftover
        // clean-up cannot hit files fetched after the restore. If that removal is blocked, it
        // throws and the recording is not enabled.
        if (pending.contains(recordingId)) {
            auto finishing = removeRecordings({recordingId}, false);
            co_await std::move(finishing);
        }
        // Must follow the removal above, which cancels this recording's transfers again.
        m_remote->allow(recordingId);
        auto enabling = m_files->setEnabled(recordingId, true);
        co_await std::move(enabling);
    };
    auto chained = onChain(op);
    co_await std::move(chained);
}

// Proves, cancels, marks and then deletes. If one recording is unsafe it throws before anything is
// changed. Must run on the chain. In recovery mode it skips the remote verification of legacy rows
// and leaves starting the sync to the caller.
QCoro::Task<void> PodcastAttachmentQueueImpl::removeRecordings(QStringList recordingIds, bool recovery)
{
    auto keep = shared_from_this();
    auto checking = unsafe(recordingIds, !recovery);
    const QStringList blocked = co_await std::move(checking);
    if (!blocked.isEmpty()) {
        auto describing = blockedRemoval(blocked);
        const LocalCopyRemovalBlocked failure = co_await std::move(describing);
        throw failure;
    }
    // Transfers are cancelled and syncing stopped before files go, so that a running download does
    // not put a file back behind the clean-up.
    m_remote->cancelRecordings(QSet<QString>(recordingIds.begin(), recordingIds.end()));
    m_queue->stopSyncing();
    // The error is held rather than thrown at once, because syncing has to be restarted first.
    std::exception_ptr failure;
    try {
        // All recordings are marked before the first one is cleaned. If the work breaks off after
        // the first of three, the other two already carry their mark and can be finished later.
        // cleanupRecording() ends with the same call without the third argument.
        for (const QString &recordingId : std::as_const(recordingIds)) {
            auto marking = m_files->setEnabled(recordingId, false, true);
            co_await std::move(marking);
        }
        for (const QString &recordingId : std::as_const(recordingIds)) {
            // Recordings are cleaned one after another; a failure ends the loop and leaves the
            // rest marked.
            auto cleaning = parked(recordingId, [this, recordingId]() { return cleanupRecording(recordingId); });
            co_await std::move(cleaning);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!recovery) {
        auto restarting = restartSyncAfter(QStringLiteral("a removal"));
        co_await std::move(restarting);
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> PodcastAttachmentQueueImpl::restartSyncAfter(QString work)
{
    // Syncing stopped while the work waited (sign-out before its wipe): it
    // stays stopped until the next init.
    if (m_closed || m_syncStopped)
        co_return;
    try {
        auto starting = m_queue->startSync();
        co_await std::move(starting);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not restart the podcast queue after ") + work, e);
    }
}

QCoro::Task<void> PodcastAttachmentQueueImpl::parked(QString recordingId, std::function<QCoro::Task<void>()> work)
{
    // Lets the session's parker, if one is set, decide how the work is run for this recording;
    // otherwise the work runs directly. The local copy keeps the callable alive while it runs,
    // even if setRecordingParker() replaces the member meanwhile.
    if (m_parker) {
        const RecordingParker parker = m_parker;
        auto running = parker(recordingId, std::move(work));
        co_await std::move(running);
        co_return;
    }
    auto running = work();
    co_await std::move(running);
}

// The order makes a repeat possible: editor handles are disposed of first, then files are deleted,
// then the inventory rows, and the removal is closed last. A failure while deleting files leaves
// the rows that name them for the next attempt.
QCoro::Task<void> PodcastAttachmentQueueImpl::cleanupRecording(QString recordingId)
{
    auto keep = shared_from_this();
    auto disposing = EditorHandleInvalidator::disposeForRecording(recordingId);
    co_await std::move(disposing);
    auto reading = m_files->getInventory(recordingId);
    const sync::Rows rows = co_await std::move(reading);
    auto listing = m_files->getAssets(recordingId, true);
    const QList<PodcastAsset> assets = co_await std::move(listing);
    // Paths come from both the assets and the inventory, since either may know a file that the
    // other lacks.
    QStringList paths;
    for (const PodcastAsset &asset : assets)
        addOnce(paths, asset.filename());
    for (const sync::Row &row : rows)
        if (!isWorkingCopy(row))
            if (const auto path = inventoryPath(row))
                addOnce(paths, *path);
    for (const QString &path : std::as_const(paths)) {
        auto deleting = m_local->deleteFile(path);
        co_await std::move(deleting);
    }
    deleteWorkingCopies(recordingId);
    // The manifest is named after the recording and is listed in neither source above, so it is
    // removed separately.
    if (isSafeFileId(recordingId)) {
        const QString manifest = QStringLiteral("attachments/") + healedAudioManifestName(recordingId);
        if (QFileInfo(m_local->file(manifest)).exists()) {
            auto deleting = m_local->deleteFile(manifest);
            co_await std::move(deleting);
        }
    }
    const QString owner = m_files->ownerId();
    // Deletes exactly the rows read at the start, by id and owner, so a row added since then is
    // not forgotten without its file being handled.
    for (const sync::Row &row : rows) {
        auto forgetting = m_files->database().execute(
            QStringLiteral("DELETE FROM local_podcast_files WHERE id = ? AND owner_id = ?"), {row.value("id"), owner});
        co_await std::move(forgetting);
    }
    // Comes last: an exception in an earlier step skips it, and the recording keeps the mark set
    // by removeRecordings().
    auto ending = m_files->setEnabled(recordingId, false);
    co_await std::move(ending);
    m_tracker->forgetTag(recordingId);
}

void PodcastAttachmentQueueImpl::deleteWorkingCopies(const QString &recordingId) const
{
    const QString folder = m_root + QStringLiteral("/audio_working_copies");
    if (!QDir(folder).exists())
        return;
    // The underscore ends the id: if sanitising leaves "a1" unchanged, the prefix "a1_" matches
    // "a1_x.wav" but not "a12_x.wav".
    const QString prefix = sanitiseIdForFilename(recordingId) + QLatin1Char('_');
    LocalAudioNormalizer::deleteMatching(
        folder, [&prefix](const QString &name) { return name.startsWith(prefix); }, QStringLiteral("working copy"));
}

// --- Permanent deletion --------------------------------------------------------

QCoro::Task<void> PodcastAttachmentQueueImpl::permanentlyDeleteRecording(QString recordingId)
{
    auto keep = shared_from_this();
    // Marked before waiting for a turn on the chain, so the intent is already recorded if the app
    // stops while earlier operations are still running.
    auto marking = m_files->markDeleting(recordingId);
    co_await std::move(marking);
    // Also done ahead of the chain, so the editor stops producing files for this recording before
    // the purge gets its turn.
    auto stopping = stopDeletionProducers(recordingId);
    co_await std::move(stopping);
    // Unlike a removal, this does not ask unsafe(): the recording is going for good, so files that
    // were never uploaded are discarded too.
    auto op = [this, recordingId]() -> QCoro::Task<void> {
        m_remote->cancelRecordings({recordingId});
        m_queue->stopSyncing();
        std::exception_ptr failure;
        try {
            auto finishing = finishPermanentDeletion(recordingId);
            co_await std::move(finishing);
        } catch (...) {
            failure = std::current_exception();
        }
        // Restarted whether or not the purge succeeded; the caller still gets the purge's own
        // error afterwards.
        auto restarting = restartSyncAfter(QStringLiteral("a deletion"));
        co_await std::move(restarting);
        if (failure)
            std::rethrow_exception(failure);
    };
    auto chained = onChain(op);
    co_await std::move(chained);
}

QCoro::Task<void> PodcastAttachmentQueueImpl::stopDeletionProducers(QString recordingId)
{
    auto keep = shared_from_this();
    // The editor handles go before the saved-files list is cleared, so that an open editor does
    // not add to it afterwards.
    auto disposing = EditorHandleInvalidator::disposeForRecording(recordingId);
    co_await std::move(disposing);
    const PendingSavedFilesClearer clear = m_options.clearPendingSavedFiles;
    auto clearing = clear(recordingId, keep);
    co_await std::move(clearing);
}

// Expects the recording's transfers to be cancelled and syncing stopped, as
// permanentlyDeleteRecording() does before the call.
QCoro::Task<void> PodcastAttachmentQueueImpl::finishPermanentDeletion(QString recordingId)
{
    auto running = parked(recordingId, [this, recordingId]() { return purgePermanentFiles(recordingId); });
    co_await std::move(running);
}

// Collects names from assets, inventory and attachment rows before deleting anything, because the
// later steps remove the records that hold those names. The deletion is marked finished only at
// the end.
QCoro::Task<void> PodcastAttachmentQueueImpl::purgePermanentFiles(QString recordingId)
{
    auto keep = shared_from_this();
    auto listing = m_files->getAssets(recordingId, true);
    const QList<PodcastAsset> assets = co_await std::move(listing);
    auto reading = m_files->getInventory(recordingId);
    const sync::Rows rows = co_await std::move(reading);
    auto attaching = m_files->recordingAttachments(recordingId);
    const sync::Rows attachments = co_await std::move(attaching);

    QStringList paths;
    QStringList fileIds;
    for (const PodcastAsset &asset : assets) {
        addOnce(paths, asset.filename());
        addOnce(fileIds, asset.id);
    }
    for (const sync::Row &row : rows) {
        // The id is taken before the skips below, so working copies and rows that name no file
        // still have their attachments discarded.
        addOnce(fileIds, rowText(row, "id"));
        if (isWorkingCopy(row))
            continue;
        try {
            addOnce(paths, m_files->assetFromInventory(row).filename());
        } catch (const std::exception &e) {
            AppLogger::warning(QStringLiteral("Skipping an inventory row that names no file"), e);
        }
    }
    for (const sync::Row &row : attachments) {
        const QString local = rowText(row, "local_uri");
        // The local name wins and the filename is the fallback: an empty local_uri with filename
        // "attachments/a1.m4a" gives the latter. If both are empty, the row adds no path.
        const QString name = local.isEmpty() ? rowText(row, "filename") : local;
        if (!name.isEmpty())
            addOnce(paths, name);
    }

    // The attachment records go before the files, so the queue is not left with entries for files
    // that have just been deleted.
    auto discarding = m_files->discardAttachments(recordingId, fileIds);
    co_await std::move(discarding);
    for (const QString &path : std::as_const(paths)) {
        auto deleting = m_local->deleteFile(path);
        co_await std::move(deleting);
    }
    VeskRepository vesks(m_files->database());
    auto purging = purgeLocalFilesForRecording(m_files->database(), vesks, m_files->ownerId(), recordingId, m_root);
    co_await std::move(purging);
    deleteWorkingCopies(recordingId);
    // The recording's links to contacts go with it (uploaded as deletions).
    auto unlinking = m_files->database().execute(
        QStringLiteral("DELETE FROM recording_contacts WHERE recording_id = ? AND owner_id = ?"),
        {recordingId, m_files->ownerId()});
    co_await std::move(unlinking);
    // A failure in an earlier step skips this, leaving the mark from markDeleting() in place so
    // the deletion can be run again.
    auto finishing = m_files->finishDeleting(recordingId);
    co_await std::move(finishing);
    m_tracker->forgetTag(recordingId);
}

// --- The wipe check -----------------------------------------------------------------

QCoro::Task<void> PodcastAttachmentQueueImpl::ensureSafeToWipe()
{
    auto op = [this]() -> QCoro::Task<void> {
        auto reading = m_files->getCopies();
        const QHash<QString, PodcastLocalCopy> copies = co_await std::move(reading);
        // Asked again after the proof, which can take a while when remote copies are verified; a
        // change made during that time must still stop the wipe.
        const auto anyPending = [this]() -> QCoro::Task<bool> {
            auto changes = m_files->hasPendingChanges();
            if (co_await std::move(changes))
                co_return true;
            auto unmigrated = m_files->hasUnmigratedUploads();
            if (co_await std::move(unmigrated))
                co_return true;
            auto avatars = m_files->hasPendingAvatarUploads();
            co_return co_await std::move(avatars);
        };
        // These account-wide questions come before the per-recording proof, so pending work is
        // reported without first contacting the remote store.
        auto changes = m_files->hasPendingChanges();
        if (co_await std::move(changes))
            throw LocalCopyRemovalBlocked(false);
        auto uploads = m_files->pendingUploads();
        if (!(co_await std::move(uploads)).isEmpty())
            throw LocalCopyRemovalBlocked(false);
        auto unmigrated = m_files->hasUnmigratedUploads();
        if (co_await std::move(unmigrated))
            throw LocalCopyRemovalBlocked(false);
        auto avatars = m_files->hasPendingAvatarUploads();
        if (co_await std::move(avatars))
            throw LocalCopyRemovalBlocked(false);
        // Includes copies that are switched off, unlike removeAll(), because a wipe would take
        // their leftover files as well.
        QStringList ids = copies.keys();
        ids.sort();
        auto checking = unsafe(ids, true);
        const QStringList blocked = co_await std::move(checking);
        if (blocked.isEmpty()) {
            auto again = anyPending();
            if (!co_await std::move(again))
                co_return;
            throw LocalCopyRemovalBlocked(false);
        }
        auto describing = blockedRemoval(blocked);
        const LocalCopyRemovalBlocked failure = co_await std::move(describing);
        throw failure;
    };
    auto chained = onChain(op);
    co_await std::move(chained);
}

// --- Disk full ---------------------------------------------------------------------

void PodcastAttachmentQueueImpl::scheduleDiskFull(std::optional<QString> recordingId)
{
    // One clean-up at a time: the flag is set here and cleared when the chained work has ended,
    // and calls in between return at once.
    if (m_diskFull)
        return;
    m_diskFull = true;
    // Transfers are cancelled immediately, not on the chain, so they stop filling the disk while
    // the clean-up waits its turn. handleDiskFull() lifts this again.
    m_remote->cancelAll();
    // With a and b missing and c passed in, the clean-up looks at a, b and c; without an id it
    // looks at a and b.
    QSet<QString> recordings = m_missing;
    if (recordingId)
        recordings.insert(*recordingId);
    if (m_diskFullClosed) {
        m_diskFull = false;
        return;
    }
    // The state is passed as parameters, which the coroutine frame owns. Captures would live in
    // this temporary lambda, which is gone once the statement ends, while the coroutine may still
    // be suspended.
    [](std::shared_ptr<PodcastAttachmentQueueImpl> self, QSet<QString> recordings) -> QCoro::Task<void> {
        try {
            // The raw pointer stays valid because self is held by this coroutine until the chained
            // operation has ended.
            auto op = [raw = self.get(), recordings]() { return raw->handleDiskFull(recordings); };
            auto chained = self->onChain(op);
            co_await std::move(chained);
        } catch (const std::exception &e) {
            // Nobody awaits this coroutine, so the error is logged here and the flag below is
            // still cleared.
            AppLogger::warning(QStringLiteral("Disk-full cleanup could not finish"), e);
        }
        self->m_diskFull = false;
    }(shared_from_this(), std::move(recordings));
}

QCoro::Task<void> PodcastAttachmentQueueImpl::handleDiskFull(QSet<QString> recordingIds)
{
    auto keep = shared_from_this();
    QStringList ids(recordingIds.begin(), recordingIds.end());
    ids.sort();
    // Makes no remote checks for legacy rows: recordings with rows at -1 simply count as blocked
    // and are kept.
    auto checking = unsafe(ids, false);
    const QStringList blocked = co_await std::move(checking);
    QStringList removable;
    // Unlike removeAll(), this frees what it can: with a, b and c where only b is unsafe, a and c
    // are removed and the notice reports 1 blocked.
    for (const QString &id : std::as_const(ids))
        if (!blocked.contains(id))
            removable << id;
    // Held back so that the cancellation is lifted and the notice sent even when the removal
    // fails.
    std::exception_ptr failure;
    try {
        if (!removable.isEmpty()) {
            auto removing = removeRecordings(removable, false);
            co_await std::move(removing);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    m_remote->clearCancelAll();
    // Carries whether the removal failed and how many recordings had to stay; nothing is announced
    // once the queue is closed.
    if (!m_closed)
        emit notice(PodcastSyncNotice{failure != nullptr, int(blocked.size())});
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace corvane

/*
 * Keeps a table of attachment rows in step with a watched list and moves the files those rows
 * name. The table is the work queue: applyWatched, saveFile and deleteFile set row states, and a
 * transfer pass reads those states and does the work, so a failed transfer can be picked up again
 * later. Stopping moves m_generation on, and a start or loop pass that began earlier compares its
 * own number after suspending and ends. Archived rows are purged with their files at the end of a
 * pass, unless the list has asked for them again.
 */
#include "platform/sync/file_attachment_queue.h"

#include "corvane/live_guard.h"
#include "platform/sync/sql_context.h"
#include "platform/sync/sync_database.h"

#include <corvane/clock.h>
#include <corvane/error_text.h>

#include <QCoroSignal>
#include <QHash>
#include <QSet>

#include <stdexcept>

namespace corvane::sync {

namespace st = attachment_row_state;

namespace {

// NULL and the empty string both count as unset, the same test archiveMissingLocal makes in SQL.
bool isSet(const Row &row, const char *column)
{
    const QVariant v = row.value(QString::fromLatin1(column));
    return !v.isNull() && !v.toString().isEmpty();
}

} // namespace

// The stores and the database are held as plain pointers, not owned, so they must outlive the
// queue. The watched items and the error handler are optional. The table name is placed into the
// SQL text, since a table cannot be a bound parameter, so it must be a usable SQL identifier.
FileAttachmentQueue::FileAttachmentQueue(Options options) : m_options(std::move(options))
{
    if (!m_options.db || !m_options.local || !m_options.remote || m_options.table.isEmpty())
        throw std::invalid_argument("A file-attachment queue needs a table, a database and both stores");
}

FileAttachmentQueue::~FileAttachmentQueue()
{
    // Ended first, so that a coroutine resuming later finds its watch dead before it touches a
    // member.
    m_alive.end();
    stopSyncing();
}

QCoro::Task<void> FileAttachmentQueue::startSync()
{
    if (m_closed)
        throw std::logic_error("The file-attachment queue is closed");
    stopSyncing();
    // Taken after stopSyncing has moved the number on, so it names this start. Another start, a
    // stop or a close during the awaits below changes m_generation, and this start then gives up.
    const quint64 generation = m_generation;
    const LifeWatch alive = m_alive.watch();
    co_await m_options.local->initialize();
    if (!alive || generation != m_generation)
        co_return; // stopped (or started again) meanwhile
    // Done before the watches begin, so the first pass does not try to upload a file that is no
    // longer there.
    co_await archiveMissingLocal();
    if (!alive || m_closed || generation != m_generation)
        co_return;
    // Set only after the awaits: until then trigger() does nothing. From here on isSyncing() is
    // true, even if the watches are still held back.
    m_syncing = true;
    if (!m_options.db->backgroundWorkHeld()) {
        beginWatching();
        co_return;
    }
    // Held back while the screen's first queries run: the watches and the
    // first pass start once the database lets background work go.
    m_releaseConnection = connect(m_options.db, &SyncDatabase::backgroundWorkReleased, this, [this, generation] {
        // One release is enough. The connection goes first, so a later release cannot set up the
        // watches a second time.
        disconnect(m_releaseConnection);
        if (m_syncing && !m_closed && generation == m_generation)
            beginWatching();
    });
}

void FileAttachmentQueue::beginWatching()
{
    const LiveGuard guard(this);
    if (m_options.watchItems)
        m_itemsSubscription = m_options.watchItems([guard](QList<WatchedAttachment> items) {
            // A list may still arrive after the queue has stopped or gone; it is dropped.
            if (!guard || !guard->m_syncing)
                return;
            // The queue and the list are passed as parameters because those are copied into the
            // coroutine's frame, while captures would die with the temporary lambda. Nothing
            // awaits this task, so it has to catch its own errors.
            [](QPointer<FileAttachmentQueue> q, QList<WatchedAttachment> list) -> QCoro::Task<void> {
                try {
                    co_await q->applyWatched(std::move(list));
                } catch (const std::exception &e) {
                    qWarning().noquote() << "Could not apply watched attachments:" << errorText(e);
                }
            }(guard.get(), std::move(items));
        });
    // Covers the three states that give a pass something to transfer. Synced and archived rows are
    // left out.
    const QString active = QStringLiteral("SELECT id, state FROM %1 WHERE state IN (%2, %3, %4)")
                               .arg(m_options.table)
                               .arg(st::queuedDownload)
                               .arg(st::queuedUpload)
                               .arg(st::queuedDelete);
    m_activeRows = m_options.db->watch(active, {}, m_options.throttle);
    connect(m_activeRows.get(), &QueryWatch::results, this, [this](const Rows &) { trigger(); });
    // A failed transfer that is to be retried leaves its row unchanged, so the periodic pass is
    // what comes back to it without waiting for a table change or a reconnect.
    m_timer = m_options.db->timers().periodic(kPassInterval, [this] { trigger(); });
    m_wasConnected = m_options.db->connected();
    m_statusConnection = connect(m_options.db, &SyncDatabase::statusChanged, this, [this](const SyncStatus &status) {
        // Compared before m_wasConnected is overwritten: only the step from disconnected to
        // connected asks for a pass, not other status changes.
        const bool reconnected = status.connected && !m_wasConnected;
        m_wasConnected = status.connected;
        if (reconnected)
            trigger();
    });
    // Rows left queued by an earlier run are taken up at once.
    trigger();
}

// Can be called repeatedly, and when nothing runs. It does not wait for a pass under way; that
// pass sees the new generation before its next row. close() is the one that waits.
void FileAttachmentQueue::stopSyncing()
{
    ++m_generation;
    m_syncing = false;
    disconnect(m_releaseConnection);
    m_itemsSubscription.reset();
    m_activeRows.reset();
    m_timer.reset();
    if (m_statusConnection)
        disconnect(m_statusConnection);
    m_statusConnection = {};
}

QCoro::Task<void> FileAttachmentQueue::close()
{
    m_closed = true;
    stopSyncing();
    // A pass under way ends at its next row; wait for it.
    if (m_passRunning)
        co_await qCoro(this, &FileAttachmentQueue::passesEnded);
}

void FileAttachmentQueue::trigger()
{
    if (!m_syncing || m_closed)
        return;
    // Requests merge: five triggers during one pass lead to a single further pass, because the
    // running loop finds the flag set once.
    m_passWanted = true;
    if (!m_passRunning)
        loop(LiveGuard(this));
}

// Started by trigger() without being awaited. It sets m_passRunning before its first suspension,
// which keeps a second loop from starting beside it. The guard is tested again after each pass,
// before any member is used.
QCoro::Task<void> FileAttachmentQueue::loop(LiveGuard<FileAttachmentQueue> self)
{
    self->m_passRunning = true;
    while (self.exists() && self->m_passWanted && self->m_syncing && !self->m_closed) {
        // Cleared before the pass, not after, so a trigger that comes in during the pass is kept
        // for the next round.
        self->m_passWanted = false;
        try {
            // The generation is read anew each round, so a loop that survives a stop and a restart
            // runs its next pass for the new start.
            co_await self->pass(self->m_generation);
        } catch (const std::exception &e) {
            qWarning().noquote() << "Attachment pass failed:" << errorText(e);
        }
    }
    if (self.exists()) {
        self->m_passRunning = false;
        emit self->passesEnded();
    }
}

QCoro::Task<void> FileAttachmentQueue::archiveMissingLocal()
{
    const QString select =
        QStringLiteral("SELECT * FROM %1 WHERE state IN (%2, %3) AND local_uri IS NOT NULL AND local_uri != ''")
            .arg(m_options.table)
            .arg(st::synced)
            .arg(st::queuedUpload);
    // Clearing local_uri and has_synced matters: if the item is still watched, applyWatched then
    // finds neither and queues a download, not synced or an upload, so the file is fetched again.
    const QString archive =
        QStringLiteral("UPDATE %1 SET state = %2, local_uri = NULL, has_synced = 0 WHERE id = ?")
            .arg(m_options.table)
            .arg(st::archived);
    const Rows rows = co_await m_options.db->getAll(select);
    for (const Row &row : rows) {
        const QString localUri = row.value(QStringLiteral("local_uri")).toString();
        bool exists = false;
        try {
            exists = co_await m_options.local->fileExists(localUri);
        } catch (const std::exception &) {
            exists = false; // a name the store refuses holds no file
        }
        if (!exists) {
            const QString id = row.value(QStringLiteral("id")).toString();
            co_await m_options.db->execute(archive, id);
        }
    }
}

QCoro::Task<void> FileAttachmentQueue::applyWatched(QList<WatchedAttachment> items)
{
    const QString table = m_options.table;
    const std::function<void(SqlContext &)> work = [table, items](SqlContext &tx) {
        QHash<QString, Row> rows;
        // Read once inside the transaction; all decisions below rest on this picture of the table.
        for (const Row &row : tx.getAll(QStringLiteral("SELECT id, state, has_synced, local_uri FROM ") + table))
            rows.insert(row.value(QStringLiteral("id")).toString(), row);
        QSet<QString> watched;
        for (const WatchedAttachment &item : items) {
            watched.insert(item.id);
            const auto it = rows.constFind(item.id);
            if (it == rows.constEnd()) {
                tx.execute(QStringLiteral("INSERT INTO %1 (id, filename, meta_data, state, timestamp, has_synced) "
                                          "VALUES (?, ?, ?, ?, 0, 0)")
                               .arg(table),
                           {item.id, item.filename, item.metadata, st::queuedDownload});
                continue;
            }
            // A watched row in any other state is left alone, so a changed filename or metadata in
            // the item does not reach it.
            if (it->value(QStringLiteral("state")).toInt() != st::archived)
                continue;
            // Brings an archived row back to where it belongs. With has_synced 1 it becomes
            // synced; with has_synced 0 and a local file, a queued upload; with neither, a queued
            // download.
            const int state = it->value(QStringLiteral("has_synced")).toInt() == 1 ? st::synced
                : isSet(*it, "local_uri")                                          ? st::queuedUpload
                                                                                   : st::queuedDownload;
            tx.execute(QStringLiteral("UPDATE %1 SET state = ? WHERE id = ?").arg(table), {state, item.id});
        }
        for (auto it = rows.constBegin(); it != rows.constEnd(); ++it) {
            if (watched.contains(it.key()))
                continue;
            const int state = it->value(QStringLiteral("state")).toInt();
            if (state == st::archived)
                continue;
            // Own changes stay until they are done; so does a file this device
            // placed itself that the server has not confirmed (an imported
            // recording staged before its row arrives), whose local copy
            // would otherwise be purged with the archived row.
            const bool unconfirmed = it->value(QStringLiteral("has_synced")).toInt() == 0;
            // For example, a synced row with has_synced 0 and a local_uri stays, while the same
            // row with has_synced 1 is archived. A queued download is archived too: nothing of
            // this device's own would be lost.
            const bool pendingOwnChange = unconfirmed
                && (state == st::queuedUpload || state == st::queuedDelete
                    || (state == st::synced && isSet(*it, "local_uri")));
            if (!pendingOwnChange)
                tx.execute(QStringLiteral("UPDATE %1 SET state = ? WHERE id = ?").arg(table),
                           {st::archived, it.key()});
        }
    };
    co_await m_options.db->writeTransaction(work);
}

// Picks the callback for the kind of transfer that failed. Without a handler or that callback the
// answer is true, so the row stays queued and is tried at every later pass.
QCoro::Task<bool> FileAttachmentQueue::handleError(const AttachmentErrorHandler::Callback AttachmentErrorHandler::*which,
                                                   Row row, std::exception_ptr error)
{
    if (!m_options.errorHandler)
        co_return true;
    const auto &callback = (*m_options.errorHandler).*which;
    if (!callback)
        co_return true;
    co_return co_await callback(std::move(row), std::move(error));
}

// Carries out what the row's state asks for and writes the new state only after the file work has
// succeeded, so a failure leaves the row queued. A synced row matches no branch and passes through
// untouched.
QCoro::Task<void> FileAttachmentQueue::transfer(Row row)
{
    const QString id = row.value(QStringLiteral("id")).toString();
    const int state = row.value(QStringLiteral("state")).toInt();
    const QString table = m_options.table;
    SyncDatabase *const db = m_options.db;
    AttachmentLocalStorage *const local = m_options.local;
    AttachmentRemoteStorage *const remote = m_options.remote;
    const LifeWatch alive = m_alive.watch();
    // Set on entering a branch, so that the error path knows which callback to ask.
    const AttachmentErrorHandler::Callback AttachmentErrorHandler::*which = nullptr;
    std::exception_ptr failure;
    try {
        if (state == st::queuedDownload) {
            which = &AttachmentErrorHandler::onDownloadError;
            const QString filename = row.value(QStringLiteral("filename")).toString();
            ByteStream data = co_await remote->downloadFile(row);
            const qint64 bytes = co_await local->saveFile(filename, std::move(data));
            const QString done =
                QStringLiteral("UPDATE %1 SET state = %2, local_uri = ?, has_synced = 1, size = ? WHERE id = ?")
                    .arg(table)
                    .arg(st::synced);
            co_await db->execute(done, filename, bytes, id);
        } else if (state == st::queuedUpload) {
            which = &AttachmentErrorHandler::onUploadError;
            if (!isSet(row, "local_uri"))
                throw std::runtime_error("A queued upload has no local file");
            co_await remote->uploadFile(row);
            const QString done =
                QStringLiteral("UPDATE %1 SET state = %2, has_synced = 1 WHERE id = ?").arg(table).arg(st::synced);
            co_await db->execute(done, id);
        } else if (state == st::queuedDelete) {
            which = &AttachmentErrorHandler::onDeleteError;
            // Remote first, then the local file, then the row: the row remains until both are
            // done, and a retry can start from it. The existence test lets a retry pass over a
            // local file already deleted.
            co_await remote->deleteFile(row);
            const QString localUri = row.value(QStringLiteral("local_uri")).toString();
            if (!localUri.isEmpty() && co_await local->fileExists(localUri))
                co_await local->deleteFile(localUri);
            const QString gone = QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(table);
            co_await db->execute(gone, id);
        }
        co_return;
    } catch (...) {
        // A coroutine cannot await inside a catch handler, so the error is kept and dealt with
        // after it.
        failure = std::current_exception();
    }
    if (!which || !alive)
        co_return;
    const bool retry = co_await handleError(which, row, failure);
    if (!retry) {
        // Only the row as this transfer found it: one that changed meanwhile
        // (a file saved or placed here) is not archived, nor its file purged.
        const QString archive =
            QStringLiteral("UPDATE %1 SET state = %2 WHERE id = ? AND state = ?").arg(table).arg(st::archived);
        // For example, a download (state 0) fails and is not to be retried, but saveFile has
        // meanwhile made the row a queued upload (state 1): the condition matches nothing and the
        // upload stays queued.
        co_await db->execute(archive, id, state);
    }
}

QCoro::Task<void> FileAttachmentQueue::runPass()
{
    // Zero means not tied to the loop. Starting always moves m_generation to at least 1 first, so
    // no loop pass carries 0. Such a pass ignores stopSyncing and ends early only on close or
    // destruction.
    co_await pass(0);
}

QCoro::Task<void> FileAttachmentQueue::pass(quint64 generation)
{
    ++m_passes;
    const QString select = QStringLiteral("SELECT * FROM %1 WHERE state != %2").arg(m_options.table).arg(st::archived);
    const LifeWatch alive = m_alive.watch();
    // A pass of the loop stops with the sync, so that nothing is written into
    // a folder that its owner is emptying.
    const auto stopped = [this, alive, generation] {
        // The watch is tested first, since the members may be gone once it is dead.
        return !alive || m_closed || (generation != 0 && generation != m_generation);
    };
    const Rows rows = co_await m_options.db->getAll(select);
    for (const Row &row : rows) {
        if (stopped())
            co_return;
        try {
            co_await transfer(row);
        } catch (const std::exception &e) {
            // One row's failure does not keep the rest of the pass from running.
            qWarning().noquote() << "Attachment transfer failed:" << errorText(e);
        }
    }
    if (!stopped())
        co_await deleteArchived();
}

// Takes at most kArchivedPerPass rows, newest timestamp first; any others wait for a later pass.
// Each row is checked again just before its file goes, because the list read at the start ages
// during the awaits.
QCoro::Task<void> FileAttachmentQueue::deleteArchived()
{
    const QString select = QStringLiteral("SELECT * FROM %1 WHERE state = %2 ORDER BY timestamp DESC LIMIT %3")
                               .arg(m_options.table)
                               .arg(st::archived)
                               .arg(kArchivedPerPass);
    // A row asked for again meanwhile (the watched list came back with it)
    // is no longer archived: neither it nor its file goes.
    const QString still = QStringLiteral("SELECT 1 FROM %1 WHERE id = ? AND state = %2").arg(m_options.table).arg(st::archived);
    const QString remove = QStringLiteral("DELETE FROM %1 WHERE id = ? AND state = %2").arg(m_options.table).arg(st::archived);
    const LifeWatch alive = m_alive.watch();
    const Rows rows = co_await m_options.db->getAll(select);
    for (const Row &row : rows) {
        if (!alive)
            co_return;
        const QString id = row.value(QStringLiteral("id")).toString();
        const std::optional<Row> archived = co_await m_options.db->getOptional(still, id);
        if (!alive)
            co_return;
        if (!archived)
            continue;
        const QString localUri = row.value(QStringLiteral("local_uri")).toString();
        if (!localUri.isEmpty()) {
            try {
                co_await m_options.local->deleteFile(localUri);
            } catch (const std::exception &e) {
                // The row is removed even when its file could not be deleted, so that file is not
                // tried again through this row.
                qWarning().noquote() << "Could not delete archived attachment" << localUri << ":" << errorText(e);
            }
        }
        // The state is tested once more in the statement itself, since the row may have been
        // brought back while the file was being deleted.
        co_await m_options.db->execute(remove, id);
    }
}

QCoro::Task<Row> FileAttachmentQueue::saveFile(ByteStream data, QString extension, QString id, QString mediaType,
                                               QString metadata, UpdateHook updateHook, QString filename)
{
    // For example, id "a1" with extension "m4a" gives "a1.m4a". The same name serves as filename
    // and local_uri.
    const QString name = filename.isEmpty() ? id + QLatin1Char('.') + extension : filename;
    // The bytes are written before the row, so a pass cannot find a queued upload whose file is
    // still incomplete.
    const qint64 bytes = co_await m_options.local->saveFile(name, std::move(data));
    Row row;
    row.insert(QStringLiteral("id"), id);
    row.insert(QStringLiteral("filename"), name);
    row.insert(QStringLiteral("local_uri"), name);
    row.insert(QStringLiteral("size"), bytes);
    row.insert(QStringLiteral("timestamp"), 0);
    row.insert(QStringLiteral("has_synced"), 0);
    row.insert(QStringLiteral("state"), st::queuedUpload);
    row.insert(QStringLiteral("media_type"), mediaType);
    row.insert(QStringLiteral("meta_data"), metadata);
    const QString table = m_options.table;
    const std::function<void(SqlContext &)> work = [table, row, updateHook](SqlContext &tx) {
        // The hook runs before the row is written; if it throws, the row is not written.
        if (updateHook)
            updateHook(tx, row);
        // Replaces a row with the same id, so saving again puts it back to an unconfirmed queued
        // upload whatever state it had.
        tx.execute(QStringLiteral("INSERT OR REPLACE INTO %1 (id, filename, local_uri, size, timestamp, has_synced, "
                                  "state, media_type, meta_data) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                       .arg(table),
                   {row.value("id"), row.value("filename"), row.value("local_uri"), row.value("size"),
                    row.value("timestamp"), row.value("has_synced"), row.value("state"), row.value("media_type"),
                    row.value("meta_data")});
    };
    co_await m_options.db->writeTransaction(work);
    co_return row;
}

// Only marks the row; a later pass deletes the remote file, the local file and the row. The hook
// sees the row as it was before, while the caller gets it with the new state.
QCoro::Task<Row> FileAttachmentQueue::deleteFile(QString id, UpdateHook updateHook)
{
    const QString table = m_options.table;
    std::optional<Row> result;
    const std::function<void(SqlContext &)> work = [table, id, updateHook, &result](SqlContext &tx) {
        auto row = tx.getOptional(QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(table), {id});
        if (!row)
            throw SyncError(("No attachment row " + id).toStdString());
        if (updateHook)
            updateHook(tx, *row);
        // With has_synced 0 applyWatched treats the delete as this device's own pending change and
        // does not archive the row when its item leaves the watched list.
        tx.execute(QStringLiteral("UPDATE %1 SET state = ?, has_synced = 0 WHERE id = ?").arg(table),
                   {st::queuedDelete, id});
        row->insert(QStringLiteral("state"), st::queuedDelete);
        row->insert(QStringLiteral("has_synced"), 0);
        result = *row;
    };
    co_await m_options.db->writeTransaction(work);
    co_return *result;
}

} // namespace corvane::sync

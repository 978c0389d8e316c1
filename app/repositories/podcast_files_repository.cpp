/*
 * Keeps track, for one owner, of which podcast files are wanted, which are held locally and which
 * are still missing from the remote store. Rows of podcast_sync_intent say whether a podcast is
 * wanted, being cleaned up or being deleted; local_podcast_files is the inventory of local files;
 * podcast_attachments holds the transfer state. requiredFrom combines the three into the list of
 * files to watch, and getCopies sums them up per podcast. A deletion starts with markDeleting and
 * stays pending until finishDeleting drops the intent row together with the data.
 */
#include "app/repositories/podcast_files_repository.h"

#include "app/models/attachment_state.h"
#include "app/models/record_time.h"
#include "app/services/app_logger.h"
#include "platform/sync/sync_database.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace corvane {

namespace {

// The owner named in an attachment row's metadata; NULL for rows whose
// metadata is not JSON, which then belong to nobody.
const QString kAttachmentOwner =
    QStringLiteral("(CASE WHEN json_valid(meta_data) THEN json_extract(meta_data, '$.owner') END)");
// The recording named in the same metadata. The json_valid test matters because json_extract
// raises an error on malformed JSON, and one bad row would then fail the whole statement.
const QString kAttachmentRecording =
    QStringLiteral("(CASE WHEN json_valid(meta_data) THEN json_extract(meta_data, '$.recording') END)");

// Queued local changes: the `data` of each ps_crud entry is {op, type, id, data}.
const QString kCrudType = QStringLiteral("json_extract(c.data, '$.type')");

// Gives one row per recording and vesk, so a recording with two vesks appears twice with its own
// columns repeated, and one without vesks appears once with NULLs. assetsFromRows depends on the
// order, which puts the oldest vesk first and breaks ties by id. The two counts are not used in
// the mapping: they make the live query read those tables, so that a change to the inventory or
// the extra assets runs it again.
const QString kAssetQuery = QStringLiteral(
    "SELECT r.id AS recording_id, r.owner_id, r.veskproj_file_id, r.working_state_file_id, r.named_states_file_id, "
    "r.arrangement_state_file_id, r.detector_state_file_id, r.transcript_file_id, e.id AS vesk_id, e.audio_key, "
    "e.audio_ext, e.units_file_id, i.enabled, i.cleanup_pending, i.delete_pending, "
    "(SELECT COUNT(*) FROM local_podcast_files) AS inventory_version, "
    "(SELECT COUNT(*) FROM podcast_extra_assets) AS extra_version "
    "FROM recordings r "
    "LEFT JOIN vesks e ON e.recording_id = r.id AND e.owner_id = r.owner_id "
    "LEFT JOIN podcast_sync_intent i ON i.id = r.id AND i.owner_id = r.owner_id "
    "WHERE r.owner_id = ? ORDER BY r.id, e.created_at, e.id");

// Assets by file id in first-seen order; a later one replaces an earlier one
// in its place.
class AssetMap {
public:
    // Putting a, b and then a again gives a, b, with the newer a in the first place.
    void put(const PodcastAsset &asset)
    {
        const auto it = m_index.constFind(asset.id);
        if (it != m_index.cend()) {
            m_assets[*it] = asset;
            return;
        }
        // The size before the append is the position the asset is about to take, so the index must
        // be filled first.
        m_index.insert(asset.id, m_assets.size());
        m_assets << asset;
    }
    bool contains(const QString &id) const { return m_index.contains(id); }
    const QList<PodcastAsset> &values() const { return m_assets; }

private:
    QList<PodcastAsset> m_assets;
    // File id to position in m_assets. Positions stay valid because nothing is ever removed.
    QHash<QString, qsizetype> m_index;
};

// False for NULL and for a missing column, so a recording that the LEFT JOIN found no intent for
// reads as neither enabled nor pending.
bool isOne(const sync::Row &row, const char *column)
{
    const QVariant v = row.value(QString::fromLatin1(column));
    return !v.isNull() && v.toLongLong() == 1;
}

// A missing column and NULL both give none, but an empty string is returned as a value; callers
// that need a usable id must test for it.
std::optional<QString> optionalRowText(const sync::Row &row, const char *column)
{
    const QVariant v = row.value(QString::fromLatin1(column));
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

QStringList ids(const sync::Rows &rows)
{
    QStringList out;
    for (const auto &row : rows)
        out << row.value(QStringLiteral("id")).toString();
    return out;
}

void warnUnsafe(const QString &what, const QString &value)
{
    AppLogger::warning(QStringLiteral("Ignoring a file with an unsafe ") + what + QStringLiteral(": ") + value);
}

} // namespace

PodcastFilesRepository::PodcastFilesRepository(sync::SyncDatabase &db, QString ownerId)
    : m_db(db), m_ownerId(std::move(ownerId))
{
}

PodcastFilesRepository::~PodcastFilesRepository() = default;

// --- Sync intents -------------------------------------------------------

QCoro::Task<bool> PodcastFilesRepository::isEnabled(QString recordingId) const
{
    const auto row = co_await m_db.getOptional(
        QStringLiteral("SELECT enabled, cleanup_pending FROM podcast_sync_intent WHERE id = ? AND owner_id = ?"),
        recordingId, m_ownerId);
    if (!row)
        co_return false;
    // Stricter than testing for 1: a NULL cleanup_pending also makes the podcast count as not
    // enabled. Only an explicit 0 passes.
    const QVariant cleanup = row->value(QStringLiteral("cleanup_pending"));
    co_return isOne(*row, "enabled") && !cleanup.isNull() && cleanup.toLongLong() == 0;
}

// REPLACE writes a new row, so the columns not named here return to their defaults. That drops an
// earlier download error, its retry time and a pending deletion along with the old switch.
QCoro::Task<void> PodcastFilesRepository::setEnabled(QString recordingId, bool enabled, bool cleanupPending)
{
    const QVariantList params{recordingId, m_ownerId, enabled ? 1 : 0, cleanupPending ? 1 : 0};
    co_await m_db.execute(QStringLiteral("INSERT OR REPLACE INTO podcast_sync_intent (id, owner_id, enabled, "
                                         "cleanup_pending) VALUES (?, ?, ?, ?)"),
                          params);
}

// Also replaces the whole row. With enabled and cleanup_pending at 0, the podcast leaves the
// wanted files and pendingCleanup, and is listed by pendingDeletions alone.
QCoro::Task<void> PodcastFilesRepository::markDeleting(QString recordingId)
{
    co_await m_db.execute(QStringLiteral("INSERT OR REPLACE INTO podcast_sync_intent (id, owner_id, enabled, "
                                         "cleanup_pending, delete_pending) VALUES (?, ?, 0, 0, 1)"),
                          recordingId, m_ownerId);
}

// requiredFrom asks this to let go of unsent files whose podcast is going away.
QCoro::Task<bool> PodcastFilesRepository::isDeleting(QString recordingId) const
{
    const auto row = co_await m_db.getOptional(
        QStringLiteral("SELECT id FROM podcast_sync_intent WHERE id = ? AND owner_id = ? AND delete_pending = 1"),
        recordingId, m_ownerId);
    co_return row.has_value();
}

QCoro::Task<QStringList> PodcastFilesRepository::pendingCleanup() const
{
    const sync::Rows rows = co_await m_db.getAll(
        QStringLiteral("SELECT id FROM podcast_sync_intent WHERE owner_id = ? AND cleanup_pending = 1"), m_ownerId);
    co_return ids(rows);
}

// The flag is stored in the database, so a deletion that was interrupted is listed again until
// finishDeleting succeeds.
QCoro::Task<QStringList> PodcastFilesRepository::pendingDeletions() const
{
    const sync::Rows rows = co_await m_db.getAll(
        QStringLiteral("SELECT id FROM podcast_sync_intent WHERE owner_id = ? AND delete_pending = 1"), m_ownerId);
    co_return ids(rows);
}

// Switches sync on for recordings created at or after the cutoff that have no intent row yet. OR
// IGNORE leaves an existing row as it is, so a podcast that was switched off or marked for
// deletion is not switched on again.
QCoro::Task<void> PodcastFilesRepository::adoptNewArrivals(QDateTime cutoff)
{
    const QVariantList params{m_ownerId, utcIsoTimestamp(cutoff)};
    // julianday compares moments rather than text, so 12:00+02:00 equals a cutoff of 10:00Z and is
    // adopted. A created_at that SQLite cannot parse gives NULL, and the recording is skipped.
    co_await m_db.execute(
        QStringLiteral("INSERT OR IGNORE INTO podcast_sync_intent (id, owner_id, enabled, cleanup_pending) "
                       "SELECT id, owner_id, 1, 0 FROM recordings WHERE owner_id = ? AND deleted_at IS NULL "
                       "AND julianday(created_at) >= julianday(?)"),
        params);
}

// Selects just the id and creation time and asks for distinct values, so that an edit such as a
// new title does not count as an arrival.
std::unique_ptr<LiveSignal> PodcastFilesRepository::watchArrivals() const
{
    return makeLiveQuery<sync::Rows>(
        m_db.watch(QStringLiteral("SELECT id, created_at FROM recordings WHERE owner_id = ?"), {m_ownerId}),
        [](const sync::Rows &rows) { return rows; }, true);
}

// No intent row and a NULL error both give none, so the result cannot tell an unknown podcast from
// one without a failure.
QCoro::Task<std::optional<QString>> PodcastFilesRepository::downloadError(QString recordingId) const
{
    const auto row = co_await m_db.getOptional(
        QStringLiteral("SELECT download_error FROM podcast_sync_intent WHERE id = ? AND owner_id = ?"), recordingId,
        m_ownerId);
    if (!row)
        co_return std::nullopt;
    co_return optionalRowText(*row, "download_error");
}

QCoro::Task<bool> PodcastFilesRepository::hasDownloadFailure(QString recordingId) const
{
    const auto error = co_await downloadError(recordingId);
    co_return error.has_value();
}

// All three columns have to go together. If download_missing_since stayed, the next
// noteMissingRemote would measure from the old first miss and could report a final failure at
// once.
QCoro::Task<void> PodcastFilesRepository::clearDownloadErrors(QString recordingId)
{
    co_await m_db.execute(QStringLiteral("UPDATE podcast_sync_intent SET download_error = NULL, "
                                         "download_missing_since = NULL, download_retry_at = NULL "
                                         "WHERE id = ? AND owner_id = ?"),
                          recordingId, m_ownerId);
}

// Records that a wanted file was not found remotely, and returns true once the podcast has been
// missing for so long that the failure is final. The first miss is stored as the start and later
// misses are measured from it. A first miss at 1000 followed by one at 5000 makes 4000 ms, which
// is final if missingRemoteTerminalMs is 4000 or less.
QCoro::Task<bool> PodcastFilesRepository::noteMissingRemote(QString recordingId, QDateTime now)
{
    // The work returns nothing, so the outcome leaves the transaction through this flag. It is
    // shared because std::function copies the lambda, and each copy must write to the same value.
    auto terminal = std::make_shared<bool>(false);
    const qint64 nowMs = now.toMSecsSinceEpoch();
    const QString owner = m_ownerId;
    const std::function<void(sync::SqlContext &)> work = [=](sync::SqlContext &tx) {
        const auto row = tx.getOptional(QStringLiteral("SELECT download_error, download_missing_since FROM "
                                                       "podcast_sync_intent WHERE id = ? AND owner_id = ? AND enabled = 1"),
                                        {recordingId, owner});
        // An unknown or switched-off podcast is left untouched, and the result stays false.
        if (!row)
            return;
        // The failure is already final; returning here keeps the stored times as they are.
        if (optionalRowText(*row, "download_error")) {
            *terminal = true;
            return;
        }
        const QVariant sinceValue = row->value(QStringLiteral("download_missing_since"));
        // Keeps the time of the first miss when there is one. Taking the current time on each call
        // would restart the wait, and the failure would never become final.
        const qint64 since = sinceValue.isNull() ? nowMs : sinceValue.toLongLong();
        const bool done = nowMs - since >= missingRemoteTerminalMs;
        // Writes either an error or a retry time, not both: a final failure clears the retry, and
        // any other miss sets one missingRemoteRetryMs from now.
        tx.execute(QStringLiteral("UPDATE podcast_sync_intent SET download_missing_since = ?, download_error = ?, "
                                  "download_retry_at = ? WHERE id = ? AND owner_id = ?"),
                   {since, done ? QVariant(QString::fromLatin1(missingRemoteError)) : QVariant(),
                    done ? QVariant() : QVariant(nowMs + missingRemoteRetryMs), recordingId, owner});
        *terminal = done;
    };
    co_await m_db.writeTransaction(work);
    co_return *terminal;
}

QCoro::Task<std::optional<QDateTime>> PodcastFilesRepository::nextDownloadRetry() const
{
    const auto row = co_await m_db.getOptional(
        QStringLiteral("SELECT MIN(download_retry_at) AS due FROM podcast_sync_intent WHERE owner_id = ? AND "
                       "enabled = 1 AND download_error IS NULL AND download_retry_at IS NOT NULL"),
        m_ownerId);
    // MIN without GROUP BY returns one row even if nothing matches, with NULL in it, so the value
    // needs its own test. The time found may already be past.
    if (!row || row->value(QStringLiteral("due")).isNull())
        co_return std::nullopt;
    co_return QDateTime::fromMSecsSinceEpoch(row->value(QStringLiteral("due")).toLongLong()).toLocalTime();
}

// Clears the retry time but keeps download_missing_since, so the wait towards a final failure goes
// on counting from the first miss.
QCoro::Task<void> PodcastFilesRepository::releaseDueDownloadRetries(QDateTime now)
{
    const QVariantList params{m_ownerId, now.toMSecsSinceEpoch()};
    co_await m_db.execute(QStringLiteral("UPDATE podcast_sync_intent SET download_retry_at = NULL WHERE owner_id = ? "
                                         "AND download_retry_at IS NOT NULL AND download_retry_at <= ?"),
                          params);
}

QCoro::Task<QSet<QString>> PodcastFilesRepository::heldDownloads(QDateTime now) const
{
    // The comparison is the counterpart of the one in releaseDueDownloadRetries: a retry set for
    // 500 is held at 499, and at 500 it is released. A NULL retry time does not satisfy the
    // comparison, so without an error the podcast is not held.
    const QVariantList params{m_ownerId, now.toMSecsSinceEpoch()};
    const sync::Rows rows = co_await m_db.getAll(
        QStringLiteral("SELECT id FROM podcast_sync_intent WHERE owner_id = ? AND enabled = 1 AND "
                       "(download_error IS NOT NULL OR download_retry_at > ?)"),
        params);
    const QStringList list = ids(rows);
    co_return QSet<QString>(list.begin(), list.end());
}

// --- Inventory and extra assets ------------------------------------------

void PodcastFilesRepository::recordFile(sync::SqlContext &tx, const PodcastAsset &asset, qint64 bytes,
                                        bool remoteSafe) const
{
    // Refused on writing because assetFromInventory would refuse the same row on reading, and
    // plainAssets would then leave the file out.
    if (!asset.hasSafeName())
        throw UnsafeFileName(QStringLiteral("Cannot record a file with an unsafe name: ") + asset.id);
    // remote_safe can only rise: with 1 stored and false passed, MAX(0, 1) keeps 1, and a file
    // seen for the first time starts from COALESCE's 0. The old value must be read inside the
    // statement, since REPLACE discards the old row. upload_error is not named, so recording a
    // file again clears it. The id and owner are bound a second time for the subquery.
    tx.execute(QStringLiteral("INSERT OR REPLACE INTO local_podcast_files (id, owner_id, recording_id, kind, "
                              "extension, bytes, remote_safe) VALUES (?, ?, ?, ?, ?, ?, MAX(?, COALESCE((SELECT "
                              "remote_safe FROM local_podcast_files WHERE id = ? AND owner_id = ?), 0)))"),
               {asset.id, m_ownerId, asset.recordingId ? QVariant(*asset.recordingId) : QVariant(),
                podcastAssetKindName(asset.kind), asset.extension, bytes, remoteSafe ? 1 : 0, asset.id, m_ownerId});
}

// Wraps the other overload in its own transaction; that one takes the context so it can also be
// part of a larger transaction. The work calls back through the repository, which must therefore
// stay alive until the await finishes.
QCoro::Task<void> PodcastFilesRepository::recordFile(PodcastAsset asset, qint64 bytes, bool remoteSafe)
{
    const PodcastFilesRepository *self = this;
    const std::function<void(sync::SqlContext &)> work = [self, asset, bytes, remoteSafe](sync::SqlContext &tx) {
        self->recordFile(tx, asset, bytes, remoteSafe);
    };
    co_await m_db.writeTransaction(work);
}

QCoro::Task<void> PodcastFilesRepository::forgetFile(QString fileId)
{
    co_await m_db.execute(QStringLiteral("DELETE FROM local_podcast_files WHERE id = ? AND owner_id = ?"), fileId,
                          m_ownerId);
}

QCoro::Task<sync::Rows> PodcastFilesRepository::getInventory(std::optional<QString> recordingId) const
{
    // The condition and its value are added together, which keeps the placeholders and parameters
    // in step. Without a recording id the owner's whole inventory is returned.
    QString sql = QStringLiteral("SELECT * FROM local_podcast_files WHERE owner_id = ?");
    QVariantList params{m_ownerId};
    if (recordingId) {
        sql += QStringLiteral(" AND recording_id = ?");
        params << *recordingId;
    }
    co_return co_await m_db.getAll(sql, params);
}

// Also used for rows of podcast_extra_assets, which plainAssets passes in, so both tables need
// these columns. The owner is taken from the repository, as the queries feeding this have already
// filtered by it.
PodcastAsset PodcastFilesRepository::assetFromInventory(const sync::Row &row) const
{
    PodcastAsset asset;
    asset.id = row.value(QStringLiteral("id")).toString();
    asset.ownerId = m_ownerId;
    asset.recordingId = optionalRowText(row, "recording_id");
    asset.kind = podcastAssetKindFromName(row.value(QStringLiteral("kind")).toString());
    asset.extension = row.value(QStringLiteral("extension")).toString();
    if (!asset.hasSafeName())
        throw UnsafeFileName(QStringLiteral("Inventory row names an unsafe file: ") + asset.id);
    return asset;
}

// From here on the file no longer makes its podcast unsafe in getCopies, nor is it kept by the
// inventory pass in requiredFrom. A file without an inventory row is ignored.
QCoro::Task<void> PodcastFilesRepository::markUploaded(QString fileId)
{
    co_await m_db.execute(QStringLiteral("UPDATE local_podcast_files SET remote_safe = 1 WHERE id = ? AND owner_id = ?"),
                          fileId, m_ownerId);
}

// Being too large is the one upload error written here. It stays until clearUploadErrors runs or
// the file is recorded again.
QCoro::Task<void> PodcastFilesRepository::setUploadError(QString fileId)
{
    const QVariantList params{QString::fromLatin1(tooLargeError), fileId, m_ownerId};
    co_await m_db.execute(
        QStringLiteral("UPDATE local_podcast_files SET upload_error = ? WHERE id = ? AND owner_id = ?"), params);
}

QCoro::Task<std::optional<QString>> PodcastFilesRepository::uploadError(QString fileId) const
{
    const auto row = co_await m_db.getOptional(
        QStringLiteral("SELECT upload_error FROM local_podcast_files WHERE id = ? AND owner_id = ?"), fileId, m_ownerId);
    if (!row)
        co_return std::nullopt;
    co_return optionalRowText(*row, "upload_error");
}

// One failed file is enough to report the podcast, hence LIMIT 1.
QCoro::Task<bool> PodcastFilesRepository::hasUploadFailure(QString recordingId) const
{
    const auto row = co_await m_db.getOptional(
        QStringLiteral("SELECT id FROM local_podcast_files WHERE owner_id = ? AND recording_id = ? AND "
                       "upload_error IS NOT NULL LIMIT 1"),
        m_ownerId, recordingId);
    co_return row.has_value();
}

QCoro::Task<void> PodcastFilesRepository::clearUploadErrors(QString recordingId)
{
    co_await m_db.execute(
        QStringLiteral("UPDATE local_podcast_files SET upload_error = NULL WHERE owner_id = ? AND recording_id = ?"),
        m_ownerId, recordingId);
}

QCoro::Task<QList<PodcastAsset>> PodcastFilesRepository::getExtraAssets() const
{
    const sync::Rows rows =
        co_await m_db.getAll(QStringLiteral("SELECT * FROM podcast_extra_assets WHERE owner_id = ?"), m_ownerId);
    co_return plainAssets(rows);
}

QCoro::Task<bool> PodcastFilesRepository::migrationComplete() const
{
    // The row uses the owner id as its own id, giving one row per account, so the same value is
    // bound twice.
    const auto row = co_await m_db.getOptional(
        QStringLiteral("SELECT complete FROM local_sync_migration WHERE id = ? AND owner_id = ?"), m_ownerId,
        m_ownerId);
    co_return row && isOne(*row, "complete");
}

QCoro::Task<void> PodcastFilesRepository::completeMigration()
{
    co_await m_db.execute(
        QStringLiteral("INSERT OR REPLACE INTO local_sync_migration(id, owner_id, complete) VALUES (?, ?, 1)"),
        m_ownerId, m_ownerId);
}

// Skips a row with an unsafe name and logs it, so that one bad row does not hide the others. Other
// exceptions still reach the caller.
QList<PodcastAsset> PodcastFilesRepository::plainAssets(const sync::Rows &rows) const
{
    QList<PodcastAsset> out;
    for (const auto &row : rows) {
        try {
            out << assetFromInventory(row);
        } catch (const UnsafeFileName &e) {
            AppLogger::warning(QStringLiteral("Ignoring a local file row"), LogText(e));
        }
    }
    return out;
}

// --- Required assets and summaries ----------------------------------------

QList<PodcastAsset> PodcastFilesRepository::assetsFromRows(const sync::Rows &rows, bool allReferences,
                                                           bool wantedOnly) const
{
    // The recording's columns repeat on each of its rows, so seen marks its first row and the
    // project and transcript files are added there once. Take a recording with vesks A and B.
    // Without a project file it needs just A's audio and the transcript; with one it needs the
    // audio and units files of both, the project files and the transcript. allReferences gives the
    // second result even without a project file.
    AssetMap map;
    QSet<QString> seen;
    for (const auto &row : rows) {
        // The intent columns are the same on all rows of a recording, so this drops a recording as
        // a whole and cannot shift which vesk counts as its first.
        if (wantedOnly
            && (!isOne(row, "enabled") || isOne(row, "cleanup_pending") || isOne(row, "delete_pending")))
            continue;
        const QString recordingId = row.value(QStringLiteral("recording_id")).toString();
        // Means the oldest vesk, but only because kAssetQuery sorts by created_at within a
        // recording.
        const bool first = !seen.contains(recordingId);
        seen.insert(recordingId);
        const bool hasProject = optionalRowText(row, "veskproj_file_id").has_value();
        // An absent or empty id simply means there is no such file. An unsafe id or extension is
        // logged and skipped before an asset is made from it, so the recording's other files are
        // still listed.
        const auto add = [&](const std::optional<QString> &id, PodcastAssetKind kind, const QString &extension) {
            if (!id || id->isEmpty())
                return;
            if (!isSafeFileId(*id)) {
                warnUnsafe(QStringLiteral("id"), *id);
                return;
            }
            if (!isSafeFileExtension(extension)) {
                warnUnsafe(QStringLiteral("extension"), extension);
                return;
            }
            map.put(PodcastAsset{*id, m_ownerId, recordingId, kind, extension});
        };
        // The oldest vesk's audio is needed by itself; audio from later vesks matters once a
        // project file can refer to it.
        const auto audioKey = optionalRowText(row, "audio_key");
        if (audioKey && (first || hasProject || allReferences))
            add(PodcastAsset::audioId(*audioKey), PodcastAssetKind::audio,
                PodcastAsset::audioExtension(audioKey, optionalRowText(row, "audio_ext")));
        if (hasProject || allReferences)
            add(optionalRowText(row, "units_file_id"), PodcastAssetKind::units, QStringLiteral("bin"));
        if (first) {
            if (hasProject || allReferences)
                for (const char *column : {"veskproj_file_id", "working_state_file_id", "named_states_file_id",
                                           "arrangement_state_file_id", "detector_state_file_id"})
                    add(optionalRowText(row, column), PodcastAssetKind::project, QStringLiteral("bin"));
            // Outside the project test, because a transcript is needed with or without a project
            // file.
            add(optionalRowText(row, "transcript_file_id"), PodcastAssetKind::transcript, QStringLiteral("json"));
        }
    }
    return map.values();
}

QCoro::Task<sync::Rows> PodcastFilesRepository::assetRows() const
{
    co_return co_await m_db.getAll(kAssetQuery, m_ownerId);
}

// Looks at no intents, so files of switched-off podcasts are included; requiredFrom is the
// filtered counterpart.
QCoro::Task<QList<PodcastAsset>> PodcastFilesRepository::getAssets(std::optional<QString> recordingId,
                                                                  bool allReferences) const
{
    const sync::Rows rows = co_await assetRows();
    AssetMap map;
    for (const auto &asset : assetsFromRows(rows, allReferences, false))
        map.put(asset);
    const QList<PodcastAsset> extras = co_await getExtraAssets();
    // Extras go in last, so an extra with the same file id replaces the asset derived from the
    // recording but keeps its place.
    for (const auto &asset : extras)
        map.put(asset);
    QList<PodcastAsset> out;
    // Filtering comes at the end because both sources cover the whole account. An asset without a
    // recording passes only when no recording was asked for.
    for (const auto &asset : map.values())
        if (!recordingId || asset.recordingId == recordingId)
            out << asset;
    co_return out;
}

// Collects files from three sources: those of wanted podcasts, the extra assets of enabled
// podcasts, and local files not yet proven remote that still have an attachment row.
QCoro::Task<QList<PodcastAsset>> PodcastFilesRepository::requiredFrom(sync::Rows rows) const
{
    AssetMap map;
    for (const auto &asset : assetsFromRows(rows, false, true))
        map.put(asset);
    const QList<PodcastAsset> extras = co_await getExtraAssets();
    for (const auto &asset : extras) {
        // Without a recording there is no intent to check. In watchRequired the exception arrives
        // as an error from the live query, and no list is emitted for that result.
        if (!asset.recordingId)
            throw std::invalid_argument("Extra asset without a recording: " + asset.id.toStdString());
        if (co_await isEnabled(*asset.recordingId))
            map.put(asset);
    }
    // Files not yet proven on the remote store stay watched while they have an
    // attachment row, even once their podcast is no longer wanted, so a
    // pending upload is never archived.
    const sync::Rows inventory = co_await getInventory();
    for (const auto &row : inventory) {
        // Working copies are left out of the remote check here, as they are in getCopies and
        // hasUnsafeAccountData.
        if (row.value(QStringLiteral("kind")).toString() == podcastAssetKindName(PodcastAssetKind::workingCopy))
            continue;
        if (isOne(row, "remote_safe"))
            continue;
        // Passing a list of one row reuses the handling of unsafe names in plainAssets: an empty
        // result means the row was skipped.
        const QList<PodcastAsset> found = plainAssets({row});
        if (found.isEmpty())
            continue;
        const PodcastAsset &asset = found.first();
        // A podcast that is being deleted must not have its unsent files kept alive by this pass.
        if (asset.recordingId && co_await isDeleting(*asset.recordingId))
            continue;
        // getAttachment gives none for a row of another owner. The contains test keeps the asset
        // from the first two passes, rather than replacing it with the inventory's version.
        const auto attachment = co_await getAttachment(asset.id);
        if (attachment && !map.contains(asset.id))
            map.put(asset);
    }
    co_return map.values();
}

std::unique_ptr<LiveQuery<QList<PodcastAsset>>> PodcastFilesRepository::watchRequired() const
{
    // The mapper runs further queries, so it cannot go through makeLiveQuery, whose map is
    // synchronous. It holds a plain pointer to the repository, which must outlive the live query
    // and a mapping still under way.
    const PodcastFilesRepository *self = this;
    return std::make_unique<LiveQuery<QList<PodcastAsset>>>(
        m_db.watch(kAssetQuery, {m_ownerId}),
        [self](sync::Rows rows) -> QCoro::Task<QList<PodcastAsset>> { return self->requiredFrom(std::move(rows)); });
}

// Produces one entry per intent row, so a podcast without an intent is absent from the result.
// With four assets of which three are in the inventory, requiredCount is 4 and presentCount is 3.
QCoro::Task<QHash<QString, PodcastLocalCopy>> PodcastFilesRepository::getCopies() const
{
    const QList<PodcastAsset> assets = co_await getAssets();
    const sync::Rows inventoryRows = co_await getInventory();
    const sync::Rows intents =
        co_await m_db.getAll(QStringLiteral("SELECT * FROM podcast_sync_intent WHERE owner_id = ?"), m_ownerId);
    const QSet<QString> pending = co_await pendingRecordingChanges();

    QSet<QString> inventoryIds;
    for (const auto &row : inventoryRows)
        inventoryIds.insert(row.value(QStringLiteral("id")).toString());

    QHash<QString, PodcastLocalCopy> out;
    for (const auto &intent : intents) {
        PodcastLocalCopy copy;
        copy.recordingId = intent.value(QStringLiteral("id")).toString();
        for (const auto &asset : assets) {
            if (asset.recordingId != copy.recordingId)
                continue;
            ++copy.requiredCount;
            if (inventoryIds.contains(asset.id))
                ++copy.presentCount;
        }
        // Either reason is enough to set unsafe: an unsent change to the recording or its vesks,
        // or a file below that is not proven remote. The loop can only set the flag, so it does
        // not undo this line.
        copy.unsafe = pending.contains(copy.recordingId);
        for (const auto &file : inventoryRows) {
            if (file.value(QStringLiteral("recording_id")).toString() != copy.recordingId)
                continue;
            // Counts working copies too, since they take up space, although they do not affect
            // unsafe.
            copy.bytes += file.value(QStringLiteral("bytes")).toLongLong();
            if (!isOne(file, "remote_safe")
                && file.value(QStringLiteral("kind")).toString()
                    != podcastAssetKindName(PodcastAssetKind::workingCopy))
                copy.unsafe = true;
        }
        copy.enabled = isOne(intent, "enabled");
        copy.cleanupPending = isOne(intent, "cleanup_pending");
        // An error left over from when the podcast was enabled is not reported once it is switched
        // off.
        copy.downloadFailed = copy.enabled && optionalRowText(intent, "download_error").has_value();
        out.insert(copy.recordingId, copy);
    }
    co_return out;
}

QCoro::Task<QList<Recording>> PodcastFilesRepository::getRecordings() const
{
    // There is no deleted_at test, so trashed recordings are included.
    const sync::Rows rows = co_await m_db.getAll(
        QStringLiteral("SELECT * FROM recordings WHERE owner_id = ? ORDER BY created_at DESC"), m_ownerId);
    QList<Recording> out;
    for (const auto &row : rows)
        out << Recording::fromRow(row);
    co_return out;
}

std::unique_ptr<LiveSignal> PodcastFilesRepository::watchCopies() const
{
    // The rows are passed through as they are, because listeners only need to know that something
    // changed. The columns cover what a copy's status depends on, and the three counts make the
    // query read vesks, the extra assets and the upload queue as well. Distinct values hold back a
    // signal when a table changed but none of these columns did.
    return makeLiveQuery<sync::Rows>(
        m_db.watch(QStringLiteral(
                       "SELECT r.id, r.title, r.last_modified, i.enabled, i.cleanup_pending, i.delete_pending, "
                       "i.download_error, f.id AS file_id, f.bytes, f.remote_safe, f.upload_error, a.state, "
                       "(SELECT COUNT(*) FROM vesks) AS vesk_count, "
                       "(SELECT COUNT(*) FROM podcast_extra_assets) AS extra_count, "
                       "(SELECT COUNT(*) FROM ps_crud) AS pending_count "
                       "FROM recordings r "
                       "LEFT JOIN podcast_sync_intent i ON i.id = r.id AND i.owner_id = r.owner_id "
                       "LEFT JOIN local_podcast_files f ON f.recording_id = r.id AND f.owner_id = r.owner_id "
                       "LEFT JOIN podcast_attachments a ON a.id = f.id "
                       "WHERE r.owner_id = ? ORDER BY r.id, f.id"),
                   {m_ownerId}),
        [](const sync::Rows &rows) { return rows; }, true);
}

std::unique_ptr<LiveQuery<QList<PodcastAsset>>> PodcastFilesRepository::watchAvatars() const
{
    // Copied so that the mapper does not need the repository after this call returns.
    const QString owner = m_ownerId;
    return makeLiveQuery<QList<PodcastAsset>>(
        m_db.watch(QStringLiteral("SELECT avatar_file_id FROM contacts WHERE owner_id = ? AND avatar_file_id IS NOT NULL"),
                   {owner}),
        [owner](const sync::Rows &rows) {
            QList<PodcastAsset> out;
            for (const auto &row : rows) {
                const QString id = row.value(QStringLiteral("avatar_file_id")).toString();
                if (!isSafeFileId(id)) {
                    warnUnsafe(QStringLiteral("avatar id"), id);
                    continue;
                }
                // Avatars belong to a contact, so they have no recording, and their extension is
                // fixed.
                out << PodcastAsset{id, owner, std::nullopt, PodcastAssetKind::avatar, QStringLiteral("jpg")};
            }
            return out;
        });
}

QCoro::Task<QSet<QString>> PodcastFilesRepository::pendingRecordingChanges() const
{
    // COALESCE tries three sources for the recording id. An entry for recordings is itself the
    // recording. An entry for vesks may carry recording_id in its changed data. If not, as when
    // just audio_key was edited, the local vesk is looked up by id, which is what the bound owner
    // is for.
    const sync::Rows rows = co_await m_db.getAll(
        QStringLiteral("SELECT DISTINCT COALESCE("
                       "CASE WHEN ") + kCrudType + QStringLiteral(" = 'recordings' THEN json_extract(c.data, '$.id') END, "
                       "json_extract(c.data, '$.data.recording_id'), "
                       "(SELECT v.recording_id FROM vesks v WHERE v.id = json_extract(c.data, '$.id') AND v.owner_id = ?)"
                       ") AS recording_id FROM ps_crud c WHERE ") + kCrudType + QStringLiteral(" IN ('recordings', 'vesks')"),
        m_ownerId);
    QSet<QString> out;
    // An entry for which all three sources gave NULL names no recording and is left out.
    for (const auto &row : rows)
        if (const auto id = optionalRowText(row, "recording_id"))
            out.insert(*id);
    co_return out;
}

// Reads the queue as a whole, without testing the owner or the table changed.
QCoro::Task<bool> PodcastFilesRepository::hasPendingChanges() const
{
    const auto row = co_await m_db.getOptional(QStringLiteral("SELECT 1 AS x FROM ps_crud LIMIT 1"));
    co_return row.has_value();
}

// --- Attachment rows and legacy queues -------------------------------------

QCoro::Task<std::optional<sync::Row>> PodcastFilesRepository::getAttachment(QString fileId) const
{
    const auto row = co_await m_db.getOptional(QStringLiteral("SELECT * FROM podcast_attachments WHERE id = ?"), fileId);
    if (!row)
        co_return std::nullopt;
    const QJsonDocument meta = QJsonDocument::fromJson(row->value(QStringLiteral("meta_data")).toString().toUtf8());
    // Metadata that is not a JSON object yields an empty owner text. The isEmpty test stops a
    // repository without an owner id from matching such rows.
    if (meta.object().value(QLatin1String("owner")).toString() != m_ownerId || m_ownerId.isEmpty())
        co_return std::nullopt;
    co_return row;
}

// Attachment rows have no recording column, so both tests read the JSON metadata.
QCoro::Task<sync::Rows> PodcastFilesRepository::recordingAttachments(QString recordingId) const
{
    co_return co_await m_db.getAll(QStringLiteral("SELECT * FROM podcast_attachments WHERE ") + kAttachmentOwner
                                       + QStringLiteral(" = ? AND ") + kAttachmentRecording + QStringLiteral(" = ?"),
                                   m_ownerId, recordingId);
}

QCoro::Task<sync::Rows> PodcastFilesRepository::pendingUploads(bool avatar) const
{
    // A table name cannot be bound as a parameter, so it is joined into the SQL from one of these
    // two constants.
    const QString table = avatar ? QStringLiteral("avatar_attachments") : QStringLiteral("podcast_attachments");
    const QVariantList params{attachmentStateCode(AttachmentState::queuedUpload), m_ownerId};
    co_return co_await m_db.getAll(QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" WHERE state = ? AND ")
                                       + kAttachmentOwner + QStringLiteral(" = ?"),
                                   params);
}

// Adds an attachment row for a file that has none in the chosen table. OR IGNORE leaves an
// existing row with its state and sync flag, so adopting a file twice does not reset its progress.
QCoro::Task<void> PodcastFilesRepository::adoptAttachment(PodcastAsset asset, bool hasSynced, bool hasLocalPath,
                                                          int state, bool avatar, std::optional<qint64> bytes)
{
    const QString filename = asset.filename(); // throws for an unsafe name
    const QString table = avatar ? QStringLiteral("avatar_attachments") : QStringLiteral("podcast_attachments");
    // local_uri receives the bare file name, or NULL when the file is not held locally. An unknown
    // size is NULL as well, not 0.
    const QVariantList params{asset.id,
                              filename,
                              hasLocalPath ? QVariant(filename) : QVariant(),
                              state,
                              hasSynced ? 1 : 0,
                              bytes ? QVariant(*bytes) : QVariant(),
                              asset.metadata()};
    co_await m_db.execute(QStringLiteral("INSERT OR IGNORE INTO ") + table
                              + QStringLiteral(" (id, filename, local_uri, state, has_synced, size, meta_data) "
                                               "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                          params);
}

// Both rows have to go in one transaction. An inventory row left behind without remote_safe would
// go on marking its podcast as unsafe.
QCoro::Task<void> PodcastFilesRepository::discardUpload(QString fileId)
{
    const QString owner = m_ownerId;
    const std::function<void(sync::SqlContext &)> work = [fileId, owner](sync::SqlContext &tx) {
        tx.execute(QStringLiteral("DELETE FROM podcast_attachments WHERE id = ? AND ") + kAttachmentOwner
                       + QStringLiteral(" = ?"),
                   {fileId, owner});
        tx.execute(QStringLiteral("DELETE FROM local_podcast_files WHERE id = ? AND owner_id = ?"), {fileId, owner});
    };
    co_await m_db.writeTransaction(work);
}

// New attachment rows are matched through their metadata, but the two older queues are searched by
// file id, so the caller must pass the ids to be cleared there. An empty list leaves those queues
// alone.
QCoro::Task<void> PodcastFilesRepository::discardAttachments(QString recordingId, QStringList fileIds)
{
    const QString owner = m_ownerId;
    const std::function<void(sync::SqlContext &)> work = [recordingId, fileIds, owner](sync::SqlContext &tx) {
        tx.execute(QStringLiteral("DELETE FROM podcast_attachments WHERE ") + kAttachmentOwner
                       + QStringLiteral(" = ? AND ") + kAttachmentRecording + QStringLiteral(" = ?"),
                   {owner, recordingId});
        for (const QString &id : fileIds) {
            tx.execute(QStringLiteral("DELETE FROM vesk_attachments_queue WHERE id = ?"), {id});
            tx.execute(QStringLiteral("DELETE FROM project_attachments_queue WHERE id = ?"), {id});
        }
    };
    co_await m_db.writeTransaction(work);
}

// Does not touch podcast_attachments or the older queues; discardAttachments clears those. The
// vesks are found by recording_id, not through the recording row.
QCoro::Task<void> PodcastFilesRepository::finishDeleting(QString recordingId)
{
    const QString owner = m_ownerId;
    const std::function<void(sync::SqlContext &)> work = [recordingId, owner](sync::SqlContext &tx) {
        const QVariantList params{recordingId, owner};
        tx.execute(QStringLiteral("DELETE FROM vesks WHERE recording_id = ? AND owner_id = ?"), params);
        tx.execute(QStringLiteral("DELETE FROM recordings WHERE id = ? AND owner_id = ?"), params);
        for (const char *table : {"local_podcast_files", "podcast_extra_assets"})
            tx.execute(QStringLiteral("DELETE FROM ") + QString::fromLatin1(table)
                           + QStringLiteral(" WHERE recording_id = ? AND owner_id = ?"),
                       params);
        // Removed in the same transaction as the data. If any statement fails, the delete_pending
        // mark survives and pendingDeletions lists the podcast again.
        tx.execute(QStringLiteral("DELETE FROM podcast_sync_intent WHERE id = ? AND owner_id = ?"), params);
    };
    co_await m_db.writeTransaction(work);
}

QCoro::Task<sync::Rows> PodcastFilesRepository::legacyAvatars() const
{
    co_return co_await m_db.getAll(QStringLiteral("SELECT * FROM contact_avatar_attachments_queue"));
}

QCoro::Task<void> PodcastFilesRepository::forgetLegacyAttachment(QString fileId, bool avatar)
{
    // Avatars have a queue of their own, so the podcast queues are left alone.
    if (avatar) {
        co_await m_db.execute(QStringLiteral("DELETE FROM contact_avatar_attachments_queue WHERE id = ?"), fileId);
        co_return;
    }
    // The caller does not say which of the two queues holds the file, so both are cleared;
    // deleting an id that is not there has no effect.
    co_await m_db.execute(QStringLiteral("DELETE FROM vesk_attachments_queue WHERE id = ?"), fileId);
    co_await m_db.execute(QStringLiteral("DELETE FROM project_attachments_queue WHERE id = ?"), fileId);
}

QCoro::Task<bool> PodcastFilesRepository::hasUnmigratedUploads() const
{
    // A SELECT with no FROM gives one row if its WHERE is true and none otherwise, so the row's
    // presence is the answer. The same state is bound once per queue.
    const auto row = co_await m_db.getOptional(
        QStringLiteral("SELECT 1 AS x WHERE EXISTS (SELECT 1 FROM vesk_attachments_queue WHERE state = ?) "
                       "OR EXISTS (SELECT 1 FROM project_attachments_queue WHERE state = ?)"),
        legacy_attachment_state::waitingForUpload, legacy_attachment_state::waitingForUpload);
    co_return row.has_value();
}

// Covers avatars of all owners in the table, unlike pendingUploads, which filters by owner.
QCoro::Task<bool> PodcastFilesRepository::hasPendingAvatarUploads() const
{
    const auto row = co_await m_db.getOptional(QStringLiteral("SELECT 1 AS x FROM avatar_attachments WHERE state = ? LIMIT 1"),
                                               attachmentStateCode(AttachmentState::queuedUpload));
    co_return row.has_value();
}

// Checks the whole local database for anything not yet on the remote store: unsent changes, files
// not proven remote, and uploads waiting in the current and older queues. No owner is tested, so
// rows of another account count too.
QCoro::Task<bool> PodcastFilesRepository::hasUnsafeAccountData()
{
    const int upload = attachmentStateCode(AttachmentState::queuedUpload);
    const int legacyUpload = legacy_attachment_state::waitingForUpload;
    // Bound by position: the kind to exclude, the current upload state for two tables, then the
    // older state for three queues.
    const QVariantList params{podcastAssetKindName(PodcastAssetKind::workingCopy), upload, upload, legacyUpload,
                              legacyUpload, legacyUpload};
    // IS NOT treats NULL as a value, so a file whose remote_safe or kind is NULL still counts.
    // With <> the comparison would be NULL, and the file would be missed.
    const auto row = co_await m_db.getOptional(
        QStringLiteral("SELECT 1 AS x WHERE EXISTS (SELECT 1 FROM ps_crud) "
                       "OR EXISTS (SELECT 1 FROM local_podcast_files WHERE remote_safe IS NOT 1 AND kind IS NOT ?) "
                       "OR EXISTS (SELECT 1 FROM podcast_attachments WHERE state = ?) "
                       "OR EXISTS (SELECT 1 FROM avatar_attachments WHERE state = ?) "
                       "OR EXISTS (SELECT 1 FROM vesk_attachments_queue WHERE state = ?) "
                       "OR EXISTS (SELECT 1 FROM project_attachments_queue WHERE state = ?) "
                       "OR EXISTS (SELECT 1 FROM contact_avatar_attachments_queue WHERE state = ?)"),
        params);
    co_return row.has_value();
}

} // namespace corvane

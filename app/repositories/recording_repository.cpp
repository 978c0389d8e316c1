/*
 * Reads and writes the rows of the recordings table: live lists, single lookups, edits, the trash,
 * and searches for speaker markers in transcripts. The lists go through a prefetched query whose
 * rows become records on worker threads, while a single recording is watched plainly with all its
 * columns. Writes are single UPDATE statements by id, logged under their own message, and the live
 * queries bring the changed rows back to their holders. The marker searches share one LIKE
 * pattern, and the one that takes lists of recordings and speakers first plans its statements to
 * stay within a parameter limit.
 */
#include "app/repositories/recording_repository.h"

#include "app/repositories/prefetched_query.h"

#include "app/repositories/repository_support.h"
#include "app/utils/format.h"
#include "platform/sync/sync_database.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>

namespace corvane {

using repository_support::loggedWrite;
using repository_support::placeholders;

namespace {

// Every column but transcript_text and ai_metadata, which can be large.
const QString kListColumns = QStringLiteral(
    "id, title, owner_id, folder_id, created_at, upload_progress, last_modified, status, processing_error, summary, "
    "transcript_file_id, veskproj_file_id, working_state_file_id, named_states_file_id, arrangement_state_file_id, "
    "detector_state_file_id, duration, deleted_at");

// A long list is turned into records in slices on the thread pool.
QList<Recording> toRecordingsInSlices(const sync::RowTable &rows)
{
    // With 2500 rows the slices start at 0, 1000 and 2000. The last one still asks for 1000 rows
    // though 500 remain, so fromRows has to stop at the end of the table.
    constexpr qsizetype slice = 1000;
    if (rows.size() <= slice)
        return Recording::fromRows(rows);
    QList<qsizetype> starts;
    for (qsizetype at = 0; at < rows.size(); at += slice)
        starts << at;
    // The results come back in the order of the starts, which keeps the query's ORDER BY. The call
    // blocks until every slice is done, so capturing the rows by reference holds.
    const QList<QList<Recording>> parts = QtConcurrent::blockingMapped(
        starts, [&rows](qsizetype at) { return Recording::fromRows(rows, at, slice); });
    QList<Recording> out;
    out.reserve(rows.size());
    for (const QList<Recording> &part : parts)
        out.append(part);
    return out;
}

// Keeps the first occurrence of each id and the order of the input.
QStringList distinct(const QStringList &ids)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &id : ids)
        if (!seen.contains(id)) {
            seen.insert(id);
            out << id;
        }
    return out;
}

} // namespace

// The id "ab" gives "%[ab]%". The id is escaped because "_" and "%" are wildcards in LIKE, so each
// statement using the pattern must say ESCAPE '\'.
QString RecordingRepository::speakerMarkerPattern(const QString &speakerId)
{
    return QStringLiteral("%[") + escapeLikePattern(speakerId) + QStringLiteral("]%");
}

// The condition is pasted into the SQL and also carries the ORDER BY, so it must be fixed text,
// never a value from outside. The map is passed as a plain function because only then can queries
// with the same SQL and owner share their first read; a lambda would lose that.
std::unique_ptr<LiveQuery<QList<Recording>>> RecordingRepository::watchList(const QString &ownerId,
                                                                          const QString &condition) const
{
    // Lists run to thousands of rows: the query and the records are made
    // while the throttle window is open.
    return PrefetchedQuery<QList<Recording>, sync::RowTable>::create(
        m_db, QStringLiteral("SELECT ") + kListColumns + QStringLiteral(" FROM recordings WHERE owner_id = ? AND ") + condition,
        {ownerId}, listThrottle, toRecordingsInSlices);
}

std::unique_ptr<LiveQuery<QList<Recording>>> RecordingRepository::watchAll(const QString &ownerId) const
{
    return watchList(ownerId, QStringLiteral("deleted_at IS NULL ORDER BY created_at DESC"));
}

std::unique_ptr<LiveQuery<QList<Recording>>> RecordingRepository::watchTrash(const QString &ownerId) const
{
    return watchList(ownerId, QStringLiteral("deleted_at IS NOT NULL ORDER BY deleted_at DESC"));
}

// Finds recordings in the trash too, and reads the large columns that the lists leave out.
QCoro::Task<std::optional<Recording>> RecordingRepository::getById(QString id) const
{
    const auto row = co_await m_db.getOptional(QStringLiteral("SELECT * FROM recordings WHERE id = ?"), id);
    if (!row)
        co_return std::nullopt;
    co_return Recording::fromRow(*row);
}

std::unique_ptr<LiveQuery<std::optional<Recording>>> RecordingRepository::watchById(const QString &id) const
{
    return makeLiveQuery<std::optional<Recording>>(
        m_db.watch(QStringLiteral("SELECT * FROM recordings WHERE id = ?"), {id}),
        [](const sync::Rows &rows) -> std::optional<Recording> {
            // A missing row is a value of its own, so a watcher learns when the recording is gone.
            if (rows.isEmpty())
                return std::nullopt;
            return Recording::fromRow(rows.first());
        });
}

// Writes all four fields as they stand: an unset folder or summary becomes NULL, so pass a record
// that was loaded in full rather than one with only the changed field.
QCoro::Task<void> RecordingRepository::update(Recording recording)
{
    const QVariantList params{QString::number(recordingStatusCode(recording.status)), recording.title,
                              recording.folderId ? QVariant(*recording.folderId) : QVariant(),
                              recording.summary ? QVariant(*recording.summary) : QVariant(), recording.id};
    co_await loggedWrite(QStringLiteral("Failed to update recording"),
                         m_db.execute(QStringLiteral("UPDATE recordings SET status = ?, title = ?, folder_id = ?, "
                                                     "summary = ?, last_modified = datetime() WHERE id = ?"),
                                      params));
}

// No folder id stores NULL, which takes the recording out of its folder.
QCoro::Task<void> RecordingRepository::updateFolder(QString recordingId, std::optional<QString> folderId)
{
    const QVariantList params{folderId ? QVariant(*folderId) : QVariant(), recordingId};
    co_await loggedWrite(
        QStringLiteral("Failed to update recording folder"),
        m_db.execute(QStringLiteral("UPDATE recordings SET folder_id = ?, last_modified = datetime() WHERE id = ?"),
                     params));
}

// Out-of-range values are clamped, so 120 is stored as 100 and -5 as 0. Unlike the other writes
// here, it leaves last_modified alone.
QCoro::Task<void> RecordingRepository::updateUploadProgress(QString recordingId, int percent)
{
    const QVariantList params{std::clamp(percent, 0, 100), recordingId};
    co_await loggedWrite(QStringLiteral("Failed to update upload progress"),
                         m_db.execute(QStringLiteral("UPDATE recordings SET upload_progress = ? WHERE id = ?"), params));
}

// The row stays; setting deleted_at moves it from watchAll to watchTrash, and restore moves it
// back.
QCoro::Task<void> RecordingRepository::softDelete(QString recordingId)
{
    co_await loggedWrite(
        QStringLiteral("Failed to soft-delete recording"),
        m_db.execute(
            QStringLiteral("UPDATE recordings SET deleted_at = datetime(), last_modified = datetime() WHERE id = ?"),
            recordingId));
}

QCoro::Task<void> RecordingRepository::restore(QString recordingId)
{
    co_await loggedWrite(
        QStringLiteral("Failed to restore recording"),
        m_db.execute(QStringLiteral("UPDATE recordings SET deleted_at = NULL, last_modified = datetime() WHERE id = ?"),
                     recordingId));
}

// Clears only the references, in one statement, and keeps transcript_file_id.
QCoro::Task<void> RecordingRepository::resetProjectFiles(QString recordingId)
{
    co_await loggedWrite(
        QStringLiteral("Failed to reset project files"),
        m_db.execute(QStringLiteral("UPDATE recordings SET veskproj_file_id = NULL, working_state_file_id = NULL, "
                                    "named_states_file_id = NULL, arrangement_state_file_id = NULL, "
                                    "detector_state_file_id = NULL, last_modified = datetime() WHERE id = ?"),
                     recordingId));
}

// An unset id leaves its column untouched, so this cannot clear one; resetProjectFiles does that.
// It runs at once in the caller's SQL context.
void RecordingRepository::updateProjectFileIds(sync::SqlContext &tx, const QString &recordingId,
                                               const ProjectFileIds &ids)
{
    QStringList assignments;
    QVariantList params;
    const auto add = [&](const char *column, const std::optional<QString> &value) {
        if (!value)
            return;
        assignments << QString::fromLatin1(column) + QStringLiteral(" = ?");
        params << *value;
    };
    add("veskproj_file_id", ids.veskprojFileId);
    add("working_state_file_id", ids.workingStateFileId);
    add("named_states_file_id", ids.namedStatesFileId);
    add("detector_state_file_id", ids.detectorStateFileId);
    // With nothing to set, last_modified must not move either.
    if (assignments.isEmpty())
        return;
    assignments << QStringLiteral("last_modified = datetime()");
    // Goes last to match the final placeholder, since the last_modified assignment takes no
    // parameter.
    params << recordingId;
    repository_support::loggedWriteNow(QStringLiteral("Failed to update project file IDs"), [&] {
        tx.execute(QStringLiteral("UPDATE recordings SET ") + assignments.join(QStringLiteral(", "))
                       + QStringLiteral(" WHERE id = ?"),
                   params);
    });
}

QCoro::Task<QSet<QString>> RecordingRepository::getIdsWithSpeakerMarkers(QString ownerId, QStringList speakerIds) const
{
    const QStringList speakers = distinct(speakerIds);
    // Without speakers the condition would be an empty pair of brackets, which is not valid SQL.
    if (speakers.isEmpty())
        co_return QSet<QString>{};
    QStringList conditions;
    QVariantList params{ownerId};
    for (const QString &speaker : speakers) {
        conditions << QStringLiteral("transcript_text LIKE ? ESCAPE '\\'");
        params << speakerMarkerPattern(speaker);
    }
    // The brackets around the OR terms matter: AND binds tighter, so without them a second speaker
    // would also match other owners' recordings and the trash.
    const QString sql = QStringLiteral("SELECT id FROM recordings WHERE owner_id = ? AND deleted_at IS NULL AND (")
        + conditions.join(QStringLiteral(" OR ")) + QStringLiteral(")");
    const sync::Rows rows = co_await m_db.getAll(sql, params);
    QSet<QString> out;
    for (const auto &row : rows)
        out.insert(row.value(QStringLiteral("id")).toString());
    co_return out;
}

// Splits the work into statements, ids in the outer loop and speakers in the inner. If the chunk
// were 500 and the limit 900, 600 ids and 250 speakers would give (500 ids, 200 speakers), (500,
// 50) and (100, 250).
QList<RecordingRepository::MarkerStatement> RecordingRepository::planSpeakerMarkerStatements(int recordingIds,
                                                                                             int speakers)
{
    QList<MarkerStatement> plan;
    if (recordingIds <= 0 || speakers <= 0)
        return plan;
    for (int start = 0; start < recordingIds; start += markerIdChunk) {
        const int n = std::min(markerIdChunk, recordingIds - start);
        // Each speaker costs two parameters, its id and its pattern, beside one per recording id.
        // The minimum of 1 keeps the inner loop advancing.
        const int batch = std::max(1, (markerParameterLimit - n) / 2);
        for (int s = 0; s < speakers; s += batch)
            plan << MarkerStatement{n, std::min(batch, speakers - s)};
    }
    return plan;
}

// Recordings without a match have no entry in the result. Neither owner nor trash is checked, so
// the caller's ids decide what is searched.
QCoro::Task<QHash<QString, QSet<QString>>> RecordingRepository::getSpeakerMarkersByRecording(
    QStringList recordingIds, QStringList speakerIds) const
{
    QHash<QString, QSet<QString>> out;
    const QStringList speakers = distinct(speakerIds);
    const auto plan = planSpeakerMarkerStatements(static_cast<int>(recordingIds.size()),
                                                  static_cast<int>(speakers.size()));
    // These two positions retrace the plan's loops, so they rely on its order and on the same
    // deduplicated speaker list.
    int idStart = 0;
    int speakerStart = 0;
    for (const MarkerStatement &statement : plan) {
        QStringList inline_;
        QVariantList params;
        for (int i = 0; i < statement.speakers; ++i) {
            // Only the first SELECT names the columns, as a UNION ALL takes its names from there.
            inline_ << (i == 0 ? QStringLiteral("SELECT ? AS speaker_id, ? AS pattern") : QStringLiteral("SELECT ?, ?"));
            const QString &speaker = speakers[speakerStart + i];
            params << speaker << speakerMarkerPattern(speaker);
        }
        // The ids follow the speaker pairs because the joined subquery stands before the IN list
        // in the SQL.
        for (int i = 0; i < statement.recordingIds; ++i)
            params << recordingIds[idStart + i];
        const QString sql = QStringLiteral("SELECT r.id AS recording_id, m.speaker_id AS speaker_id FROM recordings r "
                                           "JOIN (")
            + inline_.join(QStringLiteral(" UNION ALL "))
            + QStringLiteral(") m ON r.transcript_text LIKE m.pattern ESCAPE '\\' WHERE r.id IN (")
            + placeholders(statement.recordingIds) + QStringLiteral(")");
        const sync::Rows rows = co_await m_db.getAll(sql, params);
        for (const auto &row : rows)
            out[row.value(QStringLiteral("recording_id")).toString()].insert(
                row.value(QStringLiteral("speaker_id")).toString());
        // Next batch of speakers, or the next chunk of ids with the first speakers.
        speakerStart += statement.speakers;
        if (speakerStart >= speakers.size()) {
            speakerStart = 0;
            idStart += statement.recordingIds;
        }
    }
    co_return out;
}

} // namespace corvane

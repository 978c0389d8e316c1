/*
 * Runs the SQL behind the `vesks` rows of a recording. Reads go straight to the database and turn
 * rows into models, while writes go through the logging wrappers with a message naming what
 * failed. Two of the writes run synchronously on the caller's transaction, so they commit or roll
 * back with its other work; the deletes are coroutines on the database itself.
 */
#include "app/repositories/vesk_repository.h"

#include "app/repositories/repository_support.h"
#include "platform/sync/sync_database.h"

namespace corvane {

using repository_support::loggedWrite;
using repository_support::loggedWriteNow;

namespace {
// An absent value becomes an invalid QVariant, bound as SQL NULL; a present but empty string stays
// a string.
QVariant veskOrNull(const std::optional<QString> &v)
{
    return v ? QVariant(*v) : QVariant();
}
} // namespace

QCoro::Task<QList<Vesk>> VeskRepository::getForRecording(QString ownerId, QString recordingId) const
{
    const sync::Rows rows = co_await m_db.getAll(
        QStringLiteral("SELECT * FROM vesks WHERE recording_id = ? AND owner_id = ? ORDER BY created_at ASC"),
        recordingId, ownerId);
    QList<Vesk> out;
    for (const auto &row : rows)
        out << Vesk::fromRow(row);
    co_return out;
}

QCoro::Task<std::optional<Vesk>> VeskRepository::getFirstForRecording(QString ownerId, QString recordingId) const
{
    // Same filter and order as getForRecording, so this is the oldest source; between equal
    // created_at values the order is left to SQLite.
    const auto row = co_await m_db.getOptional(
        QStringLiteral("SELECT * FROM vesks WHERE recording_id = ? AND owner_id = ? ORDER BY created_at ASC LIMIT 1"),
        recordingId, ownerId);
    if (!row)
        co_return std::nullopt;
    co_return Vesk::fromRow(*row);
}

void VeskRepository::create(sync::SqlContext &tx, const Vesk &vesk)
{
    loggedWriteNow(QStringLiteral("Failed to create vesk"), [&] {
        tx.execute(QStringLiteral("INSERT INTO vesks (id, recording_id, owner_id, audio_key, audio_ext, units_file_id, "
                                  "created_at, last_modified) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                   {vesk.id, vesk.recordingId, vesk.ownerId, veskOrNull(vesk.audioKey), veskOrNull(vesk.audioExt),
                    veskOrNull(vesk.unitsFileId), vesk.createdAt, vesk.lastModified});
    });
}

void VeskRepository::updateUnitsFileId(sync::SqlContext &tx, const QString &veskId, const QString &unitsFileId)
{
    loggedWriteNow(QStringLiteral("Failed to update vesk units_file_id"), [&] {
        // SQLite's datetime() stamps the current time in UTC, whereas create stores the time held
        // by the vesk.
        tx.execute(QStringLiteral("UPDATE vesks SET units_file_id = ?, last_modified = datetime() WHERE id = ?"),
                   {unitsFileId, veskId});
    });
}

QCoro::Task<void> VeskRepository::deleteForRecording(QString recordingId, QString ownerId)
{
    co_await loggedWrite(
        QStringLiteral("Failed to delete vesks for recording"),
        m_db.execute(QStringLiteral("DELETE FROM vesks WHERE recording_id = ? AND owner_id = ?"), recordingId, ownerId));
}

QCoro::Task<void> VeskRepository::deleteSessionVesks(QString ownerId, QString recordingId)
{
    // Both statements share one transaction, so the extra sources cannot go without the kept one
    // being cleared. With three sources the subquery picks the oldest and the other two are
    // deleted. With none it yields NULL, the comparison is never true and nothing changes.
    const std::function<void(sync::SqlContext &)> work = [ownerId, recordingId](sync::SqlContext &tx) {
        tx.execute(QStringLiteral("DELETE FROM vesks WHERE recording_id = ? AND owner_id = ? AND id != "
                                  "(SELECT id FROM vesks WHERE recording_id = ? AND owner_id = ? "
                                  "ORDER BY created_at ASC LIMIT 1)"),
                   {recordingId, ownerId, recordingId, ownerId});
        // Needs no id: after the delete above, just the oldest source still matches.
        tx.execute(QStringLiteral("UPDATE vesks SET units_file_id = NULL, last_modified = datetime() "
                                  "WHERE recording_id = ? AND owner_id = ?"),
                   {recordingId, ownerId});
    };
    co_await loggedWrite(QStringLiteral("Failed to delete session vesks"), m_db.writeTransaction(work));
}

} // namespace corvane

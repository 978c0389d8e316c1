/*
 * Stores one usage row per call with a single parameterised INSERT; the id and creation time come
 * from the caller.
 */
#include "app/repositories/telemetry_repository.h"

#include "platform/sync/sync_database.h"

namespace corvane {

QCoro::Task<void> TelemetryRepository::insert(QString id, QString ownerId, QString type, QString payload,
                                              QString recordingId, QString createdAt)
{
    // Bound by position, so this order must match the column list below.
    const QVariantList params{id, ownerId, type, payload, recordingId, createdAt};
    co_await m_db.execute(QStringLiteral("INSERT INTO telemetry (id, owner_id, type, payload, recording_id, "
                                         "created_at) VALUES (?, ?, ?, ?, ?, ?)"),
                          params);
}

} // namespace corvane

#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QString>

namespace corvane::sync {
class SyncDatabase;
}

namespace corvane {

// Inserts usage rows into the synced `telemetry` table. Failures reach the
// caller unlogged.
class CORVANE_APP_EXPORT TelemetryRepository {
public:
    explicit TelemetryRepository(sync::SyncDatabase &db) : m_db(db) {}

    QCoro::Task<void> insert(QString id, QString ownerId, QString type, QString payload, QString recordingId,
                             QString createdAt);

private:
    sync::SyncDatabase &m_db;
};

} // namespace corvane

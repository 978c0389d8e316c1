#pragma once

#include "app/app_export.h"
#include "app/models/vesk.h"

#include <QCoroTask>
#include <QList>

#include <optional>

namespace corvane::sync {
class SqlContext;
class SyncDatabase;
} // namespace corvane::sync

namespace corvane {

// Reads and writes of `vesks`, the audio sources of recordings.
class CORVANE_APP_EXPORT VeskRepository {
public:
    explicit VeskRepository(sync::SyncDatabase &db) : m_db(db) {}

    // The recording's sources, oldest first.
    QCoro::Task<QList<Vesk>> getForRecording(QString ownerId, QString recordingId) const;
    QCoro::Task<std::optional<Vesk>> getFirstForRecording(QString ownerId, QString recordingId) const;

    // Both run inside the caller's write transaction.
    void create(sync::SqlContext &tx, const Vesk &vesk);
    void updateUnitsFileId(sync::SqlContext &tx, const QString &veskId, const QString &unitsFileId);

    QCoro::Task<void> deleteForRecording(QString recordingId, QString ownerId);
    // Keeps only the oldest source of the recording and clears its units file id.
    QCoro::Task<void> deleteSessionVesks(QString ownerId, QString recordingId);

private:
    sync::SyncDatabase &m_db;
};

} // namespace corvane

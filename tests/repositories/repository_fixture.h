#pragma once

// A local database with the application's schema on the fake clock, plus
// helpers to read the queue of local changes.

#include "../database/database_fixture.h"

#include <QJsonArray>

namespace corvane::testing {

// One queued local change as the sync client stores it.
struct QueuedChange {
    qint64 tx = 0;
    QString op;
    QString table;
    QString id;
    QJsonObject data;
};

class RepositoryFixture : public DatabaseFixture {
public:
    QList<QueuedChange> queued()
    {
        QList<QueuedChange> out;
        for (const auto &row : all(QStringLiteral("SELECT tx_id, data FROM ps_crud ORDER BY id"))) {
            const QJsonObject o = QJsonDocument::fromJson(row.value("data").toString().toUtf8()).object();
            out << QueuedChange{row.value("tx_id").toLongLong(), o.value("op").toString(), o.value("type").toString(),
                                o.value("id").toString(), o.value("data").toObject()};
        }
        return out;
    }
    void clearQueue() { exec(QStringLiteral("DELETE FROM ps_crud")); }

    // Inserts a row through the table's view (so a synced one is queued).
    void insertRow(const QString &table, QVariantMap columns)
    {
        exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                 .arg(table, columns.keys().join(QStringLiteral(", ")),
                      QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", "))),
             columns.values());
    }
    void addRecording(const QString &id, const QString &owner, QVariantMap columns = {})
    {
        columns.insert({{"id", id}, {"owner_id", owner}});
        insertRow(QStringLiteral("recordings"), columns);
    }
    void addVesk(const QString &id, const QString &recording, const QString &owner, QVariantMap columns = {})
    {
        columns.insert({{"id", id}, {"recording_id", recording}, {"owner_id", owner}});
        insertRow(QStringLiteral("vesks"), columns);
    }
};

} // namespace corvane::testing

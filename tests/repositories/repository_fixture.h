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

    // A recording row of the owner (queued, then the queue is cleared).
    void addRecording(const QString &id, const QString &owner, const QVariantMap &columns = {})
    {
        QStringList names{QStringLiteral("id"), QStringLiteral("owner_id")};
        QVariantList values{id, owner};
        for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
            names << it.key();
            values << it.value();
        }
        exec(QStringLiteral("INSERT INTO recordings (%1) VALUES (%2)")
                 .arg(names.join(QStringLiteral(", ")), QStringList(names.size(), QStringLiteral("?")).join(", ")),
             values);
    }
    void addVesk(const QString &id, const QString &recording, const QString &owner, const QVariantMap &columns = {})
    {
        QStringList names{QStringLiteral("id"), QStringLiteral("recording_id"), QStringLiteral("owner_id")};
        QVariantList values{id, recording, owner};
        for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
            names << it.key();
            values << it.value();
        }
        exec(QStringLiteral("INSERT INTO vesks (%1) VALUES (%2)")
                 .arg(names.join(QStringLiteral(", ")), QStringList(names.size(), QStringLiteral("?")).join(", ")),
             values);
    }
};

} // namespace corvane::testing

#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <stdexcept>

#include "platform/platform_export.h"

namespace corvane::sync {

// One result row: column name to value (qint64, double, QString, QByteArray or
// a null QVariant).
using Row = QVariantMap;
using Rows = QList<Row>;

// A result read by position: the column names once, then the values of every
// row, one row after another, in the order of the names. Cheaper to make than
// Rows for long results, where a map per row costs more than the query.
struct RowTable {
    QStringList columns;
    QVariantList values;

    qsizetype size() const { return columns.isEmpty() ? 0 : values.size() / columns.size(); }
    bool isEmpty() const { return values.isEmpty(); }
    // The first value of a row; its columns follow in order.
    const QVariant *row(qsizetype index) const { return values.constData() + index * columns.size(); }
    const QVariant &value(qsizetype row, qsizetype column) const { return values[row * columns.size() + column]; }
};

class SyncError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The database was closed while an operation on it was under way.
class DatabaseClosed : public SyncError {
public:
    DatabaseClosed() : SyncError("Database closed") {}
};

struct SyncStatus {
    bool connected = false;
    bool connecting = false;
    bool downloading = false;
    bool uploading = false;
    // At least one complete checkpoint has been applied to this database.
    bool hasSynced = false;
    // Text of the last stream or upload failure, empty when none.
    QString lastError;
    // Text of the last upload run's failure alone, empty when that run went
    // through (or none has run yet). Set with the `uploading` flag's fall, so
    // whoever sees a run end reads its outcome in the same status.
    QString lastUploadError;

    bool operator==(const SyncStatus &) const = default;
};

enum class UpdateType { Put, Patch, Delete };

CORVANE_PLATFORM_EXPORT QString updateTypeName(UpdateType type);
std::optional<UpdateType> updateTypeFromName(const QString &name);

// One queued local change.
struct CrudEntry {
    qint64 clientId = 0;     // position in ps_crud
    qint64 transactionId = 0;
    UpdateType op = UpdateType::Put;
    QString table;
    QString id;
    // Written columns (all columns for PUT, changed ones for PATCH); empty for DELETE.
    std::optional<QJsonObject> opData;
};

// The queued changes of one local write transaction. complete() removes them
// from the queue once they have been uploaded.
struct CrudTransaction {
    qint64 transactionId = 0;
    QList<CrudEntry> crud;
    std::function<QCoro::Task<void>()> complete;
};

struct SyncCredentials {
    QUrl endpoint;
    QString token;
    std::optional<QDateTime> expiresAt;
    QString userId;
};

class SyncDatabase;

// The application side of a connection: credentials for the stream and the
// upload of queued local changes.
class SyncBackendConnector {
public:
    virtual ~SyncBackendConnector() = default;
    virtual QCoro::Task<SyncCredentials> fetchCredentials() = 0;
    // Uploads the next queued transaction (getNextCrudTransaction + complete).
    // Throwing leaves it queued; the client retries later.
    virtual QCoro::Task<void> uploadData(SyncDatabase &database) = 0;
};

} // namespace corvane::sync

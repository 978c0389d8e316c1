#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace corvane {

// One queued local change as the sync client hands it over.
struct CrudOperation {
    QString op; // "PUT", "PATCH" or "DELETE"
    QString table;
    QString id;
    QJsonObject data; // changed columns; empty for DELETE
};

// The queued changes of one local write transaction; complete() removes
// them from the queue.
struct CrudBatch {
    QList<CrudOperation> operations;
    std::function<QCoro::Task<void>()> complete;
};

// What the upload connector needs of the sync client's upload queue.
class CrudUploadQueue {
public:
    virtual ~CrudUploadQueue() = default;
    // The oldest queued transaction, none when the queue is empty.
    virtual QCoro::Task<std::optional<CrudBatch>> getNextCrudTransaction() = 0;
};

// What the sync stream is opened with.
struct SyncStreamCredentials {
    QUrl endpoint;
    QString token;
    QDateTime expiresAt;
    QString userId;
};

} // namespace corvane

#pragma once

// What the upload service's three files share: the job states, the part
// limits, the S3 error document and the multipart helpers. Only those files
// include it.

#include "cloud/object_store.h"
#include "cloud/transfer_http.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace SQLite {
class Database;
}

namespace corvane::cloud {

inline const QString kInProgress = QStringLiteral("IN_PROGRESS");
inline const QString kAwaitingComplete = QStringLiteral("AWAITING_COMPLETE");
inline const QString kCompleted = QStringLiteral("COMPLETED");
inline const QString kAborted = QStringLiteral("ABORTED");
constexpr qint64 kMaxPartBytes = 5LL * 1024 * 1024 * 1024;
constexpr int kMaxParts = 10000;

// An S3 error document.
void s3Error(TransferExchange &ex, int status, const QByteArray &code, const QByteArray &message,
             const HeaderList &headers = {});

// Moves the upload job whose column `where` holds `value` to `status`
// (only from `onlyFrom` when given), with its count of finished parts.
void setJobStatus(SQLite::Database &db, const char *where, const QString &value, const QString &status,
                  const QString &onlyFrom = {}, int partsCompleted = -1);

// The caller's multipart upload named by the body, if it is theirs.
std::optional<MultipartUpload> ownUpload(ObjectStore &objects, const QString &owner, const QJsonObject &body);

// The parts a complete call lists.
std::vector<UploadedPart> listedParts(const QJsonObject &body);

// The answer to a completed multipart upload.
QJsonObject completeAnswer(const QString &key, const QByteArray &quotedEtag, const QUrl &location);

} // namespace corvane::cloud

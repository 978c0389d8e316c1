/*
 * Runs an HTTP server that signs uploads and downloads, follows each recording's upload in the
 * upload_jobs table and hands finished recordings to processing. handle routes by path: /presign
 * and /jobs/ need a bearer token, paths under the bucket go to the storage calls. A job normally
 * goes from kInProgress to kAwaitingComplete when its bytes are in, then to kCompleted when the
 * client says so, or else to kAborted. Joining and copying parts runs on a thread pool and reports
 * back to the event loop through QFutureWatcher. With a remote store, that store is asked before a
 * job moves on.
 */
#include "cloud/upload_service.h"

#include "cloud/cloud_store.h"
#include "cloud/fault_injector.h"
#include "cloud/http_service.h"
#include "cloud/object_store.h"
#include "cloud/processing_pipeline.h"
#include "cloud/sql_values.h"
#include "cloud/transfer_http.h"
#include "cloud/upload_service_parts.h"

#include "corvane/clock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUuid>
#include <QXmlStreamReader>
#include <QFutureWatcher>
#include <QtConcurrent>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>


namespace corvane::cloud {

namespace {

using sql::text;
using sql::utf8;

QByteArray jsonError(const QString &message)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}).toJson(QJsonDocument::Compact);
}

// Query items naming an S3 sub-resource of an object (its ACL, tags, legal
// hold ...): operations the store does not serve. Other query items (the
// presign parameters, uploadId, partNumber, response-* overrides, the SDKs'
// x-id) name no operation of their own.
bool namesSubresource(const QList<QPair<QString, QString>> &query)
{
    // Built once, on first use. Names are compared exactly and values are ignored: "?acl" and
    // "?acl=1" both match, "?ACL" does not.
    static const QSet<QString> subresources = {
        QStringLiteral("acl"),       QStringLiteral("tagging"), QStringLiteral("versioning"),
        QStringLiteral("lifecycle"), QStringLiteral("policy"),  QStringLiteral("cors"),
        QStringLiteral("retention"), QStringLiteral("legal-hold"), QStringLiteral("restore"),
        QStringLiteral("select"),    QStringLiteral("attributes"), QStringLiteral("torrent")};
    for (const auto &item : query)
        if (subresources.contains(item.first))
            return true;
    return false;
}

// Another writer (a second process, a tool) held the data file's lock past
// the busy timeout.
bool isLockContention(const std::exception &error)
{
    // The pointer form of the cast gives null for any other exception type, which then simply does
    // not count as contention.
    const auto *sqlite = dynamic_cast<const SQLite::Exception *>(&error);
    return sqlite && (sqlite->getErrorCode() == SQLITE_BUSY || sqlite->getErrorCode() == SQLITE_LOCKED);
}

// Sets the status and returns the body in one expression, so a handler can refuse with a single
// return; presign sends the two together.
QJsonObject errorObject(int *status, int code, const QString &message)
{
    *status = code;
    return {{QStringLiteral("error"), message}};
}

// UTC without a zone marker, to the second: 10:30 at two hours ahead of UTC is written as
// 08:30:00. Text in this form sorts by time.
QString sqliteNow(const QDateTime &now)
{
    return now.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A snapshot of one upload_jobs row. Later updates do not show in it, which is why
// completeFromStore loads the job again once the store has answered.
struct Job {
    QString id;
    QString owner;
    QString key;
    QString ext;
    // Empty for a job without a multipart upload: a form upload, or a remote one the store has not
    // named yet.
    QString uploadId;
    QString status;
    int totalParts = 0;
    int partsCompleted = 0;
    QString createdAt;
    QString executionArn;
    // Keeps "complete" answering 202 without an execution until setJobOverride clears it.
    bool stuck = false;
    // Replaces the upload status in the job report and nothing else: decisions go by status.
    QString statusOverride;
};

// where is a column name pasted into the SQL, so it must be a literal from the code and never come
// from a request; value is bound. Gives nullopt when no row matches.
std::optional<Job> loadJob(SQLite::Database &db, const char *where, const QString &value)
{
    SQLite::Statement q(db, std::string("SELECT recording_id, owner, key, ext, upload_id, status, total_parts,"
                                        " parts_completed, created_at, execution_arn, stuck, status_override"
                                        " FROM upload_jobs WHERE ") + where + " = ?");
    q.bind(1, utf8(value));
    if (!q.executeStep())
        return std::nullopt;
    // Columns are read by position, so the SELECT list, the indices 0 to 11 and the order of Job's
    // fields must change together.
    return Job{text(q.getColumn(0)), text(q.getColumn(1)), text(q.getColumn(2)), text(q.getColumn(3)),
               text(q.getColumn(4)), text(q.getColumn(5)), q.getColumn(6).getInt(), q.getColumn(7).getInt(),
               text(q.getColumn(8)), text(q.getColumn(9)), q.getColumn(10).getInt() != 0, text(q.getColumn(11))};
}

} // namespace

// code and message go into the XML unescaped, so they must not contain '<' or '&'.
void s3Error(TransferExchange &ex, int status, const QByteArray &code, const QByteArray &message,
             const HeaderList &headers)
{
    ex.reply(status,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>" + message +
                 "</Message></Error>",
             "application/xml", headers);
}

// Sets the status of the jobs whose column where equals value; where must be a literal, as in
// loadJob. A non-empty onlyFrom makes this a compare-and-set: a job that has left that state is
// not touched, and the caller is not told.
void setJobStatus(SQLite::Database &db, const char *where, const QString &value, const QString &status,
                  const QString &onlyFrom, int partsCompleted)
{
    std::string sql = "UPDATE upload_jobs SET status = ?";
    // An explicit count wins, 0 included. Without one, kAwaitingComplete means that every part is
    // in, and for other statuses the column keeps its value: a job aborted with 3 recorded goes on
    // showing 3.
    if (partsCompleted >= 0)
        sql += ", parts_completed = " + std::to_string(partsCompleted);
    else if (status == kAwaitingComplete)
        sql += ", parts_completed = total_parts";
    sql += std::string(" WHERE ") + where + " = ?";
    if (!onlyFrom.isEmpty())
        sql += " AND status = ?";
    SQLite::Statement q(db, sql);
    q.bind(1, sql::utf8(status));
    q.bind(2, sql::utf8(value));
    // The third placeholder exists only with onlyFrom; binding it otherwise would throw.
    if (!onlyFrom.isEmpty())
        q.bind(3, sql::utf8(onlyFrom));
    q.exec();
}

// Uses up one planned fault. With remaining at 2, two calls return true and the third returns
// false and leaves out as it was.
bool TransferFaults::Countdown::take(int *out)
{
    if (remaining <= 0)
        return false;
    --remaining;
    *out = status;
    return true;
}

// The signer falls back on the general signing key when no storage secret is set. The table and
// the server are ready when this returns, but no port is open until listenLoopback.
UploadService::UploadService(CloudStore &store, ObjectStore &objects, const CloudSettings &settings, Clock &clock,
                             FaultInjector &faults, TokenCheck auth, QObject *parent)
    : QObject(parent), m_store(store), m_objects(objects), m_settings(settings), m_clock(clock), m_faults(faults),
      m_auth(std::move(auth)),
      m_signer({settings.storageAccessKey,
                (settings.storageSecretKey.isEmpty() ? settings.signingKey : settings.storageSecretKey).toUtf8(),
                settings.storageRegion})
{
    m_flushPool.setMaxThreadCount(64);
    m_commitSync = std::make_unique<CommitSync>(m_objects.writeAheadLog());
    // An existing table is left as it is, so a column added to this text does not reach a data
    // file that already has the table. A null upload_id marks a job without a multipart upload.
    m_store.database().exec(
        "CREATE TABLE IF NOT EXISTS upload_jobs(recording_id TEXT PRIMARY KEY, owner TEXT NOT NULL, key TEXT NOT NULL,"
        " ext TEXT NOT NULL, upload_id TEXT, status TEXT NOT NULL, total_parts INTEGER NOT NULL,"
        " parts_completed INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, execution_arn TEXT,"
        " stuck INTEGER NOT NULL DEFAULT 0, status_override TEXT)");
    m_server = std::make_unique<TransferServer>(QStringLiteral("upload"), [this](TransferExchange &ex) { handle(ex); }, this);
    // As S3 under contention: the storage answers 503 SlowDown, which
    // clients retry, when the data file stays locked by another writer.
    const QString bucketPath = QLatin1Char('/') + m_settings.storageBucket;
    m_server->setFailureAnswer([bucketPath](TransferExchange &ex, const std::exception &error) {
        const QString path = ex.path();
        // The slash keeps a neighbouring name out: for the bucket "media", "/media/x" matches and
        // "/media2/x" does not. Paths outside the bucket are not answered here, as their clients
        // expect JSON rather than S3's XML.
        if (isLockContention(error) && (path == bucketPath || path.startsWith(bucketPath + QLatin1Char('/'))))
            s3Error(ex, 503, "SlowDown", "Please reduce your request rate.", {{"Retry-After", "1"}});
    });
}

// Reset in the body, the server goes before any other member whatever the order of declaration, so
// no handler runs against members already destroyed.
UploadService::~UploadService()
{
    // The connections go first: their bodies' workers end with them.
    m_server.reset();
}

quint16 UploadService::listenLoopback(quint16 port)
{
    // Set before the port opens, so that the first connection already runs under these limits.
    m_server->setTimeouts(m_settings.idleTimeoutMs, m_settings.headerTimeoutMs);
    return m_server->listenLoopback(port);
}

quint16 UploadService::port() const
{
    return m_server->port();
}

// Base of the URLs given to clients and used for the store. One trailing slash is dropped because
// callers add their own. Without a configured URL it is this server, so the result is of use only
// once listenLoopback has run.
QString UploadService::storageOrigin() const
{
    if (!m_settings.storageUrl.isEmpty())
        return m_settings.storageUrl.endsWith(QLatin1Char('/')) ? m_settings.storageUrl.chopped(1)
                                                                : m_settings.storageUrl;
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

// Path-style address: an origin with the path "/s3", the bucket "media" and the key "a/b" give
// "/s3/media/a/b". setPath takes decoded text, so a '%' in a key is encoded and not read as an
// escape.
QUrl UploadService::objectUrl(const QString &key) const
{
    QUrl url(storageOrigin());
    url.setPath(url.path() + QLatin1Char('/') + m_settings.storageBucket + QLatin1Char('/') + key);
    return url;
}

// Picks the handler for a request. The order of the tests matters, because several storage calls
// share a path and a method and differ only in their query.
void UploadService::handle(TransferExchange &ex)
{
    const QString path = ex.path();
    // Faults come before routing and the token check, so they can hit any path. A value of 0 drops
    // the connection; others are sent as the HTTP status.
    if (const auto injected = m_faults.take(QStringLiteral("upload"), path)) {
        if (*injected == 0)
            return ex.reset();
        return ex.reply(*injected, jsonError(QStringLiteral("injected fault")));
    }
    const QByteArray method = ex.head().method;
    const QString bucketPath = QLatin1Char('/') + m_settings.storageBucket;
    if (path == QLatin1String("/presign") || path.startsWith(QLatin1String("/jobs/"))) {
        const auto claims = m_auth(bearerToken(ex.head().header("authorization")));
        if (!claims)
            return ex.reply(401, jsonError(QStringLiteral("invalid token")));
        // The owner is the token's subject and is never read from the body. Jobs and uploads are
        // compared with it, and object keys are built from it.
        const QString owner = claims->value(QLatin1String("sub")).toString();
        if (path == QLatin1String("/presign")) {
            if (method != "POST")
                return ex.reply(405, jsonError(QStringLiteral("method not allowed")));
            return ex.readBody(kMaxJsonBody, [this, &ex, owner](const QByteArray &body) {
                const auto doc = QJsonDocument::fromJson(body);
                if (!doc.isObject())
                    return ex.reply(400, jsonError(QStringLiteral("expected a JSON object")));
                presign(ex, owner, doc.object());
            });
        }
        // "/jobs/" is 6 characters long, so "/jobs/abc/complete" leaves "abc" and "complete".
        // value() gives an empty string for a piece that is not there.
        const QStringList parts = path.mid(6).split(QLatin1Char('/'));
        const QString id = parts.value(0);
        const QString action = parts.value(1);
        // One piece is the report and needs GET, two are an action and need POST. "/jobs/abc/" has
        // an empty second piece and so gets a 404.
        const bool known = parts.size() == 1 ? method == "GET"
                                             : parts.size() == 2 && method == "POST" &&
                                                   (action == QLatin1String("complete") || action == QLatin1String("abort"));
        if (id.isEmpty() || !known)
            return ex.reply(404, jsonError(QStringLiteral("not found")));
        // A missing or malformed body becomes an empty object, which the report and "abort" do not
        // mind; "complete" then refuses it for its missing key.
        return ex.readBody(kMaxJsonBody, [this, &ex, owner, id, action](const QByteArray &body) {
            job(ex, owner, id, action, QJsonDocument::fromJson(body).object());
        });
    }
    if (path == bucketPath && method == "POST")
        return formUpload(ex);
    if (path.startsWith(bucketPath + QLatin1Char('/'))) {
        const QString key = path.mid(bucketPath.size() + 1);
        const QUrlQuery query = ex.query();
        // Never served, so never written: CopyObject (and UploadPartCopy),
        // and the object's sub-resources.
        const bool copy = !ex.head().header("x-amz-copy-source").isEmpty();
        // The signature is checked before the 501, so a request without a valid one gets that
        // refusal instead.
        if (copy || namesSubresource(ex.queryItems())) {
            if (!checkPresigned(ex))
                return;
            return s3Error(ex, 501, "NotImplemented",
                           copy ? "A header you provided implies functionality that is not implemented."
                                : "This operation on the object is not implemented.");
        }
        // uploadId turns an object call into a multipart call, so these tests must stay ahead of
        // the plain methods. Otherwise a part's PUT would be stored as the whole object, and an
        // abort would delete the object.
        if ((method == "GET" || method == "HEAD") && query.hasQueryItem(QStringLiteral("uploadId")))
            return listParts(ex, key);
        if ((method == "POST" && (query.hasQueryItem(QStringLiteral("uploads")) ||
                                  query.hasQueryItem(QStringLiteral("uploadId")))) ||
            (method == "DELETE" && query.hasQueryItem(QStringLiteral("uploadId"))))
            return storeMultipartCall(ex, key);
        if (method == "PUT" && query.hasQueryItem(QStringLiteral("uploadId")))
            return partUpload(ex, key);
        if (method == "PUT")
            return putObject(ex, key);
        if (method == "GET" || method == "HEAD")
            return getObject(ex, key);
        if (method == "DELETE")
            return deleteObject(ex, key);
        return s3Error(ex, 405, "MethodNotAllowed", "The specified method is not allowed against this resource.");
    }
    ex.reply(404, jsonError(QStringLiteral("not found")));
}

void UploadService::presign(TransferExchange &ex, const QString &owner, const QJsonObject &body)
{
    const QString operation = body.value(QLatin1String("operation")).toString();
    int injected = 0;
    // The operation's own countdown is asked first; the one for "*" is used up only when that has
    // nothing left.
    if (m_transferFaults.presign[operation].take(&injected) || m_transferFaults.presign[QStringLiteral("*")].take(&injected))
        return ex.reply(injected, jsonError(QStringLiteral("injected fault")));
    // These three change the upload in the store itself, so a remote store has to be asked.
    // Signing part URLs needs only the local record and the keys, and goes the same way for both
    // kinds of store.
    if (remote() && (operation == QLatin1String("multipartInit") || operation == QLatin1String("multipartComplete") ||
                     operation == QLatin1String("multipartAbort")))
        return remoteMultipart(ex, owner, operation, body);
    // The helpers below fill status and answer, which are sent at the end. multipartComplete
    // returns early because it answers by itself, possibly later.
    int status = 200;
    QJsonObject answer;
    if (operation == QLatin1String("upload"))
        answer = presignUpload(owner, body, &status);
    else if (operation == QLatin1String("download"))
        answer = presignDownload(owner, body, &status);
    else if (operation == QLatin1String("multipartInit"))
        answer = multipartInit(owner, body, &status);
    else if (operation == QLatin1String("multipartParts"))
        answer = multipartUrls(owner, body, true, &status);
    else if (operation == QLatin1String("multipartPart"))
        answer = multipartUrls(owner, body, false, &status);
    else if (operation == QLatin1String("multipartComplete"))
        return multipartComplete(ex, owner, body);
    else if (operation == QLatin1String("multipartAbort"))
        answer = multipartAbort(owner, body, &status);
    else
        answer = errorObject(&status, 400, QStringLiteral("unknown operation"));
    ex.reply(status, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

// Makes both records of a new upload: the recordings row and the job that follows it, under one
// new id. Callers rebuild the key with keyFor, so the "vesk_audio" type and the extension must be
// the same there as here.
QString UploadService::createRecording(const QString &owner, const QString &title, const QString &ext,
                                       const QString &uploadId, int totalParts)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString key = ObjectStore::keyFor(owner, QStringLiteral("vesk_audio"), id, ext);
    const QDateTime now = m_clock.now();
    // The row reaches the owner's devices through the sync stream.
    m_store.put(owner, QStringLiteral("recordings"), id,
                QJsonObject{{QStringLiteral("owner_id"), owner},
                            {QStringLiteral("title"),
                             title.isEmpty() ? QString::fromLatin1(ProcessingPipeline::kPlaceholderTitle) : title},
                            {QStringLiteral("status"), QStringLiteral("200")},
                            {QStringLiteral("upload_progress"), 0},
                            {QStringLiteral("created_at"), sqliteNow(now)},
                            {QStringLiteral("last_modified"), sqliteNow(now)}});
    SQLite::Statement q(m_store.database(),
                        "INSERT INTO upload_jobs(recording_id, owner, key, ext, upload_id, status, total_parts,"
                        " created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    q.bind(1, utf8(id));
    q.bind(2, utf8(owner));
    q.bind(3, utf8(key));
    q.bind(4, utf8(ext));
    // Null rather than empty text, so that no lookup by upload_id can match the job before it has
    // an upload.
    if (uploadId.isEmpty())
        q.bind(5);
    else
        q.bind(5, utf8(uploadId));
    q.bind(6, utf8(kInProgress));
    q.bind(7, totalParts);
    // UTC with milliseconds and no zone marker. resumeProcessing sorts by this text, so
    // setJobOverride writes the same format for ageHours.
    q.bind(8, utf8(now.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))));
    q.exec();
    return id;
}

// Takes back the two records of createRecording when the store would not start the upload.
void UploadService::dropRecording(const QString &owner, const QString &recordingId)
{
    m_store.remove(owner, QStringLiteral("recordings"), recordingId);
    SQLite::Statement q(m_store.database(), "DELETE FROM upload_jobs WHERE recording_id = ?");
    q.bind(1, utf8(recordingId));
    q.exec();
}

// Signs a form upload. The type "recording" makes a new recording on every call, so a client that
// asks twice gets two; other types use the file id the client sends. Type and extension are
// checked first, so a refused request leaves no row behind.
QJsonObject UploadService::presignUpload(const QString &owner, const QJsonObject &body, int *status)
{
    const QString type = body.value(QLatin1String("type")).toString();
    const QString ext = body.value(QLatin1String("ext")).toString().toLower();
    const QString contentType = body.value(QLatin1String("contentType")).toString(QStringLiteral("application/octet-stream"));
    if (!ObjectStore::isValidType(type))
        return errorObject(status, 400, QStringLiteral("unknown type"));
    if (!ObjectStore::isValidExtension(ext))
        return errorObject(status, 400, QStringLiteral("invalid ext"));
    QString fileId = body.value(QLatin1String("fileId")).toString();
    QJsonValue recordingId = body.value(QLatin1String("recordingId"));
    QString key;
    if (type == QLatin1String("recording")) {
        // A recording upload names the new recording; its file is also the
        // recording's first audio source.
        fileId = createRecording(owner, body.value(QLatin1String("title")).toString(), ext, {}, 1);
        key = ObjectStore::keyFor(owner, QStringLiteral("vesk_audio"), fileId, ext);
        recordingId = fileId;
    } else {
        if (!ObjectStore::isValidFileId(fileId))
            return errorObject(status, 400, QStringLiteral("invalid fileId"));
        // Refuses only a row that exists under another owner. An unknown recording id passes; the
        // key is built from the caller's own id in either case.
        if (recordingId.isString()) {
            const auto row = m_store.row(QStringLiteral("recordings"), recordingId.toString());
            if (row && row->ownerId != owner)
                return errorObject(status, 403, QStringLiteral("recording belongs to another user"));
        }
        key = ObjectStore::keyFor(owner, type, fileId, ext);
    }
    // The limit goes to the signer for the policy and back to the client as maxBytes, so both are
    // told the same number.
    const qint64 max = type == QLatin1String("assets") ? m_settings.maxAssetBytes : m_settings.maxUploadBytes;
    QJsonObject fields;
    for (const auto &[k, v] : m_signer.postPolicyFields(m_settings.storageBucket, key, contentType, max, m_clock.now(),
                                                        m_settings.presignExpirySec))
        fields.insert(k, v);
    const bool recording = type == QLatin1String("recording");
    return {{QStringLiteral("upload"),
             QJsonObject{{QStringLiteral("url"), storageOrigin() + QLatin1Char('/') + m_settings.storageBucket},
                         {QStringLiteral("fields"), fields}}},
            {QStringLiteral("key"), key},
            {QStringLiteral("fileId"), fileId},
            {QStringLiteral("recordingId"), recordingId.isString() ? recordingId : QJsonValue()},
            {QStringLiteral("audioKey"), recording ? QJsonValue(fileId + QLatin1Char('.') + ext) : QJsonValue()},
            {QStringLiteral("audioExt"), recording ? QJsonValue(ext) : QJsonValue()},
            {QStringLiteral("expiresIn"), m_settings.presignExpirySec},
            {QStringLiteral("maxBytes"), static_cast<double>(max)}};
}

// Signs a link without looking whether the object exists: a missing one shows only when the link
// is used. The key is built from the caller's own id.
QJsonObject UploadService::presignDownload(const QString &owner, const QJsonObject &body, int *status)
{
    const QString type = body.value(QLatin1String("type")).toString();
    const QString fileId = body.value(QLatin1String("fileId")).toString();
    const QString ext = body.value(QLatin1String("ext")).toString().toLower();
    const QJsonValue recordingId = body.value(QLatin1String("recordingId"));
    if (type == QLatin1String("recording"))
        return errorObject(status, 400, QStringLiteral("Recording type does not support download operation"));
    // keyFor also does the validation here: an empty key means that it did not accept the type, id
    // or extension.
    const QString key = ObjectStore::keyFor(owner, type, fileId, ext);
    if (key.isEmpty())
        return errorObject(status, 400, QStringLiteral("invalid type, fileId or ext"));
    if (recordingId.isString()) {
        const auto row = m_store.row(QStringLiteral("recordings"), recordingId.toString());
        if (row && row->ownerId != owner)
            return errorObject(status, 403, QStringLiteral("recording belongs to another user"));
    }
    const QUrl url = m_signer.presign("GET", objectUrl(key), {}, m_clock.now(), m_settings.presignExpirySec);
    return {{QStringLiteral("download"), QString::fromUtf8(url.toEncoded())},
            {QStringLiteral("key"), key},
            {QStringLiteral("fileId"), fileId},
            {QStringLiteral("recordingId"), recordingId.isString() ? recordingId : QJsonValue()},
            {QStringLiteral("expiresIn"), m_settings.presignExpirySec}};
}

// Shared by the local and the remote init. out is filled along the way and may be half set after a
// refusal; after true, parts is between 1 and kMaxParts, so the callers' cast to int loses
// nothing.
bool UploadService::checkInit(const QJsonObject &body, InitRequest *out, QJsonObject *error, int *status) const
{
    out->ext = body.value(QLatin1String("ext")).toString().toLower();
    out->contentType = body.value(QLatin1String("contentType")).toString(QStringLiteral("application/octet-stream"));
    out->title = body.value(QLatin1String("title")).toString();
    // A missing, non-numeric or fractional size becomes -1 and is caught by the test for a
    // positive total.
    const qint64 total = body.value(QLatin1String("totalBytes")).toInteger(-1);
    // A part size set for tests replaces the client's, but still has to pass the limits below.
    out->partSize = m_transferFaults.partSizeBytes > 0 ? m_transferFaults.partSizeBytes
                                                       : body.value(QLatin1String("partSizeBytes")).toInteger(-1);
    auto refuse = [&](const QString &why) {
        *error = errorObject(status, 400, why);
        return false;
    };
    if (body.value(QLatin1String("type")).toString() != QLatin1String("recording"))
        return refuse(QStringLiteral("multipart uploads are for recordings"));
    if (!ObjectStore::isValidExtension(out->ext))
        return refuse(QStringLiteral("invalid ext"));
    if (out->partSize < ObjectStore::kMinPartSize || out->partSize > kMaxPartBytes)
        return refuse(QStringLiteral("partSizeBytes must be 5 MiB to 5 GiB"));
    if (total <= 0)
        return refuse(QStringLiteral("totalBytes must be positive"));
    if (total > m_settings.maxUploadBytes)
        return refuse(QStringLiteral("EntityTooLarge: the upload is larger than allowed"));
    // Rounds up: 12 MiB in parts of 5 MiB make 3, the last of 2 MiB, and exactly 10 MiB make 2.
    // The divisor was checked above and cannot be zero.
    out->parts = (total + out->partSize - 1) / out->partSize;
    if (out->parts > kMaxParts)
        return refuse(QStringLiteral("more than 10000 parts"));
    return true;
}

// The part size is sent back because it may differ from the one asked for; the client has to cut
// the file by this value.
QJsonObject UploadService::initAnswer(const QString &uploadId, const QString &recordingId, const QString &key,
                                      qint64 partSize)
{
    return {{QStringLiteral("uploadId"), uploadId},
            {QStringLiteral("recordingId"), recordingId},
            {QStringLiteral("key"), key},
            {QStringLiteral("partSizeBytes"), static_cast<double>(partSize)},
            {QStringLiteral("checksumAlgorithm"), QJsonValue()}};
}

// The key needs the recording's id and the job needs the upload's id, so neither can be complete
// first. The upload therefore starts with an empty key and gets the real one once the recording
// exists.
QJsonObject UploadService::multipartInit(const QString &owner, const QJsonObject &body, int *status)
{
    InitRequest init;
    QJsonObject error;
    if (!checkInit(body, &init, &error, status))
        return error;
    // The upload id comes first so the job names it from the start.
    const QString uploadId = m_objects.createMultipart(QString(), owner, init.contentType);
    const QString id = createRecording(owner, init.title, init.ext, uploadId, static_cast<int>(init.parts));
    const QString key = ObjectStore::keyFor(owner, QStringLiteral("vesk_audio"), id, init.ext);
    m_objects.setMultipartKey(uploadId, key);
    return initAnswer(uploadId, id, key, init.partSize);
}

// An unknown id, another owner's upload and a key that does not match all give nullopt. Callers
// answer the same 404 for each, so nobody learns that someone else's upload id exists.
std::optional<MultipartUpload> ownUpload(ObjectStore &objects, const QString &owner, const QJsonObject &body)
{
    const auto upload = objects.multipart(body.value(QLatin1String("uploadId")).toString());
    if (!upload || upload->owner != owner || upload->key != body.value(QLatin1String("key")).toString())
        return std::nullopt;
    return upload;
}

QJsonObject UploadService::multipartUrls(const QString &owner, const QJsonObject &body, bool batch, int *status)
{
    // A non-zero status refuses the batch form alone; requests for a single part go on working.
    if (batch && m_transferFaults.batchPresignStatus)
        return errorObject(status, m_transferFaults.batchPresignStatus, QStringLiteral("not supported"));
    const auto upload = ownUpload(m_objects, owner, body);
    if (!upload)
        return errorObject(status, 404, QStringLiteral("NoSuchUpload"));
    // Part number and upload id are in the signed query, so a URL is good for that one part of
    // that one upload until it expires.
    auto urlFor = [&](int part) {
        return QString::fromUtf8(m_signer
                                     .presign("PUT", objectUrl(upload->key),
                                              {{QStringLiteral("partNumber"), QString::number(part)},
                                               {QStringLiteral("uploadId"), upload->uploadId}},
                                              m_clock.now(), m_settings.presignExpirySec)
                                     .toEncoded());
    };
    // JSON has a single number type, so whole numbers are told by comparing: 2 and 2.0 pass, while
    // 2.5, "2" as text, 0 and 10001 do not. What passes fits an int.
    auto validPart = [](const QJsonValue &v) {
        return v.isDouble() && v.toDouble() == v.toInteger() && v.toInteger() >= 1 && v.toInteger() <= kMaxParts;
    };
    if (!batch) {
        const QJsonValue part = body.value(QLatin1String("partNumber"));
        if (!validPart(part))
            return errorObject(status, 400, QStringLiteral("partNumber must be 1 to 10000"));
        return {{QStringLiteral("url"), urlFor(part.toInt())}};
    }
    const QJsonArray numbers = body.value(QLatin1String("partNumbers")).toArray();
    if (numbers.isEmpty() || numbers.size() > kMaxBatchParts)
        return errorObject(status, 400, QStringLiteral("partNumbers must hold 1 to 100 part numbers"));
    QJsonArray urls;
    // All or nothing: one bad number refuses the batch, and the URLs made so far are dropped. A
    // number listed twice gets two entries.
    for (const QJsonValue &n : numbers) {
        if (!validPart(n))
            return errorObject(status, 400, QStringLiteral("partNumber must be 1 to 10000"));
        urls.append(QJsonObject{{QStringLiteral("partNumber"), n.toInt()}, {QStringLiteral("url"), urlFor(n.toInt())}});
    }
    return {{QStringLiteral("urls"), urls}};
}

// Keeps the client's order and any duplicates. An entry without a number becomes part 0 and one
// without an eTag gets an empty one; judging them is left to whoever completes the upload.
std::vector<UploadedPart> listedParts(const QJsonObject &body)
{
    std::vector<UploadedPart> listed;
    for (const QJsonValue &p : body.value(QLatin1String("parts")).toArray()) {
        const QJsonObject o = p.toObject();
        listed.push_back({o.value(QLatin1String("partNumber")).toInt(), o.value(QLatin1String("eTag")).toString().toLatin1(), 0});
    }
    return listed;
}

// The ETag must come with its quotes: multipartComplete adds them, and remoteMultipart passes on
// what the store sent.
QJsonObject completeAnswer(const QString &key, const QByteArray &quotedEtag, const QUrl &location)
{
    return {{QStringLiteral("key"), key},
            {QStringLiteral("eTag"), QString::fromLatin1(quotedEtag)},
            {QStringLiteral("location"), location.toString()}};
}

// Completes an upload in three steps: planComplete checks the list here, keepParts does the disk
// work on a pool thread, and finishComplete runs back on the event loop. done is called at once if
// the plan is refused, otherwise later and only while the exchange still exists, so it may refer
// to the exchange.
void UploadService::completeOffLoop(TransferExchange &ex, const QString &uploadId, const std::vector<UploadedPart> &listed,
                                    std::function<void(ObjectStore::CompleteResult, const QByteArray &)> done)
{
    // Shared by the pool task and the handler, so it lives as long as either needs it. The handler
    // reads it only after the task has ended.
    auto plan = std::make_shared<ObjectStore::CompletePlan>();
    const auto planned = m_objects.planComplete(uploadId, listed, plan.get());
    if (planned != ObjectStore::CompleteResult::Ok)
        return done(planned, {});
    // Linking the parts waits on the disk: every port goes on being served meanwhile.
    ex.holdOpen();
    QPointer<TransferExchange> guard(&ex);
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, plan, guard, done = std::move(done)] {
        watcher->deleteLater();
        // An exception must not leave a slot, as Qt's event loop does not handle it. It goes to
        // the exchange, or to the log when the client has gone.
        try {
            const auto result = m_objects.finishComplete(*plan, watcher->result());
            // Done whether or not the client is still there, so a later job report shows the
            // upload as finished. A job aborted in the meantime keeps its status.
            if (result == ObjectStore::CompleteResult::Ok)
                setJobStatus(m_store.database(), "upload_id", plan->uploadId, kAwaitingComplete, kInProgress);
            if (guard)
                done(result, plan->etag);
        } catch (const std::exception &e) { // e.g. the data file locked by another writer
            if (guard)
                guard->fail(e);
            else
                qWarning("corvane-cloud: completing upload %s failed: %s", qPrintable(plan->uploadId), e.what());
        }
    });
    // Set after the connection above, because the task may end at once and its signal would then
    // be missed.
    watcher->setFuture(QtConcurrent::run(&m_joinPool, [plan] { return ObjectStore::keepParts(*plan); }));
}

// Answers a completion against the local store. The callback may use ex by reference, since
// completeOffLoop calls it only while the exchange lives.
void UploadService::multipartComplete(TransferExchange &ex, const QString &owner, const QJsonObject &body)
{
    auto answer = [&ex](int status, const QJsonObject &o) {
        ex.reply(status, QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    const auto upload = ownUpload(m_objects, owner, body);
    if (!upload)
        return answer(404, {{QStringLiteral("error"), QStringLiteral("NoSuchUpload")}});
    const QString key = upload->key;
    completeOffLoop(ex, upload->uploadId, listedParts(body),
                    [this, &ex, answer, key](ObjectStore::CompleteResult result, const QByteArray &etag) {
                        int status = 200;
                        QString error;
                        switch (result) {
                        case ObjectStore::CompleteResult::Ok:
                            // The plan's ETag is bare, so the quotes are added here.
                            return answer(200, completeAnswer(key, '"' + etag + '"', objectUrl(key)));
                        case ObjectStore::CompleteResult::NoSuchUpload:
                            status = 404, error = QStringLiteral("NoSuchUpload");
                            break;
                        case ObjectStore::CompleteResult::InvalidPart:
                            status = 400, error = QStringLiteral("InvalidPart: a listed part is missing or its ETag differs");
                            break;
                        case ObjectStore::CompleteResult::InvalidPartOrder:
                            status = 400, error = QStringLiteral("InvalidPartOrder: parts must be in ascending order");
                            break;
                        case ObjectStore::CompleteResult::EntityTooSmall:
                            status = 400,
                            error = QStringLiteral("EntityTooSmall: parts but the last must be at least 5 MiB");
                            break;
                        // The one result that is not the client's doing, hence a 500 where the
                        // others are 4xx.
                        case ObjectStore::CompleteResult::Failed:
                            status = 500, error = QStringLiteral("could not assemble the object");
                            break;
                        }
                        answer(status, {{QStringLiteral("error"), error}});
                    });
}

QJsonObject UploadService::multipartAbort(const QString &owner, const QJsonObject &body, int *status)
{
    const auto upload = ownUpload(m_objects, owner, body);
    if (!upload)
        return errorObject(status, 404, QStringLiteral("NoSuchUpload"));
    m_objects.abortMultipart(upload->uploadId);
    setJobStatus(m_store.database(), "upload_id", upload->uploadId, kAborted);
    return {{QStringLiteral("status"), QStringLiteral("aborted")}};
}

// Serves the report (empty action), "complete" and "abort" for one job. It also calls itself a
// second time for a form upload to a remote store, once that store has been asked.
void UploadService::job(TransferExchange &ex, const QString &owner, const QString &id, const QString &action,
                        const QJsonObject &body)
{
    auto &db = m_store.database();
    auto found = loadJob(db, "recording_id", id);
    // Someone else's job looks like no job at all.
    if (!found || found->owner != owner)
        return ex.reply(404, jsonError(QStringLiteral("job not found")));
    Job j = *found;
    auto reply = [&](int status, QJsonObject o) { ex.reply(status, QJsonDocument(o).toJson(QJsonDocument::Compact)); };

    if (action == QLatin1String("complete")) {
        if (body.value(QLatin1String("key")).toString() != j.key)
            return reply(400, {{QStringLiteral("error"), QStringLiteral("key does not belong to this job")}});
        // Repeating "complete" gives the same execution again and does not start processing twice,
        // so a client that lost the answer can retry.
        if (j.status == kCompleted)
            return reply(200, {{QStringLiteral("jobId"), j.id}, {QStringLiteral("executionArn"), j.executionArn}});
        if (j.status == kAborted)
            return reply(409, {{QStringLiteral("error"), QStringLiteral("the upload was aborted")}});
        if (j.stuck)
            return reply(202, {{QStringLiteral("jobId"), j.id}, {QStringLiteral("executionArn"), QJsonValue()}});
        if (remote())
            return completeFromStore(ex, j.id);
        const auto object = m_objects.object(j.key);
        if (!object)
            return reply(409, {{QStringLiteral("error"), QStringLiteral("the upload has not finished")}});
        // Made from the job's id alone. completeFromStore builds the same text, so the two must be
        // changed together.
        const QString arn = QStringLiteral("arn:corvane:states:local:execution:recording-processing:") + j.id;
        // Stored before the handover: resumeProcessing looks for kCompleted jobs, so a stop from
        // here on does not lose the recording.
        SQLite::Statement q(db, "UPDATE upload_jobs SET status = ?, parts_completed = total_parts, execution_arn = ?"
                                " WHERE recording_id = ?");
        q.bind(1, utf8(kCompleted));
        q.bind(2, utf8(arn));
        q.bind(3, utf8(j.id));
        q.exec();
        // The client is answered first and does not wait for the handover; a failure after this
        // point shows in the recording's row.
        reply(200, {{QStringLiteral("jobId"), j.id}, {QStringLiteral("executionArn"), arn}});
        handOver(owner, j.id, j.key, j.ext, onRecordingUploaded);
        return;
    }
    if (action == QLatin1String("abort")) {
        // Must come before the local abort, since the test looks up the local record. The store's
        // answer is ignored: the job ends as aborted here whatever it says.
        if (!j.uploadId.isEmpty() && remote() && m_objects.multipart(j.uploadId))
            callStore("DELETE", j.key, {{QStringLiteral("uploadId"), j.uploadId}}, {}, [](int, const QByteArray &) {});
        if (!j.uploadId.isEmpty())
            m_objects.abortMultipart(j.uploadId);
        // A completed job keeps its status, as its recording has already been handed to
        // processing.
        if (j.status != kCompleted)
            setJobStatus(db, "recording_id", j.id, kAborted);
        return reply(200, {{QStringLiteral("jobId"), j.id}, {QStringLiteral("status"), kAborted}});
    }
    // The upload-session report. A form upload to another store is seen
    // there, by its object.
    if (remote() && j.status == kInProgress && j.uploadId.isEmpty() && !ex.property("storeAsked").toBool()) {
        // Marks the exchange so that the second call below goes on to the report. Without it, an
        // object that is not there yet would have the store asked again and again.
        ex.setProperty("storeAsked", true);
        ex.holdOpen();
        QPointer<TransferExchange> guard(&ex);
        return callStore("HEAD", j.key, {}, {}, [this, guard, owner, id, j](int status, const QByteArray &) {
            if (!guard)
                return;
            if (status == 200)
                setJobStatus(m_store.database(), "recording_id", j.id, kAwaitingComplete, kInProgress);
            // Runs the whole call again rather than reporting from j, which still holds the status
            // from before the store answered.
            job(*guard, owner, id, QString(), {});
        });
    }
    QString uploadStatus = j.statusOverride.isEmpty() ? j.status : j.statusOverride;
    int done = j.partsCompleted;
    // While a multipart upload runs, the parts recorded for it are counted instead of taking the
    // column's value.
    if (j.status == kInProgress && !j.uploadId.isEmpty())
        done = static_cast<int>(m_objects.parts(j.uploadId).size());
    // A completed job reads RUNNING for good: how processing ended is told by the recording's own
    // row. kInProgress and kAwaitingComplete both read as waiting, as the client has yet to send
    // "complete".
    const QString jobStatus = j.status == kCompleted ? QStringLiteral("RUNNING")
                              : j.status == kAborted ? QStringLiteral("ABORTED")
                                                     : QStringLiteral("WAITING_FOR_UPLOAD");
    // progress is a fraction: 3 of 8 parts give 0.375. The test for totalParts avoids dividing by
    // zero.
    QJsonObject upload{{QStringLiteral("uploadId"), j.uploadId.isEmpty() ? QJsonValue() : QJsonValue(j.uploadId)},
                       {QStringLiteral("s3Key"), j.key},
                       {QStringLiteral("status"), uploadStatus},
                       {QStringLiteral("totalParts"), j.totalParts},
                       {QStringLiteral("partsCompleted"), done},
                       {QStringLiteral("progress"), j.totalParts > 0 ? double(done) / j.totalParts : 0.0}};
    reply(200, {{QStringLiteral("jobId"), j.id},
                {QStringLiteral("status"), jobStatus},
                {QStringLiteral("executionArn"), j.executionArn.isEmpty() ? QJsonValue() : QJsonValue(j.executionArn)},
                {QStringLiteral("upload"), m_jobsWithoutSession.contains(j.id) ? QJsonValue() : QJsonValue(upload)},
                {QStringLiteral("createdAt"), j.createdAt}});
}

// The remote half of "complete": it asks the store for the object first and changes the job in the
// callback.
void UploadService::completeFromStore(TransferExchange &ex, const QString &recordingId)
{
    const auto found = loadJob(m_store.database(), "recording_id", recordingId);
    if (!found)
        return ex.reply(404, jsonError(QStringLiteral("job not found")));
    const Job j = *found;
    // The object is in the other store: it must be there before the job
    // completes, and processing reads it from there.
    ex.holdOpen();
    QPointer<TransferExchange> guard(&ex);
    callStore("HEAD", j.key, {}, {}, [this, guard, j](int status, const QByteArray &) {
        auto reply = [guard](int code, const QJsonObject &o) {
            if (guard)
                guard->reply(code, QJsonDocument(o).toJson(QJsonDocument::Compact));
        };
        // S3 answers 403 instead of 404 for a missing object when the caller may not list the
        // bucket, so both are taken as not uploaded yet.
        if (status == 404 || status == 403)
            return reply(409, {{QStringLiteral("error"), QStringLiteral("the upload has not finished")}});
        if (status != 200)
            return reply(502, {{QStringLiteral("error"), QStringLiteral("the object store answered %1").arg(status)}});
        // Other calls may have completed, aborted or dropped the job while the store was asked, so
        // the decision needs a fresh row. Going by j could start processing twice.
        const auto now = loadJob(m_store.database(), "recording_id", j.id);
        if (!now)
            return reply(404, {{QStringLiteral("error"), QStringLiteral("job not found")}});
        const QString arn = QStringLiteral("arn:corvane:states:local:execution:recording-processing:") + j.id;
        if (now->status == kCompleted) // completed meanwhile by another call
            return reply(200, {{QStringLiteral("jobId"), j.id}, {QStringLiteral("executionArn"), now->executionArn}});
        if (now->status == kAborted)
            return reply(409, {{QStringLiteral("error"), QStringLiteral("the upload was aborted")}});
        SQLite::Statement q(m_store.database(), "UPDATE upload_jobs SET status = ?, parts_completed = total_parts,"
                                                " execution_arn = ? WHERE recording_id = ?");
        q.bind(1, utf8(kCompleted));
        q.bind(2, utf8(arn));
        q.bind(3, utf8(j.id));
        q.exec();
        reply(200, {{QStringLiteral("jobId"), j.id}, {QStringLiteral("executionArn"), arn}});
        // Runs even if the client has gone, since the job is already stored as completed; reply
        // checks the guard for itself.
        handOver(j.owner, j.id, j.key, j.ext, onRecordingUploaded);
    });
}

// Gets the recording into one readable file and calls process with its path. A remote object is
// fetched, an object kept as one file is used in place, and one kept in pieces is copied together.
// process may be empty, and is captured by value because it can run after this returns.
void UploadService::handOver(const QString &owner, const QString &id, const QString &key, const QString &ext,
                             const RecordingUploaded &process)
{
    // The job has been answered by now, so a failure is written to the recording's row, where the
    // owner can see it.
    auto unreadable = [this, owner, id](const QString &error) {
        m_store.patch(owner, QStringLiteral("recordings"), id,
                      QJsonObject{{QStringLiteral("status"), QString::number(ProcessingPipeline::TranscodingFailed)},
                                  {QStringLiteral("processing_error"), error}});
    };
    if (remote()) {
        // Processing works on a copy fetched from the store (SigV4 GET).
        const QString copy = m_objects.root() + QStringLiteral("/tmp/fetched-") + id + QLatin1Char('.') + ext;
        fetchFromStore(key, copy, [key, id, owner, ext, copy, process, unreadable](bool ok) {
            if (!ok) {
                qWarning("corvane-cloud: cannot read %s from the object store", qPrintable(key));
                return unreadable(QStringLiteral("Audio processing failed: the upload could not be read "
                                                 "from the object store"));
            }
            if (process)
                process(owner, id, copy, ext);
        });
        return;
    }
    const auto object = m_objects.object(key);
    if (!object) {
        qWarning("corvane-cloud: the upload of %s is gone", qPrintable(id));
        return unreadable(QStringLiteral("Audio processing failed: the upload could not be read"));
    }
    // A path means the object is a single file already, so processing reads the stored file itself
    // and no copy is made.
    if (!object->path.isEmpty()) {
        if (process)
            process(owner, id, object->path, ext);
        return;
    }
    // Kept as its parts: processing reads a working copy of it in one
    // file, made off the event loop (it goes when processing ends).
    const QString copy = workingCopyPath(id, ext, object->size);
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, id, owner, ext, copy, process, unreadable] {
        watcher->deleteLater();
        if (!watcher->result()) {
            qWarning("corvane-cloud: cannot read the upload of %s", qPrintable(id));
            return unreadable(QStringLiteral("Audio processing failed: the upload could not be read"));
        }
        if (process)
            process(owner, id, copy, ext);
    });
    watcher->setFuture(QtConcurrent::run(&m_joinPool, [pieces = object->pieces, copy] {
        // Background work: the transfers still running come first.
        const int tid = int(::gettid());
        // -1 is a valid priority as well as the error result, so errno has to be cleared first to
        // tell the two apart.
        errno = 0;
        const int before = ::getpriority(PRIO_PROCESS, id_t(tid));
        const bool lowered = errno == 0 && ::setpriority(PRIO_PROCESS, id_t(tid), 19) == 0;
        const bool copied = ObjectStore::copyPieces(pieces, copy);
        // The pool uses its threads again, also for joining parts while a client waits, so the old
        // priority is asked for once the copy is done.
        if (lowered)
            ::setpriority(PRIO_PROCESS, id_t(tid), before);
        return copied;
    }));
}

// Hands over again the recordings that an earlier run had not finished processing, oldest first.
void UploadService::resumeProcessing(const RecordingUploaded &process)
{
    // Uploads whose processing was under way when the service last stopped:
    // their job completed, their recording not yet ready nor failed.
    std::vector<std::pair<QString, QString>> pending; // recording, owner
    {
        // The list is read in full and the statement closed before any handover, because a
        // handover can write to the same database.
        SQLite::Statement q(m_store.database(), "SELECT recording_id, owner FROM upload_jobs WHERE status = ?"
                                                " ORDER BY created_at, recording_id");
        q.bind(1, utf8(kCompleted));
        while (q.executeStep())
            pending.emplace_back(text(q.getColumn(0)), text(q.getColumn(1)));
    }
    for (const auto &[id, owner] : pending) {
        const auto row = m_store.row(QStringLiteral("recordings"), id);
        // A job stays kCompleted after processing ends, so the recording's status decides.
        // Recordings that are gone, deleted or under another owner are passed over.
        if (!row || row->ownerId != owner || row->data.value(QLatin1String("deleted_at")).isString() ||
            !ProcessingPipeline::wasUnderWay(row->data.value(QLatin1String("status")).toString().toInt()))
            continue;
        const auto j = loadJob(m_store.database(), "recording_id", id);
        if (!j)
            continue;
        qInfo("corvane-cloud: taking up the processing of %s again", qPrintable(id));
        handOver(owner, id, j->key, j->ext, process);
    }
}

// Chooses where the copy goes. The directory in memory is made on first use and kept for later
// copies; if it could not be made, or its free space cannot be read, the copy goes to the disk.
QString UploadService::workingCopyPath(const QString &recordingId, const QString &ext, qint64 size)
{
    // In memory when there is ample room: the copy is read once and goes,
    // and written to the disk it would compete with the transfers for it.
    if (!m_memoryScratch)
        m_memoryScratch = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/corvane-cloud-XXXXXX"));
    struct statvfs room{};
    // Less than a quarter of the free space may be used: a 1 GiB recording needs more than 4 GiB
    // free. f_bavail counts blocks of f_frsize bytes, so their product is in bytes.
    const bool inMemory = m_memoryScratch->isValid() &&
                          ::statvfs(QFile::encodeName(m_memoryScratch->path()).constData(), &room) == 0 &&
                          qint64(room.f_bavail) * qint64(room.f_frsize) / 4 > size;
    // dropWorkingCopies finds the copy by this name, and handOver uses the same form for a fetched
    // one, so the three must agree.
    const QString name = QStringLiteral("/fetched-") + recordingId + QLatin1Char('.') + ext;
    return (inMemory ? m_memoryScratch->path() : m_objects.root() + QStringLiteral("/tmp")) + name;
}

// Looks in both places, since the choice depended on the room free at the time. The dot in the
// pattern ends the id, so dropping "ab" does not touch the copy of "abc"; the extension need not
// be known.
void UploadService::dropWorkingCopies(const QString &recordingId)
{
    QStringList dirs{m_objects.root() + QStringLiteral("/tmp")};
    if (m_memoryScratch && m_memoryScratch->isValid())
        dirs << m_memoryScratch->path();
    for (const QString &dir : dirs)
        for (const QString &f : QDir(dir).entryList({QStringLiteral("fetched-") + recordingId + QStringLiteral(".*")}))
            QFile::remove(dir + QLatin1Char('/') + f);
}

// Applies the settings present in o and leaves the others alone, so several can be changed in
// separate calls. Returns false, changing nothing, when there is no such job.
bool UploadService::setJobOverride(const QString &recordingId, const QJsonObject &o)
{
    auto &db = m_store.database();
    if (!loadJob(db, "recording_id", recordingId))
        return false;
    if (o.contains(QLatin1String("status"))) {
        SQLite::Statement q(db, "UPDATE upload_jobs SET status_override = ? WHERE recording_id = ?");
        const QString s = o.value(QLatin1String("status")).toString();
        // An empty status clears the override, and the report shows the real one again.
        if (s.isEmpty())
            q.bind(1);
        else
            q.bind(1, utf8(s));
        q.bind(2, utf8(recordingId));
        q.exec();
    }
    if (o.contains(QLatin1String("upload"))) {
        // A value that is not a boolean counts as true. This set is held in memory and not in the
        // table, so unlike the other settings it does not outlast the service.
        if (o.value(QLatin1String("upload")).toBool(true))
            m_jobsWithoutSession.remove(recordingId);
        else
            m_jobsWithoutSession.insert(recordingId);
    }
    if (o.contains(QLatin1String("stuck"))) {
        SQLite::Statement q(db, "UPDATE upload_jobs SET stuck = ? WHERE recording_id = ?");
        q.bind(1, o.value(QLatin1String("stuck")).toBool() ? 1 : 0);
        q.bind(2, utf8(recordingId));
        q.exec();
    }
    if (o.contains(QLatin1String("ageHours")) || o.contains(QLatin1String("createdAt"))) {
        // createdAt wins when both are given and is stored as sent. ageHours may be a fraction:
        // 1.5 puts the creation 5400 seconds before now.
        const QString at = o.contains(QLatin1String("createdAt"))
                               ? o.value(QLatin1String("createdAt")).toString()
                               : m_clock.now().toUTC().addSecs(-qint64(o.value(QLatin1String("ageHours")).toDouble() * 3600))
                                     .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
        SQLite::Statement q(db, "UPDATE upload_jobs SET created_at = ? WHERE recording_id = ?");
        q.bind(1, utf8(at));
        q.bind(2, utf8(recordingId));
        q.exec();
    }
    return true;
}

} // namespace corvane::cloud

#include "cloud/upload_service.h"

#include "cloud/cloud_store.h"
#include "cloud/fault_injector.h"
#include "cloud/http_service.h"
#include "cloud/object_store.h"
#include "cloud/processing_pipeline.h"
#include "cloud/sql_values.h"
#include "cloud/transfer_http.h"

#include "corvane/clock.h"
#include "corvane/live_guard.h"

#include <QCryptographicHash>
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

namespace corvane::cloud {

namespace {

const QString kInProgress = QStringLiteral("IN_PROGRESS");
const QString kAwaitingComplete = QStringLiteral("AWAITING_COMPLETE");
const QString kCompleted = QStringLiteral("COMPLETED");
const QString kAborted = QStringLiteral("ABORTED");
constexpr qint64 kMaxPartBytes = 5LL * 1024 * 1024 * 1024;
constexpr int kMaxParts = 10000;

using sql::text;
using sql::utf8;

QByteArray jsonError(const QString &message)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}).toJson(QJsonDocument::Compact);
}

// An S3 error document.
void s3Error(TransferExchange &ex, int status, const QByteArray &code, const QByteArray &message,
             const HeaderList &headers = {})
{
    ex.reply(status,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>" + message +
                 "</Message></Error>",
             "application/xml", headers);
}

// Query items naming an S3 sub-resource of an object (its ACL, tags, legal
// hold ...): operations the store does not serve. Other query items (the
// presign parameters, uploadId, partNumber, response-* overrides, the SDKs'
// x-id) name no operation of their own.
bool namesSubresource(const QList<QPair<QString, QString>> &query)
{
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
    const auto *sqlite = dynamic_cast<const SQLite::Exception *>(&error);
    return sqlite && (sqlite->getErrorCode() == SQLITE_BUSY || sqlite->getErrorCode() == SQLITE_LOCKED);
}

QJsonObject errorObject(int *status, int code, const QString &message)
{
    *status = code;
    return {{QStringLiteral("error"), message}};
}

QString sqliteNow(const QDateTime &now)
{
    return now.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Where one form field's value or the file starts and ends in a
// multipart/form-data body, fed piece by piece.
class FormParser {
public:
    explicit FormParser(const QByteArray &boundary) : m_delimiter("\r\n--" + boundary), m_buffer("\r\n") {}

    std::function<bool(qint64 consumedBefore)> onFileStart; // false: refused (answered)
    std::function<bool(const char *, qint64)> onFileData;
    std::function<bool()> onFileEnd;
    QList<QPair<QString, QString>> fields;

    bool done() const { return m_state == State::Done; }
    // Everything before the file (the policy fields) is kept until the file
    // starts, so it is limited in count and size, as S3 limits it.
    static constexpr int kMaxFields = 64;
    static constexpr qint64 kMaxPreData = 64 * 1024;
    bool preDataTooLarge() const { return m_preDataTooLarge; }

    // False when the body is malformed or a callback refused it.
    bool feed(const char *data, qint64 size)
    {
        m_buffer.append(data, size);
        for (;;) {
            switch (m_state) {
            case State::Delimiter: {
                if (m_buffer.size() < m_delimiter.size() + 2)
                    return true;
                if (!m_buffer.startsWith(m_delimiter))
                    return false;
                const QByteArray after = m_buffer.mid(m_delimiter.size(), 2);
                consume(m_delimiter.size() + 2);
                if (after == "--") {
                    m_state = State::Done;
                    return true;
                }
                if (after != "\r\n")
                    return false;
                m_state = State::PartHead;
                continue;
            }
            case State::PartHead: {
                const qsizetype end = m_buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    return m_buffer.size() < 16 * 1024;
                const QByteArray head = m_buffer.left(end);
                consume(end + 4);
                m_name = parameter(head, "name");
                const bool file = m_name == QLatin1String("file");
                if (file && onFileStart && !onFileStart(m_consumed))
                    return false;
                m_state = file ? State::File : State::Field;
                m_value.clear();
                continue;
            }
            case State::Field:
            case State::File: {
                const qsizetype at = m_buffer.indexOf(m_delimiter);
                const qsizetype usable = at >= 0 ? at : std::max<qsizetype>(0, m_buffer.size() - m_delimiter.size());
                if (m_state == State::Field) {
                    if (m_consumed + usable > kMaxPreData) {
                        m_preDataTooLarge = true;
                        return false;
                    }
                    m_value += m_buffer.left(usable);
                    if (m_value.size() > 64 * 1024)
                        return false;
                } else if (usable > 0 && onFileData && !onFileData(m_buffer.constData(), usable)) {
                    return false;
                }
                consume(usable);
                if (at < 0)
                    return true;
                if (m_state == State::Field) {
                    if (fields.size() >= kMaxFields) {
                        m_preDataTooLarge = true;
                        return false;
                    }
                    fields.append({m_name, QString::fromUtf8(m_value)});
                    m_value.clear();
                } else {
                    if (onFileEnd && !onFileEnd())
                        return false;
                    m_state = State::Done; // what follows the file is not read
                    return true;
                }
                m_state = State::Delimiter;
                continue;
            }
            case State::Done:
                m_buffer.clear();
                return true;
            }
        }
    }

private:
    enum class State { Delimiter, PartHead, Field, File, Done };

    void consume(qsizetype n)
    {
        m_buffer.remove(0, n);
        m_consumed += n;
    }

    static QString parameter(const QByteArray &head, const char *name)
    {
        for (const QByteArray &line : head.split('\n')) {
            if (!line.trimmed().toLower().startsWith("content-disposition:"))
                continue;
            for (QByteArray part : line.split(';')) {
                part = part.trimmed();
                const QByteArray prefix = QByteArray(name) + '=';
                if (part.startsWith(prefix)) {
                    QByteArray v = part.mid(prefix.size());
                    if (v.startsWith('"') && v.endsWith('"') && v.size() >= 2)
                        v = v.mid(1, v.size() - 2);
                    return QString::fromUtf8(v);
                }
            }
        }
        return {};
    }

    QByteArray m_delimiter;
    QByteArray m_buffer;
    State m_state = State::Delimiter;
    QString m_name;
    QByteArray m_value;
    qint64 m_consumed = -2; // the "\r\n" put in front of the body
    bool m_preDataTooLarge = false;
};

struct Job {
    QString id;
    QString owner;
    QString key;
    QString ext;
    QString uploadId;
    QString status;
    int totalParts = 0;
    int partsCompleted = 0;
    QString createdAt;
    QString executionArn;
    bool stuck = false;
    QString statusOverride;
};

std::optional<Job> loadJob(SQLite::Database &db, const char *where, const QString &value)
{
    SQLite::Statement q(db, std::string("SELECT recording_id, owner, key, ext, upload_id, status, total_parts,"
                                        " parts_completed, created_at, execution_arn, stuck, status_override"
                                        " FROM upload_jobs WHERE ") + where + " = ?");
    q.bind(1, utf8(value));
    if (!q.executeStep())
        return std::nullopt;
    return Job{text(q.getColumn(0)), text(q.getColumn(1)), text(q.getColumn(2)), text(q.getColumn(3)),
               text(q.getColumn(4)), text(q.getColumn(5)), q.getColumn(6).getInt(), q.getColumn(7).getInt(),
               text(q.getColumn(8)), text(q.getColumn(9)), q.getColumn(10).getInt() != 0, text(q.getColumn(11))};
}

void setJobStatus(SQLite::Database &db, const char *where, const QString &value, const QString &status,
                  const QString &onlyFrom = {}, int partsCompleted = -1)
{
    std::string sql = "UPDATE upload_jobs SET status = ?";
    if (partsCompleted >= 0)
        sql += ", parts_completed = " + std::to_string(partsCompleted);
    else if (status == kAwaitingComplete)
        sql += ", parts_completed = total_parts";
    sql += std::string(" WHERE ") + where + " = ?";
    if (!onlyFrom.isEmpty())
        sql += " AND status = ?";
    SQLite::Statement q(db, sql);
    q.bind(1, utf8(status));
    q.bind(2, utf8(value));
    if (!onlyFrom.isEmpty())
        q.bind(3, utf8(onlyFrom));
    q.exec();
}

} // namespace

bool TransferFaults::Countdown::take(int *out)
{
    if (remaining <= 0)
        return false;
    --remaining;
    *out = status;
    return true;
}

UploadService::UploadService(CloudStore &store, ObjectStore &objects, const CloudSettings &settings, Clock &clock,
                             FaultInjector &faults, TokenCheck auth, QObject *parent)
    : QObject(parent), m_store(store), m_objects(objects), m_settings(settings), m_clock(clock), m_faults(faults),
      m_auth(std::move(auth)),
      m_signer({settings.storageAccessKey,
                (settings.storageSecretKey.isEmpty() ? settings.signingKey : settings.storageSecretKey).toUtf8(),
                settings.storageRegion})
{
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
        if (isLockContention(error) && (path == bucketPath || path.startsWith(bucketPath + QLatin1Char('/'))))
            s3Error(ex, 503, "SlowDown", "Please reduce your request rate.", {{"Retry-After", "1"}});
    });
}

UploadService::~UploadService() = default;

quint16 UploadService::listenLoopback(quint16 port)
{
    m_server->setTimeouts(m_settings.idleTimeoutMs, m_settings.headerTimeoutMs);
    return m_server->listenLoopback(port);
}

quint16 UploadService::port() const
{
    return m_server->port();
}

QString UploadService::storageOrigin() const
{
    if (!m_settings.storageUrl.isEmpty())
        return m_settings.storageUrl.endsWith(QLatin1Char('/')) ? m_settings.storageUrl.chopped(1)
                                                                : m_settings.storageUrl;
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QUrl UploadService::objectUrl(const QString &key) const
{
    QUrl url(storageOrigin());
    url.setPath(url.path() + QLatin1Char('/') + m_settings.storageBucket + QLatin1Char('/') + key);
    return url;
}

void UploadService::handle(TransferExchange &ex)
{
    const QString path = ex.path();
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
        const QStringList parts = path.mid(6).split(QLatin1Char('/'));
        const QString id = parts.value(0);
        const QString action = parts.value(1);
        const bool known = parts.size() == 1 ? method == "GET"
                                             : parts.size() == 2 && method == "POST" &&
                                                   (action == QLatin1String("complete") || action == QLatin1String("abort"));
        if (id.isEmpty() || !known)
            return ex.reply(404, jsonError(QStringLiteral("not found")));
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
        if (copy || namesSubresource(ex.queryItems())) {
            if (!checkPresigned(ex))
                return;
            return s3Error(ex, 501, "NotImplemented",
                           copy ? "A header you provided implies functionality that is not implemented."
                                : "This operation on the object is not implemented.");
        }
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
    if (m_transferFaults.presign[operation].take(&injected) || m_transferFaults.presign[QStringLiteral("*")].take(&injected))
        return ex.reply(injected, jsonError(QStringLiteral("injected fault")));
    if (remote() && (operation == QLatin1String("multipartInit") || operation == QLatin1String("multipartComplete") ||
                     operation == QLatin1String("multipartAbort")))
        return remoteMultipart(ex, owner, operation, body);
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
    if (uploadId.isEmpty())
        q.bind(5);
    else
        q.bind(5, utf8(uploadId));
    q.bind(6, utf8(kInProgress));
    q.bind(7, totalParts);
    q.bind(8, utf8(now.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))));
    q.exec();
    return id;
}

void UploadService::dropRecording(const QString &owner, const QString &recordingId)
{
    m_store.remove(owner, QStringLiteral("recordings"), recordingId);
    SQLite::Statement q(m_store.database(), "DELETE FROM upload_jobs WHERE recording_id = ?");
    q.bind(1, utf8(recordingId));
    q.exec();
}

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
        if (recordingId.isString()) {
            const auto row = m_store.row(QStringLiteral("recordings"), recordingId.toString());
            if (row && row->ownerId != owner)
                return errorObject(status, 403, QStringLiteral("recording belongs to another user"));
        }
        key = ObjectStore::keyFor(owner, type, fileId, ext);
    }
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

QJsonObject UploadService::presignDownload(const QString &owner, const QJsonObject &body, int *status)
{
    const QString type = body.value(QLatin1String("type")).toString();
    const QString fileId = body.value(QLatin1String("fileId")).toString();
    const QString ext = body.value(QLatin1String("ext")).toString().toLower();
    const QJsonValue recordingId = body.value(QLatin1String("recordingId"));
    if (type == QLatin1String("recording"))
        return errorObject(status, 400, QStringLiteral("Recording type does not support download operation"));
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

bool UploadService::checkInit(const QJsonObject &body, InitRequest *out, QJsonObject *error, int *status) const
{
    out->ext = body.value(QLatin1String("ext")).toString().toLower();
    out->contentType = body.value(QLatin1String("contentType")).toString(QStringLiteral("application/octet-stream"));
    out->title = body.value(QLatin1String("title")).toString();
    const qint64 total = body.value(QLatin1String("totalBytes")).toInteger(-1);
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
    out->parts = (total + out->partSize - 1) / out->partSize;
    if (out->parts > kMaxParts)
        return refuse(QStringLiteral("more than 10000 parts"));
    return true;
}

QJsonObject UploadService::initAnswer(const QString &uploadId, const QString &recordingId, const QString &key,
                                      qint64 partSize)
{
    return {{QStringLiteral("uploadId"), uploadId},
            {QStringLiteral("recordingId"), recordingId},
            {QStringLiteral("key"), key},
            {QStringLiteral("partSizeBytes"), static_cast<double>(partSize)},
            {QStringLiteral("checksumAlgorithm"), QJsonValue()}};
}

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

namespace {

// The caller's multipart upload named by the body, if it is theirs.
std::optional<MultipartUpload> ownUpload(ObjectStore &objects, const QString &owner, const QJsonObject &body)
{
    const auto upload = objects.multipart(body.value(QLatin1String("uploadId")).toString());
    if (!upload || upload->owner != owner || upload->key != body.value(QLatin1String("key")).toString())
        return std::nullopt;
    return upload;
}

} // namespace

QJsonObject UploadService::multipartUrls(const QString &owner, const QJsonObject &body, bool batch, int *status)
{
    if (batch && m_transferFaults.batchPresignStatus)
        return errorObject(status, m_transferFaults.batchPresignStatus, QStringLiteral("not supported"));
    const auto upload = ownUpload(m_objects, owner, body);
    if (!upload)
        return errorObject(status, 404, QStringLiteral("NoSuchUpload"));
    auto urlFor = [&](int part) {
        return QString::fromUtf8(m_signer
                                     .presign("PUT", objectUrl(upload->key),
                                              {{QStringLiteral("partNumber"), QString::number(part)},
                                               {QStringLiteral("uploadId"), upload->uploadId}},
                                              m_clock.now(), m_settings.presignExpirySec)
                                     .toEncoded());
    };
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
    for (const QJsonValue &n : numbers) {
        if (!validPart(n))
            return errorObject(status, 400, QStringLiteral("partNumber must be 1 to 10000"));
        urls.append(QJsonObject{{QStringLiteral("partNumber"), n.toInt()}, {QStringLiteral("url"), urlFor(n.toInt())}});
    }
    return {{QStringLiteral("urls"), urls}};
}

namespace {

std::vector<UploadedPart> listedParts(const QJsonObject &body)
{
    std::vector<UploadedPart> listed;
    for (const QJsonValue &p : body.value(QLatin1String("parts")).toArray()) {
        const QJsonObject o = p.toObject();
        listed.push_back({o.value(QLatin1String("partNumber")).toInt(), o.value(QLatin1String("eTag")).toString().toLatin1(), 0});
    }
    return listed;
}

QJsonObject completeAnswer(const QString &key, const QByteArray &quotedEtag, const QUrl &location)
{
    return {{QStringLiteral("key"), key},
            {QStringLiteral("eTag"), QString::fromLatin1(quotedEtag)},
            {QStringLiteral("location"), location.toString()}};
}

} // namespace

void UploadService::completeOffLoop(TransferExchange &ex, const QString &uploadId, const std::vector<UploadedPart> &listed,
                                    std::function<void(ObjectStore::CompleteResult, const QByteArray &)> done)
{
    auto plan = std::make_shared<ObjectStore::JoinPlan>();
    const auto planned = m_objects.planComplete(uploadId, listed, plan.get());
    if (planned != ObjectStore::CompleteResult::Ok)
        return done(planned, {});
    // Joining gigabytes takes seconds: every port goes on being served meanwhile.
    ex.holdOpen();
    QPointer<TransferExchange> guard(&ex);
    auto *watcher = new QFutureWatcher<qint64>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, plan, guard, done = std::move(done)] {
        watcher->deleteLater();
        const qint64 size = watcher->result();
        try {
            const auto result = m_objects.finishComplete(*plan, size >= 0, std::max<qint64>(size, 0));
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
    watcher->setFuture(QtConcurrent::run(&m_joinPool, [plan] {
        qint64 size = 0;
        return ObjectStore::joinParts(*plan, &size) ? size : qint64(-1);
    }));
}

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
        const QString arn = QStringLiteral("arn:corvane:states:local:execution:recording-processing:") + j.id;
        SQLite::Statement q(db, "UPDATE upload_jobs SET status = ?, parts_completed = total_parts, execution_arn = ?"
                                " WHERE recording_id = ?");
        q.bind(1, utf8(kCompleted));
        q.bind(2, utf8(arn));
        q.bind(3, utf8(j.id));
        q.exec();
        if (onRecordingUploaded)
            onRecordingUploaded(owner, j.id, object->path, j.ext);
        return reply(200, {{QStringLiteral("jobId"), j.id}, {QStringLiteral("executionArn"), arn}});
    }
    if (action == QLatin1String("abort")) {
        if (!j.uploadId.isEmpty() && remote() && m_objects.multipart(j.uploadId))
            callStore("DELETE", j.key, {{QStringLiteral("uploadId"), j.uploadId}}, {}, [](int, const QByteArray &) {});
        if (!j.uploadId.isEmpty())
            m_objects.abortMultipart(j.uploadId);
        if (j.status != kCompleted)
            setJobStatus(db, "recording_id", j.id, kAborted);
        return reply(200, {{QStringLiteral("jobId"), j.id}, {QStringLiteral("status"), kAborted}});
    }
    // The upload-session report. A form upload to another store is seen
    // there, by its object.
    if (remote() && j.status == kInProgress && j.uploadId.isEmpty() && !ex.property("storeAsked").toBool()) {
        ex.setProperty("storeAsked", true);
        ex.holdOpen();
        QPointer<TransferExchange> guard(&ex);
        return callStore("HEAD", j.key, {}, {}, [this, guard, owner, id, j](int status, const QByteArray &) {
            if (!guard)
                return;
            if (status == 200)
                setJobStatus(m_store.database(), "recording_id", j.id, kAwaitingComplete, kInProgress);
            job(*guard, owner, id, QString(), {});
        });
    }
    QString uploadStatus = j.statusOverride.isEmpty() ? j.status : j.statusOverride;
    int done = j.partsCompleted;
    if (j.status == kInProgress && !j.uploadId.isEmpty())
        done = static_cast<int>(m_objects.parts(j.uploadId).size());
    const QString jobStatus = j.status == kCompleted ? QStringLiteral("RUNNING")
                              : j.status == kAborted ? QStringLiteral("ABORTED")
                                                     : QStringLiteral("WAITING_FOR_UPLOAD");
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
        if (status == 404 || status == 403)
            return reply(409, {{QStringLiteral("error"), QStringLiteral("the upload has not finished")}});
        if (status != 200)
            return reply(502, {{QStringLiteral("error"), QStringLiteral("the object store answered %1").arg(status)}});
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
        // Processing works on a copy fetched from the store (SigV4 GET).
        const QString copy = m_objects.root() + QStringLiteral("/tmp/fetched-") + j.id + QLatin1Char('.') + j.ext;
        fetchFromStore(j.key, copy, [this, j, copy](bool ok) {
            if (!ok) {
                qWarning("corvane-cloud: cannot read %s from the object store", qPrintable(j.key));
                m_store.patch(j.owner, QStringLiteral("recordings"), j.id,
                              QJsonObject{{QStringLiteral("status"), QStringLiteral("302")},
                                          {QStringLiteral("processing_error"),
                                           QStringLiteral("Audio processing failed: the upload could not be read "
                                                          "from the object store")}});
                return;
            }
            if (onRecordingUploaded)
                onRecordingUploaded(j.owner, j.id, copy, j.ext);
        });
    });
}

bool UploadService::setJobOverride(const QString &recordingId, const QJsonObject &o)
{
    auto &db = m_store.database();
    if (!loadJob(db, "recording_id", recordingId))
        return false;
    if (o.contains(QLatin1String("status"))) {
        SQLite::Statement q(db, "UPDATE upload_jobs SET status_override = ? WHERE recording_id = ?");
        const QString s = o.value(QLatin1String("status")).toString();
        if (s.isEmpty())
            q.bind(1);
        else
            q.bind(1, utf8(s));
        q.bind(2, utf8(recordingId));
        q.exec();
    }
    if (o.contains(QLatin1String("upload"))) {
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

bool UploadService::checkPresigned(TransferExchange &ex)
{
    // A standard S3 client signs its headers instead of the URL.
    if (!ex.head().header("authorization").isEmpty() && !ex.query().hasQueryItem(QStringLiteral("X-Amz-Signature"))) {
        switch (m_signer.verifyHeadersBeforeBody(ex.head().method, ex.rawPath(), ex.queryItems(), ex.head().headers,
                                                 m_clock.now())) {
        case SigV4::Verdict::Valid:
            return true;
        case SigV4::Verdict::BadSignature:
            s3Error(ex, 403, "SignatureDoesNotMatch",
                    "The request signature we calculated does not match the signature you provided.");
            return false;
        case SigV4::Verdict::Expired:
            s3Error(ex, 403, "RequestTimeTooSkewed",
                    "The difference between the request time and the current time is too large.");
            return false;
        case SigV4::Verdict::Malformed:
            s3Error(ex, 403, "AccessDenied", "Access Denied");
            return false;
        }
    }
    switch (m_signer.verify(ex.head().method, ex.rawPath(), ex.queryItems(), ex.head().header("host"), m_clock.now())) {
    case SigV4::Verdict::Valid:
        return true;
    case SigV4::Verdict::Expired:
        s3Error(ex, 403, "AccessDenied", "Request has expired");
        return false;
    case SigV4::Verdict::BadSignature:
        s3Error(ex, 403, "SignatureDoesNotMatch",
                "The request signature we calculated does not match the signature you provided.");
        return false;
    case SigV4::Verdict::Malformed:
        break;
    }
    s3Error(ex, 403, "AccessDenied", "Query-string authentication is required.");
    return false;
}

void UploadService::formUpload(TransferExchange &ex)
{
    const QByteArray type = ex.head().header("content-type");
    const qsizetype b = type.indexOf("boundary=");
    if (!type.toLower().startsWith("multipart/form-data") || b < 0)
        return s3Error(ex, 400, "InvalidArgument", "POST requires multipart/form-data.");
    QByteArray boundary = type.mid(b + 9).split(';').first().trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"') && boundary.size() > 2)
        boundary = boundary.mid(1, boundary.size() - 2);
    if (ex.bodyLength() < 0)
        return s3Error(ex, 411, "MissingContentLength", "You must provide the Content-Length HTTP header.");

    struct State {
        FormParser parser;
        std::unique_ptr<ObjectStore::Writer> writer;
        QString key;
        QString contentType;
        qint64 max = 0; // the file's largest size
    };
    // Owned by the body callbacks below (and so by the exchange); the
    // parser's own callbacks use it by pointer.
    // Without a content-length-range condition the policy allows what the
    // store takes at most.
    auto owned = std::make_shared<State>(State{FormParser(boundary), nullptr, {}, {}, m_settings.maxUploadBytes});
    State *state = owned.get();
    const qint64 bodyLength = ex.bodyLength();
    const qint64 trailer = boundary.size() + 8; // "\r\n--" boundary "--\r\n"
    state->parser.onFileStart = [this, &ex, state, bodyLength, trailer](qint64 consumed) {
        const QJsonObject policy = m_signer.verifyPolicy(state->parser.fields);
        if (policy.isEmpty()) {
            s3Error(ex, 403, "SignatureDoesNotMatch", "The policy signature does not match.");
            return false;
        }
        const QDateTime expires = QDateTime::fromString(policy.value(QLatin1String("expiration")).toString(), Qt::ISODateWithMs);
        if (!expires.isValid() || m_clock.now() > expires) {
            s3Error(ex, 403, "AccessDenied", "Invalid according to Policy: Policy expired.");
            return false;
        }
        auto field = [&](const QString &name) {
            for (const auto &[k, v] : state->parser.fields)
                if (k.compare(name, Qt::CaseInsensitive) == 0)
                    return v;
            return QString();
        };
        // Every condition of the signed policy must hold for the fields sent.
        for (const QJsonValue &c : policy.value(QLatin1String("conditions")).toArray()) {
            if (c.isArray()) {
                const QJsonArray range = c.toArray();
                if (range.at(0).toString() == QLatin1String("content-length-range"))
                    state->max = range.at(2).toInteger();
                continue;
            }
            const QJsonObject o = c.toObject();
            for (auto it = o.begin(); it != o.end(); ++it) {
                const QString expected = it.value().toString();
                const QString actual = it.key() == QLatin1String("bucket") ? m_settings.storageBucket : field(it.key());
                if (actual != expected) {
                    s3Error(ex, 403, "AccessDenied",
                            "Invalid according to Policy: Policy Condition failed: " + it.key().toUtf8());
                    return false;
                }
            }
        }
        state->key = field(QStringLiteral("key"));
        state->contentType = field(QStringLiteral("Content-Type"));
        if (m_objects.pathFor(state->key).isEmpty()) {
            s3Error(ex, 400, "InvalidArgument", "Invalid key.");
            return false;
        }
        // The file's size is known from the body's length: refuse a too
        // large one before reading it.
        if (bodyLength - consumed - trailer > state->max) {
            s3Error(ex, 400, "EntityTooLarge", "Your proposed upload exceeds the maximum allowed size");
            return false;
        }
        state->writer = m_objects.beginWrite();
        if (!state->writer) {
            s3Error(ex, 500, "InternalError", "Cannot store the object.");
            return false;
        }
        return true;
    };
    state->parser.onFileData = [&ex, state](const char *data, qint64 size) {
        if (state->writer->size() + size > state->max) {
            s3Error(ex, 400, "EntityTooLarge", "Your proposed upload exceeds the maximum allowed size");
            return false;
        }
        if (!state->writer->write(data, size)) {
            s3Error(ex, 500, "InternalError", "Cannot store the object.");
            return false;
        }
        return true;
    };
    state->parser.onFileEnd = [this, &ex, state] {
        const QString owner = state->key.section(QLatin1Char('/'), 0, 0);
        if (!m_objects.commitObject(*state->writer, state->key, owner, state->contentType)) {
            s3Error(ex, 500, "InternalError", "Cannot store the object.");
            return false;
        }
        setJobStatus(m_store.database(), "key", state->key, kAwaitingComplete, kInProgress);
        ex.reply(204, {}, {}, {{"ETag", '"' + m_objects.object(state->key)->etag + '"'}});
        return true;
    };
    ex.streamBody(
        [&ex, owned](const char *data, qint64 size) {
            if (!owned->parser.feed(data, size)) {
                if (ex.replied())
                    return false;
                if (owned->parser.preDataTooLarge())
                    s3Error(ex, 400, "MaxPostPreDataLengthExceeded",
                            "Your POST request fields preceeding the upload file were too large.");
                else
                    s3Error(ex, 400, "MalformedPOSTRequest", "The body of your POST request is not well-formed.");
                return false;
            }
            return true;
        },
        [&ex, owned] {
            if (!ex.replied())
                s3Error(ex, 400, "InvalidArgument", "POST requires exactly one file upload per request.");
        });
}

namespace {

// The body checks a header-signed request declares: its SHA-256
// (x-amz-content-sha256) and, when sent, its MD5 (Content-MD5).
struct BodyDigests {
    explicit BodyDigests(const RequestHead &head)
        : sha256Expected(head.header("x-amz-content-sha256").toLower()),
          md5Expected(QByteArray::fromBase64(head.header("content-md5")))
    {
        if (sha256Expected == "unsigned-payload" || head.header("authorization").isEmpty())
            sha256Expected.clear();
    }
    void add(const char *data, qint64 size)
    {
        if (!sha256Expected.isEmpty())
            sha256.addData(QByteArrayView(data, size));
    }
    bool sha256Matches() { return sha256Expected.isEmpty() || sha256.result().toHex() == sha256Expected; }
    bool md5Matches(const QByteArray &md5Hex) const { return md5Expected.isEmpty() || md5Expected.toHex() == md5Hex; }

    QByteArray sha256Expected;
    QByteArray md5Expected;
    QCryptographicHash sha256{QCryptographicHash::Sha256};
};

} // namespace

void UploadService::partUpload(TransferExchange &ex, const QString &key)
{
    if (!checkPresigned(ex))
        return;
    const QUrlQuery q = ex.query();
    const QString uploadId = q.queryItemValue(QStringLiteral("uploadId"), QUrl::FullyDecoded);
    bool ok = false;
    const int partNumber = q.queryItemValue(QStringLiteral("partNumber")).toInt(&ok);
    const auto upload = m_objects.multipart(uploadId);
    if (!upload || upload->key != key)
        return s3Error(ex, 404, "NoSuchUpload", "The specified upload does not exist.");
    if (!ok || partNumber < 1 || partNumber > kMaxParts)
        return s3Error(ex, 400, "InvalidArgument", "Part number must be an integer between 1 and 10000.");
    int injected = 0;
    if (m_transferFaults.partPut.take(&injected)) {
        switch (injected) {
        case 403:
            return s3Error(ex, 403, "AccessDenied", "Request has expired");
        case 429:
        case 503:
            return s3Error(ex, injected, "SlowDown", "Please reduce your request rate.");
        default:
            return s3Error(ex, injected, "BadRequest", "Injected fault.");
        }
    }
    if (ex.bodyLength() < 0)
        return s3Error(ex, 411, "MissingContentLength", "You must provide the Content-Length HTTP header.");
    if (ex.bodyLength() > kMaxPartBytes)
        return s3Error(ex, 400, "EntityTooLarge", "Your proposed upload exceeds the maximum allowed size");
    std::shared_ptr<ObjectStore::Writer> writer = m_objects.beginWrite();
    if (!writer)
        return s3Error(ex, 500, "InternalError", "Cannot store the part.");
    auto digests = std::make_shared<BodyDigests>(ex.head());
    ex.streamBody(
        [&ex, writer, digests](const char *data, qint64 size) {
            digests->add(data, size);
            if (writer->write(data, size))
                return true;
            s3Error(ex, 500, "InternalError", "Cannot store the part.");
            return false;
        },
        [this, &ex, writer, digests, uploadId, partNumber] {
            if (!digests->sha256Matches())
                return s3Error(ex, 400, "XAmzContentSHA256Mismatch",
                               "The provided 'x-amz-content-sha256' header does not match what was computed.");
            if (!digests->md5Matches(writer->md5Hex()))
                return s3Error(ex, 400, "BadDigest", "The Content-MD5 you specified did not match what we received.");
            QByteArray etag;
            if (!m_objects.commitPart(*writer, uploadId, partNumber, &etag))
                return s3Error(ex, 500, "InternalError", "Cannot store the part.");
            ex.reply(200, {}, {}, {{"ETag", '"' + etag + '"'}});
        });
}


void UploadService::putObject(TransferExchange &ex, const QString &key)
{
    if (!checkPresigned(ex))
        return;
    // The owner rule: an object is named <owner>/<type>/<fileId>.<ext>, and
    // that owner is whose it is.
    const QStringList parts = key.split(QLatin1Char('/'));
    const QString file = parts.value(2);
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    if (parts.size() != 3 || dot <= 0 || ObjectStore::keyFor(parts[0], parts[1], file.left(dot), file.mid(dot + 1)) != key ||
        ObjectStore::ownerSegment(parts[0]) != parts[0])
        return s3Error(ex, 400, "InvalidArgument", "An object key is owner/type/fileId.ext, with the owner of the object first.");
    const QByteArray sha = ex.head().header("x-amz-content-sha256").toLower();
    if (sha.startsWith("streaming-") || ex.head().header("content-encoding").toLower().contains("aws-chunked"))
        return s3Error(ex, 501, "NotImplemented", "Chunked signing is not supported; send the payload's SHA-256.");
    if (ex.bodyLength() < 0)
        return s3Error(ex, 411, "MissingContentLength", "You must provide the Content-Length HTTP header.");
    if (ex.bodyLength() > kMaxPartBytes)
        return s3Error(ex, 400, "EntityTooLarge", "Your proposed upload exceeds the maximum allowed size");
    std::shared_ptr<ObjectStore::Writer> writer = m_objects.beginWrite();
    if (!writer)
        return s3Error(ex, 500, "InternalError", "Cannot store the object.");
    auto digests = std::make_shared<BodyDigests>(ex.head());
    const QString contentType = QString::fromUtf8(ex.head().header("content-type"));
    ex.streamBody(
        [&ex, writer, digests](const char *data, qint64 size) {
            digests->add(data, size);
            if (writer->write(data, size))
                return true;
            s3Error(ex, 500, "InternalError", "Cannot store the object.");
            return false;
        },
        [this, &ex, writer, digests, key, owner = parts[0], contentType] {
            if (!digests->sha256Matches())
                return s3Error(ex, 400, "XAmzContentSHA256Mismatch",
                               "The provided 'x-amz-content-sha256' header does not match what was computed.");
            if (!digests->md5Matches(writer->md5Hex()))
                return s3Error(ex, 400, "BadDigest", "The Content-MD5 you specified did not match what we received.");
            if (!m_objects.commitObject(*writer, key, owner, contentType))
                return s3Error(ex, 500, "InternalError", "Cannot store the object.");
            setJobStatus(m_store.database(), "key", key, kAwaitingComplete, kInProgress);
            ex.reply(200, {}, {}, {{"ETag", '"' + writer->md5Hex() + '"'}});
        });
}

void UploadService::deleteObject(TransferExchange &ex, const QString &key)
{
    if (!checkPresigned(ex))
        return;
    if (m_objects.pathFor(key).isEmpty())
        return s3Error(ex, 400, "InvalidArgument", "Invalid key.");
    m_objects.removeObject(key);
    ex.reply(204, {}, {}); // as S3: also when there was no such object
}

void UploadService::listParts(TransferExchange &ex, const QString &key)
{
    if (!checkPresigned(ex))
        return;
    const QUrlQuery q = ex.query();
    const QString uploadId = q.queryItemValue(QStringLiteral("uploadId"), QUrl::FullyDecoded);
    const auto upload = m_objects.multipart(uploadId);
    if (!upload || upload->key != key)
        return s3Error(ex, 404, "NoSuchUpload", "The specified upload does not exist.");
    bool ok = true;
    int maxParts = 1000;
    if (q.hasQueryItem(QStringLiteral("max-parts")))
        maxParts = q.queryItemValue(QStringLiteral("max-parts")).toInt(&ok);
    bool markerOk = true;
    const int marker = q.hasQueryItem(QStringLiteral("part-number-marker"))
                           ? q.queryItemValue(QStringLiteral("part-number-marker")).toInt(&markerOk)
                           : 0;
    if (!ok || !markerOk || maxParts < 0 || marker < 0)
        return s3Error(ex, 400, "InvalidArgument", "max-parts and part-number-marker must be non-negative integers.");
    maxParts = std::min(maxParts, 1000);
    auto escaped = [](const QString &text) { return text.toHtmlEscaped().toUtf8(); };
    const QByteArray owner = escaped(upload->owner);
    QByteArray parts;
    int listed = 0;
    int last = marker;
    bool truncated = false;
    for (const UploadedPart &p : m_objects.parts(uploadId)) {
        if (p.partNumber <= marker)
            continue;
        if (listed == maxParts) {
            truncated = true;
            break;
        }
        ++listed;
        last = p.partNumber;
        parts += "<Part><PartNumber>" + QByteArray::number(p.partNumber) + "</PartNumber>";
        const QFileInfo file(m_objects.partFile(uploadId, p.partNumber));
        if (file.exists())
            parts += "<LastModified>" +
                     file.lastModified().toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")).toLatin1() +
                     "</LastModified>";
        parts += "<ETag>&quot;" + p.etag + "&quot;</ETag><Size>" + QByteArray::number(p.size) + "</Size></Part>";
    }
    ex.reply(200,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<ListPartsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>" +
                 escaped(m_settings.storageBucket) + "</Bucket><Key>" + escaped(key) + "</Key><UploadId>" +
                 escaped(uploadId) + "</UploadId><Initiator><ID>" + owner + "</ID><DisplayName>" + owner +
                 "</DisplayName></Initiator><Owner><ID>" + owner + "</ID><DisplayName>" + owner +
                 "</DisplayName></Owner><StorageClass>STANDARD</StorageClass><PartNumberMarker>" +
                 QByteArray::number(marker) + "</PartNumberMarker><NextPartNumberMarker>" + QByteArray::number(last) +
                 "</NextPartNumberMarker><MaxParts>" + QByteArray::number(maxParts) + "</MaxParts><IsTruncated>" +
                 (truncated ? "true" : "false") + "</IsTruncated>" + parts + "</ListPartsResult>",
             "application/xml");
}

void UploadService::getObject(TransferExchange &ex, const QString &key)
{
    if (!checkPresigned(ex))
        return;
    const auto object = m_objects.object(key);
    if (!object)
        return s3Error(ex, 404, "NoSuchKey", "The specified key does not exist.");
    const TransferFaults &f = m_transferFaults;
    const QByteArray etag = (f.weakEtag ? "W/\"" : "\"") + object->etag + '"';
    HeaderList headers{{"Content-Type", object->contentType.isEmpty() ? QByteArray("application/octet-stream")
                                                                      : object->contentType.toUtf8()},
                       {"ETag", etag},
                       {"Accept-Ranges", "bytes"}};
    TransferExchange::FileAnswer file;
    file.path = object->path;
    file.length = object->size;
    file.declareLength = !f.omitContentLength;
    file.cutAfter = f.truncateAfter;
    if (f.stallAfter >= 0) {
        // A body already stalled goes on once the switch is turned off (or
        // reset), as a storage that answers again.
        file.stallAfter = f.stallAfter;
        const LiveGuard self(this);
        file.stallHolds = [self] { return self && self->m_transferFaults.stallAfter >= 0; };
    }
    int status = 200;
    const QByteArray range = ex.head().header("range").trimmed();
    if (!range.isEmpty() && f.rangeStatus != 200) {
        qint64 first = -1;
        qint64 last = -1;
        if (range.startsWith("bytes=") && !range.contains(',')) {
            const QByteArray spec = range.mid(6);
            const qsizetype dash = spec.indexOf('-');
            bool okA = true;
            bool okB = true;
            if (dash == 0) { // the last N bytes
                const qint64 n = spec.mid(1).toLongLong(&okB);
                if (okB && n > 0) {
                    first = std::max<qint64>(0, object->size - n);
                    last = object->size - 1;
                }
            } else if (dash > 0) {
                first = spec.left(dash).toLongLong(&okA);
                last = dash + 1 < spec.size() ? spec.mid(dash + 1).toLongLong(&okB) : object->size - 1;
                if (!okA || !okB || last < first)
                    first = -1;
                last = std::min(last, object->size - 1);
            }
        }
        if (f.rangeStatus == 416 || first < 0 || first >= object->size) {
            headers.append({"Content-Range", "bytes */" + QByteArray::number(object->size)});
            return ex.reply(416, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>InvalidRange</Code>"
                                 "<Message>The requested range is not satisfiable</Message></Error>",
                            "application/xml", headers.mid(1));
        }
        status = 206;
        file.offset = first;
        file.length = last - first + 1;
        headers.append({"Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' +
                                             QByteArray::number(object->size)});
    }
    ex.replyFile(status, headers, file);
}

// ---- an S3-compatible store elsewhere ------------------------------------

void UploadService::callStore(const QByteArray &method, const QString &key, const SigV4::Params &query,
                              const QByteArray &payload, std::function<void(int, const QByteArray &)> done)
{
    callStore(method, key, query, payload, "application/xml", std::move(done));
}

void UploadService::callStore(const QByteArray &method, const QString &key, const SigV4::Params &query,
                              const QByteArray &payload, const QByteArray &contentType,
                              std::function<void(int, const QByteArray &)> done)
{
    if (!m_nam)
        m_nam = new QNetworkAccessManager(this);
    QUrl url = objectUrl(key);
    QUrlQuery q;
    for (const auto &[k, v] : query)
        q.addQueryItem(k, QString::fromUtf8(QUrl::toPercentEncoding(v)));
    url.setQuery(q);
    QNetworkRequest req(url);
    for (const auto &[k, v] : m_signer.signHeaders(method, url, payload, m_clock.now()))
        req.setRawHeader(k, v);
    if (!payload.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    QNetworkReply *reply = m_nam->sendCustomRequest(req, method, payload);
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        done(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll());
    });
}

void UploadService::fetchFromStore(const QString &key, const QString &path, std::function<void(bool)> done)
{
    if (!m_nam)
        m_nam = new QNetworkAccessManager(this);
    const QUrl url = objectUrl(key);
    QNetworkRequest req(url);
    for (const auto &[k, v] : m_signer.signHeaders("GET", url, {}, m_clock.now()))
        req.setRawHeader(k, v);
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::WriteOnly))
        return done(false);
    QNetworkReply *reply = m_nam->get(req);
    // Written as it arrives: a recording can be gigabytes.
    connect(reply, &QNetworkReply::readyRead, this, [reply, file] {
        const QByteArray chunk = reply->readAll();
        if (file->write(chunk) != chunk.size())
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [reply, file, done = std::move(done)] {
        reply->deleteLater();
        const QByteArray rest = reply->readAll();
        const bool ok = reply->error() == QNetworkReply::NoError &&
                        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 &&
                        file->write(rest) == rest.size() && file->flush();
        file->close();
        if (!ok)
            file->remove();
        done(ok);
    });
}

void UploadService::publishToStore(const QString &owner, const QList<ProcessingPipeline::ProcessedFile> &files,
                                   std::function<void(bool)> done)
{
    if (files.isEmpty())
        return done(true);
    const auto &f = files.first();
    QFile in(f.path);
    const QString key = ObjectStore::keyFor(owner, f.type, f.fileId, f.ext);
    if (key.isEmpty() || !in.open(QIODevice::ReadOnly))
        return done(false);
    // Processed files are small (a transcript, a units list): sent whole.
    const QByteArray body = in.readAll();
    const QByteArray type = f.ext == QLatin1String("json") ? "application/json" : "application/octet-stream";
    callStore("PUT", key, {}, body, type,
              [this, owner, rest = files.mid(1), done = std::move(done)](int status, const QByteArray &) mutable {
                  if (status != 200)
                      return done(false);
                  publishToStore(owner, rest, std::move(done));
              });
}

namespace {

QString xmlValue(const QByteArray &xml, const QString &element)
{
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == element)
            return r.readElementText();
    }
    return {};
}

} // namespace

void UploadService::remoteMultipart(TransferExchange &ex, const QString &owner, const QString &operation,
                                    const QJsonObject &body)
{
    QPointer<TransferExchange> guard(&ex);
    auto answer = [guard](int status, const QJsonObject &o) {
        if (guard)
            guard->reply(status, QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    // The store's refusal, passed on: its status for a 4xx, 502 otherwise.
    auto refused = [answer](int status, const QByteArray &xml) {
        const QString code = xmlValue(xml, QStringLiteral("Code"));
        answer(status >= 400 && status < 500 ? status : 502,
               {{QStringLiteral("error"), QStringLiteral("the object store answered %1 %2").arg(status).arg(code)}});
    };
    if (operation == QLatin1String("multipartInit")) {
        InitRequest init;
        QJsonObject error;
        int status = 200;
        if (!checkInit(body, &init, &error, &status))
            return answer(status, error);
        const QString id = createRecording(owner, init.title, init.ext, {}, static_cast<int>(init.parts));
        const QString key = ObjectStore::keyFor(owner, QStringLiteral("vesk_audio"), id, init.ext);
        return callStore("POST", key, {{QStringLiteral("uploads"), QString()}}, {},
                         [this, answer, refused, owner, id, key, init](int status, const QByteArray &xml) {
                             const QString uploadId = xmlValue(xml, QStringLiteral("UploadId"));
                             if (status != 200 || uploadId.isEmpty()) {
                                 // No upload will ever come for it: the new recording
                                 // goes again (its owner's devices see it removed).
                                 dropRecording(owner, id);
                                 return refused(status, xml);
                             }
                             // Kept here too: who may use the upload id.
                             m_objects.createMultipart(key, owner, init.contentType, uploadId);
                             SQLite::Statement q(m_store.database(),
                                                 "UPDATE upload_jobs SET upload_id = ? WHERE recording_id = ?");
                             q.bind(1, utf8(uploadId));
                             q.bind(2, utf8(id));
                             q.exec();
                             answer(200, initAnswer(uploadId, id, key, init.partSize));
                         });
    }
    const auto upload = ownUpload(m_objects, owner, body);
    if (!upload)
        return answer(404, {{QStringLiteral("error"), QStringLiteral("NoSuchUpload")}});
    const MultipartUpload u = *upload;
    if (operation == QLatin1String("multipartAbort")) {
        return callStore("DELETE", u.key, {{QStringLiteral("uploadId"), u.uploadId}}, {},
                         [this, answer, refused, u](int status, const QByteArray &xml) {
                             if (status != 204 && status != 200 && status != 404)
                                 return refused(status, xml);
                             m_objects.abortMultipart(u.uploadId);
                             setJobStatus(m_store.database(), "upload_id", u.uploadId, kAborted);
                             answer(200, {{QStringLiteral("status"), QStringLiteral("aborted")}});
                         });
    }
    QByteArray xml = "<CompleteMultipartUpload>";
    for (const auto &p : listedParts(body))
        xml += "<Part><PartNumber>" + QByteArray::number(p.partNumber) + "</PartNumber><ETag>" +
               QString::fromLatin1(p.etag).toHtmlEscaped().toUtf8() + "</ETag></Part>";
    xml += "</CompleteMultipartUpload>";
    callStore("POST", u.key, {{QStringLiteral("uploadId"), u.uploadId}}, xml,
              [this, answer, refused, u](int status, const QByteArray &reply) {
                  // A store may answer 200 with an error document.
                  const QString etag = xmlValue(reply, QStringLiteral("ETag"));
                  if (status != 200 || etag.isEmpty())
                      return refused(status == 200 ? 500 : status, reply);
                  m_objects.abortMultipart(u.uploadId); // only the local record
                  setJobStatus(m_store.database(), "upload_id", u.uploadId, kAwaitingComplete, kInProgress);
                  answer(200, completeAnswer(u.key, etag.toUtf8(), objectUrl(u.key)));
              });
}

// ---- the built-in store's own multipart calls (header-signed) ----------

void UploadService::storeMultipartCall(TransferExchange &ex, const QString &key)
{
    ex.readBody(kMaxJsonBody, [this, &ex, key](const QByteArray &payload) {
        switch (m_signer.verifyHeaders(ex.head().method, ex.rawPath(), ex.queryItems(), ex.head().headers, payload,
                                       m_clock.now())) {
        case SigV4::Verdict::Valid:
            break;
        case SigV4::Verdict::BadSignature:
            return s3Error(ex, 403, "SignatureDoesNotMatch",
                           "The request signature we calculated does not match the signature you provided.");
        case SigV4::Verdict::Expired:
            return s3Error(ex, 403, "RequestTimeTooSkewed", "The difference between the request time and the current time is too large.");
        case SigV4::Verdict::Malformed:
            return s3Error(ex, 403, "AccessDenied", "Access Denied");
        }
        if (m_objects.pathFor(key).isEmpty())
            return s3Error(ex, 400, "InvalidArgument", "Invalid key.");
        const QUrlQuery q = ex.query();
        const QByteArray bucket = m_settings.storageBucket.toHtmlEscaped().toUtf8();
        if (ex.head().method == "POST" && q.hasQueryItem(QStringLiteral("uploads"))) {
            const QString id = m_objects.createMultipart(key, key.section(QLatin1Char('/'), 0, 0),
                                                         QString::fromUtf8(ex.head().header("content-type")));
            return ex.reply(200,
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InitiateMultipartUploadResult><Bucket>" +
                                bucket + "</Bucket><Key>" + key.toUtf8() + "</Key><UploadId>" + id.toUtf8() +
                                "</UploadId></InitiateMultipartUploadResult>",
                            "application/xml");
        }
        const QString uploadId = q.queryItemValue(QStringLiteral("uploadId"), QUrl::FullyDecoded);
        const auto upload = m_objects.multipart(uploadId);
        if (!upload || upload->key != key)
            return s3Error(ex, 404, "NoSuchUpload", "The specified upload does not exist.");
        if (ex.head().method == "DELETE") {
            m_objects.abortMultipart(uploadId);
            return ex.reply(204, {}, {});
        }
        std::vector<UploadedPart> listed;
        QXmlStreamReader r(payload);
        UploadedPart part;
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement() && r.name() == QLatin1String("PartNumber"))
                part.partNumber = r.readElementText().toInt();
            else if (r.isStartElement() && r.name() == QLatin1String("ETag"))
                part.etag = r.readElementText().toLatin1();
            else if (r.isEndElement() && r.name() == QLatin1String("Part")) {
                listed.push_back(part);
                part = {};
            }
        }
        if (r.hasError())
            return s3Error(ex, 400, "MalformedXML", "The XML you provided was not well-formed.");
        completeOffLoop(ex, uploadId, listed, [this, &ex, key, bucket](ObjectStore::CompleteResult result, const QByteArray &etag) {
        switch (result) {
        case ObjectStore::CompleteResult::Ok:
            break;
        case ObjectStore::CompleteResult::NoSuchUpload:
            return s3Error(ex, 404, "NoSuchUpload", "The specified upload does not exist.");
        case ObjectStore::CompleteResult::InvalidPart:
            return s3Error(ex, 400, "InvalidPart", "One or more of the specified parts could not be found.");
        case ObjectStore::CompleteResult::InvalidPartOrder:
            return s3Error(ex, 400, "InvalidPartOrder", "The list of parts was not in ascending order.");
        case ObjectStore::CompleteResult::EntityTooSmall:
            return s3Error(ex, 400, "EntityTooSmall", "Your proposed upload is smaller than the minimum allowed size.");
        case ObjectStore::CompleteResult::Failed:
            return s3Error(ex, 500, "InternalError", "Cannot assemble the object.");
        }
        ex.reply(200,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CompleteMultipartUploadResult><Bucket>" + bucket +
                     "</Bucket><Key>" + key.toUtf8() + "</Key><ETag>&quot;" + etag + "&quot;</ETag>"
                     "</CompleteMultipartUploadResult>",
                 "application/xml");
        });
    });
}

} // namespace corvane::cloud

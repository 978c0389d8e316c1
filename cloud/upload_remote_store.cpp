/*
 * Talks to an S3-compatible store over HTTP, signing its requests with the service's keys. Small
 * calls go through callStore, which buffers the answer and hands status and body to a callback;
 * fetchFromStore streams an object to disk, and publishToStore sends files one after another.
 * remoteMultipart builds on callStore: the store does the multipart work, while a local record
 * says who owns the upload id, and the job row follows once the store has agreed. The answers
 * arrive later on the event loop, when the exchange that asked may be gone.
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


// The upload service in front of an S3-compatible store elsewhere: its
// signed calls, fetching and publishing objects, and the multipart calls
// passed through to it.

namespace corvane::cloud {

namespace {

// Takes the first element of this name at any depth; name() leaves out a namespace prefix. Text
// that is not XML puts the reader in error, which ends the loop too, so the callers see an empty
// string as "not there".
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
    // addQueryItem takes its value as already encoded, so a raw '&' or '+' in an upload id would
    // be misread. Encoded first, "a+b&c" travels as "a%2Bb%26c".
    for (const auto &[k, v] : query)
        q.addQueryItem(k, QString::fromUtf8(QUrl::toPercentEncoding(v)));
    url.setQuery(q);
    QNetworkRequest req(url);
    // The query must be on the URL by now, since a SigV4 signature covers it: an item added after
    // signing would make the store refuse the call.
    for (const auto &[k, v] : m_signer.signHeaders(method, url, payload, m_clock.now()))
        req.setRawHeader(k, v);
    if (!payload.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    QNetworkReply *reply = m_nam->sendCustomRequest(req, method, payload);
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        // With no HTTP answer at all the attribute is missing and converts to 0, so a network
        // failure reaches done as status 0 and fails the callers' tests for 200.
        done(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll());
    });
}

// Fetches one object into the file at path. done(false) can come before this returns, when the
// file cannot be opened; otherwise done runs when the transfer ends, and a transfer that failed
// leaves no partial file behind.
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
        // A short write, as on a full disk, aborts the transfer; finished still follows, with an
        // error set, and cleans up.
        const QByteArray chunk = reply->readAll();
        if (file->write(chunk) != chunk.size())
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [reply, file, done = std::move(done)] {
        reply->deleteLater();
        // Bytes may have come in since the last readyRead. They are written here, and flush()
        // belongs to the test because QFile buffers: a full disk may show only when the buffer
        // goes out.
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

// Sends the first file and, once the store answers 200, calls itself with the rest, so order is
// kept and one body is in memory at a time. The first failure ends the chain: if the second of
// three is refused, the first stays in the store and the third is never read.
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

void UploadService::remoteMultipart(TransferExchange &ex, const QString &owner, const QString &operation,
                                    const QJsonObject &body)
{
    // The client may hang up while the store is being asked. The pointer then turns null and
    // nobody is answered, but the callbacks below still bring the local records up to date.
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
        // The recording comes before the store is asked, because the object's key contains its id.
        // The job has no upload id until the store has named one.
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
                             q.bind(1, sql::utf8(uploadId));
                             q.bind(2, sql::utf8(id));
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
                             // 404 counts as success: the store no longer knows the upload, so the
                             // local record can go as well.
                             if (status != 204 && status != 200 && status != 404)
                                 return refused(status, xml);
                             m_objects.abortMultipart(u.uploadId);
                             setJobStatus(m_store.database(), "upload_id", u.uploadId, kAborted);
                             answer(200, {{QStringLiteral("status"), QStringLiteral("aborted")}});
                         });
    }
    // This is multipartComplete, the last of the three operations presign sends here. Parts go out
    // in the client's order; escaping turns an ETag's quotes into &quot; and keeps its text from
    // being read as markup.
    QByteArray xml = "<CompleteMultipartUpload>";
    for (const auto &p : listedParts(body))
        xml += "<Part><PartNumber>" + QByteArray::number(p.partNumber) + "</PartNumber><ETag>" +
               QString::fromLatin1(p.etag).toHtmlEscaped().toUtf8() + "</ETag></Part>";
    xml += "</CompleteMultipartUpload>";
    callStore("POST", u.key, {{QStringLiteral("uploadId"), u.uploadId}}, xml,
              [this, answer, refused, u](int status, const QByteArray &reply) {
                  // A store may answer 200 with an error document.
                  const QString etag = xmlValue(reply, QStringLiteral("ETag"));
                  // A 200 without an ETag becomes 500 here, which refused in turn answers as 502.
                  if (status != 200 || etag.isEmpty())
                      return refused(status == 200 ? 500 : status, reply);
                  m_objects.abortMultipart(u.uploadId); // only the local record
                  // Moves the job on only from kInProgress, so one that was aborted while the
                  // store worked stays aborted.
                  setJobStatus(m_store.database(), "upload_id", u.uploadId, kAwaitingComplete, kInProgress);
                  answer(200, completeAnswer(u.key, etag.toUtf8(), objectUrl(u.key)));
              });
}

} // namespace corvane::cloud

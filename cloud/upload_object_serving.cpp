/*
 * Answers the object requests of an S3-style store: uploads by form, by part and whole, reads,
 * deletes, part lists and multipart control. A handler that refuses a request answers it and
 * returns, so a false result from a check means the client has its answer. Form uploads are parsed
 * and written on the event loop as bytes arrive. Part and whole-object uploads go through
 * receiveBody, where a worker writes and flushes while the event loop feeds it; the worker's news
 * comes back as queued calls that first check whether the client is still there. The commit to the
 * store follows the last byte.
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

#include <condition_variable>
#include <deque>
#include <mutex>


// The object side of the upload service: presigned form, part and object
// uploads, reads and deletes, part lists, and the store's own header-signed
// multipart calls.

namespace corvane::cloud {

namespace {

// Where one form field's value or the file starts and ends in a
// multipart/form-data body, fed piece by piece.
class FormParser {
public:
    // The first delimiter in a body has no line break before it. Seeding the buffer with one lets
    // the same match work for it as for all later ones: with boundary abc, both are found as a
    // line break followed by --abc.
    explicit FormParser(const QByteArray &boundary) : m_delimiter("\r\n--" + boundary), m_buffer("\r\n") {}

    // Called in the order start, data, end. onFileStart gets the offset of the file's first byte
    // in the body. onFileData is skipped for an empty file while onFileEnd still runs, so an empty
    // file can be stored.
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
        // Pieces may split anywhere, even inside a delimiter or a part head. Each state takes from
        // m_buffer what it can decide on and returns true to wait for more; the rest is kept for
        // the next call.
        m_buffer.append(data, size);
        for (;;) {
            switch (m_state) {
            case State::Delimiter: {
                // The two bytes after the delimiter decide what comes next, so nothing is consumed
                // until they are there as well: -- ends the body, a line break starts another
                // part, anything else is malformed.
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
                // An unfinished head may wait for more bytes only below 16 KiB, which bounds the
                // buffer in this state.
                if (end < 0)
                    return m_buffer.size() < 16 * 1024;
                const QByteArray head = m_buffer.left(end);
                consume(end + 4);
                m_name = parameter(head, "name");
                const bool file = m_name == QLatin1String("file");
                // The head is consumed by now, so m_consumed is where the file begins. The fields
                // collected so far are all the callback can check, since parsing ends with the
                // file.
                if (file && onFileStart && !onFileStart(m_consumed))
                    return false;
                m_state = file ? State::File : State::Field;
                m_value.clear();
                continue;
            }
            case State::Field:
            case State::File: {
                const qsizetype at = m_buffer.indexOf(m_delimiter);
                // Without a delimiter in sight the last bytes may be the start of one, so as many
                // bytes as a delimiter has are held back. With a delimiter of 7 bytes and 100
                // buffered, 93 are passed on and 7 wait for the next piece.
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

    // Returns the named parameter of the part's Content-Disposition line without its quotes, or a
    // null string when there is none. Each piece is matched from its start, so asking for name
    // does not hit filename.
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

// The body checks a header-signed request declares: its SHA-256
// (x-amz-content-sha256) and, when sent, its MD5 (Content-MD5).
struct BodyDigests {
    // An empty expected value means there is nothing to check. A URL-signed request has no
    // Authorization header, so its SHA-256 is not compared. Lower case is needed because toHex
    // gives lower-case digits.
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

// Writes a body to its file and hashes it on a thread of its own, then
// flushes the file to disk there: the event loop only moves the bytes off the
// connections, and several uploads are written and hashed at once. The
// queue between them is bounded; the connection waits while it is full.
class BackgroundWrite {
public:
    // The two marks are apart so that the connection is not stopped and started for every chunk:
    // push asks for a pause above 8 MiB, and the worker asks for more once the queue is down to 2
    // MiB.
    static constexpr qint64 kFull = 8 * 1024 * 1024;
    static constexpr qint64 kRoom = 2 * 1024 * 1024;
    enum class Push { Ok, Full, Failed };

    explicit BackgroundWrite(std::shared_ptr<ObjectStore::Writer> writer) : m_writer(std::move(writer)) {}

    // Called on the worker thread; both post to the event loop.
    std::function<void()> onRoom;
    std::function<void(bool ok)> onDone; // written and on disk

    // Copies the bytes into the queue, so the caller's buffer may go. Full means the chunk was
    // taken but no more should follow until onRoom; Failed means it was not taken because an
    // earlier write went wrong.
    Push push(const char *data, qint64 size)
    {
        std::lock_guard lock(m_mutex);
        if (m_failed)
            return Push::Failed;
        m_queue.emplace_back(data, size);
        m_queued += size;
        m_wake.notify_one();
        if (m_queued <= kFull)
            return Push::Ok;
        // Set under the same lock as the count that caused it, so the worker cannot drain the
        // queue unseen between the two, and onRoom is called once for each time the queue fills.
        m_full = true;
        return Push::Full;
    }
    void end()
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_wake.notify_one();
    }
    // The connection went before the body's end: the worker stops, the
    // writer removes its file.
    void abandon()
    {
        std::lock_guard lock(m_mutex);
        m_abandoned = true;
        m_wake.notify_one();
    }

    // The worker's loop. It takes one chunk at a time and writes it without the lock, so push does
    // not wait for the disk. It ends with onDone once the body has ended and the queue is empty,
    // or without onDone when the connection went early.
    void run()
    {
        bool failed = false;
        for (;;) {
            QByteArray chunk;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_abandoned || m_ended || !m_queue.empty(); });
                // A body that has ended is finished even when abandoned: after end() the exchange
                // drops its callbacks, which destroys the last handle and sets m_abandoned in the
                // normal course of things. Without the m_ended test, complete uploads could stop
                // here unanswered.
                if (m_abandoned && !m_ended)
                    return;
                if (m_queue.empty())
                    break;
                chunk = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // After a failed write the remaining chunks are taken but not written, so the queue
            // still empties and onDone reports the failure.
            failed = failed || !m_writer->write(chunk.constData(), chunk.size());
            bool room = false;
            {
                std::lock_guard lock(m_mutex);
                m_queued -= chunk.size();
                m_failed = failed;
                // A failure counts as room: a paused connection must be woken so that its next
                // push returns Failed and the client is answered.
                if (m_full && (m_queued <= kRoom || failed)) {
                    m_full = false;
                    room = true;
                }
            }
            if (room)
                onRoom();
        }
        // The flush runs on this thread as well and is skipped after a failed write; true means
        // that each chunk was written and the flush succeeded.
        onDone(!failed && ObjectStore::flushPart(*m_writer));
    }

private:
    std::shared_ptr<ObjectStore::Writer> m_writer;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QByteArray> m_queue;
    qint64 m_queued = 0;
    bool m_full = false;
    bool m_ended = false;
    bool m_abandoned = false;
    bool m_failed = false;
};

// Held by the connection's body callbacks: when they go (the connection
// closed), so does the worker.
struct BackgroundWriteHandle {
    // Both body callbacks share one handle, so the destructor runs when the exchange lets go of
    // the last of them, either with a closed connection or after a complete body; run tells the
    // two apart by m_ended.
    std::shared_ptr<BackgroundWrite> write;
    ~BackgroundWriteHandle()
    {
        if (write)
            write->abandon();
    }
};

} // namespace

// Verifies the request's signature without its body, from the headers or from the query string. On
// false the answer has already been given, so the caller must simply return.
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
    // Cut from the original text, not from a lower-cased copy, because a boundary is
    // case-sensitive. From multipart/form-data; boundary="aB1"; x=y the value taken is aB1.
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
    // For a 20-character boundary this is 28 bytes. A body of 1000 bytes whose file starts at 400
    // then holds a file of 1000 - 400 - 28 = 572 bytes. That is exact when the file is the last
    // part and the body ends with a line break; onFileData counts the real bytes in any case.
    const qint64 trailer = boundary.size() + 8; // "\r\n--" boundary "--\r\n"
    // Runs when the parser has read the file's part head, and makes the checks that need no file
    // content: policy signature and expiry, conditions, key and size. The writer is opened last,
    // so a form refused by them leaves none behind.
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
        // Field names match in any letter case and the first match wins. A field that was not sent
        // reads as empty, so a condition that asks for a value fails.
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
                // The condition ["content-length-range", 0, 5000] sets the limit to 5000, and
                // onFileData holds the file to it as the bytes arrive.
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
        // The owner is the first segment of the key: u1/photo/f9.jpg belongs to u1.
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
            // feed returns false both when a callback refused, having answered by then, and when
            // the body is malformed; replied() tells which, so that the client gets the more exact
            // answer.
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
            // The body ended without the file's closing delimiter, or without a file. After a
            // stored file this is not reached, as pumpBody stops once an answer is given.
            if (!ex.replied())
                s3Error(ex, 400, "InvalidArgument", "POST requires exactly one file upload per request.");
        });
}

void UploadService::partUpload(TransferExchange &ex, const QString &key)
{
    if (!checkPresigned(ex))
        return;
    const QUrlQuery q = ex.query();
    const QString uploadId = q.queryItemValue(QStringLiteral("uploadId"), QUrl::FullyDecoded);
    bool ok = false;
    const int partNumber = q.queryItemValue(QStringLiteral("partNumber")).toInt(&ok);
    const auto upload = m_objects.multipart(uploadId);
    // The upload must belong to the key in the URL: an id alone does not select it, so a URL
    // signed for one object cannot add parts to another.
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
    // Runs on the event loop once the part's bytes are flushed and its digests match. ex can be
    // used by reference here because receiveBody has just checked that the exchange still exists;
    // past the next wait only the guard may be used.
    receiveBody(ex, writer, [this, &ex, writer, uploadId, partNumber] {
        QByteArray etag;
        if (!m_objects.commitPart(*writer, uploadId, partNumber, &etag))
            return s3Error(ex, 500, "InternalError", "Cannot store the part.");
        // Answered once the part's row and its name are on disk, as its
        // bytes already are; the event loop goes on meanwhile.
        QPointer<TransferExchange> guard(&ex);
        m_commitSync->after(QFileInfo(m_objects.partFile(uploadId, partNumber)).absolutePath(),
                            [this, guard, etag](bool ok) {
                                // The outcome goes back through the event loop, where exchanges
                                // live and die, so no deletion can come between testing the guard
                                // and replying.
                                QMetaObject::invokeMethod(this, [guard, etag, ok] {
                                    if (!guard)
                                        return;
                                    if (!ok)
                                        return s3Error(*guard, 500, "InternalError", "Cannot store the part.");
                                    guard->reply(200, {}, {}, {{"ETag", '"' + etag + '"'}});
                                }, Qt::QueuedConnection);
                            });
    });
}


// Receives a body through a worker and calls then once it is on disk and matches its declared
// digests; failures on the way are answered here. Each running body keeps one worker of
// m_flushPool busy until it ends or its connection goes. Callers refuse a body without a declared
// length before this, so that no worker is started for it.
void UploadService::receiveBody(TransferExchange &ex, std::shared_ptr<ObjectStore::Writer> writer,
                                std::function<void()> then)
{
    auto write = std::make_shared<BackgroundWrite>(writer);
    auto handle = std::make_shared<BackgroundWriteHandle>();
    handle->write = write;
    auto digests = std::make_shared<BodyDigests>(ex.head());
    QPointer<TransferExchange> guard(&ex);
    // The worker's news is handled on the event loop, if the client is still there.
    write->onRoom = [this, guard] {
        QMetaObject::invokeMethod(this, [guard] {
            if (guard)
                guard->resumeBody();
        }, Qt::QueuedConnection);
    };
    write->onDone = [this, guard, writer, digests, then = std::move(then)](bool ok) {
        QMetaObject::invokeMethod(this, [guard, writer, digests, then, ok] {
            if (!guard)
                return;
            if (!ok)
                return s3Error(*guard, 500, "InternalError", "Cannot store the object.");
            // For a header-signed request the signature was checked before the body arrived,
            // against the declared hash, so the bytes themselves are compared with it now, before
            // then commits anything.
            if (!digests->sha256Matches())
                return s3Error(*guard, 400, "XAmzContentSHA256Mismatch",
                               "The provided 'x-amz-content-sha256' header does not match what was computed.");
            if (!digests->md5Matches(writer->md5Hex()))
                return s3Error(*guard, 400, "BadDigest", "The Content-MD5 you specified did not match what we received.");
            try {
                then();
            } catch (const std::exception &e) { // e.g. the data file locked by another writer
                guard->fail(e);
            }
        }, Qt::QueuedConnection);
    };
    // Started after both callbacks are set, because the worker reads them without a lock. The
    // task's own copy of write keeps the object alive after the connection has gone.
    m_flushPool.start([write] { write->run(); });
    ex.streamBody(
        [&ex, handle, digests](const char *data, qint64 size) {
            digests->add(data, size);
            switch (handle->write->push(data, size)) {
            case BackgroundWrite::Push::Ok:
                return true;
            case BackgroundWrite::Push::Full:
                ex.pauseBody();
                return true;
            case BackgroundWrite::Push::Failed:
                break;
            }
            s3Error(ex, 500, "InternalError", "Cannot store the object.");
            return false;
        },
        [&ex, handle] {
            ex.holdOpen(); // written and flushed off the event loop, then answered
            handle->write->end();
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
    // The key is taken apart and rebuilt, and refused unless the same text results:
    // u1/photo/f9.jpg gives owner u1, type photo, id f9 and extension jpg. The count is tested
    // first because parts[1] needs at least two entries. A file name without a dot, or whose only
    // dot comes first, is refused.
    if (parts.size() != 3 || dot <= 0 || ObjectStore::keyFor(parts[0], parts[1], file.left(dot), file.mid(dot + 1)) != key ||
        ObjectStore::ownerSegment(parts[0]) != parts[0])
        return s3Error(ex, 400, "InvalidArgument", "An object key is owner/type/fileId.ext, with the owner of the object first.");
    const QByteArray sha = ex.head().header("x-amz-content-sha256").toLower();
    // In these forms the payload comes wrapped in chunks with their own framing, which would be
    // stored as part of the object.
    if (sha.startsWith("streaming-") || ex.head().header("content-encoding").toLower().contains("aws-chunked"))
        return s3Error(ex, 501, "NotImplemented", "Chunked signing is not supported; send the payload's SHA-256.");
    if (ex.bodyLength() < 0)
        return s3Error(ex, 411, "MissingContentLength", "You must provide the Content-Length HTTP header.");
    if (ex.bodyLength() > kMaxPartBytes)
        return s3Error(ex, 400, "EntityTooLarge", "Your proposed upload exceeds the maximum allowed size");
    std::shared_ptr<ObjectStore::Writer> writer = m_objects.beginWrite();
    if (!writer)
        return s3Error(ex, 500, "InternalError", "Cannot store the object.");
    const QString contentType = QString::fromUtf8(ex.head().header("content-type"));
    receiveBody(ex, writer, [this, &ex, writer, key, owner = parts[0], contentType] {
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
    // The answer reports this lowered value as MaxParts, not what the client asked for.
    maxParts = std::min(maxParts, 1000);
    auto escaped = [](const QString &text) { return text.toHtmlEscaped().toUtf8(); };
    const QByteArray owner = escaped(upload->owner);
    QByteArray parts;
    int listed = 0;
    int last = marker;
    bool truncated = false;
    // With parts 1, 2, 3 and 5, marker 1 and a limit of 2, the answer holds 2 and 3, a next marker
    // of 3 and IsTruncated true; asking again from 3 gives part 5 and false. This needs
    // m_objects.parts to return ascending numbers, as last becomes the next marker.
    for (const UploadedPart &p : m_objects.parts(uploadId)) {
        if (p.partNumber <= marker)
            continue;
        // Tested when a further part turns up, so a list that ends exactly at the limit is not
        // called truncated.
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
    // Content-Type has to stay the first entry: the 416 answer below drops it with mid(1) because
    // reply adds its own.
    HeaderList headers{{"Content-Type", object->contentType.isEmpty() ? QByteArray("application/octet-stream")
                                                                      : object->contentType.toUtf8()},
                       {"ETag", etag},
                       {"Accept-Ranges", "bytes"}};
    TransferExchange::FileAnswer file;
    // file.path is left unset, so replyFile works from this list, and an offset counts across the
    // pieces as if they were one file.
    for (const ObjectInfo::Piece &piece : object->pieces)
        file.pieces.append({piece.path, piece.size});
    file.length = object->size;
    file.declareLength = !f.omitContentLength;
    file.cutAfter = f.truncateAfter;
    if (f.stallAfter >= 0) {
        // A body already stalled goes on once the switch is turned off (or
        // reset), as a storage that answers again.
        file.stallAfter = f.stallAfter;
        const LiveGuard self(this);
        // Asked again at each poll while the body is stalled, so the current setting decides, not
        // the one at the time of the request. Once the service is gone the answer is false and the
        // body goes on.
        file.stallHolds = [self] { return self && self->m_transferFaults.stallAfter >= 0; };
    }
    int status = 200;
    const QByteArray range = ex.head().header("range").trimmed();
    // A rangeStatus of 200 makes the Range header count for nothing, and the whole object is sent
    // with 200.
    if (!range.isEmpty() && f.rangeStatus != 200) {
        qint64 first = -1;
        qint64 last = -1;
        // For an object of 1000 bytes, bytes=-200 gives 800 to 999, bytes=900- gives 900 to 999,
        // and bytes=0-4999 is lowered to 0 to 999. A list of ranges or another unit leaves first
        // at -1, which ends in 416.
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
        // A start past the end is caught here, and so is any range of an empty object, since no
        // start lies below a size of 0.
        if (f.rangeStatus == 416 || first < 0 || first >= object->size) {
            headers.append({"Content-Range", "bytes */" + QByteArray::number(object->size)});
            return ex.reply(416, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>InvalidRange</Code>"
                                 "<Message>The requested range is not satisfiable</Message></Error>",
                            "application/xml", headers.mid(1));
        }
        status = 206;
        file.offset = first;
        // Both ends are included: 800 to 999 is 200 bytes.
        file.length = last - first + 1;
        headers.append({"Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' +
                                             QByteArray::number(object->size)});
    }
    ex.replyFile(status, headers, file);
}

// ---- the built-in store's own multipart calls (header-signed) ----------

void UploadService::storeMultipartCall(TransferExchange &ex, const QString &key)
{
    // The whole payload is needed before the signature can be checked, as its hash is part of what
    // was signed; hence readBody with a limit instead of a stream.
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
        // What is neither a creation nor a DELETE is handled as a completion.
        std::vector<UploadedPart> listed;
        QXmlStreamReader r(payload);
        // Filled from the child elements in whichever order they come and stored at the closing
        // Part tag, then reset so that a missing element does not inherit the previous part's
        // value.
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
        // Tested after the loop, so a document that breaks off is refused even when some parts
        // were read; an empty payload is an error too.
        if (r.hasError())
            return s3Error(ex, 400, "MalformedXML", "The XML you provided was not well-formed.");
        // The callback may run after this function has returned, so key and bucket are copied into
        // it and nothing in it refers to payload. It uses ex by reference, so it must be called
        // only while the exchange exists.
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

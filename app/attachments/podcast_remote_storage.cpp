/*
 * Moves attachment files between remote storage and the local disk over presigned URLs. A download
 * passes through stages: downloadFile checks that the file is still wanted, gets a URL and waits
 * for the head, read yields the body piece by piece, and beforeCommit and didSave frame the final
 * save. These stages find each other through maps keyed by file name, so an entry set in one stage
 * is looked up or dropped in a later one. Cancellation works through flags plus aborted replies,
 * and the flags are tested again after waits because they can change while a coroutine is
 * suspended. The proof of a remote copy stands apart: it compares size and hash with the local
 * file before marking it uploaded.
 */
#include "app/attachments/podcast_remote_storage.h"

#include "app/repositories/podcast_files_repository.h"
#include "app/services/app_logger.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <algorithm>

namespace corvane {

namespace {

// Caps both the buffer inside a reply and a single read at 4,194,304 bytes. Once the buffer is
// full Qt stops taking data from the socket, so a slow consumer slows the transfer instead of
// growing memory.
constexpr qint64 kReadBuffer = 4 * 1024 * 1024;
// These limits bound a single wait, not a whole transfer: a download may run for hours as long as
// something arrives within each 60 seconds.
constexpr auto kDownloadConnect = std::chrono::seconds(30);
constexpr auto kDownloadIdle = std::chrono::seconds(60);
constexpr auto kProofConnect = std::chrono::seconds(15);
constexpr auto kProofIdle = std::chrono::seconds(30);

// The caller owns the reply and must destroy it before the manager. An empty range asks for the
// whole object.
QNetworkReply *get(QNetworkAccessManager &network, const QString &url, const QByteArray &range = {})
{
    QNetworkRequest request{QUrl(url)};
    if (!range.isEmpty())
        request.setRawHeader("range", range);
    QNetworkReply *reply = network.get(request);
    reply->setReadBufferSize(kReadBuffer);
    return reply;
}

// The reply's head, once it has come; throws when the request ended without one.
QCoro::Task<HttpAnswer> awaitHead(QNetworkReply *reply, TimerFactory &timers, std::chrono::milliseconds limit)
{
    // A wake-up does not prove that the head is there, so the status is read again on each lap,
    // and each lap gets the full limit anew.
    for (;;) {
        if (!co_await waitForReply(reply, timers, limit, true))
            throw HttpTransportError(QStringLiteral("No answer from the object storage in time"), true);
        HttpAnswer head;
        readHead(*reply, head);
        if (head.status != 0)
            co_return head;
        if (reply->isFinished())
            throwTransportError(*reply, nullptr);
    }
}

// The body ended through a network failure (an HTTP status is no failure here).
bool brokeOff(const QNetworkReply &reply)
{
    // Qt numbers connection errors below 100 (RemoteHostClosedError is 2) and errors made from an
    // HTTP status above 200 (ContentNotFoundError is 203), so a 404 whose body arrived whole does
    // not count as broken off.
    return reply.error() != QNetworkReply::NoError && static_cast<int>(reply.error()) < 100;
}

// Feeds the body to `sink` chunk by chunk; throws on a broken or stalled body.
QCoro::Task<void> drain(QNetworkReply *reply, TimerFactory &timers, std::chrono::milliseconds idle,
                        const std::function<void(const QByteArray &)> &sink)
{
    for (;;) {
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(kReadBuffer);
            // An empty sink discards the body, which the proof uses to finish a reply whose head
            // was all it needed.
            if (sink)
                sink(chunk);
        }
        // Finishing is judged only after the buffer is empty, because a finished reply can still
        // hold unread bytes.
        if (reply->isFinished()) {
            if (reply->bytesAvailable() > 0)
                continue;
            if (brokeOff(*reply))
                throwTransportError(*reply, nullptr);
            co_return;
        }
        if (!co_await waitForReply(reply, timers, idle, false))
            throw HttpTransportError(QStringLiteral("The download stalled"), true);
    }
}

// Reads the file in blocks rather than whole and returns lower-case hex, the form both comparisons
// in proveRemote rely on.
QByteArray hashFile(const QString &path, QCryptographicHash::Algorithm algorithm)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot read %1").arg(QFileInfo(path).fileName()).toStdString());
    QCryptographicHash hash(algorithm);
    if (!hash.addData(&file))
        throw std::runtime_error(QStringLiteral("Cannot read %1").arg(QFileInfo(path).fileName()).toStdString());
    return hash.result().toHex();
}

} // namespace

TransferAsset TransferAsset::from(const PodcastAsset &asset)
{
    return {asset.id, asset.recordingId, podcastAssetKindName(asset.kind), asset.extension, asset.filename()};
}

QCoro::Task<std::optional<QString>> FilesRepositoryRecords::uploadError(QString fileId)
{
    co_return co_await m_repository.uploadError(fileId);
}

QCoro::Task<void> FilesRepositoryRecords::setUploadError(QString fileId)
{
    co_await m_repository.setUploadError(fileId);
}

QCoro::Task<void> FilesRepositoryRecords::markUploaded(QString fileId) { co_await m_repository.markUploaded(fileId); }

QCoro::Task<bool> FilesRepositoryRecords::isEnabled(QString recordingId)
{
    co_return co_await m_repository.isEnabled(recordingId);
}

QCoro::Task<void> FilesRepositoryRecords::recordFile(TransferAsset asset, qint64 bytes, bool remoteSafe)
{
    // A TransferAsset carries no owner, so the owner is taken from the repository this adapter
    // wraps.
    const PodcastAsset record{asset.id, m_repository.ownerId(), asset.recordingId,
                              podcastAssetKindFromName(asset.kind), asset.extension};
    co_await m_repository.recordFile(record, bytes, remoteSafe);
}

QCoro::Task<void> FilesRepositoryRecords::clearDownloadErrors(QString recordingId)
{
    co_await m_repository.clearDownloadErrors(recordingId);
}

// State of one open download, held by both m_open and the running stream, so removing the map
// entry does not destroy a reply the stream still reads. The reply is declared after its manager
// and is therefore destroyed before it.
struct PodcastRemoteStorage::Download {
    QString name;
    TransferAsset asset;
    std::unique_ptr<QNetworkAccessManager> network;
    ReplyPtr reply;
    std::optional<qint64> expected;
    std::shared_ptr<DownloadHandle> handle;

    // Aborts but keeps the reply object: a coroutine waiting on it wakes through the finished
    // signal and sees a broken transfer.
    void close()
    {
        if (reply && reply->isRunning())
            reply->abort();
    }
};

PodcastRemoteStorage::PodcastRemoteStorage(VeskApiService &api, RemoteFileRecords &records,
                                           AtomicLocalStorage &storage, DownloadTracker &tracker, TimerFactory &timers)
    : m_api(api), m_records(records), m_storage(storage), m_tracker(tracker), m_timers(timers)
{
}

PodcastRemoteStorage::~PodcastRemoteStorage()
{
    for (const auto &download : std::as_const(m_open))
        download->close();
}

// Matching is exact and an unmapped kind throws instead of falling back, so a new kind needs its
// own case here before it can be downloaded.
PresignType PodcastRemoteStorage::presignType(const QString &kind)
{
    if (kind == QLatin1String("audio"))
        return PresignType::vesk_audio;
    if (kind == QLatin1String("units"))
        return PresignType::vesk_units;
    if (kind == QLatin1String("project"))
        return PresignType::veskproj;
    if (kind == QLatin1String("transcript"))
        return PresignType::transcript;
    if (kind == QLatin1String("avatar"))
        return PresignType::assets;
    if (kind == QLatin1String("workingCopy"))
        throw StateError(QStringLiteral("Working copies are local"));
    throw StateError(QStringLiteral("Unknown file kind ") + kind);
}

QCoro::Task<void> PodcastRemoteStorage::uploadFile(TransferAsset asset)
{
    // A stored error stops the upload before anything is sent, and does so on each attempt until
    // the record is gone.
    if (co_await m_records.uploadError(asset.id))
        throw PodcastUploadSuspended();
    // C++ forbids co_await inside a catch handler, so the exception is kept here and dealt with
    // after the block. The same pattern recurs in the download code.
    std::exception_ptr failure;
    try {
        const QString file = m_storage.file(asset.filename);
        if (asset.isAvatar())
            co_await m_api.uploadAsset(asset.extension, file, asset.id);
        else
            co_await m_api.uploadFile(asset.extension, file, asset.id, asset.recordingId, presignType(asset.kind));
        // Marking belongs to the attempt: if it throws, the upload counts as failed as well.
        co_await m_records.markUploaded(asset.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Only terminal errors are stored. After any other error the next attempt still passes the
        // check at the top.
        if (isTerminalUploadError(failure))
            co_await m_records.setUploadError(asset.id);
        std::rethrow_exception(failure);
    }
}

// Deletes nothing and completes at once.
QCoro::Task<void> PodcastRemoteStorage::deleteFile(TransferAsset) { co_return; }

// Returns quietly when the file is wanted and throws PodcastDownloadCancelled when it is not.
// Avatars pass whatever the flags say, while another kind without a recording counts as unwanted.
QCoro::Task<void> PodcastRemoteStorage::checkWanted(TransferAsset asset)
{
    if (asset.isAvatar())
        co_return;
    // The repository is asked only if the flags in memory leave the question open.
    const bool wanted = !m_cancelAll && asset.recordingId && !m_cancelled.contains(*asset.recordingId)
                        && co_await m_records.isEnabled(*asset.recordingId);
    // The flag may have been set while the repository answered.
    if (!wanted || m_cancelAll || m_cancelled.contains(*asset.recordingId))
        throw PodcastDownloadCancelled();
}

QCoro::Task<PodcastRemoteStorage::ByteStream> PodcastRemoteStorage::downloadFile(TransferAsset asset)
{
    co_await checkWanted(asset);
    const PresignDownloadResponse presign =
        co_await m_api.getPresignDownload(asset.extension, asset.id, asset.recordingId, presignType(asset.kind));
    // The recording may have been cancelled while the URL was being fetched, so this second check
    // comes before a connection is opened.
    co_await checkWanted(asset);

    const QString name = asset.filename;
    auto download = std::make_shared<Download>();
    download->name = name;
    download->asset = asset;
    download->network = std::make_unique<QNetworkAccessManager>();
    // Both entries are made before the first wait on the network, so that cancelRecordings and
    // cancelAll can find and abort a download that has no head yet.
    m_inFlight.insert(name, asset);
    m_open.insert(name, download);

    std::exception_ptr failure;
    try {
        download->reply.reset(get(*download->network, presign.download));
        const HttpAnswer head = co_await awaitHead(download->reply.get(), m_timers, kDownloadConnect);
        if (head.status != 200)
            throw HttpProtocolError(QStringLiteral("Attachment download returned %1").arg(head.status));
        // Without a stated length, expected stays empty and read skips its completeness check.
        if (head.contentLength >= 0)
            download->expected = head.contentLength;
        // An avatar has no recording, so its own id stands in for one.
        download->handle =
            m_tracker.start(asset.id, asset.recordingId.value_or(asset.id), download->expected);
        m_handles.insert(name, download->handle);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        download->close();
        // Another download may have taken this name in the meantime; only our own entry is
        // removed.
        if (m_open.value(name) == download)
            m_open.remove(name);
        m_inFlight.remove(name);
        if (auto handle = m_handles.take(name))
            handle->fail();
        co_await checkWanted(asset); // an unwanted download ends as cancelled
        std::rethrow_exception(failure);
    }
    // The in-flight and handle entries stay in place on success, for the later stages to look up
    // by name.
    co_return read(download);
}

// Each lap either takes buffered bytes, ends, or waits for more. Failures are collected rather
// than thrown on the spot, so that one block at the bottom cleans up and picks the final error.
PodcastRemoteStorage::ByteStream PodcastRemoteStorage::read(std::shared_ptr<Download> download)
{
    const QString name = download->name;
    // Whatever way the stream ends, its client is closed and forgotten.
    struct Closer {
        PodcastRemoteStorage *self;
        std::shared_ptr<Download> download;
        ~Closer()
        {
            download->close();
            // This also runs if the consumer drops the stream halfway. The comparison spares a
            // newer download under the same name.
            if (self->m_open.value(download->name) == download)
                self->m_open.remove(download->name);
        }
    } closer{this, download};

    QNetworkReply *reply = download->reply.get();
    qint64 received = 0;
    std::exception_ptr failure;
    bool ended = false;
    while (!ended && !failure) {
        QByteArray chunk;
        try {
            if (const qint64 available = reply->bytesAvailable(); available > 0) {
                // What has come, no more: a larger request would allocate
                // the full size for each small piece while it waits for the
                // disk behind the stream.
                chunk = reply->read(std::min(available, kReadBuffer));
            } else if (reply->isFinished()) {
                if (brokeOff(*reply))
                    throwTransportError(*reply, nullptr);
                // With 1000 bytes announced and 900 received, a connection that closed without an
                // error still fails here.
                if (download->expected && received != *download->expected)
                    throw HttpProtocolError(QStringLiteral("Incomplete attachment download"));
                ended = true;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure || ended)
            break;
        // Nothing is buffered and the reply is still running, so wait; the idle limit starts
        // afresh each time.
        if (chunk.isEmpty()) {
            if (!co_await waitForReply(reply, m_timers, kDownloadIdle, false))
                failure = std::make_exception_ptr(HttpTransportError(QStringLiteral("The download stalled"), true));
            continue;
        }
        // Tests just the flags, since a repository query for each chunk would be costly. Unlike
        // checkWanted, this stops avatars too when everything is cancelled.
        if (m_cancelAll || (download->asset.recordingId && m_cancelled.contains(*download->asset.recordingId))) {
            failure = std::make_exception_ptr(PodcastDownloadCancelled());
            break;
        }
        received += chunk.size();
        if (download->handle && !download->handle->finished())
            download->handle->report(received, download->expected);
        co_yield chunk;
    }
    if (!failure) {
        try {
            // Asks the repository once more, so a stream that ends normally was still wanted after
            // its last byte.
            co_await checkWanted(download->asset);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        if (download->handle)
            download->handle->fail();
        if (m_handles.value(name) == download->handle)
            m_handles.remove(name);
        m_inFlight.remove(name);
        bool wanted = true;
        try {
            // An abort from forceClose surfaces as a transport error; this check turns it into a
            // cancellation when the file is no longer wanted.
            co_await checkWanted(download->asset);
        } catch (const PodcastDownloadCancelled &) {
            wanted = false;
        }
        if (!wanted)
            throw PodcastDownloadCancelled();
        std::rethrow_exception(failure);
    }
}

void PodcastRemoteStorage::forceClose(const QString &name)
{
    // The entry leaves the map before the abort, because abort emits finished and code woken by it
    // must not find this download still listed.
    if (auto download = m_open.take(name))
        download->close();
}

void PodcastRemoteStorage::cancelRecordings(const QSet<QString> &recordingIds)
{
    // The ids stay in the set, so later downloads of these recordings are refused too until allow
    // is called.
    m_cancelled.unite(recordingIds);
    // Names are gathered first because closing a download can change m_inFlight during the loop.
    QStringList names;
    for (auto it = m_inFlight.cbegin(); it != m_inFlight.cend(); ++it)
        if (it->recordingId && recordingIds.contains(*it->recordingId))
            names << it.key();
    for (const QString &name : names)
        forceClose(name);
}

void PodcastRemoteStorage::allow(const QString &recordingId) { m_cancelled.remove(recordingId); }

void PodcastRemoteStorage::cancelAll()
{
    m_cancelAll = true;
    const QStringList names = m_open.keys();
    for (const QString &name : names)
        forceClose(name);
}

QCoro::Task<void> PodcastRemoteStorage::beforeCommit(QString name)
{
    // A name that is not in flight passes without a check.
    if (m_inFlight.contains(name))
        co_await checkWanted(m_inFlight.value(name));
}

QCoro::Task<void> PodcastRemoteStorage::didSave(QString name, qint64 bytes)
{
    // Taking the entry before the first wait means a repeated call for the same name records
    // nothing.
    const std::optional<TransferAsset> asset =
        m_inFlight.contains(name) ? std::optional<TransferAsset>(m_inFlight.take(name)) : std::nullopt;
    if (asset && !asset->isAvatar()) {
        co_await m_records.recordFile(*asset, bytes, true);
        if (asset->recordingId)
            co_await m_records.clearDownloadErrors(*asset->recordingId);
    }
    // Completion is reported last, when the file record has already been written.
    if (auto handle = m_handles.take(name))
        handle->complete();
}

// Each step does nothing if its entry is already gone, so this may follow a failure that read has
// cleaned up.
void PodcastRemoteStorage::transferFailed(const TransferAsset &asset)
{
    m_inFlight.remove(asset.filename);
    if (auto handle = m_handles.take(asset.filename))
        handle->fail();
    forceClose(asset.filename);
}

QCoro::Task<bool> PodcastRemoteStorage::verifyRemoteCopy(TransferAsset asset)
{
    try {
        // The await must stay inside the try: false then covers a mismatch and any error alike,
        // and true means a finished proof.
        co_return co_await proveRemote(asset);
    } catch (...) {
        AppLogger::warning(QStringLiteral("Could not prove the remote copy of ") + asset.id,
                           describeError(std::current_exception()));
        co_return false;
    }
}

QCoro::Task<bool> PodcastRemoteStorage::proveRemote(TransferAsset asset)
{
    QNetworkAccessManager network;
    const PresignDownloadResponse presign =
        co_await m_api.getPresignDownload(asset.extension, asset.id, asset.recordingId, presignType(asset.kind));
    const QString local = m_storage.file(asset.filename);
    const QFileInfo info(local);
    if (!info.exists())
        co_return false;
    const qint64 length = info.size();

    // One byte is enough to learn the total size and the ETag. A server that ignores the range
    // answers 200 with the whole body, and that reply is then used for the full comparison below.
    ReplyPtr reply(get(network, presign.download, "bytes=0-0"));
    HttpAnswer head = co_await awaitHead(reply.get(), m_timers, kProofConnect);
    if (head.status == 206) {
        co_await drain(reply.get(), m_timers, kProofIdle, {});
        // From "bytes 0-0/5000" this captures 5000. A total given as "*" does not match, and the
        // size test is skipped.
        static const QRegularExpression totalPattern(QStringLiteral("/(\\d+)$"));
        const auto total = totalPattern.match(QString::fromLatin1(head.header("content-range")));
        if (total.hasMatch() && total.captured(1).toLongLong() != length)
            co_return false;
        QString etag = QString::fromLatin1(head.header("etag"));
        if (etag.startsWith(QLatin1String("W/")))
            etag = etag.mid(2);
        etag = etag.remove(QLatin1Char('"')).toLower();
        // Only an ETag of 32 hex digits can be an MD5; multipart uploads on S3, for one, get
        // another form. A different MD5 is not taken as proof of a mismatch but leads on to the
        // full comparison.
        static const QRegularExpression md5Pattern(QStringLiteral("^[0-9a-f]{32}$"));
        if (md5Pattern.match(etag).hasMatch() && etag.toLatin1() == hashFile(local, QCryptographicHash::Md5)) {
            co_await m_records.markUploaded(asset.id);
            co_return true;
        }
    } else if (head.status == 416) {
        // An empty object has no first byte and may answer 416, so this case goes on to a request
        // without a range.
        co_await drain(reply.get(), m_timers, kProofIdle, {});
    } else if (head.status != 200) {
        co_return false;
    }
    if (head.status != 200) {
        reply.reset(get(network, presign.download));
        head = co_await awaitHead(reply.get(), m_timers, kProofConnect);
    }
    if (head.status != 200)
        co_return false;
    if (head.contentLength >= 0 && head.contentLength != length)
        co_return false;
    QCryptographicHash remote(QCryptographicHash::Sha256);
    // The body is hashed as it arrives and never stored.
    co_await drain(reply.get(), m_timers, kProofIdle, [&remote](const QByteArray &chunk) { remote.addData(chunk); });
    if (remote.result().toHex() != hashFile(local, QCryptographicHash::Sha256))
        co_return false;
    co_await m_records.markUploaded(asset.id);
    co_return true;
}

bool PodcastRemoteStorage::isMissingRemote(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const HttpResponseError &e) {
        return e.status() == 404 || e.status() == 403;
    } catch (const HttpProtocolError &e) {
        // Matches the end of the message thrown in downloadFile, such as "Attachment download
        // returned 404"; rewording that message would break this test.
        static const QRegularExpression pattern(QStringLiteral("returned (403|404)$"));
        return pattern.match(QString::fromUtf8(e.what())).hasMatch();
    } catch (...) {
        return false;
    }
}

} // namespace corvane

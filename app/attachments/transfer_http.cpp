/*
 * Provides the HTTP building blocks for transfers: single exchanges, uploads of a file range from
 * a separate thread, and waits that end on a timer or a cancel token. A small local signal object
 * merges the events a coroutine waits for, and the coroutine then works out which one woke it. For
 * uploads, a job on the sender's thread writes its result into a shared outcome and signals the
 * requesting thread, which reads it only afterwards. An HTTP error status is returned as an
 * answer, while a request without any status becomes an exception.
 */
#include "app/attachments/transfer_http.h"

#include "app/attachments/upload_backoff.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>

#include <QFileInfo>
#include <QNetworkAccessManager>

#include <algorithm>

namespace corvane {

void CancelToken::cancel(const QString &reason)
{
    // The first reason wins. State is set before the signal, so slots already see the token as
    // cancelled.
    if (m_cancelled)
        return;
    m_cancelled = true;
    m_reason = reason;
    emit cancelled();
}

void ReplyDeleter::operator()(QNetworkReply *reply) const
{
    if (!reply)
        return;
    // Disconnecting first keeps the abort from calling back into code that has let go of the
    // reply. Deletion is deferred because this may run inside one of the reply's own signals.
    reply->disconnect();
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

void readHead(QNetworkReply &reply, HttpAnswer &answer)
{
    // The status stays 0 while no HTTP status has come, and callers take 0 to mean that there is
    // no answer.
    answer.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    // Names are lower-cased, so lookups must use forms such as "etag".
    for (const auto &pair : reply.rawHeaderPairs())
        answer.headers.insert(pair.first.toLower(), pair.second);
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    answer.contentLength = length.isValid() ? length.toLongLong() : -1;
}

namespace {

[[noreturn]] void throwTransportError(QNetworkReply::NetworkError code, const QString &text, const CancelToken *token)
{
    // The token is asked first, since an abort on cancellation and a transfer timeout both show up
    // as OperationCanceledError.
    if (token && token->isCancelled())
        throw HttpCancelledError(token->reason());
    const bool timeout = code == QNetworkReply::TimeoutError || code == QNetworkReply::OperationCanceledError;
    throw HttpTransportError(text, timeout);
}

class Wake : public QObject {
    Q_OBJECT
signals:
    void done();
};

} // namespace

void throwTransportError(QNetworkReply &reply, const CancelToken *token)
{
    throwTransportError(reply.error(), reply.errorString(), token);
}

QCoro::Task<HttpAnswer> exchange(std::function<QNetworkReply *()> issue, CancelToken *token,
                                 std::function<void(qint64, qint64)> sent)
{
    if (token && token->isCancelled())
        throw HttpCancelledError(token->reason());
    // The request is issued only after the token check, so a cancelled token sends nothing.
    ReplyPtr reply(issue());
    if (token)
        QObject::connect(token, &CancelToken::cancelled, reply.get(), &QNetworkReply::abort);
    if (sent)
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(),
                         [sent](qint64 done, qint64 total) { sent(done, total); });
    // No time limit applies here; one has to come from the request or its manager.
    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(-1));
    HttpAnswer answer;
    readHead(*reply, answer);
    if (answer.status == 0 || (token && token->isCancelled()))
        throwTransportError(*reply, token);
    answer.body = reply->readAll();
    co_return answer;
}

// Both bounds are inclusive: 200 and 299 accept any 2xx status.
void requireStatus(const HttpAnswer &answer, int lo, int hi)
{
    if (answer.status < lo || answer.status > hi)
        throw HttpResponseError(answer.status, answer.reason, answer.body);
}

// Presents one stretch of a file as a device whose positions start at 0. With offset 1000 and
// length 500, seek(200) moves the file to 1200. A negative length becomes 0.
FileRangeDevice::FileRangeDevice(QString path, qint64 offset, qint64 length, QObject *parent)
    : QIODevice(parent), m_file(std::move(path)), m_offset(offset), m_length(std::max<qint64>(0, length))
{
}

FileRangeDevice::~FileRangeDevice() { m_file.close(); }

bool FileRangeDevice::open(OpenMode mode)
{
    if (mode != ReadOnly || !m_file.open(QIODevice::ReadOnly) || !m_file.seek(m_offset)) {
        setErrorString(m_file.errorString());
        m_file.close();
        return false;
    }
    // Unbuffered keeps QIODevice from reading ahead, so the file's position stays in step with
    // pos().
    return QIODevice::open(mode | Unbuffered);
}

void FileRangeDevice::close()
{
    m_file.close();
    QIODevice::close();
}

bool FileRangeDevice::seek(qint64 pos)
{
    // A position equal to the length is allowed and means the end of the range.
    if (pos < 0 || pos > m_length || !m_file.seek(m_offset + pos))
        return false;
    return QIODevice::seek(pos);
}

qint64 FileRangeDevice::readData(char *data, qint64 maxlen)
{
    const qint64 left = m_length - pos();
    if (left <= 0)
        return 0;
    // With length 500 and position 450, at most 50 bytes are read, so the next part of the file
    // never leaks into this one.
    const qint64 want = std::min({maxlen, left, kMaxRead});
    const qint64 got = m_file.read(data, want);
    if (got < 0)
        setErrorString(m_file.errorString());
    return got;
}

// The sender's thread keeps its network access manager here.
class FileRangeSender::Home : public QObject {
public:
    explicit Home(std::chrono::milliseconds timeout) : m_timeout(timeout) {}
    QNetworkAccessManager *network()
    {
        // Created on first use, which happens in PutJob::start, because a manager must live on the
        // thread that uses it.
        if (!m_network) {
            m_network = new QNetworkAccessManager(this);
            m_network->setTransferTimeout(int(m_timeout.count()));
            // Replies belong to ReplyPtr, so the manager must not delete them as well.
            m_network->setAutoDeleteReplies(false);
        }
        return m_network;
    }

private:
    std::chrono::milliseconds m_timeout;
    QNetworkAccessManager *m_network = nullptr;
};

namespace {

// What a PUT on the sender's thread came to. Written there before
// `PutJob::finished`, read on the requesting thread after it.
struct PutOutcome {
    HttpAnswer answer;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    // Tells a file that could not be opened from a network failure; no request was made in that
    // case.
    bool unreadable = false;
};

// One PUT, made and run on the sender's thread.
class PutJob : public QObject {
    Q_OBJECT
public:
    PutJob(FileRangeSender::Home *home, QNetworkRequest request, QString file, qint64 offset, qint64 length,
           std::shared_ptr<PutOutcome> outcome)
        : m_home(home), m_request(std::move(request)), m_file(std::move(file)), m_offset(offset), m_length(length),
          m_outcome(std::move(outcome))
    {
    }

    void start()
    {
        auto *device = new FileRangeDevice(m_file, m_offset, m_length);
        if (!device->open(QIODevice::ReadOnly)) {
            m_outcome->unreadable = true;
            m_outcome->errorText = device->errorString();
            delete device;
            emit finished();
            return;
        }
        m_reply.reset(m_home->network()->put(m_request, device));
        // The reply reads from the device during the upload, so the device is tied to the reply's
        // lifetime.
        device->setParent(m_reply.get());
        connect(m_reply.get(), &QNetworkReply::uploadProgress, this, &PutJob::progressed);
        connect(m_reply.get(), &QNetworkReply::finished, this, [this] {
            // Everything the requesting thread needs is copied out here, as it must not touch the
            // reply itself.
            readHead(*m_reply, m_outcome->answer);
            if (m_outcome->answer.status == 0) {
                m_outcome->error = m_reply->error();
                m_outcome->errorText = m_reply->errorString();
            } else {
                m_outcome->answer.body = m_reply->readAll();
            }
            emit finished();
        });
    }

signals:
    void progressed(qint64 done, qint64 total);
    void finished();

private:
    FileRangeSender::Home *m_home;
    QNetworkRequest m_request;
    QString m_file;
    qint64 m_offset;
    qint64 m_length;
    std::shared_ptr<PutOutcome> m_outcome;
    ReplyPtr m_reply; // aborted if the job goes first
};

// Deletes an object on its own thread.
struct LaterDeleter {
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

FileRangeSender::FileRangeSender(std::chrono::milliseconds transferTimeout) : m_home(new Home(transferTimeout))
{
    m_thread.setObjectName(QStringLiteral("Upload bodies"));
}

FileRangeSender::~FileRangeSender()
{
    // Without a running thread no event loop would handle a deferred deletion, so the object is
    // deleted directly.
    if (!m_thread.isRunning()) {
        delete m_home;
        return;
    }
    // Deleted on its thread as the thread ends, with the jobs already let go.
    m_home->deleteLater();
    m_thread.quit();
    // Destroying a QThread that still runs is fatal, so this blocks until it has ended.
    m_thread.wait();
}

QCoro::Task<HttpAnswer> FileRangeSender::put(QNetworkRequest request, QString file, qint64 offset, qint64 length,
                                             CancelToken *token, std::function<void(qint64, qint64)> sent)
{
    if (token && token->isCancelled())
        throw HttpCancelledError(token->reason());
    // The thread starts with the first upload, and the home object moves over before that.
    if (!m_thread.isRunning()) {
        m_home->moveToThread(&m_thread);
        m_thread.start();
    }
    auto outcome = std::make_shared<PutOutcome>();
    // The outcome is shared because the job may outlive this coroutine after a cancellation.
    std::unique_ptr<PutJob, LaterDeleter> job(new PutJob(m_home, std::move(request), file, offset, length, outcome));
    Wake wake;
    bool finished = false;
    // Wake lives on the requesting thread, so signals from the job are queued to it. The
    // connection ends with it too, which keeps the captured references valid.
    QObject::connect(job.get(), &PutJob::finished, &wake, [&finished, &wake] {
        finished = true;
        emit wake.done();
    });
    if (sent)
        QObject::connect(job.get(), &PutJob::progressed, &wake, [sent](qint64 done, qint64 total) { sent(done, total); });
    if (token)
        QObject::connect(token, &CancelToken::cancelled, &wake, &Wake::done);
    // From here on the job belongs to the other thread and is reached only through queued calls
    // and its deferred deletion.
    job->moveToThread(&m_thread);
    QMetaObject::invokeMethod(job.get(), &PutJob::start, Qt::QueuedConnection);
    co_await qCoro(&wake, &Wake::done);
    // Cancelled: the job aborts its request when it is deleted.
    if (!finished || (token && token->isCancelled()))
        throw HttpCancelledError(token ? token->reason() : QString());
    if (outcome->unreadable)
        throw std::runtime_error(QStringLiteral("Cannot read part of %1: %2")
                                     .arg(QFileInfo(file).fileName(), outcome->errorText)
                                     .toStdString());
    if (outcome->answer.status == 0)
        throwTransportError(outcome->error, outcome->errorText, token);
    co_return std::move(outcome->answer);
}

// Returns normally both when the time is up and when the token is cancelled, so callers must check
// the token themselves.
QCoro::Task<void> cancellableDelay(TimerFactory &timers, std::chrono::milliseconds delay, CancelToken *token)
{
    if (token && token->isCancelled())
        co_return;
    Wake wake;
    auto timer = timers.createTimer();
    QObject::connect(timer.get(), &Timer::timeout, &wake, &Wake::done);
    if (token)
        QObject::connect(token, &CancelToken::cancelled, &wake, &Wake::done);
    timer->start(delay, true);
    co_await qCoro(&wake, &Wake::done);
}

// True means that something happened, not what: callers must look at the reply again. False means
// only that the limit passed.
QCoro::Task<bool> waitForReply(QNetworkReply *reply, TimerFactory &timers, std::chrono::milliseconds limit,
                               bool forHead)
{
    // Signals emitted earlier do not come again, so the present state is checked before waiting.
    if (reply->isFinished() || reply->bytesAvailable() > 0)
        co_return true;
    if (forHead && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_return true;
    Wake wake;
    bool timedOut = false;
    auto timer = timers.createTimer();
    QObject::connect(timer.get(), &Timer::timeout, &wake, [&] {
        timedOut = true;
        emit wake.done();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &wake, &Wake::done);
    QObject::connect(reply, &QNetworkReply::finished, &wake, &Wake::done);
    if (forHead)
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &wake, &Wake::done);
    timer->start(limit, true);
    co_await qCoro(&wake, &Wake::done);
    co_return !timedOut;
}

} // namespace corvane

#include "transfer_http.moc"

#include "app/attachments/transfer_http.h"

#include "app/attachments/upload_backoff.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>

#include <algorithm>

namespace corvane {

void CancelToken::cancel(const QString &reason)
{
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
    reply->disconnect();
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

void readHead(QNetworkReply &reply, HttpAnswer &answer)
{
    answer.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    for (const auto &pair : reply.rawHeaderPairs())
        answer.headers.insert(pair.first.toLower(), pair.second);
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    answer.contentLength = length.isValid() ? length.toLongLong() : -1;
}

void throwTransportError(QNetworkReply &reply, const CancelToken *token)
{
    if (token && token->isCancelled())
        throw HttpCancelledError(token->reason());
    const auto code = reply.error();
    const bool timeout = code == QNetworkReply::TimeoutError || code == QNetworkReply::OperationCanceledError;
    throw HttpTransportError(reply.errorString(), timeout);
}

QCoro::Task<HttpAnswer> exchange(std::function<QNetworkReply *()> issue, CancelToken *token,
                                 std::function<void(qint64, qint64)> sent)
{
    if (token && token->isCancelled())
        throw HttpCancelledError(token->reason());
    ReplyPtr reply(issue());
    if (token)
        QObject::connect(token, &CancelToken::cancelled, reply.get(), &QNetworkReply::abort);
    if (sent)
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(),
                         [sent](qint64 done, qint64 total) { sent(done, total); });
    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(-1));
    HttpAnswer answer;
    readHead(*reply, answer);
    if (answer.status == 0 || (token && token->isCancelled()))
        throwTransportError(*reply, token);
    answer.body = reply->readAll();
    co_return answer;
}

void requireStatus(const HttpAnswer &answer, int lo, int hi)
{
    if (answer.status < lo || answer.status > hi)
        throw HttpResponseError(answer.status, answer.reason, answer.body);
}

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
    return QIODevice::open(mode | Unbuffered);
}

void FileRangeDevice::close()
{
    m_file.close();
    QIODevice::close();
}

bool FileRangeDevice::seek(qint64 pos)
{
    if (pos < 0 || pos > m_length || !m_file.seek(m_offset + pos))
        return false;
    return QIODevice::seek(pos);
}

qint64 FileRangeDevice::readData(char *data, qint64 maxlen)
{
    const qint64 left = m_length - pos();
    if (left <= 0)
        return 0;
    const qint64 want = std::min({maxlen, left, kMaxRead});
    const qint64 got = m_file.read(data, want);
    if (got < 0)
        setErrorString(m_file.errorString());
    return got;
}

namespace {
class Wake : public QObject {
    Q_OBJECT
signals:
    void done();
};
} // namespace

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

QCoro::Task<bool> waitForReply(QNetworkReply *reply, TimerFactory &timers, std::chrono::milliseconds limit,
                               bool forHead)
{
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

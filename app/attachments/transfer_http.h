#pragma once

// The HTTP plumbing of the transfer client: cancellation tokens, one request
// with its answer, file ranges streamed as request bodies, and waits that
// follow the injected timers.

#include "app/app_export.h"

#include "corvane/clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QNetworkReply>
#include <QObject>
#include <QNetworkRequest>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

namespace corvane {

// Cancels every request and wait that watches it; cancelling twice keeps the
// first reason.
class CORVANE_APP_EXPORT CancelToken : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void cancel(const QString &reason);
    bool isCancelled() const { return m_cancelled; }
    const QString &reason() const { return m_reason; }

signals:
    void cancelled();

private:
    bool m_cancelled = false;
    QString m_reason;
};

struct HttpAnswer {
    int status = 0;
    QString reason;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    qint64 contentLength = -1;             // -1: not declared
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

// Deletes a reply later (safe from inside its own signals).
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const;
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Reads the status, reason phrase and headers of a reply that has answered.
void readHead(QNetworkReply &reply, HttpAnswer &answer);

// Throws the error of a reply that ended without an HTTP answer
// (HttpCancelledError when `token` was cancelled, else HttpTransportError).
[[noreturn]] CORVANE_APP_EXPORT void throwTransportError(QNetworkReply &reply, const CancelToken *token);

// Runs the request that `issue` starts to its end and answers it with the
// whole (small) body. Throws HttpCancelledError, HttpTransportError; every
// HTTP status is answered, none thrown. `sent` receives (bytes sent, total).
QCoro::Task<HttpAnswer> exchange(std::function<QNetworkReply *()> issue, CancelToken *token = nullptr,
                                                    std::function<void(qint64, qint64)> sent = {});

// Throws HttpResponseError unless lo <= status <= hi.
void requireStatus(const HttpAnswer &answer, int lo, int hi);

// A byte range of a file as a request body: opened on demand, read in pieces
// of at most 4 MiB, closed when the device closes or is destroyed.
class FileRangeDevice : public QIODevice {
public:
    static constexpr qint64 kMaxRead = 4 * 1024 * 1024;
    FileRangeDevice(QString path, qint64 offset, qint64 length, QObject *parent = nullptr);
    ~FileRangeDevice() override;
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    bool seek(qint64 pos) override;
    bool atEnd() const override { return pos() >= m_length; }

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_offset;
    qint64 m_length;
};

// Sends PUTs whose bodies are byte ranges of files from a thread of its own,
// with its own connections (made on first use). The HTTP client asks a body
// for 16 KiB at a time, between the events of the thread that made the
// request: made here, the file is read on this thread instead of between the
// UI's events, and a busy UI does not hold the upload back.
class CORVANE_APP_EXPORT FileRangeSender {
public:
    explicit FileRangeSender(std::chrono::milliseconds transferTimeout);
    ~FileRangeSender();
    FileRangeSender(const FileRangeSender &) = delete;
    FileRangeSender &operator=(const FileRangeSender &) = delete;

    // Sends `length` bytes of `file` from `offset` as the body of a PUT and
    // answers as `exchange` does. Throws std::runtime_error when the file
    // cannot be opened, HttpCancelledError, HttpTransportError.
    QCoro::Task<HttpAnswer> put(QNetworkRequest request, QString file, qint64 offset, qint64 length,
                                CancelToken *token = nullptr, std::function<void(qint64, qint64)> sent = {});

    class Home;

private:
    QThread m_thread;
    Home *m_home; // lives on m_thread once it runs
};

// Waits `delay` on the timers, or less when the token is cancelled first.
QCoro::Task<void> cancellableDelay(TimerFactory &timers, std::chrono::milliseconds delay,
                                                       CancelToken *token);

// Waits until the reply has news (its head when `forHead`, data, or its end)
// or `limit` passes on the timers; false when the time ran out.
QCoro::Task<bool> waitForReply(QNetworkReply *reply, TimerFactory &timers,
                                                  std::chrono::milliseconds limit, bool forHead);

} // namespace corvane

#pragma once

// Errors of the transfer client and the verdicts on them.

#include "app/app_export.h"
#include "app/utils/describe_error.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <stdexcept>

namespace corvane {

// The text with the query and fragment of every http(s) URL removed, so a
// presigned URL's signature never reaches a log line or a crash report.
CORVANE_APP_EXPORT QString redactUrlQueries(const QString &text);

// An HTTP answer outside the accepted statuses: status, reason phrase, body.
class CORVANE_APP_EXPORT HttpResponseError : public std::runtime_error {
public:
    HttpResponseError(int status, QString reason, QByteArray body);
    int status() const { return m_status; }
    const QString &reason() const { return m_reason; }
    const QByteArray &body() const { return m_body; }

private:
    int m_status;
    QString m_reason;
    QByteArray m_body;
};

// A request that got no HTTP answer (connection refused or reset, time-out).
class CORVANE_APP_EXPORT HttpTransportError : public std::runtime_error {
public:
    HttpTransportError(const QString &message, bool timeout);
    bool isTimeout() const { return m_timeout; }

private:
    bool m_timeout;
};

// A request aborted by its cancellation token.
class HttpCancelledError : public std::runtime_error {
public:
    explicit HttpCancelledError(const QString &reason);
};

// An answer that breaks the protocol: a wrong status for a download, a body
// of the wrong length.
class CORVANE_APP_EXPORT HttpProtocolError : public std::runtime_error {
public:
    explicit HttpProtocolError(const QString &message);
};

// A response field missing or of the wrong JSON type.
class JsonTypeError : public std::runtime_error {
public:
    explicit JsonTypeError(const QString &message);
};

// An operation used in a state that does not allow it.
class StateError : public std::runtime_error {
public:
    explicit StateError(const QString &message);
};

class CORVANE_APP_EXPORT JobNotFoundException : public std::runtime_error {
public:
    explicit JobNotFoundException(QString jobId);
    const QString &jobId() const { return m_jobId; }

private:
    QString m_jobId;
};

class CORVANE_APP_EXPORT FileTooLargeException : public std::runtime_error {
public:
    FileTooLargeException(QString fileId, qint64 size, qint64 maxBytes);
    const QString &fileId() const { return m_fileId; }
    qint64 size() const { return m_size; }
    qint64 maxBytes() const { return m_maxBytes; }

private:
    QString m_fileId;
    qint64 m_size;
    qint64 m_maxBytes;
};

// True when an upload must not be retried: a file over the service's limit,
// or an object-storage refusal 400 whose body says "EntityTooLarge".
CORVANE_APP_EXPORT bool isTerminalUploadError(std::exception_ptr error);


} // namespace corvane

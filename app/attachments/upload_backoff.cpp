/*
 * Builds the messages of the transfer exceptions and gives two verdicts on a caught one: whether
 * retrying it is pointless, and what text describes it. The Http error constructors pass their
 * text through `plain`, so URL queries are gone before `what()` can hand them out; describeError
 * redacts once more for exceptions made elsewhere. Both verdict functions test the pointer for
 * null and then rethrow it to sort it by type.
 */
#include "app/attachments/upload_backoff.h"

#include <QRegularExpression>

namespace corvane {

QString redactUrlQueries(const QString &text)
{
    // Group 1 ends at the first `?` or `#`; the rest of the match runs to a space, quote or angle
    // bracket. A URL ending in `/a?sig=1` is cut to end in `/a`.
    static const QRegularExpression url(QStringLiteral("(https?://[^\\s?#\"'<>]*)[?#][^\\s\"'<>]*"),
                                        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(url, QStringLiteral("\\1"));
    return out;
}

namespace {
std::string plain(const QString &text) { return redactUrlQueries(text).toStdString(); }
} // namespace

// The base is initialised first, so `plain` reads `reason` before the member takes it by move.
HttpResponseError::HttpResponseError(int status, QString reason, QByteArray body)
    : std::runtime_error(plain(QStringLiteral("HTTP %1 %2").arg(status).arg(reason))),
      m_status(status), m_reason(std::move(reason)), m_body(std::move(body))
{
}

HttpTransportError::HttpTransportError(const QString &message, bool timeout)
    : std::runtime_error(plain(message)), m_timeout(timeout)
{
}

HttpCancelledError::HttpCancelledError(const QString &reason) : std::runtime_error(plain(reason)) {}
HttpProtocolError::HttpProtocolError(const QString &message) : std::runtime_error(plain(message)) {}
JsonTypeError::JsonTypeError(const QString &message) : std::runtime_error(message.toStdString()) {}
StateError::StateError(const QString &message) : std::runtime_error(message.toStdString()) {}

JobNotFoundException::JobNotFoundException(QString jobId)
    : std::runtime_error(QStringLiteral("JobNotFoundException(jobId=%1)").arg(jobId).toStdString()),
      m_jobId(std::move(jobId))
{
}

FileTooLargeException::FileTooLargeException(QString fileId, qint64 size, qint64 maxBytes)
    : std::runtime_error(
          QStringLiteral("FileTooLargeException(%1: %2 > policy max %3)").arg(fileId).arg(size).arg(maxBytes).toStdString()),
      m_fileId(std::move(fileId)), m_size(size), m_maxBytes(maxBytes)
{
}

bool isTerminalUploadError(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const FileTooLargeException &) {
        return true;
    } catch (const HttpResponseError &e) {
        // A 400 with another body stays retryable in this verdict.
        return e.status() == 400 && QString::fromUtf8(e.body()).contains(QLatin1String("EntityTooLarge"));
    } catch (...) {
        return false;
    }
}

QString describeError(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return redactUrlQueries(QString::fromUtf8(e.what()));
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace corvane

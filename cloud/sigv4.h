#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace corvane::cloud {

// AWS Signature Version 4 for S3 presigned requests: query-string signing of
// GET and PUT URLs and browser-form POST policies. Used to mint URLs for the
// built-in object storage or any S3-compatible store, and by the built-in
// storage to check what comes back.
class SigV4 {
public:
    struct Credentials {
        QString accessKey;
        QByteArray secretKey;
        QString region = QStringLiteral("us-east-1");
    };
    using Params = QList<QPair<QString, QString>>;

    static constexpr int kMaxExpirySec = 7 * 24 * 3600;

    explicit SigV4(Credentials credentials) : m_credentials(std::move(credentials)) {}

    // `url` is the object's URL (scheme, host, port, path); `extra` the
    // operation's own query parameters (partNumber, uploadId).
    QUrl presign(const QByteArray &method, const QUrl &url, const Params &extra, const QDateTime &now,
                 int expiresInSec) const;

    enum class Verdict { Valid, Expired, BadSignature, Malformed };
    // Checks a presigned request as it arrived: method, raw path (encoded as
    // sent), query items (decoded) and the Host header.
    Verdict verify(const QByteArray &method, const QByteArray &rawPath, const Params &query, const QByteArray &host,
                   const QDateTime &now) const;

    // The fields of a form POST upload, in the order they are to be sent,
    // with its signed policy: the key, the content type and a size range.
    Params postPolicyFields(const QString &bucket, const QString &key, const QString &contentType, qint64 maxBytes,
                            const QDateTime &now, int expiresInSec) const;
    // Checks a form's `policy` and `x-amz-signature` fields and returns the
    // decoded policy, or an empty object when the signature does not match.
    QJsonObject verifyPolicy(const Params &fields) const;

    // Header-signed request (for calls from the service to a remote store):
    // the x-amz-date, x-amz-content-sha256 and Authorization headers to send.
    QList<QPair<QByteArray, QByteArray>> signHeaders(const QByteArray &method, const QUrl &url,
                                                     const QByteArray &payload, const QDateTime &now) const;
    // Checks a header-signed request as it arrived (header names in lower
    // case). Requests more than 15 minutes off `now` are Expired.
    Verdict verifyHeaders(const QByteArray &method, const QByteArray &rawPath, const Params &query,
                          const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &payload,
                          const QDateTime &now) const;

    // The same check for a request whose body has not been read yet: the
    // signature is checked with the body hash the request declares
    // (`x-amz-content-sha256`), which the caller compares with the body as
    // it arrives (unless it is UNSIGNED-PAYLOAD).
    Verdict verifyHeadersBeforeBody(const QByteArray &method, const QByteArray &rawPath, const Params &query,
                                    const QList<QPair<QByteArray, QByteArray>> &headers, const QDateTime &now) const;

    // RFC 3986 encoding of everything but the unreserved characters.
    static QByteArray uriEncode(const QByteArray &text, bool keepSlash = false);

private:
    Verdict checkHeaders(const QByteArray &method, const QByteArray &rawPath, const Params &query,
                         const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray *payload,
                         const QDateTime &now) const;
    QByteArray signingKey(const QString &date) const;
    QString scope(const QString &date) const;
    QByteArray signature(const QString &amzDate, const QByteArray &canonicalRequest) const;

    Credentials m_credentials;
};

} // namespace corvane::cloud

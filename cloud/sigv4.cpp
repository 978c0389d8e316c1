/*
 * Signs and checks S3 requests with AWS Signature Version 4 in three forms: presigned URLs, POST
 * form policies and an `Authorization` header. Signing and checking each build the same text on
 * their own and compare HMACs, so encoding, parameter order and line breaks must stay byte for
 * byte equal on both sides. URLs and headers go through a canonical request and `signature`, while
 * a policy is signed directly as its base64 text. Nothing is kept between calls except the
 * credentials, and the caller passes the current time in.
 */
#include "cloud/sigv4.h"

#include "corvane/url_safe.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>

namespace corvane::cloud {

namespace {

const char *kAlgorithm = "AWS4-HMAC-SHA256";

// Takes the key first, while Qt's call takes the message first; swapped arguments would compile
// and give wrong signatures.
QByteArray hmac(const QByteArray &key, const QByteArray &data)
{
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256);
}

QByteArray sha256Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Converts to UTC before printing, because the `Z` is only literal text here. 14:07:09 UTC on 5
// March 2024 gives 20240305T140709Z, whose first eight characters are the day used in the scope.
QString amzDate(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

// Sorts after encoding, since the order is defined on the encoded bytes: "é" becomes %C3%A9 and
// sorts before "a", though its raw bytes sort after it. Repeated names are ordered by value, and
// an empty value keeps its `=`.
QByteArray canonicalQuery(SigV4::Params params)
{
    QList<QPair<QByteArray, QByteArray>> encoded;
    for (const auto &[k, v] : params)
        encoded.append({SigV4::uriEncode(k.toUtf8()), SigV4::uriEncode(v.toUtf8())});
    std::sort(encoded.begin(), encoded.end());
    QByteArray out;
    for (const auto &[k, v] : encoded) {
        if (!out.isEmpty())
            out += '&';
        out += k + '=' + v;
    }
    return out;
}

// Names match by exact case and the first match wins. A missing parameter gives an empty string,
// which `verify` then turns down as malformed.
QString value(const SigV4::Params &params, const QString &name)
{
    for (const auto &[k, v] : params)
        if (k == name)
            return v;
    return {};
}

// Leaves out the scheme's default port, as HTTP clients do in the Host header: https on 443 signs
// the bare host, http on 9000 signs host:9000. A URL without a port reports -1 and also gives the
// bare host.
QByteArray hostOf(const QUrl &url)
{
    QByteArray host = url.host().toUtf8();
    if (url.port() > 0 && !((url.scheme() == QLatin1String("http") && url.port() == 80) ||
                            (url.scheme() == QLatin1String("https") && url.port() == 443)))
        host += ':' + QByteArray::number(url.port());
    return host;
}

} // namespace

// "a b/c" becomes a%20b%2Fc, or a%20b/c with `keepSlash`, which is meant for paths. The input is
// read as UTF-8 and must not be encoded already, or its percent signs are encoded again.
QByteArray SigV4::uriEncode(const QByteArray &text, bool keepSlash)
{
    return QUrl::toPercentEncoding(QString::fromUtf8(text), keepSlash ? QByteArray("/~") : QByteArray("~"));
}

// `date` is the eight-digit day, not the full timestamp, as in 20240305/eu-west-1/s3/aws4_request.
QString SigV4::scope(const QString &date) const
{
    return date + QLatin1Char('/') + m_credentials.region + QStringLiteral("/s3/aws4_request");
}

// Each HMAC result, as raw bytes and not hex, is the key of the next step. The final key therefore
// holds for one day, one region and S3 only.
QByteArray SigV4::signingKey(const QString &date) const
{
    QByteArray k = hmac("AWS4" + m_credentials.secretKey, date.toUtf8());
    k = hmac(k, m_credentials.region.toUtf8());
    k = hmac(k, "s3");
    return hmac(k, "aws4_request");
}

// `date` is the full timestamp; the day for scope and key is cut from it, so the two can't
// disagree. The canonical request enters only as its hash.
QByteArray SigV4::signature(const QString &date, const QByteArray &canonicalRequest) const
{
    const QString day = date.left(8);
    const QByteArray toSign = QByteArray(kAlgorithm) + '\n' + date.toUtf8() + '\n' + scope(day).toUtf8() + '\n' +
                              sha256Hex(canonicalRequest);
    return hmac(signingKey(day), toSign).toHex();
}

// Query parameters must come in through `extra`: a query already on `url` is neither signed nor
// kept. The signature is appended last because it can't cover itself, and the body is left out of
// it.
QUrl SigV4::presign(const QByteArray &method, const QUrl &url, const Params &extra, const QDateTime &now,
                    int expiresInSec) const
{
    const QString date = amzDate(now);
    Params params = extra;
    params.append({QStringLiteral("X-Amz-Algorithm"), QString::fromLatin1(kAlgorithm)});
    params.append({QStringLiteral("X-Amz-Credential"), m_credentials.accessKey + QLatin1Char('/') + scope(date.left(8))});
    params.append({QStringLiteral("X-Amz-Date"), date});
    params.append({QStringLiteral("X-Amz-Expires"), QString::number(expiresInSec)});
    params.append({QStringLiteral("X-Amz-SignedHeaders"), QStringLiteral("host")});
    // Decoding first makes the path encoded exactly once; a %20 already in the URL would otherwise
    // be signed as %2520.
    const QByteArray path = uriEncode(url.path(QUrl::FullyDecoded).toUtf8(), true);
    const QByteArray query = canonicalQuery(params);
    const QByteArray canonical =
        method + '\n' + path + '\n' + query + "\nhost:" + hostOf(url) + "\n\nhost\nUNSIGNED-PAYLOAD";
    QUrl out = url;
    // The path is already encoded, and the default mode of `setPath` would encode its percent
    // signs again, so the URL would no longer match what was signed.
    out.setPath(QString::fromLatin1(path), QUrl::StrictMode);
    out.setQuery(QString::fromLatin1(query + "&X-Amz-Signature=" + signature(date, canonical)), QUrl::StrictMode);
    return out;
}

// Checks the form first, then the signature, then the time, so `Expired` is only returned for a
// URL that was correctly signed.
SigV4::Verdict SigV4::verify(const QByteArray &method, const QByteArray &rawPath, const Params &query,
                             const QByteArray &host, const QDateTime &now) const
{
    const QString date = value(query, QStringLiteral("X-Amz-Date"));
    const QString given = value(query, QStringLiteral("X-Amz-Signature"));
    bool ok = false;
    const int expires = value(query, QStringLiteral("X-Amz-Expires")).toInt(&ok);
    const QDateTime signedAt = QDateTime::fromString(date, QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    if (given.isEmpty() || !ok || expires <= 0 || expires > kMaxExpirySec || !signedAt.isValid() ||
        value(query, QStringLiteral("X-Amz-Algorithm")) != QLatin1String(kAlgorithm) ||
        value(query, QStringLiteral("X-Amz-SignedHeaders")) != QLatin1String("host") ||
        value(query, QStringLiteral("X-Amz-Credential")) != m_credentials.accessKey + QLatin1Char('/') + scope(date.left(8)))
        return Verdict::Malformed;
    // The signature was added after signing, so it is taken out again. Every other parameter stays
    // in, and one added later changes the signature.
    Params rest;
    for (const auto &p : query)
        if (p.first != QLatin1String("X-Amz-Signature"))
            rest.append(p);
    // The path is signed in its canonical encoding, whatever the client sent.
    const QByteArray path = uriEncode(QUrl::fromPercentEncoding(rawPath).toUtf8(), true);
    const QByteArray canonical = method + '\n' + path + '\n' + canonicalQuery(rest) + "\nhost:" + host.trimmed().toLower() +
                                 "\n\nhost\nUNSIGNED-PAYLOAD";
    if (!secretsEqual(signature(date, canonical), given.toLatin1()))
        return Verdict::BadSignature;
    // The `Z` was parsed as literal text, so the time came out as local. Setting the spec keeps
    // the digits and reads them as UTC, where a conversion would shift them.
    QDateTime utc = signedAt;
    utc.setTimeSpec(Qt::UTC);
    if (now.toUTC() > utc.addSecs(expires))
        return Verdict::Expired;
    return Verdict::Valid;
}

// The returned fields repeat the values fixed in the policy's conditions, so the form must send
// them unchanged. The size range includes both 0 and `maxBytes`.
SigV4::Params SigV4::postPolicyFields(const QString &bucket, const QString &key, const QString &contentType,
                                      qint64 maxBytes, const QDateTime &now, int expiresInSec) const
{
    const QString date = amzDate(now);
    const QString credential = m_credentials.accessKey + QLatin1Char('/') + scope(date.left(8));
    const QJsonObject policy{
        {QStringLiteral("expiration"),
         now.toUTC().addSecs(expiresInSec).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'.000Z'"))},
        {QStringLiteral("conditions"),
         QJsonArray{QJsonObject{{QStringLiteral("bucket"), bucket}},
                    QJsonObject{{QStringLiteral("key"), key}},
                    QJsonObject{{QStringLiteral("Content-Type"), contentType}},
                    QJsonArray{QStringLiteral("content-length-range"), 0, maxBytes},
                    QJsonObject{{QStringLiteral("x-amz-algorithm"), QString::fromLatin1(kAlgorithm)}},
                    QJsonObject{{QStringLiteral("x-amz-credential"), credential}},
                    QJsonObject{{QStringLiteral("x-amz-date"), date}}}},
    };
    // The same encoded text is both signed and sent; serialising the policy a second time could
    // give other bytes.
    const QByteArray encoded = QJsonDocument(policy).toJson(QJsonDocument::Compact).toBase64();
    return {{QStringLiteral("key"), key},
            {QStringLiteral("Content-Type"), contentType},
            {QStringLiteral("x-amz-algorithm"), QString::fromLatin1(kAlgorithm)},
            {QStringLiteral("x-amz-credential"), credential},
            {QStringLiteral("x-amz-date"), date},
            {QStringLiteral("policy"), QString::fromLatin1(encoded)},
            {QStringLiteral("x-amz-signature"), QString::fromLatin1(hmac(signingKey(date.left(8)), encoded).toHex())}};
}

// Checks credential and signature only. Expiry and conditions are left to the caller, who reads
// them from the returned policy; an empty object means it was refused.
QJsonObject SigV4::verifyPolicy(const Params &fields) const
{
    auto field = [&](const char *name) {
        for (const auto &[k, v] : fields)
            if (k.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return v;
        return QString();
    };
    const QByteArray policy = field("policy").toLatin1();
    const QString date = field("x-amz-date");
    if (policy.isEmpty() || date.size() < 8 ||
        field("x-amz-credential") != m_credentials.accessKey + QLatin1Char('/') + scope(date.left(8)))
        return {};
    // The HMAC covers the base64 text as received, so the JSON is parsed only after the signature
    // has matched.
    if (!secretsEqual(hmac(signingKey(date.left(8)), policy).toHex(), field("x-amz-signature").toLatin1()))
        return {};
    return QJsonDocument::fromJson(QByteArray::fromBase64(policy)).object();
}

// The host is signed but not among the returned headers, so the request must go out with the host
// of `url`, and with exactly the bytes of `payload`.
QList<QPair<QByteArray, QByteArray>> SigV4::signHeaders(const QByteArray &method, const QUrl &url,
                                                        const QByteArray &payload, const QDateTime &now) const
{
    const QString date = amzDate(now);
    const QByteArray payloadHash = sha256Hex(payload);
    Params query;
    for (const auto &[k, v] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        query.append({k, v});
    const QByteArray canonical = method + '\n' + uriEncode(url.path(QUrl::FullyDecoded).toUtf8(), true) + '\n' +
                                 canonicalQuery(query) + "\nhost:" + hostOf(url) + "\nx-amz-content-sha256:" +
                                 payloadHash + "\nx-amz-date:" + date.toLatin1() +
                                 "\n\nhost;x-amz-content-sha256;x-amz-date\n" + payloadHash;
    const QByteArray auth = QByteArray(kAlgorithm) + " Credential=" + m_credentials.accessKey.toUtf8() + '/' +
                            scope(date.left(8)).toUtf8() +
                            ", SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=" + signature(date, canonical);
    return {{"x-amz-date", date.toLatin1()}, {"x-amz-content-sha256", payloadHash}, {"Authorization", auth}};
}

SigV4::Verdict SigV4::verifyHeaders(const QByteArray &method, const QByteArray &rawPath, const Params &query,
                                    const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &payload,
                                    const QDateTime &now) const
{
    return checkHeaders(method, rawPath, query, headers, &payload, now);
}

// For use while the body is still unread: the declared hash is only checked for its form and is
// covered by the signature. `Valid` says nothing about the body, which must still be hashed and
// compared.
SigV4::Verdict SigV4::verifyHeadersBeforeBody(const QByteArray &method, const QByteArray &rawPath, const Params &query,
                                              const QList<QPair<QByteArray, QByteArray>> &headers,
                                              const QDateTime &now) const
{
    return checkHeaders(method, rawPath, query, headers, nullptr, now);
}

// `headers` must carry lower-case names, since they are compared exactly. A null `payload` means
// that the body isn't there yet.
SigV4::Verdict SigV4::checkHeaders(const QByteArray &method, const QByteArray &rawPath, const Params &query,
                                   const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray *payload,
                                   const QDateTime &now) const
{
    auto header = [&](const QByteArray &name) {
        for (const auto &[k, v] : headers)
            if (k == name)
                return v.trimmed();
        return QByteArray();
    };
    const QByteArray auth = header("authorization");
    if (!auth.startsWith(QByteArray(kAlgorithm) + ' '))
        return Verdict::Malformed;
    QByteArray credential, signedHeaders, given;
    // The parts may come in any order, with or without a space after the comma; 11, 14 and 10 are
    // the lengths of the prefixes cut off.
    for (QByteArray part : auth.mid(qstrlen(kAlgorithm) + 1).split(',')) {
        part = part.trimmed();
        if (part.startsWith("Credential="))
            credential = part.mid(11);
        else if (part.startsWith("SignedHeaders="))
            signedHeaders = part.mid(14);
        else if (part.startsWith("Signature="))
            given = part.mid(10);
    }
    const QString date = QString::fromLatin1(header("x-amz-date"));
    const QByteArray payloadHash = header("x-amz-content-sha256");
    QDateTime signedAt = QDateTime::fromString(date, QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QList<QByteArray> names = signedHeaders.split(';');
    // Host and date must be among the signed headers, or they could change without breaking the
    // signature. A body that doesn't match its declared hash counts as malformed, not as a bad
    // signature.
    if (given.isEmpty() || !signedAt.isValid() || !names.contains("host") || !names.contains("x-amz-date") ||
        credential != (m_credentials.accessKey + QLatin1Char('/') + scope(date.left(8))).toUtf8() ||
        (payload && payloadHash != "UNSIGNED-PAYLOAD" && payloadHash != sha256Hex(*payload)) ||
        (!payload && payloadHash != "UNSIGNED-PAYLOAD" && !QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(payloadHash)).hasMatch()))
        return Verdict::Malformed;
    // Follows the order of the client's own list. A listed header that is absent enters with an
    // empty value.
    QByteArray canonicalHeaders;
    for (const QByteArray &name : names)
        canonicalHeaders += name + ':' + header(name) + '\n';
    const QByteArray path = uriEncode(QUrl::fromPercentEncoding(rawPath).toUtf8(), true);
    const QByteArray canonical = method + '\n' + path + '\n' + canonicalQuery(query) + '\n' + canonicalHeaders + '\n' +
                                 signedHeaders + '\n' + payloadHash;
    if (!secretsEqual(signature(date, canonical), given))
        return Verdict::BadSignature;
    signedAt.setTimeSpec(Qt::UTC);
    // The clocks may differ by 15 minutes either way: signed at 12:00:00, a request passes at
    // 12:15:00 and is expired at 12:15:01.
    if (qAbs(signedAt.secsTo(now.toUTC())) > 15 * 60)
        return Verdict::Expired;
    return Verdict::Valid;
}

} // namespace corvane::cloud

/*
 * Builds and checks compact JSON web tokens signed with HMAC-SHA256 under the signer's key. The
 * sign method joins the encoded header, payload and signature with dots; verify splits them again
 * and recomputes the signature over the first two. Claims are parsed only once the signature
 * matches, and a refusal returns nullopt with a short reason for the caller.
 */
#include "cloud/jwt.h"

#include "corvane/url_safe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>

#include <cmath>

namespace corvane::cloud {

QByteArray TokenSigner::sign(const QJsonObject &claims) const
{
    const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray payload = base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray input = header + '.' + payload;
    return input + '.' + base64Url(QMessageAuthenticationCode::hash(input, m_key, QCryptographicHash::Sha256));
}

std::optional<QJsonObject> TokenSigner::verify(const QByteArray &token, const QString &issuer,
                                               const QString &audience, const QDateTime &now, QString *why) const
{
    auto fail = [&](const char *reason) -> std::optional<QJsonObject> {
        if (why)
            *why = QString::fromLatin1(reason);
        return std::nullopt;
    };
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() || parts[2].isEmpty())
        return fail("malformed token");
    // Without the abort option, Qt skips invalid characters, and differently written tokens could
    // decode alike.
    const auto decodeOpts = QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors;
    const auto header = QByteArray::fromBase64Encoding(parts[0], decodeOpts);
    const auto payload = QByteArray::fromBase64Encoding(parts[1], decodeOpts);
    const auto signature = QByteArray::fromBase64Encoding(parts[2], decodeOpts);
    if (!header || !payload || !signature)
        return fail("malformed token");
    const auto headerDoc = QJsonDocument::fromJson(*header);
    // The algorithm is fixed here, not chosen by the token, so "none" is refused.
    if (!headerDoc.isObject() || headerDoc.object().value(QLatin1String("alg")).toString() != QLatin1String("HS256"))
        return fail("unsupported algorithm");
    // Hashes the encoded parts as received; serializing the JSON again could give other bytes.
    const QByteArray expected =
        QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], m_key, QCryptographicHash::Sha256);
    if (!secretsEqual(expected, *signature))
        return fail("bad signature");
    const auto payloadDoc = QJsonDocument::fromJson(*payload);
    if (!payloadDoc.isObject())
        return fail("malformed claims");
    const QJsonObject claims = payloadDoc.object();
    // The audience may be one string or an array of them; a missing one is neither and fails.
    const QJsonValue aud = claims.value(QLatin1String("aud"));
    const bool audOk = aud.isString() ? aud.toString() == audience
                                      : aud.isArray() && aud.toArray().contains(QJsonValue(audience));
    if (!audOk)
        return fail("wrong audience");
    if (claims.value(QLatin1String("iss")).toString() != issuer)
        return fail("wrong issuer");
    // Times are compared as reals: a huge or fractional value must not go
    // through a conversion to an integer.
    const double nowSec = static_cast<double>(now.toSecsSinceEpoch());
    const QJsonValue exp = claims.value(QLatin1String("exp"));
    // An expiry is required and is exclusive: 1000 passes at second 999 and fails at 1000.
    if (!exp.isDouble() || !std::isfinite(exp.toDouble()) || exp.toDouble() <= nowSec)
        return fail("expired");
    const QJsonValue nbf = claims.value(QLatin1String("nbf"));
    // This claim is optional and inclusive: 1000 passes at second 1000. A JSON null counts as
    // present and fails.
    if (!nbf.isUndefined() && (!nbf.isDouble() || !std::isfinite(nbf.toDouble()) || nbf.toDouble() > nowSec))
        return fail("not yet valid");
    // A subject that is not a string reads as empty, so a number is refused too.
    if (claims.value(QLatin1String("sub")).toString().isEmpty())
        return fail("no subject");
    return claims;
}

} // namespace corvane::cloud

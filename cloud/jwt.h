#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvane::cloud {

// Signs and checks HS256 JSON web tokens.
class TokenSigner {
public:
    explicit TokenSigner(QByteArray key) : m_key(std::move(key)) {}

    QByteArray sign(const QJsonObject &claims) const;

    // The claims when the token is well formed, uses HS256, carries a valid
    // signature, names `audience` in `aud` and has not expired at `now`.
    std::optional<QJsonObject> verify(const QByteArray &token, const QString &audience,
                                      const QDateTime &now, QString *why = nullptr) const;

private:
    QByteArray m_key;
};

QByteArray base64Url(const QByteArray &data);
// Constant-time comparison of two secrets.
bool secretsEqual(const QByteArray &a, const QByteArray &b);
// A random URL-safe text of `bytes` random bytes.
QByteArray randomToken(int bytes = 32);

} // namespace corvane::cloud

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
    // signature, was issued by `issuer`, names `audience` in `aud`, names a
    // subject, and is valid at `now` (before `exp`, not before `nbf`).
    std::optional<QJsonObject> verify(const QByteArray &token, const QString &issuer, const QString &audience,
                                      const QDateTime &now, QString *why = nullptr) const;

private:
    QByteArray m_key;
};

} // namespace corvane::cloud

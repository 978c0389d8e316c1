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

} // namespace corvane::cloud

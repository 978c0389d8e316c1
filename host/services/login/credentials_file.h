#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace corvane::host {

// What the sign-in client keeps between runs.
struct StoredCredentials {
    QString accessToken;
    QString refreshToken;
    QDateTime expiresAt;
    QString subject;
    QString email;
    QString name;
};

// A credentials file only its owner can read or write (mode 0600, in a
// folder of mode 0700), replaced atomically on every save.
class CredentialsFile {
public:
    explicit CredentialsFile(QString path) : m_path(std::move(path)) {}

    const QString &path() const { return m_path; }
    // None when the file is absent or unreadable.
    std::optional<StoredCredentials> load() const;
    bool save(const StoredCredentials &credentials) const;
    bool remove() const;

private:
    QString m_path;
};

} // namespace corvane::host

/*
 * Keeps one set of sign-in credentials on disk as a JSON object. Saving writes a temporary file
 * beside the real one and renames it into place, so `load` finds either the old contents or the
 * new. Failures come back as false or as no value, without a reason.
 */
#include "host/services/login/credentials_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::host {

std::optional<StoredCredentials> CredentialsFile::load() const
{
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto doc = QJsonDocument::fromJson(f.readAll());
    // An empty, cut-off or otherwise malformed file gives a null document and counts as no
    // credentials.
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    StoredCredentials c;
    c.accessToken = o.value(QLatin1String("access_token")).toString();
    c.refreshToken = o.value(QLatin1String("refresh_token")).toString();
    // A missing expiry reads as 0, the start of 1970, and so as long past.
    c.expiresAt = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(o.value(QLatin1String("expires_at_ms")).toDouble()), Qt::UTC);
    c.subject = o.value(QLatin1String("sub")).toString();
    c.email = o.value(QLatin1String("email")).toString();
    c.name = o.value(QLatin1String("name")).toString();
    // The token and the subject are the two required fields; the others may be empty.
    if (c.accessToken.isEmpty() || c.subject.isEmpty())
        return std::nullopt;
    return c;
}

bool CredentialsFile::save(const StoredCredentials &c) const
{
    const QFileInfo info(m_path);
    const QString dir = info.absolutePath();
    // This also succeeds when the folder already exists.
    if (!QDir().mkpath(dir))
        return false;
    ::chmod(QFile::encodeName(dir).constData(), 0700);

    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53. A time such as
    // 1700000000000 ms is far below that and survives the round trip.
    const QByteArray json = QJsonDocument(QJsonObject{
                                              {QStringLiteral("access_token"), c.accessToken},
                                              {QStringLiteral("refresh_token"), c.refreshToken},
                                              {QStringLiteral("expires_at_ms"),
                                               static_cast<double>(c.expiresAt.toMSecsSinceEpoch())},
                                              {QStringLiteral("sub"), c.subject},
                                              {QStringLiteral("email"), c.email},
                                              {QStringLiteral("name"), c.name},
                                          })
                                .toJson(QJsonDocument::Compact);

    // Created with mode 0600 from the start, so the secret is never readable
    // by others, not even for a moment.
    const QByteArray tmp = QFile::encodeName(m_path + QStringLiteral(".tmp"));
    ::unlink(tmp.constData());
    // O_EXCL insists on a new file, since the mode applies only on creation; that is why a
    // leftover from an interrupted save is unlinked first. O_CLOEXEC keeps the descriptor from
    // programs the host starts.
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    while (written < json.size()) {
        // A write may take fewer bytes than offered: if 120 of 300 are taken, the next round
        // offers the remaining 180.
        const ssize_t n = ::write(fd, json.constData() + written, static_cast<size_t>(json.size() - written));
        // A signal arrived before anything was written, so the same bytes are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.constData());
            return false;
        }
        written += n;
    }
    // The data must reach the disk before the rename, or a power cut could leave the real name
    // pointing at an incomplete file.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    // Both names are in one folder, hence normally on one file system, where rename replaces the
    // target in a single step. On failure the previous credentials stay as they were.
    if (!synced || ::rename(tmp.constData(), QFile::encodeName(m_path).constData()) != 0) {
        ::unlink(tmp.constData());
        return false;
    }
    return true;
}

bool CredentialsFile::remove() const
{
    // An absent file counts as removed, so clearing twice succeeds both times.
    return !QFile::exists(m_path) || QFile::remove(m_path);
}

} // namespace corvane::host

#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace SQLite {
class Database;
}

namespace corvane::cloud {

class ObjectStore;

// One entry of the ordered change log that the sync stream serves.
struct Change {
    qint64 seq = 0; // the user's checkpoint number of this change
    QString user;
    QString op; // "PUT" or "DELETE"
    QString table;
    QString id;
    QJsonObject data; // the full row without `id`; empty for DELETE
};

struct StoredRow {
    QString table;
    QString id;
    QString ownerId;
    QJsonObject data;
};

// A pending authorisation code or a live refresh token, with what it grants.
struct Grant {
    QString clientId;
    QString redirectUri;
    QString codeChallenge;
    QString sub;
    QString email;
    QString name;
    QString audience;
    QString scope;
    qint64 expiresAt = 0; // seconds since the epoch; 0: never
};

struct CrashReport {
    qint64 id = 0;
    QString path;
    QString contentType;
    QByteArray body;
};

enum class WriteStatus { Ok, BadRequest, Forbidden, NotFound };

// The double's own data file: synced rows, the change log, sign-in grants,
// accounts and crash reports. Everything runs on one thread.
class CloudStore : public QObject {
    Q_OBJECT
public:
    // `path` empty: an in-memory database.
    explicit CloudStore(const QString &path, QObject *parent = nullptr);
    ~CloudStore() override;

    static const QStringList &syncedTables();

    // How long a write waits for another connection's lock before failing.
    void setBusyTimeout(int ms);

    // Row writes on behalf of `user`; each accepted write is appended to the
    // change log before returning. `data` holds the row's columns (an `id`
    // key in it is ignored).
    WriteStatus put(const QString &user, const QString &table, const QString &id, QJsonObject data);
    WriteStatus patch(const QString &user, const QString &table, const QString &id, QJsonObject data);
    WriteStatus remove(const QString &user, const QString &table, const QString &id);
    std::optional<StoredRow> row(const QString &table, const QString &id) const;
    std::vector<StoredRow> rowsOf(const QString &user) const;
    // Every user's rows of one table.
    std::vector<StoredRow> rowsOfTable(const QString &table) const;
    // Removes every row, grant and record of the user and remembers when,
    // so that tokens issued until then stop working.
    void deleteAccount(const QString &user, qint64 deletedAt);
    // Seconds since the epoch of the account's deletion; 0: never deleted.
    qint64 accountDeletedAt(const QString &user) const;

    // Puts a change into `user`'s part of the log as it is, bypassing every
    // check: how tests make the stream carry rows a real server never would.
    void injectChange(const QString &user, const QString &op, const QString &table, const QString &id,
                      const QJsonObject &data);

    // The user's newest checkpoint: how many changes of theirs the log holds.
    qint64 head(const QString &user) const;
    std::vector<Change> changesAfter(const QString &user, qint64 after) const;

    // Records the account and, once, the user's own contact (the contact with
    // the account's e-mail, named after the account).
    void provisionAccount(const QString &sub, const QString &email, const QString &name, qint64 now);
    bool isProvisioned(const QString &sub) const;

    // Authorisation codes are single use; refresh tokens last until revoked.
    // Codes and tokens are kept only as hashes.
    void saveCode(const QByteArray &code, const Grant &grant);
    std::optional<Grant> takeCode(const QByteArray &code);
    void saveRefreshToken(const QByteArray &token, const Grant &grant);
    std::optional<Grant> refreshGrant(const QByteArray &token) const;
    // Opaque access tokens live until `expiresAt` of their grant (expired
    // ones are dropped as new ones are saved).
    void saveAccessToken(const QByteArray &token, const Grant &grant, qint64 now);
    std::optional<Grant> accessGrant(const QByteArray &token, qint64 now) const;

    qint64 addCrashReport(const QString &path, const QString &contentType, const QByteArray &body);
    std::vector<CrashReport> crashReports() const;

    // The data file itself, for services that keep their own tables in it.
    SQLite::Database &database();
    // The object storage beside the data file (set by the server once it
    // exists), for services that read uploads and store processed files.
    ObjectStore *objects() const { return m_objects; }
    void setObjects(ObjectStore *objects) { m_objects = objects; }

signals:
    // The user's part of the change log grew; `checkpoint` is its new head.
    void changed(const QString &user, qint64 checkpoint);

private:
    void addOwnContact(const QString &sub, const QString &email, const QString &name, qint64 now);
    void appendChange(const QString &user, const QString &op, const QString &table, const QString &id,
                      const QJsonObject &data);
    std::unique_ptr<SQLite::Database> m_db;
    ObjectStore *m_objects = nullptr;
};

} // namespace corvane::cloud

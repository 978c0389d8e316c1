/*
 * Keeps the state of the cloud doubles in one SQLite database: synced rows, a log of their
 * changes, sign-in grants, accounts and crash reports. A client write is checked for its table and
 * owner, then the row and its log entry are stored in one transaction, and only after the commit
 * is the changed signal sent with the user's new head. A reader passes the last position it has
 * seen to changesAfter() and gets what followed. Log entries are numbered per user, and each
 * change to a row has to add one, or readers would miss it. Grants are stored under a hash of
 * their secret.
 */
#include "cloud/cloud_store.h"

#include "cloud/sql_values.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QUuid>

#include <SQLiteCpp/SQLiteCpp.h>

namespace corvane::cloud {

namespace {

using sql::text;
using sql::utf8;

std::string json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// Text that does not parse as a JSON object yields an empty object, not an error.
QJsonObject parseJson(const SQLite::Column &c)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(c.getString())).object();
}

// Saving and looking up must use this same hash, since the secret itself is not stored. The result
// is 64 hex digits.
std::string secretHash(const QByteArray &secret)
{
    return QCryptographicHash::hash(secret, QCryptographicHash::Sha256).toHex().toStdString();
}

} // namespace

CloudStore::CloudStore(const QString &path, QObject *parent) : QObject(parent)
{
    // An in-memory database belongs to this connection and is gone when the store is destroyed.
    const std::string file = path.isEmpty() ? std::string(":memory:") : utf8(path);
    m_db = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Another connection holding the write lock (a tool, a second process)
    // makes writes wait a while instead of failing at once.
    m_db->setBusyTimeout(5000);
    // With write-ahead logging, readers in other connections are not blocked while one connection
    // writes.
    m_db->exec("PRAGMA journal_mode=WAL");
    // Rows of all synced tables share this one table, with their fields as JSON in data. The key
    // is (tbl, id) without the owner, so two users cannot both hold the same id in a table; put()
    // answers Forbidden to the second.
    m_db->exec("CREATE TABLE IF NOT EXISTS rows(tbl TEXT NOT NULL, id TEXT NOT NULL, owner_id TEXT NOT NULL,"
               " data TEXT NOT NULL, PRIMARY KEY(tbl, id))");
    m_db->exec("CREATE INDEX IF NOT EXISTS rows_owner ON rows(owner_id)");
    m_db->exec("CREATE TABLE IF NOT EXISTS changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, user TEXT NOT NULL,"
               " op TEXT NOT NULL, tbl TEXT NOT NULL, id TEXT NOT NULL, data TEXT)");
    m_db->exec("CREATE INDEX IF NOT EXISTS changes_user ON changes(user, seq)");
    // Checkpoints count each user's own changes, so a user's position says
    // nothing about anyone else's writes.
    if (!m_db->execAndGet("SELECT COUNT(*) FROM pragma_table_info('changes') WHERE name = 'user_seq'").getInt()) {
        // A newly created changes table lacks the column too, so this step also runs on a fresh
        // file, where the update below finds nothing to number.
        m_db->exec("ALTER TABLE changes ADD COLUMN user_seq INTEGER");
        // Numbers the existing entries by counting the user's own entries up to each one. If seq
        // 1, 2 and 3 belong to users A, B and A, they get user_seq 1, 1 and 2.
        m_db->exec("UPDATE changes SET user_seq = (SELECT COUNT(*) FROM changes c WHERE c.user = changes.user"
                   " AND c.seq <= changes.seq)");
    }
    // Has to come after the numbering, because it needs the column. It turns a repeated position
    // into an error and lets the highest position of a user be found without a scan.
    m_db->exec("CREATE UNIQUE INDEX IF NOT EXISTS changes_user_seq ON changes(user, user_seq)");
    m_db->exec("CREATE TABLE IF NOT EXISTS deleted_accounts(sub TEXT PRIMARY KEY, deleted_at INTEGER NOT NULL)");
    m_db->exec("CREATE TABLE IF NOT EXISTS grants(kind TEXT NOT NULL, secret_hash TEXT NOT NULL, client_id TEXT,"
               " redirect_uri TEXT, code_challenge TEXT, sub TEXT, email TEXT, name TEXT, audience TEXT,"
               " scope TEXT, expires_at INTEGER, PRIMARY KEY(kind, secret_hash))");
    m_db->exec("CREATE TABLE IF NOT EXISTS accounts(sub TEXT PRIMARY KEY, email TEXT, name TEXT,"
               " provisioned_at INTEGER)");
    m_db->exec("CREATE TABLE IF NOT EXISTS crash_reports(id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT,"
               " content_type TEXT, body BLOB)");
}

CloudStore::~CloudStore() = default;

void CloudStore::setBusyTimeout(int ms)
{
    // Replaces the 5000 ms set in the constructor. With 0, a locked file fails the write at once.
    m_db->setBusyTimeout(ms);
}

const QStringList &CloudStore::syncedTables()
{
    // put(), patch() and remove() answer BadRequest for a table that is not in this list, so a new
    // synced table must be added here first.
    static const QStringList tables = {
        QStringLiteral("recordings"), QStringLiteral("vesks"),   QStringLiteral("contacts"),
        QStringLiteral("contact_voice_embeddings"), QStringLiteral("recording_contacts"),
        QStringLiteral("folders"),    QStringLiteral("telemetry"),
    };
    return tables;
}

std::optional<StoredRow> CloudStore::row(const QString &table, const QString &id) const
{
    // The primary key allows one match at most, so a single step is enough.
    SQLite::Statement q(*m_db, "SELECT owner_id, data FROM rows WHERE tbl = ? AND id = ?");
    q.bind(1, utf8(table));
    q.bind(2, utf8(id));
    if (!q.executeStep())
        return std::nullopt;
    return StoredRow{table, id, text(q.getColumn(0)), parseJson(q.getColumn(1))};
}

std::vector<StoredRow> CloudStore::rowsOf(const QString &user) const
{
    SQLite::Statement q(*m_db, "SELECT tbl, id, data FROM rows WHERE owner_id = ? ORDER BY tbl, id");
    q.bind(1, utf8(user));
    std::vector<StoredRow> out;
    while (q.executeStep())
        out.push_back({text(q.getColumn(0)), text(q.getColumn(1)), user, parseJson(q.getColumn(2))});
    return out;
}

std::vector<StoredRow> CloudStore::rowsOfTable(const QString &table) const
{
    SQLite::Statement q(*m_db, "SELECT id, owner_id, data FROM rows WHERE tbl = ? ORDER BY id");
    q.bind(1, utf8(table));
    std::vector<StoredRow> out;
    while (q.executeStep())
        out.push_back({table, text(q.getColumn(0)), text(q.getColumn(1)), parseJson(q.getColumn(2))});
    return out;
}

void CloudStore::appendChange(const QString &user, const QString &op, const QString &table, const QString &id,
                              const QJsonObject &data)
{
    // The next position is the user's highest plus one: 8 after 7, and 1 for a user without
    // entries. ?1 reuses the user bound first, so the subquery needs no bind of its own. Positions
    // continue only while the user's latest entry stays in the log; if the log were emptied, they
    // would start again at 1 and readers with an older position would miss changes.
    SQLite::Statement q(*m_db, "INSERT INTO changes(user, op, tbl, id, data, user_seq) VALUES (?, ?, ?, ?, ?,"
                               " (SELECT COALESCE(MAX(user_seq), 0) + 1 FROM changes WHERE user = ?1))");
    q.bind(1, utf8(user));
    q.bind(2, utf8(op));
    q.bind(3, utf8(table));
    q.bind(4, utf8(id));
    // Only a PUT carries data. For another op, bind(5) without a value stores NULL, which
    // changesAfter() turns back into an empty object.
    if (op == QLatin1String("PUT"))
        q.bind(5, json(data));
    else
        q.bind(5);
    q.exec();
}

SQLite::Database &CloudStore::database()
{
    return *m_db;
}

WriteStatus CloudStore::put(const QString &user, const QString &table, const QString &id, QJsonObject data)
{
    if (user.isEmpty() || id.isEmpty() || !syncedTables().contains(table))
        return WriteStatus::BadRequest;
    // The id is kept in its own column, so a copy inside the data could come to disagree with it.
    data.remove(QStringLiteral("id"));
    // A missing or non-string owner_id is a malformed request, while a well-formed one that names
    // another user is refused as Forbidden.
    if (!data.value(QLatin1String("owner_id")).isString())
        return WriteStatus::BadRequest;
    if (data.value(QLatin1String("owner_id")).toString() != user)
        return WriteStatus::Forbidden;
    const auto existing = row(table, id);
    // INSERT OR REPLACE would otherwise take over another user's row that has the same table and
    // id.
    if (existing && existing->ownerId != user)
        return WriteStatus::Forbidden;
    {
        // If anything throws before commit(), the destructor rolls back, so no row is left without
        // its log entry or the other way round.
        SQLite::Transaction tx(*m_db);
        // Replaces the whole row: fields missing from data are gone afterwards. patch() is the
        // call that keeps them.
        SQLite::Statement q(*m_db, "INSERT OR REPLACE INTO rows(tbl, id, owner_id, data) VALUES (?, ?, ?, ?)");
        q.bind(1, utf8(table));
        q.bind(2, utf8(id));
        q.bind(3, utf8(user));
        q.bind(4, json(data));
        q.exec();
        appendChange(user, QStringLiteral("PUT"), table, id, data);
        tx.commit();
    }
    // Sent after the commit, so a receiver that calls changesAfter() at once finds the new entry.
    emit changed(user, head(user));
    return WriteStatus::Ok;
}

WriteStatus CloudStore::patch(const QString &user, const QString &table, const QString &id, QJsonObject data)
{
    if (user.isEmpty() || id.isEmpty() || !syncedTables().contains(table))
        return WriteStatus::BadRequest;
    data.remove(QStringLiteral("id"));
    // A patch may leave owner_id out, but it cannot hand the row to another user.
    if (data.contains(QLatin1String("owner_id")) && data.value(QLatin1String("owner_id")).toString() != user)
        return WriteStatus::Forbidden;
    auto existing = row(table, id);
    if (!existing)
        return WriteStatus::NotFound;
    if (existing->ownerId != user)
        return WriteStatus::Forbidden;
    QJsonObject merged = existing->data;
    // The merge is one level deep: {a: 1, b: 2} patched with {b: 3} gives {a: 1, b: 3}. A nested
    // object is replaced whole, and a null is stored as null and does not remove the field.
    for (auto it = data.begin(); it != data.end(); ++it)
        merged.insert(it.key(), it.value());
    {
        SQLite::Transaction tx(*m_db);
        SQLite::Statement q(*m_db, "UPDATE rows SET data = ? WHERE tbl = ? AND id = ?");
        q.bind(1, json(merged));
        q.bind(2, utf8(table));
        q.bind(3, utf8(id));
        q.exec();
        // Logged as a PUT of the full merged row, so a reader of the log does not need the earlier
        // state to apply it.
        appendChange(user, QStringLiteral("PUT"), table, id, merged);
        tx.commit();
    }
    emit changed(user, head(user));
    return WriteStatus::Ok;
}

WriteStatus CloudStore::remove(const QString &user, const QString &table, const QString &id)
{
    if (user.isEmpty() || id.isEmpty() || !syncedTables().contains(table))
        return WriteStatus::BadRequest;
    const auto existing = row(table, id);
    if (!existing)
        return WriteStatus::NotFound;
    if (existing->ownerId != user)
        return WriteStatus::Forbidden;
    {
        SQLite::Transaction tx(*m_db);
        SQLite::Statement q(*m_db, "DELETE FROM rows WHERE tbl = ? AND id = ?");
        q.bind(1, utf8(table));
        q.bind(2, utf8(id));
        q.exec();
        appendChange(user, QStringLiteral("DELETE"), table, id, {});
        tx.commit();
    }
    emit changed(user, head(user));
    return WriteStatus::Ok;
}

void CloudStore::deleteAccount(const QString &user, qint64 deletedAt)
{
    {
        SQLite::Transaction tx(*m_db);
        // Table and id of each row are read before the deletion, because the log needs a DELETE
        // entry for each of them. Readers that are behind then learn that the rows are gone.
        SQLite::Statement rows(*m_db, "SELECT tbl, id FROM rows WHERE owner_id = ?");
        rows.bind(1, utf8(user));
        std::vector<std::pair<QString, QString>> gone;
        while (rows.executeStep())
            gone.emplace_back(text(rows.getColumn(0)), text(rows.getColumn(1)));
        for (const auto &[table, id] : gone)
            appendChange(user, QStringLiteral("DELETE"), table, id, {});
        // Removing the grants by sub ends the user's codes, refresh tokens and access tokens
        // together. The change log is kept, so the user's positions go on rising: with 3 rows and
        // a head of 10, the head becomes 13.
        for (const char *sql : {"DELETE FROM rows WHERE owner_id = ?", "DELETE FROM grants WHERE sub = ?",
                                "DELETE FROM accounts WHERE sub = ?"}) {
            SQLite::Statement q(*m_db, sql);
            q.bind(1, utf8(user));
            q.exec();
        }
        // The mark outlives the account and is what accountDeletedAt() reads. Deleting again
        // overwrites the time.
        SQLite::Statement mark(*m_db, "INSERT OR REPLACE INTO deleted_accounts(sub, deleted_at) VALUES (?, ?)");
        mark.bind(1, utf8(user));
        mark.bind(2, static_cast<int64_t>(deletedAt));
        mark.exec();
        tx.commit();
    }
    emit changed(user, head(user));
}

void CloudStore::injectChange(const QString &user, const QString &op, const QString &table, const QString &id,
                              const QJsonObject &data)
{
    // Writes to the log alone: no row is touched, and neither the table nor the owner is checked.
    // No transaction is needed for a single insert.
    appendChange(user, op, table, id, data);
    emit changed(user, head(user));
}

qint64 CloudStore::head(const QString &user) const
{
    SQLite::Statement q(*m_db, "SELECT COALESCE(MAX(user_seq), 0) FROM changes WHERE user = ?");
    q.bind(1, utf8(user));
    // An aggregate without GROUP BY always returns one row, so the result needs no check. A user
    // without changes gets 0.
    q.executeStep();
    return q.getColumn(0).getInt64();
}

qint64 CloudStore::accountDeletedAt(const QString &user) const
{
    SQLite::Statement q(*m_db, "SELECT deleted_at FROM deleted_accounts WHERE sub = ?");
    q.bind(1, utf8(user));
    // 0 means that no deletion is recorded.
    return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

std::vector<Change> CloudStore::changesAfter(const QString &user, qint64 after) const
{
    // The bound is exclusive: with a head of 5, after = 3 gives entries 4 and 5, after = 0 gives
    // all, and after = 5 gives none.
    SQLite::Statement q(*m_db, "SELECT user_seq, op, tbl, id, data FROM changes WHERE user = ? AND user_seq > ?"
                               " ORDER BY user_seq");
    q.bind(1, utf8(user));
    q.bind(2, static_cast<int64_t>(after));
    std::vector<Change> out;
    while (q.executeStep()) {
        Change c;
        c.seq = q.getColumn(0).getInt64();
        c.user = user;
        c.op = text(q.getColumn(1));
        c.table = text(q.getColumn(2));
        c.id = text(q.getColumn(3));
        if (!q.getColumn(4).isNull())
            c.data = parseJson(q.getColumn(4));
        out.push_back(std::move(c));
    }
    return out;
}

void CloudStore::provisionAccount(const QString &sub, const QString &email, const QString &name, qint64 now)
{
    // On a repeated call the e-mail and name are renewed, but provisioned_at keeps the time of the
    // first one.
    SQLite::Statement q(*m_db, "INSERT INTO accounts(sub, email, name, provisioned_at) VALUES (?, ?, ?, ?)"
                               " ON CONFLICT(sub) DO UPDATE SET email = excluded.email, name = excluded.name");
    q.bind(1, utf8(sub));
    q.bind(2, utf8(email));
    q.bind(3, utf8(name));
    q.bind(4, static_cast<int64_t>(now));
    q.exec();
    addOwnContact(sub, email, name, now);
}

void CloudStore::addOwnContact(const QString &sub, const QString &email, const QString &name, qint64 now)
{
    // The account page and People find the user as the contact with the
    // account's e-mail; a new account gets one, as the hosted service does.
    if (email.isEmpty())
        return;
    // Ignoring case keeps repeated provisioning from adding a second contact. If the user has
    // deleted the contact or changed its e-mail, the next provisioning creates a new one.
    for (const StoredRow &r : rowsOf(sub))
        if (r.table == QLatin1String("contacts")
            && r.data.value(QLatin1String("email")).toString().compare(email, Qt::CaseInsensitive) == 0)
            return;
    // simplified() trims the ends and reduces inner white space to single spaces, so the first
    // space ends the first name and the rest is the last name: "Demo User" gives "Demo" and
    // "User". Without a name, the part of the e-mail before the "@" serves as first name, and
    // last_name is stored as null.
    const QString fullName = name.simplified();
    const qsizetype space = fullName.indexOf(QLatin1Char(' '));
    QString first = space < 0 ? fullName : fullName.left(space);
    const QString last = space < 0 ? QString() : fullName.mid(space + 1);
    if (first.isEmpty())
        first = email.section(QLatin1Char('@'), 0, 0);
    // now is in seconds; 0 would give 1970-01-01T00:00:00.000Z.
    const QString at = QDateTime::fromSecsSinceEpoch(now, Qt::UTC).toString(Qt::ISODateWithMs);
    QJsonObject contact{{QStringLiteral("owner_id"), sub},
                        {QStringLiteral("email"), email},
                        {QStringLiteral("first_name"), first},
                        {QStringLiteral("last_name"), last.isEmpty() ? QJsonValue() : QJsonValue(last)},
                        {QStringLiteral("created_at"), at},
                        {QStringLiteral("updated_at"), at}};
    // Going through put() gives the contact a log entry and a changed signal like any other row.
    // put() requires the owner_id set above.
    put(sub, QStringLiteral("contacts"), QUuid::createUuid().toString(QUuid::WithoutBraces), contact);
}

bool CloudStore::isProvisioned(const QString &sub) const
{
    SQLite::Statement q(*m_db, "SELECT 1 FROM accounts WHERE sub = ?");
    q.bind(1, utf8(sub));
    return q.executeStep();
}

namespace {

void saveGrant(SQLite::Database &db, const char *kind, const QByteArray &secret, const Grant &g)
{
    // The kind is part of the key, so a code and a token can never stand in for each other, even
    // with equal secrets.
    SQLite::Statement q(db, "INSERT OR REPLACE INTO grants(kind, secret_hash, client_id, redirect_uri,"
                            " code_challenge, sub, email, name, audience, scope, expires_at)"
                            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    q.bind(1, kind);
    q.bind(2, secretHash(secret));
    q.bind(3, utf8(g.clientId));
    q.bind(4, utf8(g.redirectUri));
    q.bind(5, utf8(g.codeChallenge));
    q.bind(6, utf8(g.sub));
    q.bind(7, utf8(g.email));
    q.bind(8, utf8(g.name));
    q.bind(9, utf8(g.audience));
    q.bind(10, utf8(g.scope));
    q.bind(11, static_cast<int64_t>(g.expiresAt));
    q.exec();
}

// Returns the grant whether or not it has expired. Where expiry matters, the caller must compare
// expiresAt itself, as accessGrant() does.
std::optional<Grant> loadGrant(SQLite::Database &db, const char *kind, const QByteArray &secret)
{
    SQLite::Statement q(db, "SELECT client_id, redirect_uri, code_challenge, sub, email, name, audience, scope,"
                            " expires_at FROM grants WHERE kind = ? AND secret_hash = ?");
    q.bind(1, kind);
    q.bind(2, secretHash(secret));
    if (!q.executeStep())
        return std::nullopt;
    Grant g;
    g.clientId = text(q.getColumn(0));
    g.redirectUri = text(q.getColumn(1));
    g.codeChallenge = text(q.getColumn(2));
    g.sub = text(q.getColumn(3));
    g.email = text(q.getColumn(4));
    g.name = text(q.getColumn(5));
    g.audience = text(q.getColumn(6));
    g.scope = text(q.getColumn(7));
    g.expiresAt = q.getColumn(8).getInt64();
    return g;
}

} // namespace

void CloudStore::saveCode(const QByteArray &code, const Grant &grant)
{
    saveGrant(*m_db, "code", code, grant);
}

std::optional<Grant> CloudStore::takeCode(const QByteArray &code)
{
    // Loaded first and then deleted, so a code works once: a second call finds nothing. The
    // deletion does not depend on what the caller makes of the grant, and an expired code is still
    // returned.
    auto g = loadGrant(*m_db, "code", code);
    SQLite::Statement q(*m_db, "DELETE FROM grants WHERE kind = 'code' AND secret_hash = ?");
    q.bind(1, secretHash(code));
    q.exec();
    return g;
}

void CloudStore::saveRefreshToken(const QByteArray &token, const Grant &grant)
{
    saveGrant(*m_db, "refresh", token, grant);
}

std::optional<Grant> CloudStore::refreshGrant(const QByteArray &token) const
{
    // Reading does not use the token up, unlike takeCode().
    return loadGrant(*m_db, "refresh", token);
}

void CloudStore::saveAccessToken(const QByteArray &token, const Grant &grant, qint64 now)
{
    // Old access tokens are swept out whenever a new one is saved, which keeps the table from
    // growing without end. Codes and refresh tokens are not swept here.
    SQLite::Statement expired(*m_db, "DELETE FROM grants WHERE kind = 'access' AND expires_at < ?");
    expired.bind(1, static_cast<int64_t>(now));
    expired.exec();
    saveGrant(*m_db, "access", token, grant);
}

std::optional<Grant> CloudStore::accessGrant(const QByteArray &token, qint64 now) const
{
    auto g = loadGrant(*m_db, "access", token);
    // A token is already refused in the second it expires: with expiresAt = 100 it works at 99 and
    // not at 100. The sweep above removes it from 101 on.
    if (g && g->expiresAt <= now)
        return std::nullopt;
    return g;
}

qint64 CloudStore::addCrashReport(const QString &path, const QString &contentType, const QByteArray &body)
{
    SQLite::Statement q(*m_db, "INSERT INTO crash_reports(path, content_type, body) VALUES (?, ?, ?)");
    q.bind(1, utf8(path));
    q.bind(2, utf8(contentType));
    q.bind(3, body.constData(), static_cast<int>(body.size()));
    q.exec();
    return m_db->getLastInsertRowid();
}

std::vector<CrashReport> CloudStore::crashReports() const
{
    SQLite::Statement q(*m_db, "SELECT id, path, content_type, body FROM crash_reports ORDER BY id");
    std::vector<CrashReport> out;
    while (q.executeStep()) {
        const auto blob = q.getColumn(3);
        // The blob pointer is valid only until the next step of the statement, so QByteArray takes
        // its own copy of the bytes here.
        out.push_back({q.getColumn(0).getInt64(), text(q.getColumn(1)), text(q.getColumn(2)),
                       QByteArray(static_cast<const char *>(blob.getBlob()), blob.getBytes())});
    }
    return out;
}

} // namespace corvane::cloud

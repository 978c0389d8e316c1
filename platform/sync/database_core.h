#pragma once

#include "platform/sync/schema.h"
#include "platform/sync/sql_context.h"

#include <QSet>

#include <functional>
#include <map>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace corvane::sync {

// One change from the sync service.
struct DownloadOp {
    bool isDelete = false;
    QString table;
    QString id;
    QByteArray data; // JSON object text of the row's columns (PUT only)
};

// The changes of one checkpoint, applied together or not at all.
struct DownloadBatch {
    qint64 checkpoint = 0;
    bool reset = false; // a full snapshot: rows it does not mention are removed
    std::vector<DownloadOp> ops;
};

// The connection and everything done on it. Lives on the database worker
// thread: every method must be called from that thread only.
class DatabaseCore final : public SqlContext {
public:
    DatabaseCore();
    ~DatabaseCore() override;

    void open(const QString &path, const Schema &schema);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    // Copies what the write-ahead log holds into the database file and
    // empties the log, so that the next open has nothing to replay from it.
    // Does nothing when closed; a failure only leaves the log as it was.
    void checkpoint();

    Rows execute(const QString &sql, const QVariantList &params = {}) override;
    // One statement, its rows read by position.
    RowTable executeTable(const QString &sql, const QVariantList &params = {});

    // Runs fn inside BEGIN IMMEDIATE ... COMMIT (rolled back when it throws).
    void writeTransaction(const std::function<void(SqlContext &)> &fn);
    // Runs fn without an explicit transaction.
    void read(const std::function<void(SqlContext &)> &fn);

    // Tables (by their public names) changed by transactions committed since
    // the last call.
    QSet<QString> takeCommittedChanges();

    // Public names of the tables a statement reads.
    QSet<QString> tablesRead(const QString &sql);

    // Applies the batches in one transaction, unless local changes wait in
    // ps_crud; then nothing is applied and false is returned.
    bool applyDownloads(const std::vector<DownloadBatch> &batches);

    // Deletes every row of every declared table (so delete triggers run),
    // empties ps_crud and forgets the sync position.
    void clearAll();

    qint64 lastCheckpoint();
    bool hasSynced();
    bool hasPendingCrud();

    // The first queued transaction, if any.
    std::optional<CrudTransaction> nextCrudTransaction();
    void removeCrudUpTo(qint64 clientId);

    sqlite3 *handle() const { return m_db; }
    // Id of the transaction now running (read by the view triggers).
    qint64 currentTransactionId() const { return m_currentTx; }

    // Maps "ps_data__T" / "ps_data_local__T" (and a column cache
    // "ps_cache__T") to "T".
    static QString publicTableName(const QString &internal);

private:
    void exec(const char *sql);
    // Views and triggers by name, with the statement that made each.
    using SchemaObjects = std::map<QString, QString>;
    // Indexes by name, with the table each is on and the statement that made it.
    struct StoredIndex {
        QString table;
        QString sql;
    };
    using StoredIndexes = std::map<QString, StoredIndex>;
    void applySchema();
    void setUpColumnCache(const Table &table, SchemaObjects &stored, StoredIndexes &indexes);
    // Makes the view or trigger `name` with `sql` unless `stored` says it
    // was made with that very statement; answers whether it was made.
    bool ensureObject(const char *type, const QString &name, const QString &sql, SchemaObjects &stored);
    void createIndex(const Table &table, const Index &index, const StoredIndexes &stored);
    sqlite3_stmt *prepare(const QString &sql);
    Rows run(sqlite3_stmt *stmt, const QVariantList &params);
    // Binds the parameters; the names of the result's columns.
    QStringList bind(sqlite3_stmt *stmt, const QVariantList &params);
    // The next row; false when there is none.
    bool step(sqlite3_stmt *stmt);
    void setKv(const QString &key, const QVariant &value);
    QVariant kv(const QString &key);

    static void onUpdate(void *self, int op, const char *db, const char *table, long long rowid);
    static int onCommit(void *self);
    static void onRollback(void *self);

    sqlite3 *m_db = nullptr;
    Schema m_schema;
    qint64 m_txCounter = 0;
    qint64 m_currentTx = 0;
    QSet<QString> m_changed;
    QSet<QString> m_committed;
    QSet<QString> *m_authorizerTables = nullptr;
};

} // namespace corvane::sync

/*
 * Keeps a searchable copy of chosen JSON fields in an FTS5 table beside the table that owns them.
 * One builder makes the create, back-fill and trigger statements, and ftsDropStatements removes
 * the same objects by the same names. Copy and source are tied by rowid, which the back-fill, the
 * triggers and the cleanup all match on. Creating and recreating run inside a transaction handed
 * in by the caller, while rebuildFtsIndexes opens one for each table.
 */
#include "app/migrations/fts_setup.h"

#include "app/migrations/helpers.h"
#include "app/models/local_tables.h"
#include "platform/sync/sync_database.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFts, "corvane.db")

namespace corvane {

namespace {

// Gives the name of the table that really holds the rows and their JSON data column, since
// triggers and back-fills have to name that one.
QString internalTableName(const QString &table)
{
    const sync::Table *t = localTables().table(table);
    if (!t)
        throw sync::SyncError(QStringLiteral("Table %1 not found in schema").arg(table).toStdString());
    return t->internalName();
}

// The order matters: the back-fill needs the new table. It is also the one statement with no IF
// NOT EXISTS guard, so a table that may already exist has to be dropped first. Names go into the
// SQL unquoted and must be plain identifiers.
QStringList createStatements(const QString &table, const QString &internal, const QStringList &columns,
                             const QString &tokenizer)
{
    const QString fts = QStringLiteral("fts_") + table;
    const QString list = columns.join(QStringLiteral(", "));
    // For folders with title and description, the back-fill inserts into fts_folders(rowid, id,
    // title, description) and selects rowid, id, json_extract(data, '$.title'), json_extract(data,
    // '$.description').
    return {
        QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS %1 USING fts5(id UNINDEXED, %2, tokenize='%3');")
            .arg(fts, list, tokenizer),
        QStringLiteral("INSERT INTO %1(rowid, id, %2) SELECT rowid, id, %3 FROM %4;")
            .arg(fts, list, generateJsonExtracts(ExtractType::columnOnly, QStringLiteral("data"), columns), internal),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS fts_insert_trigger_%1 AFTER INSERT ON %2 BEGIN INSERT INTO "
                       "%3(rowid, id, %4) VALUES (NEW.rowid, NEW.id, %5); END;")
            .arg(table, internal, fts, list,
                 generateJsonExtracts(ExtractType::columnOnly, QStringLiteral("NEW.data"), columns)),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS fts_update_trigger_%1 AFTER UPDATE ON %2 BEGIN UPDATE %3 SET %4 "
                       "WHERE rowid = NEW.rowid; END;")
            .arg(table, internal, fts,
                 generateJsonExtracts(ExtractType::columnInOperation, QStringLiteral("NEW.data"), columns)),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS fts_delete_trigger_%1 AFTER DELETE ON %2 BEGIN DELETE FROM %3 "
                       "WHERE rowid = OLD.rowid; END;")
            .arg(table, internal, fts),
    };
}

void runAll(sync::SqlContext &tx, const QStringList &statements)
{
    for (const QString &statement : statements)
        tx.execute(statement);
}

} // namespace

QStringList ftsCreateStatements(const QString &table, const QStringList &columns, const QString &tokenizer)
{
    return createStatements(table, internalTableName(table), columns, tokenizer);
}

// The triggers belong to the source table, so dropping fts_<table> alone would leave them behind,
// and the next write to the source would fail on the absent table.
QStringList ftsDropStatements(const QString &table)
{
    return {
        QStringLiteral("DROP TRIGGER IF EXISTS fts_insert_trigger_%1").arg(table),
        QStringLiteral("DROP TRIGGER IF EXISTS fts_update_trigger_%1").arg(table),
        QStringLiteral("DROP TRIGGER IF EXISTS fts_delete_trigger_%1").arg(table),
        QStringLiteral("DROP TABLE IF EXISTS fts_%1").arg(table),
    };
}

Migration createFtsMigration(int version, const QString &table, const QStringList &columns)
{
    // Looked up now, so a misnamed table fails while the migrations are built.
    const QStringList statements = createStatements(table, internalTableName(table), columns, QStringLiteral("unicode61"));
    // The statements are captured by value because the migration runs after this function has
    // returned.
    return Migration{version, [statements](sync::SqlContext &tx) { runAll(tx, statements); }};
}

void rebuildFtsTable(sync::SqlContext &tx, const QString &table, const QStringList &columns)
{
    // Built before anything is dropped, so an unknown table throws while the old index is still in
    // place.
    const QStringList create = createStatements(table, internalTableName(table), columns, QStringLiteral("trigram"));
    runAll(tx, ftsDropStatements(table));
    runAll(tx, create);
}

QCoro::Task<void> rebuildFtsIndexes(sync::SyncDatabase &db)
{
    static const QStringList tables{QStringLiteral("recordings"), QStringLiteral("contacts"), QStringLiteral("folders")};
    for (const QString &table : tables) {
        const QString fts = QStringLiteral("fts_") + table;
        // Put together here without a schema lookup; migration 7 spells out the same prefix.
        const QString internal = QStringLiteral("ps_data__") + table;
        // The try sits inside the loop, so a failure on recordings still lets contacts and folders
        // be rebuilt.
        try {
            const std::function<void(sync::SqlContext &)> rebuild = [fts, internal](sync::SqlContext &tx) {
                // 'rebuild' re-indexes the table's own stored text; rows whose
                // source is gone would otherwise stay searchable.
                tx.execute(QStringLiteral("DELETE FROM %1 WHERE rowid NOT IN (SELECT rowid FROM %2)").arg(fts, internal));
                // FTS5 takes commands as inserts into a column named after the table itself, so
                // this adds no row.
                tx.execute(QStringLiteral("INSERT INTO %1(%1) VALUES('rebuild')").arg(fts));
            };
            auto task = db.writeTransaction(rebuild);
            co_await std::move(task);
        } catch (const std::exception &e) {
            qCWarning(lcFts).noquote() << QStringLiteral("Failed to rebuild %1 during cleanup").arg(fts) << e.what();
        }
    }
}

} // namespace corvane

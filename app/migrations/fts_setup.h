#pragma once

#include "app/app_export.h"
#include "app/migrations/migration_runner.h"

#include <QCoroTask>
#include <QStringList>

namespace corvane {

namespace sync {
class SyncDatabase;
}

// A migration that creates fts_<table> (tokenizer unicode61) for `columns`,
// back-fills it from the table's internal rows and adds its insert, update and
// delete triggers. Throws "Table <table> not found in schema" for an unknown table.
CORVANE_APP_EXPORT Migration createFtsMigration(int version, const QString &table, const QStringList &columns);

// Drops and recreates fts_<table> with tokenizer trigram, back-fills it and
// re-adds its triggers, inside the given write transaction.
void rebuildFtsTable(sync::SqlContext &tx, const QString &table, const QStringList &columns);

// The statements that create, back-fill and wire up fts_<table>.
QStringList ftsCreateStatements(const QString &table, const QStringList &columns,
                                                   const QString &tokenizer);
// The statements that drop fts_<table> and its triggers.
QStringList ftsDropStatements(const QString &table);

// After a wipe: rebuilds fts_recordings, fts_contacts and fts_folders in that
// order, each on its own. Rows whose source row is gone are removed first, since
// these tables hold their own copy of the text. Failures are logged and skipped.
CORVANE_APP_EXPORT QCoro::Task<void> rebuildFtsIndexes(sync::SyncDatabase &db);

} // namespace corvane

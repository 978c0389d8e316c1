/*
 * Defines the schema steps of the local database and runs the pending ones in a single write
 * transaction. The first three create the full-text tables, and later ones replace what those
 * made, drop two old queue tables and narrow a trigger. Because steps build on each other's tables
 * and triggers, their numbers fix an order that must hold.
 */
#include "app/migrations/migrator.h"

#include "app/migrations/fts_setup.h"
#include "platform/sync/sync_database.h"

namespace corvane {

namespace {

// Shared by migrations 2 and 5, so an edit here changes both steps.
const QStringList kContactColumns{QStringLiteral("first_name"), QStringLiteral("last_name"), QStringLiteral("email"),
                                  QStringLiteral("job_title")};
const QStringList kFolderColumns{QStringLiteral("title"), QStringLiteral("description")};

// Dropping first is essential: the create statements say IF NOT EXISTS and would otherwise keep
// the old columns, tokenizer and triggers.
void recreateRecordingsFts(sync::SqlContext &tx, const QStringList &columns, const QString &tokenizer)
{
    for (const QString &s : ftsDropStatements(QStringLiteral("recordings")))
        tx.execute(s);
    for (const QString &s : ftsCreateStatements(QStringLiteral("recordings"), columns, tokenizer))
        tx.execute(s);
}

} // namespace

// Steps 1 to 3 look up their tables during this call, so recordings, contacts and folders must be
// in the schema even when those steps were applied long ago. Steps 4 and 5 do their lookups only
// when they run.
SqliteMigrations buildMigrations()
{
    SqliteMigrations m;
    // start_time and raw_local_path are no longer columns; their extracts are NULL.
    m.add(createFtsMigration(1, QStringLiteral("recordings"),
                             {QStringLiteral("title"), QStringLiteral("start_time"), QStringLiteral("owner_id"),
                              QStringLiteral("raw_local_path")}));
    m.add(createFtsMigration(2, QStringLiteral("contacts"), kContactColumns));
    m.add(createFtsMigration(3, QStringLiteral("folders"), kFolderColumns));
    m.add(Migration{4, [](sync::SqlContext &tx) {
                        recreateRecordingsFts(tx, {QStringLiteral("title"), QStringLiteral("transcript_text")},
                                              QStringLiteral("unicode61"));
                    }});
    // Moves all three indexes from unicode61, which splits text into words, to trigram, which can
    // match substrings of three or more characters. An FTS5 table keeps the tokenizer it was
    // created with, so each is recreated and filled again.
    m.add(Migration{5, [](sync::SqlContext &tx) {
                        rebuildFtsTable(tx, QStringLiteral("contacts"), kContactColumns);
                        rebuildFtsTable(tx, QStringLiteral("folders"), kFolderColumns);
                        recreateRecordingsFts(tx,
                                              {QStringLiteral("title"), QStringLiteral("summary"),
                                               QStringLiteral("transcript_text")},
                                              QStringLiteral("trigram"));
                    }});
    m.add(Migration{6, [](sync::SqlContext &tx) {
                        tx.execute(QStringLiteral("DROP TABLE IF EXISTS attachments_queue"));
                        tx.execute(QStringLiteral("DROP TABLE IF EXISTS asset_attachments_queue"));
                    }});
    // Limits the update trigger to changes in the three indexed fields, so an update that only
    // moves upload_progress no longer rewrites the index row. IS NOT compares NULL as a value:
    // NULL to 'x' counts as a change and NULL to NULL does not, whereas <> would give NULL and
    // miss the first. The fields must match the recordings columns set in migration 5.
    m.add(Migration{7, [](sync::SqlContext &tx) {
                        // Without this drop, IF NOT EXISTS below would keep the unconditional
                        // trigger from migration 5.
                        tx.execute(QStringLiteral("DROP TRIGGER IF EXISTS fts_update_trigger_recordings"));
                        tx.execute(QStringLiteral(
                            "CREATE TRIGGER IF NOT EXISTS fts_update_trigger_recordings AFTER UPDATE ON "
                            "ps_data__recordings WHEN json_extract(NEW.data, '$.title') IS NOT json_extract(OLD.data, "
                            "'$.title') OR json_extract(NEW.data, '$.summary') IS NOT json_extract(OLD.data, "
                            "'$.summary') OR json_extract(NEW.data, '$.transcript_text') IS NOT "
                            "json_extract(OLD.data, '$.transcript_text') BEGIN UPDATE fts_recordings SET title = "
                            "json_extract(NEW.data, '$.title'), summary = json_extract(NEW.data, '$.summary'), "
                            "transcript_text = json_extract(NEW.data, '$.transcript_text') WHERE rowid = NEW.rowid; "
                            "END;"));
                    }});
    return m;
}

QCoro::Task<void> migrate(sync::SyncDatabase &database)
{
    // Captured by reference below; as a local of the coroutine it lives until the awaited
    // transaction has finished.
    const SqliteMigrations migrations = buildMigrations();
    const std::function<void(sync::SqlContext &)> run = [&migrations](sync::SqlContext &tx) { migrations.run(tx); };
    auto task = database.writeTransaction(run);
    co_await std::move(task);
}

} // namespace corvane

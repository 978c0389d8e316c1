/*
 * Checks the declared local schema and the migrations that run on it, from an empty database, from
 * version 4 and through a failure. The fixture leaves the database unmigrated, so each test
 * chooses how far to go. Results are read back from _migrations, which tells which versions ran,
 * and from sqlite_master, which holds the SQL of the tables and triggers they made.
 */
#include "database_fixture.h"

#include "app/migrations/fts_setup.h"
#include "app/migrations/helpers.h"
#include "app/models/attachment_state.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

class MigrationsTest : public DatabaseFixture {
protected:
    QList<int> versions()
    {
        QList<int> out;
        for (const auto &row : all(QStringLiteral("SELECT id FROM _migrations ORDER BY id")))
            out << row.value(QStringLiteral("id")).toInt();
        return out;
    }
    // Returns an empty string if nothing has that name, which the tests use as proof that a table
    // is absent.
    QString ddl(const QString &name)
    {
        const auto rows = all(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"), {name});
        return rows.isEmpty() ? QString() : rows[0].value(QStringLiteral("sql")).toString();
    }
    // Runs only the migrations up to `version`, as an older build would have.
    void migrateUpTo(int version)
    {
        // Copies the wanted migrations into a new list, with the bound included: 4 keeps versions
        // 1 to 4. The local named all hides the fixture's query helper inside this function.
        SqliteMigrations older;
        const SqliteMigrations all = buildMigrations();
        for (const auto &m : all.migrations())
            if (m.toVersion <= version)
                older.add(m);
        runTask(db->writeTransaction([&](sync::SqlContext &tx) { older.run(tx); }));
    }
};

} // namespace

TEST(SchemaTest, DeclaresSixteenTablesInOrderWithTheirKinds)
{
    const auto &tables = localTables().tables;
    ASSERT_EQ(tables.size(), 16);
    EXPECT_EQ(tables[0].name, "recordings");
    EXPECT_EQ(tables[0].columns.size(), 19);
    EXPECT_EQ(tables[6].name, "telemetry");
    // Positions 6 and 7 lie on either side of the change from synced to local-only tables, so a
    // table inserted before them shows up here.
    EXPECT_FALSE(tables[6].localOnly);
    EXPECT_TRUE(tables[7].localOnly);
    EXPECT_EQ(tables[15].name, "project_attachments_queue");
    EXPECT_EQ(tables[15].columns.size(), 8);
    EXPECT_EQ(tables[6].indexes[2].columns, (QStringList{"type", "created_at"}));
}

TEST(SchemaTest, AttachmentStateCodes)
{
    // Valid codes run from 0 to 4. The two throwing calls try the nearest value beyond each end.
    EXPECT_EQ(attachmentStateFromCode(0), AttachmentState::queuedDownload);
    EXPECT_EQ(attachmentStateFromCode(4), AttachmentState::archived);
    EXPECT_THROW(attachmentStateFromCode(5), std::invalid_argument);
    EXPECT_THROW(attachmentStateFromCode(-1), std::invalid_argument);
}

TEST(MigrationHelpersTest, JsonExtractsAndUnknownTables)
{
    // The first form is a plain list of expressions, the second puts "title = " before the
    // expression as an assignment needs.
    EXPECT_EQ(generateJsonExtracts(ExtractType::columnOnly, "data", {"title", "summary"}),
              "json_extract(data, '$.title'), json_extract(data, '$.summary')");
    EXPECT_EQ(generateJsonExtracts(ExtractType::columnInOperation, "NEW.data", {"title"}),
              "title = json_extract(NEW.data, '$.title')");
    // The table name is checked while the migration is being built, so no database is needed to
    // provoke the error.
    try {
        createFtsMigration(9, "nope", {"x"});
        FAIL() << "expected a failure";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Table nope not found in schema");
    }
}

TEST_F(MigrationsTest, EmptyDatabaseGetsAllSevenMigrations)
{
    runTask(migrate(*db));
    EXPECT_EQ(versions(), (QList<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(ddl("fts_recordings").contains("id UNINDEXED, title, summary, transcript_text, tokenize='trigram'"));
    EXPECT_TRUE(ddl("fts_contacts").contains("id UNINDEXED, first_name, last_name, email, job_title, tokenize='trigram'"));
    EXPECT_TRUE(ddl("fts_folders").contains("id UNINDEXED, title, description, tokenize='trigram'"));
    EXPECT_TRUE(ddl("fts_update_trigger_recordings").contains("WHEN json_extract(NEW.data, '$.title')"));
    // A second run changes nothing.
    runTask(migrate(*db));
    // Seven rows again, so the second run recorded no version twice.
    EXPECT_EQ(versions().size(), 7);
}

TEST_F(MigrationsTest, FromVersionFourOnlyTheLaterMigrationsRun)
{
    migrateUpTo(4);
    EXPECT_EQ(versions(), (QList<int>{1, 2, 3, 4}));
    EXPECT_TRUE(ddl("fts_contacts").contains("unicode61"));
    // Made by hand so that a later migration has a table to remove; its empty definition is
    // checked further down.
    exec("CREATE TABLE attachments_queue(id TEXT)");
    // The rows go in before the remaining migrations so that the rebuilt indexes have existing
    // data to pick up.
    exec("INSERT INTO contacts(id, first_name, last_name, email) VALUES ('c1', 'Ada', 'Lovelace', 'ada@example.com')");
    exec("INSERT INTO folders(id, title) VALUES ('f1', 'Interviews')");
    // The unicode61 index matches whole tokens only.
    EXPECT_TRUE(all("SELECT id FROM fts_contacts WHERE fts_contacts MATCH 'ovela'").isEmpty());

    runTask(migrate(*db));
    EXPECT_EQ(versions(), (QList<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(ddl("fts_contacts").contains("trigram"));
    EXPECT_TRUE(ddl("fts_folders").contains("trigram"));
    EXPECT_TRUE(ddl("attachments_queue").isEmpty());
    // Re-filled from the internal tables, now searchable by substring.
    EXPECT_EQ(all("SELECT id FROM fts_contacts WHERE fts_contacts MATCH 'ovela'").value(0).value("id").toString(), "c1");
    // "tervie" lies inside "Interviews" and crosses no word boundary, so only a substring index
    // can find it.
    EXPECT_EQ(all("SELECT id FROM fts_folders WHERE fts_folders MATCH 'tervie'").value(0).value("id").toString(), "f1");
}

TEST_F(MigrationsTest, AFailingMigrationRecordsNothingAndANewerDatabaseFails)
{
    migrateUpTo(2);
    // Holds the seven real migrations plus an eighth that fails. Versions 3 to 7 therefore run
    // first in the same transaction, and the throw must undo them as well.
    SqliteMigrations broken = buildMigrations();
    broken.add(Migration{8, [](sync::SqlContext &tx) { tx.execute("SELECT * FROM no_such_table"); }});
    EXPECT_ANY_THROW(runTask(db->writeTransaction([&](sync::SqlContext &tx) { broken.run(tx); })));
    EXPECT_EQ(versions(), (QList<int>{1, 2}));
    EXPECT_TRUE(ddl("fts_folders").isEmpty()); // migration 3 was rolled back with the rest

    // Version 8 is above the highest known version, 7, so migrating must throw instead of running
    // the versions still missing.
    exec("INSERT INTO _migrations(id) VALUES (8)");
    EXPECT_ANY_THROW(runTask(migrate(*db)));
}

TEST_F(MigrationsTest, DeclaredIndexesServeQueriesThroughTheViews)
{
    const auto plan = all("EXPLAIN QUERY PLAN SELECT id FROM recordings WHERE owner_id = ?", {QStringLiteral("u1")});
    // A plan can have several steps, so their texts are joined and a scan in any one of them fails
    // the test.
    QString detail;
    for (const auto &row : plan)
        detail += row.value("detail").toString() + "\n";
    // One of the declared indexes that begin with the owner, with no scan of the documents.
    EXPECT_TRUE(detail.contains("USING INDEX ps_data__recordings__owner_")) << detail.toStdString();
    EXPECT_FALSE(detail.contains("SCAN")) << detail.toStdString();
}

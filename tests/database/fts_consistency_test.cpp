/*
 * Checks that the full-text tables follow their source tables through server changes, local
 * writes, a clear and a rebuild. Each test starts with a migrated database and an open stream,
 * changes it by checkpoint or SQL, and judges the index with MATCH queries. The longest test also
 * compares index and source after each step, and its steps build on the rows left by earlier ones.
 */
#include "database_fixture.h"

#include "app/migrations/fts_setup.h"

#include <functional>

using namespace corvane;
using namespace corvane::testing;

namespace {

class FtsConsistencyTest : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        // Runs before the stream opens so that the triggers are in place when the first server row
        // arrives.
        runTask(migrate(*db));
        connectStream();
    }
    // The index uses the trigram tokenizer, which ignores case by default and matches substrings,
    // so "interview" finds "Morning interview". Terms need at least three characters to match.
    QStringList search(const QString &term)
    {
        QStringList ids;
        for (const auto &row : all("SELECT id FROM fts_recordings WHERE fts_recordings MATCH ? ORDER BY id", {term}))
            ids << row.value("id").toString();
        return ids;
    }
    // Every full-text row has a live source row with the same rowid and text.
    void expectConsistent()
    {
        // The left join keeps index rows whose source is gone, with r.rowid null. IS NOT treats
        // two nulls as equal, so r2, which has no summary, is not reported as a mismatch.
        const auto stale = all("SELECT f.id FROM fts_recordings f LEFT JOIN ps_data__recordings r ON r.rowid = f.rowid "
                               "WHERE r.rowid IS NULL OR r.id IS NOT f.id OR "
                               "json_extract(r.data, '$.title') IS NOT f.title OR "
                               "json_extract(r.data, '$.summary') IS NOT f.summary");
        EXPECT_TRUE(stale.isEmpty()) << stale.value(0).value("id").toString().toStdString();
        // The join starts from the index and cannot see a source row that was never indexed.
        // Comparing the counts covers that side.
        EXPECT_EQ(all("SELECT count(*) AS n FROM fts_recordings")[0]["n"], all("SELECT count(*) AS n FROM recordings")[0]["n"]);
    }
};

// One step of the sequence: act changes the database, then a search for term must give exactly the
// expected ids. An empty list means the term must no longer be found.
struct FtsCase {
    const char *name;
    std::function<void(FtsConsistencyTest &)> act;
    const char *term;
    QStringList expected;
};

} // namespace

TEST_F(FtsConsistencyTest, StaysConsistentUnderServerAndLocalChanges)
{
    serverCheckpoint({serverPut("recordings", "r1", {{"title", "Morning interview"}, {"summary", "coffee talk"}}),
                      serverPut("recordings", "r2", {{"title", "Evening panel"}, {"transcript_text", "hello world"}})});

    auto put = [](const QString &id, const QJsonObject &data) { return serverPut("recordings", id, data); };
    // The order is part of the test. A step with an empty act searches the state left by the one
    // before it, and r3 is inserted, replaced and deleted in turn.
    const std::vector<FtsCase> cases = {
        {"server insert is indexed", [](auto &) {}, "interview", {"r1"}},
        {"server update of the title replaces the text",
         [&](FtsConsistencyTest &t) { t.serverCheckpoint({put("r1", {{"title", "Breakfast chat"}, {"summary", "coffee talk"}})}); },
         "interview", {}},
        {"... and the new title is found", [](auto &) {}, "breakfast", {"r1"}},
        {"server update of status only keeps the row",
         [&](FtsConsistencyTest &t) {
             // Title and transcript are sent again unchanged, so status is the only difference
             // from the earlier row.
             t.serverCheckpoint({put("r2", {{"title", "Evening panel"}, {"transcript_text", "hello world"}, {"status", "600"}})});
         },
         "panel", {"r2"}},
        {"server delete removes the row", [&](FtsConsistencyTest &t) { t.serverCheckpoint({serverDelete("recordings", "r2")}); },
         "panel", {}},
        {"local insert through the view",
         [](FtsConsistencyTest &t) { t.exec("INSERT INTO recordings(id, title) VALUES ('r3', 'Local draft')"); }, "draft",
         {"r3"}},
        {"local insert or replace leaves one row",
         [](FtsConsistencyTest &t) { t.exec("INSERT OR REPLACE INTO recordings(id, title) VALUES ('r3', 'Final cut')"); },
         "draft", {}},
        {"local delete through the view", [](FtsConsistencyTest &t) { t.exec("DELETE FROM recordings WHERE id = 'r3'"); },
         "final", {}},
        {"a clear empties the index", [](FtsConsistencyTest &t) { runTask(t.db->disconnectAndClear()); }, "coffee", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.act(*this);
        EXPECT_EQ(search(c.term), c.expected);
        expectConsistent();
    }
}

TEST_F(FtsConsistencyTest, UpdateTriggerOfRecordingsFiresOnlyForIndexedColumns)
{
    serverCheckpoint({serverPut("recordings", "r1", {{"title", "Talk"}, {"summary", "s"}})});
    // Read from the internal table, whose rowid the full-text row shares.
    const qint64 rowid = all("SELECT rowid FROM ps_data__recordings WHERE id = 'r1'")[0]["rowid"].toLongLong();
    // Mark the full-text row: an update that leaves it alone keeps the mark.
    exec("UPDATE fts_recordings SET title = 'marker' WHERE rowid = ?", {rowid});
    // Neither column is indexed, so the trigger must stay quiet. Had it fired, the title "Talk"
    // would have replaced the mark.
    exec("UPDATE recordings SET upload_progress = 50, status = '200' WHERE id = 'r1'");
    EXPECT_EQ(search("marker"), QStringList{"r1"});
    // A change to one indexed column rewrites the whole full-text row, which is why the mark in
    // the title disappears too.
    exec("UPDATE recordings SET summary = 'new summary' WHERE id = 'r1'");
    EXPECT_TRUE(search("marker").isEmpty());
    EXPECT_EQ(search("summary"), QStringList{"r1"});
    // The update must keep the source rowid, since the full-text row is tied to it.
    EXPECT_EQ(all("SELECT rowid FROM ps_data__recordings WHERE id = 'r1'")[0]["rowid"].toLongLong(), rowid);
}

TEST_F(FtsConsistencyTest, RebuildAfterAWipeDropsRowsWhoseSourceIsGone)
{
    serverCheckpoint({serverPut("recordings", "r1", {{"title", "Keep me"}}),
                      serverPut("contacts", "c1", {{"first_name", "Grace"}})});
    // A wipe that bypassed the triggers leaves full-text rows behind.
    exec("DROP TRIGGER fts_delete_trigger_recordings");
    // With its trigger gone, this delete leaves the entry for "Keep me" in the index without a
    // source.
    exec("DELETE FROM ps_data__recordings");
    exec("DROP TABLE fts_folders"); // one table missing: logged, the others still rebuilt
    runTask(rebuildFtsIndexes(*db));
    EXPECT_TRUE(search("keep").isEmpty());
    // The stale row no longer blocks the rowid that the next insert reuses.
    exec("INSERT INTO recordings(id, title) VALUES ('r9', 'Fresh')");
    EXPECT_EQ(search("fresh"), QStringList{"r9"});
    // The contact's source row was not wiped, so exactly one entry must be there after the
    // rebuild, neither lost nor doubled.
    EXPECT_EQ(all("SELECT id FROM fts_contacts WHERE fts_contacts MATCH 'grace'").size(), 1);
}

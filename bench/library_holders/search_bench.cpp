// Search over 1,000 podcasts with 100 KB transcripts: the time of a full
// search as the search holder runs it (trigram match, snippets, speaker of
// each snippet on a worker thread, speaker names, then the contact and folder
// searches), p50 and p95 over a set of queries, beside the same
// words found by a LIKE scan of the transcripts; and the size of the index
// beside the raw transcript text.
#include "bench_wait.h"
#include "search_corpus.h"

#include "app/migrations/migrator.h"
#include "app/models/local_tables.h"
#include "app/repositories/search_repository.h"
#include "platform/sync/sync_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>

using namespace corvane;
using namespace corvane::bench;

namespace {

// Milliseconds spent in each step of the last full searches.
std::vector<double> g_stepStatement, g_stepSpeakers, g_stepNames, g_stepPeopleAndFolders;

double msSince(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

QCoro::Task<int> fullSearch(sync::SyncDatabase &db, QString query)
{
    const SearchRepository repository(db);
    QElapsedTimer step;
    step.start();
    auto searching = repository.searchRecordingsWithSnippet(QStringLiteral("alice"), query);
    QList<RecordingSearchResult> results = co_await std::move(searching);
    g_stepStatement.push_back(msSince(step));
    step.restart();
    QList<SearchRepository::SnippetInput> inputs;
    for (const auto &r : results)
        if (r.snippet && r.recording.transcriptText)
            inputs << SearchRepository::SnippetInput{*r.snippet, *r.recording.transcriptText};
    auto finding = QtConcurrent::run([inputs] { return SearchRepository::findSnippetSpeakerIds(inputs); });
    const auto speakers = co_await std::move(finding);
    g_stepSpeakers.push_back(msSince(step));
    step.restart();
    QStringList ids;
    for (const auto &s : speakers)
        if (s && !ids.contains(*s))
            ids << *s;
    auto resolving = repository.resolveSpeakerNames(ids, QStringLiteral("alice"));
    const auto names = co_await std::move(resolving);
    g_stepNames.push_back(msSince(step));
    // The contact and folder searches the search holder runs after the podcasts.
    step.restart();
    auto contactSearch = repository.searchContactIds(query);
    const QStringList contactIds = co_await std::move(contactSearch);
    auto folderSearch = repository.searchFolderIds(query);
    const QStringList folderIds = co_await std::move(folderSearch);
    auto contactRead = repository.getContactsByIds(contactIds, QStringLiteral("alice"));
    const auto contacts = co_await std::move(contactRead);
    auto folderRead = repository.getFoldersByIds(folderIds, QStringLiteral("alice"));
    const auto folders = co_await std::move(folderRead);
    g_stepPeopleAndFolders.push_back(msSince(step));
    co_return int(results.size() + names.size() * 0 + contacts.size() * 0 + folders.size() * 0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // "--db <file>" keeps the generated library in that file and reuses it.
    // "--profile" runs only full searches, for a profiler.
    QTemporaryDir dir;
    const QStringList args = app.arguments();
    const qsizetype dbArg = args.indexOf(QStringLiteral("--db"));
    const QString dbPath = dbArg > 0 && dbArg + 1 < args.size() ? args[dbArg + 1] : dir.filePath(QStringLiteral("bench.db"));
    const bool reuse = QFileInfo::exists(dbPath);
    sync::SyncDatabase db(dbPath, localTables());
    waitVoid(db.initialize());
    waitVoid(migrate(db));
    const testing::SearchCorpus corpus;
    QElapsedTimer fillTimer;
    fillTimer.start();
    const qint64 raw = reuse ? wait(corpus.rawSize()) : wait(corpus.fill(db, QStringLiteral("alice")));
    std::printf("filled %d podcasts, %.1f MB of transcript text, in %.1f s\n", corpus.recordings,
                double(raw) / 1e6, double(fillTimer.elapsed()) / 1000.0);

    // Queries as people search a library: the rare word, then words from the
    // most said to the least, spread evenly over the logarithm of their rank
    // (as many among the 30 most said as between rank 5,000 and 30,000), and
    // two-word queries over the same spread. Apart: the short words said in
    // every podcast, the hardest case for a trigram index.
    QStringList queries{corpus.needle};
    const auto rankAt = [](int k, int steps) {
        return quint32(std::exp(std::log(5.0) + (std::log(double(testing::SearchCorpus::vocabularySize) - 1) - std::log(5.0)) *
                                                     double(k) / double(steps - 1)));
    };
    for (int k = 0; k < 40; ++k)
        queries << testing::SearchCorpus::word(rankAt(k, 40));
    for (int k = 0; k < 10; ++k)
        queries << testing::SearchCorpus::word(rankAt(k * 4 + 1, 40)) + QLatin1Char(' ') +
                       testing::SearchCorpus::word(rankAt(39 - k * 4, 40));
    const QStringList everywhere{QStringLiteral("the"),    QStringLiteral("and"),     QStringLiteral("you"),
                                 QStringLiteral("know"),   QStringLiteral("really"),  QStringLiteral("because"),
                                 QStringLiteral("people"), QStringLiteral("actually")};

    // How many podcasts each query finds.
    std::vector<double> found;
    for (const QString &q : queries) {
        const auto rows = wait(db.getAll(QStringLiteral("SELECT count(*) AS n FROM fts_recordings WHERE fts_recordings MATCH ?"),
                                         {SearchRepository::escapeTrigram(q)}));
        found.push_back(rows[0].value(QStringLiteral("n")).toDouble());
    }
    // One pass unmeasured: the measured ones find the index in the page cache,
    // as the searches after the first do while someone types.
    for (const QString &q : queries)
        wait(fullSearch(db, q));
    g_stepStatement.clear();
    g_stepSpeakers.clear();
    g_stepNames.clear();
    g_stepPeopleAndFolders.clear();

    // "--profile": only full searches, over and over, for a profiler.
    if (args.contains(QStringLiteral("--profile"))) {
        for (int round = 0; round < 5; ++round)
            for (const QString &q : queries)
                wait(fullSearch(db, q));
        waitVoid(db.close());
        return 0;
    }

    // Each query runs every variant in turn, three rounds over the queries,
    // so the page cache and the machine's load treat the variants alike.
    const auto timed = [](const std::function<void()> &run) {
        QElapsedTimer t;
        t.start();
        run();
        return double(t.nsecsElapsed()) / 1e6;
    };
    std::vector<double> searchMs, likeMs, rankMs, bm25Ms, engineMs, oursMs;
    for (int round = 0; round < 3; ++round) {
        for (const QString &q : queries) {
            searchMs.push_back(timed([&] { wait(fullSearch(db, q)); }));
            // Our statement and snippets alone, without the speakers.
            oursMs.push_back(timed([&] {
                const SearchRepository repository(db);
                wait(repository.searchRecordingsWithSnippet(QStringLiteral("alice"), q));
            }));
            // The same match and order without snippets or records: what the
            // full-text match and its rank cost by themselves.
            rankMs.push_back(timed([&] {
                wait(db.getAll(QStringLiteral("SELECT fts.id FROM fts_recordings fts JOIN recordings r ON fts.id = r.id "
                                              "WHERE fts_recordings MATCH ? AND fts.rank MATCH 'bm25_order()' "
                                              "AND r.owner_id = 'alice' AND r.deleted_at IS NULL "
                                              "ORDER BY rank LIMIT 50"),
                               {SearchRepository::escapeTrigram(q)}));
            }));
            // The same with the full-text engine's own bm25() as the rank.
            bm25Ms.push_back(timed([&] {
                wait(db.getAll(QStringLiteral("SELECT fts.id FROM fts_recordings fts JOIN recordings r ON fts.id = r.id "
                                              "WHERE fts_recordings MATCH ? AND r.owner_id = 'alice' "
                                              "AND r.deleted_at IS NULL ORDER BY rank LIMIT 50"),
                               {SearchRepository::escapeTrigram(q)}));
            }));
            if (round > 0)
                continue;
            // Baseline: the first word found by a LIKE scan of every transcript.
            likeMs.push_back(timed([&] {
                wait(db.getAll(QStringLiteral("SELECT id FROM recordings WHERE owner_id = 'alice' AND deleted_at IS NULL "
                                              "AND transcript_text LIKE ? LIMIT 50"),
                               {QLatin1Char('%') + q.split(QLatin1Char(' ')).first() + QLatin1Char('%')}));
            }));
            // The same search with the full-text engine's own snippet() for the
            // three columns, as the statement did before: the side-by-side figure.
            engineMs.push_back(timed([&] {
                const auto rows = wait(db.getAll(
                    QStringLiteral("SELECT snippet(fts_recordings, 1, '【', '】', '...', 64) AS title_snippet, "
                                   "snippet(fts_recordings, 2, '【', '】', '...', 128) AS summary_snippet, "
                                   "snippet(fts_recordings, 3, '【', '】', '...', 128) AS transcript_snippet, r.* "
                                   "FROM fts_recordings fts JOIN recordings r ON fts.id = r.id "
                                   "WHERE fts_recordings MATCH ? AND r.owner_id = 'alice' AND r.deleted_at IS NULL "
                                   "ORDER BY rank LIMIT 50"),
                    {SearchRepository::escapeTrigram(q)}));
                QList<Recording> records;
                for (const auto &row : rows)
                    records << Recording::fromRow(row);
            }));
        }
    }
    const auto st = percentiles(g_stepStatement), sp = percentiles(g_stepSpeakers), nm = percentiles(g_stepNames);
    std::vector<double> everywhereMs;
    for (const QString &q : everywhere) {
        QElapsedTimer t;
        t.start();
        wait(fullSearch(db, q));
        everywhereMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const auto f = percentiles(found);
    std::printf("queries find: p50 %.0f, p95 %.0f, max %.0f podcasts\n", f.p50, f.p95, f.max);
    std::printf("rare word (%d podcasts): search %.2f ms, LIKE scan %.2f ms\n",
                corpus.recordings / corpus.needleEvery + 1, searchMs[0], likeMs[0]);
    std::printf("(three rounds over %d queries)\n", int(queries.size()));
    const auto s = percentiles(searchMs);
    const auto l = percentiles(likeMs);
    const auto pf = percentiles(g_stepPeopleAndFolders);
    std::printf("  steps p50 (p95): statement and snippets %.2f (%.2f), speakers %.2f (%.2f), names %.2f (%.2f), "
                "contacts and folders %.2f (%.2f) ms\n",
                st.p50, st.p95, sp.p50, sp.p95, nm.p50, nm.p95, pf.p50, pf.p95);
    std::printf("full search               : p50 %.2f ms, p95 %.2f ms\n", s.p50, s.p95);
    std::printf("LIKE scan baseline, 1 round: p50 %.2f ms, p95 %.2f ms\n", l.p50, l.p95);
    const auto w = percentiles(everywhereMs);
    std::printf("words said in every podcast (%d): p50 %.2f ms, max %.2f ms\n", int(everywhere.size()), w.p50, w.max);
    const auto e = percentiles(engineMs);
    std::printf("engine snippet() statement: p50 %.2f ms, p95 %.2f ms (one round; the statement alone, before)\n", e.p50, e.p95);
    const auto o = percentiles(oursMs);
    std::printf("our statement and snippets: p50 %.2f ms, p95 %.2f ms (the same, now)\n", o.p50, o.p95);
    const auto r = percentiles(rankMs);
    std::printf("match and rank only       : p50 %.2f ms, p95 %.2f ms\n", r.p50, r.p95);
    const auto b = percentiles(bm25Ms);
    std::printf("the same ranked by bm25() : p50 %.2f ms, p95 %.2f ms\n", b.p50, b.p95);

    qint64 indexBytes = -1;
    try {
        const auto rows = wait(db.getAll(QStringLiteral("SELECT SUM(pgsize) AS bytes FROM dbstat WHERE name LIKE "
                                                        "'fts_recordings%'")));
        indexBytes = rows.isEmpty() ? -1 : rows[0].value(QStringLiteral("bytes")).toLongLong();
    } catch (const std::exception &) {
    }
    const auto pages = wait(db.getAll(QStringLiteral("PRAGMA page_count")));
    const auto pageSize = wait(db.getAll(QStringLiteral("PRAGMA page_size")));
    const qint64 fileBytes = pages[0].values().first().toLongLong() * pageSize[0].values().first().toLongLong();
    std::printf("raw transcript text %.1f MB; fts_recordings %s; whole database %.1f MB\n", double(raw) / 1e6,
                indexBytes >= 0 ? qPrintable(QStringLiteral("%1 MB").arg(double(indexBytes) / 1e6, 0, 'f', 1))
                                : "size unavailable (no dbstat)",
                double(fileBytes) / 1e6);
    waitVoid(db.close());
    return 0;
}

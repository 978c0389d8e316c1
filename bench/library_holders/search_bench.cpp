// Search over 1,000 podcasts with 100 KB transcripts: the time of a full
// podcast search (trigram match, snippets, speaker of each snippet on a worker
// thread, speaker names), p50 and p95 over a set of queries, beside the same
// words found by a LIKE scan of the transcripts; and the size of the index
// beside the raw transcript text.
#include "bench_wait.h"
#include "search_corpus.h"

#include "app/migrations/migrator.h"
#include "app/models/schema.h"
#include "app/repositories/search_repository.h"
#include "platform/sync/sync_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>

#include <algorithm>
#include <cstdio>

using namespace corvane;
using namespace corvane::bench;

namespace {

QCoro::Task<int> fullSearch(sync::SyncDatabase &db, QString query)
{
    const SearchRepository repository(db);
    auto searching = repository.searchRecordingsWithSnippet(QStringLiteral("alice"), query);
    QList<RecordingSearchResult> results = co_await std::move(searching);
    QList<SearchRepository::SnippetInput> inputs;
    for (const auto &r : results)
        if (r.snippet && r.recording.transcriptText)
            inputs << SearchRepository::SnippetInput{*r.snippet, *r.recording.transcriptText};
    auto finding = QtConcurrent::run([inputs] { return SearchRepository::findSnippetSpeakerIds(inputs); });
    const auto speakers = co_await std::move(finding);
    QStringList ids;
    for (const auto &s : speakers)
        if (s && !ids.contains(*s))
            ids << *s;
    auto resolving = repository.resolveSpeakerNames(ids, QStringLiteral("alice"));
    const auto names = co_await std::move(resolving);
    co_return int(results.size() + names.size() * 0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // "--db <file>" keeps the generated library in that file and reuses it.
    QTemporaryDir dir;
    const QStringList args = app.arguments();
    const qsizetype dbArg = args.indexOf(QStringLiteral("--db"));
    const QString dbPath = dbArg > 0 && dbArg + 1 < args.size() ? args[dbArg + 1] : dir.filePath(QStringLiteral("bench.db"));
    const bool reuse = QFileInfo::exists(dbPath);
    sync::SyncDatabase db(dbPath, schema());
    waitVoid(db.initialize());
    waitVoid(migrate(db));
    const testing::SearchCorpus corpus;
    QElapsedTimer fillTimer;
    fillTimer.start();
    const qint64 raw = reuse ? wait(corpus.rawSize()) : wait(corpus.fill(db, QStringLiteral("alice")));
    std::printf("filled %d podcasts, %.1f MB of transcript text, in %.1f s\n", corpus.recordings,
                double(raw) / 1e6, double(fillTimer.elapsed()) / 1000.0);

    // Queries: the rare word, common made-up words of the transcripts, and
    // two-word queries.
    QStringList queries{corpus.needle};
    for (quint32 n = 0; n < 40; ++n)
        queries << testing::SearchCorpus::word(n * 37 + 11);
    for (quint32 n = 0; n < 10; ++n)
        queries << testing::SearchCorpus::word(n * 53 + 7) + QLatin1Char(' ') + testing::SearchCorpus::word(n * 19 + 3);

    std::vector<double> searchMs, likeMs;
    for (const QString &q : queries) {
        QElapsedTimer t;
        t.start();
        wait(fullSearch(db, q));
        searchMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // Baseline: the first word found by a LIKE scan of every transcript.
    for (const QString &q : queries) {
        const QString word = q.split(QLatin1Char(' ')).first();
        QElapsedTimer t;
        t.start();
        wait(db.getAll(QStringLiteral("SELECT id FROM recordings WHERE owner_id = 'alice' AND deleted_at IS NULL "
                                      "AND transcript_text LIKE ? LIMIT 50"),
                       {QLatin1Char('%') + word + QLatin1Char('%')}));
        likeMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // The same match and order without snippets or records: what the full-text
    // match and its rank cost by themselves.
    std::vector<double> rankMs;
    for (const QString &q : queries) {
        QElapsedTimer t;
        t.start();
        wait(db.getAll(QStringLiteral("SELECT fts.id FROM fts_recordings fts JOIN recordings r ON fts.id = r.id "
                                      "WHERE fts_recordings MATCH ? AND r.owner_id = 'alice' AND r.deleted_at IS NULL "
                                      "ORDER BY rank LIMIT 50"),
                       {SearchRepository::escapeTrigram(q)}));
        rankMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // The same search with the full-text engine's own snippet() for the
    // three columns, as the statement did before: the side-by-side figure.
    std::vector<double> engineMs;
    for (const QString &q : queries) {
        QElapsedTimer t;
        t.start();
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
        engineMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // Our statement and snippets alone, without the speakers.
    std::vector<double> oursMs;
    for (const QString &q : queries) {
        QElapsedTimer t;
        t.start();
        const SearchRepository repository(db);
        wait(repository.searchRecordingsWithSnippet(QStringLiteral("alice"), q));
        oursMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("rare word (%d podcasts): search %.2f ms, LIKE scan %.2f ms\n",
                corpus.recordings / corpus.needleEvery + 1, searchMs[0], likeMs[0]);
    const auto s = percentiles(searchMs);
    const auto l = percentiles(likeMs);
    std::printf("full search  (%d queries): p50 %.2f ms, p95 %.2f ms\n", int(queries.size()), s.p50, s.p95);
    std::printf("LIKE scan baseline        : p50 %.2f ms, p95 %.2f ms\n", l.p50, l.p95);
    const auto e = percentiles(engineMs);
    std::printf("engine snippet() statement: p50 %.2f ms, p95 %.2f ms (the statement alone, before)\n", e.p50, e.p95);
    const auto o = percentiles(oursMs);
    std::printf("our statement and snippets: p50 %.2f ms, p95 %.2f ms (the same, now)\n", o.p50, o.p95);
    const auto r = percentiles(rankMs);
    std::printf("match and rank only       : p50 %.2f ms, p95 %.2f ms\n", r.p50, r.p95);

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

// Our trigram snippets against the ones FTS5's snippet() makes from the same
// text: the same window, highlights and ellipses over a table of texts.
#include "app/repositories/search_repository.h"
#include "app/repositories/search_snippet.h"
#include "platform/sync/sync_database.h"

#include "run_task.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Joins numbered words with blanks and adds the stop to those whose index leaves 6 when divided by
// 7, so words(5, 3, ".") gives "w5 w6. w7".
QString words(int from, int count, const QString &stop = QString())
{
    QStringList out;
    for (int i = from; i < from + count; ++i)
        out << QStringLiteral("w%1").arg(i) + ((i % 7 == 6) ? stop : QString());
    return out.join(QLatin1Char(' '));
}

TEST(SearchSnippet, MatchesTheFullTextEnginesSnippets)
{
    // Declared before db and so destroyed after it: the directory outlasts the database that keeps
    // its file there.
    const QTemporaryDir dir = makeTempDir();
    sync::SyncDatabase db(dir.filePath("snippets.db"), sync::Schema{});
    runTask(db.initialize());
    runTask(db.execute("CREATE VIRTUAL TABLE probe USING fts5(key, body, tokenize='trigram')"));

    const QString marker = "[5f0c2a9e-1b7d-4c3e-9a21-000000000001] ";
    struct Case {
        QString query;
        std::optional<QString> body;
        // The width of the window. Trigram tokens start one character apart, so this limit counts
        // characters rather than words.
        int tokens;
    };
    // Both ways of ours, by searching the text and from where the index found
    // the phrases, against the engine's snippet().
    const auto check = [&db](const Case &c) {
        const QString match = SearchRepository::escapeTrigram(c.query);
        runTask(db.execute("DELETE FROM probe"));
        // The key column holds the query itself, so the row matches even when the body does not,
        // and the engine still has to give a snippet for the body. A missing body is bound as an
        // invalid QVariant, for NULL.
        runTask(db.execute("INSERT INTO probe(key, body) VALUES (?, ?)",
                           {c.query, c.body ? QVariant(*c.body) : QVariant()}));
        // Snippet and match positions come from one statement, so both describe the same match.
        // Column 1 is the body.
        const auto rows = runTask(
            db.getAll(QStringLiteral("SELECT snippet(probe, 1, '【', '】', '...', %1) AS s, "
                                     "match_instances(probe, 1) AS at FROM probe WHERE probe MATCH ?")
                          .arg(c.tokens),
                      {match}));
        if (rows.size() != 1) {
            ADD_FAILURE() << "no row for " << c.query.toStdString() << " in " << c.body.value_or("").toStdString();
            return;
        }
        // NULL becomes nullopt, which keeps a missing body apart from an empty text.
        const QVariant engine = rows[0].value("s");
        const std::optional<QString> expected = engine.isNull() ? std::nullopt : std::optional(engine.toString());

        QStringList phrases;
        // A word under three characters forms no trigram and is left out. The list must agree with
        // the match expression, since the second call below gets only its size. The query say "hi"
        // now gives three phrases, as "hi" has four characters with its quotes.
        for (const QString &w : c.query.split(' ', Qt::SkipEmptyParts))
            if (w.size() >= 3)
                phrases << w;
        // "ab cd" has no word of three characters, so the whole query becomes one phrase of five,
        // blank included.
        if (phrases.isEmpty())
            phrases << c.query.trimmed();
        const auto searched = trigramSnippet(c.body, phrases, {"【", "】", "..."}, c.tokens);
        const auto placed = trigramSnippet(c.body, decodeMatchInstances(rows[0].value("at").toByteArray()),
                                           int(phrases.size()), {"【", "】", "..."}, c.tokens);
        for (const auto &ours : {searched, placed})
            EXPECT_EQ(ours, expected) << c.query.toStdString() << "\n ours: " << ours.value_or("<none>").toStdString()
                                      << "\n fts5: " << expected.value_or("<none>").toStdString();
    };
    // The match stands in the middle, at the start and at the end, in other case, as two phrases
    // near and far apart, and beside stops, markers and characters outside the basic plane. In
    // abcabcabcabc the phrase abcabc occurs at 0, 3 and 6, and neighbours share a whole trigram;
    // in the lalala of the next test they share characters only.
    const Case cases[] = {
        {"zephyr", words(0, 200) + " the zephyr came " + words(200, 200), 128},
        {"zephyr", "zephyr at the start " + words(0, 300), 128},
        {"zephyr", words(0, 300) + " at the end zephyr", 128},
        {"zephyr", words(0, 300) + " ZePhYr " + words(300, 10), 64},
        {"alpha omega", words(0, 100) + " alpha " + words(100, 5) + " omega " + words(105, 200), 128},
        {"alpha omega", "alpha " + words(0, 400) + " omega " + words(400, 50), 128},
        {"abcabc", words(0, 50) + " abcabcabcabc " + words(50, 50), 64},
        {"foo bar", words(0, 60) + " foobar " + words(60, 60), 64},
        {"needle", words(0, 80, ".") + " needle " + words(80, 80, ":"), 128},
        {"needle", words(0, 20, ".") + "  \n needle and more. " + words(20, 200, "."), 128},
        {"über", words(0, 60) + " Grüße aus Köln ÜBER alles 😀 " + words(60, 60), 64},
        {"köln", "😀😀 " + words(0, 40) + " Grüße aus KÖLN 🎧 über " + words(40, 60), 64},
        {"quick", marker + words(0, 60) + " the quick fox " + marker + words(60, 60), 128},
        {"say \"hi\" now", words(0, 40) + " say \"hi\" now " + words(40, 40), 64},
        {"ab cd", words(0, 40) + " ab cd " + words(40, 40), 64},
        // Columns that did not match themselves: the row matched elsewhere.
        {"zephyr", "Episode 5", 64},
        {"zephyr", words(0, 300), 128},
        {"zephyr", "", 64},
        {"zephyr", "ab", 64},
        {"zephyr", std::nullopt, 128},
    };
    // Generated texts: sentences of short and long words in mixed case, full
    // stops, colons and ellipses followed by runs of blanks and line breaks,
    // accented letters and now and then a character outside the basic plane.
    std::vector<Case> generated;
    // The order matters: queries take their first word from the first 8 entries, which have three
    // characters or more, and a second from the first 12, where "a" is too short to become a
    // phrase.
    const QStringList vocabulary{"the", "And", "zephyr", "ZEPHYR", "quartz", "über", "Köln", "naïve", "lalala",
                                 "fox", "a", "it's", "rock’n’roll", "stop.", "end:", "wait...", "😀", "mid.dle",
                                 "ab", "marker"};
    const QStringList gaps{" ", " ", " ", "  ", "\n", " \n  ", "\t"};
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    quint32 state = 12345;
    const auto next = [&state](quint32 range) {
        // Unsigned overflow wraps, which is the modulus of this generator. The low bits of such a
        // state repeat after short periods, so the next line drops eight of them; range must not
        // be zero.
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    for (int n = 0; n < 60; ++n) {
        QString query = vocabulary[int(next(8))];
        if (next(3) == 0)
            query += " " + vocabulary[int(next(12))];
        QString body;
        const int words = 20 + int(next(400));
        const int said = int(next(quint32(words))); // where the query itself is said once at least
        for (int w = 0; w < words; ++w) {
            // At the index said the whole query goes in as one piece, so a query of two words has
            // both of its phrases in the body.
            body += (w == said ? query : vocabulary[int(next(quint32(vocabulary.size())))]);
            body += gaps[int(next(quint32(gaps.size())))];
        }
        generated.push_back({query, body, std::array{16, 64, 128}[next(3)]});
    }

    for (const auto &c : cases)
        check(c);
    for (const auto &c : generated)
        check(c);
    runTask(db.close());
}

// Where matches overlap, the engine's snippet repeats the rest of the text
// after the first one; ours keeps every character once and marks each match.
TEST(SearchSnippet, OverlappingMatchesKeepTheTextOnce)
{
    const SnippetMarks marks{"【", "】", "..."};
    // In aaaa the phrase occurs at 0 and 1. The first match is marked whole and the second only
    // for the character it adds, giving 【aaa】【a】; aaaaa has a third match and so one more 【a】.
    EXPECT_EQ(trigramSnippet(QString("x aaaa aaaaa y"), {"aaa"}, marks, 64), "x 【aaa】【a】 【aaa】【a】【a】 y");
    const QString text = words(0, 100) + " lalala " + words(100, 100);
    const auto snippet = trigramSnippet(text, {"lala"}, marks, 32);
    ASSERT_TRUE(snippet);
    EXPECT_TRUE(snippet->contains("【lala】【la】")) << snippet->toStdString();
    // The text itself has no marks or dots, so removing them leaves just what was copied. A
    // character repeated or lost would stop that from being a substring of the text.
    QString plain = *snippet;
    plain.remove("【").remove("】").remove("...");
    EXPECT_TRUE(text.contains(plain)) << plain.toStdString();
}

// The cheaper rank orders rows as bm25() does: for one phrase by the same
// score without the document frequency (the same for every row), for several
// by bm25() itself.
TEST(SearchRank, OrdersAsBm25)
{
    const QTemporaryDir dir = makeTempDir();
    sync::SyncDatabase db(dir.filePath("rank.db"), sync::Schema{});
    runTask(db.initialize());
    runTask(db.execute("CREATE VIRTUAL TABLE probe USING fts5(title, body, tokenize='trigram')"));
    const QStringList words{"zephyr", "quartz", "fox", "lantern", "river", "stone", "marble", "echo"};
    quint32 state = 99;
    const auto next = [&state](quint32 range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    for (int row = 0; row < 120; ++row) {
        QString body;
        const int length = 5 + int(next(300));
        // About one word in four is cut to four letters, so "zeph" no longer matches zephyr.
        // Together with bodies of 5 to 304 words this varies both the match counts and the lengths
        // that bm25() weighs.
        for (int w = 0; w < length; ++w)
            body += words[int(next(quint32(words.size())))].left(next(4) == 0 ? 4 : 10) + " ";
        runTask(db.execute("INSERT INTO probe(title, body) VALUES (?, ?)",
                           {QStringLiteral("Episode %1 %2").arg(row).arg(words[int(next(8))]), body}));
    }
    for (const QString query : {"zephyr", "fox", "lantern", "zephyr fox", "river stone marble", "quartz episode"}) {
        const QString match = SearchRepository::escapeTrigram(query);
        // The text passed in is appended to the WHERE clause and may choose another rank function.
        // Ordering by rowid after rank settles equal scores, so the two lists can be compared
        // element by element.
        const auto ids = [&](const QString &rank) {
            QList<qint64> out;
            for (const auto &row : runTask(db.getAll("SELECT rowid AS id FROM probe WHERE probe MATCH ? " + rank +
                                                         " ORDER BY rank, rowid",
                                                     {match})))
                out << row.value("id").toLongLong();
            return out;
        };
        // With nothing appended, rank is FTS5's default, bm25().
        const QList<qint64> bm25 = ids(QString());
        // Two empty lists would compare equal and prove nothing.
        ASSERT_FALSE(bm25.isEmpty()) << query.toStdString();
        EXPECT_EQ(ids("AND rank MATCH 'bm25_order()'"), bm25) << query.toStdString();
    }
    // Several phrases: the very same values.
    const auto rows = runTask(db.getAll("SELECT bm25(probe) AS a, rank AS b FROM probe WHERE probe MATCH ? "
                                        "AND rank MATCH 'bm25_order()'",
                                        {SearchRepository::escapeTrigram("zephyr fox")}));
    // The loop below would pass without a single comparison if there were no rows.
    ASSERT_FALSE(rows.isEmpty());
    for (const auto &row : rows)
        EXPECT_EQ(row.value("a").toDouble(), row.value("b").toDouble());
    runTask(db.close());
}

} // namespace

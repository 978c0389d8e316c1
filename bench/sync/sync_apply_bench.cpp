// Applying one downloaded checkpoint of 10,000 recordings rows with 20 KB
// transcripts (full-text triggers on), beside plain SQLite inserts of the same
// rows in one transaction.
#include "app/migrations/migrator.h"
#include "app/models/local_tables.h"
#include "platform/sync/sync_database.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace {

// The fixture, the search count check and both kinds of benchmark share this number, so a change
// here scales them together.
constexpr int kRows = 10000;
// Compared with QString sizes below, which count characters; the words are plain ASCII, so 20,480
// characters are also 20,480 bytes of UTF-8.
constexpr int kTranscriptBytes = 20 * 1024;

// One index is the same recording in all four vectors. The plain inserts read ids, titles and
// transcripts, while the sync benchmark reads only the lines, which hold the same values already
// serialised.
struct Fixture {
    std::vector<QString> ids, titles, transcripts;
    std::vector<QByteArray> lines;
};

const Fixture &fixture()
{
    static const Fixture f = [] {
        Fixture out;
        static const char *words[] = {"interview", "podcast", "episode", "guest", "music", "story", "morning",
                                      "question", "answer", "listener", "studio", "microphone", "edit", "voice",
                                      "laugh", "pause", "topic", "season", "welcome", "thanks"};
        // A fixed seed gives the same texts on every run, so that results can be compared.
        QRandomGenerator rng(42);
        for (int i = 0; i < kRows; ++i) {
            QString text;
            // The last pass can start at 20,479 characters and add "microphone" and a space, which
            // makes 20,490; the 16 spare characters cover that without growing the string.
            text.reserve(kTranscriptBytes + 16);
            while (text.size() < kTranscriptBytes) {
                text += QLatin1String(words[rng.bounded(20)]);
                text += QLatin1Char(' ');
            }
            // Cuts the overshoot, so every transcript has exactly the same length; the last word
            // may be left incomplete.
            text.truncate(kTranscriptBytes);
            out.ids.push_back(QStringLiteral("rec-%1").arg(i));
            // The word follows the row number, not the generator: row 21 becomes "Episode 21
            // podcast".
            out.titles.push_back(QStringLiteral("Episode %1 %2").arg(i).arg(QLatin1String(words[i % 20])));
            out.transcripts.push_back(text);
            // The constant fields repeat the literals in plainInsert's INSERT statement. Change
            // both together, or the two benchmarks no longer store the same rows.
            const QJsonObject data{{"title", out.titles.back()},        {"owner_id", "u1"},
                                   {"status", "600"},                   {"created_at", "2026-01-01 12:00:00"},
                                   {"summary", "A conversation"},       {"transcript_text", text},
                                   {"duration", 1234.5}};
            // Compact output has no line breaks, so each row is one self-contained line for
            // Stream::send.
            out.lines.push_back(QJsonDocument(QJsonObject{{"type", "data"},
                                                          {"op", "PUT"},
                                                          {"table", "recordings"},
                                                          {"id", out.ids.back()},
                                                          {"data", data}})
                                    .toJson(QJsonDocument::Compact));
        }
        return out;
    }();
    return f;
}

// Stands in for the network: the benchmark calls open and send itself, and each call becomes a
// signal with no socket or delay behind it.
class Stream final : public corvane::sync::SyncStreamConnection {
public:
    void abort() override {}
    void open() { emit opened(); }
    void send(const QByteArray &line) { emit lineReceived(line); }
};

class Transport final : public corvane::sync::SyncTransport {
public:
    std::unique_ptr<corvane::sync::SyncStreamConnection> openStream(const corvane::sync::SyncCredentials &, qint64) override
    {
        auto s = std::make_unique<Stream>();
        // The caller of openStream takes ownership, so only a non-owning pointer is kept for the
        // benchmark to feed lines through. It must be taken before the return, which empties s.
        current = s.get();
        return s;
    }
    QCoro::Task<qint64> writeCheckpoint(const corvane::sync::SyncCredentials &) override { co_return 0; }
    // Null until openStream has run, and null again once the stream is destroyed.
    QPointer<Stream> current;
};

// Answers without suspending: empty credentials and nothing to upload, so only the download side
// has work to do.
class Connector final : public corvane::sync::SyncBackendConnector {
public:
    QCoro::Task<corvane::sync::SyncCredentials> fetchCredentials() override { co_return corvane::sync::SyncCredentials{}; }
    QCoro::Task<void> uploadData(corvane::sync::SyncDatabase &) override { co_return; }
};

// Lets the synchronous benchmark code run a coroutine to its end, turning the event loop on the
// calling thread until the result is there. A task that finishes without suspending never enters
// the loop.
template<typename T>
T wait(QCoro::Task<T> task)
{
    bool done = false;
    // A void task has no value to store, so an int takes its place and the optional stays
    // well-formed; the last branch then returns nothing.
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> result;
    auto wrapper = [&]() -> QCoro::Task<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result.emplace(0);
        } else {
            result.emplace(co_await std::move(task));
        }
        done = true;
    }();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); // sleeps until an event
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Lines in, one checkpoint applied through the sync client (parse, upsert,
// full-text triggers, checkpoint bookkeeping).
void applyCheckpoint(benchmark::State &state, bool withSearchIndex)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        // A new directory for each iteration, so the rows always go into an empty database and
        // never replace those of the previous round.
        QTemporaryDir dir;
        auto transport = std::make_shared<Transport>();
        corvane::sync::SyncDatabase db(dir.filePath("bench.db"), corvane::localTables(), corvane::Clock::system(),
                                       corvane::TimerFactory::system(), transport);
        wait(db.initialize());
        if (withSearchIndex)
            wait(corvane::migrate(db));
        // Must come before open() below: the transport has no current stream until the client has
        // asked for one.
        wait(db.connect(std::make_shared<Connector>()));
        transport->current->open();
        state.ResumeTiming();

        for (const QByteArray &line : f.lines)
            transport->current->send(line);
        // Sent after all the row lines, because it closes the set of rows that the client is to
        // apply.
        transport->current->send(R"({"type":"checkpoint","checkpoint":1})");
        // Both conditions are needed: the loop goes on while a download is running, and also while
        // no sync has been completed yet.
        while (db.currentStatus().downloading || !db.currentStatus().hasSynced)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); // sleeps until an event

        state.PauseTiming();
        if (withSearchIndex) {
            // Shows that the triggers indexed every row. A transcript holds about 2,800 words
            // drawn from 20, so "microphone" occurs some 140 times in each and the count should
            // equal kRows. The query runs with the timer paused.
            const auto row = wait(db.get("SELECT count(*) AS n FROM fts_recordings WHERE fts_recordings MATCH 'microphone'"));
            if (row.value("n").toLongLong() != kRows)
                state.SkipWithError("search index incomplete");
        }
        wait(db.close());
        state.ResumeTiming();
    }
    state.counters["rows"] = kRows;
}

// The same rows into an ordinary table in one transaction; optionally with
// the same trigram full-text table fed by a trigger, to separate the cost of
// the index from that of the sync client.
void plainInsert(benchmark::State &state, bool withSearchIndex)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        sqlite3 *db = nullptr;
        sqlite3_open(dir.filePath("plain.db").toUtf8().constData(), &db);
        // In WAL mode with NORMAL, SQLite does not sync the log to disk at every commit, only
        // around checkpoints.
        sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
        sqlite3_exec(db,
                     "CREATE TABLE recordings(id TEXT PRIMARY KEY, title TEXT, owner_id TEXT, status TEXT, "
                     "created_at TEXT, summary TEXT, transcript_text TEXT, duration REAL)",
                     nullptr, nullptr, nullptr);
        // The trigger passes on the rowid, so an index entry and its recording share one. The id
        // column is stored in the index but not searchable.
        if (withSearchIndex)
            sqlite3_exec(db,
                         "CREATE VIRTUAL TABLE fts_recordings USING fts5(id UNINDEXED, title, summary, "
                         "transcript_text, tokenize='trigram'); "
                         "CREATE TRIGGER ins AFTER INSERT ON recordings BEGIN INSERT INTO fts_recordings(rowid, id, "
                         "title, summary, transcript_text) VALUES (NEW.rowid, NEW.id, NEW.title, NEW.summary, "
                         "NEW.transcript_text); END;",
                         nullptr, nullptr, nullptr);
        state.ResumeTiming();

        // Without the explicit transaction each of the 10,000 inserts would commit on its own, and
        // commits would weigh on the result.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO recordings VALUES (?, ?, 'u1', '600', '2026-01-01 12:00:00', "
                               "'A conversation', ?, 1234.5)", -1, &stmt, nullptr);
        for (int i = 0; i < kRows; ++i) {
            // The conversion to UTF-8 is inside the timing, once per row.
            const QByteArray id = f.ids[i].toUtf8(), title = f.titles[i].toUtf8(), text = f.transcripts[i].toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the arrays may go
            // at the end of each pass.
            sqlite3_bind_text(stmt, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, title.constData(), int(title.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 3, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            sqlite3_step(stmt);
            // A stepped statement must be reset before it can be bound again. Old bindings survive
            // a reset, but all three are overwritten in the next pass.
            sqlite3_reset(stmt);
        }
        // Has to precede sqlite3_close, which refuses to close a connection that still has
        // statements.
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.counters["rows"] = kRows;
}

} // namespace

// Wall-clock time is reported because the sync client's waits sleep in the event loop, which CPU
// time would leave out. The iteration count is fixed at three, as each one needs a whole database
// set up.
BENCHMARK_CAPTURE(applyCheckpoint, with_search_index, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(applyCheckpoint, without_search_index, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(plainInsert, plain_table, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(plainInsert, plain_table_with_search_index, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv)
{
    // Must exist before the benchmarks run, since wait() and the sync loop process its events.
    QCoreApplication app(argc, argv);
    fixture(); // built once, outside the timings
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The podcast list over 10,000 podcasts: after a remote change (a row the
// sync client writes into its internal table), how long after the list's
// 250 ms throttle window closes the podcasts holder emits the new list;
// beside it, in the same run, a plain throttled watch of the same list (which
// queries when the window closes), the list statement alone and the turning
// of its rows into records on one thread; and bursts of two changes 120 ms
// apart, timed from the first change's window.
#include "bench_wait.h"

#include "app/migrations/migrator.h"
#include "app/models/local_tables.h"
#include "app/repositories/recording_repository.h"
#include "app/state/library/recording_cubit.h"
#include "app/state/sync_session.h"
#include "platform/sync/sync_database.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

using namespace corvane;
using namespace corvane::bench;

namespace {

// The session the holder is given: connected, signed in as "alice", with a database that main
// sets. The user id has to equal the owner_id of the seeded rows and the parameter of the list
// statement, or the holder and the baseline would not list the same 10,000 podcasts.
class BenchSession final : public SyncSessionHolder {
public:
    SyncSessionSnapshot snapshot() const override
    {
        return {PowerSyncStatus::connected, true, true, std::nullopt, std::nullopt, true};
    }
    void init() override {}
    std::optional<QString> getUserId() const override { return QStringLiteral("alice"); }
    std::shared_ptr<sync::SyncDatabase> database() const override { return db; }
    void close() override {}
    // Set by main before the holder is built; main's own `db` is a reference into this object, so
    // the session has to stay alive until the database is closed.
    std::shared_ptr<sync::SyncDatabase> db;
};

// The rows were written as local ones; the bench has no server to send them to.
QCoro::Task<void> dropQueuedUploads(sync::SyncDatabase &db)
{
    const QString sql = QStringLiteral("DELETE FROM ps_crud");
    auto pending = db.execute(sql);
    co_await std::move(pending);
}

// Results of the last readList call, in milliseconds. Each call overwrites both, so main reads
// them straight after waiting for it.
double g_mapMs = 0;
double g_mapByNameMs = 0;

// Runs the list statement once and turns the same rows into records twice: row by row with
// fromRow, then all together with fromRows. The caller times the whole call and subtracts the two
// mapping times to get the statement's share. `sql` is taken by value so that the coroutine keeps
// its own copy while suspended.
QCoro::Task<void> readList(sync::SyncDatabase &db, QString sql)
{
    const QVariantList params{QVariant(QStringLiteral("alice"))};
    auto pending = db.getAll(sql, params);
    const sync::Rows rows = co_await std::move(pending);
    QElapsedTimer t;
    t.start();
    QList<Recording> list;
    for (const auto &row : rows)
        list << Recording::fromRow(row);
    g_mapByNameMs = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    const QList<Recording> same = Recording::fromRows(rows);
    g_mapMs = double(t.nsecsElapsed()) / 1e6;
    // Checks that both mappings give equal lists, so their times compare the same work. It runs
    // after both times are taken and adds to neither; a difference is printed and the bench goes
    // on.
    if (same != list)
        std::printf("the two mappings differ\n");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv); // the holder's defaults reach for GUI-side services
    // Declared before the session, so it is destroyed after it: the directory is removed only once
    // the session has let go of its database.
    QTemporaryDir dir;
    auto session = std::make_unique<BenchSession>();
    session->db = std::make_shared<sync::SyncDatabase>(dir.filePath(QStringLiteral("list.db")), localTables());
    sync::SyncDatabase &db = *session->db;
    waitVoid(db.initialize());
    waitVoid(migrate(db));

    const int count = 10000;
    for (int start = 0; start < count; start += 500) {
        QList<QVariantList> rows;
        // Ids are padded to five digits, rec-00000 to rec-09999, and the rename lambdas build
        // theirs the same way. Batches are always 500 rows, so `count` has to be a multiple of
        // 500: 10,200 would insert 10,500 rows, and the waits for a list of exactly `count` would
        // not end.
        for (int i = start; i < start + 500; ++i)
            rows << QVariantList{QStringLiteral("rec-%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("alice"),
                                 QStringLiteral("Episode %1").arg(i), QStringLiteral("A summary of episode %1").arg(i),
                                 QStringLiteral("2026-01-01 00:00:%1").arg(i % 60, 2, 10, QLatin1Char('0')),
                                 QStringLiteral("600")};
        // Captures the batch by value, so the function carries its own rows into the transaction.
        // One transaction for each 500 rows makes 20 in all.
        std::function<void(sync::SqlContext &)> insert = [rows](sync::SqlContext &tx) {
            for (const auto &row : rows)
                tx.execute(QStringLiteral("INSERT INTO recordings (id, owner_id, title, summary, created_at, status) "
                                          "VALUES (?, ?, ?, ?, ?, ?)"),
                           row);
        };
        waitVoid(db.writeTransaction(insert));
    }
    waitVoid(dropQueuedUploads(db));

    // Used by both the plain watch and readList, so the baseline and the statement time measure
    // the same query. Its one parameter is the owner.
    const QString listSql = QStringLiteral(
        "SELECT id, title, owner_id, folder_id, created_at, upload_progress, last_modified, status, processing_error, "
        "summary, transcript_file_id, veskproj_file_id, working_state_file_id, named_states_file_id, "
        "arrangement_state_file_id, detector_state_file_id, duration, deleted_at FROM recordings "
        "WHERE owner_id = ? AND deleted_at IS NULL ORDER BY created_at DESC");
    // Renames one podcast as the sync client would and waits until `shown`
    // has the new title; the time past the window.
    int round = 0;
    const auto renameAndWait = [&](const std::function<QList<Recording>()> &shown) {
        // Steps through the list by 397, which shares no factor with 10,000, so no podcast comes
        // up twice in 10,000 rounds: round 1 takes rec-00397, round 26 takes rec-00322. `round`
        // goes up in the title line, so the id must be made first; the number also makes each
        // title new, so an older rename cannot end the wait.
        const QString id = QStringLiteral("rec-%1").arg(round * 397 % count, 5, 10, QLatin1Char('0'));
        const QString title = QStringLiteral("Renamed elsewhere %1").arg(round++);
        std::function<void(sync::SqlContext &)> remote = [id, title](sync::SqlContext &tx) {
            // Replaces only the title inside the row's JSON; created_at stays as it was, and with
            // it the row's sort key in the list.
            tx.execute(QStringLiteral("UPDATE ps_data__recordings SET data = json_set(data, '$.title', ?) WHERE id = ?"),
                       {title, id});
        };
        QElapsedTimer t;
        t.start();
        waitVoid(db.writeTransaction(remote));
        // Looks for the id first and lets its title decide, so a list that still has the old title
        // counts as not yet shown.
        runUntil([&] {
            for (const Recording &r : shown())
                if (r.id == id)
                    return r.title == title;
            return false;
        });
        // The clock started before the write, so the write's own time is included. With 262.4 ms
        // elapsed and a 250 ms throttle the result is 12.4 ms; a list shown before 250 ms have
        // passed gives a negative number.
        return double(t.nsecsElapsed()) / 1e6 - double(RecordingRepository::listThrottle.count());
    };

    // A burst: two podcasts renamed 120 ms apart; the time past the first
    // change's window until `shown` has both new titles.
    const auto burstAndWait = [&](const std::function<QList<Recording>()> &shown) {
        const QString first = QStringLiteral("rec-%1").arg(round * 397 % count, 5, 10, QLatin1Char('0'));
        // The offset of 211 is less than `count`, so the two ids always differ: round 20 takes
        // rec-07940 and rec-08151.
        const QString second = QStringLiteral("rec-%1").arg((round * 397 + 211) % count, 5, 10, QLatin1Char('0'));
        const QString title = QStringLiteral("Burst elsewhere %1").arg(round++);
        const auto rename = [&db, title](const QString &id) {
            std::function<void(sync::SqlContext &)> remote = [id, title](sync::SqlContext &tx) {
                tx.execute(
                    QStringLiteral("UPDATE ps_data__recordings SET data = json_set(data, '$.title', ?) WHERE id = ?"),
                    {title, id});
            };
            return db.writeTransaction(remote);
        };
        QElapsedTimer t;
        t.start();
        waitVoid(rename(first));
        // Empty until the timer fires, because the second write must not start earlier; from then
        // on it holds that write's task.
        std::optional<QCoro::Task<void>> later;
        bool secondWritten = false;
        // Captures nothing: the task and the pointer are parameters, which a coroutine keeps in
        // its own frame. The pointer leads to a local of burstAndWait, so that function must not
        // return before the mark is set.
        const auto writeThenMark = [](QCoro::Task<void> write, bool *done) -> QCoro::Task<void> {
            co_await std::move(write);
            *done = true;
        };
        // The 120 ms count from the end of the first write, while `t` has run since before it. The
        // callback uses locals by reference and fires while the event loop runs in the wait below.
        QTimer::singleShot(120, [&] { later.emplace(writeThenMark(rename(second), &secondWritten)); });
        runUntil([&] {
            // Keeps the wait going until the second write has finished, so the locals used by the
            // timer and by writeThenMark are still there when they need them.
            if (!secondWritten)
                return false;
            int renamed = 0;
            for (const Recording &r : shown())
                if ((r.id == first || r.id == second) && r.title == title)
                    ++renamed;
            return renamed == 2;
        });
        return double(t.nsecsElapsed()) / 1e6 - double(RecordingRepository::listThrottle.count());
    };

    // Baseline: a plain throttled watch of the same list, which queries when the window closes.
    std::vector<double> plainAfterWindow, afterWindow, statement, mapping, mappingByName, plainBurst, burst;
    {
        // Lives only in this block, so it is gone before the holder is built and the two are
        // measured one after the other.
        auto plain = makeLiveQuery<QList<Recording>>(
            db.watch(listSql, {QStringLiteral("alice")}, RecordingRepository::listThrottle), [](const sync::Rows &rows) {
                QList<Recording> out;
                for (const auto &row : rows)
                    out << Recording::fromRow(row);
                return out;
            });
        // latest() is tested before it is read because there is no list until the first query
        // ends. Once this wait is over, the measured rounds can read it without the test.
        runUntil([&] { return plain->latest() && plain->latest()->size() == count; });
        for (int i = 0; i < 20; ++i)
            plainAfterWindow.push_back(renameAndWait([&] { return *plain->latest(); }));
        for (int i = 0; i < 20; ++i)
            plainBurst.push_back(burstAndWait([&] { return *plain->latest(); }));
    }

    RecordingCubit cubit(*session, session->db);
    // Waits for the holder's first full list, so that its initial load is not counted in the first
    // rename.
    runUntil([&] { return cubit.state().watchedPodcasts.size() == count; });
    for (int i = 0; i < 20; ++i) {
        afterWindow.push_back(renameAndWait([&] { return cubit.state().watchedPodcasts; }));
        QElapsedTimer s;
        s.start();
        waitVoid(readList(db, listSql));
        // What is left of the whole call without the two mappings: 60 ms in all, with 15 ms and 20
        // ms of mapping, leaves 25 ms for the statement.
        statement.push_back(double(s.nsecsElapsed()) / 1e6 - g_mapMs - g_mapByNameMs);
        mapping.push_back(g_mapMs);
        mappingByName.push_back(g_mapByNameMs);
    }
    for (int i = 0; i < 20; ++i)
        burst.push_back(burstAndWait([&] { return cubit.state().watchedPodcasts; }));
    const auto a = percentiles(afterWindow);
    const auto s = percentiles(statement);
    const auto b = percentiles(plainAfterWindow);
    std::printf("%d podcasts, 20 remote renames each\n", count);
    std::printf("podcasts holder, after the 250 ms window   : p50 %.1f ms, p95 %.1f ms, max %.1f ms (goal <= 50 ms)\n",
                a.p50, a.p95, a.max);
    std::printf("baseline, plain watch, after the window    : p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", b.p50, b.p95,
                b.max);
    std::printf("list statement alone                       : p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", s.p50, s.p95,
                s.max);
    const auto u = percentiles(burst);
    const auto pu = percentiles(plainBurst);
    std::printf("bursts (two changes 120 ms apart), 20 each:\n");
    std::printf("podcasts holder, after the first window     : p50 %.1f ms, p95 %.1f ms, max %.1f ms (goal <= 50 ms)\n",
                u.p50, u.p95, u.max);
    std::printf("baseline, plain watch, after the first window: p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", pu.p50,
                pu.p95, pu.max);
    const auto m = percentiles(mapping);
    std::printf("rows to podcasts alone, one thread         : p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", m.p50, m.p95,
                m.max);
    const auto n = percentiles(mappingByName);
    std::printf("the same, each column looked up by name    : p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", n.p50, n.p95,
                n.max);
    // The holder is closed first because it works on this database.
    cubit.close();
    waitVoid(db.close());
    return 0;
}

#pragma once

// A throttled live query that does its work while the throttle window is
// open. A change to a table it reads opens the window and starts the query
// (and the turning of its rows into the value, on a worker thread) at once;
// when the window closes the value is emitted, so a large list arrives right
// at the end of the window instead of one query's time later. A change that
// lands after the query started makes that value stale: while the window is
// open the query runs again at once (a burst of changes is ready when the
// window closes too); after it closes, the query runs again then and its value
// is emitted whenever it is done.
// Like a plain watch it emits at once when made, and at most once per window.

#include "app/repositories/live_query.h"
#include "corvane/clock.h"
#include "corvane/live_guard.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace corvane {

// Result is the form the rows are read in: sync::Rows, or sync::RowTable
// (by position) for long lists.
template<typename T, typename Result = sync::Rows>
class PrefetchedQuery final : public QObject {
public:
    // Turns the rows into the value; runs on a worker thread.
    using Map = std::function<T(const Result &)>;

    static std::unique_ptr<LiveQuery<T>> create(sync::SyncDatabase &db, QString sql, QVariantList params,
                                                std::chrono::milliseconds window, Map map)
    {
        auto query = std::make_unique<LiveQuery<T>>(typename LiveQuery<T>::Fed{});
        query->adoptSource(std::unique_ptr<QObject>(
            new PrefetchedQuery(db, std::move(sql), std::move(params), window, std::move(map), *query)));
        return query;
    }

private:
    PrefetchedQuery(sync::SyncDatabase &db, QString sql, QVariantList params, std::chrono::milliseconds window,
                    Map map, LiveQuery<T> &sink)
        : m_db(&db), m_sql(std::move(sql)), m_params(std::move(params)), m_window(window), m_map(std::move(map)),
          m_sink(sink)
    {
        QObject::connect(&db, &sync::SyncDatabase::tablesChanged, this,
                         [this](const QSet<QString> &tables) { onTablesChanged(tables); });
        // Started at once, so the worker reads while the maker goes on (the
        // screen built around the list, its first paint); the first value is
        // emitted no earlier than the next turn of the event loop, so
        // listeners can be attached first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_listened = true;
                if (std::optional<Outcome> first = std::exchange(m_first, std::nullopt))
                    deliverFirst(std::move(*first));
            },
            Qt::QueuedConnection);
        startRun();
    }

    struct Outcome {
        quint64 serial = 0;      // changes seen when the run started
        bool afterClose = false; // started after the window closed
        std::optional<T> value;
        QString error;
    };

    void onTablesChanged(const QSet<QString> &tables)
    {
        if (!m_tablesKnown) {
            m_early.unite(tables); // looked at once the first run knows its tables
            return;
        }
        if (!m_tables.intersects(tables))
            return;
        ++m_serial;
        if (windowOpen() && !m_running) {
            // Another change inside the open window (a burst): the value is
            // made again now, so it is ready when the window closes.
            startRun();
            return;
        }
        openWindow();
    }

    bool windowOpen() const { return !m_due && m_windowTimer && m_windowTimer->isActive(); }

    void openWindow()
    {
        if (m_due || (m_windowTimer && m_windowTimer->isActive()) || !m_db)
            return;
        m_windowTimer = m_db->timers().singleShot(m_window, [this] {
            m_due = true;
            tryDeliver();
        });
        if (!m_running)
            startRun();
    }

    void tryDeliver()
    {
        if (!m_due || m_running)
            return; // the run in flight delivers when it ends
        if (m_held && (m_held->serial == m_serial || m_held->afterClose)) {
            Outcome out = std::move(*m_held);
            m_held.reset();
            m_due = false;
            const LiveGuard guard(this);
            emitOutcome(out); // a listener may drop the query
            if (guard && out.serial != m_serial)
                openWindow(); // changed again while the last run was going
            return;
        }
        startRun();
    }

    void emitOutcome(const Outcome &out)
    {
        if (out.value)
            m_sink.push(*out.value);
        else
            m_sink.fail(out.error);
    }

    void startRun() { run(LiveGuard(this)); }

    void deliverFirst(Outcome out)
    {
        const LiveGuard guard(this);
        emitOutcome(out); // a listener may drop the query
        if (guard && m_tablesKnown && m_tables.intersects(std::exchange(m_early, {}))) {
            ++m_serial;
            openWindow();
        }
    }

    static QCoro::Task<std::pair<QSet<QString>, Result>> query(sync::SyncDatabase &db, const QString &sql,
                                                               const QVariantList &params, bool withTables)
    {
        if constexpr (std::is_same_v<Result, sync::RowTable>)
            return db.runWatchTable(sql, params, withTables);
        else
            return db.runWatchQuery(sql, params, withTables);
    }

    static QCoro::Task<void> run(LiveGuard<PrefetchedQuery> self)
    {
        self->m_running = true;
        Outcome out;
        out.serial = self->m_serial;
        out.afterClose = self->m_due;
        const bool withTables = !self->m_tablesKnown;
        QSet<QString> tables;
        try {
            if (!self->m_db)
                throw std::runtime_error("Database closed");
            auto task = query(*self->m_db, self->m_sql, self->m_params, withTables);
            auto result = co_await std::move(task);
            if (!self)
                co_return;
            tables = std::move(result.first);
            auto map = self->m_map;
            auto mapping = QtConcurrent::run([map, rows = std::move(result.second)] { return map(rows); });
            T value = co_await std::move(mapping);
            if (!self)
                co_return;
            out.value.emplace(std::move(value));
        } catch (const std::exception &e) {
            if (!self)
                co_return;
            out.error = QString::fromUtf8(e.what());
        }
        self->m_running = false;
        if (withTables) {
            // The first result goes out at once.
            if (out.value) {
                self->m_tables = tables;
                self->m_tablesKnown = true;
            }
            if (self->m_listened)
                self->deliverFirst(std::move(out));
            else
                self->m_first = std::move(out); // emitted once the turn that made the query is over
            co_return;
        }
        self->m_held = std::move(out);
        if (self->m_held->serial != self->m_serial && self->windowOpen()) {
            self->startRun(); // changed while this run went: made again before the window closes
            co_return;
        }
        self->tryDeliver();
    }

    QPointer<sync::SyncDatabase> m_db;
    QString m_sql;
    QVariantList m_params;
    std::chrono::milliseconds m_window;
    Map m_map;
    LiveQuery<T> &m_sink;

    QSet<QString> m_tables;
    QSet<QString> m_early;
    bool m_tablesKnown = false;
    quint64 m_serial = 0;
    bool m_running = false;
    bool m_due = false;
    std::optional<Outcome> m_held;
    bool m_listened = false;        // the turn that made the query is over
    std::optional<Outcome> m_first; // the first outcome, back before it was
    std::unique_ptr<Timer> m_windowTimer;
};

} // namespace corvane

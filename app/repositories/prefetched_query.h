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
//
// The queries made over one database with the same SQL, parameters and map (a
// plain function of the rows) share their first read and its value until a
// table of the database changes: a holder that makes its list anew on every
// sync state does not queue the same read on the database's one worker again
// and again while the states of a start-up come one after another.

#include "app/repositories/live_query.h"
#include "corvane/clock.h"
#include "corvane/live_guard.h"

#include <QHash>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane {

namespace prefetched_query_detail {

// Reads the rows and makes `value` of them with `map` on the thread pool,
// handed there by the database's worker; answers the tables read.
template<typename T, typename Result>
QCoro::Task<QSet<QString>> readAndMap(sync::SyncDatabase &db, const QString &sql, const QVariantList &params,
                                      bool withTables, std::function<T(const Result &)> map,
                                      std::shared_ptr<std::optional<T>> value)
{
    std::function<void(Result &&)> consume = [map = std::move(map), value](Result &&rows) { value->emplace(map(rows)); };
    if constexpr (std::is_same_v<Result, sync::RowTable>)
        return db.runWatchTable(sql, params, withTables, std::move(consume));
    else
        return db.runWatchQuery(sql, params, withTables, std::move(consume));
}

} // namespace prefetched_query_detail

// The first read of a query and the value made of it, for every query made
// with the same key until any table of the database changes. It runs the read
// itself, so a query dropped and made again at once still finds it. It
// belongs to the database and goes with it; once a table has changed it is no
// longer found and goes as soon as its read is over.
template<typename T, typename Result>
class SharedFirstRead final : public QObject {
public:
    struct Outcome {
        std::optional<T> value; // none when the read or the map failed
        QSet<QString> tables;
    };

    // The share of `key` still valid, or null.
    static SharedFirstRead *find(const QString &key)
    {
        const QPointer<SharedFirstRead> found = registry().value(key);
        return found && !found->m_expired ? found.data() : nullptr;
    }
    // A new share of `key` whose read starts now.
    static SharedFirstRead *open(sync::SyncDatabase &db, const QString &key, const QString &sql,
                                 const QVariantList &params, std::function<T(const Result &)> map)
    {
        auto *share = new SharedFirstRead(db, key);
        registry().insert(key, share);
        run(LiveGuard(share), QPointer<sync::SyncDatabase>(&db), sql, params, std::move(map));
        return share;
    }

    bool done() const { return m_outcome.has_value(); }
    const Outcome &outcome() const { return *m_outcome; }
    // `then` runs with the outcome once the read is over, while `context` lives.
    void wait(QObject *context, std::function<void(const Outcome &)> then)
    {
        m_waiting.push_back({QPointer<QObject>(context), std::move(then)});
    }

private:
    SharedFirstRead(sync::SyncDatabase &db, QString key) : QObject(&db), m_key(std::move(key))
    {
        QObject::connect(&db, &sync::SyncDatabase::tablesChanged, this, [this] { expire(); });
    }
    ~SharedFirstRead() override
    {
        if (registry().value(m_key) == this)
            registry().remove(m_key);
    }

    static QCoro::Task<void> run(LiveGuard<SharedFirstRead> self, QPointer<sync::SyncDatabase> db, QString sql,
                                 QVariantList params, std::function<T(const Result &)> map)
    {
        Outcome out;
        try {
            if (!db)
                throw std::runtime_error("Database closed");
            auto value = std::make_shared<std::optional<T>>();
            auto task = prefetched_query_detail::readAndMap<T, Result>(*db, sql, params, true, map, value);
            QSet<QString> tables = co_await std::move(task);
            if (!self)
                co_return;
            out.tables = std::move(tables);
            out.value = std::move(*value);
        } catch (const std::exception &) {
            // The waiting queries read for themselves and report what that gives.
        }
        if (self)
            self->finish(std::move(out));
    }

    void finish(Outcome outcome)
    {
        if (!outcome.value)
            expire(); // a later query reads for itself
        m_outcome = std::move(outcome);
        const LiveGuard guard(this);
        for (auto &[context, then] : std::exchange(m_waiting, {}))
            if (context && guard)
                then(*m_outcome);
        if (guard && m_expired)
            deleteLater();
    }

    void expire()
    {
        if (std::exchange(m_expired, true))
            return;
        if (registry().value(m_key) == this)
            registry().remove(m_key);
        if (done())
            deleteLater();
    }

    static QHash<QString, QPointer<SharedFirstRead>> &registry()
    {
        // The owner's thread only; never destroyed, so a share that outlives
        // the statics at exit still finds it.
        static auto *shares = new QHash<QString, QPointer<SharedFirstRead>>;
        return *shares;
    }

    QString m_key;
    bool m_expired = false;
    std::optional<Outcome> m_outcome;
    std::vector<std::pair<QPointer<QObject>, std::function<void(const Outcome &)>>> m_waiting;
};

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
    struct Outcome {
        quint64 serial = 0;      // changes seen when the run started
        bool afterClose = false; // started after the window closed
        std::optional<T> value;
        QString error;
    };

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
        startFirstRun();
    }

    using Share = SharedFirstRead<T, Result>;
    using MapFunction = T (*)(const Result &);

    // The key of the reads that give the same value; none unless the map is
    // a plain function.
    QString shareKey() const
    {
        const MapFunction *fn = m_map.template target<MapFunction>();
        if (!fn || !*fn || !m_db)
            return {};
        QString key = QString::number(quintptr(m_db.data()), 16) + QLatin1Char(':')
            + QString::number(quintptr(reinterpret_cast<const void *>(*fn)), 16) + QLatin1Char(':') + m_sql;
        for (const QVariant &param : m_params)
            key += QLatin1Char('\x1f') + QString::number(param.typeId()) + QLatin1Char(':') + param.toString();
        return key;
    }

    void startFirstRun()
    {
        const QString key = shareKey();
        if (key.isEmpty()) {
            startRun();
            return;
        }
        Share *share = Share::find(key);
        if (!share)
            share = Share::open(*m_db, key, m_sql, m_params, m_map);
        if (share->done()) {
            finishFirst(fromShare(share->outcome()));
            return;
        }
        m_running = true;
        share->wait(this, [this](const typename Share::Outcome &outcome) {
            m_running = false;
            if (outcome.value)
                finishFirst(fromShare(outcome));
            else
                startRun(); // that read failed: this query reads for itself
        });
    }

    std::pair<Outcome, QSet<QString>> fromShare(const typename Share::Outcome &shared) const
    {
        Outcome out;
        out.serial = m_serial;
        out.value = shared.value;
        return {std::move(out), shared.tables};
    }

    // The end of the first read: its tables are known and its value goes out
    // at once (after the turn that made the query).
    void finishFirst(std::pair<Outcome, QSet<QString>> first)
    {
        auto &[out, tables] = first;
        if (out.value) {
            m_tables = std::move(tables);
            m_tablesKnown = true;
        }
        if (m_listened)
            deliverFirst(std::move(out));
        else
            m_first = std::move(out); // emitted once the turn that made the query is over
    }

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
            auto value = std::make_shared<std::optional<T>>();
            auto task = prefetched_query_detail::readAndMap<T, Result>(*self->m_db, self->m_sql, self->m_params,
                                                                       withTables, self->m_map, value);
            QSet<QString> read = co_await std::move(task);
            if (!self)
                co_return;
            tables = std::move(read);
            out.value = std::move(*value);
        } catch (const std::exception &e) {
            if (!self)
                co_return;
            out.error = QString::fromUtf8(e.what());
        }
        self->m_running = false;
        if (withTables) {
            self->finishFirst({std::move(out), std::move(tables)});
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

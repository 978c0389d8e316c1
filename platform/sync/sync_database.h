#pragma once

#include "corvane/clock.h"
#include "corvane/live_guard.h"
#include "platform/platform_export.h"
#include "platform/sync/schema.h"
#include "platform/sync/sql_context.h"
#include "platform/sync/sync_transport.h"
#include "platform/sync/sync_types.h"

#include <QObject>
#include <QSet>
#include <QThreadPool>

#include <functional>
#include <type_traits>

#include <chrono>
#include <memory>
#include <vector>

namespace corvane::sync {

class DatabaseCore;
struct DownloadBatch;
class QueryWatch;

// The offline-first database: a local SQLite file with the declared schema,
// a queue of local changes awaiting upload (ps_crud) and a download stream
// from the sync service. All SQL runs on one worker thread over one
// connection; results come back on the thread that owns this object.
// Besides SQLite's own, the connection offers two full-text functions:
// match_instances(table, column), where the phrases of a row's match occur in
// that column (see decodeMatchInstances in the search snippets), and the rank
// bm25_order(table), which orders rows as bm25() does at less cost
// ("... AND rank MATCH 'bm25_order()' ORDER BY rank").
class CORVANE_PLATFORM_EXPORT SyncDatabase final : public QObject {
    Q_OBJECT
public:
    SyncDatabase(QString path, Schema schema, Clock &clock = Clock::system(),
                 TimerFactory &timers = TimerFactory::system(), std::shared_ptr<SyncTransport> transport = {},
                 QObject *parent = nullptr);
    ~SyncDatabase() override;

    const QString &path() const { return m_path; }
    const Schema &schema() const { return m_schema; }

    // Opens the file and lays out the schema. Safe to call again.
    QCoro::Task<void> initialize();
    // Disconnects and closes the connection.
    QCoro::Task<void> close();

    // Runs fn on the worker inside one write transaction; it is rolled back
    // when fn throws, and the exception reaches the caller.
    QCoro::Task<void> writeTransaction(std::function<void(SqlContext &)> fn);
    // One statement in its own write transaction.
    QCoro::Task<Rows> execute(QString sql, QVariantList params = {});
    QCoro::Task<Rows> getAll(QString sql, QVariantList params = {});
    // The first row; throws SyncError when there is none.
    QCoro::Task<Row> get(QString sql, QVariantList params = {});
    QCoro::Task<std::optional<Row>> getOptional(QString sql, QVariantList params = {});

    // The same with the parameters listed one by one: execute(sql, a, b).
    // Handy inside co_await, where GCC 12 rejects a braced parameter list.
    template<typename... Args>
        requires(sizeof...(Args) > 0 && !(sizeof...(Args) == 1 && (std::is_same_v<std::decay_t<Args>, QVariantList> && ...)))
    QCoro::Task<Rows> execute(const QString &sql, Args &&...args)
    {
        return execute(sql, QVariantList{QVariant(std::forward<Args>(args))...});
    }
    template<typename... Args>
        requires(sizeof...(Args) > 0 && !(sizeof...(Args) == 1 && (std::is_same_v<std::decay_t<Args>, QVariantList> && ...)))
    QCoro::Task<Rows> getAll(const QString &sql, Args &&...args)
    {
        return getAll(sql, QVariantList{QVariant(std::forward<Args>(args))...});
    }
    template<typename... Args>
        requires(sizeof...(Args) > 0 && !(sizeof...(Args) == 1 && (std::is_same_v<std::decay_t<Args>, QVariantList> && ...)))
    QCoro::Task<Row> get(const QString &sql, Args &&...args)
    {
        return get(sql, QVariantList{QVariant(std::forward<Args>(args))...});
    }
    template<typename... Args>
        requires(sizeof...(Args) > 0 && !(sizeof...(Args) == 1 && (std::is_same_v<std::decay_t<Args>, QVariantList> && ...)))
    QCoro::Task<std::optional<Row>> getOptional(const QString &sql, Args &&...args)
    {
        return getOptional(sql, QVariantList{QVariant(std::forward<Args>(args))...});
    }

    // A live query: emits its rows at once and again, at most once per
    // throttle, after a committed change to any table it reads.
    std::unique_ptr<QueryWatch> watch(const QString &sql, const QVariantList &params = {},
                                      std::chrono::milliseconds throttle = std::chrono::milliseconds(30));

    // The oldest queued local transaction, or none.
    QCoro::Task<std::optional<CrudTransaction>> getNextCrudTransaction();

    SyncStatus currentStatus() const { return m_status; }
    bool connected() const { return m_status.connected; }

    // Opens (or reopens) the download stream and starts uploading queued
    // changes through the connector. Throws when credentials cannot be had.
    QCoro::Task<void> connect(std::shared_ptr<SyncBackendConnector> connector);
    QCoro::Task<void> disconnect();
    // Disconnects and deletes every row (local-only tables included), the
    // upload queue and the sync position.
    QCoro::Task<void> disconnectAndClear();

    TimerFactory &timers() const { return m_timers; }
    // Whether SQL handed to the worker has not come back yet: queued, running,
    // or done with its result still on its way to this thread.
    bool workerBusy() const { return m_workerJobs > 0; }

    // Background work (the file queues' watches and transfer passes) can be
    // held back while the screen's first queries run: it starts once released.
    void holdBackgroundWork() { m_backgroundHeld = true; }
    void releaseBackgroundWork();
    bool backgroundWorkHeld() const { return m_backgroundHeld; }

    // Worker-side helpers for the watch machinery.
    QCoro::Task<std::pair<QSet<QString>, Rows>> runWatchQuery(QString sql, QVariantList params, bool withTables);
    // The same with the rows read by position.
    QCoro::Task<std::pair<QSet<QString>, RowTable>> runWatchTable(QString sql, QVariantList params, bool withTables);
    // The same, with the rows handed to `consume` on the global thread pool,
    // started by the worker as soon as it has read them: what they are made
    // into does not wait for this object's thread, which may be busy
    // drawing. Ends once `consume` has run (its exception is the task's),
    // with the tables the statement reads (when asked).
    QCoro::Task<QSet<QString>> runWatchQuery(QString sql, QVariantList params, bool withTables,
                                             std::function<void(Rows &&)> consume);
    QCoro::Task<QSet<QString>> runWatchTable(QString sql, QVariantList params, bool withTables,
                                             std::function<void(RowTable &&)> consume);

signals:
    void statusChanged(const corvane::sync::SyncStatus &status);
    // Public names of the tables changed by a committed transaction.
    void tablesChanged(const QSet<QString> &tables);
    void backgroundWorkReleased();

private:
    // Where a job joins the worker's queue: behind every job handed over
    // before it, or ahead of those still waiting (never of the one running).
    enum class WorkerTurn { inOrder, ahead };
    struct PositionWrite;
    // Runs fn on the worker; `then`, when given, runs on fn's value on the
    // global thread pool straight after, before the owner's thread sees it.
    template<typename T>
    using WorkerValue = std::conditional_t<std::is_void_v<T>, int, T>;
    template<typename T>
    QCoro::Task<T> onWorker(const std::function<T(DatabaseCore &)> &fn, WorkerTurn turn = WorkerTurn::inOrder,
                            std::function<void(WorkerValue<T> &)> then = {});
    template<typename R>
    QCoro::Task<std::pair<QSet<QString>, R>> readWatched(QString sql, QVariantList params, bool withTables,
                                                         std::function<void(R &&)> consume = {});
    static QCoro::Task<void> removeCrud(LiveGuard<SyncDatabase> self, qint64 lastClientId);
    void setStatus(SyncStatus status);
    void noteChanges(const QSet<QString> &tables);

    QCoro::Task<void> openStream(quint64 generation);
    void closeStream();
    void onStreamLine(quint64 generation, const QByteArray &line);
    void onStreamClosed(quint64 generation, const QString &error);
    void scheduleReconnect(quint64 generation);
    void restartKeepalive(quint64 generation);
    QCoro::Task<void> applyPending(quint64 generation);
    QCoro::Task<void> uploadLoop(quint64 generation);
    void scheduleUploadRetry(quint64 generation);

    QString m_path;
    Schema m_schema;
    Clock &m_clock;
    TimerFactory &m_timers;
    std::shared_ptr<SyncTransport> m_transport;
    QThreadPool m_pool;
    int m_workerJobs = 0; // read and written on the owner's thread only
    // Jobs handed to the worker that may move the sync position (applying
    // downloads, clearing): while any is out, reading the position keeps
    // its turn. Owner's thread only.
    int m_positionWrites = 0;
    std::unique_ptr<DatabaseCore> m_core;
    bool m_initialized = false;
    SyncStatus m_status;

    std::shared_ptr<SyncBackendConnector> m_connector;
    std::optional<SyncCredentials> m_credentials;
    quint64 m_generation = 0;
    std::unique_ptr<SyncStreamConnection> m_stream;
    std::unique_ptr<DownloadBatch> m_batch;
    std::vector<DownloadBatch> m_pending;
    quint64 m_pendingEpoch = 0; // bumped whenever m_pending is dropped
    qint64 m_highestReceived = 0;
    qint64 m_writeTarget = 0;
    bool m_applying = false;
    bool m_uploading = false;
    bool m_uploadAgain = false;
    int m_reconnectAttempt = 0;
    std::unique_ptr<Timer> m_reconnectTimer;
    std::unique_ptr<Timer> m_keepaliveTimer;
    std::unique_ptr<Timer> m_uploadRetryTimer;
    bool m_backgroundHeld = false;
};

// A live query started by SyncDatabase::watch. Destroying it stops it; so
// does destroying the database.
class CORVANE_PLATFORM_EXPORT QueryWatch final : public QObject {
    Q_OBJECT
public:
    QueryWatch(SyncDatabase &db, QString sql, QVariantList params, std::chrono::milliseconds throttle);
    ~QueryWatch() override;

    // Public names of the tables the query reads (known after the first result).
    const QSet<QString> &tables() const { return m_tables; }

signals:
    void results(const corvane::sync::Rows &rows);
    void failed(const QString &error);

private:
    void onTablesChanged(const QSet<QString> &tables);
    static QCoro::Task<void> run(LiveGuard<QueryWatch> self);
    // Emits now, or once the turn that made the watch is over.
    void emitOutcome(std::function<void()> emitIt);

    QPointer<SyncDatabase> m_db; // a watch may outlive its database; it then stops
    QString m_sql;
    QVariantList m_params;
    std::chrono::milliseconds m_throttle;
    QSet<QString> m_tables;
    QSet<QString> m_earlyChanges;
    bool m_tablesKnown = false;
    bool m_running = false;
    bool m_dirty = false;
    bool m_listened = false;          // the turn that made the watch is over
    std::function<void()> m_held;     // an outcome that came back before it was
    std::unique_ptr<Timer> m_timer;
};

} // namespace corvane::sync

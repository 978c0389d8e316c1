/*
 * Keeps a local database in step with a server and runs queries on it. Database work goes to one
 * worker thread: coroutines queue a job, await its outcome and then announce the tables it
 * committed. Stream lines collect into batches that a checkpoint line completes, and applyPending
 * stores them while no upload is under way; uploadLoop drains ps_crud through the connector and
 * then sets the checkpoint that downloads must reach. m_generation ties callbacks and resumed
 * coroutines to one connection, so that stale ones drop out. QueryWatch reruns its query when a
 * table it reads has changed.
 */
#include "platform/sync/sync_database.h"

#include "corvane/live_guard.h"
#include "platform/sync/database_core.h"
#include "platform/sync/sql_worker_name.h"

#include <QCoroFuture>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>
#include <QtConcurrent/qtconcurrenttask.h>

#include <algorithm>

#include <pthread.h>

Q_LOGGING_CATEGORY(lcSync, "corvane.sync")

namespace corvane::sync {

namespace {

// The longest silence allowed on an open stream; opening it and each line received start the count
// again.
constexpr auto kKeepaliveTimeout = std::chrono::seconds(45);
constexpr auto kUploadRetry = std::chrono::seconds(5);
constexpr int kMaxReconnectSeconds = 30;

// The worker carries its own name in debuggers, `top -H` and /proc, so that
// it can be told from the pool threads that run other work.
void nameSqlWorkerThread()
{
    // Kept per thread, so the name is set once by the worker's first job and later jobs skip the
    // system call.
    thread_local bool named = false;
    if (!named) {
        pthread_setname_np(pthread_self(), kSqlWorkerThreadName);
        named = true;
    }
}

} // namespace

// Counts a job that may move the sync position, from before it is handed to
// the worker until its result is back.
struct SyncDatabase::PositionWrite {
    // The coroutine frame holding this object can outlive the database, so the count is only
    // lowered while the database still exists.
    QPointer<SyncDatabase> db;
    explicit PositionWrite(SyncDatabase *d) : db(d) { ++d->m_positionWrites; }
    ~PositionWrite()
    {
        if (db)
            --db->m_positionWrites;
    }
    Q_DISABLE_COPY_MOVE(PositionWrite)
};

SyncDatabase::SyncDatabase(QString path, Schema schema, Clock &clock, TimerFactory &timers,
                           std::shared_ptr<SyncTransport> transport, QObject *parent)
    : QObject(parent),
      m_path(std::move(path)),
      m_schema(std::move(schema)),
      m_clock(clock),
      m_timers(timers),
      m_transport(transport ? std::move(transport) : std::make_shared<HttpSyncTransport>()),
      m_core(std::make_unique<DatabaseCore>())
{
    // One worker thread that never expires: the connection is only ever used there.
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
}

SyncDatabase::~SyncDatabase()
{
    // The new generation turns pending callbacks away first. Then the pool must drain before the
    // core is closed, because queued jobs hold a plain pointer to it.
    m_generation++;
    m_connector.reset();
    closeStream();
    m_pool.waitForDone();
    m_core->close();
}

// Callers pass a named function: GCC 12 mishandles temporaries that live
// across a co_await, so none are created inside one.
template<typename T>
QCoro::Task<T> SyncDatabase::onWorker(const std::function<T(DatabaseCore &)> &fn, WorkerTurn turn,
                                      std::function<void(WorkerValue<T> &)> then)
{
    using Value = WorkerValue<T>;
    // The exception travels as a value beside the changes, so that a job that failed can still
    // report the tables it had committed before.
    struct Outcome {
        std::optional<Value> value;
        std::exception_ptr error;
        QSet<QString> changes;
    };
    // The job gets the core rather than `this`: it never touches the object's members from the
    // worker thread, and the destructor waits for the pool before the core goes.
    DatabaseCore *core = m_core.get();
    const LiveGuard guard(this);
    // Counted from here until this frame ends, however it ends.
    struct Counted {
        QPointer<SyncDatabase> db;
        explicit Counted(SyncDatabase *d) : db(d) { ++d->m_workerJobs; }
        ~Counted()
        {
            if (db)
                --db->m_workerJobs;
        }
    } counted(this);
    auto work = [core, fn]() {
        nameSqlWorkerThread();
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<T>) {
                fn(*core);
                // A void job has no result to store; the 0 only marks the value as present, so
                // that `then` can dereference it.
                outcome.value.emplace(0);
            } else {
                outcome.value.emplace(fn(*core));
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // Taken on the worker right after the job, on success and failure alike, so that the next
        // job's changes cannot mix with these.
        outcome.changes = core->takeCommittedChanges();
        return outcome;
    };
    // The pool runs a job of higher priority before the waiting ones, and
    // jobs of one priority in the order they came.
    QFuture<Outcome> future = turn == WorkerTurn::ahead
                                  ? QtConcurrent::task(std::move(work)).onThreadPool(m_pool).withPriority(1).spawn()
                                  : QtConcurrent::run(&m_pool, std::move(work));
    // Launch::Async runs `then` on Qt's global pool, not on m_pool: the worker is free for its
    // next query while a large result is being consumed. An exception from `then` reaches the
    // caller like one from the job itself.
    if (then)
        future = future.then(QtFuture::Launch::Async, [then = std::move(then)](Outcome outcome) {
            if (!outcome.error) {
                try {
                    then(*outcome.value);
                } catch (...) {
                    outcome.error = std::current_exception();
                }
            }
            return outcome;
        });
    Outcome outcome = co_await future;
    // The database was destroyed while the job ran; no member may be touched, so not even the
    // changes are announced.
    if (!guard)
        throw DatabaseClosed();
    // Announced before the error is rethrown and before the caller gets its result, so listeners
    // of tablesChanged hear of the commit first.
    noteChanges(outcome.changes);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome.value);
}

void SyncDatabase::noteChanges(const QSet<QString> &tables)
{
    if (tables.isEmpty())
        return;
    emit tablesChanged(tables);
    // ps_crud is the queue of local changes to upload, so a commit that touches it starts an
    // upload pass; if one is running, the call only asks it to look again.
    if (tables.contains(QStringLiteral("ps_crud")) && m_connector)
        uploadLoop(m_generation);
}

void SyncDatabase::releaseBackgroundWork()
{
    // Lets only the first call through; later ones find the flag already false and do nothing.
    if (!std::exchange(m_backgroundHeld, false))
        return;
    emit backgroundWorkReleased();
    // The process may end without closing the database (its last close
    // would empty the log), and every open replays whatever the log still
    // holds, on the way to the first screen: after the first sync of a
    // thousand podcasts, all of it (1.4 MB, the file itself one page), a
    // millisecond or two of each open and a slower first read of the list.
    // Emptied here, with the first screen up, in its turn behind the work
    // already queued.
    if (m_initialized) {
        // Put on the pool directly instead of through onWorker, since nobody awaits the outcome.
        // The plain core pointer holds because the destructor waits for the pool.
        DatabaseCore *core = m_core.get();
        m_pool.start([core] {
            nameSqlWorkerThread();
            core->checkpoint();
        });
    }
}

void SyncDatabase::setStatus(SyncStatus status)
{
    // Callers copy the status, change a few fields and set it back; an equal one is dropped here,
    // so statusChanged means a real difference.
    if (status == m_status)
        return;
    m_status = std::move(status);
    emit statusChanged(m_status);
}

QCoro::Task<void> SyncDatabase::initialize()
{
    // The query and connect methods await this first, so the database opens on first use and later
    // calls return at once.
    if (m_initialized)
        co_return;
    const QString path = m_path;
    const Schema schema = m_schema;
    const std::function<bool(DatabaseCore &)> job = [path, schema](DatabaseCore &core) {
        core.open(path, schema);
        return core.hasSynced();
    };
    const bool synced = co_await onWorker<bool>(job);
    m_initialized = true;
    // Copied after the await, not before, so that status changes made while the file was opening
    // are kept.
    SyncStatus status = m_status;
    status.hasSynced = synced;
    setStatus(status);
}

QCoro::Task<void> SyncDatabase::close()
{
    // Ends the connection first, so that its timers and stream queue no new work behind the
    // closing job.
    co_await disconnect();
    const std::function<void(DatabaseCore &)> job = [](DatabaseCore &core) { core.close(); };
    co_await onWorker<void>(job);
    // The next query then opens the file again through initialize().
    m_initialized = false;
}

QCoro::Task<void> SyncDatabase::writeTransaction(std::function<void(SqlContext &)> fn)
{
    co_await initialize();
    const std::function<void(DatabaseCore &)> job = [fn = std::move(fn)](DatabaseCore &core) {
        core.writeTransaction(fn);
    };
    co_await onWorker<void>(job);
}

QCoro::Task<Rows> SyncDatabase::execute(QString sql, QVariantList params)
{
    co_await initialize();
    const std::function<Rows(DatabaseCore &)> job = [sql, params](DatabaseCore &core) {
        Rows rows;
        // Runs any statement inside a write transaction, so changes are committed and announced;
        // getAll uses the core's read path instead.
        core.writeTransaction([&](SqlContext &ctx) { rows = ctx.execute(sql, params); });
        return rows;
    };
    Rows rows = co_await onWorker<Rows>(job);
    co_return rows;
}

QCoro::Task<Rows> SyncDatabase::getAll(QString sql, QVariantList params)
{
    co_await initialize();
    const std::function<Rows(DatabaseCore &)> job = [sql, params](DatabaseCore &core) {
        Rows rows;
        core.read([&](SqlContext &ctx) { rows = ctx.execute(sql, params); });
        return rows;
    };
    Rows rows = co_await onWorker<Rows>(job);
    co_return rows;
}

QCoro::Task<Row> SyncDatabase::get(QString sql, QVariantList params)
{
    // Reads every row of the result and keeps the first, so a query that can match many rows
    // should carry its own LIMIT.
    auto task = getAll(std::move(sql), std::move(params));
    Rows rows = co_await std::move(task);
    if (rows.isEmpty())
        throw SyncError("Query returned no rows");
    co_return rows.first();
}

QCoro::Task<std::optional<Row>> SyncDatabase::getOptional(QString sql, QVariantList params)
{
    auto task = getAll(std::move(sql), std::move(params));
    Rows rows = co_await std::move(task);
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows.first();
}

template<typename R>
QCoro::Task<std::pair<QSet<QString>, R>> SyncDatabase::readWatched(QString sql, QVariantList params, bool withTables,
                                                                   std::function<void(R &&)> consume)
{
    // Shared by the four watch readers. One job finds the tables the query reads, if asked for,
    // and runs the query, so a watch pays a single trip to the worker; R chooses between plain
    // rows and a RowTable.
    co_await initialize();
    using Result = std::pair<QSet<QString>, R>;
    const std::function<Result(DatabaseCore &)> job = [sql, params, withTables](DatabaseCore &core) {
        Result out;
        if (withTables)
            out.first = core.tablesRead(sql);
        core.read([&](SqlContext &ctx) {
            if constexpr (std::is_same_v<R, RowTable>)
                out.second = core.executeTable(sql, params);
            else
                out.second = ctx.execute(sql, params);
        });
        return out;
    };
    std::function<void(Result &)> then;
    // Moves the rows out of the result on the pool thread that runs `then`. What is left in
    // `second` is not usable afterwards, which is why the overloads with a consumer return only
    // the table set.
    if (consume)
        then = [consume = std::move(consume)](Result &result) { consume(std::move(result.second)); };
    Result result = co_await onWorker<Result>(job, WorkerTurn::inOrder, std::move(then));
    co_return result;
}

QCoro::Task<std::pair<QSet<QString>, Rows>> SyncDatabase::runWatchQuery(QString sql, QVariantList params,
                                                                         bool withTables)
{
    return readWatched<Rows>(std::move(sql), std::move(params), withTables);
}

QCoro::Task<std::pair<QSet<QString>, RowTable>> SyncDatabase::runWatchTable(QString sql, QVariantList params,
                                                                            bool withTables)
{
    return readWatched<RowTable>(std::move(sql), std::move(params), withTables);
}

QCoro::Task<QSet<QString>> SyncDatabase::runWatchQuery(QString sql, QVariantList params, bool withTables,
                                                       std::function<void(Rows &&)> consume)
{
    auto reading = readWatched<Rows>(std::move(sql), std::move(params), withTables, std::move(consume));
    co_return (co_await std::move(reading)).first;
}

QCoro::Task<QSet<QString>> SyncDatabase::runWatchTable(QString sql, QVariantList params, bool withTables,
                                                       std::function<void(RowTable &&)> consume)
{
    auto reading = readWatched<RowTable>(std::move(sql), std::move(params), withTables, std::move(consume));
    co_return (co_await std::move(reading)).first;
}

std::unique_ptr<QueryWatch> SyncDatabase::watch(const QString &sql, const QVariantList &params,
                                                std::chrono::milliseconds throttle)
{
    return std::make_unique<QueryWatch>(*this, sql, params, throttle);
}

QCoro::Task<void> SyncDatabase::removeCrud(LiveGuard<SyncDatabase> self, qint64 lastClientId)
{
    // The completion callback may be called long after the transaction was handed out, even once
    // the database is gone; it then throws instead of using a dead object.
    if (!self)
        throw DatabaseClosed();
    const std::function<void(DatabaseCore &)> remove = [lastClientId](DatabaseCore &core) {
        core.removeCrudUpTo(lastClientId);
    };
    co_await self->onWorker<void>(remove);
}

QCoro::Task<std::optional<CrudTransaction>> SyncDatabase::getNextCrudTransaction()
{
    co_await initialize();
    const std::function<std::optional<CrudTransaction>(DatabaseCore &)> job = [](DatabaseCore &core) {
        return core.nextCrudTransaction();
    };
    auto tx = co_await onWorker<std::optional<CrudTransaction>>(job);
    if (tx && !tx->crud.isEmpty()) {
        // Completion removes the queue up to the last change of this transaction: for changes with
        // client ids 7, 8 and 9 it passes 9. Changes queued later have higher ids and stay.
        const qint64 last = tx->crud.last().clientId;
        const LiveGuard guard(this);
        // The closure only forwards: a coroutine lambda would read its
        // captures from a closure that may be gone by the time it resumes.
        tx->complete = [guard, last]() { return removeCrud(guard, last); };
    }
    co_return tx;
}

// --- Sync stream -----------------------------------------------------------

QCoro::Task<void> SyncDatabase::connect(std::shared_ptr<SyncBackendConnector> connector)
{
    co_await initialize();
    // Whatever belongs to the previous connection is stopped before the new connector is stored,
    // so an old retry timer cannot fire with it.
    closeStream();
    m_reconnectTimer.reset();
    m_uploadRetryTimer.reset();
    m_connector = std::move(connector);
    // Each connection has its own number. Callbacks and coroutines keep the one they started with
    // and stop once it differs from m_generation.
    const quint64 generation = ++m_generation;
    m_reconnectAttempt = 0;
    // An upload pass of the previous connection may still be waiting on its
    // connector; it ends at its next generation check without touching the
    // flag, so this connection must not wait for it.
    m_uploading = false;
    m_uploadAgain = false;
    const LiveGuard guard(this);
    // A failure to open reaches the caller of connect() as an exception, and the upload pass below
    // is then not started.
    co_await openStream(generation);
    if (!guard || generation != guard->m_generation)
        co_return;
    uploadLoop(generation);
}

QCoro::Task<void> SyncDatabase::openStream(quint64 generation)
{
    // The database may be closed, destroyed or reconnected while the
    // credentials or the checkpoint are awaited: check both before every
    // member is touched again.
    const LiveGuard guard(this);
    SyncStatus status = m_status;
    status.connecting = true;
    status.connected = false;
    setStatus(status);
    try {
        // This copy keeps the connector alive during the await, since disconnect() may drop the
        // member meanwhile.
        auto connector = m_connector;
        SyncCredentials credentials = co_await connector->fetchCredentials();
        if (!guard || generation != guard->m_generation)
            co_return;
        // Kept for uploadLoop, which needs them to ask for a write checkpoint.
        m_credentials = credentials;
        // The position is one small read: at start-up it goes ahead of the
        // screens' first queries, so that the connection is not held up
        // behind them. A job that may move the position keeps it in order.
        const std::function<qint64(DatabaseCore &)> job = [](DatabaseCore &core) { return core.lastCheckpoint(); };
        const WorkerTurn turn = m_positionWrites == 0 ? WorkerTurn::ahead : WorkerTurn::inOrder;
        const qint64 after = co_await onWorker<qint64>(job, turn);
        if (!guard || generation != guard->m_generation)
            co_return;
        // The server sends everything after `after` again, so batches held
        // back on the previous stream would only be duplicates.
        m_batch.reset();
        m_pending.clear();
        // Tells an applyPending still waiting for its job that the batches it copied are no longer
        // at the front of m_pending, so it must not erase any.
        m_pendingEpoch++;
        m_stream = m_transport->openStream(credentials, after);
        SyncStreamConnection *stream = m_stream.get();
        QObject::connect(stream, &SyncStreamConnection::opened, this, [this, generation] {
            if (generation != m_generation)
                return;
            // Only a stream that really opened resets the delay; attempts that fail before that
            // keep lengthening it.
            m_reconnectAttempt = 0;
            SyncStatus s = m_status;
            s.connected = true;
            s.connecting = false;
            s.lastError.clear();
            setStatus(s);
            restartKeepalive(generation);
        });
        QObject::connect(stream, &SyncStreamConnection::lineReceived, this,
                         [this, generation](const QByteArray &line) { onStreamLine(generation, line); });
        QObject::connect(stream, &SyncStreamConnection::closed, this,
                         [this, generation](const QString &error, int) { onStreamClosed(generation, error); });
    } catch (const std::exception &e) {
        // The connection was replaced or the database destroyed, so the status is no longer this
        // attempt's to change; the exception still goes on to whoever awaits.
        if (!guard || generation != guard->m_generation)
            throw;
        SyncStatus s = m_status;
        s.connecting = false;
        s.connected = false;
        s.lastError = QString::fromUtf8(e.what());
        setStatus(s);
        throw;
    }
}

void SyncDatabase::closeStream()
{
    m_keepaliveTimer.reset();
    if (m_stream) {
        m_stream->abort();
        // This can run inside one of the stream's own signals, such as closed() or lineReceived(),
        // so the object is aborted now but deleted only by the event loop.
        m_stream.release()->deleteLater();
    }
    // A batch without its checkpoint is incomplete and is dropped; finished batches in m_pending
    // stay and can still be applied.
    m_batch.reset();
}

void SyncDatabase::restartKeepalive(quint64 generation)
{
    // Replaces the running timer, so the count starts over. When it fires, the silent stream is
    // handled like one that closed and a reconnect is scheduled.
    m_keepaliveTimer = m_timers.singleShot(kKeepaliveTimeout, [this, generation] {
        if (generation == m_generation)
            onStreamClosed(generation, QStringLiteral("Sync stream timed out"));
    });
}

void SyncDatabase::onStreamLine(quint64 generation, const QByteArray &line)
{
    if (generation != m_generation)
        return;
    restartKeepalive(generation);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        // Skipping it could apply a checkpoint with a change missing; start
        // again from the last applied checkpoint instead.
        onStreamClosed(generation, QStringLiteral("Malformed sync stream line: ") + parseError.errorString());
        return;
    }
    const QJsonObject object = document.object();
    const QString type = object.value(QStringLiteral("type")).toString();
    // Changes gather in m_batch until a checkpoint line. A PUT, a DELETE and then checkpoint 42
    // make one batch of two operations at position 42, which moves to m_pending and is applied as
    // a unit.
    if (type == QLatin1String("data")) {
        const auto op = object.value(QStringLiteral("op")).toString();
        if (op != QLatin1String("PUT") && op != QLatin1String("DELETE")) {
            qCWarning(lcSync) << "Ignoring a sync change with unknown op" << op;
            return;
        }
        if (!m_batch)
            m_batch = std::make_unique<DownloadBatch>();
        DownloadOp change;
        change.isDelete = op == QLatin1String("DELETE");
        change.table = object.value(QStringLiteral("table")).toString();
        change.id = object.value(QStringLiteral("id")).toString();
        if (change.id.isEmpty())
            return;
        // A delete carries no document. A PUT whose data is missing or not an object is stored as
        // "{}", because toObject() then gives an empty object.
        if (!change.isDelete)
            change.data = QJsonDocument(object.value(QStringLiteral("data")).toObject()).toJson(QJsonDocument::Compact);
        m_batch->ops.push_back(std::move(change));
        if (!m_status.downloading) {
            SyncStatus s = m_status;
            s.downloading = true;
            setStatus(s);
        }
    } else if (type == QLatin1String("reset")) {
        // Discards the changes gathered so far and starts a batch marked as a reset; the data
        // lines that follow are added to it.
        m_batch = std::make_unique<DownloadBatch>();
        m_batch->reset = true;
    } else if (type == QLatin1String("checkpoint")) {
        // A checkpoint with no changes before it still makes a batch: the stored position moves
        // on, and a write target waiting for that number can be met.
        if (!m_batch)
            m_batch = std::make_unique<DownloadBatch>();
        m_batch->checkpoint = qint64(object.value(QStringLiteral("checkpoint")).toDouble());
        m_highestReceived = std::max(m_highestReceived, m_batch->checkpoint);
        m_pending.push_back(std::move(*m_batch));
        m_batch.reset();
        applyPending(generation);
    } else if (type == QLatin1String("error")) {
        // Only records the message; the stream stays open, and closing it is left to the server or
        // the keepalive.
        SyncStatus s = m_status;
        s.lastError = object.value(QStringLiteral("message")).toString();
        setStatus(s);
    }
}

void SyncDatabase::onStreamClosed(quint64 generation, const QString &error)
{
    if (generation != m_generation)
        return;
    // Reached from the stream's end, the keepalive, a malformed line or a failed apply. The
    // generation stays the same, so the reconnect below continues this connection.
    closeStream();
    SyncStatus s = m_status;
    s.connected = false;
    s.connecting = false;
    s.downloading = false;
    s.lastError = error.isEmpty() ? QStringLiteral("Sync stream closed") : error;
    setStatus(s);
    qCWarning(lcSync) << "Sync stream ended:" << s.lastError;
    scheduleReconnect(generation);
}

void SyncDatabase::scheduleReconnect(quint64 generation)
{
    if (!m_connector)
        return;
    // The delay doubles with each attempt: 1, 2, 4, 8 and 16 seconds, then 1 << 5 = 32 is cut to
    // 30. Limiting the shift to 5 keeps it from overflowing however many attempts fail.
    const int seconds = std::min(kMaxReconnectSeconds, 1 << std::min(m_reconnectAttempt, 5));
    m_reconnectAttempt++;
    m_reconnectTimer = m_timers.singleShot(std::chrono::seconds(seconds), [this, generation] {
        if (generation != m_generation || !m_connector)
            return;
        // The lambda captures nothing and takes its state as parameters, which are copied into the
        // coroutine frame; captures would be gone with the closure at the first suspension.
        [](LiveGuard<SyncDatabase> self, quint64 gen) -> QCoro::Task<void> {
            try {
                co_await self->openStream(gen);
            } catch (const std::exception &) {
                if (self && gen == self->m_generation)
                    self->scheduleReconnect(gen);
            }
        }(LiveGuard(this), generation);
    });
}

QCoro::Task<void> SyncDatabase::applyPending(quint64 generation)
{
    // One pass at a time: a second would copy and apply the same batches again. The running pass
    // picks up later ones, since its loop looks at m_pending again after each job.
    if (m_applying)
        co_return;
    m_applying = true;
    const LiveGuard guard(this);
    while (generation == m_generation && !m_pending.empty() && !m_uploading) {
        // With a write target of 50, batches 48 and 49 are held; when 50 arrives, all three go to
        // the database in one job. Applied sooner, they could show rows as they were before the
        // user's own uploaded edits.
        if (m_pending.back().checkpoint < m_writeTarget)
            break; // the server has not yet sent back our own uploads
        const quint64 epoch = m_pendingEpoch;
        // A copy, since m_pending can grow or be cleared during the await. If two batches are
        // copied and a third arrives, only the first two are erased afterwards.
        const std::vector<DownloadBatch> batches = m_pending;
        bool applied = false;
        try {
            const std::function<bool(DatabaseCore &)> job = [batches](DatabaseCore &core) {
                return core.applyDownloads(batches);
            };
            // While this lives, openStream reads the position in queue order, so a reconnect asks
            // for changes after this job's checkpoint and not before it.
            const PositionWrite writing(this);
            applied = co_await onWorker<bool>(job);
        } catch (const std::exception &e) {
            if (!guard)
                co_return;
            // Cleared before anything else, so that batches of the next stream can be applied
            // after this failure.
            m_applying = false;
            qCWarning(lcSync) << "Could not apply downloaded changes:" << e.what();
            // If a reconnect has already replaced the batches, the newer stream must not be closed
            // for their failure.
            if (generation == m_generation && epoch == m_pendingEpoch) {
                // Start again from the last checkpoint that was applied.
                onStreamClosed(generation, QString::fromUtf8(e.what()));
            }
            co_return;
        }
        if (!guard)
            co_return;
        if (applied) {
            SyncStatus s = m_status;
            s.hasSynced = true;
            setStatus(s);
        }
        // Batches that were not applied stay in m_pending; the uploadLoop that empties the queue
        // calls applyPending again at its end.
        if (generation != m_generation || !applied)
            break; // disconnected meanwhile, or local changes wait for upload
        // A reconnect meanwhile dropped the held batches; the server resends
        // from the checkpoint just stored.
        if (epoch == m_pendingEpoch)
            m_pending.erase(m_pending.begin(), m_pending.begin() + qsizetype(batches.size()));
    }
    if (!guard)
        co_return;
    m_applying = false;
    if (generation != m_generation) {
        // The new connection's own call returned at the m_applying check while this pass was
        // running, so nobody else would apply them.
        if (!m_pending.empty())
            applyPending(m_generation); // batches of the new connection came in meanwhile
        co_return;
    }
    // Downloading is over only when no batch is held and none is being gathered.
    if (m_pending.empty() && !m_batch && m_status.downloading) {
        SyncStatus s = m_status;
        s.downloading = false;
        setStatus(s);
    }
}

QCoro::Task<void> SyncDatabase::uploadLoop(quint64 generation)
{
    // A change that arrives during a pass may come after its last look at the queue; the flag
    // makes the pass start another one when it ends.
    if (m_uploading) {
        m_uploadAgain = true;
        co_return;
    }
    if (!m_connector || generation != m_generation)
        co_return;
    m_uploading = true;
    const LiveGuard guard(this);
    bool uploaded = false;
    bool failed = false;
    QString failure;
    const std::function<std::optional<qint64>(DatabaseCore &)> firstCrudId =
        [](DatabaseCore &core) -> std::optional<qint64> {
        const auto row = core.getOptional(QStringLiteral("SELECT id FROM ps_crud ORDER BY id LIMIT 1"));
        if (!row)
            return std::nullopt;
        return row->value(QStringLiteral("id")).toLongLong();
    };
    for (;;) {
        // Cleared before the queue is read, so a request made from here on is kept, while earlier
        // ones are covered by this read.
        m_uploadAgain = false;
        std::optional<qint64> before;
        try {
            before = co_await onWorker<std::optional<qint64>>(firstCrudId);
        } catch (const std::exception &e) {
            // Only locals are set here, because the failure can be DatabaseClosed; the check after
            // the loop finds out whether the object still exists.
            failure = QString::fromUtf8(e.what());
            failed = true;
            break;
        }
        // Leaves m_uploading alone: the connect() or disconnect() that changed the generation has
        // already cleared it, and a newer pass may have set it for itself.
        if (!guard || generation != m_generation || !m_connector)
            co_return;
        if (!before)
            break;
        if (!m_status.uploading) {
            SyncStatus s = m_status;
            s.uploading = true;
            setStatus(s);
        }
        auto connector = m_connector;
        try {
            co_await connector->uploadData(*this);
        } catch (const std::exception &e) {
            if (!guard)
                co_return;
            SyncStatus s = m_status;
            s.lastError = QString::fromUtf8(e.what());
            setStatus(s);
            failure = s.lastError;
            failed = true;
            break;
        }
        if (!guard || generation != m_generation)
            co_return;
        uploaded = true;
        const auto after = co_await onWorker<std::optional<qint64>>(firstCrudId);
        if (!guard || generation != m_generation)
            co_return;
        // The oldest queued id shows whether the connector made progress. Before 7 and after 7
        // means nothing was removed, and going on would loop forever; after 9 starts another
        // round, and an empty queue ends the loop at the next look.
        if (after && *after == *before) {
            failure = QStringLiteral("The upload left its change queued");
            failed = true; // the connector left the transaction queued
            break;
        }
    }
    if (!guard || generation != m_generation)
        co_return;
    // Asked for only when the whole queue went up, so the server's number covers all these
    // uploads. Until a batch reaches it, applyPending holds downloads back.
    if (uploaded && !failed && m_credentials) {
        try {
            const qint64 target = co_await m_transport->writeCheckpoint(*m_credentials);
            if (!guard)
                co_return;
            m_writeTarget = std::max(m_writeTarget, target);
        } catch (const std::exception &e) {
            if (!guard)
                co_return;
            // Without the server's word, wait for a checkpoint newer than any seen.
            qCWarning(lcSync) << "Could not fetch a write checkpoint:" << e.what();
            // If 41 is the highest checkpoint received, the target becomes 42.
            m_writeTarget = std::max(m_writeTarget, m_highestReceived + 1);
        }
    }
    if (!guard || generation != m_generation)
        co_return;
    // Must be cleared before the calls below: uploadLoop would only set m_uploadAgain, and
    // applyPending does nothing while it is true.
    m_uploading = false;
    SyncStatus s = m_status;
    s.uploading = false;
    s.lastUploadError = failed ? failure : QString();
    setStatus(s);
    if (failed)
        scheduleUploadRetry(generation);
    else if (m_uploadAgain)
        uploadLoop(generation);
    // Batches that arrived during the upload were held back and no further line may come to
    // trigger them. If uploadLoop has just started again, this returns at once and that pass calls
    // it later.
    applyPending(generation);
}

void SyncDatabase::scheduleUploadRetry(quint64 generation)
{
    m_uploadRetryTimer = m_timers.singleShot(kUploadRetry, [this, generation] {
        if (generation == m_generation)
            uploadLoop(generation);
    });
}

QCoro::Task<void> SyncDatabase::disconnect()
{
    // Comes first, so that coroutines waiting on the connector, the stream or the worker stop when
    // they resume.
    m_generation++;
    m_connector.reset();
    m_credentials.reset();
    closeStream();
    m_reconnectTimer.reset();
    m_uploadRetryTimer.reset();
    // Unlike closeStream(), this also drops finished batches; the server sends them again after
    // the last stored checkpoint.
    m_pending.clear();
    m_pendingEpoch++;
    m_uploading = false;
    // Both checkpoint numbers belong to the connection that ends here; a target left over could
    // hold back the downloads of another server.
    m_writeTarget = 0;
    m_highestReceived = 0;
    SyncStatus s = m_status;
    s.connected = false;
    s.connecting = false;
    s.downloading = false;
    s.uploading = false;
    setStatus(s);
    co_return;
}

QCoro::Task<void> SyncDatabase::disconnectAndClear()
{
    co_await disconnect();
    co_await initialize();
    const std::function<void(DatabaseCore &)> job = [](DatabaseCore &core) { core.clearAll(); };
    // Clearing moves the sync position too, so a connect() during it must read the position after
    // this job and not ahead of it.
    const PositionWrite writing(this);
    co_await onWorker<void>(job);
    SyncStatus s = m_status;
    s.hasSynced = false;
    s.lastError.clear();
    setStatus(s);
}

// --- Live queries ----------------------------------------------------------

QueryWatch::QueryWatch(SyncDatabase &db, QString sql, QVariantList params, std::chrono::milliseconds throttle)
    : m_db(&db), m_sql(std::move(sql)), m_params(std::move(params)), m_throttle(throttle)
{
    // Connected before the first run starts, so a commit that lands while the query is being read
    // is not missed.
    QObject::connect(&db, &SyncDatabase::tablesChanged, this, &QueryWatch::onTablesChanged);
    // The first run starts at once, so that the worker reads while the caller
    // goes on (a page built around the query, its first paint). Its outcome
    // is emitted no earlier than the next turn of the event loop: one that
    // came back at once would otherwise be emitted before anyone connected.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_listened = true;
            if (m_held)
                std::exchange(m_held, {})();
        },
        Qt::QueuedConnection);
    run(LiveGuard(this));
}

void QueryWatch::emitOutcome(std::function<void()> emitIt)
{
    if (m_listened)
        emitIt();
    else
        m_held = std::move(emitIt); // the newest outcome replaces one not yet emitted
}

QueryWatch::~QueryWatch() = default;

void QueryWatch::onTablesChanged(const QSet<QString> &tables)
{
    if (!m_tablesKnown) {
        m_earlyChanges.unite(tables); // looked at once the first run knows its tables
        return;
    }
    // Commits to tables the query does not read cause no rerun.
    if (!m_tables.intersects(tables))
        return;
    // Later changes do not push the timer back: with a throttle of 30 ms, changes at 0, 10 and 20
    // ms give one run at 30 ms, and a steady flow of commits cannot starve the watch.
    if (m_timer && m_timer->isActive())
        return; // already due
    if (!m_db)
        return;
    m_timer = m_db->timers().singleShot(m_throttle, [this] {
        // The run under way may have read before the change. Marking it dirty makes it schedule
        // another when it ends, so two runs never overlap.
        if (m_running)
            m_dirty = true;
        else
            run(LiveGuard(this));
    });
}

QCoro::Task<void> QueryWatch::run(LiveGuard<QueryWatch> self)
{
    self->m_running = true;
    self->m_dirty = false;
    // The tables are asked for until one run has delivered them; later runs reuse the set.
    const bool withTables = !self->m_tablesKnown;
    try {
        // Thrown inside the try, so that a watch without a database reports failed() like any
        // other error.
        if (!self->m_db)
            throw DatabaseClosed();
        auto task = self->m_db->runWatchQuery(self->m_sql, self->m_params, withTables);
        auto result = co_await std::move(task);
        if (!self)
            co_return;
        if (withTables) {
            self->m_tables = result.first;
            self->m_tablesKnown = true;
        }
        self->m_running = false;
        // The plain pointer is enough: the outcome is either emitted right now or held in the
        // watch's own member, so it cannot outlive the watch.
        QueryWatch *watch = self.get();
        self->emitOutcome([watch, rows = std::move(result.second)] { emit watch->results(rows); });
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        self->m_running = false;
        QueryWatch *watch = self.get();
        self->emitOutcome([watch, error = QString::fromUtf8(e.what())] { emit watch->failed(error); });
    }
    // A receiver of the outcome may have deleted the watch, so it is checked again before the
    // follow-up work.
    if (!self || !self->m_tablesKnown)
        co_return;
    if (!self->m_earlyChanges.isEmpty()) {
        const QSet<QString> early = std::exchange(self->m_earlyChanges, {});
        // Passed through the normal path now that the tables are known, so only changes to tables
        // the query reads lead to a rerun.
        self->onTablesChanged(early);
    }
    if (self->m_dirty) {
        self->m_dirty = false;
        // The watch's own tables always match themselves, so this schedules the missed rerun
        // through the usual throttle.
        self->onTablesChanged(self->m_tables);
    }
}

} // namespace corvane::sync

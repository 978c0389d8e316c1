/*
 * Streams a user's row changes to clients as JSON lines over a chunked HTTP response that stays
 * open. Opening a stream queues either the changes after the client's position or a reset with all
 * rows, then a checkpoint; later store signals queue further changes in the same way. Everything
 * but keepalives and error lines passes through one queue, which pauses and row delays from the
 * fault injector hold back. The service owns the open streams, and each one reports its closing so
 * that it can be let go. A second route answers the user's current head as a plain number.
 */
#include "cloud/sync_service.h"

#include "cloud/cloud_store.h"
#include "cloud/fault_injector.h"
#include "cloud/http_service.h"

#include "corvane/clock.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <deque>

namespace corvane::cloud {

namespace {

// Compact JSON contains no line breaks, so the newline added here is the one that separates
// records.
QByteArray line(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Only a PUT carries `data`; for any other op the table and id say enough, and the values are left
// out.
QJsonObject dataLine(const QString &op, const QString &table, const QString &id, const QJsonObject &data)
{
    QJsonObject o{{QStringLiteral("type"), QStringLiteral("data")},
                  {QStringLiteral("op"), op},
                  {QStringLiteral("table"), table},
                  {QStringLiteral("id"), id}};
    if (op == QLatin1String("PUT"))
        o.insert(QStringLiteral("data"), data);
    return o;
}

// Tells the client that it now has everything up to `seq`, the value it may send back as `after`
// when it reconnects.
QJsonObject checkpointLine(qint64 seq)
{
    return {{QStringLiteral("type"), QStringLiteral("checkpoint")}, {QStringLiteral("checkpoint"), seq}};
}

} // namespace

// One open download stream. Lines wait in a queue so that a paused stream
// or a delayed row holds back everything after it, keeping the order.
class SyncStream : public QObject {
public:
    SyncStream(QTcpSocket *socket, QString user, qint64 position, CloudStore &store, FaultInjector &faults,
               TimerFactory &timers, qint64 maxBehind, std::function<void(SyncStream *)> onClosed)
        : m_socket(socket), m_user(std::move(user)), m_position(position), m_store(store), m_faults(faults),
          m_timers(timers), m_maxBehind(maxBehind), m_onClosed(std::move(onClosed))
    {
        // Both signals may arrive for the same socket, as may a close from elsewhere; close() acts
        // on the first and ignores the rest.
        connect(socket, &QTcpSocket::disconnected, this, [this] { close(); });
        connect(socket, &QObject::destroyed, this, [this] { close(); });
        // The store signals changes of all users, so those of others are filtered out here.
        connect(&store, &CloudStore::changed, this, [this](const QString &user, qint64 head) {
            if (user == m_user)
                onChanged(head);
        });
        connect(&faults, &FaultInjector::streamsDropped, this, [this] {
            if (m_socket)
                m_socket->abort();
            close();
        });
        // Called for pausing and resuming alike; flush() tests the pause itself and sends nothing
        // while it lasts.
        connect(&faults, &FaultInjector::streamPausedChanged, this, [this](bool) { flush(); });
        m_keepalive = timers.createTimer();
        connect(m_keepalive.get(), &Timer::timeout, this, [this] {
            // Stays silent while lines are waiting or the stream is paused, so that a keepalive
            // does not slip past what is being held back.
            if (m_queue.empty() && !m_faults.streamPaused())
                write(line({{QStringLiteral("type"), QStringLiteral("keepalive")}}));
        });
        m_keepalive->start(std::chrono::milliseconds(SyncService::kKeepaliveMs), false);
    }

    // Queues the first batch; throws, before anything is written, when the
    // store cannot be read.
    void begin(bool reset, qint64 head)
    {
        if (reset) {
            // `reset` goes ahead of the rows and the checkpoint behind them, so the rows that
            // follow form the full new state.
            m_queue.push_back({line({{QStringLiteral("type"), QStringLiteral("reset")}}), {}, {}});
            for (const auto &row : m_store.rowsOf(m_user))
                enqueueData(QStringLiteral("PUT"), row.table, row.id, row.data);
        } else {
            for (const auto &c : m_store.changesAfter(m_user, m_position))
                enqueueData(c.op, c.table, c.id, c.data);
        }
        // The first checkpoint always goes out, rows or not.
        m_queue.push_back({line(checkpointLine(head)), {}, {}});
        // Moved on once the batch is queued, not once it is sent: later signals then add only what
        // comes after `head`.
        m_position = head;
        // No Content-Length, since the end is not known; each line follows as a chunk of its own.
        // The store has been read by now, so a failure there could still get a proper error
        // answer.
        m_socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n"
                        "Cache-Control: no-store\r\nTransfer-Encoding: chunked\r\n\r\n");
        flush();
    }

    // Closes without telling the service (which is going away).
    void abandon()
    {
        // Cleared before the abort, which can emit `disconnected` and run close() at once; the
        // callback would then reach a service in the middle of its destruction.
        m_onClosed = nullptr;
        if (m_socket)
            m_socket->abort();
        close();
    }

    // Every ending comes through here. The flag is set first because the steps after it, or an
    // abort under way, can lead back here.
    void close()
    {
        if (m_closed)
            return;
        m_closed = true;
        m_keepalive.reset();
        m_delay.reset();
        // The object lives on until its deferred deletion, so the signals are cut now to keep a
        // closed stream from queueing more.
        disconnect(&m_store, nullptr, this, nullptr);
        disconnect(&m_faults, nullptr, this, nullptr);
        // Moved to a local so that the callback runs once and does not depend on a member of the
        // object it may release.
        auto done = std::move(m_onClosed);
        if (done)
            done(this); // may delete this
    }

private:
    struct Pending {
        QByteArray text;
        QString table; // set for data lines
        QString id;
    };

    void enqueueData(const QString &op, const QString &table, const QString &id, const QJsonObject &data)
    {
        // Table and id are kept beside the text for the lookup of row delays, and a set table
        // marks the line as counted in `m_queuedBytes`.
        m_queue.push_back({line(dataLine(op, table, id, data)), table, id});
        m_queuedBytes += m_queue.back().text.size();
    }

    void onChanged(qint64 head)
    {
        // Skips a signal whose changes were already queued. At position 12, head 12 does nothing,
        // while head 15 queues the changes after 12 and then checkpoint 15.
        if (head <= m_position || m_closed)
            return;
        try {
            for (const auto &c : m_store.changesAfter(m_user, m_position))
                enqueueData(c.op, c.table, c.id, c.data);
        } catch (const std::exception &e) {
            // The client reconnects and resumes from its last checkpoint.
            write(line({{QStringLiteral("type"), QStringLiteral("error")},
                        {QStringLiteral("message"), QString::fromUtf8(e.what())}}));
            return drop();
        }
        // Must follow its rows: a client that saw the checkpoint first and then lost the
        // connection would resume past rows it never got.
        m_queue.push_back({line(checkpointLine(head)), {}, {}});
        m_position = head;
        flush();
        // A client that does not read as fast as changes come is cut off
        // rather than buffered without end; it resumes from its checkpoint.
        if (!m_closed && m_queuedBytes + (m_socket ? m_socket->bytesToWrite() : 0) > m_maxBehind)
            drop();
    }

    void drop()
    {
        if (m_socket) {
            // Gives the socket one chance to pass on what it holds, such as the error line,
            // because abort() throws away the rest.
            m_socket->flush();
            m_socket->abort();
        }
        close();
    }

    // Sends from the front until the queue is empty, the stream is paused or a row is delayed. A
    // pending `m_delay` also stops calls made by new changes, so nothing overtakes the delayed
    // row.
    void flush()
    {
        while (!m_closed && !m_queue.empty() && !m_delay && !m_faults.streamPaused()) {
            Pending &next = m_queue.front();
            if (!next.table.isEmpty()) {
                // The line stays at the front while it waits, and takeRowDelay is asked about it
                // again afterwards; it goes out once no delay is returned.
                if (const auto ms = m_faults.takeRowDelay(next.table, next.id)) {
                    m_delay = m_timers.singleShot(std::chrono::milliseconds(*ms), [this] {
                        // release() empties `m_delay`, without which flush() would stop at once.
                        // The timer is deleted later because its own callback is still running.
                        m_delay.release()->deleteLater();
                        flush();
                    });
                    return;
                }
            }
            write(next.text);
            // Mirrors enqueueData: checkpoint and reset lines were not added, so they are not
            // taken off.
            if (!next.table.isEmpty())
                m_queuedBytes -= next.text.size();
            m_queue.pop_front();
        }
    }

    void write(const QByteArray &text)
    {
        if (!m_socket)
            return;
        // One HTTP chunk: the size in hexadecimal, then the text. The 38 bytes of a checkpoint
        // line for 12 are announced as "26". A chunk of size 0 would end the response, which the
        // newline added by line() rules out.
        m_socket->write(QByteArray::number(text.size(), 16) + "\r\n" + text + "\r\n");
        // Restarted with each line, so the keepalive interval counts from the last thing sent.
        m_keepalive->start(std::chrono::milliseconds(SyncService::kKeepaliveMs), false);
    }

    QPointer<QTcpSocket> m_socket;
    QString m_user;
    qint64 m_position;
    CloudStore &m_store;
    FaultInjector &m_faults;
    TimerFactory &m_timers;
    qint64 m_maxBehind;
    qint64 m_queuedBytes = 0; // data lines waiting in m_queue
    std::function<void(SyncStream *)> m_onClosed;
    std::unique_ptr<Timer> m_keepalive;
    std::unique_ptr<Timer> m_delay;
    std::deque<Pending> m_queue;
    bool m_closed = false;
};

SyncService::SyncService(CloudStore &store, FaultInjector &faults, TimerFactory &timers, Authenticator auth,
                         QObject *parent)
    : QObject(parent), m_store(store), m_faults(faults), m_timers(timers), m_auth(std::move(auth))
{
}

SyncService::~SyncService()
{
    // Moved out first, so the loop runs over a list that forget() cannot reach; the streams are
    // deleted when the local goes.
    const auto streams = std::move(m_streams);
    for (const auto &s : streams)
        s->abandon();
}

void SyncService::install(HttpService &http)
{
    using Method = QHttpServerRequest::Method;
    http.streamRoute(Method::Get, QStringLiteral("/sync/stream"),
                     [this](const QHttpServerRequest &r, QTcpSocket *socket) { openStream(r, socket); });
    http.route(Method::Get, QStringLiteral("/sync/write-checkpoint"), [this](const QHttpServerRequest &r) {
        const auto claims = m_auth(r);
        if (!claims)
            return HttpReply::error(401, QStringLiteral("invalid token"));
        // The same per-user head that numbers the checkpoints, so a client can compare it with
        // what its stream has reached.
        return HttpReply::json(200, QJsonObject{{QStringLiteral("checkpoint"),
                                                 m_store.head(claims->value(QLatin1String("sub")).toString())}});
    });
}

void SyncService::openStream(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const auto claims = m_auth(request);
    if (!claims) {
        HttpService::writeReply(request, socket, HttpReply::error(401, QStringLiteral("invalid token")));
        return;
    }
    qint64 after = 0;
    const QString afterText = request.query().queryItemValue(QStringLiteral("after"));
    // A missing or empty `after` means 0, the start of the changes; text that is not a number, or
    // a negative one, is refused.
    if (!afterText.isEmpty()) {
        bool ok = false;
        after = afterText.toLongLong(&ok);
        if (!ok || after < 0) {
            HttpService::writeReply(request, socket, HttpReply::error(400, QStringLiteral("bad after")));
            return;
        }
    }
    const QString user = claims->value(QLatin1String("sub")).toString();
    const qint64 head = m_store.head(user);
    auto stream = std::make_unique<SyncStream>(socket, user, after, m_store, m_faults, m_timers, m_maxBehind,
                                               [this](SyncStream *s) { forget(s); });
    // A position beyond the head cannot come from the store's present state, so the client starts
    // over: with head 12, `after` 50 sends a reset and all rows, 7 sends the changes after 7, and
    // 12 sends just the checkpoint.
    stream->begin(after > head, head); // a store failure throws here, before any answer
    m_streams.push_back(std::move(stream));
}

void SyncService::forget(SyncStream *stream)
{
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
        if (it->get() == stream) {
            // Taken from its owner and deleted later, since the stream's own methods are still on
            // the call stack; onChanged, for one, reads `m_closed` after flush() returns.
            it->release()->deleteLater();
            m_streams.erase(it);
            return;
        }
    }
}

} // namespace corvane::cloud

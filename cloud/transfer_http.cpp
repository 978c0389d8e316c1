/*
 * Serves HTTP on loopback sockets, one request per connection, moving large bodies in pieces on
 * the event loop. The server wraps each socket in an exchange, which collects the request head and
 * signals it; the handler then asks for the body or answers. From there the socket's signals drive
 * the work: readyRead feeds the body callbacks, bytesWritten pulls more of a file answer from
 * disk. Before m_replied is set incoming bytes are the request; after it they are dropped and a
 * further answer does nothing. Once the socket disconnects the exchange deletes itself, and its
 * callbacks with what they own go with it.
 */
#include "cloud/transfer_http.h"

#include "cloud/accept_pause.h"

#include <QTcpSocket>
#include <QUrl>

#include <limits>

namespace corvane::cloud {

namespace {

constexpr qint64 kChunk = 256 * 1024;
// Checked before each read, not after: with one byte less than this pending, pumpFile still adds a
// chunk, so the queue can reach about 1.25 MiB.
constexpr qint64 kWriteHighWater = 1024 * 1024;
// A remainder of the request body above this is not waited for; finishWrite closes the connection
// with it unread.
constexpr qint64 kDrainLimit = 64 * 1024 * 1024;

} // namespace

TransferExchange::TransferExchange(QTcpSocket *socket, int idleMs, int headerMs, QObject *parent)
    : QObject(parent), m_socket(socket), m_idleMs(idleMs), m_headerMs(headerMs)
{
    socket->setParent(this);
    // With the cap, a paused body fills these buffers and TCP then holds the sender back; without
    // it Qt would go on reading into memory.
    socket->setReadBufferSize(1024 * 1024);
    connect(socket, &QTcpSocket::readyRead, this, &TransferExchange::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &TransferExchange::pumpFile);
    connect(socket, &QTcpSocket::bytesWritten, this, &TransferExchange::active);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    m_idle.setSingleShot(true);
    m_headTimer.setSingleShot(true);
    auto close = [this] {
        if (m_socket)
            m_socket->abort();
    };
    connect(&m_idle, &QTimer::timeout, this, close);
    connect(&m_headTimer, &QTimer::timeout, this, close);
    // A stall ends by a change that no socket signal reports, so it has to be polled for.
    m_stallPoll.setInterval(50);
    connect(&m_stallPoll, &QTimer::timeout, this, &TransferExchange::pumpFile);
    active();
}

void TransferExchange::active()
{
    // While m_busy is set, traffic must not restart the timer that holdOpen stopped; reply clears
    // the flag first and then calls this.
    if (m_idleMs > 0 && !m_busy)
        m_idle.start(m_idleMs);
}

QString TransferExchange::path() const
{
    return QUrl::fromPercentEncoding(m_rawPath);
}

QUrlQuery TransferExchange::query() const
{
    const qsizetype q = m_head.target.indexOf('?');
    return QUrlQuery(q < 0 ? QString() : QString::fromUtf8(m_head.target.mid(q + 1)));
}

QList<QPair<QString, QString>> TransferExchange::queryItems() const
{
    QList<QPair<QString, QString>> out;
    const qsizetype q = m_head.target.indexOf('?');
    if (q < 0)
        return out;
    for (const QByteArray &pair : m_head.target.mid(q + 1).split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        QByteArray k = eq < 0 ? pair : pair.left(eq);
        QByteArray v = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // Plus signs become spaces before the percent decoding, so that an encoded plus survives:
        // 1+2%2B3 gives "1 2+3".
        out.append({QUrl::fromPercentEncoding(k.replace('+', ' ')), QUrl::fromPercentEncoding(v.replace('+', ' '))});
    }
    return out;
}

void TransferExchange::onReadyRead()
{
    if (!m_socket)
        return;
    active();
    if (m_replied) { // the answer is out; what still comes is dropped
        m_drainLeft -= m_socket->read(m_socket->bytesAvailable()).size();
        if (m_drainLeft <= 0 && m_waitForDrain) {
            m_waitForDrain = false;
            finishWrite();
        }
        return;
    }
    if (m_haveHead && m_paused)
        return; // read once the body is resumed
    m_buffer += m_socket->read(m_socket->bytesAvailable());
    if (!m_haveHead) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        // However the head arrived, in pieces or in one read.
        if ((end < 0 && m_buffer.size() > RequestHead::kMaxSize) || end > RequestHead::kMaxSize) {
            m_buffer.clear();
            reply(431, R"({"error":"request head too large"})");
            return;
        }
        if (end < 0) {
            // The head must arrive whole within its time from its first byte.
            if (!m_buffer.isEmpty() && !m_headTimer.isActive() && m_headerMs > 0)
                m_headTimer.start(m_headerMs);
            return;
        }
        m_headTimer.stop();
        const auto head = parseRequestHead(m_buffer.left(end));
        // Body bytes that came with the head stay in m_buffer; pumpBody takes them from there when
        // the handler asks for the body.
        m_buffer.remove(0, end + 4);
        if (!head) {
            reply(400, R"({"error":"malformed request"})");
            return;
        }
        m_head = *head;
        m_rawPath = m_head.path();
        m_haveHead = true;
        const auto length = m_head.contentLength();
        if (!length) {
            reply(400, R"({"error":"bad Content-Length"})");
            return;
        }
        m_bodyLength = m_head.chunked() ? -1 : *length;
        emit headReady();
        return;
    }
    // Body callbacks can run here after the handler has returned, outside the server's try block,
    // so what they throw is caught here.
    try {
        pumpBody();
    } catch (const std::exception &e) {
        fail(e);
    }
}

void TransferExchange::fail(const std::exception &error)
{
    qWarning("corvane-cloud: upload %s failed: %s", m_rawPath.constData(), error.what());
    if (m_failureAnswer) {
        try {
            m_failureAnswer(*this, error);
        } catch (const std::exception &) {
        }
    }
    reply(500, R"({"error":"internal error"})"); // nothing when answered above
}

void TransferExchange::readBody(qint64 limit, std::function<void(const QByteArray &)> done)
{
    // Tested before the limit: the length is -1 for a chunked body, and -1 would pass as small
    // enough.
    if (m_head.chunked())
        return reply(411, R"({"error":"a Content-Length is required"})");
    if (m_bodyLength > limit)
        return reply(413, R"({"error":"request body too large"})");
    auto body = std::make_shared<QByteArray>();
    streamBody(
        [body](const char *data, qint64 size) {
            body->append(data, size);
            return true;
        },
        [body, done = std::move(done)] { done(*body); });
}

void TransferExchange::streamBody(std::function<bool(const char *, qint64)> onData, std::function<void()> onEnd)
{
    if (m_head.chunked())
        return reply(411, R"({"error":"a Content-Length is required"})");
    m_onData = std::move(onData);
    m_onEnd = std::move(onEnd);
    // The client is told to go on only now that the handler wants the body; one refused earlier
    // never has to send it. m_continued lets finishWrite tell the two cases apart.
    if (m_head.header("expect").toLower() == "100-continue" && m_bodyLength > 0 && m_socket) {
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        m_continued = true;
    }
    pumpBody();
}

void TransferExchange::resumeBody()
{
    if (!m_paused)
        return;
    // readyRead is not signalled again for bytes that are already waiting, so the read is started
    // by hand, and queued so that the caller is not re-entered.
    m_paused = false;
    // What waited in the socket meanwhile, as if it had just arrived.
    QMetaObject::invokeMethod(this, &TransferExchange::onReadyRead, Qt::QueuedConnection);
}

void TransferExchange::pumpBody()
{
    if (!m_onData || m_replied)
        return;
    if (!m_buffer.isEmpty()) {
        // Never beyond the declared length: with length 10, 6 read and 7 buffered, 4 are handed
        // over and the other 3 are dropped below.
        const qint64 take = std::min<qint64>(m_buffer.size(), std::max<qint64>(m_bodyLength, 0) - m_bodyRead);
        if (take > 0) {
            // Counted and taken out of m_buffer before the callback, because a reply made inside
            // it works out the unread remainder from both.
            m_bodyRead += take;
            QByteArray chunk;
            if (take == m_buffer.size())
                chunk.swap(m_buffer);
            else {
                chunk = m_buffer.left(take);
                m_buffer.remove(0, take);
            }
            if (!m_onData(chunk.constData(), take) || m_replied)
                return;
        }
        m_buffer.clear(); // nothing may follow the body: one request per connection
    }
    // Also true at once for an empty body, so the end callback can run before streamBody returns.
    // It is moved to a local and m_onData is cleared first, which makes it run once and releases
    // what it captured as this block ends.
    if (m_bodyRead >= std::max<qint64>(m_bodyLength, 0)) {
        auto end = std::move(m_onEnd);
        m_onData = nullptr;
        if (end)
            end();
    }
}

QByteArray TransferExchange::statusHead(int status, const HeaderList &headers) const
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[k, v] : headers)
        out += k + ": " + v + "\r\n";
    out += "Connection: close\r\n\r\n";
    return out;
}

void TransferExchange::reply(int status, const QByteArray &body, const QByteArray &contentType,
                             const HeaderList &headers)
{
    if (m_replied || !m_socket)
        return;
    m_replied = true;
    m_busy = false;
    active();
    HeaderList all = headers;
    if (!contentType.isEmpty())
        all.prepend({"Content-Type", contentType});
    all.append({"Content-Length", QByteArray::number(body.size())});
    m_socket->write(statusHead(status, all));
    const bool headOnly = m_head.method == "HEAD";
    if (!headOnly)
        m_socket->write(body);
    finishWrite();
}

void TransferExchange::replyFile(int status, const HeaderList &headers, const FileAnswer &file)
{
    if (m_replied || !m_socket)
        return;
    m_pieces = file.pieces;
    // A single file is treated as one piece without an end of its own; the answer's length is what
    // stops the reading.
    if (m_pieces.isEmpty())
        m_pieces.append({file.path, std::numeric_limits<qint64>::max()});
    // Opened before m_replied is set, since reply would ignore the 500 otherwise.
    if (!openPieceAt(file.offset))
        return reply(500, R"({"error":"cannot read the object"})");
    m_replied = true;
    HeaderList all = headers;
    if (file.declareLength)
        all.append({"Content-Length", QByteArray::number(file.length)});
    m_socket->write(statusHead(status, all));
    m_fileLeft = m_head.method == "HEAD" ? 0 : file.length;
    m_cutLeft = file.cutAfter;
    m_stallLeft = file.stallHolds ? file.stallAfter : -1;
    m_stallHolds = file.stallHolds;
    pumpFile();
}

bool TransferExchange::openPieceAt(qint64 position)
{
    m_file.close();
    // Offset 7 in pieces of 5, 5 and 3 bytes ends at the second piece, position 2, with 3 bytes
    // left in it. The last piece takes any position beyond the total.
    for (m_piece = 0; m_piece < m_pieces.size(); ++m_piece) {
        const qint64 size = m_pieces[m_piece].second;
        if (position < size || m_piece + 1 == m_pieces.size())
            break;
        position -= size;
    }
    if (m_piece == m_pieces.size())
        return false;
    m_file.setFileName(m_pieces[m_piece].first);
    m_pieceLeft = m_pieces[m_piece].second - position;
    return m_file.open(QIODevice::ReadOnly) && (position == 0 || m_file.seek(position));
}

bool TransferExchange::openNextPiece()
{
    m_file.close();
    if (++m_piece >= m_pieces.size())
        return false;
    m_file.setFileName(m_pieces[m_piece].first);
    m_pieceLeft = m_pieces[m_piece].second;
    return m_file.open(QIODevice::ReadOnly);
}

void TransferExchange::pumpFile()
{
    if (!m_socket || !m_file.isOpen())
        return;
    while (m_fileLeft > 0 && m_socket->bytesToWrite() < kWriteHighWater) {
        if (m_stallLeft == 0) {
            // A stalled body: the connection stays open and nothing moves
            // (so the idle time-out still applies) until the stall ends.
            if (m_stallHolds()) {
                m_socket->flush();
                m_stallPoll.start();
                return;
            }
            m_stallPoll.stop();
            m_stallLeft = -1;
        }
        if (m_pieceLeft == 0 && !openNextPiece()) {
            m_socket->abort();
            return;
        }
        // Each bound ends the read where the next pass has to decide anew: with 300 KiB to send
        // and 100 KiB left in the piece, 100 KiB are read and the loop then opens the next piece.
        qint64 want = std::min({kChunk, m_fileLeft, m_pieceLeft});
        if (m_stallLeft > 0)
            want = std::min(want, m_stallLeft);
        if (m_cutLeft >= 0)
            want = std::min(want, m_cutLeft);
        if (want == 0) { // the answer is cut short on purpose
            // abort discards what is still queued, so the bytes due before the cut are pushed to
            // the system first.
            m_socket->flush();
            m_socket->abort();
            return;
        }
        const QByteArray chunk = m_file.read(want);
        // The file is shorter than announced or cannot be read. The status line is already queued,
        // so breaking the connection is the one way left to tell the client.
        if (chunk.isEmpty()) {
            m_socket->abort();
            return;
        }
        m_socket->write(chunk);
        m_fileLeft -= chunk.size();
        m_pieceLeft -= chunk.size();
        if (m_cutLeft >= 0)
            m_cutLeft -= chunk.size();
        if (m_stallLeft > 0)
            m_stallLeft -= chunk.size();
    }
    if (m_fileLeft == 0) {
        m_file.close();
        // A cut at exactly the last byte leaves the loop with both counts at 0 and must still
        // break the connection.
        if (m_cutLeft == 0) {
            m_socket->flush();
            m_socket->abort();
            return;
        }
        finishWrite();
    }
}

void TransferExchange::finishWrite()
{
    if (!m_socket)
        return;
    // Closing with unread request bytes would reset the connection and the
    // client could lose the answer: a body of moderate size is read to its
    // end (and dropped) first.
    const qint64 unread = m_haveHead ? std::max<qint64>(m_bodyLength, 0) - m_bodyRead - m_buffer.size() : 0;
    // Such a client holds its body back until it is told to go on, so there is nothing to wait
    // for.
    const bool clientWaits = m_head.header("expect").toLower() == "100-continue" && !m_continued;
    if (unread > 0 && unread <= kDrainLimit && !clientWaits && !m_waitForDrain) {
        m_buffer.clear();
        m_drainLeft = unread;
        m_waitForDrain = true;
        return;
    }
    m_socket->disconnectFromHost(); // after the pending bytes are written
}

void TransferExchange::reset()
{
    // Set first so that an answer made later by a callback does nothing.
    m_replied = true;
    if (m_socket)
        m_socket->abort();
}

TransferServer::TransferServer(QString name, Handler handler, QObject *parent)
    : QObject(parent), m_pause(new AcceptPause(&m_server, std::move(name))), m_handler(std::move(handler))
{
    connect(&m_server, &QTcpServer::newConnection, this, &TransferServer::accept);
}

quint16 TransferServer::listenLoopback(quint16 port)
{
    // Many uploads starting at once are queued, not reset.
    m_server.setListenBacklogSize(1024);
    if (!m_server.listen(QHostAddress::LocalHost, port))
        return 0;
    return m_server.serverPort();
}

void TransferServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // (Taking a connection turns accepting back on: a pause for want of
        // descriptors is decided after it.)
        m_pause->accepted(socket->socketDescriptor());
        if (!socket->peerAddress().isLoopback()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *exchange = new TransferExchange(socket, m_idleMs, m_headerMs, this);
        exchange->setFailureAnswer(m_failureAnswer);
        // Its descriptor is free again: a paused port can accept.
        connect(exchange, &QObject::destroyed, m_pause, &AcceptPause::connectionClosed);
        // Exceptions must not travel through Qt's signal delivery, so the handler's end here as an
        // answer.
        connect(exchange, &TransferExchange::headReady, this, [this, exchange] {
            try {
                m_handler(*exchange);
            } catch (const std::exception &e) {
                exchange->fail(e);
            }
        });
    }
}

} // namespace corvane::cloud

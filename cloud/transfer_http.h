#pragma once

#include "cloud/http_wire.h"

#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>

#include <exception>
#include <functional>
#include <memory>

class QTcpSocket;

namespace corvane::cloud {

class AcceptPause;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request and its answer on a connection of a TransferServer. Bodies
// are handed over as they arrive and file answers are read from disk as the
// socket drains, so neither is held in memory whole. Every answer closes
// the connection.
class TransferExchange : public QObject {
    Q_OBJECT
public:
    // `idleMs`: the connection closes once nothing moves for that long;
    // `headerMs`: ... or when the request head has not arrived whole that
    // long after its first byte. 0 turns either off.
    TransferExchange(QTcpSocket *socket, int idleMs, int headerMs, QObject *parent);

    const RequestHead &head() const { return m_head; }
    QString path() const;          // decoded
    const QByteArray &rawPath() const { return m_rawPath; }
    QUrlQuery query() const;
    QList<QPair<QString, QString>> queryItems() const; // decoded, in order
    qint64 bodyLength() const { return m_bodyLength; } // -1 when the length is not declared

    // Reads a body of at most `limit` bytes into memory, then calls `done`.
    // A larger or undeclared body is answered 413 or 411 here.
    void readBody(qint64 limit, std::function<void(const QByteArray &)> done);
    // Hands the body over piece by piece; `onData` returns false once it has
    // answered (the rest is not read). `onEnd` runs after the last byte.
    void streamBody(std::function<bool(const char *, qint64)> onData, std::function<void()> onEnd);
    // Takes no more body bytes from the connection until resumeBody (what
    // arrives meanwhile waits in the socket's buffers): a consumer that is
    // behind holds the sender back instead of piling the body up in memory.
    void pauseBody() { m_paused = true; }
    void resumeBody();

    struct FileAnswer {
        QString path;
        // When given: the body is these files one after another (path and
        // size of each), `path` is not read, and `offset` counts from the
        // start of the first.
        QList<QPair<QString, qint64>> pieces;
        qint64 offset = 0;
        qint64 length = 0;
        bool declareLength = true; // false: no Content-Length, the end is the closed connection
        qint64 cutAfter = -1;      // >= 0: stop after this many bytes and break the connection
        // >= 0: after this many bytes nothing more is sent while `stallHolds`
        // answers true; the rest follows once it answers false.
        qint64 stallAfter = -1;
        std::function<bool()> stallHolds;
    };
    void reply(int status, const QByteArray &body, const QByteArray &contentType = "application/json",
               const HeaderList &headers = {});
    void replyFile(int status, const HeaderList &headers, const FileAnswer &file);
    // Breaks the connection without an answer.
    void reset();
    // The answer is being made elsewhere (off the event loop, or by another
    // server): the connection is not idle until it is given.
    void holdOpen()
    {
        m_busy = true;
        m_idle.stop();
    }
    bool replied() const { return m_replied; }
    // A handler failed (threw): answers as the server's failure answer says,
    // 500 without one.
    void fail(const std::exception &error);
    using FailureAnswer = std::function<void(TransferExchange &, const std::exception &)>;
    void setFailureAnswer(FailureAnswer answer) { m_failureAnswer = std::move(answer); }

signals:
    void headReady();

private:
    void onReadyRead();
    void pumpBody();
    void pumpFile();
    // Opens the piece holding `position` of the body's files, at it.
    bool openPieceAt(qint64 position);
    bool openNextPiece();
    void finishWrite();
    void active();
    QByteArray statusHead(int status, const HeaderList &headers) const;

    QPointer<QTcpSocket> m_socket;
    QByteArray m_buffer;
    RequestHead m_head;
    QByteArray m_rawPath;
    bool m_haveHead = false;
    qint64 m_bodyLength = -1;
    qint64 m_bodyRead = 0;
    std::function<bool(const char *, qint64)> m_onData;
    std::function<void()> m_onEnd;
    bool m_replied = false;
    QFile m_file;
    QList<QPair<QString, qint64>> m_pieces;
    qsizetype m_piece = 0;     // the open one
    qint64 m_pieceLeft = 0;    // its bytes still to send
    qint64 m_fileLeft = 0;
    qint64 m_cutLeft = -1;
    qint64 m_stallLeft = -1;
    std::function<bool()> m_stallHolds;
    QTimer m_stallPoll;
    bool m_paused = false;
    bool m_continued = false;   // "100 Continue" sent
    bool m_waitForDrain = false; // answered; reading the rest of the body before closing
    qint64 m_drainLeft = 0;
    QTimer m_idle;
    QTimer m_headTimer;
    int m_idleMs = 0;
    int m_headerMs = 0;
    bool m_busy = false;
    FailureAnswer m_failureAnswer;
};

// A loopback HTTP/1.1 listener for large transfers. `handler` gets each
// exchange once its head has arrived and answers through it.
class TransferServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(TransferExchange &)>;

    // `name` names the port in the log.
    TransferServer(QString name, Handler handler, QObject *parent = nullptr);
    // Port 0: any free one. Returns the port, 0 on failure.
    quint16 listenLoopback(quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    void setTimeouts(int idleMs, int headerMs)
    {
        m_idleMs = idleMs;
        m_headerMs = headerMs;
    }
    // How a request whose handler failed is answered (500 unless set).
    void setFailureAnswer(TransferExchange::FailureAnswer answer) { m_failureAnswer = std::move(answer); }

private:
    void accept();

    QTcpServer m_server;
    AcceptPause *m_pause; // a child of m_server
    Handler m_handler;
    TransferExchange::FailureAnswer m_failureAnswer;
    int m_idleMs = 0;
    int m_headerMs = 0;
};

} // namespace corvane::cloud

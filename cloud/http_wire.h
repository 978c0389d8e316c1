#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>

namespace corvane::cloud {

// The request line and headers of one HTTP/1.1 request, as read off a socket.
struct RequestHead {
    static constexpr qsizetype kMaxSize = 64 * 1024; // longer heads are refused (431)

    QByteArray method;
    QByteArray target; // path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case

    QByteArray header(const QByteArray &lowerName) const;
    // Content-Length, or -1 when absent; nullopt when it is not a number.
    std::optional<qint64> contentLength() const;
    bool chunked() const;
    QByteArray path() const; // target without the query, percent-encoded as sent
};

// Parses `head` (everything before the blank line). nullopt when malformed.
std::optional<RequestHead> parseRequestHead(const QByteArray &head);

// The reason phrase of a status code.
QByteArray reasonPhrase(int status);

// Follows the request boundaries of one connection's incoming bytes without
// keeping the bodies: fixed-length and chunked bodies, keep-alive.
class RequestFraming {
public:
    enum class Event { None, HeadComplete, HeadTooLarge, Error };

    // Consumes bytes from `data` starting at `*pos`. Stops after a head is
    // complete (HeadComplete, with head() set; call again to go on with its
    // body), at the end of the data (None), on a head longer than
    // RequestHead::kMaxSize (HeadTooLarge) or on malformed framing (Error).
    Event feed(const QByteArray &data, qsizetype *pos);

    const RequestHead &head() const { return m_head; }
    // Body bytes of the current request seen so far.
    qint64 bodySeen() const { return m_bodySeen; }
    // The declared body length of the current request (-1: chunked or none).
    qint64 declaredLength() const { return m_declared; }
    // True between the first byte of a request head and its end.
    bool inHead() const { return m_state == State::Head && !m_line.isEmpty(); }

private:
    enum class State { Head, Fixed, ChunkSize, ChunkData, ChunkDataEnd, Trailer };
    State m_state = State::Head;
    QByteArray m_line; // head bytes, or the current chunk-size or trailer line
    RequestHead m_head;
    qint64 m_remaining = 0;
    qint64 m_bodySeen = 0;
    qint64 m_declared = -1;
};

} // namespace corvane::cloud

/*
 * Splits the incoming bytes of an HTTP/1.x connection into requests and parses their heads.
 * RequestFraming::feed is a state machine: it gathers head bytes in m_line up to the blank line,
 * hands them to parseRequestHead, and picks the next state from the body headers found there. Body
 * bytes are counted, not stored. After HeadComplete the caller goes on with the same data and
 * position, so the body and any following request are consumed from where the head ended.
 */
#include "cloud/http_wire.h"

#include <QHash>

namespace corvane::cloud {

QByteArray RequestHead::header(const QByteArray &lowerName) const
{
    // The first of several equal names wins. The comparison is exact and relies on
    // parseRequestHead having lower-cased the stored names.
    for (const auto &h : headers)
        if (h.first == lowerName)
            return h.second;
    return {};
}

std::optional<qint64> RequestHead::contentLength() const
{
    const QByteArray v = header("content-length");
    if (v.isEmpty())
        return -1;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (!ok || n < 0)
        return std::nullopt;
    return n;
}

bool RequestHead::chunked() const
{
    return header("transfer-encoding").toLower().contains("chunked");
}

QByteArray RequestHead::path() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

std::optional<RequestHead> parseRequestHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return std::nullopt;
    const QList<QByteArray> first = lines.first().trimmed().split(' ');
    // Two spaces in a row give a fourth, empty part, so such a line is refused, as is a target in
    // absolute form.
    if (first.size() != 3 || !first[2].startsWith("HTTP/1.") || first[0].isEmpty() || !first[1].startsWith('/'))
        return std::nullopt;
    RequestHead h;
    h.method = first[0];
    h.target = first[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // Refuses the whole head for a line without a colon (-1) or with an empty name (0).
        if (colon <= 0)
            return std::nullopt;
        h.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return h;
}

QByteArray reasonPhrase(int status)
{
    static const QHash<int, QByteArray> phrases = {
        {100, "Continue"},          {200, "OK"},
        {202, "Accepted"},          {204, "No Content"},
        {206, "Partial Content"},   {302, "Found"},
        {400, "Bad Request"},       {401, "Unauthorized"},
        {403, "Forbidden"},         {404, "Not Found"},
        {405, "Method Not Allowed"}, {409, "Conflict"},
        {411, "Length Required"},   {413, "Payload Too Large"},
        {416, "Range Not Satisfiable"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {500, "Internal Server Error"},
        {501, "Not Implemented"},   {503, "Service Unavailable"},
    };
    return phrases.value(status, "Status");
}

RequestFraming::Event RequestFraming::feed(const QByteArray &data, qsizetype *pos)
{
    while (*pos < data.size()) {
        switch (m_state) {
        case State::Head: {
            const qsizetype before = m_line.size();
            const qsizetype take = std::min<qsizetype>(data.size() - *pos, RequestHead::kMaxSize + 4 - before);
            m_line.append(data.constData() + *pos, take);
            // The blank line may straddle two reads, so the search steps back three bytes: with 10
            // bytes held before, it starts at 7.
            const qsizetype end = m_line.indexOf("\r\n\r\n", std::max<qsizetype>(0, before - 3));
            if (end < 0) {
                *pos += take;
                if (m_line.size() > RequestHead::kMaxSize)
                    return Event::HeadTooLarge;
                continue;
            }
            // However the head arrived, in pieces or in one read.
            if (end > RequestHead::kMaxSize)
                return Event::HeadTooLarge;
            *pos += end + 4 - before;
            // The position now stands just after the blank line, though m_line may have taken in
            // body bytes too: with before 10 and end 30 it moved by 24.
            const auto head = parseRequestHead(m_line.left(end));
            m_line.clear();
            if (!head)
                return Event::Error;
            m_head = *head;
            m_bodySeen = 0;
            const auto length = m_head.contentLength();
            if (!length)
                return Event::Error;
            // Chunked wins over a Content-Length, but an unreadable length has already failed the
            // request.
            m_declared = m_head.chunked() ? -1 : *length;
            // With no body the state stays Head, and the next byte begins a new request.
            if (m_head.chunked())
                m_state = State::ChunkSize;
            else if (*length > 0) {
                m_remaining = *length;
                m_state = State::Fixed;
            }
            return Event::HeadComplete;
        }
        case State::Fixed: {
            // Stops at the end of this body, leaving bytes of a following request in data.
            const qint64 take = std::min<qint64>(m_remaining, data.size() - *pos);
            *pos += take;
            m_remaining -= take;
            m_bodySeen += take;
            if (m_remaining == 0)
                m_state = State::Head;
            continue;
        }
        case State::ChunkData: {
            const qint64 take = std::min<qint64>(m_remaining, data.size() - *pos);
            *pos += take;
            m_remaining -= take;
            m_bodySeen += take;
            if (m_remaining == 0)
                m_state = State::ChunkDataEnd;
            continue;
        }
        case State::ChunkSize:
        case State::ChunkDataEnd:
        case State::Trailer: {
            const char c = data.at((*pos)++);
            if (c != '\n') {
                // Bounds the memory that a line without an end can take.
                if (m_line.size() > 4096)
                    return Event::Error;
                m_line.append(c);
                continue;
            }
            const QByteArray line = m_line.trimmed();
            m_line.clear();
            if (m_state == State::ChunkDataEnd) {
                // Only a line break may follow a chunk's data; anything else means the sizes no
                // longer match the stream.
                if (!line.isEmpty())
                    return Event::Error;
                m_state = State::ChunkSize;
            } else if (m_state == State::ChunkSize) {
                bool ok = false;
                // The size is hexadecimal and extensions after ';' are dropped: "1a;x=y" gives 26.
                const qint64 size = line.split(';').first().trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0)
                    return Event::Error;
                m_remaining = size;
                // A zero size is the last chunk; trailer lines are then discarded until an empty
                // one ends the request.
                m_state = size == 0 ? State::Trailer : State::ChunkData;
            } else if (line.isEmpty()) {
                m_state = State::Head;
            }
            continue;
        }
        }
    }
    return Event::None;
}

} // namespace corvane::cloud

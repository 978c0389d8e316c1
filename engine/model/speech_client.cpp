/*
 * Posts a text to a speech service as one HTTP/1.1 request over a plain TCP socket and returns the
 * answer's status, content type and body. The URL is split and the whole request built before any
 * connection is made; the resolved addresses are then tried in turn until one connects. From then
 * on a failure throws instead of moving to the next address, so the text is not posted twice.
 * Sockets are non-blocking, and each wait on them goes through one polling helper that watches for
 * a cancel and for a deadline shared by the whole call.
 */
#include "engine/model/speech_client.h"

#include "engine/model/errors.h"
#include "engine/model/json.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <chrono>
#include <cstring>

namespace corvane::engine::model {

namespace {

// The port stays text because getaddrinfo takes it in that form.
struct Url {
    std::string host, port, path;
};

// An authority of host:8080 followed by /v1/ gives host "host", port "8080" and path "/v1";
// without a colon the port becomes "80".
Url parseUrl(const std::string &base)
{
    const std::string scheme = "http://";
    // Tested first so that the caller hears about TLS; the next check would reject the same URL as
    // merely invalid.
    if (base.rfind("https://", 0) == 0)
        throw ModelError("The speech service at " + base + " needs TLS, which this engine does not speak");
    if (base.rfind(scheme, 0) != 0)
        throw ModelError("Invalid speech service URL '" + base + "'");
    std::string rest = base.substr(scheme.size());
    const size_t slash = rest.find('/');
    Url u;
    std::string authority = rest.substr(0, slash);
    u.path = slash == std::string::npos ? "" : rest.substr(slash);
    // The request line appends a path that starts with a slash, so one left here would be doubled.
    // A lone "/" becomes empty.
    while (!u.path.empty() && u.path.back() == '/')
        u.path.pop_back();
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']') == std::string::npos) {
        u.host = authority.substr(0, colon);
        u.port = authority.substr(colon + 1);
    } else {
        u.host = authority;
        u.port = "80";
    }
    if (!u.host.empty() && u.host.front() == '[')
        u.host = u.host.substr(1, u.host.size() - 2);
    // The host is also written into the Host header, where a line break would end that header
    // early.
    if (u.host.empty() || u.port.empty() || u.host.find_first_of("\r\n ") != std::string::npos)
        throw ModelError("Invalid speech service URL '" + base + "'");
    return u;
}

// Owns one descriptor and closes it on every way out of the connection loop: continue, return or
// throw. Do not copy it, since both copies would close the same number.
class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Cancelling throws the same type as other failures; only the prefix of the message tells it
// apart.
[[noreturn]] void cancelledError() { throw ModelError("TTS_CANCELLED: speech generation was cancelled"); }

// Waits for `events` on the socket in short slices so a cancel is noticed.
void waitFor(int fd, short events, const std::function<bool()> &cancelled,
             std::chrono::steady_clock::time_point deadline)
{
    // The cancel test runs before the deadline test and before each poll, so a cancel wins when
    // both apply and is seen even if the socket is always ready. An idle wait notices it after
    // about 50 ms.
    while (true) {
        if (cancelled && cancelled())
            cancelledError();
        if (std::chrono::steady_clock::now() > deadline)
            throw ModelError("The speech service did not answer in time");
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, 50);
        // Errors and hang-ups also count as ready; the caller's next socket call reports what
        // happened.
        if (r > 0)
            return;
        if (r < 0 && errno != EINTR)
            throw ModelError(std::string("Speech service connection failed: ") + std::strerror(errno));
    }
}

std::string lower(std::string s)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 would be with a signed char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Joins the data of a chunked body. For "5\r\nhello\r\n0\r\n\r\n" the first size line ends at 1,
// five bytes are copied from 3, and reading resumes at 1 + 2 + 5 + 2 = 10, where size 0 ends it.
std::string dechunk(const std::string &body)
{
    std::string out;
    size_t at = 0;
    while (at < body.size()) {
        const size_t eol = body.find("\r\n", at);
        if (eol == std::string::npos)
            throw ModelError("The speech service sent a broken chunked answer");
        // Parsing stops at the first character that is not a hex digit, so an extension after a
        // semicolon is ignored.
        const size_t len = std::stoul(body.substr(at, eol - at), nullptr, 16);
        if (len == 0)
            break;
        if (eol + 2 + len > body.size())
            throw ModelError("The speech service sent a broken chunked answer");
        out.append(body, eol + 2, len);
        at = eol + 2 + len + 2;
    }
    return out;
}

} // namespace

SpeechAnswer postSynthesize(const SpeechRequest &request, const std::function<bool()> &cancelled, int timeoutMs)
{
    const Url url = parseUrl(request.apiBaseUrl);
    // Set once, before the name lookup, so the lookup and each address tried use up the same
    // allowance.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Json body = Json::object();
    body.set("text", request.text);
    if (request.speaker)
        body.set("speaker", *request.speaker);
    if (request.sampleRate)
        body.set("sample_rate", *request.sampleRate);
    const std::string payload = body.dump();
    // The token is copied into a header line, where a line break would start a further header.
    if (request.token.find_first_of("\r\n") != std::string::npos)
        throw ModelError("The access token holds a line break");
    // Connection: close asks the server to hang up after answering, which is how the end of a body
    // without Content-Length is recognised below. The length sent is in bytes, not characters.
    std::string head = "POST " + url.path + "/api/speech/synthesize HTTP/1.1\r\nHost: " + url.host + ":" + url.port +
                       "\r\nAuthorization: Bearer " + request.token +
                       "\r\nContent-Type: application/json\r\nAccept: audio/wav\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(payload.size()) + "\r\n\r\n";
    const std::string message = head + payload;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (const int rc = ::getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &found); rc != 0)
        throw ModelError("Speech service host " + url.host + " not found: " + gai_strerror(rc));
    std::unique_ptr<addrinfo, void (*)(addrinfo *)> guard(found, ::freeaddrinfo);
    // Keeps the reason of the latest failed connect for the final error; the initial text remains
    // if no attempt got that far.
    std::string lastError = "no address";
    for (addrinfo *ai = found; ai; ai = ai->ai_next) {
        Socket sock(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
        if (sock.fd() < 0)
            continue;
        // EINPROGRESS is the normal result for a non-blocking connect. The socket turns writable
        // once the attempt ends, whether it succeeded or failed, so SO_ERROR has to be read to
        // tell which.
        if (::connect(sock.fd(), ai->ai_addr, ai->ai_addrlen) < 0 && errno != EINPROGRESS) {
            lastError = std::strerror(errno);
            continue;
        }
        waitFor(sock.fd(), POLLOUT, cancelled, deadline);
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError != 0) {
            lastError = std::strerror(soError);
            continue;
        }
        size_t sent = 0;
        while (sent < message.size()) {
            waitFor(sock.fd(), POLLOUT, cancelled, deadline);
            // May take only part of the message, hence the running offset. MSG_NOSIGNAL turns a
            // closed connection into an error return instead of a SIGPIPE that could end the
            // process.
            const ssize_t n = ::send(sock.fd(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                throw ModelError(std::string("Speech service connection failed: ") + std::strerror(errno));
            if (n > 0)
                sent += size_t(n);
        }
        std::string raw;
        char buf[16384];
        while (true) {
            waitFor(sock.fd(), POLLIN, cancelled, deadline);
            const ssize_t n = ::recv(sock.fd(), buf, sizeof buf, 0);
            if (n == 0)
                break;
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    continue;
                throw ModelError(std::string("Speech service connection failed: ") + std::strerror(errno));
            }
            raw.append(buf, size_t(n));
            // The limit of 268435456 bytes counts headers and chunk framing as well as the body.
            if (raw.size() > 256u * 1024 * 1024)
                throw ModelError("The speech service answer is too large");
            // Stop once a Content-Length body is complete (the server may keep the line open).
            const size_t end = raw.find("\r\n\r\n");
            if (end != std::string::npos) {
                const std::string headers = lower(raw.substr(0, end));
                // The leading line break ties the match to the start of a header line; with it the
                // name is 17 characters long, hence the offset below.
                const size_t cl = headers.find("\r\ncontent-length:");
                if (cl != std::string::npos) {
                    const size_t want = std::stoul(headers.substr(cl + 17));
                    // With the header end found at 60 and a declared length of 1000, the answer is
                    // complete at 60 + 4 + 1000 = 1064 bytes.
                    if (raw.size() >= end + 4 + want)
                        break;
                }
            }
        }
        const size_t end = raw.find("\r\n\r\n");
        if (raw.rfind("HTTP/1.", 0) != 0 || end == std::string::npos)
            throw ModelError("The speech service sent no HTTP answer");
        SpeechAnswer a;
        // In "HTTP/1.1 200 OK" the number starts just after the first space. Error statuses are
        // returned like any other, so the caller must check them.
        a.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
        const std::string headers = lower(raw.substr(0, end));
        a.body = raw.substr(end + 4);
        if (const size_t ct = headers.find("\r\ncontent-type:"); ct != std::string::npos) {
            const size_t eol = headers.find("\r\n", ct + 2);
            // When this is the last header there is no line break after it; the length then
            // becomes huge and substr stops at the end of the text. The value comes out in lower
            // case.
            a.contentType = headers.substr(ct + 15, eol - ct - 15);
            a.contentType.erase(0, a.contentType.find_first_not_of(' '));
        }
        if (const size_t cl = headers.find("\r\ncontent-length:"); cl != std::string::npos) {
            // Drops bytes past the declared length: 1010 received with 1000 declared leaves 1000.
            // The min keeps resize from padding a shorter body with zero bytes.
            a.body.resize(std::min(a.body.size(), size_t(std::stoul(headers.substr(cl + 17)))));
        } else if (headers.find("transfer-encoding: chunked") != std::string::npos) {
            a.body = dechunk(a.body);
        }
        return a;
    }
    // Reached only when no address gave a connection.
    throw ModelError("Could not reach the speech service at " + request.apiBaseUrl + ": " + lastError);
}

} // namespace corvane::engine::model

// Soak of one cloud double (a corvane-cloud child process): 1,000 form
// uploads, 1,000 connections left idle or half-sent, and an assistant client
// that never reads, all at once. Reports the double's peak resident memory
// and how fast a cheap request (GET /app-version on a fresh connection,
// from a thread of its own every 50 ms) is answered throughout.
//
//   bench_cloud_soak [uploads=1000] [idle=1000] [upload KiB=256] [corvane-cloud binary]
//
// Raises its own descriptor limit (the double inherits it). Files go to the
// build tree (bench-data/).
#include "cloud/jwt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Given to the double as --signing-key and to the TokenSigner in main, so both sides hold the same
// key.
const QByteArray kKey = "bench-signing-key-0123456789abcdef";

// Reads one numeric field of /proc/<pid>/status, which Linux gives in kB for memory sizes; -1 when
// the file cannot be opened or the field is missing. main asks for VmRSS (resident now) and VmHWM
// (peak).
qint64 statusKiB(qint64 pid, const char *field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression re(QString::fromLatin1(field) + QStringLiteral(":\\s+(\\d+)"));
    const auto m = re.match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// One GET on a fresh connection with blocking sockets; milliseconds, or -1.
double probeOnce(quint16 port)
{
    // Started before the socket is made, so the result includes the time to connect.
    QElapsedTimer t;
    t.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    // Bounds each recv to 5 seconds, so that a double that accepts but never answers gives -1
    // instead of holding up the probe thread, which main has to join.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    double ms = -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        const char req[] = "GET /app-version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // sizeof req counts the terminating NUL, which must not be sent.
        if (::send(fd, req, sizeof req - 1, 0) == ssize_t(sizeof req - 1)) {
            char buf[4096];
            std::string got;
            for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
                got.append(buf, size_t(n));
                // Stops when the head is complete and the last byte so far is the closing brace of
                // a JSON body, so the time does not include the wait for the connection to close.
                if (got.find("\r\n\r\n") != std::string::npos && got.back() == '}')
                    break;
            }
            if (got.rfind("HTTP/1.1 200", 0) == 0)
                ms = double(t.nsecsElapsed()) / 1e6;
        }
    }
    ::close(fd);
    return ms;
}

// Builds one complete text frame as a WebSocket client sends it: first byte, length with the mask
// bit (0x80) set, four bytes of mask key, payload.
QByteArray wsFrame(const QByteArray &payload)
{
    QByteArray f;
    f.append(char(0x81));
    const quint64 n = quint64(payload.size());
    // The length takes the shortest of three forms. 30 bytes fit in the second byte (0x9e with the
    // mask bit); 300 bytes give the marker 126 and then 0x01 0x2c; from 65536 on, the marker 127
    // is followed by eight bytes, highest first.
    if (n < 126) {
        f.append(char(0x80 | n));
    } else if (n < 65536) {
        f.append(char(0x80 | 126)).append(char(n >> 8)).append(char(n & 0xff));
    } else {
        f.append(char(0x80 | 127));
        for (int i = 7; i >= 0; --i)
            f.append(char((n >> (8 * i)) & 0xff));
    }
    return f + QByteArray(4, '\0') + payload;
}

} // namespace

// Starts the double, then loads it from three sides: uploads and idle connections share the Qt
// event loop of this thread, while the probe and the client that never reads each block on a
// thread of their own. After the loop ends, the threads are joined, the figures printed and turned
// into the exit code.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int uploads = args.value(1, "1000").toInt();
    const int idle = args.value(2, "1000").toInt();
    const qint64 uploadBytes = args.value(3, "256").toLongLong() * 1024;

    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    // The soft limit may go up to the hard limit and no further. This has to happen before
    // cloud.start(), since a child takes over the limits in force when it is started.
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 65536);
    ::setrlimit(RLIMIT_NOFILE, &lim);
    std::printf("descriptor limit: %llu\n", static_cast<unsigned long long>(lim.rlim_cur));

    // The assistant port is chosen here (the start-up line does not name it).
    quint16 assistant = 0;
    {
        // Listening on port 0 makes the system pick a free port. The inner scope closes the server
        // again, so that the double can bind that port.
        QTcpServer probePort;
        probePort.listen(QHostAddress::LocalHost, 0);
        assistant = probePort.serverPort();
    }
    // Declared before the process, so it is destroyed after it: the directory is removed only when
    // the double no longer runs.
    QTemporaryDir dir(QStringLiteral(CORVANE_BENCH_DATA "/soak-XXXXXX"));
    QProcess cloud;
    cloud.setProgram(args.value(4, QStringLiteral(CORVANE_CLOUD_BIN)));
    // Port 0 leaves the choice to the double; the ports needed here are read back from its
    // start-up line.
    cloud.setArguments({"--data", dir.path(), "--signing-key", QString::fromLatin1(kKey), "--issuer", "corvane-cloud",
                        "--identity-port", "0", "--api-port", "0", "--sync-port", "0", "--upload-port", "0",
                        "--crash-port", "0", "--assistant-port", QString::number(assistant), "--speech-port", "0"});
    // Puts error output into the same text, so that the message for a failed start can show it.
    cloud.setProcessChannelMode(QProcess::MergedChannels);
    cloud.start();
    QByteArray out;
    // The line may arrive in pieces, so reading goes on until the text ends with a newline;
    // otherwise a port number could be cut short. The 10 seconds apply to each wait, not to the
    // whole start.
    while (!out.contains("listening") || !out.endsWith('\n')) {
        if (!cloud.waitForReadyRead(10000)) {
            std::fprintf(stderr, "corvane-cloud did not start: %s\n", out.constData());
            return 1;
        }
        out += cloud.readAll();
    }
    QMap<QString, int> ports;
    static const QRegularExpression portRe(QStringLiteral("(\\w+) (\\d+)"));
    // Takes each word followed by a number, beginning at "listening" so that earlier output is not
    // parsed: "api 41000" sets ports["api"] to 41000. A name that is missing reads as 0 and is
    // caught by the check below.
    for (auto it = portRe.globalMatch(QString::fromLatin1(out.mid(out.indexOf("listening")))); it.hasNext();) {
        const auto m = it.next();
        ports[m.captured(1)] = m.captured(2).toInt();
    }
    const quint16 api = quint16(ports.value("api"));
    const quint16 upload = quint16(ports.value("upload"));
    if (!api || !upload || !assistant) {
        std::fprintf(stderr, "no ports in: %s\n", out.constData());
        return 1;
    }
    const qint64 pid = cloud.processId();
    std::printf("double started: %lld KiB resident\n", statusKiB(pid, "VmRSS"));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // One token serves all the uploads and the assistant client. It lasts 7200 seconds, far beyond
    // the 120-second bound of the soak, so it needs no renewal.
    const QByteArray token = corvane::cloud::TokenSigner(kKey).sign(
        {{"iss", "corvane-cloud"}, {"sub", "soak"}, {"aud", "https://api.corvane.example"}, {"iat", now}, {"exp", now + 7200}});

    // The probe, on its own thread so the load made here never delays it.
    std::atomic<bool> stop{false};
    // Guards latencies, failures and maxOversleep while the probe thread runs. main reads them
    // without it, but only after probe.join().
    std::mutex lock;
    std::vector<double> latencies;
    int failures = 0;
    double maxOversleep = 0;
    std::thread probe([&] {
        while (!stop) {
            const double ms = probeOnce(api);
            {
                std::lock_guard<std::mutex> g(lock);
                if (ms < 0)
                    ++failures;
                else
                    latencies.push_back(ms);
                if (ms > 100 || ms < 0)
                    std::printf("  slow probe: %.1f ms\n", ms);
            }
            // Measures the pause itself: what goes beyond 50 ms is delay on this side, not in the
            // double. A pause that took 170 ms gives 120 and prints a line, which helps to explain
            // a slow probe near it.
            QElapsedTimer nap;
            nap.start();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const double over = double(nap.nsecsElapsed()) / 1e6 - 50;
            std::lock_guard<std::mutex> g(lock);
            maxOversleep = std::max(maxOversleep, over);
            if (over > 100)
                std::printf("  this process itself was held up %.0f ms (machine load)\n", over);
        }
    });

    // Idle connections: half of them silent, half with half a request head.
    std::vector<std::unique_ptr<QTcpSocket>> idlers;
    // Odd numbers connect to the API port and even ones to the upload port. Half a request head
    // goes to those with i % 4 == 1, so of connections 0 to 3 only number 1 gets it.
    for (int i = 0; i < idle; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, i % 2 ? api : upload);
        // QTcpSocket buffers these bytes until the connection is up.
        if (i % 4 == 1)
            s->write("GET /app-version HTTP/1.1\r\nHost: 127.");
        // Kept until main returns, so a socket leaves the connected state only because its
        // connection ended, which is what the report counts.
        idlers.push_back(std::move(s));
    }

    // The assistant client that never reads, on a thread of its own with a
    // plain socket: it makes a large history and asks for it again and again.
    std::atomic<int> nags{0};
    // Set by main after the probe has been joined; until then this client reads nothing beyond the
    // answer to its upgrade request.
    std::atomic<bool> drainNow{false};
    std::atomic<qint64> drained{-1};
    std::atomic<bool> closedByDouble{false};
    std::thread deaf([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(assistant);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return;
        // One send may take only part of the data, hence the loop. The socket blocks, so a full
        // buffer holds this thread here. MSG_NOSIGNAL turns a connection closed by the double into
        // a false result instead of a SIGPIPE that would end the process.
        auto sendAll = [fd](const QByteArray &b) {
            for (qsizetype at = 0; at < b.size();) {
                const ssize_t n = ::send(fd, b.constData() + at, size_t(b.size() - at), MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                at += n;
            }
            return true;
        };
        const QByteArray big = QJsonDocument(QJsonObject{{"type", "user_message"}, {"content", QString(900 * 1024, 'w')}})
                                   .toJson(QJsonDocument::Compact);
        bool ok = sendAll("GET /ws/editor?recording_id=soak HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\nAuthorization: Bearer " + token + "\r\n\r\n");
        // Frames go after the switch is answered, as a WebSocket client sends them.
        std::string head;
        char c;
        // Read one byte at a time so that nothing after the head is consumed: frames that follow
        // it stay in the socket and are counted by the drain below.
        while (ok && head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
            head += c;
        // From here on a failed step clears ok, and the steps after it are skipped.
        ok = ok && head.rfind("HTTP/1.1 101", 0) == 0 && sendAll(wsFrame(R"({"type":"set_commit","commit_id":0})"));
        for (int i = 0; ok && i < 3; ++i)
            ok = sendAll(wsFrame(big));
        // With a pause of 20 ms, 400 rounds take at least 8 seconds. The loop ends sooner when a
        // send fails, as it does once the double has dropped the connection.
        for (; ok && nags < 400; ++nags) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ok = sendAll(wsFrame(R"({"type":"set_commit","commit_id":0})") + wsFrame(R"({"type":"ping"})"));
        }
        // Set even when the loop ended early, because the report timer takes 400 to mean that this
        // client is done and does not quit before.
        nags = 400;
        while (!drainNow)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // It reads now: what still comes before the end of the connection is
        // all the double queued for it (kernel buffers included).
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        qint64 total = 0;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // An orderly end and a reset both mean that the double closed the connection. Any
            // other error, such as the receive time-out, leaves closedByDouble false.
            if (n == 0 || (n < 0 && errno == ECONNRESET)) {
                closedByDouble = true;
                break;
            }
            if (n < 0)
                break; // still open after 10 s of silence, or more
            total += n;
        }
        drained = total;
        ::close(fd);
    });

    // The uploads: presign, then the form POST of the file.
    QNetworkAccessManager nam;
    QByteArray content(uploadBytes, Qt::Uninitialized);
    // Fills the file with a fixed pattern: 0, 131, 6, 137 and so on (2 * 131 = 262, less 256 is
    // 6). As 131 is odd, all 256 byte values occur before it repeats.
    for (qint64 i = 0; i < uploadBytes; ++i)
        content[i] = char((i * 131) & 0xff);
    // Touched only by handlers on this thread's event loop, so these need no lock, unlike the
    // probe's figures.
    int started = 0, finished = 0, ok = 0;
    // Starts one upload, and the end of each upload calls it again. The number under way therefore
    // never exceeds the 16 started below. The handlers hold references to locals of main, which is
    // fine because they run inside app.exec().
    std::function<void()> next = [&] {
        if (started >= uploads)
            return;
        ++started;
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/presign").arg(upload)));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        req.setRawHeader("Authorization", "Bearer " + token);
        QNetworkReply *p = nam.post(req, R"({"type":"recording","operation":"upload","ext":"wav","contentType":"audio/wav"})");
        QObject::connect(p, &QNetworkReply::finished, [&, p] {
            p->deleteLater();
            // The upload object of the answer names the target URL and the form fields that must
            // accompany the file.
            const QJsonObject o = QJsonDocument::fromJson(p->readAll()).object().value("upload").toObject();
            auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
            const QJsonObject fields = o.value("fields").toObject();
            for (auto it = fields.begin(); it != fields.end(); ++it) {
                QHttpPart part;
                part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(it.key()));
                part.setBody(it.value().toString().toUtf8());
                multi->append(part);
            }
            QHttpPart file;
            file.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"file\"; filename=\"a.wav\"");
            file.setBody(content);
            multi->append(file);
            QNetworkReply *post = nam.post(QNetworkRequest(QUrl(o.value("url").toString())), multi);
            // The request reads from the multipart while it is sent, so the multipart must live as
            // long as the reply; as its child it is also deleted with it.
            multi->setParent(post);
            QObject::connect(post, &QNetworkReply::finished, [&, post] {
                post->deleteLater();
                ++finished;
                // Only status 204 counts as stored. Any other outcome still counts as finished, so
                // the chain goes on and the shortfall shows up in the exit code.
                if (post->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 204)
                    ++ok;
                if (finished < uploads)
                    next();
            });
        });
    };
    for (int i = 0; i < 16; ++i)
        next();

    QElapsedTimer wall;
    wall.start();
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        int open = 0;
        for (const auto &s : idlers)
            open += s->state() == QAbstractSocket::ConnectedState;
        std::printf("%5.1f s: %d/%d uploads, %d idle connections open, assistant client %s, resident %lld KiB\n",
                    wall.elapsed() / 1000.0, finished, uploads, open, nags < 400 ? "asking" : "done asking",
                    statusKiB(pid, "VmRSS"));
        std::fflush(stdout);
        // Done once every upload is in and the double has closed the idle
        // connections (its idle time-out) and dropped the client that does not read.
        if (finished == uploads && open == 0 && nags >= 400)
            app.quit();
    });
    report.start(2000);
    QTimer::singleShot(120000, &app, &QCoreApplication::quit); // an upper bound
    app.exec();
    report.stop();

    // The probe is stopped first, so that the draining below does not affect its times. drainNow
    // must be set before deaf.join(), as that thread waits for it.
    stop = true;
    probe.join();
    drainNow = true;
    deaf.join();
    // The event loop has ended and the socket states no longer change, so this is the count as the
    // soak ended.
    int open = 0;
    for (const auto &s : idlers)
        open += s->state() == QAbstractSocket::ConnectedState;
    // Sorted for the percentiles, and so that back() is the maximum.
    std::sort(latencies.begin(), latencies.end());
    // Picks the sample at p times the count, rounded down and held to the last index: of 250
    // samples, 0.5 gives index 125 and 0.99 gives 247. Without samples the result is -1.
    const auto pct = [&](double p) {
        return latencies.empty() ? -1.0 : latencies[std::min(latencies.size() - 1, size_t(p * double(latencies.size())))];
    };
    // The kernel keeps this peak itself, so a rise between two reports is included. It has to be
    // read before the double is killed, while its /proc entry exists.
    const qint64 peak = statusKiB(pid, "VmHWM");
    const long slow = std::count_if(latencies.begin(), latencies.end(), [](double ms) { return ms > 100; });
    std::printf("\nuploads: %d of %d stored (%lld KiB each); whole soak %.1f s\n", ok, uploads, uploadBytes / 1024,
                wall.elapsed() / 1000.0);
    std::printf("idle connections still open at the end: %d of %d\n", open, idle);
    std::printf("assistant client that never reads (asked 400 times for a ~1.8 MB history): %s; it could still "
                "read %.1f MiB\n",
                closedByDouble ? "dropped by the double" : "still connected", double(drained) / 1048576.0);
    std::printf("cheap request (GET /app-version, new connection every 50 ms): %zu answered, %d failed; "
                "median %.2f ms, p99 %.2f ms, max %.2f ms, %ld over 100 ms\n",
                latencies.size(), failures, pct(0.5), pct(0.99), latencies.empty() ? -1.0 : latencies.back(), slow);
    std::printf("control: the longest this process overslept a 50 ms pause: %.1f ms\n", maxOversleep);
    std::printf("peak resident memory of the double: %.1f MiB (goal: under 200 MiB)\n", peak / 1024.0);
    cloud.kill();
    // Waits for the process to be gone before its data directory is removed.
    cloud.waitForFinished();
    // 0 needs every upload stored, no probe failed or over 100 ms, and the peak under 200 MiB;
    // otherwise 2, while 1 stands for a failed start. Idle connections still open and the fate of
    // the assistant client are only printed.
    return ok == uploads && slow == 0 && failures == 0 && peak < 200 * 1024 ? 0 : 2;
}

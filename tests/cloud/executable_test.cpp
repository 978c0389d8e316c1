/*
 * Starts the server binary as a separate process and checks what can be seen from outside: its
 * output, its exit code and its answers over HTTP. A serving process gets port 0 throughout, so a
 * test first waits for the readiness line and reads the real ports from it before sending
 * anything. The second test also lowers the descriptor limit of the child and watches its log and
 * CPU time while connections pile up.
 */
#include "cloud_test_support.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace corvane::cloud::testing;

TEST(CloudExecutableTest, StartsOnFreePortsAndServesWithAConfiguredKey)
{
    QProcess cloud;
    // Output and error text arrive in one stream, so the searches below work whichever of the two
    // a message is written to.
    cloud.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With a key supplied, the startup text must not mention the development signing key, which is
    // checked once the banner is complete.
    env.insert(QStringLiteral("CORVANE_CLOUD_SIGNING_KEY"), QStringLiteral("a-key-from-the-environment"));
    cloud.setProcessEnvironment(env);
    cloud.start(QStringLiteral(CORVANE_CLOUD_BIN),
                {"--identity-port", "0", "--api-port", "0", "--sync-port", "0", "--crash-port", "0", "--upload-port",
                 "0", "--assistant-port", "0", "--speech-port", "0"});
    ASSERT_TRUE(cloud.waitForStarted());
    QByteArray banner;
    // The readiness line names every port, also those given as 0.
    const QRegularExpression ports(QStringLiteral("listening on 127\\.0\\.0\\.1: identity (\\d+), api (\\d+), sync (\\d+), "
                                                  "upload (\\d+), assistant (\\d+), crash (\\d+), speech (\\d+)"));
    QRegularExpressionMatch m;
    // The line may arrive in pieces, so each round matches against all the text so far. 100 waits
    // of at most 100 ms bound the loop to about ten seconds.
    for (int i = 0; i < 100 && !(m = ports.match(QString::fromUtf8(banner))).hasMatch(); ++i) {
        cloud.waitForReadyRead(100);
        banner += cloud.readAll();
    }
    ASSERT_TRUE(m.hasMatch()) << banner.toStdString();
    EXPECT_FALSE(banner.contains("development signing key"));

    QNetworkAccessManager nam;
    // The groups follow the order of the readiness line, not that of the options: 1 identity, 2
    // api, 3 sync, 4 upload, 5 assistant, 6 crash, 7 speech.
    for (int i = 1; i <= 7; ++i)
        EXPECT_GT(m.captured(i).toInt(), 0) << i;
    EXPECT_EQ(m.captured(7), m.captured(2)) << "speech is served on the api port";
    const QUrl api(QStringLiteral("http://127.0.0.1:%1").arg(m.captured(2)));
    EXPECT_EQ(call(nam, "GET", api.resolved(QUrl("/app-version"))).status, 200);
    EXPECT_EQ(call(nam, "POST", api.resolved(QUrl("/_control/reset")), "{}").status, 404); // control is off
    // No token is sent. A 401 shows that the route exists on this port and asks for one, where a
    // wrong port would give another status or none.
    EXPECT_EQ(call(nam, "GET", QUrl(QStringLiteral("http://127.0.0.1:%1/sync/write-checkpoint").arg(m.captured(3))))
                  .status,
              401);
    // The assistant answers on the port the line names.
    EXPECT_EQ(call(nam, "DELETE", QUrl(QStringLiteral("http://127.0.0.1:%1/sessions/r1").arg(m.captured(5)))).status,
              401);
    cloud.terminate();
    EXPECT_TRUE(cloud.waitForFinished(5000));

    QProcess help;
    help.start(QStringLiteral(CORVANE_CLOUD_BIN), {"--help"});
    ASSERT_TRUE(help.waitForFinished(5000));
    // Only standard output is read, so usage text written to standard error would fail the test.
    const QString usage = QString::fromUtf8(help.readAllStandardOutput());
    for (const char *option : {"--identity-port", "--api-port", "--sync-port", "--upload-port", "--crash-port",
                               "--assistant-port", "--speech-port"})
        EXPECT_TRUE(usage.contains(QLatin1String(option))) << option;

    QProcess bad;
    bad.start(QStringLiteral(CORVANE_CLOUD_BIN), {"--api-port", "nope"});
    ASSERT_TRUE(bad.waitForFinished(5000));
    // A port that is not a number has to end the process with code 2, not start it on some other
    // port.
    EXPECT_EQ(bad.exitCode(), 2);
}

namespace {

// CPU time the process has used so far, in milliseconds.
qint64 cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The command name stands in parentheses and may itself hold spaces or brackets, so splitting
    // starts two characters after the last closing one. Index 0 is then the third field of the
    // line, which makes 11 and 12 the user and system time, fields 14 and 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // Both times are in clock ticks. At 100 ticks per second, 30 ticks become 30 * 1000 / 100 =
    // 300 ms.
    return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) * 1000 / ::sysconf(_SC_CLK_TCK);
}

} // namespace

// Under a low descriptor limit, a burst of connections past it makes accept()
// fail with EMFILE. Arriving all at once, before the double accepts any, the
// burst made the port stop accepting for good; arriving while it accepts, it
// made the double retry accept() in a busy loop. Either way the port must
// pause without spinning, log that once, and accept again once the burst is
// closed.
TEST(CloudExecutableTest, PortsAcceptAgainOnceABurstPastTheDescriptorLimitIsClosed)
{
    constexpr rlim_t kLimit = 96;
    QTemporaryDir dir = corvane::testing::makeTempDir();
    QProcess cloud;
    cloud.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child between fork and exec, so the limit binds the server alone. The test
    // process keeps its own limit, since it has to hold 192 sockets itself.
    cloud.setChildProcessModifier([] {
        const rlimit limit{kLimit, kLimit};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    cloud.start(QStringLiteral(CORVANE_CLOUD_BIN),
                {"--identity-port", "0", "--api-port", "0", "--sync-port", "0", "--crash-port", "0", "--upload-port",
                 "0", "--assistant-port", "0", "--speech-port", "0", "--data", dir.path()});
    ASSERT_TRUE(cloud.waitForStarted());
    QByteArray log;
    // The log grows only while the event loop runs, which the wait helpers see to. Later checks
    // can therefore search it without reading from the process.
    QObject::connect(&cloud, &QProcess::readyRead, [&] { log += cloud.readAll(); });
    const QRegularExpression banner(QStringLiteral("api (\\d+), sync \\d+, upload (\\d+),"));
    QRegularExpressionMatch m;
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return (m = banner.match(QString::fromUtf8(log))).hasMatch(); },
                                            std::chrono::seconds(10)))
        << log.toStdString();
    const quint16 api = m.captured(1).toUShort();
    const quint16 upload = m.captured(2).toUShort();
    QNetworkAccessManager nam;
    auto answers = [&](quint16 port) {
        return call(nam, "GET", QUrl(QStringLiteral("http://127.0.0.1:%1/app-version").arg(port))).status;
    };
    ASSERT_EQ(answers(api), 200);

    // The two rounds cover the two ways a burst can arrive: upload gets it while the process is
    // stopped, api while it is running and accepting.
    const struct {
        quint16 port;
        const char *name;
        bool allAtOnce;
    } rounds[] = {{upload, "upload", true}, {api, "api", false}};
    for (const auto &round : rounds) {
        SCOPED_TRACE(round.name);
        const QByteArray paused = QByteArray(round.name) + " port: cannot accept";
        // The kernel completes connections for a listening socket even while its process is
        // stopped. The clients can all connect before the server accepts one, and SIGCONT then
        // presents it with the whole burst.
        if (round.allAtOnce)
            ::kill(static_cast<pid_t>(cloud.processId()), SIGSTOP);
        // Twice the limit, each with a request head that never ends.
        std::vector<std::unique_ptr<QTcpSocket>> burst;
        int connected = 0;
        for (rlim_t i = 0; i < 2 * kLimit; ++i) {
            auto s = std::make_unique<QTcpSocket>();
            // The lambda takes the raw pointer because the unique_ptr is moved into the vector
            // below. The socket itself stays at the same address.
            QObject::connect(s.get(), &QTcpSocket::connected, [&connected, raw = s.get()] {
                ++connected;
                raw->write("GET /app-version HTTP/1.1\r\nHost: x\r\n");
            });
            s->connectToHost(QHostAddress::LocalHost, round.port);
            burst.push_back(std::move(s));
        }
        ASSERT_TRUE(corvane::testing::waitUntil([&] { return connected == int(burst.size()); }, std::chrono::seconds(10)));
        if (round.allAtOnce)
            ::kill(static_cast<pid_t>(cloud.processId()), SIGCONT);
        EXPECT_TRUE(corvane::testing::waitUntil([&] { return log.contains(paused); }, std::chrono::seconds(5)))
            << log.toStdString();
        // Held at the limit, the double waits rather than spins.
        const qint64 before = cpuMs(cloud.processId());
        corvane::testing::processEventsFor(std::chrono::milliseconds(1000));
        // A busy loop would use close to the full second of CPU time, so 300 ms leaves room for
        // ordinary work and still tells the two apart.
        EXPECT_LT(cpuMs(cloud.processId()) - before, 300);

        burst.clear(); // all closed: the descriptors come free
        // A 404 from the upload port is as good as a 200 from the api port: either proves that the
        // connection was accepted, while no answer would give 0.
        EXPECT_EQ(answers(round.port), round.port == api ? 200 : 404) << log.toStdString();
        // Counted after the recovery, so it covers the whole round. Logging at every failed accept
        // would push the count above one.
        EXPECT_EQ(log.count(paused), 1) << log.toStdString();
    }
    cloud.terminate();
    EXPECT_TRUE(cloud.waitForFinished(5000));
}

// Cold start to the home window with 1,000 podcasts: the time from the start
// of the application's process to the first frame that paints the home
// window's podcast list holding them, read from a local database that a
// previous run synced; beside it, in the same run and alternating with it, a
// Qt hello-world window of the same size (its start to its first frame). Also
// the application's first frame of any kind, and the resident memory and the
// minor page faults of both processes at those frames.
//
//   bench_cold_start [rounds, default 30] [podcasts, default 1000]
//
// Besides the figures it prints the median of each stage the application's
// window reports (its libraries loaded, the application object made, the
// first paint of each screen in turn), and the hello world's.
//
// CORVANE_BENCH_APP names another build's application window to time instead
// of this build's; CORVANE_BENCH_OTHER_APP one to time beside it, in every
// round next to it, so that the two are compared under the same load
// (a machine's load moves too much between two runs of the benchmark); the
// two take turns at going first, and the median of the rounds' differences
// between their home windows is printed with the figures, and the same
// counted from each one's first frame (a change after the first frame shows
// there without the spread of the processes' starts).
//
// Thirty rounds: over ten, the medians of these few-millisecond starts moved
// by a tenth from one run to the next on a shared machine.
//
// Needs a display (xvfb-run -a -s "-screen 0 1600x1000x24" ...). Starts its
// own cloud doubles (corvane-cloud) on free ports, gives their demo user the
// podcasts, signs the application in once (the first run over a new
// application home, not timed), then times the rounds after one more
// untimed round that fills the system's file cache. Everything it writes is
// under the build tree (bench-data/cold-start).
#include "frame_report.h"

#include "cloud/jwt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace {

const QByteArray kKey = "bench-cold-start-signing-key-0123456789";
const QString kUser = QStringLiteral("demo-user");

// Handles the driver's events until `done` holds or `timeoutMs` pass, asleep
// while none comes. The driver shares its cores with the processes it times:
// processEvents with a time limit never waits (it drops WaitForMoreEvents),
// and a loop of it kept one of those cores busy for the whole of every run.
void pumpUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    QTimer wake; // ends each wait within 50 ms, so that the time limit is seen
    wake.start(50);
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

struct Cloud {
    QProcess process;
    std::map<QString, int> ports;

    bool start(const QString &dataDir)
    {
        process.setProgram(QStringLiteral(CORVANE_CLOUD_BIN));
        QStringList args{"--data", dataDir, "--signing-key", QString::fromLatin1(kKey)};
        for (const char *service : {"identity", "api", "sync", "upload", "assistant", "crash", "speech"})
            args << QStringLiteral("--%1-port").arg(QLatin1String(service)) << QStringLiteral("0");
        process.setArguments(args);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start();
        QByteArray out;
        pumpUntil(
            [&] {
                out += process.readAll();
                return out.contains("listening") && out.mid(out.indexOf("listening")).contains('\n');
            },
            20000);
        const QString line = QString::fromLatin1(out.mid(out.indexOf("listening")));
        static const QRegularExpression re(QStringLiteral("(\\w+) (\\d+)"));
        for (auto it = re.globalMatch(line.left(line.indexOf(QLatin1Char('\n')))); it.hasNext();) {
            const auto m = it.next();
            ports[m.captured(1)] = m.captured(2).toInt();
        }
        return ports.count(QStringLiteral("identity")) && ports.count(QStringLiteral("api"))
            && ports.count(QStringLiteral("sync"));
    }
    ~Cloud()
    {
        process.kill();
        process.waitForFinished();
    }
};

// Sends `count` podcasts of the demo user to the doubles' REST backend, as
// another device of the user would have uploaded them.
bool seedPodcasts(const Cloud &cloud, int count)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QByteArray token = corvane::cloud::TokenSigner(kKey).sign(
        {{"iss", QStringLiteral("http://127.0.0.1:%1/").arg(cloud.ports.at(QStringLiteral("identity")))},
         {"sub", kUser},
         {"aud", "https://api.corvane.example"},
         {"iat", now},
         {"exp", now + 3600}});
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(cloud.ports.at(QStringLiteral("api")));
    QNetworkAccessManager nam;
    const auto request = [&](const QString &path) {
        QNetworkRequest r(QUrl(base + path));
        r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        r.setRawHeader("Authorization", "Bearer " + token);
        return r;
    };
    std::unique_ptr<QNetworkReply> provision(nam.post(request(QStringLiteral("/api/provision-account/")), "{}"));
    pumpUntil([&] { return provision->isFinished(); }, 10000);

    int sent = 0, done = 0, failed = 0;
    std::function<void()> next = [&] {
        if (sent >= count)
            return;
        const int i = sent++;
        const QJsonObject data{
            {"id", QStringLiteral("bench-podcast-%1").arg(i, 5, 10, QLatin1Char('0'))},
            {"owner_id", kUser},
            {"title", i % 3 == 0 ? QStringLiteral("Episode %1: a longer title that wraps over two lines of the card").arg(i)
                                 : QStringLiteral("Episode %1").arg(i)},
            {"summary", QStringLiteral("A summary of episode %1").arg(i)},
            {"created_at", QDateTime::fromSecsSinceEpoch(1767225600 + i * 3600, Qt::UTC).toString(Qt::ISODate)},
            {"status", 600},
            {"duration", 1800.0 + i}};
        QNetworkReply *reply = nam.put(request(QStringLiteral("/api/upload_data/")),
                                       QJsonDocument(QJsonObject{{"op", "PUT"}, {"table", "recordings"}, {"data", data}})
                                           .toJson(QJsonDocument::Compact));
        QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
            reply->deleteLater();
            ++done;
            if (reply->error() != QNetworkReply::NoError) {
                if (!failed++)
                    std::fprintf(stderr, "podcast upload refused: %s\n", reply->readAll().constData());
            }
            next();
        });
    };
    for (int i = 0; i < 16; ++i)
        next();
    pumpUntil([&] { return done == count; }, 120000);
    return done == count && failed == 0;
}

struct AppEnvironment {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    AppEnvironment(const Cloud &cloud, const QString &home, const QString &tools)
    {
        for (const char *service : {"identity", "api", "sync", "upload", "assistant", "crash"})
            env.insert(QStringLiteral("CORVANE_CLOUD_%1_PORT").arg(QString::fromLatin1(service).toUpper()),
                       QString::number(cloud.ports.at(QString::fromLatin1(service))));
        for (const char *xdg : {"CONFIG", "DATA", "CACHE", "STATE"})
            env.insert(QStringLiteral("XDG_%1_HOME").arg(QLatin1String(xdg)),
                       home + QLatin1Char('/') + QString::fromLatin1(xdg).toLower());
        // The sign-in page opens its address with xdg-open: here that is the
        // bench's own, which follows it as a browser would.
        env.insert(QStringLiteral("PATH"), tools + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    }
};

// One process of `program` until it reports `last` or `timeoutMs` pass; the
// milliseconds from its start to each reported frame, and the resident KiB.
struct Run {
    std::map<QString, double> ms;
    std::map<QString, double> kib;
    std::map<QString, double> faults; // minor page faults by each frame
    QByteArray output;
};

Run runOnce(const QString &program, const QStringList &args, const QProcessEnvironment &env, const QString &last,
            int timeoutMs, const std::function<void(const QByteArray &)> &onLine = {})
{
    Run run;
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray pending;
    QObject::connect(&p, &QProcess::readyRead, [&] {
        const QByteArray got = p.readAll();
        run.output += got;
        pending += got;
        for (qsizetype nl; (nl = pending.indexOf('\n')) >= 0;) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            if (onLine)
                onLine(line);
        }
    });
    const long long started = corvane::bench::monotonicNs();
    p.start();
    pumpUntil([&] { return run.output.contains("bench-frame " + last.toLatin1() + ' ') || p.state() == QProcess::NotRunning; },
              timeoutMs);
    static const QRegularExpression re(QStringLiteral("bench-frame (\\w+) (\\d+) (-?\\d+)"));
    for (auto it = re.globalMatch(QString::fromLatin1(run.output)); it.hasNext();) {
        const auto m = it.next();
        run.ms[m.captured(1)] = double(m.captured(2).toLongLong() - started) / 1e6;
        run.kib[m.captured(1)] = m.captured(3).toDouble();
    }
    static const QRegularExpression faults(QStringLiteral("bench-faults (\\w+) (-?\\d+)"));
    for (auto it = faults.globalMatch(QString::fromLatin1(run.output)); it.hasNext();) {
        const auto m = it.next();
        run.faults[m.captured(1)] = m.captured(2).toDouble();
    }
    // The process quits by itself once it has reported; give it the time its
    // quit path takes, so that rounds never overlap.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
    }
    return run;
}

struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double p50() const
    {
        auto v = values;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

void print(const char *name, const Figures &f, const char *unit)
{
    std::printf("%-46s: p50 %8.1f %s (min %8.1f, max %8.1f)\n", name, f.p50(), unit, f.min(), f.max());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int podcasts = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "bench_cold_start needs a display: run it under xvfb-run\n");
        return 2;
    }

    const QString root = QStringLiteral(CORVANE_BENCH_DATA "/cold-start");
    QDir(root).removeRecursively();
    QDir().mkpath(root + QStringLiteral("/tools"));
    const QString xdgOpen = root + QStringLiteral("/tools/xdg-open");
    {
        QFile f(xdgOpen);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\nexec curl -s -o /dev/null -m 20 -L --max-redirs 3 \"$1\"\n");
    }
    QFile::setPermissions(xdgOpen, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    Cloud cloud;
    if (!cloud.start(root + QStringLiteral("/cloud"))) {
        std::fprintf(stderr, "corvane-cloud did not start: %s\n", cloud.process.readAll().constData());
        return 1;
    }
    if (!seedPodcasts(cloud, podcasts)) {
        std::fprintf(stderr, "could not give the demo user %d podcasts\n", podcasts);
        return 1;
    }
    const AppEnvironment env(cloud, root + QStringLiteral("/home"), root + QStringLiteral("/tools"));
    // CORVANE_BENCH_APP: another build of the application's window (an
    // earlier one, to compare against in the same run).
    const QString appBin = qEnvironmentVariable("CORVANE_BENCH_APP", QStringLiteral(CORVANE_BENCH_APP_BIN));
    const QString otherBin = qEnvironmentVariable("CORVANE_BENCH_OTHER_APP");
    const QString helloBin = QStringLiteral(CORVANE_BENCH_HELLO_BIN);
    const QStringList appArgs{QStringLiteral("--podcasts"), QString::number(podcasts)};

    // The first run signs in and syncs the podcasts into the local database.
    QNetworkAccessManager browser;
    const QString identity = QStringLiteral("http://127.0.0.1:%1/authorize?").arg(cloud.ports.at(QStringLiteral("identity")));
    const Run first = runOnce(appBin, appArgs + QStringList{QStringLiteral("--sign-in")}, env.env, QStringLiteral("home"),
                              180000, [&](const QByteArray &line) {
                                  const qsizetype at = line.indexOf("Sign-in address: ");
                                  if (at < 0)
                                      return;
                                  const QString address = QString::fromUtf8(line.mid(at + 17)).trimmed();
                                  if (address.startsWith(identity))
                                      browser.get(QNetworkRequest(QUrl(address)));
                              });
    if (!first.ms.count(QStringLiteral("home"))) {
        std::fprintf(stderr, "the first run never showed the home window with %d podcasts; its output:\n%s\n", podcasts,
                     first.output.right(4000).constData());
        return 1;
    }
    std::printf("signed in and synced %d podcasts in %.1f s\n", podcasts, first.ms.at(QStringLiteral("home")) / 1000);

    Figures home, frame, hello, homeKiB, frameKiB, helloKiB, homeFaults, frameFaults, helloFaults, otherHome,
        otherHomeDelta, otherAfterFrameDelta, otherFrame, otherFrameKiB, otherHomeFaults;
    std::map<QString, Figures> stages, helloStages; // the other reported moments
    QByteArray notes;
    for (int round = 0; round <= rounds; ++round) { // round 0 fills the file cache
        const Run h = runOnce(helloBin, {}, QProcessEnvironment::systemEnvironment(), QStringLiteral("frame"), 30000);
        // With another build, the two take turns at going first, so that
        // neither always starts right after the other's quit.
        const bool otherFirst = !otherBin.isEmpty() && round % 2 == 1;
        std::optional<Run> other;
        const auto runOther = [&] {
            other = runOnce(otherBin, appArgs, env.env, QStringLiteral("home"), 60000);
            return other->ms.count(QStringLiteral("frame")) && other->ms.count(QStringLiteral("home"));
        };
        if (otherFirst && !runOther()) {
            std::fprintf(stderr, "round %d: the other application did not report its frames; its output:\n%s\n", round,
                         other->output.right(4000).constData());
            return 1;
        }
        const Run a = runOnce(appBin, appArgs, env.env, QStringLiteral("home"), 60000);
        if (!h.ms.count(QStringLiteral("frame")) || !a.ms.count(QStringLiteral("home"))) {
            std::fprintf(stderr, "round %d: a window did not report its frame; the application's output:\n%s\n", round,
                         a.output.right(4000).constData());
            return 1;
        }
        if (!otherBin.isEmpty() && !otherFirst && !runOther()) {
            std::fprintf(stderr, "round %d: the other application did not report its frames; its output:\n%s\n", round,
                         other->output.right(4000).constData());
            return 1;
        }
        if (round == 0)
            continue;
        if (other) {
            otherHome.add(other->ms.at(QStringLiteral("home")));
            otherHomeDelta.add(other->ms.at(QStringLiteral("home")) - a.ms.at(QStringLiteral("home")));
            // From each one's first frame: what the loading of the libraries
            // and the process's start (the same code in both) add is left out.
            const auto afterFrame = [](const Run &run) {
                return run.ms.at(QStringLiteral("home")) - run.ms.at(QStringLiteral("frame"));
            };
            otherAfterFrameDelta.add(afterFrame(*other) - afterFrame(a));
            otherFrame.add(other->ms.at(QStringLiteral("frame")));
            otherFrameKiB.add(other->kib.at(QStringLiteral("frame")) / 1024);
            if (other->faults.count(QStringLiteral("home"))) // an earlier build may not count them
                otherHomeFaults.add(other->faults.at(QStringLiteral("home")));
        }
        notes.clear();
        for (const QByteArray &line : a.output.split('\n'))
            if (line.startsWith("bench-note "))
                notes += line.mid(11) + '\n';
        hello.add(h.ms.at(QStringLiteral("frame")));
        helloKiB.add(h.kib.at(QStringLiteral("frame")) / 1024);
        helloFaults.add(h.faults.at(QStringLiteral("frame")));
        frameFaults.add(a.faults.at(QStringLiteral("frame")));
        homeFaults.add(a.faults.at(QStringLiteral("home")));
        frame.add(a.ms.at(QStringLiteral("frame")));
        frameKiB.add(a.kib.at(QStringLiteral("frame")) / 1024);
        home.add(a.ms.at(QStringLiteral("home")));
        for (const auto &[what, ms] : h.ms)
            if (what != QLatin1String("frame"))
                helloStages[what].add(ms);
        for (const auto &[what, ms] : a.ms)
            if (what != QLatin1String("frame") && what != QLatin1String("home"))
                stages[what].add(ms);
        homeKiB.add(a.kib.at(QStringLiteral("home")) / 1024);
    }
    std::printf("%d podcasts, %d rounds (after one untimed round), window 1300 x 768\n", podcasts, rounds);
    print("start to the home window with the podcasts", home, "ms");
    print("start to the application's first frame", frame, "ms");
    print("baseline: start to a hello-world window's frame", hello, "ms");
    print("resident memory at the home window", homeKiB, "MiB");
    print("resident memory at the first frame", frameKiB, "MiB");
    print("baseline: resident memory of the hello world", helloKiB, "MiB");
    print("minor page faults to the home window", homeFaults, "");
    print("minor page faults to the first frame", frameFaults, "");
    print("baseline: minor page faults of the hello world", helloFaults, "");
    if (!otherBin.isEmpty()) {
        std::printf("the other application, %s:\n", qPrintable(otherBin));
        print("other build: to its home window", otherHome, "ms");
        print("other build: its home less this one's, by round", otherHomeDelta, "ms");
        print("other build: the same from each one's first frame", otherAfterFrameDelta, "ms");
        print("other build: to its first frame", otherFrame, "ms");
        print("other build: its memory at the first frame", otherFrameKiB, "MiB");
        if (!otherHomeFaults.values.empty())
            print("other build: minor page faults to its home window", otherHomeFaults, "");
    }
    std::printf("%s", notes.constData());
    // The stages in the order of their medians; a screen painted in only some
    // rounds says in how many.
    for (const auto &[label, all] : {std::pair{"hello-world", &helloStages}, std::pair{"application", &stages}}) {
        std::vector<std::pair<double, QString>> order;
        for (const auto &[what, f] : *all)
            order.emplace_back(f.p50(), what);
        std::sort(order.begin(), order.end());
        for (const auto &[p50, what] : order) {
            const Figures &f = all->at(what);
            std::printf("%s %-36s: p50 %8.1f ms (min %8.1f, max %8.1f)", label, qPrintable(what), p50, f.min(),
                        f.max());
            if (int(f.values.size()) != rounds)
                std::printf(" in %d of %d rounds", int(f.values.size()), rounds);
            std::printf("\n");
        }
    }
    return 0;
}

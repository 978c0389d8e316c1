// The transfer client against the cloud double on loopback: a 1 GiB recording
// sent as a multipart upload (100 parts, six in flight) and fetched back
// through the remote storage and the atomic writer, against curl doing one PUT
// and one GET of the same file to the same double. Prints both times, their
// ratio and the client's peak memory above its idle size, and what the disk
// alone takes to write and sync the object. The double runs as
// a child process; the file is generated in the build tree (bench-data/).
//
//   bench_media_transfer [size in MiB, default 1024] [rounds, default 2]
#include "app/attachments/download_tracker.h"
#include "app/attachments/podcast_remote_storage.h"
#include "app/attachments/vesk_api_service.h"
#include "app/services/storage/atomic_local_storage.h"

#include "auth_desktop/src/vesk_auth_client.h"
#include "cloud/jwt.h"

#include "../disk_floor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace corvane;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// Given to the double as its signing key and used by main to sign the token; both sides need the
// same key for the token to be accepted.
const QByteArray kKey = "bench-signing-key-0123456789abcdef";

// Hands out the one token it was built with, whatever login is asked for, and never renews it. The
// token therefore has to stay valid for the whole run.
class StaticAuth final : public auth::VeskAuthClient {
public:
    explicit StaticAuth(QByteArray token) : m_token(std::move(token)) {}
    QCoro::Task<void> initialize(auth::VeskAuthInitializationOptions) override { co_return; }
    QCoro::Task<auth::VeskAuthCredentials> login(QString, QMap<QString, QString>, QString, QString, QStringList) override
    {
        co_return co_await credentials();
    }
    QCoro::Task<auth::VeskAuthCredentials> credentials() override
    {
        co_return auth::VeskAuthCredentials{QString::fromLatin1(m_token), {}, {QStringLiteral("bench")}};
    }
    QCoro::Task<bool> hasValidCredentials() override { co_return true; }
    QCoro::Task<bool> clearCredentials() override { co_return true; }

private:
    QByteArray m_token;
};

// Reports no upload error and every file as enabled, and drops whatever it is told to record.
// Nothing in the records holds a transfer back, and no database work enters the times.
class OpenRecords final : public RemoteFileRecords {
public:
    QCoro::Task<std::optional<QString>> uploadError(QString) override { co_return std::nullopt; }
    QCoro::Task<void> setUploadError(QString) override { co_return; }
    QCoro::Task<void> markUploaded(QString) override { co_return; }
    QCoro::Task<bool> isEnabled(QString) override { co_return true; }
    QCoro::Task<void> recordFile(TransferAsset, qint64, bool) override { co_return; }
    QCoro::Task<void> clearDownloadErrors(QString) override { co_return; }
};

// Runs a task to its end from ordinary code by turning the event loop until the wrapper marks it
// done, then returns its value or throws its exception. T cannot be void, since the result is held
// in a std::optional.
template<typename T>
T run(QCoro::Task<T> task)
{
    bool done = false;
    std::exception_ptr error;
    std::optional<T> result;
    auto wrapper = [&]() -> QCoro::Task<void> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            // Nothing awaits the wrapper, so an exception is kept here and thrown again from run's
            // caller side once the loop has ended.
            error = std::current_exception();
        }
        // Set after success and failure alike; otherwise a task that throws would leave the loop
        // below waiting without end.
        done = true;
    };
    auto running = wrapper();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); // sleeps until an event
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

// Waits until the store's background syncs have ended.
void waitForSyncs(AtomicLocalStorage &storage)
{
    // The wait itself has no value, so this coroutine returns true to give `run` something to
    // hold.
    run([](AtomicLocalStorage &s) -> QCoro::Task<bool> {
        co_await s.waitForBackgroundSyncs();
        co_return true;
    }(storage));
}

// Reads one field of the process's status in kB: a line "VmRSS: 20480 kB" gives 20480. Returns -1
// when the field is not found.
qint64 statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    const QRegularExpression re(QStringLiteral("%1:\\s+(\\d+) kB").arg(QLatin1String(field)));
    const auto m = re.match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Writing 5 to clear_refs makes Linux set the peak resident size (VmHWM) back to the current one,
// so each round measures its own peak. If the file cannot be opened, the peak simply keeps its
// earlier value.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

QString ensureFile(qint64 size)
{
    QDir().mkpath(QStringLiteral(CORVANE_BENCH_DATA));
    const QString path = QStringLiteral(CORVANE_BENCH_DATA "/media-%1m.bin").arg(size / kMiB);
    // A file of the right size is used again without looking at its content; a missing one has
    // size 0 and is generated. The fixed seed below gives the same bytes each time.
    if (QFileInfo(path).size() == size)
        return path;
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QRandomGenerator random(7);
    QByteArray chunk(4 * kMiB, Qt::Uninitialized);
    // `left` falls by a whole chunk each time and may end below zero; the min in the write keeps
    // the size exact. For 6 MiB it writes 4 MiB, then 2 MiB, and `left` ends at -2 MiB.
    for (qint64 left = size; left > 0; left -= chunk.size()) {
        random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        f.write(chunk.constData(), std::min<qint64>(left, chunk.size()));
    }
    return path;
}

// Starts the double with port 0 for each service, so the system picks free ports, and reads the
// upload port from its output. Returns 0 when the double does not report one.
int startCloud(QProcess &process, const QString &dataDir)
{
    process.setProgram(QStringLiteral(CORVANE_CLOUD_BIN));
    process.setArguments({"--data", dataDir, "--signing-key", QString::fromLatin1(kKey), "--issuer", "corvane-cloud",
                          "--identity-port", "0", "--api-port", "0", "--sync-port", "0", "--upload-port", "0",
                          "--crash-port", "0", "--assistant-port", "0", "--speech-port", "0"});
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    QByteArray out;
    // Output arrives in pieces, so it is gathered until it holds both "listening" and a line end.
    // Each read may take up to 10 seconds; a timeout or an early exit of the process ends the wait
    // with 0.
    while (!out.contains("listening") || !out.contains('\n')) {
        if (!process.waitForReadyRead(10000))
            return 0;
        out += process.readAll();
    }
    const QRegularExpression re(QStringLiteral("upload (\\d+)"));
    const auto m = re.match(QString::fromLatin1(out));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// Asks the double for a presigned step on curl's behalf, outside the client being measured. The
// reply's status is not looked at: a body that is not a JSON object gives an empty object.
QJsonObject presign(QNetworkAccessManager &nam, const QString &base, const QByteArray &token, const QJsonObject &body)
{
    QNetworkRequest req(QUrl(base + QStringLiteral("/presign")));
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    req.setRawHeader("Authorization", "Bearer " + token);
    std::unique_ptr<QNetworkReply> r(nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    while (!r->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); // sleeps until an event
    return QJsonDocument::fromJson(r->readAll()).object();
}

// Seconds of wall time for one curl run, including the start of its process. --fail turns an HTTP
// error into a non-zero exit code, so a refused transfer stops the bench and is not counted as a
// fast one.
double curl(const QStringList &args)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral("curl"), QStringList{"-sS", "--fail"} + args);
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        qFatal("curl failed: %s", p.readAllStandardError().constData());
    return t.elapsed() / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024) * kMiB;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 2;
    const QString file = ensureFile(size);

    // Lies in the same bench-data directory as the source file and is removed with all transferred
    // copies when main returns.
    QTemporaryDir dir(QStringLiteral(CORVANE_BENCH_DATA "/media-run-XXXXXX"));
    QProcess cloud;
    const int port = startCloud(cloud, dir.filePath(QStringLiteral("cloud")));
    if (port <= 0)
        qFatal("corvane-cloud did not start");
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The issuer has to match the --issuer given in startCloud. The token lasts 7,200 seconds,
    // which must cover all rounds because StaticAuth gives out this same one throughout.
    const QByteArray token = cloud::TokenSigner(kKey).sign({{"iss", "corvane-cloud"}, {"sub", "bench"},
                                                            {"aud", "https://api.corvane.example"},
                                                            {"iat", now}, {"exp", now + 7200}});

    VeskApiService::Options options;
    options.baseUrl = [base] { return base; };
    VeskApiService api(std::make_shared<StaticAuth>(token), options);
    AtomicLocalStorage storage(dir.filePath(QStringLiteral("client")));
    // As the media queue has it for a download.
    storage.isRefetchable = [](const QString &) { return true; };
    DownloadTracker tracker;
    OpenRecords records;
    PodcastRemoteStorage remote(api, records, storage, tracker);
    QNetworkAccessManager nam;

    // Start far above any real time, so the first round's figures replace them.
    double bestUp = 1e9, bestDown = 1e9, bestCurlPut = 1e9, bestCurlGet = 1e9, bestDisk = 1e9;
    qint64 peakAboveIdle = 0;
    for (int round = 0; round < rounds; ++round) {
        // The peak is reset before the idle size is read, so both start from the same state and
        // the difference is what this round's transfers add.
        resetPeak();
        const qint64 idle = statusKb("VmRSS");
        QElapsedTimer t;
        t.start();
        const QString recordingId = run(api.uploadRecording(QStringLiteral("bin"), file, {}, {}));
        bestUp = std::min(bestUp, t.elapsed() / 1000.0);
        const TransferAsset asset{recordingId, recordingId, QStringLiteral("audio"), QStringLiteral("bin"),
                                  QStringLiteral("attachments/") + recordingId + QStringLiteral(".bin")};
        t.restart();
        // Opens the remote stream and hands it to the store, which returns the number of bytes
        // saved. The lambda captures by reference; it lives until the end of this statement, and
        // `run` returns only when the coroutine is done.
        const qint64 got = run([&]() -> QCoro::Task<qint64> {
            auto stream = co_await remote.downloadFile(asset);
            co_return co_await storage.saveFile(asset.filename, std::move(stream));
        }());
        // Taken before the wait for background syncs, so the download time leaves out whatever
        // part of the sync is still to come.
        bestDown = std::min(bestDown, t.elapsed() / 1000.0);
        if (got != size)
            qFatal("downloaded %lld of %lld bytes", got, size);
        // Its content reaches the disk in the background; the next step
        // starts with the disk idle.
        waitForSyncs(storage);
        // Read before the curl steps, and it covers upload, download and syncs. An idle size of
        // 40,960 kB and a peak of 71,680 kB give 30,720 kB, printed as 30.0 MiB; the highest round
        // counts.
        peakAboveIdle = std::max(peakAboveIdle, statusKb("VmHWM") - idle);
        QFile::remove(storage.file(asset.filename));

        // curl: the same file as one part, then one GET of the object.
        const QJsonObject init = presign(nam, base, token,
                                         {{"type", "recording"}, {"operation", "multipartInit"},
                                          {"contentType", "application/octet-stream"}, {"ext", "bin"},
                                          {"title", "curl"}, {"partSizeBytes", size}, {"totalBytes", size}});
        // partSizeBytes equals totalBytes in the request above, so part number 1 is the whole file
        // and curl needs a single PUT. The upload id and key come from that first reply.
        const QJsonObject part = presign(nam, base, token,
                                         {{"type", "recording"}, {"operation", "multipartPart"},
                                          {"uploadId", init.value("uploadId")}, {"key", init.value("key")},
                                          {"partNumber", 1}});
        bestCurlPut = std::min(bestCurlPut, curl({"-o", "/dev/null", "-T", file, part.value("url").toString()}));
        // curl fetches the object the client uploaded in this round, under the same recording id,
        // so both downloads read the same content.
        const PresignDownloadResponse download =
            run(api.getPresignDownload(QStringLiteral("bin"), recordingId, recordingId, PresignType::vesk_audio));
        const QString out = dir.filePath(QStringLiteral("curl.bin"));
        bestCurlGet = std::min(bestCurlGet, curl({"-o", out, download.download}));
        QFile::remove(out);
        // `out` was removed just before, so the copy is written as a new file and not over curl's
        // download. An empty result means the copy failed and ends the bench.
        const auto floor = bench::writeAndSync(file, out);
        if (!floor)
            qFatal("cannot copy %s", qPrintable(file));
        bestDisk = std::min(bestDisk, *floor);
    }
    // Adds the best upload and the best download, which may come from different rounds; curl's
    // total is made the same way, so the ratio compares like with like.
    const double client = bestUp + bestDown;
    const double baseline = bestCurlPut + bestCurlGet;
    std::printf("object %lld MiB, best of %d rounds\n", size / kMiB, rounds);
    std::printf("client: upload %.2f s, download %.2f s, total %.2f s\n", bestUp, bestDown, client);
    std::printf("curl:   PUT %.2f s, GET %.2f s, total %.2f s\n", bestCurlPut, bestCurlGet, baseline);
    std::printf("ratio client/curl: upload %.2f, download %.2f, total %.2f (goal <= 1.2)\n", bestUp / bestCurlPut,
                bestDown / bestCurlGet, client / baseline);
    std::printf("client peak memory above idle: %.1f MiB (goal < 64)\n", peakAboveIdle / 1024.0);
    // curl's GET leaves its bytes in the page cache, and so does the client's
    // download, which can be fetched again and syncs in the background; both
    // uploads wait at the double until they are on disk.
    std::printf("disk: the object written and synced %.2f s (the floor of a durable download and of a "
                "durable upload)\n", bestDisk);
    // Waits for the child to end before main returns, so it no longer writes in the run directory
    // when that is removed.
    cloud.kill();
    cloud.waitForFinished();
    return 0;
}

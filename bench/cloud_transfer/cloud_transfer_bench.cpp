// Upload and download of a large object through the application's transfer
// client (the multipart upload of a recording through presigned URLs of the
// cloud double, then the download through the remote storage into the
// atomic writer, bytes on disk), against a plain HTTP PUT and GET of the same
// file to a minimal Qt server on loopback (the GET also written to disk).
// Both servers run as child processes; the double's peak memory is read from
// /proc. Objects are generated in the build tree (bench-data/).
//
// The double answers a part only once its bytes are on disk; the client's
// download, which can be fetched again, shows its file once a note of it is on
// disk and syncs it in the background (waited for between rounds, untimed);
// the plain server and GET sync nothing. So the plain rounds are run a second time with the same durability
// and the same way of getting there (the server and the GET start the disk on
// what they have written as it arrives and sync at the end, the server before
// its answer), and the disk's own time to write and sync the object is
// measured: the floor of both durable directions.
//
//   bench_cloud_transfer                           # 64 MiB and 1 GiB, best of 3 rounds each
//   bench_cloud_transfer --serve-plain DIR [sync]  # the minimal server (used internally)
#include "app/attachments/download_tracker.h"
#include "app/attachments/podcast_remote_storage.h"
#include "app/attachments/vesk_api_service.h"
#include "app/services/storage/atomic_local_storage.h"

#include "auth_desktop/src/vesk_auth_client.h"
#include "cloud/jwt.h"

#include "../disk_floor.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
const QByteArray kKey = "bench-signing-key-0123456789abcdef";

// Starts the disk writing what `file` holds beyond `started` once a megabyte
// of it has gathered, as the double does with a part and the client's writer
// with a download, so that the sync at the end has little left to wait for.
void startWriteback(QFile &file, qint64 &started)
{
    const qint64 end = file.pos();
    if (end - started < kMiB || !file.flush())
        return;
    ::sync_file_range(file.handle(), started, end - started, SYNC_FILE_RANGE_WRITE);
    started = end;
}

// ---- the minimal plain server -------------------------------------------

// PUT /<name> stores the body in DIR (when `sync`, sent to the disk as it
// arrives and synced before the answer), GET /<name> sends it back.
class PlainServer : public QObject {
public:
    PlainServer(QString dir, bool sync) : m_dir(std::move(dir)), m_sync(sync)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                serve(s);
        });
    }
    quint16 listen() { return m_server.listen(QHostAddress::LocalHost, 0) ? m_server.serverPort() : 0; }

private:
    struct Conn {
        QByteArray head;
        bool haveHead = false;
        qint64 left = 0;
        qint64 started = 0; // bytes the disk was started on
        std::unique_ptr<QFile> file;
    };
    void serve(QTcpSocket *s)
    {
        auto c = std::make_shared<Conn>();
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, s, [this, s, c] {
            if (!c->haveHead) {
                c->head += s->readAll();
                const qsizetype end = c->head.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray rest = c->head.mid(end + 4);
                const QList<QByteArray> lines = c->head.left(end).split('\n');
                c->haveHead = true;
                const QList<QByteArray> first = lines.first().split(' ');
                const QString path = m_dir + '/' + QString::fromLatin1(first.value(1).mid(1));
                if (first.value(0) == "GET") {
                    c->file = std::make_unique<QFile>(path);
                    c->file->open(QIODevice::ReadOnly);
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(c->file->size()) +
                             "\r\nConnection: close\r\n\r\n");
                    auto pump = [s, c] {
                        while (c->file->isOpen() && s->bytesToWrite() < kMiB) {
                            const QByteArray chunk = c->file->read(256 * 1024);
                            if (chunk.isEmpty()) {
                                c->file->close();
                                s->disconnectFromHost();
                                return;
                            }
                            s->write(chunk);
                        }
                    };
                    connect(s, &QTcpSocket::bytesWritten, s, pump);
                    pump();
                    return;
                }
                for (const QByteArray &l : lines)
                    if (l.toLower().startsWith("content-length:"))
                        c->left = l.mid(15).trimmed().toLongLong();
                c->file = std::make_unique<QFile>(path);
                c->file->open(QIODevice::WriteOnly);
                c->file->write(rest);
                c->left -= rest.size();
            } else if (c->file && c->file->openMode() == QIODevice::WriteOnly) {
                const QByteArray data = s->readAll();
                c->file->write(data);
                c->left -= data.size();
            }
            if (m_sync && c->file && c->file->openMode() == QIODevice::WriteOnly)
                startWriteback(*c->file, c->started);
            if (c->file && c->file->openMode() == QIODevice::WriteOnly && c->left <= 0) {
                if (m_sync && c->file->flush())
                    ::fdatasync(c->file->handle());
                c->file->close();
                s->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                s->disconnectFromHost();
            }
        });
    }
    QString m_dir;
    bool m_sync;
    QTcpServer m_server;
};

// ---- client side --------------------------------------------------------

// A byte range of a file as a sequential device, read as it is sent.
class RangeDevice : public QIODevice {
public:
    RangeDevice(const QString &path, qint64 offset, qint64 length) : m_file(path), m_offset(offset), m_length(length)
    {
        m_file.open(QIODevice::ReadOnly);
        m_file.seek(offset);
        open(QIODevice::ReadOnly);
    }
    qint64 size() const override { return m_length; }
    bool isSequential() const override { return false; }
    bool seek(qint64 pos) override
    {
        QIODevice::seek(pos);
        return m_file.seek(m_offset + pos);
    }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        const qint64 left = m_length - (m_file.pos() - m_offset);
        return left <= 0 ? -1 : m_file.read(data, std::min(max, left));
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_offset;
    qint64 m_length;
};

QNetworkReply *waitFor(QNetworkReply *r)
{
    while (!r->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); // sleeps until an event
    return r;
}

// GETs `url` into the file `path` (when `sync`, sent to the disk as it
// arrives and synced at the end); returns the byte count.
qint64 download(QNetworkAccessManager &nam, const QUrl &url, const QString &path, bool sync)
{
    QFile out(path);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    std::unique_ptr<QNetworkReply> r(nam.get(QNetworkRequest(url)));
    r->setReadBufferSize(4 * kMiB);
    qint64 got = 0;
    qint64 started = 0;
    QObject::connect(r.get(), &QIODevice::readyRead, [&] {
        got += out.write(r->readAll());
        if (sync)
            startWriteback(out, started);
    });
    waitFor(r.get());
    got += out.write(r->readAll());
    if (sync && out.flush())
        ::fsync(out.handle());
    out.close();
    QFile::remove(path);
    return got;
}

QString dataFile(qint64 size)
{
    QDir().mkpath(QStringLiteral(CORVANE_BENCH_DATA));
    const QString path = QStringLiteral(CORVANE_BENCH_DATA "/object-%1MiB.bin").arg(size / kMiB);
    if (QFile(path).size() == size)
        return path;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray block(4 * kMiB, Qt::Uninitialized);
    for (qint64 done = 0; done < size; done += block.size()) {
        for (qint64 i = 0; i < block.size(); i += 8)
            *reinterpret_cast<quint64 *>(block.data() + i) = (done + i) * 0x9E3779B97F4A7C15ULL;
        f.write(block.constData(), std::min<qint64>(block.size(), size - done));
    }
    return path;
}

qint64 peakRssKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    f.open(QIODevice::ReadOnly);
    const QRegularExpression re(QStringLiteral("VmHWM:\\s+(\\d+)"));
    const auto m = re.match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

struct Child {
    QProcess process;
    QMap<QString, int> ports;
    QTemporaryDir dir{QStringLiteral(CORVANE_BENCH_DATA "/run-XXXXXX")};

    bool startCloud()
    {
        process.setProgram(QStringLiteral(CORVANE_CLOUD_BIN));
        process.setArguments({"--data", dir.path(), "--signing-key", QString::fromLatin1(kKey), "--issuer",
                              "corvane-cloud", "--identity-port", "0", "--api-port", "0", "--sync-port", "0",
                              "--upload-port", "0", "--crash-port", "0", "--assistant-port", "0", "--speech-port", "0"});
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start();
        const QRegularExpression re(QStringLiteral("(\\w+) (\\d+)"));
        QByteArray out;
        while (!out.contains("listening") || !out.contains('\n')) {
            if (!process.waitForReadyRead(10000))
                return false;
            out += process.readAll();
        }
        for (auto it = re.globalMatch(QString::fromLatin1(out)); it.hasNext();) {
            const auto m = it.next();
            ports[m.captured(1)] = m.captured(2).toInt();
        }
        return ports.value("upload") > 0;
    }
    bool startPlain(bool sync)
    {
        process.setProgram(QCoreApplication::applicationFilePath());
        process.setArguments({"--serve-plain", dir.path(), sync ? "sync" : "nosync"});
        process.start();
        if (!process.waitForReadyRead(10000))
            return false;
        ports["plain"] = process.readAllStandardOutput().trimmed().toInt();
        return ports["plain"] > 0;
    }
    ~Child()
    {
        process.kill();
        process.waitForFinished();
    }
};

// The application's client needs a token and a place to note what it sent.
class StaticAuth final : public corvane::auth::VeskAuthClient {
public:
    explicit StaticAuth(QByteArray token) : m_token(std::move(token)) {}
    QCoro::Task<void> initialize(corvane::auth::VeskAuthInitializationOptions) override { co_return; }
    QCoro::Task<corvane::auth::VeskAuthCredentials> login(QString, QMap<QString, QString>, QString, QString,
                                                          QStringList) override
    {
        co_return co_await credentials();
    }
    QCoro::Task<corvane::auth::VeskAuthCredentials> credentials() override
    {
        co_return corvane::auth::VeskAuthCredentials{QString::fromLatin1(m_token), {}, {QStringLiteral("bench")}};
    }
    QCoro::Task<bool> hasValidCredentials() override { co_return true; }
    QCoro::Task<bool> clearCredentials() override { co_return true; }

private:
    QByteArray m_token;
};

class OpenRecords final : public corvane::RemoteFileRecords {
public:
    QCoro::Task<std::optional<QString>> uploadError(QString) override { co_return std::nullopt; }
    QCoro::Task<void> setUploadError(QString) override { co_return; }
    QCoro::Task<void> markUploaded(QString) override { co_return; }
    QCoro::Task<bool> isEnabled(QString) override { co_return true; }
    QCoro::Task<void> recordFile(corvane::TransferAsset, qint64, bool) override { co_return; }
    QCoro::Task<void> clearDownloadErrors(QString) override { co_return; }
};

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
            error = std::current_exception();
        }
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
void waitForSyncs(corvane::AtomicLocalStorage &storage)
{
    run([](corvane::AtomicLocalStorage &s) -> QCoro::Task<bool> {
        co_await s.waitForBackgroundSyncs();
        co_return true;
    }(storage));
}

struct Timing {
    double upload = 0;
    double download = 0;
};

// Where the client's download spends its time, in seconds from its start:
// the answer's head in (the URL presigned and the GET answered), the last
// byte through the stream (received and handed to the writer), the file
// written and noted (before the rename), the rename, and the background sync
// of the file and its folder ended (after the download's time).
struct DownloadStages {
    double head = 0;
    double lastByte = 0;
    double noted = 0;
    double renamed = 0;
    double synced = 0;
};

// Passes `in` through, noting when its last chunk has gone on.
corvane::AtomicLocalStorage::ByteStream noteEnd(corvane::AtomicLocalStorage::ByteStream in, const QElapsedTimer &t,
                                                double *end)
{
    auto it = co_await in.begin();
    while (it != in.end()) {
        co_yield *it;
        co_await ++it;
    }
    *end = t.nsecsElapsed() / 1e9;
}

// The application's client: the recording's multipart upload (parts, URLs
// presigned in batches, several PUTs in flight, completion), then its
// download through the remote storage into the atomic writer.
Timing presignedRound(benchmark::State &state, const QString &file, qint64 size, double *peakMiB,
                      DownloadStages *stages)
{
    Child cloud;
    if (!cloud.startCloud()) {
        state.SkipWithError("corvane-cloud did not start");
        return {};
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(cloud.ports["upload"]);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QByteArray token = corvane::cloud::TokenSigner(kKey).sign({{"iss", "corvane-cloud"}, {"sub", "bench"},
                                                                     {"aud", "https://api.corvane.example"},
                                                                     {"iat", now}, {"exp", now + 3600}});
    corvane::VeskApiService::Options options;
    options.baseUrl = [base] { return base; };
    corvane::VeskApiService api(std::make_shared<StaticAuth>(token), options);
    corvane::AtomicLocalStorage storage(cloud.dir.filePath(QStringLiteral("client")));
    // As the media queue has it for a download.
    storage.isRefetchable = [](const QString &) { return true; };
    corvane::DownloadTracker tracker;
    OpenRecords records;
    corvane::PodcastRemoteStorage remote(api, records, storage, tracker);

    Timing out;
    QElapsedTimer t;
    t.start();
    const QString id = run(api.uploadRecording(QStringLiteral("bin"), file, {}, {}));
    out.upload = t.nsecsElapsed() / 1e9;
    const corvane::TransferAsset asset{id, id, QStringLiteral("audio"), QStringLiteral("bin"),
                                       QStringLiteral("attachments/") + id + QStringLiteral(".bin")};
    DownloadStages at;
    storage.onBeforeCommit = [&](const QString &) -> QCoro::Task<void> {
        at.noted = t.nsecsElapsed() / 1e9;
        co_return;
    };
    storage.onSaved = [&](const QString &, qint64) -> QCoro::Task<void> {
        at.renamed = t.nsecsElapsed() / 1e9;
        co_return;
    };
    t.restart();
    const qint64 got = run([&]() -> QCoro::Task<qint64> {
        auto stream = co_await remote.downloadFile(asset);
        at.head = t.nsecsElapsed() / 1e9;
        co_return co_await storage.saveFile(asset.filename, noteEnd(std::move(stream), t, &at.lastByte));
    }());
    out.download = t.nsecsElapsed() / 1e9;
    // The next round starts with the disk idle.
    waitForSyncs(storage);
    at.synced = t.nsecsElapsed() / 1e9;
    if (stages->renamed == 0 || at.renamed < stages->renamed)
        *stages = at;
    if (got != size)
        state.SkipWithError("download size differs");
    QFile::remove(storage.file(asset.filename));
    *peakMiB = std::max(*peakMiB, peakRssKiB(cloud.process.processId()) / 1024.0);
    return out;
}

// `durable`: the server syncs the PUT's body before its answer and the GET
// syncs its file, both starting the disk on the bytes as they arrive, as the
// double and the client's download do.
Timing plainRound(benchmark::State &state, const QString &file, qint64 size, bool durable)
{
    Child plain;
    if (!plain.startPlain(durable)) {
        state.SkipWithError("plain server did not start");
        return {};
    }
    QNetworkAccessManager nam;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/object.bin").arg(plain.ports["plain"]));
    Timing out;
    QElapsedTimer t;
    t.start();
    auto *device = new RangeDevice(file, 0, size);
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentLengthHeader, size);
    std::unique_ptr<QNetworkReply> r(waitFor(nam.put(req, device)));
    device->setParent(r.get());
    out.upload = t.nsecsElapsed() / 1e9;
    t.restart();
    const qint64 got = download(nam, url, plain.dir.filePath(QStringLiteral("fetched.bin")), durable);
    out.download = t.nsecsElapsed() / 1e9;
    if (got != size)
        state.SkipWithError("download size differs");
    return out;
}

Timing best(const Timing &a, const Timing &b) { return {std::min(a.upload, b.upload), std::min(a.download, b.download)}; }

// Alternates plain, durable plain and presigned rounds (the machine may be
// shared) and keeps the best time of each.
void BM_Transfer(benchmark::State &state)
{
    const qint64 size = state.range(0) * kMiB;
    const int rounds = int(state.range(1));
    const QString file = dataFile(size);
    for (auto _ : state) {
        Timing plain{1e9, 1e9};
        Timing durable{1e9, 1e9};
        Timing presigned{1e9, 1e9};
        double disk = 1e9;
        double peak = 0;
        DownloadStages stages;
        for (int i = 0; i < rounds; ++i) {
            plain = best(plain, plainRound(state, file, size, false));
            durable = best(durable, plainRound(state, file, size, true));
            presigned = best(presigned, presignedRound(state, file, size, &peak, &stages));
            if (const auto floor = corvane::bench::writeAndSync(file, QStringLiteral(CORVANE_BENCH_DATA "/synced.bin")))
                disk = std::min(disk, *floor);
        }
        state.SetIterationTime(presigned.upload + presigned.download);
        state.counters["client_upload_s"] = presigned.upload;
        state.counters["plain_upload_s"] = plain.upload;
        state.counters["upload_ratio"] = presigned.upload / plain.upload;
        state.counters["client_download_s"] = presigned.download;
        state.counters["plain_download_s"] = plain.download;
        state.counters["download_ratio"] = presigned.download / plain.download;
        state.counters["durable_plain_upload_s"] = durable.upload;
        state.counters["durable_plain_download_s"] = durable.download;
        state.counters["disk_write_sync_s"] = disk;
        state.counters["double_peak_rss_MiB"] = peak;
        std::printf("%lld MiB, best of %d: upload by the application's client %.2f s, plain %.2f s (%.2fx); download by it %.2f s, "
                    "plain %.2f s (%.2fx); peak memory of the double %.1f MiB\n",
                    size / kMiB, rounds, presigned.upload, plain.upload, presigned.upload / plain.upload,
                    presigned.download, plain.download, presigned.download / plain.download, peak);
        std::printf("%lld MiB, same durability: plain upload synced before its answer %.2f s (client %.2fx), plain download "
                    "synced %.2f s (client %.2fx); the disk writes and syncs the object in %.2f s\n",
                    size / kMiB, durable.upload, presigned.upload / durable.upload, durable.download,
                    presigned.download / durable.download, disk);
        std::printf("%lld MiB, the client's best download: head in at %.2f s, last byte through at %.2f s, file "
                    "written and noted at %.2f s, renamed at %.2f s; synced in the background by %.2f s\n",
                    size / kMiB, stages.head, stages.lastByte, stages.noted, stages.renamed, stages.synced);
    }
}

BENCHMARK(BM_Transfer)->Args({64, 3})->Args({1024, 3})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--serve-plain") {
        PlainServer server(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]) == "sync");
        std::printf("%d\n", server.listen());
        std::fflush(stdout);
        return app.exec();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

// Upload and download of a large object through presigned URLs of the cloud
// double (multipart upload with six parts in flight, then one GET), against a
// plain HTTP PUT and GET of the same file to a minimal Qt server on loopback.
// Both servers run as child processes; the double's peak memory is read from
// /proc. Objects are generated in the build tree (bench-data/).
//
//   bench_cloud_transfer                       # 64 MiB and 1 GiB, best of 3 rounds each
//   bench_cloud_transfer --serve-plain DIR     # the minimal server (used internally)
#include "cloud/jwt.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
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
#include <functional>
#include <map>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
const QByteArray kKey = "bench-signing-key-0123456789abcdef";

// ---- the minimal plain server -------------------------------------------

// PUT /<name> stores the body in DIR, GET /<name> sends it back.
class PlainServer : public QObject {
public:
    explicit PlainServer(QString dir) : m_dir(std::move(dir))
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
            if (c->file && c->file->openMode() == QIODevice::WriteOnly && c->left <= 0) {
                c->file->close();
                s->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                s->disconnectFromHost();
            }
        });
    }
    QString m_dir;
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

// GETs `url` and throws the body away; returns the byte count.
qint64 download(QNetworkAccessManager &nam, const QUrl &url)
{
    std::unique_ptr<QNetworkReply> r(nam.get(QNetworkRequest(url)));
    r->setReadBufferSize(4 * kMiB);
    qint64 got = 0;
    QObject::connect(r.get(), &QIODevice::readyRead, [&] { got += r->readAll().size(); });
    waitFor(r.get());
    got += r->readAll().size();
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
    bool startPlain()
    {
        process.setProgram(QCoreApplication::applicationFilePath());
        process.setArguments({"--serve-plain", dir.path()});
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

class PresignClient {
public:
    PresignClient(QNetworkAccessManager &nam, int port) : m_nam(nam), m_port(port)
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        m_token = corvane::cloud::TokenSigner(kKey).sign({{"iss", "corvane-cloud"}, {"sub", "bench"},
                                                          {"aud", "https://api.corvane.example"},
                                                          {"iat", now}, {"exp", now + 3600}});
    }
    QJsonObject post(const QString &path, const QJsonObject &body)
    {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        req.setRawHeader("Authorization", "Bearer " + m_token);
        std::unique_ptr<QNetworkReply> r(waitFor(m_nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact))));
        const QJsonObject o = QJsonDocument::fromJson(r->readAll()).object();
        if (r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 300)
            qFatal("%s failed: %s", qPrintable(path), QJsonDocument(o).toJson().constData());
        return o;
    }

    // The client's multipart road: parts of ceil(size / 100) (8 to 64 MiB),
    // URLs presigned in batches of 100, six PUTs in flight.
    QString upload(const QString &file)
    {
        const qint64 size = QFile(file).size();
        const qint64 part = std::clamp<qint64>((size + 99) / 100, 8 * kMiB, 64 * kMiB);
        const QJsonObject init = post("/presign", {{"type", "recording"}, {"operation", "multipartInit"},
                                                   {"contentType", "audio/wav"}, {"ext", "wav"},
                                                   {"title", "Processing..."}, {"partSizeBytes", part},
                                                   {"totalBytes", size}});
        const int n = int((size + part - 1) / part);
        std::map<int, QString> urls;
        for (int first = 1; first <= n; first += 100) {
            QJsonArray numbers;
            for (int i = first; i <= std::min(n, first + 99); ++i)
                numbers.append(i);
            const QJsonObject batch = post("/presign", {{"type", "recording"}, {"operation", "multipartParts"},
                                                        {"uploadId", init["uploadId"]}, {"key", init["key"]},
                                                        {"partNumbers", numbers}});
            for (const QJsonValue &u : batch["urls"].toArray())
                urls[u["partNumber"].toInt()] = u["url"].toString();
        }
        std::map<int, QString> etags;
        int next = 1;
        int inFlight = 0;
        std::function<void()> launch = [&] {
            while (inFlight < 6 && next <= n) {
                const int number = next++;
                const qint64 offset = (number - 1) * part;
                auto *device = new RangeDevice(file, offset, std::min(part, size - offset));
                QNetworkRequest req(QUrl(urls[number], QUrl::StrictMode));
                req.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
                req.setHeader(QNetworkRequest::ContentLengthHeader, device->size());
                QNetworkReply *r = m_nam.put(req, device);
                device->setParent(r);
                ++inFlight;
                QObject::connect(r, &QNetworkReply::finished, [&, r, number] {
                    if (r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                        qFatal("part %d failed: %s", number, r->readAll().constData());
                    etags[number] = QString::fromLatin1(r->rawHeader("ETag"));
                    r->deleteLater();
                    --inFlight;
                    launch();
                });
            }
        };
        launch();
        while (int(etags.size()) < n)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); // sleeps until an event
        QJsonArray parts;
        for (const auto &[number, etag] : etags)
            parts.append(QJsonObject{{"partNumber", number}, {"eTag", etag}});
        const QString id = init["recordingId"].toString();
        post("/presign", {{"type", "recording"}, {"operation", "multipartComplete"}, {"uploadId", init["uploadId"]},
                          {"key", init["key"]}, {"recordingId", id}, {"parts", parts}});
        post("/jobs/" + id + "/complete", {{"key", init["key"]}});
        return id;
    }

    QUrl downloadUrl(const QString &id)
    {
        return QUrl(post("/presign", {{"type", "vesk_audio"}, {"operation", "download"}, {"fileId", id},
                                      {"ext", "wav"}})["download"]
                        .toString(),
                    QUrl::StrictMode);
    }

private:
    QNetworkAccessManager &m_nam;
    int m_port;
    QByteArray m_token;
};

struct Timing {
    double upload = 0;
    double download = 0;
};

// Times `upload` (which returns the URL to fetch the object back from), then
// the download.
Timing timeTransfer(benchmark::State &state, qint64 size, QNetworkAccessManager &nam,
                    const std::function<QUrl()> &upload)
{
    QElapsedTimer t;
    t.start();
    const QUrl url = upload();
    Timing out;
    out.upload = t.nsecsElapsed() / 1e9;
    t.restart();
    const qint64 got = download(nam, url);
    out.download = t.nsecsElapsed() / 1e9;
    if (got != size)
        state.SkipWithError("download size differs");
    return out;
}

Timing presignedRound(benchmark::State &state, const QString &file, qint64 size, double *peakMiB)
{
    Child cloud;
    if (!cloud.startCloud()) {
        state.SkipWithError("corvane-cloud did not start");
        return {};
    }
    QNetworkAccessManager nam;
    PresignClient client(nam, cloud.ports["upload"]);
    // The download presign is part of the upload's time, as small as it is.
    const Timing t = timeTransfer(state, size, nam, [&] { return client.downloadUrl(client.upload(file)); });
    *peakMiB = std::max(*peakMiB, peakRssKiB(cloud.process.processId()) / 1024.0);
    return t;
}

Timing plainRound(benchmark::State &state, const QString &file, qint64 size)
{
    Child plain;
    if (!plain.startPlain()) {
        state.SkipWithError("plain server did not start");
        return {};
    }
    QNetworkAccessManager nam;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/object.bin").arg(plain.ports["plain"]));
    return timeTransfer(state, size, nam, [&] {
        auto *device = new RangeDevice(file, 0, size);
        QNetworkRequest req(url);
        req.setHeader(QNetworkRequest::ContentLengthHeader, size);
        std::unique_ptr<QNetworkReply> r(waitFor(nam.put(req, device)));
        device->setParent(r.get());
        return url;
    });
}

// Alternates plain and presigned rounds (the machine may be shared) and keeps
// the best time of each.
void BM_Transfer(benchmark::State &state)
{
    const qint64 size = state.range(0) * kMiB;
    const int rounds = int(state.range(1));
    const QString file = dataFile(size);
    for (auto _ : state) {
        Timing plain{1e9, 1e9};
        Timing presigned{1e9, 1e9};
        double peak = 0;
        for (int i = 0; i < rounds; ++i) {
            const Timing p = plainRound(state, file, size);
            const Timing s = presignedRound(state, file, size, &peak);
            plain = {std::min(plain.upload, p.upload), std::min(plain.download, p.download)};
            presigned = {std::min(presigned.upload, s.upload), std::min(presigned.download, s.download)};
        }
        state.SetIterationTime(presigned.upload + presigned.download);
        state.counters["presigned_upload_s"] = presigned.upload;
        state.counters["plain_upload_s"] = plain.upload;
        state.counters["upload_ratio"] = presigned.upload / plain.upload;
        state.counters["presigned_download_s"] = presigned.download;
        state.counters["plain_download_s"] = plain.download;
        state.counters["download_ratio"] = presigned.download / plain.download;
        state.counters["double_peak_rss_MiB"] = peak;
        std::printf("%lld MiB, best of %d: upload presigned %.2f s, plain %.2f s (%.2fx); download presigned %.2f s, "
                    "plain %.2f s (%.2fx); peak memory of the double %.1f MiB\n",
                    size / kMiB, rounds, presigned.upload, plain.upload, presigned.upload / plain.upload,
                    presigned.download, plain.download, presigned.download / plain.download, peak);
    }
}

BENCHMARK(BM_Transfer)->Args({64, 3})->Args({1024, 3})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--serve-plain") {
        PlainServer server(QString::fromLocal8Bit(argv[2]));
        std::printf("%d\n", server.listen());
        std::fflush(stdout);
        return app.exec();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

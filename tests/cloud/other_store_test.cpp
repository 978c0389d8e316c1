// The doubles pointed at an S3-compatible store of another make (s3rver,
// installed by scripts/setup.sh), started here on a free loopback port: the
// whole road of a recording, from the upload to the store through
// processing to the download of what processing made.
#include "cloud_test_support.h"

#include "run_task.h"
#include "temp_dir.h"

#include <QHttpMultiPart>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

using namespace corvane::cloud;
using namespace corvane::cloud::testing;
using corvane::testing::waitUntil;

namespace {

// s3rver on 127.0.0.1 with the bucket made, until destroyed.
class S3rver {
public:
    // Starts the store and returns once its port is known, the process has ended or 30 seconds
    // have passed. A missing program, a failed start and a timeout leave port() at 0, so the
    // caller has to check it before building an address from it.
    explicit S3rver(const QString &dir)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("s3rver"));
        if (program.isEmpty())
            return;
        m_process.setProgram(program);
        // Port 0 lets the system pick a free port, which is why the real number has to be read
        // back from what s3rver prints.
        m_process.setArguments({"-d", dir, "-a", "127.0.0.1", "-p", "0", "--configure-bucket", "corvane-media"});
        // With both channels merged, the line naming the port and any error text end up in
        // m_output, which the test prints when the store does not start.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        // Output can arrive in pieces, so it is collected and the whole of it is searched again on
        // each round.
        waitUntil([&] {
            m_output += m_process.readAll();
            if (const auto m = listening.match(QString::fromUtf8(m_output)); m.hasMatch())
                m_port = m.captured(1).toUShort();
            // A process that has ended will not print a port any more, so the wait stops at once
            // instead of using up its 30 seconds.
            return m_port != 0 || m_process.state() == QProcess::NotRunning;
        }, std::chrono::seconds(30));
    }
    ~S3rver()
    {
        // Waiting after the kill makes sure the process is gone before the destructor returns. The
        // test declares its temporary folder before the store, so the store ends first and the
        // folder is removed after it.
        m_process.kill();
        m_process.waitForFinished();
    }
    quint16 port() const { return m_port; }
    QString output() const { return QString::fromUtf8(m_output); }

private:
    QProcess m_process;
    QByteArray m_output;
    quint16 m_port = 0;
};

// Hands back the same reply whether it finished or the 30 seconds ran out. Ownership stays with
// the caller, who wraps the result in a unique_ptr.
QNetworkReply *waitFor(QNetworkReply *reply)
{
    waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(30));
    return reply;
}

} // namespace

TEST(OtherStoreTest, ARecordingGoesFromUploadThroughProcessingToDownloadAgainstS3rver)
{
    QTemporaryDir dir = corvane::testing::makeTempDir();
    S3rver store(dir.filePath("s3"));
    ASSERT_NE(store.port(), 0) << "s3rver did not start (installed by scripts/setup.sh): "
                               << store.output().toStdString();

    CloudSettings s;
    // Port 0 for the services lets several servers run side by side, so the test asks uploadUrl()
    // for the address instead of reading it from the settings.
    s.ports = CloudPorts{0, 0, 0, 0, 0, 0, 0};
    s.dataDir = dir.filePath("cloud");
    // This is the wait between processing steps; one millisecond keeps the test from spending its
    // time there.
    s.processingStepMs = 1;
    s.storageUrl = QStringLiteral("http://127.0.0.1:%1").arg(store.port());
    s.storageAccessKey = QStringLiteral("S3RVER"); // the store's own account
    s.storageSecretKey = QStringLiteral("S3RVER");
    const QString speaker = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000bbbb");
    // The fixture transcript takes the place of speech recognition, since a plain tone holds no
    // words. Its two words make the expected text below exact: the speaker id in brackets, then
    // "stored elsewhere".
    s.fixtureTranscript = QJsonDocument(QJsonObject{{"version", 1},
                                                    {"speakers", QJsonArray{QJsonObject{{"id", speaker}}}},
                                                    {"words", QJsonArray{QJsonObject{{"text", "stored"}, {"start", 0.2},
                                                                                     {"end", 0.6}, {"speaker", speaker}},
                                                                         QJsonObject{{"text", "elsewhere"}, {"start", 0.8},
                                                                                     {"end", 1.2}, {"speaker", speaker}}}}})
                              .toJson(QJsonDocument::Compact);
    CloudServer cloud(s);
    ASSERT_TRUE(cloud.start());
    const QByteArray token = cloud.mintAccessToken({"dana", "d@example.com", "Dana"}, QDateTime::currentDateTimeUtc().addSecs(3600));
    QNetworkAccessManager nam;
    // Sends one authorised call to the upload service. The body is left out for GET, so callers
    // pass an empty object there.
    auto service = [&](const QByteArray &method, const QString &path, const QJsonObject &body) {
        return call(nam, method, cloud.uploadUrl().resolved(QUrl(path)),
                    method == "GET" ? QByteArray() : QJsonDocument(body).toJson(), token);
    };

    const QString wav = dir.filePath("tone.wav");
    // sox makes the input from nothing (-n): two seconds of a 440 Hz sine, one channel at 44100
    // samples a second.
    ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-c", "1", wav, "synth", "2", "sine", "440"}), 0);
    QFile file(wav);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();

    // The form upload goes to the store.
    const Answer p = service("POST", "/presign", {{"type", "recording"}, {"operation", "upload"}, {"ext", "wav"},
                                                  {"contentType", "audio/wav"}});
    ASSERT_EQ(p.status, 200) << p.body.constData();
    const QJsonObject presigned = p.json();
    const QString id = presigned.value("recordingId").toString();
    const QString formUrl = presigned.value("upload").toObject().value("url").toString();
    // The address must begin with s3rver's own, which shows that the form goes to the outside
    // store and not to the built-in one.
    ASSERT_TRUE(formUrl.startsWith(s.storageUrl));
    EXPECT_EQ(service("POST", "/jobs/" + id + "/complete", {{"key", presigned.value("key")}}).status, 409); // nothing there yet
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    const QJsonObject fields = presigned.value("upload").toObject().value("fields").toObject();
    // The signed fields go first and the file last, because S3 ignores form fields that follow the
    // file.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(it.key()));
        part.setBody(it.value().toString().toUtf8());
        multi->append(part);
    }
    QHttpPart filePart;
    filePart.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"file\"; filename=\"tone.wav\"");
    filePart.setBody(content);
    multi->append(filePart);
    std::unique_ptr<QNetworkReply> posted(waitFor(nam.post(QNetworkRequest(QUrl(formUrl)), multi)));
    // The multipart body becomes a child of the reply, so both are deleted together when the
    // unique_ptr goes.
    multi->setParent(posted.get());
    // S3-compatible stores differ in the success code they give a form upload, so only the range
    // is checked and not a certain number.
    ASSERT_LT(posted->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 300) << posted->readAll().constData();

    // The job sees the upload in the store, completes and processing reads it from there.
    const Answer job = service("GET", "/jobs/" + id, {});
    // No call told the service that the form was posted, so this status has to come from looking
    // into the store.
    EXPECT_EQ(job.json().value("upload").toObject().value("status").toString(), QStringLiteral("AWAITING_COMPLETE"));
    ASSERT_EQ(service("POST", "/jobs/" + id + "/complete", {{"key", presigned.value("key")}}).status, 200);
    // Reads the row anew at each call, since processing changes it while the test waits.
    auto row = [&] { return cloud.store().row("recordings", id)->data; };
    // The wait ends at any of these statuses, so a failed run stops early and the next assertion
    // can print its processing_error. Only 600 is the result wanted here.
    const QStringList ends{"600", "302", "402", "900"};
    ASSERT_TRUE(waitUntil([&] { return ends.contains(row().value("status").toString()); }, std::chrono::seconds(60)));
    ASSERT_EQ(row().value("status").toString(), QStringLiteral("600")) << row().value("processing_error").toString().toStdString();
    EXPECT_EQ(row().value("transcript_text").toString(), '[' + speaker + "]: stored elsewhere");
    EXPECT_TRUE(QDir(dir.filePath("cloud/storage/tmp")).isEmpty()); // the fetched copy is gone

    // What processing made is downloaded from the store, by its triple.
    const Answer down = service("POST", "/presign", {{"type", "transcript"}, {"operation", "download"},
                                                     {"fileId", row().value("transcript_file_id")}, {"ext", "json"}});
    ASSERT_EQ(down.status, 200);
    const QString url = down.json().value("download").toString();
    ASSERT_TRUE(url.startsWith(s.storageUrl));
    // StrictMode takes the address as it is or not at all. Tolerant parsing may repair percent
    // signs, and a changed query no longer fits its signature.
    std::unique_ptr<QNetworkReply> transcript(waitFor(nam.get(QNetworkRequest(QUrl(url, QUrl::StrictMode)))));
    ASSERT_EQ(transcript->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const QJsonArray words = QJsonDocument::fromJson(transcript->readAll()).object().value("words").toArray();
    ASSERT_EQ(words.size(), 2);
    EXPECT_EQ(words[1].toObject().value("text").toString(), QStringLiteral("elsewhere"));
    // And the upload itself, as the recording's first audio source.
    const Answer audio = service("POST", "/presign", {{"type", "vesk_audio"}, {"operation", "download"}, {"fileId", id}, {"ext", "wav"}});
    std::unique_ptr<QNetworkReply> back(waitFor(nam.get(QNetworkRequest(QUrl(audio.json().value("download").toString(), QUrl::StrictMode)))));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole sound file.
    EXPECT_TRUE(back->readAll() == content);
}

// The upload service and the built-in object storage, driven the way the
// application's transfer client drives them: presign, form POST or part PUTs
// at the presigned URLs, complete, then presigned downloads.
#include "cloud_test_support.h"

#include "cloud/object_store.h"
#include "cloud/upload_service.h"
#include "fake_clock.h"
#include "run_task.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QCryptographicHash>
#include <QDebug>
#include <QDirIterator>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>

using namespace corvane::cloud;
using namespace corvane::cloud::testing;

namespace {

// What is left of an answer once its QNetworkReply is gone, so tests can keep it without minding
// the reply's lifetime.
struct Reply {
    // Stays 0 when no HTTP answer came, as with a refused connection or a timeout.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    // Gives an empty object when the body is not a JSON object, so looking up a field in an XML
    // error yields an undefined value and does not crash.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Takes ownership of the reply, waits up to 30 seconds for it and copies out what tests look at.
// An error status is not treated as a failure here: its code and body are returned like any other,
// since many tests expect one.
Reply finish(QNetworkReply *raw)
{
    std::unique_ptr<QNetworkReply> reply(raw);
    corvane::testing::waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(30));
    Reply r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.error = reply->error();
    r.body = reply->readAll();
    // Header names have no fixed case in HTTP, so they are lowered once here and tests look them
    // up in lower case. Of headers with the same name the last one stays.
    for (const auto &[k, v] : reply->rawHeaderPairs())
        r.headers.insert(k.toLower(), v);
    return r;
}

// Makes bytes that depend on nothing but position and salt, so the same call gives the same
// content again. The shift by 10 moves the run on by one in each KiB: with salt 3, byte 0 is 21
// and byte 1 is 52, while byte 1024 is 22, where without the shift it would be 21 again.
QByteArray pattern(qint64 size, int salt)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = char((i * 31 + salt * 7 + (i >> 10)) & 0xff);
    return out;
}

// For an object stored in one piece, this text in double quotes is the ETag the tests expect.
QByteArray md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// A 64-bit constant, so that offsets computed from it are 64-bit too.
constexpr qint64 kMiB = 1024 * 1024;

} // namespace

// Runs each test against a server of its own with tokens for two users, alice and bob, and offers
// the steps of the transfer client as helpers: presign, send a form or a part, download. Most
// helpers return the answer whatever its status, so one helper serves both the successful and the
// refused cases.
class UploadTest : public CloudFixture {
protected:
    // Small values put limits within reach: 1001 bytes already exceed an asset's maximum, and
    // processing pauses one millisecond between its steps. A test that builds a second server by
    // hand has to call this itself if it wants the same values.
    void configure(CloudSettings &s) override
    {
        s.maxAssetBytes = 1000;
        s.processingStepMs = 1;
    }
    // With a clock the test can set, an expiry is reached by moving the time and not by waiting
    // for it.
    corvane::Clock *clock() override { return &m_clock; }
    void SetUp() override
    {
        // The base SetUp comes first, because minting a token needs the running server.
        CloudFixture::SetUp();
        m_alice = token(QStringLiteral("alice"));
        m_bob = token(QStringLiteral("bob"));
    }

    // The lifetime is counted on the test's clock, the one the server was given, so a token stays
    // valid for 24 hours of that time and not of the real one.
    QByteArray token(const QString &sub)
    {
        return m_cloud->mintAccessToken({sub, sub + "@example.com", sub}, m_clock.now().addSecs(24 * 3600));
    }

    // Sends a JSON call to the upload service. An empty token leaves the Authorization header out
    // altogether, which is how the tests ask without signing in.
    Reply service(const QByteArray &method, const QString &path, const QJsonObject &body, const QByteArray &token)
    {
        QNetworkRequest req(m_cloud->uploadUrl().resolved(QUrl(path)));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (!token.isEmpty())
            req.setRawHeader("Authorization", "Bearer " + token);
        const QByteArray data = method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
        return finish(m_nam.sendCustomRequest(req, method, data));
    }
    Reply presign(const QJsonObject &body, const QByteArray &token) { return service("POST", "/presign", body, token); }

    // Two seconds of a 440 Hz tone, as a WAV file's bytes.
    void toneWav(QByteArray &content)
    {
        const QString wav = m_dir.filePath("tone.wav");
        // Assertions that stop a function need one returning void, which is why the bytes come
        // back through the parameter. Callers wrap the call in ASSERT_NO_FATAL_FAILURE, or they
        // would go on with empty content.
        ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-c", "1", wav, "synth", "2", "sine", "440"}), 0);
        QFile file(wav);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        content = file.readAll();
    }
    // Known words of one speaker (kSpeaker) in place of recognition, so a test
    // does not depend on the recogniser.
    struct KnownWord {
        const char *text;
        double start, end;
    };
    // Changes the settings of the running server, so it has to be called before the upload is
    // completed and processing begins. A server started later from fresh settings does not know
    // these words.
    void useKnownWords(std::initializer_list<KnownWord> known)
    {
        QJsonArray words;
        for (const KnownWord &w : known)
            words.append(QJsonObject{{"text", w.text}, {"start", w.start}, {"end", w.end}, {"speaker", kSpeaker}});
        m_cloud->settings().fixtureTranscript =
            QJsonDocument(QJsonObject{{"version", 1}, {"speakers", QJsonArray{QJsonObject{{"id", kSpeaker}}}},
                                      {"words", words}})
                .toJson(QJsonDocument::Compact);
    }
    // Alice's recording upload, presigned, uploaded by form and completed.
    void uploadRecording(const QByteArray &content, QString &id)
    {
        const Reply p = presign({{"type", "recording"}, {"operation", "upload"}, {"ext", "wav"},
                                 {"contentType", "audio/wav"}, {"title", "Processing..."}},
                                m_alice);
        ASSERT_EQ(p.status, 200) << p.body.constData();
        // The id is set before the upload goes on, because the event loop runs inside the calls
        // below and a handler in the test may already be following the recording by this id.
        id = p.json().value("recordingId").toString();
        ASSERT_EQ(formUpload(p.json(), content).status, 204);
        // Completing the job is what starts processing; until then the bytes just lie in the
        // store.
        ASSERT_EQ(service("POST", "/jobs/" + id + "/complete", {{"key", p.json().value("key")}}, m_alice).status, 200);
    }
    static inline const QString kSpeaker = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000aaaa");

    // Posts the form a presign answer describes, with its signed fields first and the file last,
    // since S3 ignores fields after the file. The answer is returned unchecked, so tests can also
    // send content or fields that must be refused.
    Reply formUpload(const QJsonObject &presigned, const QByteArray &content, const QString &name = "file.wav")
    {
        auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        const QJsonObject fields = presigned.value("upload").toObject().value("fields").toObject();
        // Field names and values are passed on as the service gave them, because the signature
        // covers the policy they have to match.
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(it.key()));
            part.setBody(it.value().toString().toUtf8());
            multi->append(part);
        }
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(name));
        file.setHeader(QNetworkRequest::ContentTypeHeader, "audio/wav");
        file.setBody(content);
        multi->append(file);
        QNetworkRequest req(QUrl(presigned.value("upload").toObject().value("url").toString()));
        QNetworkReply *reply = m_nam.post(req, multi);
        // The reply reads from the multipart body while it sends, so the body must live as long as
        // the reply; as its child it is deleted with it.
        multi->setParent(reply);
        return finish(reply);
    }

    // Sends one part to a presigned address without an Authorization header, as the signature is
    // in the address. Strict parsing keeps the signed query from being altered on the way.
    Reply put(const QString &url, const QByteArray &data)
    {
        QNetworkRequest req{QUrl(url, QUrl::StrictMode)};
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        return finish(m_nam.put(req, data));
    }

    // Without a range the whole object is asked for; with one, the header is sent as given, so
    // tests can use forms such as "bytes=-100".
    Reply get(const QString &url, const QByteArray &range = {})
    {
        QNetworkRequest req{QUrl(url, QUrl::StrictMode)};
        if (!range.isEmpty())
            req.setRawHeader("Range", range);
        return finish(m_nam.get(req));
    }

    // Sets a fault switch on the server. The name is printed on failure because many calls to this
    // helper can stand in one test.
    void control(const QString &name, const QJsonObject &body)
    {
        ASSERT_EQ(call(m_nam, "POST", m_cloud->apiUrl().resolved(QUrl("/_control/" + name)), QJsonDocument(body).toJson())
                      .status,
                  200)
            << name.toStdString();
    }

    // Presigning succeeds even when there is no such object, so a missing one shows up as 404 when
    // the address is fetched and not here.
    QJsonObject downloadOf(const QString &type, const QString &fileId, const QString &ext, const QByteArray &token)
    {
        const Reply r = presign({{"type", type}, {"operation", "download"}, {"fileId", fileId}, {"ext", ext}}, token);
        EXPECT_EQ(r.status, 200) << r.body.constData();
        return r.json();
    }

    // A 3-part upload of alice's: the part URLs, the content and the session.
    struct Multipart {
        // The answer to multipartInit, which holds the uploadId, key and recordingId the later
        // calls have to name.
        QJsonObject init;
        QByteArray content;
        // The address of part n is found at index n - 1, with its partNumber beside it.
        QJsonArray urls;
    };
    // Opens the upload and fetches the addresses without sending any bytes. The default total is
    // 10485883 bytes, which makes two parts of 5 MiB and a last one of 123 bytes; another total
    // has to need three parts as well, since addresses for 1, 2 and 3 are asked for.
    Multipart startMultipart(qint64 total = 2 * 5 * kMiB + 123)
    {
        Multipart m;
        // The upload is opened with a size and not with the bytes, so a test may put other content
        // of the same length in here before it sends the parts.
        m.content = pattern(total, 3);
        const Reply init = presign({{"type", "recording"}, {"operation", "multipartInit"}, {"contentType", "audio/wav"},
                                    {"ext", "wav"}, {"title", "Processing..."}, {"partSizeBytes", 5 * kMiB},
                                    {"totalBytes", total}},
                                   m_alice);
        // The function returns a value, so it cannot use the assertions that stop; a failure is
        // recorded here and the test goes on.
        EXPECT_EQ(init.status, 200) << init.body.constData();
        m.init = init.json();
        const Reply parts = presign({{"type", "recording"}, {"operation", "multipartParts"},
                                     {"uploadId", m.init.value("uploadId")}, {"key", m.init.value("key")},
                                     {"partNumbers", QJsonArray{1, 2, 3}}},
                                    m_alice);
        EXPECT_EQ(parts.status, 200) << parts.body.constData();
        m.urls = parts.json().value("urls").toArray();
        return m;
    }

    // Begins at the real time, because boto3 signs its requests by the system's clock and the
    // server checks them against this one.
    corvane::testing::FakeClock m_clock{QDateTime::currentDateTimeUtc()};
    QByteArray m_alice;
    QByteArray m_bob;
};

TEST_F(UploadTest, SingleUploadCreatesTheRecordingAndDownloadsWithARangedCheck)
{
    // The spy is set up before the upload, so a signal sent during any later step is counted.
    QSignalSpy uploaded(m_cloud.get(), &CloudServer::recordingUploaded);
    const Reply p = presign({{"type", "recording"}, {"operation", "upload"}, {"ext", "wav"},
                             {"contentType", "audio/wav"}, {"title", "Processing..."}},
                            m_alice);
    ASSERT_EQ(p.status, 200) << p.body.constData();
    const QJsonObject answer = p.json();
    const QString id = answer.value("recordingId").toString();
    ASSERT_FALSE(id.isEmpty());
    // A recording's upload uses the recording id as its file id too, which is why the later
    // downloads name the same id for the audio.
    EXPECT_EQ(answer.value("fileId").toString(), id);
    EXPECT_EQ(answer.value("audioKey").toString(), id + ".wav");
    // Recordings have a limit of their own: the 1000 bytes configured for assets must not apply to
    // them.
    EXPECT_GT(answer.value("maxBytes").toDouble(), 16.0 * kMiB);
    EXPECT_TRUE(answer.value("expiresIn").isDouble());

    // The row exists at once and is in alice's part of the sync log.
    const auto row = m_cloud->store().row("recordings", id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->ownerId, QStringLiteral("alice"));
    EXPECT_EQ(row->data.value("title").toString(), QStringLiteral("Processing..."));
    // The status is already set before any byte has arrived, so clients see the recording while
    // its upload is still under way.
    EXPECT_EQ(row->data.value("status").toString(), QStringLiteral("200"));
    // Reading the log from position 0 gives all of alice's changes, and the newest of them must be
    // this row.
    EXPECT_EQ(m_cloud->store().changesAfter("alice", 0).back().id, id);

    const QByteArray content = pattern(300 * 1024 + 17, 1);
    const Reply posted = formUpload(answer, content);
    EXPECT_EQ(posted.status, 204) << posted.body.constData();

    Reply status = service("GET", "/jobs/" + id, {}, m_alice);
    ASSERT_EQ(status.status, 200);
    // The bytes are in the store but the client has not confirmed them, and the job reports this
    // state in between.
    EXPECT_EQ(status.json().value("upload").toObject().value("status").toString(), QStringLiteral("AWAITING_COMPLETE"));
    const QString createdAt = status.json().value("createdAt").toString();
    // createdAt is a UTC time written without a zone mark, and clients have to read it that way.
    EXPECT_FALSE(createdAt.endsWith('Z'));
    // Without a zone the text is parsed as local time, so the expected value is built from the UTC
    // date and time as local time too. Both sides are then off by the same zone and the difference
    // is at most a second.
    EXPECT_LE(qAbs(QDateTime::fromString(createdAt, Qt::ISODateWithMs).toSecsSinceEpoch() -
                   QDateTime(m_clock.now().toUTC().date(), m_clock.now().toUTC().time()).toSecsSinceEpoch()),
              1);

    const Reply done = service("POST", "/jobs/" + id + "/complete", {{"key", answer.value("key")}}, m_alice);
    ASSERT_EQ(done.status, 200) << done.body.constData();
    EXPECT_FALSE(done.json().value("executionArn").toString().isEmpty());
    // Uploading the bytes alone must not send the signal; exactly one comes, and it comes with the
    // completion.
    ASSERT_EQ(uploaded.size(), 1);
    EXPECT_EQ(uploaded[0][1].toString(), id);
    const QString path = uploaded[0][2].toString();
    EXPECT_TRUE(path.startsWith(m_dir.path()));
    // The file handed on with the signal is the stored object itself, reached under the type
    // vesk_audio although it was uploaded as a recording.
    EXPECT_EQ(m_cloud->objects().pathFor("alice", "vesk_audio", id, "wav"), path);
    status = service("GET", "/jobs/" + id, {}, m_alice);
    const QJsonObject session = status.json().value("upload").toObject();
    EXPECT_EQ(session.value("status").toString(), QStringLiteral("COMPLETED"));
    EXPECT_EQ(session.value("progress").toDouble(), 1.0);

    // The uploaded recording is the recording's first audio source.
    const QString url = downloadOf("vesk_audio", id, "wav", m_alice).value("download").toString();
    const Reply whole = get(url);
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.headers.value("content-length").toLongLong(), content.size());
    EXPECT_EQ(whole.body, content);
    // One byte is enough for a client to learn the total size and the ETag: Content-Range reads
    // "bytes 0-0/307217" here, the content being 300 * 1024 + 17 bytes long.
    const Reply first = get(url, "bytes=0-0");
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(first.body, content.left(1));
    EXPECT_EQ(first.headers.value("content-range"), "bytes 0-0/" + QByteArray::number(content.size()));
    // The ETag is that of the whole object even though one byte was asked for.
    EXPECT_EQ(first.headers.value("etag"), '"' + md5Hex(content) + '"');
}

TEST_F(UploadTest, ACompletedRecordingUploadIsProcessedIntoFilesTheOwnerCanDownload)
{
    QByteArray content;
    // If the helper fails, the test stops here instead of uploading nothing and reporting a
    // processing error.
    ASSERT_NO_FATAL_FAILURE(toneWav(content));
    const QString speaker = kSpeaker;
    useKnownWords({{"hello", 0.2, 0.6}, {"world", 0.8, 1.2}});

    QString id;
    ASSERT_NO_FATAL_FAILURE(uploadRecording(content, id));

    auto status = [&] { return m_cloud->store().row("recordings", id)->data.value("status").toString(); };
    // Statuses are three-digit texts, so comparing them as text gives the same order as comparing
    // the numbers. Both 600 and anything from 900 on end the wait.
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return status() == "600" || status() >= "900"; },
                                            std::chrono::seconds(30)));
    ASSERT_EQ(status(), QStringLiteral("600"));
    const QJsonObject row = m_cloud->store().row("recordings", id)->data;
    // The row keeps the transcript as text, with the speaker's id in brackets before the words.
    EXPECT_EQ(row.value("transcript_text").toString(), '[' + speaker + "]: hello world");

    // The processed transcript is an object of its owner's, found by its triple.
    const QString url =
        downloadOf("transcript", row.value("transcript_file_id").toString(), "json", m_alice).value("download").toString();
    // The same words must also be in the stored file, which is what a client downloads.
    const Reply transcript = get(url);
    ASSERT_EQ(transcript.status, 200);
    const QJsonArray words = QJsonDocument::fromJson(transcript.body).object().value("words").toArray();
    ASSERT_EQ(words.size(), 2);
    EXPECT_EQ(words[1].toObject().value("text").toString(), QStringLiteral("world"));
    // Another user's same triple names a space of their own, where nothing is.
    const QString bobs =
        downloadOf("transcript", row.value("transcript_file_id").toString(), "json", m_bob).value("download").toString();
    // Presigning works for bob too, as the address points into his own space; the 404 comes from
    // fetching it.
    EXPECT_EQ(get(bobs).status, 404);
}

// The service stops between two processing steps and starts again over the
// same data: it takes the recording up again from its stored upload, and the
// status the client follows never goes back.
TEST_F(UploadTest, ProcessingCutShortByAStopFinishesAfterTheNextStart)
{
    QByteArray content;
    ASSERT_NO_FATAL_FAILURE(toneWav(content));
    const QString speaker = kSpeaker;
    useKnownWords({{"hello", 0.2, 0.6}});
    // With an hour between steps the next one does not come within the test, so the server can be
    // stopped while processing is waiting.
    constexpr int kHeldMs = 3600 * 1000;

    // In the first case the delay is raised when the recording reaches 300; it still moves on to
    // 301 and waits there for the next step. At 500 it stays where it is, so holdAt and stopped
    // are equal.
    const struct {
        int holdAt;  // once the recording reaches it, the next step waits
        int stopped; // the status the stop leaves
    } cases[] = {{300, 301}, {400, 401}, {500, 500}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.holdAt);
        m_cloud->settings().processingStepMs = 1;
        QString id;
        // Gives 0 while there is no row, a value that matches none of the statuses waited for.
        auto statusOf = [&] {
            const auto row = m_cloud->store().row("recordings", id);
            return row ? row->data.value("status").toString().toInt() : 0;
        };
        // Holds the run of statuses across the stop and the restart, with repeats left out, so
        // that the check at the end covers both servers.
        QList<int> seen;
        bool restarted = false;
        // Runs at each change of the store, also during the upload, when id is still empty and
        // there is nothing to look up.
        auto follow = [&] {
            if (id.isEmpty())
                return;
            const int status = statusOf();
            if (seen.isEmpty() || seen.last() != status)
                seen << status;
            // The delay is raised from inside the change handler, so it is in force before the
            // step after this status is waited for. Once the server has been restarted the same
            // status may be seen again and must not hold processing a second time.
            if (status == c.holdAt && !restarted)
                m_cloud->settings().processingStepMs = kHeldMs;
        };
        QObject following; // ends the connections with this case
        QObject::connect(&m_cloud->store(), &CloudStore::changed, &following, follow);

        ASSERT_NO_FATAL_FAILURE(uploadRecording(content, id));
        ASSERT_TRUE(corvane::testing::waitUntil([&] { return statusOf() == c.stopped; }, std::chrono::seconds(30)));

        // The settings are copied while the server still exists. They carry the known words over
        // to the next one, with the delay back at a millisecond.
        CloudSettings settings = m_cloud->settings();
        settings.processingStepMs = 1;
        restarted = true;
        // Destroying the server is the stop itself, and it has to be gone before another one opens
        // the same data folder.
        m_cloud.reset();
        // A killed run leaves its working folder behind.
        const QString left = m_dir.filePath("processing-Ab12Cd");
        ASSERT_TRUE(QDir().mkpath(left));
        // The file is closed again when this statement ends, which leaves an empty file in the
        // folder.
        QFile(left + "/working.wav").open(QIODevice::WriteOnly);
        m_cloud = std::make_unique<CloudServer>(settings, &m_clock);
        QString error;
        ASSERT_TRUE(m_cloud->start(&error)) << error.toStdString();
        // The new server has a store object of its own, so the handler must be connected again.
        // Changes made while start() was running are not in the list.
        QObject::connect(&m_cloud->store(), &CloudStore::changed, &following, follow);
        corvane::testing::waitUntil([&] { return statusOf() == 600 || statusOf() >= 900; }, std::chrono::seconds(30));
        const QJsonObject row = m_cloud->store().row("recordings", id)->data;
        // On failure the row's own error is printed, which tells a failed step from one that did
        // not finish in time.
        ASSERT_EQ(statusOf(), 600) << row.value("processing_error").toString().toStdString();
        EXPECT_EQ(row.value("transcript_text").toString(), '[' + speaker + "]: hello");
        // A list such as 300, 301, 600 is sorted and passes, while falling from 301 back to 300
        // would fail.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << QDebug::toString(seen).toStdString();
        // The next start clears away working folders that an earlier run left behind.
        EXPECT_FALSE(QFileInfo::exists(left));
    }
}

TEST_F(UploadTest, ThreePartUploadThroughPresignedUrls)
{
    Multipart m = startMultipart();
    const QString id = m.init.value("recordingId").toString();
    ASSERT_EQ(m.urls.size(), 3);
    EXPECT_EQ(m.init.value("partSizeBytes").toInteger(), 5 * kMiB);

    QJsonArray parts;
    QByteArray joinedMd5s;
    for (int i : {2, 0, 1}) { // out of order, as parallel workers finish
        const QJsonObject u = m.urls[i].toObject();
        const int n = u.value("partNumber").toInt();
        // mid() stops at the end of the content, so the same expression serves the last part: it
        // starts at 10485760 and yields the remaining 123 bytes.
        const QByteArray bytes = m.content.mid((n - 1) * 5 * kMiB, 5 * kMiB);
        const Reply r = put(u.value("url").toString(), bytes);
        ASSERT_EQ(r.status, 200) << r.body.constData();
        // A part's ETag is the MD5 of that part alone, in quotes. The client has to send these
        // back when it completes the upload.
        EXPECT_EQ(r.headers.value("etag"), '"' + md5Hex(bytes) + '"');
    }
    const Reply progress = service("GET", "/jobs/" + id, {}, m_alice);
    EXPECT_EQ(progress.json().value("upload").toObject().value("partsCompleted").toInt(), 3);
    // Having all three parts does not finish the upload; it stays in progress until the client
    // lists the parts and completes it.
    EXPECT_EQ(progress.json().value("upload").toObject().value("status").toString(), QStringLiteral("IN_PROGRESS"));
    for (int n = 1; n <= 3; ++n) {
        const QByteArray bytes = m.content.mid((n - 1) * 5 * kMiB, 5 * kMiB);
        parts.append(QJsonObject{{"partNumber", n}, {"eTag", QString::fromLatin1('"' + md5Hex(bytes) + '"')}});
        // The binary digests of 16 bytes are joined here, not their hex texts, because the
        // multipart ETag is the MD5 of the joined digests.
        joinedMd5s += QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    }
    const QJsonObject complete{{"type", "recording"}, {"operation", "multipartComplete"},
                               {"uploadId", m.init.value("uploadId")}, {"key", m.init.value("key")},
                               {"recordingId", id}, {"parts", parts}};
    QJsonObject reversed = complete;
    reversed.insert("parts", QJsonArray{parts[1], parts[0], parts[2]});
    // The refusal must leave the upload open, since the correct list is sent for the same uploadId
    // right after it.
    EXPECT_EQ(presign(reversed, m_alice).status, 400); // parts must be listed in ascending order
    ASSERT_EQ(presign(complete, m_alice).status, 200);
    // Two completions are needed: the first joins the parts into an object, the second tells the
    // job that the recording is there and may be processed.
    ASSERT_EQ(service("POST", "/jobs/" + id + "/complete", {{"key", m.init.value("key")}}, m_alice).status, 200);

    const QString url = downloadOf("vesk_audio", id, "wav", m_alice).value("download").toString();
    const Reply ranged = get(url, "bytes=0-0");
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.headers.value("content-range"), "bytes 0-0/" + QByteArray::number(m.content.size()));
    // The ending -3 is the number of parts, so this ETag cannot be taken for the MD5 of the
    // content.
    EXPECT_EQ(ranged.headers.value("etag"), '"' + md5Hex(joinedMd5s) + "-3\"");
    // A range without a first position counts from the end, so this asks for the last 100 bytes.
    const Reply tail = get(url, "bytes=-100");
    EXPECT_EQ(tail.body, m.content.right(100));
    const Reply whole = get(url);
    EXPECT_EQ(whole.headers.value("content-length").toLongLong(), m.content.size());
    EXPECT_TRUE(whole.body == m.content);
}

TEST_F(UploadTest, AnotherUsersTokenIsRefusedOnEveryRoute)
{
    Multipart m = startMultipart();
    const QString id = m.init.value("recordingId").toString();
    const QJsonValue uploadId = m.init.value("uploadId");
    const QJsonValue key = m.init.value("key");
    // One request sent twice: with bob's token, where `status` is expected, and without a token,
    // where the answer is 401 in each case.
    struct Case {
        const char *what;
        QByteArray method;
        QString path;
        QJsonObject body;
        // 403 is expected where the request names alice's recording in recordingId, and 404 for
        // her upload and her job, which look to bob as if they did not exist.
        int status;
    } cases[] = {
        {"upload into alice's recording", "POST", "/presign",
         {{"type", "vesk_units"}, {"operation", "upload"}, {"ext", "bin"}, {"fileId", "u1"}, {"recordingId", id}}, 403},
        {"download from alice's recording", "POST", "/presign",
         {{"type", "vesk_audio"}, {"operation", "download"}, {"ext", "wav"}, {"fileId", id}, {"recordingId", id}}, 403},
        {"batch part URLs", "POST", "/presign",
         {{"operation", "multipartParts"}, {"uploadId", uploadId}, {"key", key}, {"partNumbers", QJsonArray{1}}}, 404},
        {"one part URL", "POST", "/presign",
         {{"operation", "multipartPart"}, {"uploadId", uploadId}, {"key", key}, {"partNumber", 1}}, 404},
        {"complete", "POST", "/presign",
         {{"operation", "multipartComplete"}, {"uploadId", uploadId}, {"key", key}, {"parts", QJsonArray{}}}, 404},
        {"abort", "POST", "/presign", {{"operation", "multipartAbort"}, {"uploadId", uploadId}, {"key", key}}, 404},
        {"job status", "GET", "/jobs/" + id, {}, 404},
        {"job complete", "POST", "/jobs/" + id + "/complete", {{"key", key}}, 404},
        {"job abort", "POST", "/jobs/" + id + "/abort", {{"uploadId", uploadId}, {"key", key}}, 404},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(service(c.method, c.path, c.body, m_bob).status, c.status) << c.what;
        EXPECT_EQ(service(c.method, c.path, c.body, {}).status, 401) << c.what << " without a token";
    }
    // The same triple names bob's own (absent) object, never alice's.
    EXPECT_EQ(get(downloadOf("vesk_audio", id, "wav", m_bob).value("download").toString()).status, 404);
    // Bob's calls to complete and abort went to a real open upload, so it has to be checked that
    // they changed nothing: for alice it is still in progress.
    EXPECT_EQ(service("GET", "/jobs/" + id, {}, m_alice).json().value("upload").toObject().value("status").toString(),
              QStringLiteral("IN_PROGRESS"));
}

TEST_F(UploadTest, TamperedOrExpiredPresignedUrlsAreRefused)
{
    Multipart m = startMultipart();
    const QString url = m.urls[0].toObject().value("url").toString();
    const QByteArray part = m.content.left(5 * kMiB);
    QString badSignature = url;
    // Picks a character that differs from the one in place, so the signature really changes
    // whatever it ended in.
    badSignature[badSignature.size() - 1] = badSignature.endsWith('0') ? '1' : '0';
    // Uses the signature made for part 1 on part 2, which would let a holder of one address write
    // to another part.
    const QString otherPart = QString(url).replace("partNumber=1", "partNumber=2");
    // Changes the owner in the key, so that alice's signature would be used to write into bob's
    // space.
    const QString otherKey = QString(url).replace("/alice/", "/bob/");
    for (const QString &tampered : {badSignature, otherPart, otherKey}) {
        const Reply r = put(tampered, part);
        EXPECT_EQ(r.status, 403) << tampered.toStdString();
    }
    // Cuts the query off at its first signing parameter, which leaves an address with no signature
    // at all.
    const QString unsigned_ = url.left(url.indexOf("X-Amz-"));
    EXPECT_EQ(put(unsigned_, part).status, 403);
    // The untouched address is accepted with the same bytes, so the refusals above came from the
    // changes and not from the part.
    EXPECT_EQ(put(url, part).status, 200);

    // Sets the clock one second past the expiry; with an expiry of 900 seconds, for example, that
    // is 901000 milliseconds. The same address that was accepted a moment ago must now be refused.
    m_clock.setElapsed((m_cloud->settings().presignExpirySec + 1) * 1000LL);
    const Reply expired = put(url, part);
    EXPECT_EQ(expired.status, 403);
    EXPECT_TRUE(expired.body.contains("Request has expired"));
}

TEST_F(UploadTest, PathCharactersInIdsAndExtensionsNeverLeaveTheStorageFolder)
{
    // In each pair one half is bad and the other is acceptable, so both the id and the extension
    // are tested on their own, including dots, slashes and empty texts.
    const std::pair<QString, QString> bad[] = {{"../../escape", "wav"}, {"a/b", "wav"}, {"ok", "../../x"},
                                               {"ok", "wav/.."}, {"..", "wav"}, {"", "wav"}, {"ok", ""}};
    for (const auto &[fileId, ext] : bad) {
        const Reply up = presign({{"type", "vesk_units"}, {"operation", "upload"}, {"fileId", fileId}, {"ext", ext}}, m_alice);
        EXPECT_EQ(up.status, 400) << fileId.toStdString() << " " << ext.toStdString();
        const Reply down = presign({{"type", "transcript"}, {"operation", "download"}, {"fileId", fileId}, {"ext", ext}}, m_alice);
        EXPECT_EQ(down.status, 400) << fileId.toStdString() << " " << ext.toStdString();
        // The store refuses such names itself with an empty path and does not rely on the service
        // having checked them first.
        EXPECT_TRUE(m_cloud->objects().pathFor("alice", "transcript", fileId, ext).isEmpty());
        // The source is the server's own data file, which exists, so the copy can fail only
        // because of the name it is to be stored under.
        EXPECT_FALSE(m_cloud->objects().putFromFile("alice", "transcript", fileId, ext, "text/plain",
                                                    m_dir.filePath("corvane-cloud.sqlite")));
    }
    // These are whole keys of owner, type and file name. Some climb out through dot segments,
    // "a/b" has too few parts and ".hidden" begins with a dot; an empty path means refusal for all
    // of them.
    for (const QString key : {"alice/../../../corvane-cloud", "../x/y", "alice/vesk_audio/../../../x.wav", "a/b",
                              "alice/vesk_audio/.hidden"})
        EXPECT_TRUE(m_cloud->objects().pathFor(key).isEmpty()) << key.toStdString();
    // An owner id with path characters becomes a plain name.
    const QString odd = m_cloud->objects().pathFor("../../evil|user", "transcript", "t1", "json");
    // The store replaces such an owner with a folder name of its own beginning with "u-", so the
    // odd user still has a place inside the storage folder.
    EXPECT_TRUE(odd.startsWith(m_cloud->objects().root() + "/objects/u-"));

    // A GET aimed outside the bucket through dot segments finds nothing.
    const QUrl base = m_cloud->uploadUrl();
    // The request is written to a plain socket so that the dot segments reach the server exactly
    // as they stand here, without a client tidying the path.
    QTcpSocket raw;
    QByteArray answer;
    QObject::connect(&raw, &QTcpSocket::readyRead, [&] { answer += raw.readAll(); });
    raw.connectToHost(QHostAddress::LocalHost, base.port());
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return raw.state() == QAbstractSocket::ConnectedState; }));
    raw.write("GET /corvane-media/../../corvane-cloud.sqlite HTTP/1.1\r\nHost: x\r\n\r\n");
    // The connection may stay open after the answer, so the wait looks for the end of an XML or a
    // JSON body and not for the socket to close.
    corvane::testing::waitUntil([&] { return answer.contains("</Error>") || answer.contains("}"); });
    EXPECT_FALSE(answer.startsWith("HTTP/1.1 200")) << answer.constData();

    QDirIterator it(m_dir.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        EXPECT_TRUE(it.next().startsWith(m_dir.path()));
}

TEST_F(UploadTest, FormUploadOverThePolicySizeIsEntityTooLarge)
{
    const Reply p = presign({{"type", "assets"}, {"operation", "upload"}, {"fileId", "avatar1"}, {"ext", "jpg"},
                             {"contentType", "image/jpeg"}},
                            m_alice);
    ASSERT_EQ(p.status, 200);
    // The limit told to the client is the one set in configure(), and it is also signed into the
    // form's policy.
    EXPECT_EQ(p.json().value("maxBytes").toInteger(), 1000);
    EXPECT_TRUE(p.json().value("recordingId").isNull());
    // One byte over the limit is refused and exactly 1000 bytes are accepted below, so the limit
    // itself is still allowed.
    const Reply big = formUpload(p.json(), QByteArray(1001, 'x'), "a.jpg");
    EXPECT_EQ(big.status, 400);
    EXPECT_TRUE(big.body.contains("EntityTooLarge"));
    EXPECT_EQ(formUpload(p.json(), QByteArray(1000, 'x'), "a.jpg").status, 204);

    // A policy edited by the client no longer matches its signature.
    QJsonObject edited = p.json();
    QJsonObject upload = edited.value("upload").toObject();
    QJsonObject fields = upload.value("fields").toObject();
    // The key now points into bob's space, while the policy and its signature are still those made
    // for alice's key.
    fields.insert("key", "bob/assets/avatar1.jpg");
    // QJsonObject hands out copies, so the changed fields have to be put back level by level
    // before the form is built from them.
    upload.insert("fields", fields);
    edited.insert("upload", upload);
    // Ten bytes are well within the limit, so the size cannot be what causes the refusal.
    EXPECT_EQ(formUpload(edited, QByteArray(10, 'x'), "a.jpg").status, 403);
}

TEST_F(UploadTest, ControlSwitchesProduceTheFailuresClientsHandle)
{
    // Presign failures per operation.
    control("presign", {{"operation", "download"}, {"status", 404}, {"count", 1}});
    // With a count of 1 the fault hits one call and is then used up, as the same request succeeds
    // on the next line.
    EXPECT_EQ(presign({{"type", "transcript"}, {"operation", "download"}, {"fileId", "t"}, {"ext", "json"}}, m_alice).status, 404);
    EXPECT_EQ(presign({{"type", "transcript"}, {"operation", "download"}, {"fileId", "t"}, {"ext", "json"}}, m_alice).status, 200);
    // The upload is opened before batches are switched off, because startMultipart() asks for its
    // addresses in a batch.
    Multipart m = startMultipart();
    control("presign", {{"batchSupported", false}});
    const Reply batch = presign({{"operation", "multipartParts"}, {"uploadId", m.init.value("uploadId")},
                                 {"key", m.init.value("key")}, {"partNumbers", QJsonArray{1}}},
                                m_alice);
    EXPECT_EQ(batch.status, 400);
    EXPECT_TRUE(batch.body.contains("not supported"));
    // A client that is refused the batch call can still ask for the addresses one at a time.
    const Reply one = presign({{"operation", "multipartPart"}, {"uploadId", m.init.value("uploadId")},
                               {"key", m.init.value("key")}, {"partNumber", 1}},
                              m_alice);
    ASSERT_EQ(one.status, 200);
    const QString partUrl = one.json().value("url").toString();
    const QByteArray part = m.content.left(5 * kMiB);
    // Each round sets a fault for one PUT. After the last round the same address and bytes
    // succeed, which shows that the refusals left the upload usable.
    for (int status : {403, 429, 503, 400}) {
        control("part-put", {{"status", status}, {"count", 1}});
        EXPECT_EQ(put(partUrl, part).status, status);
    }
    EXPECT_EQ(put(partUrl, part).status, 200);

    // Download oddities on a finished object.
    const QJsonObject p = presign({{"type", "transcript"}, {"operation", "upload"}, {"fileId", "t1"}, {"ext", "json"},
                                   {"contentType", "application/json"}},
                                  m_alice)
                              .json();
    const QByteArray content = pattern(40000, 5);
    ASSERT_EQ(formUpload(p, content, "t1.json").status, 204);
    const QString url = downloadOf("transcript", "t1", "json", m_alice).value("download").toString();
    control("object-get", {{"weakEtag", true}, {"rangeStatus", 416}});
    Reply r = get(url, "bytes=0-0");
    EXPECT_EQ(r.status, 416);
    // This call changes just the switch it names: weakEtag stays on from the call before, which is
    // why a weak ETag is still expected below.
    control("object-get", {{"rangeStatus", 200}});
    r = get(url, "bytes=0-0");
    // The range is ignored and the whole object comes with status 200, which a client has to tell
    // apart from the one byte it asked for.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, content);
    EXPECT_EQ(r.headers.value("etag"), "W/\"" + md5Hex(content) + '"');
    control("object-get", {{"omitContentLength", true}, {"weakEtag", false}, {"rangeStatus", 0}});
    r = get(url);
    // Without a length the client cannot know the size in advance, yet the body must still be
    // complete.
    EXPECT_FALSE(r.headers.contains("content-length"));
    EXPECT_EQ(r.body, content);
    control("object-get", {{"omitContentLength", false}, {"truncateAfter", 1000}});
    r = get(url);
    // The answer announces 40000 bytes and breaks off after 1000, so the client sees an error and
    // a short body instead of a success.
    EXPECT_NE(r.error, QNetworkReply::NoError);
    EXPECT_LT(r.body.size(), content.size());
    // A stalled body: what comes before the stall arrives, then nothing while
    // the switch holds; once it is off the rest follows on the same answer.
    control("object-get", {{"truncateAfter", -1}, {"stallAfter", 1000}});
    // The reply is kept here and not passed to finish(), because it has to be watched while the
    // transfer stands still.
    std::unique_ptr<QNetworkReply> stalled(m_nam.get(QNetworkRequest{QUrl(url, QUrl::StrictMode)}));
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return stalled->bytesAvailable() >= 1000; }, std::chrono::seconds(10)));
    // Events go on being processed for a while, so bytes sent in spite of the stall would have
    // arrived before the count is checked.
    corvane::testing::processEventsFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(stalled->isFinished());
    EXPECT_EQ(stalled->bytesAvailable(), 1000);
    // Here -1 turns the stall off. The reply that was waiting then completes, without a new
    // request.
    control("object-get", {{"stallAfter", -1}});
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return stalled->isFinished(); }, std::chrono::seconds(10)));
    EXPECT_EQ(stalled->error(), QNetworkReply::NoError);
    EXPECT_EQ(stalled->readAll(), content);
    // Clears the switches together, after which a normal download must work again.
    control("reset", {});
    EXPECT_EQ(get(url).body, content);

    // Job switches: stuck, aborted, back-dated; and the processing failure flag.
    const QString id = m.init.value("recordingId").toString();
    // Besides the status, the job's age is set, so a client's rule for old uploads can be tried
    // without waiting 13 hours.
    control("job", {{"id", id}, {"status", "ABORTED"}, {"ageHours", 13}});
    const QJsonObject report = service("GET", "/jobs/" + id, {}, m_alice).json();
    EXPECT_EQ(report.value("upload").toObject().value("status").toString(), QStringLiteral("ABORTED"));
    // Only the dates are compared: 13 hours back from 20:00 is still the same day, and from 10:00
    // it is the day before.
    EXPECT_EQ(QDateTime::fromString(report.value("createdAt").toString(), Qt::ISODateWithMs).date(),
              m_clock.now().toUTC().addSecs(-13 * 3600).date());
    control("processing-failure", {{"status", 402}, {"message", "no speech found"}});
    EXPECT_EQ(m_cloud->settings().processingFailureStatus, 402);
}

// The presign service pointed at another S3-compatible store (here a second
// double's built-in one): URLs name that store and the multipart calls go
// to it, header-signed.
TEST_F(UploadTest, AnotherS3CompatibleStoreServesTheObjects)
{
    CloudSettings s;
    s.ports = CloudPorts{0, 0, 0, 0, 0, 0, 0};
    s.dataDir = m_dir.filePath("front");
    s.storageUrl = m_cloud->uploadUrl().toString();
    // The front server signs its calls to the store with this key, so it must be the one the store
    // itself checks signatures with.
    s.storageSecretKey = m_cloud->settings().signingKey; // the store's key
    // A different key here makes sure that addresses for the store are signed with the storage
    // key. Signed with the front's own key, they would be refused.
    s.signingKey = QStringLiteral("another-signing-key-for-the-front");
    CloudServer front(s, &m_clock);
    ASSERT_TRUE(front.start());
    // Carol signs in at the front server alone; the store accepts her uploads because of the
    // signature and not because it knows her token.
    const QByteArray carol = front.mintAccessToken({"carol", "c@example.com", "Carol"}, m_clock.now().addSecs(3600));
    auto frontPresign = [&](const QJsonObject &body) {
        QNetworkRequest req(front.uploadUrl().resolved(QUrl("/presign")));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        req.setRawHeader("Authorization", "Bearer " + carol);
        return finish(m_nam.post(req, QJsonDocument(body).toJson()));
    };

    // The total of 5243880 bytes makes one full part and a second one of 1000 bytes.
    const qint64 total = 5 * kMiB + 1000;
    const QByteArray content = pattern(total, 9);
    const Reply init = frontPresign({{"type", "recording"}, {"operation", "multipartInit"}, {"contentType", "audio/wav"},
                                     {"ext", "wav"}, {"title", "Processing..."}, {"partSizeBytes", 5 * kMiB},
                                     {"totalBytes", total}});
    ASSERT_EQ(init.status, 200) << init.body.constData();
    const QJsonObject session = init.json();
    const QString id = session.value("recordingId").toString();
    // The recording's row is kept at the front server, while its bytes go to the other store.
    EXPECT_TRUE(front.store().row("recordings", id));
    const Reply batch = frontPresign({{"type", "recording"}, {"operation", "multipartParts"},
                                      {"uploadId", session.value("uploadId")}, {"key", session.value("key")},
                                      {"partNumbers", QJsonArray{1, 2}}});
    ASSERT_EQ(batch.status, 200);
    QJsonArray parts;
    for (const QJsonValue &u : batch.json().value("urls").toArray()) {
        const int n = u["partNumber"].toInt();
        const QString url = u["url"].toString();
        // The client is sent straight to the store, so the bytes do not pass through the front
        // server.
        EXPECT_TRUE(url.startsWith(m_cloud->uploadUrl().toString()));
        const Reply r = put(url, content.mid((n - 1) * 5 * kMiB, 5 * kMiB));
        ASSERT_EQ(r.status, 200) << r.body.constData();
        // The ETags are taken from the store's answers, as a real client does, and passed on
        // unchanged.
        parts.append(QJsonObject{{"partNumber", n}, {"eTag", QString::fromLatin1(r.headers.value("etag"))}});
    }
    const Reply done = frontPresign({{"type", "recording"}, {"operation", "multipartComplete"},
                                     {"uploadId", session.value("uploadId")}, {"key", session.value("key")},
                                     {"recordingId", id}, {"parts", parts}});
    ASSERT_EQ(done.status, 200) << done.body.constData();
    // The ending -2 shows that the store joined two parts.
    EXPECT_TRUE(done.json().value("eTag").toString().endsWith("-2\""));

    const Reply down = frontPresign({{"type", "vesk_audio"}, {"operation", "download"}, {"fileId", id}, {"ext", "wav"}});
    const Reply whole = get(down.json().value("download").toString());
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body == content);

    // A presign service whose key the store does not know gets its calls refused.
    CloudSettings bad = s;
    // A data folder of its own keeps the rows of the first front server out of the check at the
    // end, which expects carol to have none.
    bad.dataDir = m_dir.filePath("bad");
    bad.storageSecretKey = QStringLiteral("not-the-store-key-0123456789");
    CloudServer other(bad, &m_clock);
    ASSERT_TRUE(other.start());
    QNetworkRequest req(other.uploadUrl().resolved(QUrl("/presign")));
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    req.setRawHeader("Authorization",
                     "Bearer " + other.mintAccessToken({"carol", "c@example.com", "Carol"}, m_clock.now().addSecs(3600)));
    const Reply refused = finish(m_nam.post(
        req, QJsonDocument(QJsonObject{{"type", "recording"}, {"operation", "multipartInit"}, {"ext", "wav"},
                                       {"partSizeBytes", 5 * kMiB}, {"totalBytes", total}})
                 .toJson()));
    // The store's refusal reaches the client as 403 and is not turned into a success with an
    // unusable upload.
    EXPECT_EQ(refused.status, 403);
    // The recording made for it goes again instead of waiting for an upload for ever.
    EXPECT_TRUE(other.store().rowsOf("carol").empty());
}

namespace {

// Lists files and folders below `dir` as paths relative to it with a leading slash, such as
// "/<upload id>/1.part". The order is that of the file system, so callers sort it or compare just
// the number; a folder that does not exist gives an empty list.
QStringList filesUnder(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(dir.size());
    return out;
}

} // namespace

TEST_F(UploadTest, MultipartPartsAreRemovedAtCompletionAndAbortAndLeftoversAtStart)
{
    const QString uploads = m_dir.filePath("storage/uploads");
    // Sends the first `count` parts and returns the list that multipartComplete expects, so tests
    // can leave an upload at any stage.
    auto putParts = [&](Multipart &m, int count) {
        QJsonArray parts;
        for (int n = 1; n <= count; ++n) {
            const QByteArray bytes = m.content.mid((n - 1) * 5 * kMiB, 5 * kMiB);
            const Reply r = put(m.urls[n - 1].toObject().value("url").toString(), bytes);
            EXPECT_EQ(r.status, 200) << r.body.constData();
            parts.append(QJsonObject{{"partNumber", n}, {"eTag", QString::fromLatin1(r.headers.value("etag"))}});
        }
        return parts;
    };

    // Completed: the parts are joined into the object and go.
    Multipart done = startMultipart();
    EXPECT_TRUE(ObjectStore::isValidUploadId(done.init.value("uploadId").toString()));
    const QJsonArray parts = putParts(done, 3);
    // Four entries are expected: one folder for the upload and three part files in it.
    EXPECT_EQ(filesUnder(uploads).size(), 4); // the upload's folder and its parts
    ASSERT_EQ(presign({{"type", "recording"}, {"operation", "multipartComplete"}, {"uploadId", done.init.value("uploadId")},
                       {"key", done.init.value("key")}, {"parts", parts}},
                      m_alice)
                  .status,
              200);
    // The upload's folder must be gone too, not just the files in it.
    EXPECT_EQ(filesUnder(uploads), QStringList());

    // Aborted, through the presign service and through the job.
    Multipart aborted = startMultipart();
    putParts(aborted, 1);
    ASSERT_EQ(presign({{"type", "recording"}, {"operation", "multipartAbort"}, {"uploadId", aborted.init.value("uploadId")},
                       {"key", aborted.init.value("key")}},
                      m_alice)
                  .status,
              200);
    EXPECT_EQ(filesUnder(uploads), QStringList());
    Multipart jobAborted = startMultipart();
    putParts(jobAborted, 2);
    // The second way to abort goes through the recording's job, and it has to clear the parts just
    // as the first does.
    const QString id = jobAborted.init.value("recordingId").toString();
    ASSERT_EQ(service("POST", "/jobs/" + id + "/abort",
                      {{"uploadId", jobAborted.init.value("uploadId")}, {"key", jobAborted.init.value("key")}}, m_alice)
                  .status,
              200);
    EXPECT_EQ(filesUnder(uploads), QStringList());

    // Parts left by a stop, or under an id of another shape, go at the next start;
    // an open upload keeps its parts.
    Multipart open = startMultipart();
    putParts(open, 1);
    // Both folders are made by hand, so the store has no upload on record that they could belong
    // to.
    for (const QString &stray : {QStringLiteral("5a6b4c5a6f5a4c4e6b4c4a4d4e4f50515253545556"), QStringLiteral("0123456789abcdef0123456789abcdef")}) {
        QDir().mkpath(uploads + '/' + stray);
        QFile part(uploads + '/' + stray + "/1.part");
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write("left over");
    }
    // The stop comes before the second server is made, since both use the same data folder.
    m_cloud.reset();
    CloudSettings s;
    s.ports = CloudPorts{0, 0, 0, 0, 0, 0, 0};
    s.dataDir = m_dir.path();
    m_cloud = std::make_unique<CloudServer>(s, &m_clock);
    ASSERT_TRUE(m_cloud->start());
    QStringList left = filesUnder(uploads);
    // Sorting makes the comparison independent of the order in which the file system lists
    // entries; the folder comes before the file inside it.
    left.sort();
    EXPECT_EQ(left, (QStringList{'/' + open.init.value("uploadId").toString(),
                                 '/' + open.init.value("uploadId").toString() + "/1.part"}));
}

// A completed upload is kept as its parts: after a restart it reads whole
// and by ranges that cross the part boundaries, with the multipart ETag; a
// part sent twice counts with its last bytes; removing the object removes
// its parts, and parts no object names go at the next start.
TEST_F(UploadTest, ACompletedMultipartObjectReadsAcrossItsPartsAfterARestart)
{
    // A recording of three parts (60 s of tone), so processing can read it too.
    const QString wav = m_dir.filePath("tone.wav");
    // Sixty seconds at 48000 samples, two channels and two bytes each make 11520000 bytes of
    // sound, which is more than two parts of 5 MiB (10485760) and so needs a third.
    ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "60", "sine", "440"}), 0);
    QFile file(wav);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    Multipart m = startMultipart(file.size());
    // The sound replaces the bytes startMultipart() made up. That is possible because the upload
    // was opened with the file's size and nothing has been sent yet.
    m.content = file.readAll();
    ASSERT_GT(m.content.size(), 2 * 5 * kMiB);
    QJsonArray parts;
    QByteArray md5s;
    for (int n = 1; n <= 3; ++n) {
        const QByteArray bytes = m.content.mid((n - 1) * 5 * kMiB, 5 * kMiB);
        const QString url = m.urls[n - 1].toObject().value("url").toString();
        if (n == 2) { // first sent with other bytes, then again
            // Part 2 is sent with wrong bytes of the same length first. If these were kept, the
            // range and ETag checks below would fail although the size is right.
            ASSERT_EQ(put(url, pattern(bytes.size(), 9)).status, 200);
        }
        const Reply r = put(url, bytes);
        ASSERT_EQ(r.status, 200) << r.body.constData();
        parts.append(QJsonObject{{"partNumber", n}, {"eTag", QString::fromLatin1(r.headers.value("etag"))}});
        md5s += QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    }
    const QString id = m.init.value("recordingId").toString();
    ASSERT_EQ(presign({{"type", "recording"}, {"operation", "multipartComplete"}, {"uploadId", m.init.value("uploadId")},
                       {"key", m.init.value("key")}, {"recordingId", id}, {"parts", parts}},
                      m_alice)
                  .status,
              200);
    // Completed uploads are kept in this folder as their parts, apart from the open ones in
    // storage/uploads.
    const QString multipart = m_dir.filePath("storage/multipart");
    const QString stray = "/0123456789abcdef0123456789abcdef.0123456789abcdef";
    // A folder that belongs to no object, there to be cleared away at the next start.
    ASSERT_TRUE(QDir().mkpath(multipart + stray));

    m_cloud.reset();
    CloudSettings s;
    s.ports = CloudPorts{0, 0, 0, 0, 0, 0, 0};
    s.dataDir = m_dir.path();
    // The fixture applies these settings to its own server alone, so they are applied again for
    // the one made here; otherwise it would run with the default step delay and limits.
    configure(s);
    m_cloud = std::make_unique<CloudServer>(s, &m_clock);
    ASSERT_TRUE(m_cloud->start());
    m_alice = token(QStringLiteral("alice")); // the issuer names the new port
    EXPECT_FALSE(QFileInfo::exists(multipart + stray));

    const QString url = downloadOf("vesk_audio", id, "wav", m_alice).value("download").toString();
    const qint64 size = m.content.size();
    const qint64 p = 5 * kMiB;
    // `first` and `last` are byte positions, both included. With p = 5242880 the second range
    // covers 5242879 to 5242880, two bytes from two different parts. In the last one, counting
    // size - p + 1 bytes back from the end starts at p - 1, again just before a boundary.
    const struct {
        QByteArray range;
        qint64 first;
        qint64 last;
    } cases[] = {
        {"bytes=0-0", 0, 0},
        {"bytes=" + QByteArray::number(p - 1) + '-' + QByteArray::number(p), p - 1, p},          // parts 1 and 2
        {"bytes=" + QByteArray::number(p - 10) + '-' + QByteArray::number(2 * p + 5), p - 10, 2 * p + 5}, // all three
        {"bytes=" + QByteArray::number(2 * p) + '-', 2 * p, size - 1},                               // the last part
        {"bytes=-" + QByteArray::number(size - p + 1), p - 1, size - 1},
    };
    for (const auto &c : cases) {
        const Reply r = get(url, c.range);
        EXPECT_EQ(r.status, 206) << c.range.constData();
        EXPECT_EQ(r.headers.value("content-range"), "bytes " + QByteArray::number(c.first) + '-' +
                                                        QByteArray::number(c.last) + '/' + QByteArray::number(size))
            << c.range.constData();
        // One is added because the last position belongs to the range.
        EXPECT_TRUE(r.body == m.content.mid(c.first, c.last - c.first + 1)) << c.range.constData();
    }
    const Reply whole = get(url);
    // The ETag must still be the one made from the digests of the parts, so it has been kept over
    // the restart.
    EXPECT_EQ(whole.headers.value("etag"), '"' + md5Hex(md5s) + "-3\"");
    EXPECT_EQ(whole.headers.value("content-length").toLongLong(), size);
    EXPECT_TRUE(whole.body == m.content);

    // Processing reads it as one file.
    const QString speaker = kSpeaker;
    // The words have to be set again, as the new server began with fresh settings, and before the
    // job is completed below.
    useKnownWords({{"hello", 0.2, 0.6}});
    ASSERT_EQ(service("POST", "/jobs/" + id + "/complete", {{"key", m.init.value("key")}}, m_alice).status, 200);
    auto status = [&] { return m_cloud->store().row("recordings", id)->data.value("status").toString(); };
    // 302 is among the ends here, so a failure to read the sound stops the wait early and shows in
    // the next check.
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return status() == "600" || status() >= "900" || status() == "302"; },
                                            std::chrono::seconds(60)));
    EXPECT_EQ(status(), QStringLiteral("600"));
    // The duration is that of all three parts together; reading the first part alone would give
    // far less than 60 seconds.
    EXPECT_NEAR(m_cloud->store().row("recordings", id)->data.value("duration").toDouble(), 60.0, 0.1);
    // Its working copy goes once it is processed.
    auto copies = [&] {
        // The working copy may be in the storage's tmp folder or in shared memory under /dev/shm,
        // so both are searched for names with this recording's id.
        QStringList found = QDir(m_dir.filePath("storage/tmp")).entryList({"fetched-" + id + ".*"});
        for (QDirIterator it("/dev/shm", {"fetched-" + id + ".*"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            found << it.next();
        return found;
    };
    EXPECT_TRUE(corvane::testing::waitUntil([&] { return copies().isEmpty(); }, std::chrono::seconds(10)));

    ASSERT_TRUE(m_cloud->objects().removeObject(m.init.value("key").toString()));
    EXPECT_EQ(get(url).status, 404);
    // The object is gone at once, as the 404 shows, but its files may be removed later, hence the
    // wait.
    EXPECT_TRUE(corvane::testing::waitUntil([&] { return filesUnder(multipart).isEmpty(); }, std::chrono::seconds(30)));
}

TEST_F(UploadTest, FormFieldsBeforeTheFileAreLimitedInNumberAndSize)
{
    const Reply p = presign({{"type", "recording"}, {"operation", "upload"}, {"ext", "wav"}}, m_alice);
    ASSERT_EQ(p.status, 200);
    const QUrl url(p.json().value("upload").toObject().value("url").toString());
    // Builds a form by hand with the given number of fields and no file. None of the fields is a
    // signature or policy, so the answers expected below come from checks made before those are
    // looked at.
    auto post = [&](int fields, int fieldSize) {
        QByteArray body;
        const QByteArray value(fieldSize, 'v');
        for (int i = 0; i < fields; ++i)
            body += "--XyZ\r\nContent-Disposition: form-data; name=\"f" + QByteArray::number(i) + "\"\r\n\r\n" + value + "\r\n";
        body += "--XyZ--\r\n";
        QNetworkRequest req(url);
        req.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=XyZ");
        return finish(m_nam.post(req, body));
    };
    // The first case carries just 20000 bytes of values but spreads them over 2000 fields; the
    // second has four fields with 240 KiB in all. Three small fields pass these limits and then
    // fail because the file is missing.
    const struct {
        int fields;
        int size;
        const char *code;
    } cases[] = {
        {2000, 10, "MaxPostPreDataLengthExceeded"},  // many small fields
        {4, 60 * 1024, "MaxPostPreDataLengthExceeded"}, // few large ones
        {3, 10, "POST requires exactly one file"},    // within the limits, but no file
    };
    for (const auto &c : cases) {
        const Reply r = post(c.fields, c.size);
        EXPECT_EQ(r.status, 400) << c.fields;
        EXPECT_TRUE(r.body.contains(c.code)) << r.body.constData();
    }
    // The service goes on; the real upload still works.
    EXPECT_EQ(formUpload(p.json(), "RIFF....").status, 204);
}

TEST_F(UploadTest, CompletingAMultipartUploadLeavesTheEventLoopFree)
{
    Multipart m = startMultipart();
    QJsonArray parts;
    for (int n = 1; n <= 3; ++n) {
        const Reply r = put(m.urls[n - 1].toObject().value("url").toString(), m.content.mid((n - 1) * 5 * kMiB, 5 * kMiB));
        parts.append(QJsonObject{{"partNumber", n}, {"eTag", QString::fromLatin1(r.headers.value("etag"))}});
    }
    // The joining waits for a busy worker; meanwhile every port answers.
    QThreadPool &pool = m_cloud->uploads().joinPool();
    // With one thread, taken up by the job below, the joining can only queue behind it. This makes
    // the moment in between last as long as the test needs.
    pool.setMaxThreadCount(1);
    // Written by the test and read by the pool's thread, so it has to be atomic.
    std::atomic<bool> release{false};
    pool.start([&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    QNetworkRequest req(m_cloud->uploadUrl().resolved(QUrl("/presign")));
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    req.setRawHeader("Authorization", "Bearer " + m_alice);
    // Sent without waiting for the answer, since that cannot come before the worker is released.
    std::unique_ptr<QNetworkReply> completing(m_nam.post(
        req, QJsonDocument(QJsonObject{{"type", "recording"}, {"operation", "multipartComplete"},
                                       {"uploadId", m.init.value("uploadId")}, {"key", m.init.value("key")},
                                       {"parts", parts}})
                 .toJson()));
    const QString id = m.init.value("recordingId").toString();
    // Waiting for this answer runs the event loop, which also carries the completion request to
    // the server. The service and the api port must both answer while the joining is held up.
    EXPECT_EQ(service("GET", "/jobs/" + id, {}, m_alice).status, 200);
    EXPECT_EQ(call(m_nam, "GET", m_cloud->apiUrl().resolved(QUrl("/app-version"))).status, 200);
    EXPECT_FALSE(completing->isFinished());
    // The worker must be released before finish() waits for the completion, or the wait would run
    // out.
    release = true;
    const Reply done = finish(completing.release());
    ASSERT_EQ(done.status, 200) << done.body.constData();
    EXPECT_TRUE(done.json().value("eTag").toString().endsWith("-3\""));
    // The parts are joined, but the job itself has not been completed, so it waits for that call
    // next.
    EXPECT_EQ(service("GET", "/jobs/" + id, {}, m_alice).json().value("upload").toObject().value("status").toString(),
              QStringLiteral("AWAITING_COMPLETE"));
    const Reply whole = get(downloadOf("vesk_audio", id, "wav", m_alice).value("download").toString());
    EXPECT_TRUE(whole.body == m.content);
}

// A part is answered only once its row and its name are on disk as well as
// its bytes, and that sync waits off the event loop: with the syncing thread
// held, two parts are committed (listed) but not answered while every port
// answers; once it is free both are answered, with their ETags. Part commits
// leave the data file's own commits as durable as before.
TEST_F(UploadTest, APartIsAnsweredOnceItsCommitIsOnDiskWhichWaitsOffTheEventLoop)
{
    Multipart m = startMultipart();
    const QString uploadId = m.init.value("uploadId").toString();
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    // Its destructor runs on any way out of the test, also when an assertion returns early.
    struct ReleaseOnExit {
        std::atomic<bool> &release;
        ~ReleaseOnExit() { release = true; } // a failed check must not leave the syncing thread held
    } releaseOnExit{release};
    // The callback keeps the syncing thread busy, so the syncs asked for after it have to wait.
    // Setting `held` tells the test that the callback has begun.
    m_cloud->uploads().commitSync().after(m_dir.path(), [&](bool) {
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    // The parts must not be sent before the thread is really held, or their sync could be done
    // before the test looks.
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return held.load(); }, std::chrono::seconds(10)));

    std::vector<std::unique_ptr<QNetworkReply>> putting;
    for (int n : {1, 2}) {
        QNetworkRequest req{QUrl(m.urls[n - 1].toObject().value("url").toString(), QUrl::StrictMode)};
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        putting.emplace_back(m_nam.put(req, m.content.mid((n - 1) * 5 * kMiB, 5 * kMiB)));
    }
    // The store lists both parts, so their rows are committed. What is still missing is the sync,
    // and with it the answers.
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return m_cloud->objects().parts(uploadId).size() == 2; },
                                            std::chrono::seconds(30)));
    EXPECT_EQ(service("GET", "/jobs/" + m.init.value("recordingId").toString(), {}, m_alice).status, 200);
    EXPECT_EQ(call(m_nam, "GET", m_cloud->apiUrl().resolved(QUrl("/app-version"))).status, 200);
    // Had a part been answered by now, a client could count on bytes that a power cut would still
    // take away.
    EXPECT_FALSE(putting[0]->isFinished());
    EXPECT_FALSE(putting[1]->isFinished());

    release = true;
    for (int n : {1, 2}) {
        // finish() takes over the reply, so it is released from the vector and not deleted twice.
        const Reply r = finish(putting[size_t(n - 1)].release());
        ASSERT_EQ(r.status, 200) << r.body.constData();
        EXPECT_EQ(r.headers.value("etag"), '"' + md5Hex(m.content.mid((n - 1) * 5 * kMiB, 5 * kMiB)) + '"');
    }
    EXPECT_EQ(m_cloud->store().database().execAndGet("PRAGMA synchronous").getInt(), 2); // FULL
}

// The parts of a completed upload are unlinked off the event loop. A part
// folder holding many files stands in for a disk that is slow to unlink: the
// longest the event loop stalls while the upload completes must stay well
// under what removing those files on it takes.
TEST_F(UploadTest, RemovingTheJoinedPartsLeavesTheEventLoopFree)
{
    using Clock = std::chrono::steady_clock;
    // Makes empty files, as the time to unlink them depends on their number and not on their size.
    // Returns false when one cannot be created.
    auto fill = [](const QString &folder, int count) {
        QDir().mkpath(folder);
        for (int i = 0; i < count; ++i) {
            QFile f(folder + QStringLiteral("/filler-%1").arg(i));
            if (!f.open(QIODevice::WriteOnly))
                return false;
        }
        return true;
    };
    // How many files take at least 300 ms to remove here.
    int count = 4000;
    qint64 removalMs = 0;
    // Doubles the number until removing the files takes 300 milliseconds, so the comparison below
    // works on fast and slow disks alike. At 256000 files, after six doublings from 4000, it stops
    // in any case.
    for (;; count *= 2) {
        const QString scratch = m_dir.filePath("scratch");
        ASSERT_TRUE(fill(scratch, count));
        QElapsedTimer t;
        t.start();
        // The timed removal also empties the scratch folder for the next round.
        QDir(scratch).removeRecursively();
        removalMs = t.elapsed();
        if (removalMs >= 300 || count >= 256000)
            break;
    }

    Multipart m = startMultipart();
    QJsonArray parts;
    for (int n = 1; n <= 3; ++n) {
        const Reply r = put(m.urls[n - 1].toObject().value("url").toString(), m.content.mid((n - 1) * 5 * kMiB, 5 * kMiB));
        parts.append(QJsonObject{{"partNumber", n}, {"eTag", QString::fromLatin1(r.headers.value("etag"))}});
    }
    const QString uploadId = m.init.value("uploadId").toString();
    // The fillers go into the upload's own folder after its parts, so whoever removes that folder
    // has to unlink them too.
    ASSERT_TRUE(fill(m_dir.filePath("storage/uploads/" + uploadId), count));

    // A timer of one millisecond shows how long the event loop is held up: the server runs in it,
    // so ticks stop while it is busy. Ticks at 1, 2 and 152 milliseconds would give a longest
    // stall of 150.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    auto last = Clock::now();
    Clock::duration longest{};
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    // The time is taken again after the timer has started, so that the setting up is not counted
    // as a stall.
    last = Clock::now();
    const Reply done = presign({{"type", "recording"}, {"operation", "multipartComplete"}, {"uploadId", uploadId},
                                {"key", m.init.value("key")}, {"parts", parts}},
                               m_alice);
    tick.stop();
    ASSERT_EQ(done.status, 200) << done.body.constData();
    const auto stallMs = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    std::cout << "removing " << count << " files: " << removalMs << " ms; longest stall while completing: " << stallMs
              << " ms\n";
    // The limit follows the measurement: if removing the files took 300 milliseconds, the loop may
    // not stall for 150. Removing them in the event loop would take about the whole time and fail.
    EXPECT_LT(stallMs, removalMs / 2);

    // The upload is gone at once, its files soon after; the object is whole.
    EXPECT_FALSE(m_cloud->objects().multipart(uploadId));
    // The folder has already left storage/uploads when the completion is answered, although
    // deleting its files takes longer. The wait for that looks in storage/tmp.
    EXPECT_EQ(filesUnder(m_dir.filePath("storage/uploads")), QStringList());
    EXPECT_TRUE(corvane::testing::waitUntil([&] { return filesUnder(m_dir.filePath("storage/tmp")).isEmpty(); },
                                            std::chrono::seconds(30)));
    const Reply whole = get(downloadOf("vesk_audio", m.init.value("recordingId").toString(), "wav", m_alice)
                                .value("download")
                                .toString());
    EXPECT_TRUE(whole.body == m.content);
}

TEST_F(UploadTest, AFailedRecordingKeepsServerPathsOutOfItsError)
{
    const Reply p = presign({{"type", "recording"}, {"operation", "upload"}, {"ext", "wav"}}, m_alice);
    ASSERT_EQ(p.status, 200);
    const QString id = p.json().value("recordingId").toString();
    ASSERT_EQ(formUpload(p.json(), QByteArray(4096, 'x')).status, 204); // not audio
    ASSERT_EQ(service("POST", "/jobs/" + id + "/complete", {{"key", p.json().value("key")}}, m_alice).status, 200);
    auto row = [&] { return m_cloud->store().row("recordings", id)->data; };
    // 302 is where a recording ends whose sound cannot be processed.
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return row().value("status").toString() == "302"; },
                                            std::chrono::seconds(30)));
    const QString error = row().value("processing_error").toString();
    // The user is told which stage failed, but the message must name neither the data folder nor a
    // path inside the storage.
    EXPECT_TRUE(error.startsWith("Audio processing failed: ")) << error.toStdString();
    EXPECT_FALSE(error.contains(m_dir.path())) << error.toStdString();
    EXPECT_FALSE(error.contains("/storage/")) << error.toStdString();
}

// A standard S3 client (boto3) pointed at the built-in store with its keys:
// header-signed PutObject, HeadObject, GetObject, DeleteObject and its
// upload_file / download_file, with the owner rule on keys.
TEST_F(UploadTest, AStandardS3ClientUsesTheBuiltInStoreWithHeaderSignatures)
{
    // The interpreter is given by its full path because boto3 comes from the system's
    // python3-boto3 package, which another python3 on the PATH may not see.
    const QString python = QStringLiteral("/usr/bin/python3");
    ASSERT_EQ(QProcess::execute(python, {"-c", "import boto3"}), 0) << "python3-boto3 is missing: run scripts/setup.sh";
    const QString big = m_dir.filePath("big.bin");
    {
        // The block closes the file, and so writes out its last bytes, before the script reads it.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pattern(9 * kMiB + 17, 5)); // over boto3's 8 MiB threshold: a multipart upload, ranged downloads
    }
    // The script prints one labelled line per operation, which the test compares with its list
    // below. Its code() turns a refusal into the S3 error code, or into the HTTP status if there
    // is no code, so expected errors do not end the script.
    const QString script = QStringLiteral(R"PY(
import sys, hashlib, boto3, botocore
from botocore.config import Config
endpoint, access, secret, big, out = sys.argv[1:6]
def client(key):
    return boto3.client("s3", endpoint_url=endpoint, aws_access_key_id=access, aws_secret_access_key=key,
                        region_name="us-east-1", config=Config(s3={"addressing_style": "path"}, retries={"max_attempts": 1}))
s3 = client(secret)
b = "corvane-media"
def code(call):
    try:
        call()
        return "ok"
    except botocore.exceptions.ClientError as e:
        return e.response["Error"]["Code"] or str(e.response["ResponseMetadata"]["HTTPStatusCode"])
r = s3.put_object(Bucket=b, Key="alice/transcript/t1.json", Body=b'{"words": []}', ContentType="application/json")
print("put", r["ETag"])
h = s3.head_object(Bucket=b, Key="alice/transcript/t1.json")
print("head", h["ContentLength"], h["ContentType"])
print("get", s3.get_object(Bucket=b, Key="alice/transcript/t1.json")["Body"].read().decode())
s3.upload_file(big, b, "alice/vesk_audio/a1.wav")
s3.download_file(b, "alice/vesk_audio/a1.wav", out)
print("same", open(big, "rb").read() == open(out, "rb").read())
print("delete", s3.delete_object(Bucket=b, Key="alice/transcript/t1.json")["ResponseMetadata"]["HTTPStatusCode"])
print("gone", code(lambda: s3.head_object(Bucket=b, Key="alice/transcript/t1.json")))
print("badkey", code(lambda: s3.put_object(Bucket=b, Key="alice/../bob/x.json", Body=b"x")))
print("notype", code(lambda: s3.put_object(Bucket=b, Key="alice/secrets/x.json", Body=b"x")))
print("forged", code(lambda: client("not-the-key-0123456789").put_object(Bucket=b, Key="alice/transcript/t2.json", Body=b"x")))
print("forgedget", code(lambda: client("not-the-key-0123456789").get_object(Bucket=b, Key="alice/vesk_audio/a1.wav")))
)PY");
    QProcess p;
    p.start(python, {"-c", script, m_cloud->uploadUrl().toString(), m_cloud->settings().storageAccessKey,
                     m_cloud->settings().signingKey, big, m_dir.filePath("back.bin")});
    // The server runs in this thread's event loop, so the test waits by processing events. A
    // blocking wait would keep the server from answering the script.
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    ASSERT_EQ(p.exitCode(), 0) << out.toStdString() << p.readAllStandardError().toStdString();
    const QStringList lines = out.trimmed().split('\n');
    // The lines come in the script's order. The length 13 is that of the text {"words": []}, and
    // the missing object gives 404 because an answer to HEAD has no body to carry an error code.
    EXPECT_EQ(lines, (QStringList{
                         "put \"" + QString::fromLatin1(md5Hex(R"({"words": []})")) + '"',
                         "head 13 application/json",
                         R"(get {"words": []})",
                         "same True",
                         "delete 204",
                         "gone 404",
                         "badkey InvalidArgument",
                         "notype InvalidArgument",
                         "forged SignatureDoesNotMatch",
                         "forgedget SignatureDoesNotMatch",
                     }));
    // The object is its owner's: the presign service finds it by alice's triple.
    const Reply mine = get(downloadOf("vesk_audio", "a1", "wav", m_alice).value("download").toString());
    // The object sent through boto3's multipart upload has its full 9437201 bytes when alice
    // fetches it through a presigned address.
    EXPECT_EQ(mine.body.size(), 9 * kMiB + 17);
}

namespace {

// Runs a boto3 script against the built-in store (endpoint, access key and
// secret as its first arguments, then `args`), feeding `input` line by line
// whenever the script prints a line starting with "wait"; `onWait` runs
// before each such line is answered. Returns the lines it printed otherwise.
QStringList runBoto3(CloudServer &cloud, const QString &script, const QStringList &args = {},
                     const std::function<void(int)> &onWait = {})
{
    const QString python = QStringLiteral("/usr/bin/python3");
    QProcess p;
    // The three connection values come first, as the prelude reads them from these places; further
    // arguments follow them.
    p.start(python, QStringList{"-c", script, cloud.uploadUrl().toString(), cloud.settings().storageAccessKey,
                                cloud.settings().signingKey} +
                        args);
    QByteArray out;
    QStringList lines;
    int waits = 0;
    QObject::connect(&p, &QProcess::readyReadStandardOutput, [&] {
        out += p.readAllStandardOutput();
        qsizetype nl;
        // Output arrives in pieces of any size, so complete lines are taken off and an unfinished
        // one is kept for the next read.
        while ((nl = out.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(out.left(nl));
            out.remove(0, nl + 1);
            if (!line.startsWith(QLatin1String("wait"))) {
                lines << line;
                continue;
            }
            // The callback is finished before the script gets its line, so whatever it changes is
            // in place when the script goes on. It is given the number of the stop, beginning with
            // 0.
            if (onWait)
                onWait(waits);
            ++waits;
            p.write("go\n");
        }
    });
    // Waiting by processing events keeps both the server and the handler above running; blocking
    // here would leave the script waiting for answers.
    const bool ended = corvane::testing::waitUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(90));
    EXPECT_TRUE(ended);
    EXPECT_EQ(p.exitCode(), 0) << lines.join('\n').toStdString() << p.readAllStandardError().toStdString();
    return lines;
}

// The common beginning of the scripts: the client, the bucket and three helpers. code() gives
// error code, status and any Retry-After, so the tests can compare them as text. wait() flushes
// its line, because Python holds back output to a pipe and both sides would otherwise wait for
// each other. Retries are kept low so that refusals reach the script quickly.
const char *const kBoto3Prelude = R"PY(
import sys, json, datetime, boto3, botocore
from botocore.config import Config
endpoint, access, secret = sys.argv[1:4]
s3 = boto3.client("s3", endpoint_url=endpoint, aws_access_key_id=access, aws_secret_access_key=secret,
                  region_name="us-east-1", config=Config(signature_version="s3v4", s3={"addressing_style": "path"},
                                                         retries={"max_attempts": 1}))
b = "corvane-media"
def code(call):
    try:
        call()
        return "ok"
    except botocore.exceptions.ClientError as e:
        meta = e.response["ResponseMetadata"]
        return "%s %s%s" % (e.response["Error"]["Code"], meta["HTTPStatusCode"],
                             " retry-after=" + meta["HTTPHeaders"]["retry-after"] if "retry-after" in meta["HTTPHeaders"] else "")
def body(key):
    return s3.get_object(Bucket=b, Key=key)["Body"].read()
def wait():
    print("wait", flush=True)
    sys.stdin.readline()
)PY";

} // namespace

// What the store does not serve is refused with 501 NotImplemented and
// writes nothing: CopyObject (also from a missing source, also over an
// existing object) and the object sub-resources. ListParts lists a known
// upload's parts; the presign parameters, response-* overrides and uploadId
// or partNumber keep working.
TEST_F(UploadTest, AStandardS3ClientIsRefusedWhatTheStoreDoesNotServeAndListsParts)
{
    // Most refused calls are aimed at dst, whose content is then compared with what was first
    // stored, and "new" checks that no copy was made under the third key. The second half lists
    // the parts of an open upload whole, then one at a time through MaxParts and a marker, and
    // completes it to show that the refused part copy did no harm.
    const QString script = QString::fromLatin1(kBoto3Prelude) + QStringLiteral(R"PY(
src, dst, gone = "alice/transcript/src.json", "alice/transcript/dst.json", "alice/transcript/new.json"
s3.put_object(Bucket=b, Key=src, Body=b"s" * 1000)
s3.put_object(Bucket=b, Key=dst, Body=b"d" * 1000)
until = datetime.datetime(2100, 1, 1, tzinfo=datetime.timezone.utc)
for name, call in [
    ("copy", lambda: s3.copy_object(Bucket=b, Key=dst, CopySource={"Bucket": b, "Key": src})),
    ("copymissing", lambda: s3.copy_object(Bucket=b, Key=gone, CopySource={"Bucket": b, "Key": "alice/transcript/none.json"})),
    ("putacl", lambda: s3.put_object_acl(Bucket=b, Key=dst, ACL="public-read")),
    ("getacl", lambda: s3.get_object_acl(Bucket=b, Key=dst)),
    ("puttagging", lambda: s3.put_object_tagging(Bucket=b, Key=dst, Tagging={"TagSet": [{"Key": "k", "Value": "v"}]})),
    ("gettagging", lambda: s3.get_object_tagging(Bucket=b, Key=dst)),
    ("deletetagging", lambda: s3.delete_object_tagging(Bucket=b, Key=dst)),
    ("retention", lambda: s3.put_object_retention(Bucket=b, Key=dst, Retention={"Mode": "GOVERNANCE", "RetainUntilDate": until})),
    ("legalhold", lambda: s3.put_object_legal_hold(Bucket=b, Key=dst, LegalHold={"Status": "ON"})),
    ("restore", lambda: s3.restore_object(Bucket=b, Key=dst, RestoreRequest={"Days": 1})),
    ("attributes", lambda: s3.get_object_attributes(Bucket=b, Key=dst, ObjectAttributes=["ETag"])),
]:
    print(name, code(call))
print("dst", body(dst) == b"d" * 1000, s3.head_object(Bucket=b, Key=dst)["ContentLength"])
print("src", body(src) == b"s" * 1000)
print("new", code(lambda: s3.head_object(Bucket=b, Key=gone)))
print("override", s3.get_object(Bucket=b, Key=dst, ResponseContentType="text/plain")["Body"].read() == b"d" * 1000)
print("presigned", __import__("urllib.request").request.urlopen(
    s3.generate_presigned_url("get_object", Params={"Bucket": b, "Key": dst})).read() == b"d" * 1000)

key = "alice/vesk_audio/m1.wav"
uid = s3.create_multipart_upload(Bucket=b, Key=key)["UploadId"]
e1 = s3.upload_part(Bucket=b, Key=key, UploadId=uid, PartNumber=1, Body=b"x" * (5 * 1024 * 1024))["ETag"]
e2 = s3.upload_part(Bucket=b, Key=key, UploadId=uid, PartNumber=2, Body=b"y" * 10)["ETag"]
listed = s3.list_parts(Bucket=b, Key=key, UploadId=uid)
print("parts", [(p["PartNumber"], p["ETag"] == e, p["Size"], "LastModified" in p) for p, e in zip(listed["Parts"], [e1, e2])],
      listed["IsTruncated"])
first = s3.list_parts(Bucket=b, Key=key, UploadId=uid, MaxParts=1)
print("first", [p["PartNumber"] for p in first["Parts"]], first["IsTruncated"], first["NextPartNumberMarker"])
rest = s3.list_parts(Bucket=b, Key=key, UploadId=uid, PartNumberMarker=1)
print("rest", [p["PartNumber"] for p in rest["Parts"]], rest["IsTruncated"])
print("nosuchupload", code(lambda: s3.list_parts(Bucket=b, Key=key, UploadId="0" * 32)))
print("uploadpartcopy", code(lambda: s3.upload_part_copy(Bucket=b, Key=key, UploadId=uid, PartNumber=3,
                                                         CopySource={"Bucket": b, "Key": src})))
s3.complete_multipart_upload(Bucket=b, Key=key, UploadId=uid,
                             MultipartUpload={"Parts": [{"PartNumber": 1, "ETag": e1}, {"PartNumber": 2, "ETag": e2}]})
print("joined", body(key) == b"x" * (5 * 1024 * 1024) + b"y" * 10)
)PY");
    const QStringList lines = runBoto3(*m_cloud, script);
    // Both sides are joined into one text, so that a mismatch is shown with the lines around it.
    // The first part's size is 5 * 1024 * 1024 = 5242880 bytes.
    EXPECT_EQ(lines.join('\n').toStdString(), QStringList({
                         "copy NotImplemented 501",
                         "copymissing NotImplemented 501",
                         "putacl NotImplemented 501",
                         "getacl NotImplemented 501",
                         "puttagging NotImplemented 501",
                         "gettagging NotImplemented 501",
                         "deletetagging NotImplemented 501",
                         "retention NotImplemented 501",
                         "legalhold NotImplemented 501",
                         "restore NotImplemented 501",
                         "attributes NotImplemented 501",
                         "dst True 1000",
                         "src True",
                         "new 404 404",
                         "override True",
                         "presigned True",
                         "parts [(1, True, 5242880, True), (2, True, 10, True)] False",
                         "first [1] True 1",
                         "rest [2] False",
                         "nosuchupload NoSuchUpload 404",
                         "uploadpartcopy NotImplemented 501",
                         "joined True",
                     }).join('\n').toStdString());
}

// A form POST whose signed policy sets no content-length-range takes files
// up to the store's own limit (boto3's generate_presigned_post without
// conditions), not none at all.
TEST_F(UploadTest, AFormPolicyWithoutASizeConditionTakesUpToTheStoresLimit)
{
    // A size range is written as a list in a policy while boto3 writes the bucket and key as
    // objects, so printing the lists alone proves that no range was set. The 200000 bytes are far
    // more than the 1000 allowed for assets, which shows that that limit is not used here.
    const QString script = QString::fromLatin1(kBoto3Prelude) + QStringLiteral(R"PY(
import requests
key = "alice/transcript/form.json"
post = s3.generate_presigned_post(b, key)
print("conditions", [c for c in json.loads(__import__("base64").b64decode(post["fields"]["policy"]))["conditions"]
                     if isinstance(c, list)])
r = requests.post(post["url"], data=post["fields"], files={"file": ("form.json", b"f" * 200000)})
print("post", r.status_code)
print("stored", body(key) == b"f" * 200000)
)PY");
    EXPECT_EQ(runBoto3(*m_cloud, script).join('\n').toStdString(), "conditions []\npost 204\nstored True");
    // A policy that sets a range still has it.
    const Reply p = presign({{"type", "assets"}, {"operation", "upload"}, {"fileId", "a1"}, {"ext", "png"}}, m_alice);
    ASSERT_EQ(p.status, 200);
    // The service's own policy for an asset carries the 1000 byte limit, so one byte more is
    // refused as before.
    const Reply over = formUpload(p.json(), QByteArray(1001, 'x'));
    EXPECT_EQ(over.status, 400);
    EXPECT_TRUE(over.body.contains("EntityTooLarge")) << over.body.constData();
}

// While another process holds the data file's write lock past the busy
// timeout, writes to the store answer 503 SlowDown with Retry-After (clients
// retry), and nothing is half-written: the object, the part and the upload
// are as they were, and the retries succeed.
TEST_F(UploadTest, WritesWhileTheDataFileIsLockedAnswerSlowDownAndChangeNothing)
{
    // With 50 milliseconds a locked write gives up soon, so the script's three calls under the
    // lock are refused without a long wait.
    m_cloud->store().setBusyTimeout(50);
    // The script stops twice. Before the first stop it stores an object and two parts, between the
    // two it tries to replace or complete them under the lock, and afterwards it checks that the
    // first content is still there and repeats what was refused.
    const QString script = QString::fromLatin1(kBoto3Prelude) + QStringLiteral(R"PY(
key, audio = "alice/transcript/held.json", "alice/vesk_audio/held.wav"
s3.put_object(Bucket=b, Key=key, Body=b"a" * 1000)
uid = s3.create_multipart_upload(Bucket=b, Key=audio)["UploadId"]
e1 = s3.upload_part(Bucket=b, Key=audio, UploadId=uid, PartNumber=1, Body=b"1" * (5 * 1024 * 1024))["ETag"]
e2 = s3.upload_part(Bucket=b, Key=audio, UploadId=uid, PartNumber=2, Body=b"2" * 10)["ETag"]
parts = {"Parts": [{"PartNumber": 1, "ETag": e1}, {"PartNumber": 2, "ETag": e2}]}
wait()  # the lock is taken
print("put", code(lambda: s3.put_object(Bucket=b, Key=key, Body=b"b" * 500)))
print("part", code(lambda: s3.upload_part(Bucket=b, Key=audio, UploadId=uid, PartNumber=1, Body=b"3" * (5 * 1024 * 1024))))
print("complete", code(lambda: s3.complete_multipart_upload(Bucket=b, Key=audio, UploadId=uid, MultipartUpload=parts)))
wait()  # the lock is released
print("kept", body(key) == b"a" * 1000, s3.head_object(Bucket=b, Key=key)["ContentLength"])
print("listed", [p["ETag"] == e for p, e in zip(s3.list_parts(Bucket=b, Key=audio, UploadId=uid)["Parts"], [e1, e2])])
s3.complete_multipart_upload(Bucket=b, Key=audio, UploadId=uid, MultipartUpload=parts)
print("joined", body(audio) == b"1" * (5 * 1024 * 1024) + b"2" * 10)
print("put", code(lambda: s3.put_object(Bucket=b, Key=key, Body=b"b" * 500)), body(key) == b"b" * 500)
)PY");
    // Declared outside the callback, because the connection has to stay open, and its lock held,
    // from the first stop to the second.
    std::unique_ptr<SQLite::Database> other;
    const QStringList lines = runBoto3(*m_cloud, script, {}, [&](int step) {
        if (step == 0) {
            other = std::make_unique<SQLite::Database>(m_dir.filePath("corvane-cloud.sqlite").toStdString(),
                                                       SQLite::OPEN_READWRITE);
            // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
            // write and leave the file unlocked.
            other->exec("BEGIN IMMEDIATE");
        } else {
            // Nothing was written under the lock, so rolling back just gives it up and the retries
            // can go through.
            other->exec("ROLLBACK");
            other.reset();
        }
    });
    EXPECT_EQ(lines.join('\n').toStdString(), QStringList({
                         "put SlowDown 503 retry-after=1",
                         "part SlowDown 503 retry-after=1",
                         "complete SlowDown 503 retry-after=1",
                         "kept True 1000",
                         "listed [True, True]",
                         "joined True",
                         "put ok True",
                     }).join('\n').toStdString());
    // The part refused while the file was locked left its commits as durable as before.
    EXPECT_EQ(m_cloud->store().database().execAndGet("PRAGMA synchronous").getInt(), 2); // FULL
}

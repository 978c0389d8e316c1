// Processing of uploaded recordings in the cloud double, on the fake clock.
#include "processing_support.h"

#include "app/models/local_tables.h"
#include "cloud/cloud_server.h"
#include "cloud/processing_pipeline.h"
#include "cloud_test_support.h"
#include "fake_clock.h"
#include "platform/sync/sync_database.h"
#include "platform/sync/sync_transport.h"
#include "run_task.h"
#include "temp_dir.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::cloud;
using namespace corvane::testing;
using corvane::cloud::testing::call;
using namespace std::chrono_literals;

namespace {

// Runs uploaded audio through the cloud double's processing pipeline and checks what it leaves in
// the store, among the written objects and in a synced client. The fixture starts a server on a
// fake clock, keeps the objects the pipeline writes in a map, and notes each change of status of
// the current recording. A test makes a sound file, calls addRecording() to create the row and set
// m_recording, then process() to step the clock until the pipeline lets go of that recording. The
// purge and shutdown tests work on the store, the timers and the server directly.
constexpr int kStepMs = 200;

// Hands the client database a token of the user and uploads nothing.
class Connector final : public sync::SyncBackendConnector {
public:
    explicit Connector(sync::SyncCredentials c) : m_credentials(std::move(c)) {}
    QCoro::Task<sync::SyncCredentials> fetchCredentials() override { co_return m_credentials; }
    QCoro::Task<void> uploadData(sync::SyncDatabase &) override { co_return; }

private:
    sync::SyncCredentials m_credentials;
};

// Bytes that are empty or not JSON give an empty object, so an object that was never written shows
// up as failed expectations on its fields, not as a crash.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QStringList wordTexts(const QJsonObject &transcript)
{
    QStringList out;
    for (const auto &w : transcript.value("words").toArray())
        out << w.toObject().value("text").toString();
    return out;
}

} // namespace

class ProcessingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CloudSettings s;
        // Port 0 lets the system pick a free port, so runs don't collide; tests take the real
        // addresses from m_cloud.
        s.ports = CloudPorts{0, 0, 0, 0, 0, 0, 0};
        s.dataDir = m_dir.filePath(QStringLiteral("cloud"));
        s.enableControl = true;
        // This is the same step that process() advances the clock by, so one poll there covers one
        // pipeline step.
        s.processingStepMs = kStepMs;
        m_cloud = std::make_unique<CloudServer>(s, &m_clock, &m_timers);
        QString error;
        ASSERT_TRUE(m_cloud->start(&error)) << error.toStdString();
        // Stands in for the object storage. The source file is read during the call, so the map
        // keeps the bytes whatever happens to that file later. A transcript, for example, lands
        // under "transcript/<id>.json". The owner argument is ignored, and an unreadable source is
        // reported as false.
        m_cloud->processing().setPutObject(
            [this](const QString &, const QString &type, const QString &id, const QString &ext, const QString &src) {
                QFile f(src);
                if (!f.open(QIODevice::ReadOnly))
                    return false;
                m_objects[type + '/' + id + '.' + ext] = f.readAll();
                return true;
            });
        // Notes the status after a store change, but only when it differs from the last one noted,
        // so a write that touches just the title adds nothing. Until addRecording() has set
        // m_recording there is nothing to follow. A missing row counts as status 0.
        QObject::connect(&m_cloud->store(), &CloudStore::changed, [this] {
            if (m_recording.isEmpty())
                return;
            const auto row = store().row(QStringLiteral("recordings"), m_recording);
            const int status = row ? row->data.value("status").toString().toInt() : 0;
            if (m_statuses.isEmpty() || m_statuses.last() != status)
                m_statuses << status;
        });
    }

    CloudStore &store() { return m_cloud->store(); }
    ProcessingPipeline &pipeline() { return m_cloud->processing(); }

    // A recording row as the upload leaves it.
    QString addRecording(const QString &owner = QStringLiteral("alice"))
    {
        // A fresh id for each call, which lets a test loop over several recordings on one server;
        // the helpers that read m_recording then follow the newest one.
        m_recording = QUuid::createUuid().toString(QUuid::WithoutBraces);
        EXPECT_EQ(store().put(owner, QStringLiteral("recordings"), m_recording,
                              {{"owner_id", owner}, {"title", "Processing..."}, {"status", "200"},
                               {"created_at", "2026-01-01 12:00:00"}}),
                  WriteStatus::Ok);
        // Set after the put, because the put itself can trigger the change handler while the list
        // still holds the previous recording's statuses. From here the list starts at 200 and
        // grows with the pipeline.
        m_statuses = {200};
        return m_recording;
    }

    // Runs the pipeline to its end, stepping the fake clock; the final status.
    int process(const QString &file, const QString &ext = QStringLiteral("wav"),
                const QString &owner = QStringLiteral("alice"))
    {
        pipeline().start(owner, m_recording, file, ext);
        // The pipeline's timers run on the fake clock, so they move only because each poll
        // advances it by one step. If start() turned the file down at once, the first poll already
        // ends the wait and the status is returned as it stands.
        const bool done = waitUntil(
            [&] {
                m_timers.advance(std::chrono::milliseconds(kStepMs));
                return !pipeline().isProcessing(m_recording);
            },
            120s);
        EXPECT_TRUE(done) << "processing did not end";
        return recording().value("status").toString().toInt();
    }

    // The row must exist, so call addRecording() first. The data is fetched anew on each call; a
    // copy taken before process() would show the old fields.
    QJsonObject recording() { return store().row(QStringLiteral("recordings"), m_recording)->data; }

    // Looks through the whole table, whoever owns the rows, so a vesk stored under the wrong owner
    // would be counted too.
    std::vector<StoredRow> vesksOf(const QString &recordingId)
    {
        std::vector<StoredRow> out;
        for (const auto &r : store().rowsOfTable(QStringLiteral("vesks")))
            if (r.data.value("recording_id").toString() == recordingId)
                out.push_back(r);
        return out;
    }

    // Gives empty bytes when nothing was written under that key.
    QByteArray object(const QString &type, const QString &id, const QString &ext)
    {
        return m_objects.value(type + '/' + id + '.' + ext);
    }

    QString file(const QString &name) const { return m_dir.filePath(name); }

    // Declared first and so destroyed last: the server's data directory and the test's files live
    // in it.
    QTemporaryDir m_dir = makeTempDir();
    // The clock comes before the timers built on it, and both come before m_cloud, which is given
    // pointers to them. Members are destroyed in reverse order, so the server goes before the
    // clock and timers it uses.
    FakeClock m_clock;
    FakeTimerFactory m_timers{m_clock};
    std::unique_ptr<CloudServer> m_cloud;
    QMap<QString, QByteArray> m_objects;
    QString m_recording;
    QList<int> m_statuses;
};

TEST_F(ProcessingTest, SpokenSentenceBecomesATranscriptAndReachesTheClientDatabase)
{
    const QString upload = file(QStringLiteral("upload.wav"));
    ASSERT_TRUE(speak(upload, QStringLiteral("This is a test"), QStringLiteral("en+m5"), 1.0, 1.0));
    const QString id = addRecording();

    // A client of alice's, connected through the sync stream before processing starts.
    sync::SyncDatabase client(file(QStringLiteral("client.db")), corvane::localTables(), Clock::system(),
                              TimerFactory::system(), std::make_shared<sync::HttpSyncTransport>());
    runTask(client.initialize());
    // The expiry is counted from the fake clock the server runs on, while the client itself uses
    // the system clock.
    const QByteArray token = m_cloud->mintAccessToken({"alice", "alice@example.com", "Alice"}, m_clock.now().addDays(1));
    runTask(client.connect(std::make_shared<Connector>(
        sync::SyncCredentials{m_cloud->syncUrl(), QString::fromLatin1(token), std::nullopt, QStringLiteral("alice")})));

    ASSERT_EQ(process(upload), 600) << recording().value("processing_error").toString().toStdString();
    // The full path of a successful run, with each status seen once and in order. A skipped or
    // repeated step, or a failure status in between, breaks the comparison.
    EXPECT_EQ(m_statuses, (QList<int>{200, 300, 301, 400, 401, 500, 600}));

    // The transcript: the spoken words, at sensible times, by one speaker.
    const QJsonObject row = recording();
    const double duration = row.value("duration").toDouble();
    EXPECT_NEAR(duration, 3.0, 1.0); // about a second of speech between two seconds of silence
    const QJsonObject transcript = parse(object("transcript", row.value("transcript_file_id").toString(), "json"));
    EXPECT_EQ(transcript.value("version").toInt(), 1);
    const QStringList words = wordTexts(transcript);
    for (const char *w : {"this", "is", "a", "test"})
        EXPECT_TRUE(words.contains(QString::fromLatin1(w))) << w << " not in " << words.join(' ').toStdString();
    const QJsonArray speakers = transcript.value("speakers").toArray();
    // Fatal, because the next line reads the first speaker without checking.
    ASSERT_EQ(speakers.size(), 1);
    const QString speaker = speakers[0].toObject().value("id").toString();
    double previousStart = 0;
    for (const auto &v : transcript.value("words").toArray()) {
        const QJsonObject w = v.toObject();
        const double start = w.value("start").toDouble(), end = w.value("end").toDouble();
        // Words must be in order of their start; two words may share one.
        EXPECT_GE(start, previousStart);
        EXPECT_LE(start, end);
        EXPECT_LE(end, duration);
        EXPECT_EQ(w.value("speaker").toString(), speaker);
        previousStart = start;
    }
    const QJsonObject firstWord = transcript.value("words").toArray().first().toObject();
    EXPECT_NEAR(firstWord.value("start").toDouble(), 1.0, 0.3) << "speech starts after one second of silence";
    // A second of silence follows the speech, so the last word has to end at least half a second
    // before the audio does.
    EXPECT_LT(transcript.value("words").toArray().last().toObject().value("end").toDouble(), duration - 0.5);

    // The text that search and the attendee list read: the speaker's marker, then the words.
    const QString text = row.value("transcript_text").toString();
    // Checks the general shape that readers of the text rely on: an id of at least 20 hex digits
    // or dashes in brackets, then a colon or white space. The check after it is stricter and wants
    // this transcript's own speaker id.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[[0-9a-fA-F-]{20,}\\][:\\s]")).match(text).hasMatch())
        << text.toStdString();
    EXPECT_TRUE(text.startsWith('[' + speaker + "]: "));
    EXPECT_TRUE(text.contains(QStringLiteral("test")));
    EXPECT_FALSE(row.value("summary").toString().isEmpty());
    EXPECT_NE(row.value("title").toString(), "Processing...") << "the recording is named after what was said";
    const QJsonObject meta = parse(row.value("ai_metadata").toString().toUtf8());
    EXPECT_TRUE(meta.value("filler_words").isArray());
    EXPECT_TRUE(meta.value("swear_words").isArray());
    // The field has to be present and null: a missing key gives an undefined value, for which
    // isNull() is false.
    EXPECT_TRUE(row.value("processing_error").isNull());

    // The first audio source: the uploaded file, with its units.
    const auto vesks = vesksOf(id);
    ASSERT_EQ(vesks.size(), 1u);
    const QJsonObject vesk = vesks[0].data;
    EXPECT_EQ(vesk.value("audio_key").toString(), id + ".wav");
    EXPECT_EQ(vesk.value("audio_ext").toString(), "wav");
    const QJsonObject units = parse(object("vesk_units", vesk.value("units_file_id").toString(), "bin"));
    EXPECT_EQ(units.value("audioFileId").toString(), id);
    EXPECT_DOUBLE_EQ(units.value("duration").toDouble(), duration);
    const QJsonArray unitList = units.value("units").toArray();
    // One unit for each word, plus the silence before the first and after the last. Four
    // recognised words therefore need at least six units; pauses between words may add more.
    ASSERT_GE(unitList.size(), words.size() + 2);
    EXPECT_TRUE(unitList.first().toObject().value("silence").toBool()) << "the leading silence is a pause";
    EXPECT_DOUBLE_EQ(unitList.first().toObject().value("start").toDouble(), 0.0);
    // Together with the start at 0, this shows that the units reach from one end of the audio to
    // the other.
    EXPECT_DOUBLE_EQ(unitList.last().toObject().value("end").toDouble(), duration);

    // Everything reaches alice's client through the sync stream.
    std::optional<sync::Row> synced;
    // The client may see the recording at earlier statuses first, so the wait is for status 600
    // and not just for a row. Because of the join, nothing is returned until the vesk has arrived
    // as well.
    ASSERT_TRUE(waitUntil([&] {
        synced = runTask(client.getOptional(
            QStringLiteral("SELECT r.status, r.title, r.transcript_text, r.transcript_file_id, v.audio_key, "
                           "v.units_file_id "
                           "FROM recordings r JOIN vesks v ON v.recording_id = r.id WHERE r.id = ?"),
            QVariantList{id}));
        return synced && synced->value("status").toString() == "600";
    }));
    EXPECT_EQ(synced->value("transcript_text").toString(), text);
    EXPECT_EQ(synced->value("title").toString(), row.value("title").toString());
    EXPECT_EQ(synced->value("transcript_file_id").toString(), row.value("transcript_file_id").toString());
    EXPECT_EQ(synced->value("audio_key").toString(), id + ".wav");
    EXPECT_EQ(synced->value("units_file_id").toString(), vesk.value("units_file_id").toString());
    runTask(client.close());
}

TEST_F(ProcessingTest, TwoMicrophonesWithTheirOwnVoicesGiveTwoSpeakers)
{
    // The host on the left channel first, the guest on the right one after.
    const QString left = file(QStringLiteral("left.wav")), right = file(QStringLiteral("right.wav"));
    // The channels are timed so that the voices don't overlap: the left one speaks after 0.5
    // seconds and ends in 3.5 seconds of silence, the right one stays silent for its first 3
    // seconds.
    ASSERT_TRUE(speak(left, QStringLiteral("Welcome to the show"), QStringLiteral("en-us"), 0.5, 3.5));
    ASSERT_TRUE(speak(right, QStringLiteral("This is a test"), QStringLiteral("en+m5"), 3.0, 0.5));
    const QString stereo = file(QStringLiteral("interview.wav"));
    // With -M, sox puts the two mono files side by side as the channels of one stereo file,
    // instead of one after the other.
    ASSERT_TRUE(runTool(QStringLiteral("sox"), {QStringLiteral("-M"), left, right, stereo}));
    addRecording();

    ASSERT_EQ(process(stereo), 600);
    const QJsonObject row = recording();
    const QJsonObject transcript = parse(object("transcript", row.value("transcript_file_id").toString(), "json"));
    const QJsonArray speakers = transcript.value("speakers").toArray();
    ASSERT_EQ(speakers.size(), 2);
    // Speakers are expected in the order in which they first speak, so the host on the left
    // channel comes first.
    const QString host = speakers[0].toObject().value("id").toString();
    const QString guest = speakers[1].toObject().value("id").toString();
    int hostWords = 0, guestWords = 0;
    for (const auto &v : transcript.value("words").toArray()) {
        const QJsonObject w = v.toObject();
        // The right channel is silent until 3.0 seconds, so a word that ends before 2.9 can only
        // be the host's. The tenth of a second between them is slack for the recogniser's timing.
        const bool early = w.value("end").toDouble() < 2.9;
        EXPECT_EQ(w.value("speaker").toString(), early ? host : guest) << w.value("text").toString().toStdString();
        (early ? hostWords : guestWords)++;
    }
    // Without these counts the loop would also pass if one of the speakers had no words at all.
    EXPECT_GT(hostWords, 0);
    EXPECT_GT(guestWords, 0);
    // Each speaker's words follow their own marker.
    const QString text = row.value("transcript_text").toString();
    EXPECT_TRUE(text.startsWith('[' + host + "]: ")) << text.toStdString();
    // A change of speaker starts a new line with the new marker.
    EXPECT_TRUE(text.contains("\n[" + guest + "]: ")) << text.toStdString();
}

TEST_F(ProcessingTest, FixtureTranscriptReplacesRecognition)
{
    const QString upload = file(QStringLiteral("tone.flac"));
    // A plain four-second tone holds no speech, so the words found later can only come from the
    // fixture.
    ASSERT_TRUE(runTool(QStringLiteral("sox"), {"-n", "-r", "44100", "-c", "1", upload, "synth", "4", "sine", "440"}));
    const QString host = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000aaaa");
    const QString guest = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000bbbb");
    // The words are picked for what is checked below: a capitalised filler, a swear word with a
    // comma attached, and a last word that ends at 9.0 seconds, well past the four seconds of
    // audio. Only the host has a name.
    const QJsonObject fixture{
        {"version", 1},
        {"speakers", QJsonArray{QJsonObject{{"id", host}, {"name", "Ada"}}, QJsonObject{{"id", guest}}}},
        {"words", QJsonArray{QJsonObject{{"text", "Um"}, {"start", 0.2}, {"end", 0.4}, {"speaker", host}},
                             QJsonObject{{"text", "hello"}, {"start", 0.5}, {"end", 0.9}, {"speaker", host}},
                             QJsonObject{{"text", "damn,"}, {"start", 1.5}, {"end", 1.8}, {"speaker", guest}},
                             QJsonObject{{"text", "right"}, {"start", 1.9}, {"end", 9.0}, {"speaker", guest}}}}};
    // Set through the control route, as a test of the running double would.
    QNetworkAccessManager nam;
    const QUrl control = m_cloud->apiUrl().resolved(QUrl(QStringLiteral("/_control/processing")));
    ASSERT_EQ(call(nam, "POST", control, QJsonDocument(QJsonObject{{"transcript", fixture}}).toJson()).status, 200);
    // An unknown version is refused, and the run below shows that the fixture set just before is
    // still in force.
    EXPECT_EQ(call(nam, "POST", control, R"({"transcript": {"version": 7, "words": []}})").status, 400);
    addRecording();

    // The extension is given in capitals; the audio key checked below ends in ".flac", so it is
    // stored in lower case.
    ASSERT_EQ(process(upload, QStringLiteral("FLAC")), 600);
    const QJsonObject row = recording();
    EXPECT_NEAR(row.value("duration").toDouble(), 4.0, 0.01);
    const QJsonObject transcript = parse(object("transcript", row.value("transcript_file_id").toString(), "json"));
    EXPECT_EQ(wordTexts(transcript), (QStringList{"Um", "hello", "damn,", "right"}));
    EXPECT_EQ(transcript.value("speakers").toArray().first().toObject().value("name").toString(), "Ada");
    // Neighbouring words of one speaker share a marker: four words by two speakers give two lines,
    // not four.
    EXPECT_EQ(row.value("transcript_text").toString(), '[' + host + "]: Um hello\n[" + guest + "]: damn, right");
    EXPECT_EQ(row.value("summary").toString(), "Um hello damn, right.");
    EXPECT_EQ(row.value("title").toString(), "Um hello damn, right");
    const QJsonObject meta = parse(row.value("ai_metadata").toString().toUtf8());
    // The lists hold the bare word in lower case: "Um" is listed as "um", and "damn," loses its
    // comma.
    EXPECT_EQ(meta.value("filler_words").toArray(), QJsonArray{"um"});
    EXPECT_EQ(meta.value("swear_words").toArray(), QJsonArray{"damn"});
    const auto vesks = vesksOf(m_recording);
    ASSERT_EQ(vesks.size(), 1u);
    EXPECT_EQ(vesks[0].data.value("audio_key").toString(), m_recording + ".flac");
    // A word past the end of the audio is clipped to it in the units.
    const QJsonObject units = parse(object("vesk_units", vesks[0].data.value("units_file_id").toString(), "bin"));
    EXPECT_NEAR(units.value("units").toArray().last().toObject().value("end").toDouble(), 4.0, 0.01);

    // A null transcript takes the fixture away again, so later recordings would go through
    // recognition.
    ASSERT_EQ(call(nam, "POST", control, R"({"transcript": null})").status, 200);
    EXPECT_TRUE(m_cloud->settings().fixtureTranscript.isEmpty());
}

TEST_F(ProcessingTest, TheRecordingIsNamedAfterItsFirstWordsUnlessItsOwnerNamedIt)
{
    const QString upload = file(QStringLiteral("tone.wav"));
    ASSERT_TRUE(runTool(QStringLiteral("sox"), {"-n", "-r", "16000", "-c", "1", upload, "synth", "1", "sine", "300"}));
    // Spaces the words a tenth of a second apart, each 0.05 long. The longest case has ten words,
    // so its last one ends at 0.95 and stays inside the one-second tone. An empty text gives an
    // empty word list.
    const auto fixtureOf = [](const QString &text) {
        QJsonArray words;
        double at = 0;
        for (const QString &w : text.split(' ', Qt::SkipEmptyParts)) {
            words.append(QJsonObject{{"text", w}, {"start", at}, {"end", at + 0.05}});
            at += 0.1;
        }
        return QJsonDocument(QJsonObject{{"version", 1}, {"words", words}}).toJson();
    };
    struct Case {
        QString words;
        QString titleBefore;
        QString titleAfter;
    };
    // A title that is empty or still "Processing..." is replaced by up to eight of the first
    // words, with a capital at the start and no full stop at the end. The first case has ten words
    // and loses "about things". With no words the title is "Untitled", and any other title stays.
    const Case cases[] = {
        {"well, this is the show where we talk about things", "Processing...", "Well, this is the show where we talk"},
        {"hello there.", "Processing...", "Hello there"},
        {"hello there", "", "Hello there"},
        {"", "Processing...", "Untitled"},
        // Named by its owner while it was processed.
        {"hello there", "Monday interview", "Monday interview"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.titleBefore.toStdString() + " / " + c.words.toStdString());
        m_cloud->settings().fixtureTranscript = fixtureOf(c.words);
        addRecording();
        // addRecording() sets the title to "Processing...", so the case's own title is written
        // over it before the pipeline starts.
        ASSERT_EQ(store().patch("alice", "recordings", m_recording, {{"title", c.titleBefore}}), WriteStatus::Ok);
        ASSERT_EQ(process(upload), 600);
        EXPECT_EQ(recording().value("title").toString(), c.titleAfter);
    }
}

TEST_F(ProcessingTest, FailuresSetTheFailureStatusAndTheError)
{
    const QString upload = file(QStringLiteral("tone.wav"));
    ASSERT_TRUE(runTool(QStringLiteral("sox"), {"-n", "-r", "16000", "-c", "1", upload, "synth", "1", "sine", "300"}));
    const QString garbage = file(QStringLiteral("garbage.wav"));
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The name ends in .wav but the content has no RIFF header, so this goes wrong when the
        // audio is read, not at the check of the extension.
        f.write(QByteArray(5000, 'x'));
    }
    // An empty fixture keeps the recogniser out of these runs, so their outcome doesn't depend on
    // a speech model.
    m_cloud->settings().fixtureTranscript = R"({"version": 1, "words": []})";
    // Each case lists the whole path of statuses, which shows how far the run got before it
    // failed. The bad extension goes from 200 straight to 302, refused before the processing
    // status 300 is set.
    const struct {
        const char *name;
        QString failAt;
        QString file;
        QString ext;
        QList<int> statuses;
        const char *error;
    } cases[] = {
        {"switch at transcoding", "transcoding", upload, "wav", {200, 300, 302}, "Audio processing failed"},
        {"switch at transcribing", "transcribing", upload, "wav", {200, 300, 301, 400, 402}, "Transcription failed"},
        {"switch at packaging", "packaging", upload, "wav", {200, 300, 301, 400, 401, 500, 900}, "Packaging failed"},
        {"unreadable upload", "", garbage, "wav", {200, 300, 302}, "Audio processing failed"},
        {"extension with path characters", "", upload, "../x", {200, 302}, "Unsupported file type"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case; an empty string switches the forced failure off, so the last two
        // cases fail on their input alone.
        m_cloud->settings().processingFailure = c.failAt;
        addRecording();
        const int status = process(c.file, c.ext);
        EXPECT_EQ(status, c.statuses.last());
        EXPECT_EQ(m_statuses, c.statuses);
        EXPECT_TRUE(recording().value("processing_error").toString().startsWith(QLatin1String(c.error)))
            << recording().value("processing_error").toString().toStdString();
        // A failed run leaves nothing half made: there is no vesk, and the row has no transcript
        // key at all, not even a null one. This holds even for the failure at packaging, the
        // latest of them.
        EXPECT_TRUE(vesksOf(m_recording).empty());
        EXPECT_FALSE(recording().contains("transcript_file_id"));
    }

    // The switch is also on the control route.
    QNetworkAccessManager nam;
    const QUrl control = m_cloud->apiUrl().resolved(QUrl(QStringLiteral("/_control/processing")));
    ASSERT_EQ(call(nam, "POST", control, R"({"fail": "transcribing"})").status, 200);
    EXPECT_EQ(m_cloud->settings().processingFailure, "transcribing");
    EXPECT_EQ(call(nam, "POST", control, R"({"fail": "everything"})").status, 400);
    // Clears the switch, so that the run below can reach 600.
    ASSERT_EQ(call(nam, "POST", control, R"({"fail": ""})").status, 200);
    addRecording();
    EXPECT_EQ(process(upload), 600);
}

TEST_F(ProcessingTest, OnlyTheOwnersRecordingIsProcessed)
{
    const QString upload = file(QStringLiteral("tone.wav"));
    ASSERT_TRUE(runTool(QStringLiteral("sox"), {"-n", "-r", "16000", "-c", "1", upload, "synth", "1", "sine", "300"}));
    addRecording(QStringLiteral("alice"));
    // The file and the recording are fine; only the owner is wrong. start() is called directly to
    // see that nothing was begun, and the status stays as the upload left it.
    pipeline().start(QStringLiteral("mallory"), m_recording, upload, QStringLiteral("wav"));
    EXPECT_FALSE(pipeline().isProcessing(m_recording));
    EXPECT_EQ(recording().value("status").toString(), "200");
}

TEST_F(ProcessingTest, RecordingsTrashedForThirtyDaysArePurged)
{
    // Stores a recording and one vesk named after it, "old" and "old-v" for example. A negative
    // daysAgo leaves deleted_at out, which makes a recording that isn't in the trash. A failed
    // ASSERT in here leaves the lambda, not the test.
    auto trashed = [&](const QString &id, int daysAgo) {
        QJsonObject row{{"owner_id", "alice"}, {"title", id}, {"status", "600"}};
        if (daysAgo >= 0)
            row.insert("deleted_at", m_clock.now().addDays(-daysAgo).toString("yyyy-MM-dd HH:mm:ss"));
        ASSERT_EQ(store().put("alice", "recordings", id, row), WriteStatus::Ok);
        ASSERT_EQ(store().put("alice", "vesks", id + "-v", {{"owner_id", "alice"}, {"recording_id", id}}),
                  WriteStatus::Ok);
    };
    trashed("old", 31);
    trashed("recent", 29);
    trashed("kept", -1);
    // The date is in ISO form here, with a T between date and time, where the others have a space;
    // the purge has to understand both. There is no vesk, so bob's stream gets a single change.
    ASSERT_EQ(store().put("bob", "recordings", "bobs-old",
                          {{"owner_id", "bob"}, {"deleted_at", m_clock.now().addDays(-40).toString(Qt::ISODate)}}),
              WriteStatus::Ok);
    // Taken after the rows are stored, so the changes read later are the purge's own.
    const qint64 aliceBefore = store().head("alice");
    const qint64 bobBefore = store().head("bob");

    m_timers.advance(std::chrono::milliseconds(ProcessingPipeline::kPurgeIntervalMs));
    for (const char *gone : {"old", "bobs-old"})
        EXPECT_FALSE(store().row("recordings", gone)) << gone;
    EXPECT_FALSE(store().row("vesks", "old-v"));
    for (const char *kept : {"recent", "kept"}) {
        EXPECT_TRUE(store().row("recordings", kept)) << kept;
        EXPECT_TRUE(store().row("vesks", QString::fromLatin1(kept) + "-v")) << kept;
    }
    // The deletions go out through each owner's stream.
    QStringList deleted;
    for (const Change &c : store().changesAfter("alice", aliceBefore))
        deleted << c.op + ' ' + c.table + ' ' + c.id;
    // The order matters too: the recording goes first, then its vesk.
    EXPECT_EQ(deleted, (QStringList{"DELETE recordings old", "DELETE vesks old-v"}));
    ASSERT_EQ(store().changesAfter("bob", bobBefore).size(), 1u);

    // Two days on, the recent one has had its thirty days too.
    m_timers.advance(48h);
    // It was 29 days in the trash at the start, and the 48 hours alone bring it to 31.
    EXPECT_FALSE(store().row("recordings", "recent"));
    EXPECT_TRUE(store().row("recordings", "kept"));
}

TEST_F(ProcessingTest, ShuttingDownWhileProcessingStopsTheWork)
{
    const QString upload = file(QStringLiteral("long.wav"));
    // Two minutes of stereo at 48 kHz, to give the pipeline enough work that it is still busy when
    // the server goes away.
    ASSERT_TRUE(runTool(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "2", upload, "synth", "120", "sine", "300"}));
    addRecording();
    pipeline().start(QStringLiteral("alice"), m_recording, upload, QStringLiteral("wav"));
    ASSERT_TRUE(pipeline().isProcessing(m_recording));
    QElapsedTimer t;
    t.start();
    // Destroys the server in the middle of the work. The fake clock isn't advanced here, so the
    // shutdown must not wait for a pipeline timer; the limit below is in real time.
    m_cloud.reset();
    EXPECT_LT(t.elapsed(), 10000);
}

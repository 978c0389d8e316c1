// The speech service of the API double: POST /api/speech/synthesize.
#include "cloud/speech_service.h"
#include "cloud_test_support.h"

#include "run_task.h"

#include <QTcpSocket>
#include <QtEndian>

using namespace corvane::cloud;
using namespace corvane::cloud::testing;

namespace {

// Posts texts to the speech route of the API double and checks the sound or the refusal that comes
// back. readWav() walks the chunks of an answer and fills a Wav, whose valid flag must be checked
// before its other fields mean anything. The fixture's synthesize() sends one body with one token,
// and most tests go through it; the last one writes raw HTTP on a socket, because it needs two
// requests on one connection.
struct Wav {
    bool valid = false;
    int format = 0, channels = 0, sampleRate = 0, bits = 0;
    qint64 dataBytes = 0;
};

// The fmt and data chunks of a RIFF/WAVE file.
Wav readWav(const QByteArray &b)
{
    Wav w;
    if (b.size() < 12 || !b.startsWith("RIFF") || b.mid(8, 4) != "WAVE")
        return w;
    qsizetype at = 12;
    bool fmt = false;
    // A chunk starts with eight bytes, four of id and four of little-endian size; with fewer left
    // there is no further chunk.
    while (at + 8 <= b.size()) {
        const QByteArray id = b.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(b.constData() + at + 4);
        const char *body = b.constData() + at + 8;
        if (id == "fmt " && size >= 16) {
            w.format = qFromLittleEndian<quint16>(body);
            w.channels = qFromLittleEndian<quint16>(body + 2);
            w.sampleRate = int(qFromLittleEndian<quint32>(body + 4));
            w.bits = qFromLittleEndian<quint16>(body + 14);
            fmt = true;
        } else if (id == "data") {
            w.dataBytes = size;
            // Valid only if the format came first and the data ends exactly where the body does,
            // so a size left unfilled by a streaming writer or a cut-off answer is caught.
            w.valid = fmt && at + 8 + qsizetype(size) == b.size();
            return w;
        }
        // Chunks are padded to an even length and the size leaves the padding out: a chunk of size
        // 5 takes 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return w;
}

} // namespace

class SpeechServiceTest : public CloudFixture {
protected:
    Answer synthesize(const QByteArray &body, const QByteArray &token)
    {
        return call(m_nam, "POST", api(QStringLiteral("/api/speech/synthesize")), body, token);
    }
    QByteArray json(const QJsonObject &o) { return QJsonDocument(o).toJson(); }
};

TEST_F(SpeechServiceTest, AnswersTheSpokenTextAsWav)
{
    const QByteArray token = tokenFor(QStringLiteral("alice"));
    const Answer plain = synthesize(json({{"text", "Welcome back to the show."}}), token);
    ASSERT_EQ(plain.status, 200) << plain.body.toStdString();
    const Wav wav = readWav(plain.body);
    ASSERT_TRUE(wav.valid);
    // Format 1 is plain PCM.
    EXPECT_EQ(wav.format, 1);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.bits, 16);
    EXPECT_EQ(wav.sampleRate, 22050);
    // One mono sample of 16 bits takes two bytes, so 44100 bytes at 22050 Hz are one second. The
    // bounds are wide because only a plausible length is wanted.
    const double seconds = double(wav.dataBytes) / 2 / wav.sampleRate;
    EXPECT_GT(seconds, 0.8);
    EXPECT_LT(seconds, 5.0);

    // At the asked rate, for a speaker, the same length of speech.
    const Answer resampled = synthesize(
        json({{"text", "Welcome back to the show."}, {"speaker", "0a1b2c3d-0000-4000-8000-00000000aaaa"},
              {"sample_rate", 48000}}),
        token);
    ASSERT_EQ(resampled.status, 200);
    const Wav wav48 = readWav(resampled.body);
    ASSERT_TRUE(wav48.valid);
    EXPECT_EQ(wav48.sampleRate, 48000);
    EXPECT_GT(double(wav48.dataBytes) / 2 / 48000, 0.8);

    // Text that looks like an option is spoken, not obeyed.
    const Answer option = synthesize(json({{"text", "--version"}}), token);
    ASSERT_EQ(option.status, 200);
    // A version text printed by the speech tool would not parse as a WAV.
    EXPECT_TRUE(readWav(option.body).valid);
}

TEST_F(SpeechServiceTest, SpeakersKeepTheirVoice)
{
    EXPECT_EQ(SpeechService::voiceFor({}), "en-us");
    // Spaces around the name must not change the voice.
    EXPECT_EQ(SpeechService::voiceFor("Ada"), SpeechService::voiceFor(" Ada "));
    QSet<QString> voices;
    for (const char *s : {"Ada", "Grace", "Alan", "Edsger", "Barbara", "Ken"})
        voices.insert(SpeechService::voiceFor(QString::fromLatin1(s)));
    // Two different voices among the six names are enough, since speakers may share one.
    EXPECT_GT(voices.size(), 1) << "different speakers get different voices";
}

TEST_F(SpeechServiceTest, RefusesCallersWithoutAValidToken)
{
    const QByteArray body = json({{"text", "hello"}});
    // The expired token ran out 60 seconds ago. The last one has the right audience and ten
    // minutes left, so its signature is the one thing that can get it refused.
    const struct {
        const char *name;
        QByteArray token;
    } cases[] = {
        {"no token", {}},
        {"unknown token", "not-a-token"},
        {"expired token", tokenFor(QStringLiteral("alice"), -60)},
        {"token signed with another key",
         TokenSigner("another-key").sign({{"sub", "alice"}, {"aud", m_cloud->settings().audience},
                                          {"exp", QDateTime::currentSecsSinceEpoch() + 600}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(synthesize(body, c.token).status, 401);
    }
}

TEST_F(SpeechServiceTest, RefusesBadBodies)
{
    const QByteArray token = tokenFor(QStringLiteral("alice"));
    // The empty text is made of spaces, so it has to be trimmed before the check. The long one is
    // a single character over the limit of 5000.
    const struct {
        const char *name;
        QByteArray body;
    } cases[] = {
        {"not JSON", "text=hello"},
        {"a JSON array", "[\"hello\"]"},
        {"no text", R"({"speaker": "Ada"})"},
        {"text not a string", R"({"text": 5})"},
        {"empty text", R"({"text": "   "})"},
        {"text over 5000 characters", json({{"text", QString(5001, QChar(u'a'))}})},
        {"speaker not a string", R"({"text": "hi", "speaker": 3})"},
        {"sample rate a string", R"({"text": "hi", "sample_rate": "48000"})"},
        {"sample rate with a fraction", R"({"text": "hi", "sample_rate": 22050.5})"},
        {"sample rate too low", R"({"text": "hi", "sample_rate": 100})"},
        {"sample rate too high", R"({"text": "hi", "sample_rate": 1000000})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = synthesize(c.body, token);
        EXPECT_EQ(a.status, 400);
        EXPECT_TRUE(a.json().contains("error"));
    }
}

TEST_F(SpeechServiceTest, PipelinedRequestsAreNeverAnsweredOutOfOrder)
{
    // A slow answer (synthesis) with a fast one (a refusal) pipelined behind it
    // on one connection: the first answer comes first and closes the
    // connection; the second request is left for the client to send again.
    const QByteArray token = tokenFor(QStringLiteral("alice"));
    // Built by hand so that two requests can go out in one write; the Content-Length tells the
    // server where the first ends and the second begins.
    auto request = [&](const QByteArray &body) {
        return "POST /api/speech/synthesize HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
               "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
               body;
    };
    QTcpSocket s;
    QByteArray answer;
    // An answer may arrive in several pieces, so they are collected until the connection closes.
    QObject::connect(&s, &QTcpSocket::readyRead, [&] { answer += s.readAll(); });
    s.connectToHost(QHostAddress::LocalHost, quint16(m_cloud->boundPorts().api));
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }));
    // The second request has an empty text, which is refused without any synthesis and so would be
    // ready first.
    s.write(request(json({{"text", "The first answer comes first."}})) + request(json({{"text", ""}})));
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; },
                                            std::chrono::seconds(60)));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(60).constData();
    EXPECT_TRUE(answer.contains("Connection: close"));
    // One status line in everything received means the second request got no answer at all.
    EXPECT_EQ(answer.count("HTTP/1.1 "), 1);
}

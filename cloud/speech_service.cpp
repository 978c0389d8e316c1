/*
 * Answers a POST of text with a WAV file spoken by espeak-ng. The route handler checks the token
 * and the JSON on the calling thread, then hands copies of the values to a private thread pool,
 * where espeak-ng writes a file that is decoded, mixed to mono, resampled if asked and packed as
 * WAV again. A future watcher brings the result back to the service's own thread, which writes the
 * answer straight to the socket, since the request no longer exists by then. A client that has
 * gone by that time gets nothing, but its synthesis still runs to the end.
 */
#include "cloud/speech_service.h"

#include "cloud/http_service.h"

#include "engine/model/audio.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace corvane::cloud {

namespace {

using Method = QHttpServerRequest::Method;

const QString kPath = QStringLiteral("/api/speech/synthesize");

// Appends the low `bytes` bytes of `value`, lowest first, as RIFF fields need: 0x1234 in 2 bytes
// becomes 0x34, 0x12.
void appendLe(QByteArray &out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// A RIFF/WAVE file of 16-bit mono PCM.
QByteArray wavFile(const std::vector<float> &samples, int sampleRate)
{
    // Two bytes a sample. 1000 samples give 2000 data bytes behind a 44-byte header, 2044 in all.
    const quint32 dataBytes = quint32(samples.size() * 2);
    QByteArray out;
    out.reserve(int(44 + dataBytes));
    out.append("RIFF");
    // The RIFF size leaves out the 8 bytes of the tag and of the size itself, so it is 44 - 8 = 36
    // plus the data: 2036 for 1000 samples.
    appendLe(out, 36 + dataBytes, 4);
    out.append("WAVEfmt ");
    appendLe(out, 16, 4);
    appendLe(out, 1, 2); // PCM
    appendLe(out, 1, 2); // mono
    appendLe(out, quint32(sampleRate), 4);
    // Bytes per second, then bytes per frame, then bits per sample. All three follow from 16-bit
    // mono and must change together if the format does.
    appendLe(out, quint32(sampleRate) * 2, 4);
    appendLe(out, 2, 2);
    appendLe(out, 16, 2);
    out.append("data");
    appendLe(out, dataBytes, 4);
    // Clamping comes before the scaling because resampling can overshoot ±1, and a value beyond
    // the 16-bit range would wrap into a loud click. -1.0 becomes -32767, so both sides scale
    // alike.
    for (float s : samples)
        appendLe(out, quint32(quint16(qint16(std::lrint(std::clamp(s, -1.0f, 1.0f) * 32767.0f)))), 2);
    return out;
}

// The answer written once synthesis is done (the request itself is gone by then).
// Writes an answer made after its request's handler returned. Requests
// pipelined behind it were not answered (they would have gone out first), so
// the connection closes after it and the client sends them again.
void writeLater(QTcpSocket *socket, const HttpReply &reply)
{
    // The reason phrase knows two cases, 200 and everything else as a server error, so another
    // status needs its own phrase here.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) +
                      (reply.status == 200 ? " OK" : " Internal Server Error") + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head);
    socket->write(reply.body);
    // Closes only after the bytes queued by the two writes have gone out; an abort here would cut
    // the audio short.
    socket->disconnectFromHost();
}

// Carries the worker's outcome back through the future. `error` decides between the 200 and the
// 500 answer.
struct Synthesis {
    QByteArray wav;
    QString error;
};

} // namespace

SpeechService::SpeechService(Authenticator auth, QObject *parent) : QObject(parent), m_auth(std::move(auth))
{
    // A synthesis blocks its thread while espeak-ng runs, so at most two run at once and further
    // requests wait in the pool's queue.
    m_pool.setMaxThreadCount(2);
}

SpeechService::~SpeechService()
{
    // Blocks until the syntheses already handed to the pool have ended, which can take as long as
    // their timeouts.
    m_pool.waitForDone();
}

// Picks the voice from a hash of the trimmed name, so nothing has to be stored and the choice
// survives restarts. Different speakers can share a voice.
QString SpeechService::voiceFor(const QString &speaker)
{
    static const QStringList variants = {QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3"),
                                         QStringLiteral("m4"), QStringLiteral("m5"), QStringLiteral("m6"),
                                         QStringLiteral("m7"), QStringLiteral("f1"), QStringLiteral("f2"),
                                         QStringLiteral("f3"), QStringLiteral("f4"), QStringLiteral("f5")};
    const QString key = speaker.trimmed();
    if (key.isEmpty())
        return QStringLiteral("en-us");
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
    // The first digest byte modulo the 12 variants: 200 % 12 = 8 gives "f2". The quint8 cast keeps
    // the index from going negative. Adding, removing or reordering variants gives existing
    // speakers other voices.
    return QStringLiteral("en-us+") + variants[int(quint8(digest[0])) % variants.size()];
}

QByteArray SpeechService::synthesize(const QString &text, const QString &voice, int sampleRate, QString *error)
{
    auto failed = [&](const QString &why) {
        if (error)
            *error = why;
        return QByteArray();
    };
    // Declared before the process and the decoder, so the folder is removed after both are gone,
    // on every way out.
    QTemporaryDir dir;
    if (!dir.isValid())
        return failed(QStringLiteral("no temporary folder"));
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    // The text goes through standard input, never the command line, so
    // nothing in it can be taken for an option.
    QProcess espeak;
    espeak.setProgram(QStringLiteral("espeak-ng"));
    // `-b 1` declares the input as UTF-8, matching the toUtf8() below, and `-w` sends the sound to
    // the file instead of the audio device.
    espeak.setArguments({QStringLiteral("-v"), voice, QStringLiteral("-b"), QStringLiteral("1"),
                         QStringLiteral("-w"), wav, QStringLiteral("--stdin")});
    espeak.start();
    if (!espeak.waitForStarted())
        return failed(QStringLiteral("espeak-ng could not be started"));
    espeak.write(text.toUtf8());
    // espeak-ng reads its input up to the end of file; with the channel left open it would wait
    // for more text until the timeout.
    espeak.closeWriteChannel();
    if (!espeak.waitForFinished(kSynthesisTimeoutMs)) {
        espeak.kill();
        // Waits for the killed process to be gone before its QProcess and folder are destroyed.
        espeak.waitForFinished();
        return failed(QStringLiteral("espeak-ng did not finish"));
    }
    if (espeak.exitStatus() != QProcess::NormalExit || espeak.exitCode() != 0)
        return failed(QStringLiteral("espeak-ng failed: ") + QString::fromUtf8(espeak.readAllStandardError()).trimmed());

    try {
        auto decoder = engine::model::AudioDecoder::open(QFile::encodeName(wav).toStdString());
        const int channels = decoder->channels();
        const int rate = decoder->sampleRate();
        std::vector<float> mono;
        std::vector<float> block(size_t(4096 * channels));
        // `read` counts in frames, not floats: `block` holds 4096 frames of `channels` interleaved
        // samples, and 0 ends the loop.
        while (const size_t got = decoder->read(block.data(), 4096))
            for (size_t i = 0; i < got; ++i) {
                float sum = 0;
                for (int c = 0; c < channels; ++c)
                    sum += block[i * size_t(channels) + size_t(c)];
                // Averages the channels rather than adding them up, so the mix stays within the
                // range of its inputs.
                mono.push_back(sum / float(channels));
            }
        if (sampleRate <= 0 || sampleRate == rate)
            return wavFile(mono, rate);
        const double ratio = double(sampleRate) / rate;
        // Room for the rounded-up result plus 16 spare frames: 1000 frames from 22050 to 44100 Hz
        // have ratio 2 and get 2016. The unused tail is cut off below by `output_frames_gen`; left
        // in, it would be heard as silence.
        std::vector<float> out(size_t(std::ceil(double(mono.size()) * ratio)) + 16);
        SRC_DATA d{};
        d.data_in = mono.data();
        d.input_frames = long(mono.size());
        d.data_out = out.data();
        d.output_frames = long(out.size());
        d.src_ratio = ratio;
        d.end_of_input = 1;
        if (const int e = src_simple(&d, SRC_SINC_MEDIUM_QUALITY, 1))
            return failed(QString::fromUtf8(src_strerror(e)));
        out.resize(size_t(d.output_frames_gen));
        return wavFile(out, sampleRate);
    } catch (const std::exception &e) {
        return failed(QStringLiteral("cannot read the synthesised audio: ") + QString::fromUtf8(e.what()));
    }
}

void SpeechService::install(HttpService &api)
{
    api.streamRoute(Method::Post, kPath, [this](const QHttpServerRequest &r, QTcpSocket *socket) {
        if (!m_auth(r))
            return HttpService::writeReply(r, socket, HttpReply::error(401, QStringLiteral("invalid token")));
        auto bad = [&](const QString &why) { HttpService::writeReply(r, socket, HttpReply::error(400, why)); };
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(r.body(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !doc.isObject())
            return bad(QStringLiteral("expected a JSON object"));
        const QJsonObject body = doc.object();
        const QJsonValue text = body.value(QLatin1String("text"));
        if (!text.isString() || text.toString().trimmed().isEmpty())
            return bad(QStringLiteral("text is required"));
        // Counts code points, as the limit is defined; QString::size() would count an emoji
        // outside the basic plane as two.
        if (text.toString().toUcs4().size() > kMaxTextLength)
            return bad(QStringLiteral("text is longer than %1 characters").arg(kMaxTextLength));
        const QJsonValue speaker = body.value(QLatin1String("speaker"));
        if (!speaker.isUndefined() && !speaker.isNull() && !speaker.isString())
            return bad(QStringLiteral("speaker is a text"));
        const QJsonValue rate = body.value(QLatin1String("sample_rate"));
        int sampleRate = 0;
        if (!rate.isUndefined() && !rate.isNull()) {
            // Comparing with floor() refuses fractions such as 22050.5. An absent or null rate
            // skips this and leaves 0, which keeps espeak-ng's own rate.
            const double value = rate.toDouble(-1);
            if (!rate.isDouble() || value != std::floor(value) || value < kMinSampleRate || value > kMaxSampleRate)
                return bad(QStringLiteral("sample_rate is a whole number from %1 to %2")
                               .arg(kMinSampleRate)
                               .arg(kMaxSampleRate));
            sampleRate = int(value);
        }

        auto *watcher = new QFutureWatcher<Synthesis>(this);
        QPointer<QTcpSocket> client(socket);
        // Connected before setFuture, so a synthesis that ends at once is not missed. The QPointer
        // turns null if the socket is destroyed meanwhile.
        connect(watcher, &QFutureWatcherBase::finished, this, [watcher, client] {
            watcher->deleteLater();
            if (!client)
                return;
            const Synthesis s = watcher->result();
            if (s.error.isEmpty()) {
                HttpReply reply;
                reply.body = s.wav;
                reply.contentType = "audio/wav";
                writeLater(client, reply);
            } else {
                // The detail goes to the log, while the client gets a general message.
                qWarning("corvane-cloud: speech synthesis failed: %s", qPrintable(s.error));
                writeLater(client, HttpReply::error(500, QStringLiteral("speech synthesis failed")));
            }
        });
        // The lambda owns copies of the text and voice and calls a static method, so the worker
        // touches neither the request, the socket nor the service.
        watcher->setFuture(QtConcurrent::run(&m_pool, [t = text.toString(), voice = voiceFor(speaker.toString()),
                                                       sampleRate] {
            Synthesis s;
            s.wav = synthesize(t, voice, sampleRate, &s.error);
            return s;
        }));
    });
}

} // namespace corvane::cloud

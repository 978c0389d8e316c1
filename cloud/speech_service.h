#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>

class QHttpServerRequest;

namespace corvane::cloud {

class HttpService;

// The speech service of the API: `POST /api/speech/synthesize` answers the
// text spoken by espeak-ng as a WAV file (docs/speech-service.md).
// Synthesis runs on a worker thread; the answer is written when it is done.
class SpeechService : public QObject {
    Q_OBJECT
public:
    using Authenticator = std::function<std::optional<QJsonObject>(const QHttpServerRequest &)>;

    static constexpr int kMaxTextLength = 5000; // characters (code points)
    static constexpr int kMinSampleRate = 8000;
    static constexpr int kMaxSampleRate = 96000;
    static constexpr int kSynthesisTimeoutMs = 120000;

    explicit SpeechService(Authenticator auth, QObject *parent = nullptr);
    ~SpeechService() override;

    void install(HttpService &api);

    // The espeak-ng voice for a speaker id or label: the same speaker always
    // gets the same voice; none gets the default voice.
    static QString voiceFor(const QString &speaker);
    // Speaks `text` with espeak-ng and answers a 16-bit mono WAV at
    // `sampleRate` (0: espeak-ng's own rate). Empty with `error` set on failure.
    static QByteArray synthesize(const QString &text, const QString &voice, int sampleRate, QString *error);

private:
    Authenticator m_auth;
    QThreadPool m_pool;
};

} // namespace corvane::cloud

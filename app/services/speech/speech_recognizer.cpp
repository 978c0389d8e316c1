#include "app/services/speech/speech_recognizer.h"

#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"
#include "platform/speech/speech_recognition.h"

#include <QVariantMap>

namespace corvane {

namespace {

// The recogniser of the platform service, reached over its channel.
class ChannelSpeechRecognizer final : public SpeechRecognizer {
public:
    QCoro::Task<bool> initialize(ErrorHandler onError, StatusHandler onStatus) override
    {
        m_onError = std::move(onError);
        m_onStatus = std::move(onStatus);
        try {
            const QVariant answer =
                co_await platform::ChannelRegistry::instance().invoke(platform::channels::speechRecognition,
                                                                      QStringLiteral("initialize"));
            const bool available = answer.toBool();
            m_lastError = available ? QString() : platform::SpeechRecognition::unavailableReason();
            co_return available;
        } catch (const platform::ChannelError &e) {
            m_lastError = e.message();
            throw;
        }
    }

    QString lastErrorMessage() const override { return m_lastError; }

    QCoro::Task<void> listen(ResultHandler) override
    {
        const QVariantMap options{{QStringLiteral("partialResults"), true},
                                  {QStringLiteral("listenMode"), QStringLiteral("dictation")},
                                  {QStringLiteral("onDevice"), false},
                                  {QStringLiteral("autoPunctuation"), false},
                                  {QStringLiteral("enableHapticFeedback"), false}};
        co_await platform::ChannelRegistry::instance().invoke(platform::channels::speechRecognition,
                                                              QStringLiteral("listen"), options);
    }

    QCoro::Task<void> stop() override
    {
        co_await platform::ChannelRegistry::instance().invoke(platform::channels::speechRecognition,
                                                              QStringLiteral("stop"));
    }

    void cancel() override
    {
        try {
            platform::ChannelRegistry::instance().invokeNow(platform::channels::speechRecognition,
                                                            QStringLiteral("cancel"));
        } catch (const std::exception &) {
            // Nothing was listening.
        }
    }

private:
    ErrorHandler m_onError;
    StatusHandler m_onStatus;
    QString m_lastError;
};

SpeechRecognizer *&overrideSlot()
{
    static SpeechRecognizer *slot = nullptr;
    return slot;
}

} // namespace

SpeechRecognizer &SpeechRecognizer::instance()
{
    if (SpeechRecognizer *replaced = overrideSlot())
        return *replaced;
    static ChannelSpeechRecognizer platformRecognizer;
    return platformRecognizer;
}

void SpeechRecognizer::setInstanceForTesting(SpeechRecognizer *recognizer) { overrideSlot() = recognizer; }

} // namespace corvane

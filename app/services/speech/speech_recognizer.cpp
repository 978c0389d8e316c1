/*
 * Forwards dictation calls to the platform's speech service as named methods on one channel,
 * keeping the last error for callers to read. Starting, listening and stopping are awaited, while
 * cancelling is a direct call. Callers reach the recogniser through instance(), which prefers a
 * replacement when one is set.
 */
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
    // Answers false when the service is merely unavailable, but rethrows when the channel call
    // fails with a ChannelError; lastErrorMessage() then holds the reason in both cases.
    QCoro::Task<bool> initialize(ErrorHandler onError, StatusHandler onStatus) override
    {
        m_onError = std::move(onError);
        m_onStatus = std::move(onStatus);
        try {
            auto asking = platform::ChannelRegistry::instance().invoke(platform::channels::speechRecognition,
                                                                       QString::fromLatin1("initialize"));
            const QVariant answer = co_await std::move(asking);
            // An invalid QVariant converts to false, so an empty answer counts as unavailable.
            const bool available = answer.toBool();
            // Success clears the message left by an earlier failed attempt.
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
        const QVariantMap options{{QString::fromLatin1("partialResults"), true},
                                  {QString::fromLatin1("listenMode"), QString::fromLatin1("dictation")},
                                  {QString::fromLatin1("onDevice"), false},
                                  {QString::fromLatin1("autoPunctuation"), false},
                                  {QString::fromLatin1("enableHapticFeedback"), false}};
        auto listening = platform::ChannelRegistry::instance().invoke(platform::channels::speechRecognition,
                                                                      QString::fromLatin1("listen"), options);
        co_await std::move(listening);
    }

    QCoro::Task<void> stop() override
    {
        auto stopping = platform::ChannelRegistry::instance().invoke(platform::channels::speechRecognition,
                                                                     QString::fromLatin1("stop"));
        co_await std::move(stopping);
    }

    // Not a coroutine, so there is nothing to await; a std::exception ends here and does not reach
    // the caller.
    void cancel() override
    {
        try {
            platform::ChannelRegistry::instance().invokeNow(platform::channels::speechRecognition,
                                                            QString::fromLatin1("cancel"));
        } catch (const std::exception &) {
            // Nothing was listening.
        }
    }

private:
    ErrorHandler m_onError;
    StatusHandler m_onStatus;
    QString m_lastError;
};

SpeechRecognizer *&speechOverrideSlot()
{
    static SpeechRecognizer *slot = nullptr;
    return slot;
}

} // namespace

SpeechRecognizer &SpeechRecognizer::instance()
{
    if (SpeechRecognizer *replaced = speechOverrideSlot())
        return *replaced;
    // Built on the first call that finds no replacement, then kept: removing a replacement brings
    // back this same object with its state.
    static ChannelSpeechRecognizer platformRecognizer;
    return platformRecognizer;
}

// Takes no ownership, so the replacement must outlive its use or be reset with null first.
void SpeechRecognizer::setInstanceForTesting(SpeechRecognizer *recognizer) { speechOverrideSlot() = recognizer; }

} // namespace corvane

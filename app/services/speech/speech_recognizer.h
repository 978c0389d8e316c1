#pragma once

// Dictation through the platform's speech recognition service. On this
// platform the service reports itself unavailable, so initialisation answers
// false with the service's reason as the last error.

#include "app/app_export.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace corvane {

struct SpeechRecognitionResult {
    QString recognizedWords;
    bool finalResult = false;
};

class CORVANE_APP_EXPORT SpeechRecognizer {
public:
    using ErrorHandler = std::function<void(const QString &message)>;
    // "listening", "notListening", "done".
    using StatusHandler = std::function<void(const QString &status)>;
    using ResultHandler = std::function<void(const SpeechRecognitionResult &result)>;

    virtual ~SpeechRecognizer() = default;

    // Whether recognition can be used; fails when the service fails.
    virtual QCoro::Task<bool> initialize(ErrorHandler onError, StatusHandler onStatus) = 0;
    // The message of the last error the recogniser saw (empty when none).
    virtual QString lastErrorMessage() const = 0;
    // Starts listening with partial results, in continuous dictation, without
    // a pause or total limit; fails when it cannot start.
    virtual QCoro::Task<void> listen(ResultHandler onResult) = 0;
    virtual QCoro::Task<void> stop() = 0;
    virtual void cancel() = 0;

    // The process-wide recogniser, over the platform service.
    static SpeechRecognizer &instance();
    // Replaces the process-wide recogniser (none: the platform one again).
    static void setInstanceForTesting(SpeechRecognizer *recognizer);
};

} // namespace corvane

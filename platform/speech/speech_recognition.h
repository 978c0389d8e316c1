#pragma once

#include <QString>

namespace corvane::platform {

// Dictation. No recogniser exists on this platform, so it always reports
// itself unavailable and never starts.
class SpeechRecognition {
public:
    static bool isAvailable() { return false; }
    static QString unavailableReason() { return QStringLiteral("Speech recognition is not available on this system."); }
};

} // namespace corvane::platform

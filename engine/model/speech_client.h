#pragma once

// The speech service client: POST <apiBaseUrl>/api/speech/synthesize with a
// bearer token and {"text", "speaker", "sample_rate"}; the answer is a WAV.
// Plain HTTP/1.1 over a socket (the service runs on this machine or inside
// the local network); an https URL is refused with a clear text.

#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace corvane::engine::model {

struct SpeechRequest {
    std::string apiBaseUrl;
    std::string token;
    std::string text;
    std::optional<std::string> speaker;
    std::optional<int> sampleRate;
};

struct SpeechAnswer {
    int status = 0;
    std::string contentType;
    std::string body;
};

// Sends one request; `cancelled` is polled while waiting and ends the call
// with ModelError "TTS_CANCELLED: ...". Network failures throw ModelError.
SpeechAnswer postSynthesize(const SpeechRequest &request, const std::function<bool()> &cancelled,
                            int timeoutMs = 60000);

} // namespace corvane::engine::model

#pragma once

#include <QString>

#include <atomic>
#include <vector>

namespace corvane::cloud {

struct RecognizedWord {
    QString text;
    double start = 0; // seconds
    double end = 0;
};

// Recognises English speech with pocketsphinx. `rawPath` holds 16 kHz mono
// signed 16-bit little-endian samples, dithered (exact digital silence
// upsets the recogniser's voice detector); `modelDir` is the folder of the
// pocketsphinx-en-us model (acoustic model "en-us", "en-us.lm.bin",
// "cmudict-en-us.dict"). Words come in time order without silences, noises
// or pronunciation variants. Throws std::runtime_error with a readable
// reason; raising `cancelled` stops it with an error.
std::vector<RecognizedWord> recognizeSpeech(const QString &rawPath, const QString &modelDir,
                                            const std::atomic<bool> &cancelled);

// The sample rate recognizeSpeech expects.
inline constexpr int kRecognitionSampleRate = 16000;

} // namespace corvane::cloud

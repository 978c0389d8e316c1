#pragma once

// True peak after ITU-R BS.1770 (the signal oversampled four times) for the
// export: a look-ahead limiter that keeps the oversampled peak of 48 kHz
// stereo under a ceiling, and the loudness and true peak of a written file as
// a player decodes it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::engine::model {

// Streams interleaved stereo through a gain that never lets the signal's
// oversampled peak rise above `ceiling` (linear). The gain falls ahead of a
// peak over the look-ahead (2 ms) and recovers over about 50 ms. Output lags
// input; `flush` returns the rest, so as many frames come out as went in.
class TruePeakLimiter {
public:
    explicit TruePeakLimiter(double ceiling);
    ~TruePeakLimiter();
    // Takes `frames` frames; appends the frames that are ready to `out`.
    void process(const float *stereo, size_t frames, std::vector<float> &out);
    // Appends the frames still held back.
    void flush(std::vector<float> &out);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The oversampled peak (linear) of interleaved stereo at any rate, with the
// same interpolator as the limiter; for tests and checks.
double truePeakOf(const float *stereo, size_t frames);

struct DeliveredLevels {
    int sampleRate = 0;
    int64_t frames = 0;
    double integratedLufs = 0; // -inf when nothing passes the gates
    double truePeakDb = 0;     // dBTP, the highest of the channels
};

// Decodes a written WAV or MP3 file and measures its integrated loudness
// (EBU R128) and true peak (libebur128). Throws ModelError when the file
// cannot be read.
DeliveredLevels measureDelivered(const std::string &path);

} // namespace corvane::engine::model

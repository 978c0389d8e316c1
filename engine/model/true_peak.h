#pragma once

// Loudness and true peak after ITU-R BS.1770 / EBU R128 for the export: the
// integrated-loudness meter, the true peak (the signal oversampled four
// times), a look-ahead limiter that keeps the oversampled peak of 48 kHz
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

// Integrated loudness of interleaved audio at `rate`: K-weighting (a high
// shelf and a high-pass), mean squares over 400 ms blocks every 100 ms, the
// absolute gate at -70 LUFS and the relative gate 10 LU below the mean. Every
// channel weighs 1 (front left, right and centre); the measure is
// libebur128's for such layouts.
class LoudnessMeter {
public:
    LoudnessMeter(int rate, int channels);
    // Adds frames and answers their sample peak.
    float add(const float *samples, size_t frames);
    // LUFS; -inf when no block passes the gates.
    double loudness() const;

private:
    struct KWeighting {
        double s1 = 0, s2 = 0, t1 = 0, t2 = 0;
    };
    double m_b0, m_b1, m_b2, m_a1, m_a2, m_c1, m_c2;
    int m_channels;
    int m_subBlock; // frames in 100 ms
    std::vector<KWeighting> m_filters;
    double m_sum = 0;
    int m_count = 0;
    std::vector<double> m_sub; // mean square of every 100 ms
};

// The true peak of interleaved audio given in blocks of any size: the same
// value as truePeakOf over all of it at once. Between samples it
// interpolates only where the samples around could reach the peak found so
// far.
class TruePeakMeter {
public:
    explicit TruePeakMeter(int channels);
    void add(const float *samples, size_t frames);
    // Linear; ends the measure (the stream's end is padded with silence).
    double finish();

private:
    void scan(std::vector<float> &line);
    int m_channels;
    std::vector<std::vector<float>> m_lines; // per channel: samples whose points are still to be measured
    double m_peak = 0;
    bool m_finished = false;
};

struct DeliveredLevels {
    int sampleRate = 0;
    int64_t frames = 0;
    double integratedLufs = 0; // -inf when nothing passes the gates
    double truePeakDb = 0;     // dBTP, the highest of the channels
};

// Decodes a written WAV or MP3 file and measures its integrated loudness
// and true peak with the meters above. Throws ModelError when the file
// cannot be read.
DeliveredLevels measureDelivered(const std::string &path);

} // namespace corvane::engine::model

#include "engine/model/true_peak.h"

#include "engine/model/errors.h"
#include "engine/model/export_render.h"

#include <ebur128.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace corvane::engine::model {

namespace {

// Four-times oversampling: the three points between two samples, each a
// 16-tap windowed sinc over the samples around them (the fourth point is the
// sample itself).
constexpr int kTpTaps = 16;
constexpr int kTpBefore = kTpTaps / 2 - 1; // samples before the left neighbour's successor
constexpr int kTpAfter = kTpTaps / 2;      // samples after it: the detector's delay

struct TpInterpolator {
    std::array<std::array<float, kTpTaps>, 3> phase{};
    TpInterpolator()
    {
        const double beta = 6.0, half = kTpTaps / 2.0 + 0.5;
        auto bessel0 = [](double x) {
            double sum = 1, term = 1;
            for (int k = 1; k < 30; ++k) {
                term *= (x / (2 * k)) * (x / (2 * k));
                sum += term;
            }
            return sum;
        };
        for (int p = 1; p <= 3; ++p) {
            double total = 0;
            std::array<double, kTpTaps> c{};
            for (int i = 0; i < kTpTaps; ++i) {
                const double d = double(kTpBefore - i) + p / 4.0; // distance from tap to the point
                const double sinc = std::sin(M_PI * d) / (M_PI * d);
                const double r = d / half;
                const double window = bessel0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / bessel0(beta);
                c[size_t(i)] = sinc * window;
                total += c[size_t(i)];
            }
            float sum = 0;
            for (int i = 0; i < kTpTaps; ++i) {
                phase[size_t(p - 1)][size_t(i)] = float(c[size_t(i)] / total);
                sum += std::fabs(phase[size_t(p - 1)][size_t(i)]);
            }
            bound = std::max(bound, sum);
        }
    }
    // The points between window[kTpBefore] and its successor when they could
    // reach `floor`; otherwise 0.
    float betweenAbove(const float *window, float floor) const
    {
        float largest = 0;
        for (int i = 0; i < kTpTaps; ++i)
            largest = std::max(largest, std::fabs(window[i]));
        return largest * bound > floor ? between(window) : 0.f;
    }
    // The most any point can exceed the largest sample it is made from.
    float bound = 0;
    // The largest magnitude of the three points after window[kTpBefore].
    float between(const float *window) const
    {
        float best = 0;
        for (const auto &c : phase) {
            float v = 0;
            for (int i = 0; i < kTpTaps; ++i)
                v += c[size_t(i)] * window[i];
            best = std::max(best, std::fabs(v));
        }
        return best;
    }
};

const TpInterpolator &tpInterpolator()
{
    static const TpInterpolator i;
    return i;
}

// Past samples of one channel kept twice over, so the last kTpTaps are always
// one contiguous run.
struct TpHistory {
    static constexpr size_t kSize = 256;
    std::array<float, 2 * kSize> v{};
    void put(int64_t index, float x)
    {
        const size_t at = size_t(index) & (kSize - 1);
        v[at] = x;
        v[at + kSize] = x;
    }
    float at(int64_t index) const { return v[size_t(index) & (kSize - 1)]; }
    // kTpTaps samples starting at `first`.
    const float *run(int64_t first) const { return v.data() + (size_t(first) & (kSize - 1)); }
};

} // namespace

struct TruePeakLimiter::Impl {
    static constexpr int kLookAhead = kRenderRate / 500; // 2 ms: the gain's fall before a peak
    // The gain holds its lowest this many samples on either side of a peak:
    // the interpolator reads that far, so a point's neighbours are lowered
    // as much as the point.
    static constexpr int kGuard = kTpAfter;
    static constexpr int kHold = kLookAhead + 2 * kGuard;
    static constexpr size_t kRing = 256; // powers of two above kHold
    const TpInterpolator &interp = tpInterpolator();
    float ceiling;
    float release = float(1.0 - std::exp(-1.0 / (0.05 * kRenderRate)));
    TpHistory left, right;
    int64_t received = 0; // frames taken in, padding included
    int64_t real = 0;     // frames given by the caller
    int64_t produced = 0;
    float previousBetween = 0;
    // Sliding minimum of the required gain over kHold samples (indices and
    // values in increasing order), and the running mean of that minimum over
    // the look-ahead.
    std::array<int64_t, kRing> minIndex{};
    std::array<float, kRing> minValue{};
    size_t minHead = 0, minCount = 0;
    std::array<float, kRing> held{};
    double heldSum = kLookAhead;
    float gain = 1;

    explicit Impl(double c) : ceiling(float(c)) { held.fill(1.f); }

    void pushMin(int64_t index, float value)
    {
        while (minCount > 0 && minValue[(minHead + minCount - 1) & (kRing - 1)] >= value)
            --minCount;
        const size_t slot = (minHead + minCount) & (kRing - 1);
        minIndex[slot] = index;
        minValue[slot] = value;
        ++minCount;
        while (minIndex[minHead] <= index - kHold) {
            minHead = (minHead + 1) & (kRing - 1);
            --minCount;
        }
    }

    void push(float l, float r, std::vector<float> &out)
    {
        const int64_t m = received++;
        left.put(m, l);
        right.put(m, r);
        // The points between sample n and n + 1 are known once n + kTpAfter is in.
        const int64_t n = m - kTpAfter;
        if (n < 0)
            return;
        // Before the first frame the history holds silence.
        const int64_t first = n - kTpBefore;
        const float between = std::max(interp.betweenAbove(left.run(first), ceiling),
                                       interp.betweenAbove(right.run(first), ceiling));
        const float sample = std::max(std::fabs(left.at(n)), std::fabs(right.at(n)));
        const float peak = std::max({sample, between, previousBetween});
        previousBetween = between;
        const float required = peak > ceiling ? ceiling / peak : 1.f;
        pushMin(n, required);
        const float hold = minValue[minHead];
        heldSum += double(hold) - double(held[size_t(n - kLookAhead) & (kRing - 1)]);
        held[size_t(n) & (kRing - 1)] = hold;
        const float smooth = std::min(1.f, float(heldSum / kLookAhead));
        gain = smooth < gain ? smooth : gain + (smooth - gain) * release;
        const int64_t k = n - (kLookAhead - 1) - kGuard;
        if (k < 0 || produced >= real)
            return;
        out.push_back(left.at(k) * gain);
        out.push_back(right.at(k) * gain);
        ++produced;
    }
};

TruePeakLimiter::TruePeakLimiter(double ceiling) : d(std::make_unique<Impl>(ceiling)) {}

TruePeakLimiter::~TruePeakLimiter() = default;

void TruePeakLimiter::process(const float *stereo, size_t frames, std::vector<float> &out)
{
    d->real += int64_t(frames);
    for (size_t i = 0; i < frames; ++i)
        d->push(stereo[2 * i], stereo[2 * i + 1], out);
}

void TruePeakLimiter::flush(std::vector<float> &out)
{
    while (d->produced < d->real)
        d->push(0.f, 0.f, out);
}

double truePeakOf(const float *stereo, size_t frames)
{
    const TpInterpolator &interp = tpInterpolator();
    std::vector<float> l(frames + kTpTaps, 0.f), r(frames + kTpTaps, 0.f);
    double peak = 0;
    for (size_t i = 0; i < frames; ++i) {
        l[i + kTpBefore] = stereo[2 * i];
        r[i + kTpBefore] = stereo[2 * i + 1];
        peak = std::max(peak, double(std::max(std::fabs(stereo[2 * i]), std::fabs(stereo[2 * i + 1]))));
    }
    for (size_t i = 0; i + kTpTaps <= l.size(); ++i)
        peak = std::max(peak, double(std::max(interp.between(&l[i]), interp.between(&r[i]))));
    return peak;
}

DeliveredLevels measureDelivered(const std::string &path)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        throw ModelError("Cannot read the export back to measure it: " + std::string(sf_strerror(nullptr)));
    struct Closer {
        SNDFILE *f;
        ebur128_state *st = nullptr;
        ~Closer()
        {
            sf_close(f);
            if (st)
                ebur128_destroy(&st);
        }
    } closer{file};
    if (info.channels <= 0 || info.samplerate <= 0)
        throw ModelError("The export has no audio to measure");
    closer.st = ebur128_init(unsigned(info.channels), static_cast<unsigned long>(info.samplerate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (!closer.st)
        throw ModelError("Could not start the loudness meter");
    DeliveredLevels out;
    out.sampleRate = info.samplerate;
    constexpr sf_count_t kBlock = 1 << 16;
    std::vector<float> buf(size_t(kBlock) * size_t(info.channels));
    while (const sf_count_t n = sf_readf_float(file, buf.data(), kBlock)) {
        if (ebur128_add_frames_float(closer.st, buf.data(), size_t(n)) != EBUR128_SUCCESS)
            throw ModelError("The loudness meter failed");
        out.frames += n;
    }
    double lufs = -HUGE_VAL;
    if (ebur128_loudness_global(closer.st, &lufs) != EBUR128_SUCCESS || !std::isfinite(lufs))
        lufs = -HUGE_VAL;
    out.integratedLufs = lufs;
    double peak = 0;
    for (int c = 0; c < info.channels; ++c) {
        double v = 0;
        if (ebur128_true_peak(closer.st, unsigned(c), &v) == EBUR128_SUCCESS)
            peak = std::max(peak, v);
    }
    out.truePeakDb = peak > 0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
    return out;
}

} // namespace corvane::engine::model

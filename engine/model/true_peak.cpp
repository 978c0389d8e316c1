/*
 * Estimates the level a signal reaches between its samples by interpolating three points in each
 * gap, and measures gated loudness. One shared interpolator serves the limiter, the one-shot
 * truePeakOf() and the streaming TruePeakMeter. The limiter and the meter carry the tail of each
 * block into the next, so a stream may be split anywhere, and both need a closing call (flush() or
 * finish()) for the audio still held back. measureDelivered() reads a file in blocks through the
 * loudness and peak meters side by side.
 */
#include "engine/model/true_peak.h"

#include "engine/model/errors.h"
#include "engine/model/export_render.h"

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
// In a window indexed 0 to 15, the left neighbour of the interpolated points is window[7]: seven
// samples lie before it and eight after it, which makes sixteen.
constexpr int kTpBefore = kTpTaps / 2 - 1; // samples before the left neighbour's successor
constexpr int kTpAfter = kTpTaps / 2;      // samples after it: the detector's delay

// Holds one row of sixteen coefficients for each of the points at 1/4, 1/2 and 3/4 of the gap. The
// rows are computed once in the constructor and only read afterwards.
struct TpInterpolator {
    std::array<std::array<float, kTpTaps>, 3> phase{};
    TpInterpolator()
    {
        // The farthest tap lies 7.75 samples from a point, so a half width of 8.5 keeps the window
        // above zero at both outer taps.
        const double beta = 6.0, half = kTpTaps / 2.0 + 0.5;
        // Power series of the modified Bessel function I0, which shapes the Kaiser window used
        // below.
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
                // p / 4 is never whole, so d is never zero and the division in the sinc needs no
                // special case.
                const double d = double(kTpBefore - i) + p / 4.0; // distance from tap to the point
                const double sinc = std::sin(M_PI * d) / (M_PI * d);
                const double r = d / half;
                const double window = bessel0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / bessel0(beta);
                c[size_t(i)] = sinc * window;
                total += c[size_t(i)];
            }
            float sum = 0;
            for (int i = 0; i < kTpTaps; ++i) {
                // Dividing by the total makes each row sum to one, so a constant signal is
                // interpolated at its own level.
                phase[size_t(p - 1)][size_t(i)] = float(c[size_t(i)] / total);
                sum += std::fabs(phase[size_t(p - 1)][size_t(i)]);
            }
            // With coefficients of both signs, the sum of their magnitudes is the worst-case gain
            // of a row. Callers multiply it by the largest sample of a group to skip groups that
            // cannot matter.
            bound = std::max(bound, sum);
        }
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

using Octet = float __attribute__((vector_size(32)));

// The largest TpInterpolator::between() of the windows starting at line[0]
// .. line[count - 1]. Sixteen windows at a time, each point summed in the
// same order as between() sums it, so the values are the same.
__attribute__((always_inline)) inline float betweenMaxOf(const TpInterpolator &interp, const float *line, size_t count)
{
    Octet best = {};
    size_t j = 0;
    for (; j + 16 <= count; j += 16) {
        // Lane k of `low` gathers window j + k and lane k of `high` window j + 8 + k, because
        // shifting the load by one tap moves all lanes to their next sample. The last window ends
        // at line[j + 30], so `line` must hold count + 15 samples.
        Octet low[3] = {}, high[3] = {};
#pragma GCC unroll 16
        for (int i = 0; i < kTpTaps; ++i) {
            Octet w0, w1;
            // memcpy makes an unaligned load; j + i is rarely a multiple of the vector's
            // alignment.
            std::memcpy(&w0, line + j + size_t(i), sizeof w0);
            std::memcpy(&w1, line + j + 8 + size_t(i), sizeof w1);
#pragma GCC unroll 3
            for (size_t p = 0; p < 3; ++p) {
                const float c = interp.phase[p][size_t(i)];
                low[p] += c * w0;
                high[p] += c * w1;
            }
        }
#pragma GCC unroll 3
        for (size_t p = 0; p < 3; ++p) {
            // Comparisons and selections work lane by lane, which gives the absolute value and the
            // maximum without branches.
            const Octet a = low[p] < 0 ? -low[p] : low[p], b = high[p] < 0 ? -high[p] : high[p];
            best = a > best ? a : best;
            best = b > best ? b : best;
        }
    }
    float out = 0;
    for (int k = 0; k < 8; ++k)
        out = std::max(out, best[k]);
    for (; j < count; ++j)
        out = std::max(out, interp.between(line + j));
    return out;
}

// The always_inline body is compiled a second time here with AVX2 enabled. The attribute does not
// itself enable fused multiply-add, whose single rounding would make results differ from
// between().
__attribute__((target("avx2"))) float betweenMaxWide(const TpInterpolator &interp, const float *line, size_t count)
{
    return betweenMaxOf(interp, line, count);
}

float betweenMax(const TpInterpolator &interp, const float *line, size_t count)
{
    // The processor is asked once, on the first call. Without AVX2 the same source runs, its
    // 32-byte vectors split into narrower operations.
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide ? betweenMaxWide(interp, line, count) : betweenMaxOf(interp, line, count);
}

// TpInterpolator::between() of each window starting at line[0] ..
// line[count - 1], into out[0] .. out[count - 1]; the same values.
__attribute__((always_inline)) inline void betweenEachOf(const TpInterpolator &interp, const float *line, size_t count,
                                                         float *out)
{
    size_t j = 0;
    for (; j + 16 <= count; j += 16) {
        Octet low[3] = {}, high[3] = {};
#pragma GCC unroll 16
        for (int i = 0; i < kTpTaps; ++i) {
            Octet w0, w1;
            std::memcpy(&w0, line + j + size_t(i), sizeof w0);
            std::memcpy(&w1, line + j + 8 + size_t(i), sizeof w1);
#pragma GCC unroll 3
            for (size_t p = 0; p < 3; ++p) {
                const float c = interp.phase[p][size_t(i)];
                low[p] += c * w0;
                high[p] += c * w1;
            }
        }
        // Unlike betweenMaxOf(), the lanes are kept apart: lane k of `a` becomes out[j + k] and
        // lane k of `b` becomes out[j + 8 + k].
        Octet a = {}, b = {};
#pragma GCC unroll 3
        for (size_t p = 0; p < 3; ++p) {
            const Octet x = low[p] < 0 ? -low[p] : low[p], y = high[p] < 0 ? -high[p] : high[p];
            a = x > a ? x : a;
            b = y > b ? y : b;
        }
        std::memcpy(out + j, &a, sizeof a);
        std::memcpy(out + j + 8, &b, sizeof b);
    }
    for (; j < count; ++j)
        out[j] = interp.between(line + j);
}

__attribute__((target("avx2"))) void betweenEachWide(const TpInterpolator &interp, const float *line, size_t count,
                                                     float *out)
{
    betweenEachOf(interp, line, count, out);
}

void betweenEach(const TpInterpolator &interp, const float *line, size_t count, float *out)
{
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide)
        betweenEachWide(interp, line, count, out);
    else
        betweenEachOf(interp, line, count, out);
}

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
        // The mask replaces a modulo and needs kSize to be a power of two. A sample stays readable
        // until 256 newer ones have arrived, which must exceed the limiter's whole delay.
        const size_t at = size_t(index) & (kSize - 1);
        v[at] = x;
        v[at + kSize] = x;
    }
    float at(int64_t index) const { return v[size_t(index) & (kSize - 1)]; }
    // kTpTaps samples starting at `first`.
    const float *run(int64_t first) const { return v.data() + (size_t(first) & (kSize - 1)); }
};

} // namespace

// feed() finds the points of a block, then push() takes one frame at a time: it works out the gain
// that frame needs, holds the minimum, averages it over the look-ahead and applies the result to
// an older frame from the history.
struct TruePeakLimiter::Impl {
    static constexpr int kLookAhead = kRenderRate / 500; // 2 ms: the gain's fall before a peak
    // The gain holds its lowest this many samples on either side of a peak:
    // the interpolator reads that far, so a point's neighbours are lowered
    // as much as the point.
    static constexpr int kGuard = kTpAfter;
    // A peak at p keeps the minimum low from p to p + kHold - 1. The mean covers kLookAhead of
    // these values, and with the output delay in push() it is fully lowered for frames p - kGuard
    // to p + kGuard.
    static constexpr int kHold = kLookAhead + 2 * kGuard;
    static constexpr size_t kRing = 256; // powers of two above kHold
    const TpInterpolator &interp = tpInterpolator();
    float ceiling;
    // One-pole coefficient with a time constant of 50 ms: the gain closes about 63 % of its
    // distance to the target in that time.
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
    // Matches `held`, which the constructor fills with ones, so the mean is 1 before any audio
    // arrives. The two must be changed together.
    double heldSum = kLookAhead;
    float gain = 1;

    explicit Impl(double c) : ceiling(float(c)) { held.fill(1.f); }

    void pushMin(int64_t index, float value)
    {
        // An older value that is not smaller can never be the minimum again, as the new one
        // outlives it. Pushing 0.8, 0.5, 0.7 leaves 0.5, 0.7, and 0.7 takes over once 0.5 has aged
        // out. The head is therefore the minimum.
        while (minCount > 0 && minValue[(minHead + minCount - 1) & (kRing - 1)] >= value)
            --minCount;
        const size_t slot = (minHead + minCount) & (kRing - 1);
        minIndex[slot] = index;
        minValue[slot] = value;
        ++minCount;
        // No check for an empty queue is needed: the entry just added is never old enough to be
        // dropped.
        while (minIndex[minHead] <= index - kHold) {
            minHead = (minHead + 1) & (kRing - 1);
            --minCount;
        }
    }

    // `between`: the points between sample n = m - kTpAfter and n + 1, known
    // once frame m is in; 0 where they cannot reach the ceiling.
    void push(float l, float r, float between, std::vector<float> &out)
    {
        const int64_t m = received++;
        left.put(m, l);
        right.put(m, r);
        const int64_t n = m - kTpAfter;
        if (n < 0)
            return;
        const float sample = std::max(std::fabs(left.at(n)), std::fabs(right.at(n)));
        // Sample n answers for the points on both sides of it, so the points before it are
        // remembered from the previous call.
        const float peak = std::max({sample, between, previousBetween});
        previousBetween = between;
        // With a ceiling of 0.5, a peak of 0.8 requires a gain of 0.625.
        const float required = peak > ceiling ? ceiling / peak : 1.f;
        pushMin(n, required);
        const float hold = minValue[minHead];
        // The running sum takes in the new value and drops the one kLookAhead frames back. For
        // early n that index is negative, but the cast and mask still map it to a slot that holds
        // its initial 1.
        heldSum += double(hold) - double(held[size_t(n - kLookAhead) & (kRing - 1)]);
        held[size_t(n) & (kRing - 1)] = hold;
        const float smooth = std::min(1.f, float(heldSum / kLookAhead));
        // The gain follows a falling mean at once and a rising one slowly, so it never lies above
        // the mean.
        gain = smooth < gain ? smooth : gain + (smooth - gain) * release;
        // The frame leaving now is kLookAhead - 1 + kGuard behind n, which gives the gain time to
        // come down before a peak is output.
        const int64_t k = n - (kLookAhead - 1) - kGuard;
        // Nothing comes out while the delay fills, and `real` stops the output before the padding
        // of flush() could appear as frames.
        if (k < 0 || produced >= real)
            return;
        out.push_back(left.at(k) * gain);
        out.push_back(right.at(k) * gain);
        ++produced;
    }

    // The last kTpTaps - 1 samples of each channel before a block, then the
    // block (before the first frame: silence), and the points of each window.
    std::vector<float> lineLeft = std::vector<float>(kTpTaps - 1, 0.f), lineRight = lineLeft;
    std::vector<float> points, pointsRight;

    void feed(const float *stereo, size_t frames, std::vector<float> &out)
    {
        constexpr size_t kKept = kTpTaps - 1;
        // Resizing keeps the first fifteen values, which are the tail of the previous block, and
        // appends room for the new frames.
        lineLeft.resize(kKept + frames);
        lineRight.resize(kKept + frames);
        for (size_t i = 0; i < frames; ++i) {
            lineLeft[kKept + i] = stereo[2 * i];
            lineRight[kKept + i] = stereo[2 * i + 1];
        }
        // Window i ends with frame i of the block. A group of windows whose
        // samples all lie far enough under the ceiling has no point above it.
        points.resize(frames);
        pointsRight.resize(frames);
        constexpr size_t kGroup = 16;
        for (size_t g = 0; g < frames; g += kGroup) {
            const size_t count = std::min(kGroup, frames - g);
            float largest = 0;
            for (size_t i = g; i < g + count + kKept; ++i)
                largest = std::max(largest, std::max(std::fabs(lineLeft[i]), std::fabs(lineRight[i])));
            // Zero stands for "no reduction needed here". The samples themselves are still
            // compared in push(), so the gain comes out the same as with the exact points.
            if (largest * interp.bound <= ceiling) {
                std::fill_n(points.begin() + std::ptrdiff_t(g), count, 0.f);
                continue;
            }
            betweenEach(interp, &lineLeft[g], count, &points[g]);
            betweenEach(interp, &lineRight[g], count, &pointsRight[g]);
            for (size_t i = g; i < g + count; ++i)
                points[i] = std::max(points[i], pointsRight[i]);
        }
        for (size_t i = 0; i < frames; ++i)
            push(stereo[2 * i], stereo[2 * i + 1], points[i], out);
        // The forward copy also works for a block shorter than fifteen frames, where source and
        // destination overlap.
        std::copy(lineLeft.end() - kKept, lineLeft.end(), lineLeft.begin());
        std::copy(lineRight.end() - kKept, lineRight.end(), lineRight.begin());
        lineLeft.resize(kKept);
        lineRight.resize(kKept);
    }
};

TruePeakLimiter::TruePeakLimiter(double ceiling) : d(std::make_unique<Impl>(ceiling)) {}

TruePeakLimiter::~TruePeakLimiter() = default;

void TruePeakLimiter::process(const float *stereo, size_t frames, std::vector<float> &out)
{
    // The count is raised first because push() outputs no more than `real` frames.
    d->real += int64_t(frames);
    d->feed(stereo, frames, out);
}

void TruePeakLimiter::flush(std::vector<float> &out)
{
    // Silence after the last frame until every frame has come out.
    const std::vector<float> silence(2 * size_t(kTpAfter + Impl::kLookAhead - 1 + Impl::kGuard), 0.f);
    // The silence is as long as the delay from input to output in push(), so the last real frame
    // just comes out. A second flush finds nothing left and adds nothing.
    if (d->produced < d->real)
        d->feed(silence.data(), silence.size() / 2, out);
}

double truePeakOf(const float *stereo, size_t frames)
{
    const TpInterpolator &interp = tpInterpolator();
    // Seven zeros go before the audio and nine after it. Window i then has frame i as its left
    // neighbour, and the last window starts from the first zero after the end.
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

// ---- loudness -------------------------------------------------------------------

LoudnessMeter::LoudnessMeter(int rate, int channels)
    : m_channels(channels), m_subBlock((rate + 5) / 10), m_filters(size_t(std::max(channels, 1)))
{
    // The sub-block is a tenth of a second rounded to whole frames: 4800 at 48000, 1103 at 11025.
    // At 48 kHz the coefficients are taken as constants; other rates compute them.
    if (rate == 48000) {
        m_b0 = 1.53512485958697, m_b1 = -2.69169618940638, m_b2 = 1.19839281085285;
        m_a1 = -1.69065929318241, m_a2 = 0.73248077421585;
        m_c1 = -1.99004745483398, m_c2 = 0.99007225036621;
        return;
    }
    // The two stages' analogue prototypes through the bilinear transform.
    double f0 = 1681.974450955533, q = 0.7071752369554196;
    const double gain = 3.999843853973347;
    double k = std::tan(M_PI * f0 / rate);
    const double vh = std::pow(10.0, gain / 20.0), vb = std::pow(vh, 0.4996667741545416);
    double a0 = 1.0 + k / q + k * k;
    // First stage, a high shelf: its gain is 1 at zero frequency and `vh`, about 1.58, at the top
    // of the band.
    m_b0 = (vh + vb * k / q + k * k) / a0;
    m_b1 = 2.0 * (k * k - vh) / a0;
    m_b2 = (vh - vb * k / q + k * k) / a0;
    m_a1 = 2.0 * (k * k - 1.0) / a0;
    m_a2 = (1.0 - k / q + k * k) / a0;
    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    // Second stage, a high-pass. Its numerator is fixed at 1, -2, 1 and is written directly into
    // the step in add(), so only the denominator is stored.
    k = std::tan(M_PI * f0 / rate);
    a0 = 1.0 + k / q + k * k;
    m_c1 = 2.0 * (k * k - 1.0) / a0;
    m_c2 = (1.0 - k / q + k * k) / a0;
}

float LoudnessMeter::add(const float *samples, size_t frames)
{
    // The filters' state stays in registers over a call.
    const double b0 = m_b0, b1 = m_b1, b2 = m_b2, a1 = m_a1, a2 = m_a2, c1 = m_c1, c2 = m_c2;
    auto step = [&](double x, double &s1, double &s2, double &t1, double &t2) {
        // Both stages in transposed direct form II.
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        const double z = y + t1;
        t1 = -2.0 * y - c1 * z + t2;
        t2 = y - c2 * z;
        return z;
    };
    float peak = 0;
    double sum = m_sum;
    int count = m_count;
    if (m_channels == 2) {
        // Working on local copies lets the compiler keep the state in registers; they must be
        // written back after the loop, or the next call would resume from old state.
        KWeighting l = m_filters[0], r = m_filters[1];
        for (size_t i = 0; i < frames; ++i) {
            const float vl = samples[2 * i], vr = samples[2 * i + 1];
            peak = std::max(peak, std::max(std::fabs(vl), std::fabs(vr)));
            const double kl = step(vl, l.s1, l.s2, l.t1, l.t2), kr = step(vr, r.s1, r.s2, r.t1, r.t2);
            sum += kl * kl + kr * kr;
            // Sum and count carry over between calls, so a sub-block may span several of them. One
            // still incomplete at the end does not enter the loudness.
            if (++count == m_subBlock) {
                m_sub.push_back(sum / m_subBlock);
                sum = 0;
                count = 0;
            }
        }
        m_filters[0] = l;
        m_filters[1] = r;
    } else {
        const size_t channels = size_t(m_channels);
        for (size_t i = 0; i < frames; ++i) {
            double square = 0;
            for (size_t c = 0; c < channels; ++c) {
                const float v = samples[i * channels + c];
                peak = std::max(peak, std::fabs(v));
                KWeighting &f = m_filters[c];
                const double k = step(v, f.s1, f.s2, f.t1, f.t2);
                square += k * k;
            }
            sum += square;
            if (++count == m_subBlock) {
                m_sub.push_back(sum / m_subBlock);
                sum = 0;
                count = 0;
            }
        }
    }
    m_sum = sum;
    m_count = count;
    return peak;
}

double LoudnessMeter::loudness() const
{
    std::vector<double> blocks;
    // Each block is the mean of four consecutive sub-blocks, 400 ms long and starting 100 ms after
    // the one before. Five sub-blocks give two blocks; fewer than four give none, and the result
    // is minus infinity.
    for (size_t i = 3; i < m_sub.size(); ++i)
        blocks.push_back((m_sub[i - 3] + m_sub[i - 2] + m_sub[i - 1] + m_sub[i]) / 4);
    auto lufs = [](double z) { return -0.691 + 10.0 * std::log10(z); };
    double sum = 0;
    size_t n = 0;
    for (double z : blocks)
        if (z > 0 && lufs(z) > -70.0) {
            sum += z;
            ++n;
        }
    if (n == 0)
        return -HUGE_VAL;
    // The relative gate lies 10 below the loudness of the blocks that passed -70. Blocks of power
    // 0.1 and 0.001 average 0.0505, or -13.66, so the gate is -23.66; the second block, at -30.69,
    // drops out and the result is -10.69. Powers are averaged, not decibels.
    const double relative = lufs(sum / double(n)) - 10.0;
    sum = 0;
    n = 0;
    for (double z : blocks)
        if (z > 0 && lufs(z) > -70.0 && lufs(z) > relative) {
            sum += z;
            ++n;
        }
    return n ? lufs(sum / double(n)) : -HUGE_VAL;
}

// ---- true peak ------------------------------------------------------------------

TruePeakMeter::TruePeakMeter(int channels)
    : m_channels(std::max(channels, 1)), m_lines(size_t(m_channels), std::vector<float>(kTpBefore, 0.f))
{
}

void TruePeakMeter::scan(std::vector<float> &line)
{
    const TpInterpolator &interp = tpInterpolator();
    // Windows of kTpTaps samples start at 0 .. windows - 1; a group of them
    // whose samples all lie below peak / bound holds no point above the peak.
    constexpr size_t kGroup = 16;
    // The test keeps the unsigned subtraction from wrapping on a short line. A line of 1007
    // samples has 992 windows.
    const size_t windows = line.size() >= size_t(kTpTaps) ? line.size() - size_t(kTpTaps) + 1 : 0;
    float peak = float(m_peak);
    for (size_t g = 0; g < windows; g += kGroup) {
        const size_t end = std::min(windows, g + kGroup);
        float largest = 0;
        for (size_t i = g; i < end + size_t(kTpTaps) - 1; ++i)
            largest = std::max(largest, std::fabs(line[i]));
        // The samples raise the peak before the skip test, so a skipped group has still been
        // counted by its samples.
        peak = std::max(peak, largest);
        if (largest * interp.bound <= peak)
            continue;
        peak = std::max(peak, betweenMax(interp, &line[g], end - g));
    }
    m_peak = std::max(m_peak, double(peak));
    // The last fifteen samples stay, as they begin windows that need samples from the next call. A
    // line too short for one window is kept whole.
    line.erase(line.begin(), line.begin() + std::ptrdiff_t(windows));
}

void TruePeakMeter::add(const float *samples, size_t frames)
{
    for (int c = 0; c < m_channels; ++c) {
        std::vector<float> &line = m_lines[size_t(c)];
        const size_t at = line.size();
        line.resize(at + frames);
        for (size_t i = 0; i < frames; ++i)
            line[at + i] = samples[i * size_t(m_channels) + size_t(c)];
        scan(line);
    }
}

double TruePeakMeter::finish()
{
    // The closing zeros go in only once, so repeated calls return the same peak. With the seven
    // zeros each line starts with, they make the same padding as in truePeakOf().
    if (!m_finished) {
        m_finished = true;
        for (std::vector<float> &line : m_lines) {
            line.resize(line.size() + size_t(kTpTaps - kTpBefore), 0.f);
            scan(line);
        }
    }
    return m_peak;
}

DeliveredLevels measureDelivered(const std::string &path)
{
    SF_INFO info;
    // libsndfile expects the format field to be zero when it opens a file for reading.
    std::memset(&info, 0, sizeof info);
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        throw ModelError("Cannot read the export back to measure it: " + std::string(sf_strerror(nullptr)));
    // Closes the file on each way out, including the exceptions thrown below.
    struct Closer {
        SNDFILE *f;
        ~Closer() { sf_close(f); }
    } closer{file};
    if (info.channels <= 0 || info.samplerate <= 0)
        throw ModelError("The export has no audio to measure");
    LoudnessMeter loudness(info.samplerate, info.channels);
    TruePeakMeter truePeak(info.channels);
    DeliveredLevels out;
    out.sampleRate = info.samplerate;
    constexpr sf_count_t kBlock = 1 << 16;
    std::vector<float> buf(size_t(kBlock) * size_t(info.channels));
    // Reads and counts are in frames, not single samples, hence the buffer of kBlock times the
    // channel count. A read of zero frames ends the loop.
    while (const sf_count_t n = sf_readf_float(file, buf.data(), kBlock)) {
        loudness.add(buf.data(), size_t(n));
        truePeak.add(buf.data(), size_t(n));
        out.frames += n;
    }
    out.integratedLufs = loudness.loudness();
    const double peak = truePeak.finish();
    // Full scale, 1.0, is 0 dB. A silent file has no logarithm and is reported as minus infinity.
    out.truePeakDb = peak > 0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
    return out;
}

} // namespace corvane::engine::model

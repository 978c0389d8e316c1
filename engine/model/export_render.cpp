#include "engine/model/export_render.h"

#include "engine/model/audio.h"
#include "engine/model/errors.h"
#include "engine/model/source.h"
#include "engine/model/store.h"
#include "engine/model/true_peak.h"

#include <lame/lame.h>
#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

namespace fs = std::filesystem;

namespace corvane::engine::model {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr size_t kChunk = 16384;

int64_t frameAt(double seconds) { return int64_t(std::llround(seconds * kRenderRate)); }

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

RenderPlan clipPlan(const RenderPlan &plan, double start, double end)
{
    RenderPlan out = plan;
    out.pieces.clear();
    end = std::min(end, plan.duration);
    start = std::max(0.0, start);
    for (const RenderPiece &p : plan.pieces) {
        const double a = std::max(start, p.timelineStart), b = std::min(end, p.timelineEnd);
        if (b <= a)
            continue;
        RenderPiece q = p;
        q.sourceStart = p.sourceStart + (a - p.timelineStart);
        q.sourceEnd = q.sourceStart + (b - a);
        q.timelineStart = a - start;
        q.timelineEnd = b - start;
        out.pieces.push_back(std::move(q));
    }
    out.gainSpans.clear();
    for (const auto &[a, b, g] : plan.gainSpans)
        if (std::min(b, end) > std::max(a, start))
            out.gainSpans.emplace_back(std::max(a, start) - start, std::min(b, end) - start, g);
    out.layers.clear();
    for (RenderLayer l : plan.layers) {
        const double skip = std::max(0.0, start - l.timelineStart);
        l.sourceStart += skip;
        l.timelineStart = std::max(0.0, l.timelineStart - start);
        if (l.sourceEnd > l.sourceStart && l.timelineStart < end - start)
            out.layers.push_back(std::move(l));
    }
    out.duration = std::max(0.0, end - start);
    return out;
}

// ---- renderer ------------------------------------------------------------------

struct TimelineRenderer::Impl {
    struct Reader {
        std::unique_ptr<AudioDecoder> dec;
        int rate = 0;
        int channels = 0;
        std::vector<float> buf;
        int64_t bufStart = 0;
        int64_t bufLen = 0;
        int64_t decPos = 0;

        // Frames from `frame` on, at most `want`; null (and 0) past the end.
        const float *at(int64_t frame, int64_t want, int64_t *got)
        {
            if (frame < bufStart || frame >= bufStart + bufLen) {
                if (frame != decPos) {
                    if (!dec->seek(frame)) {
                        *got = 0;
                        return nullptr;
                    }
                    decPos = frame;
                }
                buf.resize(kChunk * size_t(channels));
                const size_t n = dec->read(buf.data(), kChunk);
                bufStart = frame;
                bufLen = int64_t(n);
                decPos = frame + int64_t(n);
                if (n == 0) {
                    *got = 0;
                    return nullptr;
                }
            }
            *got = std::min(want, bufStart + bufLen - frame);
            return buf.data() + size_t(frame - bufStart) * size_t(channels);
        }
    };

    std::vector<RenderPiece> pieces;
    double master = 0;
    bool spatial = false;
    std::vector<std::tuple<int64_t, int64_t, float>> spans; // frames and linear gain
    std::vector<RenderLayer> layers;
    std::vector<std::unique_ptr<Reader>> layerReaders;
    std::map<const AudioSource *, Reader> readers;
    size_t piece = 0;
    int64_t cursor = 0; // frames rendered

    Reader &readerFor(const std::shared_ptr<AudioSource> &s)
    {
        auto it = readers.find(s.get());
        if (it != readers.end())
            return it->second;
        Reader r;
        r.dec = s->openReader();
        r.rate = r.dec->sampleRate();
        r.channels = r.dec->channels();
        return readers.emplace(s.get(), std::move(r)).first->second;
    }

    void gains(const RenderPiece &p, float *gl, float *gr) const
    {
        const double g = std::pow(10.0, (master + p.gainDb) / 20.0);
        double l = 1, r = 1;
        if (spatial && p.position != 0) {
            const double theta = (std::clamp(p.position, -90.0, 90.0) / 90.0 + 1.0) * kPi / 4.0;
            l = std::cos(theta) * std::sqrt(2.0);
            r = std::sin(theta) * std::sqrt(2.0);
        }
        *gl = float(g * l);
        *gr = float(g * r);
    }
};

TimelineRenderer::TimelineRenderer(const RenderPlan &plan) : d(std::make_unique<Impl>())
{
    d->pieces = plan.pieces;
    d->master = plan.masterGainDb;
    d->spatial = plan.spatialEnabled;
    for (const auto &[a, b, g] : plan.gainSpans)
        d->spans.emplace_back(frameAt(a), frameAt(b), float(std::pow(10.0, g / 20.0)));
    d->layers = plan.layers;
    d->layerReaders.resize(d->layers.size());
    m_total = frameAt(plan.duration);
}

TimelineRenderer::~TimelineRenderer() = default;

size_t TimelineRenderer::render(float *out, size_t frames)
{
    const int64_t first = d->cursor;
    const size_t done = renderPieces(out, frames);
    const int64_t last = first + int64_t(done);
    for (const auto &[a, b, g] : d->spans)
        for (int64_t f = std::max(a, first); f < std::min(b, last); ++f) {
            out[2 * (f - first)] *= g;
            out[2 * (f - first) + 1] *= g;
        }
    const float master = float(std::pow(10.0, d->master / 20.0));
    for (size_t i = 0; i < d->layers.size(); ++i) {
        const RenderLayer &l = d->layers[i];
        const int64_t a = frameAt(l.timelineStart), b = a + frameAt(l.sourceEnd - l.sourceStart);
        if (std::min(b, last) <= std::max(a, first))
            continue;
        auto &rd = d->layerReaders[i];
        if (!rd) {
            rd = std::make_unique<Impl::Reader>();
            rd->dec = AudioDecoder::open(l.path);
            rd->rate = rd->dec->sampleRate();
            rd->channels = rd->dec->channels();
        }
        const float g = float(std::pow(10.0, l.gainDb / 20.0)) * master;
        const double ratio = double(rd->rate) / kRenderRate;
        for (int64_t f = std::max(a, first); f < std::min(b, last);) {
            int64_t got = 0;
            const int64_t src = int64_t(std::llround(l.sourceStart * rd->rate)) + int64_t(double(f - a) * ratio);
            const float *in = rd->at(src, ratio == 1.0 ? std::min(b, last) - f : 1, &got);
            if (!in)
                break;
            for (int64_t k = 0; k < got; ++k) {
                const float *frame = in + k * rd->channels;
                out[2 * (f - first + k)] += frame[0] * g;
                out[2 * (f - first + k) + 1] += frame[rd->channels > 1 ? 1 : 0] * g;
            }
            f += got;
        }
    }
    return done;
}

size_t TimelineRenderer::renderPieces(float *out, size_t frames)
{
    size_t done = 0;
    while (done < frames && d->cursor < m_total) {
        // The piece that plays at the cursor; silence where none does.
        while (d->piece < d->pieces.size() && frameAt(d->pieces[d->piece].timelineEnd) <= d->cursor)
            ++d->piece;
        int64_t stop = m_total;
        const RenderPiece *p = nullptr;
        if (d->piece < d->pieces.size()) {
            const RenderPiece &cand = d->pieces[d->piece];
            const int64_t a = frameAt(cand.timelineStart);
            if (a > d->cursor)
                stop = a;
            else {
                p = &cand;
                stop = frameAt(cand.timelineEnd);
            }
        }
        int64_t n = std::min<int64_t>(stop - d->cursor, int64_t(frames - done));
        float *o = out + done * 2;
        if (!p || !p->source) {
            std::fill(o, o + n * 2, 0.f);
        } else {
            float gl, gr;
            d->gains(*p, &gl, &gr);
            auto &rd = d->readerFor(p->source);
            const int64_t offset = d->cursor - frameAt(p->timelineStart);
            if (rd.rate == kRenderRate) {
                int64_t src = int64_t(std::llround(p->sourceStart * rd.rate)) + offset;
                int64_t left = n;
                float *w = o;
                while (left > 0) {
                    int64_t got = 0;
                    const float *in = rd.at(src, left, &got);
                    if (!in) {
                        std::fill(w, w + left * 2, 0.f);
                        break;
                    }
                    if (rd.channels == 2) {
                        for (int64_t i = 0; i < got; ++i) {
                            w[2 * i] = in[2 * i] * gl;
                            w[2 * i + 1] = in[2 * i + 1] * gr;
                        }
                    } else if (rd.channels == 1) {
                        for (int64_t i = 0; i < got; ++i) {
                            w[2 * i] = in[i] * gl;
                            w[2 * i + 1] = in[i] * gr;
                        }
                    } else {
                        for (int64_t i = 0; i < got; ++i) {
                            w[2 * i] = in[i * rd.channels] * gl;
                            w[2 * i + 1] = in[i * rd.channels + 1] * gr;
                        }
                    }
                    w += got * 2;
                    src += got;
                    left -= got;
                }
            } else {
                // Another rate: the nearest source frame for each frame.
                const double ratio = double(rd.rate) / kRenderRate;
                const int64_t first = int64_t(std::llround(p->sourceStart * rd.rate));
                for (int64_t i = 0; i < n; ++i) {
                    int64_t got = 0;
                    const float *in = rd.at(first + int64_t(double(offset + i) * ratio), 1, &got);
                    const float l = in ? in[0] : 0.f;
                    const float r = in ? in[rd.channels > 1 ? 1 : 0] : 0.f;
                    o[2 * i] = l * gl;
                    o[2 * i + 1] = r * gr;
                }
            }
        }
        d->cursor += n;
        done += size_t(n);
    }
    return done;
}

// ---- writers -------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// Adds the time from its start to its end to a stage's seconds.
class StageTimer {
public:
    explicit StageTimer(double &seconds) : m_seconds(seconds), m_start(Clock::now()) {}
    ~StageTimer() { m_seconds += std::chrono::duration<double>(Clock::now() - m_start).count(); }

private:
    double &m_seconds;
    Clock::time_point m_start;
};

// Blocks handed over by the caller and taken, in order, by `consume` on a
// thread of its own. A failure of `consume` is thrown by the next put() or
// by finish(); destroying the sink stops its thread.
template <typename T>
class BlockSink {
public:
    template <typename Consume>
    explicit BlockSink(Consume consume)
    {
        m_thread = std::thread([this, consume = std::move(consume)]() mutable {
            std::unique_lock lock(m_mutex);
            for (;;) {
                m_ready.wait(lock, [&] { return m_stopped || m_closed || !m_blocks.empty(); });
                if (m_stopped || m_blocks.empty())
                    return;
                std::vector<T> block = std::move(m_blocks.front());
                m_blocks.pop_front();
                m_space.notify_all();
                lock.unlock();
                try {
                    consume(block);
                } catch (...) {
                    lock.lock();
                    m_failure = std::current_exception();
                    m_stopped = true;
                    m_space.notify_all();
                    return;
                }
                lock.lock();
                m_spares.push_back(std::move(block));
            }
        });
    }
    ~BlockSink() { stop(); }
    // Stops the thread, leaving what it has not taken.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            m_ready.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
    }
    BlockSink(const BlockSink &) = delete;
    BlockSink &operator=(const BlockSink &) = delete;

    // A block to fill and put back (its old contents are of no use).
    std::vector<T> spare()
    {
        std::lock_guard lock(m_mutex);
        if (m_spares.empty())
            return {};
        std::vector<T> v = std::move(m_spares.back());
        m_spares.pop_back();
        return v;
    }
    void put(std::vector<T> block)
    {
        std::unique_lock lock(m_mutex);
        m_space.wait(lock, [&] { return m_stopped || m_blocks.size() < kDepth; });
        if (m_failure)
            std::rethrow_exception(m_failure);
        m_blocks.push_back(std::move(block));
        m_ready.notify_all();
    }
    // Waits until every block is taken.
    void finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            m_ready.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    static constexpr size_t kDepth = 4;
    std::mutex m_mutex;
    std::condition_variable m_ready, m_space;
    std::deque<std::vector<T>> m_blocks;
    std::vector<std::vector<T>> m_spares;
    bool m_closed = false;
    bool m_stopped = false;
    std::exception_ptr m_failure;
    std::thread m_thread;
};

class Writer {
public:
    virtual ~Writer() = default;
    virtual void write(const float *stereo, size_t frames) = 0;
    virtual void finish() = 0;
    // The written file's levels exactly as a player decodes them, where the
    // writer knows them without reading the file back.
    virtual std::optional<DeliveredLevels> delivered() const { return std::nullopt; }
    // Seconds spent measuring them, on a thread of the writer's own.
    virtual double measureSeconds() const { return 0; }
};

// Writes PCM samples converted as libsndfile converts floats (scaled to 32
// bits, rounded to nearest, clipped, the low bits dropped), so the levels of
// what it writes are measured on the very samples a decoder reads back;
// loudness and true peak each on a thread of its own.
class WavWriter : public Writer {
public:
    WavWriter(const std::string &path, int rate, int bits)
        : m_file(openWavForWriting(path, rate, 2,
                                   bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT)),
          m_path(path), m_rate(rate), m_bits(bits), m_loudness(rate, 2), m_truePeak(2),
          m_measureLoudness([this](const std::vector<float> &block) {
              StageTimer timer(m_loudnessSeconds);
              m_loudness.add(block.data(), block.size() / 2);
          }),
          m_measurePeak([this](const std::vector<float> &block) {
              StageTimer timer(m_peakSeconds);
              m_truePeak.add(block.data(), block.size() / 2);
          })
    {
    }
    ~WavWriter() override
    {
        if (m_file)
            sf_close(m_file);
    }
    void write(const float *stereo, size_t frames) override
    {
        if (!frames)
            return;
        const size_t n = frames * 2;
        std::vector<float> decoded = m_measureLoudness.spare();
        decoded.resize(n);
        sf_count_t done;
        if (m_bits == 16 || m_bits == 24) {
            m_ints.resize(n);
            const int32_t keep = m_bits == 16 ? ~int32_t(0xFFFF) : ~int32_t(0xFF);
            constexpr float kScale = 2147483648.0f;
            for (size_t i = 0; i < n; ++i) {
                const float v = stereo[i] * kScale;
                const int32_t q = (v >= kScale ? INT32_MAX : v <= -kScale ? INT32_MIN : int32_t(std::lrintf(v))) & keep;
                m_ints[i] = q;
                decoded[i] = float(q) * (1.0f / kScale);
            }
            done = sf_writef_int(m_file, m_ints.data(), sf_count_t(frames));
        } else {
            std::copy(stereo, stereo + n, decoded.begin());
            done = sf_writef_float(m_file, stereo, sf_count_t(frames));
        }
        if (done != sf_count_t(frames))
            throw ModelError("Failed to write " + m_path + ": " + sf_strerror(m_file));
        std::vector<float> copy = m_measurePeak.spare();
        copy.assign(decoded.begin(), decoded.end());
        m_measurePeak.put(std::move(copy));
        m_measureLoudness.put(std::move(decoded));
        m_frames += int64_t(frames);
    }
    void finish() override
    {
        const int rc = sf_close(m_file);
        m_file = nullptr;
        if (rc != 0)
            throw ModelError("Failed to finish " + m_path);
        m_measureLoudness.finish();
        m_measurePeak.finish();
        m_levels.sampleRate = m_rate;
        m_levels.frames = m_frames;
        m_levels.integratedLufs = m_loudness.loudness();
        const double peak = m_truePeak.finish();
        m_levels.truePeakDb = peak > 0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
    }
    std::optional<DeliveredLevels> delivered() const override { return m_levels; }
    double measureSeconds() const override { return m_loudnessSeconds + m_peakSeconds; }

private:
    SNDFILE *m_file = nullptr;
    std::string m_path;
    int m_rate;
    int m_bits;
    std::vector<int32_t> m_ints;
    LoudnessMeter m_loudness;
    TruePeakMeter m_truePeak;
    double m_loudnessSeconds = 0, m_peakSeconds = 0;
    int64_t m_frames = 0;
    DeliveredLevels m_levels;
    // Last: their threads use the meters.
    BlockSink<float> m_measureLoudness, m_measurePeak;
};

class Mp3Writer : public Writer {
public:
    Mp3Writer(const std::string &path, int rate, int kbps)
        : m_path(path), m_rate(rate), m_loudness(rate, 2), m_truePeak(2),
          m_measure([this](const std::vector<unsigned char> &bytes) { decode(bytes); })
    {
        m_file = std::fopen(path.c_str(), "wb");
        if (!m_file)
            throw ModelError("Failed to open " + path + " for writing");
        m_lame = lame_init();
        lame_set_in_samplerate(m_lame, rate);
        lame_set_out_samplerate(m_lame, rate);
        lame_set_num_channels(m_lame, 2);
        lame_set_mode(m_lame, JOINT_STEREO);
        lame_set_VBR(m_lame, vbr_off);
        lame_set_brate(m_lame, kbps);
        lame_set_bWriteVbrTag(m_lame, 1); // the tag tells decoders the exact length
        if (lame_init_params(m_lame) < 0)
            throw ModelError("The MP3 encoder refused " + std::to_string(kbps) + " kbit/s at " + std::to_string(rate) + " Hz");
        m_hip = hip_decode_init();
        if (!m_hip)
            throw ModelError("Could not start the MP3 decoder");
        // What a player leaves out before the first frame of audio: the tag
        // frame, the encoder's delay and the decoder's.
        m_skip = int64_t(lame_get_framesize(m_lame)) + lame_get_encoder_delay(m_lame) + 529;
    }
    ~Mp3Writer() override
    {
        m_measure.stop();
        if (m_hip)
            hip_decode_exit(m_hip);
        if (m_lame)
            lame_close(m_lame);
        if (m_file)
            std::fclose(m_file);
    }
    void write(const float *stereo, size_t frames) override
    {
        m_input += int64_t(frames);
        while (frames > 0) {
            const size_t n = std::min<size_t>(frames, 8192);
            m_buf.resize(n * 5 / 4 + 7200);
            const int bytes = lame_encode_buffer_interleaved_ieee_float(m_lame, stereo, int(n), m_buf.data(), int(m_buf.size()));
            if (bytes < 0)
                throw ModelError("The MP3 encoder failed (" + std::to_string(bytes) + ")");
            put(m_buf.data(), size_t(bytes));
            stereo += n * 2;
            frames -= n;
        }
    }
    void finish() override
    {
        m_buf.resize(7200);
        const int bytes = lame_encode_flush(m_lame, m_buf.data(), int(m_buf.size()));
        if (bytes < 0)
            throw ModelError("The MP3 encoder failed to flush");
        put(m_buf.data(), size_t(bytes));
        unsigned char tag[2880];
        const size_t tagBytes = lame_get_lametag_frame(m_lame, tag, sizeof tag);
        if (tagBytes > 0 && tagBytes <= sizeof tag) {
            if (std::fseek(m_file, 0, SEEK_SET) != 0 || std::fwrite(tag, 1, tagBytes, m_file) != tagBytes)
                throw ModelError("Failed to write " + m_path);
        }
        const int rc = std::fclose(m_file);
        m_file = nullptr;
        if (rc != 0)
            throw ModelError("Failed to finish " + m_path);
        m_measure.finish();
        m_levels.sampleRate = m_rate;
        m_levels.frames = m_frames;
        m_levels.integratedLufs = m_loudness.loudness();
        const double peak = m_truePeak.finish();
        m_levels.truePeakDb = peak > 0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
    }
    std::optional<DeliveredLevels> delivered() const override { return m_levels; }
    double measureSeconds() const override { return m_measureSeconds; }

private:
    void put(const unsigned char *data, size_t n)
    {
        if (n && std::fwrite(data, 1, n, m_file) != n)
            throw ModelError("Failed to write " + m_path);
        if (n) {
            std::vector<unsigned char> bytes = m_measure.spare();
            bytes.assign(data, data + n);
            m_measure.put(std::move(bytes));
        }
    }
    // Decodes what was written as a player would and measures it, while the
    // encoder goes on.
    void decode(const std::vector<unsigned char> &bytes)
    {
        StageTimer timer(m_measureSeconds);
        short left[1152], right[1152];
        m_encoded.assign(bytes.begin(), bytes.end());
        int n = hip_decode1(m_hip, m_encoded.data(), m_encoded.size(), left, right);
        while (n > 0) {
            // The frames a player plays: none of the delay, none of the
            // padding after the last frame given to the encoder.
            const int64_t first = std::min<int64_t>(n, std::max<int64_t>(0, m_skip - m_decodedFrames));
            const int64_t last = std::clamp<int64_t>(m_input.load() + m_skip - m_decodedFrames, first, n);
            m_decodedFrames += n;
            m_decoded.resize(size_t(last - first) * 2);
            for (int64_t i = first; i < last; ++i) {
                m_decoded[size_t(i - first) * 2] = float(left[i]) / 32768.f;
                m_decoded[size_t(i - first) * 2 + 1] = float(right[i]) / 32768.f;
            }
            m_loudness.add(m_decoded.data(), size_t(last - first));
            m_truePeak.add(m_decoded.data(), size_t(last - first));
            m_frames += last - first;
            n = hip_decode1(m_hip, m_encoded.data(), 0, left, right);
        }
        if (n < 0)
            throw ModelError("Could not decode the MP3 written to " + m_path);
    }
    std::string m_path;
    FILE *m_file = nullptr;
    lame_global_flags *m_lame = nullptr;
    std::vector<unsigned char> m_buf;
    int m_rate;
    hip_t m_hip = nullptr;
    int64_t m_skip = 0;
    std::atomic<int64_t> m_input{0}; // frames given to the encoder
    int64_t m_decodedFrames = 0;
    std::vector<unsigned char> m_encoded;
    std::vector<float> m_decoded;
    LoudnessMeter m_loudness;
    TruePeakMeter m_truePeak;
    double m_measureSeconds = 0;
    int64_t m_frames = 0;
    DeliveredLevels m_levels;
    BlockSink<unsigned char> m_measure; // last: its thread uses the decoder and the meters
};

// Converts 48 kHz stereo to the output rate before the writer, keeping the
// length exact: `expected` frames come out whatever the filter's delay.
class Resampling : public Writer {
public:
    Resampling(std::unique_ptr<Writer> next, int rate, int64_t inputFrames)
        : m_next(std::move(next)), m_ratio(double(rate) / kRenderRate),
          m_expected(int64_t(std::llround(double(inputFrames) * rate / kRenderRate)))
    {
        int err = 0;
        m_state = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &err);
        if (!m_state)
            throw ModelError(std::string("Resampler failed: ") + src_strerror(err));
    }
    ~Resampling() override { src_delete(m_state); }
    std::optional<DeliveredLevels> delivered() const override { return m_next->delivered(); }
    double measureSeconds() const override { return m_next->measureSeconds(); }
    void write(const float *stereo, size_t frames) override { push(stereo, frames, false); }
    void finish() override
    {
        push(nullptr, 0, true);
        std::vector<float> zeros(4096 * 2, 0.f);
        while (m_written < m_expected) {
            const int64_t n = std::min<int64_t>(4096, m_expected - m_written);
            m_next->write(zeros.data(), size_t(n));
            m_written += n;
        }
        m_next->finish();
    }

private:
    void forward(const float *data, size_t frames)
    {
        const size_t n = size_t(std::min<int64_t>(int64_t(frames), m_expected - m_written));
        m_next->write(data, n);
        m_written += int64_t(n);
    }
    void push(const float *in, size_t frames, bool last)
    {
        resampleStereo(m_state, m_ratio, in, frames, last, m_out, [this](const float *data, size_t n) { forward(data, n); });
    }
    std::unique_ptr<Writer> m_next;
    double m_ratio;
    int64_t m_expected;
    int64_t m_written = 0;
    SRC_STATE *m_state = nullptr;
    std::vector<float> m_out;
};

void checkRequest(const ExportRequest &r, const std::string &format)
{
    if (format != ".wav" && format != ".mp3")
        throw ModelError("Unsupported export format '" + r.format + "' (expected .wav or .mp3)");
    if (r.normalize && (!std::isfinite(r.targetLufs) || r.targetLufs < -70 || r.targetLufs > 0))
        throw ModelError("The loudness target must lie between -70 and 0 LUFS");
    if (format == ".wav") {
        if (r.sampleRate < uint32_t(kMinSampleRate) || r.sampleRate > 192000)
            throw ModelError("Unsupported WAV sample rate " + std::to_string(r.sampleRate) + " Hz");
        if (r.bitDepth != 16 && r.bitDepth != 24 && r.bitDepth != 32)
            throw ModelError("Unsupported WAV bit depth " + std::to_string(r.bitDepth) + " (expected 16, 24 or 32)");
    } else {
        static const uint32_t rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
        if (std::find(std::begin(rates), std::end(rates), r.sampleRate) == std::end(rates))
            throw ModelError("Unsupported MP3 sample rate " + std::to_string(r.sampleRate) + " Hz");
        if (r.bitrateKbps < 8 || r.bitrateKbps > 320)
            throw ModelError("Unsupported MP3 bitrate " + std::to_string(r.bitrateKbps) + " kbit/s");
    }
    const fs::path parent = fs::path(r.outputPath).parent_path();
    std::error_code ec;
    if (r.outputPath.empty() || (!parent.empty() && !fs::is_directory(parent, ec)))
        throw ModelError("Cannot write the export to " + r.outputPath + ": its folder does not exist");
}

// Blocks of interleaved samples made on a thread of their own while the
// caller takes the ones made before, in order. `produce` fills the block it
// is given; an empty block ends the stream. A failure of `produce` is thrown
// by next(); destroying the stream stops its thread.
class BlockStream {
public:
    template <typename Produce>
    explicit BlockStream(Produce produce)
    {
        m_thread = std::thread([this, produce = std::move(produce)]() mutable {
            try {
                for (;;) {
                    std::vector<float> block = spare();
                    block.clear();
                    produce(block);
                    const bool end = block.empty();
                    if (!push(std::move(block)) || end)
                        return;
                }
            } catch (...) {
                std::lock_guard lock(m_mutex);
                m_failure = std::current_exception();
                m_ready.notify_all();
            }
        });
    }
    ~BlockStream()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            m_space.notify_all();
        }
        m_thread.join();
    }
    BlockStream(const BlockStream &) = delete;
    BlockStream &operator=(const BlockStream &) = delete;

    // The next block, valid until the next call; empty at the end.
    const std::vector<float> &next()
    {
        std::unique_lock lock(m_mutex);
        if (m_taken) {
            m_spares.push_back(std::move(m_current));
            m_taken = false;
        }
        m_ready.wait(lock, [&] { return !m_blocks.empty() || m_failure; });
        if (m_blocks.empty())
            std::rethrow_exception(m_failure);
        m_current = std::move(m_blocks.front());
        m_blocks.pop_front();
        m_taken = true;
        m_space.notify_all();
        return m_current;
    }

private:
    static constexpr size_t kDepth = 4;
    std::vector<float> spare()
    {
        std::lock_guard lock(m_mutex);
        if (m_spares.empty())
            return {};
        std::vector<float> v = std::move(m_spares.back());
        m_spares.pop_back();
        return v;
    }
    bool push(std::vector<float> block)
    {
        std::unique_lock lock(m_mutex);
        m_space.wait(lock, [&] { return m_stopped || m_blocks.size() < kDepth; });
        if (m_stopped)
            return false;
        m_blocks.push_back(std::move(block));
        m_ready.notify_all();
        return true;
    }
    std::mutex m_mutex;
    std::condition_variable m_ready, m_space;
    std::deque<std::vector<float>> m_blocks;
    std::vector<std::vector<float>> m_spares;
    std::vector<float> m_current;
    bool m_taken = false;
    bool m_stopped = false;
    std::exception_ptr m_failure;
    std::thread m_thread; // last: started once the rest is in place
};

// Writes `frames` frames (none: finishes the file), timed as writing.
void writeTimed(Writer &writer, const float *stereo, size_t frames, ExportStageTimes &times)
{
    StageTimer timer(times.write);
    if (stereo)
        writer.write(stereo, frames);
    else
        writer.finish();
}

// Renders `plan` with `gainDb`, keeps its oversampled peak under
// `ceilingDb` and writes it to `path` in the requested format and rate:
// rendering, gain and limiting, and writing each on a thread of their own.
// `peak` is the sample peak of the render before the gain; `progress` gets
// the part written (0..1). Answers the written file's levels when the
// writer measured them on the way.
template <typename Cancelled, typename Progress>
std::optional<DeliveredLevels> writeLimited(const RenderPlan &plan, const ExportRequest &request,
                                            const std::string &format, const std::string &path, double gainDb,
                                            double ceilingDb, double peak, ExportStageTimes &times,
                                            Cancelled &&cancelled, Progress &&progress)
{
    std::unique_ptr<Writer> writer;
    if (format == ".wav")
        writer = std::make_unique<WavWriter>(path, int(request.sampleRate), int(request.bitDepth));
    else
        writer = std::make_unique<Mp3Writer>(path, int(request.sampleRate), int(request.bitrateKbps));
    TimelineRenderer r(plan);
    const int64_t total = r.totalFrames();
    if (request.sampleRate != uint32_t(kRenderRate))
        writer = std::make_unique<Resampling>(std::move(writer), int(request.sampleRate), total);
    const float gain = float(std::pow(10.0, gainDb / 20.0));
    const double ceiling = std::pow(10.0, ceilingDb / 20.0);
    // Between samples the signal can rise a few dB over its sample peak; far
    // below the ceiling there is nothing to limit.
    std::optional<TruePeakLimiter> limiter;
    if (peak * gain > ceiling / 2)
        limiter.emplace(ceiling);
    BlockStream rendered([&](std::vector<float> &block) {
        StageTimer timer(times.render);
        block.resize(kChunk * 2);
        block.resize(r.render(block.data(), kChunk) * 2);
    });
    bool flushed = false;
    std::vector<float> gained;
    BlockStream limited([&](std::vector<float> &block) {
        // The limiter holds a few frames back: a block it answers nothing
        // for is not the end.
        while (block.empty() && !flushed) {
            const std::vector<float> &in = rendered.next();
            StageTimer timer(times.limit);
            if (in.empty()) {
                if (limiter)
                    limiter->flush(block);
                flushed = true;
            } else if (limiter) {
                gained.assign(in.begin(), in.end());
                for (float &v : gained)
                    v *= gain;
                limiter->process(gained.data(), gained.size() / 2, block);
            } else {
                block.assign(in.begin(), in.end());
                for (float &v : block)
                    v *= gain;
            }
        }
    });
    int64_t done = 0;
    for (;;) {
        const std::vector<float> &block = limited.next();
        if (cancelled())
            throw ModelError(kExportCancelledText);
        if (block.empty())
            break;
        const size_t n = block.size() / 2;
        writeTimed(*writer, block.data(), n, times);
        done += int64_t(n);
        progress(total ? std::min(1.0, double(done) / double(total)) : 1.0);
    }
    writeTimed(*writer, nullptr, 0, times);
    times.measure += writer->measureSeconds();
    return writer->delivered();
}

// Six stretches of ten seconds spread over `plan`, one after the other.
RenderPlan excerptsOf(const RenderPlan &plan)
{
    constexpr int kCount = 6;
    constexpr double kLength = 10;
    RenderPlan out = plan;
    out.pieces.clear();
    out.gainSpans.clear();
    out.layers.clear();
    out.duration = 0;
    for (int k = 0; k < kCount; ++k) {
        const double start = std::max(0.0, (k + 0.5) * plan.duration / kCount - kLength / 2);
        RenderPlan part = clipPlan(plan, start, start + kLength);
        const double at = out.duration;
        for (RenderPiece &p : part.pieces) {
            p.timelineStart += at;
            p.timelineEnd += at;
            out.pieces.push_back(std::move(p));
        }
        for (const auto &[a, b, g] : part.gainSpans)
            out.gainSpans.emplace_back(a + at, b + at, g);
        for (RenderLayer &l : part.layers) {
            l.timelineStart += at;
            out.layers.push_back(std::move(l));
        }
        out.duration += part.duration;
    }
    return out;
}

} // namespace

ExportOutcome exportNormalized(const RenderPlan &plan, const ExportRequest &request, ExportControl &control)
{
    const std::string format = lower(request.format);
    checkRequest(request, format);
    if (plan.duration <= 0)
        throw ModelError("Nothing to export: the composition is empty");
    auto cancelled = [&] { return control.cancelled && control.cancelled->load(); };
    control.progress.store(0);

    const auto started = Clock::now();
    ExportStageTimes times;

    // Pass 1: loudness and peak of the render as it plays, measured while
    // the next block renders.
    double peak = 0;
    double measured;
    int64_t total;
    {
        TimelineRenderer r(plan);
        total = r.totalFrames();
        BlockStream rendered([&](std::vector<float> &block) {
            StageTimer timer(times.render);
            block.resize(kChunk * 2);
            block.resize(r.render(block.data(), kChunk) * 2);
        });
        LoudnessMeter meter(kRenderRate, 2);
        int64_t done = 0;
        for (;;) {
            const std::vector<float> &block = rendered.next();
            if (cancelled())
                throw ModelError(kExportCancelledText);
            if (block.empty())
                break;
            const size_t n = block.size() / 2;
            StageTimer timer(times.measure);
            peak = std::max(peak, double(meter.add(block.data(), n)));
            done += int64_t(n);
            control.progress.store(total ? 0.5 * double(done) / double(total) : 0.5);
        }
        StageTimer timer(times.measure);
        measured = meter.loudness();
    }
    const double gainDb = request.normalize && std::isfinite(measured)
        ? std::clamp(request.targetLufs - measured, -60.0, 60.0)
        : 0.0;

    // Pass 2: the render with the gain, limited to the true-peak ceiling,
    // resampled and encoded under a temporary name. The written file is
    // measured as a player hears it (a WAV on the samples written, an MP3
    // decoded from the file); resampling, the encoder's
    // low-pass and its ringing move loudness and peaks, so a file that
    // misses the target by more than 0.2 LU or the ceiling is written again
    // with the gain and the limiter's aim corrected by what was measured.
    const std::string temp = request.outputPath + ".part-" + newUuid();
    struct Cleanup {
        std::string path;
        bool keep = false;
        ~Cleanup()
        {
            if (!keep) {
                std::error_code ec;
                fs::remove(path, ec);
            }
        }
    } cleanup{temp};
    constexpr int kMaxWrites = 4;
    constexpr double kLoudnessTolerance = 0.2; // LU
    constexpr double kPeakAim = 0.3;           // dB under the ceiling, for other meters' oversampling
    double appliedDb = gainDb;
    // The encoder's overshoot: what the limiter keeps below the ceiling.
    double headroomDb = kPeakAim + (format == ".mp3" ? 0.5 : 0.05);
    double written = 0.5; // progress reached
    DeliveredLevels delivered;
    // The encoder takes some loudness away (a few tenths of a LU, by the
    // content): in a long MP3 export, the first write aims to make up for what
    // it took from excerpts encoded with the same settings, rather than find
    // out at the end and write the whole file again.
    constexpr double kProbeFrom = 300; // seconds
    if (format == ".mp3" && request.normalize && std::isfinite(measured) && plan.duration >= kProbeFrom) {
        const RenderPlan excerpts = excerptsOf(plan);
        double excerptLufs;
        {
            TimelineRenderer r(excerpts);
            LoudnessMeter meter(kRenderRate, 2);
            std::vector<float> buf(kChunk * 2);
            while (size_t n = r.render(buf.data(), kChunk)) {
                StageTimer timer(times.measure);
                meter.add(buf.data(), n);
            }
            excerptLufs = meter.loudness();
        }
        const std::string probe = request.outputPath + ".probe-" + newUuid();
        Cleanup probeCleanup{probe};
        const std::optional<DeliveredLevels> encoded =
            writeLimited(excerpts, request, format, probe, gainDb, request.peakCeilingDb - headroomDb, peak, times,
                         cancelled, [](double) {});
        if (encoded && std::isfinite(excerptLufs) && std::isfinite(encoded->integratedLufs)) {
            const double taken = excerptLufs + gainDb - encoded->integratedLufs;
            if (std::fabs(taken) < 3)
                appliedDb = std::clamp(gainDb + taken, -60.0, 60.0);
        }
    }
    int writes = 0;
    // The write before this one, for the next correction: its gain, the
    // limiter's headroom and the loudness it delivered.
    struct Write {
        double gainDb = 0, headroomDb = 0, lufs = NAN;
    } previous;
    for (int attempt = 0;; ++attempt) {
        const std::optional<DeliveredLevels> measuredOnTheWay =
            writeLimited(plan, request, format, temp, appliedDb, request.peakCeilingDb - headroomDb, peak, times,
                         cancelled, [&](double part) {
                             if (attempt == 0)
                                 written = std::max(written, 0.5 + 0.4 * part);
                             control.progress.store(written);
                         });
        ++writes;
        if (measuredOnTheWay) {
            delivered = *measuredOnTheWay;
        } else {
            StageTimer timer(times.measure);
            delivered = measureDelivered(temp);
        }
        if (cancelled())
            throw ModelError(kExportCancelledText);
        const bool loudnessMet = !request.normalize || !std::isfinite(measured)
            || !std::isfinite(delivered.integratedLufs)
            || std::fabs(delivered.integratedLufs - request.targetLufs) <= kLoudnessTolerance;
        const double peakOver = delivered.truePeakDb - (request.peakCeilingDb - kPeakAim);
        if ((loudnessMet && peakOver <= 0) || attempt + 1 == kMaxWrites)
            break;
        const Write last{appliedDb, headroomDb, delivered.integratedLufs};
        if (!loudnessMet) {
            // Where the limiter works, the loudness rises by less than the
            // gain: a correction after two writes with the same headroom
            // goes by how far the loudness moved per dB between them, or it
            // would creep towards the target and run out of writes first.
            // Loudness that hardly followed the gain (a limiter working all
            // the time) gives no such measure; the miss is then taken as it is.
            double slope = 1.0;
            if (std::isfinite(previous.lufs) && previous.headroomDb == last.headroomDb
                && std::fabs(last.gainDb - previous.gainDb) > 0.01) {
                const double moved = (last.lufs - previous.lufs) / (last.gainDb - previous.gainDb);
                if (moved >= 0.1)
                    slope = std::clamp(moved, 0.4, 1.0);
            }
            appliedDb = std::clamp(appliedDb + (request.targetLufs - last.lufs) / slope, -60.0, 60.0);
        }
        previous = last;
        if (peakOver > 0)
            headroomDb += peakOver + 0.05;
    }
    std::error_code ec;
    fs::rename(temp, request.outputPath, ec);
    if (ec)
        throw ModelError("Failed to move the export to " + request.outputPath + ": " + ec.message());
    cleanup.keep = true;
    control.progress.store(1.0);

    ExportOutcome out;
    out.path = request.outputPath;
    out.durationSeconds = double(total) / kRenderRate;
    out.sampleRate = request.sampleRate;
    out.bitDepth = uint16_t(format == ".wav" ? request.bitDepth : 0);
    out.measuredLufs = std::isfinite(measured) ? measured : -70.0;
    out.gainDb = appliedDb;
    out.targetLufs = request.normalize ? request.targetLufs : out.measuredLufs;
    out.peakDb = peak > 0 ? 20.0 * std::log10(peak) + appliedDb : -HUGE_VAL;
    out.deliveredLufs = std::isfinite(delivered.integratedLufs) ? delivered.integratedLufs : -70.0;
    out.deliveredTruePeakDb = delivered.truePeakDb;
    out.writes = writes;
    times.wall = std::chrono::duration<double>(Clock::now() - started).count();
    out.stages = times;
    return out;
}

} // namespace corvane::engine::model

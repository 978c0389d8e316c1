#include "engine/model/source.h"

#include "engine/model/audio.h"
#include "engine/model/errors.h"
#include "engine/model/store.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

#include <algorithm>
#include <chrono>
#include <limits>

namespace fs = std::filesystem;

namespace corvane::engine::model {

AudioSource::~AudioSource()
{
    // The build reads the file through a decoder of its own: stop it before
    // the file (a temporary copy) goes.
    m_stopBuild.store(true);
    if (m_build.joinable())
        m_build.join();
    m_decoder.reset();
    if (!m_tempCopy.empty()) {
        std::error_code ec;
        fs::remove(m_tempCopy, ec);
    }
}

namespace {

// Lowest and highest of `n` samples, in eight independent lanes so the
// compiler keeps the running values in vector registers.
template <typename T> inline void minMax(const T *p, size_t n, T &lo, T &hi)
{
    constexpr size_t kLanes = 8;
    T l[kLanes], h[kLanes];
    for (size_t k = 0; k < kLanes; ++k)
        l[k] = h[k] = n ? p[0] : T(0);
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (size_t k = 0; k < kLanes; ++k) {
            const T v = p[i + k];
            l[k] = v < l[k] ? v : l[k];
            h[k] = v > h[k] ? v : h[k];
        }
    for (; i < n; ++i) {
        l[0] = p[i] < l[0] ? p[i] : l[0];
        h[0] = p[i] > h[0] ? p[i] : h[0];
    }
    for (size_t k = 1; k < kLanes; ++k) {
        l[0] = l[k] < l[0] ? l[k] : l[0];
        h[0] = h[k] > h[0] ? h[k] : h[0];
    }
    lo = l[0];
    hi = h[0];
}

// The scheduling niceness of a background build.
constexpr int kBuildNice = 10;

struct BuildHold {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
};

BuildHold &buildHold()
{
    static BuildHold hold;
    return hold;
}

// Waits while builds are held, or until `stop` is raised; false then.
bool passBuildHold(const std::atomic<bool> &stop)
{
    BuildHold &hold = buildHold();
    std::unique_lock lock(hold.mutex);
    while (hold.held && !stop.load())
        hold.changed.wait_for(lock, std::chrono::milliseconds(20));
    return !stop.load();
}

struct SourceScan {
    std::vector<std::pair<float, float>> blocks;
    int64_t frames = 0;
    bool stopped = false;
};

// The finest level of the pyramid: (lowest, highest) of every kBlock frames,
// read front to back. Ends early, `stopped`, once `stop` is raised.
SourceScan scanSourceBlocks(AudioDecoder &decoder, int channels, std::optional<int64_t> declared,
                            const std::atomic<bool> *stop)
{
    constexpr int64_t kBlock = AudioSource::kBlock;
    constexpr int64_t kChunkBlocks = 256;
    SourceScan scan;
    auto &level0 = scan.blocks;
    const int ch = channels;
    if (declared && *declared > 0)
        level0.reserve(size_t(std::min<int64_t>(*declared, int64_t(1) << 34) / kBlock + 1));
    const auto stopped = [&] { return stop && stop->load(std::memory_order_relaxed); };
    int64_t total = 0;
    // PCM is scanned as integers, without converting every sample to float.
    std::vector<int32_t> ints(size_t(kBlock * kChunkBlocks * ch));
    int64_t n = decoder.readInt(ints.data(), size_t(kBlock * kChunkBlocks));
    if (n >= 0) {
        constexpr float kScale = 1.0f / 2147483648.0f;
        while (n > 0) {
            if (stopped()) {
                scan.stopped = true;
                return scan;
            }
            for (int64_t b = 0; b * kBlock < n; ++b) {
                const int64_t end = std::min(n, (b + 1) * kBlock);
                int32_t lo, hi;
                minMax(ints.data() + b * kBlock * ch, size_t((end - b * kBlock) * ch), lo, hi);
                level0.emplace_back(float(lo) * kScale, float(hi) * kScale);
            }
            total += n;
            n = decoder.readInt(ints.data(), size_t(kBlock * kChunkBlocks));
        }
    } else {
        std::vector<float> buf(size_t(kBlock * kChunkBlocks * ch));
        while (true) {
            if (stopped()) {
                scan.stopped = true;
                return scan;
            }
            const size_t got = decoder.read(buf.data(), size_t(kBlock * kChunkBlocks));
            if (got == 0)
                break;
            for (size_t b = 0; b * kBlock < got; ++b) {
                const size_t end = std::min(got, (b + 1) * size_t(kBlock));
                float lo, hi;
                minMax(buf.data() + b * kBlock * ch, (end - b * kBlock) * ch, lo, hi);
                level0.emplace_back(lo, hi);
            }
            total += int64_t(got);
        }
    }
    scan.frames = total;
    return scan;
}

} // namespace

std::shared_ptr<AudioSource> AudioSource::openOwned(const std::string &path)
{
    auto s = open(path);
    s->m_tempCopy = path;
    return s;
}

std::unique_ptr<AudioDecoder> AudioSource::openReader() const
{
    return AudioDecoder::open(m_tempCopy.empty() ? m_path : m_tempCopy);
}

std::shared_ptr<AudioSource> AudioSource::open(const std::string &path, PeakBuild build)
{
    std::shared_ptr<AudioSource> s(new AudioSource);
    s->m_path = path;
    s->m_decoder = AudioDecoder::open(path);
    if (!s->m_decoder->seek(0)) {
        // Compressed audio that only decodes front to back (AAC, the audio of
        // a video): play from a working-format copy in the temporary folder.
        s->m_decoder.reset();
        std::error_code ec;
        const fs::path temp = fs::temp_directory_path(ec) / ("corvane-source-" + newUuid() + ".wav");
        ConversionControl control;
        convertToWorkingWav(path, temp.string(), control);
        s->m_tempCopy = temp.string();
        s->m_decoder = AudioDecoder::open(s->m_tempCopy);
    }
    s->m_rate = s->m_decoder->sampleRate();
    s->m_channels = s->m_decoder->channels();

    // A long file opened before answers its finest level from the cache;
    // the file's stamp is taken before the scan, so a file that changes
    // while it is read is not kept.
    const auto declared = s->m_decoder->frames();
    const auto stampBefore = s->m_tempCopy.empty() && declared && *declared >= peak_cache::kMinFrames
        ? peak_cache::stamp(path)
        : std::nullopt;
    if (stampBefore) {
        if (auto cached = peak_cache::load(path, {s->m_rate, s->m_channels, *declared, kBlock})) {
            s->m_frames = *declared;
            s->m_levels.push_back(std::move(*cached));
            buildUpperLevels(s->m_levels);
            return s;
        }
    }

    // A file whose length is certain without reading it opens at once; its
    // pyramid follows. The source is not shared yet, so the build may start
    // before open returns.
    if (build == PeakBuild::background && s->m_decoder->framesExact()) {
        s->m_frames = *declared;
        s->m_peaks.store(Peaks::building, std::memory_order_release);
        s->m_build = std::thread([raw = s.get(), readPath = s->m_tempCopy.empty() ? path : s->m_tempCopy, stampBefore] {
            raw->buildInBackground(readPath, stampBefore);
        });
        return s;
    }

    SourceScan scan = scanSourceBlocks(*s->m_decoder, s->m_channels, declared, nullptr);
    s->m_frames = scan.frames;
    checkDecodedLength(path, declared, scan.frames, s->m_rate);
    s->m_levels.push_back(std::move(scan.blocks));
    if (stampBefore && *declared == scan.frames)
        peak_cache::store(path, *stampBefore, {s->m_rate, s->m_channels, scan.frames, kBlock}, s->m_levels.front());
    buildUpperLevels(s->m_levels);
    return s;
}

void AudioSource::holdBackgroundBuilds(bool held)
{
    BuildHold &hold = buildHold();
    {
        std::lock_guard lock(hold.mutex);
        hold.held = held;
    }
    hold.changed.notify_all();
}

void AudioSource::buildInBackground(std::string readPath, std::optional<peak_cache::FileStamp> stamp)
{
    // Background work: the opening that started it, and everything the user
    // does meanwhile, goes first.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), kBuildNice);
    Levels levels;
    try {
        if (!passBuildHold(m_stopBuild)) {
            settle(Peaks::failed, {}, "the source was closed while its waveform was read");
            return;
        }
        const auto decoder = AudioDecoder::open(readPath);
        SourceScan scan = scanSourceBlocks(*decoder, m_channels, m_frames, &m_stopBuild);
        if (scan.stopped) {
            settle(Peaks::failed, {}, "the source was closed while its waveform was read");
            return;
        }
        if (decoder->sampleRate() != m_rate || decoder->channels() != m_channels)
            throw ModelError("Audio file " + m_path + " changed while its waveform was read");
        const bool whole = scan.frames == m_frames;
        levels.push_back(std::move(scan.blocks));
        buildUpperLevels(levels);
        settle(Peaks::ready, std::move(levels), {});
        // Kept only as the file stood when the open took its stamp.
        if (stamp && whole)
            peak_cache::store(m_path, *stamp, {m_rate, m_channels, m_frames, kBlock}, m_levels.front());
    } catch (const std::exception &e) {
        settle(Peaks::failed, {}, e.what());
    }
}

void AudioSource::settle(Peaks state, Levels levels, std::string failure)
{
    {
        std::lock_guard lock(m_peaksMutex);
        m_levels = std::move(levels);
        m_peaksFailure = std::move(failure);
        m_peaks.store(state, std::memory_order_release);
    }
    m_peaksSettled.notify_all();
}

void AudioSource::waitForPeaks() const
{
    std::unique_lock lock(m_peaksMutex);
    m_peaksSettled.wait(lock, [this] { return peaksSettled(); });
}

std::string AudioSource::peaksFailure() const
{
    std::lock_guard lock(m_peaksMutex);
    return m_peaksFailure;
}

void AudioSource::buildUpperLevels(Levels &levels)
{
    while (!levels.empty() && levels.back().size() > 1) {
        const auto &below = levels.back();
        std::vector<std::pair<float, float>> up((below.size() + kFanout - 1) / kFanout);
        for (size_t i = 0; i < up.size(); ++i) {
            float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
            for (size_t j = i * kFanout; j < std::min(below.size(), (i + 1) * kFanout); ++j) {
                lo = std::min(lo, below[j].first);
                hi = std::max(hi, below[j].second);
            }
            up[i] = {lo, hi};
        }
        levels.push_back(std::move(up));
    }
}

std::pair<float, float> AudioSource::readPeak(int64_t first, int64_t last)
{
    std::lock_guard lock(m_readMutex);
    if (!m_decoder->seek(first))
        return {0.f, 0.f};
    // In pieces, so a long span never needs its whole length in memory.
    constexpr int64_t kPiece = int64_t(1) << 16;
    float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
    for (int64_t at = first; at < last;) {
        const int64_t count = std::min(kPiece, last - at);
        m_scratch.resize(size_t(count * m_channels));
        const size_t n = m_decoder->read(m_scratch.data(), size_t(count));
        if (n == 0)
            break;
        const auto [l, h] = std::minmax_element(m_scratch.begin(), m_scratch.begin() + std::ptrdiff_t(n * m_channels));
        lo = std::min(lo, *l);
        hi = std::max(hi, *h);
        at += int64_t(n);
    }
    if (lo > hi)
        return {0.f, 0.f};
    return {lo, hi};
}

std::pair<float, float> AudioSource::peak(int64_t first, int64_t last)
{
    first = std::clamp<int64_t>(first, 0, m_frames);
    last = std::clamp<int64_t>(last, 0, m_frames);
    if (last <= first)
        return {0.f, 0.f};
    if (last - first < kFanout * kBlock || m_peaks.load(std::memory_order_acquire) != Peaks::ready)
        return readPeak(first, last);
    size_t level = 0;
    int64_t block = kBlock;
    while (level + 1 < m_levels.size() && block * kFanout * kFanout <= last - first) {
        ++level;
        block *= kFanout;
    }
    const auto &blocks = m_levels[level];
    const size_t b0 = size_t(first / block);
    const size_t b1 = std::min(blocks.size(), size_t((last + block - 1) / block));
    float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
    for (size_t b = b0; b < b1; ++b) {
        lo = std::min(lo, blocks[b].first);
        hi = std::max(hi, blocks[b].second);
    }
    if (lo > hi)
        return {0.f, 0.f};
    return {lo, hi};
}

} // namespace corvane::engine::model

#include "engine/model/source.h"

#include "engine/model/audio.h"
#include "engine/model/peak_cache.h"
#include "engine/model/store.h"

#include <filesystem>

#include <algorithm>
#include <limits>

namespace fs = std::filesystem;

namespace corvane::engine::model {

AudioSource::~AudioSource()
{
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

std::shared_ptr<AudioSource> AudioSource::open(const std::string &path)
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
            s->buildUpperLevels();
            return s;
        }
    }

    auto &level0 = s->m_levels.emplace_back();
    const int ch = s->m_channels;
    constexpr int64_t kChunkBlocks = 256;
    if (declared && *declared > 0)
        level0.reserve(size_t(std::min<int64_t>(*declared, int64_t(1) << 34) / kBlock + 1));
    int64_t total = 0;
    // PCM is scanned as integers, without converting every sample to float.
    std::vector<int32_t> ints(size_t(kBlock * kChunkBlocks * ch));
    int64_t n = s->m_decoder->readInt(ints.data(), size_t(kBlock * kChunkBlocks));
    if (n >= 0) {
        constexpr float kScale = 1.0f / 2147483648.0f;
        while (n > 0) {
            for (int64_t b = 0; b * kBlock < n; ++b) {
                const int64_t end = std::min(n, (b + 1) * kBlock);
                int32_t lo, hi;
                minMax(ints.data() + b * kBlock * ch, size_t((end - b * kBlock) * ch), lo, hi);
                level0.emplace_back(float(lo) * kScale, float(hi) * kScale);
            }
            total += n;
            n = s->m_decoder->readInt(ints.data(), size_t(kBlock * kChunkBlocks));
        }
    } else {
        std::vector<float> buf(size_t(kBlock * kChunkBlocks * ch));
        while (true) {
            const size_t got = s->m_decoder->read(buf.data(), size_t(kBlock * kChunkBlocks));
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
    s->m_frames = total;
    checkDecodedLength(path, declared, total, s->m_rate);
    if (stampBefore && *declared == total)
        peak_cache::store(path, *stampBefore, {s->m_rate, s->m_channels, total, kBlock}, s->m_levels.front());
    s->buildUpperLevels();
    return s;
}

void AudioSource::buildUpperLevels()
{
    while (!m_levels.empty() && m_levels.back().size() > 1) {
        const auto &below = m_levels.back();
        std::vector<std::pair<float, float>> up((below.size() + kFanout - 1) / kFanout);
        for (size_t i = 0; i < up.size(); ++i) {
            float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
            for (size_t j = i * kFanout; j < std::min(below.size(), (i + 1) * kFanout); ++j) {
                lo = std::min(lo, below[j].first);
                hi = std::max(hi, below[j].second);
            }
            up[i] = {lo, hi};
        }
        m_levels.push_back(std::move(up));
    }
}

std::pair<float, float> AudioSource::readPeak(int64_t first, int64_t last)
{
    std::lock_guard lock(m_readMutex);
    if (!m_decoder->seek(first))
        return {0.f, 0.f};
    const int64_t count = last - first;
    m_scratch.resize(size_t(count * m_channels));
    const size_t n = m_decoder->read(m_scratch.data(), size_t(count));
    if (n == 0)
        return {0.f, 0.f};
    const auto [lo, hi] = std::minmax_element(m_scratch.begin(), m_scratch.begin() + std::ptrdiff_t(n * m_channels));
    return {*lo, *hi};
}

std::pair<float, float> AudioSource::peak(int64_t first, int64_t last)
{
    first = std::clamp<int64_t>(first, 0, m_frames);
    last = std::clamp<int64_t>(last, 0, m_frames);
    if (last <= first)
        return {0.f, 0.f};
    if (last - first < kFanout * kBlock)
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

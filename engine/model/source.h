#pragma once

// One audio source of a recording: the open file and its peak pyramid, so a
// waveform over any span answers from a handful of precomputed blocks.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace corvane::engine::model {

class AudioDecoder;

class AudioSource {
public:
    // Opens the file and builds the pyramid (a long file's finest level comes
    // from the peak cache when it was scanned before unchanged); audio that
    // cannot seek is first converted to a temporary working-format copy.
    // Throws ModelError.
    static std::shared_ptr<AudioSource> open(const std::string &path);
    ~AudioSource();

    const std::string &path() const { return m_path; }
    // A new decoder of this source's audio (the temporary copy for audio that
    // cannot seek), for readers that must not share the waveform's.
    std::unique_ptr<AudioDecoder> openReader() const;
    // A source over a file that this source owns and removes when it goes.
    static std::shared_ptr<AudioSource> openOwned(const std::string &path);
    int sampleRate() const { return m_rate; }
    int channels() const { return m_channels; }
    int64_t frames() const { return m_frames; }
    double duration() const { return m_rate > 0 ? double(m_frames) / m_rate : 0.0; }

    // Lowest and highest sample over all channels in frames [first, last).
    std::pair<float, float> peak(int64_t first, int64_t last);

    static constexpr int64_t kBlock = 256;
    static constexpr int kFanout = 4;

private:
    AudioSource() = default;
    std::pair<float, float> readPeak(int64_t first, int64_t last);
    // Fills the coarser levels from the finest one.
    void buildUpperLevels();

    std::string m_path;
    std::string m_tempCopy;
    int m_rate = 0;
    int m_channels = 0;
    int64_t m_frames = 0;
    std::unique_ptr<AudioDecoder> m_decoder;
    std::mutex m_readMutex;
    std::vector<float> m_scratch;
    // m_levels[L][i] = (min, max) of frames [i·B, (i+1)·B) with B = kBlock·kFanout^L.
    std::vector<std::vector<std::pair<float, float>>> m_levels;
};

} // namespace corvane::engine::model

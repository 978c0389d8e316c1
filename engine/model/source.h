#pragma once

// One audio source of a recording: the open file and its peak pyramid, so a
// waveform over any span answers from a handful of precomputed blocks.

#include "engine/model/peak_cache.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::engine::model {

class AudioDecoder;

// When an open builds the peak pyramid.
enum class PeakBuild {
    // Before open returns.
    now,
    // On a thread of the source's own when the file's length is known
    // exactly without reading it (uncompressed WAV), else before open
    // returns. The file is read meanwhile by nothing else of the source's.
    background,
};

class AudioSource {
public:
    // Opens the file and builds the pyramid (a long file's finest level comes
    // from the peak cache when it was scanned before unchanged); audio that
    // cannot seek is first converted to a temporary working-format copy.
    // Throws ModelError.
    static std::shared_ptr<AudioSource> open(const std::string &path, PeakBuild build = PeakBuild::now);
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
    // Until the pyramid is built (or when its build failed) the span is read
    // from the file instead: right, but slow for long spans.
    std::pair<float, float> peak(int64_t first, int64_t last);

    // The pyramid is built, or its build failed; true from the start for a
    // source whose pyramid was built by open.
    bool peaksSettled() const { return m_peaks.load(std::memory_order_acquire) != Peaks::building; }
    // Waits until peaksSettled(). The build takes no lock but its own.
    void waitForPeaks() const;
    // Why the build failed, once settled; empty when it did not.
    std::string peaksFailure() const;

    static constexpr int64_t kBlock = 256;
    static constexpr int kFanout = 4;

    // Test hold: while held, background builds wait before they read
    // anything (a closed source's build still ends at once).
    static void holdBackgroundBuilds(bool held);

private:
    using Levels = std::vector<std::vector<std::pair<float, float>>>;
    enum class Peaks { building, ready, failed };

    AudioSource() = default;
    std::pair<float, float> readPeak(int64_t first, int64_t last);
    // Fills the coarser levels from the finest one.
    static void buildUpperLevels(Levels &levels);
    void buildInBackground(std::string readPath, std::optional<peak_cache::FileStamp> stamp);
    void settle(Peaks state, Levels levels, std::string failure);

    std::string m_path;
    std::string m_tempCopy;
    int m_rate = 0;
    int m_channels = 0;
    int64_t m_frames = 0;
    std::unique_ptr<AudioDecoder> m_decoder;
    std::mutex m_readMutex;
    std::vector<float> m_scratch;
    // m_levels[L][i] = (min, max) of frames [i·B, (i+1)·B) with B = kBlock·kFanout^L.
    // Written once, before m_peaks leaves `building`.
    Levels m_levels;

    std::atomic<Peaks> m_peaks{Peaks::ready};
    mutable std::mutex m_peaksMutex;
    mutable std::condition_variable m_peaksSettled;
    std::string m_peaksFailure;
    std::atomic<bool> m_stopBuild{false};
    std::thread m_build;
};

} // namespace corvane::engine::model

#pragma once

// The background detectors that a load or import starts when a detection
// model is given: music regions (long stretches of sound without the pauses
// of speech) and the background-noise verdict (the noise floor between
// words). They run on their own thread so that progress reads and the wait
// for them never queue behind the detection itself.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::engine::model {

struct MusicRegion {
    double start = 0; // seconds in the primary source
    double end = 0;
    bool operator==(const MusicRegion &) const = default;
};

struct NoiseVerdict {
    bool hasNoise = false;
    float floorDb = -180;  // noise floor between words
    float speechDb = -180; // typical speech level
    float snrDb = 0;
    std::string method = "pause_floor";
    std::string summary;
    std::string verdict = "clean"; // "clean", "moderate" or "noisy"
    bool operator==(const NoiseVerdict &) const = default;
};

struct DetectorResults {
    std::vector<MusicRegion> music;
    std::optional<NoiseVerdict> noise;
};

// Finds music regions and the noise floor in mono samples at `rate`;
// `progress` (0..1) is raised as it goes, `stop` ends it early.
DetectorResults detectBackground(const std::string &audioPath, const std::atomic<bool> &stop,
                                 std::atomic<double> &progress);

class Detectors {
public:
    ~Detectors();
    // Starts detection of the file in the background; a running one is stopped first.
    void start(const std::string &audioPath);
    // Takes over results read from a saved detector state; nothing runs.
    void restore(DetectorResults results);
    // Stops a running detection, waiting at most `timeoutMs`; true when none runs.
    bool quiesce(uint32_t timeoutMs);
    // Waits until no detection runs. True when a finished run's results have
    // not been handed out by an earlier wait.
    bool await();
    bool pending() const;
    double progress() const { return m_progress.load(); }
    DetectorResults results() const;
    void reset();

private:
    void join();

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::thread m_thread;
    bool m_running = false;
    bool m_fresh = false;
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_progress{0.0};
    DetectorResults m_results;
};

} // namespace corvane::engine::model

#pragma once

// The voice-stem worker of one session: it covers the timeline with stems
// from the start while it is not paused, serves requested windows first,
// and counts an epoch up whenever coverage grows. Requests are named by
// tickets. Its own thread; its own lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::engine::model {

struct StemSpan {
    double start = 0, end = 0;
    bool operator==(const StemSpan &) const = default;
};

// Same order as the wire enum.
enum class StemState : int32_t {
    filling,
    idle,
    complete,
    blockedNoTranscript,
    blockedNotNormalized,
    unused,
    blockedDiskSpace,
    error
};

struct StemStatus {
    StemState state = StemState::idle;
    double filledSecs = 0, totalSecs = 0;
    uint64_t epoch = 0;
    std::optional<StemSpan> window; // the window being filled
    std::optional<std::string> blockedReason;
};

class StemWorker {
public:
    // `timelineLength` answers the current length in seconds (0: nothing to
    // cover). `secondsPerStep` of audio is covered per step of `stepMs`.
    explicit StemWorker(std::function<double()> timelineLength, double secondsPerStep = 20.0, int stepMs = 10);
    ~StemWorker();

    void setPaused(bool paused);
    uint64_t request(const std::vector<StemSpan> &windows);
    bool ready(uint64_t ticket) const;
    StemStatus status() const;
    std::vector<StemSpan> covered() const;
    // The parts of [start, end] not yet covered.
    std::vector<StemSpan> missing(double start, double end) const;
    // Stops the thread; the worker answers its state afterwards but covers nothing more.
    void stop();
    // Forgets the coverage (a new recording).
    void reset();

    // Test switch: answer blockedDiskSpace instead of filling.
    static void setBlockedForDiskSpace(bool blocked);

private:
    void loop();
    void cover(double start, double end); // under m_mutex
    bool coveredLocked(const StemSpan &w) const;

    std::function<double()> m_length;
    double m_step;
    int m_stepMs;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::thread m_thread;
    bool m_paused = true; // the application resumes it once the editor shows
    bool m_stopped = false;
    double m_total = 0;
    uint64_t m_epoch = 0;
    uint64_t m_nextTicket = 1;
    std::vector<StemSpan> m_covered; // sorted, disjoint
    std::vector<std::pair<uint64_t, std::vector<StemSpan>>> m_requests;
    std::optional<StemSpan> m_window;
    static std::atomic<bool> s_blockedDiskSpace;
};

} // namespace corvane::engine::model

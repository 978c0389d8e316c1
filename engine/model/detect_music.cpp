/*
 * Reduces a recording to one loudness value per 20 ms frame, then derives two things from that
 * list: long stretches without a pause, and the level of the quietest frames. Detectors runs this
 * on its own thread, which shares m_stop and m_progress as atomics while it works. The running
 * flag, the fresh flag and the results sit under m_mutex, and m_cv signals the end of a run.
 * Starting, restoring and resetting first set m_stop and join the old thread.
 */
#include "engine/model/detect_music.h"

#include "engine/model/audio.h"
#include "engine/model/detect_signal.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace corvane::engine::model {

namespace {

constexpr double kHop = 0.02;          // seconds per frame
constexpr double kQuietDb = -45.0;     // below this a frame is a pause
constexpr int kPauseFrames = 2;        // 40 ms of quiet is a speech pause
constexpr double kMinMusicSeconds = 2.0;
constexpr double kNoiseFloorDb = -55.0; // a floor above this is audible noise

} // namespace

DetectorResults detectBackground(const std::string &audioPath, const std::atomic<bool> &stop,
                                 std::atomic<double> &progress)
{
    DetectorResults out;
    auto dec = AudioDecoder::open(audioPath);
    const int rate = dec->sampleRate(), ch = std::max(1, dec->channels());
    const size_t hop = std::max<size_t>(1, size_t(kHop * rate));
    const double total = dec->frames() ? double(*dec->frames()) : 0.0;
    std::vector<float> buf(hop * size_t(ch));
    std::vector<float> rmsDb;
    int64_t read = 0;
    while (!stop.load()) {
        size_t got = 0;
        // A read may return less than asked, so a frame is filled over several reads; one still
        // short after that is the last.
        while (got < hop) {
            const size_t n = dec->read(buf.data() + got * size_t(ch), hop - got);
            if (n == 0)
                break;
            got += n;
        }
        if (got == 0)
            break;
        double sq = 0;
        for (size_t i = 0; i < got; ++i) {
            float s = 0;
            for (int c = 0; c < ch; ++c)
                s += buf[i * size_t(ch) + size_t(c)];
            s /= float(ch);
            sq += double(s) * s;
        }
        rmsDb.push_back(float(signal::toDb(std::sqrt(sq / double(got)))));
        read += int64_t(got);
        // Without a known length, progress stays put until the end. The cap keeps 1.0 for the
        // finished analysis.
        if (total > 0)
            progress.store(std::min(0.95, double(read) / total));
        if (got < hop)
            break;
    }
    // Music: a run of sound with no speech pause in it for long enough.
    size_t runStart = 0;
    int quiet = 0;
    auto closeRun = [&](size_t endFrame) {
        const double a = double(runStart) * kHop, b = double(endFrame) * kHop;
        if (b - a >= kMinMusicSeconds)
            out.music.push_back(MusicRegion{a, b});
    };
    bool inRun = false;
    for (size_t i = 0; i < rmsDb.size(); ++i) {
        const bool loud = rmsDb[i] > kQuietDb;
        if (loud) {
            if (!inRun) {
                inRun = true;
                runStart = i;
            }
            quiet = 0;
        } else if (inRun && ++quiet >= kPauseFrames) {
            // Dates the end back to the first quiet frame: with frames 0 to 149 loud and 150 and
            // 151 quiet, i is 151 and quiet is 2, so the run ends at frame 150, or 3.0 s, and is
            // kept.
            closeRun(i + 1 - size_t(quiet));
            inRun = false;
        }
    }
    if (inRun)
        closeRun(rmsDb.size() - size_t(quiet));

    // Noise: the floor of the quietest tenth of the frames against the speech level.
    if (!rmsDb.empty()) {
        std::vector<float> sorted = rmsDb;
        std::sort(sorted.begin(), sorted.end());
        NoiseVerdict v;
        v.floorDb = std::max(-180.f, sorted[sorted.size() / 10]);
        v.speechDb = sorted[std::min(sorted.size() - 1, sorted.size() * 9 / 10)];
        v.snrDb = v.speechDb - v.floorDb;
        v.hasNoise = v.floorDb > kNoiseFloorDb;
        // A floor of -50 dB with speech at -20 differs by 30 and is moderate; a floor of -40
        // differs by 20 and is noisy.
        v.verdict = !v.hasNoise ? "clean" : v.snrDb > 25 ? "moderate" : "noisy";
        v.summary = "Noise floor " + std::to_string(int(std::lround(v.floorDb))) + " dBFS, speech " +
                    std::to_string(int(std::lround(v.speechDb))) + " dBFS";
        out.noise = v;
    }
    progress.store(1.0);
    return out;
}

Detectors::~Detectors()
{
    m_stop.store(true);
    join();
}

// Call without m_mutex held: the worker takes it to publish its results, so joining under it would
// deadlock.
void Detectors::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void Detectors::start(const std::string &audioPath)
{
    m_stop.store(true);
    join();
    {
        std::lock_guard lock(m_mutex);
        // Cleared only once the old thread is gone, or that run would carry on.
        m_stop.store(false);
        m_running = true;
        m_fresh = false;
        m_progress.store(0.0);
        m_results = {};
    }
    m_thread = std::thread([this, audioPath] {
        DetectorResults r;
        try {
            r = detectBackground(audioPath, m_stop, m_progress);
        } catch (const std::exception &) {
            r = {}; // unreadable audio: nothing detected
        }
        std::lock_guard lock(m_mutex);
        // A stopped run may have measured only part of the file, so its results are dropped. An
        // unreadable file still counts as a finished run, with empty results.
        if (!m_stop.load()) {
            m_results = std::move(r);
            m_fresh = true;
        }
        m_progress.store(1.0);
        m_running = false;
        m_cv.notify_all();
    });
}

void Detectors::restore(DetectorResults results)
{
    m_stop.store(true);
    join();
    std::lock_guard lock(m_mutex);
    m_results = std::move(results);
    m_running = false;
    m_fresh = false;
    m_progress.store(1.0);
}

// Does not join the thread; the next start, restore, reset or the destructor does. After a timeout
// m_stop stays set, so the run still ends early.
bool Detectors::quiesce(uint32_t timeoutMs)
{
    m_stop.store(true);
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_running; });
}

bool Detectors::await()
{
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return !m_running; });
    const bool fresh = m_fresh;
    // Reports a finished run once: a second wait returns false until another run finishes.
    m_fresh = false;
    return fresh;
}

bool Detectors::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

DetectorResults Detectors::results() const
{
    std::lock_guard lock(m_mutex);
    return m_results;
}

void Detectors::reset()
{
    m_stop.store(true);
    join();
    std::lock_guard lock(m_mutex);
    m_results = {};
    m_running = false;
    m_fresh = false;
    m_progress.store(0.0);
}

} // namespace corvane::engine::model

/*
 * Runs a thread that marks stretches of a timeline as covered, one timed step after another, and
 * answers questions about that coverage. Each pass of the loop reads the timeline length, picks a
 * span, publishes it as the current window, waits for the step and then merges the span into the
 * coverage. The coverage, requests, window and flags are shared under one mutex. The length
 * callback is called without that mutex held.
 */
#include "engine/model/stems_worker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace corvane::engine::model {

namespace {
bool envBlocked()
{
    // Read afresh on each call, so the loop and status() both follow the variable's current value.
    const char *v = std::getenv("VESKEDITOR_STEM_BLOCKED");
    return v && std::strcmp(v, "disk_space") == 0;
}
} // namespace

std::atomic<bool> StemWorker::s_blockedDiskSpace{false};

void StemWorker::setBlockedForDiskSpace(bool blocked) { s_blockedDiskSpace.store(blocked); }

StemWorker::StemWorker(std::function<double()> timelineLength, double secondsPerStep, int stepMs)
    : m_length(std::move(timelineLength)), m_step(secondsPerStep), m_stepMs(stepMs)
{
    // Started in the constructor body, when all members are initialised, because the loop uses
    // them at once.
    m_thread = std::thread([this] { loop(); });
}

StemWorker::~StemWorker() { stop(); }

void StemWorker::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_cv.notify_all();
    // A thread cannot join itself, hence the id comparison. After a join the thread is no longer
    // joinable, so the destructor may call stop() again.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void StemWorker::reset()
{
    std::lock_guard lock(m_mutex);
    m_covered.clear();
    m_requests.clear();
    m_window.reset();
    m_total = 0;
    ++m_epoch;
    m_cv.notify_all();
}

void StemWorker::setPaused(bool paused)
{
    {
        std::lock_guard lock(m_mutex);
        m_paused = paused;
    }
    m_cv.notify_all();
}

// Looks for one span that holds the whole window, which is enough because cover() merges spans
// that touch. An empty or inverted window counts as covered.
bool StemWorker::coveredLocked(const StemSpan &w) const
{
    for (const auto &c : m_covered)
        if (c.start <= w.start + 1e-6 && c.end >= w.end - 1e-6)
            return true;
    return w.end <= w.start;
}

// The caller holds m_mutex. Sorting and merging keep the list ordered and disjoint, as missing()
// and the loop's gap search require: with 0 to 20 present, adding 20 to 40 leaves the single span
// 0 to 40.
void StemWorker::cover(double start, double end)
{
    if (end <= start)
        return;
    m_covered.push_back(StemSpan{start, end});
    std::sort(m_covered.begin(), m_covered.end(), [](const auto &a, const auto &b) { return a.start < b.start; });
    std::vector<StemSpan> merged;
    for (const auto &c : m_covered) {
        if (!merged.empty() && c.start <= merged.back().end + 1e-9)
            merged.back().end = std::max(merged.back().end, c.end);
        else
            merged.push_back(c);
    }
    m_covered = std::move(merged);
    ++m_epoch;
}

uint64_t StemWorker::request(const std::vector<StemSpan> &windows)
{
    std::lock_guard lock(m_mutex);
    const uint64_t ticket = m_nextTicket++;
    std::vector<StemSpan> valid;
    // Windows that are empty, inverted or not finite are dropped. A ticket left with none is ready
    // at once, since all_of is true for an empty list.
    for (const auto &w : windows)
        if (std::isfinite(w.start) && std::isfinite(w.end) && w.end > w.start)
            valid.push_back(w);
    m_requests.emplace_back(ticket, std::move(valid));
    m_cv.notify_all();
    return ticket;
}

bool StemWorker::ready(uint64_t ticket) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &[t, windows] : m_requests)
        if (t == ticket)
            return std::all_of(windows.begin(), windows.end(), [&](const StemSpan &w) {
                // Only the part inside the timeline counts: with a total of 60, a window from 50
                // to 80 needs 50 to 60.
                return coveredLocked(StemSpan{std::max(0.0, w.start), std::min(w.end, m_total)});
            });
    return ticket > 0 && ticket < m_nextTicket; // an answered ticket that was dropped
}

std::vector<StemSpan> StemWorker::covered() const
{
    std::lock_guard lock(m_mutex);
    return m_covered;
}

// Walks the ordered spans with `at` as the end of what is settled so far. With 10 to 20 and 30 to
// 40 covered, asking for 15 to 35 moves `at` to 20, reports 20 to 30, and ends with `at` at 40.
std::vector<StemSpan> StemWorker::missing(double start, double end) const
{
    std::lock_guard lock(m_mutex);
    std::vector<StemSpan> out;
    double at = start;
    for (const auto &c : m_covered) {
        if (c.end <= at)
            continue;
        if (c.start >= end)
            break;
        if (c.start > at)
            out.push_back(StemSpan{at, std::min(c.start, end)});
        at = std::max(at, c.end);
    }
    if (at < end)
        out.push_back(StemSpan{at, end});
    return out;
}

StemStatus StemWorker::status() const
{
    const bool blocked = s_blockedDiskSpace.load() || envBlocked();
    const double total = m_length ? std::max(0.0, m_length()) : 0.0;
    std::lock_guard lock(m_mutex);
    StemStatus s;
    s.totalSecs = total;
    for (const auto &c : m_covered)
        s.filledSecs += std::min(c.end, total) - std::min(c.start, total);
    s.epoch = m_epoch;
    s.window = m_window;
    // The order sets which state wins: lack of disk space hides every other, and full coverage is
    // reported as complete even while paused.
    if (blocked) {
        s.state = StemState::blockedDiskSpace;
        s.blockedReason = "Not enough free disk space for voice stems";
    } else if (total <= 0) {
        s.state = StemState::blockedNoTranscript;
        s.blockedReason = "No transcript is loaded";
    } else if (s.filledSecs >= total - 1e-6) {
        s.state = StemState::complete;
    } else {
        s.state = m_paused ? StemState::idle : StemState::filling;
    }
    return s;
}

void StemWorker::loop()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopped) {
        // The callback belongs to the owner and may take other locks, so it runs unlocked. stop()
        // can get in meanwhile, which is why m_stopped is tested again after locking.
        lock.unlock();
        const double total = m_length ? std::max(0.0, m_length()) : 0.0;
        const bool blocked = s_blockedDiskSpace.load() || envBlocked();
        lock.lock();
        if (m_stopped)
            break;
        if (std::fabs(total - m_total) > 1e-9) {
            // The timeline changed length: what lies past the new end is void.
            m_total = total;
            std::erase_if(m_covered, [&](const StemSpan &c) { return c.start >= total; });
        }
        // Requested windows first, then the first gap from the start.
        std::optional<StemSpan> next;
        for (const auto &[t, windows] : m_requests) {
            for (const auto &w : windows) {
                const StemSpan clipped{std::max(0.0, w.start), std::min(w.end, m_total)};
                if (!coveredLocked(clipped)) {
                    next = clipped;
                    break;
                }
            }
            if (next)
                break;
        }
        // A paused worker still serves requested windows; only the background fill waits.
        if (!next && m_total > 0 && !m_paused) {
            // `at` ends where the unbroken coverage from 0 ends. With 0 to 30 and 45 to 60 covered
            // and a total of 100, it stops at 30 and the gap is 30 to 100; the next covered span
            // then limits the step to 45.
            double at = 0;
            for (const auto &c : m_covered) {
                if (c.start > at + 1e-9)
                    break;
                at = std::max(at, c.end);
            }
            if (at < m_total - 1e-9)
                next = StemSpan{at, m_total};
        }
        if (blocked || !next) {
            m_window.reset();
            // A change of length or of the disk space switch does not notify the condition
            // variable, so the 50 ms timeout is what lets the loop see it.
            m_cv.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        // Cover the gap a step at a time from where it starts.
        const double from = next->start;
        double to = std::min(next->end, from + m_step);
        for (const auto &c : m_covered)
            if (c.start > from + 1e-9)
                to = std::min(to, c.start);
        m_window = StemSpan{from, to};
        // The wait releases the mutex, so status() can show this window while the step runs.
        m_cv.wait_for(lock, std::chrono::milliseconds(m_stepMs));
        if (m_stopped)
            break;
        cover(from, to);
    }
}

} // namespace corvane::engine::model

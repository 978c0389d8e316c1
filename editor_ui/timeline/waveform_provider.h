#pragma once

#include "editor_ui/timeline/timeline_utils.h"

#include "corvane/live_guard.h"

#include <QHash>

#include <optional>
#include <vector>

namespace corvane::ui {

struct TimelineWaveformRangeResult {
    std::vector<TimelineWaveformSlot> slotList;
    bool fetchedAnything = false;
    // The cache was emptied while the engine answered: the answer belongs to
    // data that changed meanwhile and is dropped; nothing should be painted
    // from this result.
    bool superseded = false;
};

// The whole-mix bucket cache. Buckets are one per 3 px of screen and never
// shorter than 20 ms; a change of bucket length (zoom) starts a new cache,
// a scroll keeps the old one, so scrolling back asks the engine for nothing.
class AudioTimelineWaveformProvider {
public:
    // A bucket the engine failed to deliver paints flat and is asked for
    // again by later requests, at most this many times in all, until the
    // cache is emptied.
    static constexpr int maxFetchAttempts = 3;

    // The bucket length in seconds for a zoom, whole milliseconds.
    static double bucketSecondsFor(double pixelsPerSecond);

    // Note the order: end before start. Runs of missing buckets are fetched
    // one after another. Safe to destroy the provider while it waits: the
    // call then returns what it has without touching it again.
    QCoro::Task<TimelineWaveformRangeResult> getForRange(TimelineWaveformResolver resolver, double endSeconds,
                                                         double pixelsPerSecond, double startSeconds);
    void clear();

    std::optional<double> bucketSeconds() const { return m_bucketSeconds; }
    int cachedCount() const { return int(m_slots.size()); }

private:
    struct Entry {
        TimelineWaveformSlot slot;
        int failedAttempts = 0;
    };
    bool wanted(qint64 index) const;

    std::optional<double> m_bucketSeconds;
    QHash<qint64, Entry> m_slots;
    quint64 m_epoch = 0; // rises with every clear: a fetch of an older cache stores nothing
    LifeToken m_life;
};

} // namespace corvane::ui

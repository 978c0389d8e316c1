/*
 * Serves waveform buckets for a time range from a cache keyed by bucket index, and asks the
 * resolver only for what is absent or may be retried. getForRange fixes the bucket length, fetches
 * each run of wanted buckets, stores the answers and then builds the full list from the cache.
 * Since it suspends during a fetch, it checks after each one that the provider still exists and
 * that clear has not run.
 */
#include "editor_ui/timeline/waveform_provider.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace corvane::ui {

double AudioTimelineWaveformProvider::bucketSecondsFor(double pps)
{
    // At 100 px/s a bucket is 0.03 s; at 1000 px/s the 0.003 s is raised to 0.02 s. Rounding lets
    // nearly equal zooms share one cache.
    const double b = std::max(3.0 / std::max(pps, 0.001), 0.02);
    return std::round(b * 1000) / 1000;
}

void AudioTimelineWaveformProvider::clear()
{
    m_slots.clear();
    m_bucketSeconds.reset();
    ++m_epoch;
}

bool AudioTimelineWaveformProvider::wanted(qint64 index) const
{
    const auto it = m_slots.constFind(index);
    if (it == m_slots.constEnd())
        return true;
    return it->slot.status == TimelineWaveformStatus::failed && it->failedAttempts < maxFetchAttempts;
}

QCoro::Task<TimelineWaveformRangeResult> AudioTimelineWaveformProvider::getForRange(
    TimelineWaveformResolver resolver, double endSeconds, double pps, double startSeconds)
{
    TimelineWaveformRangeResult result;
    if (!(endSeconds > startSeconds) || !std::isfinite(pps) || !(pps > 0))
        co_return result;
    const double b = bucketSecondsFor(pps);
    if (m_bucketSeconds != b) {
        // clear also resets the bucket length, so the new one is set after it.
        clear();
        m_bucketSeconds = b;
    }
    // For 1.0 to 2.0 s with 0.03 s buckets, first is 33 and count is 34, so buckets 33 to 66 cover
    // the whole range.
    const qint64 first = qint64(std::floor(startSeconds / b));
    const qint64 count = qint64(std::ceil(endSeconds / b - double(first)));
    if (count <= 0)
        co_return result;

    const LifeWatch alive = m_life.watch();
    const quint64 epoch = m_epoch;
    const qint64 stop = first + count;
    qint64 i = first;
    while (i < stop) {
        if (!wanted(i)) {
            ++i;
            continue;
        }
        // If 12 is cached among buckets 10 to 14, the resolver is called twice, for 10 to 11 and
        // for 13 to 14.
        qint64 j = i + 1;
        while (j < stop && wanted(j))
            ++j;
        result.fetchedAnything = true;
        std::vector<TimelineWaveformSample> samples;
        // A missing resolver counts as a failed fetch and uses up an attempt.
        bool failed = !resolver || !*resolver;
        if (!failed) {
            try {
                samples = co_await (*resolver)(double(i) * b, double(j) * b, int(j - i));
            } catch (const std::exception &) {
                failed = true;
            }
        }
        // This check comes first because m_epoch is a member and must not be read once the
        // provider is gone.
        if (!alive)
            co_return result; // the timeline went away meanwhile
        if (epoch != m_epoch) {
            result.superseded = true; // emptied meanwhile: this answer belongs to the old cache
            co_return result;
        }
        if (failed) {
            for (qint64 k = i; k < j; ++k) {
                // An existing entry is reused here, so its failures add up across requests.
                Entry &e = m_slots[k];
                e.slot = {std::clamp(double(k) * b, startSeconds, endSeconds), 0, 0, TimelineWaveformStatus::failed};
                ++e.failedAttempts;
            }
        } else {
            // Surplus samples are dropped. Buckets without a sample stay uncached and are returned
            // below as flat failed slots.
            const qint64 n = std::min<qint64>(qint64(samples.size()), j - i);
            for (qint64 k = 0; k < n; ++k) {
                const auto &s = samples[size_t(k)];
                m_slots.insert(i + k, {{s.timelineSeconds, std::clamp(s.minAmplitude, -1.0, 1.0),
                                        std::clamp(s.maxAmplitude, -1.0, 1.0), TimelineWaveformStatus::ready},
                                       0});
            }
        }
        i = j;
    }
    result.slotList.reserve(size_t(count));
    for (qint64 k = first; k < stop; ++k) {
        const auto it = m_slots.constFind(k);
        if (it != m_slots.constEnd())
            result.slotList.push_back(it->slot);
        else
            result.slotList.push_back({double(k) * b, 0, 0, TimelineWaveformStatus::failed});
    }
    co_return result;
}

} // namespace corvane::ui

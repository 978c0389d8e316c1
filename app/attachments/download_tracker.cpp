/*
 * Keeps one group of file rows per tag and turns download reports into progress snapshots for that
 * tag's listeners. A handle from start() carries its attempt number, and its reports change a row
 * only while that number is still the row's own. Received bytes mark the tag dirty for a timer to
 * publish, while completion and failure publish directly. Each publication samples the speed,
 * builds a snapshot and passes it to the tag's stream. Handles and watches reach the tracker
 * through a weak pointer that dispose() invalidates, so they may outlive it.
 */
#include "app/attachments/download_tracker.h"

#include "app/attachments/upload_backoff.h"

#include <algorithm>
#include <cmath>

namespace corvane {

std::optional<double> DownloadGroupProgress::fraction() const
{
    if (!totalsKnown || files <= 0 || totalBytes <= 0)
        return std::nullopt;
    // More bytes can arrive than the total announced: 150 of 100 gives 1, not 1.5.
    return std::clamp(double(bytes) / double(totalBytes), 0.0, 1.0);
}

std::optional<double> DownloadGroupProgress::value() const
{
    if (const auto bytesDone = fraction())
        return bytesDone;
    if (fileFraction)
        return std::clamp(*fileFraction, 0.0, 1.0);
    return std::nullopt;
}

std::optional<double> restoredShare(int totalFiles, int presentFiles, int groupFiles, std::optional<double> groupValue)
{
    // A NaN or infinite value is treated as no value, so the share of present files is used
    // instead.
    if (groupValue && !std::isfinite(*groupValue))
        groupValue.reset();
    if (totalFiles <= 0)
        return groupValue ? std::optional<double>(std::clamp(*groupValue, 0.0, 1.0)) : std::nullopt;
    if (groupValue) {
        // Keeps the count of files outside the group from going negative when the group is larger
        // than the required set.
        const int expected = std::clamp(groupFiles, 0, totalFiles);
        // With 10 files, 4 of them in the group at 0.5, the other 6 count as done: (6 + 0.5 * 4) /
        // 10 = 0.8.
        const double share = ((totalFiles - expected) + *groupValue * expected) / double(totalFiles);
        return std::clamp(share, 0.0, 1.0);
    }
    return std::clamp(double(presentFiles) / double(totalFiles), 0.0, 1.0);
}

struct DownloadTracker::Stream {
    struct Entry {
        int id;
        Listener onProgress;
        std::function<void()> onEnd;
    };
    QList<Entry> listeners;
    int nextId = 0;
    bool closed = false;

    void add(const DownloadGroupProgress &p)
    {
        // Listeners may join or leave while being called, so the loop runs over a copy. One that
        // leaves during the round can still be called in it.
        const auto copy = listeners;
        for (const auto &l : copy)
            if (l.onProgress)
                l.onProgress(p);
    }
    void close()
    {
        if (closed)
            return;
        // Marked closed and emptied before the callbacks run, so an onEnd that closes the stream
        // again or drops its watch finds nothing left to do.
        closed = true;
        const auto copy = listeners;
        listeners.clear();
        for (const auto &l : copy)
            if (l.onEnd)
                l.onEnd();
    }
};

DownloadTracker *DownloadHandle::tracker() const
{
    // The lock fails once the tracker is disposed, which turns later reports into no-ops.
    auto self = m_tracker.lock();
    return self ? *self : nullptr;
}

void DownloadHandle::report(qint64 received, std::optional<qint64> total)
{
    if (m_finished)
        return;
    if (auto *t = tracker())
        t->update(m_tag, m_fileId, m_attempt, received, total);
}

void DownloadHandle::complete()
{
    if (m_finished)
        return;
    // Set before the tracker is told, because that runs listeners, and a second complete() or
    // fail() from one of them must do nothing.
    m_finished = true;
    if (auto *t = tracker())
        t->completeRow(m_tag, m_fileId, m_attempt);
}

void DownloadHandle::fail()
{
    if (m_finished)
        return;
    m_finished = true;
    if (auto *t = tracker())
        t->failRow(m_tag, m_fileId, m_attempt);
}

DownloadWatch::~DownloadWatch()
{
    if (m_leave)
        m_leave();
}

bool DownloadTracker::Group::complete() const
{
    // An empty group is not complete; all_of alone would say it is.
    if (files.isEmpty())
        return false;
    return std::all_of(files.begin(), files.end(), [](const Row &r) { return r.status == Status::done; });
}

DownloadTracker::DownloadTracker(Clock &clock, TimerFactory &timers)
    : m_clock(clock), m_timers(timers), m_self(std::make_shared<DownloadTracker *>(this))
{
}

DownloadTracker::~DownloadTracker() { dispose(); }

// Returns the group that new work for the tag joins. A group with an unfinished file is reused; a
// complete or absent one is replaced along with its speed. After three finished files, a fourth
// therefore starts at 0 of 1 rather than 3 of 4.
DownloadTracker::Group &DownloadTracker::sessionForNewWork(const QString &tag, const QString &fileId)
{
    auto it = m_groups.find(tag);
    if (it != m_groups.end()) {
        const auto file = it->files.constFind(fileId);
        const bool fresh = it->complete() && (file == it->files.constEnd() || file->status == Status::done);
        if (!fresh)
            return *it;
    }
    m_speeds.remove(tag);
    return m_groups[tag] = Group{};
}

DownloadTracker::Row *DownloadTracker::row(const QString &tag, const QString &fileId, int attempt)
{
    auto g = m_groups.find(tag);
    if (g == m_groups.end())
        return nullptr;
    auto r = g->files.find(fileId);
    // A report from an older attempt at the same file finds no row and is dropped.
    if (r == g->files.end() || r->attempt != attempt)
        return nullptr;
    return &*r;
}

void DownloadTracker::expect(const QStringList &fileIds, const QString &tag)
{
    if (m_disposed)
        return;
    bool added = false;
    for (const QString &id : fileIds) {
        // Looked up again for each id: the first may replace a complete group, and its pending row
        // then makes the following ids join the new one.
        Group &g = sessionForNewWork(tag, id);
        if (!g.files.contains(id)) {
            g.files.insert(id, Row{});
            g.order.append(id);
            added = true;
        }
    }
    if (added)
        emitProgress(tag);
}

std::shared_ptr<DownloadHandle> DownloadTracker::start(const QString &fileId, const QString &tag,
                                                       std::optional<qint64> totalBytes)
{
    if (m_disposed)
        throw StateError(QStringLiteral("DownloadTracker has been disposed"));
    Group &g = sessionForNewWork(tag, fileId);
    if (!g.files.contains(fileId)) {
        g.files.insert(fileId, Row{});
        g.order.append(fileId);
    }
    Row &r = g.files[fileId];
    // The counter is shared by all tags and never reset, so a handle from a forgotten or replaced
    // group cannot match a later row. Rows that are only expected keep attempt 0.
    r.attempt = ++m_attempts;
    r.status = Status::active;
    r.received = 0;
    // Without a positive size, a total known from an earlier attempt stays.
    if (totalBytes && *totalBytes > 0)
        r.total = *totalBytes;
    emitProgress(tag);
    return std::shared_ptr<DownloadHandle>(new DownloadHandle(m_self, tag, fileId, r.attempt));
}

void DownloadTracker::credit(const QString &tag, qint64 bytes) { m_speeds[tag].bytes += bytes; }

void DownloadTracker::update(const QString &tag, const QString &fileId, int attempt, qint64 received,
                             std::optional<qint64> total)
{
    Row *r = row(tag, fileId, attempt);
    if (!r)
        return;
    bool changed = false;
    // Received bytes only grow within an attempt. Going from 100 to 250 credits 150 to the speed;
    // a lower or equal count is ignored.
    if (received > r->received) {
        credit(tag, received - r->received);
        r->received = received;
        changed = true;
    }
    if (total && *total > 0 && r->total != total) {
        r->total = total;
        changed = true;
    }
    if (changed)
        markDirty(tag);
}

void DownloadTracker::completeRow(const QString &tag, const QString &fileId, int attempt)
{
    Row *r = row(tag, fileId, attempt);
    if (!r)
        return;
    r->status = Status::done;
    // A file of unknown size takes what it received as its total, so it no longer keeps the
    // group's totals unknown. One that ends short of its total is filled up to it.
    if (!r->total || *r->total < 1) {
        r->total = r->received;
    } else if (r->received < *r->total) {
        credit(tag, *r->total - r->received);
        r->received = *r->total;
    }
    // Dropped before publishing, so the final snapshot of a complete group has no speed.
    if (m_groups.value(tag).complete())
        m_speeds.remove(tag);
    emitProgress(tag);
    // The snapshot just sent includes any waiting bytes. The mark must go before maybeStopTimer(),
    // which keeps the timer while the tag is dirty.
    m_dirty.remove(tag);
    maybeStopTimer(tag);
}

void DownloadTracker::failRow(const QString &tag, const QString &fileId, int attempt)
{
    Row *r = row(tag, fileId, attempt);
    if (!r)
        return;
    // Back to pending, the file keeps its group incomplete until a new attempt completes. Its
    // known total stays, but its bytes no longer count.
    r->status = Status::pending;
    r->received = 0;
    emitProgress(tag);
    m_dirty.remove(tag);
    maybeStopTimer(tag);
}

void DownloadTracker::markDirty(const QString &tag)
{
    m_dirty.insert(tag);
    if (m_timerByTag.contains(tag))
        return;
    // Timers stopped earlier are released here, when a new one is made.
    m_retired.clear();
    std::shared_ptr<Timer> timer = m_timers.createTimer();
    QObject::connect(timer.get(), &Timer::timeout, timer.get(), [this, tag] {
        // A tick with no new bytes since the last publication sends nothing.
        if (!m_dirty.remove(tag))
            return;
        emitProgress(tag);
        maybeStopTimer(tag);
    });
    timer->start(std::chrono::milliseconds(100), false);
    m_timerByTag.insert(tag, timer);
}

// Stops the tag's timer once no file is active and no bytes wait to be published.
void DownloadTracker::maybeStopTimer(const QString &tag)
{
    const auto g = m_groups.constFind(tag);
    if (g != m_groups.constEnd()
        && std::any_of(g->files.begin(), g->files.end(), [](const Row &r) { return r.status == Status::active; }))
        return;
    if (m_dirty.contains(tag))
        return;
    if (auto timer = m_timerByTag.take(tag)) {
        // The timer may be firing right now: keep it, stopped, until the
        // next timer is made.
        timer->stop();
        m_retired.push_back(std::move(timer));
    }
}

void DownloadTracker::tickSpeed(const QString &tag)
{
    auto s = m_speeds.find(tag);
    if (s == m_speeds.end())
        return;
    const qint64 now = m_clock.steadyMs();
    if (s->lastSample) {
        const qint64 dt = now - s->lastSample->first;
        // Too short an interval for a steady rate. The old sample stays, so these bytes count in
        // the next measurement.
        if (dt < 50)
            return;
        const double instant = double(s->bytes - s->lastSample->second) * 1000.0 / double(dt);
        // Smoothing that weighs longer intervals more. 50,000 bytes in 100 ms is 500,000 bytes per
        // second with alpha about 0.3, so an earlier rate of 300,000 becomes about 360,000. The
        // first sample only sets the baseline, and the first rate is taken unsmoothed.
        const double alpha = 1.0 - std::exp(-double(dt) / 280.0);
        s->rate = s->rate ? alpha * instant + (1.0 - alpha) * *s->rate : instant;
    }
    s->lastSample = std::make_pair(now, s->bytes);
}

DownloadGroupProgress DownloadTracker::snapshot(const QString &tag) const
{
    DownloadGroupProgress p;
    const auto g = m_groups.constFind(tag);
    if (g == m_groups.constEnd() || g->files.isEmpty())
        return p;
    p.files = int(g->files.size());
    p.totalsKnown = true;
    double fractions = 0;
    for (const Row &r : g->files) {
        if (r.status == Status::done)
            ++p.done;
        if (r.status == Status::active)
            ++p.active;
        p.bytes += r.received;
        if (r.total)
            p.totalBytes += *r.total;
        else
            p.totalsKnown = false;
        // Pending files and active ones without a total count as 0. One file done, one at 50 of
        // 200 and one pending give (1 + 0.25 + 0) / 3, about 0.42.
        double f = 0;
        if (r.status == Status::done) {
            f = 1;
        } else if (r.status == Status::active && r.total && *r.total >= 1) {
            f = double(r.received) / double(*r.total);
            f = std::isnan(f) ? 0 : std::clamp(f, 0.0, 1.0);
        }
        fractions += f;
    }
    p.fileFraction = std::clamp(fractions / p.files, 0.0, 1.0);
    const auto s = m_speeds.constFind(tag);
    if (s != m_speeds.constEnd())
        p.bytesPerSecond = s->rate;
    return p;
}

bool DownloadTracker::hasInFlight(const QString &tag) const
{
    const auto g = m_groups.constFind(tag);
    // Pending files count too, so a group waiting for a retry is still in flight.
    return g != m_groups.constEnd() && !g->complete();
}

void DownloadTracker::emitProgress(const QString &tag)
{
    // Sampled before the snapshot, so the snapshot carries the newest rate.
    tickSpeed(tag);
    const DownloadGroupProgress p = snapshot(tag);
    if (auto stream = m_streams.value(tag); stream && !stream->closed)
        stream->add(p);
}

std::unique_ptr<DownloadWatch> DownloadTracker::watchByTag(const QString &tag, Listener onProgress,
                                                           std::function<void()> onEnd)
{
    std::unique_ptr<DownloadWatch> watch(new DownloadWatch);
    if (m_disposed) {
        if (onEnd)
            onEnd();
        return watch;
    }
    std::shared_ptr<Stream> stream = m_streams.value(tag);
    if (!stream || stream->closed) {
        stream = std::make_shared<Stream>();
        m_streams.insert(tag, stream);
    }
    const int id = stream->nextId++;
    // True also when earlier listeners have all left an unfinished tag, so the next one again gets
    // the current progress at once.
    const bool first = stream->listeners.isEmpty();
    stream->listeners.append(Stream::Entry{id, onProgress, std::move(onEnd)});
    // The watch may outlive both the stream and the tracker, so it keeps neither alive.
    std::weak_ptr<Stream> weakStream = stream;
    std::weak_ptr<DownloadTracker *> weakSelf = m_self;
    watch->m_leave = [weakStream, weakSelf, id, tag] {
        auto s = weakStream.lock();
        if (!s)
            return;
        s->listeners.removeIf([id](const Stream::Entry &e) { return e.id == id; });
        auto self = weakSelf.lock();
        if (!self || !s->listeners.isEmpty() || s->closed)
            return;
        DownloadTracker *t = *self;
        // With the last listener gone, the stream stays while the group is unfinished. Otherwise
        // it is removed, unless the tag already has a newer stream.
        if (t->hasInFlight(tag) || t->m_streams.value(tag) != s)
            return;
        s->closed = true;
        t->m_streams.remove(tag);
    };
    if (first && onProgress)
        onProgress(progressOf(tag));
    return watch;
}

DownloadGroupProgress DownloadTracker::progressOf(const QString &tag) const
{
    const auto g = m_groups.constFind(tag);
    return g == m_groups.constEnd() || g->complete() ? DownloadGroupProgress{} : snapshot(tag);
}

// Drops the tag's files, speed and timer but keeps its listeners, which receive the empty
// progress. Handles still held find no row, so their reports have no effect.
void DownloadTracker::forgetTag(const QString &tag)
{
    m_groups.remove(tag);
    m_speeds.remove(tag);
    if (auto timer = m_timerByTag.take(tag)) {
        timer->stop();
        m_retired.push_back(std::move(timer));
    }
    m_dirty.remove(tag);
    if (auto stream = m_streams.value(tag); stream && !stream->closed)
        stream->add(DownloadGroupProgress{});
}

void DownloadTracker::dispose()
{
    if (m_disposed)
        return;
    // Set before the streams close, so an onEnd that watches again is ended at once instead of
    // opening a new stream.
    m_disposed = true;
    for (auto &timer : m_timerByTag)
        timer->stop();
    // The callbacks can destroy watches or call back into the tracker, so the loop runs over a
    // copy of the map.
    const auto streams = m_streams;
    for (const auto &stream : streams)
        stream->close();
    m_groups.clear();
    m_streams.clear();
    m_timerByTag.clear();
    m_speeds.clear();
    m_dirty.clear();
    m_self.reset();
}

} // namespace corvane

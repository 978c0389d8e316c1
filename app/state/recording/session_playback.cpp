/*
 * Moves the playhead, polls the engine while audio plays, and runs the word-timing and gain
 * previews of a recording session. A typical operation takes the engine handle from the session,
 * awaits engine calls on it, then publishes the result by emitting a copy of the session state
 * with a small set of changes. The session can go away while a coroutine is suspended, so a
 * SessionWatch is taken before the awaits and tested before the session or a member is touched
 * again. Scrub requests share one pending target and one drain loop, while polling and the word
 * previews each own a timer. Lasting edits go through the edit service, followed by a state
 * refresh and then a debounced save.
 */
#include "app/state/recording/session_playback.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/state/recording/editor_edit_service.h"
#include "app/state/recording/session_core.h"

#include "corvane/live_guard.h"

#include <algorithm>
#include <cmath>

namespace corvane {

// Looks up the unit's cumulative start time and pairs it with the same index. The index is cast to
// uint64_t, so callers must pass a non-negative one: -1 would wrap to a huge unit number.
QCoro::Task<PlaybackPosition> EditorPlaybackService::goToStateIndex(engine::VeskEditorHandlePtr handle,
                                                                    int stateIndex) const
{
    auto reading = handle->getUnitCumulativeStartTime(uint64_t(stateIndex));
    const double seconds = co_await std::move(reading);
    co_return PlaybackPosition{seconds, stateIndex};
}

// Rounds to the nearest millisecond rather than truncating: 1.2346 s becomes 1235, not 1234.
qint64 secondsToMs(double seconds) { return qint64(std::llround(seconds * 1000.0)); }

// Decides whether a neighbouring word is close enough to the target to be shown as a band. Both
// must come from the same audio file, and the gap between the facing edges must lie from -0.05 to
// 3.0 seconds, so a slight overlap is accepted. With side next and a target ending at 2.0, a
// candidate starting at 1.95 (gap -0.05) or 5.0 (gap 3.0) passes, while one starting at 5.1 does
// not.
bool isBandEligible(BandSide side, const BandCandidate &candidate, double targetStartSec, double targetEndSec,
                    const QString &targetAudioFileId)
{
    if (candidate.audioFileId != targetAudioFileId)
        return false;
    // All four times are checked, including the two outer edges that the gap does not use, because
    // an accepted candidate has both its ends converted to milliseconds later.
    for (double t : {candidate.startSec, candidate.endSec, targetStartSec, targetEndSec})
        if (!std::isfinite(t))
            return false;
    const double gap = side == BandSide::next ? candidate.startSec - targetEndSec : targetStartSec - candidate.endSec;
    // A small tolerance keeps the inclusive edges inclusive despite binary fractions.
    constexpr double eps = 1e-9;
    return gap >= -0.05 - eps && gap <= 3.0 + eps;
}

// ---- the playhead ------------------------------------------------------------------

QCoro::Task<void> SessionPlayback::goToStateIndex(int stateIndex, bool)
{
    m_session.cancelBreathPreview();
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    const SessionWatch alive = m_session.watch();
    try {
        auto going = m_service.goToStateIndex(handle, stateIndex);
        const PlaybackPosition position = co_await std::move(going);
        if (!alive)
            co_return;
        TranscriptEditChanges c;
        c.currentPosition = position.seconds;
        c.currentStateIndex = position.index;
        c.isSeekEvent = true;
        c.clearSelectedGroupId = true;
        c.clearOptimisticStateIndex = true;
        m_session.emitSnapshot(m_session.state().copyWith(c));
    } catch (...) {
        AppLogger::warning(QStringLiteral("goToStateIndex failed"), std::current_exception());
    }
}

// Seeks the audio first, then asks which unit lies at that time. An error from the seek itself
// reaches the caller before any state is published.
QCoro::Task<void> SessionPlayback::seekToTime(double seconds)
{
    m_session.cancelBreathPreview();
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    const SessionWatch alive = m_session.watch();
    auto seeking = handle->seekAudio(seconds);
    co_await std::move(seeking);
    std::optional<int> index;
    // The index is a refinement: if the lookup throws or finds no unit, the new position is still
    // published and the change set carries no current index.
    try {
        auto reading = handle->getUnitIndexAtPosition(seconds);
        const std::optional<uint64_t> unit = co_await std::move(reading);
        if (unit)
            index = int(*unit);
    } catch (...) {
    }
    if (!alive)
        co_return;
    TranscriptEditChanges c;
    c.currentPosition = seconds;
    if (index)
        c.currentStateIndex = *index;
    c.isSeekEvent = true;
    c.clearSelectedGroupId = true;
    c.clearOptimisticStateIndex = true;
    m_session.emitSnapshot(m_session.state().copyWith(c));
}

// Publishes the position at once, then lets a single drain loop bring the audio after it. Calls
// made while the loop runs just overwrite the pending target and return without waiting for their
// seek. If 1.2, 1.5 and 1.9 arrive while the engine is still seeking to 1.0, the next seek goes
// straight to 1.9.
QCoro::Task<void> SessionPlayback::scrubToTime(double seconds)
{
    m_session.cancelBreathPreview();
    if (!m_session.editorHandle())
        co_return;
    updatePosition(seconds, std::nullopt, true);
    m_pendingScrubSeconds = seconds;
    if (m_scrubDrainRunning)
        co_return;
    m_scrubDrainRunning = true;
    const SessionWatch alive = m_session.watch();
    try {
        auto draining = drainScrub();
        co_await std::move(draining);
    } catch (...) {
    }
    // The flag is a member, so the watch is asked first whether there is still an object to write
    // to. It is reset after a failed drain too; if it stayed true, no later scrub would start a
    // drain.
    if (alive.exists())
        m_scrubDrainRunning = false;
}

QCoro::Task<void> SessionPlayback::drainScrub()
{
    const SessionWatch alive = m_session.watch();
    while (alive && m_pendingScrubSeconds) {
        const double target = *m_pendingScrubSeconds;
        // Emptied before the await, so a target that arrives during the seek survives for the next
        // round. Clearing it afterwards would throw that newer target away. It also ends the loop
        // when there is no handle, since the continue below then finds nothing pending.
        m_pendingScrubSeconds.reset();
        const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
        if (!handle)
            continue;
        // Caught inside the loop, so one failed seek does not keep a newer pending target from
        // being tried.
        try {
            auto seeking = handle->seekAudio(target);
            co_await std::move(seeking);
        } catch (...) {
            AppLogger::warning(QStringLiteral("scrubToTime failed"), std::current_exception());
        }
    }
}

// Publishes a new position and decides whether the selected group survives it. A seek keeps the
// selection. Ordinary movement clears it, unless the playhead is inside the range recorded in
// groupArrival.
void SessionPlayback::updatePosition(double seconds, std::optional<int> stateIndex, bool isSeek)
{
    const TranscriptEditState &s = m_session.state();
    const auto &arrival = m_session.context().groupArrival;
    // The range is inclusive at both ends. With a group selected and an arrival range of 12 to 15,
    // index 13 keeps the selection; index 16, or a call without an index, clears it and forgets
    // the range, so a later 13 no longer counts as arriving.
    const bool arriving = arrival && stateIndex && s.selectedGroupId && arrival->first <= *stateIndex
        && *stateIndex <= arrival->second;
    const bool clearSelection = !isSeek && !arriving;
    if (clearSelection)
        m_session.context().groupArrival.reset();
    TranscriptEditChanges c;
    c.currentPosition = seconds;
    if (stateIndex)
        c.currentStateIndex = *stateIndex;
    c.isSeekEvent = isSeek;
    c.clearSelectedGroupId = clearSelection;
    m_session.emitSnapshot(s.copyWith(c));
}

// On a stop the session is told first, so its own handling has begun before the state with
// isPlaying false goes out.
void SessionPlayback::updatePlayingState(bool isPlaying)
{
    if (!isPlaying)
        m_session.playbackStopped();
    TranscriptEditChanges c;
    c.isPlaying = isPlaying;
    m_session.emitSnapshot(m_session.state().copyWith(c));
}

QCoro::Task<void> SessionPlayback::stopPlayback()
{
    m_session.cancelBreathPreview();
    // Polling ends before the first await, and even without a handle, so no new tick starts while
    // the engine is stopping.
    stopPlaybackPolling();
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    const SessionWatch alive = m_session.watch();
    try {
        auto stopping = handle->stopAudio();
        co_await std::move(stopping);
        if (!alive)
            co_return;
        TranscriptEditChanges c;
        c.isPlaying = false;
        m_session.emitSnapshot(m_session.state().copyWith(c));
    } catch (...) {
        AppLogger::warning(QStringLiteral("stopPlayback failed"), std::current_exception());
    }
}

// Publishes a provisional index beside the current one. goToStateIndex and seekToTime clear it in
// the same emission that carries their new position.
void SessionPlayback::setHighlight(int stateIndex)
{
    TranscriptEditChanges c;
    c.optimisticStateIndex = stateIndex;
    m_session.emitSnapshot(m_session.state().copyWith(c));
}

void SessionPlayback::setTopics(QList<TranscriptTopic> topics)
{
    TranscriptEditChanges c;
    c.topics = std::move(topics);
    m_session.emitSnapshot(m_session.state().copyWith(c));
}

void SessionPlayback::scrollToTopicSegment(int segmentIndex, std::optional<int> charOffset)
{
    TranscriptEditChanges c;
    c.topicScrollSegmentIndex = segmentIndex;
    c.topicScrollCharOffset = charOffset.value_or(0);
    // The version grows with each request, so asking for the same segment and offset twice still
    // yields a different state: version 4 becomes 5 although the target is unchanged.
    c.topicScrollVersion = m_session.state().topicScrollVersion + 1;
    m_session.emitSnapshot(m_session.state().copyWith(c));
}

void SessionPlayback::dismissCorrectionFailure()
{
    if (!m_session.state().correctionFailure)
        return;
    TranscriptEditChanges c;
    c.clearCorrectionFailure = true;
    m_session.emitSnapshot(m_session.state().copyWith(c));
}

// Any earlier timer is stopped first, so there is at most one poll timer at a time.
void SessionPlayback::startPlaybackPolling()
{
    stopPlaybackPolling();
    m_pollTimer = m_session.timers().periodic(pollInterval, [this] {
        // The object is passed as a parameter because a coroutine copies its parameters into its
        // own frame; a capture would live in the temporary lambda, which is gone by the time the
        // coroutine resumes. The tick is not awaited, so a slow engine answer can still be
        // outstanding when the next tick begins.
        [](SessionPlayback *self) -> QCoro::Task<void> { co_await self->pollOnce(); }(this);
    });
}

void SessionPlayback::stopPlaybackPolling()
{
    // Calling this twice is harmless. Releasing the pointer below empties m_pollTimer at once,
    // although the timer object lives on until the event loop deletes it, and pollOnce reads the
    // empty pointer as a poll that has already ended.
    if (!m_pollTimer)
        return;
    m_pollTimer->stop();
    // Possibly stopped from inside its own tick: deleted by the event loop.
    m_pollTimer.release()->deleteLater();
}

// One poll tick. The position is published before the playing flags are looked at, so the last
// tick still delivers the final position. A paused engine counts as stopped and ends the polling
// as well.
QCoro::Task<void> SessionPlayback::pollOnce()
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    const SessionWatch alive = m_session.watch();
    try {
        auto reading = handle->playbackSnapshot();
        const engine::PlaybackSnapshot snapshot = co_await std::move(reading);
        if (!alive)
            co_return;
        TranscriptEditChanges c;
        c.currentPosition = snapshot.positionSeconds;
        m_session.emitSnapshot(m_session.state().copyWith(c));
        if (!snapshot.isPlaying || snapshot.isPaused) {
            if (!m_pollTimer)
                co_return; // a tick that was already under way when the poll stopped
            // The timer goes before the state is emitted, so a poll started in response to that
            // state is not cancelled here.
            stopPlaybackPolling();
            TranscriptEditChanges stopped;
            stopped.isPlaying = false;
            m_session.emitSnapshot(m_session.state().copyWith(stopped));
        }
    } catch (...) {
        AppLogger::warning(QStringLiteral("Playback polling error"), std::current_exception());
    }
}

// Drops both timers without calling the engine, so audio that is playing is not stopped here.
void SessionPlayback::shutdown()
{
    stopPlaybackPolling();
    m_previewTimer.reset();
}

// ---- word timing -------------------------------------------------------------------

namespace {

// The stretch of an audio file that a unit occupies, in seconds, as getUnitInfo reports it. This
// is a different scale from the cumulative start times used for seeking.
struct SourceSpan {
    QString audioFileId;
    double startSec = 0;
    double endSec = 0;
};

// Silences and words marked for deletion cannot be the target and are stepped over in the search
// for neighbours.
bool editable(const engine::ApiWordEntry &w) { return !w.isSilence && !w.isPendingDelete; }

// Stops audio before or after a preview; a failure does not matter there.
QCoro::Task<void> stopQuietly(engine::VeskEditorHandlePtr handle)
{
    try {
        auto stopping = handle->stopAudio();
        co_await std::move(stopping);
    } catch (...) {
    }
}

} // namespace

// Gathers what is needed to adjust one word's timing: its span, its neighbours and the limits for
// its edges. The result is empty when there is no handle, the groups cannot be read, the word is
// absent or not editable, or its own span cannot be fetched. A failure on a neighbour or on the
// limits just leaves that part out.
QCoro::Task<std::optional<FixWordTimingSnapshot>> SessionPlayback::loadFixWordTimingSnapshot(int stateIndex)
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return std::nullopt;
    std::vector<engine::ApiSpeakerGroup> segments;
    try {
        auto reading = handle->getSpeakerGroups();
        segments = co_await std::move(reading);
    } catch (...) {
        co_return std::nullopt;
    }
    // Flattening the groups lets the neighbour search cross from one speaker to another. The
    // pointers refer into segments, which must stay unmodified for as long as they are used,
    // including across the awaits below.
    std::vector<const engine::ApiWordEntry *> words;
    for (const auto &s : segments)
        for (const auto &w : s.words)
            words.push_back(&w);
    const auto found = std::find_if(words.begin(), words.end(), [&](auto *w) { return w->stateIndex == stateIndex; });
    if (found == words.end() || !editable(**found))
        co_return std::nullopt;
    const engine::ApiWordEntry &word = **found;
    // The place in the flat list, which need not equal the word's stateIndex.
    const auto position = size_t(found - words.begin());

    // The coroutine reads the captured handle through the lambda object, so infoOf must outlive
    // each call. It does because the calls are awaited within this function.
    const auto infoOf = [handle](uint64_t unitId) -> QCoro::Task<std::optional<SourceSpan>> {
        try {
            auto reading = handle->getUnitInfo(unitId);
            const engine::VeskUnitInfo info = co_await std::move(reading);
            co_return SourceSpan{QString::fromStdString(info.audioFileId), info.start, info.end};
        } catch (...) {
            AppLogger::warning(QStringLiteral("getUnitInfo failed for unit ") + QString::number(unitId),
                               std::current_exception());
            co_return std::nullopt;
        }
    };
    auto targetReading = infoOf(word.unitId);
    const std::optional<SourceSpan> target = co_await std::move(targetReading);
    if (!target)
        co_return std::nullopt;

    FixWordTimingSnapshot snap;
    snap.stateIndex = stateIndex;
    snap.unitId = word.unitId;
    snap.text = QString::fromStdString(word.text);
    snap.startMs = secondsToMs(target->startSec);
    snap.endMs = secondsToMs(target->endSec);
    snap.audioFileId = target->audioFileId;
    snap.gainDb = word.gainDb;

    for (BandSide side : {BandSide::prev, BandSide::next}) {
        const long step = side == BandSide::prev ? -1 : 1;
        const engine::ApiWordEntry *neighbour = nullptr;
        // The counter is signed so that the backward search can reach -1 and stop; an unsigned one
        // would wrap. For the list word, silence, target, the target sits at 2: index 1 is skipped
        // as a silence and index 0 becomes the previous neighbour.
        for (long i = long(position) + step; i >= 0 && i < long(words.size()); i += step)
            if (editable(*words[size_t(i)])) {
                neighbour = words[size_t(i)];
                break;
            }
        if (!neighbour)
            continue;
        auto reading = infoOf(neighbour->unitId);
        const std::optional<SourceSpan> info = co_await std::move(reading);
        if (!info)
            continue;
        const BandCandidate candidate{int(neighbour->stateIndex), QString::fromStdString(neighbour->text),
                                      info->startSec, info->endSec, info->audioFileId};
        // The band is filled in just for an eligible neighbour, but the neighbour's index is
        // recorded either way. A set prevStateIndex with an empty prev therefore means that the
        // word exists but is too far away, overlaps too much or comes from another file.
        std::optional<FixWordTimingNeighbor> band;
        if (isBandEligible(side, candidate, target->startSec, target->endSec, target->audioFileId))
            band = FixWordTimingNeighbor{candidate.stateIndex, candidate.text, secondsToMs(candidate.startSec),
                                         secondsToMs(candidate.endSec)};
        if (side == BandSide::prev) {
            snap.prev = band;
            snap.prevStateIndex = candidate.stateIndex;
        } else {
            snap.next = band;
            snap.nextStateIndex = candidate.stateIndex;
        }
    }

    try {
        auto reading = handle->getRecalibrationBounds(uint64_t(stateIndex));
        const engine::RecalibrationBounds bounds = co_await std::move(reading);
        if (bounds.minStartSec)
            snap.minStartMs = secondsToMs(*bounds.minStartSec);
        if (bounds.maxEndSec)
            snap.maxEndMs = secondsToMs(*bounds.maxEndSec);
        // Adjustable means that the engine answered, not that it gave limits: either bound may be
        // missing, and then that side of the snapshot stays unset.
        snap.timingAdjustable = true;
    } catch (...) {
        AppLogger::warning(QStringLiteral("getRecalibrationBounds failed"), std::current_exception());
        snap.timingAdjustable = false;
    }
    co_return snap;
}

// Gives an empty list without a handle; an error from the edit service is not caught here and
// reaches the caller.
QCoro::Task<std::vector<engine::ApiWaveformBucket>>
SessionPlayback::loadSourceWaveformForUnit(int stateIndex, quint32 bucketCount, double startSec, double endSec)
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return std::vector<engine::ApiWaveformBucket>{};
    auto reading = m_editService.getSourceWaveformForUnit(handle, stateIndex, startSec, endSec,
                                                                            bucketCount);
    std::vector<engine::ApiWaveformBucket> buckets = co_await std::move(reading);
    co_return buckets;
}

// Schedules the end of a preview after the given time. Assigning the new timer destroys any
// earlier one, so a single end is pending at a time.
void SessionPlayback::startPreviewTimer(qint64 ms)
{
    m_previewTimer = m_session.timers().singleShot(std::chrono::milliseconds(ms), [this] {
        [](SessionPlayback *self) -> QCoro::Task<void> { co_await self->endTargetWordPreview(); }(this);
    });
}

// Plays just the given range of a word and ends the preview by timer. For 1200 to 1650 ms the
// engine receives 1.2 and 1.65 seconds and the timer is set to 450 ms. An empty or reversed range
// does nothing and leaves a running preview alone.
QCoro::Task<void> SessionPlayback::previewTargetWordRange(int stateIndex, qint64 startMs, qint64 endMs)
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle || endMs <= startMs)
        co_return;
    const SessionWatch alive = m_session.watch();
    // The previous preview's timer is dropped before the awaits; otherwise it could fire during
    // them and end the new preview early.
    m_previewTimer.reset();
    auto stopping = stopQuietly(handle);
    co_await std::move(stopping);
    if (!alive)
        co_return;
    try {
        auto previewing = m_editService.setTargetWordPreviewRange(
            handle, stateIndex, double(startMs) / 1000.0, double(endMs) / 1000.0);
        // The seek target is the position returned by the edit service, not startMs, so the range
        // must be set before seeking and playing.
        const double position = co_await std::move(previewing);
        auto seeking = handle->seekAudio(position);
        co_await std::move(seeking);
        auto playing = handle->playAudio();
        co_await std::move(playing);
        if (!alive)
            co_return;
        startPreviewTimer(endMs - startMs);
        co_return;
    } catch (...) {
        AppLogger::warning(QStringLiteral("previewTargetWordRange failed"), std::current_exception());
    }
    // C++ does not allow co_await inside a catch block, so success returns from within the try and
    // a failure falls through to here, where the half-started preview is taken down.
    if (!alive)
        co_return;
    auto ending = endTargetWordPreview();
    co_await std::move(ending);
}

// Plays the word together with its neighbours and about a second on either side, and returns the
// planned length in milliseconds, or nothing if playback was not started.
QCoro::Task<std::optional<qint64>> SessionPlayback::previewTargetWordInContext(int stateIndex)
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return std::nullopt;
    const SessionWatch alive = m_session.watch();
    auto loading = loadFixWordTimingSnapshot(stateIndex);
    const std::optional<FixWordTimingSnapshot> snap = co_await std::move(loading);
    if (!snap || !alive)
        co_return std::nullopt;
    // Only neighbours with a band widen the range; one that was found but not eligible leaves that
    // side at the word itself.
    const int from = snap->prev ? snap->prev->stateIndex : stateIndex;
    const int to = snap->next ? snap->next->stateIndex : stateIndex;
    // The last word's length comes from its span in the audio file, because the engine is asked
    // below for cumulative starts but not ends.
    const qint64 tailMs = snap->next ? snap->next->endMs - snap->next->startMs : snap->endMs - snap->startMs;
    double fromStart = 0, toStart = 0;
    try {
        auto fromCall = handle->getUnitCumulativeStartTime(uint64_t(from));
        fromStart = co_await std::move(fromCall);
        auto toCall = handle->getUnitCumulativeStartTime(uint64_t(to));
        toStart = co_await std::move(toCall);
    } catch (...) {
        AppLogger::warning(QStringLiteral("previewTargetWordInContext: cumulative-start lookup failed"),
                           std::current_exception());
        co_return std::nullopt;
    }
    // If the first word starts at 10.0 s, the last at 11.2 s and the tail is 400 ms, playback
    // starts at 9.0 s and lasts 11.2 + 0.4 + 1.0 - 9.0 = 3.6 s, or 3600 ms. Near the beginning the
    // lead-in shrinks: a first word at 0.4 s starts playback at 0.0.
    const double start = std::max(0.0, fromStart - 1.0);
    const qint64 lengthMs = secondsToMs(toStart + double(tailMs) / 1000.0 + 1.0 - start);
    if (lengthMs < 1 || !alive)
        co_return std::nullopt;
    m_previewTimer.reset();
    auto stopping = stopQuietly(handle);
    co_await std::move(stopping);
    try {
        // A range left by previewTargetWordRange is cleared first, since this preview is meant to
        // play the surrounding words too.
        auto clearing = handle->clearTargetWordPreview();
        co_await std::move(clearing);
        auto seeking = handle->seekAudio(start);
        co_await std::move(seeking);
        auto playing = handle->playAudio();
        co_await std::move(playing);
        if (!alive)
            co_return std::nullopt;
        startPreviewTimer(lengthMs);
        co_return lengthMs;
    } catch (...) {
        AppLogger::warning(QStringLiteral("previewTargetWordInContext failed"), std::current_exception());
    }
    if (!alive)
        co_return std::nullopt;
    auto ending = endTargetWordPreview();
    co_await std::move(ending);
    co_return std::nullopt;
}

// Stops the audio and then clears the preview range. It runs from the preview timer and after a
// failed preview. A failing stop is swallowed, so the clearing is attempted regardless.
QCoro::Task<void> SessionPlayback::endTargetWordPreview()
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    // This may be running inside the timer's own callback, so the timer is stopped and left to the
    // event loop to delete. It happens before the awaits, so a timer started meanwhile by a new
    // preview is not the one removed.
    if (m_previewTimer) {
        m_previewTimer->stop();
        m_previewTimer.release()->deleteLater();
    }
    auto stopping = stopQuietly(handle);
    co_await std::move(stopping);
    try {
        auto clearing = handle->clearTargetWordPreview();
        co_await std::move(clearing);
    } catch (...) {
        AppLogger::warning(QStringLiteral("clearTargetWordPreview failed"), std::current_exception());
    }
}

// Sends a trial gain to the engine without waiting for it. No state is emitted and no save is
// scheduled, and errors are dropped silently. The handle is a parameter, so the detached coroutine
// keeps its own copy.
void SessionPlayback::previewUnitGainLive(int stateIndex, double gainDb)
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        return;
    [](engine::VeskEditorHandlePtr h, int i, double db) -> QCoro::Task<void> {
        try {
            auto sending = h->setUnitGainDbLive(uint64_t(i), float(db));
            co_await std::move(sending);
        } catch (...) {
        }
    }(handle, stateIndex, gainDb);
}

// No watch is needed here, because nothing of the session is touched after the await.
QCoro::Task<void> SessionPlayback::endUnitGainPreview(int stateIndex)
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    try {
        auto clearing = handle->clearUnitGainPreview(uint64_t(stateIndex));
        co_await std::move(clearing);
    } catch (...) {
        AppLogger::warning(QStringLiteral("clearUnitGainPreview failed"), std::current_exception());
    }
}

// Stores the gain as an edit, in contrast to previewUnitGainLive. The state is refreshed from the
// edit before the save is scheduled; if either step throws, the error is logged and no save is
// scheduled from here.
QCoro::Task<void> SessionPlayback::setUnitGainDb(int stateIndex, double gainDb)
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    const SessionWatch alive = m_session.watch();
    try {
        auto setting = m_editService.setUnitGainDb(handle, stateIndex, gainDb);
        co_await std::move(setting);
        if (!alive)
            co_return;
        auto refreshing = m_session.emitRefreshedState();
        co_await std::move(refreshing);
        if (alive)
            m_session.scheduleDebouncedSave();
    } catch (...) {
        AppLogger::warning(QStringLiteral("setUnitGainDb failed"), std::current_exception());
    }
}

// Unlike setUnitGainDb, this lets errors reach the caller, and an empty result means that there
// was no handle. State refresh and save follow whatever the outcome says.
QCoro::Task<std::optional<engine::RecalibrationOutcome>>
SessionPlayback::recalibrateTargetWord(int stateIndex, qint64 startMs, qint64 endMs)
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return std::nullopt;
    const SessionWatch alive = m_session.watch();
    auto recalibrating = m_editService.recalibrateTargetWord(handle, stateIndex, startMs, endMs);
    const engine::RecalibrationOutcome outcome = co_await std::move(recalibrating);
    // The engine has already answered, so the outcome is still returned when the session has
    // ended; just the refresh and the save are left out.
    if (!alive)
        co_return outcome;
    auto refreshing = m_session.emitRefreshedState();
    co_await std::move(refreshing);
    if (alive)
        m_session.scheduleDebouncedSave();
    co_return outcome;
}

} // namespace corvane

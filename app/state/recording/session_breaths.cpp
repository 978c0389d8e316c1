/*
 * Drives breath detection, review, preview and treatment for one editing session and publishes the
 * outcome as snapshots of the session state. A scan fills the breath list, the review methods
 * select from it, and single treatments and the general reduction share one commit path. The
 * session can close or reload during a co_await, so the coroutines take a session watch and the
 * init generation beforehand and test them after resuming. The scan members are shared by the scan
 * coroutine, its timer and the cancel request, and a counter tells an old scan from a newer one.
 */
#include "app/state/recording/session_breaths.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/state/recording/breath_selection.h"
#include "app/state/recording/session_processing.h"
#include "app/state/recording/session_core.h"

#include <QPointer>

#include <algorithm>
#include <climits>
#include <cmath>

namespace corvane {

using engine::VeskEditorHandlePtr;

// One scan: what its ticks need to know.
struct SessionBreaths::ScanRun {
    // Value of m_breathScanCounter when this run started; a later scan raises the member and so
    // makes this run stale.
    int counter = 0;
    int generation = 0;
    VeskEditorHandlePtr handle;
    qint64 startedMs = 0;
    // Once set, freezes the elapsed time for a tick that still runs after the scan has ended.
    std::optional<qint64> stoppedMs;
    std::optional<double> estimate; // smoothed total duration, seconds
    // Raised for the length of a tick, so that a nested one returns at once.
    bool tickInFlight = false;
};

SessionBreaths::SessionBreaths(SessionCore &session) : m_session(session) {}
SessionBreaths::~SessionBreaths() = default;

bool SessionBreaths::notReady() const
{
    const TranscriptEditState &s = m_session.state();
    return s.isBusy || s.isLoading || s.isImporting;
}

// Adds the scan counter to the session check: after a second scan starts on the same handle and
// generation, the first still passes the session check but fails this one.
bool SessionBreaths::scanCurrent(const ScanRun &run) const
{
    return SessionProcessing::stillCurrent(m_session, run.generation, run.handle) && m_breathScanCounter == run.counter;
}

// ---- scanning ------------------------------------------------------------------------

QCoro::Task<bool> SessionBreaths::scanBreaths()
{
    if (notReady())
        co_return false;
    const SessionWatch alive = m_session.watch();
    auto guarding = m_session.guardEditMutation(QStringLiteral("scanBreaths"));
    // Readiness is tested a second time because another operation may have started while the guard
    // was awaited. The watch is tested before notReady(), which reads the session.
    if (!co_await std::move(guarding) || !alive || notReady())
        co_return false;
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return false;

    // Shared by the coroutine, the timer callback and the scan callbacks, so it lives until the
    // last of them lets go.
    auto run = std::make_shared<ScanRun>();
    run->generation = m_session.initGeneration();
    run->counter = ++m_breathScanCounter;
    run->handle = handle;
    run->startedMs = m_session.clock().steadyMs();
    m_breathScanHandle = handle;
    // These values belong to one scan. Left over from the previous one, the flag would make the
    // callback below report this scan as cancelled, and the generation would direct a cancel at
    // the wrong scan.
    m_breathScanCancelRequested = false;
    m_breathScanGenerationKnown = false;
    m_breathScanGeneration.reset();
    const auto current = [this, alive, run] { return alive && scanCurrent(*run); };

    // requestBreathScanCancel accepts a request only while the state carries this busy reason.
    m_session.setBusy(true, BusyReason::scanningBreaths);
    {
        TranscriptEditChanges c;
        // The typed empty optionals are values being written: they clear the previous scan's
        // error, progress and remaining time.
        c.breathError = std::optional<QString>();
        c.breathScanProgress = std::optional<double>();
        c.breathScanElapsedSeconds = 0;
        c.breathScanRemainingSeconds = std::optional<int>();
        c.breathScanCancelling = false;
        c.breathScanCancelled = false;
        c.breathScanFailed = false;
        m_session.emitSnapshot(m_session.state().copyWith(c));
    }
    m_breathScanTimer = m_session.timers().periodic(tickInterval, [this, run] { progressTick(run); });

    bool result = false;
    try {
        auto stopping = m_session.stopPlayback();
        co_await std::move(stopping);
        if (!alive)
            co_return false;
        // The first callback turns false once the scan is cancelled or stale. The second stores
        // the engine's generation number, without which no cancel can be sent; a cancel requested
        // earlier is only noted in the flag and sent by a later tick.
        auto scanning = m_service.scan(
            handle, [this, current] { return current() && !m_breathScanCancelRequested; },
            [this, current](quint64 generation) {
                if (!current())
                    return;
                m_breathScanGeneration = generation;
                m_breathScanGenerationKnown = true;
            });
        const QList<BreathOccurrence> list = co_await std::move(scanning);
        // A list that arrives for a stale run is dropped, with no snapshot and no save.
        if (current()) {
            const auto selected = reconcileSelectedBreath(list);
            TranscriptEditChanges c;
            c.breaths = list;
            c.selectedBreath = selected;
            // The review stays open only if it was open and a breath is still selected in the new
            // list.
            c.breathReviewOpen = m_session.state().breathReviewOpen && selected.has_value();
            c.breathSelectionReveal = false;
            c.breathScanCompleted = true;
            m_session.emitSnapshot(m_session.state().copyWith(c));
            m_session.scheduleDebouncedSave();
            // If the list arrives despite a cancel request, it is kept, but the caller gets false,
            // so setBreathReduction does not carry on.
            result = !m_breathScanCancelRequested;
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // The cancel flag below is a member, so the watch has to be tested before it is read.
        if (!alive)
            co_return false;
        const QString text = LogText(error).text();
        // A cancel can surface as an exception. Either the flag or the message text marks it, and
        // it then produces neither a warning nor a visible error.
        const bool cancelled = m_breathScanCancelRequested || text.contains(QLatin1String("Breath scan cancelled"));
        if (!cancelled)
            AppLogger::warning(QStringLiteral("Breath scan failed"), error);
        if (current()) {
            TranscriptEditChanges c;
            c.breathError = cancelled ? std::optional<QString>()
                                      : std::optional<QString>(QStringLiteral("Breath detection failed: ")
                                                               + EditorBreathService::errorMessage(error));
            c.breathScanCancelled = cancelled;
            c.breathScanFailed = !cancelled;
            m_session.emitSnapshot(m_session.state().copyWith(c));
        }
        result = false;
    }
    if (!alive)
        co_return false;
    run->stoppedMs = m_session.clock().steadyMs();
    // Only the latest scan clears the shared members; the end of an older one would otherwise stop
    // the newer scan's timer and lose its generation.
    if (m_breathScanCounter == run->counter) {
        m_breathScanTimer.reset();
        m_breathScanHandle.reset();
        m_breathScanGeneration.reset();
        m_breathScanGenerationKnown = false;
    }
    // The test uses the run's own copy of the handle, so the resets above do not affect it. A
    // stale run leaves the busy flag alone.
    if (current()) {
        m_session.setBusy(false);
        TranscriptEditChanges c;
        c.breathScanProgress = std::optional<double>();
        c.breathScanRemainingSeconds = std::optional<int>();
        c.breathScanCancelling = false;
        m_session.emitSnapshot(m_session.state().copyWith(c));
    }
    co_return result;
}

// Publishes the elapsed seconds on each tick, the progress once the engine generation is known,
// and a remaining time once enough has been scanned to project one.
void SessionBreaths::progressTick(std::shared_ptr<ScanRun> run)
{
    if (!scanCurrent(*run) || m_breathScanHandle != run->handle || run->tickInFlight)
        return;
    run->tickInFlight = true;
    try {
        const qint64 now = run->stoppedMs.value_or(m_session.clock().steadyMs());
        // Whole seconds, not below zero: a start at 1000 ms and a tick at 13500 ms give 12.
        const int elapsed = int(std::max<qint64>(0, now - run->startedMs) / 1000);
        std::optional<double> progress;
        if (m_breathScanGenerationKnown) {
            // Starts from the value already shown, so that an unusable reading leaves it in place.
            progress = m_session.state().breathScanProgress;
            // Delivers a cancel that was requested before the generation was known; it is repeated
            // on later ticks until the scan ends.
            if (m_breathScanCancelRequested && m_breathScanGeneration)
                run->handle->cancelBreathScan(*m_breathScanGeneration);
            const double read = m_service.scanProgress(run->handle);
            // This return skips the last line of the method, so the in-flight flag is lowered
            // here.
            if (!scanCurrent(*run)) {
                run->tickInFlight = false;
                return;
            }
            // NaN and readings of 1.0 or more are ignored; a reading of -0.2 is shown as 0.0.
            if (std::isfinite(read) && read < 1.0)
                progress = std::clamp(read, 0.0, 1.0);
        }
        std::optional<int> remaining;
        // Below 5 % or 10 seconds a projection would rest on too little data, and from 98 % on
        // none is given. The empty value then removes the remaining time from the state.
        if (progress && *progress >= 0.05 && *progress < 0.98 && elapsed >= 10) {
            // The projected total is elapsed time divided by progress, smoothed over ticks. At 20
            // s and 0.25 the first estimate is 80 s, leaving 60 s. If the next projection comes at
            // 30 s and 0.5, the fresh total is 60 s, the smoothed one 0.8 * 80 + 0.2 * 60 = 76 s,
            // and 46 s remain.
            const double fresh = double(elapsed) / *progress;
            run->estimate = run->estimate ? 0.8 * *run->estimate + 0.2 * fresh : fresh;
            const double left = std::round(*run->estimate - double(elapsed));
            // Zero applies when the scan outlasts its estimate; the upper bound keeps the
            // conversion to int in range.
            remaining = int(std::clamp(left, 0.0, double(INT_MAX)));
        }
        TranscriptEditChanges c;
        c.breathScanProgress = progress;
        c.breathScanElapsedSeconds = elapsed;
        c.breathScanRemainingSeconds = remaining;
        m_session.emitSnapshot(m_session.state().copyWith(c));
    } catch (...) {
        AppLogger::warning(QStringLiteral("Could not read breath scan progress"), std::current_exception());
    }
    run->tickInFlight = false;
}

// Marks the scan as cancelling and passes the cancel on if it can. The busy state is not touched
// here: scanBreaths lowers it when the engine call returns or throws.
void SessionBreaths::requestBreathScanCancel()
{
    const TranscriptEditState &s = m_session.state();
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    // Ignored when no scan runs on the open handle, when a cancel is already under way, and from
    // 98 % progress on.
    if (s.busyReason != BusyReason::scanningBreaths || !handle || m_breathScanHandle != handle
        || m_breathScanCancelRequested || (s.breathScanProgress && *s.breathScanProgress >= 0.98))
        return;
    m_breathScanCancelRequested = true;
    TranscriptEditChanges c;
    c.breathScanCancelling = true;
    m_session.emitSnapshot(s.copyWith(c));
    // Without a generation there is nothing to address the cancel to; the flag set above then lets
    // progressTick send it later.
    if (m_breathScanGenerationKnown && m_breathScanGeneration) {
        try {
            handle->cancelBreathScan(*m_breathScanGeneration);
        } catch (...) {
            AppLogger::warning(QStringLiteral("Could not cancel breath scan"), std::current_exception());
        }
    }
}

// ---- review --------------------------------------------------------------------------

QCoro::Task<std::optional<TranscriptEditChanges>> SessionBreaths::readAfterRender(VeskEditorHandlePtr handle,
                                                                                 int generation)
{
    const SessionWatch alive = m_session.watch();
    const auto current = [&] { return alive && SessionProcessing::stillCurrent(m_session, generation, handle); };
    try {
        if (!current())
            co_return std::nullopt;
        // Breaths and reduction level must describe the same commit. If another commit becomes
        // current during either read, both results are dropped.
        const std::optional<qint64> commitId = m_session.state().currentCommitId;
        auto reading = m_service.getBreaths(handle);
        const QList<BreathOccurrence> list = co_await std::move(reading);
        if (!current() || m_session.state().currentCommitId != commitId)
            co_return std::nullopt;
        auto levelReading = m_service.getReduction(handle);
        const BreathReductionLevel level = co_await std::move(levelReading);
        if (!current() || m_session.state().currentCommitId != commitId)
            co_return std::nullopt;
        // Compares with the breaths still in the state, so it has to run before the new list is
        // published.
        const auto selected = reconcileSelectedBreath(list);
        const TranscriptEditState &s = m_session.state();
        TranscriptEditChanges c;
        c.breaths = list;
        c.selectedBreath = selected;
        c.breathReviewOpen = s.breathReviewOpen && selected.has_value();
        c.breathSelectionReveal = false;
        c.breathReductionLevel = level;
        // A non-empty list counts as a completed scan, which spares setBreathReduction a scan of
        // its own; an empty list does not withdraw an earlier completion.
        c.breathScanCompleted = s.breathScanCompleted || !list.isEmpty();
        // Nothing is emitted here: the caller receives the changes to publish, or nullopt after a
        // failure or when the read went stale.
        co_return c;
    } catch (...) {
        AppLogger::warning(QStringLiteral("Could not refresh breaths after source effect"), std::current_exception());
    }
    co_return std::nullopt;
}

std::optional<BreathOccurrence> SessionBreaths::reconcileSelectedBreath(const QList<BreathOccurrence> &list) const
{
    const TranscriptEditState &s = m_session.state();
    // The qualification is needed: the plain name would find this member, which hides the free
    // function.
    return corvane::reconcileSelectedBreath(s.selectedBreath, s.breaths, list, s.showAllBreaths);
}

// The argument serves only as a key. The visible entry for the same event is what gets stored, so
// an outdated copy cannot bring old values into the state, and a breath hidden by the current view
// is ignored.
void SessionBreaths::selectBreath(const BreathOccurrence &breath, bool reveal)
{
    if (m_session.closingOrClosed())
        return;
    const QList<BreathOccurrence> visible = m_session.state().visibleBreaths();
    const auto it = std::find_if(visible.begin(), visible.end(),
                                 [&](const BreathOccurrence &b) { return b.sameEvent(breath); });
    if (it == visible.end())
        return;
    // Selecting a breath ends a group selection, together with the arrival kept for it.
    m_session.context().groupArrival.reset();
    TranscriptEditChanges c;
    c.clearSelectedGroupId = true;
    c.selectedBreath = std::optional<BreathOccurrence>(*it);
    // Counts up on each reveal, so that revealing the breath already selected still changes the
    // state, for example from revision 4 to 5.
    if (reveal)
        c.breathSelectionRevision = m_session.state().breathSelectionRevision + 1;
    c.breathSelectionReveal = reveal;
    c.breathReviewOpen = true;
    m_session.emitSnapshot(m_session.state().copyWith(c));
}

void SessionBreaths::stepBreath(int delta)
{
    if (m_session.closingOrClosed() || m_session.state().isBusy)
        return;
    const QList<BreathOccurrence> visible = m_session.state().visibleBreaths();
    if (visible.isEmpty())
        return;
    // Stays 0 when the selected breath is not among the visible ones.
    int start = 0;
    if (const auto &selected = m_session.state().selectedBreath) {
        const auto it = std::find_if(visible.begin(), visible.end(),
                                     [&](const BreathOccurrence &b) { return b.sameEvent(*selected); });
        if (it != visible.end())
            start = int(it - visible.begin());
    }
    // The ends do not wrap: with five visible breaths and index 4 selected, a delta of 1 gives 5,
    // which is clamped back to 4.
    const int target = std::clamp(start + delta, 0, int(visible.size()) - 1);
    selectBreath(visible[target], true);
}

// Closes the review but keeps the breath selected; with nothing to close, no snapshot is emitted.
void SessionBreaths::dismissBreathReview()
{
    const TranscriptEditState &s = m_session.state();
    if (!s.breathReviewOpen && !s.breathSelectionReveal)
        return;
    TranscriptEditChanges c;
    c.breathReviewOpen = false;
    c.breathSelectionReveal = false;
    m_session.emitSnapshot(s.copyWith(c));
}

void SessionBreaths::cancelBreathPreview()
{
    if (m_breathPreviewStopTimer) {
        m_breathPreviewStopTimer->stop();
        // Destruction is left to the event loop, so that a timer is not deleted while its own
        // callback is running.
        m_breathPreviewStopTimer.release()->deleteLater();
    }
    // Raised even without a timer, because a preview may still be waiting for the engine; it
    // compares its token after each wait and gives up on a mismatch.
    ++m_breathPreviewToken;
}

QCoro::Task<void> SessionBreaths::previewBreath(BreathOccurrence breath)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (notReady() || !handle)
        co_return;
    const SessionWatch alive = m_session.watch();
    const int generation = m_session.initGeneration();
    cancelBreathPreview();
    // Read after cancelBreathPreview has raised it, so this preview owns the new value until the
    // next preview or cancel.
    const int token = m_breathPreviewToken;
    const auto current = [&] {
        return alive && !m_session.closingOrClosed() && m_session.initGeneration() == generation
               && m_breathPreviewToken == token;
    };
    try {
        m_session.stopPlaybackPolling();
        auto stopping = handle->stopAudio();
        co_await std::move(stopping);
        if (!current())
            co_return;
        const std::optional<double> total = m_session.state().totalDuration;
        const double start = breath.breath.timelineStart;
        // Plays the breath with some context on both sides, kept inside the recording. With a
        // context of 1 s, a 400 ms breath at 0.5 s would play from 0 to 1.9 s, or to 1.5 s if the
        // recording ended there.
        double from = std::max(0.0, start - previewContextSeconds);
        if (total)
            from = std::min(from, *total);
        double to = std::max(from, start + double(breath.breath.durationMs) / 1000.0 + previewContextSeconds);
        // The inner maximum keeps the end from falling before the start, so the stop delay below
        // cannot be negative.
        if (total)
            to = std::min(to, std::max(from, *total));

        auto seeking = handle->seekAudio(from);
        co_await std::move(seeking);
        if (!current())
            co_return;
        // Looked up before playback starts, so that position and unit index go out in one
        // snapshot. If no unit is found, the index in the state is left as it was.
        auto finding = handle->getUnitIndexAtPosition(from);
        const std::optional<uint64_t> index = co_await std::move(finding);
        if (!current())
            co_return;
        auto playing = handle->playAudio();
        co_await std::move(playing);
        if (!current())
            co_return;

        TranscriptEditChanges c;
        c.isPlaying = true;
        c.currentPosition = from;
        if (index)
            c.currentStateIndex = int(*index);
        c.isSeekEvent = true;
        c.clearSelectedGroupId = true;
        c.breathError = std::optional<QString>();
        c.breathScanFailed = false;
        m_session.emitSnapshot(m_session.state().copyWith(c));
        m_session.startPlaybackPolling();

        // The length of the window in whole milliseconds: 0 to 1.9 s gives 1900.
        const auto ms = std::chrono::milliseconds(qint64(std::llround((to - from) * 1000.0)));
        m_breathPreviewStopTimer = m_session.timers().singleShot(ms, [this, alive, generation, token] {
            m_breathPreviewStopTimer->stop();
            m_breathPreviewStopTimer.release()->deleteLater();
            if (!alive || m_session.closingOrClosed() || m_session.initGeneration() != generation
                || m_breathPreviewToken != token)
                return;
            // Nobody awaits this task, so it catches its own failure. The session is passed as a
            // parameter because parameters are copied into the coroutine frame, while the captures
            // of this temporary lambda would be gone after the first suspension.
            [](SessionCore *session) -> QCoro::Task<void> {
                try {
                    auto stopping = session->stopPlayback();
                    co_await std::move(stopping);
                } catch (...) {
                    AppLogger::warning(QStringLiteral("Could not stop breath preview"), std::current_exception());
                }
            }(&m_session);
        });
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        AppLogger::warning(QStringLiteral("Breath preview failed"), error);
        // A preview that was replaced or cancelled has its failure logged but not shown.
        if (current()) {
            TranscriptEditChanges c;
            c.breathScanFailed = false;
            c.breathError = std::optional<QString>(QStringLiteral("Could not preview this breath: ")
                                                   + EditorBreathService::errorMessage(error));
            m_session.emitSnapshot(m_session.state().copyWith(c));
        }
    }
}

// ---- treatment -----------------------------------------------------------------------

namespace {

// Explains a refused action, with the engine's own reason where one applies and a fixed sentence
// otherwise.
QString unavailableText(const BreathOccurrence &b, const QString &action)
{
    const auto text = [](const std::optional<std::string> &s) {
        return s ? std::optional<QString>(QString::fromStdString(*s)) : std::nullopt;
    };
    std::optional<QString> message;
    // For the volume, the floor is tested first: at -30 dB or less the minimum-volume text wins
    // over the engine's reason, while at -12 dB that reason is used. Actions other than these two
    // take text11, then lowerUnavailableReason.
    if (action == QLatin1String("reduce_length"))
        message = text(b.breath.shortenUnavailableReason)
                      .value_or(QStringLiteral("This breath cannot be shortened further."));
    else if (action == QLatin1String("reduce_volume"))
        message = b.breath.gainDb <= -30.0f
                      ? std::optional<QString>(QStringLiteral("This breath is at the minimum volume."))
                      : text(b.breath.lowerUnavailableReason);
    else
        message = text(b.breath.text11) ? text(b.breath.text11) : text(b.breath.lowerUnavailableReason);
    // Needed for the volume and the remaining actions, where the engine may give no reason; the
    // length branch has its own default.
    return message.value_or(QStringLiteral("This action is unavailable for this breath."));
}

// Fills the middle of "Could not ... this breath: ", so reduce_length reads "Could not shorten
// this breath: ". Other actions are inserted as they are.
QString treatmentVerb(const QString &action)
{
    if (action == QLatin1String("reduce_volume"))
        return QStringLiteral("reduce the volume of");
    if (action == QLatin1String("reduce_length"))
        return QStringLiteral("shorten");
    return action;
}

} // namespace

QCoro::Task<void> SessionBreaths::treatBreath(BreathOccurrence breath, QString action)
{
    if (notReady())
        co_return;
    const SessionWatch alive = m_session.watch();
    auto guarding = m_session.guardEditMutation(QStringLiteral("treatBreath"));
    if (!co_await std::move(guarding) || !alive)
        co_return;
    // The caller's copy may be older than the list in the state, so the current entry decides
    // whether the action is allowed. Without a match the copy is used.
    for (const auto &b : m_session.state().breaths)
        if (b.sameEvent(breath)) {
            breath = b;
            break;
        }
    // A refused action ends here with its reason in the state; the engine is not called.
    if (!breath.allows(action)) {
        TranscriptEditChanges c;
        c.breathScanFailed = false;
        c.breathError = std::optional<QString>(unavailableText(breath, action));
        m_session.emitSnapshot(m_session.state().copyWith(c));
        co_return;
    }
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    const std::optional<qint64> commitId = m_session.state().currentCommitId;
    if (!handle || !commitId)
        co_return;
    const int generation = m_session.initGeneration();
    // Passed for both tests of commitBreathChange, since it does not look at the commit id and so
    // does not change its answer when the result moves it.
    const auto current = [this, alive, generation] {
        return alive && !m_session.closingOrClosed() && m_session.initGeneration() == generation;
    };
    auto committing = commitBreathChange(
        handle, *commitId, current, current,
        [this, handle, breath, action, commitId] { return m_service.treat(handle, breath, action, *commitId); },
        QStringLiteral("Breath treatment failed"),
        QStringLiteral("Could not ") + treatmentVerb(action) + QStringLiteral(" this breath: "));
    co_await std::move(committing);
}

QCoro::Task<void> SessionBreaths::commitBreathChange([[maybe_unused]] VeskEditorHandlePtr handle, qint64 commitId,
                                                     std::function<bool()> stillCurrent,
                                                     std::function<bool()> generationCurrent,
                                                     std::function<QCoro::Task<engine::CommitEditResult>()> call,
                                                     QString warning, QString shownPrefix)
{
    // Two tests steer this shared path: stillCurrent decides whether the engine's result may be
    // applied, generationCurrent whether the outcome may be shown and busy lowered. Applying a
    // result can move the current commit, so a test that compares commit ids could fail afterwards
    // and leave the session busy.
    const SessionWatch alive = m_session.watch();
    m_session.setBusy(true, BusyReason::treatingBreaths);
    {
        TranscriptEditChanges c;
        c.breathError = std::optional<QString>();
        c.breathScanFailed = false;
        m_session.emitSnapshot(m_session.state().copyWith(c));
    }
    try {
        // A stop timer left from a preview would otherwise fire in the middle of the edit.
        cancelBreathPreview();
        auto stopping = m_session.stopPlayback();
        co_await std::move(stopping);
        if (!alive)
            co_return;
        // The work comes in as a function because a QCoro task starts running when it is created;
        // called here, it begins only after playback has stopped.
        auto calling = call();
        const engine::CommitEditResult result = co_await std::move(calling);
        if (stillCurrent()) {
            auto applying = m_session.applyAutoCommitResult(commitId, std::get<1>(result));
            co_await std::move(applying);
            if (generationCurrent()) {
                TranscriptEditChanges c;
                // Read from the state again, as applying the result may have replaced it; a
                // dropped result does not raise the version.
                c.mixVersion = m_session.state().mixVersion + 1;
                m_session.emitSnapshot(m_session.state().copyWith(c));
            }
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        AppLogger::warning(warning, error);
        if (generationCurrent()) {
            TranscriptEditChanges c;
            c.breathScanFailed = false;
            c.breathError = std::optional<QString>(shownPrefix + EditorBreathService::errorMessage(error));
            m_session.emitSnapshot(m_session.state().copyWith(c));
        }
    }
    // Reached after success, a dropped result and a failure alike.
    if (generationCurrent())
        m_session.setBusy(false);
}

QCoro::Task<void> SessionBreaths::setBreathReduction(BreathReductionLevel level)
{
    // `mixed` is not accepted as a level to set.
    if (level == BreathReductionLevel::mixed || notReady())
        co_return;
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    const std::optional<qint64> commitId = m_session.state().currentCommitId;
    if (!handle || !commitId)
        co_return;
    const SessionWatch alive = m_session.watch();
    const int generation = m_session.initGeneration();
    // Includes the commit id: if another edit lands during the scan or the guard, the request is
    // dropped, as its base commit is no longer the current one.
    const auto current = [this, alive, generation, handle, commitId] {
        return alive && SessionProcessing::stillCurrent(m_session, generation, handle)
               && m_session.state().currentCommitId == commitId;
    };
    // A level other than `off` needs a completed scan, so one is run first if necessary. If it is
    // cancelled or fails, the level is not changed; `off` goes ahead without a scan.
    if (level != BreathReductionLevel::off && !m_session.state().breathScanCompleted) {
        auto scanning = scanBreaths();
        const bool scanned = co_await std::move(scanning);
        if (!scanned || !current())
            co_return;
    }
    auto guarding = m_session.guardEditMutation(QStringLiteral("setBreathReduction"));
    // Another operation may have begun during the waits, so busy is tested again and not only on
    // entry.
    if (!co_await std::move(guarding) || !current() || m_session.state().isBusy)
        co_return;
    // Leaves out the commit id, which may differ once commitBreathChange has applied the result.
    const auto generationCurrent = [this, alive, generation] {
        return alive && !m_session.closingOrClosed() && m_session.initGeneration() == generation;
    };
    auto committing = commitBreathChange(
        handle, *commitId, current, generationCurrent,
        [this, handle, level, commitId] { return m_service.setReduction(handle, level, *commitId); },
        QStringLiteral("General breath reduction failed"), QStringLiteral("Breath reduction failed: "));
    co_await std::move(committing);
}

// ---- close ---------------------------------------------------------------------------

void SessionBreaths::shutdown()
{
    // Comes before the handle is released below, since the engine needs both handle and generation
    // to cancel. A failure is logged and does not stop the rest of the shutdown.
    if (m_breathScanHandle && m_breathScanGenerationKnown && m_breathScanGeneration) {
        try {
            m_breathScanHandle->cancelBreathScan(*m_breathScanGeneration);
        } catch (...) {
            AppLogger::warning(QStringLiteral("Could not cancel closing recording breath scan"),
                               std::current_exception());
        }
    }
    // Set even when no generation is known yet, so that the scan's first callback answers false
    // from now on.
    if (m_breathScanHandle)
        m_breathScanCancelRequested = true;
    m_breathScanTimer.reset();
    m_breathScanHandle.reset();
    // Also ends a preview that is still waiting for the engine, through the raised token.
    cancelBreathPreview();
}

} // namespace corvane

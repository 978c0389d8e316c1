/*
 * Runs the dialog that edits one word's start, end and gain. open() loads a snapshot of the word,
 * shows the modal card and waits for it to close; dialogConfig() connects the dialog's controls to
 * the session's playback, while step() and applyAndStay() replace the snapshot with the dialog
 * still up. The answer and the word it belongs to sit in shared storage that the waiting coroutine
 * holds too, so the static apply() can save them after the flow has gone. Other events run during
 * an await, which is why the flow and session guards are tested again afterwards.
 */
#include "app/state/recording/word_timing_flow.h"

#include "corvane/live_guard.h"

#include "app/services/telemetry/telemetry_service.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "corvane/app_logger.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/vesk_toast.h"
#include "app/state/recording/session_playback.h"

#include <stdexcept>

namespace corvane {

namespace {

std::optional<ui::FixTimingNeighbor> wordTimingNeighbor(const std::optional<FixWordTimingNeighbor> &n)
{
    if (!n)
        return std::nullopt;
    // Times narrow from 64 to 32 bits here; an int of milliseconds reaches about 24.8 days.
    return ui::FixTimingNeighbor{n->stateIndex, n->text, int(n->startMs), int(n->endMs)};
}

std::optional<int> wordTimingMs(const std::optional<qint64> &ms)
{
    return ms ? std::optional<int>(int(*ms)) : std::nullopt;
}

// Uses no flow state, so apply() can report a failure after the flow has been destroyed.
void showWordTimingError(const QString &message)
{
    ui::VeskToastOptions options;
    options.type = ui::VeskToastType::error;
    options.autoCloseDuration = WordTimingFlow::failureToastDuration;
    ui::VeskToast::show(message, std::move(options));
}

// Ends the word's cut or context preview and its gain preview; a failure is
// logged (closing and applying go on).
QCoro::Task<void> endWordTimingPreviews(QPointer<TranscriptEditCubit> session, int stateIndex)
{
    if (!session)
        co_return;
    // The two endings have separate try blocks, so a failure of the first still lets the gain
    // preview be ended.
    try {
        auto ending = session->playback().endTargetWordPreview();
        co_await std::move(ending);
    } catch (...) {
        AppLogger::warning(QStringLiteral("Ending the word preview failed"), std::current_exception());
    }
    // The session may have closed during the await above.
    if (!session)
        co_return;
    try {
        auto ending = session->playback().endUnitGainPreview(stateIndex);
        co_await std::move(ending);
    } catch (...) {
        AppLogger::warning(QStringLiteral("Ending the gain preview failed"), std::current_exception());
    }
}

} // namespace

WordTimingFlow::WordTimingFlow(TranscriptEditCubit &session, WordTimingFlowDependencies dependencies, QObject *parent)
    : QObject(parent), m_session(&session), m_deps(std::move(dependencies))
{
}

WordTimingFlow::~WordTimingFlow() = default;

QString WordTimingFlow::failureMessage()
{
    return QStringLiteral("Couldn't save word timing");
}

// The snapshot is not cleared when the dialog closes, so this keeps giving the last word's index;
// it is empty only until the first successful open().
std::optional<int> WordTimingFlow::currentStateIndex() const
{
    return m_snapshot ? std::optional<int>(m_snapshot->stateIndex) : std::nullopt;
}

std::function<QCoro::Task<void>(qint64)> WordTimingFlow::opener()
{
    const LiveGuard self(this);
    // Captures belong to the closure, not to the coroutine frame, and the closure may be gone
    // after a suspension. They are therefore read only before the co_await, here and in the dialog
    // actions below.
    return [self](qint64 stateIndex) -> QCoro::Task<void> {
        if (!self)
            co_return;
        auto opening = self->open(stateIndex);
        co_await std::move(opening);
    };
}

void WordTimingFlow::setOpen(bool open)
{
    if (m_open == open)
        return;
    // Stored before the callback runs, so isOpen() already agrees with the value the listener is
    // given.
    m_open = open;
    if (m_deps.onOpenChanged)
        m_deps.onOpenChanged(open);
}

// Requires m_snapshot to be set, as it is dereferenced unchecked; open() and step() assign it
// before calling this.
ui::FixWordTimingDialog WordTimingFlow::dialogConfig()
{
    const FixWordTimingSnapshot &s = *m_snapshot;
    ui::FixWordTimingDialog c;
    c.word = s.text;
    c.startMs = int(s.startMs);
    c.endMs = int(s.endMs);
    c.previous = wordTimingNeighbor(s.prev);
    c.next = wordTimingNeighbor(s.next);
    c.minStartMs = wordTimingMs(s.minStartMs);
    c.maxEndMs = wordTimingMs(s.maxEndMs);
    c.canAdjustTiming = s.timingAdjustable;
    c.gainDb = s.gainDb;
    // The range of 24 dB in steps of 0.5 gives 48 steps, with 0 dB in the middle.
    c.minGainDb = -12.0;
    c.maxGainDb = 12.0;
    c.gainStepDb = 0.5;
    c.strings = m_deps.strings;

    const LiveGuard self(this);
    const QPointer<TranscriptEditCubit> session = m_session;
    // Captured by value, so these controls keep addressing the word the config was built for. That
    // is why step() has to hand the dialog a whole new config.
    const int index = s.stateIndex;
    ui::FixWordTimingDialogActions &a = c.actions;
    a.fetchWaveform = [session, index](double startSec, double endSec,
                                       int bucketCount) -> QCoro::Task<std::vector<ui::word_timing::WaveformBucket>> {
        if (!session)
            throw std::runtime_error("The editing session has closed");
        // A negative count is raised to 0 first, since -1 cast to quint32 would ask for 4294967295
        // buckets.
        auto loading = session->playback().loadSourceWaveformForUnit(index, quint32(std::max(0, bucketCount)),
                                                                      startSec, endSec);
        const std::vector<engine::ApiWaveformBucket> buckets = co_await std::move(loading);
        std::vector<ui::word_timing::WaveformBucket> out;
        out.reserve(buckets.size());
        for (const engine::ApiWaveformBucket &b : buckets)
            out.push_back({b.maxAmplitude, b.minAmplitude, b.timelineSeconds});
        co_return out;
    };
    a.previewCut = [session, index](int startMs, int endMs) -> QCoro::Task<void> {
        if (!session)
            co_return;
        auto previewing = session->playback().previewTargetWordRange(index, startMs, endMs);
        co_await std::move(previewing);
    };
    // Gives none both when the session has closed and when the preview itself returns none.
    a.previewInContext = [session, index]() -> QCoro::Task<std::optional<int>> {
        if (!session)
            co_return std::nullopt;
        auto previewing = session->playback().previewTargetWordInContext(index);
        const std::optional<qint64> ms = co_await std::move(previewing);
        co_return ms ? std::optional<int>(int(*ms)) : std::nullopt;
    };
    a.stopPreview = [session]() -> QCoro::Task<void> {
        if (!session)
            co_return;
        auto ending = session->playback().endTargetWordPreview();
        co_await std::move(ending);
    };
    // The step actions are left unset at the first and last word, where the snapshot has no index
    // to go to.
    if (s.prevStateIndex)
        a.previousWord = [self]() -> QCoro::Task<void> {
            if (!self)
                co_return;
            auto stepping = self->step(false);
            co_await std::move(stepping);
        };
    if (s.nextStateIndex)
        a.nextWord = [self]() -> QCoro::Task<void> {
            if (!self)
                co_return;
            auto stepping = self->step(true);
            co_await std::move(stepping);
        };
    a.applyAndStay = [self](ui::FixWordTimingResult result) -> QCoro::Task<void> {
        if (!self)
            co_return;
        auto applying = self->applyAndStay(result);
        co_await std::move(applying);
    };
    // A plain call rather than a coroutine: the dialog gets nothing to await, and endGainPreview
    // is what finishes the preview.
    a.previewGain = [session, index](double gainDb) {
        if (session)
            session->playback().previewUnitGainLive(index, gainDb);
    };
    a.endGainPreview = [session, index]() -> QCoro::Task<void> {
        if (!session)
            co_return;
        auto ending = session->playback().endUnitGainPreview(index);
        co_await std::move(ending);
    };
    return c;
}

// Returns only after the dialog has closed and its answer, if there is one, has been through
// apply(). The flow's members are needed up to the closing; everything after it works on locals.
QCoro::Task<void> WordTimingFlow::open(qint64 stateIndex)
{
    const LiveGuard self(this);
    const QPointer<TranscriptEditCubit> session = m_session;
    if (m_open || !session)
        co_return;
    auto loading = session->playback().loadFixWordTimingSnapshot(int(stateIndex));
    const std::optional<FixWordTimingSnapshot> snapshot = co_await std::move(loading);
    // m_open is tested again because two calls can both pass the first test while their snapshots
    // load; the one that resumes second stops here.
    if (!self || !session || !snapshot || !m_deps.host || m_open)
        co_return;
    // Copied out of m_deps, which goes away with the flow, while apply() still needs both after
    // the dialog.
    const QPointer<QWidget> host = m_deps.host;
    const QPointer<TelemetryService> telemetry = m_deps.telemetry;
    m_snapshot = snapshot;
    m_stepping = false;
    setOpen(true);

    // The dialog's answer, kept apart from this flow so that it is applied
    // even when the page has gone meanwhile.
    auto answer = std::make_shared<std::optional<ui::FixWordTimingResult>>();
    // Shared with m_word, through which step() and applyAndStay() overwrite it, so after closing
    // it describes the word last shown and not necessarily the one opened.
    auto word = std::make_shared<FixWordTimingSnapshot>(*snapshot);
    const ui::FixWordTimingDialogHost dialogHost{
        m_deps.time, {}, [](const QString &message) { showWordTimingError(message); }};
    ui::ModalCardOptions options;
    // A tap outside the card goes through the dialog's own dismissal instead of closing the card
    // directly.
    options.onBarrierTap = [self] {
        if (self && self->m_dialog)
            self->m_dialog->attemptDismiss();
    };
    const auto build = [this, dialogHost, answer](std::function<void(const QVariant &)> close) -> QWidget * {
        auto *dialog = new ui::FixWordTimingDialogState(
            dialogConfig(), dialogHost, [answer, close](std::optional<ui::FixWordTimingResult> result) {
                *answer = result;
                // The answer is stored before closing, because closing lets open() resume and read
                // it. The value passed to close is not read.
                close(QVariant(true));
            });
        m_dialog = dialog;
        return dialog;
    };
    // Each step moves the word the answer belongs to.
    m_word = word;
    try {
        auto showing = ui::UIHelpers::showModalCard(host, build, std::move(options));
        co_await std::move(showing);
    } catch (...) {
        // Reset before rethrowing, otherwise m_open would stay true and block later calls of
        // open().
        if (self)
            setOpen(false);
        throw;
    }
    if (self)
        setOpen(false);
    // Read after the dialog has closed, so that steps taken meanwhile are included.
    const int index = word->stateIndex;
    auto ending = endWordTimingPreviews(session, index);
    co_await std::move(ending);
    // Empty when the dialog ended without a result; nothing is saved then.
    if (!*answer)
        co_return;
    auto applying = apply(session, telemetry, host, **answer, *word, index);
    co_await std::move(applying);
}

// Moves the open dialog to the neighbouring word. The previews of the current word are ended
// first, then the new snapshot is loaded, and only when that succeeds are m_snapshot, the shared
// word and the dialog changed.
QCoro::Task<void> WordTimingFlow::step(bool forward)
{
    // A second request during a running step is dropped, not queued.
    if (m_stepping || !m_snapshot)
        co_return;
    const std::optional<int> target = forward ? m_snapshot->nextStateIndex : m_snapshot->prevStateIndex;
    if (!target)
        co_return;
    const LiveGuard self(this);
    const QPointer<TranscriptEditCubit> session = m_session;
    m_stepping = true;
    // Lives in the coroutine frame, so its destructor clears the flag on each early return and on
    // an exception, and leaves it alone when the flow has gone.
    struct SteppingEnd {
        LiveGuard<WordTimingFlow> flow;
        ~SteppingEnd()
        {
            if (flow)
                flow->m_stepping = false;
        }
    } stepping{self};
    auto ending = endWordTimingPreviews(session, m_snapshot->stateIndex);
    co_await std::move(ending);
    if (!self || !session)
        co_return;
    auto loading = session->playback().loadFixWordTimingSnapshot(*target);
    const std::optional<FixWordTimingSnapshot> next = co_await std::move(loading);
    if (!self || !next)
        co_return; // the dialog stays on the current word
    // Must precede dialogConfig(), which builds from m_snapshot.
    m_snapshot = next;
    if (m_word)
        *m_word = *next;
    if (m_dialog)
        m_dialog->setConfig(dialogConfig());
}

// Saves without closing the dialog. Failure reaches the dialog as an exception instead of a toast,
// which is why apply() is called with showFailure false.
QCoro::Task<void> WordTimingFlow::applyAndStay(ui::FixWordTimingResult result)
{
    if (!m_snapshot)
        co_return;
    const LiveGuard self(this);
    const QPointer<TranscriptEditCubit> session = m_session;
    // A copy, so the word being saved stays the same if m_snapshot is replaced during the awaits.
    const FixWordTimingSnapshot word = *m_snapshot;
    auto ending = endWordTimingPreviews(session, word.stateIndex);
    co_await std::move(ending);
    auto applying = apply(session, m_deps.telemetry, m_deps.host, result, word, word.stateIndex, false);
    const WordTimingApplyOutcome outcome = co_await std::move(applying);
    // A failed save must not look like one that landed: the dialog stays on
    // the word and shows the failure.
    if (!outcome.saved)
        throw std::runtime_error(failureMessage().toStdString());
    if (!self || !session)
        co_return;
    // Saving can change the word's index, times and gain, so the snapshot is read again under the
    // index apply() returned. A later step or closing answer then starts from the saved values.
    auto loading = session->playback().loadFixWordTimingSnapshot(outcome.stateIndex);
    const std::optional<FixWordTimingSnapshot> reloaded = co_await std::move(loading);
    if (!self || !reloaded)
        co_return;
    m_snapshot = reloaded;
    if (m_word)
        *m_word = *reloaded;
}

// Static and with its arguments taken by value, so the coroutine frame owns all it needs and does
// not depend on a flow.
QCoro::Task<WordTimingApplyOutcome> WordTimingFlow::apply(QPointer<TranscriptEditCubit> session,
                                                          QPointer<TelemetryService> telemetry, QPointer<QWidget> host,
                                                          ui::FixWordTimingResult result, FixWordTimingSnapshot snapshot,
                                                          int stateIndex, bool showFailure)
{
    WordTimingApplyOutcome outcome{stateIndex, true};
    // An unchanged result counts as saved and touches neither the session nor the telemetry.
    if (!result.targetChanged && !result.gainChanged)
        co_return outcome;
    std::optional<engine::RecalibrationOutcome> recalibration;
    try {
        if (!session)
            throw std::runtime_error("The editing session has closed");
        // Read up front because the session may have closed by the time the telemetry needs it.
        const QString recordingId = session->recordingId();
        if (result.gainChanged) {
            auto setting = session->playback().setUnitGainDb(stateIndex, result.gainDb);
            co_await std::move(setting);
        }
        if (result.targetChanged && snapshot.timingAdjustable) {
            // Setting the gain suspended this coroutine, so the session has to be tested again
            // before the timing.
            if (!session)
                throw std::runtime_error("The editing session has closed");
            auto recalibrating = session->playback().recalibrateTargetWord(stateIndex, result.startMs, result.endMs);
            recalibration = co_await std::move(recalibrating);
            // No answer: no engine session took the new timing.
            if (!recalibration)
                throw std::runtime_error("The word was not re-timed");
        }
        if (host && telemetry) {
            // Read after the edits, so it is the commit current once they are done; the id stays
            // empty without a session or commit.
            const std::optional<qint64> commit = session ? session->state().currentCommitId : std::nullopt;
            const QString compositionId = commit ? QString::number(*commit) : QString();
            if (result.targetChanged) {
                auto recording = telemetry->recordWordTimingRecalibration(
                    recordingId, snapshot.audioFileId, snapshot.unitId, stateIndex, compositionId, snapshot.text,
                    {snapshot.startMs, snapshot.endMs}, {result.startMs, result.endMs},
                    recalibration ? std::optional(recalibration->before) : std::nullopt,
                    recalibration ? std::optional(recalibration->after) : std::nullopt);
                co_await std::move(recording);
            }
            // The telemetry service may have been destroyed while the first record was awaited.
            if (result.gainChanged && telemetry) {
                auto recording = telemetry->recordWordVolumeAdjustment(recordingId, snapshot.audioFileId,
                                                                       snapshot.unitId, stateIndex, compositionId,
                                                                       snapshot.text, snapshot.gainDb, result.gainDb);
                co_await std::move(recording);
            }
        }
    } catch (...) {
        AppLogger::warning(QStringLiteral("Saving word timing failed"), std::current_exception());
        outcome.saved = false;
        if (showFailure && host)
            showWordTimingError(failureMessage());
    }
    // Outside the try block, so a completed re-timing reports its new index even when a later step
    // threw. Without one the index passed in is returned.
    if (recalibration)
        outcome.stateIndex = int(qint64(recalibration->value3));
    co_return outcome;
}

} // namespace corvane

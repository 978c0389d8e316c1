/*
 * Runs transcript corrections and generated takes against the engine as coroutines and publishes
 * the outcome in session snapshots. A paste after a word is first turned into word indices plus
 * replacement text, then goes through the same replaceAtIndices as a direct correction, which owns
 * the busy state, the time limit and the cancel handling. A separate timer polls the engine's stem
 * cache and copies its progress into the state. The session can go away during any suspension, so
 * coroutines that need it afterwards take a SessionWatch before suspending and test it when they
 * resume.
 */
#include "app/state/recording/session_corrections.h"

#include "app/bridge/veskeditor_bridge/engine_api.h"
#include "app/bridge/veskeditor_bridge/engine_library.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/services/engine/completion.h"
#include "app/services/performance_service.h"
#include "app/state/recording/session_core.h"
#include "app/state/recording/editor_edit_service.h"
#include "app/utils/timer_release.h"
#include "corvane/async.h"
#include "corvane/live_guard.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

using engine::StemCacheState;
using engine::VeskEditorHandlePtr;

// A cancel arrives as an ordinary exception and is told apart only by this marker in its text.
// Without the marker it counts as a failure and is rethrown to the caller.
bool isCancellation(const std::exception_ptr &error)
{
    return LogText(error).text().contains(QStringLiteral("TTS_CANCELLED"));
}

// Looks at the last character alone: "home." ends a sentence, while "home.)" and an empty text do
// not.
bool endsSentence(const QString &text)
{
    return text.endsWith(u'.') || text.endsWith(u'!') || text.endsWith(u'?');
}

// Empty parts are skipped so that repeated spaces and line breaks don't count towards the paste
// limit: "a  b" gives two words. Punctuation stays attached to its word.
QStringList pastedWords(const QString &text)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    return text.split(whitespace, Qt::SkipEmptyParts);
}

// Five words pass, six throw.
void checkPasteLimit(const QStringList &words)
{
    if (words.size() > SessionCorrections::pasteWordLimit)
        throw std::invalid_argument("Inpaint paste limited to 5 words; got " + std::to_string(words.size()));
}

// States in which further waiting is pointless. Complete is not among them, because
// stemWindowsReady is what reports success.
bool stopsStemWait(StemCacheState state)
{
    return state == StemCacheState::blockedDiskSpace || state == StemCacheState::blockedNotNormalized
        || state == StemCacheState::blockedNoTranscript || state == StemCacheState::error;
}

} // namespace

SessionCorrections::SessionCorrections(SessionCore &session, const EditorEditService &editService)
    : m_session(session), m_editService(editService)
{
}

SessionCorrections::~SessionCorrections() = default;

// ---- corrections ----

QCoro::Task<CorrectionResult> SessionCorrections::replaceAtIndices(QList<qint64> indices, QString text,
                                                                   bool regenerateAudio)
{
    const SessionWatch alive = m_session.watch();
    auto guarding = m_session.guardEditMutation(QStringLiteral("replaceAtIndices"));
    // A refused guard and a session lost during the wait both end in the default result: not
    // cancelled, no group.
    if (!co_await std::move(guarding) || !alive)
        co_return CorrectionResult{};
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle || indices.isEmpty())
        co_return CorrectionResult{};
    // The engine gets the indices in ascending order, and the two ends give the range for the stem
    // wait and the playback coordination: 7, 3, 5 gives first 3 and last 7.
    QList<qint64> sorted = indices;
    std::sort(sorted.begin(), sorted.end());
    const qint64 first = sorted.first(), last = sorted.last();
    const auto closed = [&alive] { return !alive || alive->closingOrClosed(); };

    // This wait comes before the busy state and before the limit timer starts, so its time doesn't
    // count against correctionLimit. It returns nothing to check: the correction goes ahead
    // whether or not the stems became ready.
    if (regenerateAudio) {
        auto waiting = ensureInpaintStemCoverage(handle, first, last);
        co_await std::move(waiting);
        if (closed())
            co_return CorrectionResult{};
    }

    m_session.setBusy(true, BusyReason::applyingCorrection);
    // Removes the message of an earlier failed attempt, so it doesn't stand while the new one
    // runs.
    if (m_session.state().correctionFailure) {
        TranscriptEditChanges c;
        c.clearCorrectionFailure = true;
        m_session.emitSnapshot(m_session.state().copyWith(c));
    }

    // The engine call races the time limit; whichever ends first settles the
    // correction, and a completion after the limit changes nothing.
    struct Race {
        std::shared_ptr<Completion> done = Completion::create();
        bool timedOut = false;
        std::exception_ptr failure;
        std::optional<quint64> groupId;
    };
    // Shared because this coroutine can return at the limit while the detached one below still
    // awaits the engine and writes here later. In that case complete() is called twice on the same
    // Completion.
    auto race = std::make_shared<Race>();
    std::unique_ptr<Timer> limit = m_session.timers().singleShot(correctionLimit, [race] {
        race->timedOut = true;
        race->done->complete();
    });
    // Started without being awaited. Everything is passed as a parameter because parameters are
    // copied into the coroutine frame, whereas captures would live in the temporary lambda, which
    // is gone after this statement.
    [](SessionWatch alive, const EditorEditService *service, std::shared_ptr<Race> race, VeskEditorHandlePtr handle,
       QList<qint64> sorted, QString text, bool regenerate, qint64 first, qint64 last) -> QCoro::Task<void> {
        try {
            // Tested after each suspension in the body, so an engine call that returns after the
            // limit records no group, selects nothing and schedules no save.
            const auto dropped = [alive, race] { return race->timedOut || !alive || alive->closingOrClosed(); };
            // This lambda does capture, so it has to outlive its coroutine: body stays a local of
            // this frame until the awaited edit has finished.
            auto body = [alive, service, race, handle, sorted, text, regenerate, dropped]() -> QCoro::Task<void> {
                auto replacing = service->replaceAtIndices(handle, sorted, text, regenerate);
                const std::optional<uint64_t> group = co_await std::move(replacing);
                if (dropped())
                    co_return;
                race->groupId = group;
                // The refresh comes before the selection so that the group is selected in the
                // state after the edit. If the refresh throws, both the selection and the save are
                // skipped.
                auto refreshing = alive->emitRefreshedState();
                co_await std::move(refreshing);
                if (dropped())
                    co_return;
                if (group)
                    alive->selectGroup(*group);
                alive->scheduleDebouncedSave();
            };
            auto running = alive->runEditWithPlaybackCoordination(body, first, last);
            co_await std::move(running);
        } catch (...) {
            // Nobody awaits this task, so an exception leaving it would be lost. It is stored for
            // the waiting coroutine to judge.
            race->failure = std::current_exception();
        }
        // Reached on success and on failure alike; without it the waiting side would sit until the
        // limit.
        race->done->complete();
    }(alive, &m_editService, race, handle, sorted, text, regenerateAudio, first, last);
    co_await race->done->wait();
    releaseTimer(limit);

    // Comes before the failure check because the engine call may still be running, and whatever it
    // throws later no longer matters.
    if (race->timedOut) {
        if (alive) {
            // Must come before setBusy(false): the cancel is sent only while the session is busy
            // with a correction.
            requestCorrectionCancel();
            if (!closed()) {
                TranscriptEditChanges c;
                c.correctionFailure = QString::fromUtf8(tooLongFailure);
                m_session.emitSnapshot(m_session.state().copyWith(c));
            }
            m_session.setBusy(false);
        }
        co_return CorrectionResult{};
    }
    if (!alive)
        co_return CorrectionResult{};
    if (race->failure) {
        if (isCancellation(race->failure)) {
            try {
                auto refreshing = m_session.emitRefreshedState();
                // Best effort: if the refresh fails, that is logged and the correction still ends
                // as cancelled.
                co_await std::move(refreshing);
            } catch (...) {
                AppLogger::warning(QStringLiteral("Refresh after a canceled correction failed"),
                                   std::current_exception());
            }
            if (alive) {
                m_session.showToast({QStringLiteral("Correction canceled"), EditorToastKind::info,
                                     std::chrono::seconds(3)});
                m_session.setBusy(false);
            }
            co_return CorrectionResult{true, std::nullopt};
        }
        // Busy is cleared before the rethrow, otherwise the session would stay busy after a failed
        // correction.
        m_session.setBusy(false);
        std::rethrow_exception(race->failure);
    }
    m_session.setBusy(false);
    co_return CorrectionResult{false, race->groupId};
}

// The reason matters as well as the flag, so a cancel arriving during other busy work sends
// nothing to the engine.
bool SessionCorrections::isBusyCorrecting() const
{
    const TranscriptEditState &s = m_session.state();
    return s.isBusy
        && (s.busyReason == BusyReason::applyingCorrection || s.busyReason == BusyReason::regeneratingAudio);
}

// Only asks the engine to stop. The busy state stays until the running call ends, usually by
// throwing the marker that isCancellation looks for, and replaceAtIndices or regenerateTtsPreviews
// then cleans up.
void SessionCorrections::requestCorrectionCancel()
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle || !isBusyCorrecting())
        return;
    try {
        handle->requestInpaintCancel();
    } catch (...) {
        AppLogger::warning(QStringLiteral("requestInpaintCancel failed"), std::current_exception());
    }
}

// Unlike requestCorrectionCancel, this is sent whatever the busy state is.
void SessionCorrections::requestStagingCancel()
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        return;
    try {
        handle->requestStagingCancel();
    } catch (...) {
        AppLogger::warning(QStringLiteral("requestStagingCancel failed"), std::current_exception());
    }
}

// Asks the engine for the stem windows around the range and polls until they are ready. Blocked
// stems, the time limit and errors all end the wait quietly, so a correction is never refused for
// lack of stems.
QCoro::Task<void> SessionCorrections::ensureInpaintStemCoverage(VeskEditorHandlePtr handle, qint64 first,
                                                                qint64 last)
{
    if (!handle)
        co_return;
    const SessionWatch alive = m_session.watch();
    const auto closed = [&alive] { return !alive || alive->closingOrClosed(); };
    try {
        auto computing = handle->computeInpaintStemWindows(uint64_t(first), uint64_t(last));
        const std::vector<engine::StemWindow> windows = co_await std::move(computing);
        if (windows.empty() || closed())
            co_return;
        auto requesting = handle->requestStemWindows(windows);
        // The epoch ties the readiness question below to this request.
        const uint64_t epoch = co_await std::move(requesting);
        if (closed())
            co_return;
        const Clock &clock = m_session.clock();
        TimerFactory &timers = m_session.timers();
        // Kept in milliseconds to match the clock: a wait that starts at 5000 ends at 35000.
        const qint64 deadline = clock.steadyMs() + qint64(std::chrono::milliseconds(stemWaitLimit).count());
        while (clock.steadyMs() < deadline) {
            if (closed())
                co_return;
            // Readiness is asked before the status, so windows that are ready end the wait even if
            // the cache reports a blocked state.
            auto asking = engine::EngineLibrary::instance().api().stemWindowsReady(*handle, epoch);
            if (co_await std::move(asking))
                co_return;
            auto reading = handle->getStemCacheStatus();
            const engine::StemCacheStatus status = co_await std::move(reading);
            // Without stems to wait for, the engine inpaints from the mix.
            if (stopsStemWait(status.state) || clock.steadyMs() >= deadline)
                co_return;
            auto pausing = delay(timers, stemWaitPoll);
            co_await std::move(pausing);
        }
    } catch (...) {
        AppLogger::warning(QStringLiteral("SEPARATION_TRACE inpaint: stem coverage error: ")
                           + LogText(std::current_exception()).text());
    }
}

// Replaces exactly the given words, with no neighbours added. The five-word limit isn't applied on
// this path.
QCoro::Task<void> SessionCorrections::pasteInpaintReplacing(QList<qint64> indices, QString text)
{
    const SessionWatch alive = m_session.watch();
    auto guarding = m_session.guardEditMutation(QStringLiteral("pasteInpaintReplacing"));
    if (!co_await std::move(guarding) || !alive.open())
        co_return;
    const QString trimmed = text.trimmed();
    if (!m_session.editorHandle() || indices.isEmpty() || trimmed.isEmpty())
        co_return;
    // Passes guardEditMutation a second time, under its own name, because replaceAtIndices can
    // also be called directly.
    auto replacing = replaceAtIndices(std::move(indices), trimmed, true);
    co_await std::move(replacing);
}

// Without a state index the word at the playhead becomes the anchor. No anchor or a negative one
// ends the paste silently, while a text over the word limit throws through to the caller.
QCoro::Task<void> SessionCorrections::pasteInpaintAfter(std::optional<qint64> stateIndex, QString text)
{
    const SessionWatch alive = m_session.watch();
    auto guarding = m_session.guardEditMutation(QStringLiteral("pasteInpaintAfter"));
    if (!co_await std::move(guarding) || !alive.open())
        co_return;
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    std::optional<qint64> anchor = stateIndex;
    if (!anchor) {
        auto resolving = m_editService.resolvePlayheadStateIndex(handle);
        anchor = co_await std::move(resolving);
        if (!alive.open())
            co_return;
    }
    if (!anchor || *anchor < 0)
        co_return;
    auto running = executeInpaint(*anchor, std::move(text));
    co_await std::move(running);
}

QCoro::Task<void> SessionCorrections::executeInpaint(qint64 anchor, QString text)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    const QString trimmed = text.trimmed();
    if (!handle || trimmed.isEmpty())
        co_return;
    // Checked here so that a too long paste fails before the engine is asked for its words.
    // inpaintPasteFor checks again because it can be called on its own.
    checkPasteLimit(pastedWords(trimmed));
    const SessionWatch alive = m_session.watch();
    auto reading = handle->getSpeakerGroups();
    const std::vector<engine::ApiSpeakerGroup> groups = co_await std::move(reading);
    if (!alive.open())
        co_return;
    std::vector<InpaintCandidate> candidates;
    for (const auto &g : groups) {
        for (const auto &w : g.words) {
            const QString word = QString::fromStdString(w.text).trimmed();
            // Words marked for deletion and blank ones must not be spoken again, so they can't
            // serve as neighbours.
            if (!w.isPendingDelete && !word.isEmpty())
                candidates.push_back({qint64(w.stateIndex), word});
        }
    }
    // inpaintPasteFor walks the list in both directions from the anchor and relies on ascending
    // state indices.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const InpaintCandidate &a, const InpaintCandidate &b) { return a.stateIndex < b.stateIndex; });
    const InpaintPaste paste = inpaintPasteFor(candidates, anchor, trimmed);
    auto replacing = replaceAtIndices(paste.indices, paste.text, true);
    co_await std::move(replacing);
}

// Example: candidates 10 "We", 11 "went", 12 "home.", 13 "Then", anchor 11, pasted "very fast
// today". Three words are needed; forward gives 11 and 12 and stops at the full stop, backward
// adds 10. The result is indices 10, 11, 12 with the text "We went home very fast today."
InpaintPaste SessionCorrections::inpaintPasteFor(const std::vector<InpaintCandidate> &candidates, qint64 anchor,
                                                 const QString &pasted)
{
    const QStringList words = pastedWords(pasted);
    checkPasteLimit(words);
    // One or two pasted words need one neighbour; three to five need as many neighbours as there
    // are pasted words.
    const int needed = words.size() <= 2 ? 1 : int(words.size());

    std::vector<InpaintCandidate> forward, backward;
    for (const InpaintCandidate &c : candidates) {
        if (c.stateIndex < anchor)
            continue;
        forward.push_back(c);
        // The word that ends the sentence is still taken, then the walk stops, so the context
        // doesn't run into the next sentence.
        if (int(forward.size()) >= needed || endsSentence(c.text))
            break;
    }
    if (int(forward.size()) < needed) {
        for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
            if (it->stateIndex >= anchor)
                continue;
            // Going backward, a word that ends a sentence belongs to the previous one and is left
            // out. The context may then stay smaller than needed.
            if (endsSentence(it->text))
                break;
            backward.push_back(*it);
            if (int(forward.size() + backward.size()) >= needed)
                break;
        }
    }
    // The backward words were collected nearest first, so they are reversed to return to spoken
    // order.
    std::vector<InpaintCandidate> context(backward.rbegin(), backward.rend());
    context.insert(context.end(), forward.begin(), forward.end());
    // Words before the anchor can serve alone, so this throws only when both directions found
    // nothing.
    if (context.empty())
        throw std::invalid_argument("No anchor word found at or after index " + std::to_string(anchor));

    QString text = pasted;
    QString &lastWord = context.back().text;
    // The pasted text becomes the new end of the sentence, so the closing mark moves behind it:
    // "home." and "now" give "home now." If the paste brings its own mark, as in "now!", the old
    // one is dropped.
    if (endsSentence(lastWord)) {
        const QChar mark = lastWord.back();
        lastWord.chop(1);
        if (!endsSentence(text))
            text += mark;
    }
    InpaintPaste out;
    QStringList spoken;
    for (const InpaintCandidate &c : context) {
        out.indices << c.stateIndex;
        spoken << c.text;
    }
    out.text = spoken.join(u' ') + u' ' + text;
    return out;
}

// ---- generated takes ----

void SessionCorrections::applyPreviewDto(const engine::TtsPreviewStateDto &dto)
{
    const PreviewState next{dto.groupId, int(dto.count), int(dto.selected)};
    const TranscriptEditState &s = m_session.state();
    const auto it = s.previews.constFind(dto.groupId);
    // An unchanged preview state emits no snapshot and leaves previewsVersion alone.
    if (it != s.previews.constEnd() && *it == next)
        return;
    PreviewMap previews = s.previews;
    previews.insert(dto.groupId, next);
    TranscriptEditChanges c;
    c.previews = previews;
    c.previewsVersion = s.previewsVersion + 1;
    m_session.emitSnapshot(s.copyWith(c));
}

// Applies the engine's answer first, then refreshes the transcript. Errors are logged and not
// passed on, so the caller can't tell a failed selection from a successful one.
QCoro::Task<void> SessionCorrections::selectTtsPreview(quint64 groupId, int index)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    const SessionWatch alive = m_session.watch();
    try {
        auto selecting = handle->selectInpaintingPreview(groupId, uint32_t(index));
        const engine::TtsPreviewStateDto dto = co_await std::move(selecting);
        if (!alive)
            co_return;
        applyPreviewDto(dto);
        auto refreshing = m_session.emitRefreshedState();
        co_await std::move(refreshing);
    } catch (...) {
        AppLogger::warning(QStringLiteral("selectTtsPreview failed"), std::current_exception());
    }
}

// Stays busy for the whole run, which is what lets requestCorrectionCancel reach it. A cancel ends
// normally with a toast; other failures are logged and rethrown.
QCoro::Task<void> SessionCorrections::regenerateTtsPreviews(quint64 groupId)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    const SessionWatch alive = m_session.watch();
    m_session.setBusy(true, BusyReason::regeneratingAudio);
    std::exception_ptr failure;
    try {
        // Only the engine call is tracked, not the refresh that follows.
        auto regenerating = PerformanceService::instance().trackTtsRegeneration(
            [handle, groupId]() -> QCoro::Task<engine::TtsPreviewStateDto> {
                auto calling = handle->regenerateInpaintingPreviews(groupId);
                co_return co_await std::move(calling);
            });
        const engine::TtsPreviewStateDto dto = co_await std::move(regenerating);
        if (alive) {
            applyPreviewDto(dto);
            auto refreshing = m_session.emitRefreshedState();
            co_await std::move(refreshing);
        }
    } catch (...) {
        // Kept for later because co_await isn't allowed inside a catch handler, and the cancel
        // path has to await a refresh.
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failure && isCancellation(failure)) {
        try {
            auto refreshing = m_session.emitRefreshedState();
            co_await std::move(refreshing);
        } catch (...) {
            AppLogger::warning(QStringLiteral("Refresh after a canceled regeneration failed"),
                               std::current_exception());
        }
        if (alive)
            m_session.showToast(
                {QStringLiteral("Regeneration canceled"), EditorToastKind::info, std::chrono::seconds(3)});
        // A cancel is settled here, so the code below clears busy and returns without throwing.
        failure = nullptr;
    }
    // Tested again because the refresh after a cancel may have suspended.
    if (!alive)
        co_return;
    m_session.setBusy(false);
    if (failure) {
        AppLogger::warning(QStringLiteral("regenerateTtsPreviews failed"), failure);
        std::rethrow_exception(failure);
    }
}

// Gives no stretch both without an editor and after a logged error. It touches no session state
// after the wait, so it needs no watch.
QCoro::Task<std::optional<PlayedStretch>> SessionCorrections::playTtsPreviewVariant(quint64 groupId, int index)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return std::nullopt;
    try {
        auto playing = handle->playInpaintingPreviewVariant(groupId, uint32_t(index));
        const auto [start, end] = co_await std::move(playing);
        co_return PlayedStretch{start, end};
    } catch (...) {
        AppLogger::warning(QStringLiteral("playTtsPreviewVariant failed"), std::current_exception());
        co_return std::nullopt;
    }
}

// Takes over the preview state the engine reports at the end, without refreshing the transcript.
QCoro::Task<void> SessionCorrections::endTtsPreviewSession(quint64 groupId)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    const SessionWatch alive = m_session.watch();
    try {
        auto ending = handle->endInpaintingPreviewSession(groupId);
        const engine::TtsPreviewStateDto dto = co_await std::move(ending);
        if (alive)
            applyPreviewDto(dto);
    } catch (...) {
        AppLogger::warning(QStringLiteral("endTtsPreviewSession failed"), std::current_exception());
    }
}

// ---- the stem cache ----

void SessionCorrections::setStemFillPaused(bool paused)
{
    // Stored before sending because assertStemFillPark reads the member. The flag therefore holds
    // the wanted state, even with no editor open or when the engine call fails.
    m_stemFillPaused = paused;
    [](SessionCorrections *self, VeskEditorHandlePtr handle) -> QCoro::Task<void> {
        auto parking = self->assertStemFillPark(std::move(handle));
        co_await std::move(parking);
    }(this, m_session.editorHandle());
}

// Sends the stored flag to the given handle, so it can also be used to repeat the setting for
// another handle.
QCoro::Task<void> SessionCorrections::assertStemFillPark(VeskEditorHandlePtr handle)
{
    if (!handle)
        co_return;
    // Copied so that the log names the value that was sent, even if the flag changes during the
    // wait, and no member is read after it.
    const bool paused = m_stemFillPaused;
    try {
        auto sending = handle->setStemWorkerPaused(paused);
        co_await std::move(sending);
    } catch (...) {
        AppLogger::warning(QStringLiteral("setStemFillPaused(") + (paused ? QStringLiteral("true") : QStringLiteral("false"))
                               + QStringLiteral(") failed"),
                           std::current_exception());
    }
}

void SessionCorrections::startStemStatusPolling()
{
    // Ends an earlier timer first, so there is at most one.
    stopStemStatusPolling();
    m_stemPollTimer = m_session.timers().periodic(stemStatusPoll, [this] {
        // As in replaceAtIndices, the values are parameters rather than captures, because the
        // lambda object doesn't last as long as its coroutine.
        [](SessionCorrections *self, SessionWatch alive) -> QCoro::Task<void> {
            if (!alive)
                co_return;
            auto polling = self->pollStemStatus();
            co_await std::move(polling);
        }(this, m_session.watch());
    });
}

void SessionCorrections::stopStemStatusPolling()
{
    // pollStemStatus can get here from inside the timer's own callback, so the release has to cope
    // with that. isStemStatusPolling reads the pointer to tell whether polling is on.
    releaseTimer(m_stemPollTimer);
}

QCoro::Task<void> SessionCorrections::pollStemStatus()
{
    if (m_session.closingOrClosed()) {
        stopStemStatusPolling();
        co_return;
    }
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    // A read slower than the 500 ms tick makes later ticks skip instead of piling up calls.
    if (!handle || m_stemPollInFlight)
        co_return;
    const SessionWatch alive = m_session.watch();
    m_stemPollInFlight = true;
    std::optional<engine::StemCacheStatus> read;
    try {
        auto reading = handle->getStemCacheStatus();
        read = co_await std::move(reading);
    } catch (...) {
        // The next tick tries again.
    }
    // With the session gone, not even the in-flight flag may be touched.
    if (!alive)
        co_return;
    // Cleared for good and failed reads alike, before the returns below; left set, it would make
    // every later tick skip.
    m_stemPollInFlight = false;
    if (m_session.closingOrClosed()) {
        stopStemStatusPolling();
        co_return;
    }
    if (!read)
        co_return;
    const engine::StemCacheStatus &status = *read;
    const TranscriptEditState &s = m_session.state();
    const std::optional<QString> reason =
        status.blockedReason ? std::optional<QString>(QString::fromStdString(*status.blockedReason)) : std::nullopt;
    // The fill level is compared with the last published one, so small steps add up: from 10.0, a
    // reading of 10.3 publishes nothing on its own, but 10.6 does.
    const bool complete = status.state == StemCacheState::complete;
    const bool changed = s.stemCacheState != status.state || s.stemBlockedReason != reason
        || std::fabs(status.filledSecs - s.stemFilledSecs) >= 0.5;
    const qint64 now = m_session.clock().steadyMs();
    // A new epoch is published at most every 2000 ms: after one at 1000, a change seen at 2500 is
    // held and goes out from 3000 on. It isn't lost, since the comparison is with the published
    // epoch. Completion skips the wait because polling stops then and no later tick would deliver
    // it.
    const bool raise = qint64(status.epoch) != qint64(s.stemCoverageEpoch)
        && (complete || !m_lastStemEpochBumpAt || now - *m_lastStemEpochBumpAt >= 2000);
    if (raise)
        m_lastStemEpochBumpAt = now;
    if (changed || raise) {
        TranscriptEditChanges c;
        c.stemCacheState = status.state;
        c.stemFilledSecs = status.filledSecs;
        c.stemTotalSecs = status.totalSecs;
        // When the engine no longer gives a reason, the old one has to be cleared explicitly.
        if (reason)
            c.stemBlockedReason = reason;
        else
            c.clearStemBlockedReason = true;
        if (raise)
            c.stemCoverageEpoch = int(status.epoch);
        m_session.emitSnapshot(s.copyWith(c));
    }
    // Stops only after the final state has been published; startStemStatusPolling has to be called
    // to poll again.
    if (complete)
        stopStemStatusPolling();
}

} // namespace corvane

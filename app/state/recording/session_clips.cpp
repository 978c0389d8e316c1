/*
 * Carries out the clip work of an open recording: separating music and noise, importing background
 * music, moving, trimming and removing clips, and setting levels. A committed change follows one
 * path: the call on the editor handle, a refresh of the session state from the engine, then a
 * debounced save. Live levels skip the refresh and the save and are sent without being awaited.
 * Methods that use the session after an await take a watch on it beforehand and look at that watch
 * again before going on, because the session can close while they are suspended. Failures end in
 * the log, and those of a separation also in the state.
 */
#include "app/state/recording/session_clips.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/state/recording/actions/editor_action_runner.h"
#include "app/services/app_logger.h"
#include "app/services/engine/debug_log.h"
#include "app/state/recording/session_imported_audio.h"
#include "app/state/recording/session_core.h"
#include "corvane/live_guard.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <map>

namespace corvane {

namespace {

using engine::VeskEditorHandlePtr;

// Live level calls are sent without waiting for their answer.
template<typename Call>
void sendLive(Call call)
{
    // The lambda captures nothing and takes the call as a parameter, so the call is moved into the
    // coroutine's own frame. A capture would live in the temporary closure, which is gone once
    // this statement ends, while the coroutine may still be suspended.
    [](Call call) -> QCoro::Task<void> {
        try {
            auto sending = call();
            // The await stays inside the try because the returned task is dropped: no caller is
            // left to receive an exception.
            co_await std::move(sending);
        } catch (...) {
            // A live level that did not arrive is replaced by the committed one.
        }
    }(std::move(call));
}

// Clip ids are QString in the app and UTF-8 std::string in the engine calls.
std::string stdText(const QString &s) { return s.toStdString(); }

// One microsecond. A clip whose new start is no further than this from its present one counts as
// not moved, which absorbs rounding in the seconds values.
constexpr double kSameStartSeconds = 1e-6;

// The music regions come from the background analysis: a separation lets it
// finish first. A failure of the wait is logged and the separation goes on.
QCoro::Task<void> letDetectorsFinish(VeskEditorHandlePtr handle, QString failure)
{
    // Both parameters are taken by value, so the frame keeps its own handle and log text while it
    // is suspended.
    try {
        auto waiting = handle->awaitDetectors();
        co_await std::move(waiting);
    } catch (...) {
        AppLogger::warning(failure, std::current_exception());
    }
}

// The state after a separation: the new clips, and no separation error.
QCoro::Task<void> refreshAfterSeparation(SessionCore &session)
{
    // Callers check again that the session is open once this returns, since the refresh is itself
    // an await.
    RefreshOptions options;
    options.clearSeparationError = true;
    auto refreshing = session.emitRefreshedState(options);
    co_await std::move(refreshing);
}

// Any kind other than background music is treated as separated.
bool isBackground(ui::ClipKind kind) { return kind == ui::ClipKind::backgroundMusic; }

// The engine keeps the two kinds of clip apart, each with operations of its
// own; a failure is logged under the operation's name.
struct ClipOperations {
    // These names serve the log. The engine call itself is chosen by isBackground in each method,
    // so a new operation needs both choices to agree.
    const char *remove;
    const char *setGain;
    const char *getGain;
};

const ClipOperations &clipOperations(ui::ClipKind kind)
{
    // Both tables are static, so the returned reference and the name pointers stay valid while a
    // coroutine that was given them is suspended.
    static const ClipOperations separated{"removeClip", "setClipGainDb", "getClipGainDb"};
    static const ClipOperations background{"removeBackgroundClip", "setBackgroundClipGainDb", "getBackgroundClipGainDb"};
    return isBackground(kind) ? background : separated;
}

// Repositions clips one after another inside the runner's grouped edit. A
// step that fails puts the clips already moved back, last first, and the
// failure goes on to the runner.
class GroupedClipMove final : public EditorAction {
public:
    // `moves` in commit order, `previous` the start of each clip before.
    GroupedClipMove(std::vector<BackgroundClipMove> moves, std::map<QString, double> previous)
        : m_moves(std::move(moves)), m_previous(std::move(previous))
    {
    }
    QString name() const override { return QStringLiteral("repositionBackgroundClips"); }
    const EditorActionSpec &spec() const override
    {
        // Built on the first call and kept, which lets the method hand out a reference.
        static const EditorActionSpec spec = [] {
            EditorActionSpec s;
            s.undoScope = UndoScope::compound;
            return s;
        }();
        return spec;
    }
    QCoro::Task<ActionOutcome> run(ActionContext &context, std::any) override
    {
        const VeskEditorHandlePtr handle = context.editor();
        if (!handle)
            co_return ActionOutcome::refused(QStringLiteral("The editor is not ready."));
        // Points into m_moves, which does not change during the run, so the pointers stay valid
        // across the awaits.
        std::vector<const BackgroundClipMove *> done;
        std::exception_ptr failure;
        for (const BackgroundClipMove &move : m_moves) {
            try {
                co_await handle->repositionBackgroundClip(stdText(move.clipId), move.timelineStartSeconds);
                // Reached once the engine has accepted the move. The clip whose move failed is
                // therefore not in the list and is not put back.
                done.push_back(&move);
            } catch (...) {
                // C++ does not allow co_await inside a catch handler, so the exception is kept and
                // the clips are put back after the loop.
                failure = std::current_exception();
                break;
            }
        }
        if (!failure)
            co_return ActionOutcome::appliedCommitted(QStringLiteral("Moved background music"), {});
        // Going backwards passes through arrangements the engine has already accepted. If A went
        // from 10 to 5 and then B from 20 to 12 before a third move failed, B returns to 20 first
        // and A to 10 after it.
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            const BackgroundClipMove &move = **it;
            try {
                // at() throws for an unknown id. repositionBackgroundClips fills the map from all
                // current clips and refuses moves of other ids, so each moved clip has an entry.
                co_await handle->repositionBackgroundClip(stdText(move.clipId), m_previous.at(move.clipId));
            } catch (...) {
                // A clip that cannot be put back is logged and the loop goes on with the others,
                // so one failure does not keep the rest from returning.
                AppLogger::error(QStringLiteral("repositionBackgroundClips: putting ") + move.clipId
                                     + QStringLiteral(" back failed"),
                                 std::current_exception());
            }
        }
        // The caller gets the failure that stopped the move, not one met while putting clips back.
        std::rethrow_exception(failure);
    }

private:
    std::vector<BackgroundClipMove> m_moves;
    std::map<QString, double> m_previous;
};

} // namespace

// Orders moves so that clips shifted together do not run into each other on the way. With A at 0
// and B at 10, each ten seconds long, a shift of both by +5 commits B to 15 first and then A to 5;
// the other way round A would cover 5 to 15 while B still began at 10. Clips going left come
// first, lowest new start first, then those going right, highest new start first.
std::vector<BackgroundClipMove> backgroundMoveCommitOrder(const std::vector<BackgroundClipMove> &currentStarts,
                                                          std::vector<BackgroundClipMove> moves)
{
    std::map<QString, double> now;
    for (const auto &c : currentStarts)
        now[c.clipId] = c.timelineStartSeconds;
    std::vector<BackgroundClipMove> left, right;
    for (auto &m : moves) {
        // Moves of ids without a current start are dropped silently here, as are moves to the same
        // place. A caller that must report unknown ids has to check before calling.
        const auto it = now.find(m.clipId);
        if (it == now.end() || std::abs(m.timelineStartSeconds - it->second) <= kSameStartSeconds)
            continue;
        (m.timelineStartSeconds < it->second ? left : right).push_back(std::move(m));
    }
    // Equal starts are decided by clip id, because std::sort does not keep the order of equal
    // elements and the commit order should not vary between runs.
    const auto byStart = [](const BackgroundClipMove &a, const BackgroundClipMove &b) {
        return a.timelineStartSeconds != b.timelineStartSeconds ? a.timelineStartSeconds < b.timelineStartSeconds
                                                                : a.clipId < b.clipId;
    };
    std::sort(left.begin(), left.end(), byStart);
    // The swapped arguments turn the ascending comparison into a descending one, ties included.
    std::sort(right.begin(), right.end(), [&](const auto &a, const auto &b) { return byStart(b, a); });
    left.insert(left.end(), std::make_move_iterator(right.begin()), std::make_move_iterator(right.end()));
    return left;
}

bool isClipNotFoundError(const QString &errorText)
{
    // Depends on the wording of the engine's message, found anywhere in the text, with a quoted
    // id: "clip `a1` not found" matches, while "clip not found" does not. If that wording changes,
    // getClipGainDb starts to log a warning for missing clips.
    static const QRegularExpression pattern(
        QStringLiteral("[Cc]lip [`'\u201C\u201D].*?[`'\u201C\u201D] not found"));
    return pattern.match(errorText).hasMatch();
}

bool isClipNotFoundError(const std::exception_ptr &error)
{
    return isClipNotFoundError(LogText(error).text());
}

// ---- separation ----

QCoro::Task<void> SessionClips::applySeparation()
{
    // Does nothing without an editor or while the audio is being analyzed.
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle || m_session.state().isAnalyzingAudio)
        co_return;
    const SessionWatch alive = m_session.watch();
    // The test of the watch must come first, since it guards the access through it. Each await
    // below is followed by this check before the session is touched again.
    const auto closed = [&alive] { return !alive || alive->closingOrClosed(); };
    auto settling = letDetectorsFinish(handle, QStringLiteral("SEPARATION_TRACE awaitDetectors failed"));
    co_await std::move(settling);
    if (closed())
        co_return;
    try {
        auto reading = handle->getCurrentState();
        const std::vector<engine::ApiUnitState> units = co_await std::move(reading);
        if (units.empty() || closed())
            co_return;
        // The separation spans the whole composition, from 0 to the number of units; an empty
        // composition has already returned above.
        const uint64_t n = units.size();
        auto authoringMusic = handle->authorMusicSeparation(0, n);
        const engine::AuthoringResult music = co_await std::move(authoringMusic);
        if (closed())
            co_return;
        auto authoringNoise = handle->authorNoiseSeparation(0, n);
        const engine::AuthoringResult noise = co_await std::move(authoringNoise);
        if (closed())
            co_return;
        // Describes the music result alone. Noise clips may have been found even when this is
        // true.
        const bool foundNoMusic = music.clipCount == 0;
        DebugLog::write(QStringLiteral("SEPARATION_TRACE applySeparation: music=") + QString::number(music.clipCount)
                        + QStringLiteral(" noise=") + QString::number(noise.clipCount));
        auto refreshing = refreshAfterSeparation(m_session);
        co_await std::move(refreshing);
        if (closed())
            co_return;
        // Read back from the engine after the separation, so that the state shows the level the
        // engine holds.
        auto readingNoise = handle->getBackgroundNoiseGlobalDb();
        const double noiseDb = co_await std::move(readingNoise);
        if (closed())
            co_return;
        TranscriptEditChanges c;
        c.backgroundNoiseGlobalDb = noiseDb;
        c.lastSeparationFoundNoMusic = foundNoMusic;
        // The changes are laid over the state as it is now, not over one read before the awaits,
        // so that updates made in between are kept.
        m_session.emitSnapshot(m_session.state().copyWith(c));
    } catch (...) {
        AppLogger::error(QStringLiteral("SEPARATION_TRACE applySeparation: FAILED"), std::current_exception());
        if (!closed()) {
            TranscriptEditChanges c;
            c.separationError = LogText(std::current_exception()).text();
            m_session.emitSnapshot(m_session.state().copyWith(c));
        }
        // Ends a failed separation before the clip dump and the save below.
        co_return;
    }
    // Writes the new clips to the debug log. It has its own try so that a failed read here is not
    // shown as a separation error and does not prevent the save. It works on the handle alone, so
    // the session is checked again afterwards.
    try {
        auto readingMusic = handle->getMusicClips();
        const auto musicClips = co_await std::move(readingMusic);
        auto readingNoise = handle->getBackgroundNoiseClips();
        const auto noiseClips = co_await std::move(readingNoise);
        for (const auto &clip : musicClips)
            DebugLog::write(QStringLiteral("SEPARATION_TRACE clips[post-authoring] music ")
                            + QString::fromStdString(clip.clipId) + u' ' + QString::number(clip.start) + u'-'
                            + QString::number(clip.end));
        for (const auto &clip : noiseClips)
            DebugLog::write(QStringLiteral("SEPARATION_TRACE clips[post-authoring] noise ")
                            + QString::fromStdString(clip.clipId) + u' ' + QString::number(clip.start) + u'-'
                            + QString::number(clip.end));
    } catch (...) {
        AppLogger::warning(QStringLiteral("SEPARATION_TRACE clips[post-authoring] dump failed"),
                           std::current_exception());
    }
    if (!closed())
        m_session.scheduleDebouncedSave();
}

QCoro::Task<void> SessionClips::separateMusic(qint64 fromStateIndex, qint64 toStateIndex)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    // This reference serves the checks before the first await; later steps call state() again.
    const TranscriptEditState &s = m_session.state();
    // An equal start and end pass, so (3, 3) goes ahead while (3, 2) and (-1, 2) are refused.
    // Refusing negative values also makes the casts to uint64_t below harmless to the value.
    if (!handle || s.isBusy || s.isAnalyzingAudio || fromStateIndex < 0 || toStateIndex < fromStateIndex)
        co_return;
    const SessionWatch alive = m_session.watch();
    // Gone, or closing: nothing of the session is touched any more.
    const auto closed = [&alive, this] { return !alive || m_session.closingOrClosed(); };
    // Set before the first await, so that a second call made while this one is suspended is turned
    // away by the isBusy check above.
    m_session.setBusy(true, BusyReason::separatingMusic);
    auto settling = letDetectorsFinish(handle, QStringLiteral("separateMusic: awaitDetectors failed"));
    co_await std::move(settling);
    if (closed())
        co_return;
    try {
        auto authoring = handle->authorMusicSeparation(uint64_t(fromStateIndex), uint64_t(toStateIndex));
        const engine::AuthoringResult music = co_await std::move(authoring);
        if (closed())
            co_return;
        auto refreshing = refreshAfterSeparation(m_session);
        co_await std::move(refreshing);
        if (closed())
            co_return;
        TranscriptEditChanges c;
        c.lastSeparationFoundNoMusic = music.clipCount == 0;
        m_session.emitSnapshot(m_session.state().copyWith(c));
        m_session.scheduleDebouncedSave();
    } catch (...) {
        AppLogger::error(QStringLiteral("separateMusic failed"), std::current_exception());
        if (closed())
            co_return;
        TranscriptEditChanges c;
        c.separationError = LogText(std::current_exception()).text();
        m_session.emitSnapshot(m_session.state().copyWith(c));
    }
    // Reached after success and after a caught failure alike, so an error does not leave the
    // session busy.
    m_session.setBusy(false);
}

// ---- background-music clips ----

QCoro::Task<void> SessionClips::pickAndImportBackgroundMusic()
{
    // Taken before the guard, which is awaited and may outlast the session.
    const SessionWatch alive = m_session.watch();
    auto guarding = m_session.guardEditMutation(QStringLiteral("pickAndImportBackgroundMusic"));
    if (!co_await std::move(guarding) || !alive)
        co_return;
    const VeskEditorHandlePtr handle = m_imports.beginImport(QStringLiteral("Editor not ready for background music import"));
    if (!handle)
        co_return;
    try {
        auto importing = m_imports.importService().pickAndImportBackgroundMusic(handle, m_imports.stateCallbacks(),
                                                                               m_session.state().currentPosition);
        const std::optional<QString> clipId = co_await std::move(importing);
        // Without a clip id nothing was added, so the refresh and the save are skipped; the import
        // fields are still cleared below.
        if (clipId && alive) {
            auto refreshing = m_session.emitRefreshedState();
            co_await std::move(refreshing);
            if (alive)
                m_session.scheduleDebouncedSave();
        }
    } catch (...) {
        AppLogger::warning(QStringLiteral("pickAndImportBackgroundMusic failed"), std::current_exception());
    }
    // Runs for a finished import, one without a clip and a failed one, so the fields set up by
    // beginImport do not linger.
    if (alive)
        m_imports.clearImportFields();
}

// The shared path of the committed changes. `call` is taken by value and lives in this coroutine's
// frame, so its captures last until the engine has answered. `name` is a bare pointer used in the
// log after an await and must outlive the coroutine; the callers pass string literals. A failure
// is logged and not passed on, so a caller cannot tell it from success, and neither refresh nor
// save follows a failed call.
template<typename Call>
QCoro::Task<void> SessionClips::committedClipChange(const char *name, Call call)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    const SessionWatch alive = m_session.watch();
    try {
        auto calling = call(handle);
        co_await std::move(calling);
        if (!alive)
            co_return;
        auto refreshing = m_session.emitRefreshedState();
        co_await std::move(refreshing);
        if (alive)
            m_session.scheduleDebouncedSave();
    } catch (...) {
        AppLogger::warning(QString::fromLatin1(name) + QStringLiteral(" failed"), std::current_exception());
    }
}

QCoro::Task<void> SessionClips::duplicateBackgroundClip(QString clipId)
{
    // This lambda is itself a coroutine and reads clipId through its closure. That holds because
    // committedClipChange keeps the closure in its frame while awaiting the task.
    auto changing = committedClipChange("duplicateBackgroundClip", [clipId](VeskEditorHandlePtr h) -> QCoro::Task<void> {
        auto calling = h->duplicateBackgroundClip(stdText(clipId));
        co_await std::move(calling);
    });
    co_await std::move(changing);
}

QCoro::Task<void> SessionClips::setBackgroundClipTrim(QString clipId, double sourceInSeconds, double sourceOutSeconds,
                                                      double timelineStartSeconds)
{
    auto changing = committedClipChange(
        "setBackgroundClipTrim", [clipId, sourceInSeconds, sourceOutSeconds, timelineStartSeconds](VeskEditorHandlePtr h) {
            return h->setBackgroundClipTrim(stdText(clipId), sourceInSeconds, sourceOutSeconds, timelineStartSeconds);
        });
    co_await std::move(changing);
}

QCoro::Task<void> SessionClips::repositionBackgroundClip(QString clipId, double timelineStartSeconds)
{
    auto changing = committedClipChange("repositionBackgroundClip", [clipId, timelineStartSeconds](VeskEditorHandlePtr h) {
        return h->repositionBackgroundClip(stdText(clipId), timelineStartSeconds);
    });
    co_await std::move(changing);
}

// Moves several clips as one edit. True means that all are where they were asked to be, including
// when none needed moving; false means no editor, a failed read, an unknown id, a closed session
// or an action that was not applied.
QCoro::Task<bool> SessionClips::repositionBackgroundClips(std::vector<BackgroundClipMove> moves)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return false;
    const SessionWatch alive = m_session.watch();
    std::vector<BackgroundClipMove> current;
    try {
        auto reading = handle->getBackgroundMusicClips();
        for (const auto &clip : co_await std::move(reading))
            current.push_back({QString::fromStdString(clip.clipId), clip.timelineStart});
    } catch (...) {
        AppLogger::warning(QStringLiteral("repositionBackgroundClips failed"), std::current_exception());
        co_return false;
    }
    if (!alive)
        co_return false;
    // One unknown id refuses the whole group before any clip moves. The check must come before
    // backgroundMoveCommitOrder, which would drop that move without notice. The refresh then
    // brings the state back in line with the engine's clips.
    for (const auto &m : moves)
        if (std::none_of(current.begin(), current.end(), [&](const auto &c) { return c.clipId == m.clipId; })) {
            AppLogger::warning(QStringLiteral("repositionBackgroundClips failed: no clip ") + m.clipId);
            auto refreshing = m_session.emitRefreshedState();
            co_await std::move(refreshing);
            co_return false;
        }
    std::vector<BackgroundClipMove> ordered = backgroundMoveCommitOrder(current, std::move(moves));
    // All clips are already in place, so no edit is made and nothing needs saving.
    if (ordered.empty())
        co_return true;
    // Holds the start of each clip before the edit, which GroupedClipMove needs to put clips back.
    std::map<QString, double> previous;
    for (const auto &c : current)
        previous[c.clipId] = c.timelineStartSeconds;
    auto action = std::make_shared<GroupedClipMove>(std::move(ordered), std::move(previous));
    auto running = m_runner().run(action, {});
    const ActionOutcome outcome = co_await std::move(running);
    if (!alive)
        co_return false;
    const bool moved = outcome.kind == ActionOutcomeKind::applied;
    // Refreshed after a failure too, because a clip that could not be put back may stand somewhere
    // new. The save follows a successful move alone.
    auto refreshing = m_session.emitRefreshedState();
    co_await std::move(refreshing);
    if (moved && alive)
        m_session.scheduleDebouncedSave();
    co_return moved;
}

// ---- either kind ----

QCoro::Task<void> SessionClips::removeClip(ui::ClipKind kind, QString clipId)
{
    const bool background = isBackground(kind);
    // The flag is worked out beforehand and captured, so the same kind decides both the logged
    // name and the engine call.
    auto changing = committedClipChange(clipOperations(kind).remove, [background, clipId](VeskEditorHandlePtr h) {
        return background ? h->removeBackgroundClip(stdText(clipId)) : h->removeClip(stdText(clipId));
    });
    co_await std::move(changing);
}

void SessionClips::setClipGainDbLive(ui::ClipKind kind, QString clipId, double gainDb)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        return;
    // The closure holds its own copy of the handle, because nobody waits for the call and it may
    // still be pending after this method returns. No state is emitted; the level reaches the state
    // through the refresh after setClipGainDb.
    sendLive([background = isBackground(kind), handle, clipId, gainDb] {
        return background ? handle->setBackgroundClipGainDbLive(stdText(clipId), gainDb)
                          : handle->setClipGainDbLive(stdText(clipId), gainDb);
    });
}

QCoro::Task<void> SessionClips::setClipGainDb(ui::ClipKind kind, QString clipId, double gainDb)
{
    const bool background = isBackground(kind);
    auto changing = committedClipChange(clipOperations(kind).setGain, [background, clipId, gainDb](VeskEditorHandlePtr h) {
        return background ? h->setBackgroundClipGainDb(stdText(clipId), gainDb) : h->setClipGainDb(stdText(clipId), gainDb);
    });
    co_await std::move(changing);
}

QCoro::Task<std::optional<double>> SessionClips::getClipGainDb(ui::ClipKind kind, QString clipId)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return std::nullopt;
    try {
        auto reading = isBackground(kind) ? handle->getBackgroundClipGainDb(stdText(clipId))
                                          : handle->getClipGainDb(stdText(clipId));
        // Awaited inside the try rather than returned as a task, so that a failure is caught here
        // and becomes an empty answer.
        co_return co_await std::move(reading);
    } catch (...) {
        // A missing clip is answered with nullopt and no log entry. Other failures are logged and
        // give the same nullopt, so the caller cannot tell them apart.
        if (!isClipNotFoundError(std::current_exception()))
            AppLogger::warning(QString::fromLatin1(clipOperations(kind).getGain) + QStringLiteral(" failed"),
                               std::current_exception());
        co_return std::nullopt;
    }
}

// The overloads without a kind are fixed to one: plain names mean separated music, names with
// Background mean background music. They are no coroutines themselves and pass on the task of the
// general method.
QCoro::Task<void> SessionClips::removeClip(QString clipId)
{
    return removeClip(ui::ClipKind::separatedMusic, std::move(clipId));
}

QCoro::Task<void> SessionClips::removeBackgroundClip(QString clipId)
{
    return removeClip(ui::ClipKind::backgroundMusic, std::move(clipId));
}

QCoro::Task<void> SessionClips::setClipGainDb(QString clipId, double gainDb)
{
    return setClipGainDb(ui::ClipKind::separatedMusic, std::move(clipId), gainDb);
}

QCoro::Task<void> SessionClips::setBackgroundClipGainDb(QString clipId, double gainDb)
{
    return setClipGainDb(ui::ClipKind::backgroundMusic, std::move(clipId), gainDb);
}

QCoro::Task<std::optional<double>> SessionClips::getClipGainDb(QString clipId)
{
    return getClipGainDb(ui::ClipKind::separatedMusic, std::move(clipId));
}

QCoro::Task<std::optional<double>> SessionClips::getBackgroundClipGainDb(QString clipId)
{
    return getClipGainDb(ui::ClipKind::backgroundMusic, std::move(clipId));
}

// Unlike getClipGainDb this always answers with a number. Without an editor or after a failed read
// it falls back to the global music level, and to 0 dB, which is unchanged loudness, when the
// session is gone by then.
QCoro::Task<double> SessionClips::readClipGainDb(QString clipId)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return m_session.state().backgroundMusicGlobalDb;
    const SessionWatch alive = m_session.watch();
    try {
        auto reading = handle->getClipGainDb(stdText(clipId));
        co_return co_await std::move(reading);
    } catch (...) {
        AppLogger::warning(QStringLiteral("getClipGainDb failed for music lever"), std::current_exception());
        co_return alive ? alive->state().backgroundMusicGlobalDb : 0.0;
    }
}

// ---- global levels ----

void SessionClips::emitLevel(std::optional<double> musicDb, std::optional<double> noiseDb)
{
    // A level given as nullopt leaves its field of the change unset, so each caller passes the one
    // it changes.
    TranscriptEditChanges c;
    c.backgroundMusicGlobalDb = musicDb;
    c.backgroundNoiseGlobalDb = noiseDb;
    m_session.emitSnapshot(m_session.state().copyWith(c));
}

void SessionClips::setBackgroundMusicGlobalDbLive(double gainDb)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle || !m_session.state().hasSeparatedMusicClips)
        return;
    // Emitted before the engine is called, so the shown level follows the control without waiting
    // for an answer.
    emitLevel(gainDb, std::nullopt);
    sendLive([handle, gainDb] { return handle->setAllMusicClipsGainDbLive(gainDb); });
}

QCoro::Task<void> SessionClips::setBackgroundMusicGlobalDb(double gainDb)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    // committedClipChange checks the handle as well, but here the check also keeps a level from
    // being emitted when there is no editor or no separated music to apply it to.
    if (!handle || !m_session.state().hasSeparatedMusicClips)
        co_return;
    emitLevel(gainDb, std::nullopt);
    auto changing = committedClipChange("setBackgroundMusicGlobalDb", [gainDb](VeskEditorHandlePtr h) {
        return h->setAllMusicClipsGainDb(gainDb);
    });
    co_await std::move(changing);
}

void SessionClips::setBackgroundNoiseGlobalDbLive(double gainDb)
{
    // Needs just an editor; unlike the music level, it does not depend on separated clips being
    // present.
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        return;
    emitLevel(std::nullopt, gainDb);
    sendLive([handle, gainDb] { return handle->setBackgroundNoiseGlobalDbLive(gainDb); });
}

QCoro::Task<void> SessionClips::setBackgroundNoiseGlobalDb(double gainDb)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    // Shown at once; the refresh after the commit then reads the state from the engine again.
    emitLevel(std::nullopt, gainDb);
    auto changing = committedClipChange("setBackgroundNoiseGlobalDb", [gainDb](VeskEditorHandlePtr h) {
        return h->setBackgroundNoiseGlobalDb(gainDb);
    });
    co_await std::move(changing);
}

} // namespace corvane

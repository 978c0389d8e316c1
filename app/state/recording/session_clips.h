#pragma once

#include "app/app_export.h"
#include "editor_ui/timeline/clip_kind.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace corvane {

class EditorActionRunner;
class SessionImportedAudio;
class SessionCore;

// True when the failure says a clip is not found (Clip 'x' not found, with
// any of the four quote marks): the clip has just been removed.
CORVANE_APP_EXPORT bool isClipNotFoundError(const QString &errorText);
CORVANE_APP_EXPORT bool isClipNotFoundError(const std::exception_ptr &error);

// One clip of a move of background-music clips: its new timeline start.
struct BackgroundClipMove {
    QString clipId;
    double timelineStartSeconds = 0;
    bool operator==(const BackgroundClipMove &) const = default;
};

// The order in which to reposition clips so that no two of them overlap at
// any step, given where they start now: the clips moving left from the
// leftmost target on, then the clips moving right from the rightmost target
// back. Moves that keep a clip where it is (within 1e-6 s) and moves of
// clips not in `currentStarts` are dropped.
CORVANE_APP_EXPORT std::vector<BackgroundClipMove>
backgroundMoveCommitOrder(const std::vector<BackgroundClipMove> &currentStarts, std::vector<BackgroundClipMove> moves);

// Separation of music and background noise on request, the user's
// background-music clips and the separated music clips, and the two global
// levels the processing panels show as levers.
class CORVANE_APP_EXPORT SessionClips {
public:
    // `runner` hands out the session's action runner (made on first use).
    SessionClips(SessionCore &session, SessionImportedAudio &imports, std::function<EditorActionRunner &()> runner)
        : m_session(session), m_imports(imports), m_runner(std::move(runner))
    {
    }

    QCoro::Task<void> applySeparation();
    // Separates music from speech over the words fromStateIndex..toStateIndex
    // (both included) once the background analysis has finished, then
    // refreshes as the full separation does. Runs only
    // with an engine session, outside a busy or analysing state and for an
    // ordered range; a failure goes to the state's separation error.
    QCoro::Task<void> separateMusic(qint64 fromStateIndex, qint64 toStateIndex);

    QCoro::Task<void> pickAndImportBackgroundMusic();
    QCoro::Task<void> duplicateBackgroundClip(QString clipId);
    QCoro::Task<void> setBackgroundClipTrim(QString clipId, double sourceInSeconds, double sourceOutSeconds,
                                            double timelineStartSeconds);
    QCoro::Task<void> repositionBackgroundClip(QString clipId, double timelineStartSeconds);
    // Moves several clips as one grouped edit, in an order that never makes
    // two clips overlap. When one step fails, the clips already moved go
    // back to where they were. Answers true when every clip is at its new
    // start (or nothing had to move); the session state is refreshed either
    // way, so the views drop their previews.
    QCoro::Task<bool> repositionBackgroundClips(std::vector<BackgroundClipMove> moves);

    // A clip of either kind: removing it, and its level (live while a
    // control moves, committed when it lets go). A clip the engine no longer
    // knows reads as none. The separated-music lane also holds the
    // background-noise clips ("bgn_…"), which go the same way.
    QCoro::Task<void> removeClip(ui::ClipKind kind, QString clipId);
    void setClipGainDbLive(ui::ClipKind kind, QString clipId, double gainDb);
    QCoro::Task<void> setClipGainDb(ui::ClipKind kind, QString clipId, double gainDb);
    QCoro::Task<std::optional<double>> getClipGainDb(ui::ClipKind kind, QString clipId);

    // The same under the names of the engine operations they run.
    QCoro::Task<void> removeClip(QString clipId);
    QCoro::Task<void> removeBackgroundClip(QString clipId);
    QCoro::Task<void> setClipGainDb(QString clipId, double gainDb);
    QCoro::Task<void> setBackgroundClipGainDb(QString clipId, double gainDb);
    QCoro::Task<std::optional<double>> getClipGainDb(QString clipId);
    QCoro::Task<std::optional<double>> getBackgroundClipGainDb(QString clipId);

    // The music lever's value, read from one separated music clip.
    QCoro::Task<double> readClipGainDb(QString clipId);

    void setBackgroundMusicGlobalDbLive(double gainDb);
    QCoro::Task<void> setBackgroundMusicGlobalDb(double gainDb);
    void setBackgroundNoiseGlobalDbLive(double gainDb);
    QCoro::Task<void> setBackgroundNoiseGlobalDb(double gainDb);

private:
    template<typename Call>
    QCoro::Task<void> committedClipChange(const char *name, Call call);
    void emitLevel(std::optional<double> musicDb, std::optional<double> noiseDb);

    SessionCore &m_session;
    SessionImportedAudio &m_imports;
    std::function<EditorActionRunner &()> m_runner;
};

} // namespace corvane

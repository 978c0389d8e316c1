#pragma once

// The editor action model: the policy record of an action, the action itself,
// the context of one run, the typed arguments the parsers build, and the host
// interfaces through which actions reach the editing session.

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "app/state/recording/actions/action_outcome.h"
#include "app/state/recording/editor_edit_service.h"
#include "app/state/recording/transcript_edit_state.h"
#include "app/state/recording/transcript_edit_types.h"
#include "corvane/live_guard.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace corvane {

enum class CommitPolicy { none, commit, baked, pending };
enum class BusyBlocking { none, bodyOwned, debounced, immediate };
enum class UndoScope { none, single, compound };
enum class ProgressSource { none, enginePolled };

struct EditorActionSpec {
    CommitPolicy commitPolicy = CommitPolicy::none;
    std::optional<QString> busyReason;
    BusyBlocking busyBlocking = BusyBlocking::none;
    std::chrono::milliseconds debounce{300};
    UndoScope undoScope = UndoScope::none;
    bool tracksRun = false;
    ProgressSource progressSource = ProgressSource::none;
    bool readOnly = false;
    bool operator==(const EditorActionSpec &) const = default;
};

// The session as every action sees it: its engine handle and composition,
// its busy state, and whether it is still there and open (HostWatch).
class CORVANE_APP_EXPORT EditorActionHost {
public:
    virtual ~EditorActionHost() = default;
    // Close has begun (closing, or already closed): an action stops at its
    // next resume and touches the host no more.
    virtual bool isClosing() const = 0;
    // Ends when the host is destroyed.
    LifeWatch lifeWatch() const { return m_life.watch(); }
    // The current engine handle; none while no recording is loaded.
    virtual engine::VeskEditorHandlePtr editorHandle() const = 0;
    virtual std::optional<qint64> currentCommitId() const = 0;
    virtual void markBusyByName(const QString &name) = 0;
    // Gives back one mark made with markBusyByName; the session stays busy
    // while other marks remain.
    virtual void releaseBusyByName(const QString &name) = 0;
    virtual void clearBusy() = 0;

private:
    LifeToken m_life;
};

// What an action checks after every wait before it touches its host again:
// the host is still there and has not begun closing. Take it while the host
// is surely there (before the first wait).
class HostWatch {
public:
    explicit HostWatch(const EditorActionHost &host) : m_life(host.lifeWatch()), m_host(&host) {}
    explicit operator bool() const { return m_life && !m_host->isClosing(); }

private:
    LifeWatch m_life;
    const EditorActionHost *m_host;
};

// The session members the three direct edit actions call.
class CORVANE_APP_EXPORT TranscriptEditActionSurface : public virtual EditorActionHost {
public:
    virtual QCoro::Task<bool> guardEditMutation(QString operation) = 0;
    virtual QCoro::Task<void> refreshEditorState(std::optional<qint64> currentCommitId = std::nullopt) = 0;
    virtual void showEditErrorToast(const QString &text) = 0;
    // The edit road: playback paused around `edit` and resumed afterwards.
    virtual QCoro::Task<void> runEditWithPlaybackCoordination(std::function<QCoro::Task<void>()> edit, qint64 first,
                                                              qint64 last, bool resumeOneUnitBefore = false) = 0;
    virtual QCoro::Task<void> applyAutoCommitResult(std::optional<qint64> commitId,
                                                    std::optional<uint64_t> newCommitId) = 0;
    virtual void notifyNewCompositionCreated(qint64 commitId) = 0;
    virtual void scheduleDebouncedSave() = 0;
    virtual QCoro::Task<void> goToStateIndex(int stateIndex) = 0;
    virtual const EditorEditService &editService() const = 0;
};

// The session members the assistant-facing actions call.
class CORVANE_APP_EXPORT AssistantToolSurface : public virtual EditorActionHost {
public:
    virtual bool isAudioAnalysisRunning() const = 0;
    virtual QCoro::Task<void> refreshEditorState(std::optional<qint64> currentCommitId = std::nullopt) = 0;
    virtual const TranscriptEditState &editState() const = 0;
    virtual QCoro::Task<EditResult> acceptPendingEdits() = 0;
    virtual QCoro::Task<EditResult> acceptGroup(quint64 groupId) = 0;
    virtual QCoro::Task<EditResult> rejectPendingEdits() = 0;
    virtual QCoro::Task<EditResult> discardGroup(quint64 groupId) = 0;
    virtual QCoro::Task<EditResult> undoLastEdit() = 0;
    virtual QCoro::Task<EditResult> redoLastEdit() = 0;
};

// A parser or a factory was given a value of the wrong type.
class ActionTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EditorActionRun;

// The context of one run; `editor()` reads the host's handle afresh.
class ActionContext {
public:
    ActionContext(EditorActionHost &host, EditorActionRun *run) : m_host(host), m_run(run) {}
    EditorActionHost &host() const { return m_host; }
    engine::VeskEditorHandlePtr editor() const { return m_host.editorHandle(); }
    EditorActionRun *run() const { return m_run; }

private:
    EditorActionHost &m_host;
    EditorActionRun *m_run;
};

class EditorAction {
public:
    virtual ~EditorAction() = default;
    virtual QString name() const = 0;
    virtual const EditorActionSpec &spec() const = 0;
    virtual QCoro::Task<ActionOutcome> run(ActionContext &context, std::any args) = 0;
};

// ---- assistant dependencies ------------------------------------------------

enum class SpeakerResolutionKind { unique, ambiguous, notFound, invalidArgs, notInitialized, dependenciesMissing, error };

struct SpeakerResolution {
    SpeakerResolutionKind kind = SpeakerResolutionKind::notFound;
    QString query;
    std::optional<QString> speakerId;
    std::optional<QString> displayName;
    QStringList candidates;
    QStringList embeddingIds;
    std::optional<QString> message;
};

struct SpeakerRelink {
    std::optional<QString> displayName;
    std::optional<QString> error;
};

// What parsers and speaker actions reach of the assistant's state holder.
// The assistant may be destroyed while an action that was handed its deps
// waits: such an action keeps lifeWatch() and checks it after every wait
// before it uses the pointer again.
class CORVANE_APP_EXPORT AssistantToolDeps {
public:
    virtual ~AssistantToolDeps() = default;
    LifeWatch lifeWatch() const { return m_life.watch(); }
    virtual QString recordingId() const = 0;
    // Whether the contacts and the sync session are set.
    virtual bool hasSpeakerDependencies() const { return true; }
    virtual QCoro::Task<SpeakerResolution> resolveSpeakerByName(QString name) = 0;
    virtual QCoro::Task<SpeakerRelink> relinkSpeakers(QStringList embeddingIds, QString targetName) = 0;
    virtual QCoro::Task<int> unlinkSpeakers(QStringList embeddingIds) = 0;
    virtual QCoro::Task<QMap<QString, QString>> speakerDisplayNames(QStringList speakerIds) = 0;
    virtual QCoro::Task<QMap<QString, QString>> linkedSpeakerDisplayNames(QStringList speakerIds) = 0;
    virtual QCoro::Task<std::optional<QString>> currentUserId() = 0;

private:
    LifeToken m_life;
};

// The outcome of an action whose session or assistant went away while it waited.
inline ActionOutcome editorClosedOutcome()
{
    return ActionOutcome::failed(QStringLiteral("The editor was closed before the action finished."));
}

// ---- typed arguments ---------------------------------------------------------

struct ToolArguments {
    std::any args;
    std::optional<QString> error;
};

struct EngineToolArgs {
    QString toolCallId;
    QJsonObject arguments;
};

struct ReplaceArgs {
    QString toolCallId;
    QString targetText;
    QString replacementText;
    bool replaceAll = true;
    bool regenerateAudio = true;
};

struct WordRemovalArgs {
    QString toolCallId;
    QString recordingId;
};

struct VantelArgs {
    std::optional<bool> enabled;
    std::optional<double> deepFloor, exciter, clampel;
};

struct SpeakerGainArgs {
    double gainDb = 0;
    AssistantToolDeps *deps = nullptr;
    std::optional<QString> speakerId;
    std::optional<QString> speakerName;
};

struct RenameSpeakerArgs {
    QString oldSpeakerName;
    QString newSpeaker;
    AssistantToolDeps *deps = nullptr;
};

struct DeleteRangeArgs {
    QList<qint64> stateIndices;
    std::optional<qint64> parkAtIndexAfterEdit;
};

struct SilenceEditArgs {
    qint64 stateIndex = 0;
    qint64 durationMs = 0;
};

} // namespace corvane

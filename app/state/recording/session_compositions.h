#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "app/state/recording/transcript_edit_types.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace corvane {

class SessionCore;

// The naming rules of compositions.
class CORVANE_APP_EXPORT CompositionNamer {
public:
    static QString fallbackForIndex(qint64 index);
    static QString autoComposition(qint64 n);
    static QString forDuplicate(const QString &name);
    static QString deconflict(const QString &name, const QStringList &existingNames);
};

// Edits of a recording that were never saved, read from the engine before a
// reload of its project would drop them: the units of the active composition
// in their order (without proposed insertions), and the name a composition
// made of them gets.
struct CORVANE_APP_EXPORT SetAsideComposition {
    QString name;
    std::vector<uint64_t> unitIds;
    bool operator==(const SetAsideComposition &) const = default;
};

// Reads the unsaved edits of `recordingId` aside, in turn with the engine's
// loads; none when the session has nothing unsaved (`unsaved`), the engine
// holds another recording, or the reading fails. It touches no session,
// which may go while it waits. `shownNames` are the names the session shows
// for its compositions by id; the engine's own name stands in for one it
// does not know.
CORVANE_APP_EXPORT QCoro::Task<std::optional<SetAsideComposition>>
readUnsavedCompositionAside(engine::VeskEditorHandlePtr handle, QString recordingId, bool unsaved,
                            QHash<qint64, QString> shownNames = {});

// The composition-switch toast shows at most once every 1.5 s, and only when
// the active composition changed.
CORVANE_APP_EXPORT bool shouldShowCompositionSwitchToast(std::optional<qint64> current, std::optional<qint64> previous,
                                                         std::optional<QDateTime> lastShown, const QDateTime &now);

// The reader of the engine's history journal and its undo and redo steps.
class CORVANE_APP_EXPORT EditorUndoService {
public:
    QCoro::Task<HistoryLists> getJournal(engine::VeskEditorHandlePtr handle) const;
    // The composition active after the step, or none. An engine failure
    // reaches the caller, so the session can answer failed.
    QCoro::Task<std::optional<qint64>> undo(engine::VeskEditorHandlePtr handle) const;
    QCoro::Task<std::optional<qint64>> redo(engine::VeskEditorHandlePtr handle) const;
};

// Pending groups, compositions and undo of the editing session.
class CORVANE_APP_EXPORT SessionCompositions {
public:
    using Arrival = std::pair<int, int>;
    static constexpr const char *originalNotDeletable = "The original composition can't be deleted.";
    static constexpr const char *setAsideNotKept =
        "Your unsaved changes could not be added to the updated recording.";

    explicit SessionCompositions(SessionCore &session) : m_session(session) {}

    // ---- pending groups ----
    QCoro::Task<std::vector<engine::GroupInfo>> getPendingGroups();
    // None selects no group.
    void selectGroup(std::optional<quint64> groupId, std::optional<Arrival> arrival = std::nullopt);
    QCoro::Task<void> navigateToGroupAtIndex(int index, bool seekPlayer = false);
    QCoro::Task<EditResult> acceptGroup(quint64 groupId);
    QCoro::Task<EditResult> discardGroup(quint64 groupId);
    QCoro::Task<EditResult> acceptPendingEdits();
    QCoro::Task<EditResult> rejectPendingEdits();
    const std::optional<Arrival> &groupArrival() const;

    // ---- compositions ----
    QCoro::Task<std::vector<engine::CommitInfo>> getCommits();
    QCoro::Task<EditResult> createCommit(QString name);
    QCoro::Task<std::optional<qint64>> duplicateCommit(qint64 commitId, QString name, bool showCreatedToast = true);
    QCoro::Task<EditResult> renameCommit(qint64 commitId, QString name);
    QCoro::Task<EditResult> deleteCommit(qint64 commitId);
    QCoro::Task<EditResult> restoreCommit(qint64 commitId);
    QCoro::Task<void> restoreCommitDiscardingPendingEdits(qint64 commitId);
    QCoro::Task<void> restoreCommitApplyingPendingEdits(qint64 commitId);
    QCoro::Task<void> playComposition(qint64 commitId);
    bool restoreInFlight() const;
    // Edits read aside before the project was reloaded come back as a new
    // composition, made as soon as the session has the project open.
    void keepSetAside(SetAsideComposition kept);
    void restoreSetAsideWhenOpen();
    bool holdsSetAside() const { return m_setAside.has_value(); }

    // ---- undo, redo and the assistant ----
    QCoro::Task<EditResult> undoLastEdit();
    QCoro::Task<EditResult> redoLastEdit();
    QCoro::Task<void> refreshAfterAssistantTool();
    void notifyAssistantCompositionSwitch(std::optional<qint64> previousCommitId);

    const EditorUndoService &undoService() const { return m_undo; }

private:
    QCoro::Task<EditResult> settleGroup(quint64 groupId, bool accept);
    QCoro::Task<EditResult> settleAll(bool accept);
    QCoro::Task<EditResult> stepHistory(bool undo);
    QCoro::Task<void> selectPendingGroupAfterRemoval(quint64 removed, std::vector<engine::GroupInfo> before);
    QCoro::Task<std::optional<Arrival>> seekBeforeGroup(quint64 groupId);
    QCoro::Task<EditResult> doRestoreCommit(qint64 target);
    // Stops audio, drops every pending group and switches the engine.
    QCoro::Task<void> switchEngineComposition(engine::VeskEditorHandlePtr handle, qint64 target, qint64 previous);
    void maybeShowCompositionSwitchToast(std::optional<qint64> previous, std::function<QString(QString)> text,
                                         std::optional<QString> dedupeKey = std::nullopt);
    QString compositionName(qint64 commitId) const;
    QCoro::Task<void> restoreSetAside(SetAsideComposition kept);

    SessionCore &m_session;
    EditorUndoService m_undo;
    std::optional<QDateTime> m_lastCompositionSwitchToastAt;
    std::optional<qint64> m_pendingRestoreTarget;
    std::optional<SetAsideComposition> m_setAside;
    bool m_restoringSetAside = false;
};

} // namespace corvane

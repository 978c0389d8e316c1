#pragma once

#include "app/app_export.h"
#include "app/state/recording/editor_edit_service.h"
#include "app/state/recording/transcript_edit_types.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace corvane {

class SessionCore;

// The word-level edits of the editing session and the road every committed
// edit takes: playback paused around the edit and resumed afterwards, the
// engine's reply turned into a refreshed state, the debounced save, and the
// toast that names a composition the engine forked for the edit.
class CORVANE_APP_EXPORT SessionEdits {
public:
    using Edit = std::function<QCoro::Task<void>()>;

    explicit SessionEdits(SessionCore &session) : m_session(session) {}

    const EditorEditService &editService() const { return m_editService; }

    QCoro::Task<void> runEditWithPlaybackCoordination(Edit edit, qint64 first, qint64 last,
                                                      bool resumeOneUnitBefore = false);
    QCoro::Task<void> applyAutoCommitResult(std::optional<qint64> commitId, std::optional<uint64_t> newCommitId);
    void notifyNewCompositionCreated(qint64 commitId);

    QCoro::Task<void> resetUnits(QList<quint64> unitIds, qint64 first, qint64 last);
    // The copied units after the word at `stateIndex` (none: at the
    // playhead). nothingToDo for an empty copy buffer; refused when the
    // session turns the edit down; failed when the engine did not paste.
    QCoro::Task<EditResult> pasteCopiedUnitsAfter(std::optional<qint64> stateIndex = std::nullopt);
    QCoro::Task<void> restoreUnits(QList<quint64> unitIds, qint64 restoreAt,
                                   std::optional<qint64> replaceFromStateIndex = std::nullopt,
                                   std::optional<qint64> replaceToStateIndex = std::nullopt);
    // Fills the copy buffer with the units of first..last: applied when it
    // holds them under `copyId`. A reversed or negative range empties the
    // buffer (nothingToDo); failed leaves the buffer as it was.
    QCoro::Task<EditResult> copyUnitsForStateRange(qint64 first, qint64 last, QString copyId, QString textPreview = {});
    // The copied units in place of the words at the indices (first..last of
    // them); applied when they were pasted. nothingToDo for an empty copy
    // buffer or index list.
    QCoro::Task<EditResult> pasteCopiedUnitsReplacing(QList<qint64> stateIndices);
    QCoro::Task<void> setParagraphStart(qint64 stateIndex, bool isParagraphStart);
    QCoro::Task<void> addParagraphBreak(qint64 stateIndex);
    QCoro::Task<void> clearParagraphBreak(qint64 stateIndex);
    QCoro::Task<void> assignSpeaker(qint64 first, qint64 last, QString speakerId);
    // The speaker over first..last of the indices; nothing for an empty list
    // or an empty speaker id. Answers whether the words moved.
    QCoro::Task<EditResult> assignSpeakerAtIndices(QList<qint64> stateIndices, QString speakerId);
    QCoro::Task<std::optional<quint64>> retargetPendingDelete(quint64 groupId, qint64 startStateIndex,
                                                              qint64 endStateIndex);

private:
    // One committed edit on the active composition: the guard, the busy
    // reason, the coordinated engine call and its error handling.
    using CommitCall = std::function<QCoro::Task<engine::CommitEditResult>(engine::VeskEditorHandlePtr, qint64)>;
    struct CommittedEdit {
        const char *guardName;
        std::optional<BusyReason> busyReason;
        qint64 first;
        qint64 last;
        const char *failureLog;
        std::optional<QString> failureToast;
    };
    QCoro::Task<EditResult> runCommittedEdit(CommittedEdit edit, CommitCall call);
    QCoro::Task<void> paragraphEdit(const char *guardName, const char *failureLog, qint64 stateIndex, bool start);
    QCoro::Task<EditResult> speakerEdit(const char *guardName, const char *failureLog, qint64 first, qint64 last,
                                        QString speakerId);

    SessionCore &m_session;
    EditorEditService m_editService;
};

} // namespace corvane

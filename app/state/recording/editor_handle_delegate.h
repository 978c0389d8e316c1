#pragma once

// The transcript viewer's delegate over the editing session: reads of the
// current snapshot, edits forwarded to the session, and the nine change
// streams raised by comparing consecutive snapshots. Also the editor view's
// link to the session, which makes these delegates.

#include "app/app_export.h"
#include "app/state/recording/transcript_edit_state.h"
#include "app/state/recording/viewer_segments.h"
#include "editor_ui/editor/editing_session_link.h"
#include "editor_ui/transcript/transcript_viewer_delegate.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

namespace corvane {

class TranscriptEditCubit;

class EditorHandleDelegate final : public QObject, public ui::TranscriptViewerDelegate {
    Q_OBJECT
public:
    EditorHandleDelegate(TranscriptEditCubit &session, ui::ViewerDelegateInputs inputs);
    ~EditorHandleDelegate() override;

    // Ends both subscriptions and closes the nine streams, in their order.
    CORVANE_APP_EXPORT void dispose();

    double currentPosition() const override;
    bool isPlaying() const override;
    std::optional<ui::GroupId> selectedGroupId() const override;
    std::optional<qint64> effectiveStateIndex() const override;
    std::optional<QMap<ui::UnitId, QString>> editTagTooltips() const override;
    QMap<ui::GroupId, ui::EditorPreviewState> previewStates() const override;
    QString lastCopyId() const override;
    QString copiedTextPreview() const override;
    bool hasCopiedUnits() const override;
    bool hasPendingImport() const override;
    QCoro::Task<QList<ui::TranscriptSegment>> getSpeakerSegments() override;
    QCoro::Task<QList<ui::TranscriptSegment>> getOriginalSpeakerSegments() override;
    QCoro::Task<ui::SpeakerContacts> loadSpeakerContacts(QList<ui::TranscriptSegment> segments) override;
    QColor getSpeakerColor(const std::optional<QString> &speakerId,
                           const std::optional<ui::SpeakerContact> &contact) const override;

    EventStream<std::optional<ui::UndoRedoEventType>> onDataChanged() const override { return m_dataChanged.stream(); }
    EventStream<ui::SeekEvent> onSeekEvent() const override { return m_seek.stream(); }
    EventStream<ui::PlaybackTick> onPlaybackTick() const override { return m_playbackTick.stream(); }
    EventStream<NoValue> onSpeakerLinksChanged() const override { return m_speakerLinks.stream(); }
    EventStream<NoValue> onPendingImportReady() const override { return m_pendingImport.stream(); }
    EventStream<std::optional<ui::GroupId>> onSelectedGroupChanged() const override { return m_selectedGroup.stream(); }
    EventStream<ui::TopicScrollRequest> onTopicScroll() const override { return m_topicScroll.stream(); }
    EventStream<NoValue> onPreviewsChanged() const override { return m_previews.stream(); }
    EventStream<NoValue> onCopyBufferChanged() const override { return m_copyBuffer.stream(); }

    QCoro::Task<bool> deleteAtIndices(QList<qint64> indices, std::optional<qint64> parkAtIndexAfterEdit) override;
    QCoro::Task<ui::ReplaceOutcome> replaceAtIndices(QList<qint64> indices, QString text, bool regenerateAudio) override;
    QCoro::Task<void> restoreUnits(QList<ui::UnitId> units, qint64 atStateIndex,
                                   std::optional<qint64> replaceFromStateIndex,
                                   std::optional<qint64> replaceToStateIndex) override;
    QCoro::Task<void> resetUnits(QList<ui::UnitId> units, qint64 fromStateIndex, qint64 toStateIndex) override;
    QCoro::Task<ui::EditResult> acceptGroup(ui::GroupId groupId) override;
    QCoro::Task<ui::EditResult> discardGroup(ui::GroupId groupId) override;
    void selectGroup(std::optional<ui::GroupId> groupId) override;
    QCoro::Task<std::optional<ui::GroupId>> retargetPendingDelete(ui::GroupId groupId, qint64 startStateIndex,
                                                                  qint64 endStateIndex) override;
    QCoro::Task<void> insertSilence(qint64 stateIndex, int durationMs) override;
    QCoro::Task<bool> resizeSilence(qint64 stateIndex, int durationMs) override;
    QCoro::Task<void> addParagraphBreak(qint64 stateIndex) override;
    QCoro::Task<void> clearParagraphBreak(qint64 stateIndex) override;
    QCoro::Task<void> separateMusic(qint64 fromStateIndex, qint64 toStateIndex) override;
    QCoro::Task<ui::EditResult> copyUnitsForStateRange(qint64 from, qint64 to, QString copyId,
                                                       QString textPreview) override;
    QCoro::Task<ui::EditResult> pasteCopiedUnitsAfter(std::optional<qint64> stateIndex) override;
    QCoro::Task<ui::EditResult> pasteCopiedUnitsReplacing(QList<qint64> indices) override;
    QCoro::Task<void> pasteInpaintAfter(std::optional<qint64> stateIndex, QString text) override;
    QCoro::Task<void> pasteInpaintReplacing(QList<qint64> indices, QString text) override;
    QCoro::Task<void> insertStagedAudioAtPosition(qint64 stateIndex) override;
    QCoro::Task<void> moveImport(ui::UnitId importUnitId, qint64 stateIndex) override;
    QCoro::Task<void> regenerateTtsPreviews(ui::GroupId groupId) override;
    void selectTtsPreview(ui::GroupId groupId, int index) override;
    QCoro::Task<std::optional<ui::PlayedSpan>> playTtsPreviewVariant(ui::GroupId groupId, int index) override;
    QCoro::Task<void> endTtsPreviewSession(ui::GroupId groupId) override;
    QCoro::Task<void> goToStateIndex(qint64 stateIndex, bool startPlayback) override;
    void scrollToTopicSegment(int segmentIndex, std::optional<int> charOffset) override;
    void setTopics(QList<ui::TranscriptTopic> topics) override;
    void setHighlight(qint64 stateIndex) override;
    QCoro::Task<void> openFixWordTimingDialog(qint64 stateIndex) override;

private:
    void onSnapshot(const TranscriptEditState &next);
    // The session's current snapshot, or the last one seen once it is gone.
    const TranscriptEditState &current() const;
    // The session, or an exception when it is gone.
    TranscriptEditCubit &session() const;
    // After a whole read: the converter's spare for the first edit, made on
    // a worker once the frame showing the read is out.
    void prepareSpareAfterFrame();

    QPointer<TranscriptEditCubit> m_session;
    ui::ViewerDelegateInputs m_inputs;
    // The paragraphs of the last read, handed on where a new read matches them.
    ViewerSegmentConverter m_segments;
    uint64_t m_readId = 0; // the engine's name of the read m_segments last made its result from
    std::shared_ptr<const SpeakerSegmentsChange> m_readToFree; // the last read, until a frame is out
    TranscriptEditState m_previous;
    QMetaObject::Connection m_stateSubscription;
    StreamSubscription m_contactsSubscription;

    StreamController<std::optional<ui::UndoRedoEventType>> m_dataChanged;
    StreamController<ui::SeekEvent> m_seek;
    StreamController<ui::PlaybackTick> m_playbackTick;
    StreamController<NoValue> m_speakerLinks;
    StreamController<NoValue> m_pendingImport;
    StreamController<std::optional<ui::GroupId>> m_selectedGroup;
    StreamController<ui::TopicScrollRequest> m_topicScroll;
    StreamController<NoValue> m_previews;
    StreamController<NoValue> m_copyBuffer;
};

// The editor view's hold on one editing session.
class CORVANE_APP_EXPORT EditingSessionLinkImpl final : public ui::EditingSessionLink {
public:
    explicit EditingSessionLinkImpl(TranscriptEditCubit &session) : m_session(&session) {}

    std::unique_ptr<ui::TranscriptViewerDelegate> createViewerDelegate(ui::ViewerDelegateInputs inputs) override;
    QCoro::Task<void> separateMusic(qint64 fromStateIndex, qint64 toStateIndex) override;

private:
    QPointer<TranscriptEditCubit> m_session;
};

} // namespace corvane

#pragma once

// The one door from the transcript viewer and the editor view into the
// editing session: what they read of it, every edit they ask for, and the
// nine change streams that tell them what changed. The application provides
// the only implementation over its session.

#include "corvane/event_stream.h"
#include "editor_ui/transcript/edit_result.h"
#include "editor_ui/transcript/speaker_contact.h"
#include "editor_ui/transcript/transcript_models.h"

#include <QColor>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane::ui {

// The playhead was moved by a seek.
struct SeekEvent {
    double position = 0; // seconds
    std::optional<qint64> stateIndex;
    bool operator==(const SeekEvent &) const = default;
};

// Playback moved on to another unit.
struct PlaybackTick {
    bool isPlaying = false;
    std::optional<qint64> stateIndex;
    bool operator==(const PlaybackTick &) const = default;
};

// The session asks the transcript to scroll to a topic.
struct TopicScrollRequest {
    std::optional<int> charOffset;
    int segmentIndex = 0;
    bool operator==(const TopicScrollRequest &) const = default;
};

// The result of a correction: cancelled, or the pending group it made.
struct ReplaceOutcome {
    bool cancelled = false;
    std::optional<GroupId> groupId;
    bool operator==(const ReplaceOutcome &) const = default;
};

// The stretch of the timeline a generated take played, in seconds.
struct PlayedSpan {
    double start = 0;
    double end = 0;
    bool operator==(const PlayedSpan &) const = default;
};

using SpeakerContacts = QHash<QString, SpeakerContact>;

class TranscriptViewerDelegate {
public:
    virtual ~TranscriptViewerDelegate() = default;

    // ---- reads of the session's current state ----
    virtual double currentPosition() const = 0; // seconds
    virtual bool isPlaying() const = 0;
    virtual std::optional<GroupId> selectedGroupId() const = 0;
    virtual std::optional<qint64> effectiveStateIndex() const = 0;
    virtual std::optional<QMap<UnitId, QString>> editTagTooltips() const = 0;
    virtual QMap<GroupId, EditorPreviewState> previewStates() const = 0;
    virtual QString lastCopyId() const = 0;
    virtual QString copiedTextPreview() const = 0;
    virtual bool hasCopiedUnits() const = 0;
    virtual bool hasPendingImport() const = 0;

    virtual QCoro::Task<QList<TranscriptSegment>> getSpeakerSegments() = 0;
    // The untouched transcript; empty when the session has none.
    virtual QCoro::Task<QList<TranscriptSegment>> getOriginalSpeakerSegments() = 0;
    // Contacts of the distinct speaker ids of `segments`; empty without any id.
    virtual QCoro::Task<SpeakerContacts> loadSpeakerContacts(QList<TranscriptSegment> segments) = 0;
    virtual QColor getSpeakerColor(const std::optional<QString> &speakerId,
                                   const std::optional<SpeakerContact> &contact) const = 0;

    // ---- change streams, in the order one snapshot raises them ----
    virtual EventStream<std::optional<UndoRedoEventType>> onDataChanged() const = 0;
    virtual EventStream<SeekEvent> onSeekEvent() const = 0;
    virtual EventStream<PlaybackTick> onPlaybackTick() const = 0;
    virtual EventStream<NoValue> onSpeakerLinksChanged() const = 0;
    virtual EventStream<NoValue> onPendingImportReady() const = 0;
    virtual EventStream<std::optional<GroupId>> onSelectedGroupChanged() const = 0;
    virtual EventStream<TopicScrollRequest> onTopicScroll() const = 0;
    virtual EventStream<NoValue> onPreviewsChanged() const = 0;
    virtual EventStream<NoValue> onCopyBufferChanged() const = 0;

    // ---- edits and commands, by engine state index ----
    // True when the words were deleted.
    virtual QCoro::Task<bool> deleteAtIndices(QList<qint64> indices, std::optional<qint64> parkAtIndexAfterEdit) = 0;
    virtual QCoro::Task<ReplaceOutcome> replaceAtIndices(QList<qint64> indices, QString text, bool regenerateAudio) = 0;
    virtual QCoro::Task<void> restoreUnits(QList<UnitId> units, qint64 atStateIndex,
                                           std::optional<qint64> replaceFromStateIndex,
                                           std::optional<qint64> replaceToStateIndex) = 0;
    virtual QCoro::Task<void> resetUnits(QList<UnitId> units, qint64 fromStateIndex, qint64 toStateIndex) = 0;
    virtual QCoro::Task<EditResult> acceptGroup(GroupId groupId) = 0;
    virtual QCoro::Task<EditResult> discardGroup(GroupId groupId) = 0;
    // None selects no group.
    virtual void selectGroup(std::optional<GroupId> groupId) = 0;
    // The group that now holds the deletion, or none when refused or failed.
    virtual QCoro::Task<std::optional<GroupId>> retargetPendingDelete(GroupId groupId, qint64 startStateIndex,
                                                                      qint64 endStateIndex) = 0;
    virtual QCoro::Task<void> insertSilence(qint64 stateIndex, int durationMs) = 0;
    // True when the session took the new length; false when it refused or failed.
    virtual QCoro::Task<bool> resizeSilence(qint64 stateIndex, int durationMs) = 0;
    virtual QCoro::Task<void> addParagraphBreak(qint64 stateIndex) = 0;
    virtual QCoro::Task<void> clearParagraphBreak(qint64 stateIndex) = 0;
    // Separates background music from speech over the words between the two.
    virtual QCoro::Task<void> separateMusic(qint64 fromStateIndex, qint64 toStateIndex) = 0;
    // Fills the session's copy buffer: applied when it now holds the units
    // of from..to under `copyId`; failed leaves the buffer as it was.
    virtual QCoro::Task<EditResult> copyUnitsForStateRange(qint64 from, qint64 to, QString copyId,
                                                           QString textPreview) = 0;
    // None pastes at the playhead. applied when the units were pasted;
    // nothingToDo with an empty copy buffer; refused or failed otherwise.
    virtual QCoro::Task<EditResult> pasteCopiedUnitsAfter(std::optional<qint64> stateIndex) = 0;
    virtual QCoro::Task<EditResult> pasteCopiedUnitsReplacing(QList<qint64> indices) = 0;
    virtual QCoro::Task<void> pasteInpaintAfter(std::optional<qint64> stateIndex, QString text) = 0;
    virtual QCoro::Task<void> pasteInpaintReplacing(QList<qint64> indices, QString text) = 0;
    virtual QCoro::Task<void> insertStagedAudioAtPosition(qint64 stateIndex) = 0;
    virtual QCoro::Task<void> moveImport(UnitId importUnitId, qint64 stateIndex) = 0;
    // Generated-voice takes; take indices count from 0.
    virtual QCoro::Task<void> regenerateTtsPreviews(GroupId groupId) = 0;
    virtual void selectTtsPreview(GroupId groupId, int index) = 0;
    // None when the take could not be played.
    virtual QCoro::Task<std::optional<PlayedSpan>> playTtsPreviewVariant(GroupId groupId, int index) = 0;
    virtual QCoro::Task<void> endTtsPreviewSession(GroupId groupId) = 0;
    virtual QCoro::Task<void> goToStateIndex(qint64 stateIndex, bool startPlayback) = 0;
    virtual void scrollToTopicSegment(int segmentIndex, std::optional<int> charOffset) = 0;
    virtual void setTopics(QList<TranscriptTopic> topics) = 0;
    virtual void setHighlight(qint64 stateIndex) = 0;
    virtual QCoro::Task<void> openFixWordTimingDialog(qint64 stateIndex) = 0;
};

} // namespace corvane::ui

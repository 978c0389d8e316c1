/*
 * Calls pass through to a wrapped delegate held by reference, so a viewer built on this object
 * sees that delegate's state and events, and its edits land there. Three methods do more than
 * forward: getSpeakerSegments rewrites the music flag of the words it fetched, and deleteAtIndices
 * and replaceAtIndices count their calls first. The set of marked words is read when a fetch
 * completes, so a change to it shows only in segments read afterwards.
 */
#pragma once

// A transcript viewer delegate that hands every call to the real one, and
// marks chosen words as lying under background music (the engine reports
// music only for separated clips, which the generated recording has none of).

#include "base/corvane/live_guard.h"
#include "editor_ui/transcript/transcript_viewer_delegate.h"

#include <QSet>

namespace corvane::testing {

// Forwarding is written out method by method. A virtual added to the interface needs its own
// forward here, since nothing reaches the inner delegate by itself.
class MusicMarkingDelegate final : public ui::TranscriptViewerDelegate {
public:
    using TranscriptSegment = ui::TranscriptSegment;
    using GroupId = ui::GroupId;
    using UnitId = ui::UnitId;
    using EditorPreviewState = ui::EditorPreviewState;
    using SpeakerContacts = ui::SpeakerContacts;
    using SpeakerContact = ui::SpeakerContact;
    using UndoRedoEventType = ui::UndoRedoEventType;
    using SeekEvent = ui::SeekEvent;
    using PlaybackTick = ui::PlaybackTick;
    using TopicScrollRequest = ui::TopicScrollRequest;
    using ReplaceOutcome = ui::ReplaceOutcome;
    using EditResult = ui::EditResult;
    using PlayedSpan = ui::PlayedSpan;
    using TranscriptTopic = ui::TranscriptTopic;

    // Only a reference is kept, so inner must outlive this object.
    explicit MusicMarkingDelegate(ui::TranscriptViewerDelegate &inner) : m_inner(inner) {}

    // Matched against each word's stateIndex, not its place in a segment or list. An empty set
    // leaves no word marked, even one the inner delegate reported as having music.
    QSet<qint64> musicStateIndices; // words shown as lying under music
    // Counts calls, not successes or words: replacing three indices in one call adds 1, and it is
    // added before the inner delegate is asked. Nothing here sets it back to zero.
    int replaceCalls = 0;
    int deleteCalls = 0;

    // The one coroutine of this class. The other task methods return the inner delegate's task
    // directly and need nothing from this object once they have returned, while this one has work
    // left after its wait and so must check that the object still exists.
    QCoro::Task<QList<TranscriptSegment>> getSpeakerSegments() override
    {
        // The viewer may let go of this delegate while the read is out.
        const LifeWatch alive = m_life.watch();
        // The list lives in the coroutine's own frame, so it stays valid even if this object is
        // destroyed during the wait.
        QList<TranscriptSegment> segments = co_await m_inner.getSpeakerSegments();
        // musicStateIndices is a member and must not be read once the object is gone. The caller
        // still gets its segments then, with the flags as the inner delegate set them.
        if (!alive)
            co_return segments;
        // The flag is assigned, not merely switched on. With the set holding 5, word 5 becomes
        // true and word 6 becomes false, whatever the inner delegate said of either. Both loops
        // take references, as copies would lose the marks.
        for (TranscriptSegment &s : segments)
            for (ui::TranscriptWord &w : s.words)
                w.hasMusic = musicStateIndices.contains(w.stateIndex);
        co_return segments;
    }

    double currentPosition() const override
    {
        return m_inner.currentPosition();
    }
    bool isPlaying() const override
    {
        return m_inner.isPlaying();
    }
    std::optional<GroupId> selectedGroupId() const override
    {
        return m_inner.selectedGroupId();
    }
    std::optional<qint64> effectiveStateIndex() const override
    {
        return m_inner.effectiveStateIndex();
    }
    std::optional<QMap<UnitId, QString>> editTagTooltips() const override
    {
        return m_inner.editTagTooltips();
    }
    QMap<GroupId, EditorPreviewState> previewStates() const override
    {
        return m_inner.previewStates();
    }
    QString lastCopyId() const override
    {
        return m_inner.lastCopyId();
    }
    QString copiedTextPreview() const override
    {
        return m_inner.copiedTextPreview();
    }
    bool hasCopiedUnits() const override
    {
        return m_inner.hasCopiedUnits();
    }
    bool hasPendingImport() const override
    {
        return m_inner.hasPendingImport();
    }
    // Original segments are not marked: their music flags stay as the inner delegate reports them,
    // whatever musicStateIndices holds.
    QCoro::Task<QList<TranscriptSegment>> getOriginalSpeakerSegments() override
    {
        return m_inner.getOriginalSpeakerSegments();
    }
    QCoro::Task<SpeakerContacts> loadSpeakerContacts(QList<TranscriptSegment> segments) override
    {
        return m_inner.loadSpeakerContacts(std::move(segments));
    }
    QColor getSpeakerColor(const std::optional<QString> &speakerId, const std::optional<SpeakerContact> &contact) const override
    {
        return m_inner.getSpeakerColor(speakerId, contact);
    }
    // The stream is the inner delegate's own. Filling musicStateIndices raises no event on it, so
    // a viewer that has already loaded needs some other cause to read its segments again.
    EventStream<std::optional<UndoRedoEventType>> onDataChanged() const override
    {
        return m_inner.onDataChanged();
    }
    EventStream<SeekEvent> onSeekEvent() const override
    {
        return m_inner.onSeekEvent();
    }
    EventStream<PlaybackTick> onPlaybackTick() const override
    {
        return m_inner.onPlaybackTick();
    }
    EventStream<NoValue> onSpeakerLinksChanged() const override
    {
        return m_inner.onSpeakerLinksChanged();
    }
    EventStream<NoValue> onPendingImportReady() const override
    {
        return m_inner.onPendingImportReady();
    }
    EventStream<std::optional<GroupId>> onSelectedGroupChanged() const override
    {
        return m_inner.onSelectedGroupChanged();
    }
    EventStream<TopicScrollRequest> onTopicScroll() const override
    {
        return m_inner.onTopicScroll();
    }
    EventStream<NoValue> onPreviewsChanged() const override
    {
        return m_inner.onPreviewsChanged();
    }
    EventStream<NoValue> onCopyBufferChanged() const override
    {
        return m_inner.onCopyBufferChanged();
    }
    // The count rises at the call itself, not when the task finishes, so a delete that later
    // yields false is counted too.
    QCoro::Task<bool> deleteAtIndices(QList<qint64> indices, std::optional<qint64> parkAtIndexAfterEdit) override
    {
        ++deleteCalls;
        return m_inner.deleteAtIndices(std::move(indices), std::move(parkAtIndexAfterEdit));
    }
    // Counted in the same way as deletes. The list and text arrive by value and are moved on, so
    // they must not be read after the forward.
    QCoro::Task<ReplaceOutcome> replaceAtIndices(QList<qint64> indices, QString text, bool regenerateAudio) override
    {
        ++replaceCalls;
        return m_inner.replaceAtIndices(std::move(indices), std::move(text), regenerateAudio);
    }
    QCoro::Task<void> restoreUnits(QList<UnitId> units, qint64 atStateIndex, std::optional<qint64> replaceFromStateIndex, std::optional<qint64> replaceToStateIndex) override
    {
        return m_inner.restoreUnits(std::move(units), atStateIndex, std::move(replaceFromStateIndex), std::move(replaceToStateIndex));
    }
    QCoro::Task<void> resetUnits(QList<UnitId> units, qint64 fromStateIndex, qint64 toStateIndex) override
    {
        return m_inner.resetUnits(std::move(units), fromStateIndex, toStateIndex);
    }
    QCoro::Task<EditResult> acceptGroup(GroupId groupId) override
    {
        return m_inner.acceptGroup(groupId);
    }
    QCoro::Task<EditResult> discardGroup(GroupId groupId) override
    {
        return m_inner.discardGroup(groupId);
    }
    void selectGroup(std::optional<GroupId> groupId) override
    {
        return m_inner.selectGroup(std::move(groupId));
    }
    // Leaves deleteCalls alone, although it concerns a delete: only deleteAtIndices raises that
    // count.
    QCoro::Task<std::optional<GroupId>> retargetPendingDelete(GroupId groupId, qint64 startStateIndex, qint64 endStateIndex) override
    {
        return m_inner.retargetPendingDelete(groupId, startStateIndex, endStateIndex);
    }
    QCoro::Task<void> insertSilence(qint64 stateIndex, int durationMs) override
    {
        return m_inner.insertSilence(stateIndex, durationMs);
    }
    QCoro::Task<bool> resizeSilence(qint64 stateIndex, int durationMs) override
    {
        return m_inner.resizeSilence(stateIndex, durationMs);
    }
    QCoro::Task<void> addParagraphBreak(qint64 stateIndex) override
    {
        return m_inner.addParagraphBreak(stateIndex);
    }
    QCoro::Task<void> clearParagraphBreak(qint64 stateIndex) override
    {
        return m_inner.clearParagraphBreak(stateIndex);
    }
    QCoro::Task<void> separateMusic(qint64 fromStateIndex, qint64 toStateIndex) override
    {
        return m_inner.separateMusic(fromStateIndex, toStateIndex);
    }
    QCoro::Task<EditResult> copyUnitsForStateRange(qint64 from, qint64 to, QString copyId, QString textPreview) override
    {
        return m_inner.copyUnitsForStateRange(from, to, std::move(copyId), std::move(textPreview));
    }
    QCoro::Task<EditResult> pasteCopiedUnitsAfter(std::optional<qint64> stateIndex) override
    {
        return m_inner.pasteCopiedUnitsAfter(std::move(stateIndex));
    }
    // Pasting over words does not raise replaceCalls here, nor does pasteInpaintReplacing. A test
    // that expects a paste cannot look for it in that count.
    QCoro::Task<EditResult> pasteCopiedUnitsReplacing(QList<qint64> indices) override
    {
        return m_inner.pasteCopiedUnitsReplacing(std::move(indices));
    }
    QCoro::Task<void> pasteInpaintAfter(std::optional<qint64> stateIndex, QString text) override
    {
        return m_inner.pasteInpaintAfter(std::move(stateIndex), std::move(text));
    }
    QCoro::Task<void> pasteInpaintReplacing(QList<qint64> indices, QString text) override
    {
        return m_inner.pasteInpaintReplacing(std::move(indices), std::move(text));
    }
    QCoro::Task<void> insertStagedAudioAtPosition(qint64 stateIndex) override
    {
        return m_inner.insertStagedAudioAtPosition(stateIndex);
    }
    QCoro::Task<void> moveImport(UnitId importUnitId, qint64 stateIndex) override
    {
        return m_inner.moveImport(importUnitId, stateIndex);
    }
    QCoro::Task<void> regenerateTtsPreviews(GroupId groupId) override
    {
        return m_inner.regenerateTtsPreviews(groupId);
    }
    // The index goes on exactly as given. A caller that numbers takes from 1 has to convert before
    // the call if the inner delegate counts from 0.
    void selectTtsPreview(GroupId groupId, int index) override
    {
        return m_inner.selectTtsPreview(groupId, index);
    }
    QCoro::Task<std::optional<PlayedSpan>> playTtsPreviewVariant(GroupId groupId, int index) override
    {
        return m_inner.playTtsPreviewVariant(groupId, index);
    }
    QCoro::Task<void> endTtsPreviewSession(GroupId groupId) override
    {
        return m_inner.endTtsPreviewSession(groupId);
    }
    QCoro::Task<void> goToStateIndex(qint64 stateIndex, bool startPlayback) override
    {
        return m_inner.goToStateIndex(stateIndex, startPlayback);
    }
    void scrollToTopicSegment(int segmentIndex, std::optional<int> charOffset) override
    {
        return m_inner.scrollToTopicSegment(segmentIndex, std::move(charOffset));
    }
    void setTopics(QList<TranscriptTopic> topics) override
    {
        return m_inner.setTopics(std::move(topics));
    }
    void setHighlight(qint64 stateIndex) override
    {
        return m_inner.setHighlight(stateIndex);
    }
    QCoro::Task<void> openFixWordTimingDialog(qint64 stateIndex) override
    {
        return m_inner.openFixWordTimingDialog(stateIndex);
    }

private:
    // Not owned. Being a reference, it cannot be pointed at another delegate later.
    ui::TranscriptViewerDelegate &m_inner;
    // Gives getSpeakerSegments the watch it checks after its wait. As the last member it is
    // destroyed first, before musicStateIndices.
    LifeToken m_life;
};

} // namespace corvane::testing

/*
 * Stands in for the editing session behind the transcript viewer, so tests can decide what it
 * reports and see what it was asked to do. Tests set public fields and push events through the
 * stream controllers; the overrides return those fields, record their arguments or give a fixed
 * answer. Requests never alter `segments`: to show an edit, a test assigns new paragraphs and then
 * adds to `dataChanged`. Loads and corrections can be held open or made to fail, which lets a test
 * act while one is under way.
 */
#pragma once

#include "editor_ui/runtime/completion.h"
#include "editor_ui/transcript/transcript_viewer_delegate.h"

#include "corvane/clock.h"

#include <QCoroSignal>

#include <memory>
#include <vector>

#include <stdexcept>

// Paragraph `index` of `words` numbered words ("word0 word1 ..." or another
// stem), 300 ms apart, spoken by "s1".
inline corvane::ui::TranscriptSegment numberedParagraph(int index, int words,
                                                        const QString &stem = QStringLiteral("word"))
{
    corvane::ui::TranscriptSegment s;
    s.index = index;
    // Paragraphs start 10 s apart and last 9 s. Word w ends at w * 300 + 250 ms into its
    // paragraph, so up to 30 words fit: the last one then ends at 8950 ms.
    s.startMs = index * 10'000;
    s.endMs = s.startMs + 9'000;
    s.speakerId = QStringLiteral("s1");
    QStringList texts;
    for (int w = 0; w < words; ++w) {
        corvane::ui::TranscriptWord word;
        word.text = QStringLiteral("%1%2").arg(stem).arg(w);
        // Word 2 of paragraph 1 gets state index 1002 and unit id 1003. Indices stay unique across
        // paragraphs only while a paragraph has at most 1000 words, and they leave a jump between
        // paragraphs.
        word.stateIndex = index * 1000 + w;
        word.startMs = s.startMs + w * 300;
        word.endMs = word.startMs + 250;
        word.unitId = corvane::ui::UnitId(index * 1000 + w + 1);
        s.words.append(word);
        texts << word.text;
    }
    // Joined with single spaces, so the paragraph's text matches its word list; a test that
    // changes words has to rebuild this too.
    s.text = texts.join(QLatin1Char(' '));
    return s;
}

// A session in memory: paragraphs the test sets, loads that can be held until
// released (one at a time, in call order) or made to fail.
class FakeViewerDelegate : public corvane::ui::TranscriptViewerDelegate {
public:
    using Segments = QList<corvane::ui::TranscriptSegment>;
    // What the next load returns. Changing it does not announce anything by itself.
    Segments segments;
    bool holdLoads = false;
    std::optional<QString> failWith;
    int loads = 0;
    // Counts failing loads as well, since it goes up before the throw; `loads` minus `finished` is
    // the number still held.
    int finished = 0; // loads that got past their gate
    std::vector<qint64> seeks;
    // Carries the kind of history step behind the change, or none for an ordinary edit.
    corvane::StreamController<std::optional<corvane::ui::UndoRedoEventType>> dataChanged;
    corvane::StreamController<corvane::ui::SeekEvent> seekEvents;
    corvane::StreamController<corvane::ui::PlaybackTick> playbackTicks;
    corvane::StreamController<corvane::NoValue> speakerLinksChanged;
    corvane::StreamController<corvane::NoValue> pendingImportReady;
    corvane::StreamController<std::optional<corvane::ui::GroupId>> selectedGroupChanged;
    corvane::StreamController<corvane::ui::TopicScrollRequest> topicScrolls;
    corvane::StreamController<corvane::NoValue> copyBufferChanged;
    // What the session reports now.
    bool playing = false;
    std::optional<qint64> activeStateIndex;
    std::optional<corvane::ui::GroupId> selectedGroup;
    QMap<corvane::ui::GroupId, corvane::ui::EditorPreviewState> previews; // generated takes by group
    bool copiedUnits = false;
    bool pendingImport = false;
    QString lastCopy;
    corvane::ui::SpeakerContacts contacts;
    std::vector<std::pair<qint64, int>> silenceResizes; // (state index, ms)
    // The answer resizeSilence gives; the request is recorded whichever it is.
    bool resizeAnswer = true;
    std::vector<std::pair<qint64, int>> silenceInserts; // (state index, ms)
    std::vector<std::pair<qint64, qint64>> musicSeparations;
    struct Retarget {
        corvane::ui::GroupId group;
        qint64 start;
        qint64 end;
    };
    std::vector<Retarget> retargets;
    std::optional<corvane::ui::GroupId> retargetAnswer; // none: refused
    std::optional<QString> regenerateFailure;           // thrown by regenerateTtsPreviews
    std::function<void()> onRegenerate;                 // run at once when new takes are asked for
    std::vector<std::pair<corvane::ui::GroupId, int>> takesSelected;
    std::vector<QList<corvane::ui::TranscriptTopic>> topicsSet;
    std::vector<QList<qint64>> deletes; // the state indices of each delete asked for
    // While set, a correction waits for it; then it fails with `replaceFailure` if set.
    std::optional<corvane::ui::Completion> replaceGate;
    // Works without a gate too, in which case the correction fails straight away.
    std::optional<QString> replaceFailure;

    // One per held load, in call order. The kit's own timers: a coroutine
    // awaiting QTimer's private-signal timeout binds a null reference.
    std::vector<std::shared_ptr<corvane::Timer>> gates;
    // Lets held load `i` go on (at the next turn of the event loop).
    void release(size_t i) { gates.at(i)->start(std::chrono::milliseconds(0), true); }

    double currentPosition() const override { return 0; }
    bool isPlaying() const override { return playing; }
    std::optional<corvane::ui::GroupId> selectedGroupId() const override { return selectedGroup; }
    std::optional<qint64> effectiveStateIndex() const override { return activeStateIndex; }
    std::optional<QMap<corvane::ui::UnitId, QString>> editTagTooltips() const override { return std::nullopt; }
    QMap<corvane::ui::GroupId, corvane::ui::EditorPreviewState> previewStates() const override { return previews; }
    QString lastCopyId() const override { return lastCopy; }
    QString copiedTextPreview() const override { return {}; }
    bool hasCopiedUnits() const override { return copiedUnits; }
    bool hasPendingImport() const override { return pendingImport; }

    QCoro::Task<Segments> getSpeakerSegments() override
    {
        ++loads;
        // Both the paragraphs and the failure are taken at the time of the call. A load held while
        // the test changes `segments` or `failWith` still answers with the old values, as a slow
        // reply would, so tests can check how a stale result is treated.
        const Segments snapshot = segments;
        const std::optional<QString> failure = failWith;
        if (holdLoads) {
            // The coroutine's own reference keeps the timer alive while it waits, whatever happens
            // to `gates`. Gates are never removed from that list, so release(i) keeps meaning the
            // i-th held load.
            std::shared_ptr<corvane::Timer> gate = corvane::TimerFactory::system().createTimer();
            gates.push_back(gate);
            co_await qCoro(gate.get(), &corvane::Timer::timeout);
        }
        ++finished;
        if (failure)
            throw std::runtime_error(failure->toStdString());
        co_return snapshot;
    }
    // Copies: a co_return of a member may move from it.
    QCoro::Task<Segments> getOriginalSpeakerSegments() override
    {
        // Takes no notice of `holdLoads` or `failWith` and is not counted, so those settings
        // affect getSpeakerSegments alone.
        const Segments snapshot = segments;
        co_return snapshot;
    }
    QCoro::Task<corvane::ui::SpeakerContacts> loadSpeakerContacts(Segments) override
    {
        const corvane::ui::SpeakerContacts snapshot = contacts;
        co_return snapshot;
    }
    QColor getSpeakerColor(const std::optional<QString> &, const std::optional<corvane::ui::SpeakerContact> &) const override
    {
        // The same colour for each speaker, so drawing does not depend on who speaks.
        return Qt::darkBlue;
    }

    corvane::EventStream<std::optional<corvane::ui::UndoRedoEventType>> onDataChanged() const override
    {
        return dataChanged.stream();
    }
    corvane::EventStream<corvane::ui::SeekEvent> onSeekEvent() const override { return seekEvents.stream(); }
    corvane::EventStream<corvane::ui::PlaybackTick> onPlaybackTick() const override { return playbackTicks.stream(); }
    corvane::EventStream<corvane::NoValue> onSpeakerLinksChanged() const override
    {
        return speakerLinksChanged.stream();
    }
    corvane::EventStream<corvane::NoValue> onPendingImportReady() const override { return pendingImportReady.stream(); }
    corvane::EventStream<std::optional<corvane::ui::GroupId>> onSelectedGroupChanged() const override
    {
        return selectedGroupChanged.stream();
    }
    corvane::EventStream<corvane::ui::TopicScrollRequest> onTopicScroll() const override { return topicScrolls.stream(); }
    // Not tied to a controller: a change to `previews` is seen only when previewStates() is next
    // asked.
    corvane::EventStream<corvane::NoValue> onPreviewsChanged() const override { return {}; }
    corvane::EventStream<corvane::NoValue> onCopyBufferChanged() const override { return copyBufferChanged.stream(); }

    QCoro::Task<bool> deleteAtIndices(QList<qint64> indices, std::optional<qint64>) override
    {
        // Only the request is kept. The answer is false and the words stay, so a test that wants
        // them gone must do that itself.
        deletes.push_back(indices);
        co_return false;
    }
    QCoro::Task<corvane::ui::ReplaceOutcome> replaceAtIndices(QList<qint64>, QString, bool) override
    {
        if (replaceGate) {
            // A copy, so the test may clear or replace `replaceGate` while this correction is
            // still waiting on it.
            const corvane::ui::Completion gate = *replaceGate;
            co_await gate.wait();
        }
        // Read after the wait, unlike a load's failure, so a test can still choose the outcome
        // while the correction is held.
        if (replaceFailure)
            throw std::runtime_error(replaceFailure->toStdString());
        co_return {};
    }
    QCoro::Task<void> restoreUnits(QList<corvane::ui::UnitId>, qint64, std::optional<qint64>, std::optional<qint64>) override
    {
        co_return;
    }
    QCoro::Task<void> resetUnits(QList<corvane::ui::UnitId>, qint64, qint64) override { co_return; }
    QCoro::Task<corvane::ui::EditResult> acceptGroup(corvane::ui::GroupId) override { co_return {}; }
    QCoro::Task<corvane::ui::EditResult> discardGroup(corvane::ui::GroupId) override { co_return {}; }
    // Ignored: `selectedGroup` keeps its value and no event is sent. A test that wants the
    // selection to move sets the field and adds to `selectedGroupChanged`.
    void selectGroup(std::optional<corvane::ui::GroupId>) override {}
    QCoro::Task<std::optional<corvane::ui::GroupId>> retargetPendingDelete(corvane::ui::GroupId group, qint64 start,
                                                                           qint64 end) override
    {
        // Recorded before the answer, so a refused retarget shows up in the list as well.
        retargets.push_back({group, start, end});
        co_return retargetAnswer;
    }
    QCoro::Task<void> insertSilence(qint64 stateIndex, int ms) override
    {
        silenceInserts.emplace_back(stateIndex, ms);
        co_return;
    }
    QCoro::Task<bool> resizeSilence(qint64 stateIndex, int ms) override
    {
        // The silence's length in `segments` stays as it was, even when the answer is true.
        silenceResizes.emplace_back(stateIndex, ms);
        co_return resizeAnswer;
    }
    QCoro::Task<void> addParagraphBreak(qint64) override { co_return; }
    QCoro::Task<void> clearParagraphBreak(qint64) override { co_return; }
    QCoro::Task<void> separateMusic(qint64 from, qint64 to) override
    {
        musicSeparations.emplace_back(from, to);
        co_return;
    }
    QCoro::Task<corvane::ui::EditResult> copyUnitsForStateRange(qint64, qint64, QString, QString) override
    {
        // Copying fails, as both pastes of copied units below do, and leaves `copiedUnits` and
        // `lastCopy` alone; those describe the copy buffer only as the test sets them.
        co_return corvane::ui::EditResult::failed;
    }
    QCoro::Task<corvane::ui::EditResult> pasteCopiedUnitsAfter(std::optional<qint64>) override
    {
        co_return corvane::ui::EditResult::failed;
    }
    QCoro::Task<corvane::ui::EditResult> pasteCopiedUnitsReplacing(QList<qint64>) override
    {
        co_return corvane::ui::EditResult::failed;
    }
    QCoro::Task<void> pasteInpaintAfter(std::optional<qint64>, QString) override { co_return; }
    QCoro::Task<void> pasteInpaintReplacing(QList<qint64>, QString) override { co_return; }
    QCoro::Task<void> insertStagedAudioAtPosition(qint64) override { co_return; }
    QCoro::Task<void> moveImport(corvane::ui::UnitId, qint64) override { co_return; }
    QCoro::Task<void> regenerateTtsPreviews(corvane::ui::GroupId) override
    {
        // Runs before the failure is thrown, so the hook sees requests that go on to fail, and can
        // itself set `regenerateFailure` for the current one.
        if (onRegenerate)
            onRegenerate();
        if (regenerateFailure)
            throw std::runtime_error(regenerateFailure->toStdString());
        co_return;
    }
    void selectTtsPreview(corvane::ui::GroupId group, int index) override { takesSelected.emplace_back(group, index); }
    QCoro::Task<std::optional<corvane::ui::PlayedSpan>> playTtsPreviewVariant(corvane::ui::GroupId, int) override
    {
        // No span means there is nothing to time, so a take played through this delegate ends at
        // once in the dropdown.
        co_return std::nullopt;
    }
    QCoro::Task<void> endTtsPreviewSession(corvane::ui::GroupId) override { co_return; }
    QCoro::Task<void> goToStateIndex(qint64 stateIndex, bool) override
    {
        // The seek is only noted; neither `activeStateIndex` nor `seekEvents` follows from it.
        seeks.push_back(stateIndex);
        co_return;
    }
    void scrollToTopicSegment(int, std::optional<int>) override {}
    // Keeps each whole list in call order, so a test can compare successive versions.
    void setTopics(QList<corvane::ui::TranscriptTopic> topics) override { topicsSet.push_back(topics); }
    void setHighlight(qint64) override {}
    QCoro::Task<void> openFixWordTimingDialog(qint64) override { co_return; }
};

/*
 * Turns the editing session's successive snapshots into change streams for the transcript viewer,
 * and sends the viewer's commands back to the session. Each snapshot is compared with the one kept
 * before it, and that kept snapshot also answers reads once the session is gone. Paragraph reads
 * are incremental: the id of the last read goes out with the next request, and the converter
 * applies the returned change to its earlier result. The session is held weakly, so commands check
 * for it first; depending on the method, a missing session means an exception, a failed result or
 * no action.
 */
#include "app/state/recording/editor_handle_delegate.h"

#include "app/state/recording/session_clips.h"
#include "app/state/recording/session_corrections.h"
#include "app/state/recording/session_edits.h"
#include "app/state/recording/session_imported_audio.h"
#include "app/state/recording/session_playback.h"
#include "app/state/recording/session_speakers.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_compositions.h"
#include "editor_ui/runtime/frame_scheduler.h"

#include <QFutureWatcher>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace corvane {

namespace {

// Lists compare as "the same list" when they share their data.
bool sameList(const QList<quint64> &a, const QList<quint64> &b)
{
    // Compares size and storage address, so the cost does not grow with the list. Two lists with
    // equal contents but separate storage count as different, which at worst raises one more
    // event.
    return a.size() == b.size() && a.constData() == b.constData();
}

} // namespace

// ---- construction and the change streams ----

EditorHandleDelegate::EditorHandleDelegate(TranscriptEditCubit &session, ui::ViewerDelegateInputs inputs)
    : m_session(&session), m_inputs(std::move(inputs)), m_previous(session.state())
{
    // m_previous was filled from the session in the initialiser list, so the first snapshot heard
    // here already has something to be compared with.
    m_stateSubscription = session.listen(this, [this](const TranscriptEditState &next) { onSnapshot(next); });
    m_contactsSubscription =
        m_inputs.speakerContactsChanged.listen(this, [this](const NoValue &) { m_speakerLinks.add({}); });
}

EditorHandleDelegate::~EditorHandleDelegate()
{
    // An explicit dispose() may have run before, so whatever is added there has to bear a second
    // run.
    dispose();
}

void EditorHandleDelegate::dispose()
{
    // Both sources are cut off before the streams close, so no snapshot or contact change can be
    // added to a closed stream.
    QObject::disconnect(m_stateSubscription);
    m_contactsSubscription.cancel();
    m_dataChanged.close();
    m_seek.close();
    m_playbackTick.close();
    m_speakerLinks.close();
    m_pendingImport.close();
    m_selectedGroup.close();
    m_topicScroll.close();
    m_previews.close();
    m_copyBuffer.close();
}

void EditorHandleDelegate::onSnapshot(const TranscriptEditState &n)
{
    // m_previous is replaced before any stream is raised, so a snapshot arriving while a listener
    // runs is compared with this one and not with the older one.
    const TranscriptEditState p = std::exchange(m_previous, n);

    // The event stays empty for a change that came from neither undo nor redo; listeners still
    // hear that the data changed.
    if (p.dataVersion != n.dataVersion) {
        std::optional<ui::UndoRedoEventType> event;
        if (n.lastUndoRedoEvent)
            event = *n.lastUndoRedoEvent == ui::UndoRedoEventType::undo ? ui::UndoRedoEventType::undo
                                                                        : ui::UndoRedoEventType::redo;
        m_dataChanged.add(event);
    }
    // A seek that lands on the same position and the same index raises nothing.
    if (n.isSeekEvent && (p.currentPosition != n.currentPosition || p.currentStateIndex != n.currentStateIndex))
        m_seek.add({n.currentPosition, n.currentStateIndex ? std::optional<qint64>(*n.currentStateIndex) : std::nullopt});
    // Follows the index, not the position: while playback moves within one unit there is no tick.
    // A seek during playback that changes the index raises both the seek and the tick.
    if (n.isPlaying && p.currentStateIndex != n.currentStateIndex)
        m_playbackTick.add({true, n.currentStateIndex ? std::optional<qint64>(*n.currentStateIndex) : std::nullopt});
    if (p.speakerLinksVersion != n.speakerLinksVersion)
        m_speakerLinks.add({});
    if (p.previewsVersion != n.previewsVersion)
        m_previews.add({});
    // Raised only on the step from no import to one; replacing a waiting import with another is
    // silent.
    if (!p.pendingImport && n.pendingImport)
        m_pendingImport.add({});
    if (p.selectedGroupId != n.selectedGroupId)
        m_selectedGroup.add(n.selectedGroupId);
    // The version marks a new request, so asking for the same segment twice scrolls twice. A
    // version change without a segment index is passed over.
    if (p.topicScrollVersion != n.topicScrollVersion && n.topicScrollSegmentIndex)
        m_topicScroll.add({n.topicScrollCharOffset, *n.topicScrollSegmentIndex});
    if (!sameList(p.copiedUnitIds, n.copiedUnitIds))
        m_copyBuffer.add({});
}

TranscriptEditCubit &EditorHandleDelegate::session() const
{
    // The pointer becomes null by itself when the session object is destroyed. In methods that are
    // coroutines the exception surfaces when the task is awaited; in those that merely return the
    // session's task it leaves the call at once.
    if (!m_session)
        throw std::runtime_error("The editing session has gone");
    return *m_session;
}

// ---- reads ----

const TranscriptEditState &EditorHandleDelegate::current() const
{
    return m_session ? m_session->state() : m_previous;
}


double EditorHandleDelegate::currentPosition() const
{
    return current().currentPosition;
}

bool EditorHandleDelegate::isPlaying() const
{
    return current().isPlaying;
}

std::optional<ui::GroupId> EditorHandleDelegate::selectedGroupId() const
{
    return current().selectedGroupId;
}

std::optional<qint64> EditorHandleDelegate::effectiveStateIndex() const
{
    const auto index = current().effectiveStateIndex();
    return index ? std::optional<qint64>(*index) : std::nullopt;
}

std::optional<QMap<ui::UnitId, QString>> EditorHandleDelegate::editTagTooltips() const
{
    return current().editTagTooltips;
}

QMap<ui::GroupId, ui::EditorPreviewState> EditorHandleDelegate::previewStates() const
{
    QMap<ui::GroupId, ui::EditorPreviewState> out;
    for (auto it = current().previews.cbegin(); it != current().previews.cend(); ++it)
        out.insert(it.key(), {it.key(), it->count, it->selected});
    return out;
}

QString EditorHandleDelegate::lastCopyId() const
{
    return current().lastCopyId;
}

QString EditorHandleDelegate::copiedTextPreview() const
{
    return current().copiedTextPreview;
}

bool EditorHandleDelegate::hasCopiedUnits() const
{
    return !current().copiedUnitIds.isEmpty();
}

bool EditorHandleDelegate::hasPendingImport() const
{
    return current().pendingImport.has_value();
}

// Asks for the changes since the last read, applies them to the converter's earlier result, and
// falls back to a whole read if they cannot be applied. Reads may overlap, because another call
// can run while this one waits.
QCoro::Task<QList<ui::TranscriptSegment>> EditorHandleDelegate::getSpeakerSegments()
{
    // The delegate can be destroyed during an await, so self is checked after each one before a
    // member is touched.
    QPointer<EditorHandleDelegate> self(this);
    // Only what changed since the last read comes through the binding; the
    // rest is taken from the paragraphs that read made.
    const uint64_t since = m_readId;
    auto reading = session().speakers().getSpeakerSegmentsChange(since);
    auto change = std::make_shared<SpeakerSegmentsChange>(co_await std::move(reading));
    // A whole read can be converted without the delegate. A partial one cannot, since the
    // paragraphs it builds on went with the converter, so the answer is empty.
    if (!self)
        co_return change->isWhole() ? transcriptSegmentsFrom(change->segments) : QList<ui::TranscriptSegment>{};
    // A change made against another read than the one the last result came
    // from (a newer read got in between), or one that does not fit it, is
    // read again whole.
    std::optional<QList<ui::TranscriptSegment>> made;
    bool whole = change->isWhole();
    // Example: two reads start while m_readId is 5. The first finishes and sets it to 6; the
    // second then finds 5 against 6, and its partial change is not applied. A whole change needs
    // no base and is always tried.
    if (change->isWhole() || since == m_readId)
        made = m_segments.apply(*change);
    if (!made) {
        whole = true;
        // The answer to 0 is taken as complete and converted from scratch. Zero is also what
        // m_readId holds before the first read.
        auto again = session().speakers().getSpeakerSegmentsChange(0);
        change = std::make_shared<SpeakerSegmentsChange>(co_await std::move(again));
        if (!self)
            co_return transcriptSegmentsFrom(change->segments);
        made = m_segments.convert(change->segments);
    }
    // No await lies between making the result and storing its id, so the id and the converter's
    // result stay a matching pair for the next read.
    m_readId = change->readId;
    // The read, and what the converter set aside, are freed once a frame is
    // out, not on the way to it; a newer read lets an older one that still
    // waits go at once.
    m_readToFree = std::move(change);
    ui::FrameScheduler::instance().addPostFrameCallback(
        [this] {
            // If two reads finish before a frame, the second has already replaced the first here,
            // and the later callback finds the pointer empty, which is harmless.
            m_readToFree.reset();
            m_segments.releaseRetired();
        },
        this);
    if (whole)
        prepareSpareAfterFrame();
    co_return std::move(*made);
}

// Copies the converter's latest result on a worker thread and hands the copy back on the
// delegate's thread. Starting after the frame keeps this work from delaying the display of the
// read.
void EditorHandleDelegate::prepareSpareAfterFrame()
{
    ui::FrameScheduler::instance().addPostFrameCallback(
        [this] {
            // Taken together with lastResult() below, without an await between them, so the serial
            // names exactly the result being copied.
            const quint64 serial = m_segments.resultSerial();
            auto *copying = new QFutureWatcher<QList<ui::TranscriptSegment>>(this);
            // Connected before setFuture, so the finished signal cannot be missed even if the copy
            // is done very quickly.
            connect(copying, &QFutureWatcherBase::finished, this, [this, copying, serial] {
                copying->deleteLater();
                // Taken out of the future, so the converter alone holds it; dropped
                // when a newer result came in the meantime.
                m_segments.adoptSpare(serial, copying->future().takeResult());
            });
            // The worker gets its own list object as an argument and never touches m_segments,
            // which may move on to a newer result meanwhile.
            copying->setFuture(QtConcurrent::run(&ViewerSegmentConverter::ownedCopy, m_segments.lastResult()));
        },
        this);
}

QCoro::Task<QList<ui::TranscriptSegment>> EditorHandleDelegate::getOriginalSpeakerSegments()
{
    // Original segments are converted afresh on each call; neither m_segments nor m_readId is
    // involved.
    auto reading = session().speakers().getOriginalSpeakerSegments();
    co_return transcriptSegmentsFrom(co_await std::move(reading));
}

QCoro::Task<ui::SpeakerContacts> EditorHandleDelegate::loadSpeakerContacts(QList<ui::TranscriptSegment> segments)
{
    // The set finds repeats while the list keeps the order of first appearance: speakers B, A, B
    // give B, A. Segments without a speaker are skipped.
    QStringList ids;
    QSet<QString> seen;
    for (const auto &segment : std::as_const(segments)) // read only: never detached from the viewer's copy
        if (segment.speakerId && !seen.contains(*segment.speakerId)) {
            seen.insert(*segment.speakerId);
            ids.append(*segment.speakerId);
        }
    // With no speakers or no loader supplied the answer is an empty set of contacts, and calling
    // an unset std::function, which would throw, is avoided.
    if (ids.isEmpty() || !m_inputs.loadSpeakerContacts)
        co_return ui::SpeakerContacts{};
    auto loading = m_inputs.loadSpeakerContacts(std::move(ids));
    co_return co_await std::move(loading);
}

QColor EditorHandleDelegate::getSpeakerColor(const std::optional<QString> &speakerId,
                                             const std::optional<ui::SpeakerContact> &contact) const
{
    // Without a colour function the result is an invalid QColor, so the caller has to check
    // isValid() before painting with it.
    return m_inputs.speakerColor ? m_inputs.speakerColor(speakerId, contact) : QColor();
}

// ---- edits and commands ----

QCoro::Task<bool> EditorHandleDelegate::deleteAtIndices(QList<qint64> indices, std::optional<qint64> park)
{
    return session().deleteAtIndices(std::move(indices), park);
}

QCoro::Task<ui::ReplaceOutcome> EditorHandleDelegate::replaceAtIndices(QList<qint64> indices, QString text,
                                                                       bool regenerateAudio)
{
    auto replacing = session().corrections().replaceAtIndices(std::move(indices), std::move(text), regenerateAudio);
    const CorrectionResult result = co_await std::move(replacing);
    // Carries over both the cancelled flag and the group, so the viewer can tell a cancelled
    // correction from one that merely made no group.
    co_return ui::ReplaceOutcome{result.cancelled, result.groupId};
}

QCoro::Task<void> EditorHandleDelegate::restoreUnits(QList<ui::UnitId> units, qint64 atStateIndex,
                                                     std::optional<qint64> replaceFrom,
                                                     std::optional<qint64> replaceTo)
{
    auto restoring = session().edits().restoreUnits(std::move(units), atStateIndex, replaceFrom, replaceTo);
    co_await std::move(restoring);
}

QCoro::Task<void> EditorHandleDelegate::resetUnits(QList<ui::UnitId> units, qint64 from, qint64 to)
{
    auto resetting = session().edits().resetUnits(std::move(units), from, to);
    co_await std::move(resetting);
}

QCoro::Task<ui::EditResult> EditorHandleDelegate::acceptGroup(ui::GroupId groupId)
{
    return session().acceptGroup(groupId);
}

QCoro::Task<ui::EditResult> EditorHandleDelegate::discardGroup(ui::GroupId groupId)
{
    return session().discardGroup(groupId);
}

void EditorHandleDelegate::selectGroup(std::optional<ui::GroupId> groupId)
{
    session().compositions().selectGroup(groupId);
}

QCoro::Task<std::optional<ui::GroupId>> EditorHandleDelegate::retargetPendingDelete(ui::GroupId groupId,
                                                                                    qint64 startStateIndex,
                                                                                    qint64 endStateIndex)
{
    return session().edits().retargetPendingDelete(groupId, startStateIndex, endStateIndex);
}

QCoro::Task<void> EditorHandleDelegate::insertSilence(qint64 stateIndex, int durationMs)
{
    return session().insertSilence(stateIndex, durationMs);
}

QCoro::Task<bool> EditorHandleDelegate::resizeSilence(qint64 stateIndex, int durationMs)
{
    return session().resizeSilence(stateIndex, durationMs);
}

QCoro::Task<void> EditorHandleDelegate::addParagraphBreak(qint64 stateIndex)
{
    return session().edits().addParagraphBreak(stateIndex);
}

QCoro::Task<void> EditorHandleDelegate::clearParagraphBreak(qint64 stateIndex)
{
    return session().edits().clearParagraphBreak(stateIndex);
}

QCoro::Task<void> EditorHandleDelegate::separateMusic(qint64 fromStateIndex, qint64 toStateIndex)
{
    return session().clips().separateMusic(fromStateIndex, toStateIndex);
}

QCoro::Task<ui::EditResult> EditorHandleDelegate::copyUnitsForStateRange(qint64 from, qint64 to, QString copyId,
                                                                         QString textPreview)
{
    // The view hears the result: a session that is gone copied nothing.
    if (!m_session)
        co_return ui::EditResult::failed;
    auto copying = m_session->edits().copyUnitsForStateRange(from, to, std::move(copyId), std::move(textPreview));
    co_return co_await std::move(copying);
}

QCoro::Task<ui::EditResult> EditorHandleDelegate::pasteCopiedUnitsAfter(std::optional<qint64> stateIndex)
{
    // As with copying, a missing session is reported as a failed result instead of an exception.
    if (!m_session)
        co_return ui::EditResult::failed;
    auto pasting = m_session->edits().pasteCopiedUnitsAfter(stateIndex);
    co_return co_await std::move(pasting);
}

QCoro::Task<ui::EditResult> EditorHandleDelegate::pasteCopiedUnitsReplacing(QList<qint64> indices)
{
    if (!m_session)
        co_return ui::EditResult::failed;
    auto pasting = m_session->edits().pasteCopiedUnitsReplacing(std::move(indices));
    co_return co_await std::move(pasting);
}

QCoro::Task<void> EditorHandleDelegate::pasteInpaintAfter(std::optional<qint64> stateIndex, QString text)
{
    return session().corrections().pasteInpaintAfter(stateIndex, std::move(text));
}

QCoro::Task<void> EditorHandleDelegate::pasteInpaintReplacing(QList<qint64> indices, QString text)
{
    return session().corrections().pasteInpaintReplacing(std::move(indices), std::move(text));
}

QCoro::Task<void> EditorHandleDelegate::insertStagedAudioAtPosition(qint64 stateIndex)
{
    return session().importedAudio().insertStagedAudioAtPosition(stateIndex);
}

QCoro::Task<void> EditorHandleDelegate::moveImport(ui::UnitId importUnitId, qint64 stateIndex)
{
    return session().importedAudio().moveImport(importUnitId, stateIndex);
}

QCoro::Task<void> EditorHandleDelegate::regenerateTtsPreviews(ui::GroupId groupId)
{
    auto regenerating = session().corrections().regenerateTtsPreviews(groupId);
    co_await std::move(regenerating);
}

void EditorHandleDelegate::selectTtsPreview(ui::GroupId groupId, int index)
{
    // Checked before the coroutine starts, because its body uses the session pointer without a
    // check of its own.
    if (!m_session)
        return;
    // Started without waiting; neither a failure of the call nor a later one reaches the viewer.
    [](QPointer<TranscriptEditCubit> session, ui::GroupId groupId, int index) -> QCoro::Task<void> {
        // The lambda captures nothing and takes its values as parameters, which are copied into
        // the coroutine frame. Captures would live in the temporary lambda object, which is gone
        // once the statement ends, while the coroutine may still be waiting.
        try {
            auto selecting = session->corrections().selectTtsPreview(groupId, index);
            co_await std::move(selecting);
        } catch (...) {
        }
    }(m_session, groupId, index);
}

QCoro::Task<std::optional<ui::PlayedSpan>> EditorHandleDelegate::playTtsPreviewVariant(ui::GroupId groupId,
                                                                                       int index)
{
    // session() is called inside the try, so a missing session gives the same empty answer as a
    // failed playback or one that played nothing.
    try {
        auto playing = session().corrections().playTtsPreviewVariant(groupId, index);
        const std::optional<PlayedStretch> played = co_await std::move(playing);
        if (!played)
            co_return std::nullopt;
        co_return ui::PlayedSpan{played->start, played->end};
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> EditorHandleDelegate::endTtsPreviewSession(ui::GroupId groupId)
{
    // Failures, including a missing session, are swallowed, so the viewer can await this while
    // closing a preview without handling errors.
    try {
        auto ending = session().corrections().endTtsPreviewSession(groupId);
        co_await std::move(ending);
    } catch (...) {
    }
}

QCoro::Task<void> EditorHandleDelegate::goToStateIndex(qint64 stateIndex, bool startPlayback)
{
    // The session takes an int here, so the index must fit in 32 bits; setHighlight narrows in the
    // same way.
    return session().playback().goToStateIndex(int(stateIndex), startPlayback);
}

void EditorHandleDelegate::scrollToTopicSegment(int segmentIndex, std::optional<int> charOffset)
{
    // Does nothing once the session is gone, as does setTopics, whereas setHighlight goes through
    // session() and throws.
    if (m_session)
        m_session->playback().scrollToTopicSegment(segmentIndex, charOffset);
}

void EditorHandleDelegate::setTopics(QList<ui::TranscriptTopic> topics)
{
    if (m_session)
        m_session->playback().setTopics(std::move(topics));
}

void EditorHandleDelegate::setHighlight(qint64 stateIndex)
{
    session().playback().setHighlight(int(stateIndex));
}

QCoro::Task<void> EditorHandleDelegate::openFixWordTimingDialog(qint64 stateIndex)
{
    // The dialog is opened by the handler supplied at construction and not by the session; without
    // one the task simply completes.
    if (!m_inputs.onOpenWordTiming)
        co_return;
    auto opening = m_inputs.onOpenWordTiming(stateIndex);
    co_await std::move(opening);
}

// ---- the session link ----

std::unique_ptr<ui::TranscriptViewerDelegate> EditingSessionLinkImpl::createViewerDelegate(ui::ViewerDelegateInputs inputs)
{
    if (!m_session)
        throw std::runtime_error("The editing session has gone");
    // Each call makes a new delegate owned by the caller. It holds its own weak pointer to the
    // session, so it can outlive this link.
    return std::make_unique<EditorHandleDelegate>(*m_session, std::move(inputs));
}

QCoro::Task<void> EditingSessionLinkImpl::separateMusic(qint64 fromStateIndex, qint64 toStateIndex)
{
    // A missing session ends the task quietly here, while the delegate's method of the same name
    // throws.
    if (!m_session)
        co_return;
    auto separating = m_session->clips().separateMusic(fromStateIndex, toStateIndex);
    co_await std::move(separating);
}

} // namespace corvane

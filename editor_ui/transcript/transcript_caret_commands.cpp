/*
 * Turns keyboard commands and word clicks into word positions over the viewer's rendered segments
 * and hands the resulting ranges to the selection controller. The caret is the controller's anchor
 * range and is mapped back to a word each time it is needed, so no position is stored here that an
 * edit could leave stale. Moving the caret ends in the same tap path as a click, which highlights
 * the word at once and lets the playhead follow two frames later. Selection changes come back
 * through selectionChanged, which seeks and then publishes the time range while the viewer is
 * alive.
 */
#include "editor_ui/transcript/transcript_caret_commands.h"

#include "corvane/app_logger.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/input_modality.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/transcript/transcript_utils.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/transcript_viewer_delegate.h"
#include "editor_ui/transcript/transcript_viewer_scrolling.h"
#include "editor_ui/views/vesk_toast.h"

#include <QApplication>
#include <QPointer>

#include <algorithm>

namespace corvane::ui {

TranscriptCaretCommands::TranscriptCaretCommands(EditorTranscriptViewer &viewer, TranscriptViewerDelegate &delegate,
                                                 LifeWatch alive)
    : m_viewer(viewer), m_delegate(delegate), m_alive(std::move(alive))
{
}

bool TranscriptCaretCommands::validSegment(int index) const
{
    return index >= 0 && index < m_viewer.renderedSegments().size();
}

// The position must lie inside the rendered segments, as neither index is checked here. Callers
// pass positions that overlappedWords, playedWordPosition or stepVisibleWord has just derived from
// the same segments.
TextRange TranscriptCaretCommands::wordRange(WordPosition position) const
{
    const auto offsets = computeTranscriptCharOffsets(m_viewer.renderedSegments()[position.segment].words);
    return TextRange{offsets[position.word].first, offsets[position.word].second};
}

// Both indices are inclusive, so a range within a single word gives the same number twice. A
// paragraph index that no longer exists gives none, which is what protects callers holding an
// older anchor.
std::optional<std::pair<int, int>> TranscriptCaretCommands::overlappedWords(int segmentIndex, TextRange range) const
{
    if (!validSegment(segmentIndex))
        return std::nullopt;
    const QList<int> words = TranscriptUtils::textRangeToWordIndices(
        m_viewer.renderedSegments()[segmentIndex].words, range);
    if (words.isEmpty())
        return std::nullopt;
    return std::pair{words.first(), words.last()};
}

// The anchor is stored as a character range, so it is translated against the current words. When
// it overlaps several words, the first one counts as the caret.
std::optional<WordPosition> TranscriptCaretCommands::anchorWordPosition() const
{
    const MultiSegmentSelectionController &c = m_viewer.selectionController();
    if (!c.anchorSegmentIndex() || !c.anchorRange())
        return std::nullopt;
    const auto words = overlappedWords(*c.anchorSegmentIndex(), *c.anchorRange());
    if (!words)
        return std::nullopt;
    return WordPosition{*c.anchorSegmentIndex(), words->first};
}

std::optional<WordPosition> TranscriptCaretCommands::playedWordPosition() const
{
    const std::optional<qint64> played = m_delegate.effectiveStateIndex();
    if (!played)
        return std::nullopt;
    const QList<TranscriptSegment> &segments = m_viewer.renderedSegments();
    // Imported paragraphs and words pending deletion are passed over even when they carry the
    // played index, so the caret cannot start on text it could not step to.
    for (int s = 0; s < segments.size(); ++s) {
        if (segments[s].isImported)
            continue;
        const QList<TranscriptWord> &words = segments[s].words;
        for (int w = 0; w < words.size(); ++w)
            if (words[w].stateIndex == *played && !words[w].isPendingDelete)
                return WordPosition{s, w};
    }
    return std::nullopt;
}

// Folds the ranges of all paragraphs into one outer pair. Words 3 to 5 of paragraph 2 together
// with words 0 to 1 of paragraph 4 give (2, 3) and (4, 1); anything unselected in between is not
// reported.
std::optional<std::pair<WordPosition, WordPosition>>
TranscriptCaretCommands::selectionEdges(const SelectionMap &selections) const
{
    std::optional<std::pair<WordPosition, WordPosition>> out;
    for (auto it = selections.constBegin(); it != selections.constEnd(); ++it)
        for (const TextRange &range : it.value())
            if (const auto words = overlappedWords(it.key(), range)) {
                const WordPosition first{it.key(), words->first}, last{it.key(), words->second};
                if (!out)
                    out = std::pair{first, last};
                out->first = std::min(out->first, first);
                out->second = std::max(out->second, last);
            }
    return out;
}

// The direction must be 1 or -1, since it is added to both the word and the paragraph index; with
// 0 the search would never leave a hidden word. The starting position itself is not tested, so the
// step also works from a word that is hidden.
std::optional<WordPosition> TranscriptCaretCommands::stepVisibleWord(WordPosition position, int dir) const
{
    const QList<TranscriptSegment> &segments = m_viewer.renderedSegments();
    int s = position.segment;
    int w = position.word + dir;
    while (s >= 0 && s < segments.size()) {
        const TranscriptSegment &segment = segments[s];
        // A silence holds no characters (it shows as a chip), so the caret,
        // a character range, cannot stand on it: the step passes over it.
        if (!segment.isImported)
            for (; w >= 0 && w < segment.words.size(); w += dir)
                if (!segment.words[w].isPendingDelete && !segment.words[w].text.isEmpty())
                    return WordPosition{s, w};
        // From the last word of paragraph 2 a forward step runs off the end, so the search goes on
        // at word 0 of paragraph 3. Backwards it enters the previous paragraph at its last word;
        // an empty paragraph gives -1 there, which skips the inner loop and moves on once more.
        s += dir;
        if (s >= 0 && s < segments.size())
            w = dir > 0 ? 0 : int(segments[s].words.size()) - 1;
    }
    return std::nullopt;
}

// An existing selection collapses to its edge in the direction of the arrow, without a further
// step: with words 3 to 5 selected, left lands on 3 and right on 5. Only a bare caret moves by a
// word.
bool TranscriptCaretCommands::handleMoveCaret(int dir)
{
    std::optional<WordPosition> target;
    if (const auto edges = selectionEdges(m_viewer.selectionController().currentSelections())) {
        target = dir < 0 ? edges->first : edges->second;
    } else {
        // Without a caret (Escape, a click beside the text, a closed menu
        // clear it) the arrows move on from the played word.
        std::optional<WordPosition> caret = anchorWordPosition();
        if (!caret)
            caret = playedWordPosition();
        if (!caret)
            return false;
        // At either end of the transcript there is no next word; the caret then stays where it is
        // and its word is tapped again.
        target = stepVisibleWord(*caret, dir).value_or(*caret);
    }
    // The clearing comes before the new anchor is set, because closing the menu can drop the
    // caret. The target is already a plain pair of indices and is not affected by it.
    clearSelection();
    m_viewer.selectionController().notifyDragStart(target->segment, wordRange(*target));
    handleWordTap(target->segment, target->word);
    return true;
}

// The anchor stays fixed while the opposite edge, the extent, moves by one word. Without an
// anchor, or with one that overlaps no word, the key is reported as unused.
bool TranscriptCaretCommands::handleExtendSelection(int dir)
{
    MultiSegmentSelectionController &c = m_viewer.selectionController();
    if (!c.anchorSegmentIndex() || !c.anchorRange())
        return false;
    const int anchorSegment = *c.anchorSegmentIndex();
    const TextRange anchorRange = *c.anchorRange();
    const auto anchorWords = overlappedWords(anchorSegment, anchorRange);
    if (!anchorWords)
        return false;
    const WordPosition anchorStart{anchorSegment, anchorWords->first}, anchorEnd{anchorSegment, anchorWords->second};

    // A selection that begins before the anchor has grown backwards, so its first word is the
    // moving edge; otherwise it is the last. With the anchor on word 5 and 3 to 5 selected, a step
    // forward moves the extent from 3 to 4 and shrinks the selection to 4 to 5.
    std::optional<WordPosition> extent;
    if (const auto edges = selectionEdges(c.currentSelections()))
        extent = edges->first < anchorStart ? edges->first : edges->second;
    // The first press with no selection takes just the anchor's own words; stepping begins with
    // the second press.
    const WordPosition next = !extent ? (dir < 0 ? anchorStart : anchorEnd)
                                      : stepVisibleWord(*extent, dir).value_or(*extent);
    // Taking the minimum and maximum with the anchor's edges keeps the anchor inside the
    // selection, also when the extent crosses from one side to the other.
    const WordPosition start = std::min(next, anchorStart), end = std::max(next, anchorEnd);

    const QList<TranscriptSegment> &segments = m_viewer.renderedSegments();
    SelectionMap map;
    for (int s = start.segment; s <= end.segment; ++s) {
        const TranscriptSegment &segment = segments[s];
        if (segment.isImported || segment.words.isEmpty())
            continue;
        // Only the outer paragraphs are cut at a word; those between are taken from their first
        // word to their last.
        const int firstWord = s == start.segment ? start.word : 0;
        const int lastWord = s == end.segment ? end.word : int(segment.words.size()) - 1;
        if (firstWord > lastWord)
            continue;
        const auto offsets = computeTranscriptCharOffsets(segment.words);
        map.insert(s, {TextRange{offsets[firstWord].first, offsets[lastWord].second}});
    }
    if (map.isEmpty())
        return false;
    // The original anchor range is passed back unchanged, so the next press measures from the same
    // word.
    return c.selectAll(map, anchorRange, anchorSegment);
}

// The first paragraph with text becomes the anchor, with its whole text as the range. Imported and
// empty paragraphs get no entry, and a transcript made only of those returns false.
bool TranscriptCaretCommands::handleSelectAllShortcut()
{
    const QList<TranscriptSegment> &segments = m_viewer.renderedSegments();
    SelectionMap map;
    std::optional<int> anchor;
    for (int s = 0; s < segments.size(); ++s) {
        if (segments[s].isImported || segments[s].text.isEmpty())
            continue;
        map.insert(s, {TextRange{0, int(segments[s].text.size())}});
        if (!anchor)
            anchor = s;
    }
    if (!anchor)
        return false;
    return m_viewer.selectionController().selectAll(map, map.value(*anchor).front(), *anchor);
}

bool TranscriptCaretCommands::handleEnterShortcut()
{
    // An open correction uses up the key even if its paragraph is not registered with the
    // controller, so Enter cannot fall through and add a paragraph break during a correction.
    if (const std::optional<int> correcting = m_viewer.correctingSegment()) {
        if (WordSelectableText *paragraph = m_viewer.selectionController().segment(*correcting))
            paragraph->submitCorrection();
        return true;
    }
    MultiSegmentSelectionController &c = m_viewer.selectionController();
    if (!m_viewer.config().editingAllowed || !c.currentSelections().isEmpty())
        return false;
    const std::optional<WordPosition> caret = anchorWordPosition();
    if (!caret)
        return false;
    const TranscriptWord &word = m_viewer.renderedSegments()[caret->segment].words[caret->word];
    // A negative state index cannot be named to the delegate, so there is no place to ask for a
    // break at.
    if (word.stateIndex < 0)
        return false;
    const TextRange range = wordRange(*caret);
    // A break goes in front of the caret's word. It is refused for the first word of a paragraph,
    // for a word that already starts one and for a silence; those cases beep, shake the word and
    // return false.
    if (caret->word > 0 && !word.paragraphStart && !word.isSilence) {
        // The one-character separator becomes two: the word moves on by one.
        c.notifyDragStart(caret->segment, TextRange{range.start + 1, range.end + 1});
        // The task is passed as a parameter, not captured, so it lives in the coroutine's frame
        // after this call has returned. A failure is therefore caught and logged there, while the
        // key is reported as handled straight away.
        [](QCoro::Task<void> adding) -> QCoro::Task<void> {
            try {
                co_await std::move(adding);
            } catch (...) {
                AppLogger::warning(QStringLiteral("addParagraphBreak failed"), LogText(std::current_exception()));
            }
        }(m_delegate.addParagraphBreak(word.stateIndex));
        return true;
    }
    QApplication::beep();
    if (WordSelectableText *paragraph = c.segment(caret->segment))
        paragraph->shakeWord(range);
    return false;
}

// A selection across paragraphs belongs to the controller's toolbar, one within a paragraph to
// that paragraph's own menu. Without exactly one selected paragraph in the second case nothing
// opens.
bool TranscriptCaretCommands::handleShowSelectionMenu()
{
    MultiSegmentSelectionController &c = m_viewer.selectionController();
    if (c.isCrossSegmentActive())
        return c.showToolbarForCurrentSelection(true);
    const SelectionMap selections = c.currentSelections();
    if (selections.size() != 1)
        return false;
    WordSelectableText *paragraph = c.segment(selections.firstKey());
    return paragraph && paragraph->showMenuForSelection();
}

bool TranscriptCaretCommands::handleTypedCharacter(const QString &character)
{
    if (m_viewer.correctingSegment())
        return false; // the field takes the key
    const SelectionMap selections = m_viewer.selectionController().currentSelections();
    if (selections.isEmpty())
        return false;
    // A correction works inside one paragraph. The key is still used up here, because the toast is
    // its answer.
    if (selections.size() > 1) {
        VeskToastOptions options;
        options.title = QStringLiteral("Correct");
        options.type = VeskToastType::info;
        VeskToast::show(QStringLiteral("Select within a single segment to correct"), std::move(options));
        return true;
    }
    WordSelectableText *paragraph = m_viewer.selectionController().segment(selections.firstKey());
    return paragraph && paragraph->beginCorrectionWithTypedText(character);
}

// Undo and redo act here only while a correction is open, and then count as handled even if the
// paragraph cannot be found. False leaves the key unused by the caret commands.
bool TranscriptCaretCommands::handleUndoShortcut()
{
    const std::optional<int> correcting = m_viewer.correctingSegment();
    if (!correcting)
        return false;
    if (WordSelectableText *paragraph = m_viewer.selectionController().segment(*correcting))
        paragraph->undoCorrectionEdit();
    return true;
}

bool TranscriptCaretCommands::handleRedoShortcut()
{
    const std::optional<int> correcting = m_viewer.correctingSegment();
    if (!correcting)
        return false;
    if (WordSelectableText *paragraph = m_viewer.selectionController().segment(*correcting))
        paragraph->redoCorrectionEdit();
    return true;
}

// The viewer reference may be used only while the life watch holds, so a call during or after
// teardown does nothing.
void TranscriptCaretCommands::clearSelection()
{
    if (mounted())
        m_viewer.selectionController().hideContextMenu();
}

bool TranscriptCaretCommands::hasActiveCorrection() const { return m_viewer.correctingSegment().has_value(); }

bool TranscriptCaretCommands::containsTranscriptTextAt(const QPointF &global) const
{
    return m_viewer.selectionController().containsAnySegmentAtGlobal(global);
}

// Clicks and caret moves both end here. Indices out of range and words with a negative state index
// are ignored, so neither the highlight nor the playhead moves for them.
void TranscriptCaretCommands::handleWordTap(int segmentIndex, int wordIndex)
{
    if (!validSegment(segmentIndex))
        return;
    const QList<TranscriptWord> &words = m_viewer.renderedSegments()[segmentIndex].words;
    if (wordIndex < 0 || wordIndex >= words.size() || words[wordIndex].stateIndex < 0)
        return;
    const qint64 stateIndex = words[wordIndex].stateIndex;
    if (!InputModality::keyboard())
        m_viewer.holdScrollForSeek(stateIndex); // a click: the word stays under the pointer
    m_delegate.setHighlight(stateIndex);
    // The playhead follows two frames later, while the viewer still exists.
    QPointer<EditorTranscriptViewer> viewer(&m_viewer);
    // The delegate is a plain pointer, used later on the strength of the viewer still existing; it
    // must therefore live at least as long as the viewer.
    TranscriptViewerDelegate *delegate = &m_delegate;
    FrameScheduler::instance().addPostFrameCallback(
        [viewer, delegate, stateIndex] {
            if (!viewer)
                return;
            // Registering this from inside the first callback is what puts the seek one frame
            // further on.
            FrameScheduler::instance().addPostFrameCallback(
                [delegate, stateIndex] { delegate->goToStateIndex(stateIndex, false); }, viewer);
            FrameScheduler::requestFrame(viewer); // the second frame; nothing is repainted for it
        },
        viewer);
    FrameScheduler::requestFrame(&m_viewer);
}

// Takes the earliest start and the latest end over the selected words, so gaps between selected
// ranges fall inside the result. Words at 1200 to 1500 and 3000 to 3400 ms give 1200 to 3400.
// Collapsed ranges are skipped, and a span without length gives none.
std::optional<std::pair<qint64, qint64>> TranscriptCaretCommands::computeSelectionTimeRange() const
{
    const QList<TranscriptSegment> &segments = m_viewer.renderedSegments();
    const SelectionMap selections = m_viewer.selectionController().currentSelections();
    std::optional<qint64> start, end;
    for (auto it = selections.constBegin(); it != selections.constEnd(); ++it) {
        if (!validSegment(it.key()))
            continue;
        const QList<TranscriptWord> &words = segments[it.key()].words;
        for (const TextRange &range : it.value()) {
            if (range.start >= range.end)
                continue;
            for (int w : TranscriptUtils::textRangeToWordIndices(words, range)) {
                start = std::min<qint64>(start.value_or(words[w].startMs), words[w].startMs);
                end = std::max<qint64>(end.value_or(words[w].endMs), words[w].endMs);
            }
        }
    }
    if (!start || !end || *start >= *end)
        return std::nullopt;
    return std::pair{*start, *end};
}

// Listeners are called for an empty selection too, with two empty values, so that they can drop a
// range they received earlier.
void TranscriptCaretCommands::emitSelectionTimeRange()
{
    const auto callback = m_viewer.config().onSelectionTimeRange;
    if (!callback)
        return;
    if (const auto range = computeSelectionTimeRange())
        callback(range->first, range->second);
    else
        callback(std::nullopt, std::nullopt);
}

void TranscriptCaretCommands::seekToSelectionStart()
{
    const auto range = TranscriptSelectionMath::stateRangeForSelections(
        m_viewer.renderedSegments(), m_viewer.selectionController().currentSelections());
    if (!range)
        return;
    // The playhead goes to the selection's start; a selection made with the
    // pointer (a triple click, a Shift-click, a drag) leaves the text where
    // it is, under the pointer, even when that start lies out of view. The
    // keys' selections bring it into view.
    if (!InputModality::keyboard())
        m_viewer.holdScrollForSeek(range->first);
    m_delegate.goToStateIndex(range->first, false);
}

void TranscriptCaretCommands::selectionChanged()
{
    if (!mounted())
        return; // the viewer's teardown clears the selection too
    seekToSelectionStart();
    emitSelectionTimeRange();
}

// The paragraph that is opening its menu is exempt, as is any paragraph whose menu is already
// closed. The annotation review is ended first and its host is told.
void TranscriptCaretCommands::hideOtherContextMenus(int segmentIndex)
{
    m_viewer.scrolling().annotations().dismissAnnotationReview(true);
    MultiSegmentSelectionController &c = m_viewer.selectionController();
    if (c.isCrossSegmentActive())
        c.hideContextMenu();
    for (int i : c.registeredIndices())
        if (WordSelectableText *p = c.segment(i); p && i != segmentIndex && p->isContextMenuOpen())
            p->hideContextMenu(false);
}

void TranscriptCaretCommands::handleChangeSpeaker(int segmentIndex, TextRange range, QWidget *context)
{
    const auto words = overlappedWords(segmentIndex, range);
    if (!words)
        return;
    const TranscriptSegment &segment = m_viewer.renderedSegments()[segmentIndex];
    QList<qint64> indices;
    for (int w = words->first; w <= words->second; ++w)
        if (segment.words[w].stateIndex >= 0)
            indices.append(segment.words[w].stateIndex);
    // The callback is copied out of the configuration, so it stays valid while it runs even if the
    // configuration is replaced meanwhile.
    const auto callback = m_viewer.config().onChangeSpeaker;
    if (indices.isEmpty() || !callback)
        return;
    callback(segment, indices, context);
}

// Without a usable time range the export is only logged and the callback is not run, so a listener
// receives a start that lies before its end.
void TranscriptCaretCommands::handleExportClipFromSelection()
{
    const auto range = computeSelectionTimeRange();
    if (!range) {
        AppLogger::warning(
            QStringLiteral("Export selection skipped: could not resolve a valid time range from the selection"));
        return;
    }
    if (const auto callback = m_viewer.config().onExportSelection)
        callback(range->first, range->second);
}

} // namespace corvane::ui

/*
 * Turns word-level commands of the transcript (delete, correct, reset, insert silence, separate
 * music, new takes) into calls on the delegate. Selected text ranges become word positions and
 * then state indices through the functions of TranscriptSelectionMath, which read only the
 * paragraphs and selections given to them. The keyboard handlers return true once work has
 * started, not when it has finished. While a coroutine waits, the paragraphs may be replaced or
 * the viewer closed, so what is needed later is copied before the wait, and the life watch is
 * asked before this object is touched again. Failures end in the redacted log, and some also in a
 * toast or the engine error callback.
 */
#include "editor_ui/transcript/transcript_viewer_actions.h"

#include "corvane/app_logger.h"
#include "corvane/quoted_span_redaction.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/transcript/correct_all_match.h"
#include "editor_ui/transcript/transcript_diff.h"
#include "editor_ui/transcript/transcript_utils.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/transcript_viewer_delegate.h"
#include "editor_ui/views/vesk_toast.h"

#include <QApplication>

#include <algorithm>

namespace corvane::ui {

namespace {

void showActionToast(VeskToastType type, std::optional<QString> title, const QString &message)
{
    VeskToastOptions options;
    options.type = type;
    options.title = std::move(title);
    VeskToast::show(message, std::move(options));
}

void showMusicToast()
{
    showActionToast(VeskToastType::warning, QStringLiteral("Background music in selection"),
                    QStringLiteral("Right-click the music to Separate music & speech, then try again."));
}

void showOfflineEngineToast()
{
    showActionToast(VeskToastType::error, QStringLiteral("You're offline"),
                    QStringLiteral("Voice correction needs an internet connection. Reconnect and try again."));
}

// Logs "<operation> failed" and hands the failure on; quoted spans (paths,
// the user's words) never reach the log or the crash report.
void reportFailure(const std::function<void(QString, QString)> &onEngineError, const QString &operation,
                   const QString &error)
{
    const QString redacted = redactQuotedSpans(error);
    AppLogger::warning(operation + QStringLiteral(" failed"), LogText(redacted));
    if (onEngineError)
        onEngineError(operation, redacted);
}

// Must be called inside a catch block: outside one std::current_exception() is empty and there is
// no error to describe. The text is not redacted yet, so it has to pass through redactQuotedSpans
// before it is logged.
QString currentErrorText() { return LogText(std::current_exception()).text(); }

// Runs a session command nobody waits for; a failure is logged.
QCoro::Task<void> runDetachedCommand(QCoro::Task<void> command, QString operation)
{
    // The command was taken by value, so this coroutine's frame owns it until it ends, even though
    // the callers drop the returned task. Catching here is what keeps a failure from vanishing
    // with that dropped task.
    try {
        co_await std::move(command);
    } catch (...) {
        AppLogger::warning(operation + QStringLiteral(" failed"), LogText(redactQuotedSpans(currentErrorText())));
    }
}

// Selections are keyed by paragraph index, and such an index need not fit the list at hand, so it
// is checked before it is used.
bool validSegment(const QList<TranscriptSegment> &segments, int index)
{
    return index >= 0 && index < segments.size();
}

// The words a selected range takes. A silence holds no text, so its chip's
// menu selects it by the empty range at its place.
QList<int> selectedWordIndices(const QList<TranscriptWord> &words, TextRange range)
{
    if (range.start != range.end)
        return TranscriptUtils::textRangeToWordIndices(words, range);
    // Both ends must match: a silence lying at 5..5 is found by the range 5..5 alone. A silence
    // already pending deletion is passed over, so its chip's range yields no word.
    const auto offsets = computeTranscriptCharOffsets(words);
    for (qsizetype i = 0; i < offsets.size(); ++i)
        if (words[i].isSilence && !words[i].isPendingDelete && offsets[i].first == range.start
            && offsets[i].second == range.end)
            return {int(i)};
    return {};
}

} // namespace

// ---- pure reads ----

namespace TranscriptSelectionMath {

// Gives one span from the smallest to the largest state index, without holes: selections that take
// the indices 4, 5 and 9 give 4..9. Paragraph keys outside the list are skipped, and none is
// returned when no range takes a word with a state index.
std::optional<StateRange> stateRangeForSelections(const QList<TranscriptSegment> &segments,
                                                  const SelectionMap &selections)
{
    std::optional<StateRange> out;
    for (auto it = selections.constBegin(); it != selections.constEnd(); ++it) {
        if (!validSegment(segments, it.key()))
            continue;
        const TranscriptSegment &segment = segments[it.key()];
        for (const TextRange &range : it.value()) {
            const QList<qint64> indices =
                TranscriptUtils::getStateIndicesForWordIndices(segment, selectedWordIndices(segment.words, range));
            for (qint64 index : indices) {
                // The first index found opens the span at both ends, so the min and max below
                // always compare with a real index.
                if (!out)
                    out = StateRange{index, index};
                out->first = std::min(out->first, index);
                out->last = std::max(out->last, index);
            }
        }
    }
    return out;
}

std::optional<StateRange> stateRangeForSegmentRange(const QList<TranscriptSegment> &segments, int segmentIndex,
                                                    TextRange range)
{
    if (!validSegment(segments, segmentIndex))
        return std::nullopt;
    const TranscriptSegment &segment = segments[segmentIndex];
    const QList<qint64> indices =
        TranscriptUtils::getStateIndicesForWordIndices(segment, selectedWordIndices(segment.words, range));
    if (indices.isEmpty())
        return std::nullopt;
    // Takes the ends of the list as they stand instead of searching for the extremes, so it relies
    // on the indices coming in ascending order.
    return StateRange{indices.first(), indices.last()};
}

// Collects runs of music words. A run is closed only by a kept word without music, so it carries
// on across paragraph edges and over words pending deletion: music, pending, music, speech, music
// gives the groups {0, 2} and {4}.
std::vector<std::vector<WordPosition>> musicGroups(const QList<TranscriptSegment> &segments)
{
    std::vector<std::vector<WordPosition>> groups;
    std::vector<WordPosition> open;
    for (int s = 0; s < segments.size(); ++s) {
        const QList<TranscriptWord> &words = segments[s].words;
        for (int w = 0; w < words.size(); ++w) {
            if (words[w].isPendingDelete)
                continue;
            if (words[w].hasMusic) {
                open.push_back({s, w});
            } else if (!open.empty()) {
                groups.push_back(std::move(open));
                // A vector that was moved from holds unspecified contents; clearing it makes sure
                // the next run starts empty.
                open.clear();
            }
        }
    }
    // A run that reaches the end of the transcript has no later word to close it, so it is added
    // here.
    if (!open.empty())
        groups.push_back(std::move(open));
    return groups;
}

// True when a music group is selected in part. With group words at 0..4, 5..9 and 10..14, the
// range 0..14 passes because it takes the whole group, while 5..14 takes two of three and is a
// violation. A selection that takes none of a group's words does not cut it.
bool violatesMusicBoundary(const QList<TranscriptSegment> &segments, const SelectionMap &selections)
{
    if (selections.isEmpty())
        return false;
    // A group is cut only where a selected paragraph holds one of its words:
    // without music there, the whole transcript need not be walked.
    const bool musicSelected = std::any_of(selections.keyBegin(), selections.keyEnd(), [&](int s) {
        if (s < 0 || s >= segments.size())
            return false;
        const QList<TranscriptWord> &words = segments[s].words;
        return std::any_of(words.cbegin(), words.cend(),
                           [](const TranscriptWord &w) { return w.hasMusic && !w.isPendingDelete; });
    });
    if (!musicSelected)
        return false;
    const std::vector<std::vector<WordPosition>> groups = musicGroups(segments);
    if (groups.empty())
        return false;
    QHash<int, QList<std::pair<int, int>>> offsets; // once per paragraph per check
    const auto selected = [&](const WordPosition &p) {
        const auto ranges = selections.constFind(p.segment);
        if (ranges == selections.constEnd())
            return false;
        auto found = offsets.constFind(p.segment);
        if (found == offsets.constEnd())
            found = offsets.insert(p.segment, computeTranscriptCharOffsets(segments[p.segment].words));
        const auto [start, end] = found.value()[p.word];
        // A word counts as selected only when a single range holds all of it. For a word at 5..9
        // the range 6..14 does not, nor do the two ranges 5..7 and 7..9 together.
        return std::any_of(ranges->begin(), ranges->end(),
                           [&](const TextRange &r) { return r.start <= start && end <= r.end; });
    };
    for (const auto &group : groups) {
        bool some = false, all = true;
        for (const WordPosition &p : group) {
            const bool in = selected(p);
            some = some || in;
            all = all && in;
        }
        if (some && !all)
            return true;
    }
    return false;
}

// With one music skip and one locked skip the text begins "2 occurrences could not be corrected
// because", followed by both reasons joined with ", and ". Meant for scans that skipped something:
// with three zero counts the sentence would end without a reason, so both uses check for skips
// first.
QString skippedMessage(const CorrectAllScanResult &scan)
{
    const int total = scan.skippedMusic + scan.skippedLocked + scan.skippedInterrupted;
    const QString count = total == 1 ? QStringLiteral("1 occurrence") : QStringLiteral("%1 occurrences").arg(total);
    QStringList reasons;
    if (scan.skippedMusic > 0)
        reasons << QStringLiteral("their music has not been separated");
    if (scan.skippedLocked > 0)
        reasons << QStringLiteral("they sit in a music-locked section");
    if (scan.skippedInterrupted > 0)
        reasons << QStringLiteral("a pause or music sits inside the words");
    return count + QStringLiteral(" could not be corrected because ") + reasons.join(QStringLiteral(", and "));
}

// The marker is looked for anywhere in the message, so an error text that wraps it in other words
// still counts. The commands test the raw text, before redaction.
bool isCancelledEngineError(const QString &error) { return error.contains(QStringLiteral("TTS_CANCELLED")); }
bool isOfflineEngineError(const QString &error) { return error.contains(QStringLiteral("TTS_OFFLINE")); }

} // namespace TranscriptSelectionMath

// ---- the commands ----

TranscriptViewerActions::TranscriptViewerActions(EditorTranscriptViewer &viewer, TranscriptViewerDelegate &delegate,
                                                 LifeWatch alive)
    : m_viewer(viewer), m_delegate(delegate), m_alive(std::move(alive))
{
}

TranscriptViewerActions::~TranscriptViewerActions() = default;

bool TranscriptViewerActions::editingAllowed() const { return m_viewer.config().editingAllowed; }

void TranscriptViewerActions::refuse() const
{
    // The callback is copied out of the config before the call, so it stays whole even if it makes
    // the viewer take a new config while it runs.
    if (const auto refused = m_viewer.config().onEditRefused)
        refused();
}

std::optional<StateRange> TranscriptViewerActions::stateRangeForSelections(const SelectionMap &selections) const
{
    return TranscriptSelectionMath::stateRangeForSelections(m_viewer.renderedSegments(), selections);
}

std::optional<StateRange> TranscriptViewerActions::stateRangeForSegmentRange(int segmentIndex, TextRange range) const
{
    return TranscriptSelectionMath::stateRangeForSegmentRange(m_viewer.renderedSegments(), segmentIndex, range);
}

QList<qint64> TranscriptViewerActions::activeSelectionStateIndices() const
{
    QList<qint64> out;
    // Lists the full span, including indices between two separate selections: 4 and 7 selected
    // gives 4, 5, 6, 7. The list is empty when nothing selected has a state index.
    if (const auto range = stateRangeForSelections(m_viewer.selectionController().currentSelections()))
        for (qint64 i = range->first; i <= range->last; ++i)
            out.append(i);
    return out;
}

// Presents the anchor's word as a selection of one range, so that the music check and the state
// range lookup work on it unchanged.
std::optional<SelectionMap> TranscriptViewerActions::anchorAsSelection() const
{
    const MultiSegmentSelectionController &c = m_viewer.selectionController();
    if (!c.anchorSegmentIndex() || !c.anchorRange())
        return std::nullopt;
    SelectionMap map;
    map.insert(*c.anchorSegmentIndex(), {*c.anchorRange()});
    return map;
}

bool TranscriptViewerActions::selectionViolatesMusicBoundary(const SelectionMap &selections) const
{
    return TranscriptSelectionMath::violatesMusicBoundary(m_viewer.renderedSegments(), selections);
}

void TranscriptViewerActions::notifyMusicBoundaryBlocked() { showMusicToast(); }

bool TranscriptViewerActions::playheadInsideMusic() const
{
    const std::optional<qint64> index = m_delegate.effectiveStateIndex();
    if (!index)
        return false;
    // The first kept word with the playhead's state index decides. Words pending deletion are
    // ignored, and an index that no kept word carries counts as outside music.
    for (const TranscriptSegment &segment : m_viewer.renderedSegments())
        for (const TranscriptWord &word : segment.words)
            if (!word.isPendingDelete && word.stateIndex == *index)
                return word.hasMusic;
    return false;
}

void TranscriptViewerActions::reportEngineFailure(const QString &operation, const QString &error) const
{
    reportFailure(m_viewer.config().onEngineError, operation, error);
}

void TranscriptViewerActions::showOfflineToast() const { showOfflineEngineToast(); }

std::optional<TextRange> TranscriptViewerActions::processingRangeFor(int segmentIndex) const
{
    // With no correction under way the stored index is empty, and an empty optional equals no
    // paragraph index, so no separate test is needed.
    if (m_correctingSegmentIndex == segmentIndex)
        return m_correctingRange;
    return std::nullopt;
}

void TranscriptViewerActions::setCorrectionMark(std::optional<int> segmentIndex, std::optional<TextRange> range)
{
    m_correctingSegmentIndex = segmentIndex;
    m_correctingRange = range;
    // The rows are built again only after both fields are set, so a row that asks for its
    // processing range meanwhile gets the new mark and never half of it.
    m_viewer.refreshRows();
}

void TranscriptViewerActions::shakeWord(int segmentIndex, TextRange range)
{
    // The controller may have no text view for this paragraph; then there is nothing to shake.
    if (WordSelectableText *paragraph = m_viewer.selectionController().segment(segmentIndex))
        paragraph->shakeWord(range);
}

// ---- delete ----

QCoro::Task<bool> TranscriptViewerActions::deleteIndices(QList<qint64> indices,
                                                         std::optional<qint64> parkAtIndexAfterEdit,
                                                         std::function<void()> onApplied)
{
    // A delete that arrives while another is running is dropped, not queued: it returns false and
    // its onApplied never runs.
    if (m_deleteInFlight)
        co_return false;
    const LifeWatch alive = m_alive;
    TranscriptViewerDelegate &delegate = m_delegate;
    // Counted before the wait and compared after it, to tell whether the user changed the
    // selection in between.
    const int interactions = m_viewer.selectionController().selectionInteractionCount();
    m_deleteInFlight = true;
    bool applied = false;
    try {
        applied = co_await delegate.deleteAtIndices(std::move(indices), parkAtIndexAfterEdit);
    } catch (...) {
        AppLogger::warning(QStringLiteral("Transcript deletion failed"),
                           LogText(redactQuotedSpans(currentErrorText())));
        applied = false;
    }
    // This check has to come before any member is used: if the object went away during the wait,
    // even clearing the flag would write to freed memory.
    if (!alive)
        co_return false;
    // Cleared whether the delete succeeded, was refused or threw; otherwise one failure would
    // block all later deletes. It also comes before onApplied, so the callback could start another
    // delete.
    m_deleteInFlight = false;
    // A selection changed meanwhile is the user's newer intent: keep it.
    if (!applied || m_viewer.selectionController().selectionInteractionCount() != interactions)
        co_return false;
    if (onApplied)
        onApplied();
    // True means the words were deleted and the selection was left alone meanwhile. A delete that
    // went through while the user selected something else returns false as well, so false does not
    // prove that the words are still there.
    co_return true;
}

// Returns true once the delete has been started; its outcome reaches only the callback. While a
// correction field is open the command is left alone.
bool TranscriptViewerActions::handleDeleteSelectionShortcut()
{
    if (m_viewer.correctingSegment() || !editingAllowed())
        return false;
    MultiSegmentSelectionController &c = m_viewer.selectionController();
    const SelectionMap selections = c.currentSelections();
    if (selections.isEmpty())
        return false;
    const std::optional<StateRange> range = stateRangeForSelections(selections);
    if (!range)
        return false;
    if (selectionViolatesMusicBoundary(selections)) {
        notifyMusicBoundaryBlocked();
        return false;
    }
    // Passes just the two ends of the span, not each index in it. The controller may be captured
    // by reference because deleteIndices runs the callback only after it has seen that the viewer
    // is still alive.
    deleteIndices({range->first, range->last}, std::nullopt, [&c] { c.hideContextMenu(); });
    return true;
}

// With a selection this is a plain delete. Without one it works from the anchor's word: if that
// word starts a paragraph inside the segment, the break is removed, otherwise the nearest kept
// unit before it is deleted.
bool TranscriptViewerActions::handleBackspaceShortcut()
{
    if (m_viewer.correctingSegment())
        return false;
    MultiSegmentSelectionController &c = m_viewer.selectionController();
    if (!c.currentSelections().isEmpty())
        return handleDeleteSelectionShortcut();
    const QList<TranscriptSegment> &segments = m_viewer.renderedSegments();
    if (!editingAllowed() || !c.anchorSegmentIndex() || !c.anchorRange()
        || !validSegment(segments, *c.anchorSegmentIndex()))
        return false;
    const int s = *c.anchorSegmentIndex();
    const QList<TranscriptWord> &words = segments[s].words;
    const QList<int> overlapped = TranscriptUtils::textRangeToWordIndices(words, *c.anchorRange());
    if (overlapped.isEmpty())
        return false;
    // An anchor range may overlap several words; the first one is taken as the caret, so "before"
    // means before the whole range.
    const int w = overlapped.first();
    const TranscriptWord &caret = words[w];
    const auto offsets = computeTranscriptCharOffsets(words);
    const TextRange caretRange{offsets[w].first, offsets[w].second};

    // The segment's first word is left out because no separator lies before it in this text. For a
    // later one at 12..17 the anchor moves to 11..16.
    if (w > 0 && caret.paragraphStart) {
        // The two-character separator becomes one: the word moves back by one.
        c.notifyDragStart(s, TextRange{caretRange.start - 1, caretRange.end - 1});
        runDetachedCommand(m_delegate.clearParagraphBreak(caret.stateIndex), QStringLiteral("clearParagraphBreak"));
        return true;
    }
    // Units already pending deletion are stepped over, so pressing again reaches the next kept
    // one: with A, B (pending) and the caret on C, A is chosen.
    int before = w - 1;
    while (before >= 0 && words[before].isPendingDelete)
        --before;
    // No kept unit is left before the caret in this segment. The beep and the shake tell the user
    // so; the command does not reach into the previous segment.
    if (before < 0) {
        QApplication::beep();
        shakeWord(s, caretRange);
        return false;
    }
    const TranscriptWord &unit = words[before];
    // A negative state index names no place that could be handed to the delegate;
    // lastKeptStateIndex passes over such words too.
    if (unit.stateIndex < 0)
        return false;
    // Checked as a selection of one word: a unit that is a music group by itself may go, but one
    // out of a longer group is blocked.
    SelectionMap single;
    single.insert(s, {TextRange{offsets[before].first, offsets[before].second}});
    if (selectionViolatesMusicBoundary(single)) {
        notifyMusicBoundaryBlocked();
        return false;
    }
    // Where the word that takes the unit's place lies once the unit is gone.
    QList<TranscriptWord> remaining = words;
    // After the removal, position `before` holds the word that followed the unit; there is one
    // because the caret lies further on. With words at 0..3, 4..7 and 8..11 and the caret on the
    // last, removing the middle one gives 4..7 as the new anchor.
    remaining.removeAt(before);
    const auto after = computeTranscriptCharOffsets(remaining);
    const TextRange next{after[before].first, after[before].second};
    // With one unit gone ahead of it, the caret's word sits one index lower, so 8 parks at 7. The
    // callback holds the paragraph number and range by value, since the rendered paragraphs may
    // have been replaced when it runs.
    deleteIndices({unit.stateIndex, unit.stateIndex}, caret.stateIndex - 1,
                  [&c, s, next] { c.notifyDragStart(s, next); });
    return true;
}

// Without a selection this deletes the anchor's own word, whereas backspace takes the unit before
// it. The anchor passes the same music check as a real selection.
bool TranscriptViewerActions::handleForwardDeleteShortcut()
{
    if (m_viewer.correctingSegment())
        return false;
    MultiSegmentSelectionController &c = m_viewer.selectionController();
    if (!c.currentSelections().isEmpty())
        return handleDeleteSelectionShortcut();
    if (!editingAllowed())
        return false;
    const std::optional<SelectionMap> anchor = anchorAsSelection();
    if (!anchor)
        return false;
    if (selectionViolatesMusicBoundary(*anchor)) {
        notifyMusicBoundaryBlocked();
        return false;
    }
    const std::optional<StateRange> range = stateRangeForSelections(*anchor);
    if (!range)
        return false;
    deleteIndices({range->first, range->last}, std::nullopt, [&c] { c.cancelDrag(); });
    return true;
}

QCoro::Task<bool> TranscriptViewerActions::handleDelete(int segmentIndex, TextRange range)
{
    SelectionMap map;
    map.insert(segmentIndex, {range});
    // Not a coroutine itself: it returns the inner task, and the map moves into that coroutine's
    // own parameter, so no local here has to outlive the call.
    return handleDeleteSelections(std::move(map));
}

QCoro::Task<bool> TranscriptViewerActions::handleDeleteSelections(SelectionMap selections)
{
    // Calls the refusal callback when editing is off, whereas the keyboard handlers just return
    // false.
    if (!editingAllowed()) {
        refuse();
        co_return false;
    }
    const std::optional<StateRange> range = stateRangeForSelections(selections);
    if (!range)
        co_return false;
    QList<qint64> indices{range->first, range->last};
    const bool deleted = co_await deleteIndices(std::move(indices), std::nullopt, std::function<void()>());
    co_return deleted;
}

// ---- correct ----

QCoro::Task<void> TranscriptViewerActions::handleCorrect(int segmentIndex, TextRange range, QString text,
                                                         bool regenerateAudio)
{
    const QList<TranscriptSegment> &segments = m_viewer.renderedSegments();
    if (!validSegment(segments, segmentIndex))
        co_return;
    // This reference points into the viewer's list and is used only up to the wait; a reload
    // during the wait may replace that list.
    const TranscriptSegment &segment = segments[segmentIndex];
    const QList<qint64> indices = TranscriptUtils::getStateIndicesForWordIndices(
        segment, TranscriptUtils::textRangeToWordIndices(segment.words, range));
    if (indices.isEmpty())
        co_return;
    const LifeWatch alive = m_alive;
    const auto onEngineError = m_viewer.config().onEngineError; // reported even once unmounted
    // Only a correction that makes new audio marks its words as being processed; a change of text
    // alone shows no mark.
    if (regenerateAudio && mounted())
        setCorrectionMark(segmentIndex, range);
    std::optional<QString> failure;
    try {
        co_await m_delegate.replaceAtIndices(indices, std::move(text), regenerateAudio);
    } catch (...) {
        failure = currentErrorText();
    }
    // A cancelled correction ends without a toast or a report.
    if (failure && !TranscriptSelectionMath::isCancelledEngineError(*failure)) {
        // While the viewer lives, being offline shows its own toast and is not reported as an
        // engine error. Once the viewer is gone no toast is possible, so the same failure goes to
        // the report instead.
        if (TranscriptSelectionMath::isOfflineEngineError(*failure) && alive) {
            showOfflineEngineToast();
        } else {
            reportFailure(onEngineError, QStringLiteral("correct"), *failure);
            if (alive)
                showActionToast(VeskToastType::error, QStringLiteral("Correction failed"),
                                QStringLiteral("Could not apply that change"));
        }
    }
    // Runs after success, failure and cancellation alike, so the mark does not stay behind. The
    // second test spares the rows a rebuild when no mark is set.
    if (alive && m_correctingSegmentIndex)
        setCorrectionMark(std::nullopt, std::nullopt);
}

QCoro::Task<void> TranscriptViewerActions::handleCorrectAll(QString original, QString replacement,
                                                            bool regenerateAudio)
{
    if (original.isEmpty() || replacement.isEmpty())
        co_return;
    const QList<QString> targets = CorrectAllMatcher::targetCores(original);
    if (targets.isEmpty())
        co_return;
    const CorrectAllScanResult scan = CorrectAllMatcher::scan(targets, m_viewer.renderedSegments());
    // Remembered because skipped places matter twice: as the reason why nothing was changed, and
    // as a note after the others were corrected.
    const bool skipped = scan.skippedMusic + scan.skippedLocked + scan.skippedInterrupted > 0;
    if (scan.matches.isEmpty()) {
        if (mounted())
            showActionToast(VeskToastType::info, QStringLiteral("Nothing was changed"),
                            skipped ? TranscriptSelectionMath::skippedMessage(scan)
                                    : QStringLiteral("Nothing else in this transcript matches that wording"));
        co_return;
    }
    // The loop below works on these locals alone, so the remaining replacements are still sent if
    // the viewer is closed meanwhile; just the toasts depend on it being alive.
    const LifeWatch alive = m_alive;
    TranscriptViewerDelegate &delegate = m_delegate;
    const auto onEngineError = m_viewer.config().onEngineError;
    const QList<CorrectAllReplacement> replacements = CorrectAllMatcher::replacements(scan, replacement);
    int failures = 0;
    for (const CorrectAllReplacement &one : replacements) {
        std::optional<QString> failure;
        try {
            // One replacement is awaited before the next is sent. Nothing here takes back the
            // earlier ones, so a cancel or an offline error halfway leaves those applied.
            const ReplaceOutcome outcome = co_await delegate.replaceAtIndices(one.stateIndices, one.text,
                                                                              regenerateAudio);
            if (outcome.cancelled)
                co_return;
        } catch (...) {
            failure = currentErrorText();
        }
        if (!failure)
            continue;
        if (TranscriptSelectionMath::isCancelledEngineError(*failure))
            co_return;
        reportFailure(onEngineError, QStringLiteral("correctAll"), *failure);
        // Being offline ends the whole run, so its toast appears at most once however many
        // replacements were left. Unlike in handleCorrect, the failure has already been reported
        // at this point.
        if (TranscriptSelectionMath::isOfflineEngineError(*failure)) {
            if (alive)
                showOfflineEngineToast();
            co_return;
        }
        // Any other failure is counted and the run goes on with the next replacement.
        ++failures;
    }
    if (!alive)
        co_return;
    // At most one closing toast appears, and failures win over skipped places. If 2 of 5
    // replacements failed it says "2 of 5 could not be changed".
    if (failures > 0)
        showActionToast(VeskToastType::error, QStringLiteral("Some words were not corrected"),
                        QStringLiteral("%1 of %2 could not be changed").arg(failures).arg(replacements.size()));
    else if (skipped)
        showActionToast(VeskToastType::info, QStringLiteral("Some occurrences were left unchanged"),
                        TranscriptSelectionMath::skippedMessage(scan));
}

// ---- reset ----

QCoro::Task<void> TranscriptViewerActions::resetRange(qint64 first, qint64 last)
{
    if (!editingAllowed()) {
        refuse();
        co_return;
    }
    const LifeWatch alive = m_alive;
    TranscriptViewerDelegate &delegate = m_delegate;
    // A copy shares the list's data: a reload that replaces the list is seen
    // as different data.
    const QList<TranscriptSegment> current = m_viewer.renderedSegments();
    try {
        const QList<TranscriptSegment> original = co_await delegate.getOriginalSpeakerSegments();
        // Holding `current` keeps the old data alive, so its address cannot be reused by a new
        // list, and a change in place would have to detach first. Equal pointers therefore mean
        // that the state indices still fit the paragraphs shown.
        if (!alive || current.constData() != m_viewer.renderedSegments().constData())
            co_return;
        const std::optional<QList<UnitId>> units = TranscriptDiff::originalUnitsForSelection(current, original,
                                                                                             first, last);
        // No units come back when the range does not line up with a complete edited phrase; the
        // user is asked to select all of it and nothing is reset.
        if (!units) {
            showActionToast(VeskToastType::error, std::nullopt,
                            QStringLiteral("Select the complete edited phrase to reset it."));
            co_return;
        }
        co_await delegate.resetUnits(*units, first, last);
    } catch (...) {
        // A failed reset is only logged; no toast is shown and the engine error callback is not
        // called.
        AppLogger::warning(QStringLiteral("Reset to the original failed"),
                           LogText(redactQuotedSpans(currentErrorText())));
    }
}

void TranscriptViewerActions::resetSegmentRange(int segmentIndex, TextRange range)
{
    // The returned task can be dropped without runDetachedCommand because resetRange catches its
    // own failures.
    if (const auto r = stateRangeForSegmentRange(segmentIndex, range))
        resetRange(r->first, r->last);
}

void TranscriptViewerActions::resetFromSelection()
{
    if (const auto r = stateRangeForSelections(m_viewer.selectionController().currentSelections()))
        resetRange(r->first, r->last);
}

// ---- silences, music and new takes ----

namespace {

// The largest state index among the words the ranges overlap that are not
// pending deletion, per paragraph of the map.
std::optional<qint64> lastKeptStateIndex(const QList<TranscriptSegment> &segments, const SelectionMap &selections)
{
    std::optional<qint64> last;
    for (auto it = selections.constBegin(); it != selections.constEnd(); ++it) {
        if (!validSegment(segments, it.key()))
            continue;
        const TranscriptSegment &segment = segments[it.key()];
        for (const TextRange &range : it.value())
            for (int i : TranscriptUtils::textRangeToWordIndices(segment.words, range)) {
                // Words pending deletion do not count, even at the end of the range: kept 4 and 5
                // followed by a pending 6 give 5.
                const TranscriptWord &word = segment.words[i];
                if (!word.isPendingDelete && word.stateIndex >= 0)
                    last = std::max(last.value_or(word.stateIndex), word.stateIndex);
            }
    }
    return last;
}

} // namespace

// The place is looked for in three steps: the selection, then the anchor's word, then the
// playhead. Returns false without a call to the delegate when editing is off, music is in the way
// or no place is found.
bool TranscriptViewerActions::handleInsertSilenceShortcut()
{
    if (!editingAllowed())
        return false;
    SelectionMap selections = m_viewer.selectionController().currentSelections();
    if (selections.isEmpty())
        selections = anchorAsSelection().value_or(SelectionMap{});
    if (selections.isEmpty()) {
        const std::optional<qint64> at = m_delegate.effectiveStateIndex();
        if (!at)
            return false;
        // The playhead has no range to test against a music group, so any kept music word under it
        // blocks the silence. A selection is judged more loosely below: one that holds a whole
        // group passes.
        if (playheadInsideMusic()) {
            notifyMusicBoundaryBlocked();
            return false;
        }
        runDetachedCommand(m_delegate.insertSilence(*at, 500), QStringLiteral("insertSilence"));
        return true;
    }
    if (selectionViolatesMusicBoundary(selections)) {
        notifyMusicBoundaryBlocked();
        return false;
    }
    const std::optional<qint64> last = lastKeptStateIndex(m_viewer.renderedSegments(), selections);
    if (!last)
        return false;
    runDetachedCommand(m_delegate.insertSilence(*last, 500), QStringLiteral("insertSilence"));
    return true;
}

bool TranscriptViewerActions::handleInsertSilence(int segmentIndex, TextRange range)
{
    SelectionMap selections;
    selections.insert(segmentIndex, {range});
    // The same music gate as the command: a silence never splits music.
    if (selectionViolatesMusicBoundary(selections)) {
        notifyMusicBoundaryBlocked();
        return false;
    }
    // None when the range overlaps nothing but words pending deletion, or words without a state
    // index; then no silence is asked for.
    const std::optional<qint64> last = lastKeptStateIndex(m_viewer.renderedSegments(), selections);
    if (!last)
        return false;
    runDetachedCommand(m_delegate.insertSilence(*last, 500), QStringLiteral("insertSilence"));
    return true;
}

QCoro::Task<void> TranscriptViewerActions::separateMusicInParagraph(std::optional<int> segmentIndex, QPointF global)
{
    const QList<TranscriptSegment> &segments = m_viewer.renderedSegments();
    if (!segmentIndex || !validSegment(segments, *segmentIndex))
        co_return;
    const QList<TranscriptWord> words = segments[*segmentIndex].words;
    if (words.isEmpty())
        co_return;
    // Stays empty when the paragraph has no text view or the point lies over no word. In that case
    // the whole segment is searched for music below.
    std::optional<int> clicked;
    if (WordSelectableText *p = m_viewer.selectionController().segment(*segmentIndex))
        if (const std::optional<TextRange> at = p->wordRangeAt(global)) {
            const QList<std::pair<int, int>> offsets = computeTranscriptCharOffsets(words);
            for (int i = 0; i < offsets.size(); ++i)
                if (offsets[i].first == at->start && offsets[i].second == at->end) {
                    clicked = i;
                    break;
                }
        }
    // Narrows the search to the block around the click, bounded by words that start a paragraph.
    // With such starts at 4 and 8 among ten words, a click on 6 gives 4..7; without a click the
    // range is 0..9.
    int start = clicked.value_or(0);
    while (start > 0 && !words[start].paragraphStart)
        --start;
    int end = clicked.value_or(int(words.size()) - 1);
    while (clicked && end + 1 < words.size() && !words[end + 1].paragraphStart)
        ++end;
    std::optional<qint64> from;
    std::optional<qint64> to;
    // Notes the first and last kept music words of the block. Speech between them falls inside the
    // span: music at 4 and 6 gives the state indices of 4 and 6 as its ends.
    for (int i = start; i <= end; ++i) {
        if (words[i].isPendingDelete || !words[i].hasMusic)
            continue;
        if (!from)
            from = words[i].stateIndex;
        to = words[i].stateIndex;
    }
    // Both ends are set together, so a block without kept music makes no call. An error from the
    // delegate is not caught here and passes to whoever awaits this task.
    if (from && to)
        co_await m_delegate.separateMusic(*from, *to);
}

QCoro::Task<void> TranscriptViewerActions::regenerateTtsPreview(std::optional<GroupId> group)
{
    if (!group)
        co_return;
    const LifeWatch alive = m_alive;
    const auto onEngineError = m_viewer.config().onEngineError;
    std::optional<QString> failure;
    try {
        co_await m_delegate.regenerateTtsPreviews(*group);
    } catch (...) {
        failure = currentErrorText();
    }
    // A cancelled take ends quietly, just like a successful one.
    if (!failure || TranscriptSelectionMath::isCancelledEngineError(*failure))
        co_return;
    // The report goes out even if the viewer is gone, through the callback copied before the wait;
    // the toasts below need the viewer alive.
    reportFailure(onEngineError, QStringLiteral("regenerateTtsPreview"), *failure);
    if (!alive)
        co_return;
    if (TranscriptSelectionMath::isOfflineEngineError(*failure))
        showOfflineEngineToast();
    else
        showActionToast(VeskToastType::error, QStringLiteral("Could not regenerate audio"),
                        QStringLiteral("The new take was not produced. The previous one is unchanged"));
}

} // namespace corvane::ui

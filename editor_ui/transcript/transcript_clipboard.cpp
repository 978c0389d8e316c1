/*
 * Copies, cuts and pastes transcript words through the clipboard and the session behind the
 * delegate. A copy gives the units to the session under a new id and, once they are accepted,
 * writes readable text marked with that id. A paste compares the clipboard's id with the session's
 * last one: a match pastes the copied units, while other text is cleaned and, if short enough,
 * turned into generated speech. The work runs in coroutines that nobody waits for, so each counts
 * itself as pending and checks a life watch before it uses members after a wait.
 */
#include "editor_ui/transcript/transcript_clipboard.h"

#include "corvane/app_logger.h"
#include "corvane/error_text.h"
#include "editor_ui/selection/correct_validation.h"
#include "editor_ui/selection/in_editor_copy_marker.h"
#include "editor_ui/views/vesk_toast.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

#include <algorithm>

namespace corvane::ui {

namespace {

// When the application offers no clipboard, reading gives an empty text and writing does nothing,
// so callers need no check of their own.
class SystemClipboardText final : public ClipboardText {
public:
    QString read() override
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        return clipboard ? clipboard->text() : QString();
    }
    void write(const QString &text) override
    {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    }
};

// Decrements a counter when the coroutine frame that holds it ends.
struct ClipboardPendingScope {
    LifeWatch alive;
    int &count;
    ClipboardPendingScope(const LifeToken &a, int &c) : alive(a.watch()), count(c) { ++count; }
    // The frame can end after the owner of the counter is gone, and the reference would then point
    // at destroyed memory. The watch decides whether it may still be touched.
    ~ClipboardPendingScope()
    {
        if (alive)
            --count;
    }
};

void showClipboardToast(VeskToastType type, const QString &message, std::optional<QString> title = std::nullopt)
{
    VeskToastOptions options;
    options.type = type;
    options.title = std::move(title);
    VeskToast::show(message, options);
}

} // namespace

// The instance is created on first use and lasts until the program ends, so the reference callers
// keep stays valid.
ClipboardText &ClipboardText::system()
{
    static SystemClipboardText instance;
    return instance;
}

// ---- the pure parts ----

bool stateIndexInsideMusic(const QList<TranscriptSegment> &segments, std::optional<qint64> stateIndex)
{
    if (!stateIndex)
        return false;
    for (const TranscriptSegment &segment : segments) {
        for (const TranscriptWord &word : segment.words) {
            // The first word with this index that is not pending deletion decides, and the search
            // stops there. An index that no such word carries counts as outside music.
            if (!word.isPendingDelete && word.stateIndex == *stateIndex)
                return word.hasMusic;
        }
    }
    return false;
}

// Each selected range becomes a block of text, set apart by a blank line, and a bracketed speaker
// line is written only when the name changes. Two ranges by A and one by B give an [A] line, two
// blocks, a [B] line and one block. Paragraph indices that no longer exist are skipped.
QString buildSelectionText(const QList<TranscriptSegment> &segments, const SelectionMap &selections,
                           const std::function<QString(const TranscriptSegment &)> &speakerName)
{
    QString text;
    std::optional<QString> lastSpeaker;
    for (auto it = selections.cbegin(); it != selections.cend(); ++it) {
        if (it.key() < 0 || it.key() >= segments.size())
            continue;
        const TranscriptSegment &segment = segments[it.key()];
        if (segment.words.isEmpty())
            continue;
        const auto offsets = computeTranscriptCharOffsets(segment.words);
        for (const TextRange &range : it.value()) {
            QList<int> picked;
            // A word is taken when it overlaps the range, with ends excluded. For words at 0 to 5
            // and 6 to 11 the range 5 to 8 takes only the second, since the first ends where the
            // range starts. The offsets rise, so the loop can stop at the first word beyond the
            // range.
            for (int i = 0; i < segment.words.size(); ++i) {
                if (offsets[i].first >= range.end)
                    break;
                if (range.start < offsets[i].second)
                    picked << i;
            }
            if (picked.isEmpty())
                continue;
            const QString name = speakerName ? speakerName(segment) : QString();
            if (!lastSpeaker || name != *lastSpeaker) {
                if (!text.isEmpty())
                    text += QStringLiteral("\n\n");
                text += QLatin1Char('[') + name + QStringLiteral("]\n");
                lastSpeaker = name;
            } else if (!text.endsWith(QStringLiteral("\n\n"))) {
                // A preceding block made only of silences leaves its separator at the end of the
                // text; the check keeps a second one from being added.
                text += QStringLiteral("\n\n");
            }
            // Silences carry no text: they add no space of their own.
            bool first = true;
            for (int i : picked) {
                const TranscriptWord &word = segment.words[i];
                if (word.text.isEmpty())
                    continue;
                // A paragraph start inside a block becomes a blank line. For the first word with
                // text the flag is ignored, as the block's own separator is already in place.
                if (!first)
                    text += word.paragraphStart ? QStringLiteral("\n\n") : QStringLiteral(" ");
                text += word.text;
                first = false;
            }
        }
    }
    return text.trimmed();
}

// Both ends are included, so 4 to 6 covers up to three words; words pending deletion do not count,
// and a reversed range gives 0.
int wordCountInStateRange(const QList<TranscriptSegment> &segments, qint64 first, qint64 last)
{
    if (last < first)
        return 0;
    int count = 0;
    for (const TranscriptSegment &segment : segments) {
        for (const TranscriptWord &word : segment.words) {
            if (!word.isPendingDelete && word.stateIndex >= first && word.stateIndex <= last)
                ++count;
        }
    }
    return count;
}

// Undoes the layout of buildSelectionText: lines holding nothing but a bracketed name are dropped
// and the rest are joined by single spaces. The lines "[A]", "hello  there" and "bye" become
// "hello there bye". A line with text after the bracket is kept whole, because the pattern must
// match the entire line.
QString stripClipboardFormat(const QString &text)
{
    if (text.isEmpty())
        return text;
    static const QRegularExpression header(QStringLiteral("^\\s*\\[[^\\]]+\\]\\s*$"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QStringList kept;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (header.match(line).hasMatch())
            continue;
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            kept << trimmed;
    }
    return kept.join(QLatin1Char(' ')).replace(spaces, QStringLiteral(" ")).trimmed();
}

// Line breaks, tabs and runs of spaces all become one space, so texts that differ only in layout
// compare as equal.
QString normalizeForCompare(const QString &text)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    return text.trimmed().replace(spaces, QStringLiteral(" "));
}

QString toastQuote(const QString &text)
{
    const QString t = normalizeForCompare(text);
    if (t.isEmpty())
        return {};
    constexpr int maxChars = 48;
    constexpr int minCut = 32;
    if (t.size() <= maxChars)
        return QLatin1Char('"') + t + QLatin1Char('"');
    QString cut = t.left(maxChars);
    const int space = int(cut.lastIndexOf(QLatin1Char(' ')));
    // The cut moves back to a word boundary only if that keeps more than 32 characters. With the
    // last space at 45 the quote ends there; with the last space at 20 all 48 characters stay and
    // the word is split.
    if (space > minCut)
        cut = cut.left(space);
    while (!cut.isEmpty() && cut.back().isSpace())
        cut.chop(1);
    return QLatin1Char('"') + cut + QStringLiteral("…\"");
}

// Units are pasted only if the clipboard carries an id, it equals the session's last one and the
// session still holds the units. Anything else, including text from an older copy, is treated as
// plain text to be spoken.
PasteMode resolvePasteMode(const QString &clipboard, const QString &lastCopyId, bool hasCopiedUnits)
{
    const std::optional<QString> id = extractCopyId(clipboard);
    if (id && !lastCopyId.isEmpty() && *id == lastCopyId && hasCopiedUnits)
        return {PasteModeKind::units, {}};
    // The marker and speaker lines are removed before the limit is tested, so they do not count
    // towards the length of the paste.
    const QString text = normalizeForCompare(stripClipboardFormat(stripInEditorCopyMarker(clipboard)));
    if (text.isEmpty())
        return {PasteModeKind::none, {}};
    if (isWithinInpaintPasteLimit(text))
        return {PasteModeKind::inpaint, text};
    return {PasteModeKind::inpaintOverCap, text};
}

// ---- the viewer's side ----

TranscriptClipboard::TranscriptClipboard(TranscriptViewerDelegate &delegate, MultiSegmentSelectionController &selection,
                                         Segments segments, QString unknownSpeaker, QString title,
                                         TranscriptClipboardHooks hooks, QObject *parent, ClipboardText &clipboard)
    : QObject(parent), m_delegate(delegate), m_selection(&selection), m_segments(std::move(segments)),
      m_unknownSpeaker(std::move(unknownSpeaker)), m_title(std::move(title)), m_hooks(std::move(hooks)),
      m_clipboard(clipboard)
{
}

TranscriptClipboard::~TranscriptClipboard()
{
    // Ending the token makes running coroutines stop after their current wait instead of using
    // members that no longer exist.
    m_alive.end();
}

// Falls back to the caret, so a copy without a selection takes the range under the anchor. None
// means that there is neither.
std::optional<SelectionMap> TranscriptClipboard::selectionOrAnchor() const
{
    if (!m_selection)
        return std::nullopt;
    SelectionMap current = m_selection->currentSelections();
    for (auto it = current.begin(); it != current.end();) {
        // The map is a copy, so dropping collapsed ranges leaves the controller's selection as it
        // was. Paragraphs left without a range are removed too; otherwise the map would look
        // filled and the anchor would not be tried.
        std::erase_if(it.value(), [](const TextRange &r) { return r.isCollapsed(); });
        it = it.value().empty() ? current.erase(it) : std::next(it);
    }
    if (!current.isEmpty())
        return current;
    const auto anchorIndex = m_selection->anchorSegmentIndex();
    const auto anchorRange = m_selection->anchorRange();
    if (!anchorIndex || !anchorRange)
        return std::nullopt;
    SelectionMap anchor;
    anchor.insert(*anchorIndex, {*anchorRange});
    return anchor;
}

// Lists every index between the ends of the state range, so 10 to 14 gives five entries whether or
// not each word was selected. An empty list tells the paste methods to insert instead of replace.
QList<qint64> TranscriptClipboard::activeSelectionStateIndices() const
{
    if (!m_selection)
        return {};
    const std::optional<StateRange> range = TranscriptSelectionMath::stateRangeForSelections(m_segments(), m_selection->currentSelections());
    QList<qint64> indices;
    if (range) {
        for (qint64 i = range->first; i <= range->last; ++i)
            indices << i;
    }
    return indices;
}

std::optional<StateRange> TranscriptClipboard::rangeOf(int paragraph, TextRange range) const
{
    SelectionMap one;
    one.insert(paragraph, {range});
    return TranscriptSelectionMath::stateRangeForSelections(m_segments(), one);
}

void TranscriptClipboard::showMusicToast()
{
    VeskToastOptions options;
    options.type = VeskToastType::warning;
    options.title = QStringLiteral("Background music in selection");
    VeskToast::show(QStringLiteral("Right-click the music to Separate music & speech, then try again."), options);
}

// Shows the warning itself, so a caller that gets true only has to stop.
bool TranscriptClipboard::blockedByMusic(const SelectionMap &selections)
{
    if (!TranscriptSelectionMath::violatesMusicBoundary(m_segments(), selections))
        return false;
    showMusicToast();
    return true;
}

bool TranscriptClipboard::handleCopyShortcut()
{
    const std::optional<SelectionMap> selection = selectionOrAnchor();
    if (!selection || blockedByMusic(*selection))
        return false;
    const std::optional<StateRange> range = TranscriptSelectionMath::stateRangeForSelections(m_segments(), *selection);
    if (!range)
        return false;
    // The returned task is dropped on purpose of the design: it runs on by itself and reports its
    // outcome in a toast. True therefore means that the copy has started, not that it has
    // succeeded.
    commitCopy(*selection, *range);
    return true;
}

bool TranscriptClipboard::handleCutShortcut()
{
    // An unset hook counts as permission. The check comes before the copy, so a cut that is not
    // permitted leaves the clipboard unchanged.
    if (m_hooks.editingAllowed && !m_hooks.editingAllowed())
        return false;
    if (!handleCopyShortcut())
        return false;
    return m_hooks.forwardDelete ? m_hooks.forwardDelete() : false;
}

bool TranscriptClipboard::handlePasteShortcut()
{
    // An open correction gets the paste first, ahead of the editing and music checks, which
    // concern only the transcript.
    if (m_hooks.pasteIntoOpenCorrection && m_hooks.pasteIntoOpenCorrection())
        return true;
    if (m_hooks.editingAllowed && !m_hooks.editingAllowed())
        return false;
    const SelectionMap current = m_selection ? m_selection->currentSelections() : SelectionMap{};
    if (!current.isEmpty()) {
        // A selection will be replaced, so all of it is tested against the music. Without one the
        // paste goes to the playhead, and only the played word matters.
        if (blockedByMusic(current))
            return false;
    } else if (stateIndexInsideMusic(m_segments(), m_delegate.effectiveStateIndex())) {
        showMusicToast();
        return false;
    }
    dispatchPasteAtPlayhead();
    return true;
}

// The arguments are taken by value because the coroutine goes on after its caller has returned;
// references would then dangle.
QCoro::Task<void> TranscriptClipboard::commitCopy(SelectionMap selections, StateRange range)
{
    const ClipboardPendingScope pending(m_alive, m_pending);
    const LifeWatch alive = m_alive.watch();
    // The segments are captured before the first wait, so the text and the word count describe the
    // words as they were when the copy began, whatever is edited in the meantime.
    const QList<TranscriptSegment> segments = m_segments();
    SpeakerContacts contacts;
    try {
        auto loading = m_delegate.loadSpeakerContacts(segments);
        contacts = co_await std::move(loading);
    } catch (...) {
        // Missing names do not stop a copy: the contacts stay empty and each speaker line shows
        // the text for an unknown speaker.
        AppLogger::warning(QStringLiteral("Loading speaker names for a copy failed"), std::current_exception());
    }
    if (!alive)
        co_return;
    const QString unknown = m_unknownSpeaker;
    const QString text = buildSelectionText(segments, selections, [&contacts, &unknown](const TranscriptSegment &s) {
        const auto it = s.speakerId ? contacts.constFind(*s.speakerId) : contacts.constEnd();
        return it != contacts.constEnd() && !it->displayName.isEmpty() ? it->displayName : unknown;
    });
    // The same id goes to the session and into the clipboard marker. That shared value is what
    // lets a later paste recognise its units.
    const QString copyId = generateCopyId();
    EditResult result = EditResult::failed;
    try {
        auto copying = m_delegate.copyUnitsForStateRange(range.first, range.last, copyId, text);
        result = co_await std::move(copying);
    } catch (...) {
        AppLogger::warning(QStringLiteral("copyUnitsForStateRange failed"), std::current_exception());
    }
    // The life check comes first and covers every use of members below. A cancelled copy ends
    // without a toast.
    if (!alive || result == EditResult::cancelled)
        co_return;
    if (result != EditResult::applied) {
        // The clipboard is left alone: a copy marker whose audio the session
        // never took would turn the next paste into generated speech.
        showClipboardToast(VeskToastType::error, QStringLiteral("Could not copy the selected words. Try again."),
                           QStringLiteral("Copy failed"));
        co_return;
    }
    if (!text.isEmpty())
        m_clipboard.write(embedCopyMarker(text, copyId, m_title));
    // The count runs over the whole state range in the captured segments. If it is zero the copy
    // stands, but no message is shown.
    const int n = wordCountInStateRange(segments, range.first, range.last);
    if (n <= 0)
        co_return;
    QString message = QStringLiteral("Copied ") + QString::number(n) +
                      (n == 1 ? QStringLiteral(" word") : QStringLiteral(" words"));
    // Speaker lines are stripped before quoting, so a copy of three words reads: Copied 3 words:
    // "one two three".
    const QString quote = toastQuote(stripClipboardFormat(text));
    if (!quote.isEmpty())
        message += QStringLiteral(": ") + quote;
    showClipboardToast(VeskToastType::success, message);
}

QCoro::Task<void> TranscriptClipboard::dispatchPasteAtPlayhead()
{
    const ClipboardPendingScope pending(m_alive, m_pending);
    // The clipboard and the selection are both read before anything is awaited, so later changes
    // to either do not alter this paste.
    const PasteMode mode = resolvePasteMode(m_clipboard.read(), m_delegate.lastCopyId(), m_delegate.hasCopiedUnits());
    const QList<qint64> indices = activeSelectionStateIndices();
    switch (mode.mode) {
    case PasteModeKind::units: {
        // No position is given. With an empty index list as well, the delegate is left to choose
        // where the units go.
        auto pasting = dispatchUnitPaste(std::nullopt, indices);
        co_await std::move(pasting);
        break;
    }
    case PasteModeKind::inpaint: {
        auto speaking = speak(indices, std::nullopt, mode.text);
        co_await std::move(speaking);
        break;
    }
    case PasteModeKind::inpaintOverCap:
        showClipboardToast(VeskToastType::warning, QStringLiteral("You can paste up to 5 words via TTS"),
                           QStringLiteral("Paste too long"));
        break;
    case PasteModeKind::none:
        showClipboardToast(VeskToastType::info, QStringLiteral("Nothing to paste"));
        break;
    }
}

// Indices to replace take precedence; the position is used only when that list is empty.
QCoro::Task<void> TranscriptClipboard::dispatchUnitPaste(std::optional<qint64> afterStateIndex,
                                                         QList<qint64> replaceIndices)
{
    const ClipboardPendingScope pending(m_alive, m_pending);
    const LifeWatch alive = m_alive.watch();
    const QString preview = m_delegate.copiedTextPreview();
    // Starting from failed gives an exception the same error toast as a failure the delegate
    // reports.
    EditResult result = EditResult::failed;
    try {
        auto pasting = replaceIndices.isEmpty() ? m_delegate.pasteCopiedUnitsAfter(afterStateIndex)
                                                : m_delegate.pasteCopiedUnitsReplacing(replaceIndices);
        // By now the delegate has been given its target, so closing the menu, and any change of
        // selection that comes with it, cannot redirect the paste.
        if (m_selection)
            m_selection->hideContextMenu();
        result = co_await std::move(pasting);
    } catch (...) {
        AppLogger::warning(QStringLiteral("Pasting the copied words failed"), std::current_exception());
    }
    if (!alive)
        co_return;
    switch (result) {
    case EditResult::applied: {
        const QString quote = toastQuote(stripClipboardFormat(preview));
        showClipboardToast(VeskToastType::info,
                           quote.isEmpty() ? QStringLiteral("Pasted") : QStringLiteral("Pasted ") + quote);
        break;
    }
    case EditResult::nothingToDo:
        showClipboardToast(VeskToastType::info, QStringLiteral("Nothing to paste"));
        break;
    case EditResult::failed:
        showClipboardToast(VeskToastType::error, QStringLiteral("Could not paste the copied words"),
                           QStringLiteral("Paste failed"));
        break;
    case EditResult::refused:
    case EditResult::cancelled:
        // The session says itself why it turned the edit down.
        break;
    }
}

// Replaces the given indices or, when there are none, inserts after the position. Only an
// exception counts as a failure here.
QCoro::Task<void> TranscriptClipboard::speak(QList<qint64> indices, std::optional<qint64> afterStateIndex,
                                             QString text)
{
    const ClipboardPendingScope pending(m_alive, m_pending);
    const LifeWatch alive = m_alive.watch();
    // The error text is carried out of the handlers so that the life check comes before any member
    // is used.
    std::optional<QString> failure;
    try {
        auto speaking = indices.isEmpty() ? m_delegate.pasteInpaintAfter(afterStateIndex, text)
                                          : m_delegate.pasteInpaintReplacing(indices, text);
        co_await std::move(speaking);
    } catch (const std::exception &e) {
        failure = errorText(e);
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    // With the owner gone there are no hooks left to call and no toast is shown; the failure is
    // only logged, and a cancellation not even that.
    if (!alive) {
        if (failure && !failure->contains(QStringLiteral("TTS_CANCELLED")))
            AppLogger::warning(QStringLiteral("pasteInpaint failed: ") + *failure);
        co_return;
    }
    if (failure) {
        speakFailed(*failure);
        co_return;
    }
    // The menu closes only after the speech has been pasted, so a failed attempt leaves it and the
    // selection in place.
    if (m_selection)
        m_selection->hideContextMenu();
}

// Failures are told apart by a code inside the error text. A cancellation ends silently; every
// other failure is logged and passed to the engine hook before the toast is chosen, so the hook
// hears of offline errors as well.
void TranscriptClipboard::speakFailed(const QString &error)
{
    if (error.contains(QStringLiteral("TTS_CANCELLED")))
        return;
    AppLogger::warning(QStringLiteral("pasteInpaint failed: ") + error);
    if (m_hooks.onEngineError)
        m_hooks.onEngineError(QStringLiteral("pasteInpaint"), error);
    if (error.contains(QStringLiteral("TTS_OFFLINE"))) {
        showClipboardToast(VeskToastType::error,
                           m_hooks.offlineMessage.isEmpty()
                               ? QStringLiteral("Voice correction needs an internet connection. Reconnect and try again.")
                               : m_hooks.offlineMessage,
                           m_hooks.offlineTitle.isEmpty() ? QStringLiteral("You're offline") : m_hooks.offlineTitle);
        return;
    }
    showClipboardToast(VeskToastType::error, QStringLiteral("Could not generate spoken audio for the pasted text"),
                       QStringLiteral("Inpaint paste failed"));
}

// Speaks the clipboard text even when it carries the id of copied units, which separates this from
// the paste shortcut. The cleaning and the limit are the same as in resolvePasteMode, and a
// current selection is replaced in preference to the given position.
QCoro::Task<void> TranscriptClipboard::dispatchInpaintPasteAfter(std::optional<qint64> afterStateIndex)
{
    const ClipboardPendingScope pending(m_alive, m_pending);
    const QList<qint64> indices = activeSelectionStateIndices();
    const QString text = normalizeForCompare(stripClipboardFormat(stripInEditorCopyMarker(m_clipboard.read())));
    if (text.isEmpty()) {
        showClipboardToast(VeskToastType::info, QStringLiteral("Nothing to paste"));
        co_return;
    }
    if (!isWithinInpaintPasteLimit(text)) {
        showClipboardToast(VeskToastType::warning, QStringLiteral("You can paste up to 5 words via TTS"),
                           QStringLiteral("Paste too long"));
        co_return;
    }
    auto speaking = speak(indices, afterStateIndex, text);
    co_await std::move(speaking);
}

// Copies the range it is given, whatever else is selected. A range that yields no state range is
// ignored without a message.
void TranscriptClipboard::copyUnits(int paragraph, TextRange range)
{
    const std::optional<StateRange> state = rangeOf(paragraph, range);
    if (!state)
        return;
    SelectionMap one;
    one.insert(paragraph, {range});
    commitCopy(one, *state);
}

void TranscriptClipboard::copyUnitsFromCrossSegment()
{
    if (!m_selection)
        return;
    const SelectionMap current = m_selection->currentSelections();
    if (const std::optional<StateRange> state = TranscriptSelectionMath::stateRangeForSelections(m_segments(), current))
        commitCopy(current, *state);
}

// A current selection is replaced. Otherwise the units go behind the last word of the range: one
// that covers states 7 to 9 pastes after 9.
void TranscriptClipboard::pasteAfter(int paragraph, TextRange range)
{
    const QList<qint64> indices = activeSelectionStateIndices();
    if (!indices.isEmpty()) {
        dispatchUnitPaste(std::nullopt, indices);
        return;
    }
    if (const std::optional<StateRange> state = rangeOf(paragraph, range))
        dispatchUnitPaste(state->last, {});
}

// There is no paragraph range to fall back on here, so without selected words nothing happens.
void TranscriptClipboard::pasteAfterFromCrossSegment()
{
    const QList<qint64> indices = activeSelectionStateIndices();
    if (!indices.isEmpty())
        dispatchUnitPaste(std::nullopt, indices);
}

// The end of the range serves as the position only if nothing is selected when the paste starts.
void TranscriptClipboard::pasteInpaintAfter(int paragraph, TextRange range)
{
    if (const std::optional<StateRange> state = rangeOf(paragraph, range))
        dispatchInpaintPasteAfter(state->last);
}

void TranscriptClipboard::pasteInpaintAfterFromCrossSegment()
{
    if (!m_selection)
        return;
    if (const std::optional<StateRange> state = TranscriptSelectionMath::stateRangeForSelections(m_segments(), m_selection->currentSelections()))
        dispatchInpaintPasteAfter(state->last);
}

// The clipboard must still carry the id of the session's last copy. Once other text has been
// copied over it the answer is false, although the session keeps its units.
bool TranscriptClipboard::canPasteUnits()
{
    if (!m_delegate.hasCopiedUnits())
        return false;
    const std::optional<QString> id = extractCopyId(m_clipboard.read());
    return id && *id == m_delegate.lastCopyId();
}

// The marker is removed before the test, so a clipboard that holds nothing else counts as empty.
bool TranscriptClipboard::clipboardHasText()
{
    return !stripInEditorCopyMarker(m_clipboard.read()).trimmed().isEmpty();
}

} // namespace corvane::ui

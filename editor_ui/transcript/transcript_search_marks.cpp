/*
 * Works out what the transcript marks: search matches, the place an undo or redo changed, and the
 * backdrop of words over music. The free functions turn lists into results and keep no state.
 * TranscriptChangeHighlight uses two of them, first for the changed paragraph and then for the
 * changed words in it, and takes the result through a hold and a fade. Its run counter ties each
 * delayed callback to the start() that made it.
 */
#include "editor_ui/transcript/transcript_search_marks.h"

#include "editor_ui/transcript/transcript_utils.h"

#include <algorithm>

namespace corvane::ui {

TranscriptSearchMarks computeTranscriptSearchMarks(const QList<TranscriptSegment> &segments, const QString &query,
                                                   int activeMatch)
{
    TranscriptSearchMarks marks;
    if (query.trimmed().isEmpty())
        return marks;
    // The counter runs on across paragraphs to turn the global number into a local one. With two
    // matches in paragraph 0 and three in paragraph 2, activeMatch 3 gives local index 1 in
    // segment 2. A number beyond the last match leaves `active` empty.
    int counter = 0;
    for (int j = 0; j < segments.size(); ++j) {
        // Overlapping matches are all found; offsets stay those of the text.
        const QList<TextRange> found = TranscriptUtils::searchRanges(segments[j].text, query);
        for (int local = 0; local < found.size(); ++local, ++counter)
            if (counter == activeMatch)
                marks.active = ActiveSearchLocation{local, j};
        if (!found.isEmpty())
            marks.ranges.insert(j, found);
    }
    return marks;
}

std::optional<int> findChangedSegmentIndex(const QList<TranscriptSegment> &before,
                                           const QList<TranscriptSegment> &after)
{
    const qsizetype n = std::max(before.size(), after.size());
    for (qsizetype i = 0; i < n; ++i) {
        // The lists agree up to here and one has ended. Going from two paragraphs to four gives 2,
        // the first one added; going from three to two gives 1, because index 2 no longer exists
        // in the new list.
        if (i >= before.size() || i >= after.size())
            return int(std::min(i, std::max<qsizetype>(0, after.size() - 1)));
        const TranscriptSegment &a = before[i];
        const TranscriptSegment &b = after[i];
        if (a.text != b.text || a.words.size() != b.words.size() || a.hasPendingEdits() != b.hasPendingEdits())
            return int(i);
    }
    return std::nullopt;
}

namespace {

bool sameChangeWord(const TranscriptWord &a, const TranscriptWord &b)
{
    return a.text == b.text && a.isPendingInsert == b.isPendingInsert && a.isPendingDelete == b.isPendingDelete;
}

} // namespace

std::optional<TextRange> findChangedWordRange(const TranscriptSegment &before, const TranscriptSegment &after)
{
    const int a = int(before.words.size());
    const int b = int(after.words.size());
    const int m = std::min(a, b);
    int p = 0;
    while (p < m && sameChangeWord(before.words[p], after.words[p]))
        ++p;
    int s = 0;
    // The tail must not reach into the head. From "a a" to "a a a" the head takes two words and m
    // - p leaves none for the tail, so the third word is the change; an unlimited tail would hide
    // it.
    while (s < m - p && sameChangeWord(before.words[a - 1 - s], after.words[b - 1 - s]))
        ++s;
    if (p >= b - s)
        return std::nullopt;
    const QList<std::pair<int, int>> offsets = computeTranscriptCharOffsets(after.words);
    // Separate changes share one span, from the first changed word to the last.
    return TextRange{offsets[p].first, offsets[b - s - 1].second};
}

std::optional<QList<std::optional<QColor>>> wordBackgroundColors(const QList<TranscriptWord> &words,
                                                                 const QColor &musicColor)
{
    // Most paragraphs hold no music: nothing is made for them.
    if (std::none_of(words.cbegin(), words.cend(), [](const TranscriptWord &w) { return w.hasMusic && !w.isPendingDelete; }))
        return std::nullopt;
    QList<std::optional<QColor>> colors;
    colors.reserve(words.size());
    for (const TranscriptWord &w : words) {
        // A skipped word takes no entry: with the second of three words pending deletion, entry 1
        // belongs to the third.
        if (w.isPendingDelete)
            continue;
        colors.append(w.hasMusic ? std::optional<QColor>(musicColor) : std::nullopt);
    }
    return colors;
}

TranscriptChangeHighlight::TranscriptChangeHighlight(KitTime time, QObject *parent) : QObject(parent), m_time(time) {}

TranscriptChangeHighlight::~TranscriptChangeHighlight()
{
    // Callbacks still waiting share ownership of the counter and compare it before they touch this
    // object, so after this step they return at once.
    ++*m_run;
    dropTimer(m_holdTimer);
    m_fadeTicker.stop();
}

void TranscriptChangeHighlight::start(const QList<TranscriptSegment> &before, const QList<TranscriptSegment> &after,
                                      UndoRedoEventType event)
{
    if (after.isEmpty())
        return;
    const std::optional<int> i = findChangedSegmentIndex(before, after);
    if (!i)
        return;
    const std::optional<TextRange> range = *i < before.size() && *i < after.size()
                                               ? findChangedWordRange(before[*i], after[*i])
                                               : std::nullopt;
    // A new change during a running fade starts over.
    const int run = ++*m_run;
    dropTimer(m_holdTimer);
    m_fadeTicker.stop();
    m_value = 0;
    m_segmentIndex = i;
    m_event = event;
    m_range = range;
    if (onChanged)
        onChanged();
    const std::shared_ptr<int> current = m_run;
    auto revealNow = [this, current, run, index = *i, range] {
        if (*current != run || (isShown && !isShown()))
            return;
        if (reveal)
            reveal(index, range);
    };
    if (postFrame)
        postFrame(revealNow);
    else
        revealNow();
    m_holdTimer = m_time.timers.singleShot(hold, [this, current, run] {
        if (*current != run || (isShown && !isShown()))
            return;
        m_fadeStart = m_time.clock.steadyMs();
        m_fadeTicker.start(m_time.timers);
    });
}

void TranscriptChangeHighlight::tick()
{
    m_value = std::clamp(double(m_time.clock.steadyMs() - m_fadeStart) / double(fade.count()), 0.0, 1.0);
    // clear() calls onChanged itself, so the last tick reports once.
    if (m_value >= 1) {
        clear();
        return;
    }
    if (onChanged)
        onChanged();
}

void TranscriptChangeHighlight::clear()
{
    m_fadeTicker.stop();
    m_segmentIndex.reset();
    m_event.reset();
    m_range.reset();
    m_value = 0;
    if (onChanged)
        onChanged();
}

double TranscriptChangeHighlight::progressFor(int index) const
{
    if (!m_segmentIndex || *m_segmentIndex != index || !m_event)
        return 1;
    // After 150 of the 600 ms m_value is 0.25: a redo paints with 0.25, an undo with 0.75.
    return *m_event == UndoRedoEventType::redo ? m_value : 1 - m_value;
}

std::optional<TextRange> TranscriptChangeHighlight::rangeFor(int index) const
{
    return m_segmentIndex && *m_segmentIndex == index ? m_range : std::nullopt;
}

} // namespace corvane::ui

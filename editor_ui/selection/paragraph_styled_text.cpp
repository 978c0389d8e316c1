/*
 * Turns a paragraph and its pending edits, search matches, played word and processing state into a
 * flat run of styled pieces, plus the range lists painters need. PieceBuilder emits pieces in base
 * text, meaning the original text with deletions kept and insertions padded by spaces. Three
 * passes then rewrite the list in a fixed order: locked gaps, inline markers, blank lines. The
 * offset map is filled in step with them, because each pass asks it for positions in the text as
 * the previous pass left it. Ranges are collected in base offsets and shifted to rendered offsets
 * at the end.
 */
#include "editor_ui/selection/paragraph_styled_text.h"

#include <algorithm>

namespace corvane::ui {

namespace {

// Half-open test, so ranges that merely touch do not overlap: 3..5 against 5..8 is false. An empty
// range counts when it lies strictly inside the other, as 4..4 does in 3..8.
bool overlaps(const TextRange &a, int start, int end) { return a.start < end && a.end > start; }

PieceLook lookOf(PieceRole role)
{
    PieceLook look;
    look.role = role;
    return look;
}

PieceLook highlighted(PieceLook look)
{
    look.onHighlight = true;
    return look;
}

// Cuts text into pieces, appending them in reading order. Most methods take a slice `t` and `o`,
// the original offset of its first character; input ranges become slice positions by subtracting
// `o`, so a wrong `o` would put highlights on the wrong characters.
class PieceBuilder {
public:
    // Keeps a reference to the input, which must therefore outlive the builder. The played word is
    // looked up once here.
    explicit PieceBuilder(const StyledTextInput &input) : m_in(input), m_played(activeWordRange(input)) {}

    std::vector<StyledPiece> pieces;

    // Drops empty text, so callers may cut at the very edge of a slice without checking for an
    // empty head or tail.
    void add(const QString &text, PieceLook look)
    {
        if (!text.isEmpty())
            pieces.push_back({text, look, -1});
    }

    // Played word pieces: the overlap with the played word is on-highlight
    // while playing.
    void playedWordPieces(const QString &t, int o, PieceLook look)
    {
        const int n = int(t.size());
        if (!m_played || !overlaps(*m_played, o, o + n)) {
            add(t, look);
            return;
        }
        // The word may stick out of the slice at either end. With the word at 4..9 and a
        // 10-character slice from 6, a is 0 and b is 3, so the first three characters are the
        // played part.
        const int a = std::clamp(m_played->start - o, 0, n);
        const int b = std::clamp(m_played->end - o, 0, n);
        add(t.left(a), look);
        add(t.mid(a, b - a), m_in.isPlaying ? highlighted(look) : look);
        add(t.mid(b), look);
    }

    // Search matches take precedence over the played word: matched text is highlighted directly,
    // and just the stretches between matches go through playedWordPieces.
    void searchPieces(const QString &t, int o, PieceLook look)
    {
        const int n = int(t.size());
        if (m_in.searchRanges.empty() && !m_played) {
            add(t, look);
            return;
        }
        std::vector<TextRange> matches;
        for (const TextRange &r : m_in.searchRanges)
            if (r.start >= o && r.start < o + n)
                matches.push_back({r.start - o, r.end - o});
        if (matches.empty() && !m_played) {
            add(t, look);
            return;
        }
        // The loop below walks forward once, so matches must ascend by start.
        std::stable_sort(matches.begin(), matches.end(),
                         [](const TextRange &a, const TextRange &b) { return a.start < b.start; });
        int end = 0;
        for (const TextRange &m : matches) {
            // Overlapping matches never repeat characters.
            const int from = std::max(m.start, end);
            // A match may run past the slice, so its end is cut at n. For matches 2..6 and 4..9,
            // the second starts from 6 and adds 6..9.
            const int to = std::min(m.end, n);
            if (from > end)
                playedWordPieces(t.mid(end, from - end), o + end, look);
            if (to > from)
                add(t.mid(from, to - from), highlighted(look));
            // Takes the maximum because a match nested in an earlier one ends sooner; moving `end`
            // back would emit characters twice.
            end = std::max(end, to);
        }
        if (end < n)
            playedWordPieces(t.mid(end), o + end, look);
    }

    // The text is cut at `range`; the middle piece takes `middle`, the rest
    // are search pieces.
    void cutPieces(const QString &t, int o, const TextRange &range, PieceLook middle)
    {
        const int n = int(t.size());
        const int a = std::clamp(range.start - o, 0, n);
        const int b = std::clamp(range.end - o, 0, n);
        // True when some of the range falls inside the slice. Range 5..9 in a 10-character slice
        // from 3 gives a = 2 and b = 6, hence three pieces. The middle piece shows neither search
        // matches nor the played word.
        if (a < n && b > 0 && a < b) {
            if (a > 0)
                searchPieces(t.left(a), o, lookOf(PieceRole::base));
            add(t.mid(a, b - a), middle);
            if (b < n)
                searchPieces(t.mid(b), o + b, lookOf(PieceRole::base));
        } else {
            searchPieces(t, o, lookOf(PieceRole::base));
        }
    }

    // Processing wins over the undo/redo flash when both are set; the flash is a base piece with
    // an extra flag, not a role of its own.
    void plainPieces(const QString &t, int o)
    {
        if (m_in.processingRange) {
            cutPieces(t, o, *m_in.processingRange, lookOf(PieceRole::processing));
        } else if (m_in.undoRedoRange) {
            PieceLook flash = lookOf(PieceRole::base);
            flash.undoRedo = true;
            cutPieces(t, o, *m_in.undoRedoRange, flash);
        } else {
            searchPieces(t, o, lookOf(PieceRole::base));
        }
    }

    // Here `text` is deleted text and `o` the original offset of its first character, so search
    // ranges can be compared with it directly. Matches reaching in from either side are clipped to
    // it.
    void deletionSearchSplit(PieceLook look, int o, const QString &text)
    {
        const int n = int(text.size());
        std::vector<TextRange> matches;
        for (const TextRange &r : m_in.searchRanges)
            if (overlaps(r, o, o + n))
                matches.push_back(r);
        std::stable_sort(matches.begin(), matches.end(),
                         [](const TextRange &a, const TextRange &b) { return a.start < b.start; });
        int p = 0;
        for (const TextRange &m : matches) {
            // `p` is the end of what has been emitted. Starting no earlier than `p` keeps
            // overlapping matches from repeating characters, and a match wholly behind it is
            // skipped by the next test.
            const int s = std::max(std::clamp(m.start - o, 0, n), p);
            const int e = std::clamp(m.end - o, 0, n);
            if (e <= s)
                continue;
            add(text.mid(p, s - p), look);
            add(text.mid(s, e - s), highlighted(look));
            p = e;
        }
        add(text.mid(p), look);
    }

    // Emits the insertion with one space on each side, length + 2 characters in total.
    // buildStyledText advances its base offset by the same amount, so the two must change
    // together.
    void insertionPieces(const StyledEdit &edit)
    {
        const int length = int(edit.insertedText.size());
        const QString padded = QLatin1Char(' ') + edit.insertedText + QLatin1Char(' ');
        PieceLook look = lookOf(PieceRole::insertion);
        look.processingBackground = m_in.processingRange
                                    && overlaps(*m_in.processingRange, edit.span.start, edit.span.end);
        look.tagUnderline = edit.hasTagTooltip;
        if (!m_played || !overlaps(*m_played, edit.span.start, edit.span.end)) {
            add(padded, look);
            return;
        }
        if (!m_in.isPlaying) {
            add(padded, lookOf(PieceRole::insertionWhilePaused));
            return;
        }
        // The played word is in original offsets, so its distance from the span's start is used as
        // a position in the inserted text, limited to its length.
        const int m = std::clamp(m_played->start - edit.span.start, 0, length);
        const int c = std::clamp(m_played->end - edit.span.start, 0, length);
        if (m < c) {
            // The + 1 steps over the leading space. With "hello" at span 10..14 and the word also
            // 10..14, m is 0 and c is 4: the pieces are " ", "hell" and "o ".
            add(padded.left(m + 1), look);
            add(padded.mid(m + 1, c - m), highlighted(look));
            add(padded.mid(c + 1), look);
        } else {
            // The word lies beyond the inserted text, so no part of it can be singled out. Two
            // inserted characters for span 10..20 with the word at 15..18 give m = c = 2, and the
            // whole insertion is highlighted.
            add(padded, highlighted(look));
        }
    }

    // Walks the words rather than the matches, for paragraphs without edits. Each word gets one
    // look, in the order played, processing, music, base; text between words is base or
    // processing, so music dimming stays on the words.
    void musicWordsForm()
    {
        const QString &text = m_in.segmentText;
        const int n = int(text.size());
        const auto processingOverlaps = [this](int s, int e) {
            return m_in.processingRange && overlaps(*m_in.processingRange, s, e);
        };
        int d = 0;
        for (size_t i = 0; i < m_in.wordBoundaries.size(); ++i) {
            // Clamping the start to `d` and the end to the start keeps the walk moving forward: a
            // boundary that overlaps the previous word or passes the text's end yields a shorter
            // or empty piece.
            const int ws = std::clamp(m_in.wordBoundaries[i].start, d, n);
            const int we = std::clamp(m_in.wordBoundaries[i].end, ws, n);
            if (ws > d)
                add(text.mid(d, ws - d), lookOf(processingOverlaps(d, ws) ? PieceRole::processing : PieceRole::base));
            const bool played = m_in.isPlaying && m_in.activeWordIndex && *m_in.activeWordIndex == int(i);
            const bool processing = processingOverlaps(ws, we);
            // The flag list may be shorter than the word list; words past its end count as having
            // no music.
            const bool music = m_in.musicWords && i < m_in.musicWords->size() && (*m_in.musicWords)[i];
            PieceLook look = played       ? highlighted(lookOf(PieceRole::base))
                             : processing ? lookOf(PieceRole::processing)
                             : music      ? lookOf(PieceRole::musicWord)
                                          : lookOf(PieceRole::base);
            if (!played && !processing && !m_in.searchRanges.empty())
                splitWordBySearchMatches(ws, we, look);
            else
                add(text.mid(ws, we - ws), look);
            d = we;
        }
        if (d < n) {
            const bool processing = m_in.processingRange && m_in.processingRange->end > d;
            add(text.mid(d), lookOf(processing ? PieceRole::processing : PieceRole::base));
        }
    }

    // Takes matches in the order given, without sorting, so the search ranges need to ascend. In a
    // word at 4..12, matches 5..7 and 6..9 highlight 5..7 and then 7..9.
    void splitWordBySearchMatches(int ws, int we, PieceLook look)
    {
        const QString &text = m_in.segmentText;
        int p = ws;
        for (const TextRange &m : m_in.searchRanges) {
            const int s = std::max(std::max(m.start, ws), p);
            const int e = std::min(m.end, we);
            if (e <= s)
                continue;
            add(text.mid(p, s - p), look);
            add(text.mid(s, e - s), highlighted(look));
            p = e;
        }
        add(text.mid(p, we - p), look);
    }

private:
    const StyledTextInput &m_in;
    std::optional<TextRange> m_played;
};

// Inserts the spaces of each locked gap at `positions`, ascending offsets in the text before gaps.
// `a` is the offset of the current piece in that same text and does not count inserted spaces.
std::vector<StyledPiece> applyGaps(std::vector<StyledPiece> pieces, const std::vector<int> &positions)
{
    if (positions.empty())
        return pieces;
    const QString gap(ParagraphOffsetMap::gapLength, QLatin1Char(' '));
    std::vector<StyledPiece> out;
    out.reserve(pieces.size() + positions.size() * 2);
    size_t next = 0;
    int a = 0;
    for (StyledPiece &piece : pieces) {
        const int n = int(piece.text.size());
        if (piece.markerIndex >= 0 || n == 0) {
            out.push_back(std::move(piece));
            continue;
        }
        // The gap keeps the look of the piece it is cut into, including its role, with the
        // transparent flag added.
        PieceLook gapLook = piece.look;
        gapLook.transparent = true;
        int from = 0;
        // The upper bound is inclusive, so a gap on the border of two pieces goes to the earlier
        // one: for "abc" and "def" with position 3, it follows "abc" in that piece's look. Equal
        // positions give consecutive gaps.
        while (next < positions.size() && positions[next] >= a && positions[next] <= a + n) {
            const int cut = positions[next] - a;
            if (cut > from)
                out.push_back({piece.text.mid(from, cut - from), piece.look, -1});
            out.push_back({gap, gapLook, -1});
            from = cut;
            ++next;
        }
        if (from < n)
            out.push_back({piece.text.mid(from), piece.look, -1});
        a += n;
    }
    PieceLook endLook;
    endLook.transparent = true;
    // The last piece has already taken a gap at its end, so this serves a text without pieces,
    // where `a` is 0.
    for (; next < positions.size() && positions[next] == a; ++next)
        out.push_back({gap, endLook, -1});
    return out;
}

// Puts a one-character control at each marker position and leaves out the characters it replaces.
// Must run on pieces that already hold their gaps, since the pieces are measured with them.
// positions[i] belongs to markers[i], and that index is stored in the piece.
std::vector<StyledPiece> applyMarkers(std::vector<StyledPiece> pieces, const ParagraphOffsetMap &map)
{
    const std::vector<int> &positions = map.markerInsertPositions();
    if (positions.empty())
        return pieces;
    const std::vector<MarkerSlot> &markers = map.markers();
    std::vector<StyledPiece> out;
    out.reserve(pieces.size() + positions.size() * 2);
    size_t next = 0;
    int b = 0;
    // Characters still to be hidden at the start of the following pieces, when a marker's replaced
    // text crosses a piece border.
    int skip = 0;
    const auto control = [](int index, const PieceLook &look) { return StyledPiece{QString(QChar(0xFFFC)), look, index}; };
    for (StyledPiece &piece : pieces) {
        const int n = int(piece.text.size());
        if (piece.markerIndex >= 0 || n == 0) {
            out.push_back(std::move(piece));
            continue;
        }
        int f = std::min(skip, n);
        skip -= f;
        // The upper bound is exclusive, unlike that for gaps: a marker on a border goes to the
        // later piece, where the text it replaces begins.
        while (next < positions.size() && positions[next] >= b && positions[next] < b + n) {
            const int q = positions[next] - b;
            if (q > f)
                out.push_back({piece.text.mid(f, q - f), piece.look, -1});
            out.push_back(control(int(next), piece.look));
            // A marker at 3 replacing 5 characters, in pieces "hello " and "world", gives
            // hiddenEnd 8. The first piece keeps "hel", f becomes 6 and skip 2, and the second
            // piece then starts at "rld".
            const int hiddenEnd = q + std::max(0, markers[next].replacedLength);
            f = std::max(f, std::min(hiddenEnd, n));
            skip = std::max(skip, hiddenEnd - n);
            ++next;
        }
        if (f < n)
            out.push_back({piece.text.mid(f), piece.look, -1});
        b += n;
    }
    // Markers at the very end have no following piece to take a look from, so they get the default
    // one.
    for (; next < positions.size() && positions[next] == b; ++next)
        out.push_back(control(int(next), PieceLook{}));
    return out;
}

// Splits newline runs so that each newline directly after another stands in its own piece with
// singleLineHeight: "a\n\nb" becomes "a\n", "\n" and "b". No character is added or removed, so
// offsets computed from the map still hold.
std::vector<StyledPiece> applyParagraphSpacing(std::vector<StyledPiece> pieces, const QString &segmentText)
{
    if (!segmentText.contains(QLatin1String("\n\n")))
        return pieces;
    std::vector<StyledPiece> out;
    out.reserve(pieces.size());
    PieceLook single;
    single.singleLineHeight = true;
    for (StyledPiece &piece : pieces) {
        if (piece.markerIndex >= 0 || !piece.text.contains(QLatin1String("\n\n"))) {
            out.push_back(std::move(piece));
            continue;
        }
        int from = 0;
        for (int i = 1; i < piece.text.size(); ++i) {
            if (piece.text[i] == QLatin1Char('\n') && piece.text[i - 1] == QLatin1Char('\n')) {
                if (i > from)
                    out.push_back({piece.text.mid(from, i - from), piece.look, -1});
                out.push_back({QStringLiteral("\n"), single, -1});
                from = i + 1;
            }
        }
        if (from < piece.text.size())
            out.push_back({piece.text.mid(from), piece.look, -1});
    }
    return out;
}

} // namespace

// A marker contributes exactly one character, matching how pieceStarts counts it; a longer
// placeholder would shift all offsets after it.
QString StyledText::renderedText(QChar placeholder) const
{
    QString text;
    for (const StyledPiece &piece : pieces)
        text += piece.markerIndex >= 0 ? QString(placeholder) : piece.text;
    return text;
}

// Compares each record with the band before it, so records must come in text order. Group 7 at
// 4..9 and 10..15 yields 4..15; a record of another group in between, or one without a group id,
// ends the band.
std::vector<TextRange> coalesceEditBands(const std::vector<BandRecord> &records)
{
    std::vector<TextRange> out;
    std::optional<BandRecord> pending;
    for (const BandRecord &record : records) {
        if (pending && pending->groupId && record.groupId && *pending->groupId == *record.groupId
            && record.range.start <= pending->range.end + 1) {
            pending->range.end = record.range.end;
            continue;
        }
        if (pending)
            out.push_back(pending->range);
        pending = record;
    }
    if (pending)
        out.push_back(pending->range);
    return out;
}

// An unset, negative or too large index gives no range, so callers need no bounds check of their
// own.
std::optional<TextRange> activeWordRange(const StyledTextInput &input)
{
    if (!input.activeWordIndex || *input.activeWordIndex < 0
        || *input.activeWordIndex >= int(input.wordBoundaries.size()))
        return std::nullopt;
    return input.wordBoundaries[size_t(*input.activeWordIndex)];
}

StyledText buildStyledText(const StyledTextInput &input, std::optional<int> currentSearchIndex)
{
    StyledText out;
    const QString &text = input.segmentText;
    const int n = int(text.size());

    // Sorted in a copy because the walk below moves forward through the text; the stable sort
    // keeps edits with equal starts in the given order. The map receives the spans in this order
    // too.
    std::vector<StyledEdit> edits = input.edits;
    std::stable_sort(edits.begin(), edits.end(),
                     [](const StyledEdit &a, const StyledEdit &b) { return a.span.start < b.span.start; });
    std::vector<MappedEdit> spans;
    spans.reserve(edits.size());
    for (const StyledEdit &edit : edits)
        spans.push_back(edit.span);
    out.map.setTextLength(n);
    out.map.setEdits(std::move(spans));

    PieceBuilder builder(input);
    const bool processing = input.processingRange.has_value();
    const bool undoRedo = input.undoRedoRange.has_value();
    std::vector<TextRange> deletions, additions, hoveredDeletions, hoveredAdditions, activeDeletions,
        activeAdditions;
    std::vector<BandRecord> bands;

    if (input.musicWords && edits.empty()) {
        builder.musicWordsForm();
    } else if (edits.empty() && input.searchRanges.empty() && !input.activeWordIndex && !processing && !undoRedo) {
        builder.add(text, lookOf(PieceRole::base));
    } else if (edits.empty()) {
        builder.plainPieces(text, 0);
    } else {
        // `e` is how far the original text has been consumed, `d` the length of base text emitted.
        // For "one two three" with "two" at 4..7 replaced by "2", the deletion is 4..7, the
        // addition 7..10 with its two spaces, and `d` ends at 10 while `e` is 7.
        int e = 0;
        int d = 0;
        for (const StyledEdit &edit : edits) {
            const MappedEdit &span = edit.span;
            if (span.end <= e)
                continue;
            const int plainEnd = std::clamp(std::max(span.start, e), 0, n);
            if (plainEnd > e) {
                builder.plainPieces(text.mid(e, plainEnd - e), e);
                d += plainEnd - e;
            }
            // When edits overlap, the later one shows just the part of its deleted text not yet
            // drawn. After an edit ending at 10, one at 7..14 has covered = 3 and drops its first
            // three characters.
            const int covered = std::max(0, e - span.start);
            const QString shown = covered > 0 ? edit.deletedText.mid(covered) : edit.deletedText;
            if (!shown.isEmpty()) {
                const TextRange range{d, d + int(shown.size())};
                deletions.push_back(range);
                // An edit's deletion and addition touch in base offsets, so when it has a group
                // id, coalesceEditBands joins them into one band.
                bands.push_back({edit.groupId, range});
                // With a corrected range, hover and selection emphasis goes to the addition alone,
                // so the deletion is left out of those lists.
                if (!edit.correctedRange) {
                    if (edit.hovered && !edit.active)
                        hoveredDeletions.push_back(range);
                    if (edit.active)
                        activeDeletions.push_back(range);
                }
                if (input.darkTheme)
                    builder.deletionSearchSplit(lookOf(PieceRole::deletion), std::max(span.start, e), shown);
                else
                    builder.add(shown, lookOf(PieceRole::deletion));
                d += int(shown.size());
            }
            const int length = int(edit.insertedText.size());
            if (length > 0) {
                const TextRange range{d, d + length + 2};
                additions.push_back(range);
                bands.push_back({edit.groupId, range});
                TextRange primary = range;
                if (edit.correctedRange) {
                    const int cs = std::clamp(edit.correctedRange->start, 0, length);
                    const int ce = std::clamp(edit.correctedRange->end, 0, length);
                    // The corrected range counts from the start of the inserted text, and + 1
                    // skips the padding space: with d = 7, range 4..5 becomes 12..13. An empty
                    // range leaves the whole padded insertion as primary.
                    if (cs < ce)
                        primary = {d + 1 + cs, d + 1 + ce};
                }
                if (edit.hovered && !edit.active)
                    hoveredAdditions.push_back(primary);
                if (edit.active)
                    activeAdditions.push_back(primary);
                builder.insertionPieces(edit);
                d += length + 2;
            }
            e = std::clamp(span.end, 0, n);
        }
        if (e < n)
            builder.plainPieces(text.mid(e), e);
    }

    // Order matters: boundaries are set before gapPositions is read, and markers are set after the
    // gaps are in and before applyMarkers reads their positions.
    out.map.setLockedBoundaries(input.lockedBoundaries);
    std::vector<StyledPiece> pieces = applyGaps(std::move(builder.pieces), out.map.gapPositions());
    out.map.setMarkers(input.markers);
    pieces = applyMarkers(std::move(pieces), out.map);
    out.pieces = applyParagraphSpacing(std::move(pieces), text);
    out.pieceStarts.reserve(out.pieces.size());
    int at = 0;
    for (const StyledPiece &piece : out.pieces) {
        out.pieceStarts.push_back(at);
        at += piece.markerIndex >= 0 ? 1 : int(piece.text.size());
    }

    // Shifts for gaps first and markers second, the order in which the passes inserted them.
    const auto toRendered = [&out](std::vector<TextRange> base) {
        return out.map.shiftRangesForMarkers(out.map.shiftRangesForGaps(std::move(base)));
    };
    out.deletionRanges = toRendered(std::move(deletions));
    out.additionRanges = toRendered(std::move(additions));
    // Bands are joined before shifting, because a gap inserted between two records could move them
    // too far apart to merge.
    out.editBandRanges = toRendered(coalesceEditBands(bands));
    out.hoveredDeletionRanges = toRendered(std::move(hoveredDeletions));
    out.hoveredAdditionRanges = toRendered(std::move(hoveredAdditions));
    out.activeDeletionRanges = toRendered(std::move(activeDeletions));
    out.activeAdditionRanges = toRendered(std::move(activeAdditions));

    if (!input.searchRanges.empty()) {
        out.searchRanges = out.map.rangesToRendered(input.searchRanges);
        if (currentSearchIndex && *currentSearchIndex >= 0 && *currentSearchIndex < int(input.searchRanges.size())) {
            // The given index refers to input.searchRanges, so the match is converted by itself
            // and found by value in the rendered list, without assuming that both lists share an
            // order. Taking [0] relies on one range in giving at least one out. If it is not
            // found, the index is -1; an out-of-range request leaves it unset.
            const TextRange current = out.map.rangesToRendered({input.searchRanges[size_t(*currentSearchIndex)]})[0];
            const auto it = std::find(out.searchRanges.begin(), out.searchRanges.end(), current);
            out.currentSearchIndex = it == out.searchRanges.end() ? -1 : int(it - out.searchRanges.begin());
        }
    }
    return out;
}

} // namespace corvane::ui

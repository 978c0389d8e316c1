/*
 * Builds the viewer's segments from the session's paragraphs, from scratch or by reusing the two
 * results before. convert and apply each fill a new list with a twin per paragraph, which says
 * where in the last result its words came from, and end in keep, which makes the new list m_last
 * and the old one m_spare. A later apply can then write moved places into m_spare's word lists.
 * Reuse rests on Qt's implicit sharing: isDetached tells whether a list is held elsewhere, and
 * std::as_const keeps reads from detaching.
 */
#include "app/state/recording/viewer_segments.h"

#include "app/state/recording/session_speakers.h"
#include "editor_ui/transcript/transcript_diff.h"

namespace corvane {

namespace {

QString fromWire(const engine::WordText &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

ui::TranscriptWord wordFrom(const engine::ApiWordEntry &w)
{
    ui::TranscriptWord word;
    word.text = fromWire(w.text);
    word.stateIndex = w.stateIndex;
    word.startMs = int(w.startMs);
    word.endMs = int(w.endMs);
    word.paragraphStart = w.paragraphStart;
    word.isPendingInsert = w.isPendingInsert;
    word.isPendingDelete = w.isPendingDelete;
    word.hasMusic = w.hasMusic;
    word.unitId = w.unitId;
    word.groupId = w.groupId;
    word.isProcessing = w.isProcessing;
    if (w.topic)
        word.topic = fromWire(*w.topic);
    word.isSilence = w.isSilence;
    word.silenceDurationMs = int(w.silenceDurationMs);
    word.gainDb = double(w.gainDb);
    word.variantGroupId = w.variantGroupId;
    return word;
}

// Whether a text made by fromWire(`utf8`) would equal `text`, mostly
// without making it: ASCII compares unit by unit.
bool sameText(const QString &text, std::string_view utf8)
{
    const size_t units = size_t(text.size());
    if (utf8.size() < units)
        return false; // UTF-8 never takes fewer bytes than UTF-16 takes units
    if (utf8.size() == units) {
        const QChar *u = text.constData();
        size_t i = 0;
        for (; i < units; ++i) {
            const auto byte = static_cast<unsigned char>(utf8[i]);
            // An invalid byte also decodes to one unit, U+FFFD, so a byte of 0x80 or more settles
            // nothing here and the full decoding below decides.
            if (byte >= 0x80)
                break;
            if (u[i].unicode() != byte)
                return false;
        }
        if (i == units)
            return true;
    }
    return text == QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// Whether wordFrom(`w`) would equal `word` in every field but its place:
// the state index and the times, which an edit ahead of the word moves.
bool sameWordElsewhere(const ui::TranscriptWord &word, const engine::ApiWordEntry &w)
{
    // A field added to wordFrom has to be compared here too, or a paragraph would keep words with
    // its old value. Numbers are converted as wordFrom converts them, and the texts come last so
    // they are read only when all else agrees.
    return word.paragraphStart == w.paragraphStart && word.isPendingInsert == w.isPendingInsert && word.isPendingDelete == w.isPendingDelete
           && word.hasMusic == w.hasMusic && word.unitId == w.unitId && word.groupId == w.groupId
           && word.isProcessing == w.isProcessing && word.isSilence == w.isSilence
           && word.silenceDurationMs == int(w.silenceDurationMs) && word.gainDb == double(w.gainDb)
           && word.variantGroupId == w.variantGroupId && word.topic.has_value() == w.topic.has_value()
           && (!w.topic || sameText(*word.topic, w.topic->view())) && sameText(word.text, w.text.view());
}

// Everything of the segment but its words and text.
ui::TranscriptSegment segmentHeader(const EditorSegment &s)
{
    ui::TranscriptSegment segment;
    segment.index = s.index;
    segment.startMs = int(s.startMs);
    segment.endMs = int(s.endMs);
    segment.speakerId = s.speakerId;
    segment.isImported = s.isImported;
    segment.importFilename = s.importFilename;
    segment.isMusicLocked = s.isMusicLocked;
    return segment;
}

ui::TranscriptSegment segmentFrom(const EditorSegment &s)
{
    ui::TranscriptSegment segment = segmentHeader(s);
    segment.words.reserve(qsizetype(s.words.size()));
    for (const auto &w : s.words)
        segment.words.append(wordFrom(w));
    segment.text = ui::TranscriptDiff::textOf(segment.words);
    return segment;
}

// The segment of `s`, taking from `previous` what still holds: all of its
// words when they read the same, their places aside (`tookWords` then says
// so).
ui::TranscriptSegment segmentFrom(const EditorSegment &s, const ui::TranscriptSegment &previous, bool &tookWords)
{
    tookWords = false;
    const QList<ui::TranscriptWord> &before = previous.words;
    if (before.size() != qsizetype(s.words.size()))
        return segmentFrom(s);
    bool samePlaces = true;
    for (qsizetype i = 0; i < before.size(); ++i) {
        const engine::ApiWordEntry &w = s.words[size_t(i)];
        if (!sameWordElsewhere(before[i], w))
            return segmentFrom(s);
        samePlaces = samePlaces && before[i].stateIndex == w.stateIndex && before[i].startMs == int(w.startMs)
                     && before[i].endMs == int(w.endMs);
    }
    ui::TranscriptSegment segment = segmentHeader(s);
    segment.text = previous.text;
    segment.words = before;
    // With every place equal the word list stays shared with `previous`. Otherwise the first
    // non-const access below detaches it, so `previous` keeps its own places, while the words'
    // strings stay shared.
    if (!samePlaces) {
        for (qsizetype i = 0; i < segment.words.size(); ++i) {
            ui::TranscriptWord &word = segment.words[i];
            const engine::ApiWordEntry &w = s.words[size_t(i)];
            word.stateIndex = w.stateIndex;
            word.startMs = int(w.startMs);
            word.endMs = int(w.endMs);
        }
    }
    tookWords = true;
    return segment;
}

} // namespace

QList<ui::TranscriptSegment> transcriptSegmentsFrom(const std::vector<EditorSegment> &segments)
{
    QList<ui::TranscriptSegment> out;
    out.reserve(qsizetype(segments.size()));
    for (const EditorSegment &s : segments)
        out.append(segmentFrom(s));
    return out;
}

QList<ui::TranscriptSegment> ViewerSegmentConverter::convert(const std::vector<EditorSegment> &segments)
{
    // Shift and index describe positions in an earlier m_last, so each run starts without them.
    m_shift = 0;
    m_indexed = false;
    m_byFirstUnit.clear();
    QList<ui::TranscriptSegment> out;
    out.reserve(qsizetype(segments.size()));
    std::vector<Twin> twins;
    twins.reserve(segments.size());
    for (const EditorSegment &s : segments) {
        const ui::TranscriptSegment *previous =
            s.words.empty() ? nullptr : previousStartingWith(s.words.front().unitId, out.size());
        bool tookWords = false;
        out.append(previous ? segmentFrom(s, *previous, tookWords) : segmentFrom(s));
        // The pointer lies inside m_last's array, so the subtraction gives its index; m_last stays
        // unmodified until keep. No move is recorded because the words were compared one by one
        // and may have moved by different amounts.
        twins.push_back({tookWords ? qsizetype(previous - std::as_const(m_last).constData()) : -1, std::nullopt});
    }
    m_byFirstUnit.clear();
    keep(out, std::move(twins));
    return out;
}

std::optional<QList<ui::TranscriptSegment>> ViewerSegmentConverter::apply(const SpeakerSegmentsChange &change)
{
    if (change.isWhole())
        return convert(change.segments);
    const qsizetype later = qsizetype(change.laterFirstUnitIds.size());
    const qsizetype first = change.firstIndex;
    const qsizetype sent = qsizetype(change.segments.size());
    // Say 10 paragraphs were held and paragraph 3 is split: first 3, sent 2, later 6 and count 11
    // agree, and laterFrom is 10 - 6 = 4, so old paragraph 3 is replaced and old 4 becomes new 5.
    if (first < 0 || first + sent + later != change.count || later != qsizetype(change.laterStartsMs.size()))
        return std::nullopt;
    const qsizetype laterFrom = m_last.size() - later; // in the last result
    // The paragraphs kept ahead and those kept behind would overlap; a negative laterFrom ends
    // here too.
    if (laterFrom < first)
        return std::nullopt;
    // These checks run before anything is built, so a refusal leaves every member as it was. They
    // also ensure that each later paragraph has a first word, which the shift below reads.
    for (qsizetype k = 0; k < later; ++k) {
        const QList<ui::TranscriptWord> &words = std::as_const(m_last)[laterFrom + k].words;
        if (words.isEmpty() || words.constFirst().unitId != change.laterFirstUnitIds[size_t(k)])
            return std::nullopt;
    }

    QList<ui::TranscriptSegment> out;
    out.reserve(change.count);
    std::vector<Twin> twins;
    twins.reserve(size_t(change.count));
    // Handed on with the word list shared, so while both results hold it spareSegmentFor declines
    // the twin.
    for (qsizetype i = 0; i < first; ++i) {
        out.append(std::as_const(m_last)[i]);
        twins.push_back({i, std::nullopt});
    }
    // A changed paragraph takes what still holds from the one of the last
    // result that began with the same word, if any did.
    for (const EditorSegment &s : change.segments) {
        qsizetype previous = -1;
        if (!s.words.empty())
            for (qsizetype i = first; i < laterFrom && previous < 0; ++i) {
                const QList<ui::TranscriptWord> &words = std::as_const(m_last)[i].words;
                if (!words.isEmpty() && words.constFirst().unitId == s.words.front().unitId)
                    previous = i;
            }
        bool tookWords = false;
        out.append(previous >= 0 ? segmentFrom(s, std::as_const(m_last)[previous], tookWords) : segmentFrom(s));
        twins.push_back({tookWords ? previous : -1, std::nullopt});
    }
    for (qsizetype k = 0; k < later; ++k) {
        const qsizetype from = laterFrom + k;
        const ui::TranscriptSegment &before = std::as_const(m_last)[from];
        // The first word stands for the whole paragraph: a start going from 5000 to 5400 moves
        // every word by 400 ms.
        const int shift = int(change.laterStartsMs[size_t(k)] - before.words.constFirst().startMs);
        const qint64 indexShift = change.laterIndexShift;
        // `from` is a position in m_last, which keep turns into m_spare, where twins point.
        const Twin made{from, Move{shift, indexShift}};
        ui::TranscriptSegment *spare = shift != 0 || indexShift != 0 ? spareSegmentFor(from) : nullptr;
        if (spare) {
            // A paragraph that reads as this one, held by nothing else: taken
            // whole, its header made the same as this one's (its texts are
            // mostly this one's already) and only its words' places written.
            ui::TranscriptSegment segment = std::move(*spare);
            takeHeader(segment, before);
            segment.index = int(out.size());
            if (const std::optional<Move> &apart = m_twins[size_t(from)].moved) {
                // Its places are this one's less `apart`: moved where they
                // stand by that and this paragraph's shift together.
                segment.startMs = before.startMs + shift;
                segment.endMs = before.endMs + shift;
                // The spare's places are those of `before` less `apart`. After an edit of +400 ms
                // its undo has shift -400, the sum is 0, and with no index shift left either
                // wordsMoved writes nothing.
                wordsMoved(segment.words, {apart->shift + shift, apart->indexShift + indexShift});
            } else {
                placeMoved(segment, before, shift, indexShift);
            }
            out.append(std::move(segment));
            twins.push_back(made);
            continue;
        }
        // The copy shares `before`'s word list; placeMoved detaches it, which copies each word,
        // and without a move it stays shared.
        ui::TranscriptSegment segment = before;
        segment.index = int(out.size());
        if (shift != 0 || indexShift != 0)
            placeMoved(segment, before, shift, indexShift);
        out.append(std::move(segment));
        twins.push_back(made);
    }
    keep(out, std::move(twins));
    return out;
}

// The inner exchange puts `made` in m_last and yields the old one for m_spare, whose old list goes
// to m_retired. The twins index into the new m_spare, so they have to change in the same step, and
// the new serial turns away spares copied from an earlier result.
void ViewerSegmentConverter::keep(const QList<ui::TranscriptSegment> &made, std::vector<Twin> twins)
{
    // What is left of the result before the last one goes once released,
    // not on the way to the frame showing the new result.
    m_retired = std::exchange(m_spare, std::exchange(m_last, made));
    m_twins = std::move(twins);
    ++m_serial;
}

QList<ui::TranscriptSegment> ViewerSegmentConverter::ownedCopy(const QList<ui::TranscriptSegment> &result)
{
    QList<ui::TranscriptSegment> copy;
    copy.reserve(result.size());
    for (const ui::TranscriptSegment &segment : result) {
        ui::TranscriptSegment own = segment; // texts shared; only the places are ever written
        // Building from a range allocates a new array; plain assignment would share the list, and
        // adoptSpare refuses shared lists.
        own.words = QList<ui::TranscriptWord>(segment.words.cbegin(), segment.words.cend());
        copy.append(std::move(own));
    }
    return copy;
}

// Compares counts and list storage but not the words themselves, so the caller must pass an
// ownedCopy of lastResult with the serial read at that time.
bool ViewerSegmentConverter::adoptSpare(quint64 serial, QList<ui::TranscriptSegment> spare)
{
    if (serial != m_serial || spare.size() != m_last.size())
        return false;
    for (qsizetype i = 0; i < spare.size(); ++i) {
        const QList<ui::TranscriptWord> &words = std::as_const(spare)[i].words;
        const QList<ui::TranscriptWord> &last = std::as_const(m_last)[i].words;
        // Equal data pointers mean the list is shared with m_last, and writing into it would copy
        // it after all. Empty lists have nothing to write and pass.
        if (words.size() != last.size() || (!words.isEmpty() && words.constData() == last.constData()))
            return false;
    }
    if (m_retired.isEmpty())
        m_retired = std::move(m_spare); // freed with the rest once released
    m_spare = std::move(spare);
    // Each paragraph's twin is its own copy, its places where they stand.
    for (qsizetype i = 0; i < m_last.size(); ++i)
        m_twins[size_t(i)] = Twin{i, Move{}};
    return true;
}

// The checks go in this order because the non-const m_spare[twin] would detach a shared outer
// list, copying it and thereby making its word lists shared.
ui::TranscriptSegment *ViewerSegmentConverter::spareSegmentFor(qsizetype index)
{
    if (index < 0 || size_t(index) >= m_twins.size() || !m_spare.isDetached())
        return nullptr;
    const qsizetype twin = m_twins[size_t(index)].index;
    if (twin < 0 || twin >= m_spare.size())
        return nullptr;
    ui::TranscriptSegment &segment = m_spare[twin]; // the outer list is held by nothing else: no copy
    // Equal sizes matter because placeMoved walks both lists by the target's length.
    if (!segment.words.isDetached() || segment.words.size() != std::as_const(m_last)[index].words.size())
        return nullptr;
    return &segment;
}

namespace {

// `to` reads as `from` afterwards; a string that is `from`'s own characters
// already is left alone.
void takeString(QString &to, const QString &from)
{
    if (to.constData() != from.constData() || to.size() != from.size())
        to = from;
}

void takeString(std::optional<QString> &to, const std::optional<QString> &from)
{
    if (to && from)
        takeString(*to, *from);
    else if (to.has_value() != from.has_value())
        to = from;
}

} // namespace

void ViewerSegmentConverter::placeMoved(ui::TranscriptSegment &to, const ui::TranscriptSegment &from, int shift,
                                        qint64 indexShift)
{
    to.startMs = from.startMs + shift;
    to.endMs = from.endMs + shift;
    // data() detaches `to` when it still shares `from`'s list, so `from` is read unchanged. `from`
    // needs at least as many words as `to`.
    ui::TranscriptWord *words = to.words.data();
    const ui::TranscriptWord *at = from.words.constData();
    for (qsizetype i = 0, n = to.words.size(); i < n; ++i) {
        words[i].stateIndex = at[i].stateIndex + indexShift;
        words[i].startMs = at[i].startMs + shift;
        words[i].endMs = at[i].endMs + shift;
    }
}

void ViewerSegmentConverter::wordsMoved(QList<ui::TranscriptWord> &words, Move by)
{
    // Leaves before data(), which could detach and copy the list for no change.
    if (by.shift == 0 && by.indexShift == 0)
        return;
    ui::TranscriptWord *at = words.data();
    for (qsizetype i = 0, n = words.size(); i < n; ++i) {
        at[i].stateIndex += by.indexShift;
        at[i].startMs += by.shift;
        at[i].endMs += by.shift;
    }
}

// Has to cover each field segmentHeader sets apart from index and times, or a reused spare would
// show an older value. The text may be taken because both paragraphs' words read the same.
void ViewerSegmentConverter::takeHeader(ui::TranscriptSegment &to, const ui::TranscriptSegment &from)
{
    takeString(to.text, from.text);
    takeString(to.speakerId, from.speakerId);
    to.isImported = from.isImported;
    takeString(to.importFilename, from.importFilename);
    to.isMusicLocked = from.isMusicLocked;
}

void ViewerSegmentConverter::releaseRetired()
{
    m_retired = {};
}

const ui::TranscriptSegment *ViewerSegmentConverter::previousStartingWith(ui::UnitId unitId, qsizetype index)
{
    const auto startsWith = [&](qsizetype i) {
        if (i < 0 || i >= m_last.size())
            return false;
        const QList<ui::TranscriptWord> &words = std::as_const(m_last)[i].words;
        return !words.isEmpty() && words.constFirst().unitId == unitId;
    };
    // After one paragraph was inserted, a later one at index 5 is found at 4 and the shift becomes
    // -1, so index 6 goes straight to 5 without the hash.
    if (startsWith(index + m_shift))
        return &std::as_const(m_last)[index + m_shift];
    // Filled at most once per convert, on the first miss. If two paragraphs begin with the same
    // unit, the later one stays in the hash.
    if (!m_indexed) {
        m_indexed = true;
        m_byFirstUnit.reserve(m_last.size());
        for (qsizetype i = 0; i < m_last.size(); ++i) {
            const QList<ui::TranscriptWord> &words = std::as_const(m_last)[i].words;
            if (!words.isEmpty() && words.constFirst().unitId)
                m_byFirstUnit.insert(*words.constFirst().unitId, i);
        }
    }
    const auto found = m_byFirstUnit.constFind(unitId);
    if (found == m_byFirstUnit.cend())
        return nullptr;
    // Changed only on a hit, so a new paragraph with no counterpart leaves the shift for its
    // successors.
    m_shift = *found - index;
    return &std::as_const(m_last)[*found];
}

} // namespace corvane

#pragma once

// The session's paragraphs as the transcript viewer's segments.

#include "app/app_export.h"
#include "editor_ui/transcript/transcript_models.h"

#include <QHash>
#include <QList>

#include <optional>
#include <vector>

namespace corvane {

struct EditorSegment;
struct SpeakerSegmentsChange;

// The session's paragraphs as the transcript view's segments. A segment's
// text is laid out from its words (computeTranscriptCharOffsets), so every
// word offset indexes into it.
CORVANE_APP_EXPORT QList<ui::TranscriptSegment> transcriptSegmentsFrom(const std::vector<EditorSegment> &segments);

// Makes segments as transcriptSegmentsFrom does, over and over for one
// session, and hands on what it made the last time wherever a paragraph's
// words read the same: after an edit most paragraphs did not change, and
// the paragraphs after the edit differ only in their words' places (state
// indices and times). Such a paragraph keeps its laid-out text and its
// words' texts; one that did not change at all shares its word list with
// the last result. The
// segments are equal, field for field, to what transcriptSegmentsFrom makes.
//
// The result before the last one is kept too: once nothing but the
// converter holds it (the viewer has moved on to the last result), a
// paragraph whose words only moved takes the word list that paragraph had
// then, which reads as its words do now, and only the places are written
// into it, rather than a copy of every word. After two edits in a row that
// is every paragraph after both of them (after an edit and its undo, or
// two edits in one place, every paragraph after that place). Where that
// list's places all lie one amount from the last result's (its paragraph
// was made by moving them), each place is moved where it stands, reading
// no other list, and not at all when the amount comes to nothing (an edit
// undone and made again: the list already holds the places). The price: the
// word lists of that result stay alive with the converter (their words'
// texts are shared with the last result's).
class CORVANE_APP_EXPORT ViewerSegmentConverter {
public:
    QList<ui::TranscriptSegment> convert(const std::vector<EditorSegment> &segments);
    // The segments of the last result changed as `change` says (a change
    // since the read the last result was made from): the paragraphs ahead
    // of the change handed on, the changed ones made as convert makes them,
    // the later ones handed on with their words moved. None, and the last
    // result kept, when the change does not fit the last result: a later
    // paragraph that does not begin with the word the change names, or
    // counts that do not add up.
    std::optional<QList<ui::TranscriptSegment>> apply(const SpeakerSegmentsChange &change);
    // Frees what is left of the result before the last one, which the
    // last convert or apply set aside rather than free on its way.
    void releaseRetired();

    // After a conversion from scratch there is no result before the last
    // one to write the next edit's moved places into, and that edit would
    // copy every word after it. A spare made ahead of it stands in: a copy
    // of the last result whose word lists are its own (`ownedCopy`, which
    // may run on another thread), taken with `adoptSpare` while the result
    // it was made from (`resultSerial` when it was made) is still the last.
    quint64 resultSerial() const { return m_serial; }
    const QList<ui::TranscriptSegment> &lastResult() const { return m_last; }
    static QList<ui::TranscriptSegment> ownedCopy(const QList<ui::TranscriptSegment> &result);
    // False, and nothing kept, when another result came since `serial` or
    // `spare` is not a copy of the last result.
    bool adoptSpare(quint64 serial, QList<ui::TranscriptSegment> spare);

private:
    // How far every word's places of a paragraph lie from those of another
    // whose words read as its own: `shift` ms and `indexShift` units.
    struct Move {
        int shift = 0;
        qint64 indexShift = 0;
    };
    // For a paragraph of the last result: the paragraph of the result
    // before it whose words read as its own, places aside (-1 for none),
    // and, when the paragraph was made by moving each of that one's word
    // places by one amount, that amount.
    struct Twin {
        qsizetype index = -1;
        std::optional<Move> moved;
    };

    // The result before the last one and the lists it leaves.
    void keep(const QList<ui::TranscriptSegment> &made, std::vector<Twin> twins);
    // The paragraph of the result before the last one whose words read as
    // the words of the last result's paragraph `index`, places aside, when
    // nothing else holds it or its word list; none otherwise.
    ui::TranscriptSegment *spareSegmentFor(qsizetype index);
    // `to`'s places (its times and its words' indices and times) are
    // `from`'s moved by `shift` ms and `indexShift` units; `to`'s words read
    // as `from`'s, places aside.
    static void placeMoved(ui::TranscriptSegment &to, const ui::TranscriptSegment &from, int shift, qint64 indexShift);
    // `words`' places each moved by `by`, in place.
    static void wordsMoved(QList<ui::TranscriptWord> &words, Move by);
    // Every field of `from` but its index, times and words, into `to`.
    static void takeHeader(ui::TranscriptSegment &to, const ui::TranscriptSegment &from);

    // The last result's paragraph that begins with `unitId`, looked for at
    // `index` moved by the shift of the last paragraph found; none when the
    // last result has no such paragraph.
    const ui::TranscriptSegment *previousStartingWith(ui::UnitId unitId, qsizetype index);

    QList<ui::TranscriptSegment> m_last;
    // For each paragraph of m_last, its twin in m_spare.
    std::vector<Twin> m_twins;
    QList<ui::TranscriptSegment> m_spare;   // the result before m_last
    QList<ui::TranscriptSegment> m_retired; // what m_spare left, until released
    quint64 m_serial = 0;                   // results made so far
    qsizetype m_shift = 0;
    bool m_indexed = false;
    QHash<ui::UnitId, qsizetype> m_byFirstUnit; // built only when the shift misses
};

} // namespace corvane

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

private:
    // The last result's paragraph that begins with `unitId`, looked for at
    // `index` moved by the shift of the last paragraph found; none when the
    // last result has no such paragraph.
    const ui::TranscriptSegment *previousStartingWith(ui::UnitId unitId, qsizetype index);

    QList<ui::TranscriptSegment> m_last;
    qsizetype m_shift = 0;
    bool m_indexed = false;
    QHash<ui::UnitId, qsizetype> m_byFirstUnit; // built only when the shift misses
};

} // namespace corvane

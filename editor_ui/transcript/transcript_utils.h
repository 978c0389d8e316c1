#pragma once

#include "editor_ui/selection/text_edit.h"
#include "editor_ui/selection/text_range.h"
#include "editor_ui/transcript/transcript_models.h"

#include <QDateTime>
#include <QMap>
#include <QList>
#include <QString>

#include <optional>

namespace corvane::ui {

// Pure helpers over the transcript models: the pending-edit records the
// paragraphs draw, character ranges to words and state indices, and the
// paragraph at a time or holding a state index.
class TranscriptUtils {
public:
    // One record per run of adjacent pending words of one group with the same
    // flags, paragraph by paragraph; a correction's inserted run is narrowed
    // to the words that really changed. `now` stamps every record.
    static QList<TextEdit> buildTextEditsFromSegments(const QList<TranscriptSegment> &segments,
                                                      const QMap<UnitId, QString> &editTagTooltips,
                                                      const QMap<GroupId, EditorPreviewState> &previewStates,
                                                      const QDateTime &now = QDateTime::currentDateTime());

    // The characters of `insertedText` that differ from `deletedText`, word
    // by word ignoring case and edge punctuation; none when the two share no
    // leading or trailing word, or the insertion only drops words.
    static std::optional<TextRange> correctedWordRange(const QString &insertedText, const QString &deletedText);

    // Positions (ascending) of the words that `range` overlaps.
    static QList<int> textRangeToWordIndices(const QList<TranscriptWord> &words, TextRange range);

    // The non-negative state indices of the words at `wordIndices`, in that
    // order; positions outside the paragraph are left out.
    static QList<qint64> getStateIndicesForWordIndices(const TranscriptSegment &segment,
                                                       const QList<int> &wordIndices);

    // The paragraph playing at `seconds`: the one spanning it, else the last
    // one ending at or before it (0 before the first); none for no paragraphs.
    static std::optional<int> getSegmentIndexAtPosition(const QList<TranscriptSegment> &segments, double seconds);

    static std::optional<int> getSegmentIndexForStateIndex(qint64 stateIndex,
                                                           const QList<TranscriptSegment> &segments);

    // Every occurrence (overlapping ones included) of the trimmed `query` in
    // `text`, ignoring case. Both are folded with the length-keeping fold, so
    // the ranges are offsets into `text` itself. A blank query finds nothing.
    static QList<TextRange> searchRanges(const QString &text, const QString &query);
};

} // namespace corvane::ui

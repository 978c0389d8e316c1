#pragma once

// Pure reads of the loaded paragraphs that the transcript's commands share:
// state ranges of selections and the music-run gate.

#include "editor_ui/selection/multi_segment_selection_controller.h"
#include "editor_ui/selection/text_range.h"
#include "editor_ui/transcript/transcript_models.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace corvane::ui {

struct CorrectAllScanResult;

// The smallest and the largest engine state index of a selection.
struct StateRange {
    qint64 first = 0;
    qint64 last = 0;
    bool operator==(const StateRange &) const = default;
};

// A word by paragraph index and word index within the paragraph.
struct WordPosition {
    int segment = 0;
    int word = 0;
    auto operator<=>(const WordPosition &) const = default;
};

// Pure reads of the loaded paragraphs that the viewer's commands share.
namespace TranscriptSelectionMath {
// The state range of a selection; words with a negative state index add nothing.
std::optional<StateRange> stateRangeForSelections(const QList<TranscriptSegment> &segments,
                                                  const SelectionMap &selections);
// The first and the last addressable word of one range, in word order.
std::optional<StateRange> stateRangeForSegmentRange(const QList<TranscriptSegment> &segments, int segmentIndex,
                                                    TextRange range);
// Runs of music words in display order, across paragraphs; words pending
// deletion neither extend nor end a run.
std::vector<std::vector<WordPosition>> musicGroups(const QList<TranscriptSegment> &segments);
// True when a selection takes some but not all whole words of a music run.
bool violatesMusicBoundary(const QList<TranscriptSegment> &segments, const SelectionMap &selections);
// "N occurrence(s) could not be corrected because ...".
QString skippedMessage(const CorrectAllScanResult &scan);
bool isCancelledEngineError(const QString &error);
bool isOfflineEngineError(const QString &error);
} // namespace TranscriptSelectionMath

} // namespace corvane::ui

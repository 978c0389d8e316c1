#pragma once

#include "editor_ui/transcript/transcript_models.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace corvane::ui {

// How to put back what one change group of "View changes" took away: the
// original units, the state index before which they go, and the current
// words (first and last state index) they replace, if any.
struct TranscriptRestoreTarget {
    QList<UnitId> units; // empty for an addition
    qint64 insertAt = 0;
    std::optional<std::pair<qint64, qint64>> replaceRange;
    bool operator==(const TranscriptRestoreTarget &) const = default;
};

struct TranscriptDiffResult {
    QList<TranscriptSegment> segments;
    // By group id, in the order the groups were drawn.
    std::vector<std::pair<GroupId, TranscriptRestoreTarget>> restoreTargets;

    const TranscriptRestoreTarget *restoreTarget(GroupId groupId) const;
};

// The group id of the n-th change group (from 0) that a diff draws: -1, -2,
// ... as a signed value; engine group ids are never negative.
constexpr GroupId diffGroupId(int n) { return GroupId(-qint64(n) - 1); }
constexpr bool isDiffGroupId(GroupId id) { return qint64(id) < 0; }

// Compares the current transcript with its untouched original.
class TranscriptDiff {
public:
    // The current paragraphs with every new word marked as a pending
    // insertion and every gone original word put back as a pending deletion,
    // each change with its own group and restore target. Without an original,
    // or without a difference, the current paragraphs as they are.
    static TranscriptDiffResult build(const QList<TranscriptSegment> &current,
                                      const QList<TranscriptSegment> &original);

    // The original units that the current words with state indices in
    // [first, last] go back to; none without an original, when no current
    // word lies in the range, or when the range cuts through an edited phrase.
    static std::optional<QList<UnitId>> originalUnitsForSelection(const QList<TranscriptSegment> &current,
                                                                  const QList<TranscriptSegment> &original,
                                                                  qint64 first, qint64 last);

    // A paragraph's text: the words joined by one space, by "\n\n" before a
    // word that opens a paragraph block.
    static QString textOf(const QList<TranscriptWord> &words);
};

} // namespace corvane::ui

/*
 * Builds the next snapshot from the current one plus a set of changes, and filters the breath list
 * for display.
 */
#include "app/state/recording/transcript_edit_state.h"

namespace corvane {

TranscriptEditState TranscriptEditState::copyWith(const TranscriptEditChanges &changes) const
{
    TranscriptEditState next = *this;
    CORVANE_STATE_APPLY(CORVANE_TES_FIELDS)
    return next;
}

QList<BreathOccurrence> TranscriptEditState::visibleBreaths() const
{
    if (showAllBreaths)
        return breaths;
    QList<BreathOccurrence> out;
    // Exact, case-sensitive match; order is kept.
    for (const auto &b : breaths)
        if (b.classification == QLatin1String("likely"))
            out.push_back(b);
    return out;
}

} // namespace corvane

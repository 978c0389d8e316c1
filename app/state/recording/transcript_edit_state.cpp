#include "app/state/recording/transcript_edit_state.h"

namespace corvane {

TranscriptEditState TranscriptEditState::copyWith(const TranscriptEditChanges &c) const
{
    TranscriptEditState next = *this;
#define CORVANE_TES_V(T, n, init)                                                                                 \
    if (c.n)                                                                                                      \
        next.n = *c.n;
#define CORVANE_TES_N(T, n, flag)                                                                                 \
    if (c.flag)                                                                                                   \
        next.n.reset();                                                                                           \
    else if (c.n)                                                                                                 \
        next.n = c.n;
#define CORVANE_TES_K(T, n)                                                                                       \
    if (c.n)                                                                                                      \
        next.n = c.n;
#define CORVANE_TES_F(T, n)                                                                                       \
    if (c.n)                                                                                                      \
        next.n = *c.n;
#define CORVANE_TES_X(T, n, init)
#define CORVANE_TES_E(T, n) next.n = c.n;
    CORVANE_TES_FIELDS(CORVANE_TES_V, CORVANE_TES_N, CORVANE_TES_K, CORVANE_TES_F, CORVANE_TES_X, CORVANE_TES_E)
#undef CORVANE_TES_V
#undef CORVANE_TES_N
#undef CORVANE_TES_K
#undef CORVANE_TES_F
#undef CORVANE_TES_X
#undef CORVANE_TES_E
    return next;
}

QList<BreathOccurrence> TranscriptEditState::visibleBreaths() const
{
    if (showAllBreaths)
        return breaths;
    QList<BreathOccurrence> out;
    for (const auto &b : breaths)
        if (b.classification == QLatin1String("likely"))
            out.push_back(b);
    return out;
}

} // namespace corvane

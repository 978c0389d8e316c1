/*
 * Converts engine breaths and carries a selection over from one breath list to the next. A breath
 * with an id is first looked for through its unit; otherwise, or if that settles nothing, the
 * closest matching candidate on the timeline wins.
 */
#include "app/state/recording/breath_selection.h"

#include <cmath>

namespace corvane {

BreathOccurrence breathFromEngine(const engine::ApiBreathOccurrence &breath)
{
    return {breath, QString::fromStdString(breath.text14)};
}

std::optional<BreathOccurrence> reconcileSelectedBreath(const std::optional<BreathOccurrence> &selected,
                                                        const QList<BreathOccurrence> &currentBreaths,
                                                        const QList<BreathOccurrence> &newBreaths,
                                                        bool showAllBreaths)
{
    if (!selected)
        return std::nullopt;
    const auto &s = selected->breath;
    const bool hasId = !s.breathId.empty();
    const auto shown = [&](const BreathOccurrence &b) {
        return showAllBreaths || b.classification == QLatin1String("likely");
    };
    if (hasId) {
        // a holds the old breaths of the selected unit, b the new breaths with the selected id,
        // and c those of b still in that unit.
        QList<BreathOccurrence> a, b, c;
        for (const auto &x : currentBreaths)
            if (x.breath.unitId == s.unitId)
                a << x;
        for (const auto &x : newBreaths)
            if (x.breath.breathId == s.breathId) {
                b << x;
                if (x.breath.unitId == s.unitId)
                    c << x;
            }
        int aWithId = 0;
        for (const auto &x : a)
            if (x.breath.breathId == s.breathId)
                ++aWithId;
        // The unit held only the selected breath and still has exactly one with its id, so the
        // match is certain even if its position moved. If the filter hides it, the selection ends.
        if (c.size() == 1 && a.size() == 1 && aWithId == 1)
            return shown(c.front()) ? std::optional<BreathOccurrence>(c.front()) : std::nullopt;
        // With two old breaths in the unit and one new breath carrying the id, the selection is
        // dropped.
        if (b.size() < a.size())
            return std::nullopt;
    }
    std::optional<BreathOccurrence> best;
    double bestDistance = 0;
    for (const auto &candidate : newBreaths) {
        if (!shown(candidate))
            continue;
        const auto &x = candidate.breath;
        // Without an id, equal text8, start and end identify the breath.
        const bool same = hasId ? x.breathId == s.breathId
                                : (x.text8 == s.text8 && x.start == s.start && x.end == s.end);
        if (!same)
            continue;
        if (x.stateIndex == s.stateIndex && x.unitId == s.unitId)
            return candidate;
        const double distance = std::abs(x.timelineStart - s.timelineStart);
        // A breath with the same id under another stateIndex counts only if its timelineStart is
        // practically unchanged.
        if (hasId && x.stateIndex != s.stateIndex && distance > 1.0 / 48000.0)
            continue;
        // The strict comparison keeps the earlier candidate on a tie.
        if (!best || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace corvane

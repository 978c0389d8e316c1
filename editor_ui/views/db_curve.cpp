/*
 * Converts between decibels and fader travel by straight-line interpolation over an ordered anchor
 * list, clamping out-of-range input to the ends in both directions. The flat stretch at 0 dB makes
 * a round trip lossy there: position 0.70 gives 0 dB, which comes back as 0.74.
 */
#include "editor_ui/views/db_curve.h"

#include <cmath>

namespace corvane::ui {

const DbCurve &DbCurve::standard()
{
    static const DbCurve curve({{-60.0, 0.0},
                                {-48.0, 0.1},
                                {-24.0, 0.2},
                                {-18.0, 0.3},
                                {-12.0, 0.4},
                                {-6.0, 0.5},
                                {-3.0, 0.6},
                                {0.0, 0.66},
                                {0.0, 0.74},
                                {1.5, 0.8},
                                {3.0, 0.9},
                                {6.0, 1.0}});
    return curve;
}

double DbCurve::toDb(double position) const
{
    if (m_anchors.empty())
        return 0;
    const AnchorPoint &first = m_anchors.front();
    const AnchorPoint &last = m_anchors.back();
    if (std::isnan(position) || position <= first.position)
        return first.db;
    if (position >= last.position)
        return last.db;
    for (size_t i = 0; i + 1 < m_anchors.size(); ++i) {
        const AnchorPoint &lo = m_anchors[i];
        const AnchorPoint &hi = m_anchors[i + 1];
        if (position >= lo.position && position < hi.position) {
            if (hi.position == lo.position)
                return lo.db;
            // With the standard curve, 0.45 lies halfway between the anchors at 0.4 and 0.5, so it
            // gives -12 + 6 * 0.5 = -9 dB.
            return lo.db + (hi.db - lo.db) * (position - lo.position) / (hi.position - lo.position);
        }
    }
    return last.db;
}

double DbCurve::toNormalised(double db) const
{
    if (m_anchors.empty())
        return 0;
    if (std::isnan(db) || db <= m_anchors.front().db)
        return 0;
    for (size_t i = 0; i + 1 < m_anchors.size(); ++i) {
        const AnchorPoint &lo = m_anchors[i];
        const AnchorPoint &hi = m_anchors[i + 1];
        // The upper bound is exclusive, so 0 dB skips both the -3..0 pair and the 0..0 pair and
        // matches 0..1.5, whose lower end is 0.74.
        if (lo.db <= db && db < hi.db) {
            if (hi.db == lo.db)
                return lo.position;
            return lo.position + (hi.position - lo.position) * (db - lo.db) / (hi.db - lo.db);
        }
    }
    return 1;
}

} // namespace corvane::ui

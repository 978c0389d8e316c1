#pragma once

#include <vector>

namespace corvane::ui {

// One point of a level curve: a gain and the fader position that shows it.
struct AnchorPoint {
    double db = 0;
    double position = 0;
    bool operator==(const AnchorPoint &) const = default;
};

// Piecewise-linear mapping between a gain in decibels and a fader position
// 0..1. Anchors are ordered by position; two anchors of one gain make a flat
// stretch in which every position means that gain.
class DbCurve {
public:
    explicit DbCurve(std::vector<AnchorPoint> anchors) : m_anchors(std::move(anchors)) {}

    // The curve of every level control: -60..0 dB over the lowest 0.66 of the
    // travel, unity gain from 0.66 to 0.74, then 0..+6 dB.
    static const DbCurve &standard();

    const std::vector<AnchorPoint> &anchors() const { return m_anchors; }

    // Fader position to gain; NaN and positions at or below the bottom give
    // the lowest gain.
    double toDb(double position) const;
    // Gain to fader position; a flat stretch maps to its top end.
    double toNormalised(double db) const;

    bool operator==(const DbCurve &) const = default;

private:
    std::vector<AnchorPoint> m_anchors;
};

} // namespace corvane::ui

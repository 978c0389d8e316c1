/*
 * Maps macro amounts, clamped to 0..1 by _c, to plug-in parameters through fixed linear formulas,
 * and compares amounts for a change or a preset.
 */
#include "app/state/recording/vantel_macro_map.h"

#include <algorithm>
#include <cmath>

namespace corvane {

QMap<int, double> ClampelParamsMap::toIndexMap() const
{
    return {{0, p0}, {1, p1}, {2, p2}, {3, p3}, {4, p4}};
}

double _c(double x)
{
    // Tested first because std::clamp hands NaN back: both of its comparisons are false.
    if (std::isnan(x))
        return 0.0;
    return std::clamp(x, 0.0, 1.0);
}

ClampelParamsMap clampelFrom(double amount)
{
    const double x = _c(amount);
    // An amount of 0.5 gives 0.7, 0.5, 0.3, 0.65 and 0.5.
    return {_c(1.0 - 0.6 * x), _c(0.6 * x + 0.2), _c(0.4 - 0.2 * x), _c(0.3 * x + 0.5), x};
}

ExciterParams exciterFrom(double amount) { return {0.6, _c(amount)}; }

DeepFloorParams deepFloorFrom(double amount) { return {_c(amount), 0.5}; }

double deepFloorAmountFrom(double a, double b) { return _c((a + b) / 2.0); }

std::optional<double> normalizedAmountOrNull(double current, double requested)
{
    const double n = _c(requested);
    // A current of 1.0 and a request of 1.7 give none.
    if (n == current)
        return std::nullopt;
    return n;
}

bool vantelMacrosAtPreset(double deepFloor, double clampel, double exciter)
{
    return std::fabs(deepFloor - 0.6) < 0.005 && std::fabs(exciter - 0.55) < 0.005 && std::fabs(clampel - 0.5) < 0.005;
}

} // namespace corvane

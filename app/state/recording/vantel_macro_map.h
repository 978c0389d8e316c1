#pragma once

// The Vantel panel's macro amounts (0..1) mapped to the parameters of the two
// plug-in hosts: host 0 is the Vantel chain (exciter, Deep Floor), host 1 the
// Clampel dynamics stage.

#include "app/app_export.h"

#include <QMap>

#include <optional>

namespace corvane {

// Host 1 parameters 0 to 4.
struct CORVANE_APP_EXPORT ClampelParamsMap {
    double p0 = 0, p1 = 0, p2 = 0, p3 = 0, p4 = 0;
    // Parameter index to value, in index order.
    QMap<int, double> toIndexMap() const;
    bool operator==(const ClampelParamsMap &) const = default;
};

// Host 0 parameters 0 and 1.
struct ExciterParams {
    double drive = 0.6;
    double amount = 0;
    bool operator==(const ExciterParams &) const = default;
};

// Host 0 parameters 2 and 3.
struct DeepFloorParams {
    double amount = 0;
    double tone = 0.5;
    bool operator==(const DeepFloorParams &) const = default;
};

// 0 when x is not a number, else x clamped to 0..1.
CORVANE_APP_EXPORT double _c(double x);
CORVANE_APP_EXPORT ClampelParamsMap clampelFrom(double x);
CORVANE_APP_EXPORT ExciterParams exciterFrom(double x);
CORVANE_APP_EXPORT DeepFloorParams deepFloorFrom(double x);
CORVANE_APP_EXPORT double deepFloorAmountFrom(double a, double b);
// The clamped request when it differs from the current amount, else none.
CORVANE_APP_EXPORT std::optional<double> normalizedAmountOrNull(double current, double requested);
// Whether the three amounts are those auto-enhance sets (each within 0.005).
CORVANE_APP_EXPORT bool vantelMacrosAtPreset(double deepFloor, double clampel, double exciter);

} // namespace corvane

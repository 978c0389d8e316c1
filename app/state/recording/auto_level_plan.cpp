/*
 * Reduces the engine's auto level report to the speaker gains that really change. Both maps
 * receive the same keys, so every new gain has the one it replaces.
 */
#include "app/state/recording/auto_level_plan.h"

#include <cmath>

namespace corvane {

AutoLevelPlan planAutoLevel(const engine::ApiAutoLevelReport &report)
{
    AutoLevelPlan plan;
    for (const auto &s : report.suggestions) {
        // Going from -3.0 to -3.004 dB is a change of 0.004 and is dropped.
        if (s.skipReason || std::fabs(s.suggestedGainDb - s.currentGainDb) < 0.005)
            continue;
        const QString speaker = QString::fromStdString(s.speakerId);
        plan.targets.insert(speaker, s.suggestedGainDb);
        plan.previous.insert(speaker, s.currentGainDb);
    }
    return plan;
}

} // namespace corvane

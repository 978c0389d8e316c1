#pragma once

#include "app/app_export.h"
#include "app/state/recording/transcript_edit_state.h"
#include "engine_abi/records.h"

namespace corvane {

// The speaker gains auto level sets, and those they replace.
struct AutoLevelPlan {
    SpeakerGainMap targets;
    SpeakerGainMap previous;
    bool operator==(const AutoLevelPlan &) const = default;
};

// Every suggestion without a skip reason whose gain differs from the current
// one by 0.005 dB or more.
CORVANE_APP_EXPORT AutoLevelPlan planAutoLevel(const engine::ApiAutoLevelReport &report);

} // namespace corvane

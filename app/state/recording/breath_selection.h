#pragma once

#include "app/app_export.h"
#include "app/state/recording/transcript_edit_types.h"

#include <QList>

#include <optional>

namespace corvane {

// The selected breath found again in a new breath list, or none when it is
// gone (or no longer shown).
CORVANE_APP_EXPORT std::optional<BreathOccurrence> reconcileSelectedBreath(
    const std::optional<BreathOccurrence> &selected, const QList<BreathOccurrence> &currentBreaths,
    const QList<BreathOccurrence> &newBreaths, bool showAllBreaths);

CORVANE_APP_EXPORT BreathOccurrence breathFromEngine(const engine::ApiBreathOccurrence &breath);

} // namespace corvane

#pragma once

#include "app/app_export.h"
#include "app/state/recording/transcript_edit_state.h"
#include "engine_abi/records.h"

#include <QList>
#include <QString>

#include <vector>

namespace corvane {

// One replacement of a revert: the units from state index `start` to `end`
// (inclusive) become `unitIds`, one per index.
struct CORVANE_APP_EXPORT UnitRunReplacement {
    int start = 0;
    int end = 0;
    QList<quint64> unitIds;
    QString toString() const;
    bool operator==(const UnitRunReplacement &) const = default;
};

// How corrected words go back to their originals: within each run of states
// without a pending edit, one replacement from the first to the last corrected
// word, in ascending order of start.
CORVANE_APP_EXPORT QList<UnitRunReplacement> planWordVolumeRevert(const std::vector<engine::ApiUnitState> &states,
                                                                  const WordVolumeOriginals &originals);

} // namespace corvane

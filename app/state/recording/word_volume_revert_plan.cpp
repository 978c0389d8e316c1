/*
 * Plans how volume-corrected words return to their original units, scanning the states once and
 * producing at most one replacement for each run of states without an edit.
 */
#include "app/state/recording/word_volume_revert_plan.h"

#include <QStringList>

namespace corvane {

QString UnitRunReplacement::toString() const
{
    QStringList ids;
    for (quint64 id : unitIds)
        ids << QString::number(id);
    return QStringLiteral("UnitRunReplacement(") + QString::number(start) + QStringLiteral("..") + QString::number(end)
           + QStringLiteral(", [") + ids.join(QStringLiteral(", ")) + QStringLiteral("])");
}

QList<UnitRunReplacement> planWordVolumeRevert(const std::vector<engine::ApiUnitState> &states,
                                               const WordVolumeOriginals &originals)
{
    QList<UnitRunReplacement> plan;
    if (originals.isEmpty())
        return plan;
    const int count = int(states.size());
    int i = 0;
    while (i < count) {
        // A state with an edit separates runs, so no replacement reaches across it.
        if (states[size_t(i)].edit) {
            ++i;
            continue;
        }
        int runEnd = i;
        while (runEnd + 1 < count && !states[size_t(runEnd + 1)].edit)
            ++runEnd;
        int first = -1, last = -1;
        for (int k = i; k <= runEnd; ++k)
            if (originals.contains(states[size_t(k)].unitId)) {
                if (first < 0)
                    first = k;
                last = k;
            }
        if (first >= 0) {
            // For unit ids 10, 11, 12, 13 with originals 11 to 1 and 13 to 3, this gives start 1,
            // end 3 and ids 1, 12, 3.
            UnitRunReplacement entry{first, last, {}};
            for (int k = first; k <= last; ++k) {
                const quint64 id = states[size_t(k)].unitId;
                // An uncorrected word between two corrected ones falls back to its own id, keeping
                // one id per index.
                entry.unitIds << originals.value(id, id);
            }
            plan << entry;
        }
        i = runEnd + 1;
    }
    return plan;
}

} // namespace corvane

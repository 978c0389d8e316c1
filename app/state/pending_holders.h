#pragma once

// Stand-ins for the detail pane's records until the real records are wired
// into it.

#include "app/app_export.h"
#include "app/state/detail_pane_cubit.h"

#include <QObject>
#include <QString>

namespace corvane::pending {

// A record that only has an id, for the detail pane until the real records exist.
struct RecordRef {
    QString id;
};

} // namespace corvane::pending

namespace corvane {
using DetailPaneCubit = BasicDetailPaneCubit<pending::RecordRef, pending::RecordRef>;
}

#pragma once

#include "app/services/preferences/path_reachability.h"
#include "app/services/preferences/preferences_store.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace corvane {

// The path stored under `key` when it is set and reachable now. A failed read
// is logged as `readFailure` and gives nothing. Never throws.
QCoro::Task<std::optional<QString>> reachableStoredPath(PreferencesStore &store, PathReachability &reachability,
                                                        QString key, QString readFailure);

} // namespace corvane

#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QString>

namespace corvane {

// Moves the folder aside to a hidden "<parent>/.discarded-<uuid>" at once and
// deletes it in the background. When it cannot be moved it is deleted in
// place. Nothing is thrown; failures are logged.
CORVANE_APP_EXPORT QCoro::Task<void> discardDirectory(const QString &directory);

// Deletes every ".discarded-" folder directly inside `parent`, one at a time.
CORVANE_APP_EXPORT QCoro::Task<void> sweepDiscarded(const QString &parent);

} // namespace corvane

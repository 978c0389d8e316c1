#pragma once

#include "app/app_export.h"
#include "app/migrations/migration_runner.h"

#include <QCoroTask>

namespace corvane {

namespace sync {
class SyncDatabase;
}

// The seven migrations of the local database, in order.
CORVANE_APP_EXPORT SqliteMigrations buildMigrations();

// Runs every pending migration in one write transaction.
CORVANE_APP_EXPORT QCoro::Task<void> migrate(sync::SyncDatabase &database);

} // namespace corvane

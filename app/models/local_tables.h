#pragma once

#include "app/app_export.h"
#include "platform/sync/schema.h"

namespace corvane {

// The declared tables of the local database, in declaration order.
CORVANE_APP_EXPORT const sync::Schema &localTables();

} // namespace corvane

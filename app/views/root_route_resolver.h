#pragma once

#include "app/app_export.h"
#include "app/state/sync_session.h"

namespace corvane {

enum class RootRoute { loading, login, loggedInRoot };

// Which start-up screen a sync state calls for (a database newer than this
// build stays on the loading screen, which then shows why): loading while the session has
// not finished starting, then the sign-in page or the signed-in root.
CORVANE_APP_EXPORT RootRoute resolveRootRoute(const SyncSessionSnapshot &state);

} // namespace corvane

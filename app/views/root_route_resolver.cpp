/*
 * Maps a session snapshot to a route; loading is tested first, so it wins even when a user is
 * logged in.
 */
#include "app/views/root_route_resolver.h"

namespace corvane {

RootRoute resolveRootRoute(const SyncSessionSnapshot &state)
{
    if (state.status == PowerSyncStatus::initial || state.status == PowerSyncStatus::initializing
        || state.databaseTooNew)
        return RootRoute::loading;
    return state.isLoggedIn ? RootRoute::loggedInRoot : RootRoute::login;
}

} // namespace corvane

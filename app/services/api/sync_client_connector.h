#pragma once

#include "app/app_export.h"
#include "app/services/api/django_connector.h"
#include "platform/sync/sync_types.h"

#include <memory>

namespace corvane {

// Plugs an upload connector into the sync client.
CORVANE_APP_EXPORT std::shared_ptr<sync::SyncBackendConnector> toSyncBackendConnector(
    std::shared_ptr<UploadConnector> connector);

} // namespace corvane

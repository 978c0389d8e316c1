#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// What the storage-root reset needs of the key-value preferences store. Each
// operation may throw; clear and setString answer false when the store
// refuses.
class ResetPreferencesStore {
public:
    virtual ~ResetPreferencesStore() = default;
    virtual std::optional<QString> getString(const QString &key) = 0;
    virtual bool clear() = 0;
    virtual bool setString(const QString &key, const QString &value) = 0;
};

using OpenResetPreferences = std::function<std::shared_ptr<ResetPreferencesStore>()>;

// First-run reset of an install that predates the application-support storage
// root: deletes the database files, clears every preference and stamps
// `storage_root` = "app-support". A database that still holds unsent changes
// (or cannot be checked) is moved aside instead of deleted. Never throws.
CORVANE_APP_EXPORT QCoro::Task<void> resetLegacyRootInstallState(OpenResetPreferences openPreferences);

// Whether the database file may hold changes that never reached the server:
// true when ps_crud has entries, or when the file cannot be read to tell.
CORVANE_APP_EXPORT bool databaseHasUnsentChanges(const QString &databaseFile);

} // namespace corvane

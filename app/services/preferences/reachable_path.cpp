/*
 * Gives back a stored path after three checks in order, read, non-empty and reachable, and turns a
 * failure of the read into a log line and no value.
 */
#include "app/services/preferences/reachable_path.h"

#include "app/services/preferences/preference_log.h"

namespace corvane {

// The strings are taken by value so that the coroutine frame owns them across the await; the store
// and reachability objects must outlive the task.
QCoro::Task<std::optional<QString>> reachableStoredPath(PreferencesStore &store, PathReachability &reachability,
                                                        QString key, QString readFailure)
{
    std::optional<QString> stored;
    try {
        stored = store.getString(key);
    } catch (const std::exception &e) {
        logPreferenceWarning(readFailure, QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
    if (!stored || stored->isEmpty())
        co_return std::nullopt;
    if (!co_await reachability.isReachable(*stored))
        co_return std::nullopt;
    co_return stored;
}

} // namespace corvane

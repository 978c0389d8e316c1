#pragma once

#include "app/app_export.h"
#include "app/services/preferences/path_reachability.h"
#include "app/services/preferences/preferences_store.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace corvane {

// For a podcast imported from a video file, the path of that video. Never
// throws.
class CORVANE_APP_EXPORT VideoSourceStore {
public:
    explicit VideoSourceStore(PreferencesStore &store = defaultPreferencesStore(),
                              PathReachability &reachability = PathReachability::shared())
        : m_store(store), m_reachability(reachability)
    {
    }

    void save(const QString &recordingId, const QString &videoPath);
    void clear(const QString &recordingId);
    // The stored path when the file is reachable now.
    QCoro::Task<std::optional<QString>> resolve(QString recordingId);

private:
    PreferencesStore &m_store;
    PathReachability &m_reachability;
};

} // namespace corvane

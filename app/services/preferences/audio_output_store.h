#pragma once

#include "app/app_export.h"
#include "app/services/preferences/preferences_store.h"

#include <QMap>
#include <QString>

#include <optional>

namespace corvane {

// The playback device choices: the pinned device, the follow-system switch
// and one output level (percent) per device. Never throws: failures are
// logged as warnings and answered with the default.
class CORVANE_APP_EXPORT AudioOutputStore {
public:
    explicit AudioOutputStore(PreferencesStore &store = defaultPreferencesStore()) : m_store(store) {}

    // The pinned device; none when missing or empty.
    std::optional<QString> loadDevice();
    void saveDevice(const QString &deviceName);
    // Missing gives true.
    bool loadFollowSystem();
    void saveFollowSystem(bool follow);
    // Every stored level within 0..100, by device name.
    QMap<QString, double> loadLevels();
    // Stores the level clamped to 0..100.
    void saveLevel(const QString &deviceName, double level);

private:
    PreferencesStore &m_store;
};

} // namespace corvane

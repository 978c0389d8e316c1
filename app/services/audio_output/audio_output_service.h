#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace corvane {

// One output device as the engine lists it; the name is also its identity.
struct CORVANE_APP_EXPORT AudioOutputDevice {
    QString name;
    bool systemDefault = false;

    bool operator==(const AudioOutputDevice &) const = default;
};

// One reading of the engine's output state.
struct AudioOutputStatus {
    QList<AudioOutputDevice> devices;
    std::optional<QString> activeDevice;
    std::optional<QString> systemDefault;
    bool followSystem = true;
    std::optional<QString> preferredDevice;
    bool preferredDeviceAvailable = true;
    bool available = false;
    double level = 100.0;

    bool operator==(const AudioOutputStatus &) const = default;
};

// Reaches the engine's audio output operations. Stateless; every call first
// waits until the engine library is loaded and bound (VeskEditorRuntime).
// Engine failures (the library cannot be loaded, the engine crashed in the
// operation) reach the caller as exceptions.
class CORVANE_APP_EXPORT AudioOutputService {
public:
    virtual ~AudioOutputService();

    virtual QCoro::Task<AudioOutputStatus> status() const;
    virtual QCoro::Task<void> setDevice(QString deviceName) const;
    virtual QCoro::Task<void> setFollowSystem(bool follow) const;
    virtual QCoro::Task<void> setLevel(QString deviceName, double levelPercent) const;
    // One entry per device, in the map's order.
    virtual QCoro::Task<void> setLevels(QMap<QString, double> levelsPercent) const;
};

} // namespace corvane

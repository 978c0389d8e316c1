#pragma once

#include "app/app_export.h"
#include "app/services/audio_output/audio_output_service.h"
#include "app/services/preferences/audio_output_store.h"
#include "app/state/cubit.h"
#include "app/state/observables.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

enum class AudioSettingsStatus { initial, loading, ready, unavailable };

struct CORVANE_APP_EXPORT AudioSettingsState {
    // Yields the new value of an optional text field, so that it can be cleared.
    using TextValue = std::function<std::optional<QString>()>;

    AudioSettingsStatus status = AudioSettingsStatus::initial;
    QList<AudioOutputDevice> devices;
    std::optional<QString> activeDevice;
    std::optional<QString> systemDefault;
    bool followSystem = true;
    std::optional<QString> preferredDevice;
    bool preferredDeviceAvailable = true;
    double levelPercent = 100.0;

    AudioSettingsState copyWith(std::optional<AudioSettingsStatus> status = {},
                                std::optional<QList<AudioOutputDevice>> devices = {},
                                const TextValue &activeDevice = {}, const TextValue &systemDefault = {},
                                std::optional<bool> followSystem = {}, const TextValue &preferredDevice = {},
                                std::optional<bool> preferredDeviceAvailable = {},
                                std::optional<double> levelPercent = {}) const;

    // The device list as compared: "name:flag" per device, joined with "|".
    QString devicesKey() const;
    bool operator==(const AudioSettingsState &other) const;
};

// The app-wide output choice: which devices exist, which one plays, whether
// playback follows the system, the pinned device and the playing device's
// level. Restores the stored choice into the engine, refreshes once a second
// while watched and stores every change. No operation throws to its caller.
class CORVANE_APP_EXPORT AudioSettingsCubit : public Cubit<AudioSettingsState> {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds refreshInterval{1000};

    explicit AudioSettingsCubit(TimerFactory &timers = TimerFactory::system(),
                                AudioOutputStore store = AudioOutputStore(),
                                std::shared_ptr<const AudioOutputService> service =
                                    std::make_shared<AudioOutputService>(),
                                QObject *parent = nullptr);
    ~AudioSettingsCubit() override;

    // Restores the stored choice into the engine, then refreshes.
    QCoro::Task<void> load();
    // Reads the engine's output state and emits it.
    QCoro::Task<void> refresh();

    // One watcher more: the first starts the periodic refresh; every call
    // refreshes at once.
    void startWatching();
    // One watcher fewer: the refresh stops when none is left.
    void stopWatching();
    int watcherCount() const { return m_watchers; }
    bool isRefreshTimerRunning() const { return m_timer && m_timer->isActive(); }

    // Pins a device and stops following the system output.
    QCoro::Task<void> setDevice(QString deviceName);
    QCoro::Task<void> setFollowSystem(bool follow);
    // The live level while a slider is dragged; not stored.
    QCoro::Task<void> setLevelPercent(double level);
    // The final level of a drag; stored for the active device.
    QCoro::Task<void> commitLevelPercent(double level);

    // The current level for views that follow only the level; null after close.
    ObservableReal *levelPercentValue() const { return _levelPercent.get(); }

    void close() override;

private:
    void publish(AudioSettingsState next);
    QCoro::Task<void> sendLevel(QString deviceName, double level);

    TimerFactory &m_timers;
    AudioOutputStore m_store;
    std::shared_ptr<const AudioOutputService> m_service;
    int m_watchers = 0;
    std::unique_ptr<Timer> m_timer;
    std::unique_ptr<ObservableReal> _levelPercent;
};

} // namespace corvane

/*
 * Keeps the audio output choice in step between the view, the stored preferences and the engine. A
 * user's change is published at once, then stored and sent to the engine; for the device and
 * follow choices a refresh then replaces the guess with what the engine reports. Engine calls are
 * coroutines during which the cubit may go away, so they work on local copies of the service and
 * test a LiveGuard before touching the cubit again. Engine errors are logged and not passed on.
 */
#include "app/state/audio_settings_cubit.h"

#include "app/services/app_logger.h"
#include "corvane/live_guard.h"

#include <QPointer>
#include <QStringList>

#include <exception>

namespace corvane {

// An absent argument keeps its field. The text fields are optional themselves, so they take a
// function: no function keeps the value, and a function returning nullopt clears it.
AudioSettingsState AudioSettingsState::copyWith(std::optional<AudioSettingsStatus> status,
                                                std::optional<QList<AudioOutputDevice>> devices,
                                                const TextValue &activeDevice, const TextValue &systemDefault,
                                                std::optional<bool> followSystem, const TextValue &preferredDevice,
                                                std::optional<bool> preferredDeviceAvailable,
                                                std::optional<double> levelPercent) const
{
    AudioSettingsState next = *this;
    if (status)
        next.status = *status;
    if (devices)
        next.devices = std::move(*devices);
    if (activeDevice)
        next.activeDevice = activeDevice();
    if (systemDefault)
        next.systemDefault = systemDefault();
    if (followSystem)
        next.followSystem = *followSystem;
    if (preferredDevice)
        next.preferredDevice = preferredDevice();
    if (preferredDeviceAvailable)
        next.preferredDeviceAvailable = *preferredDeviceAvailable;
    if (levelPercent)
        next.levelPercent = *levelPercent;
    return next;
}

// Two devices give a key like "Speakers:true|Headset:false", and no devices give an empty one. The
// order of the list counts.
QString AudioSettingsState::devicesKey() const
{
    QStringList parts;
    parts.reserve(devices.size());
    for (const AudioOutputDevice &device : devices)
        parts << device.name + QLatin1Char(':') + (device.systemDefault ? QStringLiteral("true") : QStringLiteral("false"));
    return parts.join(QLatin1Char('|'));
}

// Devices are compared through devicesKey(), so name, default flag and order decide, and no other
// device field would.
bool AudioSettingsState::operator==(const AudioSettingsState &other) const
{
    return status == other.status && devicesKey() == other.devicesKey() && activeDevice == other.activeDevice
        && systemDefault == other.systemDefault && followSystem == other.followSystem
        && preferredDevice == other.preferredDevice && preferredDeviceAvailable == other.preferredDeviceAvailable
        && levelPercent == other.levelPercent;
}


namespace {

AudioSettingsState::TextValue textValue(std::optional<QString> value)
{
    return [value = std::move(value)] { return value; };
}

} // namespace

// The timer factory is held by reference and must outlive the cubit. A null service is replaced by
// a default one, so later code can use m_service unchecked. The observable starts at 100, the same
// as the state's default level.
AudioSettingsCubit::AudioSettingsCubit(TimerFactory &timers, AudioOutputStore store,
                                       std::shared_ptr<const AudioOutputService> service,
                                       QObject *parent)
    : Cubit(AudioSettingsState{}, parent)
    , m_timers(timers)
    , m_store(store)
    , m_service(service ? std::move(service) : std::make_shared<AudioOutputService>())
    , _levelPercent(std::make_unique<ObservableReal>(100.0))
{
}

// The periodic timer's callback captures this, so the timer has to be gone before the members are.
AudioSettingsCubit::~AudioSettingsCubit() { close(); }

// Results that arrive after close are dropped here. The state goes out first, so a listener to the
// level value already finds the matching state.
void AudioSettingsCubit::publish(AudioSettingsState next)
{
    if (isClosed())
        return;
    emitState(std::move(next));
    if (_levelPercent)
        _levelPercent->setValue(state().levelPercent);
}

// An error in any step skips the remaining ones and marks the output unavailable. If the cubit
// goes away meanwhile, the stored values are still sent to the engine and just the refresh is left
// out.
QCoro::Task<void> AudioSettingsCubit::load()
{
    if (isClosed())
        co_return;
    publish(state().copyWith(AudioSettingsStatus::loading));
    const LiveGuard self(this);
    AudioOutputStore store = m_store;
    const std::shared_ptr<const AudioOutputService> service = m_service;
    try {
        const bool followSystem = store.loadFollowSystem();
        const std::optional<QString> device = store.loadDevice();
        const QMap<QString, double> levels = store.loadLevels();
        co_await service->setLevels(levels);
        if (device)
            co_await service->setDevice(*device);
        // Sent last, so the stored follow flag is the final word the engine gets, after any pinned
        // device.
        co_await service->setFollowSystem(followSystem);
        if (!self)
            co_return;
        co_await self->refresh();
    } catch (...) {
        AppLogger::warning(QStringLiteral("Failed to restore audio output settings"), std::current_exception());
        if (self)
            self->publish(self->state().copyWith(AudioSettingsStatus::unavailable));
    }
}

// A failed read changes the status alone, so the last known devices and level stay in the state.
QCoro::Task<void> AudioSettingsCubit::refresh()
{
    const LiveGuard guard(this);
    const std::shared_ptr<const AudioOutputService> service = m_service;
    std::optional<AudioOutputStatus> reading;
    try {
        reading = co_await service->status();
    } catch (...) {
        AppLogger::warning(QStringLiteral("Failed to read audio output status"), std::current_exception());
        if (guard)
            guard->publish(guard->state().copyWith(AudioSettingsStatus::unavailable));
        co_return;
    }
    if (!guard)
        co_return;
    // The reading overwrites every field, including values published ahead of the engine. If a
    // device could not be set, the engine's actual choice comes back here.
    AudioSettingsState next = guard->state();
    next.status = reading->available ? AudioSettingsStatus::ready : AudioSettingsStatus::unavailable;
    next.devices = reading->devices;
    next.activeDevice = reading->activeDevice;
    next.systemDefault = reading->systemDefault;
    next.followSystem = reading->followSystem;
    next.preferredDevice = reading->preferredDevice;
    next.preferredDeviceAvailable = reading->preferredDeviceAvailable;
    next.levelPercent = reading->level;
    guard->publish(std::move(next));
}

// After two calls and one stopWatching() a watcher is left and the timer runs on. The refresh is
// not awaited; it goes on by itself and handles its own errors.
void AudioSettingsCubit::startWatching()
{
    if (isClosed())
        return;
    ++m_watchers;
    if (!isRefreshTimerRunning())
        m_timer = m_timers.periodic(refreshInterval, [this] { refresh(); });
    refresh();
}

// Surplus calls stop at zero, so they cannot cancel out a later watcher.
void AudioSettingsCubit::stopWatching()
{
    if (m_watchers > 0)
        --m_watchers;
    if (m_watchers == 0)
        m_timer.reset();
}

QCoro::Task<void> AudioSettingsCubit::setDevice(QString deviceName)
{
    if (isClosed())
        co_return;
    // Shown before the engine answers, with the device assumed available until the refresh says
    // otherwise.
    publish(state().copyWith({}, {}, {}, {}, false, textValue(deviceName), true));
    // Stored before the engine call, so the choice is kept even if the engine refuses it.
    m_store.saveDevice(deviceName);
    const LiveGuard self(this);
    const std::shared_ptr<const AudioOutputService> service = m_service;
    try {
        co_await service->setDevice(deviceName);
    } catch (...) {
        AppLogger::warning(QStringLiteral("Failed to set audio output device"), std::current_exception());
    }
    // Runs after success and failure alike. It stands outside the handler because co_await is not
    // allowed inside a catch block.
    if (self)
        co_await self->refresh();
}

// A value equal to the current one returns early, with no store write and no engine call.
QCoro::Task<void> AudioSettingsCubit::setFollowSystem(bool follow)
{
    if (isClosed() || follow == state().followSystem)
        co_return;
    publish(state().copyWith({}, {}, {}, {}, follow));
    m_store.saveFollowSystem(follow);
    const LiveGuard self(this);
    const std::shared_ptr<const AudioOutputService> service = m_service;
    try {
        co_await service->setFollowSystem(follow);
    } catch (...) {
        AppLogger::warning(QStringLiteral("Failed to set audio follow-system"), std::current_exception());
    }
    if (self)
        co_await self->refresh();
}

// Swallows engine errors after logging them, so callers carry on as after a success. It uses no
// member once the wait has begun and so needs no guard.
QCoro::Task<void> AudioSettingsCubit::sendLevel(QString deviceName, double level)
{
    const std::shared_ptr<const AudioOutputService> service = m_service;
    try {
        co_await service->setLevel(deviceName, level);
    } catch (...) {
        AppLogger::warning(QStringLiteral("Failed to set audio output level"), std::current_exception());
    }
}

// Without an active device just the published level changes. No refresh follows, so the value
// stands until the next reading.
QCoro::Task<void> AudioSettingsCubit::setLevelPercent(double level)
{
    if (isClosed())
        co_return;
    publish(state().copyWith({}, {}, {}, {}, {}, {}, {}, level));
    if (const std::optional<QString> device = state().activeDevice)
        co_await sendLevel(*device, level);
}

QCoro::Task<void> AudioSettingsCubit::commitLevelPercent(double level)
{
    if (isClosed())
        co_return;
    publish(state().copyWith({}, {}, {}, {}, {}, {}, {}, level));
    const std::optional<QString> device = state().activeDevice;
    if (!device)
        co_return;
    // Device and store are copied before the wait, so the level is saved for the device that was
    // active at the call, even if another becomes active meanwhile. It is saved also when sending
    // failed.
    AudioOutputStore store = m_store;
    co_await sendLevel(*device, level);
    store.saveLevel(*device, level);
}

// The timer goes first so that no further refresh is started. Pointers got earlier from
// levelPercentValue() dangle after this, so holders must let go of them before the cubit closes.
void AudioSettingsCubit::close()
{
    m_timer.reset();
    m_watchers = 0;
    _levelPercent.reset();
    Cubit::close();
}

} // namespace corvane

/*
 * Carries audio output requests between Qt callers and the engine, converting strings and numbers
 * on the way. Each operation first awaits the engine runtime and then the engine call, and catches
 * nothing, so a failure of either step reaches whoever awaits the task. No state is kept between
 * calls: a status is a fresh reading, and a setter hands back no new state.
 */
#include "app/services/audio_output/audio_output_service.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/engine/vesk_editor_runtime.h"

namespace corvane {

namespace {

// An empty optional stays empty, so "no device" remains distinct from a device whose name is
// empty.
std::optional<QString> toText(const std::optional<std::string> &value)
{
    if (!value)
        return std::nullopt;
    return QString::fromStdString(*value);
}

} // namespace

AudioOutputService::~AudioOutputService() = default;

QCoro::Task<AudioOutputStatus> AudioOutputService::status() const
{
    co_await VeskEditorRuntime::ensureInitialized();
    const engine::AudioOutputStatusInfo info = co_await engine::audioOutputStatus();
    AudioOutputStatus status;
    status.devices.reserve(qsizetype(info.devices.size()));
    for (const auto &device : info.devices)
        status.devices.append({QString::fromStdString(device.name), device.isSystemDefault});
    status.activeDevice = toText(info.currentDevice);
    status.systemDefault = toText(info.systemDevice);
    status.followSystem = info.followSystem;
    status.preferredDevice = toText(info.selectedDevice);
    status.preferredDeviceAvailable = info.flag6;
    status.available = info.flag7;
    status.level = info.level;
    co_return status;
}

QCoro::Task<void> AudioOutputService::setDevice(QString deviceName) const
{
    co_await VeskEditorRuntime::ensureInitialized();
    co_await engine::setAudioOutputDevice(deviceName.toStdString());
}

QCoro::Task<void> AudioOutputService::setFollowSystem(bool follow) const
{
    co_await VeskEditorRuntime::ensureInitialized();
    co_await engine::setAudioOutputFollowSystem(follow);
}

QCoro::Task<void> AudioOutputService::setLevel(QString deviceName, double levelPercent) const
{
    co_await VeskEditorRuntime::ensureInitialized();
    // The percentage is passed on unscaled and unclamped: 55.5 goes out as 55.5f, not 0.555.
    co_await engine::setAudioOutputLevel(deviceName.toStdString(), float(levelPercent));
}

QCoro::Task<void> AudioOutputService::setLevels(QMap<QString, double> levelsPercent) const
{
    // The list lives in the coroutine frame, so it stays valid while the engine call is awaited.
    // An empty map still reaches the engine, as an empty list.
    std::vector<engine::AudioOutputLevelEntry> entries;
    entries.reserve(size_t(levelsPercent.size()));
    for (auto it = levelsPercent.cbegin(); it != levelsPercent.cend(); ++it)
        entries.push_back({it.key().toStdString(), float(it.value())});
    co_await VeskEditorRuntime::ensureInitialized();
    co_await engine::setAudioOutputLevels(entries);
}

} // namespace corvane

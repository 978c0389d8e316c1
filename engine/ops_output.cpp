// Audio output and diagnostics: the handlers of this area. Replace a CORVANE_ENGINE_NOT_IMPLEMENTED line
// with a definition to give the operation its behaviour.
//
// There is no sound device here: the output devices are a simulated list (by
// default a system default output and a second device) that tests can
// replace through engine_test_set_audio_devices. On top of it the engine
// keeps the output choice of the process: the pinned device, whether to follow
// the system default, and one playback level per device.

#include "engine/handlers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/statvfs.h>

namespace corvane::engine {

namespace {

constexpr float kDefaultLevel = 100.0f;

struct SimulatedDevice {
    std::string name;
    bool systemDefault = false;
};

struct OutputChoice {
    std::vector<SimulatedDevice> devices{{"Built-in Speakers", true}, {"USB Headphones", false}};
    bool followSystem = true;
    std::optional<std::string> pinned;
    std::map<std::string, float> levels;
};

std::mutex &outputMutex()
{
    static std::mutex m;
    return m;
}

OutputChoice &outputChoice()
{
    static OutputChoice c;
    return c;
}

bool isConnected(const OutputChoice &c, const std::string &name)
{
    return std::any_of(c.devices.begin(), c.devices.end(), [&](const SimulatedDevice &d) { return d.name == name; });
}

// Percent within 0..100; none for a value that is not a number.
std::optional<float> checkedLevel(float level)
{
    if (std::isnan(level))
        return std::nullopt;
    return std::clamp(level, 0.0f, 100.0f);
}

} // namespace

namespace handlers {

ops::installPanicHook::Result installPanicHook(Call &call, const ops::installPanicHook::Args &)
{
    call.runtime().installPanicHook();
    return {};
}

ops::takeLastPanic::Result takeLastPanic(Call &call, const ops::takeLastPanic::Args &)
{
    return call.runtime().takeLastPanic();
}

ops::audioOutputStatus::Result audioOutputStatus(Call &, const ops::audioOutputStatus::Args &)
{
    std::lock_guard lock(outputMutex());
    const OutputChoice &c = outputChoice();
    AudioOutputStatusInfo status;
    for (const SimulatedDevice &d : c.devices) {
        status.devices.push_back({d.name, d.systemDefault});
        if (d.systemDefault && !status.systemDevice)
            status.systemDevice = d.name;
    }
    const bool pinnedConnected = c.pinned && isConnected(c, *c.pinned);
    // A pinned device that is gone leaves playback on the system default,
    // or on the first device when the system names none.
    if (!c.followSystem && pinnedConnected)
        status.currentDevice = c.pinned;
    else if (status.systemDevice)
        status.currentDevice = status.systemDevice;
    else if (!c.devices.empty())
        status.currentDevice = c.devices.front().name;
    status.followSystem = c.followSystem;
    status.selectedDevice = c.pinned;
    status.flag6 = !c.pinned || pinnedConnected;
    status.flag7 = status.currentDevice.has_value();
    status.level = kDefaultLevel;
    if (status.currentDevice) {
        const auto it = c.levels.find(*status.currentDevice);
        if (it != c.levels.end())
            status.level = it->second;
    }
    return status;
}

ops::setAudioOutputDevice::Result setAudioOutputDevice(Call &, const ops::setAudioOutputDevice::Args &args)
{
    std::lock_guard lock(outputMutex());
    OutputChoice &c = outputChoice();
    c.pinned = args.deviceId;
    c.followSystem = false;
    return {};
}

ops::setAudioOutputFollowSystem::Result setAudioOutputFollowSystem(Call &,
                                                                   const ops::setAudioOutputFollowSystem::Args &args)
{
    std::lock_guard lock(outputMutex());
    outputChoice().followSystem = args.followSystem;
    return {};
}

ops::setAudioOutputLevel::Result setAudioOutputLevel(Call &, const ops::setAudioOutputLevel::Args &args)
{
    std::lock_guard lock(outputMutex());
    if (const auto level = checkedLevel(args.level))
        outputChoice().levels[args.deviceId] = *level;
    return {};
}

ops::setAudioOutputLevels::Result setAudioOutputLevels(Call &, const ops::setAudioOutputLevels::Args &args)
{
    std::lock_guard lock(outputMutex());
    for (const AudioOutputLevelEntry &entry : args.entries)
        if (const auto level = checkedLevel(entry.level))
            outputChoice().levels[entry.deviceId] = *level;
    return {};
}

} // namespace handlers

} // namespace corvane::engine

// For tests: replaces the simulated output devices with `count` names, the
// one at `systemDefault` (or none when out of range) being the system's
// default output. With `resetChoice` set, the pinned device, the follow-system
// flag and the levels also return to their start values.
extern "C" __attribute__((visibility("default"))) void engine_test_set_audio_devices(const char *const *names,
                                                                                      int32_t count,
                                                                                      int32_t systemDefault,
                                                                                      int32_t resetChoice)
{
    using namespace corvane::engine;
    std::lock_guard lock(outputMutex());
    OutputChoice &c = outputChoice();
    if (resetChoice)
        c = OutputChoice{};
    c.devices.clear();
    for (int32_t i = 0; i < count; ++i)
        if (names && names[i])
            c.devices.push_back({names[i], i == systemDefault});
}

namespace corvane::engine::handlers {

// Free bytes (as an unprivileged user may use them) and total bytes of the
// volume holding `path`. A path that does not exist yet is answered for its
// nearest existing parent folder.
ops::storageVolumeUsage::Result storageVolumeUsage(Call &, const ops::storageVolumeUsage::Args &args)
{
    if (args.path.empty())
        throw EngineFailure("storageVolumeUsage needs a path");
    std::filesystem::path at(args.path);
    std::error_code ec;
    while (!std::filesystem::exists(at, ec) && at.has_relative_path() && at != at.parent_path())
        at = at.parent_path();
    struct statvfs volume {};
    if (::statvfs(at.c_str(), &volume) != 0)
        throw EngineFailure("Cannot read the volume of " + args.path + ": " + std::strerror(errno));
    const uint64_t unit = volume.f_frsize ? volume.f_frsize : volume.f_bsize;
    return StorageVolumeUsage{uint64_t(volume.f_bavail) * unit, uint64_t(volume.f_blocks) * unit};
}

} // namespace corvane::engine::handlers

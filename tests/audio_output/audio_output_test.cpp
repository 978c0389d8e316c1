// The audio output settings through the real binding and libveskeditor.so:
// restoring the stored choice, the watch refresh on the fake clock, the
// optimistic setters and how engine failures are survived.

#include "app/bridge/veskeditor_bridge/engine_library.h"
#include "app/services/app_logger.h"
#include "app/services/audio_output/audio_output_service.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/preferences/preference_keys.h"
#include "app/state/app_state_tree.h"
#include "app/state/audio_settings_cubit.h"
#include "engine_audio_devices.h"
#include "fake_clock.h"
#include "host/services/host_services.h"
#include "platform/channels/channel_registry.h"
#include "run_task.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <vector>

using namespace corvane;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::runTask;
using corvane::testing::setEngineDevices;
using corvane::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

const QString kSpeakers = QStringLiteral("Built-in Speakers");
const QString kHeadphones = QStringLiteral("USB Headphones");

// The real service, with every call recorded and the calls still running
// counted, so tests can wait until the engine has answered everything.
class TrackedService : public AudioOutputService {
public:
    // The overridden calls are const, so the records have to be mutable. A name is added when a
    // call starts, whether or not it later fails.
    mutable QStringList calls;
    mutable int running = 0;
    // Goes up once the base class has delivered a status, so a failed or unfinished reading isn't
    // counted. Tests compare it with an earlier value to tell how many refreshes took place.
    mutable int statusReads = 0;
    // When set, every call fails with it before reaching the engine.
    std::optional<std::string> failure;

    QCoro::Task<AudioOutputStatus> status() const override
    {
        // The guard lives in the coroutine frame, so the call counts as running across the
        // co_await and until the coroutine returns or throws. The other overrides use it the same
        // way.
        Running r(this, QStringLiteral("status"));
        AudioOutputStatus result = co_await AudioOutputService::status();
        ++statusReads;
        co_return result;
    }
    QCoro::Task<void> setDevice(QString name) const override
    {
        Running r(this, QStringLiteral("setDevice:") + name);
        co_await AudioOutputService::setDevice(name);
    }
    QCoro::Task<void> setFollowSystem(bool follow) const override
    {
        Running r(this, QStringLiteral("setFollowSystem:") + (follow ? "true" : "false"));
        co_await AudioOutputService::setFollowSystem(follow);
    }
    QCoro::Task<void> setLevel(QString name, double level) const override
    {
        // Formatting a double with arg() drops trailing zeros, so a level of 40.0 is recorded as
        // "40". The expected call lists rely on that form.
        Running r(this, QStringLiteral("setLevel:%1=%2").arg(name).arg(level));
        co_await AudioOutputService::setLevel(name, level);
    }
    QCoro::Task<void> setLevels(QMap<QString, double> levels) const override
    {
        // QMap iterates in key order, so the recorded text doesn't depend on the order in which
        // levels were saved: "Built-in Speakers=70" comes before "USB Headphones=40". An empty map
        // leaves just "setLevels:".
        QStringList entries;
        for (auto it = levels.cbegin(); it != levels.cend(); ++it)
            entries << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
        Running r(this, QStringLiteral("setLevels:") + entries.join(','));
        co_await AudioOutputService::setLevels(levels);
    }

private:
    struct Running {
        // Throwing before the increment keeps the count balanced, because a destructor doesn't run
        // for an object whose constructor threw. The exception arises inside the coroutine body,
        // so the caller meets it when awaiting the task, as with a real engine failure.
        Running(const TrackedService *s, const QString &call) : service(s)
        {
            service->calls << call;
            if (service->failure)
                throw std::runtime_error(*service->failure);
            ++service->running;
        }
        ~Running() { --service->running; }
        const TrackedService *service;
    };
};

// Ties one holder to in-memory preferences, a fake clock and the tracked service, and records the
// states it publishes and the lines it logs. The engine behind the service belongs to the process
// and outlives each test, so its devices are set up again every time.
class AudioSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The number is the index of the system default, here the speakers. The final true is
        // passed where a test or case starts over; device changes in the middle of a test leave it
        // out, and the pinned choice then survives them.
        setEngineDevices({kSpeakers, kHeadphones}, 0, true);
        AppLogger::setOutput([this](const QString &line) { log << line; });
    }
    void TearDown() override
    {
        // The holder goes first, while the timers, preferences and service it was built with still
        // exist. The log sink is taken away next because it captures this fixture.
        cubit.reset();
        AppLogger::setOutput({});
        if (HasFailure())
            for (const QString &line : log)
                std::fprintf(stderr, "log: %s\n", qPrintable(line));
        // A failed ASSERT can leave a test between setenv and unsetenv, and the fault would then
        // reach the tests that follow.
        unsetenv("VESKEDITOR_FAULTS");
    }

    // Listens before anything is loaded, so the loading state is recorded too. A second call
    // destroys the previous holder, which leaves references from earlier calls dangling.
    AudioSettingsCubit &makeCubit()
    {
        cubit = std::make_unique<AudioSettingsCubit>(timers, AudioOutputStore(prefs), service);
        cubit->listen(cubit.get(), [this](const AudioSettingsState &s) { states.push_back(s); });
        return *cubit;
    }
    // Waits until every engine call the holder made has been answered.
    void settle() { ASSERT_TRUE(waitUntil([&] { return service->running == 0; })); }
    bool logged(const QString &text) const
    {
        return std::any_of(log.begin(), log.end(), [&](const QString &line) { return line.contains(text); });
    }
    // Asks through a plain service, so the reading shows up in neither calls nor statusReads and
    // isn't affected by the failure setting.
    AudioOutputStatus engineStatus() { return runTask(AudioOutputService().status()); }
    // Levels are stored per device, under the prefix followed by the device name, so collecting
    // the keys also shows which devices have a stored level.
    QStringList storedLevelKeys()
    {
        QStringList keys;
        for (const QString &key : prefs.keys())
            if (key.startsWith(prefkeys::audioOutputLevelPrefix))
                keys << key;
        return keys;
    }

    MemoryPreferencesStore prefs;
    // Must be declared before the timers, whose initialiser takes a reference to it. The holder is
    // declared after everything it is given for the same reason: members are destroyed in reverse
    // order.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    std::shared_ptr<TrackedService> service = std::make_shared<TrackedService>();
    std::unique_ptr<AudioSettingsCubit> cubit;
    std::vector<AudioSettingsState> states;
    QStringList log;
};

} // namespace

// Runs first: the runtime starts once per process.
TEST(VeskEditorRuntimeStart, ConcurrentCallersShareOneStartUp)
{
    // A test filter, a shuffled order or a repeated run can bring the runtime up before this
    // point, and a start-up can't be observed twice in one process.
    if (VeskEditorRuntime::isInitialized())
        GTEST_SKIP() << "the runtime was started by an earlier test";
    auto first = VeskEditorRuntime::ensureInitialized();
    auto second = VeskEditorRuntime::ensureInitialized();
    // Both calls have returned their tasks, yet the start-up isn't finished: it needs the event
    // loop, which runs inside runTask.
    EXPECT_FALSE(VeskEditorRuntime::isInitialized());
    // The later caller is awaited first on purpose. Its completion must mean that the runtime is
    // up, even though nobody has waited for the first task yet.
    runTask(std::move(second));
    EXPECT_TRUE(VeskEditorRuntime::isInitialized());
    runTask(std::move(first));
    EXPECT_TRUE(engine::EngineLibrary::instance().isBound());
    runTask(VeskEditorRuntime::ensureInitialized());
}

TEST_F(AudioSettings, LoadWithNothingStoredFollowsTheSystemDefault)
{
    auto &c = makeCubit();
    runTask(c.load());

    // With nothing stored, the empty level map is still sent, following the system is the default,
    // and no setDevice call is made. The status is read last, so it reflects what was restored.
    EXPECT_EQ(service->calls, QStringList({"setLevels:", "setFollowSystem:true", "status"}));
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states.front().status, AudioSettingsStatus::loading);
    const AudioSettingsState &s = c.state();
    EXPECT_EQ(s.status, AudioSettingsStatus::ready);
    EXPECT_EQ(s.devices, (QList<AudioOutputDevice>{{kSpeakers, true}, {kHeadphones, false}}));
    EXPECT_EQ(s.activeDevice, kSpeakers);
    EXPECT_EQ(s.systemDefault, kSpeakers);
    EXPECT_TRUE(s.followSystem);
    EXPECT_EQ(s.preferredDevice, std::nullopt);
    // Without a preferred device there is nothing to miss, so the flag stays true.
    EXPECT_TRUE(s.preferredDeviceAvailable);
    EXPECT_EQ(s.levelPercent, 100.0);
}

TEST_F(AudioSettings, LoadRestoresTheStoredDeviceAndLevelsIntoTheEngine)
{
    AudioOutputStore store(prefs);
    store.saveDevice(kHeadphones);
    store.saveFollowSystem(false);
    store.saveLevel(kHeadphones, 40);
    store.saveLevel(kSpeakers, 70);
    auto &c = makeCubit();
    runTask(c.load());

    // Fixes the order of the restore: levels, then the device, then the follow choice, then the
    // reading. The level is therefore known to the engine before it switches to the headphones.
    EXPECT_EQ(service->calls,
              QStringList({"setLevels:Built-in Speakers=70,USB Headphones=40", "setDevice:USB Headphones",
                           "setFollowSystem:false", "status"}));
    EXPECT_EQ(c.state().status, AudioSettingsStatus::ready);
    EXPECT_EQ(c.state().activeDevice, kHeadphones);
    EXPECT_EQ(c.state().preferredDevice, kHeadphones);
    EXPECT_FALSE(c.state().followSystem);
    EXPECT_EQ(c.state().levelPercent, 40.0);
    EXPECT_EQ(c.levelPercentValue()->value(), 40.0);

    // The other device's level was restored too: following the system plays
    // through the speakers at their stored level.
    runTask(c.setFollowSystem(true));
    EXPECT_EQ(c.state().activeDevice, kSpeakers);
    EXPECT_EQ(c.state().levelPercent, 70.0);
    // Following the system doesn't forget the pinned device; it is kept for when following is
    // turned off again.
    EXPECT_EQ(c.state().preferredDevice, kHeadphones);
    EXPECT_EQ(prefs.getBool(prefkeys::audioOutputFollowSystem), true);
}

TEST_F(AudioSettings, StartUpRestoresTheStoredOutputThroughTheStateTree)
{
    // Stored by an earlier run, in the host's preferences service.
    QTemporaryDir dir = corvane::testing::makeTempDir();
    platform::ChannelRegistry registry;
    host::PreferencesPlugin::registerWith(registry, dir.filePath("preferences.dat"));
    ChannelPreferencesStore stored(registry);
    AudioOutputStore(stored).saveDevice(kHeadphones);
    AudioOutputStore(stored).saveFollowSystem(false);
    AudioOutputStore(stored).saveLevel(kHeadphones, 35);

    // The application's tree, as the root view builds it: the real engine.
    AppStateTree::Dependencies deps;
    deps.preferences = &stored;
    deps.timers = &timers;
    AppStateTree tree(std::move(deps));
    AudioSettingsCubit &settings = tree.audioSettings();
    EXPECT_TRUE(tree.created().contains("audioSettings"));
    // No load() is called here: creating the holder through the tree has to start the restore by
    // itself. The tree doesn't use the tracked service, so settle() would have nothing to wait for
    // and the state is polled instead.
    ASSERT_TRUE(waitUntil([&] { return settings.state().status == AudioSettingsStatus::ready; }));

    const AudioOutputStatus engine = engineStatus();
    EXPECT_EQ(engine.preferredDevice, kHeadphones);
    EXPECT_EQ(engine.activeDevice, kHeadphones);
    EXPECT_FALSE(engine.followSystem);
    EXPECT_EQ(engine.level, 35.0);
    EXPECT_EQ(settings.state().levelPercent, 35.0);
    EXPECT_EQ(&tree.audioSettings(), &settings); // one holder for the process
}

TEST_F(AudioSettings, APinnedDeviceThatDisappearsIsReportedMissing)
{
    AudioOutputStore(prefs).saveDevice(kHeadphones);
    AudioOutputStore(prefs).saveFollowSystem(false);
    // The stored choice names a device the engine no longer lists. Playback falls back to the
    // speakers, but the pinned name is kept and marked as unavailable rather than replaced.
    setEngineDevices({kSpeakers}, 0); // unplugged before start
    auto &c = makeCubit();
    runTask(c.load());
    EXPECT_EQ(c.state().status, AudioSettingsStatus::ready);
    EXPECT_EQ(c.state().preferredDevice, kHeadphones);
    EXPECT_FALSE(c.state().preferredDeviceAvailable);
    EXPECT_EQ(c.state().activeDevice, kSpeakers);
    EXPECT_FALSE(c.state().followSystem);

    // Plugged in again and unplugged while the settings page watches.
    c.startWatching();
    // Watching starts with a reading of its own. Letting it finish first means that the devices
    // plugged in next can only be noticed by the timer's reading.
    settle();
    setEngineDevices({kSpeakers, kHeadphones}, 0);
    timers.advance(1s);
    settle();
    EXPECT_TRUE(c.state().preferredDeviceAvailable);
    EXPECT_EQ(c.state().activeDevice, kHeadphones);
    setEngineDevices({kSpeakers}, 0);
    timers.advance(1s);
    settle();
    EXPECT_FALSE(c.state().preferredDeviceAvailable);
    EXPECT_EQ(c.state().preferredDevice, kHeadphones);
    EXPECT_EQ(c.state().activeDevice, kSpeakers);
}

TEST_F(AudioSettings, NoOutputDeviceMakesTheSettingsUnavailable)
{
    setEngineDevices({}, -1);
    auto &c = makeCubit();
    runTask(c.load());
    EXPECT_EQ(c.state().status, AudioSettingsStatus::unavailable);
    EXPECT_TRUE(c.state().devices.isEmpty());
    EXPECT_EQ(c.state().activeDevice, std::nullopt);

    // Without a device in use a committed level changes only the state.
    runTask(c.commitLevelPercent(50));
    EXPECT_EQ(c.state().levelPercent, 50.0);
    EXPECT_EQ(c.levelPercentValue()->value(), 50.0);
    // Loading has already recorded "setLevels:", which doesn't match here because of the "s"
    // before the colon.
    EXPECT_FALSE(service->calls.join(' ').contains("setLevel:"));
    EXPECT_TRUE(storedLevelKeys().isEmpty());

    // An output that appears later makes the settings ready again.
    setEngineDevices({kSpeakers}, 0);
    runTask(c.refresh());
    EXPECT_EQ(c.state().status, AudioSettingsStatus::ready);
    // The refresh takes the level from the engine. The 50 committed above was neither sent nor
    // stored, so it gives way to the engine's 100.
    EXPECT_EQ(c.state().levelPercent, 100.0);
}

TEST_F(AudioSettings, EngineThatCannotStartLeavesTheSettingsUnavailable)
{
    // The tracked service throws this for restoring and for reading alike. Neither load() nor
    // refresh() may pass it on: each logs its own warning and leaves the settings unavailable.
    service->failure = "libveskeditor.so not found at /nowhere/libveskeditor.so.";
    auto &c = makeCubit();
    runTask(c.load());
    EXPECT_EQ(c.state().status, AudioSettingsStatus::unavailable);
    EXPECT_TRUE(logged("Failed to restore audio output settings"));
    EXPECT_TRUE(logged("not found at /nowhere"));

    runTask(c.refresh());
    EXPECT_TRUE(logged("Failed to read audio output status"));
    EXPECT_EQ(c.state().status, AudioSettingsStatus::unavailable);
}

TEST_F(AudioSettings, SettersAreOptimisticAndSurviveAnEngineCrash)
{
    // Each case makes one setter fail inside the engine. The first state published is checked by
    // optimistic, and the preferences left after the failure by stored.
    struct Case {
        const char *faults;
        const char *warning;
        std::function<QCoro::Task<void>(AudioSettingsCubit &)> act;
        std::function<bool(const AudioSettingsState &)> optimistic;
        std::function<void(MemoryPreferencesStore &)> stored;
    };
    const Case cases[] = {
        {"241=throw:device busy", "Failed to set audio output device",
         [](AudioSettingsCubit &c) { return c.setDevice(kHeadphones); },
         [](const AudioSettingsState &s) {
             return s.preferredDevice == kHeadphones && s.preferredDeviceAvailable && !s.followSystem;
         },
         [](MemoryPreferencesStore &p) {
             EXPECT_EQ(p.getString(prefkeys::audioOutputDevice), kHeadphones);
             // A failed device change still stores the device name, but no follow choice.
             EXPECT_FALSE(p.read(prefkeys::audioOutputFollowSystem));
         }},
        {"242=throw:device busy", "Failed to set audio follow-system",
         [](AudioSettingsCubit &c) { return c.setFollowSystem(false); },
         [](const AudioSettingsState &s) { return !s.followSystem; },
         [](MemoryPreferencesStore &p) { EXPECT_EQ(p.getBool(prefkeys::audioOutputFollowSystem), false); }},
        {"243=throw:device busy", "Failed to set audio output level",
         [](AudioSettingsCubit &c) { return c.commitLevelPercent(30); },
         [](const AudioSettingsState &s) { return s.levelPercent == 30.0; },
         [](MemoryPreferencesStore &p) {
             // The level is stored under the device in use, which is the speakers because the
             // engine follows the system here.
             EXPECT_EQ(p.getDouble(prefkeys::audioOutputLevelPrefix + kSpeakers), 30.0);
         }},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.warning);
        // Engine and preferences both carry over from the previous case; without this, the
        // headphones stored by the first case would be restored by the next load.
        setEngineDevices({kSpeakers, kHeadphones}, 0, true);
        prefs.clear();
        log.clear();
        states.clear();
        auto &c = makeCubit();
        runTask(c.load());
        // Drops the states from loading, so that front() below is the first one the setter
        // published, before the engine's refusal was handled.
        states.clear();

        // The fault is set just around the setter, so that loading before it and the engine
        // reading after it work normally.
        setenv("VESKEDITOR_FAULTS", tc.faults, 1);
        ASSERT_NO_THROW(runTask(tc.act(c)));
        unsetenv("VESKEDITOR_FAULTS");

        ASSERT_FALSE(states.empty());
        EXPECT_TRUE(tc.optimistic(states.front()));
        EXPECT_TRUE(logged(tc.warning));
        EXPECT_TRUE(logged("device busy"));
        tc.stored(prefs);
        // The engine kept its own choice, and the state now shows it again.
        const AudioOutputStatus engine = engineStatus();
        EXPECT_TRUE(engine.followSystem);
        EXPECT_EQ(engine.level, 100.0);
        EXPECT_EQ(c.state().followSystem, engine.followSystem);
        EXPECT_EQ(c.state().preferredDevice, engine.preferredDevice);
    }
}

TEST_F(AudioSettings, RefreshRunsEverySecondOnlyWhileWatched)
{
    auto &c = makeCubit();
    runTask(c.load());
    // An unmatched stop must not take the count below zero; at -1, the next start would only bring
    // it back to 0 and no refresh would run.
    c.stopWatching(); // without a matching start
    EXPECT_EQ(c.watcherCount(), 0);

    const int readsBefore = service->statusReads;
    c.startWatching();
    c.startWatching(); // a second view
    settle();
    EXPECT_EQ(service->statusReads, readsBefore + 2); // each start refreshes at once
    // Both views share one timer, so a second view doesn't double the polling.
    EXPECT_EQ(timers.activeTimerCount(), 1);

    // Index 2 makes the new output the system default. Since the engine follows the system, the
    // active device has to move with it.
    setEngineDevices({kSpeakers, kHeadphones, QStringLiteral("HDMI Output")}, 2);
    // One millisecond short of the period nothing may be read; the next millisecond completes the
    // second and brings exactly one reading.
    timers.advance(999ms);
    settle();
    EXPECT_EQ(service->statusReads, readsBefore + 2);
    timers.advance(1ms);
    settle();
    EXPECT_EQ(service->statusReads, readsBefore + 3);
    EXPECT_EQ(c.state().devices.size(), 3);
    EXPECT_EQ(c.state().systemDefault, QStringLiteral("HDMI Output"));
    EXPECT_EQ(c.state().activeDevice, QStringLiteral("HDMI Output"));

    c.stopWatching();
    // One of the two views is still watching, so the timer goes on until the second stop.
    EXPECT_TRUE(c.isRefreshTimerRunning());
    timers.advance(1s);
    settle();
    EXPECT_EQ(service->statusReads, readsBefore + 4);

    c.stopWatching();
    EXPECT_EQ(timers.activeTimerCount(), 0);
    timers.advance(5s);
    settle();
    EXPECT_EQ(service->statusReads, readsBefore + 4);
}

TEST_F(AudioSettings, DraggingTheLevelStoresOnlyTheReleasedValue)
{
    auto &c = makeCubit();
    runTask(c.load());
    // A value no level can have, so a missing change signal would show.
    double followed = -1;
    QObject::connect(c.levelPercentValue(), &ObservableReal::changed, [&] { followed = c.levelPercentValue()->value(); });

    runTask(c.setLevelPercent(20));
    runTask(c.setLevelPercent(35));
    // Dragging reaches the engine at once, so the change can be heard, while the preferences stay
    // untouched until the level is committed.
    EXPECT_EQ(engineStatus().level, 35.0);
    EXPECT_EQ(followed, 35.0);
    EXPECT_TRUE(storedLevelKeys().isEmpty());

    runTask(c.commitLevelPercent(50));
    EXPECT_EQ(engineStatus().level, 50.0);
    EXPECT_EQ(storedLevelKeys(), QStringList{prefkeys::audioOutputLevelPrefix + kSpeakers});
    EXPECT_EQ(prefs.getDouble(prefkeys::audioOutputLevelPrefix + kSpeakers), 50.0);
    EXPECT_EQ(service->calls.filter("setLevel:"),
              QStringList({"setLevel:Built-in Speakers=20", "setLevel:Built-in Speakers=35",
                           "setLevel:Built-in Speakers=50"}));
}

TEST_F(AudioSettings, FollowSystemUnchangedDoesNothing)
{
    auto &c = makeCubit();
    runTask(c.load());
    const QStringList callsBefore = service->calls;
    states.clear();
    runTask(c.setFollowSystem(true));
    EXPECT_EQ(service->calls, callsBefore);
    EXPECT_TRUE(states.empty());
    // The key stays absent, so the default isn't turned into a stored choice.
    EXPECT_FALSE(prefs.read(prefkeys::audioOutputFollowSystem));
}

TEST_F(AudioSettings, CloseStopsTheRefreshAndDropsLateReadings)
{
    auto &c = makeCubit();
    runTask(c.load());
    c.startWatching(); // its reading is still under way
    c.close();
    EXPECT_EQ(timers.activeTimerCount(), 0);
    EXPECT_EQ(c.levelPercentValue(), nullptr);
    // Lets the reading begun before close() come back to the closed holder, which has to ignore
    // it. Closing again must do no harm either.
    settle();
    c.close();
    EXPECT_NO_THROW(runTask(c.refresh()));
    EXPECT_NO_THROW(runTask(c.setDevice(kHeadphones)));
    // After closing, a setter returns without an error and stores nothing.
    EXPECT_FALSE(prefs.read(prefkeys::audioOutputDevice));
}

TEST(AudioSettingsStateValue, CopyWithClearsTextsOnlyThroughTheirFunctions)
{
    AudioSettingsState s;
    s.devices = {{kSpeakers, true}};
    s.activeDevice = kSpeakers;
    s.preferredDevice = kHeadphones;
    const AudioSettingsState kept = s.copyWith(AudioSettingsStatus::ready);
    EXPECT_EQ(kept.activeDevice, kSpeakers);
    EXPECT_EQ(kept.preferredDevice, kHeadphones);
    // For the device names, nullopt is a value in its own right, so an empty argument can't also
    // mean "clear". The name is therefore passed as a function: no function keeps the old value,
    // and one returning nullopt clears it.
    const AudioSettingsState cleared = s.copyWith({}, {}, {}, {}, {}, [] { return std::optional<QString>(); });
    EXPECT_EQ(cleared.preferredDevice, std::nullopt);
    EXPECT_EQ(cleared.activeDevice, kSpeakers);
    EXPECT_EQ(s.devicesKey(), QStringLiteral("Built-in Speakers:true"));
    EXPECT_NE(s, s.copyWith({}, QList<AudioOutputDevice>{{kSpeakers, false}}));
}

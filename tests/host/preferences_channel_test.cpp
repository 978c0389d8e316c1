// The application's preference stores and the host's preferences service are
// one store with one file.
#include "app/services/preferences/audio_output_store.h"
#include "app/services/preferences/preference_log.h"
#include "app/services/preferences/preferences_store.h"
#include "app/services/preferences/recently_opened_store.h"
#include "app/services/storage/app_paths.h"
#include "host/services/host_services.h"
#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"
#include "temp_dir.h"
#include "tests/app_settings/test_preferences.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

using namespace corvane;
using corvane::platform::ChannelError;
using corvane::platform::ChannelRegistry;
namespace channels = corvane::platform::channels;

namespace {

// Asks the registry itself, past ChannelPreferencesStore, so that the tests can hold the two
// answers against each other. An answer that is no map becomes an empty one in toMap(), so a wrong
// reply shows up as missing keys.
QVariantMap allThroughChannel(ChannelRegistry &registry)
{
    return registry.invokeNow(channels::preferences, "getAll", QVariantMap{{"prefix", QString()}}).toMap();
}

} // namespace

// Writes through the stores and reads through the channel, then the other way round, and last
// through a second registry on the same file. Each direction has its own check, so a store that
// answered from values of its own would be caught.
TEST(PreferencesChannel, StoreAndChannelShareOneFile)
{
    QTemporaryDir dir = corvane::testing::makeTempDir();
    // The test does not make the "support" folder itself; the first write has to find or create
    // it.
    const QString file = dir.filePath("support/preferences.dat");
    ChannelRegistry registry;
    corvane::host::PreferencesPlugin::registerWith(registry, file);
    ChannelPreferencesStore store(registry);

    AudioOutputStore audio(store);
    audio.saveDevice("USB Headset");
    // 150 lies above the range of a level: it is brought down to 100 on the way in, as the value
    // read back below shows.
    audio.saveLevel("USB Headset", 150);
    audio.saveFollowSystem(false);
    store.setStringList("recently_opened_podcast_ids", {"p2", "p1"});

    // The channel answers what the store wrote, with the kinds kept.
    const QVariantMap viaChannel = allThroughChannel(registry);
    EXPECT_EQ(viaChannel.value("audio_output_device").toString(), "USB Headset");
    EXPECT_EQ(viaChannel.value("audio_output_level_USB Headset").typeId(), QMetaType::Double);
    EXPECT_EQ(viaChannel.value("audio_output_level_USB Headset").toDouble(), 100.0);
    // Compared as a QVariant and not through toBool(), which would read a missing key as false
    // too.
    EXPECT_EQ(viaChannel.value("audio_output_follow_system"), QVariant(false));
    EXPECT_EQ(viaChannel.value("recently_opened_podcast_ids").toStringList(), (QStringList{"p2", "p1"}));

    // What the channel writes, the store reads.
    registry.invokeNow(channels::preferences, "setValue", QVariantMap{{"key", "theme_mode"}, {"value", "dark"}});
    EXPECT_EQ(store.getString("theme_mode").value_or(QString()), "dark");

    // The file holds it all: a new process reads the same values.
    ChannelRegistry next;
    // The first registry still lives and nothing is closed in between, so the values must be there
    // for a second registration without waiting for a shutdown.
    corvane::host::PreferencesPlugin::registerWith(next, file);
    EXPECT_EQ(allThroughChannel(next), allThroughChannel(registry));
    ChannelPreferencesStore nextStore(next);
    EXPECT_EQ(AudioOutputStore(nextStore).loadDevice().value_or(QString()), "USB Headset");
    // The exact list also rules out a temporary or backup file left beside the preferences.
    EXPECT_EQ(QDir(dir.filePath("support")).entryList(QDir::Files), QStringList{"preferences.dat"});

    store.remove("theme_mode");
    EXPECT_FALSE(allThroughChannel(registry).contains("theme_mode"));
    store.clear();
    EXPECT_TRUE(store.keys().isEmpty());
}

// Each load and save meets a channel that throws. The stores turn that into one warning and a
// fallback value, while the plain ChannelPreferencesStore lets the error through as
// PreferencesError.
TEST(PreferencesChannel, FailuresOnTheChannelReachTheStoresWarnings)
{
    ChannelRegistry registry;
    QStringList calls;
    registry.registerSyncChannel("FakePreferences", channels::preferences,
                                 [&](const QString &method, const QVariant &) -> QVariant {
                                     // Noted before the throw, so that failed calls are counted as
                                     // well.
                                     calls << method;
                                     throw ChannelError("write-failed", "disk full");
                                 });
    ChannelPreferencesStore store(registry);
    AudioOutputStore audio(store);
    corvane::testing::WarningCapture warnings;

    EXPECT_FALSE(audio.loadDevice().has_value());
    audio.saveDevice("Speakers");
    // True is the fallback when the preference cannot be read; an unreadable store must not look
    // like a user who turned following off.
    EXPECT_TRUE(audio.loadFollowSystem());
    audio.saveFollowSystem(true);
    EXPECT_TRUE(audio.loadLevels().isEmpty());
    audio.saveLevel("Speakers", 40);
    RecentlyOpenedStore recent(store);
    recent.load();
    // A failed load leaves the store not loaded, which keeps it apart from a list that was read
    // and is empty.
    EXPECT_FALSE(recent.isLoaded());

    EXPECT_EQ(warnings.lines, (QStringList{
                                  "Failed to read audio output device | disk full",
                                  "Failed to persist audio output device | disk full",
                                  "Failed to read audio follow-system preference | disk full",
                                  "Failed to persist audio follow-system preference | disk full",
                                  "Failed to read audio output levels | disk full",
                                  "Failed to persist audio output level | disk full",
                                  "Failed to read recently opened podcasts | disk full",
                              }));
    // Seven operations make seven calls: each read is one getAll, even for a single value, each
    // save one setValue, and a failure is not tried again.
    EXPECT_EQ(calls, (QStringList{"getAll", "setValue", "getAll", "setValue", "getAll", "setValue", "getAll"}));

    // No service at all reads as a failure too, never as a crash.
    ChannelRegistry empty;
    ChannelPreferencesStore orphan(empty);
    EXPECT_THROW(orphan.getString("theme_mode"), PreferencesError);
}

TEST(PreferencesChannel, EarlierSettingsFileIsCarriedOverOnce)
{
    QTemporaryDir dir = corvane::testing::makeTempDir();
    const QString legacyPath = dir.filePath("config/preferences.ini");
    {
        // The block ends the earlier store's life before its file is read and deleted, so whatever
        // it writes on destruction is in the file by then.
        SettingsFilePreferencesStore legacy(legacyPath);
        legacy.setString("theme_mode", "dark");
        // The slash belongs to the device name, and the key must come through the settings file
        // with it intact.
        legacy.setDouble("audio_output_level_Desk/Left", 42.5);
        legacy.setBool("onboarding_dismissed", true);
        legacy.setStringList("recently_opened_podcast_ids", {"a", "b"});
        legacy.setString("picker_dir_avatar", "/home/me/pictures");
    }
    ASSERT_TRUE(QFile::exists(legacyPath));

    ChannelRegistry registry;
    const QString file = dir.filePath("support/preferences.dat");
    corvane::host::PreferencesPlugin::registerWith(registry, file);
    ChannelPreferencesStore store(registry);
    store.setString("theme_mode", "light"); // already chosen in the new store: kept

    // Five keys were written and theme_mode already has a value in the new store, so four are
    // carried over.
    EXPECT_EQ(carryOverLegacyPreferences(legacyPath, store), 4);
    EXPECT_FALSE(QFile::exists(legacyPath));
    EXPECT_EQ(store.getString("theme_mode").value_or(QString()), "light");
    EXPECT_EQ(store.getDouble("audio_output_level_Desk/Left").value_or(0), 42.5);
    EXPECT_EQ(store.getBool("onboarding_dismissed"), std::optional<bool>(true));
    EXPECT_EQ(store.getStringList("recently_opened_podcast_ids").value_or(QStringList()), (QStringList{"a", "b"}));
    EXPECT_EQ(store.getString("picker_dir_avatar").value_or(QString()), "/home/me/pictures");

    // Once only: a later start has nothing to carry over.
    store.setString("picker_dir_avatar", "/elsewhere");
    // The earlier file is gone, so nothing is counted and the newer folder is not overwritten.
    EXPECT_EQ(carryOverLegacyPreferences(legacyPath, store), 0);
    EXPECT_EQ(store.getString("picker_dir_avatar").value_or(QString()), "/elsewhere");
}

TEST(PreferencesChannel, CarryOverWithoutTheServiceKeepsTheEarlierFile)
{
    QTemporaryDir dir = corvane::testing::makeTempDir();
    const QString legacyPath = dir.filePath("preferences.ini");
    // The temporary store is destroyed at the end of this statement, so the file is complete
    // before the carry-over looks for it.
    SettingsFilePreferencesStore(legacyPath).setString("theme_mode", "dark");
    ChannelRegistry empty;
    ChannelPreferencesStore store(empty);
    corvane::testing::WarningCapture warnings;
    EXPECT_EQ(carryOverLegacyPreferences(legacyPath, store), 0);
    EXPECT_TRUE(QFile::exists(legacyPath));
    // Fatal on purpose: the next line reads the first element.
    ASSERT_EQ(warnings.lines.size(), 1);
    EXPECT_TRUE(warnings.lines[0].startsWith("Failed to carry over earlier preferences")) << warnings.lines[0].toStdString();
}

// Works on the process-wide registry, since AppPaths takes no registry of its own; the service is
// replaced and then removed there.
TEST(StandardDirectoriesChannel, TheApplicationSupportFolderComesFromTheHost)
{
    ChannelRegistry &shared = ChannelRegistry::instance();
    corvane::host::PathProviderPlugin::registerWith(shared);
    EXPECT_EQ(AppPaths::root(), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));

    // Registering the same channel again replaces the host's handler, and AppPaths must follow at
    // once, so it may not hold on to the folder it got before.
    shared.registerSyncChannel("FakePathProvider", channels::pathProvider,
                               [](const QString &method, const QVariant &) -> QVariant {
                                   if (method == QLatin1String("getApplicationSupportDirectory"))
                                       return QStringLiteral("/srv/support");
                                   // The lambda returns nothing after this call, which has to
                                   // leave by throwing.
                                   ChannelRegistry::notImplemented(channels::pathProvider, method);
                               });
    EXPECT_EQ(AppPaths::databaseFile(), QStringLiteral("/srv/support/veskpodcast.db"));

    shared.unregisterChannel(channels::pathProvider);
    try {
        AppPaths::root();
        ADD_FAILURE() << "a folder without the service";
    } catch (const std::runtime_error &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Could not locate the application-support folder"));
    }
}

/*
 * Runs the file-backed preferences store against real files in temporary folders. Values are
 * written through one store object and read back through another on the same path, so the checks
 * cover what reached the file, not what the first object held. Further tests cover values of the
 * wrong kind, entries put in the file by other code, a path that cannot be written and the folder
 * of the default file.
 */
#include "app/services/preferences/preferences_store.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

using corvane::PreferencesError;
using corvane::SettingsFilePreferencesStore;

TEST(SettingsFileStore, EveryKindSurvivesReopeningTheFile)
{
    auto dir = corvane::testing::makeTempDir();
    // Nothing in the test creates the config folder, so the first write depends on it being made
    // on the way.
    const QString path = QDir(dir.path()).filePath("config/preferences.ini");
    // QSettings treats a slash as a group separator and gives the backslash special handling, so
    // this key must come back from keys() exactly as it was given.
    const QString deviceKey = QStringLiteral("audio_output_level_USB/Audio \\ 100%");
    {
        SettingsFilePreferencesStore store(path);
        store.setString("theme_mode", "dark");
        store.setBool("onboarding_dismissed", true);
        store.setDouble("transcript_font_size", 18.5);
        store.setDouble(deviceKey, 40);
        store.write("an_integer", qint64(7));
        // Commas and quotes are what an ini list uses to separate and wrap its items. Without
        // escaping, "a,b" would come back as two ids.
        store.setStringList("recently_opened_podcast_ids", {"a,b", "\"q\"", "c"});
        // QSettings' ini format does not by itself tell a one-item list from a plain string, so
        // lists of one and of none get their own checks.
        store.setStringList("one", {"only"});
        store.setStringList("none", {});
    }
    SettingsFilePreferencesStore store(path);
    EXPECT_EQ(store.getString("theme_mode"), QString("dark"));
    EXPECT_EQ(store.getBool("onboarding_dismissed"), true);
    EXPECT_EQ(store.getDouble("transcript_font_size"), 18.5);
    EXPECT_EQ(store.getDouble(deviceKey), 40.0);
    EXPECT_EQ(store.read("an_integer"), corvane::PreferenceValue(qint64(7)));
    EXPECT_EQ(store.getStringList("recently_opened_podcast_ids"), (QStringList{"a,b", "\"q\"", "c"}));
    EXPECT_EQ(store.getStringList("one"), QStringList{"only"});
    EXPECT_EQ(store.getStringList("none"), QStringList{});
    EXPECT_EQ(store.getString("missing"), std::nullopt);
    EXPECT_TRUE(store.keys().contains(deviceKey));

    store.remove(deviceKey);
    EXPECT_EQ(store.getDouble(deviceKey), std::nullopt);
    store.clear();
    // Another store on the same path shows that the clear reached the file.
    EXPECT_TRUE(SettingsFilePreferencesStore(path).keys().isEmpty());
}

TEST(SettingsFileStore, WrongKindAndForeignValuesAreReadFailures)
{
    auto dir = corvane::testing::makeTempDir();
    const QString path = QDir(dir.path()).filePath("preferences.ini");
    {
        // The inner scope matters: QSettings writes pending changes when it is destroyed, so the
        // entries are on disk before the store opens the file.
        QSettings raw(path, QSettings::IniFormat);
        raw.setValue("written_by_hand", "dark");
        raw.setValue("bad_real", "real:lots");
    }
    SettingsFilePreferencesStore store(path);
    store.setString("theme_mode", "dark");
    EXPECT_THROW(store.getDouble("theme_mode"), PreferencesError);
    EXPECT_THROW(store.getStringList("theme_mode"), PreferencesError);
    EXPECT_THROW(store.getString("written_by_hand"), PreferencesError);
    EXPECT_THROW(store.getDouble("bad_real"), PreferencesError);
}

TEST(SettingsFileStore, FailedWritesAndClearsThrow)
{
    auto dir = corvane::testing::makeTempDir();
    // A folder where the file should be: nothing can be written there.
    const QString path = QDir(dir.path()).filePath("preferences.ini");
    ASSERT_TRUE(QDir().mkpath(path));
    // Construction stands outside the throw checks: a bad path must surface on the write or the
    // clear, not here.
    SettingsFilePreferencesStore store(path);
    EXPECT_THROW(store.setString("theme_mode", "dark"), PreferencesError);
    EXPECT_THROW(store.clear(), PreferencesError);
}

TEST(SettingsFileStore, DefaultFileIsPerUserInTheConfigFolder)
{
    EXPECT_EQ(QFileInfo(SettingsFilePreferencesStore::defaultFilePath()).path(),
              QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

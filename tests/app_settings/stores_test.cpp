/*
 * Tests the stores that sit on top of the preferences: audio output, recently opened podcasts,
 * picker folders and video sources. Each runs over an in-memory preferences store, and the tests
 * look both at what the store returns and at the raw keys and write counts beneath it. Stores that
 * resolve paths also take a PathReachability, whose time limit runs on fake timers, so a timeout
 * can be reached without waiting for it.
 */
#include "app/services/preferences/audio_output_store.h"
#include "app/services/preferences/picker_directory_store.h"
#include "app/services/preferences/recently_opened_store.h"
#include "app/services/preferences/video_source_store.h"

#include "fake_clock.h"
#include "run_task.h"
#include "temp_dir.h"
#include "test_preferences.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>

#include <cmath>
#include <memory>

using namespace std::chrono_literals;
using namespace corvane;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::runTask;
using corvane::testing::TestPreferencesStore;
using corvane::testing::WarningCapture;

TEST(AudioOutputStore, DeviceAndFollowSystemDefaults)
{
    TestPreferencesStore prefs;
    AudioOutputStore store(prefs);
    EXPECT_EQ(store.loadDevice(), std::nullopt);
    EXPECT_TRUE(store.loadFollowSystem());
    // An empty device name reads back as no device, the same as when nothing was ever saved.
    store.saveDevice("");
    EXPECT_EQ(store.loadDevice(), std::nullopt);
    store.saveDevice("Speakers");
    store.saveFollowSystem(false);
    EXPECT_EQ(store.loadDevice(), QString("Speakers"));
    EXPECT_FALSE(store.loadFollowSystem());
}

TEST(AudioOutputStore, LevelsAreClampedOnSaveAndFilteredOnLoad)
{
    TestPreferencesStore prefs;
    AudioOutputStore store(prefs);
    // Saving clamps to 0..100, so 130 is stored as 100 and -5 as 0.
    store.saveLevel("Loud", 130);
    store.saveLevel("Quiet", -5);
    EXPECT_EQ(prefs.getDouble("audio_output_level_Loud"), 100.0);
    EXPECT_EQ(prefs.getDouble("audio_output_level_Quiet"), 0.0);

    // Written straight to the preferences to get past the clamp in saveLevel. Loading drops such
    // values instead of clamping them: 100.5 does not come back as 100.
    prefs.setDouble("audio_output_level_Over", 100.5);
    prefs.setDouble("audio_output_level_Under", -0.1);
    prefs.setDouble("audio_output_level_Way over", 150);
    prefs.setDouble("audio_output_level_NaN", std::nan(""));
    // 50 is within range, but it is stored as an integer while levels are read as reals. That read
    // failure must cost this one entry and not the whole load.
    prefs.write("audio_output_level_Integer", qint64(50));
    prefs.setDouble("audio_output_level_", 50);
    prefs.setDouble("audio_output_levelX", 50);

    WarningCapture warnings;
    const QMap<QString, double> levels = store.loadLevels();
    EXPECT_EQ(levels, (QMap<QString, double>{{"Loud", 100.0}, {"Quiet", 0.0}}));
    // Over, Under, Way over and Integer each give one warning. The NaN level, the key with no
    // device name after the prefix and the key that lacks the final underscore are left out
    // without one.
    EXPECT_EQ(warnings.lines.size(), 4);
    EXPECT_TRUE(warnings.lines.contains("Discarding out-of-range audio output level for \"Over\": 100.5%"));
    EXPECT_TRUE(warnings.lines.contains("Discarding out-of-range audio output level for \"Under\": -0.1%"));
    EXPECT_TRUE(warnings.lines.contains("Discarding out-of-range audio output level for \"Way over\": 150.0%"));
    EXPECT_TRUE(warnings.lines.contains(
        "Discarding unreadable audio output level for \"Integer\": The value under \"audio_output_level_Integer\" is "
        "integer, not real"));
}

TEST(RecentlyOpenedStore, PushMovesToFrontAndWritesOnlyChanges)
{
    TestPreferencesStore prefs;
    RecentlyOpenedStore store(prefs);
    QSignalSpy changes(&store, &RecentlyOpenedStore::idsChanged);
    // The list goes from A to B, A and then to A, B: pushing a known id moves it to the front and
    // adds no duplicate.
    store.push("A");
    store.push("B");
    store.push("A");
    EXPECT_EQ(store.ids(), (QStringList{"A", "B"}));
    EXPECT_EQ(prefs.getStringList("recently_opened_podcast_ids"), (QStringList{"A", "B"}));
    // Baselines for the next two pushes. A is already in front and an empty id is ignored, so
    // neither may write or emit.
    const int writes = prefs.writes;
    const qsizetype emitted = changes.size();
    store.push("A");
    store.push("");
    EXPECT_EQ(prefs.writes, writes);
    EXPECT_EQ(changes.size(), emitted);

    store.clear();
    EXPECT_TRUE(store.ids().isEmpty());
    // Clearing stores an empty list under the key; it does not remove the key.
    EXPECT_EQ(prefs.getStringList("recently_opened_podcast_ids"), QStringList{});
    store.clear();
    // Just one write more than the baseline: the second clear finds the list already empty and
    // writes nothing.
    EXPECT_EQ(prefs.writes, writes + 1);
}

TEST(RecentlyOpenedStore, FirstPushGoesInFrontOfTheStoredIds)
{
    TestPreferencesStore prefs;
    prefs.setStringList("recently_opened_podcast_ids", {"X", "Y"});
    RecentlyOpenedStore store(prefs);
    // No load() comes first, so push has to read the stored ids itself. Otherwise saving Z would
    // wipe out X and Y.
    store.push("Z");
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(store.ids(), (QStringList{"Z", "X", "Y"}));
}

TEST(RecentlyOpenedStore, EmptyPushDoesNotLoadAndFailedLoadIsRetried)
{
    TestPreferencesStore prefs;
    prefs.setStringList("recently_opened_podcast_ids", {"X"});
    RecentlyOpenedStore store(prefs);
    store.push("");
    EXPECT_FALSE(store.isLoaded());

    // A failing read must not escape load() or mark the store as loaded. If it did mark it, the
    // later load would be skipped and X would never appear.
    prefs.failRead = true;
    store.load();
    EXPECT_FALSE(store.isLoaded());
    prefs.failRead = false;
    store.load();
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(store.ids(), QStringList{"X"});
}

namespace {
// Declared in the test, so the helpers below work on a record type of the caller's own and rely on
// its members.
struct PodcastRecord {
    QString id;
    QString title;
    // Holding a value means the podcast is in the trash, whatever the text says.
    std::optional<QString> deletedAt;
};
} // namespace

TEST(RecentlyOpenedPodcasts, StoredOrderSkipsTrashAndUnknownAndStopsAtFive)
{
    // Id 2 is in the trash and id 4 has no record, so 1, 3, 5, 6 and 7 fill the five places and 8
    // is left out. Skipped ids do not use up a place.
    const QStringList ids{"1", "2", "3", "4", "5", "6", "7", "8"};
    QList<PodcastRecord> records;
    for (const QString &id : ids) {
        if (id == "4")
            continue;
        records.append({id, "Title " + id, id == "2" ? std::optional<QString>("2026-01-01 10:00:00") : std::nullopt});
    }
    // With the records reversed, the expected order can come only from the ids.
    std::reverse(records.begin(), records.end());
    records.append({"1", "Newer title", std::nullopt}); // a later record replaces an earlier one

    const QList<PodcastRecord> result = recentlyOpenedPodcasts(ids, records);
    QStringList resultIds;
    for (const auto &r : result)
        resultIds << r.id;
    EXPECT_EQ(resultIds, (QStringList{"1", "3", "5", "6", "7"}));
    EXPECT_EQ(result.first().title, "Newer title");

    QList<PodcastRecord> retitled = result;
    // The ids still match here, so the comparison has to look at the titles too. Dropping the
    // first record, further down, covers lists of different length.
    retitled[2].title = "Changed";
    EXPECT_TRUE(sameRecentlyOpenedPodcasts(result, result));
    EXPECT_FALSE(sameRecentlyOpenedPodcasts(result, retitled));
    EXPECT_FALSE(sameRecentlyOpenedPodcasts(result, result.mid(1)));
}

// Member order matters: the timers hold on to the clock and the reachability to the timers, so
// each must be built after the one it uses and destroyed before it.
class FolderStoresTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeTimerFactory timers{clock};
    PathReachability reachability{timers};
    TestPreferencesStore prefs;
    QTemporaryDir dir = corvane::testing::makeTempDir();
};

TEST_F(FolderStoresTest, PickerRemembersOnlyAbsoluteFoldersAndResolvesReachableOnes)
{
    PickerDirectoryStore store(prefs, reachability);
    store.rememberDirectory(PickerScope::mediaImport, "relative/folder");
    store.rememberDirectory(PickerScope::mediaImport, "");
    EXPECT_EQ(prefs.writes, 0);

    const QString file = QDir(dir.path()).filePath("take.wav");
    // The file itself is never created. What is stored is its folder, which does exist and
    // therefore resolves.
    store.rememberFile(PickerScope::mediaImport, file);
    EXPECT_EQ(prefs.getString("picker_dir_mediaImport"), dir.path());
    EXPECT_EQ(runTask(store.resolve(PickerScope::mediaImport)), dir.path());
    EXPECT_EQ(runTask(store.resolve(PickerScope::avatar)), std::nullopt);

    // This folder is never created, so resolving gives nothing although the path is absolute.
    store.rememberDirectory(PickerScope::mediaExport, QDir(dir.path()).filePath("gone"));
    EXPECT_EQ(runTask(store.resolve(PickerScope::mediaExport)), std::nullopt);
}

TEST_F(FolderStoresTest, VideoSourceResolvesOnlyExistingFilesAndClears)
{
    VideoSourceStore store(prefs, reachability);
    const QString video = QDir(dir.path()).filePath("source.mp4");
    store.save("rec-1", video);
    // A miss must leave the saved path in place, because the same id resolves further down once
    // the file exists.
    EXPECT_EQ(runTask(store.resolve("rec-1")), std::nullopt);
    QFile f(video);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(runTask(store.resolve("rec-1")), video);
    store.clear("rec-1");
    EXPECT_EQ(prefs.read("video_source_path_rec-1"), std::nullopt);
    EXPECT_EQ(runTask(store.resolve("rec-1")), std::nullopt);
}

TEST(PathReachability, AHangingExistenceTestCountsAsUnreachableAfterTwoSeconds)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    // Shared with the worker, which may only start once the test has ended.
    auto release = std::make_shared<QSemaphore>();
    // The answer would be true once released, so an empty result can come only from the time
    // limit.
    PathReachability reachability(timers, [release](const QString &) {
        release->acquire();
        return true;
    });
    TestPreferencesStore prefs;
    prefs.setString("picker_dir_avatar", "/Volumes/Ejected");
    PickerDirectoryStore store(prefs, reachability);

    QElapsedTimer wall;
    wall.start();
    auto task = store.resolve(PickerScope::avatar);
    // One millisecond short of the limit. Events are processed before the check so that a task
    // finishing too early would show; the next step reaches 2000 ms.
    timers.advance(1999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(task.isReady());
    timers.advance(1ms);
    EXPECT_EQ(runTask(std::move(task)), std::nullopt);
    // Measured in real time, to show that the two seconds passed on the fake clock alone.
    EXPECT_LT(wall.elapsed(), 1000);
    // Lets the worker out of acquire(), where it would otherwise stay blocked.
    release->release();
}

// Every store operation and every settings state holder, with the store
// failing underneath: the caller gets the default (or keeps the state it
// already had), nothing throws, and exactly the expected warning is logged.
#include "app/services/preferences/audio_output_store.h"
#include "app/services/preferences/picker_directory_store.h"
#include "app/services/preferences/recently_opened_store.h"
#include "app/services/preferences/video_source_store.h"
#include "app/state/onboarding_cubit.h"
#include "app/state/theme_cubit.h"
#include "app/state/timeline_expanded_cubit.h"
#include "app/state/transcript_font_size_cubit.h"

#include "run_task.h"
#include "test_preferences.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace corvane;
using corvane::testing::runTask;
using corvane::testing::TestPreferencesStore;
using corvane::testing::WarningCapture;

namespace {

// Selects the one kind of store operation that fails during a case. The other two kinds keep
// working.
enum Fail { Read, Write, Remove };

// One row of the table: run performs the operation and checks its result, and warning is the
// complete text of the single line it must log.
struct FailureCase {
    const char *name;
    Fail fail;
    std::function<void(TestPreferencesStore &)> run;
    QString warning;
};

// Fills the store with values that differ from the defaults, such as size 20 against 16, or
// follow-system false against true. A default seen after a failed read then shows that the stored
// value was not used.
void fillStore(TestPreferencesStore &prefs)
{
    prefs.setString("theme_mode", "dark");
    prefs.setString("theme_colour", "red");
    prefs.setDouble("transcript_font_size", 20.0);
    prefs.setStringList("timeline_collapsed_recordings", {"t1"});
    prefs.setStringList("onboarding_seen_steps", {"home.upload"});
    prefs.setBool("onboarding_dismissed", true);
    prefs.setStringList("recently_opened_podcast_ids", {"X"});
    // The temporary directory is a real path, so an empty result from resolve() cannot be put down
    // to a path that does not exist.
    prefs.setString("picker_dir_avatar", QDir::tempPath());
    prefs.setString("video_source_path_rec", QDir::tempPath());
    prefs.setString("audio_output_device", "Speakers");
    prefs.setBool("audio_output_follow_system", false);
    prefs.setDouble("audio_output_level_Speakers", 50);
    // The setup calls above count as writes too. Resetting the counter lets the test demand
    // exactly zero afterwards.
    prefs.writes = 0;
}

// These texts must match the messages the failing test store raises, because they form the tail of
// the expected warnings.
const QString readError = QStringLiteral("injected read failure");
const QString writeError = QStringLiteral("injected write failure");

// Builds the table of operations. The expected texts follow two patterns: the preference stores
// put " | " before the cause, and the cubits put a colon. The lambdas make their own checks on the
// returned value or the state, while the logged line and the write counter are checked by the test
// that runs them.
QList<FailureCase> failureCases()
{
    return {
        {"loadDevice", Read, [](auto &p) { EXPECT_EQ(AudioOutputStore(p).loadDevice(), std::nullopt); },
         "Failed to read audio output device | " + readError},
        {"saveDevice", Write, [](auto &p) { AudioOutputStore(p).saveDevice("Headphones"); },
         "Failed to persist audio output device | " + writeError},
        {"loadFollowSystem", Read, [](auto &p) { EXPECT_TRUE(AudioOutputStore(p).loadFollowSystem()); },
         "Failed to read audio follow-system preference | " + readError},
        {"saveFollowSystem", Write, [](auto &p) { AudioOutputStore(p).saveFollowSystem(true); },
         "Failed to persist audio follow-system preference | " + writeError},
        {"loadLevels", Read, [](auto &p) { EXPECT_TRUE(AudioOutputStore(p).loadLevels().isEmpty()); },
         "Failed to read audio output levels | " + readError},
        {"saveLevel", Write, [](auto &p) { AudioOutputStore(p).saveLevel("Speakers", 20); },
         "Failed to persist audio output level | " + writeError},
        {"recentlyOpened.load", Read,
         [](auto &p) {
             // A failed read leaves this store not loaded, unlike the timeline and onboarding
             // cubits below, which count as loaded even then.
             RecentlyOpenedStore store(p);
             store.load();
             EXPECT_FALSE(store.isLoaded());
             EXPECT_TRUE(store.ids().isEmpty());
         },
         "Failed to read recently opened podcasts | " + readError},
        {"recentlyOpened.push", Write,
         [](auto &p) {
             // push() is called without load() and still has to pick up the stored "X", placing
             // "A" in front of it. The failed write does not undo the list in memory.
             RecentlyOpenedStore store(p);
             store.push("A");
             EXPECT_EQ(store.ids(), (QStringList{"A", "X"}));
         },
         "Failed to persist recently opened podcasts | " + writeError},
        {"recentlyOpened.clear", Write,
         [](auto &p) {
             // load() comes first so that there is an "X" to clear; without it the empty list
             // would prove nothing. Clearing goes through a write rather than a remove, hence the
             // Write failure and the same warning as push().
             RecentlyOpenedStore store(p);
             store.load();
             store.clear();
             EXPECT_TRUE(store.ids().isEmpty());
         },
         "Failed to persist recently opened podcasts | " + writeError},
        {"picker.rememberDirectory", Write,
         [](auto &p) { PickerDirectoryStore(p).rememberDirectory(PickerScope::avatar, "/tmp"); },
         "Failed to persist picker directory | " + writeError},
        {"picker.resolve", Read,
         [](auto &p) { EXPECT_EQ(runTask(PickerDirectoryStore(p).resolve(PickerScope::avatar)), std::nullopt); },
         "Failed to read picker directory | " + readError},
        {"videoSource.save", Write, [](auto &p) { VideoSourceStore(p).save("rec", "/tmp/v.mp4"); },
         "Failed to persist video source path | " + writeError},
        {"videoSource.clear", Remove, [](auto &p) { VideoSourceStore(p).clear("rec"); },
         "Failed to clear video source path | injected remove failure"},
        {"videoSource.resolve", Read,
         [](auto &p) { EXPECT_EQ(runTask(VideoSourceStore(p).resolve("rec")), std::nullopt); },
         "Failed to read video source path | " + readError},
        {"theme.load", Read,
         [](auto &p) {
             // Dark and red are stored, so the default state here shows that neither of them got
             // through.
             ThemeCubit cubit(p, {});
             cubit.load();
             EXPECT_EQ(cubit.state(), ThemeState{});
         },
         "Failed to load theme preference: " + readError},
        {"theme.setMode", Write,
         [](auto &p) {
             // The new mode stays in force for this run even though it could not be saved. The
             // other setters below follow the same rule.
             ThemeCubit cubit(p, {});
             cubit.setMode(AppearanceMode::light);
             EXPECT_EQ(cubit.state().mode, AppearanceMode::light);
         },
         "Failed to persist theme preference: " + writeError},
        {"theme.setColour", Write,
         [](auto &p) {
             // Blue comes from the constructor and green from setColour(), so the failed write
             // does not keep the new colour from being activated.
             QList<ThemeColour> activated;
             ThemeCubit cubit(p, [&](ThemeColour c) { activated << c; });
             cubit.setColour(ThemeColour::green);
             EXPECT_EQ(cubit.state().colour, ThemeColour::green);
             EXPECT_EQ(activated, (QList<ThemeColour>{ThemeColour::blue, ThemeColour::green}));
         },
         "Failed to persist theme colour: " + writeError},
        {"fontSize.load", Read,
         [](auto &p) {
             TranscriptFontSizeCubit cubit(p);
             cubit.load();
             EXPECT_EQ(cubit.state().fontSize, 16.0);
         },
         "Failed to load transcript_font_size preference: " + readError},
        {"fontSize.setFontSize", Write,
         [](auto &p) {
             TranscriptFontSizeCubit cubit(p);
             cubit.setFontSize(18);
             EXPECT_EQ(cubit.state().fontSize, 18.0);
         },
         "Failed to persist transcript_font_size preference: " + writeError},
        {"timeline.load", Read,
         [](auto &p) {
             // "t1" is stored as collapsed, but an unreadable list counts as loaded and empty, so
             // every timeline shows expanded.
             TimelineExpandedCubit cubit(p);
             cubit.load();
             EXPECT_EQ(cubit.state(), (TimelineExpandedState{{}, true}));
         },
         "Failed to load collapsed-timeline podcasts: " + readError},
        {"timeline.setExpanded (write)", Write,
         [](auto &p) {
             TimelineExpandedCubit cubit(p);
             cubit.setExpanded("t2", false);
             EXPECT_FALSE(cubit.state().isExpanded("t2"));
         },
         "Failed to persist collapsed-timeline podcasts: " + writeError},
        {"timeline.setExpanded (read)", Read,
         [](auto &p) {
             // Before load(), setExpanded() reads the stored list to merge with it, so a read
             // failure can surface here under the "persist" warning. The change is kept in memory,
             // and nothing is written that could replace the stored "t1".
             TimelineExpandedCubit cubit(p);
             cubit.setExpanded("t2", false);
             EXPECT_FALSE(cubit.state().isExpanded("t2"));
         },
         "Failed to persist collapsed-timeline podcasts: " + readError},
        {"onboarding.load", Read,
         [](auto &p) {
             // The stored progress says dismissed, but as it cannot be read the tour counts as
             // active with no step seen.
             OnboardingCubit cubit(p);
             cubit.load();
             EXPECT_EQ(cubit.state(), (OnboardingState{OnboardingStatus::ready, {}, false, std::nullopt}));
             EXPECT_TRUE(cubit.state().isTourActive());
         },
         "Failed to load onboarding progress: " + readError},
        {"onboarding.skipTour", Write,
         [](auto &p) {
             // Skipping normally writes two keys. Only one warning is expected, so a failure has
             // to be reported once for the whole save and not once per key.
             OnboardingCubit cubit(p);
             cubit.skipTour();
             EXPECT_TRUE(cubit.state().dismissed);
         },
         "Failed to persist onboarding progress: " + writeError},
    };
}

} // namespace

// Runs each row against its own store, so neither the seeded values nor the failure flags carry
// over to the next.
TEST(PreferenceFailures, EveryOperationKeepsItsDefaultAndLogsItsWarning)
{
    for (const FailureCase &c : failureCases()) {
        SCOPED_TRACE(c.name);
        TestPreferencesStore prefs;
        // The store is filled before the flags are set, since the setup writes would otherwise hit
        // the injected failure themselves.
        fillStore(prefs);
        prefs.failRead = c.fail == Read;
        prefs.failWrite = c.fail == Write;
        prefs.failRemove = c.fail == Remove;
        // Capturing starts after the setup, so only lines logged by the operation itself are
        // compared.
        WarningCapture warnings;
        EXPECT_NO_THROW(c.run(prefs));
        EXPECT_EQ(warnings.lines, QStringList{c.warning});
        // A failed write is not counted, so zero holds for the Write rows too. For the Read rows
        // it means that a value that could not be read is not overwritten with a default.
        EXPECT_EQ(prefs.writes, 0);
    }
}

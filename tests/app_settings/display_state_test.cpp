/*
 * Checks how the theme, font size, timeline, onboarding and recently opened holders restore their
 * values from a preferences store and write changes back. A holder starts with defaults, load()
 * replaces them with what is stored, and a setter updates the state and the store together. A
 * second holder on the same store plays the part of the next app start. WarningCapture collects
 * the log lines, which are compared exactly, and the store's write counter shows when nothing was
 * saved.
 */
#include "app/services/preferences/recently_opened_store.h"
#include "app/state/onboarding_cubit.h"
#include "app/state/theme_cubit.h"
#include "app/state/timeline_expanded_cubit.h"
#include "app/state/transcript_font_size_cubit.h"

#include "test_preferences.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace corvane;
using corvane::testing::TestPreferencesStore;
using corvane::testing::WarningCapture;

TEST(DisplayState, NothingStoredGivesTheDefaults)
{
    TestPreferencesStore prefs;
    WarningCapture warnings;
    ThemeCubit theme(prefs, {});
    TranscriptFontSizeCubit fontSize(prefs);
    TimelineExpandedCubit timeline(prefs);
    theme.load();
    fontSize.load();
    timeline.load();
    EXPECT_EQ(theme.state(), (ThemeState{AppearanceMode::auto_, ThemeColour::blue}));
    EXPECT_EQ(theme.state().themeMode(), ThemeMode::system);
    EXPECT_EQ(fontSize.state().fontSize, 16.0);
    EXPECT_TRUE(timeline.state().loaded);
    EXPECT_TRUE(timeline.state().isExpanded("any"));
    EXPECT_TRUE(warnings.lines.isEmpty());
    // Loading must not write the defaults back, so an untouched setting stays absent from the
    // store.
    EXPECT_EQ(prefs.writes, 0);
}

TEST(ThemeCubit, RestoresTheStoredChoiceAndWritesEachChange)
{
    TestPreferencesStore prefs;
    prefs.setString("theme_mode", "dark");
    prefs.setString("theme_colour", "purple");
    QList<ThemeColour> activated;
    ThemeCubit theme(prefs, [&](ThemeColour c) { activated << c; });
    // The callback already runs in the constructor with the default colour, before load() has read
    // the stored purple.
    EXPECT_EQ(activated, QList<ThemeColour>{ThemeColour::blue});
    theme.load();
    EXPECT_EQ(theme.state(), (ThemeState{AppearanceMode::dark, ThemeColour::purple}));
    EXPECT_EQ(theme.state().themeMode(), ThemeMode::dark);

    // The spy is attached after load(), so it counts the two setter calls and not the restore.
    QSignalSpy changes(&theme, &CubitBase::changed);
    theme.setMode(AppearanceMode::light);
    EXPECT_EQ(prefs.getString("theme_mode"), QString("light"));
    theme.setColour(ThemeColour::grey);
    EXPECT_EQ(prefs.getString("theme_colour"), QString("grey"));
    EXPECT_EQ(changes.size(), 2);

    activated.clear();
    // Setting the current value again must be a complete no-op: no callback, no write and no
    // signal.
    const int writes = prefs.writes;
    theme.setColour(ThemeColour::grey);
    theme.setMode(AppearanceMode::light);
    EXPECT_TRUE(activated.isEmpty());
    EXPECT_EQ(prefs.writes, writes);
    EXPECT_EQ(changes.size(), 2);

    ThemeCubit again(prefs, {});
    again.load();
    EXPECT_EQ(again.state(), (ThemeState{AppearanceMode::light, ThemeColour::grey}));
}

TEST(TranscriptFontSizeCubit, StoredSizeOutsideTenToThirtyTwoIsDiscarded)
{
    const struct {
        double stored;
        double expected;
        QString warning;
    } cases[] = {
        {10.0, 10.0, {}},
        {32.0, 32.0, {}},
        {9.5, 16.0, "Discarding out-of-range transcript_font_size (9.5 not in [10.0, 32.0])"},
        {33.0, 16.0, "Discarding out-of-range transcript_font_size (33.0 not in [10.0, 32.0])"},
        {99.0, 16.0, "Discarding out-of-range transcript_font_size (99.0 not in [10.0, 32.0])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        TestPreferencesStore prefs;
        prefs.setDouble("transcript_font_size", c.stored);
        WarningCapture warnings;
        TranscriptFontSizeCubit cubit(prefs);
        cubit.load();
        EXPECT_EQ(cubit.state().fontSize, c.expected);
        // An empty warning in the table means that no line at all may be logged, not that an empty
        // line is expected.
        EXPECT_EQ(warnings.lines, c.warning.isEmpty() ? QStringList{} : QStringList{c.warning});
    }
}

// The range is enforced in load() and not in the setter. A size of 40 is therefore used and stored
// for the current run, then rejected by the next holder, which returns to 16.
TEST(TranscriptFontSizeCubit, SetFontSizeDoesNotClampButTheNextStartDiscards)
{
    TestPreferencesStore prefs;
    TranscriptFontSizeCubit cubit(prefs);
    cubit.setFontSize(40);
    EXPECT_EQ(cubit.state().fontSize, 40.0);
    EXPECT_EQ(prefs.getDouble("transcript_font_size"), 40.0);

    WarningCapture warnings;
    TranscriptFontSizeCubit next(prefs);
    next.load();
    EXPECT_EQ(next.state().fontSize, 16.0);
    EXPECT_EQ(warnings.lines, QStringList{"Discarding out-of-range transcript_font_size (40.0 not in [10.0, 32.0])"});
}

// Values of a foreign shape in the store: the holder keeps its default, logs
// why, and never crashes.
TEST(DisplayState, ValuesOfTheWrongShapeAreIgnoredWithAWarning)
{
    TestPreferencesStore prefs;
    // These two have the right type but name no known mode or colour. The theme falls back to its
    // defaults without logging, so the warnings expected below hold no line for it.
    prefs.setString("theme_mode", "DARK");
    prefs.setString("theme_colour", "magenta");
    // From here on the stored type itself is wrong, and each of these four keys yields one
    // warning.
    prefs.setString("transcript_font_size", "large");
    prefs.setString("timeline_collapsed_recordings", "rec-1");
    prefs.setBool("onboarding_seen_steps", true);
    prefs.setDouble("recently_opened_podcast_ids", 3);

    WarningCapture warnings;
    ThemeCubit theme(prefs, {});
    TranscriptFontSizeCubit fontSize(prefs);
    TimelineExpandedCubit timeline(prefs);
    OnboardingCubit onboarding(prefs);
    RecentlyOpenedStore recent(prefs);
    theme.load();
    fontSize.load();
    timeline.load();
    onboarding.load();
    recent.load();

    EXPECT_EQ(theme.state(), ThemeState{});
    EXPECT_EQ(fontSize.state().fontSize, 16.0);
    // A failed load still marks the timeline as loaded, with nothing collapsed, so it does not
    // stay in the unloaded state.
    EXPECT_EQ(timeline.state(), (TimelineExpandedState{{}, true}));
    EXPECT_EQ(onboarding.state(), (OnboardingState{OnboardingStatus::ready, {}, false, std::nullopt}));
    EXPECT_TRUE(recent.ids().isEmpty());
    // The lines appear in the order of the load() calls above, so reordering those calls means
    // reordering this list.
    EXPECT_EQ(warnings.lines,
              (QStringList{
                  "Failed to load transcript_font_size preference: The value under \"transcript_font_size\" is text, "
                  "not real",
                  "Failed to load collapsed-timeline podcasts: The value under \"timeline_collapsed_recordings\" is "
                  "text, not list of text",
                  "Failed to load onboarding progress: The value under \"onboarding_seen_steps\" is boolean, not list "
                  "of text",
                  "Failed to read recently opened podcasts | The value under \"recently_opened_podcast_ids\" is real, "
                  "not list of text",
              }));
}

// A change made before load() has to be merged with the stored list. Writing only the ids known in
// memory would lose "a" when "b" is collapsed.
TEST(TimelineExpandedCubit, ChangesBeforeLoadKeepBothTheirIdsAndTheStoredOnes)
{
    TestPreferencesStore prefs;
    prefs.setStringList("timeline_collapsed_recordings", {"a"});
    TimelineExpandedCubit cubit(prefs);
    cubit.setExpanded("b", false);
    EXPECT_EQ(prefs.getStringList("timeline_collapsed_recordings"), (QStringList{"a", "b"}));
    cubit.load();
    EXPECT_EQ(cubit.state(), (TimelineExpandedState{{"a", "b"}, true}));

    QSignalSpy changes(&cubit, &CubitBase::changed);
    const int writes = prefs.writes;
    // "c" is not in the collapsed list, so expanding it changes nothing and must neither signal
    // nor write.
    cubit.setExpanded("c", true);
    EXPECT_EQ(changes.size(), 0);
    EXPECT_EQ(prefs.writes, writes);

    // The store lists the collapsed ids, so expanding "a" removes it and leaves only "b".
    cubit.setExpanded("a", true);
    EXPECT_TRUE(cubit.state().isExpanded("a"));
    EXPECT_EQ(prefs.getStringList("timeline_collapsed_recordings"), QStringList{"b"});

    TimelineExpandedCubit restarted(prefs);
    restarted.load();
    EXPECT_FALSE(restarted.state().isExpanded("b"));
    EXPECT_TRUE(restarted.state().isExpanded("a"));
}

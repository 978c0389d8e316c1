/*
 * Checks the guided tour: which step is active, how progress is stored and when the tour ends. The
 * screen reports the visible step ids, and the cubit picks the first unseen one in table order.
 * advance() marks the active step as seen and moves on, while skipTour() and restart() end or
 * reopen the tour. load() has to come first, as no step is activated before it.
 */
#include "app/state/onboarding_cubit.h"

#include "test_preferences.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace corvane;
using corvane::testing::TestPreferencesStore;

namespace {
QSet<QString> allStepIds(const OnboardingCubit &cubit)
{
    QSet<QString> ids;
    for (const auto &step : cubit.steps())
        ids << step.id;
    return ids;
}
} // namespace

TEST(OnboardingCubit, StepTableIsInTourOrder)
{
    TestPreferencesStore prefs;
    OnboardingCubit cubit(prefs);
    ASSERT_EQ(cubit.steps().size(), 12);
    EXPECT_EQ(cubit.steps().first().id, "home.upload");
    EXPECT_EQ(cubit.steps().last().id, "editor.tab.export");
    // The order values must rise strictly; two equal ones would leave the choice of the next step
    // unclear.
    for (qsizetype i = 1; i < cubit.steps().size(); ++i)
        EXPECT_LT(cubit.steps()[i - 1].order, cubit.steps()[i].order);
    const auto hostGuest = cubit.stepFor("podcast.hostGuest");
    ASSERT_TRUE(hostGuest);
    EXPECT_EQ(hostGuest->icon, "assets/icons/icon_microphone.svg");
    EXPECT_EQ(hostGuest->direction, OnboardingStepDef::CoachMarkDirection::above);
    EXPECT_FALSE(cubit.stepFor("nope"));
}

TEST(OnboardingCubit, SelectsTheFirstUnseenVisibleStepAndKeepsAVisibleActiveOne)
{
    TestPreferencesStore prefs;
    OnboardingCubit cubit(prefs);
    cubit.reportVisibleSteps({"home.upload"});
    EXPECT_EQ(cubit.state().activeStepId, std::nullopt); // not loaded yet

    cubit.load();
    EXPECT_EQ(cubit.state().status, OnboardingStatus::ready);
    cubit.reportVisibleSteps({"home.search"});
    EXPECT_EQ(cubit.state().activeStepId, QString("home.search"));
    // "home.upload" comes earlier in the tour, but an active step that is still visible is not
    // replaced, so the mark does not jump about.
    cubit.reportVisibleSteps({"home.upload", "home.search"});
    EXPECT_EQ(cubit.state().activeStepId, QString("home.search"));
    // "home.search" is no longer visible, so the choice starts over and falls on the earliest
    // unseen step.
    cubit.reportVisibleSteps({"home.upload", "home.people"});
    EXPECT_EQ(cubit.state().activeStepId, QString("home.upload"));
    cubit.reportVisibleSteps({});
    EXPECT_EQ(cubit.state().activeStepId, std::nullopt);
    // Choosing a step is not progress, so reporting visibility must not write.
    EXPECT_EQ(prefs.writes, 0);
}

TEST(OnboardingCubit, AdvanceMarksSeenStoresProgressAndFinishesAfterTheTwelfthStep)
{
    TestPreferencesStore prefs;
    // This id is not in the step table. It must survive loading and later saves without counting
    // towards the end of the tour.
    prefs.setStringList("onboarding_seen_steps", {"legacy.step"});
    OnboardingCubit cubit(prefs);
    cubit.load();
    EXPECT_EQ(cubit.state().seenStepIds, QStringList{"legacy.step"});

    cubit.advance({"home.upload"});
    // The single write is the setup call above.
    EXPECT_EQ(prefs.writes, 1); // nothing active: nothing written

    const QSet<QString> all = allStepIds(cubit);
    cubit.reportVisibleSteps(all);
    // Eleven advances leave only the last step unseen. The stored list then has 12 entries, the
    // old id plus eleven steps, yet the tour goes on, so its end cannot be judged by the length of
    // the list.
    for (int i = 0; i < 11; ++i)
        cubit.advance(all);
    EXPECT_FALSE(cubit.state().dismissed);
    EXPECT_EQ(cubit.state().activeStepId, QString("editor.tab.export"));
    EXPECT_EQ(prefs.getStringList("onboarding_seen_steps")->size(), 12);

    cubit.advance(all);
    EXPECT_TRUE(cubit.state().dismissed);
    EXPECT_EQ(cubit.state().activeStepId, std::nullopt);
    EXPECT_FALSE(cubit.state().isTourActive());
    EXPECT_EQ(prefs.getBool("onboarding_dismissed"), true);
    EXPECT_EQ(prefs.getStringList("onboarding_seen_steps")->first(), "legacy.step");
}

TEST(OnboardingCubit, DismissedTourStaysHiddenUntilRestarted)
{
    TestPreferencesStore prefs;
    prefs.setStringList("onboarding_seen_steps", {"home.upload"});
    prefs.setBool("onboarding_dismissed", true);
    OnboardingCubit cubit(prefs);
    cubit.load();
    cubit.reportVisibleSteps({"home.search"});
    EXPECT_FALSE(cubit.state().isTourActive());
    EXPECT_EQ(cubit.state().activeStepId, std::nullopt);

    // restart() stores an empty list and a false flag, so "home.upload", seen before, can become
    // active again.
    cubit.restart();
    EXPECT_EQ(prefs.getStringList("onboarding_seen_steps"), QStringList{});
    EXPECT_EQ(prefs.getBool("onboarding_dismissed"), false);
    cubit.reportVisibleSteps({"home.upload"});
    EXPECT_EQ(cubit.state().activeStepId, QString("home.upload"));

    const int writes = prefs.writes;
    cubit.skipTour();
    cubit.skipTour();
    // The first skip writes the seen list and the dismissed flag; the second finds the tour
    // already dismissed and writes nothing.
    EXPECT_EQ(prefs.writes, writes + 2); // one progress store: two keys
    EXPECT_TRUE(cubit.state().dismissed);

    // A new cubit on the same store shows that the dismissal outlasts the one that made it.
    OnboardingCubit nextLaunch(prefs);
    nextLaunch.load();
    EXPECT_FALSE(nextLaunch.state().isTourActive());
}

// What the home window hands the pieces it hosts: the People and Recently
// Deleted panes in the middle column, and the settings pages' people and
// podcast actions.
#include "home_fixture.h"

#include "app/views/home/podcast_actions.h"
#include "app/views/home/trash_middle_pane.h"
#include "app/views/people/contact_list.h"
#include "app/views/people/people_holders.h"
#include "app/views/settings/account_page.h"
#include "app/views/settings/settings_page_factory.h"

#include "action_groups.h"

using namespace corvane;
using namespace corvane::testing;

class HomeConnectionsTest : public HomeFixture {};

TEST_F(HomeConnectionsTest, PeopleAndSettingsGetTheWindowsPodcastActions)
{
    serverPodcast("a", "Alpha", "2026-01-01T10:00:00Z");
    HomePage &home = openHome();
    ASSERT_TRUE(watchedCount(1));
    settle();
    const Recording alpha = recordings().state().watchedPodcasts.first();

    // The people screens' podcast menus are the window's.
    const PeopleHolders &people = home.people();
    ASSERT_TRUE(people.podcastMenu);
    EXPECT_EQ(labelsOf(people.podcastMenu(&home, alpha)), labelsOf(home.podcastActions().menuActions(&home, alpha)));
    ASSERT_TRUE(people.deletedPodcastMenu);
    EXPECT_EQ(labelsOf(people.deletedPodcastMenu(&home, alpha, {alpha})),
              (QStringList{"Recover", "Delete Permanently"}));

    // The middle column shows the real panes.
    navigation().navigateToContacts();
    settle();
    EXPECT_TRUE(home.middlePane()->findChild<ContactsMiddlePane *>());
    navigation().navigateToRecentlyDeleted();
    settle();
    EXPECT_TRUE(home.middlePane()->findChild<TrashMiddlePane *>());

    // The settings pages: the account page edits through the people dialog,
    // the storage page removes copies through the podcast confirmations.
    const SettingsPageHolders settings =
        SettingsPageHolders::of(*tree, ui::KitTime{clock, timers}, &home.people(), &home.podcastActions());
    EXPECT_TRUE(settings.accountHooks.editContact);
    EXPECT_TRUE(settings.accountHooks.additionalInfo);
    ASSERT_TRUE(settings.storageActions);
    EXPECT_TRUE(settings.storageActions->removeCopy && settings.storageActions->removeAll);
    navigation().navigateToProfile();
    settle();
    EXPECT_TRUE(home.detailPane()->findChild<AccountDetailPage *>());
}

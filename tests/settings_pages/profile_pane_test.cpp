// The profile section's list of settings entries and the pages of its keys:
// the seven entries and their keys, the highlight and the "Soon" badge, each
// entry reaching its page in the home window, the coming-soon pages and the
// privacy page's link cards.
#include "settings_fixture.h"

#include "home_fixture.h"

#include "app/views/home/detail_pane_fade.h"
#include "app/views/settings/profile_middle_pane.h"
#include "app/views/settings/settings_pages.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/kit_text.h"

#include <QEnterEvent>

using namespace corvane;
using namespace corvane::testing;

namespace {

// sendEvent returns only after the widget has handled the event, so a test can read the hover
// state on the next line without moving the real pointer.
void enter(QWidget *w)
{
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(w, &event);
}

void leave(QWidget *w)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(w, &event);
}

class ProfilePaneTest : public ::testing::Test {
protected:
    // The active palette is shared by the whole process, and PageWindow reads it when it is built,
    // so blue is set first whatever an earlier test left behind.
    void SetUp() override { ui::BrandThemePalette::activate(ui::BrandThemePalette::blue()); }
    FakeClock clock;
    FakeTimerFactory timers{clock};
};

} // namespace

TEST_F(ProfilePaneTest, SevenEntriesWithTheirKeysAndTheHighlightFollowsTheNavigation)
{
    struct Row {
        const char *label, *key, *icon;
        bool soon;
    };
    // The order counts, as the entries are compared by index. The keys are easy to mix up:
    // "storage" is Plan & billing, while Data & Storage has "local_storage".
    const Row expected[] = {
        {"Account", "account", "icon_user_add", false},
        {"Appearance", "appearance", "icon_color_palette", false},
        {"Audio", "audio", "icon_volume_full", false},
        {"Data & Storage", "local_storage", "icon_local_drive", false},
        {"Plan & billing", "storage", "icon_credit_card", true},
        {"Language", "language", "icon_translate", true},
        {"Privacy & Support", "privacy", "icon_shield", false},
    };
    const auto &entries = profileMenuEntries();
    ASSERT_EQ(entries.size(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(entries[i].label, QString::fromUtf8(expected[i].label));
        EXPECT_EQ(entries[i].key, QString::fromUtf8(expected[i].key));
        EXPECT_EQ(entries[i].icon, QStringLiteral("assets/icons/%1.svg").arg(expected[i].icon));
        EXPECT_EQ(entries[i].comingSoon, expected[i].soon) << expected[i].key;
    }

    // Declared before the window, so it is destroyed after the pane that was given it.
    NavigationCubit navigation;
    PageWindow w(clock, timers, ui::Brightness::light, QSize(248, 600));
    auto *pane = w.show(new ProfileMiddlePane(navigation));
    // No settings key yet: "Account" is highlighted.
    EXPECT_EQ(navigation.state().menuKey, std::nullopt);
    ASSERT_EQ(pane->items().size(), 7);
    EXPECT_TRUE(pane->item("account")->isSelected());
    for (ProfileMenuItem *row : pane->items()) {
        EXPECT_EQ(row->height(), 44);
        // The badge converts to false on a row without one, so only the two rows marked soon,
        // storage and language, may have it.
        EXPECT_EQ(bool(row->badge()), row->entry().comingSoon);
        if (row->badge()) {
            EXPECT_EQ(row->badge()->label(), "Soon");
        }
    }

    // A tap outside the profile section changes nothing; inside it, the key is chosen.
    QTest::mouseClick(pane->item("audio"), Qt::LeftButton);
    EXPECT_EQ(navigation.state().menuKey, std::nullopt);
    navigation.navigateToProfile();
    // Two of these are coming-soon entries, which can be chosen like the others. After each tap
    // all seven rows are checked, so a highlight left on the previous row fails too.
    for (const char *key : {"storage", "language", "privacy", "account"}) {
        QTest::mouseClick(pane->item(key), Qt::LeftButton);
        EXPECT_EQ(navigation.state().menuKey, QString::fromUtf8(key));
        for (ProfileMenuItem *row : pane->items())
            EXPECT_EQ(row->isSelected(), row->entry().key == key) << key << " " << row->entry().key.toStdString();
    }
    QTest::mouseClick(pane->item("storage"), Qt::LeftButton);
    EXPECT_TRUE(pane->item("storage")->badge()->isVisible()); // the badge stays while selected

    // The selected row keeps its tint under the pointer; another row shows the hover step.
    const ui::AppColorsExt set = ui::AppColorsContext::colors(pane);
    ProfileMenuItem *selected = pane->item("storage");
    enter(selected);
    EXPECT_TRUE(selected->isHovered());
    EXPECT_EQ(selected->background(), set.brandTint);
    ProfileMenuItem *other = pane->item("audio");
    // An unselected row is fully transparent at rest. The hover colour is read right after the
    // event with no timer advanced, so it has to change at once, unlike the fading chevron of the
    // link cards.
    EXPECT_EQ(other->background().alpha(), 0);
    enter(other);
    EXPECT_EQ(other->background(), set.hoverElevation(set.surface1));
    leave(other);
    EXPECT_EQ(other->background().alpha(), 0);
}

using ProfileHomeTest = HomeFixture;

TEST_F(ProfileHomeTest, EveryEntryShowsItsPageInTheDetailPane)
{
    openHome();
    navigation().navigateToProfile();
    settle();
    // Kept for all the clicks below, which works only while a change of entry leaves the list in
    // place; the loop compares the pointer after each click.
    auto *pane = page->findChild<ProfileMiddlePane *>();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isVisible());
    const auto shownPage = [&] { return page->detailPane()->content()->objectName(); };
    EXPECT_EQ(shownPage(), "AccountDetailPage"); // the section opens on the account page

    // Account comes last because the section already opens on it: tapped first, it would pass even
    // if taps did nothing, but coming from privacy it has to change the page.
    const std::pair<const char *, const char *> pages[] = {
        {"appearance", "AppearancePage"}, {"audio", "AudioPage"},       {"local_storage", "StoragePage"},
        {"storage", "PlanStoragePage"},   {"language", "LanguagePage"}, {"privacy", "DataPrivacyPage"},
        {"account", "AccountDetailPage"},
    };
    for (const auto &[key, name] : pages) {
        QTest::mouseClick(pane->item(key), Qt::LeftButton);
        settle();
        EXPECT_EQ(shownPage(), QString::fromUtf8(name)) << key;
        // The list is the same one, with the new entry highlighted.
        EXPECT_EQ(page->findChild<ProfileMiddlePane *>(), pane);
        EXPECT_TRUE(pane->item(key)->isSelected());
    }
    // A key no entry selects, and an unknown one.
    navigation().selectProfileMenuItem("editing_rules");
    settle();
    EXPECT_EQ(shownPage(), "EditingRulesPage");
    navigation().selectProfileMenuItem("nothing_here");
    settle();
    // An unknown key is accepted, and the page shown for it carries the key in its object name.
    EXPECT_EQ(shownPage(), "SettingsPage-nothing_here");
    // Leaving the section replaces the list.
    navigation().navigateToPodcasts();
    settle();
    // findChild still finds a widget that is only waiting for deleteLater, and processEvents
    // outside a running event loop does not deliver that deletion, so it is sent by hand before
    // the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page->findChild<ProfileMiddlePane *>(), nullptr);
}

TEST_F(ProfilePaneTest, ComingSoonPagesAndThePrivacyPagesLinks)
{
    PageWindow w(clock, timers);
    auto *plan = w.show(new PlanStoragePage);
    auto *placeholder = plan->findChild<ComingSoonPlaceholder *>();
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->title(), "Coming Soon");
    EXPECT_EQ(placeholder->message(), "This feature is currently in development and will be available soon.");
    EXPECT_EQ(plan->findChild<QWidget *>("detail-top-bar"), nullptr); // no title row
    EXPECT_LE(placeholder->findChild<ui::KitText *>("placeholder-message")->width(), 320);
    // Deleting the page takes it out of the window's layout; otherwise the next one would be
    // placed below it and share the height.
    delete plan;

    QStringList opened;
    DataPrivacyLinks links{[&] { opened << "terms"; }, [&] { opened << "privacy"; }, [&] { opened << "contact"; }};
    auto *privacy = w.show(new DataPrivacyPage(links, nullptr, ui::KitTime{clock, timers}));
    auto *terms = privacy->findChild<SettingsLinkCard *>("link-terms");
    ASSERT_NE(terms, nullptr);
    EXPECT_EQ(terms->chevronOpacity(), 0.0);
    enter(terms->card());
    // The page runs on the fake timers, so advancing by exactly the fade's length brings the
    // chevron to its end value, 1.0 here and 0.0 after the leave, with no real waiting.
    timers.advance(SettingsLinkCard::fade);
    EXPECT_DOUBLE_EQ(terms->chevronOpacity(), 1.0);
    leave(terms->card());
    timers.advance(SettingsLinkCard::fade);
    EXPECT_DOUBLE_EQ(terms->chevronOpacity(), 0.0);

    QTest::mouseClick(terms->card(), Qt::LeftButton);
    QTest::mouseClick(privacy->findChild<SettingsLinkCard *>("link-privacy")->card(), Qt::LeftButton);
    // Calls the button's handler directly, so unlike the two clicks above it does not show that a
    // mouse press reaches the button.
    privacy->findChild<ui::VeskButton *>("contact-us")->config().onPressed();
    EXPECT_EQ(opened, (QStringList{"terms", "privacy", "contact"}));
}

// Recently Deleted's middle column.
#include "people_fixture.h"

#include "app/views/home/trash_middle_pane.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/kit_text.h"

#include <QTimeZone>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Finds the middle column through the open page and reads the deletion line of a card. pane()
// searches anew on each call and gives null while no such pane is on the page.
class TrashPaneTest : public PeopleFixture {
protected:
    TrashMiddlePane *pane() { return page->findChild<TrashMiddlePane *>(); }
    // Takes the first text that starts with "Deleted ", or a null string when there is none. It
    // suits the person cards here; the podcasts below have titles such as "Deleted r1", which
    // would match as well.
    QString subtitleOf(ui::BaseCard *card)
    {
        for (auto *text : card->findChildren<ui::KitText *>())
            if (text->text().startsWith("Deleted "))
                return text->text();
        return {};
    }
};

} // namespace

TEST(TrashLabels, DeletionTimesInLocalTime)
{
    // The labels are in local time, so the zone is fixed before any of them is made. tzset() makes
    // the C library take up the new value, which then stays for the rest of the process.
    qputenv("TZ", "UTC");
    tzset();
    const QDateTime now(QDate(2026, 12, 14), QTime(9, 5), Qt::UTC);
    // Both ways of writing a time are read as UTC, with or without the T and the Z. 15:07 becomes
    // 3:07 PM, and 00:01:59 becomes 12:01 AM: midnight is shown as 12 and the seconds are cut, not
    // rounded.
    EXPECT_EQ(TrashMiddlePane::deletedLabel(QStringLiteral("2026-03-04 15:07:00"), now), "Deleted Mar 4, 3:07 PM");
    EXPECT_EQ(TrashMiddlePane::deletedLabel(QStringLiteral("2026-11-30T00:01:59Z"), now), "Deleted Nov 30, 12:01 AM");
    // Missing or unreadable: the current time.
    EXPECT_EQ(TrashMiddlePane::deletedLabel(std::nullopt, now), "Deleted Dec 14, 9:05 AM");
    EXPECT_EQ(TrashMiddlePane::deletedLabel(QStringLiteral("yesterday-ish"), now), "Deleted Dec 14, 9:05 AM");
}

TEST_F(TrashPaneTest, SectionsSelectionAndMenus)
{
    makeTree();
    openPeopleHome();
    navigation().navigateToRecentlyDeleted();
    settle();
    ASSERT_TRUE(pane());
    EXPECT_TRUE(pane()->showsEmptyState());

    // Only people: no "Podcasts" header.
    serverPerson("c1", "Ada", "Lovelace", {{"deleted_at", "2026-03-04 15:07:00"}});
    // An unreadable deletion time still puts a person among the deleted. The label then falls back
    // to the current time, so only its first word can be checked below.
    serverPerson("c2", "Bob", "Byte", {{"deleted_at", "garbled"}});
    settle();
    EXPECT_EQ(pane()->headers(), QStringList{"People"});
    ASSERT_TRUE(pane()->personCard("c1"));
    EXPECT_TRUE(subtitleOf(pane()->personCard("c1")).startsWith("Deleted Mar 4, "));
    EXPECT_TRUE(subtitleOf(pane()->personCard("c2")).startsWith("Deleted "));

    for (const QString id : {"r1", "r2", "r3"}) {
        // The digit of the id becomes the day, so r1 is deleted on 2026-06-01 and r3 on
        // 2026-06-03.
        ASSERT_EQ(m_cloud->store().put("alice", "recordings", id,
                                       {{"owner_id", "alice"}, {"title", "Deleted " + id}, {"status", "600"},
                                        {"created_at", "2026-05-01T08:00:00Z"}, {"deleted_at", "2026-06-0" + id.mid(1) + " 10:00:00"}}),
                  cloud::WriteStatus::Ok);
    }
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().recordings.size() == 3; }));
    settle();
    // The podcasts' header comes before the people's, although the people arrived first.
    EXPECT_EQ(pane()->headers(), (QStringList{"Podcasts", "People"}));
    // Each deleted podcast has the home window's menu of a deleted podcast.
    for (const Recording &r : tree->trash().state().recordings)
        EXPECT_EQ(labels(pane()->podcastCard(r.id)->config().actions), (QStringList{"Recover", "Delete Permanently"}));

    // Command-click then Shift-click selects a range among the deleted podcasts.
    const QList<Recording> order = tree->trash().state().recordings;
    // Clicks near the card's left edge at half its height. A missing card ends only the lambda, so
    // the test goes on to its next check.
    const auto clickCard = [&](ui::BaseCard *card, Qt::KeyboardModifiers modifiers = {}) {
        ASSERT_TRUE(card);
        QTest::mouseClick(card, Qt::LeftButton, modifiers, QPoint(20, card->height() / 2));
        QCoreApplication::processEvents();
    };
    // This plain click sets the start of the range. The Shift-click on the third card then adds
    // the second and third as additional selections, while the first stays out of that set.
    clickCard(pane()->podcastCard(order[0].id));
    EXPECT_EQ(selectedId(), order[0].id);
    clickCard(pane()->podcastCard(order[2].id), Qt::ShiftModifier);
    EXPECT_EQ(recordings().state().additionalSelectedPodcastIds, (QSet<QString>{order[1].id, order[2].id}));
    EXPECT_TRUE(pane()->podcastCard(order[1].id)->config().isSelected);

    // A plain click on a person clears the selected podcast and the detail pane first.
    tree->detailPane().pushContact(pending::RecordRef{"c2"});
    // The pane was given c2 just before, so finding it empty afterwards shows that this click
    // cleared it.
    clickCard(pane()->personCard("c1"));
    EXPECT_FALSE(selectedId());
    EXPECT_FALSE(tree->detailPane().state().isNotEmpty());
    ASSERT_TRUE(people().state().selectedContact);
    EXPECT_EQ(people().state().selectedContact->id, "c1");

    // The person's menu: Recover and Delete Permanently, over the deleted people.
    const QList<Contact> deleted = tree->trash().state().contacts;
    // Bob is picked by id, so the test does not depend on the order of the deleted people.
    Contact bob;
    for (const Contact &c : deleted)
        if (c.id == "c2")
            bob = c;
    const auto menu = ContactActions::deletedMenuActions(pane(), page->people(), bob, nullptr, deleted);
    EXPECT_EQ(labels(menu), (QStringList{"Recover", "Delete Permanently"}));
    itemNamed(menu, "Delete Permanently")->onTap();
    settle();
    ASSERT_TRUE(answerConfirm(true));
    EXPECT_EQ(lastConfirmText,
              "Are you sure you want to permanently delete \"Bob Byte\"? This action cannot be undone.");
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().contacts.size() == 1; }));
    // `deleted` was copied before Bob was removed and still holds both people, so Ada is looked
    // for at either end. The list handed to the menu is the current one, with her alone.
    itemNamed(ContactActions::deletedMenuActions(pane(), page->people(), deleted.first().id == "c1" ? deleted.first() : deleted.last(), nullptr,
                                                 tree->trash().state().contacts),
              "Recover")
        ->onTap();
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().contacts.isEmpty(); }));
    settle();
    EXPECT_EQ(pane()->headers(), QStringList{"Podcasts"});
    // Only Ada is back among the people; Bob is gone for good.
    EXPECT_EQ(people().state().contacts.size(), 1);
}

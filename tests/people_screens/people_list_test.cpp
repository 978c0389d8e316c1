// The People list, its selection and the menus of people.
#include "people_fixture.h"

#include "app/views/people/contact_list.h"
#include "editor_ui/views/cards.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Clicks go to real cards, while results are mostly read from the contacts cubit; tests that only
// need menus skip the window and pass holders() and a bare widget.
class PeopleListTest : public PeopleFixture {
protected:
    // Six people in list order (by last name): A1 .. A6.
    void sixPeople()
    {
        // The number in the id is also the place in the list: p4 is "Person A4", the fourth row.
        // The range and replacement checks rely on this.
        for (int i = 1; i <= 6; ++i)
            serverPerson(QStringLiteral("p%1").arg(i), QStringLiteral("Person"), QStringLiteral("A%1").arg(i));
        // Waits for exactly six, so call it before any other live contact is added.
        ASSERT_TRUE(waitUntil([&] { return people().state().contacts.size() == 6; }));
    }

    // Looked up afresh on each call and null when the page has no such list, so the tests navigate
    // to contacts first.
    ContactList *list() { return page->findChild<ContactList *>(); }

    void click(const QString &id, Qt::KeyboardModifiers modifiers = {})
    {
        ui::BaseCard *card = list()->cardFor(id);
        // ASSERT leaves only this helper; the calling test goes on and fails at its next check.
        ASSERT_TRUE(card) << id.toStdString();
        QTest::mouseClick(card, Qt::LeftButton, modifiers, QPoint(20, card->height() / 2));
        QCoreApplication::processEvents();
    }

    std::optional<QString> selected()
    {
        const auto &s = people().state().selectedContact;
        return s ? std::optional<QString>(s->id) : std::nullopt;
    }

    QStringList additional()
    {
        // Sorted so that the checks don't depend on the order in which the holder keeps the ids.
        QStringList out(people().state().additionalSelectedContactIds.begin(),
                        people().state().additionalSelectedContactIds.end());
        out.sort();
        return out;
    }

    Contact person(const QString &id)
    {
        for (const Contact &c : people().state().contacts)
            if (c.id == id)
                return c;
        // An unknown id gives an empty Contact. The result is a copy, so call again to see later
        // changes.
        return {};
    }
};

} // namespace

TEST_F(PeopleListTest, EmptySectionAndClickSelection)
{
    makeTree();
    openPeopleHome();
    navigation().navigateToContacts();
    settle();
    ASSERT_TRUE(list());
    EXPECT_TRUE(list()->showsEmptyState());

    // The people arrive while the list is already on screen, so this also checks that it leaves
    // its empty state by itself.
    sixPeople();
    settle();
    EXPECT_FALSE(list()->showsEmptyState());
    click("p3");
    EXPECT_EQ(selected(), QStringLiteral("p3"));
    // Command-click on the selected person changes nothing.
    click("p3", Qt::ControlModifier);
    EXPECT_EQ(selected(), QStringLiteral("p3"));
    EXPECT_TRUE(additional().isEmpty());
    // Shift-click on the sixth adds the fourth to the sixth; on the fifth again removes it.
    click("p6", Qt::ShiftModifier);
    // p3 is where the range starts and stays selectedContact, so it is not repeated among the
    // additional ids.
    EXPECT_EQ(additional(), (QStringList{"p4", "p5", "p6"}));
    click("p5", Qt::ShiftModifier);
    EXPECT_EQ(additional(), (QStringList{"p4", "p6"}));
    // The cards must agree with the state: p6 is still drawn as selected, p5 no longer is.
    EXPECT_TRUE(list()->cardFor("p6")->config().isSelected);
    EXPECT_FALSE(list()->cardFor("p5")->config().isSelected);
    // A plain click selects one person and the detail pane shows them.
    click("p2");
    EXPECT_EQ(selected(), QStringLiteral("p2"));
    EXPECT_TRUE(additional().isEmpty());
    // Lets the pane build the page for p2 before it is looked up.
    settle();
    EXPECT_TRUE(page->findChild<QWidget *>("ContactDetailPage"));
}

TEST_F(PeopleListTest, MenusFollowTheSelectionAndProtectTheAccountsOwnPerson)
{
    makeTree();
    signInAccount();
    sixPeople();
    const Contact me = serverPerson("me", "Alice", "Zed", {{"email", "alice@EXAMPLE.com"}});
    // Must follow signInAccount, because holders() copies the account pointer as it stands.
    const PeopleHolders h = holders();
    QWidget context;

    // One person: Edit, Change colour, Delete.
    EXPECT_EQ(labels(ContactActions::menuActions(&context, h, person("p1"))),
              (QStringList{"Edit", "Change colour", "Delete"}));
    const auto own = ContactActions::menuActions(&context, h, me);
    ASSERT_TRUE(itemNamed(own, "Delete"));
    // Delete stays in the menu but is disabled, with a tooltip giving the reason.
    EXPECT_FALSE(itemNamed(own, "Delete")->enabled);
    EXPECT_EQ(itemNamed(own, "Delete")->disabledTooltip, QStringLiteral("Your own account contact can't be deleted."));

    // A multi-selection: Change colour and Delete, for the menu of a member only.
    people().selectContact(person("p1"));
    // p1 is the selected person and p2 an additional one, which makes two targets.
    people().toggleContactMultiSelection(person("p2"), people().state().contacts, true);
    // The last argument asks for a menu that follows the selection. Without it, p2 gets the single
    // menu below although it is still selected.
    const auto bulk = ContactActions::menuActions(&context, h, person("p2"), std::nullopt, true);
    EXPECT_EQ(labels(bulk), (QStringList{"Change colour", "Delete"}));
    EXPECT_TRUE(itemNamed(bulk, "Delete")->enabled);
    // p4 is outside the selection of p1 and p2, so its menu acts on p4 alone.
    EXPECT_EQ(labels(ContactActions::menuActions(&context, h, person("p4"), std::nullopt, true)),
              (QStringList{"Edit", "Change colour", "Delete"}));
    // Without selection awareness (the speaker cards) always the single menu.
    EXPECT_EQ(labels(ContactActions::menuActions(&context, h, person("p2"))),
              (QStringList{"Edit", "Change colour", "Delete"}));
    // With the own person among the targets, Delete is off; colour still works.
    people().toggleContactMultiSelection(me, people().state().contacts, true);
    // The targets are now p1, p2 and the own person; one protected member is enough to disable
    // Delete for the whole group.
    const auto withMe = ContactActions::menuActions(&context, h, me, std::nullopt, true);
    EXPECT_FALSE(itemNamed(withMe, "Delete")->enabled);
    EXPECT_EQ(itemNamed(withMe, "Delete")->disabledTooltip, QStringLiteral("Your own account contact can't be deleted."));
    EXPECT_TRUE(itemNamed(withMe, "Change colour")->enabled);
}

TEST_F(PeopleListTest, ColourTicksForOneAndForSeveral)
{
    makeTree();
    // The two pinks are stored in different case on purpose: they must count as one colour when
    // both are selected.
    serverPerson("pink1", "Pia", "A", {{"color", "#dd72be"}});
    serverPerson("pink2", "Pam", "B", {{"color", "#DD72BE"}});
    serverPerson("teal", "Tom", "C", {{"color", "#54ADA4"}});
    // Matches none of the eight colours in the menu, which leads to the fallback checked below.
    serverPerson("odd", "Oz", "D", {{"color", "#123456"}});
    const PeopleHolders h = holders();
    QWidget context;
    // Collects the labels of all checked entries, so a wrong extra tick fails the comparison as
    // well.
    const auto ticked = [](const ui::ActionItem *colour) {
        QStringList out;
        for (const auto &item : colour->subItems)
            if (item.checked)
                out << item.label;
        return out;
    };

    // A foreign colour shows Purple, ticked.
    const auto odd = ContactActions::menuActions(&context, h, person("odd"));
    EXPECT_EQ(itemNamed(odd, "Change colour")->iconColor, QColor(0xB5, 0x71, 0xD6));
    EXPECT_EQ(ticked(itemNamed(odd, "Change colour")), QStringList{"Purple"});
    QStringList names;
    for (const auto &item : itemNamed(odd, "Change colour")->subItems)
        names << item.label;
    EXPECT_EQ(names, (QStringList{"Purple", "Pink", "Brown", "Orange", "Yellow", "Green", "Teal", "Blue"}));

    // Pink, Pink, Teal: grey icon, nothing ticked.
    people().selectContact(person("pink1"));
    people().toggleContactMultiSelection(person("pink2"), people().state().contacts, true);
    people().toggleContactMultiSelection(person("teal"), people().state().contacts, true);
    const auto mixed = ContactActions::menuActions(&context, h, person("pink1"), std::nullopt, true);
    EXPECT_EQ(itemNamed(mixed, "Change colour")->iconColor, QColor(0x76, 0x76, 0x76));
    EXPECT_TRUE(ticked(itemNamed(mixed, "Change colour")).isEmpty());
    // All Pink: Pink icon, Pink ticked.
    people().toggleContactMultiSelection(person("teal"), people().state().contacts, true);
    // The second toggle of teal took it out again, leaving #dd72be and #DD72BE, which agree once
    // case is ignored.
    const auto pink = ContactActions::menuActions(&context, h, person("pink1"), std::nullopt, true);
    EXPECT_EQ(itemNamed(pink, "Change colour")->iconColor, QColor(0xDD, 0x72, 0xBE));
    EXPECT_EQ(ticked(itemNamed(pink, "Change colour")), QStringList{"Pink"});

    // Choosing Teal recolours both, stored as "#" and upper-case digits.
    for (const auto &item : itemNamed(pink, "Change colour")->subItems)
        if (item.label == "Teal")
            item.onTap();
    // The change arrives asynchronously, so each poll fetches both people anew.
    ASSERT_TRUE(waitUntil([&] { return person("pink1").color == "#54ADA4" && person("pink2").color == "#54ADA4"; }));
}

// The steps build on each other: six people lose p3, then p6, leaving p1, p2, p4 and p5; a
// cancelled delete keeps those four, and the last step removes p1 and p2, leaving p4 and p5.
TEST_F(PeopleListTest, DeletingSelectsTheReplacement)
{
    makeTree();
    openPeopleHome();
    sixPeople();
    navigation().navigateToContacts();
    settle();

    // The selected third person: the fourth takes its place.
    click("p3");
    const auto menu = ContactActions::menuActions(list(), page->people(), person("p3"), people().state().contacts, true);
    // The tap only opens the confirmation; nothing is deleted until answerConfirm presses its
    // action.
    itemNamed(menu, "Delete")->onTap();
    settle();
    ASSERT_TRUE(answerConfirm(true));
    EXPECT_EQ(lastConfirmTitle, "Delete Person");
    ASSERT_TRUE(waitUntil([&] { return selected() == QStringLiteral("p4"); }));
    // The selection and the trash are separate results, so each has its own wait.
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().contacts.size() == 1; }));

    // The last one: the one before it.
    click("p6");
    itemNamed(ContactActions::menuActions(list(), page->people(), person("p6"), people().state().contacts, true),
              "Delete")
        ->onTap();
    settle();
    ASSERT_TRUE(answerConfirm(true));
    // Nobody follows p6, so the choice falls back to its neighbour before it, p5.
    ASSERT_TRUE(waitUntil([&] { return selected() == QStringLiteral("p5"); }));

    // Cancelled: nothing.
    itemNamed(ContactActions::menuActions(list(), page->people(), person("p5")), "Delete")->onTap();
    settle();
    ASSERT_TRUE(answerConfirm(false));
    settle();
    EXPECT_EQ(selected(), QStringLiteral("p5"));
    // Six minus p3 and p6; the cancelled delete took nobody.
    EXPECT_EQ(people().state().contacts.size(), 4);

    // Several: "Delete 2 People", the next one after the first removed is selected.
    click("p1");
    // Adds p2 to the selected p1, so the menu opened on p2 covers both.
    click("p2", Qt::ControlModifier);
    itemNamed(ContactActions::menuActions(list(), page->people(), person("p2"), people().state().contacts, true),
              "Delete")
        ->onTap();
    settle();
    ASSERT_TRUE(answerConfirm(true));
    EXPECT_EQ(lastConfirmTitle, "Delete 2 People");
    EXPECT_EQ(lastConfirmText, "Are you sure you want to delete these 2 profiles? They will be moved to Recently "
                               "Deleted and can be restored later.");
    // p2 follows p1 but is being deleted too, and p3 is already gone, so the selection lands on
    // p4.
    ASSERT_TRUE(waitUntil([&] { return selected() == QStringLiteral("p4"); }));
    EXPECT_TRUE(waitUntil([&] { return people().state().contacts.size() == 2; }));
}

// Needs no fixture: these functions build their texts from the arguments alone. A count of 1 has
// its own singular wording, and the two descriptions drop the number for it.
TEST(ContactActionTexts, CountsAndNames)
{
    EXPECT_EQ(ContactActions::bulkDeleteTitle(1), "Delete 1 Person");
    EXPECT_EQ(ContactActions::bulkDeleteDescription(1), "Are you sure you want to delete this profile? It will be "
                                                        "moved to Recently Deleted and can be restored later.");
    EXPECT_EQ(ContactActions::bulkPermanentDeleteDescription(1),
              "Are you sure you want to permanently delete this item? This action cannot be undone.");
    EXPECT_EQ(ContactActions::bulkPermanentDeleteDescription(3),
              "Are you sure you want to permanently delete these 3 items? This action cannot be undone.");
    EXPECT_EQ(ContactActions::permanentDeleteDescription("Ada Lovelace"),
              "Are you sure you want to permanently delete \"Ada Lovelace\"? This action cannot be undone.");
    // The digits come out in upper case after "#", the same form in which a chosen colour is
    // stored.
    EXPECT_EQ(ContactActions::colorToHex(QColor(0x3b, 0xa4, 0xd7)), "#3BA4D7");
}

// The person page, "Appears In" and the additional information block.
#include "people_fixture.h"

#include "app/views/home/detail_pane_fade.h"
#include "app/views/home/detail_pane_layout.h"
#include "app/views/people/contact_detail_page.h"
#include "editor_ui/views/avatar.h"

#include <QSemaphore>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Checks the contact detail page, its grid of recordings and the mail links, from plain label
// rules up to the whole home window. The free functions build values in memory for cards and
// grids, while the fixture's methods store real data so that the page has to find a person's
// recordings by itself. What connects the two is the speaker id: spokenPodcast writes it into a
// transcript and link saves it as a person's voice embedding. Page tests open the home window, go
// to the contacts, select a person and then wait, because appearances load asynchronously.
Contact named(const QString &id, const QString &first, const QString &last = {})
{
    Contact c;
    c.id = id;
    c.ownerId = "alice";
    c.firstName = first;
    // An empty last name leaves the optional unset, so the contact looks like one that never had a
    // last name.
    if (!last.isEmpty())
        c.lastName = last;
    return c;
}

// Needs no database, which is enough for testing the grid's layout. The others are the people
// shown on the card as participants.
ContactAppearance appearance(const QString &id, QList<Contact> others = {})
{
    ContactAppearance a;
    a.recording.id = id;
    a.recording.title = "Episode " + id;
    a.recording.createdAt = "2026-03-04T10:00:00Z";
    a.others = std::move(others);
    return a;
}

class ContactPageTest : public PeopleFixture {
protected:
    // The number becomes the last digit of the id, so spk(2) ends in 2. Keep n to one digit, as a
    // longer number would lengthen the id.
    static QString spk(int n) { return QStringLiteral("5f0c2a9e-1b7d-4c3e-9a21-00000000000%1").arg(n); }

    // A podcast in which the given speakers talk.
    void spokenPodcast(const QString &id, const QString &title, const QString &createdAt, QList<int> speakers,
                       std::optional<QString> folderId = std::nullopt)
    {
        // Each speaker gets one line that starts with the id in square brackets; {1, 2} gives two
        // lines, one for spk(1) and one for spk(2). This is how the recording names its speakers.
        QString text;
        for (int n : speakers)
            text += "[" + spk(n) + "] words\n";
        QJsonObject row{{"owner_id", "alice"}, {"title", title}, {"status", "600"}, {"created_at", createdAt},
                        {"transcript_text", text}};
        if (folderId)
            row.insert("folder_id", *folderId);
        // The row goes into the cloud's store and not into the local database, so a test has to
        // wait for it to arrive, as the watchedCount calls do.
        ASSERT_EQ(m_cloud->store().put("alice", "recordings", id, row), cloud::WriteStatus::Ok);
    }

    void link(const Contact &person, int speaker)
    {
        // Saves the speaker id as this person's voice, which ties the person to each transcript
        // that carries the id.
        runTask(people().saveVoiceEmbedding(ContactVoiceEmbedding::create(person.id, spk(speaker), "alice")));
    }

    // Gives null when the pane shows another kind of content or none, so tests assert on it before
    // use. Ask again after changing the selection instead of keeping the old pointer.
    ContactDetailPage *detailPage() { return qobject_cast<ContactDetailPage *>(page->detailPane()->content()); }
};

} // namespace

TEST(AppearsInCardRules, ParticipantsLabelAndStack)
{
    const QList<Contact> five{named("1", "Ann"), named("2", "Ben"), named("3", "Cat"), named("4", "Dan"),
                              named("5", "Eve")};
    EXPECT_EQ(AppearsInCard::participantsLabel({}), "");
    EXPECT_EQ(AppearsInCard::participantsLabel(five.mid(0, 1)), "Ann");
    EXPECT_EQ(AppearsInCard::participantsLabel(five.mid(0, 2)), "Ann, Ben");
    // At most two names are written out and the rest are counted: three people give +1, five give
    // +3.
    EXPECT_EQ(AppearsInCard::participantsLabel(five.mid(0, 3)), "Ann, Ben +1");
    EXPECT_EQ(AppearsInCard::participantsLabel(five), "Ann, Ben +3");
    Contact mailOnly = named("6", "");
    mailOnly.email = "x@y.com";
    // Without a first name the label falls back to the email address, and without that to a fixed
    // text.
    EXPECT_EQ(AppearsInCard::participantsLabel({mailOnly, named("7", "")}), "x@y.com, Unnamed Contact");

    AppearsInCardConfig c;
    c.title = "Episode";
    c.participants = five;
    AppearsInCard card(c);
    ASSERT_TRUE(card.avatarStack());
    EXPECT_EQ(card.avatarStack()->children().size(), 3);
    // Five participants still give three avatars. The first takes 24 pixels and each further one
    // adds 18, so they overlap by 6 and the stack is 24 + 36 = 60 wide.
    EXPECT_EQ(card.avatarStack()->width(), 24 + 18 * 2);
    // No actions: no dots slot, and a right click opens nothing.
    EXPECT_FALSE(card.dotsSlot());
    card.openMenu();
    EXPECT_FALSE(card.isMenuOpen());
}

TEST_F(ContactPageTest, TheGridHasTwoColumnsFrom536Pixels)
{
    makeTree();
    QList<ContactAppearance> list;
    for (int i = 0; i < 5; ++i)
        list << appearance(QString::number(i), {named("a", "Ann"), named("b", "Ben")});
    window = std::make_unique<QWidget>();
    auto *grid = new AppearsInGrid(holders(), list, window.get(), ui::KitTime{clock, timers});
    window->show();
    // One pixel below the limit, then exactly on it, which shows that 536 itself already belongs
    // to the two-column layout.
    grid->resize(535, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->columns(), 1);
    EXPECT_EQ(grid->rowCount(), 5);
    grid->resize(536, 600);
    QCoreApplication::processEvents();
    // Widgets of the former one-column layout that were released with deleteLater are removed now,
    // so the checks below see the new rows alone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(grid->columns(), 2);
    ASSERT_EQ(grid->rowCount(), 3);
    const QList<QWidget *> rows = grid->rows();
    // Five cards in two columns need three rows, and the last row holds one card and an empty cell
    // in the other column.
    EXPECT_TRUE(rows.last()->findChild<QWidget *>("appears-in-empty-cell"));
    EXPECT_EQ(grid->cards().size(), 5);
}

TEST_F(ContactPageTest, PageShowsThePersonAndWhereTheySpeak)
{
    makeTree();
    runTask(tree->folders().createFolder("#8B5CF6", "Interviews"));
    // The folder's id is only known once the folder shows up in the holder's state, and the
    // recording below needs that id.
    ASSERT_TRUE(waitUntil([&] { return tree->folders().state().folders.size() == 1; }));
    const QString folderId = tree->folders().state().folders.first().id;
    const Contact ada = serverPerson("ada", "Ada", "Lovelace", {{"color", "#3BA4D7"}});
    const Contact bob = serverPerson("bob", "Bob", "Byte");
    const Contact cy = serverPerson("cy", "Cy", "Code");
    link(ada, 1);
    link(bob, 2);
    link(cy, 3);
    // Ada is speaker 1, so she talks in the first two recordings and not in the third. That is why
    // two cards are expected although three recordings exist.
    spokenPodcast("solo", "Solo talk", "2026-01-01T08:00:00Z", {1});
    spokenPodcast("panel", "The panel", "2026-01-03T08:00:00Z", {1, 2, 3}, folderId);
    spokenPodcast("other", "Without Ada", "2026-01-02T08:00:00Z", {2});
    openPeopleHome();
    // Waits until all three recordings have arrived locally, so the appearances are computed from
    // complete data.
    ASSERT_TRUE(watchedCount(3));
    navigation().navigateToContacts();
    settle();
    people().selectContact(ada);
    settle();

    ContactDetailPage *p = detailPage();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->addNewButton());
    EXPECT_TRUE(p->menu());
    EXPECT_FALSE(p->banner());
    ContactDetailView *body = p->body();
    EXPECT_FALSE(body->jobTitle()->isVisibleTo(body));
    EXPECT_FALSE(body->emailRow()->isVisibleTo(body));
    // The grid does not exist until the appearances have been loaded.
    ASSERT_TRUE(waitUntil([&] { return body->grid() != nullptr; }));
    settle();
    const QList<AppearsInCard *> cards = body->grid()->cards();
    ASSERT_EQ(cards.size(), 2);
    AppearsInCard *panel = nullptr;
    // The card is looked up by its title, so the test does not depend on the order of the cards.
    for (AppearsInCard *card : cards)
        if (card->config().title == "The panel")
            panel = card;
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->config().roleLabel, "Guest");
    EXPECT_EQ(panel->config().dateLabel, "Jan 3, 2026");
    EXPECT_EQ(panel->config().folderName, QStringLiteral("Interviews"));
    // Ada speaks here too, but the page is about her, so only the other two are listed.
    EXPECT_EQ(AppearsInCard::participantsLabel(panel->config().participants), "Bob Byte, Cy Code");
    // Its menu is the home window's podcast menu.
    EXPECT_TRUE(panel->dotsSlot());
    const QStringList menu = labels(panel->config().actions);
    EXPECT_TRUE(menu.contains("Move to...")) << menu.join(", ").toStdString();
    EXPECT_EQ(menu.last(), "Delete");

    // Renaming the folder updates the card without computing the appearances again.
    const int computations = body->appearanceComputations();
    runTask(tree->folders().updateFolder("#8B5CF6", std::nullopt, "folder", folderId, "Talks"));
    ASSERT_TRUE(waitUntil([&] { return panel->config().folderName == QStringLiteral("Talks"); }));
    EXPECT_EQ(body->appearanceComputations(), computations);

    // A click opens the podcast as an override.
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(30, 30));
    settle();
    ASSERT_TRUE(tree->detailPane().state().isNotEmpty());

    // The person without "Appears In": the note.
    tree->detailPane().clear();
    people().selectContact(bob);
    settle();
    ASSERT_TRUE(detailPage());
    // Dee has no linked voice, so no recording can match her, and her job title and address make
    // visible the two rows that were hidden for Ada.
    people().selectContact(serverPerson("dee", "Dee", {}, {{"job_title", "Host"}, {"email", "dee@x.com"}}));
    settle();
    body = detailPage()->body();
    ASSERT_TRUE(waitUntil([&] { return !body->isLoadingAppearances(); }));
    EXPECT_TRUE(body->emptyNote()->isVisibleTo(body));
    EXPECT_TRUE(body->jobTitle()->isVisibleTo(body));
    EXPECT_TRUE(body->emailRow()->isVisibleTo(body));
    QTest::mouseClick(body->emailRow(), Qt::LeftButton, {}, body->emailRow()->rect().center());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().toString(), "mailto:dee@x.com");
}

TEST_F(ContactPageTest, TheAddNewButtonCastsItsWholeShadow)
{
    makeTree();
    const Contact ada = serverPerson("ada", "Ada", "Lovelace");
    openPeopleHome();
    navigation().navigateToContacts();
    settle();
    people().selectContact(ada);
    settle();
    ContactDetailPage *p = detailPage();
    ASSERT_TRUE(p && p->addNewButton());
    QWidget *button = p->addNewButton();
    ASSERT_TRUE(button->isVisible());
    // The window as it is drawn: the button's shadow darkens the page below
    // it, where the header row ends, as it does beside the button.
    const QImage shot = window->grab().toImage();
    const QRect box(button->mapTo(window.get(), QPoint(0, 0)), button->size());
    // The sample 40 pixels below the button serves as the plain page colour, and the samples 4
    // pixels away are where the shadow should fall. If the shadow were cut off at the header's
    // edge, the lower sample would be as light as the page.
    const QColor page = shot.pixelColor(box.center().x(), box.bottom() + 40);
    const QColor below = shot.pixelColor(box.center().x(), box.bottom() + 4);
    const QColor beside = shot.pixelColor(box.left() - 4, box.center().y());
    EXPECT_LT(beside.lightness(), page.lightness());
    EXPECT_LT(below.lightness(), page.lightness()) << below.name().toStdString() << " on " << page.name().toStdString();
}

// The envelope before the address shows on the page in either brightness.
TEST_F(ContactPageTest, TheEmailIconShowsInBothBrightnesses)
{
    makeTree();
    const Contact dee = serverPerson("dee", "Dee", {}, {{"email", "dee@x.com"}});
    openPeopleHome();
    navigation().navigateToContacts();
    settle();
    people().selectContact(dee);
    settle();
    ASSERT_TRUE(detailPage());
    QWidget *row = detailPage()->body()->emailRow();
    ASSERT_TRUE(row->isVisible());
    auto *icon = row->findChild<ui::VeskIcon *>();
    ASSERT_TRUE(icon);
    for (const ui::Brightness brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        // The brightness changes while the page stays open, so the icon has to be redrawn in the
        // new theme and not only be right when first built.
        theme->setBrightness(brightness);
        settle();
        const QImage shot = window->grab().toImage();
        const QRect box(icon->mapTo(window.get(), QPoint(0, 0)), icon->size());
        // The background is sampled 6 pixels to the left of the icon, at half its height.
        const int background = shot.pixelColor(box.left() - 6, box.center().y()).lightness();
        int contrast = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                contrast = std::max(contrast, std::abs(shot.pixelColor(x, y).lightness() - background));
        EXPECT_GT(contrast, 120) << (brightness == ui::Brightness::light ? "light" : "dark");
    }
}

TEST(MailtoLinks, AddressesCannotAddHeaders)
{
    const QUrl plain = mailtoUrl(" ada@x.com ");
    EXPECT_EQ(plain.toString(), "mailto:ada@x.com");
    // In a mailto link a question mark starts the header fields, so an address containing one
    // could add a bcc or a subject. Here it must remain part of the address.
    const QUrl hostile = mailtoUrl("ada@x.com?bcc=eve@y.com&subject=hi\r\nX-Evil: 1");
    EXPECT_FALSE(hostile.hasQuery());
    EXPECT_EQ(hostile.scheme(), "mailto");
    // The encoded form is what leaves the program, so it is checked as bytes: the question mark
    // has become %3F and no line break is left.
    const QByteArray wire = hostile.toEncoded();
    EXPECT_FALSE(wire.contains('?'));
    EXPECT_FALSE(wire.contains('\n'));
    EXPECT_TRUE(wire.startsWith("mailto:ada@x.com%3Fbcc=eve@y.com")) << wire.toStdString();

    PeopleHolders h;
    QList<QUrl> opened;
    // Only openUrl is set, which is all this section needs for the click. It records the link
    // instead of starting a mail program.
    h.openUrl = [&](const QUrl &url) {
        opened << url;
        return true;
    };
    // With no address the section hides itself; the next check shows that a null string counts as
    // no address too.
    AdditionalInfoSection none(h, std::nullopt);
    EXPECT_TRUE(none.isHidden());
    EXPECT_FALSE(AdditionalInfoSection::hasContent(QString()));
    AdditionalInfoSection section(h, QStringLiteral("ada@x.com"));
    section.resize(400, 120);
    section.show();
    auto *row = section.findChild<QWidget *>("additional-info-email");
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), mailtoUrl("ada@x.com"));
}

TEST_F(ContactPageTest, OverrideDeletedAndFailedSaves)
{
    makeTree();
    const Contact ada = serverPerson("ada", "Ada", "Lovelace");
    openPeopleHome();

    // As an override: a back action and no "Add New".
    tree->detailPane().pushContact(pending::RecordRef{ada.id});
    settle();
    ASSERT_TRUE(detailPage());
    EXPECT_FALSE(detailPage()->addNewButton());
    EXPECT_TRUE(detailPage()->menu());
    tree->detailPane().clear();

    // A failed save while the page is shown: one error toast.
    navigation().navigateToContacts();
    people().selectContact(ada);
    settle();
    ASSERT_TRUE(detailPage());
    Contact changed = ada;
    changed.firstName = "Adele";
    // A picture that cannot be read fails the save.
    EXPECT_THROW(runTask(people().updateContact(changed, m_dir.filePath("missing.png"))), std::exception);
    settle();
    // Counting the matching toasts, instead of looking for one, also catches the same failure
    // being reported twice.
    int failures = 0;
    for (const auto &t : toasts())
        if (t.message == "Failed to update contact" && t.type == ui::VeskToastType::error)
            ++failures;
    EXPECT_EQ(failures, 1);

    // Deleted: the banner and no menu; "Recover" empties the pane.
    runTask(people().deleteContact(ada.id));
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().contacts.size() == 1; }));
    navigation().navigateToRecentlyDeleted();
    settle();
    // Selects the trash holder's copy, since ada was made before the deletion and does not reflect
    // it.
    people().selectContact(tree->trash().state().contacts.first());
    settle();
    ContactDetailPage *deleted = detailPage();
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(deleted->banner());
    EXPECT_FALSE(deleted->menu());
    EXPECT_FALSE(deleted->addNewButton());
    // This first lookup only proves that the banner has a button; the loop then picks the one
    // labelled "Recover", whatever its position.
    auto *recover = deleted->banner()->findChild<ui::VeskButton *>();
    ASSERT_TRUE(recover);
    for (auto *button : deleted->banner()->findChildren<ui::VeskButton *>())
        if (button->config().label == QStringLiteral("Recover"))
            recover = button;
    recover->config().onPressed();
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().contacts.isEmpty(); }));
    settle();
    // Recovering must clear the selection as well, otherwise the pane would go on showing the
    // person as deleted.
    EXPECT_FALSE(people().state().selectedContact);
    EXPECT_FALSE(detailPage());
}

// The home window and its holders go while the person's appearances are still
// being read: the read comes back to nothing, not to the deleted holders.
TEST_F(ContactPageTest, AppearancesStillReadingWhenTheHoldersGoAreDropped)
{
    makeTree();
    const Contact ada = serverPerson("ada", "Ada", "Lovelace");
    const Contact bob = serverPerson("bob", "Bob", "Byte");
    link(ada, 1);
    link(bob, 2);
    spokenPodcast("panel", "The panel", "2026-01-03T08:00:00Z", {1, 2});
    openPeopleHome();
    ASSERT_TRUE(watchedCount(1));
    navigation().navigateToContacts();
    settle();
    // The database is held busy, so the appearances wait behind it.
    QSemaphore hold;
    auto holding = a().db().writeTransaction([&](sync::SqlContext &) { hold.acquire(); });
    people().selectContact(ada);
    settle();
    ASSERT_TRUE(detailPage());
    // The window goes first, then widgets waiting for deletion, then the holders they used. All of
    // it happens while the read is still stuck behind the transaction.
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_homeContacts.reset();
    tree->closeAll();
    tree.reset();
    // Only now can the waiting read run, when everything that asked for it has been destroyed.
    hold.release();
    runTask(std::move(holding));
    // Waits until the database worker is idle, so that a late result touching a deleted holder
    // would show up inside this test and not in a later one.
    ASSERT_TRUE(waitUntil([&] { return !a().db().workerBusy(); }));
}

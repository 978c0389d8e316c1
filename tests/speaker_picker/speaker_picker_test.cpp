// The speaker picker over the real contacts holder of a signed-in device:
// what it lists, linking and unlinking (which asks first), creating a person
// from the typed name, its failures, the keyboard, and its pictures
// (build/gallery/speaker_picker_*.png).

#include "people_fixture.h"

#include "app/services/speakers/audio_service.h"
#include "app/views/editor/speakers/assign_speaker_picker.h"
#include "app/views/people/contact_edit_form.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/search_picker.h"
#include "editor_ui/views/text_inputs.h"

#include <QCoroFuture>
#include <QDir>
#include <QFuture>
#include <QLabel>
#include <QPromise>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Tests drive a live picker and then read the outcome back from the stored links, the toasts and
// an event log, so a wrong write shows even when the widget looks right. SetUp() builds the tree,
// person() and link() fill it, showWindow() makes the window and the anchor button, and open()
// puts a picker at that anchor. showWindow() therefore has to run before open(). The picker
// reports through the callbacks open() installs, which append "assigned" and "closed" to events in
// the order they fire, and settle() gives pending work its turn before a test looks.
class SpeakerPickerTest : public PeopleFixture {
protected:
    void SetUp() override
    {
        PeopleFixture::SetUp();
        makeTree();
    }

    void TearDown() override
    {
        // Open pickers go before the base fixture is torn down, because they hold its clock, its
        // timers and the holders passed in by services().
        ui::PickerPopover::dismissAll();
        PeopleFixture::TearDown();
    }

    // The window with a "speaker" the picker opens at, and the toasts.
    void showWindow(ui::Brightness brightness = ui::Brightness::light)
    {
        // The order matters when a test calls this twice, as Pictures does: popovers first, then
        // the window, then the theme. Assigning theme destroys the previous manager, so the
        // widgets built on it have to be gone by then.
        ui::PickerPopover::dismissAll();
        window.reset();
        // Runs pending deleteLater() calls now. They would otherwise wait for an event loop and
        // could outlive the theme replaced on the next line.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        theme = std::make_unique<ui::ThemeManager>(brightness, ui::BrandThemePalette::active());
        window = AppWindowTree::build(*theme, QSize(760, 620), &appRoot);
        auto *host = new QWidget;
        anchor = new QPushButton(QStringLiteral("Speaker 1"), host);
        // host has no layout, so this fixed geometry stays as set and the picker opens at the same
        // place in each run and picture.
        anchor->setGeometry(40, 40, 120, 28);
        appRoot->layout()->addWidget(new ui::ToastPresenterScope(host, {}, nullptr, ui::KitTime{clock, timers}));
        window->show();
        // The key tests need an active window, since Qt gives keyboard focus to widgets of the
        // active window.
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settle();
    }

    AssignSpeakerPickerServices services()
    {
        AssignSpeakerPickerServices s;
        s.people = holders();
        // The lambda reads user when it is called, not when the picker is built, so a test can
        // sign out under an open picker with user.reset().
        s.userId = [this] { return user; };
        return s;
    }

    // Opens the picker as the editor page does: 300 wide, its top-left
    // corner at the speaker.
    AssignSpeakerPicker *open(AssignSpeakerPickerConfig config)
    {
        // A config without a speaker gets spk-1, unless it has a selectionOverride. In that case
        // the id stays empty, which is why the override test counts the links of an empty speaker
        // id.
        if (config.speakerId.isEmpty() && !config.selectionOverride)
            config.speakerId = QStringLiteral("spk-1");
        // Replaces whatever onAssigned the caller had set; tests see assignments through events
        // instead.
        config.onAssigned = [this] { events << QStringLiteral("assigned"); };
        // Cleared so that open() returns null, not the picker of an earlier call, when the builder
        // has not run by the end of settle().
        shown = nullptr;
        ui::AdaptivePickerOptions options;
        options.anchorAlignment = ui::PopoverAnchor::topLeft;
        options.targetKey = QPointer<QWidget>(anchor);
        const AssignSpeakerPickerServices s = services();
        // The builder captures config and s by value, so it does not depend on the locals of
        // open() still being there when it runs.
        ui::UIHelpers::showAdaptivePicker(
            [this, config, s](std::function<void()> close) -> QWidget * {
                AssignSpeakerPickerConfig c = config;
                // Set here and not beside onAssigned because close exists only inside the builder.
                // The event is logged before close() runs, so "closed" is on record even if
                // closing destroys the picker.
                c.onClose = [this, close] {
                    events << QStringLiteral("closed");
                    close();
                };
                auto *picker = new AssignSpeakerPicker(std::move(c), s, nullptr, ui::KitTime{clock, timers});
                shown = picker;
                return picker;
            },
            anchor, AssignSpeakerPicker::pickerWidth, options);
        settle();
        return shown;
    }

    Contact person(const QString &first, const QString &last = {}, const QString &email = {})
    {
        ContactCubit::NewContact extra;
        if (!email.isEmpty())
            extra.email = email;
        const Contact made = runTask(people().createContact(first, last, extra));
        // Creating the contact and seeing it in the cubit's state are separate steps. Waiting here
        // means that a picker opened next can list the person; on a timeout the test is marked
        // failed but carries on.
        EXPECT_TRUE(waitUntil([&] {
            const QList<Contact> &now = people().state().contacts;
            return std::any_of(now.begin(), now.end(), [&](const Contact &c) { return c.id == made.id; });
        }));
        return made;
    }

    // Goes straight to the audio service, past the picker, so preparing a link adds nothing to
    // events.
    void link(const QString &speakerId, const Contact &person) { runTask(tree->audioService().linkSpeaker(speakerId, person)); }

    QString personOf(const QString &speakerId)
    {
        // A speaker with no entry in the result and one with an empty entry both come out as an
        // empty string, which the tests read as "linked to nobody".
        const auto found = runTask(tree->audioService().loadContactsForSpeakerIds({speakerId})).value(speakerId);
        return found ? found->id : QString();
    }

    int linksOf(const QString &speakerId)
    {
        // The user is written out as alice and not taken from user, so the count still works while
        // a test is signed out. Counting rows catches what personOf() cannot: if Bob were added to
        // spk-1 without removing Ann, personOf() could still answer Bob, but this would give 2 and
        // not 1.
        const auto links = runTask(people().getAllForUser(QStringLiteral("alice")));
        return int(std::count_if(links.begin(), links.end(),
                                 [&](const ContactVoiceEmbedding &l) { return l.embeddingId == speakerId; }));
    }

    static QStringList matchedNames(AssignSpeakerPicker &picker)
    {
        // matches() holds positions in listedPeople(), not contacts, so both have to be read from
        // the same state of the picker, with no settle() between them.
        const QList<Contact> listed = picker.listedPeople();
        QStringList out;
        for (const std::size_t i : picker.list()->matches())
            out << listed[qsizetype(i)].displayName();
        return out;
    }

    void type(AssignSpeakerPicker &picker, const QString &text)
    {
        // setText() swaps the whole query in one step, so a loop over queries needs no clearing in
        // between. Tests that want real key events use QTest::keyClicks() instead.
        picker.searchField()->input()->setText(text);
        settle();
    }

    QStringList toastMessages()
    {
        QStringList out;
        for (const ui::VeskToastConfig &t : toasts())
            out << t.message;
        return out;
    }

    // Null until showWindow() runs, and replaced by each later call.
    QPushButton *anchor = nullptr;
    // A QPointer, so it turns null by itself once the picker is deleted.
    QPointer<AssignSpeakerPicker> shown;
    // No value means signed out.
    std::optional<QString> user = QStringLiteral("alice");
    // Grows through the whole test; a test with several phases clears it before the next one, or
    // older entries would spoil the exact comparisons.
    QStringList events;
};

TEST_F(SpeakerPickerTest, SplitsTheTypedNameIntoFirstAndLast)
{
    // The first word is the first name and the remaining words, joined by single spaces, are the
    // last name. Spaces at the ends and runs of whitespace, tabs included, count for nothing: "
    // Mary   Ann\tLee " gives "Mary" and "Ann Lee". A blank query gives two empty strings.
    const struct {
        const char *query;
        const char *first;
        const char *last;
    } cases[] = {
        {"Mary Ann Lee", "Mary", "Ann Lee"},
        {"  Mary   Ann\tLee ", "Mary", "Ann Lee"},
        {"Cher", "Cher", ""},
        {"", "", ""},
        {"   ", "", ""},
    };
    for (const auto &c : cases) {
        const auto [first, last] = AssignSpeakerPicker::splitName(QString::fromLatin1(c.query));
        EXPECT_EQ(first, QString::fromLatin1(c.first)) << c.query;
        EXPECT_EQ(last, QString::fromLatin1(c.last)) << c.query;
    }
}

// The people of the contacts holder, matched by name or e-mail ignoring
// case, with "Create New Speaker" first; given the people heard in the
// recording, only those and nothing to create. Names are shown as typed.
TEST_F(SpeakerPickerTest, ListsPeopleMatchingTheirNameOrEmail)
{
    const Contact ann = person(QStringLiteral("Ann"), QStringLiteral("Lee"), QStringLiteral("ann@studio.test"));
    const Contact bob = person(QStringLiteral("Bob"), QStringLiteral("Stone"));
    person(QStringLiteral("<b>Cleo</b>"));
    showWindow();
    AssignSpeakerPicker *picker = open({});
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->width(), AssignSpeakerPicker::pickerWidth);
    EXPECT_TRUE(picker->list()->pinnedCreate());
    EXPECT_EQ(picker->searchField()->config().hintText, QStringLiteral("Person's name or email..."));

    // The queries show that a match may lie anywhere in the text: "one" finds Bob through "Stone",
    // and "STUDIO.test" finds Ann through her address alone. For "zzz" no person is left, yet the
    // row count is 0 + 1 because of the create row. The name lists are compared in order, so the
    // listing order is checked too.
    const struct {
        const char *query;
        QStringList names;
    } cases[] = {
        {"", {"Ann Lee", "Bob Stone", "<b>Cleo</b>"}},
        {"ann", {"Ann Lee"}},
        {"STUDIO.test", {"Ann Lee"}},
        {"one", {"Bob Stone"}},
        {"<B>", {"<b>Cleo</b>"}},
        {"zzz", {}},
    };
    for (const auto &c : cases) {
        type(*picker, QString::fromLatin1(c.query));
        EXPECT_EQ(matchedNames(*picker), c.names) << c.query;
        // The create row stays first.
        EXPECT_EQ(picker->list()->rowCount(), c.names.size() + 1) << c.query;
    }

    // Markup in a name is text.
    type(*picker, QString());
    bool shownAsTyped = false;
    for (auto *text : picker->findChildren<ui::KitText *>())
        shownAsTyped = shownAsTyped || text->text() == QStringLiteral("<b>Cleo</b>");
    EXPECT_TRUE(shownAsTyped);
    for (auto *label : picker->findChildren<QLabel *>())
        EXPECT_NE(label->textFormat(), Qt::RichText);
    // Closes the first picker before the restricted one is opened.
    QTest::keyClick(picker->searchField()->input(), Qt::Key_Escape);
    settle();

    // The people heard in the recording only.
    AssignSpeakerPickerConfig heard;
    // Cleo is left out of the set, so her absence from the list below shows that the restriction
    // works.
    heard.allowedContactIds = QSet<QString>{ann.id, bob.id};
    picker = open(heard);
    ASSERT_TRUE(picker);
    EXPECT_FALSE(picker->list()->pinnedCreate());
    EXPECT_EQ(matchedNames(*picker), (QStringList{"Ann Lee", "Bob Stone"}));
    type(*picker, QStringLiteral("zzz"));
    // With no create row to fall back on, a query without matches leaves the list with nothing to
    // show and it goes to its empty state.
    EXPECT_EQ(picker->list()->state(), ui::SearchPickerState::empty);
    bool explained = false;
    // Visibility is part of the check, since a text that exists but is hidden explains nothing to
    // the user.
    for (auto *text : picker->findChildren<ui::KitText *>())
        explained = explained || (text->isVisible() && text->text() == QStringLiteral("No one else in this podcast"));
    EXPECT_TRUE(explained);
    // Enter on a query that matches nobody creates nothing here.
    QTest::keyClick(picker->searchField()->input(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(ContactFormDialog::openIn(window.get()));
    EXPECT_TRUE(picker->isVisible());
}

// Choosing another person replaces the speaker's person; choosing the linked
// one asks before it unlinks, and only a yes removes the link.
TEST_F(SpeakerPickerTest, LinkingReplacesThePersonAndUnlinkingAsksFirst)
{
    const Contact ann = person(QStringLiteral("Ann"));
    const Contact bob = person(QStringLiteral("Bob"));
    link(QStringLiteral("spk-1"), ann);
    showWindow();

    AssignSpeakerPickerConfig config;
    // The picker is told who is linked; the test has to keep this in step with the database, as it
    // does below when Bob has taken Ann's place.
    config.currentContact = ann;
    AssignSpeakerPicker *picker = open(config);
    ASSERT_TRUE(picker);
    // The linked person carries the check.
    EXPECT_TRUE(picker->findChild<QWidget *>(QStringLiteral("speaker-person-check")));
    picker->handleItemActivated(bob);
    ASSERT_TRUE(waitUntil([&] { return personOf(QStringLiteral("spk-1")) == bob.id; }));
    EXPECT_EQ(linksOf(QStringLiteral("spk-1")), 1);
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (QStringList{"assigned", "closed"}));

    // "No" has to come first: it leaves Bob linked, so the second pass still has a link to remove.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        events.clear();
        config.currentContact = bob;
        picker = open(config);
        ASSERT_TRUE(picker);
        picker->handleItemActivated(bob);
        settle();
        // The picker gave way to the question.
        EXPECT_EQ(events, QStringList{"closed"});
        ASSERT_TRUE(answerConfirm(yes));
        EXPECT_EQ(lastConfirmTitle, QStringLiteral("Unlink voice?"));
        // After "no" this holds at once, as Bob is still linked. The settle() that follows gives a
        // late "assigned" time to appear before events is checked.
        ASSERT_TRUE(waitUntil([&] { return personOf(QStringLiteral("spk-1")).isEmpty() == yes; }));
        settle();
        EXPECT_EQ(events.contains(QStringLiteral("assigned")), yes);
    }
    EXPECT_EQ(linksOf(QStringLiteral("spk-1")), 0);
}

// Signed out, or with the database refusing the link, the picker says why,
// keeps the person the speaker had and stays open for another try.
TEST_F(SpeakerPickerTest, AFailedLinkSaysWhyAndKeepsTheOldPerson)
{
    const Contact ann = person(QStringLiteral("Ann"));
    const Contact bob = person(QStringLiteral("Bob"));
    link(QStringLiteral("spk-1"), ann);
    showWindow();
    AssignSpeakerPickerConfig config;
    config.currentContact = ann;
    AssignSpeakerPicker *picker = open(config);
    ASSERT_TRUE(picker);

    user.reset();
    // Awaits the selection itself, so the attempt has ended, failed or not, before the toasts are
    // read.
    runTask(picker->handleContactSelected(bob));
    settle();
    EXPECT_EQ(toastMessages(), QStringList{"Failed to assign: User not authenticated"});
    EXPECT_EQ(toasts().front().type, ui::VeskToastType::error);
    EXPECT_FALSE(picker->isBusy());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(personOf(QStringLiteral("spk-1")), ann.id);

    // Signed in again, so that the next failure can come only from the database.
    user = QStringLiteral("alice");
    // The trigger makes each later insert into the links table fail with this text, while Ann's
    // existing row stays. Deletes are not blocked, so a replacement that removed the old link and
    // did not restore it after the failed insert would show up in the checks below.
    runTask(a().db().execute(QStringLiteral("CREATE TRIGGER refuse_links BEFORE INSERT ON ps_data__contact_voice_embeddings "
                                            "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"),
                             {}));
    runTask(picker->handleContactSelected(bob));
    settle();
    // The toast from the signed-out attempt may still be listed, so the test looks for a matching
    // message among them and does not compare the whole list. This local hides the fixture's shown
    // pointer for the rest of the test.
    const QStringList shown = toastMessages();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const QString &m) {
        return m.startsWith(QStringLiteral("Failed to assign: ")) && m.contains(QStringLiteral("disk is full"));
    })) << shown.join(u'|').toStdString();
    EXPECT_EQ(personOf(QStringLiteral("spk-1")), ann.id);
    EXPECT_EQ(linksOf(QStringLiteral("spk-1")), 1);
    EXPECT_TRUE(picker->isVisible());
}

// A selection's picker hands the chosen person to its override, the linked
// one included, and links nothing itself; nothing can be chosen meanwhile.
TEST_F(SpeakerPickerTest, TheSelectionsOverrideIsCalledInsteadOfLinking)
{
    const Contact ann = person(QStringLiteral("Ann"));
    const Contact bob = person(QStringLiteral("Bob"));
    showWindow();
    QList<QString> chosen;
    QPromise<void> release;
    // The future stays unfinished until release.finish(), which holds the override at its co_await
    // and keeps the picker busy for as long as the test needs.
    release.start();
    QFuture<void> released = release.future();
    AssignSpeakerPickerConfig config;
    config.currentContact = ann;
    config.allowedContactIds = QSet<QString>{ann.id, bob.id};
    // A coroutine lambda reads its captures from the closure object, so the closure has to stay
    // alive while the coroutine is suspended. chosen is captured by reference and released by
    // value.
    config.selectionOverride = [&chosen, released](Contact person) -> QCoro::Task<void> {
        chosen << person.id;
        co_await released;
    };
    AssignSpeakerPicker *picker = open(config);
    ASSERT_TRUE(picker);
    // Ann is the linked person, so without an override this would ask about unlinking; here she
    // goes to the override like anyone else.
    picker->handleItemActivated(ann);
    EXPECT_TRUE(picker->isBusy());
    picker->handleItemActivated(bob); // ignored while the first runs
    release.finish();
    ASSERT_TRUE(waitUntil([&] { return events.contains(QStringLiteral("closed")); }));
    EXPECT_EQ(chosen, QList<QString>{ann.id});
    EXPECT_EQ(events, (QStringList{"assigned", "closed"}));
    // open() left the speaker id empty because of the override, so a link made by mistake would be
    // stored under an empty id. The next line covers the default speaker as well.
    EXPECT_EQ(linksOf(QString()), 0);
    EXPECT_TRUE(personOf(QStringLiteral("spk-1")).isEmpty());
}

// Enter on a name nobody has closes the picker and opens "Add Person" with
// the name split into first and last; saving links the new person.
TEST_F(SpeakerPickerTest, CreatesAPersonFromTheTypedName)
{
    person(QStringLiteral("Ann"));
    showWindow();
    AssignSpeakerPicker *picker = open({});
    ASSERT_TRUE(picker);
    QTest::keyClicks(picker->searchField()->input(), QStringLiteral("Mary Ann Lee"));
    settle();
    // With nobody matching, the create row is what Return can act on.
    EXPECT_TRUE(picker->list()->matches().empty());
    QTest::keyClick(picker->searchField()->input(), Qt::Key_Return);
    settle();
    // The picker closes before anything is linked, so "assigned" is still missing here and arrives
    // only after the form is saved.
    EXPECT_EQ(events, QStringList{"closed"});
    ContactFormDialog *dialog = ContactFormDialog::openIn(window.get());
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->titleText());
    EXPECT_EQ(dialog->titleText()->text(), QStringLiteral("Add Person"));
    EXPECT_EQ(dialog->closeButton()->config().tooltip, QStringLiteral("Close"));
    EXPECT_LE(dialog->panel()->width(), ContactFormDialog::maxWidth);
    ContactEditForm *form = dialog->form();
    EXPECT_EQ(form->firstNameField()->text(), QStringLiteral("Mary"));
    EXPECT_EQ(form->lastNameField()->text(), QStringLiteral("Ann Lee"));

    form->trySave();
    ASSERT_TRUE(waitUntil([&] { return !personOf(QStringLiteral("spk-1")).isEmpty(); }));
    const QString id = personOf(QStringLiteral("spk-1"));
    std::optional<Contact> created;
    // The link and the contacts state are read by different routes, so seeing the link does not
    // prove that the new person is in the state yet.
    ASSERT_TRUE(waitUntil([&] {
        for (const Contact &c : people().state().contacts)
            if (c.id == id)
                created = c;
        return created.has_value();
    }));
    EXPECT_EQ(created->fullName(), QStringLiteral("Mary Ann Lee"));
    ASSERT_TRUE(waitUntil([&] { return events.contains(QStringLiteral("assigned")); }));
    EXPECT_TRUE(toastMessages().contains(QStringLiteral("Assigned Mary Ann Lee to speaker")));
    EXPECT_FALSE(ContactFormDialog::openIn(window.get()));

    // Closing the dialog without saving links nobody.
    events.clear();
    // A speaker of its own, because spk-1 is linked by now and could not show that nothing was
    // linked.
    picker = open({.speakerId = QStringLiteral("spk-2")});
    ASSERT_TRUE(picker);
    QTest::keyClicks(picker->searchField()->input(), QStringLiteral("Solo"));
    settle();
    QTest::keyClick(picker->searchField()->input(), Qt::Key_Return);
    settle();
    dialog = ContactFormDialog::openIn(window.get());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->form()->firstNameField()->text(), QStringLiteral("Solo"));
    EXPECT_TRUE(dialog->form()->lastNameField()->text().isEmpty());
    dialog->closeButton()->config().onPressed();
    settle();
    EXPECT_FALSE(ContactFormDialog::openIn(window.get()));
    EXPECT_TRUE(personOf(QStringLiteral("spk-2")).isEmpty());
    // This "closed" comes from the picker giving way to the dialog; dismissing the dialog adds no
    // event.
    EXPECT_EQ(events, QStringList{"closed"});
}

// The keyboard alone: Down walks from the create row through the people,
// Enter links the highlighted one, Escape closes.
TEST_F(SpeakerPickerTest, TheKeyboardWalksTheRowsAndLinks)
{
    person(QStringLiteral("Ann"));
    const Contact bob = person(QStringLiteral("Bob"));
    showWindow();
    AssignSpeakerPicker *picker = open({});
    ASSERT_TRUE(picker);
    QLineEdit *input = picker->searchField()->input();
    // The offscreen platform drops the window's activation when the picker
    // is built; the search field has the keys once it is back.
    QApplication::setActiveWindow(window.get());
    input->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return input->hasFocus(); }));
    // Gathers the titles of the visible highlighted cards, so comparing with a one-item list also
    // proves that the previous row lost its highlight.
    auto highlighted = [&] {
        QStringList out;
        for (auto *card : picker->findChildren<ui::BaseCard *>())
            if (card->isVisible() && card->config().isHighlighted)
                out << card->config().title;
        return out;
    };
    // No row is highlighted by the keyboard at first: one Down reaches the create row, two reach
    // Ann and three reach Bob, whom Return then links.
    const char *walk[] = {AssignSpeakerPicker::createLabel, "Ann", "Bob"};
    for (const char *title : walk) {
        QTest::keyClick(input, Qt::Key_Down);
        settle();
        EXPECT_EQ(highlighted(), QStringList{QString::fromLatin1(title)});
    }
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return personOf(QStringLiteral("spk-1")) == bob.id; }));
    ASSERT_TRUE(waitUntil([&] { return events.contains(QStringLiteral("closed")); }));

    events.clear();
    picker = open({});
    ASSERT_TRUE(picker);
    QTest::keyClick(picker->searchField()->input(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(events, QStringList{"closed"});
}

// The picker under the speaker in both brightnesses, the linked person
// checked and the keyboard on the second row.
TEST_F(SpeakerPickerTest, Pictures)
{
    const Contact ann = person(QStringLiteral("Ann"), QStringLiteral("Lee"), QStringLiteral("ann@studio.test"));
    person(QStringLiteral("Bob"), QStringLiteral("Stone"));
    person(QStringLiteral("Cleo"), QStringLiteral("Marsh"));
    // Saving an image does not create missing directories, so the folder has to exist first.
    QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
    for (const auto brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        // A new window for each brightness; the people are created once, before the loop, and
        // serve both pictures.
        showWindow(brightness);
        AssignSpeakerPickerConfig config;
        config.currentContact = ann;
        AssignSpeakerPicker *picker = open(config);
        ASSERT_TRUE(picker);
        // The first Down lands on the create row and the second on Ann, so her row shows the
        // highlight and the check together.
        QTest::keyClick(picker->searchField()->input(), Qt::Key_Down);
        QTest::keyClick(picker->searchField()->input(), Qt::Key_Down);
        settle();
        const QString name = brightness == ui::Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
        ASSERT_TRUE(window->grab().toImage().save(QStringLiteral(CORVANE_GALLERY_DIR "/speaker_picker_") + name
                                                  + QStringLiteral(".png")));
    }
}

} // namespace

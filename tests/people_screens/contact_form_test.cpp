// The person form and the people dialog over the real contacts holder.
#include "people_fixture.h"

#include "app/repositories/contact_repository.h"
#include "app/views/people/contact_edit_form.h"
#include "editor_ui/views/avatar.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/text_inputs.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Drives the contact form and its dialog through a real ContactCubit and database, then checks the
// widgets, the cubit's state and the stored rows. SetUp builds the window, a toast scope and a
// cubit of the test's own; holders() swaps that cubit in, so forms and assertions look at the same
// state. A typical test opens a form with openForm, edits with type, submits with save and reads
// the outcome from saved, which onSaved fills. Since saved and cancels outlive a form, a test that
// counts a second save has to clear saved first.
class ContactFormTest : public PeopleFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes first because the lines below use what it provides, such as the
        // session and database behind a() and the test's clock and timers.
        PeopleFixture::SetUp();
        makeTree();
        theme = std::make_unique<ui::ThemeManager>(ui::Brightness::light, ui::BrandThemePalette::active());
        // The theme on the App inside the main window, as the application has it.
        window = AppWindowTree::build(*theme, QSize(800, 900), &appRoot);
        // The scope gets the test's clock and timers, so toasts follow test time. Adding it to the
        // layout hands ownership to the widget tree, so this raw pointer must not be used after
        // window.reset().
        scope = new ui::ToastPresenterScope(new QWidget, {}, nullptr, ui::KitTime{clock, timers});
        appRoot->layout()->addWidget(scope);
        window->show();
        // QApplication::focusWidget() only reports a widget in the active window, and the focus
        // tests depend on it.
        QApplication::setActiveWindow(window.get());
        // Pictures go to this test's folder.
        ContactCubit::Collaborators collab;
        // The lambda reads m_dir through this, so it must not run once the fixture is gone;
        // TearDown drops the cubit before that.
        collab.attachmentsDirectory = [this] { return m_dir.filePath("attachments"); };
        cubit = std::make_unique<ContactCubit>(a().session, a().session.db, collab);
    }

    void TearDown() override
    {
        // The form is deleted while its window and cubit still exist. Deleting is harmless when no
        // form was opened, because the QPointer is then null.
        delete form;
        window.reset();
        // Objects released with deleteLater wait for an event that no running loop delivers here,
        // so it is sent by hand. It has to happen before cubit.reset(), since widgets built from
        // holders() were given a raw pointer to the cubit.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        cubit.reset();
        PeopleFixture::TearDown();
    }

    // The form's holders use this test's contacts holder.
    ContactCubit &people() { return *cubit; }
    PeopleHolders holders()
    {
        // The qualified call reaches the base version; a plain holders() would call this method
        // again without end.
        PeopleHolders h = PeopleFixture::holders();
        h.contacts = cubit.get();
        return h;
    }

    // A form in the window; `saved` collects what onSaved hands over.
    ContactEditForm *openForm(std::optional<Contact> contact, std::optional<QString> first = {},
                              std::optional<QString> last = {})
    {
        // At most one form exists at a time, so a pointer returned earlier is invalid after the
        // next openForm. Passing a contact edits that person, passing nullopt creates a new one,
        // and first and last only prefill the name fields.
        delete form;
        ContactEditFormConfig c;
        c.contact = std::move(contact);
        c.initialFirstName = std::move(first);
        c.initialLastName = std::move(last);
        c.onCancel = [this] { ++cancels; };
        c.onSaved = [this](const Contact &person) { saved << person; };
        form = new ContactEditForm(holders(), std::move(c), window.get(), clock);
        form->resize(350, 700);
        form->show();
        settle();
        return form;
    }

    void type(ui::VeskTextField *field, const QString &text)
    {
        // Replaces the whole text instead of adding to it, then lets queued events run so the form
        // has reacted before the next step. Tests that care about single key strokes use
        // QTest::keyClick instead.
        field->input()->setText(text);
        QCoreApplication::processEvents();
    }

    // Works for refused and failed saves as well: the wait ends as soon as isSaving() is false,
    // whatever the outcome, so the caller must check saved or the error texts. A timeout in the
    // ASSERT leaves only this helper, and the calling test carries on.
    void save()
    {
        form->trySave();
        ASSERT_TRUE(waitUntil([&] { return !form->isSaving(); }));
        settle();
    }

    // Counts the rows in the table itself, with no filter on owner or state, so a result of 0
    // shows that a refused save wrote nothing.
    int contactRows() { return int(runTask(a().db().getAll("SELECT id FROM contacts")).size()); }

    std::unique_ptr<ContactCubit> cubit;
    ui::ToastPresenterScope *scope = nullptr;
    // A QPointer turns null when the window deletes the form as its child, which keeps the
    // explicit deletes in openForm and TearDown from freeing it twice.
    QPointer<ContactEditForm> form;
    QList<Contact> saved;
    int cancels = 0;
};

} // namespace

TEST(ContactFormRules, EmailValidationChecksOnlyWhatTheUserTyped)
{
    struct Case {
        QString text;
        // The address the person already has, if there is one. Text equal to it passes without a
        // format check, while one added character, as in the last case, brings the check back.
        std::optional<QString> stored;
        bool valid;
    };
    const Case cases[] = {
        {"", {}, true},
        {"   ", {}, true},
        {"  ada.l-ove@math-club.co.uk  ", {}, true},
        {"a+b@x.com", {}, true}, // a plus sign before the at sign is a valid address
        {"ada@example", {}, false},
        {"ada@example.", {}, false},
        {"ada@@example.com", {}, false},
        {"ada example@x.com", {}, false},
        {"a+b@x+y.com", {}, false},
        // An address the person already has stays editable, whatever it looks like.
        {"odd address@legacy", QStringLiteral("odd address@legacy"), true},
        {"odd address@legacy!", QStringLiteral("odd address@legacy"), false},
    };
    // validateEmail returns the error text, or nothing when the input is accepted, hence the
    // negation. Blank text passes because an address is optional, and outer spaces are ignored.
    for (const Case &c : cases)
        EXPECT_EQ(!ContactEditForm::validateEmail(c.text, c.stored).has_value(), c.valid) << c.text.toStdString();
    EXPECT_EQ(ContactEditForm::validateEmail("nope"), QStringLiteral("Invalid email format"));
    EXPECT_EQ(ContactEditForm::validateFirstName("  "), QStringLiteral("First name is required"));
    EXPECT_FALSE(ContactEditForm::validateFirstName(" Ada "));
    // A person synced without a first name stays editable; clearing a name is refused.
    EXPECT_FALSE(ContactEditForm::validateFirstName("", QString()));
    EXPECT_EQ(ContactEditForm::validateFirstName(" ", QStringLiteral("Ada")), QStringLiteral("First name is required"));
    // Only the ending of the last path segment counts, in either letter case. So "/x.y/d.PNG"
    // passes, while "a.png.txt" and "/pics.png/face" fail although both contain ".png".
    for (const QString ok : {"a.jpg", "B.JPG", "c.jpeg", "/x.y/d.PNG"})
        EXPECT_TRUE(ContactEditForm::isAllowedPicture(ok)) << ok.toStdString();
    for (const QString bad : {"a.gif", "gif", "a.png.txt", "/pics.png/face"})
        EXPECT_FALSE(ContactEditForm::isAllowedPicture(bad)) << bad.toStdString();
}

// One form goes through two saves: the first is refused with an error on each bad field and writes
// nothing, the second succeeds and calls onSaved exactly once.
TEST_F(ContactFormTest, CreatingValidatesTrimsAndReportsTheNewPersonOnce)
{
    openForm(std::nullopt, QStringLiteral("Ada"), QStringLiteral("Lovelace"));
    // The editor's prefilled names are no change; "Save" is enabled at once.
    EXPECT_FALSE(form->isDirty());
    EXPECT_TRUE(form->saveButton()->config().onPressed);
    EXPECT_EQ(form->firstNameField()->text(), "Ada");
    EXPECT_EQ(form->preview()->content(), ui::AvatarContent::unassigned);
    // The colour for a new person arrives asynchronously. Waiting here makes sure previewColor()
    // holds a value when it is compared with the saved colour further down.
    ASSERT_TRUE(waitUntil([&] { return form->previewColor().has_value(); }));

    type(form->firstNameField(), "   ");
    type(form->emailField(), "ada@nowhere");
    save();
    EXPECT_EQ(form->firstNameField()->errorText(), QStringLiteral("First name is required"));
    EXPECT_EQ(form->emailField()->errorText(), QStringLiteral("Invalid email format"));
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(contactRows(), 0);

    type(form->firstNameField(), "  Ada ");
    // A last name of nothing but spaces must end up as no value at all, not as an empty string;
    // the check on made.lastName below tests the optional itself.
    type(form->lastNameField(), "   ");
    type(form->jobTitleField(), " Analyst ");
    type(form->emailField(), " a+b@x.com ");
    save();
    ASSERT_EQ(saved.size(), 1);
    const Contact made = saved.first();
    EXPECT_EQ(made.firstName, "Ada");
    EXPECT_FALSE(made.lastName);
    EXPECT_EQ(made.jobTitle, QStringLiteral("Analyst"));
    EXPECT_EQ(made.email, QStringLiteral("a+b@x.com"));
    // QColor::name gives lower-case hex digits while the contact stores them in upper case, so the
    // expected text is converted first.
    EXPECT_EQ(made.color, form->previewColor()->name(QColor::HexRgb).toUpper());
    EXPECT_EQ(people().state().newlyCreatedContact, made);
    EXPECT_EQ(people().state().selectedContact, made);
    EXPECT_EQ(contactRows(), 1);
    EXPECT_EQ(cancels, 0);
    // Saving does not disable the form's cancel action. Pressing it now raises cancels alone and
    // must not report the person a second time.
    form->cancelButton()->config().onPressed();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(saved.size(), 1);
}

TEST_F(ContactFormTest, AFailedCreateKeepsTheDialogOpenWithAnError)
{
    openForm(std::nullopt);
    type(form->firstNameField(), "Bo");
    // The name is valid, so the form's own checks pass and the failure comes from creating the
    // contact without a signed-in user.
    a().session.signOut();
    save();
    EXPECT_TRUE(saved.isEmpty());
    ASSERT_TRUE(form->errorMessage());
    EXPECT_TRUE(form->errorMessage()->contains("User not authenticated")) << form->errorMessage()->toStdString();
    EXPECT_EQ(form->firstNameField()->text(), "Bo");
    // A later success clears it.
    a().session.signIn("alice");
    // The same form is submitted again with the text it kept, which shows that a failure leaves it
    // ready for another try.
    save();
    EXPECT_EQ(saved.size(), 1);
    EXPECT_FALSE(form->errorMessage());
}

TEST_F(ContactFormTest, EditingSavesOnlyAfterAChangeAndReportsThePersonAsWritten)
{
    // The stored address would fail the format check and the colour is a known value, so the
    // checks at the end can show that editing the job title leaves both untouched.
    const Contact ada = serverPerson("c1", "Ada", "Lovelace", {{"email", "odd address@legacy"}, {"color", "#54ADA4"}});
    openForm(ada);
    // An empty onPressed is how the button is disabled, so testing the callback tests the enabled
    // state.
    EXPECT_FALSE(form->saveButton()->config().onPressed);
    // Return does nothing until something changes.
    QTest::keyClick(form->firstNameField()->input(), Qt::Key_Return);
    // The first key goes to a field and this one to the form itself, so both routes to submitting
    // are tried while nothing has changed.
    QTest::keyClick(form, Qt::Key_Enter);
    settle();
    EXPECT_TRUE(saved.isEmpty());

    // Typing a character and deleting it again still counts as a change.
    QTest::keyClick(form->jobTitleField()->input(), Qt::Key_X);
    // The text is back where it started, yet isDirty() stays true: the form remembers that an edit
    // happened and does not compare values.
    QTest::keyClick(form->jobTitleField()->input(), Qt::Key_Backspace);
    EXPECT_TRUE(form->isDirty());
    EXPECT_TRUE(form->saveButton()->config().onPressed);

    // The stored (unusual) address is not checked again; a picture is added.
    nextPicture = picture("face.JPG");
    // nextPicture is what the picker hands back, so no file dialog opens. The upper-case extension
    // must be accepted here too.
    runTask(form->handleAddPicture());
    EXPECT_TRUE(form->hasPicture());
    type(form->jobTitleField(), "Countess");
    QTest::keyClick(form->jobTitleField()->input(), Qt::Key_Return);
    // The Return key started this save, so the save() helper is not used; the callback filling
    // saved is the sign that writing has finished.
    ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }));
    settle();
    ASSERT_EQ(saved.size(), 1);
    const Contact written = saved.first();
    EXPECT_EQ(written.id, ada.id);
    EXPECT_EQ(written.jobTitle, QStringLiteral("Countess"));
    EXPECT_EQ(written.email, QStringLiteral("odd address@legacy"));
    EXPECT_EQ(written.color, QStringLiteral("#54ADA4"));
    ASSERT_TRUE(written.hasAvatar());
    // Reads the person back from the database, because the contact passed to onSaved alone would
    // not prove that the picture's id was stored.
    const auto stored = runTask(ContactRepository(a().db()).getById(ada.id, "alice"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->avatarFileId, written.avatarFileId);
}

TEST_F(ContactFormTest, PicturePickAndRemove)
{
    const Contact ada = serverPerson("c1", "Ada", "Lovelace");
    openForm(std::nullopt, QStringLiteral("Bo"));
    EXPECT_TRUE(form->addPictureButton()->isVisibleTo(form));
    EXPECT_FALSE(form->deletePictureButton()->isVisibleTo(form));

    // A cancelled picker changes nothing; another type gives the warning.
    nextPicture.reset();
    runTask(form->handleAddPicture());
    EXPECT_FALSE(form->isDirty());
    nextPicture = picture("anim.gif");
    runTask(form->handleAddPicture());
    EXPECT_FALSE(form->pickedPicture());
    EXPECT_FALSE(form->isDirty());
    settle();
    const auto shown = window->findChildren<ui::VeskToastView *>();
    // Exactly one toast also shows that the cancelled pick before it stayed silent.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->config().message, QStringLiteral("Please select a JPEG or PNG image"));
    EXPECT_EQ(shown[0]->config().type, ui::VeskToastType::warning);

    nextPicture = picture("face.png");
    runTask(form->handleAddPicture());
    EXPECT_EQ(form->pickedPicture(), nextPicture);
    EXPECT_TRUE(form->changePictureButton()->isVisibleTo(form));
    EXPECT_TRUE(form->deletePictureButton()->isVisibleTo(form));
    EXPECT_FALSE(form->addPictureButton()->isVisibleTo(form));
    EXPECT_EQ(form->preview()->content(), ui::AvatarContent::image);

    // Picked, then deleted: the new person has no picture.
    form->handleDeletePicture();
    EXPECT_TRUE(form->pictureRemoved());
    EXPECT_TRUE(form->addPictureButton()->isVisibleTo(form));
    save();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_FALSE(saved.first().hasAvatar());

    // Editing a person with a picture: "Delete" removes the stored one.
    saved.clear();
    nextPicture = picture("ada.png");
    openForm(ada);
    runTask(form->handleAddPicture());
    save();
    ASSERT_EQ(saved.size(), 1);
    const Contact withPicture = saved.first();
    ASSERT_TRUE(withPicture.hasAvatar());
    // onSaved has already delivered the person with a picture; this waits until the cubit's own
    // list shows it as well before the person is edited again.
    ASSERT_TRUE(waitUntil([&] {
        for (const Contact &c : people().state().contacts)
            if (c.id == ada.id)
                return c.hasAvatar();
        return false;
    }));
    saved.clear();
    openForm(withPicture);
    EXPECT_TRUE(form->hasPicture());
    form->handleDeletePicture();
    EXPECT_FALSE(form->hasPicture());
    save();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_FALSE(saved.first().hasAvatar());
    EXPECT_FALSE(runTask(ContactRepository(a().db()).getById(ada.id, "alice"))->hasAvatar());
}

TEST_F(ContactFormTest, TheAccountsOwnPersonHasNoEmailField)
{
    signInAccount();
    // The capitals matter: with the email field hidden, a save must hand back the stored address
    // in its exact spelling.
    const Contact me = serverPerson("me", "Alice", {}, {{"email", "ALICE@example.com"}});
    const Contact bob = serverPerson("bob", "Bob", {}, {{"email", "bob@example.com"}});
    openForm(me);
    EXPECT_FALSE(form->showsEmailField());
    type(form->firstNameField(), "Alicia");
    save();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().email, QStringLiteral("ALICE@example.com"));
    // The same account now edits someone else, which shows that hiding the field depends on the
    // person and not on being signed in.
    openForm(bob);
    EXPECT_TRUE(form->showsEmailField());
}

TEST_F(ContactFormTest, TheDialogClosesAfterASaveAndSelectsThePerson)
{
    window->resize(1000, 800);
    QPointer<QWidget> context(window.get());
    // The returned task ends when the dialog closes, so it is kept and only run to its end after
    // the dialog has been dealt with. Running it here would wait for a close that nobody triggers.
    auto closing = ContactActions::showCreateModal(context, holders());
    settle();
    auto *dialog = ContactFormDialog::openIn(window.get());
    ASSERT_TRUE(dialog);
    EXPECT_LE(dialog->panel()->width(), ContactFormDialog::maxWidth);
    // With a window 800 pixels high the limit is 720 + 1 = 721; the extra pixel allows for
    // rounding.
    EXPECT_LE(dialog->panel()->height(), int(window->height() * 0.9) + 1);
    dialog->form()->firstNameField()->input()->setText("Cleo");
    dialog->form()->saveButton()->config().onPressed();
    ASSERT_TRUE(waitUntil([&] { return ContactFormDialog::openIn(window.get()) == nullptr; }));
    runTask(std::move(closing));
    ASSERT_TRUE(people().state().selectedContact);
    EXPECT_EQ(people().state().selectedContact->firstName, "Cleo");

    // A click on the barrier closes it without saving.
    auto again = ContactActions::showCreateModal(context, holders());
    settle();
    ASSERT_TRUE(ContactFormDialog::openIn(window.get()));
    // The click is sent to the dialog widget itself, and (3, 3) lies in its corner, outside the
    // panel.
    QTest::mouseClick(ContactFormDialog::openIn(window.get()), Qt::LeftButton, {}, QPoint(3, 3));
    runTask(std::move(again));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(ContactFormDialog::openIn(window.get()));
}

// The person form is drawn in the App's theme, holds the keyboard while open
// and gives the focus back when it closes.
TEST_F(ContactFormTest, ThePersonFormIsDrawnInTheAppsThemeAndKeepsTheFocusUntilItCloses)
{
    ui::VeskButtonConfig c;
    c.label = "Beneath";
    c.onPressed = [] {};
    auto *beneath = new ui::VeskButton(c);
    appRoot->layout()->addWidget(beneath);
    settle();
    // Focus has to be on this button before the dialog opens, because that is the widget expected
    // to get it back at the end.
    beneath->setFocus(Qt::TabFocusReason);

    QPointer<QWidget> context(beneath);
    auto closing = ContactActions::showCreateModal(context, holders());
    settle();
    auto *dialog = ContactFormDialog::openIn(window.get());
    ASSERT_TRUE(dialog);
    // isAncestorOf is false for the dialog itself, so that case is compared separately. No focused
    // widget at all counts as outside.
    const auto inside = [dialog] {
        QWidget *f = QApplication::focusWidget();
        return f && (f == dialog || dialog->isAncestorOf(f));
    };
    EXPECT_TRUE(inside());
    // The panel takes the light theme of the App, not the dark default.
    const QImage shot = window->grab().toImage();
    // A point 6 pixels inside the panel's left edge, halfway down, where the bare surface is
    // expected to show.
    const QPoint at = dialog->panel()->mapTo(window.get(), QPoint(6, dialog->panel()->height() / 2));
    // A grabbed image is measured in device pixels, so at a ratio of 2 the point (10, 20) is found
    // at (20, 40).
    const QColor shown = shot.pixelColor(at * shot.devicePixelRatio());
    EXPECT_EQ(shown.rgb(), ui::AppColorsExt::light().surface1.rgb()) << shown.name().toStdString();
    // What the user types is written in the App's text colour, not the dark
    // default's near-white.
    ui::VeskTextField *first = dialog->form()->firstNameField();
    EXPECT_EQ(first->input()->palette().color(QPalette::Text).name(), ui::AppColorsExt::light().textPrimary.name());
    // Each key goes to whichever widget has the focus at that moment. Thirty presses are meant to
    // run past the end of the form, where focus could slip to the button beneath; the Shift+Tab
    // loop tries the other direction.
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(inside()) << "Tab " << i << " left the form for "
                              << QApplication::focusWidget()->objectName().toStdString();
    }
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        ASSERT_TRUE(inside());
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    runTask(std::move(closing));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(ContactFormDialog::openIn(window.get()));
    EXPECT_EQ(QApplication::focusWidget(), beneath);
}

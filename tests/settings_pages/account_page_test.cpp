// The account page over the real sync session and account holder against
// corvane-cloud: what it shows for each account state, the sign-out flow and
// its refusal toasts, and account deletion with the typed "DELETE", which
// checks that the local data may be wiped before the server is asked.
#include "settings_fixture.h"

#include "session_fixture.h"

#include "app/repositories/contact_repository.h"
#include "app/services/sync/session_services.h"
#include "app/state/library/account_cubit.h"
#include "app/state/library/contact_cubit.h"
#include "app/views/loading_screen.h"
#include "app/views/people/contact_detail_page.h"
#include "app/views/people/contact_edit_form.h"
#include "app/views/settings/account_page.h"
#include "app/views/settings/settings_page_factory.h"
#include "editor_ui/views/kit_text.h"

#include <QElapsedTimer>
#include <QTest>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Notes every loading screen put over a window.
class ScreenWatch final : public QObject {
public:
    // Qt drops the filter when this object is destroyed, so a watch can live shorter than the
    // window. It records what appears after its creation, which is why tests create it right
    // before the step they look at.
    explicit ScreenWatch(QWidget *window) { window->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        // ChildPolished is used because ChildAdded can arrive while the child is still being
        // constructed, when the cast to the loading screen would fail.
        if (event->type() == QEvent::ChildPolished)
            if (auto *screen = qobject_cast<CorvaneStudioLoadingScreen *>(static_cast<QChildEvent *>(event)->child()))
                shown << screen->title() + "|" + screen->subtitle();
        // Returning false lets the window handle the event as usual.
        return false;
    }
    QStringList shown;
};

// Builds up in layers: the signed-in sync session, the account holder on top of it, and a window
// with the page on top of the holder. Tests call connected() first, then openPage(), since the
// page takes a reference to the holder.
class AccountPageTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());
        ui::VeskToast::resetForTesting();
    }
    // Takes the layers down in reverse: the page refers to the holder, and the holder to the
    // session that the base class cleans up last.
    void TearDown() override
    {
        window.reset();
        holder.reset();
        ui::VeskToast::resetForTesting();
        SessionTest::TearDown();
    }

    // Signs in, waits for the first sync and removes the provisioned contacts before the holder is
    // created, so a test starts with an account that has no person record. The returned session
    // belongs to the base fixture.
    PowerSyncCubit &connected()
    {
        signIn(QStringLiteral("alice"));
        PowerSyncCubit &cubit = makeCubit();
        runTask(cubit.initialize());
        EXPECT_TRUE(waitForState([](const PowerSyncState &s) { return s.hasInitialSync; }));
        dropProvisionedContacts(cubit, QStringLiteral("alice"));
        AccountCubit::Dependencies d;
        d.auth = cubit.authClient();
        d.apiBaseUrl = m_cloud->apiUrl();
        d.reporting = &m_reporting;
        // Answers that there is no avatar file, so the page is tested without a picture.
        d.avatarPath = [](const std::optional<QString> &) { return std::nullopt; };
        holder = std::make_unique<AccountCubit>(cubit, std::move(d));
        EXPECT_TRUE(waitUntil([&] { return holder->state().status == AccountStatus::success; }));
        return cubit;
    }

    // The user's own person record, without a job title.
    void ownContact(PowerSyncCubit &session)
    {
        // The e-mail is what ties the record to the signed-in account, and the empty string before
        // the last name is the missing job title.
        const Contact own = Contact::create("#59B982", "alice@example.com", "Alice", "", "Liddell", "alice");
        runTask(ContactRepository(session.db()).create(own));
        // The clock is fake, so the wait has to move it on by 50 ms a turn while the holder picks
        // up the new record. A failed wait leaves this helper but not the calling test.
        ASSERT_TRUE(waitUntil([&] {
            m_timers.advance(std::chrono::milliseconds(50));
            return holder->state().contact.has_value();
        }));
    }

    // Writes the row straight into the attachment table without creating a file. For take1 it
    // names take1.bin under attachments/. While such a row is there, sign-out and account deletion
    // are refused.
    void queueUpload(PowerSyncCubit &cubit, const QString &id)
    {
        runTask(cubit.db().execute(
            QStringLiteral("INSERT INTO podcast_attachments (id, filename, local_uri, state, meta_data) "
                           "VALUES (?, ?, ?, 1, '{\"owner\":\"alice\"}')"),
            {id, id + QStringLiteral(".bin"), QStringLiteral("attachments/") + id + QStringLiteral(".bin")}));
    }

    // The fixture's window owns the page, so the returned pointer is valid until the window is
    // reset or replaced. The page gets no contact holder here; tests that need one build the page
    // themselves.
    AccountDetailPage *openPage(AccountPageHooks hooks = {})
    {
        window = std::make_unique<PageWindow>(m_clock, m_timers);
        return window->show(
            new AccountDetailPage(*holder, nullptr, std::move(hooks), nullptr, ui::KitTime{m_clock, m_timers}));
    }

    // Gives null both when there is no loading screen and when one exists but is hidden, so
    // callers can compare with nullptr in either case.
    CorvaneStudioLoadingScreen *loadingScreen() const
    {
        auto *screen = window->window->findChild<CorvaneStudioLoadingScreen *>();
        return screen && screen->isVisible() ? screen : nullptr;
    }

    // Calls the button's handler directly instead of sending a mouse click. A button without a
    // handler, which could not be pressed, fails the test here.
    void press(const QString &button)
    {
        auto *b = window->find<ui::VeskButton>(button);
        ASSERT_NE(b, nullptr) << button.toStdString();
        ASSERT_TRUE(b->config().onPressed);
        b->config().onPressed();
    }

    // Declared before the window, so that even without TearDown the page would be destroyed before
    // the holder it refers to.
    std::unique_ptr<AccountCubit> holder;
    std::unique_ptr<PageWindow> window;
};

} // namespace

TEST(AccountPageRules, TypedConfirmationAndFailureTexts)
{
    // Spaces around the word and upper or lower case do not matter, so " Delete " passes, but the
    // whole word has to match: "DELET" and "DELETE IT" fail. No value at all stands for a
    // cancelled prompt.
    const std::pair<std::optional<QString>, bool> typed[] = {
        {QStringLiteral("DELETE"), true},  {QStringLiteral(" Delete "), true}, {QStringLiteral("delete"), true},
        {QStringLiteral("DELETE "), true}, {QStringLiteral("DELET"), false},   {QStringLiteral("DELETE IT"), false},
        {QStringLiteral(""), false},       {std::nullopt, false},
    };
    for (const auto &[text, deletes] : typed)
        EXPECT_EQ(accountDeletionConfirmed(text), deletes) << text.value_or("<cancelled>").toStdString();

    // Taking the argument by value as auto keeps its concrete type in the exception pointer, which
    // the message functions need to tell a blocked removal from other errors.
    const auto failure = [](auto e) { return std::make_exception_ptr(e); };
    const QString unverified = "Your older local copies could not be verified. Connect to the internet and try again. "
                               "Your local files have been kept.";
    const QString pending = "Local copies cannot be removed until all changes have uploaded. Keep the app open and try "
                            "again.";
    // The flag selects the text: true means older copies could not be verified, false means
    // changes are still waiting to upload.
    EXPECT_EQ(logoutFailureMessage(failure(LocalCopyRemovalBlocked(true))), unverified);
    EXPECT_EQ(logoutFailureMessage(failure(LocalCopyRemovalBlocked(false))), pending);
    // An unexpected error gets a general text, so its own wording, here "db", does not reach the
    // user.
    EXPECT_EQ(logoutFailureMessage(failure(std::runtime_error("db"))), "Failed to log out. Please try again.");
    EXPECT_EQ(deleteAccountFailureMessage(failure(LocalCopyRemovalBlocked(false))), pending);
    EXPECT_EQ(deleteAccountFailureMessage(failure(std::runtime_error("HTTP 500"))),
              "Failed to delete account. Please try again.");
}

TEST_F(AccountPageTest, SignOutRefusedForUnsentUploadsShowsWhyAndKeepsEverything)
{
    PowerSyncCubit &session = connected();
    AccountDetailPage *page = openPage();
    // No person record with the account's e-mail: the fallback with its own "Log Out".
    EXPECT_TRUE(window->find<ui::KitText>("account-empty"));

    press("account-logout-button");
    ASSERT_NE(window->confirmation(), nullptr);
    EXPECT_EQ(window->confirmation()->config().title, "Are you sure?");
    EXPECT_EQ(window->confirmation()->config().actionText, "Log Out");
    EXPECT_FALSE(window->confirmation()->config().isDestructive);
    // Answering no must end the flow before the loading screen or the session is touched.
    window->answer(false);
    EXPECT_EQ(loadingScreen(), nullptr);
    EXPECT_TRUE(session.state().isLoggedIn);

    // The unsent upload is added after the cancelled round, so the second try is the one that is
    // refused.
    queueUpload(session, QStringLiteral("take1"));
    ScreenWatch watch(window->window.get());
    press("account-logout-button");
    window->answer(true);
    // The toast is the last visible step of a refused sign-out, so waiting for it means the flow
    // has run to its end.
    ASSERT_TRUE(waitUntil([&] { return !window->toasts().empty(); }));
    // Objects released with deleteLater go away when this event is delivered; sending it now lets
    // the check below see the final set of widgets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The loading screen covered the window while the sign-out ran, and is gone.
    EXPECT_EQ(watch.shown, (QStringList{"Logging out…|Clearing your local data. This only takes a moment."}));
    EXPECT_EQ(loadingScreen(), nullptr);
    EXPECT_EQ(window->toasts(), std::vector<QString>{"Local copies cannot be removed until all changes have uploaded. "
                                                     "Keep the app open and try again."});
    EXPECT_TRUE(session.state().isLoggedIn);
    // The stored user id is still there, so the refusal came before the local sign-in data was
    // cleared.
    EXPECT_EQ(m_prefs.getString(QStringLiteral("id")), QStringLiteral("alice"));
    EXPECT_TRUE(page->isVisible());
}

TEST_F(AccountPageTest, DeletionNeedsTheTypedWordAndASafeWipeBeforeTheServerIsAsked)
{
    PowerSyncCubit &session = connected();
    ownContact(session);
    openPage();
    EXPECT_EQ(window->find<ui::KitText>("account-name")->text(), "Alice Liddell");
    // An empty job title leaves the label out altogether instead of showing an empty one.
    EXPECT_EQ(window->find<ui::KitText>("account-job-title"), nullptr);
    ASSERT_NE(window->find<AdditionalInfoSection>("AdditionalInfoSection"), nullptr);
    EXPECT_NE(window->find<QWidget>("additional-info-email"), nullptr);

    // Goes through the first question and stops at the open text prompt, so each caller decides
    // what is typed.
    const auto startDeletion = [&] {
        press("account-delete-button");
        ASSERT_NE(window->confirmation(), nullptr);
        EXPECT_EQ(window->confirmation()->config().title, "Delete your account?");
        EXPECT_TRUE(window->confirmation()->config().isDestructive);
        window->answer(true);
        ASSERT_NE(window->textPrompt(), nullptr);
    };
    // A wrong word or a cancelled prompt ends the flow silently.
    ScreenWatch none(window->window.get());
    for (const std::optional<QString> &typed : {std::optional<QString>(QStringLiteral("DELET")),
                                                 std::optional<QString>()}) {
        startDeletion();
        window->type(typed);
        // Gives the flow a chance to go on, so a loading screen or toast shown by mistake would be
        // there for the checks.
        QCoreApplication::processEvents();
        EXPECT_EQ(loadingScreen(), nullptr);
        EXPECT_TRUE(window->toasts().empty());
    }
    EXPECT_TRUE(none.shown.isEmpty());
    // The server store gives 0 for an account that has not been deleted.
    EXPECT_EQ(m_cloud->store().accountDeletedAt(QStringLiteral("alice")), 0);

    // Time passes as it would for a user: the fake clock follows the wall
    // clock, so retries and timeouts come round as they would in the app.
    QElapsedTimer sinceAdvance;
    sinceAdvance.start();
    // Moves the fake clock once at least 100 ms of real time have gone by. restart() returns the
    // elapsed time and begins anew in one step, so 130 ms of waiting becomes one advance of 130 ms
    // and nothing is counted twice.
    const auto letTimePass = [&] {
        if (sinceAdvance.elapsed() >= 100)
            m_timers.advance(std::chrono::milliseconds(sinceAdvance.restart()));
    };
    // The person record above is uploaded in the background; until it has
    // reached the server the deletion is refused whatever else is safe.
    ASSERT_TRUE(waitUntil([&] {
        letTimePass();
        // ps_crud is PowerSync's queue of local changes waiting to be sent; no rows means the
        // person record has been uploaded.
        return runTask(session.db().getAll(QStringLiteral("SELECT 1 FROM ps_crud"))).isEmpty();
    }));

    // Something not yet uploaded: refused before the server is reached.
    queueUpload(session, QStringLiteral("take1"));
    ScreenWatch watch(window->window.get());
    startDeletion();
    // The typed word is valid, spaces and case included, so what stops this deletion is the
    // waiting upload and not the prompt.
    window->type(QStringLiteral(" Delete "));
    ASSERT_TRUE(waitUntil([&] { return !window->toasts().empty(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(watch.shown, (QStringList{"Deleting your account…|Removing your data. This only takes a moment."}));
    EXPECT_EQ(loadingScreen(), nullptr);
    EXPECT_EQ(window->toasts().front(), "Local copies cannot be removed until all changes have uploaded. Keep the "
                                        "app open and try again.");
    // Still 0: the check for unsent data ran before any deletion request reached the server.
    EXPECT_EQ(m_cloud->store().accountDeletedAt(QStringLiteral("alice")), 0);
    EXPECT_TRUE(session.state().isLoggedIn);
    EXPECT_TRUE(std::any_of(m_log.begin(), m_log.end(),
                            [](const QString &line) { return line.contains("Account deletion failed"); }));

    // The refusal's toast closes by itself, so that any toast from here on
    // belongs to the deletion below.
    m_timers.advance(std::chrono::seconds(5));
    ASSERT_TRUE(waitUntil([&] {
        m_timers.advance(std::chrono::milliseconds(50));
        return window->toasts().empty();
    }));
    // Discards the real time spent since the last advance, so it does not reach the fake clock as
    // one large jump in the next wait.
    sinceAdvance.restart();

    // Once everything is safe, the account goes on the server and locally.
    runTask(session.db().execute(QStringLiteral("DELETE FROM podcast_attachments")));
    startDeletion();
    window->type(QStringLiteral("delete"));
    // The server call, the sign-out and the wipe: slow on a loaded machine.
    // The queue may have started on the upload removed above, and its retry
    // waits on the clock before the wipe check can run.
    ASSERT_TRUE(waitUntil(
        [&] {
            letTimePass();
            // Being signed out is the sign of success here, as a refused deletion leaves the
            // session logged in.
            return !session.state().isLoggedIn;
        },
        std::chrono::seconds(30)));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_GT(m_cloud->store().accountDeletedAt(QStringLiteral("alice")), 0);
    EXPECT_EQ(loadingScreen(), nullptr);
    EXPECT_TRUE(window->toasts().empty());
    // The single line comes from the refusal above; the successful deletion must not add another.
    EXPECT_EQ(std::count_if(m_log.begin(), m_log.end(),
                            [](const QString &line) { return line.contains("Account deletion failed"); }),
              1);
}

TEST_F(AccountPageTest, WritesItsPicturesInBothBrightnesses)
{
    PowerSyncCubit &session = connected();
    // Unlike ownContact(), this record has a job title, so the pictures include that line too.
    const Contact own = Contact::create("#59B982", "alice@example.com", "Alice", "Producer", "Liddell", "alice");
    runTask(ContactRepository(session.db()).create(own));
    ASSERT_TRUE(waitUntil([&] {
        m_timers.advance(std::chrono::milliseconds(50));
        return holder->state().contact.has_value();
    }));
    for (const auto brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        // Assigning alone would build the new window before destroying the old one; the reset
        // keeps two windows from existing at once.
        window.reset();
        window = std::make_unique<PageWindow>(m_clock, m_timers, brightness);
        window->show(new AccountDetailPage(*holder, nullptr, {}, nullptr, ui::KitTime{m_clock, m_timers}));
        EXPECT_EQ(window->find<ui::KitText>("account-job-title")->text(), "Producer");
        window->shoot(QStringLiteral("account"), brightness);
    }
}

TEST_F(AccountPageTest, AFailedSaveOfThePersonIsToldOncePerNewMessage)
{
    PowerSyncCubit &session = connected();
    ownContact(session);
    ContactCubit::Collaborators failing;
    // The co_return is never reached, but it makes the lambda a coroutine. The error therefore
    // travels inside the task and appears when it is awaited, as with a real failure, instead of
    // being thrown by the call itself.
    failing.processAvatar = [](QString) -> QCoro::Task<QString> {
        throw std::runtime_error("not a picture");
        co_return QString();
    };
    ContactCubit contacts(session, session.database(), failing);
    window = std::make_unique<PageWindow>(m_clock, m_timers);
    window->show(new AccountDetailPage(*holder, &contacts, {}, nullptr, ui::KitTime{m_clock, m_timers}));
    const Contact own = *holder->state().contact;
    const auto failSave = [&] {
        // The save reports its failure twice: the caller gets the exception, and the page learns
        // of it through the contact holder and shows the toast.
        EXPECT_THROW(runTask(contacts.updateContact(own, QStringLiteral("/pictures/broken.png"))), std::exception);
        QCoreApplication::processEvents();
    };
    failSave();
    // The toast has the general message, not the "not a picture" of the exception.
    EXPECT_EQ(window->toasts(), std::vector<QString>{"Failed to update contact"});
    // The same message again: no second toast.
    failSave();
    EXPECT_EQ(window->toasts().size(), 1u);
    contacts.close();
}

// With the people holders, "Edit" opens the people dialog on the user's own
// person and the e-mail row opens the mail client.
TEST_F(AccountPageTest, EditOpensThePersonDialogAndTheEmailRowTheMailClient)
{
    PowerSyncCubit &session = connected();
    ownContact(session);
    PeopleHolders people;
    QList<QUrl> opened;
    // Records the address instead of opening it, so no mail client starts during the test; true
    // reports that it was opened.
    people.openUrl = [&opened](const QUrl &url) {
        opened << url;
        return true;
    };
    openPage(accountPageHooks(people));
    // With no dialog present beforehand, the one found later must come from pressing "Edit".
    ASSERT_EQ(window->window->findChild<ContactFormDialog *>(), nullptr);
    press("account-edit");
    QCoreApplication::processEvents();
    auto *dialog = window->window->findChild<ContactFormDialog *>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());

    auto *email = window->find<QWidget>("additional-info-email");
    ASSERT_NE(email, nullptr);
    // The row is looked up as a plain widget without a button's handler to call, so a real click
    // is sent, close to its top left corner.
    QTest::mouseClick(email, Qt::LeftButton, {}, QPoint(4, 4));
    // Comparing the whole list also shows that one click opened one address.
    EXPECT_EQ(opened, QList<QUrl>{mailtoUrl("alice@example.com")});
}

/*
 * Shows the signed-in user's own contact and runs the two flows that end a session, logging out
 * and deletion. The page listens to the account cubit and makes a new body when the visible state
 * differs, while the contact cubit feeds error toasts. Both flows are coroutines: they ask, cover
 * the window, await the cubit and uncover before a toast reports a failure. The page can go during
 * a wait, so guarded pointers are tested before it is used again. Failures travel as exception
 * pointers, which two free functions turn into texts.
 */
#include "app/views/settings/account_page.h"

#include "app/app.h"
#include "app/services/app_logger.h"
#include "app/services/sync/session_services.h"
#include "app/state/library/account_cubit.h"
#include "app/state/library/contact_cubit.h"
#include "app/views/home/detail_pane_layout.h"
#include "app/views/loading_screen.h"
#include "app/views/people/contact_detail_page.h"
#include "app/views/settings/settings_parts.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/views/avatar.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/progress_spinner.h"
#include "editor_ui/views/vesk_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace corvane {

using namespace ui;

namespace {

// Keeps a loading screen over the whole of its window, above its siblings.
class WindowCover final : public QObject {
public:
    // The cover is a QObject child of the screen, so deleting the screen deletes it too, and Qt
    // then drops its event filter. The screen becomes a plain child of the window, outside its
    // layout, which is why its geometry is set by hand.
    WindowCover(QWidget *window, QWidget *screen) : QObject(screen), m_window(window), m_screen(screen)
    {
        screen->setParent(window);
        window->installEventFilter(this);
        fit();
        // QWidget::setParent() leaves a widget hidden, so the screen has to be shown explicitly,
        // here once it has its size.
        screen->show();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A resize changes the area to fill, and a child added later would be stacked above the
        // screen, so both restore the size and the top place.
        if (watched == m_window && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded))
            fit();
        // The events are watched and not consumed, so the window still handles them itself.
        return false;
    }

private:
    void fit()
    {
        if (!m_window || !m_screen)
            return;
        m_screen->setGeometry(m_window->rect());
        m_screen->raise();
    }
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_screen;
};

// Shows the screen and returns the call that removes it. With an application navigator the screen
// is pushed as a route; otherwise it covers the window of `context`, which is used in that case
// alone. Both closures hold guarded pointers, so a late call does nothing once the widgets are
// gone.
std::function<void()> showLoadingScreen(QWidget *context, const QString &title, const QString &subtitle, KitTime time)
{
    auto *screen = new CorvaneStudioLoadingScreen(title, subtitle, 48, nullptr, time);
    screen->setObjectName(QStringLiteral("account-loading-screen"));
    if (RouteStack *navigator = App::appNavigator()) {
        QPointer<RouteStack> nav(navigator);
        QPointer<Route> route(navigator->push(QStringLiteral("/account-loading"), screen, false));
        return [nav, route] {
            // pop() is not told which route to remove, so it is called only while the loading
            // route is on top; otherwise another page would be taken away.
            if (nav && route && nav->top() == route)
                nav->pop({}, false);
        };
    }
    new WindowCover(context->window(), screen);
    QPointer<QWidget> cover(screen);
    return [cover] {
        if (cover) {
            // Hidden first because deleteLater() waits for the event loop, and the page should be
            // visible again at once.
            cover->hide();
            cover->deleteLater();
        }
    };
}

// A supplied hook wins, and as it takes no time argument, `time` matters to the built-in screen
// alone. AccountDetailPage fills the hook itself, so the fallback serves callers that pass empty
// hooks to handleAccountLogout().
std::function<void()> coverWindow(const AccountPageHooks &hooks, QWidget *context, const QString &title,
                                  const QString &subtitle, KitTime time)
{
    if (hooks.showLoadingScreen)
        return hooks.showLoadingScreen(context, title, subtitle);
    return showLoadingScreen(context, title, subtitle, time);
}

// The texts take the spare width and the button sits to their right, centred in height. A
// destructive row gets the ghost variant whatever `variant` says. The button's object name is
// derived from the row's: "account-delete" gives "account-delete-button".
QWidget *actionRow(const QString &name, const QString &title, const QString &description, const QString &label,
                   bool destructive, ButtonVariant variant, std::function<void()> action, KitTime time)
{
    auto *w = new QWidget;
    w->setObjectName(name);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(settingsText(title, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularM(s.textPrimary); }));
    texts->addWidget(secondaryText(description, {}, 560));
    row->addLayout(texts, 1);
    VeskButtonConfig c;
    c.label = label;
    c.size = ButtonSize::medium;
    c.variant = destructive ? ButtonVariant::ghost : variant;
    c.isDestructive = destructive;
    c.onPressed = std::move(action);
    auto *button = new VeskButton(std::move(c), nullptr, time);
    button->setObjectName(name + QStringLiteral("-button"));
    row->addWidget(button, 0, Qt::AlignVCenter);
    return w;
}

QWidget *line()
{
    return new SettingsLine([](const AppColorsExt &s) { return s.surface5; });
}

// Equal stretches above and below keep the child in the middle of whatever height the page has.
QWidget *centred(QWidget *child)
{
    auto *w = new QWidget;
    auto *column = new QVBoxLayout(w);
    column->addStretch(1);
    column->addWidget(child, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return w;
}

} // namespace

// An absent value counts as a no. " delete " becomes "DELETE" and passes, while "DELETE ME" fails
// because the whole text has to match.
bool accountDeletionConfirmed(const std::optional<QString> &typed)
{
    return typed && typed->trimmed().toUpper() == QStringLiteral("DELETE");
}

// Rethrows the stored exception so that the catch clauses can sort it by type. `failure` must not
// be null, since std::rethrow_exception requires an exception. A blocked removal selects one of
// two texts by its legacyUnverified flag; anything else falls through the empty handler to the
// general text.
QString logoutFailureMessage(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const LocalCopyRemovalBlocked &blocked) {
        if (blocked.legacyUnverified)
            return QStringLiteral("Your older local copies could not be verified. Connect to the internet and try "
                                  "again. Your local files have been kept.");
        return QStringLiteral("Local copies cannot be removed until all changes have uploaded. Keep the app open and "
                              "try again.");
    } catch (...) {
    }
    return QStringLiteral("Failed to log out. Please try again.");
}

// A blocked removal is handed on to logoutFailureMessage(), so both flows give the same reason for
// it. Here too `failure` must not be null.
QString deleteAccountFailureMessage(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const LocalCopyRemovalBlocked &) {
        return logoutFailureMessage(failure);
    } catch (...) {
    }
    return QStringLiteral("Failed to delete account. Please try again.");
}

// The hooks come by value because a coroutine keeps its own copy of such parameters across waits.
// The view and the cubit are not owned, so they are reached through guarded pointers after the
// first wait.
QCoro::Task<void> handleAccountLogout(QWidget *context, AccountCubit &account, AccountPageHooks hooks)
{
    QPointer<QWidget> view(context);
    QPointer<AccountCubit> holder(&account);
    auto asking = UIHelpers::showConfirmBottomSheet(
        context, QStringLiteral("Are you sure?"),
        QStringLiteral("If you continue, you will be logged out and will need to sign in again to access your account."),
        QStringLiteral("Log Out"));
    const std::optional<bool> answer = co_await std::move(asking);
    // No answer and an answer of false both differ from true, so either ends the flow before
    // anything is covered.
    if (answer != true || !view || !holder)
        co_return;
    const std::function<void()> uncover =
        coverWindow(hooks, view, QStringLiteral("Logging out…"),
                    QStringLiteral("Clearing your local data. This only takes a moment."), KitTime::system());
    // The exception is stored instead of being handled in the catch block, so that uncover() runs
    // after success and failure alike.
    std::exception_ptr failure;
    try {
        auto signingOut = holder->logout();
        co_await std::move(signingOut);
    } catch (...) {
        failure = std::current_exception();
    }
    uncover();
    // The view is tested again because it may have been deleted during the logout; the toast is
    // then left out.
    if (failure && view)
        UIHelpers::showErrorSnackBar(logoutFailureMessage(failure));
}

// `contacts` may be null, and the page then shows no toasts about failed contact updates.
// `account` is kept by reference, so it has to stay alive for as long as the page can rebuild.
AccountDetailPage::AccountDetailPage(AccountCubit &account, ContactCubit *contacts, AccountPageHooks hooks,
                                     QWidget *parent, KitTime time)
    : QWidget(parent), m_account(account), m_hooks(std::move(hooks)), m_time(time)
{
    setObjectName(QStringLiteral("AccountDetailPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Filling the empty hook here lets deleteAccount() call it without a test and gives the
    // built-in screen the page's own time. The closure copies that time, so it does not depend on
    // the page's lifetime.
    if (!m_hooks.showLoadingScreen) {
        KitTime t = m_time;
        m_hooks.showLoadingScreen = [t](QWidget *context, QString title, QString subtitle) {
            return showLoadingScreen(context, title, subtitle, t);
        };
    }
    account.listen(this, [this](const AccountState &) { rebuild(); });
    if (contacts) {
        // An error that is already there when the page opens counts as seen, so it is not reported
        // as if it were new.
        m_previousContactError = contacts->state().errorMessage;
        contacts->listen(this, [this](const ContactState &state) { onContacts(state); });
    }
    rebuild();
}

AccountDetailPage::~AccountDetailPage() = default;

void AccountDetailPage::onContacts(const ContactState &state)
{
    // The remembered message is replaced before the early return, so a state without an error
    // clears it. Failures reported as A, A, none, A therefore give a toast for the first A and the
    // last, but not for the repeat.
    const std::optional<QString> previous = std::exchange(m_previousContactError, state.errorMessage);
    if (state.status != ContactStatus::failure || state.errorMessage == previous)
        return;
    UIHelpers::showErrorSnackBar(state.errorMessage.value_or(QStringLiteral("Failed to update account")));
}

// Replaces the whole body instead of updating its widgets. Loading and error are tested before the
// contact, so a contact still held in the state is not shown while either status lasts.
void AccountDetailPage::rebuild()
{
    const AccountState &state = m_account.state();
    // 0 loading, 1 error, 2 a contact, 3 nothing to show.
    const int kind = state.status == AccountStatus::loading ? 0
                     : state.status == AccountStatus::error ? 1
                     : state.contact                        ? 2
                                                            : 3;
    const QString error = state.errorMessage.value_or(QStringLiteral("Failed to load account"));
    // Notices that change nothing visible stop here and keep the present widgets. The error text
    // counts for kind 1 alone: while a contact is shown, a new message causes no rebuild. m_body
    // is null before the first build, so that one is not skipped.
    if (m_body && kind == m_shownKind && state.contact == m_shownContact && state.avatarPath == m_shownAvatar
        && (kind != 1 || error == m_shownError))
        return;
    m_shownKind = kind;
    m_shownContact = state.contact;
    m_shownAvatar = state.avatarPath;
    m_shownError = error;
    // A hidden widget takes no room in the layout, so the old body gives way at once. Its deletion
    // is put off because the rebuild may have been set off by one of its own buttons, still inside
    // its click handler.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    // The button closures hold this guard and not a bare `this`, so a press that arrives after the
    // page has gone does nothing.
    const LiveGuard guard(this);
    QWidget *next = nullptr;
    switch (kind) {
    case 0:
        next = centred(new ProgressSpinner(ProgressSpinnerSize::medium, std::nullopt, nullptr, m_time));
        break;
    case 1:
        next = centred(settingsText(error, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularM(s.destructive); },
                                    QStringLiteral("account-error"), KitText::Mode::wrapped, Qt::AlignHCenter));
        break;
    case 2: {
        DetailPaneLayoutConfig c;
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *top = new QWidget;
        top->setFixedHeight(56);
        auto *topRow = new QHBoxLayout(top);
        topRow->setContentsMargins(20, 0, 20, 0);
        topRow->addStretch(1);
        VeskButtonConfig edit;
        edit.label = QStringLiteral("Edit");
        edit.size = ButtonSize::medium;
        edit.variant = ButtonVariant::secondary;
        // The closure needs its own copy, as the state may change later. A changed contact passes
        // the test above and gets a new button, so the dialog opens with the contact on show.
        const Contact contact = *state.contact;
        if (m_hooks.editContact)
            edit.onPressed = [guard, contact] {
                if (guard)
                    guard->m_hooks.editContact(guard.get(), contact);
            };
        auto *editButton = new VeskButton(std::move(edit), nullptr, m_time);
        editButton->setObjectName(QStringLiteral("account-edit"));
        topRow->addWidget(editButton);
        column->addWidget(top);
        column->addWidget(buildView(contact, state.avatarPath), 1);
        c.child = body;
        c.narrow = true;
        next = new DetailPaneLayout(std::move(c));
        break;
    }
    default: {
        auto *block = new QWidget;
        auto *column = new QVBoxLayout(block);
        column->setSpacing(0);
        column->addWidget(settingsText(QStringLiteral("No account data available"),
                                       [](const AppColorsExt &s) { return AppTextStyles::bodyRegularM(s.textPrimary); },
                                       QStringLiteral("account-empty"), KitText::Mode::singleLine),
                          0, Qt::AlignHCenter);
        column->addSpacing(16);
        VeskButtonConfig out;
        out.label = QStringLiteral("Log Out");
        out.size = ButtonSize::medium;
        out.variant = ButtonVariant::primary;
        // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
        // its handle.
        out.onPressed = [guard] {
            if (guard)
                guard->logout(); // not awaited
        };
        auto *button = new VeskButton(std::move(out), nullptr, m_time);
        // The same name that actionRow() gives the logout button in the contact view, so it can be
        // found alike in both bodies.
        button->setObjectName(QStringLiteral("account-logout-button"));
        column->addWidget(button, 0, Qt::AlignHCenter);
        next = centred(block);
        break;
    }
    }
    // A name that the body already carries is kept; otherwise it becomes "account-body".
    next->setObjectName(next->objectName().isEmpty() ? QStringLiteral("account-body") : next->objectName());
    m_body = next;
    layout()->addWidget(next);
}

// Builds the scrolling contact view for rebuild(). The action closures capture the page's guard
// and nothing from the arguments, so these need to live only for the duration of the call.
QWidget *AccountDetailPage::buildView(const Contact &contact, const std::optional<QString> &avatarPath)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 32, 24, 32);
    column->setSpacing(0);

    Avatar::Config avatar;
    avatar.name = contact.fullName();
    avatar.imagePath = avatarPath;
    avatar.size = AvatarSize::xxl;
    avatar.backgroundColor = contact.avatarColor();
    column->addWidget(new Avatar(std::move(avatar)), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(settingsText(contact.fullName(), [](const AppColorsExt &s) { return AppTextStyles::headerL(s.textPrimary); },
                                   QStringLiteral("account-name"), KitText::Mode::wrapped, Qt::AlignHCenter));
    // An absent and an empty job title are treated alike: the line is left out together with its 4
    // px gap.
    if (contact.jobTitle && !contact.jobTitle->isEmpty()) {
        column->addSpacing(4);
        column->addWidget(settingsText(*contact.jobTitle,
                                       [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); },
                                       QStringLiteral("account-job-title"), KitText::Mode::wrapped, Qt::AlignHCenter));
    }
    column->addSpacing(40);
    column->addWidget(m_hooks.additionalInfo ? m_hooks.additionalInfo(contact.email)
                                            : new AdditionalInfoSection(PeopleHolders{}, contact.email));
    column->addSpacing(24);
    column->addWidget(line());
    column->addSpacing(24);
    const LiveGuard guard(this);
    column->addWidget(actionRow(QStringLiteral("account-logout"), QStringLiteral("Log Out from Account"),
                                QStringLiteral("Safely end your session and protect your information by logging out."),
                                QStringLiteral("Log Out"), false, ButtonVariant::secondary,
                                [guard] {
                                    if (guard)
                                        guard->logout(); // not awaited
                                },
                                m_time));
    column->addSpacing(24);
    column->addWidget(line());
    column->addSpacing(24);
    column->addWidget(actionRow(QStringLiteral("account-delete"), QStringLiteral("Delete Account"),
                                QStringLiteral("Permanently remove your account and all associated data. This action "
                                               "cannot be undone."),
                                QStringLiteral("Delete Account"), true, ButtonVariant::primary,
                                [guard] {
                                    if (guard)
                                        guard->deleteAccount(); // not awaited
                                },
                                m_time));
    column->addStretch(1);
    return settingsScroll(content);
}

// handleAccountLogout() has its own copy of the hooks and guards the page itself, and this wrapper
// touches no member after the wait, so the page may be deleted meanwhile.
QCoro::Task<void> AccountDetailPage::logout()
{
    auto running = handleAccountLogout(this, m_account, m_hooks);
    co_await std::move(running);
}

QCoro::Task<void> AccountDetailPage::deleteAccount()
{
    // What is needed after a wait lives in the coroutine's frame: two guarded pointers and a copy
    // of the hooks, because m_hooks goes away with the page.
    const LiveGuard self(this);
    QPointer<AccountCubit> holder(&m_account);
    const AccountPageHooks hooks = m_hooks;
    ConfirmSheetOptions options;
    options.isDestructive = true;
    auto asking = UIHelpers::showConfirmBottomSheet(
        this, QStringLiteral("Delete your account?"),
        QStringLiteral("This permanently removes your account and all of your recordings, contacts and projects. This "
                       "action cannot be undone."),
        QStringLiteral("Continue"), std::move(options));
    const std::optional<bool> answer = co_await std::move(asking);
    // Tested before the second dialog, which needs the page as its context.
    if (answer != true || !self)
        co_return;
    auto typing = UIHelpers::showTextInputModal(self.get(), QStringLiteral("Type DELETE to confirm"), QString(),
                                                QStringLiteral("Confirm deletion"), QStringLiteral("Delete Account"),
                                                true);
    const std::optional<QString> typed = co_await std::move(typing);
    // A dismissed dialog or any other text ends the flow silently, with nothing covered and the
    // cubit not yet asked.
    if (!accountDeletionConfirmed(typed) || !self || !holder)
        co_return;
    const std::function<void()> uncover = hooks.showLoadingScreen(
        self.get(), QStringLiteral("Deleting your account…"), QStringLiteral("Removing your data. This only takes a moment."));
    std::exception_ptr failure;
    try {
        // The holder checks that the local data may be wiped before the
        // server is asked: a refusal deletes nothing anywhere.
        auto deleting = holder->deleteAccount();
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    // Logging does not need the page, so a failure is recorded even if the page has gone; the
    // toast below is shown only while it exists.
    if (failure)
        AppLogger::error(QStringLiteral("Account deletion failed"), failure);
    // Reached after success and failure alike. The closure belongs to the frame, so the screen is
    // removed even when the page no longer exists.
    uncover();
    if (failure && self)
        UIHelpers::showErrorSnackBar(deleteAccountFailureMessage(failure));
}

} // namespace corvane

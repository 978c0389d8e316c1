#pragma once

// The "account" page: the signed-in user's own person record, sign-out and
// account deletion. Both end in the wipe of the user's local data, while the
// full-window loading screen covers everything.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "editor_ui/views/control_support.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

namespace corvane {

class AccountCubit;
class ContactCubit;
struct AccountState;
struct ContactState;

// What the account page reaches outside itself.
struct CORVANE_APP_EXPORT AccountPageHooks {
    // Shows the loading screen above every page (the user cannot leave it);
    // the returned call removes it. Default: a route on the application's
    // root navigator, or a cover over the context's window without one.
    std::function<std::function<void()>(QWidget *context, QString title, QString subtitle)> showLoadingScreen;
    // Opens the person dialog for the user's own contact; "Edit" is disabled without it.
    std::function<void(QWidget *context, const Contact &contact)> editContact;
    // The block under the header that shows the e-mail; without it the
    // people screens' section with the system's mail opener.
    std::function<QWidget *(const std::optional<QString> &email)> additionalInfo;
};

// Whether the typed confirmation deletes the account: "DELETE" once trimmed and upper-cased.
CORVANE_APP_EXPORT bool accountDeletionConfirmed(const std::optional<QString> &typed);

// The toast of a refused or failed sign-out.
CORVANE_APP_EXPORT QString logoutFailureMessage(const std::exception_ptr &failure);

// The toast of a failed deletion: the refusal's reason when the local data
// was not safe to wipe (nothing was deleted then), else the general text.
CORVANE_APP_EXPORT QString deleteAccountFailureMessage(const std::exception_ptr &failure);

// The sign-out flow: ask, cover the window, sign out, and on failure uncover
// and say why. `context` is the view that asks; nothing is done once it is gone.
QCoro::Task<void> handleAccountLogout(QWidget *context, AccountCubit &account,
                                                         AccountPageHooks hooks = {});

class CORVANE_APP_EXPORT AccountDetailPage : public QWidget {
    Q_OBJECT
public:
    AccountDetailPage(AccountCubit &account, ContactCubit *contacts = nullptr, AccountPageHooks hooks = {},
                      QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());
    ~AccountDetailPage() override;

    // The deletion flow: two confirmations, the typed "DELETE", the cover,
    // the deletion and, on failure, the log line and the toast.
    QCoro::Task<void> deleteAccount();
    QCoro::Task<void> logout();

private:
    void rebuild();
    void onContacts(const ContactState &state);
    QWidget *buildView(const Contact &contact, const std::optional<QString> &avatarPath);

    AccountCubit &m_account;
    AccountPageHooks m_hooks;
    ui::KitTime m_time;
    QPointer<QWidget> m_body;
    std::optional<QString> m_previousContactError;
    int m_shownKind = -1;
    std::optional<Contact> m_shownContact;
    std::optional<QString> m_shownAvatar;
    QString m_shownError;
};

} // namespace corvane

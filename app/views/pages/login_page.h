#pragma once

#include "app/app_export.h"
#include "app/state/sync_session.h"

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;

namespace corvane {

namespace auth {
class VeskAuthClient;
}
namespace ui {
class KitText;
class VeskButton;
} // namespace ui
class PreferencesStore;
class SignInAddressRelay;
class LoginErrorBanner;

// What the sign-in page works with; the application's own for every unset one.
struct CORVANE_APP_EXPORT LoginPageDependencies {
    std::shared_ptr<auth::VeskAuthClient> auth;
    PreferencesStore *preferences = nullptr;
    // Where the crash reports name the user.
    std::function<QCoro::Task<void>(QString userId)> setCrashReportUser;
    // The app-wide sync session: connect after sign-in, and dropping the
    // uploads whose local file is gone. Neither may be unset in the app.
    std::function<QCoro::Task<void>()> connectSession;
    std::function<QCoro::Task<void>()> discardMissingUploads;
    // Asks "Discard pending upload?"; true only for the action.
    std::function<QCoro::Task<std::optional<bool>>(QWidget *context)> confirmDiscard;
    // Told when no browser could be opened for sign-in.
    SignInAddressRelay *addressRelay = nullptr;
    // The identity settings of the active environment.
    std::optional<QString> audience;
    std::optional<QString> redirectUrl;
    std::optional<QString> scheme;
    std::optional<QStringList> scopes;

    // Fills the session operations from the app's sync session.
    static LoginPageDependencies forSession(SyncSessionHolder &session);
};

// The only screen a signed-out user sees: the welcome column with the
// browser sign-in and account creation, the error and local-data banner,
// "Discard upload" for a missing upload, and the animated hero panel. It never
// navigates: once the sync state is signed in, the router replaces it.
class CORVANE_APP_EXPORT LoginPage : public QWidget {
    Q_OBJECT
public:
    explicit LoginPage(std::optional<LocalDataIssue> localDataIssue, LoginPageDependencies dependencies = {},
                       QWidget *parent = nullptr);
    ~LoginPage() override;

    std::optional<LocalDataIssue> localDataIssue() const { return m_localDataIssue; }
    void setLocalDataIssue(std::optional<LocalDataIssue> issue);

    // The extra authorisation parameters: "prompt" = "login", "access_type" =
    // "offline" and, for a sign-up, "screen_hint" = "signup".
    static QMap<QString, QString> authParameters(bool isSignup);
    static bool isEmailBlockedError(const QString &failure);
    static bool isEmailNotUnlockedError(const QString &failure);
    static bool isEmailUnverifiedError(const QString &failure);
    // Whether a failure's text says the user cancelled.
    static bool isAuthCancellation(const QString &failure);
    // The banner text for a failure that is not a cancellation.
    static QString failureMessage(const QString &failure);
    static QString issueText(LocalDataIssue issue);

    // Where the page is (for tests and the screenshots).
    bool isLoading() const { return m_isLoading; }
    bool isDiscarding() const { return m_isDiscarding; }
    // The banner's text; empty when there is none.
    QString bannerMessage() const;
    // The sign-in address shown because no browser could be opened.
    std::optional<QUrl> shownSignInAddress() const;
    ui::VeskButton *signInButton() const { return m_signIn; }
    ui::VeskButton *createAccountButton() const { return m_createAccount; }
    ui::VeskButton *discardButton() const { return m_discard; }

    // Runs one sign-in attempt (as the buttons do).
    QCoro::Task<void> loginWithAuth0(bool isSignup);
    QCoro::Task<void> discardMissingUploadsFlow();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    enum class LoginError { emailNotUnlocked, emailBlocked, emailUnverified, notAuthorized, network, timedOut, generic };
    static LoginError classifyError(const QString &failure);
    static QString errorMessage(LoginError error);

    bool isShown() const;
    void buildWelcomeContent(QWidget *column);
    QWidget *buildTerms();
    void rebuild();
    void showBrowserAddress(const QUrl &address);

    std::optional<LocalDataIssue> m_localDataIssue;
    LoginPageDependencies m_deps;
    std::optional<LoginError> m_error;
    bool m_isLoading = false;
    bool m_isDiscarding = false;
    bool m_isSignup = false;
    std::optional<QUrl> m_browserAddress;

    LoginErrorBanner *m_banner = nullptr;
    QWidget *m_bannerGap = nullptr;
    QWidget *m_discardRow = nullptr; // the 16 px above the discard button
    ui::VeskButton *m_discard = nullptr;
    ui::VeskButton *m_signIn = nullptr;
    ui::VeskButton *m_createAccount = nullptr;
    QWidget *m_addressBox = nullptr;
    QLineEdit *m_addressField = nullptr;
};

// The rounded error box of the sign-in page: a leading error glyph and the
// message, in the light or dark error colours.
class LoginErrorBanner : public QWidget {
    Q_OBJECT
public:
    explicit LoginErrorBanner(QWidget *parent = nullptr);
    const QString &message() const;
    void setMessage(const QString &message);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_message;
};

} // namespace corvane

#include "app/app_config.h"
#include "app/services/preferences/preferences_store.h"
#include "app/services/sign_in_address_relay.h"
#include "app/views/common/external_links.h"
#include "app/views/pages/hero_waveform_panel.h"
#include "app/views/pages/login_page.h"
#include "auth_desktop/src/vesk_auth_client.h"
#include "cloud_test_support.h"
#include "corvane/app_logger.h"
#include "corvane/async.h"
#include "editor_ui/runtime/motion_preference.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_toast.h"
#include "fake_clock.h"
#include "run_task.h"
#include "sign_in_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <QVBoxLayout>

using namespace std::chrono_literals;
using corvane::LocalDataIssue;
using corvane::LoginPage;
using corvane::LoginPageDependencies;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::runTask;
using corvane::testing::ThemedWindow;
using corvane::testing::waitUntil;

namespace {

// The expected banner texts are spelled out here instead of being asked from the page, so any
// change of wording there fails these tests. The local data issues are compared with
// LoginPage::issueText instead.
const QString kBlocked = QStringLiteral("This account no longer has access to the Corvane Studio beta. If you think "
                                        "this is a mistake, please contact Marsk support.");
const QString kNotUnlocked = QStringLiteral("Sorry, this email address isn't unlocked for beta testing yet. We'll "
                                            "email you as soon as you've been granted access.");
const QString kUnverified = QStringLiteral("Please verify your email address before signing in. Open the verification "
                                           "link we emailed you, then select Sign in. Check your spam folder if it "
                                           "hasn't arrived.");
const QString kNotAuthorized = QStringLiteral(
    "We couldn't authorize your sign-in. Please try again, or contact support if this keeps happening.");
const QString kNetwork = QStringLiteral("We couldn't connect. Check your internet connection and try again.");
const QString kTimedOut = QStringLiteral("Sign-in took too long to complete. Select Sign in to try again.");
const QString kGeneric = QStringLiteral("Something went wrong while signing you in. Please try again.");

TEST(LoginErrors, FirstMatchingClassWinsOnTheLowerCasedText)
{
    struct Case {
        const char *failure;
        QString message;
    };
    // Several rows hold words of two classes and so pin the order of the checks: blocked wins over
    // unauthorized, access_denied over timeout, and timed out over SocketException. The rows in
    // capitals need the lower-casing, and an empty text falls through to the generic message.
    const Case cases[] = {
        {"beta_blocked: unauthorized", kBlocked},
        {"User is BLOCKED", kBlocked},
        {"BETA_LOCKED", kNotUnlocked},
        {"email_unverified: please verify", kUnverified},
        {"access_denied: timeout", kNotAuthorized},
        {"Forbidden", kNotAuthorized},
        {"SocketException: timed out", kTimedOut},
        {"Authorization Code Not Received", kTimedOut},
        {"timeout: Sign-in timed out", kTimedOut},
        {"network: Could not reach the sign-in service: Connection refused", kNetwork},
        {"Failed host lookup", kNetwork},
        {"You appear to be offline", kNetwork},
        {"invalid_grant: bad code", kGeneric},
        {"", kGeneric},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LoginPage::failureMessage(QString::fromUtf8(c.failure)), c.message) << c.failure;
}

TEST(LoginErrors, CancellationTexts)
{
    // Both spellings count, with one l or two. The text "access_denied: User cancelled" is a
    // cancellation although access_denied by itself is a refusal, so the description has to be
    // looked at as well as the code.
    for (const char *text : {"a0.authentication_canceled", "a0.session.user_cancelled", "access_denied: User cancelled",
                             "User Canceled the login", "cancelled by user", "Canceled by user"})
        EXPECT_TRUE(LoginPage::isAuthCancellation(QString::fromUtf8(text))) << text;
    // The bare word "cancelled" is not enough: without a mention of the user or of an
    // authentication code it counts as an ordinary failure and gets a banner.
    for (const char *text : {"cancelled", "access_denied", "timeout"})
        EXPECT_FALSE(LoginPage::isAuthCancellation(QString::fromUtf8(text))) << text;
}

TEST(LoginErrors, AuthParametersForSignInAndSignUp)
{
    using Map = QMap<QString, QString>;
    // The parentheses around the map are required. The preprocessor does not treat braces as
    // grouping, so the commas inside them would otherwise split the macro's arguments.
    EXPECT_EQ(LoginPage::authParameters(false), (Map{{"prompt", "login"}, {"access_type", "offline"}}));
    EXPECT_EQ(LoginPage::authParameters(true),
              (Map{{"prompt", "login"}, {"access_type", "offline"}, {"screen_hint", "signup"}}));
}

TEST(ExternalLinksTest, PagesAndTheFeedbackQuery)
{
    QList<QUrl> launched;
    bool works = true;
    // The launcher captures two locals by reference. That lets the test switch it to failing later
    // through works, and it also means the hook has to be removed before the test returns.
    corvane::ExternalLinks::setLauncherForTesting([&](const QUrl &url) {
        launched << url;
        return works;
    });
    // A fixed version makes the feedback query predictable; it is where the 1.4.0 in app_version
    // below comes from.
    corvane::AppVersion::setReaderForTesting([]() -> QCoro::Task<QString> { co_return QStringLiteral("1.4.0"); });
    QStringList logged;
    corvane::AppLogger::setOutput([&](const QString &line) { logged << line; });

    runTask(corvane::ExternalLinks::openTerms());
    runTask(corvane::ExternalLinks::openPrivacy());
    runTask(corvane::ExternalLinks::openDownloadPage());
    runTask(corvane::ExternalLinks::openFeedback());
    // This has to be an ASSERT, because the indexed reads that follow would run past the end of a
    // shorter list. The indices follow the order of the four calls above.
    ASSERT_EQ(launched.size(), 4);
    EXPECT_EQ(launched[0].path(), "/app/terms");
    EXPECT_EQ(launched[1].path(), "/app/privacy");
    EXPECT_EQ(launched[2].path(), "/download");
    EXPECT_EQ(launched[3].path(), "/app/feedback");
    EXPECT_EQ(launched[3].query(), "app_version=1.4.0");
    EXPECT_TRUE(logged.isEmpty());

    // A launcher that cannot open the page: logged with the full address, nothing thrown.
    works = false;
    runTask(corvane::ExternalLinks::openFeedback());
    ASSERT_FALSE(logged.isEmpty());
    // The lines are joined before the search, so the test does not depend on how many lines the
    // logger writes or on what it puts around the message.
    EXPECT_TRUE(logged.join('\n').contains("Could not launch URL: https://corvane.studio/app/feedback?app_version=1.4.0"));

    // The log and launcher hooks refer to lists on this test's stack, and hooks left in place
    // would also reach the tests that run after this one.
    corvane::AppLogger::setOutput(nullptr);
    corvane::ExternalLinks::setLauncherForTesting(nullptr);
    corvane::AppVersion::setReaderForTesting(nullptr);
}

// Records what the page hands the sign-in client, then signs in through the
// real one.
class RecordingAuth final : public corvane::auth::VeskAuthClient {
public:
    // Shares ownership of the real client. Every override dereferences it, so a null client will
    // do only for a page that is shown and never calls one of them, as in PlainPageLightAndDark.
    explicit RecordingAuth(std::shared_ptr<VeskAuthClient> real) : m_real(std::move(real)) {}
    // The overrides are plain functions, not coroutines: each returns the real client's own task,
    // so nothing in this class has to stay suspended while a login is running.
    QCoro::Task<void> initialize(corvane::auth::VeskAuthInitializationOptions o) override { return m_real->initialize(o); }
    QCoro::Task<corvane::auth::VeskAuthCredentials> login(QString audience, QMap<QString, QString> parameters,
                                                           QString redirectUrl, QString scheme,
                                                           QStringList scopes) override
    {
        // The copies must be taken before the call below moves the arguments away. The fields need
        // this-> because the parameters have the same names and hide them.
        this->parameters = parameters;
        this->redirectUrl = redirectUrl;
        this->scheme = scheme;
        this->scopes = scopes;
        return m_real->login(std::move(audience), std::move(parameters), std::move(redirectUrl), std::move(scheme),
                             std::move(scopes));
    }
    QCoro::Task<corvane::auth::VeskAuthCredentials> credentials() override { return m_real->credentials(); }
    QCoro::Task<bool> hasValidCredentials() override { return m_real->hasValidCredentials(); }
    QCoro::Task<bool> clearCredentials() override { return m_real->clearCredentials(); }

    // These hold the most recent login call only. A second attempt overwrites them, so a test has
    // to check them before it starts the next one.
    QMap<QString, QString> parameters;
    QString redirectUrl;
    QString scheme;
    QStringList scopes;

private:
    std::shared_ptr<VeskAuthClient> m_real;
};

// Chooses what openBrowser does with a sign-in address: opens visits it, silent claims success
// without visiting so that no answer arrives, and missing reports that no browser could be
// started.
enum class Browser { opens, silent, missing };

// The query of a sign-in address, form-decoded ("+" is a space).
QUrlQuery formQuery(const QUrl &url)
{
    // Works on the fully encoded query, where a real plus sign is %2B, so every "+" left is a
    // form-encoded space. For example "openid+profile" becomes "openid%20profile"; QUrlQuery does
    // not turn "+" into a space by itself.
    return QUrlQuery(url.query(QUrl::FullyEncoded).replace('+', QStringLiteral("%20")));
}

// The sign-in page against corvane-cloud: the real login service on a
// registry of the test's own, a "browser" that follows the sign-in address.
class LoginPageTest : public ::testing::Test {
protected:
    FakeClock clock;
    // The timers keep to the clock above, so both have to be declared in this order.
    FakeTimerFactory timers{clock};
    QTemporaryDir dir = corvane::testing::makeTempDir();
    std::unique_ptr<corvane::cloud::CloudServer> cloud = corvane::testing::startCloud();
    corvane::platform::ChannelRegistry registry;
    QNetworkAccessManager browserNetwork;
    Browser browser = Browser::opens;
    QList<QUrl> opened;
    corvane::MemoryPreferencesStore prefs;
    QStringList crashUsers;
    int connects = 0;
    std::unique_ptr<corvane::SignInAddressRelay> relay;
    std::shared_ptr<RecordingAuth> auth;
    // Declared last, so it is destroyed first. The page in this window holds pointers to prefs and
    // the relay and callbacks into the fixture, which therefore outlive it.
    std::optional<ThemedWindow> frame;

    void SetUp() override
    {
        // The server is started by a member initialiser, where a failure cannot be reported as a
        // test result. A null server is caught here, before its address is needed, and googletest
        // then skips the test body.
        ASSERT_TRUE(cloud);
        corvane::host::LoginClientOptions options;
        options.storagePath = dir.filePath("credentials.json");
        // With the fake timers the service's wait for an answer takes no real time: it runs out
        // only when a test advances the clock.
        options.timers = &timers;
        // The address is recorded before the mode is looked at, so opened also lists addresses
        // that no browser visited, and its size tells how many attempts reached this point.
        options.openBrowser = [this](const QUrl &url) {
            opened << url;
            if (browser == Browser::missing)
                return false;
            if (browser == Browser::opens)
                visit(url);
            return true;
        };
        // The plugin, the client and the relay all work on this one registry. That is what
        // connects them: on another registry the client would not reach this login service, and
        // the relay would not hear of an address that could not be opened.
        corvane::host::LoginPlugin::registerWith(registry, options);
        const QUrl id = cloud->identityUrl();
        // The domain is passed as host and port without a scheme, because the test server listens
        // on a port of its own choosing that is known only once it runs.
        auth = std::make_shared<RecordingAuth>(corvane::auth::createVeskAuthClient(
            id.host() + ':' + QString::number(id.port()), QStringLiteral("desktop"), &registry));
        relay = std::make_unique<corvane::SignInAddressRelay>(registry);
        corvane::AppLogger::setOutput([](const QString &) {});
    }
    // Runs before the fixture's members are destroyed. A test may have installed a sink that
    // writes to a list in its own body, and that list is already gone by now.
    void TearDown() override { corvane::AppLogger::setOutput(nullptr); }

    // Plays the user's browser. It only starts the request and returns, so the sign-in moves on
    // while the caller runs the event loop, as waitUntil does. The reply deletes itself once it
    // has finished.
    void visit(const QUrl &url)
    {
        QNetworkRequest request(url);
        // Redirects have to be followed, as a browser would: the sign-in address answers with one,
        // and the login service gets its answer only when the callback address is requested. This
        // policy refuses just a step from https down to http.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *reply = browserNetwork.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    }

    // Reads the fixture's members at the time of the call, so it must run after SetUp has made the
    // client and the relay, and it reflects what a test has changed since then.
    LoginPageDependencies deps()
    {
        LoginPageDependencies d;
        d.auth = auth;
        d.preferences = &prefs;
        // The id is taken by value so that it lives in the coroutine's own frame. The co_return is
        // what makes this lambda a coroutine although it never waits.
        d.setCrashReportUser = [this](QString id) -> QCoro::Task<void> {
            crashUsers << id;
            co_return;
        };
        d.connectSession = [this]() -> QCoro::Task<void> {
            ++connects;
            co_return;
        };
        d.addressRelay = relay.get();
        d.audience = cloud->settings().audience;
        return d;
    }

    // A d without an auth client stands for the fixture's own dependencies, so a test that passes
    // its own must set auth. The page belongs to the window, and the returned pointer is valid
    // until the next showPage or the end of the fixture.
    LoginPage *showPage(std::optional<LocalDataIssue> issue = std::nullopt, LoginPageDependencies d = {},
                        corvane::ui::Brightness brightness = corvane::ui::Brightness::light)
    {
        frame.emplace(brightness);
        auto *page = new LoginPage(issue, d.auth ? std::move(d) : deps());
        auto *layout = new QVBoxLayout(&frame->window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        frame->window.show();
        // Lets the posted show and layout events run, so that visibility checks and screenshots
        // see the finished page.
        QCoreApplication::processEvents();
        return page;
    }

    void attempt(LoginPage &page, bool signup)
    {
        // The returned task is dropped on purpose. A QCoro task starts at once and goes on without
        // its handle, so the call runs up to its first suspension. The wait below relies on
        // isLoading being set by then; otherwise it would end immediately.
        page.loginWithAuth0(signup);
        ASSERT_TRUE(waitUntil([&] { return !page.isLoading(); }));
    }

    static bool enabled(corvane::ui::VeskButton *b) { return !b->config().isDisabled(); }
};

TEST_F(LoginPageTest, SignInAndCreateAccountSendTheExactParametersAndStoreTheUser)
{
    // One page serves both attempts, so the counters go on: opened and connects are 1 after the
    // sign-in and 2 after the sign-up.
    LoginPage *page = showPage();
    EXPECT_TRUE(page->bannerMessage().isEmpty());

    attempt(*page, false);
    EXPECT_EQ(auth->parameters, LoginPage::authParameters(false));
    EXPECT_EQ(auth->scheme, "com.marsk.studio");
    EXPECT_TRUE(auth->redirectUrl.endsWith("/callback"));
    EXPECT_EQ(auth->scopes, (QStringList{"openid", "profile", "email", "offline_access"}));
    ASSERT_EQ(opened.size(), 1);
    const QUrlQuery signIn = formQuery(opened[0]);
    EXPECT_EQ(signIn.queryItemValue("access_type"), "offline");
    // The prompt is a list separated by spaces that may hold more than one value, so the test
    // looks for login among them and does not compare the whole text.
    EXPECT_TRUE(signIn.queryItemValue("prompt").split(' ').contains("login"));
    EXPECT_FALSE(signIn.hasQueryItem("screen_hint"));
    EXPECT_EQ(prefs.getString("id"), cloud->settings().user.sub);
    EXPECT_EQ(crashUsers, QStringList{cloud->settings().user.sub});
    EXPECT_EQ(connects, 1);
    EXPECT_TRUE(page->bannerMessage().isEmpty());
    EXPECT_TRUE(enabled(page->signInButton()));

    attempt(*page, true);
    EXPECT_EQ(auth->parameters, LoginPage::authParameters(true));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(formQuery(opened[1]).queryItemValue("screen_hint"), "signup");
    EXPECT_EQ(connects, 2);
}

TEST_F(LoginPageTest, EachRefusalShowsItsClassAndCancellingShowsNothing)
{
    LoginPage *page = showPage();
    struct Case {
        const char *error;
        const char *description;
        QString message;
    };
    // The two access_denied rows differ only in their description: "Consent refused" shows the
    // authorization message, while "User cancelled the sign-in" shows nothing. Cancellation is
    // thus decided before the error class.
    const Case cases[] = {
        {"beta_blocked", "The user is blocked", kBlocked},
        {"beta_locked", "Not unlocked yet", kNotUnlocked},
        {"email_unverified", "Verify your e-mail first", kUnverified},
        {"access_denied", "Consent refused", kNotAuthorized},
        {"server_error", "Something broke", kGeneric},
        {"access_denied", "User cancelled the sign-in", {}},
    };
    // The same page goes through all the rows, so each one also proves that the banner of the row
    // before is replaced. The last row follows a generic error and must leave the banner empty.
    for (const auto &c : cases) {
        // The refusal holds for the next sign-in only and therefore has to be set again before
        // every attempt.
        cloud->refuseNextSignIn(c.error, c.description);
        attempt(*page, false);
        EXPECT_EQ(page->bannerMessage(), c.message) << c.error << " " << c.description;
        EXPECT_TRUE(enabled(page->signInButton()));
        EXPECT_TRUE(enabled(page->createAccountButton()));
    }
    EXPECT_EQ(connects, 0);
    EXPECT_FALSE(prefs.getString("id"));
    // Taken after the last row, so the picture shows the page following a cancellation, without a
    // banner.
    ASSERT_TRUE(frame->save("sign_in_cancelled_light"));
}

TEST_F(LoginPageTest, TimeOutAndNetworkFailures)
{
    LoginPage *page = showPage();

    // No answer from the browser: the login service gives up after its wait.
    browser = Browser::silent;
    // Started directly and not through attempt, which would wait for an end that only the advance
    // of the clock below can bring.
    page->loginWithAuth0(false);
    // Once the address has been handed out, the service has begun to wait for its answer.
    // Advancing the clock earlier could pass the time before there is a timer to fire.
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    EXPECT_TRUE(page->isLoading());
    EXPECT_FALSE(enabled(page->signInButton()));
    // Only the button that was used shows the progress, which tells the user which of the two
    // actions is running.
    EXPECT_TRUE(page->signInButton()->config().isLoading);
    EXPECT_FALSE(page->createAccountButton()->config().isLoading);
    timers.advance(300s);
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    EXPECT_EQ(page->bannerMessage(), kTimedOut);

    // The identity provider's token endpoint drops the connection.
    browser = Browser::opens;
    // The path limits the fault to the exchange of the code for tokens. The visit to the sign-in
    // address still succeeds, so the attempt fails late, after the browser has done its part.
    cloud->faults().failNext(QStringLiteral("identity"), 0, 1, QStringLiteral("/oauth/token"));
    attempt(*page, false);
    EXPECT_EQ(page->bannerMessage(), kNetwork);
    EXPECT_EQ(connects, 0);
}

TEST_F(LoginPageTest, WithoutABrowserThePageShowsTheAddressAndOpeningItSignsIn)
{
    browser = Browser::missing;
    LoginPage *page = showPage();
    page->loginWithAuth0(false);
    ASSERT_TRUE(waitUntil([&] { return page->shownSignInAddress().has_value(); }));
    // Copied out of the page, because the page clears its own address when the attempt ends and
    // the copy is still needed for the visit.
    const QUrl address = *page->shownSignInAddress();
    // value(0) gives an empty address for an empty list, so a missing entry shows up as a failed
    // comparison and not as a read past the end.
    EXPECT_EQ(address, opened.value(0));
    EXPECT_EQ(address.path(), "/authorize");
    auto *field = page->findChild<QLineEdit *>("SignInAddressField");
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->isVisible());
    // The field shows the fully encoded form, which can be copied into a browser or a shell as one
    // piece without spaces.
    EXPECT_EQ(field->text(), address.toString(QUrl::FullyEncoded));
    ASSERT_TRUE(frame->save("sign_in_no_browser_light"));
    frame->setBrightness(corvane::ui::Brightness::dark);
    QCoreApplication::processEvents();
    ASSERT_TRUE(frame->save("sign_in_no_browser_dark"));

    // The user opens the address elsewhere (the run command does so with curl).
    visit(address);
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    EXPECT_TRUE(page->bannerMessage().isEmpty());
    EXPECT_FALSE(page->shownSignInAddress());
    EXPECT_FALSE(field->isVisible());
    EXPECT_EQ(prefs.getString("id"), cloud->settings().user.sub);
    EXPECT_EQ(connects, 1);
}

TEST_F(LoginPageTest, AFailingXdgOpenShowsTheAddressToo)
{
    // The login service's own way to open the browser, with an xdg-open that
    // finds no browser (exit status 3) first on the path.
    QTemporaryDir bin = corvane::testing::makeTempDir();
    QFile script(bin.filePath("xdg-open"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexit 3\n");
    // The script must be closed before it is run: that writes out its contents, and Linux refuses
    // to execute a file that is still open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // The directory is put in front of the old path, not in place of it, so that this xdg-open is
    // found first while other programs can still be found.
    qputenv("PATH", bin.path().toUtf8() + ':' + path);

    // A registry of its own is needed because the fixture's already has a plugin with openBrowser
    // replaced. Here that option and the timers stay unset, so the service uses its built-in way
    // to open an address.
    corvane::platform::ChannelRegistry own;
    corvane::host::LoginClientOptions options;
    options.storagePath = dir.filePath("xdg-credentials.json");
    corvane::host::LoginPlugin::registerWith(own, options);
    corvane::SignInAddressRelay ownRelay(own);
    const QUrl id = cloud->identityUrl();
    LoginPageDependencies d = deps();
    d.auth = corvane::auth::createVeskAuthClient(id.host() + ':' + QString::number(id.port()), "desktop", &own);
    d.addressRelay = &ownRelay;
    LoginPage *page = showPage(std::nullopt, d);
    page->loginWithAuth0(false);
    const bool shown = waitUntil([&] { return page->shownSignInAddress().has_value(); });
    // Put back before the ASSERT, since a failed one leaves the test at once and would pass the
    // changed path on to the tests after it.
    qputenv("PATH", path);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(page->isLoading()) << "still waiting for the answer";
    visit(*page->shownSignInAddress());
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    EXPECT_TRUE(page->bannerMessage().isEmpty());
    EXPECT_EQ(connects, 1);
}

TEST_F(LoginPageTest, WithoutABrowserOrAnyoneToShowTheAddressTheAttemptFailsAtOnce)
{
    browser = Browser::missing;
    relay.reset(); // nothing listens for the address
    LoginPageDependencies d = deps();
    corvane::platform::ChannelRegistry otherRegistry;
    corvane::SignInAddressRelay other(otherRegistry);
    // The page gets a relay, but one on a registry that the login service does not use. With the
    // fixture's relay gone, no listener is left on the service's own registry.
    d.addressRelay = &other;
    LoginPage *page = showPage(std::nullopt, d);
    // The clock is not advanced here, so the attempt can end only because the service fails right
    // away and not because its wait runs out.
    attempt(*page, false);
    EXPECT_EQ(page->bannerMessage(), kGeneric);
    EXPECT_FALSE(page->shownSignInAddress());
}

TEST_F(LoginPageTest, LocalDataIssuesWinOverErrorsAndScreenshots)
{
    LoginPage *page = showPage(LocalDataIssue::previousAccount);
    EXPECT_EQ(page->bannerMessage(), LoginPage::issueText(LocalDataIssue::previousAccount));
    EXPECT_FALSE(page->discardButton()->isVisible());
    EXPECT_TRUE(enabled(page->signInButton()));
    cloud->refuseNextSignIn("access_denied", "Consent refused");
    attempt(*page, false);
    // The failed attempt is remembered behind the issue. Removing the issue below brings its
    // message to the banner, so an issue covers an error without discarding it.
    EXPECT_EQ(page->bannerMessage(), LoginPage::issueText(LocalDataIssue::previousAccount));
    page->setLocalDataIssue(std::nullopt);
    EXPECT_EQ(page->bannerMessage(), kNotAuthorized);

    for (auto brightness : {corvane::ui::Brightness::light, corvane::ui::Brightness::dark}) {
        const QString mode = brightness == corvane::ui::Brightness::light ? "light" : "dark";
        frame->setBrightness(brightness);
        // The refusal from the attempt above is still held, so clearing the issue shows that error
        // again for the first picture of each pair.
        page->setLocalDataIssue(std::nullopt);
        QCoreApplication::processEvents();
        ASSERT_TRUE(frame->save("sign_in_error_" + mode));
        page->setLocalDataIssue(LocalDataIssue::missingUpload);
        QCoreApplication::processEvents();
        ASSERT_TRUE(frame->save("sign_in_missing_upload_" + mode));
    }
}

TEST(LoginPageScreens, PlainPageLightAndDark)
{
    corvane::AppLogger::setOutput([](const QString &) {});
    for (auto brightness : {corvane::ui::Brightness::light, corvane::ui::Brightness::dark}) {
        ThemedWindow frame(brightness);
        LoginPageDependencies d;
        // No real client is needed because the page is only drawn and no sign-in is started.
        d.auth = std::make_shared<RecordingAuth>(nullptr);
        corvane::platform::ChannelRegistry registry;
        corvane::SignInAddressRelay relay(registry);
        d.addressRelay = &relay;
        auto *layout = new QVBoxLayout(&frame.window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new LoginPage(std::nullopt, d));
        frame.window.show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(frame.save(brightness == corvane::ui::Brightness::light ? "sign_in_light" : "sign_in_dark"));
    }
    corvane::AppLogger::setOutput(nullptr);
}

// --- Discarding the missing upload ---------------------------------------------

class DiscardTest : public LoginPageTest {
protected:
    // Three answers are possible: true for yes, false for no, and empty when the question is
    // closed without an answer.
    std::optional<bool> answer = true;
    int asked = 0;
    int discards = 0;
    bool failDiscard = false;

    LoginPageDependencies discardDeps()
    {
        LoginPageDependencies d = deps();
        d.confirmDiscard = [this](QWidget *) -> QCoro::Task<std::optional<bool>> {
            ++asked;
            co_return answer;
        };
        d.discardMissingUploads = [this]() -> QCoro::Task<void> {
            // Counted before the delay, so a test can wait for the count to reach 1 and then look
            // at the page while the discard is still running.
            ++discards;
            co_await corvane::delay(timers, 1s);
            // The exception travels through the task to whoever awaits it, which here is the
            // page's discard flow.
            if (failDiscard)
                throw std::runtime_error("database is locked");
        };
        return d;
    }
};

TEST_F(DiscardTest, OnlyAYesDiscardsAndEveryButtonWaitsForIt)
{
    LoginPage *page = showPage(LocalDataIssue::missingUpload, discardDeps());
    ASSERT_TRUE(page->discardButton()->isVisible());
    EXPECT_TRUE(enabled(page->discardButton()));

    for (auto no : {std::optional<bool>(false), std::optional<bool>()}) {
        answer = no;
        // Running the flow to its end works here because the answer comes at once and no delay
        // follows. After a yes the flow depends on the fake clock and has to be started without
        // waiting, as below.
        runTask(page->discardMissingUploadsFlow());
        EXPECT_EQ(discards, 0);
        EXPECT_FALSE(page->isDiscarding());
    }

    answer = true;
    page->discardMissingUploadsFlow();
    ASSERT_TRUE(waitUntil([&] { return discards == 1; }));
    EXPECT_TRUE(page->isDiscarding());
    EXPECT_TRUE(page->discardButton()->config().isLoading);
    EXPECT_FALSE(enabled(page->discardButton()));
    EXPECT_FALSE(enabled(page->signInButton()));
    EXPECT_FALSE(enabled(page->createAccountButton()));
    runTask(page->loginWithAuth0(false)); // refused while discarding
    EXPECT_TRUE(opened.isEmpty());
    // Completes the one-second delay in discardMissingUploads; until then the page stays in its
    // discarding state.
    timers.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return !page->isDiscarding(); }));
    EXPECT_TRUE(enabled(page->signInButton()));
    EXPECT_TRUE(enabled(page->discardButton()));
}

TEST_F(DiscardTest, AFailedDiscardIsLoggedAndShownNeverThrown)
{
    QStringList logged;
    corvane::AppLogger::setOutput([&](const QString &line) { logged << line; });
    corvane::ui::ToastPresenterScope *scope = nullptr;
    LoginPage *page = showPage(LocalDataIssue::missingUpload, discardDeps());
    // The scope needs the frame's window, which exists only after showPage, so it cannot be made
    // any earlier.
    scope = new corvane::ui::ToastPresenterScope(new QWidget, {}, &frame->window,
                                                 corvane::ui::KitTime{clock, timers});
    // Makes this presenter the current one before the discard fails, so that the page's toast
    // lands where the test can count it.
    scope->presenter().makeCurrent();
    failDiscard = true;
    page->discardMissingUploadsFlow();
    ASSERT_TRUE(waitUntil([&] { return discards == 1; }));
    timers.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return !page->isDiscarding(); }));
    EXPECT_TRUE(logged.join('\n').contains("database is locked"));
    EXPECT_EQ(scope->presenter().items().size(), 1u);
    EXPECT_TRUE(enabled(page->signInButton()));
    // The upload was not discarded, so the issue stays on the page and the user can try again.
    EXPECT_EQ(page->bannerMessage(), LoginPage::issueText(LocalDataIssue::missingUpload));
}

// --- Hero panel ----------------------------------------------------------------

TEST(HeroWaveformPanelTest, RunsOnTheClockAndFreezesForReducedMotion)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    // The preference is shared by the whole program, so the test sets its starting value and does
    // not rely on what earlier tests left.
    corvane::ui::MotionPreference::setReduceMotion(false);
    corvane::HeroWaveformPanel panel(1.5, true, nullptr, corvane::ui::KitTime{clock, timers});
    panel.resize(400, 300);
    EXPECT_TRUE(panel.hasProgram());
    EXPECT_TRUE(panel.isTicking());
    timers.advance(30s);
    EXPECT_NEAR(panel.timeSeconds(), 30.0, 0.1);

    corvane::ui::MotionPreference::setReduceMotion(true);
    EXPECT_FALSE(panel.isTicking());
    const double frozen = panel.timeSeconds();
    timers.advance(10s);
    // Exact equality is meant here: with motion reduced no tick may run, so ten more seconds on
    // the clock must not change the value at all.
    EXPECT_DOUBLE_EQ(panel.timeSeconds(), frozen);

    corvane::ui::MotionPreference::setReduceMotion(false);
    EXPECT_TRUE(panel.isTicking());
    timers.advance(10s);
    // Only progress beyond the frozen value is required. Whether the ten paused seconds are
    // counted is left open.
    EXPECT_GT(panel.timeSeconds(), frozen);

    // The fill under the waveform: white in light mode, black in dark mode.
    EXPECT_EQ(corvane::HeroWaveformProgram::plainFill(true), QColor(Qt::white));
    EXPECT_EQ(corvane::HeroWaveformProgram::plainFill(false), QColor(Qt::black));
}

} // namespace

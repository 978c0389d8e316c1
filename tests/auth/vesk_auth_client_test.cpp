/*
 * Signs in through the desktop client against identity providers on the loopback interface and
 * checks the credentials returned, the file they are stored in and the error codes. Calling
 * login() hands a URL to a browser function, which requests it, takes the redirect and calls the
 * client's own listener; that answer completes the sign-in. The clients of one test share a
 * storage file, so a new client stands for the next run, and tests with several successful
 * sign-ins clear it between cases. Provider and client read the same fake clock, so moving it
 * makes tokens expire. Tests that need exact token answers use a scripted provider instead of the
 * cloud server.
 */
#include "auth_desktop/src/vesk_auth_client.h"

#include "cloud/cloud_server.h"
#include "host/services/host_services.h"
#include "host/services/login/loopback_listener.h"
#include "platform/channels/channel_registry.h"
#include "corvane/url_safe.h"
#include "fake_clock.h"
#include "run_task.h"
#include "temp_dir.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace corvane::auth;
using corvane::testing::runTask;

namespace {

// A global because qInstallMessageHandler takes a plain function pointer, which can't capture the
// fixture. Tests clear it just before the sign-in they watch, so that earlier lines aren't
// counted.
QStringList g_logged;
void captureMessages(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    g_logged << msg;
}

class VeskAuthClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        corvane::cloud::CloudSettings s;
        // Port 0 lets the system pick free ports, so parallel runs don't collide. The real port is
        // read back from identityUrl() when a client is made.
        s.ports = corvane::cloud::CloudPorts{0, 0, 0, 0, 0, 0, 0};
        s.clientId = QStringLiteral("desktop-client");
        s.user = {QStringLiteral("user-7"), QStringLiteral("seven@example.com"), QStringLiteral("Seven")};
        // The provider and the client share one fake clock.
        m_cloud = std::make_unique<corvane::cloud::CloudServer>(s, &m_clock, &m_timers);
        ASSERT_TRUE(m_cloud->start());
        m_storage = m_dir.filePath(QStringLiteral("auth/credentials.json"));
    }

    // A stand-in browser: follows the identity provider's redirect to the
    // loopback listener, letting the test alter the answer on the way.
    std::function<bool(const QUrl &)> browser(std::function<void(QUrl &)> tamper = {})
    {
        // Returns true at once, as opening a real browser would. The requests proceed on the event
        // loop while login() is being awaited.
        return [this, tamper](const QUrl &url) {
            m_opened = url;
            QNetworkRequest req(url);
            // Qt 6 follows redirects by default. Here the redirect has to be stopped, so that its
            // Location can be read and altered before the listener sees it.
            req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            QNetworkReply *reply = m_nam.get(req);
            QObject::connect(reply, &QNetworkReply::finished, [this, reply, tamper] {
                reply->deleteLater();
                QUrl next = reply->header(QNetworkRequest::LocationHeader).toUrl();
                if (tamper)
                    tamper(next);
                // This request delivers the answer to the client's listener. The page that comes
                // back is of no interest, so the reply is simply deleted.
                QNetworkReply *back = m_nam.get(QNetworkRequest(next));
                QObject::connect(back, &QNetworkReply::finished, back, &QObject::deleteLater);
            });
            return true;
        };
    }

    // A client of the identity double, or of the provider at `domain`.
    std::shared_ptr<VeskAuthClient> client(std::function<bool(const QUrl &)> open, QString domain = {})
    {
        // Each client gets the host's login service afresh, as in a new run
        // of the program.
        corvane::host::LoginClientOptions o;
        o.storagePath = m_storage;
        o.openBrowser = std::move(open);
        o.clock = &m_clock;
        o.timers = &m_timers;
        corvane::host::LoginPlugin::registerWith(m_registry, std::move(o));
        const QUrl base = m_cloud->identityUrl();
        if (domain.isEmpty())
            domain = base.host() + ':' + QString::number(base.port());
        return createVeskAuthClient(domain, QStringLiteral("desktop-client"), &m_registry);
    }

    // An empty audience stands for the one the provider is set up with. The empty scope list makes
    // the client ask for its default scopes, and the custom-scheme address isn't what the provider
    // gets to see: the request carries a loopback redirect.
    VeskAuthCredentials login(VeskAuthClient &c, const QString &audience = {})
    {
        return runTask(c.login(audience.isEmpty() ? m_cloud->settings().audience : audience, {},
                               QStringLiteral("com.marsk.studio:///macos/com.marsk.studio/callback"),
                               QStringLiteral("com.marsk.studio"), {}));
    }

    QTemporaryDir m_dir = corvane::testing::makeTempDir();
    QString m_storage;
    corvane::platform::ChannelRegistry m_registry;
    std::unique_ptr<corvane::cloud::CloudServer> m_cloud;
    QNetworkAccessManager m_nam;
    corvane::testing::FakeClock m_clock{QDateTime::currentDateTimeUtc()};
    corvane::testing::FakeTimerFactory m_timers{m_clock};
    QUrl m_opened;
};

} // namespace

TEST_F(VeskAuthClientTest, LoginThroughTheBrowserStoresPrivateCredentials)
{
    auto c = client(browser());
    g_logged.clear();
    // Installed just for the sign-in and put back right after it, so that messages from the rest
    // of the test don't end up in g_logged.
    const auto previous = qInstallMessageHandler(captureMessages);
    const VeskAuthCredentials creds = login(*c);
    qInstallMessageHandler(previous);

    const QUrlQuery sent(m_opened);
    EXPECT_EQ(sent.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
    EXPECT_FALSE(sent.queryItemValue("state").isEmpty());
    // Decoded by form rules rather than with QUrlQuery, which leaves "+" as it is; the spaces
    // between the scopes may be sent that way.
    const auto fields = corvane::formDecode(m_opened.query(QUrl::FullyEncoded).toLatin1());
    EXPECT_EQ(corvane::formValue(fields, "scope"), QStringLiteral("openid profile email offline_access"));
    // The caller gave no prompt. Consent is added because the default scopes include
    // offline_access.
    EXPECT_EQ(corvane::formValue(fields, "prompt"), QStringLiteral("consent"));
    EXPECT_EQ(corvane::formValue(fields, "audience"), m_cloud->settings().audience);
    // The audience goes out under both parameter names, with the same value.
    EXPECT_EQ(corvane::formValue(fields, "resource"), m_cloud->settings().audience);
    EXPECT_TRUE(QUrl(sent.queryItemValue("redirect_uri", QUrl::FullyDecoded)).host() == QStringLiteral("127.0.0.1"));

    EXPECT_EQ(creds.user.subject, QStringLiteral("user-7"));
    EXPECT_EQ(creds.user.email.value_or(QString()), QStringLiteral("seven@example.com"));
    EXPECT_EQ(creds.user.name.value_or(QString()), QStringLiteral("Seven"));
    EXPECT_GT(creds.expiresAt, m_clock.now());
    for (const QString &line : g_logged)
        EXPECT_FALSE(line.contains(creds.accessToken)) << "token in the log";
    // A refresh token arrived, though the echoed scope is the token's scope at the API.
    EXPECT_TRUE(g_logged.filter(QStringLiteral("offline access")).isEmpty()) << g_logged.join('\n').toStdString();

    // Masks out reading and writing for the owner; whatever is left must be nothing. A file with
    // mode 0600 gives an empty set, while 0640 would leave the group's read bit and fail.
    EXPECT_EQ(QFile::permissions(m_storage) & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFileDevice::Permissions());
    EXPECT_EQ(runTask(c->credentials()).accessToken, creds.accessToken);
    EXPECT_TRUE(runTask(c->hasValidCredentials()));

    // A fresh client (the next run of the program) finds the same credentials.
    EXPECT_EQ(runTask(client(browser())->credentials()).user.subject, QStringLiteral("user-7"));

    EXPECT_TRUE(runTask(c->clearCredentials()));
    EXPECT_FALSE(runTask(c->hasValidCredentials()));
    EXPECT_THROW(runTask(c->credentials()), VeskAuthException);
}

TEST_F(VeskAuthClientTest, ProfileComesFromTheIdTokenOrUserInfoAndAFailingUserInfoLeavesItEmpty)
{
    using corvane::cloud::AccessTokens;
    // With API-bound tokens the profile has to come from the ID token; with opaque ones it comes
    // from UserInfo. That is why a failing UserInfo leaves the e-mail empty in the opaque cases,
    // while the sign-in itself still succeeds.
    struct Case {
        const char *what;
        AccessTokens tokens;
        QString name;       // the provider's name for the user
        int userinfoStatus; // 0: UserInfo answers
        QString email;      // signed in with
        QString signedInName;
        bool logged;        // a log line says the profile stayed incomplete
    } cases[] = {
        // The access token is for the API and refused at UserInfo; the ID
        // token carries the profile.
        {"API-bound", AccessTokens::ApiBound, "Seven", 0, "seven@example.com", "Seven", false},
        // Only the name is missing, and UserInfo cannot give it.
        {"API-bound, no name", AccessTokens::ApiBound, {}, 0, "seven@example.com", {}, true},
        {"opaque", AccessTokens::Opaque, "Seven", 0, "seven@example.com", "Seven", false},
        {"opaque, UserInfo failing", AccessTokens::Opaque, "Seven", 503, {}, {}, true},
        {"opaque, UserInfo refusing", AccessTokens::Opaque, "Seven", 403, {}, {}, true},
    };
    for (const auto &k : cases) {
        // The settings are changed on the running server, so they apply from the next sign-in.
        // Each case sets both values anew and needs nothing restored.
        m_cloud->settings().accessTokens = k.tokens;
        m_cloud->settings().user.name = k.name;
        // Fails a single request, and only on the UserInfo path, so that the token exchange before
        // it isn't hit.
        if (k.userinfoStatus)
            m_cloud->faults().failNext(QStringLiteral("identity"), k.userinfoStatus, 1, QStringLiteral("/userinfo"));
        auto c = client(browser());
        g_logged.clear();
        const auto previous = qInstallMessageHandler(captureMessages);
        VeskAuthCredentials creds;
        try {
            creds = login(*c);
        } catch (const VeskAuthException &e) {
            // A failed sign-in skips the restore below, so the handler is put back here too before
            // moving on to the next case.
            qInstallMessageHandler(previous);
            ADD_FAILURE() << k.what << ": sign-in failed: " << e.what();
            continue;
        }
        qInstallMessageHandler(previous);
        EXPECT_EQ(creds.user.subject, QStringLiteral("user-7")) << k.what;
        EXPECT_EQ(creds.user.email.value_or(QString()), k.email) << k.what;
        EXPECT_EQ(creds.user.name.value_or(QString()), k.signedInName) << k.what;
        // An incomplete profile must be reported by exactly one line, and a complete one by none.
        EXPECT_EQ(g_logged.filter(QStringLiteral("UserInfo")).size(), k.logged ? 1 : 0)
            << k.what << ": " << g_logged.join('\n').toStdString();
        // What was signed in with is what the next run of the program finds.
        EXPECT_EQ(runTask(client(browser())->credentials()).user.email.value_or(QString()), k.email) << k.what;
        // Clears the shared storage, so that the next case can't find this one's credentials.
        runTask(c->clearCredentials());
    }
}

TEST_F(VeskAuthClientTest, AnswerWithAWrongStateIsRefused)
{
    auto c = client(browser([](QUrl &answer) {
        QUrlQuery q(answer);
        // Adding an item doesn't replace an existing one. Without the removal the answer would
        // carry the genuine state as well as the forged one.
        q.removeAllQueryItems(QStringLiteral("state"));
        q.addQueryItem(QStringLiteral("state"), QStringLiteral("forged-state"));
        answer.setQuery(q);
    }));
    try {
        login(*c);
        FAIL() << "login accepted a forged state";
    } catch (const VeskAuthException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("state_mismatch"));
    }
    // A refused sign-in must leave nothing behind, not even an empty file.
    EXPECT_FALSE(QFile::exists(m_storage));
}

TEST_F(VeskAuthClientTest, ProviderErrorsTimeoutsAndBrowserFailuresReachTheCaller)
{
    // Each case stops the sign-in at a different point: the provider rejects the audience, the
    // browser can't be opened, or it opens and no answer ever comes. The caller tells them apart
    // by the code.
    struct Case {
        const char *what;
        std::function<bool(const QUrl &)> open;
        QString audience;
        QString code;
    } cases[] = {
        {"unknown audience", browser(), QStringLiteral("https://other.example"), QStringLiteral("access_denied")},
        {"no browser", [](const QUrl &) { return false; }, {}, QStringLiteral("browser")},
        {"no answer", [](const QUrl &) { return true; }, {}, QStringLiteral("timeout")},
    };
    for (auto &k : cases) {
        auto c = client(k.open);
        // The context object for the timer below. It is destroyed at the end of each round, which
        // cancels a timer that hasn't fired, so it can't move the clock during a later round.
        QObject scope;
        // Only the case without an answer waits for the time-out; moving the
        // clock in the others would race the browser's real round trip.
        if (k.code == QStringLiteral("timeout"))
            QTimer::singleShot(50, &scope, [this] { m_timers.advance(std::chrono::seconds(300)); });
        try {
            login(*c, k.audience);
            ADD_FAILURE() << k.what << ": login succeeded";
        } catch (const VeskAuthException &e) {
            EXPECT_EQ(e.code(), k.code) << k.what;
        }
    }
}

TEST_F(VeskAuthClientTest, ExpiredAccessTokenIsRenewedAndARejectedRefreshTokenSignsOut)
{
    auto c = client(browser());
    const VeskAuthCredentials first = login(*c);
    // Two hours in milliseconds, which is past the lifetime of the first access token, as the
    // assertion after it confirms.
    m_clock.setElapsed(2 * 3600 * 1000);
    ASSERT_LT(first.expiresAt, m_clock.now());
    // Credentials count as valid although the access token has expired, because the refresh token
    // can still renew them.
    EXPECT_TRUE(runTask(c->hasValidCredentials()));

    const VeskAuthCredentials renewed = runTask(c->credentials());
    EXPECT_GT(renewed.expiresAt, m_clock.now());
    EXPECT_NE(renewed.accessToken, first.accessToken);
    EXPECT_EQ(renewed.user.subject, QStringLiteral("user-7"));
    // The renewed credentials keep the user's profile and don't lose the e-mail along with the old
    // access token.
    EXPECT_EQ(renewed.user.email.value_or(QString()), QStringLiteral("seven@example.com"));

    // The provider no longer honours the refresh token: the caller gets the
    // failure once, and the user is signed out rather than stuck.
    QFile f(m_storage);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The refresh token is taken from the stored file, since the provider has to be told exactly
    // which token to refuse.
    const QString refresh = QJsonDocument::fromJson(f.readAll()).object().value("refresh_token").toString();
    f.close();
    m_cloud->faults().refuseToken(refresh.toLatin1());
    // Moves past the renewed token's lifetime as well. While that token was still good,
    // credentials() could return it without asking the provider, and the refusal would never show.
    m_clock.setElapsed(4 * 3600 * 1000);
    try {
        runTask(c->credentials());
        FAIL() << "a rejected refresh token renewed the credentials";
    } catch (const VeskAuthException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("invalid_grant"));
    }
    // The rejection has removed the stored credentials. The next request therefore reports
    // no_credentials instead of repeating invalid_grant.
    EXPECT_FALSE(runTask(c->hasValidCredentials()));
    EXPECT_FALSE(QFile::exists(m_storage));
    try {
        runTask(c->credentials());
        FAIL() << "credentials after sign-out";
    } catch (const VeskAuthException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("no_credentials"));
    }
}

TEST_F(VeskAuthClientTest, UserAbortShowsTheProvidersTextDecoded)
{
    // The user closes the provider's page: the provider sends the browser back
    // with a form-encoded error.
    auto c = client(browser([](QUrl &answer) {
        // The genuine state is carried over into the rewritten answer; otherwise the sign-in would
        // end with state_mismatch before the provider's error was looked at.
        const QString state = corvane::formValue(corvane::formDecode(answer.query(QUrl::FullyEncoded).toLatin1()), "state");
        // Strict mode keeps the text as written, so the "+" signs reach the listener. They must
        // come out as spaces, while the hyphen in "End-User" stays.
        answer.setQuery(QString::fromLatin1("error=access_denied&error_description=End-User+aborted+interaction&state=" +
                                            QUrl::toPercentEncoding(state)),
                        QUrl::StrictMode);
    }));
    try {
        login(*c);
        FAIL() << "an aborted sign-in succeeded";
    } catch (const VeskAuthException &e) {
        // The exception's text is the provider's description, and its code is the provider's error
        // name.
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("End-User aborted interaction"));
        EXPECT_EQ(e.code(), QStringLiteral("access_denied"));
    }
    EXPECT_FALSE(QFile::exists(m_storage));
}

TEST_F(VeskAuthClientTest, WithoutConsentNoRefreshTokenAndTheSessionEndsWithTheAccessToken)
{
    // A caller that asks for the scopes itself but overrides the prompt
    // still gets consent added when it wants offline access.
    auto c = client(browser());
    // The prompt "login" replaces the default, but offline_access is among the scopes, so consent
    // is appended and the provider receives "login consent".
    const VeskAuthCredentials creds =
        runTask(c->login(m_cloud->settings().audience, {{QStringLiteral("prompt"), QStringLiteral("login")}}, {}, {},
                         {QStringLiteral("openid"), QStringLiteral("offline_access")}));
    EXPECT_EQ(corvane::formValue(corvane::formDecode(m_opened.query(QUrl::FullyEncoded).toLatin1()), "prompt"),
              QStringLiteral("login consent"));
    EXPECT_FALSE(creds.user.email.has_value()); // no email scope, so no e-mail

    // Without offline access there is nothing to renew with.
    runTask(c->clearCredentials());
    // The earlier credentials were cleared first, as a refresh token left over from them could
    // hide what is tested here. Once two hours have passed, the session is over.
    runTask(c->login(m_cloud->settings().audience, {}, {}, {}, {QStringLiteral("openid"), QStringLiteral("email")}));
    EXPECT_TRUE(runTask(c->hasValidCredentials()));
    m_clock.setElapsed(2 * 3600 * 1000);
    EXPECT_FALSE(runTask(c->hasValidCredentials()));
    EXPECT_THROW(runTask(c->credentials()), VeskAuthException);
}

TEST_F(VeskAuthClientTest, IdTokenFromAnotherIssuerOrAlreadyExpiredIsRefused)
{
    struct Case {
        const char *what;
        // Changes the settings of the running provider just before the sign-in, so that the ID
        // token it issues fails one particular check.
        std::function<void()> arrange;
    } cases[] = {
        {"other issuer", [this] { m_cloud->settings().issuer = QStringLiteral("https://elsewhere.example/"); }},
        // A provider whose tokens are already past their time.
        {"expired", [this] { m_cloud->settings().accessTokenLifetimeSec = -600; }},
    };
    for (auto &k : cases) {
        // Both settings are saved and put back after the case. Otherwise the wrong issuer would
        // still be in place for the second case, which would then be refused for the wrong reason.
        const QString issuer = m_cloud->settings().issuer;
        const int lifetime = m_cloud->settings().accessTokenLifetimeSec;
        k.arrange();
        auto c = client(browser());
        try {
            login(*c);
            ADD_FAILURE() << k.what << ": login accepted the ID token";
        } catch (const VeskAuthException &e) {
            EXPECT_EQ(e.code(), QStringLiteral("invalid_id_token")) << k.what;
        }
        EXPECT_FALSE(QFile::exists(m_storage)) << k.what;
        m_cloud->settings().issuer = issuer;
        m_cloud->settings().accessTokenLifetimeSec = lifetime;
    }
}

namespace {

// A provider whose token answer the test writes: it signs in at once, sends
// the browser back with a code and answers /oauth/token and /userinfo.
class ScriptedProvider : public QObject {
public:
    ScriptedProvider()
    {
        // Without a port the system assigns a free one, which domain() reads back.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so they are taken until none
            // is left. The sockets belong to the server and go away with it.
            while (QTcpSocket *s = m_server.nextPendingConnection())
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { answer(s); });
        });
    }
    QString domain() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }
    // Has to equal the issuer the client expects for this domain, including the trailing slash, or
    // the ID token would be refused.
    QString issuer() const { return QStringLiteral("http://%1/").arg(domain()); }

    // Sets the token answer; `{}` values are left out.
    QJsonObject tokens;
    // The UserInfo answer.
    QByteArray userinfo = R"({"sub":"scripted-user","email":"s@example.com"})";

    // Builds a token of three parts joined by dots, with the claims in the middle as base64url
    // without padding. The audience is the client id that client() uses, and the expiry is 600
    // seconds after the given time. It names no e-mail, so that has to come from UserInfo.
    QByteArray idToken(const QDateTime &now) const
    {
        const QJsonObject claims{{"iss", issuer()}, {"sub", "scripted-user"}, {"aud", "desktop-client"},
                                 {"exp", now.toSecsSinceEpoch() + 600}};
        return "e30." + QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(
                            QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + ".c2ln";
    }

private:
    void answer(QTcpSocket *s)
    {
        // A request may arrive in several pieces, so the bytes are gathered per socket. Returning
        // early below simply waits for the next readyRead.
        m_buffer[s] += s->readAll();
        const QByteArray &request = m_buffer[s];
        const int end = request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // The header name is searched in lower case, since its spelling is up to the sender; 15 is
        // the length of "content-length:". A request without the header has no body.
        const int length = request.left(end).toLower().contains("content-length:")
                               ? request.mid(request.toLower().indexOf("content-length:") + 15).split('\r')[0].trimmed().toInt()
                               : 0;
        // The 4 covers the blank line that ends the head. With the head ending at 100 and a length
        // of 50, the request is complete at 154 bytes.
        if (request.size() < end + 4 + length)
            return;
        const QUrl target = QUrl::fromEncoded(request.split(' ').value(1));
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        QByteArray body;
        if (target.path() == QLatin1String("/authorize")) {
            // Signs in without showing a page: the browser goes straight back to the redirect
            // address it was given, with the same state, which the client compares.
            const auto q = corvane::formDecode(target.query(QUrl::FullyEncoded).toLatin1());
            QUrl back(corvane::formValue(q, "redirect_uri"));
            back.setQuery(QString::fromLatin1(corvane::formEncode({{"code", "c0de"}, {"state", corvane::formValue(q, "state")}})));
            head = "HTTP/1.1 302 Found\r\nLocation: " + back.toEncoded() + "\r\n";
        } else if (target.path() == QLatin1String("/oauth/token")) {
            body = QJsonDocument(tokens).toJson(QJsonDocument::Compact);
        } else {
            // Every other path gets the UserInfo answer.
            body = userinfo;
        }
        s->write(head + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the pending bytes have been written, so the answer isn't cut short.
        s->disconnectFromHost();
        // Forgets the finished request, so a later socket at the same address starts with an empty
        // buffer.
        m_buffer.remove(s);
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffer;
};

} // namespace

TEST_F(VeskAuthClientTest, TokenAnswersWithoutLifetimeOrOfAnotherTypeAreHandled)
{
    ScriptedProvider provider;
    // The fake clock stands still during a sign-in, so the lifetimes below can be compared to the
    // exact second.
    const QDateTime now = m_clock.now();
    const QByteArray idToken = provider.idToken(now);
    // An access token with nothing but an expiry, for the case where the lifetime can be read from
    // the token alone.
    auto jwtExpiringIn = [&](qint64 seconds) {
        return "e30." + QJsonDocument(QJsonObject{{"exp", now.toSecsSinceEpoch() + seconds}})
                            .toJson(QJsonDocument::Compact)
                            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + ".c2ln";
    };

    struct Case {
        const char *what;
        QJsonObject tokens;
        // Gives the order in which a lifetime is found: expires_in first (120), then the expiry
        // inside the access token (900), then one hour for an opaque token (3600). The token type
        // is required, and "bearer" is accepted in either spelling.
        qint64 lifetime; // -1: refused
    } cases[] = {
        {"with expires_in", {{"access_token", "opaque"}, {"token_type", "Bearer"}, {"expires_in", 120}}, 120},
        {"lifetime from the access token", {{"access_token", QString(jwtExpiringIn(900))}, {"token_type", "bearer"}}, 900},
        {"opaque token without lifetime", {{"access_token", "opaque"}, {"token_type", "Bearer"}}, 3600},
        {"another token type", {{"access_token", "opaque"}, {"token_type", "mac"}, {"expires_in", 60}}, -1},
        {"no token type", {{"access_token", "opaque"}, {"expires_in", 60}}, -1},
    };
    for (auto &k : cases) {
        provider.tokens = k.tokens;
        // Every case gets a valid ID token, so a refusal can only be due to the rest of the
        // answer.
        provider.tokens.insert("id_token", QString::fromLatin1(idToken));
        auto c = client(browser(), provider.domain());
        try {
            const VeskAuthCredentials creds = login(*c);
            EXPECT_NE(k.lifetime, -1) << k.what << ": accepted";
            EXPECT_EQ(now.secsTo(creds.expiresAt), k.lifetime) << k.what;
            EXPECT_EQ(creds.user.email.value_or(QString()), QStringLiteral("s@example.com")) << k.what;
        } catch (const VeskAuthException &e) {
            EXPECT_EQ(k.lifetime, -1) << k.what << ": " << e.what();
            EXPECT_EQ(e.code(), QStringLiteral("invalid_response")) << k.what;
        }
        runTask(c->clearCredentials());
    }
}

TEST_F(VeskAuthClientTest, NoOfflineAccessIsWarnedOnlyWithoutARefreshToken)
{
    ScriptedProvider provider;
    auto c = client(browser(), provider.domain());
    struct Case {
        const char *what;
        // Fields laid over a basic answer that has neither a refresh token nor a scope.
        QJsonObject extra;
        bool warned;
    } cases[] = {
        // With a resource indicator the echoed scope is the token's scope at the API.
        {"refresh token, scope at the API", {{"refresh_token", "r1"}, {"scope", ""}}, false},
        {"refresh token, no scope echoed", {{"refresh_token", "r1"}}, false},
        {"no refresh token", {{"scope", "openid profile email"}}, true},
        {"no refresh token, offline access echoed", {{"scope", "openid offline_access"}}, true},
    };
    for (const auto &k : cases) {
        provider.tokens = {{"access_token", "opaque"}, {"token_type", "Bearer"}, {"expires_in", 60},
                           {"id_token", QString::fromLatin1(provider.idToken(m_clock.now()))}};
        for (auto it = k.extra.begin(); it != k.extra.end(); ++it)
            provider.tokens.insert(it.key(), it.value());
        g_logged.clear();
        const auto previous = qInstallMessageHandler(captureMessages);
        login(*c);
        qInstallMessageHandler(previous);
        // The last case echoes offline_access and is still warned about: what counts is whether a
        // refresh token arrived, not what the scope says.
        EXPECT_EQ(g_logged.filter(QStringLiteral("no offline access")).size(), k.warned ? 1 : 0) << k.what;
        runTask(c->clearCredentials());
    }
}

TEST_F(VeskAuthClientTest, UserInfoAboutAnotherUserFailsTheSignIn)
{
    ScriptedProvider provider;
    provider.tokens = {{"access_token", "opaque"}, {"token_type", "Bearer"},
                       {"id_token", QString::fromLatin1(provider.idToken(m_clock.now()))}};
    // The subject differs from the "scripted-user" in the ID token. A UserInfo request that merely
    // fails leaves the profile empty, but an answer about somebody else has to end the sign-in.
    provider.userinfo = R"({"sub":"someone-else","email":"else@example.com"})";
    auto c = client(browser(), provider.domain());
    try {
        login(*c);
        FAIL() << "signed in with another user's profile";
    } catch (const VeskAuthException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("userinfo"));
    }
    EXPECT_FALSE(QFile::exists(m_storage));
}

TEST(LoopbackListenerTest, GoingAwayWithAConnectionStillOpenClosesIt)
{
    // A sign-in that ends (answer, failure or time-out) drops its listener
    // while the browser may still hold a connection to it.
    auto listener = std::make_unique<corvane::host::LoopbackListener>();
    ASSERT_TRUE(listener->start());
    const quint16 port = quint16(listener->redirectUri().port());
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, port);
    // Being connected only means that the system has accepted the connection; the listener may not
    // have picked it up yet, which is why a second connection follows.
    ASSERT_TRUE(idle.waitForConnected(5000));
    // A stray request queued after the idle one: once it is answered, the
    // listener has taken both connections and read from one.
    QTcpSocket stray;
    stray.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(stray.waitForConnected(5000));
    stray.write("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray reply;
    // Waiting this way lets the event loop run, which the listener needs in order to answer from
    // the same thread. The reply may come in pieces, so it is collected until its head is
    // complete.
    ASSERT_TRUE(corvane::testing::waitUntil([&] {
        reply += stray.readAll();
        return reply.contains("\r\n\r\n");
    }));
    // A request for another path is answered with 404 and isn't taken for the sign-in's answer.
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 404"));

    listener.reset();
    // The idle side learns of the closing through its own socket events, so the state is polled
    // while the loop runs.
    EXPECT_TRUE(corvane::testing::waitUntil([&] { return idle.state() == QAbstractSocket::UnconnectedState; }));
}

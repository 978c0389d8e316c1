/*
 * Exercises the cloud doubles over HTTP and then looks into their store to see what a request
 * really changed. The fixture starts the services and supplies tokens and URLs; the tests send
 * requests through call() or upload() and compare status, body and stored rows. Tokens decide
 * which user a request acts for, so most checks pair a request with a right and a wrong one.
 * Control routes under /_control change the behaviour of the services while a test runs. The final
 * test needs no services: it parses settings alone.
 */
#include "cloud_test_support.h"

#include "cloud/jwt.h"

#include <QCryptographicHash>
#include <QDir>
#include <QUrlQuery>

using namespace corvane::cloud;
using namespace corvane::cloud::testing;

namespace {

QJsonObject folder(const QString &id, const QString &owner, const QString &title = QStringLiteral("F"))
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("owner_id"), owner}, {QStringLiteral("title"), title}};
}

// Base64 for URLs without padding, the form that both the parts of a JWT and the PKCE values need.
QByteArray b64url(const QByteArray &d)
{
    return d.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// One request that needs a token. The service is stored as an enum because the base URLs are not
// known until the fixture has started.
struct Guarded {
    const char *name;
    QByteArray method;
    enum Service { Identity, Api, Sync } service;
    const char *path;
    QByteArray body;
};

// The uploads have well-formed bodies, and the rows they name do not exist yet. A PATCH or DELETE
// that got past the token check would therefore answer 404 and not the expected 401.
const Guarded kGuarded[] = {
    {"userinfo", "GET", Guarded::Identity, "/userinfo", {}},
    {"put", "PUT", Guarded::Api, "/api/upload_data/",
     R"({"table":"folders","data":{"id":"f1","owner_id":"alice"}})"},
    {"patch", "PATCH", Guarded::Api, "/api/upload_data/", R"({"table":"folders","data":{"id":"f1"}})"},
    {"delete", "DELETE", Guarded::Api, "/api/upload_data/", R"({"table":"folders","data":{"id":"f1"}})"},
    {"provision", "POST", Guarded::Api, "/api/provision-account/", "{}"},
    {"delete-account", "POST", Guarded::Api, "/api/delete-account/", {}},
    {"stream", "GET", Guarded::Sync, "/sync/stream?after=0", {}},
    {"write-checkpoint", "GET", Guarded::Sync, "/sync/write-checkpoint", {}},
};

} // namespace

using CloudTest = CloudFixture;

TEST_F(CloudTest, EveryServiceRefusesMissingForgedExpiredAndRevokedTokens)
{
    const CloudUser alice{QStringLiteral("alice"), QStringLiteral("a@example.com"), QStringLiteral("Alice")};
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(600);
    const TokenSigner otherKey("some-other-signing-key-0123456789");
    // The audience is the configured one and the expiry lies ten minutes ahead, so neither gives a
    // reason to refuse the forged token.
    QJsonObject claims{{QStringLiteral("sub"), QStringLiteral("alice")},
                       {QStringLiteral("aud"), m_cloud->settings().audience},
                       {QStringLiteral("exp"), later.toSecsSinceEpoch()}};
    const QByteArray forged = otherKey.sign(claims);
    const QByteArray expired = m_cloud->mintAccessToken(alice, QDateTime::currentDateTimeUtc().addSecs(-5));
    const QByteArray valid = m_cloud->mintAccessToken(alice, later);
    // Same claims with the payload swapped for another user's.
    QList<QByteArray> parts = valid.split('.');
    claims.insert(QStringLiteral("sub"), QStringLiteral("mallory"));
    parts[1] = b64url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray tampered = parts.join('.');
    // The header claims that there is no signature, and the part after the last dot is empty. A
    // check that believed the header would let mallory in.
    const QByteArray noneAlg = b64url(R"({"alg":"none"})") + '.' + parts[1] + '.';
    // One second later than the valid token, so that the two differ: with equal claims they could
    // be the same text, and refusing one would refuse both.
    const QByteArray revoked = m_cloud->mintAccessToken(alice, later.addSecs(1));
    ASSERT_EQ(call(m_nam, "POST", api(QStringLiteral("/_control/refuse-token")),
                   QJsonDocument(QJsonObject{{QStringLiteral("token"), QString::fromLatin1(revoked)}}).toJson())
                  .status,
              200);

    const std::pair<const char *, QByteArray> bad[] = {{"missing", {}},   {"forged", forged},   {"expired", expired},
                                                       {"tampered", tampered}, {"alg none", noneAlg}, {"revoked", revoked}};
    // Eight requests with six bad tokens each: 48 refusals, with no row created on the way.
    for (const auto &g : kGuarded) {
        const QUrl base = g.service == Guarded::Identity ? m_cloud->identityUrl()
                          : g.service == Guarded::Api    ? m_cloud->apiUrl()
                                                         : m_cloud->syncUrl();
        for (const auto &[kind, token] : bad) {
            const Answer a = call(m_nam, g.method, base.resolved(QUrl(QString::fromLatin1(g.path))), g.body, token);
            EXPECT_EQ(a.status, 401) << g.name << " with a " << kind << " token";
        }
    }
    // The valid token passes the same doors (the stream is left out: it stays
    // open), except /userinfo: a token for the API does not reach it.
    EXPECT_EQ(call(m_nam, "GET", identity(QStringLiteral("/userinfo")), {}, valid).status, 401);
    // Sent after all refusals, so it also shows that refusing the one token did not affect alice's
    // others.
    EXPECT_EQ(upload("PUT", QStringLiteral("folders"), folder(QStringLiteral("f1"), QStringLiteral("alice")), valid)
                  .status,
              200);
    EXPECT_EQ(call(m_nam, "GET", sync(QStringLiteral("/sync/write-checkpoint")), {}, valid).status, 200);
}

TEST_F(CloudTest, UploadsApplyOnlyToTheTokenUsersRows)
{
    const QByteArray alice = tokenFor(QStringLiteral("alice"));
    const QByteArray bob = tokenFor(QStringLiteral("bob"));
    // The row that the cases below try to take over, change or delete.
    ASSERT_EQ(upload("PUT", QStringLiteral("folders"), folder(QStringLiteral("f1"), QStringLiteral("alice")), alice).status,
              200);

    // The cases run in order against the same store. The refused ones must leave f1 as it is,
    // since the last case renames it and the checks after the loop read it. 403 stands for another
    // user's row, 404 for a row that is absent, and 400 for a request that can't be applied.
    struct Case {
        const char *what;
        QByteArray method;
        QString table;
        QJsonObject data;
        QByteArray token;
        int status;
    } cases[] = {
        {"PUT naming another owner", "PUT", "folders", folder("f2", "alice"), bob, 403},
        {"PUT over another user's row", "PUT", "folders", folder("f1", "bob"), bob, 403},
        {"PUT without owner", "PUT", "folders", QJsonObject{{"id", "f3"}}, alice, 400},
        {"PATCH of another user's row", "PATCH", "folders", QJsonObject{{"id", "f1"}, {"title", "X"}}, bob, 403},
        {"PATCH handing the row to someone else", "PATCH", "folders",
         QJsonObject{{"id", "f1"}, {"owner_id", "bob"}}, alice, 403},
        {"DELETE of another user's row", "DELETE", "folders", QJsonObject{{"id", "f1"}}, bob, 403},
        {"PATCH of an absent row", "PATCH", "folders", QJsonObject{{"id", "nope"}, {"title", "X"}}, alice, 404},
        {"DELETE of an absent row", "DELETE", "folders", QJsonObject{{"id", "nope"}}, alice, 404},
        {"unknown table", "PUT", "ps_crud", folder("x", "alice"), alice, 400},
        {"PATCH of own row", "PATCH", "folders", QJsonObject{{"id", "f1"}, {"title", "Renamed"}}, alice, 200},
    };
    for (const auto &c : cases)
        EXPECT_EQ(upload(c.method, c.table, c.data, c.token).status, c.status) << c.what;

    // Read from the store directly: a refused request that had still written something would show
    // up here, as a changed owner or title.
    const auto row = m_cloud->store().row(QStringLiteral("folders"), QStringLiteral("f1"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->ownerId, QStringLiteral("alice"));
    EXPECT_EQ(row->data.value("title").toString(), QStringLiteral("Renamed"));

    const Answer bodyless = call(m_nam, "PUT", api(QStringLiteral("/api/upload_data/")), "not json", alice);
    EXPECT_EQ(bodyless.status, 400);
    // The owner may delete the row that bob could not.
    EXPECT_EQ(upload("DELETE", QStringLiteral("folders"), QJsonObject{{"id", "f1"}}, alice).status, 200);
    EXPECT_FALSE(m_cloud->store().row(QStringLiteral("folders"), QStringLiteral("f1")));
}

TEST_F(CloudTest, PathCharactersInIdsAndExtensionsAreStoredAsText)
{
    const QByteArray alice = tokenFor(QStringLiteral("alice"));
    // Used as a file name, this id would climb out of the data directory and end in /tmp.
    const QString id = QStringLiteral("../../../../tmp/corvane-escape");
    QJsonObject vesk{{"id", id}, {"owner_id", "alice"}, {"audio_ext", "/../../etc/passwd"}, {"audio_key", "..\\..\\x"}};
    ASSERT_EQ(upload("PUT", QStringLiteral("vesks"), vesk, alice).status, 200);
    const auto row = m_cloud->store().row(QStringLiteral("vesks"), id);
    ASSERT_TRUE(row);
    // The text comes back unchanged: it is neither cleaned up nor rejected.
    EXPECT_EQ(row->data.value("audio_ext").toString(), QStringLiteral("/../../etc/passwd"));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/corvane-escape")));
    // The data directory may hold just the database and the storage folder. The database is
    // matched by prefix because SQLite can put journal files beside it, named after it.
    const QStringList files = QDir(m_dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &f : files)
        EXPECT_TRUE(f.startsWith(QStringLiteral("corvane-cloud.sqlite")) || f == QStringLiteral("storage")) << f.toStdString();
}

TEST_F(CloudTest, AuthorisationCodeFlowChecksPkceRedirectAndSingleUse)
{
    // 32 bytes become 43 characters of Base64.
    const QByteArray verifier = b64url(QByteArray(32, 'v'));
    // The hash is taken over the encoded verifier text, not over the 32 bytes behind it, because
    // the text is what the client sends later.
    const QByteArray challenge = b64url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));
    const QString redirect = QStringLiteral("http://127.0.0.1:9/callback");
    auto authorize = [&](const QString &redirectUri, const QString &method, const QString &state) {
        QUrlQuery q;
        q.addQueryItem("response_type", "code");
        q.addQueryItem("client_id", "test-client");
        // Encoded by hand, as QUrlQuery expects values whose special characters are already
        // escaped.
        q.addQueryItem("redirect_uri", QString::fromLatin1(QUrl::toPercentEncoding(redirectUri)));
        q.addQueryItem("code_challenge", QString::fromLatin1(challenge));
        q.addQueryItem("code_challenge_method", method);
        q.addQueryItem("state", state);
        q.addQueryItem("scope", "openid+offline_access");
        q.addQueryItem("prompt", "consent");
        QUrl u = identity(QStringLiteral("/authorize"));
        u.setQuery(q);
        return call(m_nam, "GET", u);
    };
    // Sends the same redirect address as the authorisation did; the code and the verifier are what
    // the calls vary.
    auto exchange = [&](const QByteArray &code, const QByteArray &v) {
        const QByteArray form = "grant_type=authorization_code&client_id=test-client&code=" + code +
                                "&code_verifier=" + v + "&redirect_uri=" + QUrl::toPercentEncoding(redirect);
        return call(m_nam, "POST", identity(QStringLiteral("/oauth/token")), form, {},
                    "application/x-www-form-urlencoded");
    };

    // An address that is not accepted gets a plain 400, with no redirect to it. A wrong challenge
    // method with an accepted address is reported there instead, as an error in the query of a
    // 302.
    EXPECT_EQ(authorize(QStringLiteral("https://evil.example/cb"), "S256", "s").status, 400);
    const Answer plain = authorize(redirect, QStringLiteral("plain"), QStringLiteral("s1"));
    EXPECT_EQ(plain.status, 302);
    EXPECT_EQ(QUrlQuery(plain.location).queryItemValue("error"), QStringLiteral("invalid_request"));

    const Answer ok = authorize(redirect, QStringLiteral("S256"), QStringLiteral("st-42"));
    ASSERT_EQ(ok.status, 302);
    const QUrlQuery back(ok.location);
    // The state returns unchanged, which lets a client match the answer to its request.
    EXPECT_EQ(back.queryItemValue("state"), QStringLiteral("st-42"));
    const QByteArray code = back.queryItemValue("code").toLatin1();
    ASSERT_FALSE(code.isEmpty());

    EXPECT_EQ(exchange(code, b64url(QByteArray(32, 'w'))).status, 400); // wrong verifier burns the code
    // The right verifier comes too late: the failed attempt has already used up the code, so
    // guesses can't be repeated.
    EXPECT_EQ(exchange(code, verifier).status, 400);

    // A fresh code is needed for the good path, since the first one is spent.
    const QByteArray code2 = QUrlQuery(authorize(redirect, "S256", "s2").location).queryItemValue("code").toLatin1();
    const Answer tokens = exchange(code2, verifier);
    ASSERT_EQ(tokens.status, 200);
    const QJsonObject t = tokens.json();
    const QByteArray access = t.value("access_token").toString().toLatin1();
    // The token from the sign-in flow does reach /userinfo, unlike the API token in the first
    // test, and names the configured user.
    EXPECT_EQ(call(m_nam, "GET", identity(QStringLiteral("/userinfo")), {}, access).json().value("sub").toString(),
              m_cloud->settings().user.sub);
    EXPECT_EQ(exchange(code2, verifier).status, 400); // single use

    // Renewal needs neither a code nor a verifier, just the refresh token handed out with the
    // first access token.
    const QByteArray refresh = "grant_type=refresh_token&client_id=test-client&refresh_token=" +
                               t.value("refresh_token").toString().toLatin1();
    const Answer renewed = call(m_nam, "POST", identity(QStringLiteral("/oauth/token")), refresh, {},
                                "application/x-www-form-urlencoded");
    ASSERT_EQ(renewed.status, 200);
    EXPECT_FALSE(renewed.json().value("access_token").toString().isEmpty());
}

TEST_F(CloudTest, InjectedStatusesAndResetsHitTheNextCallsOnly)
{
    const QByteArray alice = tokenFor(QStringLiteral("alice"));
    // Asks the API to fail the next `count` calls to the upload path. The path keeps the fault
    // away from other requests, including the next call to this control route.
    auto inject = [&](int status, int count) {
        return call(m_nam, "POST", api(QStringLiteral("/_control/fail")),
                    QJsonDocument(QJsonObject{{"service", "api"}, {"status", status}, {"count", count},
                                              {"path", "/api/upload_data/"}})
                        .toJson())
            .status;
    };
    // Two failures are ordered, so the third identical upload succeeds.
    ASSERT_EQ(inject(503, 2), 200);
    const QJsonObject row = folder(QStringLiteral("f9"), QStringLiteral("alice"));
    EXPECT_EQ(upload("PUT", "folders", row, alice).status, 503);
    EXPECT_EQ(upload("PUT", "folders", row, alice).status, 503);
    EXPECT_EQ(upload("PUT", "folders", row, alice).status, 200);

    // Status 0 means no answer at all: the connection is dropped and the client sees
    // RemoteHostClosedError. The count of 1 lets the following upload through.
    ASSERT_EQ(inject(0, 1), 200);
    const Answer reset = upload("PUT", "folders", row, alice);
    EXPECT_EQ(reset.error, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(upload("PUT", "folders", row, alice).status, 200);
}

// A new account gets the user's own contact (the one with the account's
// e-mail), once, named after the account; it reaches the user's stream.
TEST_F(CloudTest, ProvisioningAddsTheUsersOwnContactOnce)
{
    const QByteArray bob = tokenFor(QStringLiteral("bob"));
    // Filters the user's rows by table, as rowsOf() returns rows of all kinds.
    const auto contactsOf = [&](const QString &user) {
        std::vector<StoredRow> out;
        for (const StoredRow &r : m_cloud->store().rowsOf(user))
            if (r.table == QLatin1String("contacts"))
                out.push_back(r);
        return out;
    };
    // The two spaces are deliberate: the first word becomes the first name, the rest the last
    // name, and the extra space must not end up in "van Dijk".
    const QByteArray body = R"({"displayName":"Bob  van Dijk","email":"bob@example.org"})";
    ASSERT_EQ(call(m_nam, "POST", api(QStringLiteral("/api/provision-account/")), body, bob).status, 200);
    // The same request again succeeds but must not add a second contact.
    ASSERT_EQ(call(m_nam, "POST", api(QStringLiteral("/api/provision-account/")), body, bob).status, 200);
    auto contacts = contactsOf(QStringLiteral("bob"));
    ASSERT_EQ(contacts.size(), 1u);
    const QJsonObject own = contacts[0].data;
    EXPECT_EQ(own.value("owner_id").toString(), "bob");
    EXPECT_EQ(own.value("email").toString(), "bob@example.org");
    EXPECT_EQ(own.value("first_name").toString(), "Bob");
    EXPECT_EQ(own.value("last_name").toString(), "van Dijk");
    EXPECT_FALSE(own.value("created_at").toString().isEmpty());
    bool streamed = false;
    // Reading changes after position 0 takes the user's stream from its start, so the new contact
    // has to be among them.
    for (const Change &c : m_cloud->store().changesAfter(QStringLiteral("bob"), 0))
        streamed = streamed || (c.table == QLatin1String("contacts") && c.id == contacts[0].id);
    EXPECT_TRUE(streamed);

    // A one-word name, and a user who already has a contact with that e-mail (in other case).
    const QByteArray carol = tokenFor(QStringLiteral("carol"));
    ASSERT_EQ(call(m_nam, "POST", api(QStringLiteral("/api/provision-account/")),
                   R"({"displayName":"Carol","email":"carol@example.org"})", carol)
                  .status,
              200);
    contacts = contactsOf(QStringLiteral("carol"));
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].data.value("first_name").toString(), "Carol");
    // The name has no second word, so last_name is stored as JSON null. A key that was missing
    // would read as undefined, which does not equal QJsonValue().
    EXPECT_EQ(contacts[0].data.value("last_name"), QJsonValue());
    const QByteArray dan = tokenFor(QStringLiteral("dan"));
    // Written straight to the store, so the contact exists before the account is provisioned. Its
    // address differs from the one sent below in the case of its first letter.
    ASSERT_EQ(m_cloud->store().put("dan", "contacts", "c-dan",
                                   {{"owner_id", "dan"}, {"email", "Dan@Example.org"}, {"first_name", "Daniel"}}),
              WriteStatus::Ok);
    ASSERT_EQ(call(m_nam, "POST", api(QStringLiteral("/api/provision-account/")), R"({"email":"dan@example.org"})", dan)
                  .status,
              200);
    contacts = contactsOf(QStringLiteral("dan"));
    ASSERT_EQ(contacts.size(), 1u);
    // The contact found is the old one: the addresses matched regardless of case and nothing was
    // added.
    EXPECT_EQ(contacts[0].id, "c-dan");
}

TEST_F(CloudTest, AppVersionAccountsAndCrashReports)
{
    Answer v = call(m_nam, "GET", api(QString::fromLatin1(kAppVersionPath)));
    ASSERT_EQ(v.status, 200);
    EXPECT_EQ(v.json().value("latest_app_version").toString(), QStringLiteral("1.0.0"));
    EXPECT_EQ(v.json().value("api_version").toDouble(), 1.0);
    // The minimum version is absent until it is set, so a client has to cope without it.
    EXPECT_FALSE(v.json().contains("min_app_version"));
    // Changes the answer of the running service; the next request for the version already gets the
    // new values.
    call(m_nam, "POST", api(QStringLiteral("/_control/app-version")),
         R"({"latest_app_version":"2.1.0","api_version":2,"min_app_version":"1.5.0"})");
    v = call(m_nam, "GET", api(QString::fromLatin1(kAppVersionPath)));
    EXPECT_EQ(v.json().value("min_app_version").toString(), QStringLiteral("1.5.0"));
    EXPECT_EQ(v.json().value("api_version").toDouble(), 2.0);

    const QByteArray alice = tokenFor(QStringLiteral("alice"));
    EXPECT_EQ(call(m_nam, "POST", api(QStringLiteral("/api/provision-account/")), R"({"email":"a@x.org"})", alice)
                  .status,
              200);
    EXPECT_TRUE(m_cloud->store().isProvisioned(QStringLiteral("alice")));
    // Gives alice a row of her own, so that the empty list after the deletion means something.
    upload("PUT", "folders", folder("f1", "alice"), alice);
    EXPECT_EQ(call(m_nam, "POST", api(QStringLiteral("/api/delete-account/")), {}, alice).status, 200);
    EXPECT_FALSE(m_cloud->store().isProvisioned(QStringLiteral("alice")));
    // Deleting the account takes both the provisioned mark and the user's rows.
    EXPECT_TRUE(m_cloud->store().rowsOf(QStringLiteral("alice")).empty());

    const QByteArray report = R"({"message":"boom","level":"error"})";
    // Sent without a token: the crash service takes reports from clients that are not signed in.
    // The body is kept byte for byte, together with its path.
    EXPECT_EQ(call(m_nam, "POST", m_cloud->crashUrl().resolved(QUrl("/api/1/envelope/")), report).status, 200);
    const auto reports = m_cloud->store().crashReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].body, report);
    EXPECT_EQ(reports[0].path, QStringLiteral("/api/1/envelope/"));
}

TEST(CloudSettingsTest, CommandLineOverridesConfigFileAndRejectsBadValues)
{
    auto dir = corvane::testing::makeTempDir();
    const QString config = dir.filePath("cloud.json");
    QFile f(config);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"signingKey":"from-the-config-file-0001","apiPort":19000,"userId":"carol"})");
    // Closing writes the buffered text to disk, so that parse() finds a complete file.
    f.close();

    CloudSettings s;
    QString error;
    // The port is given twice, 19000 in the file and 19001 here, and the command line wins. The
    // key and the user come from the file, as no option names them.
    ASSERT_TRUE(s.parse({"--config", config, "--api-port", "19001", "--data", "/tmp/x"}, &error)) << error.toStdString();
    EXPECT_EQ(s.signingKey, QStringLiteral("from-the-config-file-0001"));
    EXPECT_EQ(s.ports.api, 19001);
    // A port that neither source mentions keeps its default.
    EXPECT_EQ(s.ports.identity, corvane::cloud::CloudPorts{}.identity);
    EXPECT_EQ(s.user.sub, QStringLiteral("carol"));
    EXPECT_EQ(s.accessTokens, AccessTokens::ApiBound);
    // A second parse() on the same object changes the token kind from its default, ApiBound.
    ASSERT_TRUE(s.parse({"--access-tokens", "opaque"}, &error)) << error.toStdString();
    EXPECT_EQ(s.accessTokens, AccessTokens::Opaque);

    CloudSettings bad;
    // Each bad call has a single fault: a port above 65535, a signing key that is too short, an
    // option that does not exist and a token kind that is not known.
    EXPECT_FALSE(bad.parse({"--sync-port", "70000"}, &error));
    EXPECT_FALSE(bad.parse({"--signing-key", "short"}, &error));
    EXPECT_FALSE(bad.parse({"--no-such-option", "1"}, &error));
    EXPECT_FALSE(bad.parse({"--access-tokens", "jwt"}, &error));
}

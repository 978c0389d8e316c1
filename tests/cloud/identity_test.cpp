// The identity double behaves like a standard OpenID Connect provider.
#include "cloud_test_support.h"

#include "cloud/jwt.h"

#include "corvane/url_safe.h"

#include <QCryptographicHash>
#include <QUrlQuery>

#include <cmath>

using namespace corvane::cloud;
using namespace corvane::cloud::testing;

namespace {

// Drives the authorisation code flow in two steps: authorize() obtains a redirect that carries a
// code, and exchange() trades that code for tokens. Tests that need a token with unusual claims
// skip the flow and combine claims() with sign(). apiStatus() then shows whether the API takes the
// result.
class IdentityTest : public CloudFixture {
protected:
    // Both steps depend on this value: authorize() sends its SHA-256 hash and exchange() sends the
    // value itself, so the server can match the two.
    const QByteArray m_verifier = corvane::base64Url(QByteArray(32, 'v'));
    // Nothing has to listen here, because call() leaves redirects alone and the tests only read
    // the Location header.
    const QString m_redirect = QStringLiteral("http://127.0.0.1:9/callback");

    // An authorisation request whose query is written as given (form-encoded).
    Answer authorize(const QByteArray &extra, const QString &redirect = {})
    {
        const QByteArray challenge =
            corvane::base64Url(QCryptographicHash::hash(m_verifier, QCryptographicHash::Sha256));
        const QByteArray query = "response_type=code&client_id=test-client&state=st&code_challenge_method=S256"
                                 "&code_challenge=" + challenge + "&redirect_uri=" +
                                 QUrl::toPercentEncoding(redirect.isEmpty() ? m_redirect : redirect) + '&' + extra;
        QUrl u = identity(QStringLiteral("/authorize"));
        // Strict mode treats a malformed query as an error instead of repairing it, so extra must
        // already be encoded by the caller.
        u.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
        return call(m_nam, "GET", u);
    }

    // Sends m_redirect every time, so it suits only an authorize() call that used the default
    // redirect. A status other than 200 is recorded as a failure, but the body is still returned
    // and the test goes on.
    QJsonObject exchange(const Answer &authorized)
    {
        // The query is taken still encoded so that formDecode() does the only decoding. Decoding
        // twice could change a code that contains a percent or plus sign.
        const QString code =
            corvane::formValue(corvane::formDecode(authorized.location.query(QUrl::FullyEncoded).toLatin1()), "code");
        const QByteArray form = "grant_type=authorization_code&client_id=test-client&code=" + code.toLatin1() +
                                "&code_verifier=" + m_verifier + "&redirect_uri=" + QUrl::toPercentEncoding(m_redirect);
        const Answer a = call(m_nam, "POST", identity(QStringLiteral("/oauth/token")), form, {},
                              "application/x-www-form-urlencoded");
        EXPECT_EQ(a.status, 200) << a.body.toStdString();
        return a.json();
    }

    QByteArray sign(QJsonObject claims) const
    {
        // The server accepts these tokens only while it uses the development key too; the fixture
        // configures no other.
        return TokenSigner(CloudSettings::kDevelopmentSigningKey).sign(claims);
    }

    // Reads the claims without checking the signature. A token that does not have three parts
    // gives an empty object, which is how the tests tell an opaque token from a JWT.
    static QJsonObject payloadOf(const QJsonValue &token)
    {
        const QList<QByteArray> parts = token.toString().toLatin1().split('.');
        if (parts.size() != 3)
            return {};
        return QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
    }

    // A set that the API accepts as it stands, valid for ten minutes. Tests change one claim at a
    // time from here.
    QJsonObject claims(const QString &sub = QStringLiteral("alice")) const
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        return {{"iss", m_cloud->settings().issuer}, {"sub", sub}, {"aud", m_cloud->settings().audience},
                {"scope", "openid profile email"},    {"iat", now}, {"exp", now + 600}};
    }

    // The status of a call to a door of the API that needs a valid token.
    int apiStatus(const QByteArray &authorization)
    {
        // Takes the complete header value, unlike call(), which puts "Bearer " in front of the
        // token. That lets a test vary the scheme as well.
        QNetworkRequest req(sync(QStringLiteral("/sync/write-checkpoint")));
        req.setRawHeader("Authorization", authorization);
        std::unique_ptr<QNetworkReply> reply(m_nam.get(req));
        corvane::testing::processEventsUntil([&] { return reply->isFinished(); }, std::chrono::seconds(10));
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
};

} // namespace

TEST_F(IdentityTest, RefreshTokenOnlyWithOfflineAccessAndConsent)
{
    // A refresh token needs both the offline_access scope and consent in the prompt. The first two
    // cases meet both, with the space written once as a plus and once as %20, and with consent
    // alone or in a list. The other two each lack one condition, and the granted scope shrinks to
    // openid.
    struct Case {
        const char *query;
        bool refresh;
        const char *grantedScope;
    } cases[] = {
        {"scope=openid+offline_access&prompt=consent", true, "openid offline_access"},
        {"scope=openid%20offline_access&prompt=login+consent", true, "openid offline_access"},
        {"scope=openid+offline_access", false, "openid"},
        {"scope=openid&prompt=consent", false, "openid"},
    };
    for (const auto &c : cases) {
        const Answer a = authorize(c.query);
        // Stops the test here if there was no redirect, since exchange() would have no code to
        // read.
        ASSERT_EQ(a.status, 302) << c.query;
        const QJsonObject t = exchange(a);
        EXPECT_EQ(t.contains("refresh_token"), c.refresh) << c.query;
        EXPECT_EQ(t.value("scope").toString(), QString::fromLatin1(c.grantedScope)) << c.query;
        EXPECT_EQ(t.value("token_type").toString(), QStringLiteral("Bearer"));
    }
}

TEST_F(IdentityTest, ProfileClaimsGoWhereTheAccessTokenCanReachThem)
{
    // Changed on the running server; the sign-ins below must already return this user.
    m_cloud->settings().user = {QStringLiteral("u-1"), QStringLiteral("one@example.com"), QStringLiteral("Ann One")};
    const QByteArray api = QUrl::toPercentEncoding(m_cloud->settings().audience);
    struct Case {
        const char *what;
        AccessTokens mode;
        QByteArray query;
        bool apiBound;   // a JWT for the API: refused at /userinfo, the profile in the ID token
        bool apiAccepts; // the API takes the access token
    } cases[] = {
        {"resource", AccessTokens::ApiBound, "scope=openid+profile+email&resource=" + api, true, true},
        {"audience", AccessTokens::ApiBound, "scope=openid+profile+email&audience=" + api, true, true},
        {"no API named", AccessTokens::ApiBound, "scope=openid+profile+email", false, false},
        {"opaque", AccessTokens::Opaque, "scope=openid+profile+email&resource=" + api, false, true},
        {"opaque, no API named", AccessTokens::Opaque, "scope=openid+profile+email", false, false},
    };
    // Whether an API is named decides if the API accepts the token, and the mode decides its form.
    // Naming one in ApiBound mode gives a JWT that works at the API but not at /userinfo, while
    // Opaque mode gives a token that works at both. With no API named, either mode gives a token
    // for /userinfo only, and the API answers 401.
    for (const auto &c : cases) {
        m_cloud->settings().accessTokens = c.mode;
        const QJsonObject t = exchange(authorize(c.query));
        const QByteArray access = t.value("access_token").toString().toLatin1();
        const QJsonObject id = payloadOf(t.value("id_token"));
        EXPECT_EQ(id.value("sub").toString(), QStringLiteral("u-1")) << c.what;
        EXPECT_EQ(id.value("iss").toString(), m_cloud->settings().issuer) << c.what;
        EXPECT_EQ(payloadOf(t.value("access_token")).isEmpty(), !c.apiBound) << c.what;
        const Answer info = call(m_nam, "GET", identity("/userinfo"), {}, access);
        if (c.apiBound) {
            // The client cannot fetch the profile with this token, so the ID token has to carry
            // the email and name instead.
            EXPECT_EQ(info.status, 401) << c.what;
            EXPECT_EQ(info.json().value("error").toString(), QStringLiteral("invalid_token")) << c.what;
            EXPECT_EQ(id.value("email").toString(), QStringLiteral("one@example.com")) << c.what;
            EXPECT_EQ(id.value("name").toString(), QStringLiteral("Ann One")) << c.what;
            // The echoed scope is the token's scope at the API.
            EXPECT_EQ(t.value("scope"), QJsonValue(QString())) << c.what;
        } else {
            EXPECT_EQ(info.status, 200) << c.what;
            EXPECT_EQ(info.json().value("sub").toString(), QStringLiteral("u-1")) << c.what;
            EXPECT_EQ(info.json().value("email").toString(), QStringLiteral("one@example.com")) << c.what;
            EXPECT_EQ(info.json().value("name").toString(), QStringLiteral("Ann One")) << c.what;
            // Here /userinfo supplies the profile, so the ID token must leave it out.
            EXPECT_FALSE(id.contains("email") || id.contains("name")) << c.what;
            EXPECT_EQ(t.value("scope").toString(), QStringLiteral("openid profile email")) << c.what;
        }
        EXPECT_EQ(apiStatus("Bearer " + access), c.apiAccepts ? 200 : 401) << c.what;
    }

    // Only what the scope allows, in either place.
    m_cloud->settings().accessTokens = AccessTokens::ApiBound;
    // The scope asks for email but not profile, so the email must appear and the name must not.
    // This checks the ID token, and the opaque token below checks the same rule at /userinfo.
    const QJsonObject bound = payloadOf(exchange(authorize("scope=openid+email&resource=" + api)).value("id_token"));
    EXPECT_EQ(bound.value("email").toString(), QStringLiteral("one@example.com"));
    EXPECT_FALSE(bound.contains("name"));
    m_cloud->settings().accessTokens = AccessTokens::Opaque;
    const QJsonObject narrow =
        call(m_nam, "GET", identity("/userinfo"), {},
             exchange(authorize("scope=openid+email&resource=" + api)).value("access_token").toString().toLatin1())
            .json();
    EXPECT_EQ(narrow.value("email").toString(), QStringLiteral("one@example.com"));
    EXPECT_FALSE(narrow.contains("name"));
}

TEST_F(IdentityTest, RedirectAnswersAreFormEncodedAndFragmentsRefused)
{
    // The redirect address itself is acceptable, so the refusal travels back to the client as a
    // 302 with the error in its query, not as an error status.
    const Answer refused = authorize("scope=openid&audience=https%3A%2F%2Fother.example");
    ASSERT_EQ(refused.status, 302);
    // Compares the query before decoding, because the point is the encoding: the space in the
    // description has to be written as a plus.
    EXPECT_TRUE(refused.location.query(QUrl::FullyEncoded).contains("error_description=unknown+audience"))
        << refused.location.toString().toStdString();

    // A redirect address with a fragment is itself the fault, so the answer is a direct 400 and
    // nothing is sent to that address.
    EXPECT_EQ(authorize("scope=openid", QStringLiteral("http://127.0.0.1:9/callback#frag")).status, 400);
    // An unknown API named through resource instead of audience is also reported by redirect, with
    // the error code invalid_target.
    EXPECT_EQ(corvane::formValue(corvane::formDecode(authorize("scope=openid&resource=https%3A%2F%2Fother.example")
                                                         .location.query(QUrl::FullyEncoded)
                                                         .toLatin1()),
                                 "error"),
              QStringLiteral("invalid_target"));
}

TEST_F(IdentityTest, AccessTokensAreCheckedForIssuerNotBeforeAndAbsurdTimes)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Replaces or adds a single claim in an otherwise valid set, so a changed status can only come
    // from that claim.
    auto with = [&](const char *key, const QJsonValue &value) {
        QJsonObject c = claims();
        c.insert(QString::fromLatin1(key), value);
        return sign(c);
    };
    // 1e300 does not fit in a 64-bit integer, so the server has to give a sensible verdict without
    // relying on a plain conversion. As exp it lies far ahead and the token is valid, as nbf it
    // means the token is not valid yet, and -1e300 as exp means it expired long ago. The 300
    // seconds in the ordinary cases keep the result independent of how long the test takes.
    const struct {
        const char *what;
        QByteArray token;
        int status;
    } cases[] = {
        {"valid", sign(claims()), 200},
        {"other issuer", with("iss", "https://elsewhere.example/"), 401},
        {"no issuer", [&] { QJsonObject c = claims(); c.remove("iss"); return sign(c); }(), 401},
        {"not before in the future", with("nbf", double(now + 300)), 401},
        {"not before in the past", with("nbf", double(now - 300)), 200},
        {"exp far beyond any integer", with("exp", 1e300), 200},
        {"exp far before any integer", with("exp", -1e300), 401},
        {"nbf far beyond any integer", with("nbf", 1e300), 401},
    };
    for (const auto &c : cases)
        EXPECT_EQ(apiStatus("Bearer " + c.token), c.status) << c.what;
}

TEST_F(IdentityTest, BearerSchemeNameIsCaseInsensitive)
{
    const QByteArray token = sign(claims());
    // HTTP treats the scheme name as case-insensitive, so the same token must pass under each
    // spelling.
    for (const QByteArray scheme : {"Bearer ", "bearer ", "BEARER "})
        EXPECT_EQ(apiStatus(scheme + token), 200) << scheme.toStdString();
    // The token is the one just accepted, so only the scheme can be the reason for this refusal.
    EXPECT_EQ(apiStatus("Basic " + token), 401);
}

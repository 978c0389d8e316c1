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

class IdentityTest : public CloudFixture {
protected:
    const QByteArray m_verifier = corvane::base64Url(QByteArray(32, 'v'));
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
        u.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
        return call(m_nam, "GET", u);
    }

    QJsonObject exchange(const Answer &authorized)
    {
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
        return TokenSigner(CloudSettings::kDevelopmentSigningKey).sign(claims);
    }

    QJsonObject claims(const QString &sub = QStringLiteral("alice")) const
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        return {{"iss", m_cloud->settings().issuer}, {"sub", sub}, {"aud", m_cloud->settings().audience},
                {"scope", "openid profile email"},    {"iat", now}, {"exp", now + 600}};
    }

    int userinfoStatus(const QByteArray &authorization)
    {
        QNetworkRequest req(identity(QStringLiteral("/userinfo")));
        req.setRawHeader("Authorization", authorization);
        std::unique_ptr<QNetworkReply> reply(m_nam.get(req));
        corvane::testing::processEventsUntil([&] { return reply->isFinished(); }, std::chrono::seconds(10));
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
};

} // namespace

TEST_F(IdentityTest, RefreshTokenOnlyWithOfflineAccessAndConsent)
{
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
        ASSERT_EQ(a.status, 302) << c.query;
        const QJsonObject t = exchange(a);
        EXPECT_EQ(t.contains("refresh_token"), c.refresh) << c.query;
        EXPECT_EQ(t.value("scope").toString(), QString::fromLatin1(c.grantedScope)) << c.query;
        EXPECT_EQ(t.value("token_type").toString(), QStringLiteral("Bearer"));
    }
}

TEST_F(IdentityTest, ProfileComesFromUserInfoNotFromTheTokens)
{
    m_cloud->settings().user = {QStringLiteral("u-1"), QStringLiteral("one@example.com"), QStringLiteral("Ann One")};
    const QJsonObject t = exchange(authorize("scope=openid+profile+email"));
    for (const char *token : {"access_token", "id_token"}) {
        const QList<QByteArray> parts = t.value(token).toString().toLatin1().split('.');
        ASSERT_EQ(parts.size(), 3) << token;
        const QJsonObject payload =
            QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
        EXPECT_EQ(payload.value("sub").toString(), QStringLiteral("u-1")) << token;
        EXPECT_EQ(payload.value("iss").toString(), m_cloud->settings().issuer) << token;
        EXPECT_FALSE(payload.contains("email")) << token;
        EXPECT_FALSE(payload.contains("name")) << token;
    }
    const QJsonObject info =
        call(m_nam, "GET", identity("/userinfo"), {}, t.value("access_token").toString().toLatin1()).json();
    EXPECT_EQ(info.value("email").toString(), QStringLiteral("one@example.com"));
    EXPECT_EQ(info.value("name").toString(), QStringLiteral("Ann One"));

    // Only what the scope allows.
    const QJsonObject narrow = call(m_nam, "GET", identity("/userinfo"), {},
                                    exchange(authorize("scope=openid+email")).value("access_token").toString().toLatin1())
                                   .json();
    EXPECT_EQ(narrow.value("email").toString(), QStringLiteral("one@example.com"));
    EXPECT_FALSE(narrow.contains("name"));
}

TEST_F(IdentityTest, RedirectAnswersAreFormEncodedAndFragmentsRefused)
{
    const Answer refused = authorize("scope=openid&audience=https%3A%2F%2Fother.example");
    ASSERT_EQ(refused.status, 302);
    EXPECT_TRUE(refused.location.query(QUrl::FullyEncoded).contains("error_description=unknown+audience"))
        << refused.location.toString().toStdString();

    EXPECT_EQ(authorize("scope=openid", QStringLiteral("http://127.0.0.1:9/callback#frag")).status, 400);
    EXPECT_EQ(corvane::formValue(corvane::formDecode(authorize("scope=openid&resource=https%3A%2F%2Fother.example")
                                                         .location.query(QUrl::FullyEncoded)
                                                         .toLatin1()),
                                 "error"),
              QStringLiteral("invalid_target"));
}

TEST_F(IdentityTest, AccessTokensAreCheckedForIssuerNotBeforeAndAbsurdTimes)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    auto with = [&](const char *key, const QJsonValue &value) {
        QJsonObject c = claims();
        c.insert(QString::fromLatin1(key), value);
        return sign(c);
    };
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
        EXPECT_EQ(userinfoStatus("Bearer " + c.token), c.status) << c.what;
}

TEST_F(IdentityTest, BearerSchemeNameIsCaseInsensitive)
{
    const QByteArray token = sign(claims());
    for (const QByteArray scheme : {"Bearer ", "bearer ", "BEARER "})
        EXPECT_EQ(userinfoStatus(scheme + token), 200) << scheme.toStdString();
    EXPECT_EQ(userinfoStatus("Basic " + token), 401);
}

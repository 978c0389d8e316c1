#include "auth_desktop/src/vesk_auth_client.h"

#include "auth_desktop/src/credentials_file.h"
#include "auth_desktop/src/loopback_listener.h"

#include "corvane/clock.h"
#include "corvane/url_safe.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStandardPaths>
#include <QUrlQuery>

namespace corvane::auth {

namespace {

QUrl baseUrlFor(const QString &domain)
{
    if (domain.contains(QLatin1String("://")))
        return QUrl(domain);
    QUrl u(QStringLiteral("https://") + domain);
    QHostAddress address;
    const bool loopback = u.host() == QLatin1String("localhost") ||
                          (address.setAddress(u.host()) && address.isLoopback());
    if (loopback)
        u.setScheme(QStringLiteral("http"));
    return u;
}

QUrl endpoint(const QUrl &base, const QString &path)
{
    QUrl u = base;
    QString p = u.path();
    if (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    u.setPath(p + path);
    return u;
}

// The claims of a token the identity provider has just given us (over its
// own connection); signatures are checked by the services that rely on them.
QJsonObject claimsOf(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return {};
    const auto payload = QByteArray::fromBase64Encoding(parts[1].toLatin1(), QByteArray::Base64UrlEncoding |
                                                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!payload)
        return {};
    return QJsonDocument::fromJson(*payload).object();
}

VeskAuthCredentials mapCredentials(const StoredCredentials &s)
{
    VeskAuthUserProfile user;
    user.subject = s.subject;
    if (!s.email.isEmpty())
        user.email = s.email;
    if (!s.name.isEmpty())
        user.name = s.name;
    return {s.accessToken, s.expiresAt, user};
}

QString defaultStoragePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("auth/credentials.json"));
}

// Objects whose signal resumes a coroutine must outlive that emission, so
// they are deleted from the event loop, never from the coroutine frame.
struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};
template<typename T>
using LaterPtr = std::unique_ptr<T, DeleteLater>;

// Our own login client: authorisation code with PKCE through the system
// browser, and a credentials manager over a private file.
class PlatformLoginClient {
public:
    PlatformLoginClient(const QString &domain, QString clientId, VeskAuthClientOptions options)
        : m_base(baseUrlFor(domain)),
          m_clientId(std::move(clientId)),
          m_options(std::move(options)),
          m_file(m_options.storagePath.isEmpty() ? defaultStoragePath() : m_options.storagePath)
    {
        if (!m_options.openBrowser)
            m_options.openBrowser = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    }

    Clock &clock() const { return m_options.clock ? *m_options.clock : Clock::system(); }
    TimerFactory &timers() const { return m_options.timers ? *m_options.timers : TimerFactory::system(); }

    QCoro::Task<StoredCredentials> webAuthLogin(QString audience, QMap<QString, QString> parameters,
                                                QStringList scopes)
    {
        const QByteArray verifier = randomToken(32);
        const QByteArray challenge = base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));
        const QByteArray state = randomToken(16);

        LaterPtr<LoopbackListener> listenerOwner(new LoopbackListener);
        LoopbackListener &listener = *listenerOwner;
        if (!listener.start())
            throw VeskAuthException(QStringLiteral("Could not start the sign-in listener"), QStringLiteral("listener"));
        const QUrl redirect = listener.redirectUri();

        QUrlQuery q;
        // Extra parameters first; the protocol's own ones cannot be overridden.
        static const QStringList reserved = {
            QStringLiteral("response_type"), QStringLiteral("client_id"),     QStringLiteral("redirect_uri"),
            QStringLiteral("code_challenge"), QStringLiteral("code_challenge_method"), QStringLiteral("state"),
            QStringLiteral("scope"),          QStringLiteral("audience")};
        for (auto it = parameters.begin(); it != parameters.end(); ++it)
            if (!reserved.contains(it.key()))
                q.addQueryItem(it.key(), QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
        auto add = [&q](const QString &k, const QString &v) {
            q.addQueryItem(k, QString::fromLatin1(QUrl::toPercentEncoding(v)));
        };
        add(QStringLiteral("response_type"), QStringLiteral("code"));
        add(QStringLiteral("client_id"), m_clientId);
        add(QStringLiteral("redirect_uri"), redirect.toString(QUrl::FullyEncoded));
        add(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
        add(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        add(QStringLiteral("state"), QString::fromLatin1(state));
        add(QStringLiteral("scope"), scopes.join(QLatin1Char(' ')));
        if (!audience.isEmpty())
            add(QStringLiteral("audience"), audience);
        QUrl authorize = endpoint(m_base, QStringLiteral("/authorize"));
        authorize.setQuery(q);

        LaterPtr<Timer> timeout(timers().createTimer().release());
        timeout->start(m_options.loginTimeout, true);
        QObject::connect(timeout.get(), &Timer::timeout, &listener, &LoopbackListener::answered);

        if (!m_options.openBrowser(authorize))
            throw VeskAuthException(QStringLiteral("Could not open the web browser for sign-in"), QStringLiteral("browser"));
        if (!listener.hasAnswer())
            co_await qCoro(&listener, &LoopbackListener::answered);
        if (!listener.hasAnswer())
            throw VeskAuthException(QStringLiteral("Sign-in timed out"), QStringLiteral("timeout"));

        const QUrlQuery answer = listener.answer();
        const QByteArray answeredState = answer.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toLatin1();
        if (!secretsEqual(answeredState, state))
            throw VeskAuthException(QStringLiteral("Sign-in answer refused: state does not match"),
                                    QStringLiteral("state_mismatch"));
        if (answer.hasQueryItem(QStringLiteral("error"))) {
            const QString code = answer.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
            const QString description = answer.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded);
            throw VeskAuthException(description.isEmpty() ? code : description, code);
        }
        const QString code = answer.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        if (code.isEmpty())
            throw VeskAuthException(QStringLiteral("Sign-in answer carries no code"), QStringLiteral("invalid_response"));

        QUrlQuery form;
        auto field = [&form](const QString &k, const QString &v) {
            form.addQueryItem(k, QString::fromLatin1(QUrl::toPercentEncoding(v)));
        };
        field(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
        field(QStringLiteral("code"), code);
        field(QStringLiteral("code_verifier"), QString::fromLatin1(verifier));
        field(QStringLiteral("client_id"), m_clientId);
        field(QStringLiteral("redirect_uri"), redirect.toString(QUrl::FullyEncoded));
        const QJsonObject tokens = co_await tokenRequest(form);
        StoredCredentials stored = fromTokenAnswer(tokens, {});
        if (!m_file.save(stored))
            throw VeskAuthException(QStringLiteral("Could not store the credentials"), QStringLiteral("storage"));
        co_return stored;
    }

    QCoro::Task<StoredCredentials> currentCredentials()
    {
        auto stored = m_file.load();
        if (!stored)
            throw VeskAuthException(QStringLiteral("No credentials stored"), QStringLiteral("no_credentials"));
        if (stored->expiresAt > clock().now())
            co_return *stored;
        if (stored->refreshToken.isEmpty())
            throw VeskAuthException(QStringLiteral("Credentials expired and cannot be renewed"),
                                    QStringLiteral("no_credentials"));
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
        form.addQueryItem(QStringLiteral("refresh_token"),
                          QString::fromLatin1(QUrl::toPercentEncoding(stored->refreshToken)));
        form.addQueryItem(QStringLiteral("client_id"), QString::fromLatin1(QUrl::toPercentEncoding(m_clientId)));
        const QJsonObject tokens = co_await tokenRequest(form);
        StoredCredentials renewed = fromTokenAnswer(tokens, *stored);
        if (!m_file.save(renewed))
            throw VeskAuthException(QStringLiteral("Could not store the credentials"), QStringLiteral("storage"));
        co_return renewed;
    }

    bool hasValidCredentials(qint64 minTtlSec) const
    {
        const auto stored = m_file.load();
        if (!stored)
            return false;
        return stored->expiresAt > clock().now().addSecs(minTtlSec) || !stored->refreshToken.isEmpty();
    }

    bool clearCredentials() const { return m_file.remove(); }

private:
    QCoro::Task<QJsonObject> tokenRequest(const QUrlQuery &form)
    {
        QNetworkRequest request(endpoint(m_base, QStringLiteral("/oauth/token")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        request.setTransferTimeout(30000);
        LaterPtr<QNetworkReply> reply(m_network.post(request, form.toString(QUrl::FullyEncoded).toLatin1()));
        co_await qCoro(reply.get()).waitForFinished();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const auto doc = QJsonDocument::fromJson(reply->readAll());
        if (status == 0)
            throw VeskAuthException(QStringLiteral("Could not reach the sign-in service: %1").arg(reply->errorString()),
                                    QStringLiteral("network"));
        const QJsonObject body = doc.object();
        if (status != 200 || !body.value(QLatin1String("access_token")).isString()) {
            const QString code = body.value(QLatin1String("error")).toString(QStringLiteral("invalid_response"));
            const QString why = body.value(QLatin1String("error_description")).toString();
            throw VeskAuthException(QStringLiteral("Sign-in service refused the request (%1): %2")
                                        .arg(status)
                                        .arg(why.isEmpty() ? code : why),
                                    code);
        }
        co_return body;
    }

    StoredCredentials fromTokenAnswer(const QJsonObject &tokens, const StoredCredentials &previous) const
    {
        StoredCredentials s;
        s.accessToken = tokens.value(QLatin1String("access_token")).toString();
        s.refreshToken = tokens.value(QLatin1String("refresh_token")).toString(previous.refreshToken);
        const int expiresIn = tokens.value(QLatin1String("expires_in")).toInt(0);
        s.expiresAt = clock().now().addSecs(expiresIn);
        QJsonObject claims = claimsOf(tokens.value(QLatin1String("id_token")).toString());
        if (claims.isEmpty())
            claims = claimsOf(s.accessToken);
        s.subject = claims.value(QLatin1String("sub")).toString(previous.subject);
        s.email = claims.value(QLatin1String("email")).toString(previous.email);
        s.name = claims.value(QLatin1String("name")).toString(previous.name);
        if (s.subject.isEmpty())
            throw VeskAuthException(QStringLiteral("Sign-in answer names no user"), QStringLiteral("invalid_response"));
        if (!previous.subject.isEmpty() && previous.subject != s.subject)
            throw VeskAuthException(QStringLiteral("Renewed credentials belong to another user"),
                                    QStringLiteral("invalid_response"));
        return s;
    }

    QUrl m_base;
    QString m_clientId;
    VeskAuthClientOptions m_options;
    CredentialsFile m_file;
    QNetworkAccessManager m_network;
};

// The sign-in client over the platform login client.
class BaseAuth0VeskAuthClient : public VeskAuthClient {
public:
    QCoro::Task<void> initialize(VeskAuthInitializationOptions) override { co_return; }

    QCoro::Task<VeskAuthCredentials> login(QString audience, QMap<QString, QString> parameters, QString, QString,
                                           QStringList scopes) override
    {
        if (scopes.isEmpty())
            scopes = {QStringLiteral("openid"), QStringLiteral("profile"), QStringLiteral("email"),
                      QStringLiteral("offline_access")};
        co_return mapCredentials(co_await platform().webAuthLogin(audience, parameters, scopes));
    }

    QCoro::Task<VeskAuthCredentials> credentials() override
    {
        co_return mapCredentials(co_await platform().currentCredentials());
    }

    QCoro::Task<bool> hasValidCredentials() override { co_return platform().hasValidCredentials(0); }

    QCoro::Task<bool> clearCredentials() override { co_return platform().clearCredentials(); }

protected:
    virtual PlatformLoginClient &platform() = 0;
};

class Auth0VeskAuthClient final : public BaseAuth0VeskAuthClient {
public:
    Auth0VeskAuthClient(const QString &domain, const QString &clientId, VeskAuthClientOptions options)
        : m_client(domain, clientId, std::move(options))
    {
    }

protected:
    PlatformLoginClient &platform() override { return m_client; }

private:
    PlatformLoginClient m_client;
};

} // namespace

std::shared_ptr<VeskAuthClient> createVeskAuthClient(const QString &domain, const QString &clientId,
                                                     VeskAuthClientOptions options)
{
    return std::make_shared<Auth0VeskAuthClient>(domain, clientId, std::move(options));
}

} // namespace corvane::auth

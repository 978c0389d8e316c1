// The browser login client with its credentials manager: OAuth 2
// authorisation code with PKCE through the system browser and a loopback
// redirect (RFC 8252), OpenID Connect ID token checks, the profile from the
// ID token or UserInfo, and the credentials in a file only the user can read.
#include "host/services/login/oidc_login_client.h"

#include "host/services/login/loopback_listener.h"

#include "corvane/clock.h"
#include "corvane/url_safe.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace corvane::host {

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

// The issuer names the provider by its base URL; a trailing "/" is not
// significant here.
bool sameIssuer(QString issuer, const QUrl &base)
{
    QString expected = base.toString(QUrl::FullyEncoded);
    while (issuer.endsWith(QLatin1Char('/')))
        issuer.chop(1);
    while (expected.endsWith(QLatin1Char('/')))
        expected.chop(1);
    return !issuer.isEmpty() && issuer == expected;
}

QString defaultStoragePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("auth/credentials.json"));
}

// Asks the desktop to open `url`: through xdg-open where there is one, which
// says only when it exits whether a browser took the page, so `failedLater`
// runs when it fails; otherwise through Qt, which answers at once.
bool openSystemBrowser(const QUrl &url, std::function<void()> failedLater)
{
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (xdgOpen.isEmpty())
        return QDesktopServices::openUrl(url);
    auto *process = new QProcess;
    process->setProgram(xdgOpen);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, [process, failedLater](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0)
            failedLater();
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failedLater](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        failedLater();
        process->deleteLater();
    });
    process->start();
    return true;
}

// Objects whose signal resumes a coroutine must outlive that emission, so
// they are deleted from the event loop, never from the coroutine frame.
struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};
template<typename T>
using LaterPtr = std::unique_ptr<T, DeleteLater>;

} // namespace

class OidcLoginClientImpl {
public:
    OidcLoginClientImpl(const QString &domain, QString clientId, LoginClientOptions options)
        : m_base(baseUrlFor(domain)),
          m_clientId(std::move(clientId)),
          m_options(std::move(options)),
          m_file(m_options.storagePath.isEmpty() ? defaultStoragePath() : m_options.storagePath)
    {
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
            throw LoginError(QStringLiteral("Could not start the sign-in listener"), QStringLiteral("listener"));
        const QUrl redirect = listener.redirectUri();

        // Extra parameters first; the protocol's own ones cannot be overridden.
        static const QStringList reserved = {
            QStringLiteral("response_type"), QStringLiteral("client_id"),     QStringLiteral("redirect_uri"),
            QStringLiteral("code_challenge"), QStringLiteral("code_challenge_method"), QStringLiteral("state"),
            QStringLiteral("scope"),          QStringLiteral("audience"),     QStringLiteral("resource"),
            QStringLiteral("prompt")};
        QList<QPair<QString, QString>> query;
        for (auto it = parameters.begin(); it != parameters.end(); ++it)
            if (!reserved.contains(it.key()))
                query.append({it.key(), it.value()});
        query.append({QStringLiteral("response_type"), QStringLiteral("code")});
        query.append({QStringLiteral("client_id"), m_clientId});
        query.append({QStringLiteral("redirect_uri"), redirect.toString(QUrl::FullyEncoded)});
        query.append({QStringLiteral("code_challenge"), QString::fromLatin1(challenge)});
        query.append({QStringLiteral("code_challenge_method"), QStringLiteral("S256")});
        query.append({QStringLiteral("state"), QString::fromLatin1(state)});
        query.append({QStringLiteral("scope"), scopes.join(QLatin1Char(' '))});
        // OpenID Connect grants offline access (a refresh token) only when
        // the user is asked for consent.
        QStringList prompt = parameters.value(QStringLiteral("prompt")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (scopes.contains(QStringLiteral("offline_access")) && !prompt.contains(QStringLiteral("consent")))
            prompt.append(QStringLiteral("consent"));
        if (!prompt.isEmpty())
            query.append({QStringLiteral("prompt"), prompt.join(QLatin1Char(' '))});
        // The API the token is for: the standard resource indicator
        // (RFC 8707) and the audience parameter some providers read instead.
        if (!audience.isEmpty()) {
            query.append({QStringLiteral("audience"), audience});
            query.append({QStringLiteral("resource"), audience});
        }
        QUrl authorize = endpoint(m_base, QStringLiteral("/authorize"));
        authorize.setQuery(QString::fromLatin1(formEncode(query)), QUrl::StrictMode);

        LaterPtr<Timer> timeout(timers().createTimer().release());
        timeout->start(m_options.loginTimeout, true);
        QObject::connect(timeout.get(), &Timer::timeout, &listener, &LoopbackListener::answered);

        // Without a browser the login goes on only when the user was shown
        // the address to open by other means.
        auto browserFailed = std::make_shared<bool>(false);
        auto unavailable = [onUnavailable = m_options.onBrowserUnavailable, authorize] {
            return onUnavailable && onUnavailable(authorize);
        };
        QPointer<LoopbackListener> waiting(&listener);
        const bool opened = m_options.openBrowser
                                ? m_options.openBrowser(authorize)
                                : openSystemBrowser(authorize, [waiting, browserFailed, unavailable] {
                                      if (!waiting || waiting->hasAnswer() || unavailable())
                                          return;
                                      *browserFailed = true;
                                      emit waiting->answered();
                                  });
        if (!opened && !unavailable())
            throw LoginError(QStringLiteral("Could not open the web browser for sign-in"), QStringLiteral("browser"));
        if (!listener.hasAnswer())
            co_await qCoro(&listener, &LoopbackListener::answered);
        if (*browserFailed)
            throw LoginError(QStringLiteral("Could not open the web browser for sign-in"), QStringLiteral("browser"));
        if (!listener.hasAnswer())
            throw LoginError(QStringLiteral("Sign-in timed out"), QStringLiteral("timeout"));

        const auto &answer = listener.answer();
        const QByteArray answeredState = formValue(answer, QStringLiteral("state")).toUtf8();
        if (!secretsEqual(answeredState, state))
            throw LoginError(QStringLiteral("Sign-in answer refused: state does not match"),
                             QStringLiteral("state_mismatch"));
        const QString error = formValue(answer, QStringLiteral("error"));
        if (!error.isEmpty()) {
            const QString description = formValue(answer, QStringLiteral("error_description"));
            throw LoginError(description.isEmpty() ? error : description, error);
        }
        const QString code = formValue(answer, QStringLiteral("code"));
        if (code.isEmpty())
            throw LoginError(QStringLiteral("Sign-in answer carries no code"), QStringLiteral("invalid_response"));

        QList<QPair<QString, QString>> form{
            {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
            {QStringLiteral("code"), code},
            {QStringLiteral("code_verifier"), QString::fromLatin1(verifier)},
            {QStringLiteral("client_id"), m_clientId},
            {QStringLiteral("redirect_uri"), redirect.toString(QUrl::FullyEncoded)},
        };
        if (!audience.isEmpty())
            form.append({QStringLiteral("resource"), audience});
        const QJsonObject tokens = co_await tokenRequest(form);
        StoredCredentials stored = fromTokenAnswer(tokens, {}, scopes);
        if (stored.email.isEmpty() || stored.name.isEmpty())
            co_await readMissingProfile(stored);
        if (!m_file.save(stored))
            throw LoginError(QStringLiteral("Could not store the credentials"), QStringLiteral("storage"));
        co_return stored;
    }

    QCoro::Task<StoredCredentials> currentCredentials()
    {
        auto stored = m_file.load();
        if (!stored)
            throw LoginError(QStringLiteral("No credentials stored"), QStringLiteral("no_credentials"));
        if (stored->expiresAt > clock().now())
            co_return *stored;
        if (stored->refreshToken.isEmpty())
            throw LoginError(QStringLiteral("Credentials expired and cannot be renewed"),
                             QStringLiteral("no_credentials"));
        QList<QPair<QString, QString>> form{
            {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
            {QStringLiteral("refresh_token"), stored->refreshToken},
            {QStringLiteral("client_id"), m_clientId},
        };
        QJsonObject tokens;
        try {
            tokens = co_await tokenRequest(form);
        } catch (const LoginError &e) {
            // The provider no longer honours the refresh token (RFC 6749
            // section 5.2): drop the credentials, so the user is signed out
            // rather than left with credentials that can never be renewed.
            if (e.code() == QLatin1String("invalid_grant"))
                m_file.remove();
            throw;
        }
        StoredCredentials renewed = fromTokenAnswer(tokens, *stored, {});
        if (!m_file.save(renewed))
            throw LoginError(QStringLiteral("Could not store the credentials"), QStringLiteral("storage"));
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
    QCoro::Task<QJsonObject> tokenRequest(const QList<QPair<QString, QString>> &form)
    {
        QNetworkRequest request(endpoint(m_base, QStringLiteral("/oauth/token")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        request.setTransferTimeout(30000);
        LaterPtr<QNetworkReply> reply(m_network.post(request, formEncode(form)));
        co_await qCoro(reply.get()).waitForFinished();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const auto doc = QJsonDocument::fromJson(reply->readAll());
        // No answer, or one the connection dropped halfway (network and proxy
        // errors): the network failed, whatever status had arrived.
        const QNetworkReply::NetworkError transport = reply->error();
        if (status == 0 || (transport != QNetworkReply::NoError && transport < QNetworkReply::ContentAccessDenied))
            throw LoginError(QStringLiteral("Could not reach the sign-in service: %1").arg(reply->errorString()),
                             QStringLiteral("network"));
        const QJsonObject body = doc.object();
        if (status != 200 || !body.value(QLatin1String("access_token")).isString()) {
            const QString code = body.value(QLatin1String("error")).toString(QStringLiteral("invalid_response"));
            const QString why = body.value(QLatin1String("error_description")).toString();
            throw LoginError(QStringLiteral("Sign-in service refused the request (%1): %2")
                                        .arg(status)
                                        .arg(why.isEmpty() ? code : why),
                                    code);
        }
        co_return body;
    }

    // The credentials of a token answer. `requested` is the scope asked for
    // at login (empty on renewal).
    StoredCredentials fromTokenAnswer(const QJsonObject &tokens, const StoredCredentials &previous,
                                      const QStringList &requested) const
    {
        auto invalid = [](const QString &why) {
            return LoginError(QStringLiteral("Sign-in answer refused: %1").arg(why),
                              QStringLiteral("invalid_response"));
        };
        if (tokens.value(QLatin1String("token_type")).toString().compare(QLatin1String("Bearer"), Qt::CaseInsensitive) != 0)
            throw invalid(QStringLiteral("unsupported token type"));
        StoredCredentials s;
        s.accessToken = tokens.value(QLatin1String("access_token")).toString();
        s.refreshToken = tokens.value(QLatin1String("refresh_token")).toString(previous.refreshToken);
        s.expiresAt = expiryOf(tokens);

        // Offline access shows in the refresh token alone: the echoed scope
        // may be the access token's scope at the API (RFC 8707), which never
        // names it. Without one the session ends with the access token.
        if (requested.contains(QStringLiteral("offline_access")) && s.refreshToken.isEmpty())
            qWarning().noquote() << "[auth] The identity provider granted no offline access; the session ends when "
                                    "the access token expires";

        s.subject = previous.subject;
        s.email = previous.email;
        s.name = previous.name;
        const QJsonValue idToken = tokens.value(QLatin1String("id_token"));
        if (idToken.isString()) {
            const QJsonObject claims = checkedIdToken(idToken.toString());
            const QString sub = claims.value(QLatin1String("sub")).toString();
            if (!previous.subject.isEmpty() && previous.subject != sub)
                throw LoginError(QStringLiteral("Renewed credentials belong to another user"),
                                 QStringLiteral("invalid_response"));
            s.subject = sub;
            // A provider puts the profile into the ID token when the access
            // token is bound to an API and cannot read UserInfo.
            const QString email = claims.value(QLatin1String("email")).toString();
            const QString name = claims.value(QLatin1String("name")).toString();
            if (!email.isEmpty())
                s.email = email;
            if (!name.isEmpty())
                s.name = name;
        } else if (previous.subject.isEmpty()) {
            throw invalid(QStringLiteral("no ID token"));
        }
        return s;
    }

    // When the access token expires: `expires_in` seconds from now; without
    // it, the token's own `exp` claim when it is a JWT, else one hour.
    QDateTime expiryOf(const QJsonObject &tokens) const
    {
        const QDateTime now = clock().now();
        const QJsonValue expiresIn = tokens.value(QLatin1String("expires_in"));
        const double seconds = expiresIn.isString() ? expiresIn.toString().toDouble() : expiresIn.toDouble(-1);
        if (std::isfinite(seconds) && seconds >= 0)
            return now.addSecs(static_cast<qint64>(std::min(seconds, kMaxLifetimeSec)));
        const QJsonValue exp = claimsOf(tokens.value(QLatin1String("access_token")).toString()).value(QLatin1String("exp"));
        if (exp.isDouble() && std::isfinite(exp.toDouble())) {
            const double left = exp.toDouble() - static_cast<double>(now.toSecsSinceEpoch());
            return now.addSecs(static_cast<qint64>(std::clamp(left, 0.0, kMaxLifetimeSec)));
        }
        return now.addSecs(kDefaultLifetimeSec);
    }

    // Checks the ID token the provider has just sent over its own connection
    // (OpenID Connect Core 3.1.3.7: issuer, audience, expiry) and gives its
    // claims, which name a user.
    QJsonObject checkedIdToken(const QString &token) const
    {
        const QJsonObject claims = claimsOf(token);
        auto refuse = [](const QString &why) {
            return LoginError(QStringLiteral("ID token refused: %1").arg(why), QStringLiteral("invalid_id_token"));
        };
        if (claims.isEmpty())
            throw refuse(QStringLiteral("malformed"));
        if (!sameIssuer(claims.value(QLatin1String("iss")).toString(), m_base))
            throw refuse(QStringLiteral("wrong issuer"));
        const QJsonValue aud = claims.value(QLatin1String("aud"));
        const bool audOk = aud.isString() ? aud.toString() == m_clientId
                                          : aud.isArray() && aud.toArray().contains(QJsonValue(m_clientId));
        if (!audOk)
            throw refuse(QStringLiteral("not issued to this application"));
        if (aud.isArray() && aud.toArray().size() > 1 && claims.value(QLatin1String("azp")).toString() != m_clientId)
            throw refuse(QStringLiteral("not issued to this application"));
        const QJsonValue exp = claims.value(QLatin1String("exp"));
        const double nowSec = static_cast<double>(clock().now().toSecsSinceEpoch());
        if (!exp.isDouble() || !std::isfinite(exp.toDouble()) || exp.toDouble() + kClockSkewSec <= nowSec)
            throw refuse(QStringLiteral("expired"));
        if (claims.value(QLatin1String("sub")).toString().isEmpty())
            throw refuse(QStringLiteral("names no user"));
        return claims;
    }

    // The e-mail and name the ID token left out, from the UserInfo endpoint
    // (OpenID Connect Core 5.3). The profile is optional: a provider that
    // refuses the access token there (one bound to an API) or cannot be
    // reached leaves it empty and the sign-in goes on. An answer about
    // another user fails the sign-in.
    QCoro::Task<void> readMissingProfile(StoredCredentials &s)
    {
        QNetworkRequest request(endpoint(m_base, QStringLiteral("/userinfo")));
        request.setRawHeader("Authorization", "Bearer " + s.accessToken.toUtf8());
        request.setTransferTimeout(30000);
        LaterPtr<QNetworkReply> reply(m_network.get(request));
        co_await qCoro(reply.get()).waitForFinished();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QJsonObject info = QJsonDocument::fromJson(reply->readAll()).object();
        const QString sub = info.value(QLatin1String("sub")).toString();
        if (status != 200 || sub.isEmpty()) {
            const QString answer = status == 0 ? reply->errorString() : QString::number(status);
            qWarning().noquote() << QStringLiteral("[auth] UserInfo gave no profile (%1); signed in without the "
                                                   "e-mail or name the ID token did not carry")
                                        .arg(answer);
            co_return;
        }
        if (sub != s.subject)
            throw LoginError(QStringLiteral("The user's profile belongs to another user"),
                             QStringLiteral("userinfo"));
        if (s.email.isEmpty())
            s.email = info.value(QLatin1String("email")).toString();
        if (s.name.isEmpty())
            s.name = info.value(QLatin1String("name")).toString();
    }

    static constexpr double kMaxLifetimeSec = 366.0 * 24 * 3600;
    static constexpr qint64 kDefaultLifetimeSec = 3600;
    static constexpr double kClockSkewSec = 300;

    QUrl m_base;
    QString m_clientId;
    LoginClientOptions m_options;
    CredentialsFile m_file;
    QNetworkAccessManager m_network;
};


OidcLoginClient::OidcLoginClient(const QString &domain, const QString &clientId, LoginClientOptions options)
    : m_impl(std::make_unique<OidcLoginClientImpl>(domain, clientId, std::move(options)))
{
}

OidcLoginClient::~OidcLoginClient() = default;

QCoro::Task<StoredCredentials> OidcLoginClient::login(QString audience, QMap<QString, QString> parameters,
                                                      QStringList scopes)
{
    return m_impl->webAuthLogin(std::move(audience), std::move(parameters), std::move(scopes));
}

QCoro::Task<StoredCredentials> OidcLoginClient::credentials() { return m_impl->currentCredentials(); }

bool OidcLoginClient::hasValidCredentials(qint64 minTtlSec) const { return m_impl->hasValidCredentials(minTtlSec); }

bool OidcLoginClient::clearCredentials() const { return m_impl->clearCredentials(); }

} // namespace corvane::host

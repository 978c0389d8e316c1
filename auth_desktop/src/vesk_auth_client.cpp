/*
 * Implements the sign-in client by forwarding its calls over a channel to the login service. The
 * base class builds the arguments and maps the answers, while the derived class adds the domain
 * and client id, invokes the channel and turns channel errors into VeskAuthException. No
 * credentials are kept here, so apart from initialize each method asks the service anew.
 */
#include "auth_desktop/src/vesk_auth_client.h"

#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"

namespace corvane::auth {

namespace {

// Never fails on an incomplete answer: a missing key, or an answer that is not a map, gives empty
// strings and an invalid expiry date. Callers that need a token have to check for these.
VeskAuthCredentials mapCredentials(const QVariant &answer)
{
    const QVariantMap m = answer.toMap();
    VeskAuthUserProfile user;
    user.subject = m.value(QStringLiteral("subject")).toString();
    const QString email = m.value(QStringLiteral("email")).toString();
    const QString name = m.value(QStringLiteral("name")).toString();
    // An empty or missing value stays unset, so callers see no email rather than an empty one.
    if (!email.isEmpty())
        user.email = email;
    if (!name.isEmpty())
        user.name = name;
    return {m.value(QStringLiteral("accessToken")).toString(), m.value(QStringLiteral("expiresAt")).toDateTime(), user};
}

// The sign-in client over the host's browser login service.
class BaseAuth0VeskAuthClient : public VeskAuthClient {
public:
    QCoro::Task<void> initialize(VeskAuthInitializationOptions) override { co_return; }

    QCoro::Task<VeskAuthCredentials> login(QString audience, QMap<QString, QString> parameters, QString, QString,
                                           QStringList scopes) override
    {
        // The defaults replace only an empty list. A caller's own list is sent as it stands, so
        // {"openid"} alone does not gain offline_access.
        if (scopes.isEmpty())
            scopes = {QStringLiteral("openid"), QStringLiteral("profile"), QStringLiteral("email"),
                      QStringLiteral("offline_access")};
        // Sent as a nested map, so a caller's parameter named "audience" cannot overwrite the
        // audience argument.
        QVariantMap extra;
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            extra.insert(it.key(), it.value());
        // Arguments are built before the await: GCC 12 mishandles temporaries
        // that live across one.
        QVariantMap arguments;
        arguments.insert(QStringLiteral("audience"), audience);
        arguments.insert(QStringLiteral("parameters"), extra);
        arguments.insert(QStringLiteral("scopes"), scopes);
        const QVariant answer = co_await call(QStringLiteral("login"), std::move(arguments));
        co_return mapCredentials(answer);
    }

    QCoro::Task<VeskAuthCredentials> credentials() override
    {
        const QVariant answer = co_await call(QStringLiteral("credentials"), QVariantMap());
        co_return mapCredentials(answer);
    }

    QCoro::Task<bool> hasValidCredentials() override
    {
        QVariantMap arguments;
        arguments.insert(QStringLiteral("minTtl"), 0);
        const QVariant answer = co_await call(QStringLiteral("hasValidCredentials"), std::move(arguments));
        // An empty answer converts to false, so it reads as having no valid credentials.
        co_return answer.toBool();
    }

    QCoro::Task<bool> clearCredentials() override
    {
        const QVariant answer = co_await call(QStringLiteral("clearCredentials"), QVariantMap());
        co_return answer.toBool();
    }

protected:
    // Calls the login service for this client's provider and client id; its
    // failures arrive as VeskAuthException with the service's code.
    virtual QCoro::Task<QVariant> call(QString method, QVariantMap arguments) = 0;
};

class Auth0VeskAuthClient final : public BaseAuth0VeskAuthClient {
public:
    Auth0VeskAuthClient(QString domain, QString clientId, platform::ChannelRegistry &registry)
        : m_domain(std::move(domain)), m_clientId(std::move(clientId)), m_registry(registry)
    {
    }

protected:
    // The method and arguments are taken by value, which keeps them in the coroutine frame while
    // it is suspended. The members are read before the await, and nothing after it touches this
    // client.
    QCoro::Task<QVariant> call(QString method, QVariantMap arguments) override
    {
        arguments.insert(QStringLiteral("domain"), m_domain);
        arguments.insert(QStringLiteral("clientId"), m_clientId);
        platform::ChannelRegistry *registry = &m_registry;
        try {
            // Awaited inside the try block, because a failure may surface only on resumption;
            // returning the task unawaited would let it pass the handlers below.
            co_return co_await registry->invoke(platform::channels::login, method, arguments);
        } catch (const platform::ChannelError &e) {
            throw VeskAuthException(e.message(), e.code());
        } catch (const platform::MissingChannelError &e) {
            // This error is given the fixed code "unavailable", while a ChannelError above keeps
            // its own code.
            throw VeskAuthException(QString::fromUtf8(e.what()), QStringLiteral("unavailable"));
        }
    }

private:
    QString m_domain;
    QString m_clientId;
    platform::ChannelRegistry &m_registry;
};

} // namespace

// The registry is held by reference, so one passed in must outlive the returned client.
std::shared_ptr<VeskAuthClient> createVeskAuthClient(const QString &domain, const QString &clientId,
                                                     platform::ChannelRegistry *registry)
{
    return std::make_shared<Auth0VeskAuthClient>(domain, clientId,
                                                 registry ? *registry : platform::ChannelRegistry::instance());
}

} // namespace corvane::auth

// The browser login service: one login client per identity provider and
// client id, reached over the login channel. Credentials travel as maps with
// "accessToken", "expiresAt", "subject", "email" and "name"; the refresh token
// never leaves the service. A failure answers with the login error's code.
#include "host/services/channel_args.h"
#include "host/services/host_services.h"
#include "host/services/login/oidc_login_client.h"
#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"

#include <map>
#include <memory>

namespace corvane::host {

using platform::ChannelError;
using platform::ChannelRegistry;
namespace channels = platform::channels;

namespace {

QVariantMap credentialsMap(const StoredCredentials &s)
{
    return {{QStringLiteral("accessToken"), s.accessToken},
            {QStringLiteral("expiresAt"), s.expiresAt},
            {QStringLiteral("subject"), s.subject},
            {QStringLiteral("email"), s.email},
            {QStringLiteral("name"), s.name}};
}

// Shared by the channel's handler and by each `handle` coroutine still running, so the clients
// live until the last of them lets go.
class LoginService {
public:
    explicit LoginService(LoginClientOptions options) : m_options(std::move(options)) {}

    // The returned reference may be held across an await: clients are kept by pointer and are not
    // erased while the service lives, so calls that add other clients do not move it.
    OidcLoginClient &client(const QVariantMap &args, const QString &method)
    {
        const QString domain = requireString(args, QStringLiteral("domain"), method);
        const QString clientId = requireString(args, QStringLiteral("clientId"), method);
        // The lookup creates an empty slot for a new pair. If making the client throws, the slot
        // stays empty and the next call tries again.
        auto &slot = m_clients[{domain, clientId}];
        if (!slot)
            slot = std::make_unique<OidcLoginClient>(domain, clientId, m_options);
        return *slot;
    }

private:
    LoginClientOptions m_options;
    std::map<std::pair<QString, QString>, std::unique_ptr<OidcLoginClient>> m_clients;
};

// The parameters are taken by value because the coroutine outlives the call that started it;
// references to the handler's arguments would dangle after the first suspension. Holding the
// service also keeps `client` valid to the end.
QCoro::Task<QVariant> handle(std::shared_ptr<LoginService> service, QString method, QVariantMap args)
{
    static const QStringList known = {QStringLiteral("login"), QStringLiteral("credentials"),
                                      QStringLiteral("hasValidCredentials"), QStringLiteral("clearCredentials")};
    // Checked before the arguments are read, so an unknown method is reported as such rather than
    // as lacking a domain, and no client is made for it.
    if (!known.contains(method))
        ChannelRegistry::notImplemented(channels::login, method);
    try {
        OidcLoginClient &client = service->client(args, method);
        if (method == QLatin1String("login")) {
            QMap<QString, QString> parameters;
            const QVariantMap given = args.value(QStringLiteral("parameters")).toMap();
            // Values are turned into text, so a number 300 is passed on as "300".
            for (auto it = given.cbegin(); it != given.cend(); ++it)
                parameters.insert(it.key(), it.value().toString());
            // Named before the await: GCC 12 may destroy temporaries inside a
            // co_await expression twice.
            QString audience = args.value(QStringLiteral("audience")).toString();
            QStringList scopes = args.value(QStringLiteral("scopes")).toStringList();
            // The coroutine is suspended until the login ends, leaving the event loop free. A
            // LoginError raised meanwhile surfaces here, inside the try block.
            const StoredCredentials stored =
                co_await client.login(std::move(audience), std::move(parameters), std::move(scopes));
            co_return credentialsMap(stored);
        }
        if (method == QLatin1String("credentials")) {
            const StoredCredentials stored = co_await client.credentials();
            co_return credentialsMap(stored);
        }
        // An absent "minTtl" reads as 0.
        if (method == QLatin1String("hasValidCredentials"))
            co_return client.hasValidCredentials(args.value(QStringLiteral("minTtl")).toLongLong());
        if (method == QLatin1String("clearCredentials"))
            co_return client.clearCredentials();
    } catch (const LoginError &e) {
        // Callers of the channel get the login error's own code and message, carried by the
        // exception type the channel uses.
        throw ChannelError(e.code(), QString::fromUtf8(e.what()));
    }
    // Reached only when a name is in `known` but has no branch above, so a new method needs both.
    ChannelRegistry::notImplemented(channels::login, method);
}

} // namespace

void LoginPlugin::registerWith(ChannelRegistry &registry, LoginClientOptions options)
{
    // Without a browser the application shows the sign-in address, when it
    // listens for it.
    if (!options.onBrowserUnavailable)
        options.onBrowserUnavailable = [&registry](const QUrl &url) {
            // The result tells whether the address was handed on. It is true once the event has
            // been started, without waiting for the application to deal with it.
            if (!registry.hasChannel(channels::loginEvents))
                return false;
            // The lambda captures nothing on purpose: captures would live in a temporary that is
            // gone after this statement, while parameters are kept in the coroutine's frame. The
            // registry is passed as a plain pointer and must outlive the event.
            [](ChannelRegistry *events, QVariantMap args) -> QCoro::Task<void> {
                try {
                    co_await events->invoke(channels::loginEvents, QStringLiteral("onBrowserUnavailable"), args);
                } catch (const std::exception &) {
                    // The page simply keeps waiting.
                }
            }(&registry, QVariantMap{{QStringLiteral("url"), url.toString(QUrl::FullyEncoded)}});
            return true;
        };
    // The options are moved into the service, so the fallback above has to be set before this.
    // Every call on the channel shares this one service, and with it the clients made so far.
    auto service = std::make_shared<LoginService>(std::move(options));
    registry.registerChannel(QStringLiteral("LoginPlugin"), channels::login,
                             [service](const QString &method, const QVariant &arguments) {
                                 // Arguments that are not a map become an empty one, and a known
                                 // method then fails with "bad-args" for its missing domain.
                                 return handle(service, method, argMap(arguments));
                             });
}

} // namespace corvane::host

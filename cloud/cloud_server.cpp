#include "cloud/cloud_server.h"

#include "cloud/assistant_service.h"
#include "cloud/demo_recording.h"

#include "cloud/http_service.h"
#include "cloud/processing_pipeline.h"
#include "cloud/speech_service.h"
#include "cloud/object_store.h"
#include "cloud/sync_service.h"
#include "cloud/upload_service.h"

#include "corvane/clock.h"
#include "corvane/url_safe.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHostAddress>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

namespace corvane::cloud {

namespace {

using Method = QHttpServerRequest::Method;

QUrl localUrl(quint16 port)
{
    QUrl u;
    u.setScheme(QStringLiteral("http"));
    u.setHost(QStringLiteral("127.0.0.1"));
    u.setPort(port);
    return u;
}

// Parameters of a form-encoded or JSON request body.
QUrlQuery formBody(const QHttpServerRequest &request)
{
    const QByteArray body = request.body();
    // The body is tried as JSON first, whatever its Content-Type says. A form such as
    // "grant_type=refresh_token" is not JSON, so it yields no object and drops through to
    // formDecode.
    const auto doc = QJsonDocument::fromJson(body);
    QUrlQuery q;
    if (doc.isObject()) {
        const auto obj = doc.object();
        // Only string values survive: toString() gives an empty string for a number, boolean or
        // nested value, so {"code": 5} reads as an empty code.
        for (auto it = obj.begin(); it != obj.end(); ++it)
            q.addQueryItem(it.key(), it.value().toString());
        return q;
    }
    for (const auto &[name, value] : formDecode(body))
        q.addQueryItem(name, value);
    return q;
}

// Sign-in answers may only go back to a listener on this machine, and to an
// address without a fragment (RFC 6749 section 3.1.2).
bool isLoopbackRedirect(const QUrl &url)
{
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !url.userInfo().isEmpty() || url.hasFragment())
        return false;
    const QString host = url.host();
    // setAddress() below parses literal addresses and looks up no names, so this one name needs
    // its own test.
    if (host == QLatin1String("localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// Turns a store result into an HTTP answer, for the upload routes and for server-write alike. The
// switch has no default label, so a compiler that warns about enum switches points here when
// WriteStatus gains a value; until then such a value gives 500.
HttpReply writeStatusReply(WriteStatus status)
{
    switch (status) {
    case WriteStatus::Ok:
        return HttpReply::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
    case WriteStatus::BadRequest:
        return HttpReply::error(400, QStringLiteral("bad table, id or owner"));
    case WriteStatus::Forbidden:
        return HttpReply::error(403, QStringLiteral("row belongs to another user"));
    case WriteStatus::NotFound:
        return HttpReply::error(404, QStringLiteral("no such row"));
    }
    return HttpReply::error(500, QStringLiteral("unexpected"));
}

} // namespace

// A null clock or timer factory selects the system one. The signing key is read from m_settings
// because the parameter `settings` has been moved from by then.
CloudServer::CloudServer(CloudSettings settings, Clock *clock, TimerFactory *timers, QObject *parent)
    : QObject(parent),
      m_settings(std::move(settings)),
      m_clock(clock ? *clock : Clock::system()),
      m_timers(timers ? *timers : TimerFactory::system()),
      m_signer(m_settings.signingKey.toUtf8())
{
}

// Defaulted here and not in the class, because destroying a unique_ptr needs the complete type and
// the service headers are included in this file.
CloudServer::~CloudServer() = default;

bool CloudServer::start(QString *error)
{
    // Gives the reason to the caller, who may pass a null `error`, and returns false so that each
    // failing step can end with `return fail(...)`.
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    try {
        QString file;
        // Without a data folder `file` stays empty and no folder is made. mkpath() also succeeds
        // when the folder is already there, so a restart on the same data passes.
        if (!m_settings.dataDir.isEmpty()) {
            if (!QDir().mkpath(m_settings.dataDir))
                return fail(QStringLiteral("cannot create %1").arg(m_settings.dataDir));
            file = QDir(m_settings.dataDir).filePath(QStringLiteral("corvane-cloud.sqlite"));
        }
        m_store = std::make_unique<CloudStore>(file);
        m_store->setBusyTimeout(m_settings.storeBusyTimeoutMs);
    } catch (const std::exception &e) {
        // An exception from opening the store becomes an ordinary start failure with its text, so
        // callers have only the return value to check.
        return fail(QStringLiteral("cannot open the data file: %1").arg(QString::fromUtf8(e.what())));
    }

    // The services are handed m_faults, the same object the control routes change. The names come
    // back in the "cannot listen" message below.
    m_identity = std::make_unique<HttpService>(QStringLiteral("identity"), m_faults);
    m_api = std::make_unique<HttpService>(QStringLiteral("api"), m_faults);
    m_syncHttp = std::make_unique<HttpService>(QStringLiteral("sync"), m_faults);
    m_crash = std::make_unique<HttpService>(QStringLiteral("crash"), m_faults);
    m_assistant = std::make_unique<HttpService>(QStringLiteral("assistant"), m_faults);
    // Sync takes authentication as a callback, so it applies the same rules as the API, including
    // refused tokens and deleted accounts.
    m_sync = std::make_unique<SyncService>(*m_store, m_faults, m_timers,
                                           [this](const QHttpServerRequest &r) { return authenticate(r); });
    m_sync->setMaxBehind(m_settings.syncMaxBehindBytes);

    // Objects live in files beside the data file (in a temporary folder when
    // the data is in memory).
    QString storageRoot;
    if (m_settings.dataDir.isEmpty()) {
        // Held in a member because QTemporaryDir removes its folder when destroyed; a local would
        // take the stored objects away as soon as start() returned.
        m_storageTemp = std::make_unique<QTemporaryDir>();
        if (!m_storageTemp->isValid())
            return fail(QStringLiteral("cannot create a folder for objects"));
        storageRoot = m_storageTemp->path();
    } else {
        storageRoot = QDir(m_settings.dataDir).filePath(QStringLiteral("storage"));
    }
    // Has to follow the store, whose database it uses. The store then gets a plain pointer back,
    // so ownership stays with m_objects.
    m_objects = std::make_unique<ObjectStore>(m_store->database(), storageRoot);
    m_store->setObjects(m_objects.get());
    m_upload = std::make_unique<UploadService>(*m_store, *m_objects, m_settings, m_clock, m_faults,
                                               [this](const QByteArray &token) { return authenticateToken(token); });
    // The callback uses m_processing, which is created only below. That holds because no port is
    // open yet, so no upload can finish before start() has made the pipeline. The signal goes out
    // first, so a directly connected slot runs before processing of that recording starts.
    m_upload->onRecordingUploaded = [this](const QString &owner, const QString &recordingId, const QString &path,
                                           const QString &ext) {
        emit recordingUploaded(owner, recordingId, path, ext);
        m_processing->start(owner, recordingId, path, ext);
    };
    m_processing = std::make_unique<ProcessingPipeline>(*m_store, m_settings, m_clock, m_timers);
    if (m_upload->usesOtherStore()) {
        // Processed files go where the client downloads from; the copy of the
        // upload fetched for processing goes once it is processed.
        m_processing->setPublishObjects([this](const QString &owner, const QList<ProcessingPipeline::ProcessedFile> &files,
                                               std::function<void(bool)> done) {
            m_upload->publishToStore(owner, files, std::move(done));
        });
    }
    // The copy of an upload made for processing (fetched from the other
    // store, or joined from the parts it is kept as) goes once it is processed.
    connect(m_processing.get(), &ProcessingPipeline::finished, this,
            [this](const QString &recordingId, int) { m_upload->dropWorkingCopies(recordingId); });
    m_speech = std::make_unique<SpeechService>([this](const QHttpServerRequest &r) { return authenticate(r); });
    // Processed files go into the object store beside the uploads.
    m_processing->setPutObject([this](const QString &owner, const QString &type, const QString &fileId,
                                      const QString &ext, const QString &src) {
        // Only the exact extension "json" gets the JSON type. Any other, "JSON" in capitals
        // included, is stored as plain bytes.
        const QString contentType = ext == QLatin1String("json") ? QStringLiteral("application/json")
                                                                 : QStringLiteral("application/octet-stream");
        return m_objects->putFromFile(owner, type, fileId, ext, contentType, src);
    });
    // Routes are installed before a port opens further down, so a client that connects early
    // cannot meet a service with half its routes.
    setUpIdentity();
    setUpApi();
    m_speech->install(*m_api);
    // The control routes live on the API port, and without this setting they do not exist there at
    // all.
    if (m_settings.enableControl)
        setUpControl();
    setUpCrashSink();
    setUpAssistant();
    // Must come after setUpAssistant(), which creates m_assistantDouble. A script that cannot be
    // loaded fails the start, as the rule-based mode would otherwise answer in its place
    // unnoticed.
    if (QString why; !m_settings.assistantScript.isEmpty() && !m_assistantDouble->loadScript(m_settings.assistantScript, &why))
        return fail(why);
    m_sync->install(*m_syncHttp);

    // Pairs each service with the CloudPorts field it uses, so one pointer to member both reads
    // the wanted port and records the bound one. For the API that is m_settings.ports.api in and
    // m_bound.api out. Upload is bound separately below because it listens through its own class.
    const struct {
        HttpService *service;
        int CloudPorts::*port;
    } binds[] = {{m_identity.get(), &CloudPorts::identity},
                 {m_api.get(), &CloudPorts::api},
                 {m_syncHttp.get(), &CloudPorts::sync},
                 {m_crash.get(), &CloudPorts::crash},
                 {m_assistant.get(), &CloudPorts::assistant}};
    // Zeroes the seven fields one by one, since a plain CloudPorts{} would carry the default
    // numbers and report ports that were never bound. The speech field stays 0: its routes are
    // installed on the API service.
    m_bound = CloudPorts{0, 0, 0, 0, 0, 0, 0};
    for (const auto &b : binds) {
        // Set before listening, so that the first connection already runs under these limits.
        b.service->setTimeouts(m_settings.idleTimeoutMs, m_settings.headerTimeoutMs);
        const int wanted = m_settings.ports.*b.port;
        const quint16 got = b.service->listenLoopback(static_cast<quint16>(wanted));
        if (got == 0)
            return fail(QStringLiteral("cannot listen on 127.0.0.1:%1 (%2)").arg(wanted).arg(b.service->name()));
        // Keeps the port that listenLoopback() returned, not the one asked for; the URL getters
        // are built from it.
        m_bound.*b.port = got;
    }
    m_bound.upload = m_upload->listenLoopback(static_cast<quint16>(m_settings.ports.upload));
    if (m_bound.upload == 0)
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1 (upload)").arg(m_settings.ports.upload));
    // Like a hosted identity provider, the double names itself by its address
    // unless told otherwise.
    if (m_settings.issuer.isEmpty())
        m_settings.issuer = identityUrl().toString() + QLatin1Char('/');
    // Uploads whose processing this process's last run did not finish.
    try {
        // Starts processing directly and does not emit recordingUploaded, unlike the callback for
        // a new upload, because nothing has been uploaded in this run.
        m_upload->resumeProcessing([this](const QString &owner, const QString &recordingId, const QString &path,
                                          const QString &ext) { m_processing->start(owner, recordingId, path, ext); });
    } catch (const std::exception &e) {
        // Only a warning: the ports are already open and serving, so leftover work that cannot be
        // read does not fail the start.
        qWarning("corvane-cloud: cannot take up unfinished processing: %s", e.what());
    }
    // Without it the double still serves; the next start tries again.
    if (m_settings.demoRecording) {
        QString why;
        // An empty result means there is no recording, with the reason in `why`. The recording
        // belongs to the user configured at this moment; a later change through the user control
        // does not move it.
        if (DemoRecording::provide(*m_store, *m_objects, *m_processing, m_settings.user.sub, m_clock, &why).isEmpty())
            qWarning("corvane-cloud: no demo recording: %s", qPrintable(why));
    }
    return true;
}

// These URLs come from the ports actually bound, so they mean something only after start() has
// succeeded.
QUrl CloudServer::identityUrl() const { return localUrl(m_bound.identity); }
QUrl CloudServer::apiUrl() const { return localUrl(m_bound.api); }
QUrl CloudServer::syncUrl() const { return localUrl(m_bound.sync); }
QUrl CloudServer::crashUrl() const { return localUrl(m_bound.crash); }
QUrl CloudServer::uploadUrl() const { return localUrl(m_bound.upload); }
QUrl CloudServer::assistantUrl() const { return localUrl(m_bound.assistant); }

namespace {

// Claims of an access token: who it is for and what it allows, never the
// user's profile.
QJsonObject accessClaims(const CloudSettings &settings, const QString &sub, const QString &scope, qint64 now,
                         qint64 expires)
{
    // Shared by signed tokens and by the claims rebuilt for opaque ones, so that callers of
    // authenticate() read the same names either way. Both times are whole seconds since the epoch.
    return QJsonObject{
        {QStringLiteral("iss"), settings.issuer},
        {QStringLiteral("sub"), sub},
        {QStringLiteral("aud"), settings.audience},
        {QStringLiteral("scope"), scope},
        {QStringLiteral("iat"), now},
        {QStringLiteral("exp"), expires},
    };
}

// Matches whole words in a space-separated list: "openid email" holds "email", while "emails" does
// not. Case counts, and doubled spaces are skipped.
bool hasWord(const QString &list, const QString &word)
{
    return list.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(word);
}

} // namespace

// Signs a token without a sign-in, always with the same three scopes. The expiry is taken as given
// and not compared with the clock. When no issuer is configured, call this after start(), which
// fills it in; a token signed earlier would carry a different issuer from the one
// authenticateToken() expects.
QByteArray CloudServer::mintAccessToken(const CloudUser &user, const QDateTime &expiresAt) const
{
    return m_signer.sign(accessClaims(m_settings, user.sub, QStringLiteral("openid profile email"),
                                      m_clock.now().toSecsSinceEpoch(), expiresAt.toSecsSinceEpoch()));
}

// A request without a bearer token ends as an empty one, which authenticateToken() answers with no
// claims.
std::optional<QJsonObject> CloudServer::authenticate(const QHttpServerRequest &request) const
{
    return authenticateToken(bearerToken(request));
}

std::optional<QJsonObject> CloudServer::authenticateToken(const QByteArray &token) const
{
    // Comes before the two kinds of token are told apart, so a refusal set by the refuse-token
    // control stops an opaque and a signed token alike.
    if (token.isEmpty() || m_faults.isRefused(token))
        return std::nullopt;
    // An opaque token is looked up, as the API would ask the provider about
    // it; only one issued for the API passes.
    if (const auto grant = opaqueGrant(token)) {
        // An opaque token from a sign-in that named neither audience nor resource has an empty
        // audience. It still works at /userinfo but is turned away here.
        if (grant->audience != m_settings.audience)
            return std::nullopt;
        // The issue time is not taken from the grant, so 0 is only a filler. The claim is removed
        // on the next line, since leaving it would say the token was issued in 1970.
        QJsonObject claims = accessClaims(m_settings, grant->sub, grant->scope, 0, grant->expiresAt);
        claims.remove(QStringLiteral("iat"));
        return claims;
    }
    auto claims = m_signer.verify(token, m_settings.issuer, m_settings.audience, m_clock.now());
    // Tokens issued up to an account's deletion die with it.
    if (claims) {
        const qint64 deletedAt = m_store->accountDeletedAt(claims->value(QLatin1String("sub")).toString());
        // A deletedAt of 0 means the account was not deleted. Times are whole seconds, so a token
        // from the very second of deletion counts as older: with deletedAt 1000, iat 1000 is
        // refused and 1001 passes. A token without iat reads as 0 and is refused too.
        if (deletedAt > 0 && claims->value(QLatin1String("iat")).toInteger() <= deletedAt)
            return std::nullopt;
    }
    return claims;
}

// Finds the grant behind an opaque token and leaves the audience to the caller:
// authenticateToken() insists on the API's, /userinfo does not look at it.
std::optional<Grant> CloudServer::opaqueGrant(const QByteArray &token) const
{
    // A signed token is made of parts joined by dots, so a dot is enough to tell it apart and
    // spare the lookup.
    if (token.contains('.'))
        return std::nullopt;
    return m_store->accessGrant(token, m_clock.now().toSecsSinceEpoch());
}

// The configured user's profile is read fresh from the settings, so a new name set for the same
// sub shows up at once. For any other sub the email and name saved in the grant are used, so a
// token issued before the control route switched users still describes its own user.
CloudUser CloudServer::profileOf(const Grant &grant) const
{
    if (grant.sub == m_settings.user.sub)
        return m_settings.user;
    return {grant.sub, grant.email, grant.name};
}

// Builds the token answer for both grant types. An empty refreshToken leaves that field out, which
// tells the client to keep the one it has.
QJsonObject CloudServer::issueTokens(const Grant &grant, const QByteArray &refreshToken) const
{
    // Read once, so that the ID token, the access token and the stored grant agree. With now at
    // 1000 and a lifetime of 3600, they all expire at 4600.
    const qint64 now = m_clock.now().toSecsSinceEpoch();
    const qint64 expires = now + m_settings.accessTokenLifetimeSec;
    // Both conditions are needed: a grant without an audience gets an opaque token even when the
    // settings ask for API-bound ones, because there is no API to bind it to.
    const bool apiBound = m_settings.accessTokens == AccessTokens::ApiBound && !grant.audience.isEmpty();
    // The ID token says who signed in. The profile claims the scope asks for
    // come from /userinfo, as with the authorisation code flow of OpenID
    // Connect, unless the access token is bound to the API and cannot reach
    // /userinfo: then the ID token carries them.
    QJsonObject idClaims{
        {QStringLiteral("iss"), m_settings.issuer},
        {QStringLiteral("sub"), grant.sub},
        {QStringLiteral("aud"), grant.clientId},
        {QStringLiteral("iat"), now},
        {QStringLiteral("exp"), expires},
    };
    QString accessToken;
    QString scope = grant.scope;
    if (apiBound) {
        const CloudUser user = profileOf(grant);
        if (hasWord(grant.scope, QStringLiteral("email")) && !user.email.isEmpty())
            idClaims.insert(QStringLiteral("email"), user.email);
        if (hasWord(grant.scope, QStringLiteral("profile")) && !user.name.isEmpty())
            idClaims.insert(QStringLiteral("name"), user.name);
        // The token's scope at the API, which grants none of the OpenID
        // scopes; the answer echoes it as a provider with resource
        // indicators does.
        scope.clear();
        accessToken = QString::fromLatin1(m_signer.sign(accessClaims(m_settings, grant.sub, scope, now, expires)));
    } else {
        const QByteArray opaque = randomToken();
        // The stored copy takes the access token's expiry. The incoming grant carries either the
        // code's two minutes or the 0 of a refresh grant, and neither fits here. Its audience
        // stays, as authenticateToken() checks it later.
        Grant access = grant;
        access.expiresAt = expires;
        m_store->saveAccessToken(opaque, access, now);
        accessToken = QString::fromLatin1(opaque);
    }
    const QByteArray idToken = m_signer.sign(idClaims);
    QJsonObject out{
        {QStringLiteral("access_token"), accessToken},
        {QStringLiteral("token_type"), QStringLiteral("Bearer")},
        {QStringLiteral("expires_in"), m_settings.accessTokenLifetimeSec},
        {QStringLiteral("scope"), scope},
    };
    // Looks at the granted scope and not at `scope`, which is empty for an API-bound token;
    // testing that one would lose the ID token in this mode.
    if (hasWord(grant.scope, QStringLiteral("openid")))
        out.insert(QStringLiteral("id_token"), QString::fromLatin1(idToken));
    if (!refreshToken.isEmpty())
        out.insert(QStringLiteral("refresh_token"), QString::fromLatin1(refreshToken));
    return out;
}

void CloudServer::setUpIdentity()
{
    // The authorisation endpoint signs in the configured user at once and
    // sends the browser back with a single-use code. Its query, like the
    // answer it sends back, is form-encoded ("+" is a space).
    m_identity->route(Method::Get, QStringLiteral("/authorize"), [this](const QHttpServerRequest &r) {
        // The query is taken still encoded so that formDecode() splits before it decodes. With
        // "state=a%26b" the value is "a&b"; decoding first would cut it at the "&".
        const auto q = formDecode(r.url().query(QUrl::FullyEncoded).toLatin1());
        const auto param = [&q](const char *name) { return formValue(q, QString::fromLatin1(name)); };
        const QString clientId = param("client_id");
        // Strict mode makes a malformed address invalid where the tolerant default would repair
        // it. A missing redirect_uri gives an empty URL, which is invalid as well.
        const QUrl redirect(param("redirect_uri"), QUrl::StrictMode);
        // This check and the client check answer with a plain 400. Until both pass there is no
        // accepted address to send the browser to; later refusals go back through the redirect.
        if (!isLoopbackRedirect(redirect))
            return HttpReply::error(400, QStringLiteral("redirect_uri must be an http loopback address without a fragment"));
        // With no client id configured, any non-empty one is accepted.
        if (clientId.isEmpty() || (!m_settings.clientId.isEmpty() && clientId != m_settings.clientId))
            return HttpReply::error(400, QStringLiteral("unknown client"));

        const QString state = param("state");
        // Adds the items to whatever query the redirect address already has, with state last:
        // ".../cb?x=1" becomes ".../cb?x=1&code=...&state=...". The text is already encoded, so it
        // is set in strict mode to keep it as it is.
        auto answer = [&](QList<QPair<QString, QString>> items) {
            if (!state.isEmpty())
                items.append({QStringLiteral("state"), state});
            QUrl to = redirect;
            const QByteArray existing = to.query(QUrl::FullyEncoded).toLatin1();
            to.setQuery(QString::fromLatin1((existing.isEmpty() ? QByteArray() : existing + '&') + formEncode(items)),
                        QUrl::StrictMode);
            return HttpReply::redirect(to);
        };
        auto refuse = [&](const QString &err, const QString &why) {
            return answer({{QStringLiteral("error"), err}, {QStringLiteral("error_description"), why}});
        };
        if (param("response_type") != QLatin1String("code"))
            return refuse(QStringLiteral("unsupported_response_type"), QStringLiteral("only code is supported"));
        const QString challenge = param("code_challenge");
        // An S256 challenge is a 32-byte hash in unpadded base64url, so 256 bits at 6 per
        // character come to 43 characters. Anything shorter cannot be one.
        if (challenge.size() < 43 || param("code_challenge_method") != QLatin1String("S256"))
            return refuse(QStringLiteral("invalid_request"), QStringLiteral("PKCE with S256 is required"));
        if (state.isEmpty())
            return refuse(QStringLiteral("invalid_request"), QStringLiteral("state is required"));
        const QString audience = param("audience");
        // The API can be named by `audience` or by `resource`. Either may be missing, but one that
        // is present must equal the configured audience, so the grant below needs no further
        // check.
        if (!audience.isEmpty() && audience != m_settings.audience)
            return refuse(QStringLiteral("access_denied"), QStringLiteral("unknown audience"));
        const QString resource = param("resource");
        if (!resource.isEmpty() && resource != m_settings.audience)
            return refuse(QStringLiteral("invalid_target"), QStringLiteral("unknown resource"));

        if (m_nextSignInError) {
            // The exchange empties the member, so one sign-in is refused and the next goes
            // through. It stands after the checks on the request, so a malformed request does not
            // use the refusal up. The pair is copied out before the temporary goes.
            const auto [error, description] = *std::exchange(m_nextSignInError, std::nullopt);
            return refuse(error, description);
        }

        // As OpenID Connect asks: offline access (a refresh token) only when
        // the user is asked for consent.
        QStringList scopes = param("scope").split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!hasWord(param("prompt"), QStringLiteral("consent")))
            scopes.removeAll(QStringLiteral("offline_access"));
        scopes.removeDuplicates();

        Grant g;
        g.clientId = clientId;
        // Kept in fully encoded form, the form in which the token route compares it.
        g.redirectUri = redirect.toString(QUrl::FullyEncoded);
        g.codeChallenge = challenge;
        g.sub = m_settings.user.sub;
        g.email = m_settings.user.email;
        g.name = m_settings.user.name;
        // Bound to the API only when the request names it.
        if (!audience.isEmpty() || !resource.isEmpty())
            g.audience = m_settings.audience;
        g.scope = scopes.join(QLatin1Char(' '));
        // The code lives two minutes, and the token route refuses it only once this time has
        // passed: issued at 1000, it still works at 1120 and fails at 1121.
        g.expiresAt = m_clock.now().toSecsSinceEpoch() + 120;
        const QByteArray code = randomToken();
        m_store->saveCode(code, g);
        return answer({{QStringLiteral("code"), QString::fromLatin1(code)}});
    });

    m_identity->route(Method::Post, QStringLiteral("/oauth/token"), [this](const QHttpServerRequest &r) {
        // Reads a form or a JSON body, so both kinds of client can ask for tokens here.
        const QUrlQuery q = formBody(r);
        const QString grantType = q.queryItemValue(QStringLiteral("grant_type"));
        const QString clientId = q.queryItemValue(QStringLiteral("client_id"));
        auto invalid = [](const QString &why) {
            return HttpReply::json(400, QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_grant")},
                                                    {QStringLiteral("error_description"), why}});
        };
        const QString resource = q.queryItemValue(QStringLiteral("resource"));
        // Tested before the code is taken, so a request with a wrong resource does not spend the
        // code.
        if (!resource.isEmpty() && resource != m_settings.audience)
            return HttpReply::json(400, QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_target")},
                                                    {QStringLiteral("error_description"), QStringLiteral("unknown resource")}});
        if (grantType == QLatin1String("authorization_code")) {
            // A code works once. Taking it comes before the client, redirect and verifier checks,
            // so a request that fails one of them has to start again at /authorize.
            const auto grant = m_store->takeCode(q.queryItemValue(QStringLiteral("code")).toLatin1());
            if (!grant || grant->expiresAt < m_clock.now().toSecsSinceEpoch())
                return invalid(QStringLiteral("unknown or expired code"));
            if (grant->clientId != clientId)
                return invalid(QStringLiteral("client mismatch"));
            // Both sides go through the same QUrl encoding, so an address that is only escaped
            // differently still matches.
            if (QUrl(q.queryItemValue(QStringLiteral("redirect_uri"))).toString(QUrl::FullyEncoded) != grant->redirectUri)
                return invalid(QStringLiteral("redirect_uri mismatch"));
            const QByteArray verifier = q.queryItemValue(QStringLiteral("code_verifier")).toLatin1();
            // The PKCE proof: the client now shows the verifier whose SHA-256 it sent as the
            // challenge. Hashing it the same way must give the stored text, which ties the code to
            // the client that asked for it.
            const QByteArray computed = base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));
            if (verifier.size() < 43 || !secretsEqual(computed, grant->codeChallenge.toLatin1()))
                return invalid(QStringLiteral("code_verifier does not match"));
            Grant granted = *grant;
            // Naming the resource here binds the tokens to the API even if /authorize was not told
            // about it. Without either, the audience stays empty.
            if (!resource.isEmpty())
                granted.audience = m_settings.audience;
            QByteArray refresh;
            if (hasWord(granted.scope, QStringLiteral("offline_access"))) {
                refresh = randomToken();
                Grant stored = granted;
                // Replaces the code's two-minute expiry, which would mean nothing for a refresh
                // token. The refresh branch below does not look at this field.
                stored.expiresAt = 0;
                m_store->saveRefreshToken(refresh, stored);
            }
            return HttpReply::json(200, issueTokens(granted, refresh));
        }
        if (grantType == QLatin1String("refresh_token")) {
            const QByteArray refresh = q.queryItemValue(QStringLiteral("refresh_token")).toLatin1();
            const auto grant = m_store->refreshGrant(refresh);
            // The same refusal list serves access and refresh tokens, so the refuse-token control
            // can end a session at either point.
            if (!grant || m_faults.isRefused(refresh))
                return invalid(QStringLiteral("unknown refresh token"));
            if (grant->clientId != clientId)
                return invalid(QStringLiteral("client mismatch"));
            // A copy: a resource named in this request binds the tokens of this answer, while the
            // stored refresh grant stays as it was first issued.
            Grant granted = *grant;
            if (!resource.isEmpty())
                granted.audience = m_settings.audience;
            // No new refresh token is handed out; the client goes on using the one it sent.
            return HttpReply::json(200, issueTokens(granted, {}));
        }
        return HttpReply::json(400, QJsonObject{{QStringLiteral("error"), QStringLiteral("unsupported_grant_type")}});
    });

    // The signed-in user's profile, as far as the token's scope allows. Only
    // the opaque tokens issued for it reach it: a JWT is bound to the API
    // and refused as RFC 6750 says.
    m_identity->route(Method::Get, QStringLiteral("/userinfo"), [this](const QHttpServerRequest &r) {
        const QByteArray token = bearerToken(r);
        // The refusal list is asked first because opaqueGrant() does not know it. A missing,
        // refused, signed or unknown token ends in the same 401.
        const auto grant = token.isEmpty() || m_faults.isRefused(token) ? std::nullopt : opaqueGrant(token);
        if (!grant) {
            HttpReply refused =
                HttpReply::json(401, QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_token")}});
            refused.headers.append(
                {QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral(R"(Bearer error="invalid_token")")});
            return refused;
        }
        const CloudUser user = profileOf(*grant);
        QJsonObject out{{QStringLiteral("sub"), user.sub}};
        if (hasWord(grant->scope, QStringLiteral("email")) && !user.email.isEmpty())
            out.insert(QStringLiteral("email"), user.email);
        if (hasWord(grant->scope, QStringLiteral("profile")) && !user.name.isEmpty())
            out.insert(QStringLiteral("name"), user.name);
        return HttpReply::json(200, out);
    });
}

void CloudServer::setUpApi()
{
    // Makes the handler for one kind of write from a pointer to the store's method. Null stands
    // for removal, because remove() takes no row data and so does not fit the pointer type.
    auto upload = [this](WriteStatus (CloudStore::*write)(const QString &, const QString &, const QString &,
                                                          QJsonObject)) {
        return [this, write](const QHttpServerRequest &r) {
            const auto claims = authenticate(r);
            if (!claims)
                return HttpReply::error(401, QStringLiteral("invalid token"));
            const auto doc = QJsonDocument::fromJson(r.body());
            // object() on anything but an object gives an empty one, so the lookups below are
            // harmless on a bad body and the single test after them can judge it all. That test
            // holds for DELETE as well: it too must send data with a string id, and a numeric id
            // gets 400.
            const QJsonObject body = doc.object();
            const QJsonValue data = body.value(QLatin1String("data"));
            const QJsonValue id = data.toObject().value(QLatin1String("id"));
            if (!doc.isObject() || !body.value(QLatin1String("table")).isString() || !data.isObject() || !id.isString())
                return HttpReply::error(400, QStringLiteral("expected {\"table\", \"data\": {\"id\", ...}}"));
            // The user comes from the token and never from the body, so the store can compare it
            // with the row's owner and answer Forbidden.
            const QString user = claims->value(QLatin1String("sub")).toString();
            const QString table = body.value(QLatin1String("table")).toString();
            if (!write)
                return writeStatusReply(m_store->remove(user, table, id.toString()));
            return writeStatusReply((m_store.get()->*write)(user, table, id.toString(), data.toObject()));
        };
    };
    const QString uploadPath = QStringLiteral("/api/upload_data/");
    m_api->route(Method::Put, uploadPath, upload(&CloudStore::put));
    m_api->route(Method::Patch, uploadPath, upload(&CloudStore::patch));
    m_api->route(Method::Delete, uploadPath, upload(nullptr));

    m_api->route(Method::Post, QStringLiteral("/api/provision-account/"), [this](const QHttpServerRequest &r) {
        const auto claims = authenticate(r);
        if (!claims)
            return HttpReply::error(401, QStringLiteral("invalid token"));
        // Lets a client meet a backend that is not set up. It comes after the token check, so an
        // invalid token still gets 401.
        if (!m_settings.templateAccountConfigured)
            return HttpReply::error(500, QStringLiteral("Template account not configured"));
        const QJsonObject body = QJsonDocument::fromJson(r.body()).object();
        const QString sub = claims->value(QLatin1String("sub")).toString();
        // A field present in the body wins even when it is empty. The access tokens issued here
        // hold no email or name, so for them a missing field ends up empty.
        const QString email = body.contains(QLatin1String("email")) ? body.value(QLatin1String("email")).toString()
                                                                     : claims->value(QLatin1String("email")).toString();
        const QString name = body.contains(QLatin1String("displayName"))
                                 ? body.value(QLatin1String("displayName")).toString()
                                 : claims->value(QLatin1String("name")).toString();
        m_store->provisionAccount(sub, email, name, m_clock.now().toSecsSinceEpoch());
        return HttpReply::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("provisioned")}});
    });

    m_api->route(Method::Post, QStringLiteral("/api/delete-account/"), [this](const QHttpServerRequest &r) {
        const auto claims = authenticate(r);
        if (!claims)
            return HttpReply::error(401, QStringLiteral("invalid token"));
        // The time passed here is what authenticateToken() later compares with a token's iat, so
        // the signed token that made this request stops working as well.
        m_store->deleteAccount(claims->value(QLatin1String("sub")).toString(), m_clock.now().toSecsSinceEpoch());
        return HttpReply::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("deleted")}});
    });

    // One handler for two paths. It reads the settings per request, so versions changed by the
    // app-version control show up without a restart, and an empty minimum is left out altogether.
    auto appVersion = [this](const QHttpServerRequest &) {
        QJsonObject out{{QStringLiteral("latest_app_version"), m_settings.latestAppVersion},
                        {QStringLiteral("api_version"), m_settings.apiVersion}};
        if (!m_settings.minAppVersion.isEmpty())
            out.insert(QStringLiteral("min_app_version"), m_settings.minAppVersion);
        return HttpReply::json(200, out);
    };
    m_api->route(Method::Get, QString::fromLatin1(kAppVersionPath), appVersion);
    m_api->route(Method::Get, QStringLiteral("/api/app-version"), appVersion);
}

void CloudServer::setUpCrashSink()
{
    // The prefix "/" takes a POST to any path on this port, and the path is stored with the
    // report, so nothing about where it was sent is lost.
    m_crash->prefixRoute(Method::Post, QStringLiteral("/"), [this](const QHttpServerRequest &r) {
        const qint64 id = m_store->addCrashReport(r.url().path(), QString::fromLatin1(r.value("Content-Type")), r.body());
        // Sent as text, which keeps every digit of a 64-bit id for readers that hold JSON numbers
        // as doubles.
        return HttpReply::json(200, QJsonObject{{QStringLiteral("id"), QString::number(id)}});
    }, kMaxCrashReportBytes);
}

// The assistant double: the editor's WebSocket and the DELETE routes that
// clear conversations (cloud/assistant_service.*).
void CloudServer::setUpAssistant()
{
    // m_assistant is the HTTP service with the port, and m_assistantDouble the behaviour installed
    // on it. The double must exist before start() loads a script into it.
    m_assistantDouble = std::make_unique<AssistantService>(
        [this](const QByteArray &token) { return authenticateToken(token); });
    m_assistantDouble->install(*m_assistant);
}

// Valid only once start() has got as far as setUpAssistant(). The reference points into the
// double, so it lasts no longer than the double does.
const QStringList &CloudServer::clearedAssistantSessions() const { return m_assistantDouble->clearedSessions(); }

// Failures of the upload service, the object storage, upload jobs and
// processing (documented in cloud/README.md).
void CloudServer::setUpTransferControl(const ControlAdder &control, const HttpReply &ok)
{
    control(QStringLiteral("presign"), [this, ok](const QJsonObject &o) {
        TransferFaults &f = m_upload->transferFaults();
        // Fields that are absent leave their fault as it was. {"status": 503, "count": 2} sets
        // {503, 2} under "*", the key used when no operation is named.
        if (o.contains(QLatin1String("status")))
            f.presign[o.value(QLatin1String("operation")).toString(QStringLiteral("*"))] = {
                o.value(QLatin1String("status")).toInt(), o.value(QLatin1String("count")).toInt(1)};
        // A status of 0 stands for batch support being on. Turning it off stores the status to
        // answer with, 400 unless batchStatus says otherwise.
        if (o.contains(QLatin1String("batchSupported")))
            f.batchPresignStatus = o.value(QLatin1String("batchSupported")).toBool()
                                       ? 0
                                       : o.value(QLatin1String("batchStatus")).toInt(400);
        if (o.contains(QLatin1String("partSizeBytes")))
            f.partSizeBytes = o.value(QLatin1String("partSizeBytes")).toInteger();
        return ok;
    });
    control(QStringLiteral("part-put"), [this, ok](const QJsonObject &o) {
        // Unlike presign above, this replaces the whole entry: a request without a status sets it
        // to 0.
        m_upload->transferFaults().partPut = {o.value(QLatin1String("status")).toInt(),
                                              o.value(QLatin1String("count")).toInt(1)};
        return ok;
    });
    control(QStringLiteral("object-get"), [this, ok](const QJsonObject &o) {
        TransferFaults &f = m_upload->transferFaults();
        // Each field falls back to its present value, so a request changes what it names and
        // earlier settings add up until a reset.
        f.omitContentLength = o.value(QLatin1String("omitContentLength")).toBool(f.omitContentLength);
        f.truncateAfter = o.value(QLatin1String("truncateAfter")).toInteger(f.truncateAfter);
        f.stallAfter = o.value(QLatin1String("stallAfter")).toInteger(f.stallAfter);
        f.rangeStatus = o.value(QLatin1String("rangeStatus")).toInt(f.rangeStatus);
        f.weakEtag = o.value(QLatin1String("weakEtag")).toBool(f.weakEtag);
        return ok;
    });
    control(QStringLiteral("job"), [this, ok](const QJsonObject &o) {
        if (!m_upload->setJobOverride(o.value(QLatin1String("id")).toString(), o))
            return HttpReply::error(404, QStringLiteral("no such job"));
        return ok;
    });
    control(QStringLiteral("processing-failure"), [this, ok](const QJsonObject &o) {
        // A missing status or message reads as 0 or empty, the same values that reset writes, so
        // an empty body turns the failure off.
        m_settings.processingFailureStatus = o.value(QLatin1String("status")).toInt();
        m_settings.processingFailureMessage = o.value(QLatin1String("message")).toString();
        return ok;
    });
}

void CloudServer::setUpControl()
{
    // Registers each control as a POST under /_control/ on the API service. The handler is copied
    // into the route because it runs long after this function has returned.
    const ControlAdder control = [this](const QString &name, std::function<HttpReply(const QJsonObject &)> fn) {
        m_api->route(Method::Post, QStringLiteral("/_control/") + name, [fn](const QHttpServerRequest &r) {
            const auto doc = QJsonDocument::fromJson(r.body());
            // An empty body counts as an empty object, so a control without arguments, such as
            // reset, can be posted bare. A body that is present but is not a JSON object gets 400.
            if (!r.body().isEmpty() && !doc.isObject())
                return HttpReply::error(400, QStringLiteral("expected a JSON object"));
            return fn(doc.object());
        });
    };
    // Captured by value in the handlers below, since this local is gone by the time they run.
    const HttpReply ok = HttpReply::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
    control(QStringLiteral("fail"), [this, ok](const QJsonObject &o) {
        // With no service given the failure is set for "*", and with no count it happens once.
        m_faults.failNext(o.value(QLatin1String("service")).toString(QStringLiteral("*")),
                          o.value(QLatin1String("status")).toInt(), o.value(QLatin1String("count")).toInt(1),
                          o.value(QLatin1String("path")).toString());
        return ok;
    });
    control(QStringLiteral("refuse-token"), [this, ok](const QJsonObject &o) {
        m_faults.refuseToken(o.value(QLatin1String("token")).toString().toLatin1());
        return ok;
    });
    control(QStringLiteral("stream"), [this, ok](const QJsonObject &o) {
        const QString action = o.value(QLatin1String("action")).toString();
        if (action == QLatin1String("pause"))
            m_faults.setStreamPaused(true);
        else if (action == QLatin1String("resume"))
            m_faults.setStreamPaused(false);
        else if (action == QLatin1String("drop"))
            m_faults.dropStreams();
        else
            return HttpReply::error(400, QStringLiteral("action is pause, resume or drop"));
        return ok;
    });
    control(QStringLiteral("delay-row"), [this, ok](const QJsonObject &o) {
        m_faults.delayRow(o.value(QLatin1String("table")).toString(), o.value(QLatin1String("id")).toString(),
                          o.value(QLatin1String("ms")).toInt());
        return ok;
    });
    control(QStringLiteral("user"), [this, ok](const QJsonObject &o) {
        const QString sub = o.value(QLatin1String("sub")).toString();
        if (sub.isEmpty())
            return HttpReply::error(400, QStringLiteral("sub is required"));
        // Replaces the user as a whole, so an email or name left out becomes empty instead of
        // keeping its old value. Tokens already issued to another sub keep the profile in their
        // grant.
        m_settings.user = {sub, o.value(QLatin1String("email")).toString(), o.value(QLatin1String("name")).toString()};
        return ok;
    });
    control(QStringLiteral("refuse-sign-in"), [this, ok](const QJsonObject &o) {
        const QString error = o.value(QLatin1String("error")).toString();
        if (error.isEmpty())
            return HttpReply::error(400, QStringLiteral("error is required"));
        refuseNextSignIn(error, o.value(QLatin1String("error_description")).toString());
        return ok;
    });
    control(QStringLiteral("app-version"), [this, ok](const QJsonObject &o) {
        // The present value is the default, so a field that is missing or has the wrong type
        // changes nothing.
        m_settings.latestAppVersion = o.value(QLatin1String("latest_app_version")).toString(m_settings.latestAppVersion);
        m_settings.apiVersion = o.value(QLatin1String("api_version")).toDouble(m_settings.apiVersion);
        m_settings.minAppVersion = o.value(QLatin1String("min_app_version")).toString(m_settings.minAppVersion);
        return ok;
    });
    // A change made by the server itself, as another service would.
    control(QStringLiteral("server-write"), [this](const QJsonObject &o) {
        const QString user = o.value(QLatin1String("user")).toString();
        const QString table = o.value(QLatin1String("table")).toString();
        const QString id = o.value(QLatin1String("id")).toString();
        const QString op = o.value(QLatin1String("op")).toString(QStringLiteral("PUT"));
        QJsonObject data = o.value(QLatin1String("data")).toObject();
        // Removal returns before owner_id is set, as it takes no data. Of the rest only the exact
        // word "PATCH" patches; any other op is a full put.
        if (op == QLatin1String("DELETE"))
            return writeStatusReply(m_store->remove(user, table, id));
        // Overwrites an owner_id in the given data, so the row belongs to the named user.
        data.insert(QStringLiteral("owner_id"), user);
        return writeStatusReply(op == QLatin1String("PATCH") ? m_store->patch(user, table, id, data)
                                                             : m_store->put(user, table, id, data));
    });
    // A raw line in the user's stream, whatever it holds.
    control(QStringLiteral("stream-row"), [this, ok](const QJsonObject &o) {
        const QString user = o.value(QLatin1String("user")).toString();
        // Only the user is required, as it decides whose stream gets the line. The other fields go
        // through as they are, even when empty.
        if (user.isEmpty())
            return HttpReply::error(400, QStringLiteral("user is required"));
        m_store->injectChange(user, o.value(QLatin1String("op")).toString(QStringLiteral("PUT")),
                              o.value(QLatin1String("table")).toString(), o.value(QLatin1String("id")).toString(),
                              o.value(QLatin1String("data")).toObject());
        return ok;
    });
    ProcessingPipeline::installControl(*m_api, m_settings);
    control(QStringLiteral("reset"), [this, ok](const QJsonObject &) {
        // Clears the injected failures only. The user and the versions set through the controls
        // stay, and so do the stored rows.
        m_faults.clear();
        m_upload->transferFaults().clear();
        m_settings.processingFailureStatus = 0;
        m_settings.processingFailureMessage.clear();
        return ok;
    });
    // The adder and the answer are passed by reference and used only during this call; the routes
    // it adds keep their own copies.
    setUpTransferControl(control, ok);
}

} // namespace corvane::cloud

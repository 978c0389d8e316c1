/*
 * Fills a CloudSettings from a config file, the environment and the argument list, and holds the
 * help text. Each source is reduced to pairs of a dashed option name and a text value, and one
 * function checks and stores them, so a setting obeys the same limits wherever it comes from. The
 * sources are applied weakest first and a later one simply overwrites the field. The first bad
 * name or value ends the parse, and the fields set before it keep their new values.
 */
#include "cloud/cloud_settings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QUrl>

namespace corvane::cloud {

namespace {

// Ties an option name to the CloudPorts member it sets, so that one loop can check and store the
// port of every service in the table below.
struct PortOption {
    const char *name;
    int CloudPorts::*field;
};

const PortOption kPortOptions[] = {
    {"identity-port", &CloudPorts::identity}, {"api-port", &CloudPorts::api},
    {"sync-port", &CloudPorts::sync},         {"upload-port", &CloudPorts::upload},
    {"assistant-port", &CloudPorts::assistant}, {"crash-port", &CloudPorts::crash},
    {"speech-port", &CloudPorts::speech},
};

// One named value from any source: the option name without dashes.
bool apply(CloudSettings &s, const QString &name, const QString &value, QString *error)
{
    // Returns false so that a check can end with `return fail(...)`. Both texts go into one arg()
    // call, so a "%1" typed inside an option name is not taken for a placeholder.
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(name, why);
        return false;
    };
    for (const auto &p : kPortOptions) {
        if (name == QLatin1String(p.name)) {
            bool ok = false;
            // toInt gives 0 for text that is not a number, and 0 is a valid port here, so only ok
            // tells "abc" from "0".
            const int port = value.toInt(&ok);
            if (!ok || port < 0 || port > 65535)
                return fail(QStringLiteral("not a port number"));
            s.ports.*p.field = port;
            return true;
        }
    }
    if (name == QLatin1String("data"))
        s.dataDir = value;
    else if (name == QLatin1String("signing-key")) {
        // An empty value fails this test too, so a blank setting ends the parse instead of wiping
        // the default key.
        if (value.size() < 16)
            return fail(QStringLiteral("the signing key must have at least 16 characters"));
        s.signingKey = value;
    } else if (name == QLatin1String("issuer"))
        s.issuer = value;
    else if (name == QLatin1String("audience"))
        s.audience = value;
    else if (name == QLatin1String("client-id"))
        s.clientId = value;
    else if (name == QLatin1String("user-id")) {
        // CloudStore answers BadRequest to any write for an empty user id, so a blank one is
        // stopped here. The e-mail and name may be blank.
        if (value.isEmpty())
            return fail(QStringLiteral("must not be empty"));
        s.user.sub = value;
    } else if (name == QLatin1String("user-email"))
        s.user.email = value;
    else if (name == QLatin1String("user-name"))
        s.user.name = value;
    else if (name == QLatin1String("token-lifetime")) {
        bool ok = false;
        const int sec = value.toInt(&ok);
        // Unlike the timeouts below, 0 has no special meaning here and is refused.
        if (!ok || sec <= 0)
            return fail(QStringLiteral("not a positive number of seconds"));
        s.accessTokenLifetimeSec = sec;
    } else if (name == QLatin1String("access-tokens")) {
        if (value == QLatin1String("api-bound"))
            s.accessTokens = AccessTokens::ApiBound;
        else if (value == QLatin1String("opaque"))
            s.accessTokens = AccessTokens::Opaque;
        else
            return fail(QStringLiteral("api-bound or opaque"));
    } else if (name == QLatin1String("storage-url")) {
        const QUrl url(value);
        // Empty is allowed and selects the built-in store again, for example over a URL from the
        // config file. "localhost:9000" is refused, because a full URL with an http or https
        // scheme and a host is needed.
        if (!value.isEmpty() && (!url.isValid() || url.host().isEmpty() ||
                                 (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))))
            return fail(QStringLiteral("not an http(s) URL"));
        s.storageUrl = value;
    } else if (name == QLatin1String("storage-bucket")) {
        // The bucket is one path segment in <storageUrl>/<bucket>/<key>, so a slash would shift
        // the key.
        if (value.isEmpty() || value.contains(QLatin1Char('/')))
            return fail(QStringLiteral("not a bucket name"));
        s.storageBucket = value;
    } else if (name == QLatin1String("storage-region"))
        s.storageRegion = value;
    else if (name == QLatin1String("storage-access-key"))
        s.storageAccessKey = value;
    else if (name == QLatin1String("storage-secret-key")) {
        if (value.size() < 16)
            return fail(QStringLiteral("the storage key must have at least 16 characters"));
        s.storageSecretKey = value;
    } else if (name == QLatin1String("idle-timeout") || name == QLatin1String("header-timeout")) {
        bool ok = false;
        const int sec = value.toInt(&ok);
        // The limit of one day also keeps the conversion to milliseconds inside an int: 86400 *
        // 1000 is 86,400,000, well below 2,147,483,647.
        if (!ok || sec < 0 || sec > 24 * 3600)
            return fail(QStringLiteral("not a number of seconds (0: none)"));
        (name == QLatin1String("idle-timeout") ? s.idleTimeoutMs : s.headerTimeoutMs) = sec * 1000;
    } else if (name == QLatin1String("latest-app-version"))
        s.latestAppVersion = value;
    else if (name == QLatin1String("assistant-script"))
        s.assistantScript = value;
    else if (name == QLatin1String("min-app-version"))
        s.minAppVersion = value;
    else if (name == QLatin1String("api-version")) {
        bool ok = false;
        const double v = value.toDouble(&ok);
        if (!ok)
            return fail(QStringLiteral("not a number"));
        s.apiVersion = v;
    } else
        return fail(QStringLiteral("unknown option"));
    return true;
}

// camelCase config-file keys and CORVANE_CLOUD_UPPER_CASE variables map to
// the dashed option names.
QString fromCamel(const QString &key)
{
    // Each capital becomes a dash and its small letter: "signingKey" gives "signing-key". A run of
    // capitals is split letter by letter, so "storageURL" gives "storage-u-r-l", which apply()
    // rejects as unknown. Keys already written with dashes pass through unchanged.
    QString out;
    for (const QChar c : key) {
        if (c.isUpper()) {
            out += QLatin1Char('-');
            out += c.toLower();
        } else
            out += c;
    }
    return out;
}

} // namespace

bool CloudSettings::parse(const QStringList &args, QString *error)
{
    const auto env = QProcessEnvironment::systemEnvironment();
    QString configPath = env.value(QStringLiteral("CORVANE_CLOUD_CONFIG"));
    // The path is needed before the arguments are applied, because the file ranks below them.
    // There is no break, so the last --config wins, and it also beats the environment variable.
    for (int i = 0; i + 1 < args.size(); ++i)
        if (args[i] == QLatin1String("--config"))
            configPath = args[i + 1];

    if (!configPath.isEmpty()) {
        QFile f(configPath);
        if (!f.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("cannot read config file %1").arg(configPath);
            return false;
        }
        const auto doc = QJsonDocument::fromJson(f.readAll());
        // Broken JSON yields a null document, so it ends here together with a file whose top level
        // is an array.
        if (!doc.isObject()) {
            if (error)
                *error = QStringLiteral("config file %1 is not a JSON object").arg(configPath);
            return false;
        }
        const auto obj = doc.object();
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            const auto v = it.value();
            // apply() takes only text, so a port may be written as 18081 or "18081" in the file.
            // Both arrive as "18081".
            const QString text = v.isString() ? v.toString() : v.toVariant().toString();
            if (!apply(*this, fromCamel(it.key()), text, error))
                return false;
        }
    }

    const QString prefix = QStringLiteral("CORVANE_CLOUD_");
    for (const QString &key : env.keys()) {
        // The config path was already used above and is no option of apply(), which would reject
        // it.
        if (!key.startsWith(prefix) || key == QLatin1String("CORVANE_CLOUD_CONFIG"))
            continue;
        // CORVANE_CLOUD_API_PORT becomes "api-port". A variable with this prefix that matches no
        // option makes the parse fail, so a misspelt one does not go unnoticed.
        const QString name = key.mid(prefix.size()).toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
        if (name == QLatin1String("data")) // used by the run script only
            continue;
        if (!apply(*this, name, env.value(key), error))
            return false;
    }

    // The three switches take no value and are matched whole. Everything else must be --name=value
    // or --name value.
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--enable-control")) {
            enableControl = true;
            continue;
        }
        if (a == QLatin1String("--demo-recording")) {
            demoRecording = true;
            continue;
        }
        if (a == QLatin1String("--quiet")) {
            quiet = true;
            continue;
        }
        if (!a.startsWith(QLatin1String("--"))) {
            if (error)
                *error = QStringLiteral("unexpected argument %1").arg(a);
            return false;
        }
        QString name = a.mid(2);
        QString value;
        // Only the first "=" separates, so a value may contain more of them: "--signing-key=ab=cd"
        // gives the value "ab=cd".
        const int eq = name.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
        } else {
            if (i + 1 >= args.size()) {
                if (error)
                    *error = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            // Advancing i consumes the value, so the loop does not take it for an option. It is
            // accepted even when it begins with "--".
            value = args[++i];
        }
        // The file was read before this loop. By now the value has been consumed, so nothing is
        // left to do.
        if (name == QLatin1String("config"))
            continue;
        if (!apply(*this, name, value, error))
            return false;
    }
    return true;
}

QString CloudSettings::usage()
{
    // The defaults are typed into this text and not taken from the fields, so a changed default
    // must be changed here as well. The 60 and 20 seconds stand for idleTimeoutMs = 60000 and
    // headerTimeoutMs = 20000.
    return QStringLiteral(
        "corvane-cloud: local doubles of the cloud services, on loopback.\n"
        "  --data DIR               folder of the data file (default: in memory)\n"
        "  --identity-port N        default 18080 (0: any free port); also --api-port 18081,\n"
        "  --sync-port 18082, --upload-port 18083, --crash-port 18085, --assistant-port 12501\n"
        "  --speech-port N          reserved (default 18087); speech synthesis is served on the api port\n"
        "  --signing-key KEY        token signing key (default: the development key)\n"
        "  --audience URL, --issuer TEXT, --client-id ID, --token-lifetime SECONDS\n"
        "  --user-id ID, --user-email MAIL, --user-name NAME   the user who is signed in\n"
        "  --access-tokens KIND     api-bound (default: JWTs for the API, profile in the ID token)\n"
        "                           or opaque (profile only at /userinfo)\n"
        "  --storage-url URL        an S3-compatible store for uploads (default: built in, on the upload port)\n"
        "  --storage-bucket NAME, --storage-region R, --storage-access-key ID,\n"
        "  --storage-secret-key KEY  its bucket and credentials (the key defaults to the signing key)\n"
        "  --latest-app-version V, --min-app-version V, --api-version N\n"
        "  --assistant-script FILE  play this conversation on the assistant socket (default: rule-based)\n"
        "  --idle-timeout SECONDS   close connections idle that long (default 60; 0: never)\n"
        "  --header-timeout SECONDS close connections whose request head takes longer (default 20)\n"
        "  --enable-control         enable the test-only control route on the API port\n"
        "  --demo-recording         give the signed-in user one processed recording at the first start\n"
        "                           over the data folder\n"
        "  --config FILE            JSON object with the same settings in camelCase\n"
        "Every setting can also come from CORVANE_CLOUD_<NAME> (e.g. CORVANE_CLOUD_SIGNING_KEY).\n");
}

} // namespace corvane::cloud

/*
 * Compares the installed version with the ones a server publishes and answers with a single
 * outcome. check() fetches the answer within a time limit and hands the body to evaluate(), which
 * reads the JSON and ranks versions through compareSemver(). That function parses both strings and
 * looks at the pre-release parts only when the three numbers tie. Failed requests and unusable
 * answers end as the default result, ok.
 */
#include "app/services/version_check/version_check_service.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringList>

#include <cmath>
#include <stdexcept>

namespace corvane {

namespace {

struct ParsedVersion {
    qint64 numbers[3] = {0, 0, 0};
    bool hasPreRelease = false;
    QStringList preRelease;
};

// "v1.4-beta.2+77" becomes the numbers 1, 4, 0 and the pre-release list beta, 2. A missing or
// non-numeric piece counts as 0 and pieces after the third are ignored, so malformed text still
// yields a version.
ParsedVersion parseVersion(const QString &text)
{
    QString s = text.trimmed();
    if (!s.isEmpty() && (s.front() == u'v' || s.front() == u'V'))
        s.remove(0, 1);
    // The build part has to go before the search for a dash, because it may contain one: 1.0.0+a-b
    // would otherwise seem to have the pre-release "b".
    const qsizetype plus = s.indexOf(u'+');
    if (plus >= 0)
        s.truncate(plus);
    ParsedVersion parsed;
    QString main = s;
    const qsizetype dash = s.indexOf(u'-');
    if (dash >= 0) {
        parsed.hasPreRelease = true;
        parsed.preRelease = s.mid(dash + 1).split(u'.');
        main = s.left(dash);
    }
    const QStringList pieces = main.split(u'.');
    for (int i = 0; i < 3 && i < pieces.size(); ++i) {
        bool ok = false;
        const qint64 n = pieces[i].toLongLong(&ok);
        parsed.numbers[i] = ok ? n : 0;
    }
    return parsed;
}

// Goes through the identifiers from left to right. Two numbers compare by value, so 2 is below 10;
// a number is below text; two texts compare case-sensitively. When the shared identifiers tie, the
// shorter list is lower: alpha comes before alpha.1.
int comparePreRelease(const QStringList &a, const QStringList &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        bool aNum = false, bNum = false;
        const qint64 x = a[i].toLongLong(&aNum);
        const qint64 y = b[i].toLongLong(&bNum);
        if (aNum && bNum) {
            if (x != y)
                return x < y ? -1 : 1;
        } else if (aNum != bNum) {
            return aNum ? -1 : 1;
        } else {
            const int c = QString::compare(a[i], b[i], Qt::CaseSensitive);
            if (c != 0)
                return c < 0 ? -1 : 1;
        }
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

// The version set on the application object wins over the built-in one. An empty result would rank
// as 0.0.0.
QString defaultAppVersion()
{
    const QString fromHost = QCoreApplication::applicationVersion();
#ifdef CORVANE_APP_VERSION
    return fromHost.isEmpty() ? QStringLiteral(CORVANE_APP_VERSION) : fromHost;
#else
    return fromHost;
#endif
}

} // namespace

int compareSemver(const QString &a, const QString &b)
{
    const ParsedVersion x = parseVersion(a);
    const ParsedVersion y = parseVersion(b);
    for (int i = 0; i < 3; ++i) {
        if (x.numbers[i] != y.numbers[i])
            return x.numbers[i] < y.numbers[i] ? -1 : 1;
    }
    if (!x.hasPreRelease && !y.hasPreRelease)
        return 0;
    if (!x.hasPreRelease)
        return 1;
    if (!y.hasPreRelease)
        return -1;
    return comparePreRelease(x.preRelease, y.preRelease);
}

VersionCheckService::VersionCheckService(Options options)
    : m_options(std::move(options))
{
    if (!m_options.appVersion)
        m_options.appVersion = []() -> QCoro::Task<QString> { co_return defaultAppVersion(); };
    if (!m_options.timers)
        m_options.timers = &TimerFactory::system();
}

VersionCheckService::~VersionCheckService() = default;

// The order of the checks sets the priority: an API mismatch hides a version that is too low,
// which in turn hides an available update. Version 1.2.0 with minimum 1.3.0 and latest 1.4.0 gives
// appBelowMin.
VersionCheckResult VersionCheckService::evaluate(const QByteArray &body, const QString &appVersion)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw std::runtime_error("app-version answer is not JSON: " + parseError.errorString().toStdString());
    if (!doc.isObject())
        return {};
    const QJsonObject answer = doc.object();
    const QJsonValue latest = answer.value(QStringLiteral("latest_app_version"));
    if (!latest.isString())
        return {};
    const QJsonValue api = answer.value(QStringLiteral("api_version"));
    // The fraction is dropped, so 1.9 still matches version 1. An api_version that is absent or
    // not a number skips this check.
    if (api.isDouble() && std::trunc(api.toDouble()) != supportedApiVersion)
        return {VersionCheckOutcome::apiMismatch, {}};
    const QJsonValue minimum = answer.value(QStringLiteral("min_app_version"));
    if (minimum.isString() && compareSemver(appVersion, minimum.toString()) < 0)
        return {VersionCheckOutcome::appBelowMin, {}};
    if (compareSemver(appVersion, latest.toString()) < 0)
        return {VersionCheckOutcome::updateAvailable, latest.toString()};
    return {};
}

QCoro::Task<VersionCheckResult> VersionCheckService::check()
{
    const QString version = co_await m_options.appVersion();

    if (!m_http)
        m_http = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(m_options.versionUrl);
    request.setRawHeader("User-Agent", QStringLiteral("CorvaneStudio/%1").arg(version).toUtf8());
    QPointer<QNetworkReply> reply = m_http->get(request);

    bool timedOut = false;
    // abort() makes the reply finish, which resumes the wait below. `timedOut` is captured by
    // reference into the coroutine frame, so the timer must be stopped before check() returns.
    auto timer = m_options.timers->singleShot(requestTimeout, [reply, &timedOut] {
        if (reply && reply->isRunning()) {
            timedOut = true;
            reply->abort();
        }
    });
    // A reply that has already finished would not signal again, so it is awaited only while
    // running.
    if (reply->isRunning())
        co_await qCoro(reply.data()).waitForFinished();
    timer->stop();

    // The coroutine may have been resumed from the reply's own finished signal, so the reply is
    // deleted later from the event loop and not on the spot.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply.data(),
                                                                          [](QNetworkReply *r) { r->deleteLater(); });
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Time-outs, network failures and any status but 200 all mean: nothing to report.
    if (timedOut || reply->error() != QNetworkReply::NoError || !status.isValid() || status.toInt() != 200)
        co_return VersionCheckResult{};
    const QByteArray body = reply->readAll();
    try {
        co_return evaluate(body, version);
    } catch (const std::exception &e) {
        if (m_options.reportError)
            m_options.reportError(QString::fromUtf8(e.what()), QStringLiteral("VersionCheckService::evaluate"));
        co_return VersionCheckResult{};
    }
}

} // namespace corvane

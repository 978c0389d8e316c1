/*
 * Builds the addresses of the application's pages and passes addresses to the host's URL launcher.
 * Fixed pages go through open(), which logs a failure and still completes; outside links go
 * through openOutsideLink(), which checks them first and returns an outcome. Both end in launch(),
 * where a launcher set for testing replaces the host channel.
 */
#include "app/views/common/external_links.h"

#include "app/app_config.h"
#include "app/services/app_logger.h"
#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"

#include <QUrlQuery>

namespace corvane {

namespace {

// Built on first use and empty until set; an empty function tests false, which selects the host
// channel.
ExternalLinks::Launcher &launcherOverride()
{
    static ExternalLinks::Launcher launcher;
    return launcher;
}

bool launch(const QUrl &url)
{
    if (const auto &launcher = launcherOverride())
        return launcher(url);
    const QVariant answer = platform::ChannelRegistry::instance().invokeNow(
        platform::channels::urlLauncher, QStringLiteral("launch"),
        QVariantMap{{QStringLiteral("url"), url.toString(QUrl::FullyEncoded)}});
    return answer.toBool();
}

} // namespace

QUrl ExternalLinks::webHost() { return QUrl(QStringLiteral("https://corvane.studio")); }

QUrl ExternalLinks::pageUrl(const QString &path)
{
    // The path must begin with a slash, because QUrl does not accept a relative path after a host.
    QUrl url = webHost();
    url.setPath(path);
    return url;
}

QUrl ExternalLinks::feedbackUrl(const QString &version)
{
    QUrl url = pageUrl(QStringLiteral("/app/feedback"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("app_version"), version);
    url.setQuery(query);
    return url;
}

bool ExternalLinks::isOpenableOutsideLink(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    // A mailto address has no host; its recipient is in the path, so a bare "mailto:" is refused.
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return false;
}

QString ExternalLinks::displayHost(const QUrl &url)
{
    if (!url.isValid())
        return {};
    QString host = url.host();
    if (host.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        host.remove(0, 4);
    return host;
}

QString ExternalLinks::displayHost(const QString &address)
{
    // Strict parsing turns a malformed address into an invalid QUrl, hence an empty host. Outer
    // spaces are trimmed first so that they do not cause this.
    return displayHost(QUrl(address.trimmed(), QUrl::StrictMode));
}

ExternalLinks::OutsideLinkOutcome ExternalLinks::openOutsideLink(const QUrl &url)
{
    if (!isOpenableOutsideLink(url)) {
        AppLogger::warning(QStringLiteral("Refused to open link: ") + url.toString(QUrl::FullyEncoded));
        return OutsideLinkOutcome::refused;
    }
    return launch(url) ? OutsideLinkOutcome::opened : OutsideLinkOutcome::failed;
}

void ExternalLinks::setLauncherForTesting(Launcher launcher) { launcherOverride() = std::move(launcher); }

void ExternalLinks::openInBackground(QCoro::Task<void> (*open)())
{
    // The function pointer is a parameter, not a capture: parameters live in the coroutine frame,
    // while the lambda object is gone after this statement.
    [](QCoro::Task<void> (*open)()) -> QCoro::Task<void> {
        try {
            co_await open();
        } catch (const std::exception &e) {
            AppLogger::error(QStringLiteral("Could not open the page"), QString::fromUtf8(e.what()));
        }
    }(open);
}

QCoro::Task<void> ExternalLinks::open(QUrl url)
{
    // An invalid address is logged like a failed launch but never reaches the launcher.
    if (!url.isValid() || !launch(url))
        AppLogger::error(QStringLiteral("Could not launch URL: ") + url.toString(QUrl::FullyEncoded));
    co_return;
}

QCoro::Task<void> ExternalLinks::openPrivacy() { co_await open(pageUrl(QStringLiteral("/app/privacy"))); }
QCoro::Task<void> ExternalLinks::openTerms() { co_await open(pageUrl(QStringLiteral("/app/terms"))); }
QCoro::Task<void> ExternalLinks::openUserGuide() { co_await open(pageUrl(QStringLiteral("/user-guide"))); }
QCoro::Task<void> ExternalLinks::openDownloadPage() { co_await open(pageUrl(QStringLiteral("/download"))); }
QCoro::Task<void> ExternalLinks::openContact() { co_await open(pageUrl(QStringLiteral("/contact"))); }
QCoro::Task<void> ExternalLinks::openOpenTimeline()
{
    co_await open(QUrl(QStringLiteral("https://opentimeline.io/")));
}

QCoro::Task<void> ExternalLinks::openFeedback()
{
    const QString version = co_await AppVersion::ensure();
    co_await open(feedbackUrl(version));
}

} // namespace corvane

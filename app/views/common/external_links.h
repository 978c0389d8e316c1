#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QUrl>

#include <functional>

namespace corvane {

// The only way the application opens web pages in the user's browser: the
// maker's pages and the OpenTimelineIO project's page. Each operation
// completes once the browser was asked; when it cannot open the page, a line
// "Could not launch URL: <address>" is logged and nothing is shown. Errors of
// the launcher itself, and of reading the application version for the
// feedback form, reach the caller.
class CORVANE_APP_EXPORT ExternalLinks {
public:
    ExternalLinks() = delete;

    static QCoro::Task<void> openPrivacy();
    static QCoro::Task<void> openTerms();
    // The feedback form, with the application's version as its one query
    // parameter "app_version".
    static QCoro::Task<void> openFeedback();
    static QCoro::Task<void> openUserGuide();
    static QCoro::Task<void> openDownloadPage();
    static QCoro::Task<void> openContact();
    static QCoro::Task<void> openOpenTimeline();

    // Runs one of the operations above without waiting; a failure is logged.
    static void openInBackground(QCoro::Task<void> (*open)());

    // The maker's web host.
    static QUrl webHost();
    static QUrl pageUrl(const QString &path);
    // The feedback form's address for a version: its query is exactly
    // "app_version=<version>".
    static QUrl feedbackUrl(const QString &version);

    // Addresses that come from outside the application (a link in an
    // assistant reply, a support article) are opened only through these.
    // Only https addresses with a host and mailto addresses pass; any other
    // scheme (http, file, javascript, a custom handler) is refused.
    static bool isOpenableOutsideLink(const QUrl &url);
    // The host shown beside such a link: the address's host without a leading
    // "www."; empty when the address has no host or does not parse.
    static QString displayHost(const QUrl &url);
    static QString displayHost(const QString &address);
    enum class OutsideLinkOutcome { opened, refused, failed };
    // Opens an outside address in the browser when it passes the check above.
    // A refused address logs "Refused to open link: <address>"; a launcher
    // that cannot open it gives failed (the caller logs in its own words).
    static OutsideLinkOutcome openOutsideLink(const QUrl &url);

    // Asks the browser to open a page; false when it could not. The host's
    // URL launcher by default.
    using Launcher = std::function<bool(const QUrl &)>;
    static void setLauncherForTesting(Launcher launcher);

private:
    static QCoro::Task<void> open(QUrl url);
};

} // namespace corvane

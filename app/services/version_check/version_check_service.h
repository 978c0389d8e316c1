#pragma once

#include "app/app_export.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace corvane {

enum class VersionCheckOutcome { ok, apiMismatch, appBelowMin, updateAvailable };

struct VersionCheckResult {
    VersionCheckOutcome outcome = VersionCheckOutcome::ok;
    QString latestAppVersion; // only with updateAvailable

    bool operator==(const VersionCheckResult &) const = default;
};

// Negative when version a is lower than b, 0 when equal, positive when higher.
// A leading "v" and build metadata after "+" are ignored; the first three
// numbers decide, then the pre-release part after "-" (a version without one
// is the higher).
CORVANE_APP_EXPORT int compareSemver(const QString &a, const QString &b);

// Anything that can run one version check.
class CORVANE_APP_EXPORT VersionChecker {
public:
    virtual ~VersionChecker() = default;
    virtual QCoro::Task<VersionCheckResult> check() = 0;
};

// Asks the app-version endpoint whether this build may still run and whether
// a newer one exists. Every network or server problem counts as nothing to
// report; an answer that cannot be evaluated is also sent to the
// crash-report service.
class CORVANE_APP_EXPORT VersionCheckService final : public VersionChecker {
public:
    static constexpr std::chrono::seconds requestTimeout{10};
    static constexpr int supportedApiVersion = 1;

    struct Options {
        QUrl versionUrl;
        // The installed application's version; its failure propagates.
        std::function<QCoro::Task<QString>()> appVersion;
        // Receives an evaluation failure: the error text and its stack trace.
        std::function<void(const QString &error, const QString &stackTrace)> reportError;
        TimerFactory *timers = nullptr; // the real timers when unset
    };

    explicit VersionCheckService(Options options);
    ~VersionCheckService() override;

    QCoro::Task<VersionCheckResult> check() override;

    // Turns an endpoint answer into an outcome for the installed version.
    // Throws when the body is not JSON.
    static VersionCheckResult evaluate(const QByteArray &body, const QString &appVersion);

private:
    Options m_options;
    std::unique_ptr<QNetworkAccessManager> m_http; // created on first use, then reused
};

} // namespace corvane

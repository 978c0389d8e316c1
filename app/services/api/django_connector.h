#pragma once

#include "app/app_export.h"
#include "app/services/api/api_client.h"
#include "app/services/api/crud_upload_queue.h"

#include <QList>
#include <QPair>
#include <QPointer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace corvane {
class TimerFactory;
}

namespace corvane {

// The sync client's backend connector: credentials for the stream and the
// upload of queued local changes through the REST client.
class UploadConnector {
public:
    virtual ~UploadConnector() = default;
    // Throws "Failed to get valid access token" when there are no usable credentials.
    virtual QCoro::Task<SyncStreamCredentials> fetchCredentials() = 0;
    // Uploads the next queued transaction. Throwing leaves it queued.
    virtual QCoro::Task<void> uploadData(CrudUploadQueue &queue) = 0;
    virtual int consecutiveFailures() const = 0;
};

struct UploadConnectorEnvironment {
    QUrl syncUrl;                     // the sync service of the active environment
    std::function<QString()> userId;  // the stored id of the signed-in user
    TimerFactory *timers = nullptr;   // default: the real timers
    ApiReporting *reporting = nullptr; // default: the console
    // The object that owns the timers and reporting above. An upload still
    // running after it is gone reports nothing and waits for nothing.
    QPointer<QObject> owner{};
    bool hasOwner = false;
};

// A new connector (its failure counter at 0) for one open sync stream.
CORVANE_APP_EXPORT std::unique_ptr<UploadConnector> createDjangoConnector(
    std::shared_ptr<ApiClient> apiClient, std::shared_ptr<auth::VeskAuthClient> auth,
    UploadConnectorEnvironment environment);

// One dropped operation and why.
using DroppedOperation = QPair<QString, CrudOperation>;

// Uploads the operations of one transaction in order. Operations the server
// rejects for good (4xx other than 401, 408, 429) are dropped, logged and
// reported, and returned; any other failure is thrown at once.
QCoro::Task<QList<DroppedOperation>> uploadCrudOps(ApiClient &apiClient,
                                                                       QList<CrudOperation> operations,
                                                                       ApiReporting &reporting);

// Groups upload failures: "dns_failure", "socket_error", "client_error",
// "timeout", or the error's text cut to 80 characters.
CORVANE_APP_EXPORT QString errorFingerprint(const std::exception &error);

// Pause after the n-th consecutive failed upload: 0 s for the first, then
// 2^(n-1) s up to 60 s.
std::chrono::milliseconds uploadPause(int failures);

} // namespace corvane

#pragma once

#include "platform/crash/crash_event.h"
#include "platform/platform_export.h"

#include <QCoroTask>
#include <QUrl>

#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

namespace corvane::platform {

// Delivers one event. A failure is thrown (CrashTransportError or anything the
// network layer throws); the client then keeps the event for a later flush.
class CrashTransport {
public:
    virtual ~CrashTransport() = default;
    virtual QCoro::Task<void> send(CrashEvent event) = 0;
};

class CrashTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The parts of a project address "<scheme>://<public key>@<host>[:<port>]/<project id>":
// the key is 32 hexadecimal characters, the project id decimal.
struct CrashProjectAddress {
    QString publicKey;
    QString projectId;
    // Where events are posted: "<scheme>://<host>[:<port>]/api/<project id>/events".
    QUrl eventsUrl;
};

// Nothing when the address is malformed.
CORVANE_PLATFORM_EXPORT std::optional<CrashProjectAddress> parseCrashProjectAddress(const QString &address);

// Posts each event as one JSON object (CrashEvent::toJson) with the header
// "X-Crash-Key" carrying the project's public key. Any status outside 2xx is
// a failure.
class CORVANE_PLATFORM_EXPORT HttpCrashTransport final : public CrashTransport {
public:
    explicit HttpCrashTransport(CrashProjectAddress address);
    ~HttpCrashTransport() override;

    QCoro::Task<void> send(CrashEvent event) override;

private:
    CrashProjectAddress m_address;
    std::unique_ptr<QNetworkAccessManager> m_network; // made by the first send
};

} // namespace corvane::platform

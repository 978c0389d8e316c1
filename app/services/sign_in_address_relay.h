#pragma once

#include "app/app_export.h"

#include <QObject>
#include <QUrl>

namespace corvane {

namespace platform {
class ChannelRegistry;
}

// Where no web browser can be opened for sign-in, the host's login service
// hands the application the sign-in address instead and keeps waiting for
// the answer. The relay listens on the login events channel, logs the
// address (so the user, or the run command, can open it elsewhere) and tells
// the sign-in page.
class CORVANE_APP_EXPORT SignInAddressRelay : public QObject {
    Q_OBJECT
public:
    explicit SignInAddressRelay(platform::ChannelRegistry &registry, QObject *parent = nullptr);
    ~SignInAddressRelay() override;

    // The relay on the process-wide registry, created on first use.
    static SignInAddressRelay &instance();

    // The line logged for an address; the run command looks for its prefix.
    static QString logLine(const QUrl &address);

signals:
    void browserUnavailable(const QUrl &address);

private:
    platform::ChannelRegistry &m_registry;
};

} // namespace corvane

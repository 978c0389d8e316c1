#pragma once

#include "app/app_export.h"
#include "app/state/sync_session.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace corvane {

class Clock;

// Reopens the sync stream on request, at most once per 30 s, and only while
// the session is connected.
class CORVANE_APP_EXPORT SyncStreamRefresher {
public:
    static constexpr qint64 minimumSpacingMs = 30'000;

    SyncStreamRefresher(std::function<QCoro::Task<void>()> openSyncStream, Clock &clock);

    void enable() { m_enabled = true; }
    void disable() { m_enabled = false; }
    bool isEnabled() const { return m_enabled; }

    bool shouldRefresh(bool hasDatabase, bool isLoggedIn, PowerSyncStatus status) const;
    // Reopens the stream when shouldRefresh() holds. A failed reopen is
    // logged and swallowed. Answers whether a reopen was started.
    QCoro::Task<bool> refresh(bool hasDatabase, bool isLoggedIn, QString reason, PowerSyncStatus status);

private:
    std::function<QCoro::Task<void>()> m_openSyncStream;
    Clock &m_clock;
    bool m_enabled = false;
    std::optional<qint64> m_lastRestartMs;
};

} // namespace corvane

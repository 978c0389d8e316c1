#pragma once

#include "app/app_export.h"
#include "app/services/version_check/version_check_service.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace corvane {

enum class VersionCheckStatus { initial, loading, ok, noUpdateNeeded, hardBlock, softUpdate };
enum class VersionBlockReason { apiMismatch, appBelowMin };

struct CORVANE_APP_EXPORT VersionCheckState {
    VersionCheckStatus status = VersionCheckStatus::initial;
    std::optional<VersionBlockReason> reason; // only with hardBlock
    std::optional<QString> latestVersion;     // only with softUpdate

    bool hasUpdateUi() const
    {
        return status == VersionCheckStatus::hardBlock || status == VersionCheckStatus::softUpdate;
    }
    bool operator==(const VersionCheckState &) const = default;
};

// Schedules version checks (at start, every 30 minutes, whenever the
// application becomes active again, and on request) and turns their
// outcomes into the state the version dialogs follow.
class CORVANE_APP_EXPORT VersionCheckCubit : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds checkInterval{1800};

    VersionCheckCubit(VersionChecker &service, TimerFactory &timers, QObject *parent = nullptr);
    ~VersionCheckCubit() override;

    const VersionCheckState &state() const { return m_state; }
    bool isClosed() const { return m_closed; }

    // Follows the application's activation, checks at once and then every
    // checkInterval.
    void startPeriodicCheck();
    // Checks when the application has become active again; other states
    // are ignored.
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    // One check with state updates; `userInitiated` is set when the user
    // asked ("Check for Updates…").
    QCoro::Task<void> check(bool userInitiated = false);
    // Stops following the application and the timer; no state is emitted
    // afterwards.
    void close();

signals:
    void stateChanged(const corvane::VersionCheckState &state);

private:
    void emitState(const VersionCheckState &state);
    void checkInBackground();

    VersionChecker &m_service;
    TimerFactory &m_timers;
    VersionCheckState m_state;
    std::unique_ptr<Timer> m_timer;
    QMetaObject::Connection m_lifecycle;
    bool m_seenActive = false;
    bool m_closed = false;
};

} // namespace corvane

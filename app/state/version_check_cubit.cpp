/*
 * Runs version checks and publishes their progress and outcome as state. The start, the timer and
 * reactivation all go through checkInBackground, which launches check() without waiting for it;
 * callers can also await check() themselves. Every state passes through emitState, which drops
 * repeats and anything that arrives after close().
 */
#include "app/state/version_check_cubit.h"
#include "corvane/live_guard.h"

#include <QGuiApplication>
#include <QPointer>

namespace corvane {

VersionCheckCubit::VersionCheckCubit(VersionChecker &service, TimerFactory &timers, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_timers(timers)
{
}

VersionCheckCubit::~VersionCheckCubit() { close(); }

void VersionCheckCubit::emitState(const VersionCheckState &state)
{
    // Because equal states are dropped, a check started while another is loading does not signal
    // loading twice.
    if (m_closed || state == m_state)
        return;
    m_state = state;
    emit stateChanged(m_state);
}

void VersionCheckCubit::startPeriodicCheck()
{
    if (m_closed)
        return;
    // The cast fails under a plain QCoreApplication; checks then run from the timer alone, without
    // following activation.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // If the application is already active, the next activation counts as a return; otherwise
        // it is the launch completing.
        m_seenActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
        m_lifecycle = connect(app, &QGuiApplication::applicationStateChanged, this,
                              &VersionCheckCubit::didChangeAppLifecycleState);
    }
    checkInBackground();
    m_timer = m_timers.periodic(checkInterval, [this] { checkInBackground(); });
}

void VersionCheckCubit::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive)
        return;
    // The first activation after launch is the start itself, already checked.
    const bool resumed = m_seenActive;
    m_seenActive = true;
    if (resumed)
        checkInBackground();
}

void VersionCheckCubit::checkInBackground()
{
    if (m_closed)
        return;
    // The guard is a parameter, not a capture: parameters are moved into the coroutine frame,
    // while captures would die with the temporary lambda at the end of this statement.
    [](LiveGuard<VersionCheckCubit> self) -> QCoro::Task<void> {
        try {
            co_await self->check();
        } catch (...) {
            // Left in loading until the next check; nothing is shown for it.
        }
    }(LiveGuard(this));
}

QCoro::Task<void> VersionCheckCubit::check(bool userInitiated)
{
    emitState({VersionCheckStatus::loading, std::nullopt, std::nullopt});
    const LiveGuard guard(this);
    const VersionCheckResult result = co_await m_service.check();
    // The cubit may be gone when the service answers, so this test must come before any member is
    // touched.
    if (!guard)
        co_return;
    switch (result.outcome) {
    case VersionCheckOutcome::ok:
        emitState({userInitiated ? VersionCheckStatus::noUpdateNeeded : VersionCheckStatus::ok, std::nullopt,
                   std::nullopt});
        break;
    case VersionCheckOutcome::apiMismatch:
        emitState({VersionCheckStatus::hardBlock, VersionBlockReason::apiMismatch, std::nullopt});
        break;
    case VersionCheckOutcome::appBelowMin:
        emitState({VersionCheckStatus::hardBlock, VersionBlockReason::appBelowMin, std::nullopt});
        break;
    case VersionCheckOutcome::updateAvailable:
        emitState({VersionCheckStatus::softUpdate, std::nullopt, result.latestAppVersion});
        break;
    }
}

void VersionCheckCubit::close()
{
    if (m_closed)
        return;
    disconnect(m_lifecycle);
    m_timer.reset();
    // A check still in flight runs on, but emitState discards its result from here.
    m_closed = true;
}

} // namespace corvane

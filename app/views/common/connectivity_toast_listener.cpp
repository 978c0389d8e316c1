/*
 * Keeps one persistent offline toast in step with connectivity and sign-in state.
 * OfflineToastController holds the timing and the shown flag and reaches the toast only through
 * two callbacks; the widget supplies these and keeps the toast's handle. A connectivity signal
 * runs through update() to showOfflineToast(), or after the restore delay to
 * dismissOfflineToast(). A toast closed elsewhere comes back through handleToastDismissed(), which
 * clears both records.
 */
#include "app/views/common/connectivity_toast_listener.h"

#include "app/services/connectivity_service.h"
#include "app/state/sync_session.h"
#include "corvane/live_guard.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/vesk_toast.h"

#include <QVBoxLayout>

namespace corvane {

OfflineToastController::OfflineToastController(std::function<bool()> onShow, std::function<void()> onDismiss,
                                               TimerFactory &timers)
    : m_onShow(std::move(onShow))
    , m_onDismiss(std::move(onDismiss))
    , m_timers(timers)
{
}

OfflineToastController::~OfflineToastController() = default;

void OfflineToastController::cancelRestore()
{
    if (m_restoreTimer)
        ui::dropTimer(m_restoreTimer);
}

void OfflineToastController::update(bool online)
{
    if (!online) {
        // Cancelling comes before the shown check, so a short reconnect leaves the toast alone.
        // Online at 1000 ms and offline at 1500 ms cancels the dismissal due at 1750 ms and shows
        // nothing twice.
        cancelRestore();
        if (m_showing)
            return;
        const auto show = m_onShow;
        m_showing = show();
        return;
    }
    // Repeated online reports do not extend the delay: reports at 0 and 500 ms still settle at 750
    // ms.
    if (m_restoreTimer)
        return;
    m_restoreTimer = m_timers.singleShot(restoreDelay, [this] { onRestoreSettled(); });
}

void OfflineToastController::onRestoreSettled()
{
    ui::dropTimer(m_restoreTimer);
    if (!m_showing)
        return;
    // Cleared before the callback, so a dismissal that reports back finds the state already
    // settled.
    m_showing = false;
    const auto dismiss = m_onDismiss;
    dismiss();
}

void OfflineToastController::handleExternalDismiss()
{
    cancelRestore();
    m_showing = false;
}

void OfflineToastController::dispose() { cancelRestore(); }

ConnectivityToastListener::ConnectivityToastListener(ConnectivityService &connectivity, SyncSessionHolder &session,
                                                     QWidget *child, TimerFactory &timers, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
{
    setObjectName(QStringLiteral("ConnectivityToastListener"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);

    m_controller = std::make_unique<OfflineToastController>([this] { return showOfflineToast(); },
                                                            [this] { dismissOfflineToast(); }, timers);
    connect(&connectivity, &ConnectivityService::onConnectivityChange, this,
            [this](bool online) { m_controller->update(online); });
    // The baseline is taken before connecting, so followSession() compares against a real state.
    m_lastSignedOut = signedOut();
    connect(&session, &SyncSessionHolder::changed, this, &ConnectivityToastListener::followSession);
    // Feeds in the present state once, so a listener built while offline need not wait for a
    // signal.
    m_controller->update(connectivity.isOnline());
}

ConnectivityToastListener::~ConnectivityToastListener()
{
    m_controller->dispose();
    dismissOfflineToast();
}

QString ConnectivityToastListener::offlineMessage(bool signedOut)
{
    return signedOut ? QStringLiteral("You're offline. You can sign in once you're back online.")
                     : QStringLiteral("You're offline. Changes will sync when you're back online.");
}

bool ConnectivityToastListener::signedOut() const
{
    // While the sync status is initial or initializing, a missing login does not count as signed
    // out, so the text about syncing is used.
    const SyncSessionSnapshot state = m_session.snapshot();
    return state.status != PowerSyncStatus::initial && state.status != PowerSyncStatus::initializing &&
           !state.isLoggedIn;
}

void ConnectivityToastListener::followSession()
{
    const bool now = signedOut();
    if (now == m_lastSignedOut)
        return;
    m_lastSignedOut = now;
    // The same toast, with the text of the new sign-in state.
    if (m_toast)
        showOfflineToast();
}

bool ConnectivityToastListener::showOfflineToast()
{
    const auto set = ui::AppColorsContext::colors(this);
    ui::VeskToastOptions options;
    options.title = QStringLiteral("No internet connection");
    options.type = ui::VeskToastType::error;
    options.autoCloseDuration = std::nullopt;
    options.dedupeKey = QStringLiteral("connectivity-offline");
    options.leadingIcon = QStringLiteral("assets/icons/icon_warning_circle.svg");
    options.leadingIconColor = set.warning;
    options.backgroundColor = set.surface2;
    options.borderColor = set.borderSubtle;
    const LiveGuard guard(this);
    // The toast can outlive this widget, so the guard is tested before the call.
    options.onDismissed = [guard] {
        if (guard)
            guard->handleToastDismissed();
    };
    const ui::ToastItem item = ui::VeskToast::show(offlineMessage(signedOut()), std::move(options));
    // On failure m_toast keeps its earlier value, and the controller learns that nothing was
    // shown.
    if (!item.isValid())
        return false;
    m_toast = item;
    return true;
}

void ConnectivityToastListener::dismissOfflineToast()
{
    if (!m_toast)
        return;
    // The handle is emptied before dismissing, so a nested or second call finds nothing left to
    // dismiss.
    const ui::ToastItem item = *std::exchange(m_toast, std::nullopt);
    ui::VeskToast::dismiss(item);
}

void ConnectivityToastListener::handleToastDismissed()
{
    m_toast.reset();
    m_controller->handleExternalDismiss();
}

} // namespace corvane

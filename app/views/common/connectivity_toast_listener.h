#pragma once

#include "app/app_export.h"
#include "corvane/clock.h"
#include "editor_ui/runtime/toast_presenter.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class ConnectivityService;
class SyncSessionHolder;

// When the offline toast shows and goes: at once on going offline, 750 ms
// after the connection is back, and not at all when it drops again within
// that time (no flicker). A toast closed from outside stays closed until the
// next change to offline. `onShow` answers whether the toast is now on
// screen; one that could not be shown is not taken for shown, so the next
// offline report tries again.
class CORVANE_APP_EXPORT OfflineToastController {
public:
    static constexpr std::chrono::milliseconds restoreDelay{750};

    OfflineToastController(std::function<bool()> onShow, std::function<void()> onDismiss, TimerFactory &timers);
    ~OfflineToastController();

    void update(bool online);
    // The toast was closed by the user or the toast layer.
    void handleExternalDismiss();
    void dispose();

    bool isShowing() const { return m_showing; }
    bool hasPendingRestore() const { return m_restoreTimer != nullptr; }

private:
    void cancelRestore();
    void onRestoreSettled();

    std::function<bool()> m_onShow;
    std::function<void()> m_onDismiss;
    TimerFactory &m_timers;
    bool m_showing = false;
    std::unique_ptr<Timer> m_restoreTimer;
};

// Shows its child and, while the computer is offline, the persistent
// "No internet connection" toast, whose text follows whether the user is
// signed in. Build it below the toast presenter's scope, after the
// presenter exists: a toast asked for before that is not shown.
class CORVANE_APP_EXPORT ConnectivityToastListener : public QWidget {
    Q_OBJECT
public:
    ConnectivityToastListener(ConnectivityService &connectivity, SyncSessionHolder &session, QWidget *child,
                              TimerFactory &timers = TimerFactory::system(), QWidget *parent = nullptr);
    ~ConnectivityToastListener() override;

    // The toast shown now, if any.
    std::optional<ui::ToastItem> shownToast() const { return m_toast; }
    const OfflineToastController &controller() const { return *m_controller; }

    static QString offlineMessage(bool signedOut);

private:
    bool signedOut() const;
    void followSession();
    bool showOfflineToast();
    void dismissOfflineToast();
    void handleToastDismissed();

    SyncSessionHolder &m_session;
    std::unique_ptr<OfflineToastController> m_controller;
    std::optional<ui::ToastItem> m_toast;
    bool m_lastSignedOut = false;
};

} // namespace corvane

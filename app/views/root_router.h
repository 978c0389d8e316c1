#pragma once

#include "app/app_export.h"
#include "app/state/sync_session.h"
#include "app/views/loading_screen.h"
#include "app/views/root_route_resolver.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace corvane {

// Builds the signed-in home window.
using HomeFactory = std::function<QWidget *()>;

// Shows one child, replacing it when asked; the old child is deleted.
class CORVANE_APP_EXPORT SwitchingView : public QWidget {
    Q_OBJECT
public:
    explicit SwitchingView(QWidget *parent = nullptr);
    QWidget *current() const { return m_current; }
    void showChild(QWidget *child);

private:
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_current;
};

// The signed-in root: the home window once the session is connected (or
// offline) and has finished its first sync, "Synchronising your account…"
// until then. A home that gathers its first data (a GatheringScreen) replaces
// the screen before it once that is in, or after `gatherBound` at most.
// Before the session is ready for the first time, as soon as it has a
// database and a user, the home is made hidden and outside the window, so
// that it gathers its data while the connection is still being made.
class CORVANE_APP_EXPORT LoggedInRoot : public SwitchingView {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds gatherBound{250};

    explicit LoggedInRoot(SyncSessionHolder &session, HomeFactory makeHome = {}, QWidget *parent = nullptr);
    ~LoggedInRoot() override;
    bool showsHome() const { return m_ready.value_or(false); }
    // The home made and still gathering, not yet shown; null otherwise.
    QWidget *pendingHome() const { return m_pendingHome; }
    // The home made ahead of the session's first readiness; null otherwise.
    QWidget *preparedHome() const { return m_preparedHome; }

private:
    void follow();
    void prepareHome();
    void showWhenGathered(QWidget *home);
    void dropPendingHome();

    SyncSessionHolder &m_session;
    HomeFactory m_makeHome;
    std::optional<bool> m_ready;
    bool m_wasReady = false;
    QPointer<QWidget> m_pendingHome;
    QPointer<QWidget> m_preparedHome; // no parent while it waits: deleted here
};

// The application's home screen: the loading screens, the sign-in page or
// the signed-in root, following the sync state.
class CORVANE_APP_EXPORT RootRouter : public SwitchingView {
    Q_OBJECT
public:
    explicit RootRouter(SyncSessionHolder &session, HomeFactory makeHome = {}, QWidget *parent = nullptr);
    std::optional<RootRoute> route() const { return m_route; }

private:
    void follow();

    SyncSessionHolder &m_session;
    HomeFactory m_makeHome;
    std::optional<RootRoute> m_route;
    std::optional<PowerSyncStatus> m_loadingStatus;
};

} // namespace corvane

#pragma once

#include "app/app_export.h"
#include "app/views/window/window_controls.h"
#include "app/views/window_drag.h"
#include "corvane/clock.h"

#include <QPointer>
#include <QPalette>
#include <QWidget>

#include <chrono>
#include <memory>

class QMenuBar;
class QVBoxLayout;

namespace corvane {

class AppPlatformMenu;
class AppQuitSequence;
class AppStateTree;
class OnboardingHost;
class ConnectivityService;
class QuitOverlayHost;
class RootRouter;
namespace ui {
struct KitTime;
class RouteStack;
class ThemeManager;
class ToastPresenterScope;
} // namespace ui

// The root view: owns the process-wide state-holder tree, the application
// frame (theme, menus, navigator) and the wrappers around every screen, from
// the outside in: the quit screen, the in-window menu bar host, the 52 px
// window drag band, the Escape catcher, the toast presenter, the version-check
// listener, the offline toast, then the navigator whose first page is the
// start-up router. While the user is signed in and the session is ready, the
// navigator sits inside the signed-in group (tour host, feedback button).
class CORVANE_APP_EXPORT App : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        std::unique_ptr<AppStateTree> tree;
        AppQuitSequence *quitSequence = nullptr; // the process-wide one when unset
        QMenuBar *menuBar = nullptr;              // no native menus when unset
        WindowGestureActions windowActions;
        Clock *clock = nullptr;
        TimerFactory *timers = nullptr;
        ConnectivityService *connectivity = nullptr; // the process-wide one when unset
    };

    static constexpr int dragBandHeight = 52;

    explicit App(Environment environment, QWidget *parent = nullptr);
    ~App() override;

    AppStateTree &tree() const { return *m_tree; }
    RootRouter &router() const { return *m_router; }
    ui::RouteStack &navigator() const { return *m_navigator; }
    ui::ThemeManager &themeManager() const { return *m_themeManager; }
    AppPlatformMenu *platformMenu() const { return m_menu.get(); }
    QuitOverlayHost &quitOverlayHost() const { return *m_quitHost; }
    WindowDragBand &dragBand() const { return *m_dragBand; }
    ui::ToastPresenterScope &toastScope() const { return *m_toastScope; }
    // Whether the signed-in group (tour host and feedback button) wraps the navigator.
    bool signedInGroupShown() const { return m_signedInGroup != nullptr; }
    // The guided tour's host, while the signed-in group is shown.
    OnboardingHost *onboardingHost() const;

    // The root navigator of the running App; null before the first App is built.
    static ui::RouteStack *appNavigator();

    // From the window's first frame to the measuring of the menu bar's menus.
    static constexpr std::chrono::milliseconds menuMeasureDelay{5};

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void applyTheme();
    // The menu's About item: the kit's dialog over this window.
    void showAbout();
    void followSignedInGroup();
    void measureMenusAfterFirstFrame(QMenuBar *bar);

    std::unique_ptr<AppStateTree> m_tree;
    std::unique_ptr<ui::ThemeManager> m_themeManager;
    std::unique_ptr<AppPlatformMenu> m_menu;
    ui::RouteStack *m_navigator = nullptr;
    RootRouter *m_router = nullptr;
    QuitOverlayHost *m_quitHost = nullptr;
    WindowDragBand *m_dragBand = nullptr;
    ui::ToastPresenterScope *m_toastScope = nullptr;
    QWidget *m_sessionFrame = nullptr;
    QVBoxLayout *m_sessionLayout = nullptr;
    QPointer<QWidget> m_signedInGroup;
    std::optional<std::pair<bool, bool>> m_groupKey;
    std::optional<std::pair<int, int>> m_themeKey;
    TitleBarThemeSync m_titleBarSync;
    std::unique_ptr<ui::KitTime> m_time;
    std::unique_ptr<Timer> m_menuMeasure;
    // The application palette before this App themed it; given back at the end.
    QPalette m_priorPalette;
};

} // namespace corvane

#pragma once

#include "app/app_export.h"
#include "universal_toolbar/toolbar_menu.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QMenu;
class QMenuBar;

namespace corvane {

namespace ui {
class ThemeManager;
} // namespace ui

class AppStateTree;
class UniversalToolbar;

// The application's menus on the main window's menu bar: the application
// menu (About, "&Check for Updates…", Quit), the File menu while the home
// window publishes its commands, and the Window menu. The Edit, View and Help
// menus join once the screens that drive them exist.
class CORVANE_APP_EXPORT AppPlatformMenu : public QObject {
    Q_OBJECT
public:
    AppPlatformMenu(QString title, AppStateTree &tree, QMenuBar *bar, QObject *parent = nullptr);
    ~AppPlatformMenu() override;

    // The current description.
    ToolbarMenus menus() const;
    void rebuild();

    // The label of a recently opened podcast in "Open Recent".
    static QString recentItemLabel(const QString &title);

    // Draws the menu bar and every menu it shows (also those of later
    // rebuilds) in `theme`'s colours, following its changes.
    void followTheme(ui::ThemeManager &theme);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void adoptHomeController();
    void themeMenu(QMenu *menu);

    QString m_title;
    AppStateTree &m_tree;
    std::unique_ptr<UniversalToolbar> m_toolbar;
    QPointer<QObject> m_homeController;
    QPointer<ui::ThemeManager> m_theme;
};

} // namespace corvane

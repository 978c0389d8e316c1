#pragma once

#include "app/app_export.h"
#include "universal_toolbar/toolbar_menu.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QMenuBar;

namespace corvane {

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

private:
    void adoptHomeController();

    QString m_title;
    AppStateTree &m_tree;
    std::unique_ptr<UniversalToolbar> m_toolbar;
    QPointer<QObject> m_homeController;
};

} // namespace corvane

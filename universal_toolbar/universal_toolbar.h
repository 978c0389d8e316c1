#pragma once

#include "universal_toolbar/retained_platform_menus.h"
#include "universal_toolbar/toolbar_menu.h"

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <QVariant>

class QMenu;
class QWidget;

namespace corvane {

// Shows `menus` in `bar`, in order, unless the bar already shows exactly
// these menus (then it is left untouched).
void installToolbarMenus(QMenuBar *bar, const QList<QMenu *> &menus);

// The menu description and the scope value the host publishes to the views
// inside it.
struct ToolbarScope {
    ToolbarMenus menus;
    QVariant scope;

    // Dependants rebuild when the description is another list or the scope
    // value changed.
    bool updateShouldNotify(const ToolbarScope &previous) const;
};

// The host of the application's menus: turns each new description into the
// native menus of the main window's menu bar, keeping the native objects when
// only callbacks changed, and publishes the description through its scope.
class UniversalToolbar : public QObject {
    Q_OBJECT
public:
    explicit UniversalToolbar(QMenuBar *bar, QObject *parent = nullptr);
    ~UniversalToolbar() override;

    // One build of the host with a new description and scope value.
    void build(const ToolbarMenus &menus, const QVariant &scope = {});

    const ToolbarScope &scope() const { return m_scope; }
    QMenuBar *menuBar() const { return m_bar; }

signals:
    void scopeChanged();

private:
    QPointer<QMenuBar> m_bar;
    RetainedPlatformMenus m_platformMenus;
    ToolbarScope m_scope;
    bool m_built = false;
};

// The look of the in-window menu bar.
struct UniversalToolbarThemeData {
    QColor background;
    QColor foreground;
    QColor hoverBackground;
    QColor activeBackground;
    QColor activeForeground;
    QColor disabledForeground;
    QColor divider;
    QFont textStyle;
    qreal barHeight = 0;
    qreal itemHeight = 0;
    qreal menuMinWidth = 0;
    QMargins itemPadding;

    bool operator==(const UniversalToolbarThemeData &) const = default;
};

// The in-window menu bar. The main window's native menu bar carries the
// menus, so this bar draws nothing and shows its child unchanged.
class UniversalToolbarBar {
public:
    // Whether the in-window bar draws menus of its own.
    static bool drawsMenus() { return false; }
    // The bar around `child`: the child itself.
    static QWidget *wrap(const UniversalToolbarThemeData &theme, QWidget *child);
};

} // namespace corvane

#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

#include "universal_toolbar/toolbar_export.h"

namespace corvane {

// The kinds of menu item the platform may provide itself.
enum class PlatformProvidedMenuItemType {
    about,
    servicesSubmenu,
    hide,
    hideOtherApplications,
    showAllApplications,
    quit,
    minimizeWindow,
    zoomWindow,
    arrangeWindowsInFront,
    toggleFullScreen,
};

// A single-key shortcut. `primary` is the platform's command modifier (Ctrl
// here); Control as such is never part of a menu shortcut.
struct CORVANE_TOOLBAR_EXPORT ToolbarAccelerator {
    Qt::Key key = Qt::Key_unknown;
    bool primary = false;
    bool shift = false;
    bool alt = false;

    QKeySequence resolve() const;
    bool operator==(const ToolbarAccelerator &) const = default;
};

struct ToolbarMenuGroup;

// An item the platform provides (About, Quit, Minimize, …); it has no label,
// shortcut or callback of its own.
struct ToolbarSystemAction {
    PlatformProvidedMenuItemType type = PlatformProvidedMenuItemType::about;
};

// A nested menu. Labels mark their mnemonic with "&"; "&&" is a literal "&".
struct ToolbarSubmenu {
    QString label;
    QList<ToolbarMenuGroup> groups;
};

// A command item. Without a callback the item shows disabled.
struct ToolbarAction {
    QString label;
    std::optional<ToolbarAccelerator> accelerator;
    std::function<void()> callback;
    // Compared by toolbarMenusEquivalent; the native menus do not use it.
    bool flag = false;
};

using ToolbarEntry = std::variant<ToolbarSystemAction, ToolbarSubmenu, ToolbarAction>;

// Entries shown together; consecutive groups are separated by a divider.
struct ToolbarMenuGroup {
    QList<ToolbarEntry> entries;
};

// One top-level menu.
struct ToolbarMenu {
    QString label;
    QList<ToolbarMenuGroup> groups;
};

using ToolbarMenus = QList<ToolbarMenu>;

// Whether two descriptions have the same structure: the same menus, groups
// and entries with equal labels, flags and shortcuts, and callbacks present
// in the same places. The callbacks themselves are not compared.
bool toolbarMenusEquivalent(const ToolbarMenus &a, const ToolbarMenus &b);

// A label as shown: each "&" marker dropped, "&&" turned into "&".
QString stripToolbarMnemonics(const QString &label);

} // namespace corvane

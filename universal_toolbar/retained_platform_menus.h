#pragma once

#include "universal_toolbar/toolbar_menu.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QObject;

namespace corvane {

// Whether this platform provides a menu item of `type`.
bool platformProvidesMenuItem(PlatformProvidedMenuItemType type);
// The platform's own item of `type` (which it must provide), owned by `parent`.
QAction *createPlatformProvidedMenuItem(PlatformProvidedMenuItemType type, QObject *parent);
// What the About item does: the application shows its own dialog, in its
// theme; without one (or when it answers false) a plain message box shows.
void setAboutMenuHandler(std::function<bool()> handler);

// Builds native menus from menu descriptions and keeps them across
// rebuilds: a description with the same structure as the last one only
// re-points the items' callbacks, so the native menus stay as they are.
class RetainedPlatformMenus {
public:
    RetainedPlatformMenus();
    ~RetainedPlatformMenus();
    RetainedPlatformMenus(const RetainedPlatformMenus &) = delete;
    RetainedPlatformMenus &operator=(const RetainedPlatformMenus &) = delete;

    // The native menus for `menus`: the retained ones when the structure is
    // unchanged, newly built ones otherwise (the replaced menus are deleted
    // once control returns to the event loop).
    QList<QMenu *> adopt(const ToolbarMenus &menus);

    // The native menus last returned by adopt().
    QList<QMenu *> menus() const;

private:
    // What a native item calls: the callback of the latest description.
    struct ActionSlot {
        std::function<void()> current;
    };
    using Slots = std::vector<std::shared_ptr<ActionSlot>>;

    bool retarget(const ToolbarMenus &menus);
    static QList<QMenu *> buildMenus(const ToolbarMenus &menus, Slots &actionSlots);
    static bool fillMenu(QMenu *menu, const QList<ToolbarMenuGroup> &groups, Slots &actionSlots);
    static QAction *convertEntry(const ToolbarEntry &entry, QMenu *menu, Slots &actionSlots);
    void releaseMenus();

    QList<QPointer<QMenu>> m_menus;
    Slots m_slots;
    std::optional<ToolbarMenus> m_lastMenus;
};

} // namespace corvane

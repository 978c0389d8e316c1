/*
 * Turns menu descriptions into QMenu objects and keeps those objects while the structure of the
 * description stays the same. adopt() compares a new description with the last one: if they match,
 * retarget() swaps the callbacks in the shared slots, otherwise buildMenus() makes new menus and
 * the old ones are released. An action item reaches its callback through a slot instead of holding
 * it, so slots must be created and walked in the same depth-first order. The platform's own items
 * have fixed behaviour and take no slot.
 */
#include "universal_toolbar/retained_platform_menus.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QMenu>
#include <QWidget>

namespace corvane {

namespace {

// The model marks a mnemonic with "&" and a literal "&" with "&&", as Qt
// does: the label is the menu's text as it stands, so Alt with a title's
// letter opens that menu from the keyboard.
QString nativeText(const QString &label) { return label; }

QWidget *activeWindow() { return QApplication::activeWindow(); }

// Function-local, so it is constructed on first use whichever caller comes first; the setter and
// the About items share this one handler.
std::function<bool()> &aboutHandler()
{
    static std::function<bool()> handler;
    return handler;
}

} // namespace

void setAboutMenuHandler(std::function<bool()> handler) { aboutHandler() = std::move(handler); }

// The types listed here must match the cases in createPlatformProvidedMenuItem(), whose default
// case returns an action with no text and no behaviour.
bool platformProvidesMenuItem(PlatformProvidedMenuItemType type)
{
    switch (type) {
    case PlatformProvidedMenuItemType::about:
    case PlatformProvidedMenuItemType::quit:
    case PlatformProvidedMenuItemType::minimizeWindow:
    case PlatformProvidedMenuItemType::zoomWindow:
    case PlatformProvidedMenuItemType::toggleFullScreen:
        return true;
    default:
        return false;
    }
}

QAction *createPlatformProvidedMenuItem(PlatformProvidedMenuItemType type, QObject *parent)
{
    auto *action = new QAction(parent);
    switch (type) {
    case PlatformProvidedMenuItemType::about:
        action->setText(QObject::tr("About %1").arg(QGuiApplication::applicationDisplayName()));
        action->setMenuRole(QAction::AboutRole);
        QObject::connect(action, &QAction::triggered, action, [] {
            // Copied before the call, so a handler that installs another one is not destroyed
            // while it runs.
            if (const auto handler = aboutHandler(); handler && handler())
                return;
            const QString name = QGuiApplication::applicationDisplayName();
            // With no version set, trimmed() drops the trailing space and leaves just the name.
            QMessageBox::about(activeWindow(), QObject::tr("About %1").arg(name),
                               QStringLiteral("%1 %2").arg(name, QCoreApplication::applicationVersion()).trimmed());
        });
        break;
    case PlatformProvidedMenuItemType::quit:
        action->setText(QObject::tr("Quit"));
        action->setShortcut(QKeySequence::Quit);
        action->setMenuRole(QAction::QuitRole);
        // Closing the windows lets the application's own close handling run.
        QObject::connect(action, &QAction::triggered, action, [] { QApplication::closeAllWindows(); });
        break;
    case PlatformProvidedMenuItemType::minimizeWindow:
        action->setText(QObject::tr("Minimize"));
        QObject::connect(action, &QAction::triggered, action, [] {
            // No window is active while another application has the focus; the command then does
            // nothing.
            if (QWidget *window = activeWindow())
                window->showMinimized();
        });
        break;
    case PlatformProvidedMenuItemType::zoomWindow:
        action->setText(QObject::tr("Zoom"));
        QObject::connect(action, &QAction::triggered, action, [] {
            if (QWidget *window = activeWindow())
                window->isMaximized() ? window->showNormal() : window->showMaximized();
        });
        break;
    case PlatformProvidedMenuItemType::toggleFullScreen:
        action->setText(QObject::tr("Toggle Full Screen"));
        action->setShortcut(QKeySequence::FullScreen);
        QObject::connect(action, &QAction::triggered, action, [] {
            if (QWidget *window = activeWindow())
                window->isFullScreen() ? window->showNormal() : window->showFullScreen();
        });
        break;
    default:
        break;
    }
    return action;
}

RetainedPlatformMenus::RetainedPlatformMenus() = default;

RetainedPlatformMenus::~RetainedPlatformMenus() { releaseMenus(); }

QList<QMenu *> RetainedPlatformMenus::menus() const
{
    QList<QMenu *> menus;
    for (const auto &menu : m_menus) {
        if (menu)
            menus.append(menu);
    }
    return menus;
}

QList<QMenu *> RetainedPlatformMenus::adopt(const ToolbarMenus &menus)
{
    // The new description is stored before the comparison, so it is the baseline for the next call
    // whichever path is taken.
    const std::optional<ToolbarMenus> previous = std::exchange(m_lastMenus, menus);
    if (previous && toolbarMenusEquivalent(*previous, menus) && retarget(menus))
        return this->menus();

    Slots actionSlots;
    const QList<QMenu *> built = buildMenus(menus, actionSlots);
    // releaseMenus() empties m_menus and m_slots, so the new menus and slots may be stored only
    // after it.
    releaseMenus();
    for (QMenu *menu : built)
        m_menus.append(menu);
    m_slots = std::move(actionSlots);
    return built;
}

// Re-points the existing slots by walking the description in the order in which convertEntry()
// created them. For a menu with the actions New, a submenu holding A, and Close, slots 0, 1 and 2
// go to New, A and Close. System entries are passed over because they own no slot. False means the
// counts differ, and adopt() then rebuilds.
bool RetainedPlatformMenus::retarget(const ToolbarMenus &menus)
{
    size_t next = 0;
    bool overflow = false;
    std::function<void(const QList<ToolbarMenuGroup> &)> walk = [&](const QList<ToolbarMenuGroup> &groups) {
        for (const auto &group : groups) {
            for (const auto &entry : group.entries) {
                if (overflow)
                    return;
                if (const auto *submenu = std::get_if<ToolbarSubmenu>(&entry)) {
                    walk(submenu->groups);
                } else if (const auto *action = std::get_if<ToolbarAction>(&entry)) {
                    if (next >= m_slots.size()) {
                        overflow = true;
                        return;
                    }
                    m_slots[next++]->current = action->callback;
                }
            }
        }
    };
    for (const auto &menu : menus)
        walk(menu.groups);
    return !overflow && next == m_slots.size();
}

QList<QMenu *> RetainedPlatformMenus::buildMenus(const ToolbarMenus &menus, Slots &actionSlots)
{
    QList<QMenu *> built;
    for (const auto &description : menus) {
        auto *menu = new QMenu(nativeText(description.label));
        // A menu left with no items is dropped. It cannot have added slots, since an action entry
        // always yields an item, so the slot order still matches what retarget() walks.
        if (fillMenu(menu, description.groups, actionSlots))
            built.append(menu);
        else
            delete menu;
    }
    return built;
}

bool RetainedPlatformMenus::fillMenu(QMenu *menu, const QList<ToolbarMenuGroup> &groups, Slots &actionSlots)
{
    bool any = false;
    for (const auto &group : groups) {
        QList<QAction *> items;
        for (const auto &entry : group.entries) {
            if (QAction *item = convertEntry(entry, menu, actionSlots))
                items.append(item);
        }
        if (items.isEmpty())
            continue;
        // Added only when an earlier group produced items: groups yielding 2, 0 and 1 items get
        // one separator, not two.
        if (any)
            menu->addSeparator();
        menu->addActions(items);
        any = true;
    }
    return any;
}

QAction *RetainedPlatformMenus::convertEntry(const ToolbarEntry &entry, QMenu *menu, Slots &actionSlots)
{
    if (const auto *system = std::get_if<ToolbarSystemAction>(&entry)) {
        if (!platformProvidesMenuItem(system->type))
            return nullptr;
        return createPlatformProvidedMenuItem(system->type, menu);
    }
    if (const auto *submenu = std::get_if<ToolbarSubmenu>(&entry)) {
        auto *nested = new QMenu(nativeText(submenu->label), menu);
        if (!fillMenu(nested, submenu->groups, actionSlots)) {
            delete nested;
            return nullptr;
        }
        return nested->menuAction();
    }
    const auto &action = std::get<ToolbarAction>(entry);
    // A slot is made even without a callback, because retarget() counts every action entry.
    auto slot = std::make_shared<ActionSlot>(ActionSlot{action.callback});
    actionSlots.push_back(slot);
    auto *item = new QAction(nativeText(action.label), menu);
    if (action.accelerator)
        item->setShortcut(action.accelerator->resolve());
    if (action.callback) {
        QObject::connect(item, &QAction::triggered, item, [slot] {
            // A copy, so that a callback which rebuilds the menus (and so
            // re-points this slot) is not destroyed while it runs.
            const auto callback = slot->current;
            if (callback)
                callback();
        });
    } else {
        // Stays disabled until a rebuild: toolbarMenusEquivalent() treats gaining or losing a
        // callback as a change of structure.
        item->setEnabled(false);
    }
    return item;
}

void RetainedPlatformMenus::releaseMenus()
{
    // A callback may be running from one of these menus; delete them once
    // control is back in the event loop.
    for (const auto &menu : std::exchange(m_menus, {})) {
        if (!menu)
            continue;
        // A deferred delete needs an event loop; without an application object the menu is deleted
        // at once.
        if (QCoreApplication::instance())
            menu->deleteLater();
        else
            delete menu.data();
    }
    // Items still awaiting deletion keep their slots alive through the shared pointer captured by
    // their handlers.
    m_slots.clear();
}

} // namespace corvane

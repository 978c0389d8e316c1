#include "app/views/app_platform_menu.h"

#include "app/state/app_state_tree.h"
#include "app/state/transcript_font_size_cubit.h"
#include "app/state/version_check_cubit.h"
#include "universal_toolbar/universal_toolbar.h"

#include <QMenuBar>
#include <QPointer>

namespace corvane {

AppPlatformMenu::AppPlatformMenu(QString title, AppStateTree &tree, QMenuBar *bar, QObject *parent)
    : QObject(parent)
    , m_title(std::move(title))
    , m_tree(tree)
{
    // Read once when the menu starts.
    m_tree.versionCheck();
    m_tree.transcriptFontSize();
    if (bar)
        m_toolbar = std::make_unique<UniversalToolbar>(bar);
    rebuild();
}

AppPlatformMenu::~AppPlatformMenu() = default;

ToolbarMenus AppPlatformMenu::menus() const
{
    VersionCheckCubit *versionCheck = &m_tree.versionCheck();
    QPointer<VersionCheckCubit> guard(versionCheck);
    auto checkForUpdates = [guard] {
        if (!guard)
            return;
        [](QPointer<VersionCheckCubit> cubit) -> QCoro::Task<void> {
            try {
                co_await cubit->check(true);
            } catch (...) {
                // The dialogs simply show nothing for a failed check.
            }
        }(guard);
    };
    using Group = ToolbarMenuGroup;
    const ToolbarMenu application{
        m_title,
        {
            Group{{ToolbarSystemAction{PlatformProvidedMenuItemType::about}}},
            Group{{ToolbarAction{QStringLiteral("&Check for Updates\u2026"), std::nullopt, checkForUpdates, false}}},
            Group{{ToolbarSystemAction{PlatformProvidedMenuItemType::servicesSubmenu}}},
            Group{{ToolbarSystemAction{PlatformProvidedMenuItemType::hide},
                   ToolbarSystemAction{PlatformProvidedMenuItemType::hideOtherApplications},
                   ToolbarSystemAction{PlatformProvidedMenuItemType::showAllApplications}}},
            Group{{ToolbarSystemAction{PlatformProvidedMenuItemType::quit}}},
        }};
    const ToolbarMenu window{
        QStringLiteral("Window"),
        {
            Group{{ToolbarSystemAction{PlatformProvidedMenuItemType::minimizeWindow},
                   ToolbarSystemAction{PlatformProvidedMenuItemType::zoomWindow}}},
            Group{{ToolbarSystemAction{PlatformProvidedMenuItemType::toggleFullScreen}}},
            Group{{ToolbarSystemAction{PlatformProvidedMenuItemType::arrangeWindowsInFront}}},
        }};
    return {application, window};
}

void AppPlatformMenu::rebuild()
{
    if (m_toolbar)
        m_toolbar->build(menus());
}

} // namespace corvane

#include "app/views/app_platform_menu.h"

#include "app/state/app_state_tree.h"
#include "app/state/transcript_font_size_cubit.h"
#include "app/state/version_check_cubit.h"
#include "app/views/home/home_menu_controller.h"
#include "editor_ui/runtime/theme_manager.h"
#include "universal_toolbar/universal_toolbar.h"

#include <QActionEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTextBoundaryFinder>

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
    connect(&HomeMenuRegistry::instance(), &HomeMenuRegistry::controllerChanged, this,
            [this] { adoptHomeController(); });
    adoptHomeController();
}

void AppPlatformMenu::adoptHomeController()
{
    if (m_homeController)
        disconnect(m_homeController, nullptr, this, nullptr);
    m_homeController = HomeMenuRegistry::instance().controller();
    if (auto *home = qobject_cast<HomeMenuController *>(m_homeController.data()))
        connect(home, &HomeMenuController::changed, this, [this] { rebuild(); });
    rebuild();
}

QString AppPlatformMenu::recentItemLabel(const QString &title)
{
    QString label = title.trimmed();
    if (label.isEmpty())
        label = QStringLiteral("Untitled");
    // Count what a reader sees as characters, not code units.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, label);
    int count = 0;
    qsizetype cut = -1;
    while (graphemes.toNextBoundary() >= 0) {
        ++count;
        if (count == 48)
            cut = graphemes.position();
        if (count > 48)
            break;
    }
    if (count > 48)
        label = label.left(cut) + QChar(0x2026);
    return label.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

AppPlatformMenu::~AppPlatformMenu() = default;

void AppPlatformMenu::followTheme(ui::ThemeManager &theme)
{
    QMenuBar *bar = m_toolbar ? m_toolbar->menuBar() : nullptr;
    if (!bar)
        return;
    m_theme = &theme;
    theme.attach(bar);
    // Menus open as windows of their own, which take no colours from the bar.
    for (QAction *action : bar->actions())
        themeMenu(action->menu());
    bar->installEventFilter(this);
}

bool AppPlatformMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ActionAdded)
        themeMenu(static_cast<QActionEvent *>(event)->action()->menu());
    return QObject::eventFilter(watched, event);
}

void AppPlatformMenu::themeMenu(QMenu *menu)
{
    if (!menu || !m_theme)
        return;
    m_theme->attach(menu);
    for (QMenu *nested : menu->findChildren<QMenu *>())
        m_theme->attach(nested);
}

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
    ToolbarMenus menus{application};
    if (auto *home = qobject_cast<HomeMenuController *>(m_homeController.data())) {
        QList<Group> file{
            Group{{ToolbarAction{QStringLiteral("&Import Podcast\u2026"), ToolbarAccelerator{Qt::Key_O, true},
                                 home->importCommand(), true},
                   ToolbarAction{QStringLiteral("&New Folder"), ToolbarAccelerator{Qt::Key_N, true, true},
                                 home->newFolderCommand(), true}}}};
        if (!home->recentlyOpened().isEmpty()) {
            QPointer<HomeMenuController> controller(home);
            Group items;
            for (const Recording &recording : home->recentlyOpened())
                items.entries.append(ToolbarAction{recentItemLabel(recording.title), std::nullopt,
                                                   [controller, recording] {
                                                       if (controller)
                                                           controller->openRecentlyOpened(recording);
                                                   },
                                                   false});
            const Group clear{{ToolbarAction{QStringLiteral("&Clear Menu"), std::nullopt,
                                             [controller] {
                                                 if (controller)
                                                     controller->clearRecentlyOpened();
                                             },
                                             false}}};
            file.append(Group{{ToolbarSubmenu{QStringLiteral("Open &Recent"), {items, clear}}}});
        }
        menus.append(ToolbarMenu{QStringLiteral("&File"), file});
    }
    menus.append(window);
    return menus;
}

void AppPlatformMenu::rebuild()
{
    if (m_toolbar)
        m_toolbar->build(menus());
}

} // namespace corvane

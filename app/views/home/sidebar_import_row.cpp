/*
 * Draws a list row with a plus button and runs one import callback from either of them. Both
 * routes end in tap(), which refuses while an import is starting. syncIcon() rebuilds the button's
 * config whenever the starting or hovered flag changes, and the hovered flag comes from the row's
 * enter and leave events, seen through an event filter.
 */
#include "app/views/home/sidebar_import_row.h"

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/hover_tooltip.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"

#include <QEvent>
#include <QVBoxLayout>

namespace corvane {

using namespace ui;

SidebarImportRow::SidebarImportRow(std::function<void()> onImport, QWidget *parent, KitTime time)
    : QWidget(parent)
    , m_onImport(std::move(onImport))
    , m_time(time)
{
    setObjectName(QStringLiteral("SidebarImportRow"));
    setProperty("onboardingTarget", QStringLiteral("home.upload"));
    BaseListItemConfig c;
    // The list item decides when to call this, so the new button is synced at once to pick up the
    // current flags. m_icon is a QPointer and reads as null if the item destroys the button.
    c.leading = [this]() -> QWidget * {
        m_icon = new VeskIconButton({}, nullptr, m_time);
        m_icon->setObjectName(QStringLiteral("import-row-icon"));
        syncIcon();
        return m_icon;
    };
    c.title = QStringLiteral("Import");
    c.onTap = [this] { tap(); };
    c.hoverColor = [](const AppColorsExt &s) { return s.sidebarRailRowActive(); };
    m_item = new BaseListItem(std::move(c), nullptr, m_time);
    m_item->setObjectName(QStringLiteral("sidebar-import"));
    if (auto *text = m_item->findChild<KitText *>())
        text->setStyle([](const AppColorsExt &s) { return AppTextStyles::bodyRegularM(s.textStrong); });
    m_item->installEventFilter(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_item);
    m_tooltip = new HoverTooltip(m_item, m_time.clock, m_time.timers);
    m_tooltip->setContent({tooltipText(), VeskShortcut{QStringLiteral("O"), true, false}, std::nullopt});
}

QString SidebarImportRow::tooltipText() const
{
    return m_starting ? QStringLiteral("Starting upload\u2026") : QStringLiteral("Import podcast");
}

void SidebarImportRow::setImportStarting(bool starting)
{
    if (starting == m_starting)
        return;
    m_starting = starting;
    m_tooltip->setContent({tooltipText(), VeskShortcut{QStringLiteral("O"), true, false}, std::nullopt});
    syncIcon();
}

void SidebarImportRow::tap()
{
    if (m_starting || !m_onImport)
        return;
    // The copy keeps the callable alive while it runs, even if the import destroys this row and
    // m_onImport with it.
    const auto callback = m_onImport;
    callback();
}

void SidebarImportRow::syncIcon()
{
    if (!m_icon)
        return;
    VeskIconButtonConfig icon;
    icon.icon = iconAsset(QStringLiteral("icon_plus"));
    icon.size = VeskIconButtonSize::inlineSize;
    icon.active = m_hovered;
    // Without a handler the button does not react; the row itself keeps its handler and is stopped
    // in tap() instead.
    if (!m_starting)
        icon.onPressed = [this] { tap(); };
    m_icon->setConfig(std::move(icon));
}

bool SidebarImportRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_item && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        const bool hovered = event->type() == QEvent::Enter;
        // The button is reconfigured only when the flag really changes. The event is observed, not
        // consumed, so the item still handles its own hover.
        if (hovered != m_hovered) {
            m_hovered = hovered;
            syncIcon();
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace corvane

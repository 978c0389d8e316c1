/*
 * Passes menu descriptions through the retained native menus into the menu bar and signals when
 * the published scope changes.
 */
#include "universal_toolbar/universal_toolbar.h"

#include <QMenu>
#include <QMenuBar>

namespace corvane {

void installToolbarMenus(QMenuBar *bar, const QList<QMenu *> &menus)
{
    if (!bar)
        return;
    QList<QAction *> wanted;
    for (QMenu *menu : menus)
        wanted.append(menu->menuAction());
    // A menu keeps the same menuAction() for life, so retained menus compare equal here.
    if (bar->actions() == wanted)
        return;
    bar->clear();
    for (QMenu *menu : menus)
        bar->addMenu(menu);
}

bool ToolbarScope::updateShouldNotify(const ToolbarScope &previous) const
{
    // Compares buffers, not contents: an equal list built separately still notifies.
    const bool sameList = menus.constData() == previous.menus.constData() && menus.size() == previous.menus.size();
    return !sameList || scope != previous.scope;
}

UniversalToolbar::UniversalToolbar(QMenuBar *bar, QObject *parent)
    : QObject(parent)
    , m_bar(bar)
{
}

UniversalToolbar::~UniversalToolbar()
{
    // Runs before the members are destroyed, so the bar lets go of the menus before
    // m_platformMenus releases them.
    if (m_bar)
        m_bar->clear();
}

void UniversalToolbar::build(const ToolbarMenus &menus, const QVariant &scope)
{
    ToolbarScope next{menus, scope};
    // Must be worked out before m_scope is overwritten; the first build always notifies.
    const bool notify = !m_built || next.updateShouldNotify(m_scope);
    m_scope = std::move(next);
    m_built = true;
    installToolbarMenus(m_bar, m_platformMenus.adopt(menus));
    if (notify)
        emit scopeChanged();
}

QWidget *UniversalToolbarBar::wrap(const UniversalToolbarThemeData &, QWidget *child) { return child; }

} // namespace corvane

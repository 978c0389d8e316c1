/*
 * Builds the home window's left column: a strip with search and a drag area, a stack of rows, and
 * a folders area that takes the remaining height. The rows are made from `m_state` and changed by
 * being made again, so `setState` stores the new state and then rebuilds them all or just the user
 * row. A theme change and a new import row also lead to a full rebuild. Clicks leave through the
 * callbacks in `HomeSidebarActions`. Since such a callback may trigger a rebuild, old rows are
 * retired instead of deleted on the spot, and keyboard focus is carried over by object name.
 */
#include "app/views/home/home_sidebar.h"

#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/utils/window_chrome.h"
#include "editor_ui/views/avatar.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/coach_marks.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane {

using namespace ui;

namespace {

// Pixel measures: `inset` is the rows' left and right margin, `stripGap` the space between the
// search button and the strip's outer edge, and `fullScreenDrop` a top margin used in full screen
// only.
struct SidebarLook {
    int inset = 16;
    int top = 4;
    int rowGap = 8;
    int stripGap = 12;
    int fullScreenDrop = 8;
};
const SidebarLook kSidebarLook;


// Paints the active-row background behind a selected row from the live
// colours, so a theme change reaches it as it blends.
class SidebarRowFrame final : public QWidget {
public:
    // Adding the item to the layout makes the frame its parent, so the two are destroyed together.
    // The selection is fixed here; showing another one takes a new frame.
    SidebarRowFrame(BaseListItem *item, bool selected) : m_selected(selected)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(item);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_selected)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppColorsContext::colors(this).sidebarRailRowActive());
        p.drawRoundedRect(QRectF(rect()), ui::corner::m, ui::corner::m);
    }

private:
    bool m_selected;
};

} // namespace

QColor ShellDivider::shellDividerColor(const QWidget *context)
{
    const AppColorsExt set = AppColorsContext::colors(context);
    return set.brightness == Brightness::light ? set.surface4 : set.border;
}

IconBox::IconBox(QString asset, std::function<QColor(const AppColorsExt &)> colour, QWidget *parent)
    : QWidget(parent)
    , m_asset(std::move(asset))
    , m_colour(std::move(colour))
{
    // The same side is reported by `sizeHint`, so a layout asks for exactly the size that is fixed
    // here.
    const int side = int(iconButtonMetrics(VeskIconButtonSize::inlineSize).side);
    setFixedSize(side, side);
}

QSize IconBox::sizeHint() const
{
    const int side = int(iconButtonMetrics(VeskIconButtonSize::inlineSize).side);
    return QSize(side, side);
}

void IconBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const AppColorsExt set = AppColorsContext::colors(this);
    const int edge = iconEdge(VeskIconSize::small);
    // Dividing by 2.0 keeps half pixels: a 16 px icon in a 25 px box starts at 4.5, where integer
    // division would put it at 4, off centre.
    const QRectF box((width() - edge) / 2.0, (height() - edge) / 2.0, edge, edge);
    // The colour function is optional. Calling an empty `std::function` throws, so an unset one
    // falls back to the primary icon colour.
    paintIcon(p, box, m_asset, m_colour ? m_colour(set) : set.iconPrimary);
}

SidebarChromeStrip::SidebarChromeStrip(std::function<void()> onSearch, QWidget *parent, KitTime time)
    : QWidget(parent)
    , m_onSearch(std::move(onSearch))
{
    setObjectName(QStringLiteral("SidebarChromeStrip"));
    setFixedHeight(height);
    TitlebarIconButtonConfig search;
    search.icon = iconAsset(QStringLiteral("icon_search"));
    search.tooltip = QStringLiteral("Search");
    search.shortcut = VeskShortcut{QStringLiteral("P"), true, false};
    search.size = TitlebarIconButtonSize::compact;
    search.onPressed = [this] {
        if (m_onSearch) {
            // The call runs on a copy, so the callable stays alive until it returns even if the
            // search destroys this strip and `m_onSearch` with it.
            const auto callback = m_onSearch;
            callback();
        }
    };
    m_search = new TitlebarIconButton(std::move(search), nullptr, time);
    m_search->setObjectName(QStringLiteral("sidebar-search"));
    m_search->setProperty("onboardingTarget", QStringLiteral("home.search"));
    m_searchTarget = new OnboardingTarget(QStringLiteral("home.search"), m_search);
    auto *spacer = new QWidget;
    spacer->setObjectName(QStringLiteral("sidebar-drag-area"));
    m_drag = WindowChrome::wrapDrag(spacer);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_row = new QWidget;
    outer->addWidget(m_row);
    // Installed once and empty; `arrange` refills this layout and needs it to exist before its
    // first call.
    new QHBoxLayout(m_row);
    arrange();
    connect(&WindowChrome::instance(), &WindowChrome::fullscreenChanged, this, [this] { arrange(); });
}

// Puts the same two widgets back in the order the window buttons call for. It runs once from the
// constructor and again on each full-screen change.
void SidebarChromeStrip::arrange()
{
    auto *row = static_cast<QHBoxLayout *>(m_row->layout());
    // `takeAt` hands over the layout item, not the widget. Deleting it frees the old spacers and
    // leaves the search button and drag area alive as children of `m_row`, ready to be added
    // again.
    while (row->count() > 0)
        delete row->takeAt(0);
    // The margin lowers the centre line as well: with 8 px taken from the top of a 52 px strip,
    // the button centres at 30 instead of 26.
    row->setContentsMargins(0, WindowChrome::fullscreen() ? kSidebarLook.fullScreenDrop : 0, 0, 0);
    row->setSpacing(0);
    if (WindowChrome::windowButtonsVisible()) {
        // The window buttons sit at the left: leave that part to the drag area.
        row->addWidget(m_drag, 1);
        row->addWidget(m_searchTarget, 0, Qt::AlignVCenter);
        row->addSpacing(kSidebarLook.stripGap);
    } else {
        row->addSpacing(kSidebarLook.stripGap);
        row->addWidget(m_searchTarget, 0, Qt::AlignVCenter);
        row->addWidget(m_drag, 1);
    }
}

HomeSidebar::HomeSidebar(HomeSidebarActions actions, QWidget *parent, KitTime time)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_time(time)
{
    setObjectName(QStringLiteral("HomeSidebar"));
    setFixedWidth(width);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_strip = new SidebarChromeStrip(m_actions.onSearch, nullptr, time);
    column->addWidget(m_strip);
    m_rows = new QWidget;
    m_rows->setObjectName(QStringLiteral("sidebar-rows"));
    column->addWidget(m_rows);
    // The folders section fills the rest of the height.
    auto *folders = new QWidget;
    folders->setObjectName(QStringLiteral("sidebar-folders"));
    folders->setProperty("onboardingTarget", QStringLiteral("home.folders"));
    column->addWidget(new OnboardingTarget(QStringLiteral("home.folders"), folders), 1);
    // Rows must exist from the start: a first `setState` equal to the default state returns early
    // and would build nothing.
    rebuildRows();
}

void HomeSidebar::setState(HomeSidebarState state)
{
    // An equal state keeps the present rows, and with them their focus and any click in progress.
    if (state == m_state)
        return;
    // The account coming in (its name and picture) changes the user row only.
    HomeSidebarState sameUser = state;
    sameUser.userName = m_state.userName;
    sameUser.avatarPath = m_state.avatarPath;
    sameUser.avatarColour = m_state.avatarColour;
    // `sameUser` is the new state with the old user fields put back, so it equals the old state
    // only if nothing else differs. A new name alone gives true; a new name together with a
    // changed `trashEmpty` gives false and rebuilds every row.
    const bool userOnly = sameUser == m_state;
    // Must come before the rebuild, which reads `m_state` and not an argument.
    m_state = std::move(state);
    rebuildRows(userOnly);
}

// Finds a row by its object name, so "trash" looks for "sidebar-trash", and gives null if there is
// none. Ask again after a rebuild, as the items are replaced.
BaseListItem *HomeSidebar::row(const QString &name) const
{
    return m_rows->findChild<BaseListItem *>(QStringLiteral("sidebar-") + name);
}

bool HomeSidebar::event(QEvent *event)
{
    if (event->type() == ThemeChangeEvent::type())
        rebuildRows();
    return QWidget::event(event);
}

// The row is held by a `QPointer`, so one destroyed elsewhere reads as null and later rebuilds
// skip it. Passing null rebuilds the column without an import row.
void HomeSidebar::setImportRow(QWidget *row)
{
    m_importRow = row;
    rebuildRows();
}

// Works in three steps: note which row has focus, retire the old rows, then add new ones from
// `m_state` and give the focus back. The order matters, because the focused name can't be read
// once its row is gone.
void HomeSidebar::rebuildRows(bool userRowOnly)
{
    // The user row alone is made again in its place; the others stay.
    QWidget *oldUserRow = nullptr;
    // `row` finds the inner list item, but the layout holds its outermost wrapper. The loop climbs
    // from the item to the direct child of `m_rows`, which is the widget to replace.
    if (userRowOnly && m_rows->layout())
        for (QWidget *w = row(QStringLiteral("user")); w && !oldUserRow; w = w->parentWidget())
            if (w->parentWidget() == m_rows)
                oldUserRow = w;
    // If no user row was found, this turns the call into a full rebuild.
    userRowOnly = oldUserRow != nullptr;
    // Retiring the children of `m_rows` would take the import row along, so it is moved to the
    // sidebar first. A user-row rebuild doesn't touch it.
    if (m_importRow && !userRowOnly) {
        m_importRow->hide();
        m_importRow->setParent(this); // kept out of the rebuild
    }
    // A row that has the keys keeps them across the rebuild: its new self,
    // of the same name, takes them over.
    // It shows the ring again only if it showed it: a row clicked keeps
    // the keys without one.
    QString focusedName;
    Qt::FocusReason focusedBy = Qt::OtherFocusReason;
    // Focus may sit on a widget inside a row, so the search climbs until it meets a name with the
    // row prefix. It ends at `m_rows`, which is not its own ancestor.
    for (const QWidget *w = QApplication::focusWidget(); w && m_rows->isAncestorOf(w); w = w->parentWidget())
        if (w->objectName().startsWith(QStringLiteral("sidebar-"))) {
            focusedName = w->objectName();
            if (auto *row = qobject_cast<const BaseListItem *>(w); row && !row->hasKeyboardFocus())
                focusedBy = Qt::MouseFocusReason;
            break;
        }
    // Null on the first build; the full path below then assigns a new layout before `column` is
    // used.
    auto *column = static_cast<QVBoxLayout *>(m_rows->layout());
    // Read while the old row is still in the layout, since `indexOf` gives -1 for a widget that
    // has left it.
    const int userRowAt = userRowOnly ? column->indexOf(oldUserRow) : 0;
    if (userRowOnly) {
        retireWidget(oldUserRow); // its tap may be what rebuilds it: its click is still running
    } else {
        // A row's own tap may be what rebuilds them: its click is still running.
        retireChildren(m_rows);
        // A widget accepts no second layout while it has one, so the old layout has to go before
        // the new one is created.
        delete m_rows->layout();
        column = new QVBoxLayout(m_rows);
        column->setContentsMargins(kSidebarLook.inset, kSidebarLook.top, kSidebarLook.inset, 0);
        column->setSpacing(kSidebarLook.rowGap);
    }
    const NavigationSection section = m_state.navigation.section;

    // Wraps a list item in a `SidebarRowFrame` and, if an anchor is given, in an
    // `OnboardingTarget`. The result goes to the old user row's index or to the end of the column,
    // so in a full rebuild the order of calls is the order on screen.
    const auto addRow = [&](const QString &name, ViewBuilder leading, const QString &title, bool selected,
                            std::function<void()> onTap, ActionGroups actions = {},
                            std::optional<QString> anchor = std::nullopt) {
        BaseListItemConfig c;
        c.leading = std::move(leading);
        c.title = title;
        c.isSelected = selected;
        c.selectedColor = QColor(Qt::transparent); // the frame paints it
    // Hovered rows take the active-row colour too, in both brightnesses.
    c.hoverColor = [](const AppColorsExt &s) { return s.sidebarRailRowActive(); };
        c.onTap = std::move(onTap);
        c.actions = std::move(actions);
        auto *item = new BaseListItem(std::move(c), nullptr, m_time);
        item->setObjectName(QStringLiteral("sidebar-") + name);
        if (auto *text = item->findChild<KitText *>())
            text->setStyle([selected](const AppColorsExt &s) {
                return AppTextStyles::bodyRegularM(selected ? s.brandPrimary() : s.textStrong);
            });
        QWidget *frame = new SidebarRowFrame(item, selected);
        if (anchor)
            item->setProperty("onboardingTarget", *anchor);
        QWidget *row = anchor ? new OnboardingTarget(anchor, frame) : frame;
        if (userRowOnly)
            column->insertWidget(userRowAt, row);
        else
            column->addWidget(row);
        // In a shown sidebar the layout would show the row only in a later
        // turn: a frame painted in between would have no rows at all.
        if (m_rows->isVisible())
            row->show();
        return item;
    };
    // Returns a builder that captures its values by copy, so it can run after this function's
    // locals are gone.
    const auto iconBox = [](QString asset, bool selected) -> ViewBuilder {
        return [asset, selected]() -> QWidget * {
            return new IconBox(iconAsset(asset), [selected](const AppColorsExt &s) {
                return selected ? s.brandPrimary() : s.iconPrimary;
            });
        };
    };

    const HomeSidebarState state = m_state;
    addRow(QStringLiteral("user"),
           [state]() -> QWidget * {
               Avatar::Config a;
               a.name = state.userName;
               a.imagePath = state.avatarPath;
               a.size = AvatarSize::md;
               a.backgroundColor = state.avatarColour;
               return new Avatar(a);
           },
           state.userName, section == NavigationSection::profile, m_actions.onProfile);
    // The other rows were left alone and still hold any focus of their own, so only the user row's
    // focus needs restoring here.
    if (userRowOnly) {
        if (focusedName == QLatin1String("sidebar-user"))
            if (auto *again = row(QStringLiteral("user")); again && again->isVisibleTo(m_rows))
                again->setFocus(focusedBy);
        return;
    }
    // Adding the row to the layout moves it back under `m_rows`; it was hidden for the rebuild and
    // has to be shown again.
    if (m_importRow) {
        column->addWidget(m_importRow);
        m_importRow->show();
    }
    addRow(QStringLiteral("podcasts"), iconBox(QStringLiteral("icon_podcast"), section == NavigationSection::podcasts),
           QStringLiteral("Podcasts"), section == NavigationSection::podcasts, m_actions.onPodcasts, {},
           QStringLiteral("home.podcasts"));
    addRow(QStringLiteral("people"), iconBox(QStringLiteral("icon_users_group"), section == NavigationSection::contacts),
           QStringLiteral("People"), section == NavigationSection::contacts, m_actions.onPeople, {},
           QStringLiteral("home.people"));
    ActionGroups trashMenu;
    // "Empty" is offered only while the trash holds something and no emptying is under way;
    // otherwise the row gets an empty menu.
    if (!state.trashEmpty && !state.trashEmptying) {
        ActionItem empty;
        empty.icon = iconAsset(QStringLiteral("icon_trash"));
        empty.label = QStringLiteral("Empty");
        empty.closeOnTap = true;
        empty.onTap = m_actions.onEmptyTrash;
        trashMenu.push_back({empty});
    }
    const bool inTrash = section == NavigationSection::recentlyDeleted;
    addRow(QStringLiteral("trash"),
           iconBox(state.trashEmpty ? QStringLiteral("icon_trash") : QStringLiteral("icon_trash_full"), inTrash),
           QStringLiteral("Recently Deleted"), inTrash, m_actions.onRecentlyDeleted, std::move(trashMenu));
    column->addSpacing(0);
    // The name check matters because `findChild` with a null name matches any list item, which
    // would move focus to a row that never had it.
    if (!focusedName.isEmpty())
        if (auto *again = m_rows->findChild<BaseListItem *>(focusedName); again && again->isVisibleTo(m_rows))
            again->setFocus(focusedBy);
}

} // namespace corvane

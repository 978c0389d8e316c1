/*
 * Builds popup menus out of groups of painted rows and runs the chosen row's action. An
 * ActionPopover puts the rows in a column, hands it to a PickerPopover and becomes that popover's
 * child, so both go away together. A tap travels from ActionRow::onActivated through a callback
 * into ActionPopover::tap, which opens a submenu or closes the menus and then runs the item's
 * handler. Submenus inherit the base depth of the first menu, a position in the stack of open
 * popovers, so one tap can close the whole chain.
 */
#include "editor_ui/views/action_popover.h"

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane::ui {

namespace {

struct MenuLook {
    int paddingX = 12;
    int paddingY = 8;
    int glyph = 16;
    int gap = 8;
    int groupGap = 4;
    int panelPadding = 8;
    double radius = corner::m;
    double minWidth = 200;
};
const MenuLook kLook;

// Shared by sizeHint and paintEvent, so the label is measured in the font it is drawn in.
TextStyle rowStyle()
{
    TextStyle style = AppTextStyles::bodyRegularM();
    style.height = 1.4;
    return style;
}

// The rows' column: Escape closes the menu.
class MenuColumn : public QWidget {
public:
    explicit MenuColumn(std::function<void()> onEscape) : m_onEscape(std::move(onEscape))
    {
        setObjectName(QStringLiteral("ActionMenuColumn"));
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape && m_onEscape) {
            event->accept();
            // A local copy, because the call deletes this column, and m_onEscape with it, while
            // the function is still running.
            const auto onEscape = m_onEscape;
            onEscape(); // closes and deletes this column
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> m_onEscape;
};

} // namespace

// Disabled is tested first, so a disabled destructive row shows the disabled colour.
QColor actionRowColor(const ActionItem &item, const AppColorsExt &set)
{
    if (!item.enabled)
        return set.textDisabled;
    if (item.destructive)
        return set.destructive;
    return set.textPrimary;
}

bool groupHasCheckColumn(const std::vector<ActionItem> &group)
{
    return std::any_of(group.begin(), group.end(), [](const ActionItem &i) { return i.checked; });
}

ActionRow::ActionRow(ActionItem item, bool checkColumn, std::function<void(const ActionItem &)> onTap, QWidget *parent)
    : ClickableSurface(parent), m_item(std::move(item)), m_checkColumn(checkColumn), m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("ActionRow"));
    setSurfaceRole(QAccessible::MenuItem);
    setSurfaceLabel(m_item.label);
    syncFocusPolicy();
    if (m_item.trailing) {
        m_trailing = m_item.trailing();
        if (m_trailing)
            m_trailing->setParent(this);
    }
    if (!m_item.enabled && m_item.disabledTooltip)
        setToolTip(*m_item.disabledTooltip);
}

QSize ActionRow::sizeHint() const
{
    const QFontMetricsF metrics(rowStyle().font());
    // Reserves the glyph square even for a row without an icon, so labels line up: 12 * 2 + 16 + 8
    // = 48 px plus the label.
    int width = kLook.paddingX * 2 + kLook.glyph + kLook.gap + int(std::ceil(metrics.horizontalAdvance(m_item.label)));
    int height = int(std::ceil(metrics.height() * 1.4 / 1.2));
    // The glyph sets the least height. A font height of 17 gives ceil(17 * 1.4 / 1.2) = 20, then
    // max(20, 16) + 16 = 36.
    height = std::max(height, kLook.glyph) + 2 * kLook.paddingY;
    if (m_trailing)
        width += kLook.gap + m_trailing->sizeHint().width();
    return QSize(width, height);
}

void ActionRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    // The keyboard's current row is highlighted as the pointer's is.
    if (m_item.enabled && (isHovered() || isPressed() || hasKeyboardFocus())) {
        const QColor hover = set.hoverElevation(set.surface1);
        p.setPen(Qt::NoPen);
        p.setBrush(isPressed() ? set.hoverElevation(hover) : hover);
        p.drawRoundedRect(QRectF(rect()), kLook.radius, kLook.radius);
    }
    const QColor ink = actionRowColor(m_item, set);
    const QRectF glyph(kLook.paddingX, (height() - kLook.glyph) / 2.0, kLook.glyph, kLook.glyph);
    // In a group with a check column the item's own icon is not drawn; unchecked rows leave the
    // square blank.
    if (m_checkColumn) {
        if (m_item.checked)
            paintIcon(p, glyph, iconAsset(QStringLiteral("icon_check")), ink);
    } else if (!m_item.icon.isEmpty()) {
        paintIcon(p, glyph, m_item.icon, m_item.iconColor.value_or(ink));
    }
    int right = width() - kLook.paddingX;
    if (m_trailing) {
        const QSize size = m_trailing->sizeHint();
        // No layout manages the trailing view, so it is placed here from its size hint. In a 200
        // px row a 20 px view sits at x = 168, and the label runs from 36 to 160.
        m_trailing->setGeometry(right - size.width(), (height() - size.height()) / 2, size.width(), size.height());
        right -= size.width() + kLook.gap;
    }
    const double left = glyph.right() + kLook.gap;
    p.setFont(rowStyle().font());
    p.setPen(ink);
    const QRectF text(left, 0, right - left, height());
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(p.font()).elidedText(m_item.label, Qt::ElideRight, text.width()));
}

void ActionRow::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Home || key == Qt::Key_End) {
        event->accept();
        std::vector<ActionRow *> rows;
        if (QWidget *column = parentWidget()) {
            for (ActionRow *row : column->findChildren<ActionRow *>(Qt::FindDirectChildrenOnly))
                if (row->focusPolicy() != Qt::NoFocus)
                    rows.push_back(row);
        }
        if (rows.empty())
            return;
        const auto it = std::find(rows.begin(), rows.end(), this);
        const int n = int(rows.size());
        // -1 when this row is not among the focusable ones; Down then lands on the first row and
        // Up on the last.
        const int at = it == rows.end() ? -1 : int(it - rows.begin());
        int next = 0;
        if (key == Qt::Key_Down)
            next = (at + 1) % n;
        else if (key == Qt::Key_Up)
            next = at < 0 ? n - 1 : (at - 1 + n) % n;
        else if (key == Qt::Key_End)
            next = n - 1;
        rows[std::size_t(next)]->setFocus(Qt::TabFocusReason);
        return;
    }
    ClickableSurface::keyPressEvent(event);
}

void ActionRow::onActivated()
{
    // Both are copied to the stack: tap gets a reference to this item and still reads it after the
    // row is gone.
    const auto onTap = m_onTap;
    const ActionItem item = m_item;
    onTap(item); // the menu may close and delete this row
}

// The default base depth is the number of popovers open before this one, which is also the index
// this menu takes once shown. With one popover open the menu has base 1; its submenu, at index 2,
// is given base 1 too, so a tap there closes both.
ActionPopover::ActionPopover(ActionGroups groups, QWidget *context, QPointF offset, PopoverTarget target,
                             PopoverAnchor anchorAlignment, std::optional<int> baseStackDepth,
                             std::function<void()> onClosed)
    : m_context(context), m_target(target), m_offset(offset),
      m_baseDepth(baseStackDepth.value_or(PickerPopover::stackDepth()))
{
    auto *column = new MenuColumn([this] { closeFromKeyboard(); });
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g > 0)
            layout->addSpacing(kLook.groupGap);
        const bool checks = groupHasCheckColumn(groups[g]);
        for (const ActionItem &item : groups[g])
            layout->addWidget(new ActionRow(item, checks, [this](const ActionItem &i) { tap(i); }));
    }
    const int pad = kLook.panelPadding;
    m_content = new PopoverBackground(column, {std::nullopt, QMargins(pad, pad, pad, pad), std::nullopt});
    PickerPopoverConfig config;
    config.offset = offset;
    config.anchorAlignment = anchorAlignment;
    config.minWidth = kLook.minWidth;
    config.onClosed = std::move(onClosed);
    config.useTapRegionDismiss = false;
    config.takesFocus = true;
    m_popover = new PickerPopover(context, m_content, target, std::move(config));
    m_popover->setDeleteWhenClosed(true);
    // The popover owns this object from here on and is deleted on closing, so a pointer to the
    // menu is valid only while it is open.
    setParent(m_popover);
}

void ActionPopover::show()
{
    if (m_popover)
        m_popover->show();
}

std::vector<ActionRow *> ActionPopover::rows() const
{
    if (!m_content)
        return {};
    const auto found = m_content->findChildren<ActionRow *>();
    return std::vector<ActionRow *>(found.begin(), found.end());
}

void ActionPopover::tap(const ActionItem &item)
{
    // A row with sub-items only opens them; its own onTap and closeOnTap are not looked at.
    if (!item.subItems.empty()) {
        showSubmenu(item.subItems);
        return;
    }
    // Closing comes before the handler, so a popover that the handler opens is not dismissed with
    // the menu. After this call members may be gone and only item may be used.
    if (item.closeOnTap)
        PickerPopover::dismissAbove(m_baseDepth); // may delete this menu
    if (item.onTap)
        item.onTap();
}

void ActionPopover::closeFromKeyboard()
{
    // Looks up the menu's own place instead of using m_baseDepth, so Escape in a submenu leaves
    // its parent menu open.
    const auto stack = PickerPopover::stack();
    const auto it = std::find(stack.begin(), stack.end(), m_popover.data());
    if (it == stack.end())
        return;
    PickerPopover::dismissAbove(int(it - stack.begin())); // may delete this menu
}

void ActionPopover::showSubmenu(const std::vector<ActionItem> &items)
{
    // Passing m_baseDepth on lets a tap in the submenu close the parent menu too.
    auto *submenu = new ActionPopover({items}, m_context, m_offset, m_target, PopoverAnchor::topRight, m_baseDepth);
    submenu->show();
}

ActionPopover *UIHelpers::showActionMenu(ActionGroups groups, QWidget *context, QWidget *anchor,
                                         std::function<void()> onOpened, std::function<void()> onClosed)
{
    // On a refusal neither callback runs, so callers must not set state in advance that onClosed
    // is meant to undo.
    if (!anchor || !anchor->isVisible() || anchor->size().isEmpty())
        return nullptr;
    auto *menu = new ActionPopover(std::move(groups), context, QPointF(0, 4), PopoverTarget::of(anchor),
                                   PopoverAnchor::topLeft, std::nullopt, std::move(onClosed));
    menu->show();
    if (onOpened)
        onOpened();
    return menu;
}

ActionPopover *UIHelpers::showContextMenu(ActionGroups groups, QWidget *context, QPoint global,
                                          std::function<void()> onClosed)
{
    auto *menu = new ActionPopover(std::move(groups), context, QPointF(0, 0), PopoverTarget::at(global),
                                   PopoverAnchor::topLeft, std::nullopt, std::move(onClosed));
    menu->show();
    return menu;
}

BurgerMenu::BurgerMenu(ActionGroups groups, ButtonSize size, QWidget *anchor, QWidget *parent, KitTime time)
    : QWidget(parent), m_groups(std::move(groups)), m_anchor(anchor)
{
    setObjectName(QStringLiteral("BurgerMenu"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    VeskIconButtonConfig config;
    config.icon = iconAsset(QStringLiteral("icon_dots_menu"));
    config.size = size == ButtonSize::small ? VeskIconButtonSize::small : VeskIconButtonSize::medium;
    config.onPressed = [this] { showMenu(); };
    m_button = new VeskIconButton(std::move(config), nullptr, time);
    layout->addWidget(m_button);
}

void BurgerMenu::showMenu()
{
    // Falls back to this widget when no anchor was given or the given one has been destroyed. The
    // menu gets a copy of the groups, so setGroups affects the next opening, not an open menu.
    QWidget *anchor = m_anchor ? m_anchor.data() : static_cast<QWidget *>(this);
    UIHelpers::showActionMenu(m_groups, this, anchor);
}

} // namespace corvane::ui

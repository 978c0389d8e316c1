#pragma once

#include "editor_ui/ui_export.h"
#include "editor_ui/views/clickable_surface.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/vesk_button.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace corvane::ui {

// One row of a menu.
struct ActionItem {
    QString icon{}; // asset path
    QString label{};
    bool destructive = false;
    bool closeOnTap = true; // the menu (and its submenus) closes before onTap runs
    std::function<void()> onTap{};
    std::function<QWidget *()> trailing{}; // built for each showing
    bool checked = false;
    std::vector<ActionItem> subItems{}; // non-empty: a tap opens them as a submenu
    std::optional<QColor> iconColor{};
    bool enabled = true;
    std::optional<QString> disabledTooltip{};
};
using ActionGroups = std::vector<std::vector<ActionItem>>;

// The colour a row draws its label and icon in.
QColor actionRowColor(const ActionItem &item, const AppColorsExt &set);
// Whether a group shows a check column (any row checked).
bool groupHasCheckColumn(const std::vector<ActionItem> &group);

// One painted menu row. Up and Down move the focus between the enabled rows
// of its menu, Space or Return runs it; it reads as a menu item.
class CORVANE_UI_EXPORT ActionRow : public ClickableSurface {
    Q_OBJECT
public:
    ActionRow(ActionItem item, bool checkColumn, std::function<void(const ActionItem &)> onTap,
              QWidget *parent = nullptr);
    const ActionItem &item() const { return m_item; }
    bool showsCheckColumn() const { return m_checkColumn; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool isInteractive() const override { return m_item.enabled && bool(m_onTap); }
    void onActivated() override;

private:
    ActionItem m_item;
    bool m_checkColumn;
    std::function<void(const ActionItem &)> m_onTap;
    QWidget *m_trailing = nullptr;
};

// The kit's menu: groups of rows on the popover panel, at least 200 px wide,
// below its anchor; a tap outside closes every registered overlay. Rows close
// this menu, its submenus and anything opened above them.
class ActionPopover : public QObject {
    Q_OBJECT
public:
    ActionPopover(ActionGroups groups, QWidget *context, QPointF offset, PopoverTarget target,
                  PopoverAnchor anchorAlignment = PopoverAnchor::topLeft, std::optional<int> baseStackDepth = {},
                  std::function<void()> onClosed = nullptr);
    void show();
    int baseStackDepth() const { return m_baseDepth; }
    PickerPopover *popover() const { return m_popover; }
    std::vector<ActionRow *> rows() const;

private:
    void tap(const ActionItem &item);
    void showSubmenu(const std::vector<ActionItem> &items);
    // Escape: this menu and whatever was opened above it close.
    void closeFromKeyboard();

    QPointer<QWidget> m_context;
    PopoverTarget m_target;
    QPointF m_offset;
    int m_baseDepth;
    QPointer<PickerPopover> m_popover;
    QPointer<QWidget> m_content;
};

namespace UIHelpers {

// Opens a menu under `anchor` (4 px below it); nothing when the anchor is
// gone or not laid out.
ActionPopover *showActionMenu(ActionGroups groups, QWidget *context, QWidget *anchor,
                              std::function<void()> onOpened = nullptr, std::function<void()> onClosed = nullptr);
// A menu at a point (a right click): no offset.
ActionPopover *showContextMenu(ActionGroups groups, QWidget *context, QPoint global,
                               std::function<void()> onClosed = nullptr);

} // namespace UIHelpers

// The dots button that opens a menu under itself (or under `anchor`).
class BurgerMenu : public QWidget {
    Q_OBJECT
public:
    BurgerMenu(ActionGroups groups, ButtonSize size = ButtonSize::medium, QWidget *anchor = nullptr,
               QWidget *parent = nullptr, KitTime time = KitTime::system());
    void setGroups(ActionGroups groups) { m_groups = std::move(groups); }
    VeskIconButton *button() const { return m_button; }
    void showMenu();

private:
    ActionGroups m_groups;
    QPointer<QWidget> m_anchor;
    VeskIconButton *m_button;
};

} // namespace corvane::ui

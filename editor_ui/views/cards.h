#pragma once

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/theme/box_decoration.h"
#include "editor_ui/views/action_popover.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;

namespace corvane::ui {

// none: the look follows the pointer; hovered: the hover look always;
// lifted: a soft shadow; outlined: a brand outline with a shadow.
enum class CardBorderState { none, hovered, lifted, outlined };

struct CardStyling {
    QColor background{};
    std::optional<QColor> border{};
    std::vector<BoxShadow> shadows{};
    bool operator==(const CardStyling &) const = default;
};

// Builds a card's own view parts afresh for each card.
using ViewBuilder = std::function<QWidget *()>;

struct BaseCardConfig {
    QString title{};
    int titleMaxLines = 1;
    std::optional<QString> highlightQuery{};
    std::optional<TextStyle> titleStyle{};
    ViewBuilder subtitle{};
    ViewBuilder leading{};
    ViewBuilder trailing{};
    std::optional<VeskButtonConfig> hoverAction{};
    std::function<void()> onTap{};
    bool isSelected = false;
    bool isHighlighted = false;
    CardBorderState borderState = CardBorderState::none;
    std::optional<QMargins> padding{};
    std::optional<QColor> backgroundColor{};
    ActionGroups actions{};
    bool showMenuButton = false;
    std::function<void(bool)> onHoverChanged{};
    bool selectionMode = false;
    bool isDeleted = false;

    bool hasActions() const;
};

// The card's look for its pointer and menu state.
CardStyling resolveCardStyling(const BaseCardConfig &config, const AppColorsExt &set, bool hovered, bool menuOpen);

// The general card row of the library lists.
class BaseCard : public QWidget {
    Q_OBJECT
public:
    explicit BaseCard(BaseCardConfig config, QWidget *parent = nullptr, KitTime time = KitTime::system());
    const BaseCardConfig &config() const { return m_config; }
    void setConfig(BaseCardConfig config);

    bool isHovered() const { return m_hovered; }
    bool isMenuOpen() const { return m_menuOpen; }
    CardStyling styling() const;
    VeskIconButton *menuButton() const { return m_dots; }
    VeskButton *hoverButton() const { return m_hoverButton; }
    // Opens the card's menu at a point (what a right click does).
    void openContextMenu(QPoint global);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void build();
    void setHovered(bool hovered);
    void setMenuOpen(bool open);
    void syncHoverParts();

    BaseCardConfig m_config;
    KitTime m_time;
    bool m_hovered = false;
    bool m_menuOpen = false;
    QPointer<VeskIconButton> m_dots;
    QPointer<QWidget> m_dotsSlot;
    QPointer<VeskButton> m_hoverButton;
};

enum class ContactCardState { unassigned, adding, assigned };

struct ContactCardConfig {
    ContactCardState state = ContactCardState::assigned;
    QString jobTitle{};
    QString name{};
    std::optional<QString> avatarPath{};
    std::function<void()> onTap{};
    bool isSelected = false;
    bool isHost = false;
    std::function<void()> onRoleToggle{};
    std::optional<QString> onboardingTargetId{}; // tour anchor around the role badge
    ActionGroups actions{};
    bool isDeleted = false;
    QColor avatarColor{};
    std::optional<QColor> backgroundColor{};
};

// A speaker's contact: avatar (or the add button), name, job title, role badge.
BaseCard *makeContactCard(const ContactCardConfig &config, QWidget *parent = nullptr,
                          KitTime time = KitTime::system());
BaseCardConfig contactCardConfig(const ContactCardConfig &config);

struct FolderCardConfig {
    QString title{};
    std::optional<QString> highlightQuery{};
    ViewBuilder trailing{};
    std::function<void()> onTap{};
    bool isSelected = false;
    bool isHighlighted = false;
    bool selectionMode = false;
};

BaseCardConfig folderCardConfig(const FolderCardConfig &config);
BaseCard *makeFolderCard(const FolderCardConfig &config, QWidget *parent = nullptr, KitTime time = KitTime::system());

struct BaseListItemConfig {
    ViewBuilder leading{};
    QString title{};
    std::optional<TextStyle> titleStyle{};
    ViewBuilder trailing{};
    std::optional<int> count{};
    bool isSelected = false;
    std::function<void()> onTap{};
    ActionGroups actions{};
    bool actionsEnabled = true;
    std::optional<QColor> selectedColor{};
    QColor baseColor{};
    std::optional<QMargins> padding{};
    std::optional<double> borderRadius{};

    bool offersMenu() const;
};

// The slimmer sidebar row: leading view, title, a count or trailing view, a
// dots menu while hovered.
class BaseListItem : public QWidget {
    Q_OBJECT
public:
    explicit BaseListItem(BaseListItemConfig config, QWidget *parent = nullptr, KitTime time = KitTime::system());
    const BaseListItemConfig &config() const { return m_config; }
    void setConfig(BaseListItemConfig config);
    QColor background() const;
    VeskIconButton *menuButton() const { return m_dots; }
    QWidget *rightView() const { return m_right; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void build();
    void syncRight();
    BaseListItemConfig m_config;
    KitTime m_time;
    bool m_hovered = false;
    QHBoxLayout *m_row = nullptr;
    QPointer<QWidget> m_right;
    QPointer<VeskIconButton> m_dots;
};

} // namespace corvane::ui

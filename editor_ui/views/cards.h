#pragma once

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/theme/box_decoration.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/clickable_surface.h"

#include <QList>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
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

class BaseCard;

// A card's open menu, shared with the cards that replace it while it stays
// open: closing it clears the menu-open look of every one of them.
struct CardMenuState {
    bool open = true;
    QList<QPointer<BaseCard>> cards;
};

// The general card row of the library lists. The keyboard reaches it like the
// pointer: Space or Return taps it, the Menu key or Shift+F10 opens its menu,
// and the dots button shows while it is hovered, has the focus or has its
// menu open.
class CORVANE_UI_EXPORT BaseCard : public ClickableSurface {
    Q_OBJECT
public:
    explicit BaseCard(BaseCardConfig config, QWidget *parent = nullptr, KitTime time = KitTime::system());
    ~BaseCard() override;
    const BaseCardConfig &config() const { return m_config; }
    void setConfig(BaseCardConfig config);

    bool isMenuOpen() const { return m_menuOpen; }
    CardStyling styling() const;
    VeskIconButton *menuButton() const { return m_dots; }
    VeskButton *hoverButton() const { return m_hoverButton; }
    // Opens the card's menu at a point (what a right click does).
    void openContextMenu(QPoint global);
    // The card's open menu; null while none is open.
    std::shared_ptr<CardMenuState> openMenu() const { return m_menuState; }
    // Follows a menu opened on the card this one replaces (a list that
    // rebuilds a card while its menu stays open, as "Move to..." does): this
    // card keeps the menu-open look and its dots until that menu closes.
    void followMenu(const std::shared_ptr<CardMenuState> &menu);

signals:
    void menuOpened();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool isInteractive() const override { return bool(m_config.onTap); }
    void onActivated() override;
    bool hasActions() const override { return m_config.hasActions(); }
    void onOpenActions(std::optional<QPoint> global) override;
    void stateChanged() override;

private:
    void build();
    void showMenu();
    void setMenuOpen(bool open);
    void syncHoverParts();

    std::shared_ptr<CardMenuState> beginMenu();
    static void endMenu(const std::shared_ptr<CardMenuState> &menu);
    BaseCardConfig m_config;
    KitTime m_time;
    bool m_menuOpen = false;
    bool m_lastActive = false;
    std::shared_ptr<CardMenuState> m_menuState;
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
    // The hover colour from the live tokens, where the row's surface gives it
    // (the sidebar's active-row colour); otherwise derived from baseColor.
    std::function<QColor(const AppColorsExt &)> hoverColor{};
    std::optional<QMargins> padding{};
    std::optional<double> borderRadius{};

    bool offersMenu() const;
};

// The slimmer sidebar row: leading view, title, a count or trailing view, and
// the dots menu while hovered, focused or with its menu open. Space or Return
// taps it; the Menu key or Shift+F10 opens its menu.
class CORVANE_UI_EXPORT BaseListItem : public ClickableSurface {
    Q_OBJECT
public:
    explicit BaseListItem(BaseListItemConfig config, QWidget *parent = nullptr, KitTime time = KitTime::system());
    const BaseListItemConfig &config() const { return m_config; }
    void setConfig(BaseListItemConfig config);
    QColor background() const;
    bool isMenuOpen() const { return m_menuOpen; }
    VeskIconButton *menuButton() const { return m_dots; }
    // What the right-hand side shows now: the dots button, the trailing view,
    // the count, or nothing.
    QWidget *rightView() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool isInteractive() const override { return bool(m_config.onTap); }
    void onActivated() override;
    bool hasActions() const override { return m_config.offersMenu(); }
    void onOpenActions(std::optional<QPoint> global) override;
    void stateChanged() override;

private:
    void build();
    void syncRight();
    void showMenu();
    void setMenuOpen(bool open);
    BaseListItemConfig m_config;
    KitTime m_time;
    bool m_menuOpen = false;
    QHBoxLayout *m_row = nullptr;
    QPointer<QWidget> m_rest; // the trailing view or the count
    QPointer<VeskIconButton> m_dots;
};

} // namespace corvane::ui

/*
 * Builds cards and list rows from a config: a title with optional leading, trailing and menu parts
 * on a clickable surface. setConfig discards the child widgets and build() makes them anew, while
 * the menu state lives on in the object. Hover, focus and menu changes only show, hide or recolour
 * existing parts, through syncHoverParts or syncRight, and paintEvent works out the background
 * afresh. An open menu keeps its card or row active; cards track this with a shared CardMenuState
 * and rows with a LiveGuard, because either may be deleted before the menu closes.
 */
#include "editor_ui/views/cards.h"

#include "corvane/live_guard.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/utils/search_highlight.h"
#include "editor_ui/views/avatar.h"
#include "editor_ui/views/coach_marks.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/pill_painter.h"
#include "editor_ui/views/tap_target.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/views/vesk_role_badge.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QContextMenuEvent>
#include <QPainterPath>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane::ui {

namespace {

struct CardLook {
    double radius = corner::m;
    int padding = 12;
    int gap = 12;
};
const CardLook kLook;

bool hasAny(const ActionGroups &groups)
{
    // A list made up of empty groups counts as no actions, so no dots and no empty menu appear for
    // it.
    return std::any_of(groups.begin(), groups.end(), [](const auto &g) { return !g.empty(); });
}

// The "Deleted" pill after a deleted card's title.
class DeletedBadge : public QWidget {
public:
    QSize sizeHint() const override
    {
        const QFontMetricsF m(AppTextStyles::bodyRegularS().font());
        return QSize(int(std::ceil(m.horizontalAdvance(QStringLiteral("Deleted")))) + 16, int(std::ceil(m.height())) + 4);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const AppColorsExt set = AppColorsContext::colors(this);
        paintPill(p, QRectF(rect()), set.surface2, AppTextStyles::bodyRegularS().font(), set.textPrimary,
                  QStringLiteral("Deleted"));
    }
};

} // namespace

bool BaseCardConfig::hasActions() const { return hasAny(actions); }

CardStyling resolveCardStyling(const BaseCardConfig &config, const AppColorsExt &set, bool hovered, bool menuOpen)
{
    // The hover shade is derived from the card's own background when it has one, else from
    // surface0.
    const QColor hover = set.hoverElevation(config.backgroundColor.value_or(set.surface0));
    const bool active = hovered || menuOpen;
    QColor base = Qt::transparent;
    // Selection outranks hover. In selection mode the tint is left out and build() shows a check
    // mark for a selected card instead.
    if ((config.isSelected || config.isHighlighted) && !config.selectionMode)
        base = set.brandTint;
    else if (active)
        base = hover;
    CardBorderState state = config.borderState;
    // Hover becomes a border state only if the config set none and the card is neither selected
    // nor highlighted, so the tint is not replaced by the hover shade.
    if (state == CardBorderState::none && active && !config.isHighlighted && !config.isSelected)
        state = CardBorderState::hovered;
    switch (state) {
    case CardBorderState::none: return {base, std::nullopt, {}};
    case CardBorderState::hovered: return {hover, std::nullopt, {}};
    case CardBorderState::lifted: return {base, std::nullopt, {set.liftedShadow()}};
    // Leaves the switch for the return below, the one case with a border line.
    case CardBorderState::outlined: break;
    }
    return {base, set.brandPrimary(), {set.elevationShadow()}};
}

BaseCard::BaseCard(BaseCardConfig config, QWidget *parent, KitTime time)
    : ClickableSurface(parent), m_config(std::move(config)), m_time(time)
{
    setObjectName(QStringLiteral("BaseCard"));
    setSurfaceRole(QAccessible::ListItem);
    build();
}

BaseCard::~BaseCard() = default;

void BaseCard::setConfig(BaseCardConfig config)
{
    m_config = std::move(config);
    // The old parts may be running a handler of their own (the dots' click).
    retireChildren(this);
    // A widget accepts a new layout only after the old one is gone, so this must come before
    // build(). m_menuOpen is not reset, so a card rebuilt under its open menu stays active.
    delete layout();
    build();
}

void BaseCard::build()
{
    // These point at children of the previous build. They are cleared because build() makes the
    // parts only for some configs, and syncHoverParts acts on whatever is not null.
    m_dots = nullptr;
    m_dotsSlot = nullptr;
    m_hoverButton = nullptr;
    setSurfaceLabel(m_config.title);
    syncFocusPolicy();
    const AppColorsExt set = AppColorsContext::colors(this);
    auto *row = new QHBoxLayout(this);
    const QMargins pad = m_config.padding.value_or(QMargins(kLook.padding, kLook.padding, kLook.padding, kLook.padding));
    row->setContentsMargins(pad);
    row->setSpacing(0);
    if (m_config.selectionMode) {
        // The 16 px slot is added whether or not the card is selected, so titles do not shift when
        // the selection changes.
        auto *check = new QWidget;
        check->setFixedSize(16, 16);
        if (m_config.isSelected) {
            auto *icon = new VeskIcon(iconAsset(QStringLiteral("icon_check")), VeskIconSize::small, set.brandPrimary(),
                                      std::nullopt, check);
            icon->setObjectName(QStringLiteral("card-check"));
        }
        row->addWidget(check, 0, Qt::AlignVCenter);
        row->addSpacing(8);
    }
    if (m_config.leading) {
        // Each build calls the factory again; a null result leaves out the gap as well.
        if (QWidget *leading = m_config.leading()) {
            row->addWidget(leading, 0, Qt::AlignVCenter);
            row->addSpacing(kLook.gap);
        }
    }
    // Title block.
    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    TextStyle style = m_config.titleStyle.value_or(AppTextStyles::bodyMediumM());
    style.color = m_config.isDeleted ? set.textSecondary : style.color.value_or(set.textPrimary);
    QWidget *title = nullptr;
    if (m_config.highlightQuery && !m_config.highlightQuery->isEmpty()) {
        // Without a colour of its own the label takes the theme's when it paints:
        // a card built before it is placed has no theme to read yet.
        TextStyle live = style;
        if (!m_config.isDeleted && !(m_config.titleStyle && m_config.titleStyle->color))
            live.color.reset();
        title = highlightSearchMatch(m_config.title, *m_config.highlightQuery, live);
    } else {
        // Copies for the closure, which must not depend on m_config or on this function's locals
        // when it runs later.
        const bool deleted = m_config.isDeleted;
        const TextStyle fixed = m_config.titleStyle.value_or(AppTextStyles::bodyMediumM());
        auto *text = new KitText(
            m_config.title,
            [fixed, deleted](const AppColorsExt &s) {
                TextStyle t = fixed;
                t.color = deleted ? s.textSecondary : fixed.color.value_or(s.textPrimary);
                return t;
            },
            m_config.titleMaxLines > 1 ? KitText::Mode::wrapped : KitText::Mode::elided);
        text->setMaxLines(m_config.titleMaxLines);
        title = text;
    }
    title->setObjectName(QStringLiteral("card-title"));
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(title, 1);
    if (m_config.isDeleted)
        titleRow->addWidget(new DeletedBadge, 0, Qt::AlignVCenter);
    column->addLayout(titleRow);
    if (m_config.subtitle) {
        if (QWidget *subtitle = m_config.subtitle()) {
            column->addSpacing(m_config.leading ? 4 : 8);
            column->addWidget(subtitle);
        }
    }
    row->addWidget(block, 1, Qt::AlignVCenter);
    if (m_config.trailing) {
        if (QWidget *trailing = m_config.trailing()) {
            row->addSpacing(kLook.gap);
            row->addWidget(trailing, 0, Qt::AlignVCenter);
        }
    }
    if (m_config.hoverAction) {
        m_hoverButton = new VeskButton(*m_config.hoverAction, nullptr, m_time);
        m_hoverButton->setObjectName(QStringLiteral("card-hover-action"));
        row->addSpacing(8);
        row->addWidget(m_hoverButton, 0, Qt::AlignVCenter);
    }
    // Without the button the actions stay reachable through openContextMenu, which asks only for
    // hasActions().
    if (m_config.hasActions() && m_config.showMenuButton) {
        m_dotsSlot = new QWidget;
        auto *slot = new QHBoxLayout(m_dotsSlot);
        slot->setContentsMargins(12, 0, 0, 0);
        VeskIconButtonConfig dots;
        dots.icon = iconAsset(QStringLiteral("icon_dots_menu"));
        dots.size = VeskIconButtonSize::small;
        dots.onPressed = [this] { showMenu(); };
        m_dots = new VeskIconButton(std::move(dots), nullptr, m_time);
        m_dots->setObjectName(QStringLiteral("card-dots"));
        // The dots keep their room while hidden: showing them on hover must
        // not narrow the title, which would wrap it onto a line the card
        // was not measured for.
        QSizePolicy room = m_dots->sizePolicy();
        room.setRetainSizeWhenHidden(true);
        m_dots->setSizePolicy(room);
        slot->addWidget(m_dots);
        // The row keeps its height while the dots are hidden.
        m_dotsSlot->setMinimumHeight(int(iconButtonMetrics(VeskIconButtonSize::small).side));
        row->addWidget(m_dotsSlot, 0, Qt::AlignVCenter);
    }
    // The new parts have not been hidden yet, so the present hover, focus and menu state is
    // applied at once.
    syncHoverParts();
}

// Starts a menu session: the returned state lists the cards that look active while the menu is
// open, this one first, and followMenu can add more. It must be handed to endMenu when the menu
// closes, or the cards stay active.
std::shared_ptr<CardMenuState> BaseCard::beginMenu()
{
    auto menu = std::make_shared<CardMenuState>();
    menu->cards.append(this);
    m_menuState = menu;
    setMenuOpen(true);
    emit menuOpened();
    return menu;
}

void BaseCard::endMenu(const std::shared_ptr<CardMenuState> &menu)
{
    // Marked closed first, so a card that calls followMenu from a callback below is turned away.
    menu->open = false;
    const auto cards = menu->cards;
    for (const QPointer<BaseCard> &card : cards) {
        // A card may be gone by now, which its QPointer shows, or may belong to a newer menu,
        // whose active state the end of this one must not clear.
        if (card && card->m_menuState == menu) {
            card->m_menuState.reset();
            card->setMenuOpen(false);
        }
    }
}

void BaseCard::showMenu()
{
    // A pointer to a pointer, shared by both callbacks, because the session exists only once the
    // menu has opened. If the anchor is refused, beginMenu does not run and the card stays
    // inactive; if closing comes first, the inner pointer is still null.
    auto menu = std::make_shared<std::shared_ptr<CardMenuState>>();
    UIHelpers::showActionMenu(
        m_config.actions, this, m_dots, [this, menu] { *menu = beginMenu(); },
        [menu] {
            // Works without the card's this pointer, since the card may be deleted while its menu
            // is open.
            if (*menu)
                endMenu(*menu);
        });
}

void BaseCard::followMenu(const std::shared_ptr<CardMenuState> &menu)
{
    // Lets another card share the active look of an open menu, for instance one made to replace
    // the card it was opened from. A finished menu is ignored, because no endMenu would follow to
    // undo the look.
    if (!menu || !menu->open)
        return;
    menu->cards.append(this);
    m_menuState = menu;
    setMenuOpen(true);
}

void BaseCard::onActivated()
{
    // A local copy, because a setConfig from inside the handler replaces m_config, and with it the
    // function being run.
    const auto onTap = m_config.onTap;
    onTap(); // last: the owner may rebuild this card
}

void BaseCard::onOpenActions(std::optional<QPoint> global)
{
    if (global) {
        openContextMenu(*global);
        return;
    }
    // From the keyboard: under the dots, which show while the card has the focus.
    syncHoverParts();
    if (m_dots) {
        // Dots that were just shown get their geometry when the layout runs, and showActionMenu
        // refuses an empty anchor, so the layout is run now instead of later.
        if (QLayout *row = layout())
            row->activate();
        if (m_dots->isVisible() && !m_dots->size().isEmpty()) {
            showMenu();
            return;
        }
    }
    // Reached when there are no dots or they cannot serve as an anchor: 12 px in from the left, at
    // the card's bottom edge.
    openContextMenu(mapToGlobal(QPoint(kLook.padding, height())));
}

// Tells the owner only when "hovered or menu open" flips. Moving the pointer off the card into its
// open menu changes nothing, so onHoverChanged reports false only after the menu has closed too.
void BaseCard::stateChanged()
{
    syncHoverParts();
    const bool active = isHovered() || m_menuOpen;
    if (active != m_lastActive) {
        // Stored before the callback, so a nested stateChanged sees the new value and does not
        // report it twice.
        m_lastActive = active;
        if (m_config.onHoverChanged) {
            const auto callback = m_config.onHoverChanged;
            callback(active);
        }
    }
}

void BaseCard::syncHoverParts()
{
    const bool show = isHovered() || m_menuOpen;
    if (m_hoverButton)
        m_hoverButton->setVisible(show);
    if (m_dots) {
        // Focus shows the dots, though not the hover button, so the menu can be reached from the
        // keyboard.
        m_dots->setVisible(show || hasFocusWithin());
        VeskIconButtonConfig dots = m_dots->config();
        dots.hoverBaseColor = styling().background;
        m_dots->setConfig(std::move(dots));
    }
    update();
}

CardStyling BaseCard::styling() const
{
    return resolveCardStyling(m_config, AppColorsContext::colors(this), isHovered(), m_menuOpen);
}

void BaseCard::setMenuOpen(bool open)
{
    if (m_menuOpen == open)
        return;
    m_menuOpen = open;
    stateChanged();
}

void BaseCard::openContextMenu(QPoint global)
{
    if (!m_config.hasActions())
        return;
    // Starts the session before the menu shows, unlike showMenu, because a context menu has no
    // anchor that could be refused and no opened callback. A card without actions has already
    // returned, so menuOpened is not sent for it.
    const std::shared_ptr<CardMenuState> menu = beginMenu();
    UIHelpers::showContextMenu(m_config.actions, this, global, [menu] { endMenu(menu); });
}

void BaseCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const CardStyling look = styling();
    const QRectF box(rect());
    if (!look.shadows.empty()) {
        QPainterPath inside;
        inside.addRoundedRect(box, kLook.radius, kLook.radius);
        ShadowPainter::paint(p, box, kLook.radius, look.shadows, &inside);
    }
    p.setPen(look.border ? QPen(*look.border, 1) : Qt::NoPen);
    p.setBrush(look.background);
    // Moved in by half the pen width, so the 1 px line lies within the widget: on a 200 px wide
    // card its centre runs from 0.5 to 199.5.
    p.drawRoundedRect(look.border ? box.adjusted(0.5, 0.5, -0.5, -0.5) : box, kLook.radius, kLook.radius);
    paintKeyboardFocusRing(p, box, kLook.radius);
}

// ---- Contact and folder cards ---------------------------------------------

BaseCardConfig contactCardConfig(const ContactCardConfig &c)
{
    // The unassigned and adding states ignore the name: the title reads "Unassigned" and the
    // leading view is an add button instead of an avatar.
    const bool assigned = c.state != ContactCardState::unassigned && c.state != ContactCardState::adding;
    BaseCardConfig card;
    card.title = assigned ? c.name : QStringLiteral("Unassigned");
    card.onTap = c.onTap;
    card.isSelected = c.isSelected;
    card.actions = c.actions;
    card.isDeleted = c.isDeleted;
    card.backgroundColor = c.backgroundColor;
    if (!c.jobTitle.isEmpty()) {
        // Copied for the factory, which runs at every build, by when c may no longer exist.
        const QString job = c.jobTitle;
        card.subtitle = [job] {
            return new KitText(
                job, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); },
                KitText::Mode::elided);
        };
    }
    if (assigned) {
        Avatar::Config avatar;
        avatar.size = AvatarSize::xl;
        avatar.name = c.name;
        if (c.avatarPath && !c.avatarPath->isEmpty())
            avatar.imagePath = c.avatarPath;
        avatar.backgroundColor = c.avatarColor;
        card.leading = [avatar] { return new Avatar(avatar); };
    } else {
        const auto onTap = c.onTap;
        card.leading = [onTap]() -> QWidget * {
            auto *add = new TapTarget(
                QSize(40, 40),
                [](QPainter &p, const QRectF &r, const AppColorsExt &set, bool) {
                    p.setPen(QPen(set.surface5, 1.67));
                    p.setBrush(set.surface0);
                    // Inset by about half the 1.67 px pen, so the outline is not cut off at the
                    // edge of the 40 px target.
                    p.drawEllipse(r.adjusted(0.84, 0.84, -0.84, -0.84));
                    paintIcon(p, QRectF(r.center().x() - 12, r.center().y() - 12, 24, 24),
                              iconAsset(QStringLiteral("user_add")), set.textSecondary);
                },
                onTap);
            add->setObjectName(QStringLiteral("contact-add"));
            return add;
        };
    }
    if (c.onRoleToggle) {
        const bool host = c.isHost;
        const auto toggle = c.onRoleToggle;
        const std::optional<QString> anchor = c.onboardingTargetId;
        card.trailing = [host, toggle, anchor] { return new OnboardingTarget(anchor, new VeskRoleBadge(host, toggle)); };
    }
    return card;
}

BaseCard *makeContactCard(const ContactCardConfig &config, QWidget *parent, KitTime time)
{
    return new BaseCard(contactCardConfig(config), parent, time);
}

BaseCardConfig folderCardConfig(const FolderCardConfig &f)
{
    BaseCardConfig card;
    card.title = f.title;
    card.highlightQuery = f.highlightQuery;
    card.trailing = f.trailing;
    card.onTap = f.onTap;
    card.isSelected = f.isSelected;
    card.isHighlighted = f.isHighlighted;
    card.selectionMode = f.selectionMode;
    card.showMenuButton = true;
    // In selection mode build() puts the check slot first, so the folder icon is left out and the
    // check takes its place.
    if (!f.selectionMode) {
        card.leading = []() -> QWidget * {
            return new TapTarget(
                QSize(16, 16),
                [](QPainter &p, const QRectF &r, const AppColorsExt &set, bool) {
                    paintIcon(p, r, iconAsset(QStringLiteral("icon_folder")), set.textSecondary);
                },
                nullptr);
        };
    }
    return card;
}

BaseCard *makeFolderCard(const FolderCardConfig &config, QWidget *parent, KitTime time)
{
    return new BaseCard(folderCardConfig(config), parent, time);
}

// ---- List row ----------------------------------------------------------------

bool BaseListItemConfig::offersMenu() const { return actionsEnabled && hasAny(actions); }

BaseListItem::BaseListItem(BaseListItemConfig config, QWidget *parent, KitTime time)
    : ClickableSurface(parent), m_config(std::move(config)), m_time(time)
{
    setObjectName(QStringLiteral("BaseListItem"));
    setSurfaceRole(QAccessible::ListItem);
    build();
}

void BaseListItem::setConfig(BaseListItemConfig config)
{
    m_config = std::move(config);
    // The old parts may be running a handler of their own (the dots' click).
    retireChildren(this);
    // The old layout has to go before build() installs another. A row rebuilt under its open menu
    // stays active, since m_menuOpen is kept.
    delete layout();
    build();
}

// Selection wins over hover, and an open menu counts as hover. For hover, hoverColor is asked
// first; otherwise the shade is derived from baseColor, or from surface0 when baseColor is
// invalid, as a default-constructed QColor is.
QColor BaseListItem::background() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    if (m_config.isSelected)
        return m_config.selectedColor.value_or(set.surface4);
    if (isHovered() || m_menuOpen) {
        if (m_config.hoverColor)
            return m_config.hoverColor(set);
        return set.hoverElevation(m_config.baseColor.isValid() ? m_config.baseColor : set.surface0);
    }
    return Qt::transparent;
}

void BaseListItem::build()
{
    m_dots = nullptr;
    setSurfaceLabel(m_config.title);
    syncFocusPolicy();
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(m_config.padding.value_or(QMargins(8, 8, 8, 8)));
    m_row->setSpacing(0);
    if (m_config.leading) {
        if (QWidget *leading = m_config.leading()) {
            m_row->addWidget(leading, 0, Qt::AlignVCenter);
            m_row->addSpacing(8);
        }
    }
    const TextStyle style = m_config.titleStyle.value_or(AppTextStyles::bodyRegularM());
    m_row->addWidget(new KitText(
                         m_config.title,
                         [style](const AppColorsExt &s) {
                             TextStyle t = style;
                             t.color = style.color.value_or(s.textPrimary);
                             return t;
                         },
                         KitText::Mode::elided),
                     1, Qt::AlignVCenter);
    QWidget *rest = nullptr;
    if (m_config.trailing) {
        // A trailing factory rules out the count, even when it returns null. A count below 1 shows
        // nothing.
        rest = m_config.trailing();
    } else if (m_config.count && *m_config.count >= 1) {
        rest = new KitText(QString::number(*m_config.count),
                           [](const AppColorsExt &s) { return AppTextStyles::bodyRegularXS(s.textSecondary); });
        rest->setObjectName(QStringLiteral("list-count"));
    }
    m_rest = rest;
    if (rest)
        m_row->addWidget(rest, 0, Qt::AlignVCenter);
    if (m_config.offersMenu()) {
        VeskIconButtonConfig dots;
        dots.icon = iconAsset(QStringLiteral("icon_dots_menu"));
        dots.size = VeskIconButtonSize::inlineSize;
        dots.onPressed = [this] { showMenu(); };
        m_dots = new VeskIconButton(std::move(dots), nullptr, m_time);
        m_dots->setObjectName(QStringLiteral("list-dots"));
        m_row->addWidget(m_dots, 0, Qt::AlignVCenter);
    }
    syncRight();
}

QWidget *BaseListItem::rightView() const
{
    // isHidden reads the widget's own flag, so the answer holds even while the row itself is not
    // on screen, when isVisible would be false.
    if (m_dots && !m_dots->isHidden())
        return m_dots;
    if (m_rest && !m_rest->isHidden())
        return m_rest;
    return nullptr;
}

// The dots replace the count or trailing view at once. They are shown and
// hidden, never rebuilt: a hover change arrives while the dots' own click is
// still running (the menu it opens takes the pointer).
void BaseListItem::syncRight()
{
    // At most one of the two views shows. A row without dots gives false here, so its count or
    // trailing view stays in place under the pointer.
    const bool dots = m_dots && m_config.offersMenu() && (isHovered() || hasFocusWithin() || m_menuOpen);
    if (m_dots) {
        if (dots) {
            VeskIconButtonConfig config = m_dots->config();
            config.hoverBaseColor = background();
            m_dots->setConfig(std::move(config));
        }
        m_dots->setVisible(dots);
    }
    if (m_rest)
        m_rest->setVisible(!dots);
    update();
}

void BaseListItem::showMenu()
{
    // The menu can outlive the row; the guard tests false once the row is gone, and the closing
    // callback then does nothing.
    const LiveGuard guard(this);
    // The row is marked in the opened callback, so a refused anchor leaves it unmarked.
    UIHelpers::showActionMenu(
        m_config.actions, this, m_dots, [this] { setMenuOpen(true); },
        [guard] {
            if (guard)
                guard->setMenuOpen(false);
        });
}

void BaseListItem::setMenuOpen(bool open)
{
    if (m_menuOpen == open)
        return;
    m_menuOpen = open;
    syncRight();
}

void BaseListItem::onActivated()
{
    const auto onTap = m_config.onTap;
    onTap(); // last: the owner may rebuild this row
}

void BaseListItem::onOpenActions(std::optional<QPoint> global)
{
    const LiveGuard guard(this);
    if (global) {
        setMenuOpen(true);
        UIHelpers::showContextMenu(m_config.actions, this, *global, [guard] {
            if (guard)
                guard->setMenuOpen(false);
        });
        return;
    }
    // From the keyboard: under the dots, which show while the row has the focus.
    syncRight();
    if (m_dots) {
        // Gives newly shown dots their geometry, as an empty anchor would be refused.
        if (QLayout *row = layout())
            row->activate();
        if (m_dots->isVisible() && !m_dots->size().isEmpty()) {
            showMenu();
            return;
        }
    }
    // No usable dots: the menu opens at the row's lower left corner, 8 px in, and the row is
    // marked beforehand because showContextMenu takes no opened callback.
    setMenuOpen(true);
    UIHelpers::showContextMenu(m_config.actions, this, mapToGlobal(QPoint(8, height())), [guard] {
        if (guard)
            guard->setMenuOpen(false);
    });
}

void BaseListItem::stateChanged() { syncRight(); }

void BaseListItem::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // One radius serves the fill and the focus ring, so the ring follows the row's corners.
    const double radius = m_config.borderRadius.value_or(8);
    p.setPen(Qt::NoPen);
    p.setBrush(background());
    p.drawRoundedRect(QRectF(rect()), radius, radius);
    paintKeyboardFocusRing(p, QRectF(rect()), radius);
}

} // namespace corvane::ui

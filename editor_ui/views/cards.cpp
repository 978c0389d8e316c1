#include "editor_ui/views/cards.h"

#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/utils/search_highlight.h"
#include "editor_ui/views/avatar.h"
#include "editor_ui/views/coach_marks.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/tap_target.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/views/vesk_role_badge.h"

#include <QContextMenuEvent>
#include <QPainterPath>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane::ui {

namespace {

struct CardLook {
    double radius = 8;
    int padding = 12;
    int gap = 12;
    BoxShadow lifted{QColor::fromRgba(0x400A0D12), QPointF(0, 4), 15, 0};
    BoxShadow outlined{QColor::fromRgba(0x26000000), QPointF(0, 4), 15, 0};
};
const CardLook kLook;

bool hasAny(const ActionGroups &groups)
{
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
        p.setRenderHint(QPainter::Antialiasing);
        const AppColorsExt set = AppColorsContext::colors(this);
        p.setPen(Qt::NoPen);
        p.setBrush(set.surface2);
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.setFont(AppTextStyles::bodyRegularS().font());
        p.setPen(set.textPrimary);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Deleted"));
    }
};

} // namespace

bool BaseCardConfig::hasActions() const { return hasAny(actions); }

CardStyling resolveCardStyling(const BaseCardConfig &config, const AppColorsExt &set, bool hovered, bool menuOpen)
{
    const QColor hover = set.hoverElevation(config.backgroundColor.value_or(set.surface0));
    const bool active = hovered || menuOpen;
    QColor base = Qt::transparent;
    if ((config.isSelected || config.isHighlighted) && !config.selectionMode)
        base = set.brandTint;
    else if (active)
        base = hover;
    CardBorderState state = config.borderState;
    if (state == CardBorderState::none && active && !config.isHighlighted && !config.isSelected)
        state = CardBorderState::hovered;
    switch (state) {
    case CardBorderState::none: return {base, std::nullopt, {}};
    case CardBorderState::hovered: return {hover, std::nullopt, {}};
    case CardBorderState::lifted: return {base, std::nullopt, {kLook.lifted}};
    case CardBorderState::outlined: break;
    }
    return {base, set.brandPrimary(), {kLook.outlined}};
}

BaseCard::BaseCard(BaseCardConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time)
{
    setObjectName(QStringLiteral("BaseCard"));
    build();
}

void BaseCard::setConfig(BaseCardConfig config)
{
    m_config = std::move(config);
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    delete layout();
    build();
}

void BaseCard::build()
{
    const AppColorsExt set = AppColorsContext::colors(this);
    auto *row = new QHBoxLayout(this);
    const QMargins pad = m_config.padding.value_or(QMargins(kLook.padding, kLook.padding, kLook.padding, kLook.padding));
    row->setContentsMargins(pad);
    row->setSpacing(0);
    if (m_config.selectionMode) {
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
        title = highlightSearchMatch(m_config.title, *m_config.highlightQuery, style);
    } else {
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
    if (m_config.hasActions() && m_config.showMenuButton) {
        m_dotsSlot = new QWidget;
        auto *slot = new QHBoxLayout(m_dotsSlot);
        slot->setContentsMargins(12, 0, 0, 0);
        VeskIconButtonConfig dots;
        dots.icon = iconAsset(QStringLiteral("icon_dots_menu"));
        dots.size = VeskIconButtonSize::small;
        dots.onPressed = [this] {
            UIHelpers::showActionMenu(
                m_config.actions, this, m_dots, [this] { setMenuOpen(true); },
                [self = QPointer<BaseCard>(this)] {
                    if (self)
                        self->setMenuOpen(false);
                });
        };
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
    syncHoverParts();
}

void BaseCard::syncHoverParts()
{
    const bool show = m_hovered || m_menuOpen;
    if (m_hoverButton)
        m_hoverButton->setVisible(show);
    if (m_dots) {
        m_dots->setVisible(show);
        VeskIconButtonConfig dots = m_dots->config();
        dots.hoverBaseColor = styling().background;
        m_dots->setConfig(std::move(dots));
    }
    update();
}

CardStyling BaseCard::styling() const
{
    return resolveCardStyling(m_config, AppColorsContext::colors(this), m_hovered, m_menuOpen);
}

void BaseCard::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    syncHoverParts();
    if (m_config.onHoverChanged) {
        const auto callback = m_config.onHoverChanged;
        callback(m_hovered || m_menuOpen);
    }
}

void BaseCard::setMenuOpen(bool open)
{
    m_menuOpen = open;
    syncHoverParts();
}

void BaseCard::openContextMenu(QPoint global)
{
    if (!m_config.hasActions())
        return;
    QPointer<BaseCard> self(this);
    setMenuOpen(true);
    UIHelpers::showContextMenu(m_config.actions, this, global, [self] {
        if (self)
            self->setMenuOpen(false);
    });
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
    p.drawRoundedRect(look.border ? box.adjusted(0.5, 0.5, -0.5, -0.5) : box, kLook.radius, kLook.radius);
}

void BaseCard::enterEvent(QEnterEvent *) { setHovered(true); }
void BaseCard::leaveEvent(QEvent *) { setHovered(false); }

void BaseCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()) || !m_config.onTap)
        return;
    const auto onTap = m_config.onTap;
    onTap();
}

void BaseCard::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
    openContextMenu(event->globalPos());
}

// ---- Contact and folder cards ---------------------------------------------

BaseCardConfig contactCardConfig(const ContactCardConfig &c)
{
    const bool assigned = c.state != ContactCardState::unassigned && c.state != ContactCardState::adding;
    BaseCardConfig card;
    card.title = assigned ? c.name : QStringLiteral("Unassigned");
    card.onTap = c.onTap;
    card.isSelected = c.isSelected;
    card.actions = c.actions;
    card.isDeleted = c.isDeleted;
    card.backgroundColor = c.backgroundColor;
    if (!c.jobTitle.isEmpty()) {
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
    : QWidget(parent), m_config(std::move(config)), m_time(time)
{
    setObjectName(QStringLiteral("BaseListItem"));
    build();
}

void BaseListItem::setConfig(BaseListItemConfig config)
{
    m_config = std::move(config);
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    delete layout();
    build();
}

QColor BaseListItem::background() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    if (m_config.isSelected)
        return m_config.selectedColor.value_or(set.surface4);
    if (m_hovered)
        return set.hoverElevation(m_config.baseColor.isValid() ? m_config.baseColor : set.surface0);
    return Qt::transparent;
}

void BaseListItem::build()
{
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
    syncRight();
}

void BaseListItem::syncRight()
{
    if (m_right) {
        m_row->removeWidget(m_right);
        delete m_right.data();
    }
    QWidget *right = nullptr;
    if (m_config.offersMenu() && m_hovered) {
        VeskIconButtonConfig dots;
        dots.icon = iconAsset(QStringLiteral("icon_dots_menu"));
        dots.size = VeskIconButtonSize::inlineSize;
        dots.hoverBaseColor = background();
        dots.onPressed = [this] { UIHelpers::showActionMenu(m_config.actions, this, m_dots); };
        m_dots = new VeskIconButton(std::move(dots), nullptr, m_time);
        right = m_dots;
    } else if (m_config.trailing) {
        right = m_config.trailing();
    } else if (m_config.count && *m_config.count >= 1) {
        right = new KitText(QString::number(*m_config.count),
                            [](const AppColorsExt &s) { return AppTextStyles::bodyRegularXS(s.textSecondary); });
        right->setObjectName(QStringLiteral("list-count"));
    }
    m_right = right;
    if (right)
        m_row->addWidget(right, 0, Qt::AlignVCenter);
    update();
}

void BaseListItem::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = m_config.borderRadius.value_or(8);
    p.setPen(Qt::NoPen);
    p.setBrush(background());
    p.drawRoundedRect(QRectF(rect()), radius, radius);
}

void BaseListItem::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    syncRight();
}

void BaseListItem::leaveEvent(QEvent *)
{
    m_hovered = false;
    syncRight();
}

void BaseListItem::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()) || !m_config.onTap)
        return;
    const auto onTap = m_config.onTap;
    onTap();
}

void BaseListItem::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
    if (m_config.offersMenu())
        UIHelpers::showContextMenu(m_config.actions, this, event->globalPos());
}

} // namespace corvane::ui

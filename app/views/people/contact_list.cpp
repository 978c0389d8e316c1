/*
 * Turns a list of people into a scrolling column of cards, or an icon with a line of text when
 * there is nobody. A change in the contacts holder reaches follow(), which builds a fresh config
 * from its state; setConfig() stores that and rebuild() makes new cards from it. A click runs the
 * other way: the card calls click(), the modifier keys choose a handler from the config, and that
 * handler drives the holder.
 */
#include "app/views/people/contact_list.h"

#include "app/services/storage/avatar_service.h"
#include "app/state/library/contact_cubit.h"
#include "app/state/library/recording_cubit.h"
#include "app/utils/multi_selection.h"
#include "app/views/home/flat_layouts.h"
#include "app/views/people/contact_actions.h"
#include "app/views/people/plain_scroll.h"
#include "corvane/live_guard.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/identity_colors.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_icon.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QStackedLayout>

namespace corvane {

using namespace ui;

namespace {

struct ContactListLook {
    int listPadding = 12;
    int rowGap = 8;
    int rightInset = 11;
    int emptyIcon = 48;
    int emptyGap = 16;
};
const ContactListLook kContactListLook;

} // namespace

ContactList::ContactList(PeopleHolders holders, ContactListConfig config, QWidget *parent, KitTime time)
    : QWidget(parent)
    , m_holders(std::move(holders))
    , m_config(std::move(config))
    , m_time(time)
{
    setObjectName(QStringLiteral("ContactList"));
    m_stack = new QStackedLayout(this);

    m_empty = new QWidget;
    m_empty->setObjectName(QStringLiteral("contact-list-empty"));
    auto *column = new QVBoxLayout(m_empty);
    column->addStretch(1);
    auto *icon = new ui::InkIcon(iconAsset(QStringLiteral("icon_user")), VeskIconSize::regular);
    icon->setFixedSize(kContactListLook.emptyIcon, kContactListLook.emptyIcon);
    auto *iconFade = new QGraphicsOpacityEffect(icon);
    iconFade->setOpacity(0.5);
    icon->setGraphicsEffect(iconFade);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(kContactListLook.emptyGap);
    auto *text = new KitText(QStringLiteral("No contacts yet"),
                             [](const AppColorsExt &s) { return AppTextStyles::bodyMediumM(s.textSecondary); },
                             KitText::Mode::wrapped, Qt::AlignHCenter);
    auto *textFade = new QGraphicsOpacityEffect(text);
    textFade->setOpacity(0.7);
    text->setGraphicsEffect(textFade);
    column->addWidget(text);
    column->addStretch(1);
    m_stack->addWidget(m_empty);

    m_scroll = plainScrollArea(QStringLiteral("contact-list"));
    m_stack->addWidget(m_scroll);
    // Comes last because rebuild() picks between the two pages and fills the scroll area, so both
    // must exist.
    rebuild();
}

void ContactList::setConfig(ContactListConfig config)
{
    // Nothing is compared with the old config: even a change of selection alone builds all cards
    // anew.
    m_config = std::move(config);
    rebuild();
}

bool ContactList::showsEmptyState() const { return m_stack->currentWidget() == m_empty; }

BaseCard *ContactList::cardFor(const QString &contactId) const
{
    // Finds the card by the object name rebuild() gives it, so id "a1" is looked up as
    // "contact-card-a1"; the two spellings must stay the same. Null until a first non-empty list
    // has been built.
    return m_rows ? m_rows->findChild<BaseCard *>(QStringLiteral("contact-card-") + contactId) : nullptr;
}

void ContactList::click(const Contact &person)
{
    // The additive modifier is tested first, so it wins when both are held. A modified click
    // without a toggle handler does nothing; it does not fall back to a plain tap.
    if (isAdditiveSelectionModifierPressed()) {
        if (m_config.onToggleMultiSelect) {
            // Called through a copy: the handler can change the holder, which leads back to
            // setConfig() and replaces the function stored in m_config while it is still running.
            const auto toggle = m_config.onToggleMultiSelect;
            toggle(person, m_config.contacts, true);
        }
    } else if (isRangeSelectionModifierPressed()) {
        if (m_config.onToggleMultiSelect) {
            const auto toggle = m_config.onToggleMultiSelect;
            toggle(person, m_config.contacts, false);
        }
    } else if (m_config.onContactTap) {
        // Copied for the same reason as the toggle handler above.
        const auto tap = m_config.onContactTap;
        tap(person);
    }
}

void ContactList::rebuild()
{
    // Only the visible page changes here; the scroll area is left as it was.
    if (m_config.contacts.isEmpty()) {
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    auto *rows = new QWidget;
    auto *column = new QVBoxLayout(rows);
    // No inset on the left, 11 on the right. Three cards get 12 above the first, 8 between
    // neighbours and 12 below the last.
    column->setContentsMargins(0, kContactListLook.listPadding, kContactListLook.rightInset, kContactListLook.listPadding);
    column->setSpacing(kContactListLook.rowGap);
    // Each card's tap closure keeps this guard instead of a bare pointer to the list, and tests it
    // before calling click().
    const LiveGuard guard(this);
    for (const Contact &person : m_config.contacts) {
        ContactCardConfig c;
        c.state = ContactCardState::assigned;
        c.name = person.fullName();
        c.jobTitle = person.jobTitle.value_or(QString());
        if (person.hasAvatar())
            c.avatarPath = AvatarService::getLocalAvatarPath(person.avatarFileId);
        c.avatarColor = person.avatarColor().value_or(QColor::fromRgba(ui::identity::defaultContactColor));
        // The main selection and the additional ones look alike on a card; being either is enough.
        c.isSelected = (m_config.selectedContactId && *m_config.selectedContactId == person.id)
                       || m_config.additionalSelectedIds.contains(person.id);
        c.actions = ContactActions::menuActions(this, m_holders, person, m_config.contacts, true);
        // An invalid colour, which is what a default config holds, becomes no value, so the card
        // gets no background override.
        c.backgroundColor = m_config.cardColor.isValid() ? std::optional<QColor>(m_config.cardColor) : std::nullopt;
        c.onTap = [guard, person] {
            if (guard)
                guard->click(person);
        };
        BaseCardConfig card = contactCardConfig(c);
        card.showMenuButton = true;
        auto *widget = new BaseCard(std::move(card), nullptr, m_time);
        widget->setObjectName(QStringLiteral("contact-card-") + person.id);
        column->addWidget(widget);
    }
    // Takes up the spare height, so a few cards stay at the top instead of spreading over the
    // view.
    column->addStretch(1);
    // Keeps the scroll position and deletes the old rows only later. That matters because a click
    // on an old card can lead here, and its closure is still running.
    replaceScrollContent(m_scroll, rows);
    m_rows = rows;
    m_stack->setCurrentWidget(m_scroll);
}

ContactsMiddlePane::ContactsMiddlePane(PeopleHolders holders, QWidget *parent, KitTime time)
    : QWidget(parent)
    , m_holders(std::move(holders))
{
    setObjectName(QStringLiteral("ContactsMiddlePane"));
    m_list = new ContactList(m_holders, {}, nullptr, time);
    flatColumn(this)->addWidget(m_list);
    if (m_holders.contacts)
        m_holders.contacts->listen(this, [this](const ContactState &) { follow(); });
    // The listener only serves changes; this call fills the list with the state the holder already
    // has.
    follow();
}

void ContactsMiddlePane::follow()
{
    // Without a holder the list keeps the empty config from the constructor and shows its empty
    // page. The handlers below rely on this return, as they use h.contacts unchecked.
    if (!m_holders.contacts)
        return;
    const ContactState &s = m_holders.contacts->state();
    ContactListConfig c;
    c.contacts = s.contacts;
    if (s.selectedContact)
        c.selectedContactId = s.selectedContact->id;
    c.additionalSelectedIds = s.additionalSelectedContactIds;
    c.cardColor = AppColorsContext::colors(this).surface1;
    // The handlers capture a copy of the holders, not this, so they do not depend on the pane
    // itself.
    const PeopleHolders h = m_holders;
    // A plain tap resets the selected podcast and clears the detail pane before it selects the
    // person. Clicks with a modifier leave both alone.
    c.onContactTap = [h](const Contact &person) {
        if (h.recordings)
            h.recordings->resetSelectedPodcast();
        if (h.detailPane)
            h.detailPane->clear();
        h.contacts->selectContact(person);
    };
    c.onToggleMultiSelect = [h](const Contact &person, const QList<Contact> &ordered, bool additive) {
        h.contacts->toggleContactMultiSelection(person, ordered, additive);
    };
    m_list->setConfig(std::move(c));
}

} // namespace corvane

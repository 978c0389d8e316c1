/*
 * Lists deleted podcasts and people as cards, or shows a message when there are none. A change in
 * the trash, recording or contact holder runs rebuild(), which reads the states afresh and
 * replaces the whole list instead of patching cards. Taps go the other way: a card calls
 * clickPodcast() or clickPerson(), which change the holders, and the selection marks are redrawn
 * by the rebuild that follows. The recording and contact holders are optional; without one, its
 * cards still show but tapping them does nothing.
 */
#include "app/views/home/trash_middle_pane.h"

#include "app/services/storage/avatar_service.h"
#include "app/state/library/contact_cubit.h"
#include "app/state/library/recording_cubit.h"
#include "app/state/library/trash_cubit.h"
#include "app/utils/format.h"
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

#include <QLocale>
#include <QPointer>
#include <QStackedLayout>

namespace corvane {

using namespace ui;

namespace {

struct TrashLook {
    int listPadding = 12;
    int cardGap = 8;
    int sectionGap = 8;
    int headerGap = 8;
    int rightInset = 11;
    int emptyGap = 8;
};
const TrashLook kTrashLook;

QColor deletedTimeColour() { return QColor(0xA3, 0xA4, 0xA8); }

} // namespace

// The stored time is converted to local time: 23:30 UTC on March 5 reads "Deleted Mar 6, 1:30 AM"
// at UTC+2. A missing or unreadable time falls back to the given now, so such a card shows the
// time of the latest rebuild.
QString TrashMiddlePane::deletedLabel(const std::optional<QString> &deletedAt, const QDateTime &now)
{
    QDateTime when = deletedAt ? parseStoredUtcTime(*deletedAt) : QDateTime();
    if (!when.isValid())
        when = now;
    return QStringLiteral("Deleted ")
           + QLocale(QLocale::English).toString(when.toLocalTime(), QStringLiteral("MMM d, h:mm AP"));
}

TrashMiddlePane::TrashMiddlePane(TrashCubit &trash, PeopleHolders holders, QWidget *parent, KitTime time)
    : QWidget(parent)
    , m_trash(trash)
    , m_holders(std::move(holders))
    , m_time(time)
{
    setObjectName(QStringLiteral("TrashMiddlePane"));
    m_stack = new QStackedLayout(this);
    m_empty = new QWidget;
    m_empty->setObjectName(QStringLiteral("trash-empty"));
    auto *column = new QVBoxLayout(m_empty);
    column->addStretch(1);
    column->addWidget(new KitText(QStringLiteral("No deleted items"),
                                  [](const AppColorsExt &s) { return AppTextStyles::headerM(s.textPrimary); },
                                  KitText::Mode::wrapped, Qt::AlignHCenter));
    column->addSpacing(kTrashLook.emptyGap);
    column->addWidget(new KitText(
        QStringLiteral("Anything you delete will appear here temporarily before being permanently deleted."),
        [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); }, KitText::Mode::wrapped,
        Qt::AlignHCenter));
    column->addStretch(1);
    m_stack->addWidget(m_empty);
    m_scroll = plainScrollArea(QStringLiteral("trash-list"));
    m_stack->addWidget(m_scroll);

    m_trash.listen(this, [this](const TrashState &) { rebuild(); });
    // Selection lives in these two holders, not in the trash state, so the cards' selected marks
    // would go stale without listening to them as well.
    if (m_holders.recordings)
        m_holders.recordings->listen(this, [this](const RecordingState &) { rebuild(); });
    if (m_holders.contacts)
        m_holders.contacts->listen(this, [this](const ContactState &) { rebuild(); });
    rebuild();
}

bool TrashMiddlePane::showsEmptyState() const { return m_stack->currentWidget() == m_empty; }

// Finds the card by the object name rebuild() gives it, so the prefix must match the one used
// there. There are no rows until the first rebuild with something in the trash.
BaseCard *TrashMiddlePane::podcastCard(const QString &id) const
{
    return m_rows ? m_rows->findChild<BaseCard *>(QStringLiteral("trash-podcast-") + id) : nullptr;
}

BaseCard *TrashMiddlePane::personCard(const QString &id) const
{
    return m_rows ? m_rows->findChild<BaseCard *>(QStringLiteral("trash-person-") + id) : nullptr;
}

QStringList TrashMiddlePane::headers() const
{
    QStringList out;
    // When the trash becomes empty, rebuild() leaves the old rows in the hidden scroll area, so
    // the null test alone would still report their headers.
    if (!m_rows || showsEmptyState())
        return out;
    for (KitText *t : m_rows->findChildren<KitText *>(QStringLiteral("trash-section-header")))
        out << t->text();
    return out;
}

// The pool is the podcast list as it stood when the card was built, in display order, which gives
// a range selection its order. The additive modifier is tested first, so it wins when both are
// held.
void TrashMiddlePane::clickPodcast(const Recording &podcast, const QList<Recording> &pool)
{
    RecordingCubit *recordings = m_holders.recordings;
    if (!recordings)
        return;
    if (isAdditiveSelectionModifierPressed()) {
        // The last argument separates adding a single podcast from extending a range, which uses
        // the default.
        recordings->togglePodcastMultiSelection(podcast, pool, true);
    } else if (isRangeSelectionModifierPressed()) {
        recordings->togglePodcastMultiSelection(podcast, pool);
    } else {
        // A plain click drops the person selection and clears the detail pane before it selects
        // the podcast, so the two kinds are not left selected side by side.
        if (m_holders.contacts)
            m_holders.contacts->resetSelectedContact();
        if (m_holders.detailPane)
            m_holders.detailPane->clear();
        recordings->selectPodcastForDetails(podcast, true);
        recordings->watchRecording(podcast.id);
    }
}

// The mirror of clickPodcast(): a plain click resets the selected podcast instead, and there is
// nothing to watch afterwards.
void TrashMiddlePane::clickPerson(const Contact &person, const QList<Contact> &pool)
{
    ContactCubit *contacts = m_holders.contacts;
    if (!contacts)
        return;
    if (isAdditiveSelectionModifierPressed()) {
        contacts->toggleContactMultiSelection(person, pool, true);
    } else if (isRangeSelectionModifierPressed()) {
        contacts->toggleContactMultiSelection(person, pool);
    } else {
        if (m_holders.recordings)
            m_holders.recordings->resetSelectedPodcast();
        if (m_holders.detailPane)
            m_holders.detailPane->clear();
        contacts->selectContact(person);
    }
}

// Builds the new rows completely before they enter the scroll area. The selection is read from the
// holders each time and is not kept in the pane.
void TrashMiddlePane::rebuild()
{
    const TrashState &state = m_trash.state();
    if (state.isEmpty()) {
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    // Read once, so that all labels in one rebuild that lack a valid time fall back to the same
    // moment.
    const QDateTime now = m_time.clock.now();
    auto *rows = new QWidget;
    auto *column = new QVBoxLayout(rows);
    column->setContentsMargins(0, kTrashLook.listPadding, kTrashLook.rightInset, kTrashLook.listPadding);
    // Layout spacing is off so that only the explicit gaps count. With three podcasts and two
    // people these come to 12 + 8 + 16 + 8 + 8 + 8 + 12 = 72 pixels, apart from the widgets
    // themselves.
    column->setSpacing(0);
    const auto header = [&](const QString &label) {
        auto *text = new KitText(label, [](const AppColorsExt &s) { return AppTextStyles::bodyMediumM(s.textSecondary); });
        text->setObjectName(QStringLiteral("trash-section-header"));
        column->addWidget(text);
        column->addSpacing(kTrashLook.headerGap);
    };
    const LiveGuard guard(this);
    const std::optional<Recording> selectedPodcast =
        m_holders.recordings ? m_holders.recordings->state().selectedPodcast : std::nullopt;
    const QSet<QString> extraPodcasts =
        m_holders.recordings ? m_holders.recordings->state().additionalSelectedPodcastIds : QSet<QString>{};
    // A copy, because each card's tap handler captures the list and must keep it as displayed
    // after the trash changes. QList shares its data implicitly, so these captures do not
    // duplicate the recordings.
    const QList<Recording> podcasts = state.recordings;
    if (!podcasts.isEmpty()) {
        header(QStringLiteral("Podcasts"));
        for (qsizetype i = 0; i < podcasts.size(); ++i) {
            const Recording &podcast = podcasts[i];
            BaseCardConfig card;
            card.title = podcast.title;
            card.titleMaxLines = 1;
            const QString label = deletedLabel(podcast.deletedAt, now);
            // The label is captured by value since the card may call this after rebuild() has
            // returned.
            card.subtitle = [label] {
                auto *w = new KitText(label, [](const AppColorsExt &) { return AppTextStyles::bodyRegularXS(deletedTimeColour()); });
                w->setObjectName(QStringLiteral("trash-deleted-at"));
                return w;
            };
            card.isSelected = (selectedPodcast && selectedPodcast->id == podcast.id) || extraPodcasts.contains(podcast.id);
            card.backgroundColor = AppColorsContext::colors(this).surface1;
            if (m_holders.deletedPodcastMenu)
                card.actions = m_holders.deletedPodcastMenu(this, podcast, podcasts);
            card.showMenuButton = false;
            card.isDeleted = true;
            card.onTap = [guard, podcast, podcasts] {
                if (guard)
                    guard->clickPodcast(podcast, podcasts);
            };
            auto *widget = new BaseCard(std::move(card), nullptr, m_time);
            widget->setObjectName(QStringLiteral("trash-podcast-") + podcast.id);
            column->addWidget(widget);
            if (i + 1 < podcasts.size())
                column->addSpacing(kTrashLook.cardGap);
        }
    }
    const QList<Contact> people = state.contacts;
    if (!people.isEmpty()) {
        // The section gap belongs between the two groups, so it is left out when people are the
        // only content.
        if (!podcasts.isEmpty())
            column->addSpacing(kTrashLook.sectionGap);
        header(QStringLiteral("People"));
        const std::optional<Contact> selected =
            m_holders.contacts ? m_holders.contacts->state().selectedContact : std::nullopt;
        const QSet<QString> extra =
            m_holders.contacts ? m_holders.contacts->state().additionalSelectedContactIds : QSet<QString>{};
        for (qsizetype i = 0; i < people.size(); ++i) {
            const Contact &person = people[i];
            ContactCardConfig c;
            c.state = ContactCardState::assigned;
            c.name = person.fullName();
            // The job title line carries the deletion time here; the person's own job title is not
            // shown.
            c.jobTitle = deletedLabel(person.deletedAt, now);
            if (person.hasAvatar())
                c.avatarPath = AvatarService::getLocalAvatarPath(person.avatarFileId);
            c.avatarColor = person.avatarColor().value_or(QColor::fromRgba(ui::identity::defaultContactColor));
            c.isSelected = (selected && selected->id == person.id) || extra.contains(person.id);
            c.isDeleted = true;
            c.backgroundColor = AppColorsContext::colors(this).surface1;
            c.actions = ContactActions::deletedMenuActions(this, m_holders, person, nullptr, people);
            c.onTap = [guard, person, people] {
                if (guard)
                    guard->clickPerson(person, people);
            };
            auto *widget = new BaseCard(contactCardConfig(c), nullptr, m_time);
            widget->setObjectName(QStringLiteral("trash-person-") + person.id);
            column->addWidget(widget);
            if (i + 1 < people.size())
                column->addSpacing(kTrashLook.cardGap);
        }
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading over the
    // pane.
    column->addStretch(1);
    replaceScrollContent(m_scroll, rows);
    // Set together with the swap so that the card and header lookups search the new rows. The
    // stack is switched last, which also brings the list back after the empty message.
    m_rows = rows;
    m_stack->setCurrentWidget(m_scroll);
}

} // namespace corvane

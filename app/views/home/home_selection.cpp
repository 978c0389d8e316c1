/*
 * Decides which podcast, person or deleted item is selected in the home window and writes that
 * choice to the holders it was given. A navigation change goes through syncForNavigation, which
 * starts the selection afresh for the section; the list callbacks then fill an empty selection
 * once items arrive, or replace one that has left the trash. Choosing a podcast drops the selected
 * person and the reverse, so a path that selects one kind must reset the other. Most entry points
 * do nothing while shown() is false. The m_keepSelection flag links openRecentlyOpenedPodcast to
 * the next syncForNavigation.
 */
#include "app/views/home/home_selection.h"

#include <variant>

namespace corvane {

HomeContacts::~HomeContacts() = default;

HomeSelection::HomeSelection(Holders holders)
    : m_holders(std::move(holders))
{
}

void HomeSelection::selectPodcast(const Recording &recording)
{
    m_holders.recordings.selectPodcastForDetails(recording);
    m_holders.recordings.watchRecording(recording.id);
}

void HomeSelection::resetContact()
{
    if (m_holders.contacts)
        m_holders.contacts->resetSelectedContact();
}

// Gives nullopt both when there is no contacts holder and when nobody is selected, so callers need
// not tell the two apart.
std::optional<QString> HomeSelection::selectedContactId() const
{
    if (!m_holders.contacts)
        return std::nullopt;
    const auto contact = m_holders.contacts->selectedContact();
    return contact ? std::optional<QString>(contact->id) : std::nullopt;
}

void HomeSelection::syncForNavigation(const NavigationState &navigation)
{
    if (!shown())
        return;
    // The flag counts for one navigation only: it is read and cleared together, so a later visit
    // to the podcasts picks the first one again.
    const bool keep = m_keepSelection;
    m_keepSelection = false;
    m_holders.detailPane.clear();
    const RecordingState &recordings = m_holders.recordings.state();
    switch (navigation.section) {
    case NavigationSection::podcasts: {
        resetContact();
        // The kept podcast must still be in the watched list. If it has gone, control falls
        // through to the reset and the first watched podcast is taken.
        if (keep && recordings.selectedPodcast) {
            for (const Recording &r : recordings.watchedPodcasts)
                if (r.id == recordings.selectedPodcast->id)
                    return;
        }
        m_holders.recordings.resetSelectedPodcast();
        // A copy of the list, so the element passed by reference to selectPodcast stays valid
        // whatever the holder does to its own list meanwhile.
        const QList<Recording> watched = m_holders.recordings.state().watchedPodcasts;
        if (!watched.isEmpty())
            selectPodcast(watched.first());
        break;
    }
    case NavigationSection::folder: {
        resetContact();
        m_holders.recordings.resetSelectedPodcast();
        // Without a folder id nothing is selected. Comparing an absent id below could match a
        // podcast that is in no folder.
        if (!navigation.folderId)
            break;
        const QList<Recording> watched = m_holders.recordings.state().watchedPodcasts;
        for (const Recording &r : watched) {
            if (r.folderId == navigation.folderId) {
                selectPodcast(r);
                break;
            }
        }
        break;
    }
    case NavigationSection::contacts: {
        m_holders.recordings.resetSelectedPodcast();
        resetContact();
        if (m_holders.contacts) {
            const QList<Contact> contacts = m_holders.contacts->contacts();
            if (!contacts.isEmpty())
                m_holders.contacts->selectContact(contacts.first());
        }
        break;
    }
    case NavigationSection::recentlyDeleted:
        // Forced and without a previous state, this skips the keep and replacement steps: the
        // result is the first deleted item, or nothing for an empty trash.
        syncTrashSelection(m_holders.trash.state(), true, std::nullopt);
        break;
    case NavigationSection::settings:
    case NavigationSection::profile:
        m_holders.recordings.resetSelectedPodcast();
        resetContact();
        break;
    }
}

void HomeSelection::onRecordings(const QList<Recording> &previousWatched, const RecordingState &next)
{
    if (!shown())
        return;
    // Acts only when the list goes from empty to filled. From 0 to 3 podcasts selects the first;
    // from 3 to 4 leaves the selection alone, as does a podcast already selected.
    if (previousWatched.isEmpty() && !next.watchedPodcasts.isEmpty() && !next.selectedPodcast
        && m_holders.navigation.state().section == NavigationSection::podcasts)
        selectPodcast(next.watchedPodcasts.first());
}

void HomeSelection::onContacts(const QList<Contact> &previous)
{
    if (!shown() || !m_holders.contacts)
        return;
    const QList<Contact> contacts = m_holders.contacts->contacts();
    if (previous.isEmpty() && !contacts.isEmpty() && !m_holders.contacts->selectedContact()
        && m_holders.navigation.state().section == NavigationSection::contacts)
        m_holders.contacts->selectContact(contacts.first());
}

// Compares ids by position, so a new order counts as a change: [a, b] against [b, a] gives true.
// Edits to other fields of the same items do not.
bool HomeSelection::trashIdsChanged(const TrashState &a, const TrashState &b)
{
    const auto sameIds = [](const auto &x, const auto &y) {
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (x[i].id != y[i].id)
                return false;
        return true;
    };
    return !sameIds(a.recordings, b.recordings) || !sameIds(a.contacts, b.contacts);
}

void HomeSelection::onTrash(const TrashState &previous, const TrashState &next)
{
    if (m_holders.navigation.state().section == NavigationSection::recentlyDeleted)
        syncTrashSelection(next, false, previous);
}

void HomeSelection::syncTrashSelection(const TrashState &trash, bool force, const std::optional<TrashState> &previous)
{
    if (!shown())
        return;
    const auto &selectedPodcast = m_holders.recordings.state().selectedPodcast;
    const std::optional<QString> contactId = selectedContactId();
    // 1. A selection that is still in the trash stays.
    if (!force) {
        for (const Recording &r : trash.recordings)
            if (selectedPodcast && r.id == selectedPodcast->id)
                return;
        for (const Contact &c : trash.contacts)
            if (contactId && c.id == *contactId)
                return;
    }
    // 2. An empty trash selects nothing.
    if (trash.isEmpty()) {
        m_holders.recordings.resetSelectedPodcast();
        resetContact();
        return;
    }
    using Item = std::variant<Recording, Contact>;
    // Joins both kinds into one list, podcasts before people, so a position can carry over from
    // the last podcast to the first person.
    const auto itemsOf = [](const TrashState &s) {
        QList<Item> items;
        for (const Recording &r : s.recordings)
            items.append(r);
        for (const Contact &c : s.contacts)
            items.append(c);
        return items;
    };
    const auto selectItem = [this](const Item &item) {
        m_holders.detailPane.clear();
        if (const auto *recording = std::get_if<Recording>(&item)) {
            resetContact();
            selectPodcast(*recording);
        } else {
            m_holders.recordings.resetSelectedPodcast();
            if (m_holders.contacts)
                m_holders.contacts->selectContact(std::get<Contact>(item));
        }
    };
    // 3. The item now at the selected item's former place.
    if (!force && previous) {
        const QList<Item> before = itemsOf(*previous);
        const QList<Item> now = itemsOf(trash);
        const auto replacement = [&](const QString &id) -> std::optional<Item> {
            // An empty list would make the clamp below give index -1.
            if (now.isEmpty())
                return std::nullopt;
            // With A, B, C before and B gone, B's index 1 now holds C. With C gone instead, its
            // index 2 is clamped to 1 and gives B.
            for (qsizetype i = 0; i < before.size(); ++i) {
                const QString itemId = std::visit([](const auto &x) { return x.id; }, before[i]);
                if (itemId == id)
                    return now[std::min(i, now.size() - 1)];
            }
            return std::nullopt;
        };
        std::optional<Item> found;
        if (selectedPodcast)
            found = replacement(selectedPodcast->id);
        // The person is tried only when no podcast gave a replacement. If neither id was in the
        // previous trash, step 4 decides.
        if (!found && contactId)
            found = replacement(*contactId);
        if (found) {
            selectItem(*found);
            return;
        }
    }
    // 4. The first deleted podcast, else the first deleted person.
    if (!trash.recordings.isEmpty()) {
        resetContact();
        selectPodcast(trash.recordings.first());
    } else {
        // Step 2 has already returned for an empty trash, so with no podcasts left there is a
        // person for first() to return.
        m_holders.recordings.resetSelectedPodcast();
        if (m_holders.contacts)
            m_holders.contacts->selectContact(trash.contacts.first());
    }
}

void HomeSelection::afterTrashEmptied()
{
    m_holders.recordings.resetSelectedPodcast();
    resetContact();
    m_holders.detailPane.clear();
}

void HomeSelection::openRecentlyOpenedPodcast(const Recording &recording)
{
    if (!shown())
        return;
    resetContact();
    m_holders.detailPane.clear();
    m_holders.recordings.selectPodcastForDetails(recording, true);
    m_holders.recordings.watchRecording(recording.id);
    if (!m_holders.navigation.isOnPodcasts()) {
        // Must be set before navigating, or the sync for that navigation would replace this
        // podcast with the first watched one. It is left unset when the podcasts are already
        // showing, since no navigation would follow to use it up.
        m_keepSelection = true;
        m_holders.navigation.navigateToPodcasts();
    }
}

void HomeSelection::clickPodcast(const Recording &recording, const QList<Recording> &ordered,
                                 Qt::KeyboardModifiers modifiers)
{
    // Ctrl (the platform's command key) is tested first.
    if (modifiers.testFlag(Qt::ControlModifier)) {
        // Ctrl and Shift held together also end here. Both multi-selection branches return before
        // the selected person and the detail pane are touched.
        m_holders.recordings.togglePodcastMultiSelection(recording, ordered, true);
        return;
    }
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        m_holders.recordings.togglePodcastMultiSelection(recording, ordered);
        return;
    }
    resetContact();
    m_holders.detailPane.clear();
    m_holders.recordings.selectPodcastForDetails(recording, true);
    m_holders.recordings.watchRecording(recording.id);
}

} // namespace corvane

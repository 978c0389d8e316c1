/*
 * Finds the recordings in which a contact speaks and tells, for each, whether the contact is its
 * host and who else is heard. The path runs from the contact's voice links to speaker ids, from
 * these to the recordings holding their markers, and then to two further lookups over just those
 * recordings. The links read at the start also serve the last lookup. A failure in the first stage
 * gives an empty list, while a failure in either later stage costs only the detail it would have
 * added.
 */
#include "app/services/contacts/contact_service.h"

#include "app/services/app_logger.h"
#include "corvane/error_text.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace corvane {

namespace {

QStringList recordingIdsOf(const QList<Recording> &recordings)
{
    QStringList ids;
    for (const Recording &r : recordings)
        ids << r.id;
    return ids;
}

// Speaker id to contact id for every link of another contact. Links arrive
// newest first and a later one overwrites, so the oldest link of a speaker wins.
QHash<QString, QString> otherSpeakers(const QList<ContactVoiceEmbedding> &links, const QString &contactId)
{
    QHash<QString, QString> out;
    // With the links s1 to B and then s1 to C, the result maps s1 to C.
    for (const ContactVoiceEmbedding &link : links)
        if (link.contactId != contactId)
            out.insert(link.embeddingId, link.contactId);
    return out;
}

// Per recording, the contacts behind the speakers found in it: each once,
// sorted by lower-cased display name in code-unit order.
QHash<QString, QList<Contact>> coSpeakersByRecording(const QHash<QString, QSet<QString>> &markers,
                                                     const QHash<QString, QString> &speakerToContact,
                                                     const QList<Contact> &contacts)
{
    QHash<QString, Contact> byId;
    for (const Contact &c : contacts)
        byId.insert(c.id, c);
    QHash<QString, QList<Contact>> out;
    for (auto it = markers.cbegin(); it != markers.cend(); ++it) {
        QList<Contact> found;
        QSet<QString> seen;
        for (const QString &speaker : it.value()) {
            // A speaker whose contact is not in the list is skipped, and a contact reached through
            // two speakers is added once.
            const auto contact = byId.constFind(speakerToContact.value(speaker));
            if (contact == byId.cend() || seen.contains(contact->id))
                continue;
            seen.insert(contact->id);
            found << *contact;
        }
        // A recording with nobody found gets no entry; the caller's value() lookup then yields an
        // empty list.
        if (found.isEmpty())
            continue;
        // Set iteration has no fixed order, so the sort is what makes the list repeatable.
        // Contacts whose lower-cased names are equal may still come in either order.
        std::sort(found.begin(), found.end(), [](const Contact &a, const Contact &b) {
            return a.displayName().toLower() < b.displayName().toLower();
        });
        out.insert(it.key(), found);
    }
    return out;
}

} // namespace

ContactService::ContactService(sync::SyncDatabase &db) : m_contacts(db), m_recordings(db), m_hosts(db) {}

QCoro::Task<QList<ContactAppearance>> ContactService::getAppearancesForContact(Contact contact,
                                                                               QList<Recording> recordings)
{
    // The service may be gone when a query comes back (its holder closed while
    // the database worked on): what follows uses copies, never `this`.
    ContactRepository contactRepo = m_contacts;
    RecordingRepository recordingRepo = m_recordings;
    RecordingContactRepository hostRepo = m_hosts;
    QList<ContactAppearance> out;
    QList<ContactVoiceEmbedding> links;
    QList<Recording> kept;
    try {
        {
            auto pending = contactRepo.getAllVoiceEmbeddings(contact.ownerId);
            links = co_await std::move(pending);
        }
        QStringList speakerIds;
        // Several links may name the same speaker; each id goes into the query once.
        for (const ContactVoiceEmbedding &link : links)
            if (link.contactId == contact.id && !speakerIds.contains(link.embeddingId))
                speakerIds << link.embeddingId;
        if (speakerIds.isEmpty())
            co_return out;
        QSet<QString> withMarkers;
        {
            auto pending = recordingRepo.getIdsWithSpeakerMarkers(contact.ownerId, speakerIds);
            withMarkers = co_await std::move(pending);
        }
        for (const Recording &r : recordings)
            if (withMarkers.contains(r.id))
                kept << r;
        // Newest first. The stable sort keeps recordings with equal creation times in the order
        // the caller passed them.
        std::stable_sort(kept.begin(), kept.end(),
                         [](const Recording &a, const Recording &b) { return a.createdAt > b.createdAt; });
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Failed to get recordings for contact"), errorText(e));
        // Nothing has been added to the result yet, so the caller gets an empty list, the same as
        // for a contact without recordings.
        co_return out;
    }
    if (kept.isEmpty())
        co_return out;
    const QStringList keptIds = recordingIdsOf(kept);

    QSet<QString> hostIds;
    try {
        auto pending = hostRepo.getHostRecordingIds(contact.id, keptIds);
        hostIds = co_await std::move(pending);
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Failed to resolve host roles for contact"), errorText(e));
        // Without host data the appearances are still listed, each marked as not hosted by the
        // contact.
        hostIds.clear();
    }

    QHash<QString, QList<Contact>> others;
    try {
        const QHash<QString, QString> speakerToContact = otherSpeakers(links, contact.id);
        // With no other contact linked to a speaker there is nobody to name, so both queries below
        // are spared. The contact list is likewise read only once some markers are found.
        if (!speakerToContact.isEmpty()) {
            QHash<QString, QSet<QString>> markers;
            {
                auto pending = recordingRepo.getSpeakerMarkersByRecording(keptIds, speakerToContact.keys());
                markers = co_await std::move(pending);
            }
            if (!markers.isEmpty()) {
                QList<Contact> contacts;
                {
                    auto pending = contactRepo.getAll(contact.ownerId);
                    contacts = co_await std::move(pending);
                }
                others = coSpeakersByRecording(markers, speakerToContact, contacts);
            }
        }
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Failed to resolve appearance participants"), errorText(e));
        // Drops the participants of all recordings together, so the result never mixes resolved
        // and unresolved ones.
        others.clear();
    }

    // Follows the order of the kept recordings, newest first, with one appearance for each.
    for (const Recording &r : kept)
        out << ContactAppearance{r, hostIds.contains(r.id), others.value(r.id)};
    co_return out;
}

} // namespace corvane

/*
 * Finds transcript speakers by name and adds or removes the links between speakers and contacts.
 * resolveSpeakerByName() takes the ids from the open transcript, labels them through
 * speakerDisplayNames() and sorts the matches into none, one or several. unlinkSpeakers() and
 * relinkSpeakers() work on embedding ids and reach the links through a local store function that
 * prefers the testing store. The contacts holder and the sync session can vanish during a wait, so
 * the coroutines copy what they need from them before the first one.
 */
#include "app/state/recording/actions/assistant_speakers.h"

#include "app/services/app_logger.h"
#include "app/services/quit/bounded_wait.h"
#include "app/state/library/contact_cubit.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/sync_session.h"
#include "app/state/recording/session_speakers.h"

#include <QHash>

#include <algorithm>

namespace corvane {

AssistantSpeakers::AssistantSpeakers(SessionSource session) : m_session(std::move(session)) {}

// Neither object is owned. Both are kept as QPointer, so hasDependencies() turns false again once
// one of them is destroyed.
void AssistantSpeakers::setDependencies(ContactCubit *contacts, SyncSessionHolder *syncSession)
{
    m_contacts = contacts;
    m_sync = syncSession;
}

SpeakerContactStore *AssistantSpeakers::links() const
{
    if (m_linksForTesting)
        return m_linksForTesting;
    return m_contacts.data();
}

// The assistant that owns this may be destroyed while a member below waits:
// after a wait they use only what they copied into their frame (the
// contacts holder as a QPointer, the user id) and check `alive` before they
// touch a member again.

QCoro::Task<std::optional<QString>> AssistantSpeakers::currentUserId()
{
    if (!m_sync)
        co_return std::nullopt;
    co_return m_sync->getUserId();
}

// Counting is case-sensitive: "Ann" and "ann" are two labels and get no suffix. With ids abcdef12
// and 123456ff both labelled "Ann" and a third speaker "Bob", the result is "Ann (123456)", "Ann
// (abcdef)", "Bob".
QStringList AssistantSpeakers::_disambiguateCandidates(const QList<QPair<QString, QString>> &labels)
{
    QHash<QString, int> counts;
    for (const auto &[id, label] : labels)
        ++counts[label];
    QStringList out;
    for (const auto &[id, label] : labels)
        out << (counts.value(label) > 1 ? label + QStringLiteral(" (") + id.left(6) + QStringLiteral(")") : label);
    std::sort(out.begin(), out.end());
    return out;
}

// Reports problems through the kind of the result. The checks run in a fixed order: no open
// editor, then an empty name, then missing dependencies, so a blank name without an open editor
// comes back as notInitialized.
QCoro::Task<SpeakerResolution> AssistantSpeakers::resolveSpeakerByName(QString name)
{
    SpeakerResolution r;
    // The source is a std::function that may be empty, and it may also return null; both count as
    // no open session.
    TranscriptEditCubit *session = m_session ? m_session() : nullptr;
    if (!session || !session->editorHandle()) {
        r.kind = SpeakerResolutionKind::notInitialized;
        r.query = name.trimmed();
        co_return r;
    }
    const QString query = name.trimmed();
    r.query = query;
    if (query.isEmpty()) {
        r.kind = SpeakerResolutionKind::invalidArgs;
        co_return r;
    }
    if (!hasDependencies()) {
        r.kind = SpeakerResolutionKind::dependenciesMissing;
        r.message = QString::fromUtf8(dependenciesMissing);
        co_return r;
    }
    // Taken before the first wait. The check after that wait guards speakerDisplayNames(), which
    // reads members; after the second wait only locals and static functions are used, so no
    // further check is needed.
    const LifeWatch alive = m_life.watch();
    try {
        auto reading = session->speakers().transcriptSpeakerIds();
        const QStringList ids = co_await std::move(reading);
        if (!alive)
            throw std::runtime_error("The assistant was closed");
        auto naming = speakerDisplayNames(ids);
        const QMap<QString, QString> names = co_await std::move(naming);
        QList<QPair<QString, QString>> labels;
        // A speaker without a name is labelled with its id, so part of an id also finds it.
        for (const QString &id : ids)
            labels.append({id, names.value(id, id)});
        const QString needle = query.toLower();
        // A match is any label that contains the query, ignoring case, and an exact label gets no
        // preference: "ann" matches both "Ann" and "Annabel" and ends as ambiguous.
        QList<QPair<QString, QString>> matches;
        for (const auto &entry : labels)
            if (entry.second.toLower().contains(needle))
                matches << entry;
        if (matches.isEmpty()) {
            // With no match the candidates are all speakers of the transcript; with several they
            // are just the matches.
            r.kind = SpeakerResolutionKind::notFound;
            r.candidates = _disambiguateCandidates(labels);
        } else if (matches.size() == 1) {
            r.kind = SpeakerResolutionKind::unique;
            r.speakerId = matches.front().first;
            r.displayName = matches.front().second;
        } else {
            r.kind = SpeakerResolutionKind::ambiguous;
            r.candidates = _disambiguateCandidates(matches);
            for (const auto &entry : matches)
                r.embeddingIds << entry.first;
            // Sorted by id, so the order does not depend on where the speakers come in the
            // transcript.
            std::sort(r.embeddingIds.begin(), r.embeddingIds.end());
        }
    } catch (...) {
        AppLogger::error(QStringLiteral("EditorAssistant: resolveSpeakerByName failed"), std::current_exception());
        // Starts from a fresh result, so nothing filled in before the exception gets out with the
        // error. The "assistant was closed" exception from above ends here too.
        SpeakerResolution failed;
        failed.kind = SpeakerResolutionKind::error;
        failed.query = query;
        failed.message = describeError(std::current_exception());
        r = failed;
    }
    co_return r;
}

// Gives each id an entry, with the id itself as the label when no contact is found. If the
// contacts holder goes during the loop, the remaining ids simply keep their ids as labels.
QCoro::Task<QMap<QString, QString>> AssistantSpeakers::speakerDisplayNames(QStringList speakerIds)
{
    const QPointer<ContactCubit> contacts = m_contacts;
    const std::optional<QString> userId = m_sync ? m_sync->getUserId() : std::nullopt;
    QMap<QString, QString> out;
    for (const QString &id : speakerIds) {
        QString label = id;
        if (contacts && userId) {
            auto finding = contacts->getContactForEmbedding(id, *userId);
            if (const std::optional<Contact> contact = co_await std::move(finding))
                label = speakerLabel(*contact);
        }
        out.insert(id, label);
    }
    co_return out;
}

// Unlike speakerDisplayNames(), leaves out ids without a contact or with an empty label, so a
// missing key means the speaker has no usable linked name.
QCoro::Task<QMap<QString, QString>> AssistantSpeakers::linkedSpeakerDisplayNames(QStringList speakerIds)
{
    const QPointer<ContactCubit> contacts = m_contacts;
    const std::optional<QString> userId = m_sync ? m_sync->getUserId() : std::nullopt;
    QMap<QString, QString> out;
    if (!contacts || !userId)
        co_return out;
    for (const QString &id : speakerIds) {
        // Checked again on each round because the holder may have gone during the previous wait;
        // the names found so far are still returned.
        if (!contacts)
            break;
        auto finding = contacts->getContactForEmbedding(id, *userId);
        const std::optional<Contact> contact = co_await std::move(finding);
        if (contact && !speakerLabel(*contact).isEmpty())
            out.insert(id, speakerLabel(*contact));
    }
    co_return out;
}

QCoro::Task<int> AssistantSpeakers::unlinkSpeakers(QStringList embeddingIds)
{
    const QPointer<ContactCubit> contacts = m_contacts;
    SpeakerContactStore *const testLinks = m_linksForTesting;
    const std::optional<QString> userId = m_sync ? m_sync->getUserId() : std::nullopt;
    // The contacts holder is required here even when a testing store is set.
    if (!contacts || !userId)
        co_return 0;
    // The contacts holder may go between two waits: the store is read afresh.
    const auto store = [contacts, testLinks]() -> SpeakerContactStore * {
        if (testLinks)
            return testLinks;
        if (!contacts)
            throw std::runtime_error("The contacts were closed");
        return contacts.data();
    };
    // Counts deleted links, not speakers: one embedding id with two links adds 2, and one without
    // links adds 0.
    int removed = 0;
    for (const QString &embeddingId : embeddingIds) {
        auto fetching = store()->getAllForUser(*userId);
        const QList<ContactVoiceEmbedding> all = co_await std::move(fetching);
        for (const ContactVoiceEmbedding &link : all) {
            if (link.embeddingId != embeddingId)
                continue;
            auto deleting = store()->deleteVoiceEmbedding(link.id);
            co_await std::move(deleting);
            ++removed;
        }
    }
    co_return removed;
}

// The caller passes the name already lower-cased, since only the contact's label is lowered here.
// The whole label has to match, the first match in the list wins, and the contact is returned as a
// copy that outlives changes to the list.
std::optional<Contact> AssistantSpeakers::_contactNamed(const QString &lowerCasedName) const
{
    if (!m_contacts)
        return std::nullopt;
    for (const Contact &c : m_contacts->state().contacts)
        if (speakerLabel(c).toLower() == lowerCasedName)
            return c;
    return std::nullopt;
}

// Points the given speakers at one contact, which is created when no listed contact has that name.
// The result holds either the contact's display name or an error text. The speakers are handled
// one after another, so a failure on the second leaves the first one relinked.
QCoro::Task<SpeakerRelink> AssistantSpeakers::relinkSpeakers(QStringList embeddingIds, QString targetName)
{
    const std::optional<QString> userId = m_sync ? m_sync->getUserId() : std::nullopt;
    if (!m_contacts || !userId)
        co_return SpeakerRelink{std::nullopt, QString::fromUtf8(dependenciesMissing)};
    const QPointer<ContactCubit> contacts = m_contacts;
    SpeakerContactStore *const testLinks = m_linksForTesting;
    const LifeWatch alive = m_life.watch();
    const QString closed = QStringLiteral("Couldn't relink the speaker: the assistant was closed");
    const auto store = [contacts, testLinks]() -> SpeakerContactStore * {
        if (testLinks)
            return testLinks;
        if (!contacts)
            throw std::runtime_error("the contacts were closed");
        return contacts.data();
    };

    // One name, however it was spaced, names one contact.
    const QString name = targetName.simplified();
    std::optional<Contact> contact = _contactNamed(name.toLower());
    if (!contact) {
        // The first word becomes the first name and the rest the last name: "Ann Mary Lee" gives
        // "Ann" and "Mary Lee". A single word leaves the last name empty.
        const QStringList parts = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString first = parts.value(0);
        const QString last = parts.mid(1).join(QLatin1Char(' '));
        auto creating = contacts->createContact(first, last);
        const Contact created = co_await std::move(creating);
        // _contactNamed() below reads a member, so it must not run once the assistant is gone.
        if (!alive)
            co_return SpeakerRelink{std::nullopt, closed};
        // The list follows the database; the new contact may not be in it yet.
        contact = speakerLabel(created).toLower() == name.toLower() ? std::optional<Contact>(created)
                                                                     : _contactNamed(name.toLower());
        if (!contact)
            co_return SpeakerRelink{std::nullopt, QStringLiteral("Failed to create target contact")};
    }

    for (const QString &embeddingId : embeddingIds) {
        // The new link first: a failure leaves the speaker with its old name.
        const ContactVoiceEmbedding link = ContactVoiceEmbedding::create(contact->id, embeddingId, *userId);
        auto saving = store()->saveVoiceEmbedding(link);
        co_await std::move(saving);
        // Keeps the error for after the handler, because C++ does not allow co_await inside a
        // catch block and the undo step has to wait.
        std::optional<QString> failure;
        try {
            auto fetching = store()->getAllForUser(*userId);
            const QList<ContactVoiceEmbedding> all = co_await std::move(fetching);
            for (const ContactVoiceEmbedding &old : all) {
                // Skips other speakers' links and the link just saved; without the second test the
                // loop would delete the new link as well.
                if (old.embeddingId != embeddingId || old.id == link.id)
                    continue;
                auto deleting = store()->deleteVoiceEmbedding(old.id);
                co_await std::move(deleting);
            }
        } catch (...) {
            failure = describeError(std::current_exception());
            AppLogger::error(QStringLiteral("EditorAssistant: relinkSpeakers could not remove the old link"),
                             std::current_exception());
        }
        if (failure) {
            // Back to the old link, so the speaker is never linked twice.
            try {
                auto undoing = store()->deleteVoiceEmbedding(link.id);
                co_await std::move(undoing);
            } catch (...) {
                // A failed undo is just logged; the caller still gets the first error, which is
                // the reason the relink failed.
                AppLogger::error(QStringLiteral("EditorAssistant: relinkSpeakers could not take back the new link"),
                                 std::current_exception());
            }
            co_return SpeakerRelink{std::nullopt, QStringLiteral("Couldn't relink the speaker: ") + *failure};
        }
    }
    co_return SpeakerRelink{contact->displayName(), std::nullopt};
}

} // namespace corvane

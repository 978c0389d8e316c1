/*
 * Joins a session's segments with the contacts linked to their speakers, and changes those links.
 * loadAudioSegments reads the segments, has loadSpeakerContacts collect the distinct speaker ids
 * and loadContactsForSpeakerIds look each one up, then builds one output entry per segment.
 * Without a user the lookups give an empty map, whereas linking and unlinking throw. Contact data
 * is reached through SpeakerContactStore, which is implemented here as a thin layer over the
 * contact repository.
 */
#include "app/services/speakers/audio_service.h"

#include "app/repositories/contact_repository.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_speakers.h"
#include "editor_ui/data/speaker_palette.h"

#include <stdexcept>

namespace corvane {

namespace {

// Passes each call on and returns the repository's own task. It holds just a reference, so the
// repository must outlive this store and the tasks it hands out.
class RepositoryContactStore final : public SpeakerContactStore {
public:
    explicit RepositoryContactStore(ContactRepository &repository) : m_repository(repository) {}
    QCoro::Task<std::optional<Contact>> getContactForEmbedding(QString embeddingId, QString ownerId) override
    {
        return m_repository.getContactForEmbedding(std::move(embeddingId), std::move(ownerId));
    }
    QCoro::Task<QList<ContactVoiceEmbedding>> getAllForUser(QString ownerId) override
    {
        return m_repository.getAllVoiceEmbeddings(std::move(ownerId));
    }
    QCoro::Task<void> saveVoiceEmbedding(ContactVoiceEmbedding link) override
    {
        return m_repository.saveVoiceEmbedding(std::move(link));
    }
    QCoro::Task<void> deleteVoiceEmbedding(QString id) override { return m_repository.deleteVoiceEmbedding(std::move(id)); }
    QCoro::Task<void> replaceSpeakerLinks(QString ownerId, QString speakerId,
                                          std::optional<ContactVoiceEmbedding> link) override
    {
        return m_repository.replaceSpeakerLinks(std::move(ownerId), std::move(speakerId), std::move(link));
    }

private:
    ContactRepository &m_repository;
};

} // namespace

std::unique_ptr<SpeakerContactStore> SpeakerContactStore::over(ContactRepository &repository)
{
    return std::make_unique<RepositoryContactStore>(repository);
}

AudioService::AudioService(SpeakerContactStore &contacts, UserIdSource userId, const Clock &clock)
    : m_contacts(contacts), m_userId(std::move(userId)), m_clock(clock)
{
}

// An unset source, no user and an empty id all count as not signed in. The callers are coroutines,
// so the exception reaches whoever awaits their task, before the store is asked for anything.
QString AudioService::requireUser() const
{
    const std::optional<QString> user = m_userId ? m_userId() : std::nullopt;
    if (!user || user->isEmpty())
        throw std::runtime_error("User not authenticated");
    return *user;
}

QCoro::Task<QMap<QString, std::optional<Contact>>> AudioService::loadContactsForSpeakerIds(QStringList speakerIds)
{
    QMap<QString, std::optional<Contact>> contacts;
    if (speakerIds.isEmpty())
        co_return contacts;
    const std::optional<QString> user = m_userId ? m_userId() : std::nullopt;
    if (!user)
        co_return contacts;
    // The service may be destroyed during an await. The watch is tested after each one, before the
    // loop touches m_contacts again; the map lives in the coroutine frame and can still be
    // returned.
    const LifeWatch alive = m_life.watch();
    try {
        for (const QString &id : speakerIds) {
            auto reading = m_contacts.getContactForEmbedding(id, *user);
            // An id without a contact is stored with an empty value, while an id not reached is
            // absent. If the second of a, b, c fails, the map holds just a.
            contacts.insert(id, co_await std::move(reading));
            if (!alive)
                co_return contacts;
        }
    } catch (...) {
        // What was found so far is the answer.
    }
    co_return contacts;
}

QCoro::Task<QMap<QString, std::optional<Contact>>> AudioService::loadSpeakerContacts(std::vector<EditorSegment> segments)
{
    QStringList ids;
    // Keeps the order of first appearance and skips segments without a speaker: a, b, a, none
    // gives a, b, so two lookups instead of four.
    for (const auto &s : segments)
        if (s.speakerId && !ids.contains(*s.speakerId))
            ids << *s.speakerId;
    auto loading = loadContactsForSpeakerIds(ids);
    co_return co_await std::move(loading);
}

QCoro::Task<void> AudioService::linkSpeaker(QString speakerId, Contact contact)
{
    const QString user = requireUser();
    // The old links go and the new one comes in one step: a failure leaves
    // the speaker as it was, never without its person.
    auto replacing = m_contacts.replaceSpeakerLinks(user, speakerId,
                                                    ContactVoiceEmbedding::create(contact.id, speakerId, user, m_clock));
    co_await std::move(replacing);
}

QCoro::Task<void> AudioService::unlinkSpeaker(QString speakerId)
{
    const QString user = requireUser();
    // Passing no new link makes the replacement a plain removal of the speaker's links.
    auto replacing = m_contacts.replaceSpeakerLinks(user, speakerId, std::nullopt);
    co_await std::move(replacing);
}

// Both a speaker and a contact are needed for a colour of its own; otherwise the result is the
// neutral grey. A contact without an avatar colour gets the default one, which goes through the
// same palette mapping.
quint32 AudioService::getSpeakerColor(const std::optional<QString> &speakerId, const std::optional<Contact> &contact)
{
    if (!speakerId || !contact)
        return neutralGrey;
    const QColor colour = contact->avatarColor().value_or(QColor::fromRgba(defaultContactColor));
    return ui::SpeakerPalette::canonicalIdentityColor(colour).rgba();
}

QCoro::Task<std::vector<AudioSegment>> AudioService::loadAudioSegments(TranscriptEditCubit &session)
{
    const LifeWatch alive = m_life.watch();
    auto reading = session.speakers().getSpeakerSegments();
    const std::vector<EditorSegment> segments = co_await std::move(reading);
    // The lookup below uses members of this service, so the work stops with an empty list if the
    // service went away during the read.
    if (!alive)
        co_return {};
    auto loading = loadSpeakerContacts(segments);
    const QMap<QString, std::optional<Contact>> contacts = co_await std::move(loading);
    std::vector<AudioSegment> out;
    out.reserve(segments.size());
    for (const auto &s : segments) {
        AudioSegment a;
        a.number = QString::number(s.index);
        a.speaker = s.speakerId.value_or(QStringLiteral("Unknown"));
        a.text = s.text;
        // Milliseconds become seconds; dividing as real numbers keeps the fraction, so 1500 gives
        // 1.5.
        a.start = double(s.startMs) / 1000.0;
        a.end = double(s.endMs) / 1000.0;
        // An id missing from the map yields an empty contact, so a speaker whose lookup failed
        // looks like an unlinked one and turns grey.
        a.contact = s.speakerId ? contacts.value(*s.speakerId) : std::nullopt;
        a.color = getSpeakerColor(s.speakerId, a.contact);
        out.push_back(std::move(a));
    }
    co_return out;
}

} // namespace corvane

/*
 * Builds a list of speakers per recording from the markers in its transcript text and keeps those
 * lists in the emitted state. A load counts the markers, looks up the contact behind each speaker
 * id, sorts by display name and stores the result; once look-ups have succeeded, it also starts a
 * watch on the user's voice links if none is running. Later deliveries of that watch resolve the
 * stored lists again. Because look-ups suspend, m_generation is bumped on a change of user and on
 * close, and a coroutine that resumes under an older generation ends without touching the state.
 */
#include "app/state/library/transcription_cubit.h"

#include "app/repositories/contact_repository.h"
#include "app/services/app_logger.h"
#include "app/state/sync_session.h"

#include "corvane/live_guard.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace corvane {

namespace {

// A speaker marker: "[id]" followed by a colon or white space.
const QRegularExpression &speakerPattern()
{
    // The character after the bracket is part of the match: "[abc]: hi" and "[abc] hi" are
    // markers, while "[abc]hi" or an "[abc]" that ends the text is not. Being static, the pattern
    // is built once and the returned reference stays valid.
    static const QRegularExpression pattern(QStringLiteral(R"(\[([A-Za-z0-9_-]+)\][:\s])"));
    return pattern;
}

// Upper-case letters sort before lower-case ones (UTF-16 code-unit order).
void sortByDisplayName(QList<EmbeddingAttendee> &attendees)
{
    // Stable, so attendees with equal names keep the relative order in which they were added.
    std::stable_sort(attendees.begin(), attendees.end(),
                     [](const EmbeddingAttendee &a, const EmbeddingAttendee &b) {
                         return a.displayName() < b.displayName();
                     });
}

// Whether an earlier attendee of the list already gave this contact.
bool contactTaken(const QList<EmbeddingAttendee> &attendees, const std::optional<Contact> &contact)
{
    // An unlinked speaker has no contact and is never taken, so several unknown speakers can stand
    // side by side in one list.
    return contact && std::any_of(attendees.cbegin(), attendees.cend(), [&](const EmbeddingAttendee &a) {
               return a.contact && a.contact->id == contact->id;
           });
}

} // namespace

QString EmbeddingAttendee::displayName() const
{
    if (contact)
        return contact->fullName();
    // An id of exactly 8 characters is shown whole; the 9-character "abcdefghi" becomes
    // "abcdefgh...".
    return id.size() <= 8 ? id : id.left(8) + QStringLiteral("...");
}

QString EmbeddingAttendee::toString() const
{
    return QStringLiteral("EmbeddingAttendee(id: %1, contact: %2, segments: %3)")
        .arg(id, contact ? contact->fullName() : QStringLiteral("null"))
        .arg(segments);
}

QList<EmbeddingAttendee> TranscriptionState::getAttendeesForPodcast(const QString &recordingId) const
{
    return attendeesByRecording.value(recordingId);
}

TranscriptionCubit::TranscriptionCubit(SyncSessionHolder &session, QObject *parent)
    : Cubit(TranscriptionState{}, parent)
    , m_session(session)
    , m_user(signedInUser())
{
    m_sessionConnection = connect(&m_session, &SyncSessionHolder::changed, this, [this] { onSessionChanged(); });
}

TranscriptionCubit::~TranscriptionCubit() { close(); }

std::optional<QString> TranscriptionCubit::signedInUser() const
{
    if (!m_session.snapshot().isLoggedIn)
        return std::nullopt;
    return m_session.getUserId();
}

void TranscriptionCubit::onSessionChanged()
{
    if (isClosed())
        return;
    // Stays empty when the look-up below throws, so a user that can't be resolved is treated like
    // a signed-out one and the lists are dropped.
    std::optional<QString> user;
    try {
        user = signedInUser();
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not resolve the signed-in user for attendees: ") +
                           QString::fromUtf8(e.what()));
    }
    // Session changes that leave the user the same end here and keep the loaded lists.
    if (user == m_user)
        return;
    // Another user (or none): the lists and the voice-link watch belong to
    // the previous one. The next load watches the new user's links.
    m_user = user;
    // Must come before the new state is emitted: loads and refreshes suspended in a look-up then
    // fail their guard and can't put the previous user's contacts back.
    ++m_generation;
    // watchVoiceLinks returns early while a watch exists, so without this reset the new user's
    // links would never be watched.
    m_voiceLinks.reset();
    m_voiceLinksSeen = false;
    emitState(TranscriptionState{});
}

void TranscriptionCubit::store(const QString &recordingId, QList<EmbeddingAttendee> attendees)
{
    // Works on a copy of the whole state, so the lists of other recordings survive and an existing
    // list of this recording is replaced.
    TranscriptionState next = state();
    next.attendeesByRecording.insert(recordingId, std::move(attendees));
    emitState(std::move(next));
}

QCoro::Task<void> TranscriptionCubit::loadAttendeesFromTranscriptText(QString recordingId,
                                                                      std::optional<QString> transcriptText)
{
    if (isClosed())
        co_return;
    if (!transcriptText || transcriptText->isEmpty()) {
        store(recordingId, {});
        co_return;
    }
    // Closed, or the user changed while looking up: a newer generation.
    const GenerationGuard guard(this, m_generation);
    try {
        // The hash has no dependable order, so the ids are also kept in order of first appearance.
        // For markers a, b, a this gives order [a, b] and counts a=2, b=1.
        QStringList order;
        QHash<QString, int> counts;
        for (auto it = speakerPattern().globalMatch(*transcriptText); it.hasNext();) {
            const QString id = it.next().captured(1);
            if (!counts.contains(id))
                order << id;
            ++counts[id];
        }
        if (order.isEmpty()) {
            store(recordingId, {});
            co_return;
        }
        const std::optional<QString> user = signedInUser();
        const auto db = m_session.database();
        if (!user || !db) {
            store(recordingId, {});
            co_return;
        }
        ContactRepository contacts(*db);
        QList<EmbeddingAttendee> attendees;
        for (const QString &id : order) {
            const std::optional<Contact> contact = co_await contacts.getContactForEmbedding(id, *user);
            if (!guard)
                co_return;
            // When two speaker ids lead to the same contact, the one that appears first in the
            // transcript stands for both in the list, with its own marker count.
            if (contactTaken(attendees, contact))
                continue;
            attendees << EmbeddingAttendee{id, contact, counts.value(id)};
        }
        sortByDisplayName(attendees);
        store(recordingId, std::move(attendees));
        watchVoiceLinks(*user);
    } catch (const std::exception &e) {
        if (guard.get())
            AppLogger::error(QStringLiteral("Failed to load attendees for ") + recordingId, e);
    }
}

void TranscriptionCubit::watchVoiceLinks(const QString &userId)
{
    if (m_voiceLinks)
        return;
    const auto db = m_session.database();
    if (!db)
        return;
    // Cleared before listening, so that the first delivery of this new watch is the one taken as
    // the starting point.
    m_voiceLinksSeen = false;
    m_voiceLinks = ContactRepository(*db).watchAllVoiceEmbeddings(userId);
    m_voiceLinks->listen(
        [this](const QList<ContactVoiceEmbedding> &) {
            if (!m_voiceLinksSeen) {
                m_voiceLinksSeen = true; // the current links, already resolved by the load
                return;
            }
            // The lambda captures nothing and receives the guard as a parameter, because
            // parameters are copied into the coroutine frame, whereas captures would die with the
            // lambda object at the first suspension. The task isn't awaited, so errors have to be
            // caught inside it.
            [](LiveGuard<TranscriptionCubit> self) -> QCoro::Task<void> {
                try {
                    co_await self->refreshAllAttendeeContacts();
                } catch (const std::exception &e) {
                    AppLogger::error(QStringLiteral("Failed to refresh attendee contacts"), e);
                }
            }(LiveGuard(this));
        },
        [](const QString &error) { AppLogger::error(QStringLiteral("Failed to watch voice links"), error); });
}

QCoro::Task<void> TranscriptionCubit::refreshAllAttendeeContacts()
{
    if (isClosed() || state().attendeesByRecording.isEmpty())
        co_return;
    const std::optional<QString> user = signedInUser();
    const auto db = m_session.database();
    if (!user || !db)
        co_return;
    const GenerationGuard guard(this, m_generation);
    ContactRepository contacts(*db);
    // A copy, since other loads may emit new states during the look-ups below. It keeps the
    // iteration valid and later serves to tell which lists have changed meanwhile.
    const auto current = state().attendeesByRecording;
    QHash<QString, QList<EmbeddingAttendee>> next;
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        QList<EmbeddingAttendee> attendees;
        for (const EmbeddingAttendee &old : it.value()) {
            const std::optional<Contact> contact = co_await contacts.getContactForEmbedding(old.id, *user);
            if (!guard)
                co_return;
            if (contactTaken(attendees, contact))
                continue;
            attendees << EmbeddingAttendee{old.id, contact, old.segments};
        }
        sortByDisplayName(attendees);
        next.insert(it.key(), std::move(attendees));
    }
    // Lists loaded while the refresh ran are kept as they are.
    TranscriptionState state = this->state();
    // If a recording's list was [a] at the start and a load has since stored [a, b], the two
    // differ and [a, b] stays; an unchanged list is replaced by its refreshed one. All
    // replacements go out in a single state.
    for (auto it = next.cbegin(); it != next.cend(); ++it)
        if (state.attendeesByRecording.value(it.key()) == current.value(it.key()))
            state.attendeesByRecording.insert(it.key(), it.value());
    emitState(std::move(state));
}

void TranscriptionCubit::close()
{
    // The destructor calls close as well, so a second call has to do nothing.
    if (isClosed())
        return;
    disconnect(m_sessionConnection);
    ++m_generation;
    m_voiceLinks.reset();
    Cubit::close();
}

} // namespace corvane

/*
 * Publishes the user's contacts with the current selection and carries out edits to them. While
 * the session is logged in with a database, a live query feeds the list into the state; edits
 * write through m_contacts and leave the list itself to that query. Avatar edits also store a
 * picture file and go through the session's attachment queue, and the order of their writes
 * matters. Bulk edits share runBulk(), which applies a single-contact operation to one id after
 * another. Apart from the reset on sign-out, state goes out through emitChanges(), which drops it
 * once the holder is closed.
 */
#include "app/state/library/contact_cubit.h"

#include "app/models/record_time.h"
#include "app/repositories/attachment_repository.h"
#include "app/services/app_logger.h"
#include "app/services/storage/app_paths.h"
#include "app/services/storage/avatar_service.h"
#include "app/services/sync/session_services.h"
#include "app/state/sync_session.h"
#include "app/utils/multi_selection.h"
#include "corvane/error_text.h"
#include "corvane/live_guard.h"
#include "editor_ui/data/speaker_palette.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>

#include <stdexcept>

namespace corvane {

namespace {

[[noreturn]] void failWithMessage(const char *message) { throw std::runtime_error(message); }

} // namespace

// The selected argument is written whatever the changes hold, so nullopt clears the selection.
// Callers that want to keep it must pass the current one, as emitKeepingSelection() does.
ContactState ContactState::copyWith(const std::optional<Contact> &selected, const Changes &changes) const
{
    ContactState next = *this;
    CORVANE_STATE_APPLY(CORVANE_CONTACT_STATE_FIELDS)
    next.selectedContact = selected;
    return next;
}

// Built on the first call and shared afterwards. QColor::name() yields lowercase digits, so
// toUpper() settles on one spelling, such as "#3F51B5". leastUsedColor() looks colours up by exact
// string, and a count stored under another spelling would read as 0.
const QStringList &ContactCubit::paletteColors()
{
    static const QStringList colours = [] {
        QStringList out;
        for (const QColor &c : ui::SpeakerPalette::identityColors())
            out << c.name(QColor::HexRgb).toUpper();
        return out;
    }();
    return colours;
}

// The db argument must not be null: the repository and the service are built from *m_db in the
// initializer list.
ContactCubit::ContactCubit(SyncSessionHolder &session, std::shared_ptr<sync::SyncDatabase> db,
                           Collaborators collaborators, const Clock &clock, QObject *parent)
    : Cubit(ContactState{}, parent)
    , m_session(session)
    , m_db(std::move(db))
    , m_collab(std::move(collaborators))
    , m_clock(clock)
    , m_contacts(*m_db)
    , m_service(*m_db)
{
    if (!m_collab.processAvatar)
        m_collab.processAvatar = [](QString path) { return AvatarService::processAvatar(std::move(path)); };
    if (!m_collab.attachmentsDirectory)
        m_collab.attachmentsDirectory = [] { return AppPaths::attachments(true); };
    m_sessionConnection = connect(&m_session, &SyncSessionHolder::changed, this, [this] { onSessionChanged(); });
    onSessionChanged();
}

ContactCubit::~ContactCubit() { close(); }

// Dropping the change after close() keeps emitState() from throwing, so callbacks and coroutines
// that finish late need no closed check of their own, as long as the object still exists.
void ContactCubit::emitChanges(const std::optional<Contact> &selected, const ContactState::Changes &changes)
{
    if (!isClosed())
        emitState(state().copyWith(selected, changes));
}

void ContactCubit::emitKeepingSelection(const ContactState::Changes &changes)
{
    emitChanges(state().selectedContact, changes);
}

void ContactCubit::onSessionChanged()
{
    if (isClosed())
        return;
    const SyncSessionSnapshot snap = m_session.snapshot();
    if (snap.hasDatabase && snap.isLoggedIn) {
        startLiveList();
        return;
    }
    // A logged-in session that has no database yet and is not disconnected matches neither branch
    // and keeps the current state.
    if (snap.status == PowerSyncStatus::disconnected || !snap.isLoggedIn) {
        m_list.reset();
        emitState(ContactState{});
    }
}

void ContactCubit::startLiveList()
{
    m_list.reset();
    emitKeepingSelection({.status = ContactStatus::loading});
    const auto deliver = [this](const QList<Contact> &contacts) {
        if (isClosed())
            return;
        // Contacts that vanished from the list leave the multi-selection: with ids a and b
        // selected and a list of b and c, only b remains. The primary selectedContact is kept even
        // when it is not in the list.
        QSet<QString> present;
        for (const Contact &c : contacts)
            present.insert(c.id);
        QSet<QString> kept = state().additionalSelectedContactIds;
        kept.intersect(present);
        emitKeepingSelection({.additionalSelectedContactIds = kept, .contacts = contacts,
                              .status = ContactStatus::success});
    };
    const std::optional<QString> userId = m_session.getUserId();
    // Without a user id the list is shown as loaded and empty instead of staying in loading.
    if (!userId) {
        deliver({});
        return;
    }
    m_list = m_contacts.watchWithSearch(*userId, QString());
    m_list->listen(deliver, [this](const QString &error) {
        AppLogger::error(QStringLiteral("Error watching contacts"), error);
        emitKeepingSelection({.errorMessage = QStringLiteral("Failed to load contacts."),
                              .status = ContactStatus::failure});
    });
}

// Reads and links -----------------------------------------------------------

QCoro::Task<std::optional<Contact>> ContactCubit::getContactForEmbedding(QString speakerId, QString ownerId)
{
    return m_contacts.getContactForEmbedding(std::move(speakerId), std::move(ownerId));
}

QCoro::Task<QList<ContactVoiceEmbedding>> ContactCubit::getAllForUser(QString ownerId)
{
    return m_contacts.getAllVoiceEmbeddings(std::move(ownerId));
}

QCoro::Task<void> ContactCubit::saveVoiceEmbedding(ContactVoiceEmbedding link)
{
    return m_contacts.saveVoiceEmbedding(std::move(link));
}

QCoro::Task<void> ContactCubit::deleteVoiceEmbedding(QString id) { return m_contacts.deleteVoiceEmbedding(std::move(id)); }

QCoro::Task<void> ContactCubit::replaceSpeakerLinks(QString ownerId, QString speakerId,
                                                    std::optional<ContactVoiceEmbedding> link)
{
    return m_contacts.replaceSpeakerLinks(std::move(ownerId), std::move(speakerId), std::move(link));
}

std::unique_ptr<LiveQuery<QList<ContactVoiceEmbedding>>> ContactCubit::watchAllVoiceEmbeddings(
    const QString &ownerId) const
{
    return m_contacts.watchAllVoiceEmbeddings(ownerId);
}

std::unique_ptr<LiveQuery<std::optional<QString>>> ContactCubit::watchAvatarPath(const Contact &contact) const
{
    return AvatarService::watchLocalAvatarPath(*m_db, contact.avatarFileId);
}

QCoro::Task<QList<ContactAppearance>> ContactCubit::getAppearancesForContact(Contact contact,
                                                                             QList<Recording> recordings)
{
    return m_service.getAppearancesForContact(std::move(contact), std::move(recordings));
}

// Selection ------------------------------------------------------------------

void ContactCubit::selectContact(const Contact &contact)
{
    // The explicit empty set ends a multi-selection, so a plain select leaves exactly one contact
    // chosen.
    emitChanges(contact, {.additionalSelectedContactIds = QSet<QString>{}});
}

void ContactCubit::resetSelectedContact() { emitChanges(std::nullopt, {.additionalSelectedContactIds = QSet<QString>{}}); }

// The first call sets the primary contact; later ones change the additional ids, with the
// primary's id passed along as the reference. A call for the primary itself does nothing, so it
// cannot be toggled off here.
void ContactCubit::toggleContactMultiSelection(const Contact &contact, const QList<Contact> &visible, bool additive)
{
    const auto &selected = state().selectedContact;
    if (!selected) {
        selectContact(contact);
        return;
    }
    if (selected->id == contact.id)
        return;
    emitKeepingSelection({.additionalSelectedContactIds =
                              MultiSelection::toggleIn([](const Contact &c) { return c.id; }, additive,
                                                       state().additionalSelectedContactIds, visible, selected->id,
                                                       contact.id)});
}

// Edits ------------------------------------------------------------------------

std::shared_ptr<ContactAvatarAttachmentQueue> ContactCubit::avatarQueue() const
{
    // Callers fetch the queue before they write anything, so a session without one fails while the
    // contact and its pictures are still untouched.
    auto queue = m_session.avatarQueue();
    if (!queue)
        throw AvatarQueueUnavailable();
    return queue;
}

// Returns the new row id, which also names the file: id "k7" is stored as k7.jpg in the
// attachments directory. The file is in place before saveAvatarFile() is given the id, and if that
// call throws, the copy is removed and the exception passed on.
QCoro::Task<QString> ContactCubit::uploadAvatar(std::shared_ptr<ContactAvatarAttachmentQueue> queue, QString picture)
{
    QString processed;
    {
        auto pending = m_collab.processAvatar(picture);
        processed = co_await std::move(pending);
    }
    const QString id = newRowId();
    const QString dir = m_collab.attachmentsDirectory();
    QDir().mkpath(dir);
    const QString target = QDir(dir).filePath(id + QStringLiteral(".jpg"));
    const bool copied = QFile::copy(processed, target);
    // Removed whether or not the copy worked, since no later step reads it. QFile::copy() does not
    // overwrite and returns false if the target exists.
    QFile::remove(processed);
    if (!copied)
        failWithMessage("Failed to store the avatar picture");
    try {
        AttachmentRepository attachments(queue);
        auto pending = attachments.saveAvatarFile(id);
        co_await std::move(pending);
    } catch (...) {
        QFile::remove(target); // nothing refers to it
        throw;
    }
    co_return id;
}

QCoro::Task<Contact> ContactCubit::createContact(QString firstName, QString lastName)
{
    return createContact(std::move(firstName), std::move(lastName), NewContact{});
}

// The picture is stored and queued before the contact is saved, so the first saved row already
// carries its avatar id; if that step throws, no contact is written. The finished contact is
// returned even when the holder has closed meanwhile, and only the emission is skipped.
QCoro::Task<Contact> ContactCubit::createContact(QString firstName, QString lastName, NewContact extra)
{
    const LiveGuard guard(this);
    const std::optional<QString> userId = m_session.getUserId();
    if (!userId)
        failWithMessage("User not authenticated, cannot create contact.");
    QString colour;
    if (extra.preResolvedColor) {
        colour = *extra.preResolvedColor;
    } else {
        auto picking = pickLeastUsedColor();
        colour = co_await std::move(picking);
    }
    Contact contact = Contact::create(colour, extra.email.value_or(QString()), firstName,
                                      extra.jobTitle.value_or(QString()), lastName, *userId, m_clock);
    if (extra.avatarFile) {
        auto queue = avatarQueue();
        QString avatarId;
        {
            auto pending = uploadAvatar(queue, *extra.avatarFile);
            avatarId = co_await std::move(pending);
        }
        contact = contact.copyWith(localIsoTimestamp(m_clock), {.avatarFileId = avatarId});
    }
    {
        auto pending = saveContact(contact);
        co_await std::move(pending);
    }
    if (guard)
        emitChanges(contact, {.newlyCreatedContact = contact});
    co_return contact;
}

// A failure is reported twice: as a failure state for the views and as the rethrown exception for
// the caller. With an avatar file the returned contact is the rewritten one, with a new avatar id
// and timestamp; otherwise it is the argument as passed in.
QCoro::Task<Contact> ContactCubit::updateContact(Contact contact, std::optional<QString> avatarFile)
{
    const LiveGuard guard(this);
    emitKeepingSelection({.status = ContactStatus::loading});
    try {
        if (avatarFile) {
            auto pending = replaceAvatar(contact, *avatarFile);
            const Contact written = co_await std::move(pending);
            co_return written;
        }
        auto pending = saveContact(contact);
        co_await std::move(pending);
        // The status returns to success with the live list's next result.
    } catch (const std::exception &) {
        if (guard)
            emitKeepingSelection({.errorMessage = QStringLiteral("Failed to update contact"),
                                  .status = ContactStatus::failure});
        throw;
    }
    co_return contact;
}

// The new picture is queued and the contact saved before the old picture is
// queued for deletion, so a failure on the way never leaves the contact
// pointing at a picture that is being deleted.
QCoro::Task<Contact> ContactCubit::replaceAvatar(Contact contact, QString picture)
{
    auto queue = avatarQueue();
    const std::optional<QString> old = contact.hasAvatar() ? contact.avatarFileId : std::nullopt;
    QString avatarId;
    {
        auto pending = uploadAvatar(queue, picture);
        avatarId = co_await std::move(pending);
    }
    const Contact updated = contact.copyWith(localIsoTimestamp(m_clock), {.avatarFileId = avatarId});
    {
        auto pending = saveContact(updated);
        co_await std::move(pending);
    }
    if (old) {
        AttachmentRepository attachments(queue);
        auto pending = attachments.deleteAvatarFile(*old);
        co_await std::move(pending);
    }
    co_return updated;
}

// New contacts and edits of existing ones both end in m_contacts.create(), so that call has to
// accept an id that is already stored.
QCoro::Task<void> ContactCubit::saveContact(Contact contact) { return m_contacts.create(std::move(contact)); }

QCoro::Task<void> ContactCubit::deleteAvatar(QString contactId)
{
    const std::optional<QString> userId = m_session.getUserId();
    if (!userId)
        failWithMessage("User not authenticated");
    std::optional<Contact> contact;
    {
        auto pending = m_contacts.getById(contactId, *userId);
        contact = co_await std::move(pending);
    }
    if (!contact)
        failWithMessage("Contact not found");
    // Fetched before the save, so a missing queue throws while the contact still has its avatar.
    // It stays null for a contact without one, and the deletion below is then skipped.
    std::shared_ptr<ContactAvatarAttachmentQueue> queue;
    if (contact->hasAvatar())
        queue = avatarQueue();
    // Cleared first: a failed deletion then leaves an unused picture, never
    // a contact pointing at a deleted one.
    {
        auto pending = saveContact(contact->copyWith(localIsoTimestamp(m_clock), {.clearAvatarFileId = true}));
        co_await std::move(pending);
    }
    if (queue) {
        AttachmentRepository attachments(queue);
        auto pending = attachments.deleteAvatarFile(*contact->avatarFileId);
        co_await std::move(pending);
    }
}

// A missing user or contact ends the call silently, unlike in deleteAvatar(), so in a bulk
// recolouring such an id produces no warning.
QCoro::Task<void> ContactCubit::changeContactColor(QString contactId, QString colour)
{
    const std::optional<QString> userId = m_session.getUserId();
    if (!userId)
        co_return;
    std::optional<Contact> contact;
    {
        auto pending = m_contacts.getById(contactId, *userId);
        contact = co_await std::move(pending);
    }
    if (!contact)
        co_return;
    auto pending = saveContact(contact->copyWith(localIsoTimestamp(m_clock), {.color = colour}));
    co_await std::move(pending);
}

// Ids a, b, a run as a, then b. An id whose call throws a std::exception is logged and the loop
// goes on, and the selection is still reset at the end if asked for. An empty list returns early
// and leaves the selection alone.
QCoro::Task<void> ContactCubit::runBulk(QStringList ids, QString warningHead, QString warningTail,
                                        bool resetsSelection, PerId call)
{
    auto callable = std::make_shared<PerId>(std::move(call)); // before any suspension
    const LiveGuard guard(this);
    ids.removeDuplicates();
    if (ids.isEmpty())
        co_return;
    for (const QString &id : ids) {
        try {
            auto pending = (*callable)(id);
            co_await std::move(pending);
        } catch (const std::exception &e) {
            AppLogger::warning(warningHead + id + warningTail + errorText(e));
        }
        // The rest of the ids are written even once the holder has closed.
        if (!guard.exists())
            co_return;
    }
    if (resetsSelection)
        resetSelectedContact();
}

QCoro::Task<void> ContactCubit::bulkChangeContactColor(QStringList contactIds, QString colour)
{
    // Passes false so that the selection survives a recolouring; the bulk delete and restore calls
    // pass true.
    return runBulk(std::move(contactIds), QStringLiteral("Failed to recolour contact "),
                   QStringLiteral(" during bulk colour change: "), false,
                   [this, colour](QString id) { return changeContactColor(id, colour); });
}

QCoro::Task<void> ContactCubit::deleteContact(QString id)
{
    const LiveGuard guard(this);
    {
        auto pending = m_contacts.softDelete(id);
        co_await std::move(pending);
    }
    // The selection is read after the await, because it may have moved to another contact
    // meanwhile. The guard comes first, since state() needs a living object.
    if (guard && state().selectedContact && state().selectedContact->id == id)
        emitChanges(std::nullopt, {});
}

QCoro::Task<void> ContactCubit::bulkDeleteContacts(QStringList ids)
{
    return runBulk(std::move(ids), QStringLiteral("Failed to soft-delete contact "),
                   QStringLiteral(" during bulk delete: "), true, [this](QString id) { return deleteContact(id); });
}

QCoro::Task<void> ContactCubit::restoreContact(QString id) { return m_contacts.restore(std::move(id)); }

QCoro::Task<void> ContactCubit::bulkRestoreContacts(QStringList ids)
{
    return runBulk(std::move(ids), QStringLiteral("Failed to restore contact "),
                   QStringLiteral(" during bulk restore: "), true, [this](QString id) { return restoreContact(id); });
}

QCoro::Task<void> ContactCubit::permanentlyDeleteContact(QString id) { return m_contacts.remove(std::move(id)); }

QCoro::Task<void> ContactCubit::bulkPermanentlyDeleteContacts(QStringList ids)
{
    return runBulk(std::move(ids), QStringLiteral("Failed to permanently delete contact "),
                   QStringLiteral(" during bulk: "), true, [this](QString id) { return permanentlyDeleteContact(id); });
}

// Finds the lowest count over the palette, with absent colours counting as 0, then lets pick
// choose among the ties. With palette A, B, C and usage A=2, B=1, C=1, the lowest is 1, the
// candidates are B and C, and pick(2) has to return 0 or 1. Counts for colours outside the palette
// are ignored. The palette must not be empty, or at() has no valid index.
QString ContactCubit::leastUsedColor(const QHash<QString, int> &usage, const std::function<int(int)> &pick)
{
    const QStringList &palette = paletteColors();
    int least = std::numeric_limits<int>::max();
    for (const QString &c : palette)
        least = std::min(least, usage.value(c, 0));
    QStringList candidates;
    for (const QString &c : palette)
        if (usage.value(c, 0) == least)
            candidates << c;
    return candidates.at(pick(int(candidates.size())));
}

QCoro::Task<QString> ContactCubit::pickLeastUsedColor()
{
    QHash<QString, int> usage;
    {
        auto pending = m_contacts.getColorUsageCounts();
        usage = co_await std::move(pending);
    }
    // bounded(n) yields 0 to n-1, the index range leastUsedColor() needs from pick.
    QString colour = leastUsedColor(usage, [](int n) { return int(QRandomGenerator::global()->bounded(n)); });
    co_return colour;
}

void ContactCubit::close()
{
    if (isClosed())
        return;
    // Disconnected first, so that no session change can start a new live list once m_list is
    // dropped.
    disconnect(m_sessionConnection);
    m_list.reset();
    Cubit::close();
}

} // namespace corvane

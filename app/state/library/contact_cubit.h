#pragma once

// The app-wide state holder of the people list: the live list of the
// signed-in user's contacts, the selection of the people section, and the
// one door through which screens, the editing session's speaker services and
// the assistant create, edit, recolour, delete, restore and link contacts.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/repositories/contact_repository.h"
#include "app/services/contacts/contact_service.h"
#include "app/services/speakers/audio_service.h"
#include "app/state/cubit.h"
#include "app/state/state_fields.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class ContactAvatarAttachmentQueue;
class SyncSessionHolder;

enum class ContactStatus { initial, loading, success, failure };

// contacts: the user's contacts outside the trash, by last name (none last),
// then first name. newlyCreatedContact: the contact the last createContact
// made. selectedContact: shown in the detail pane, the anchor of the
// multi-selection; given to every copy. The error message and the newly
// created contact cannot be cleared by a copy.
#define CORVANE_CONTACT_STATE_FIELDS(V, N, K, F, X, E)                                                           \
    V(QSet<QString>, additionalSelectedContactIds, {})                                                           \
    V(QList<Contact>, contacts, {})                                                                              \
    K(QString, errorMessage)                                                                                     \
    K(Contact, newlyCreatedContact)                                                                              \
    V(ContactStatus, status, ContactStatus::initial)                                                             \
    X(QString, searchQuery, {})                                                                                  \
    X(std::optional<Contact>, selectedContact, std::nullopt)

struct CORVANE_APP_EXPORT ContactState {
    CORVANE_STATE_MEMBERS(CORVANE_CONTACT_STATE_FIELDS)

    struct Changes {
        CORVANE_STATE_CHANGES(CORVANE_CONTACT_STATE_FIELDS)
    };
    // The selection is always given: the current one to keep it, none to clear it.
    ContactState copyWith(const std::optional<Contact> &selectedContact, const Changes &changes) const;

    bool operator==(const ContactState &) const = default;
};

// Also the contact store of the speaker services (AudioService).
class CORVANE_APP_EXPORT ContactCubit final : public Cubit<ContactState>, public SpeakerContactStore {
    Q_OBJECT
public:
    // The palette colours as stored, in palette order.
    static const QStringList &paletteColors();

    struct Collaborators {
        // Turns a picked picture into the temporary square JPEG. Default: AvatarService::processAvatar.
        std::function<QCoro::Task<QString>(QString picturePath)> processAvatar;
        // Where saved avatars go, created when missing. Default: the attachments folder.
        std::function<QString()> attachmentsDirectory;
    };

    ContactCubit(SyncSessionHolder &session, std::shared_ptr<sync::SyncDatabase> db, Collaborators collaborators = {},
                 const Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~ContactCubit() override;

    // Reads and links.
    QCoro::Task<std::optional<Contact>> getContactForEmbedding(QString speakerId, QString ownerId) override;
    QCoro::Task<QList<ContactVoiceEmbedding>> getAllForUser(QString ownerId) override;
    QCoro::Task<void> saveVoiceEmbedding(ContactVoiceEmbedding link) override;
    QCoro::Task<void> deleteVoiceEmbedding(QString id) override;
    QCoro::Task<void> replaceSpeakerLinks(QString ownerId, QString speakerId,
                                          std::optional<ContactVoiceEmbedding> link) override;
    std::unique_ptr<LiveQuery<QList<ContactVoiceEmbedding>>> watchAllVoiceEmbeddings(const QString &ownerId) const;
    std::unique_ptr<LiveQuery<std::optional<QString>>> watchAvatarPath(const Contact &contact) const;
    QCoro::Task<QList<ContactAppearance>> getAppearancesForContact(Contact contact, QList<Recording> recordings);

    // Selection.
    void selectContact(const Contact &contact);
    void resetSelectedContact();
    void toggleContactMultiSelection(const Contact &contact, const QList<Contact> &visible, bool additive = false);

    // Edits.
    struct NewContact {
        std::optional<QString> avatarFile{};
        std::optional<QString> email{};
        std::optional<QString> jobTitle{};
        std::optional<QString> preResolvedColor{};
    };
    // Throws "User not authenticated, cannot create contact." when signed out.
    QCoro::Task<Contact> createContact(QString firstName, QString lastName, NewContact extra);
    QCoro::Task<Contact> createContact(QString firstName, QString lastName);
    // Saves an edited contact; a new avatar file replaces the old avatar.
    // Failures leave the state at "Failed to update contact" and are rethrown.
    // Yields the contact as written (with the new avatar id, if any).
    QCoro::Task<Contact> updateContact(Contact contact, std::optional<QString> avatarFile = std::nullopt);
    QCoro::Task<void> saveContact(Contact contact);
    QCoro::Task<void> deleteAvatar(QString contactId);
    QCoro::Task<void> changeContactColor(QString contactId, QString colour);
    QCoro::Task<void> bulkChangeContactColor(QStringList contactIds, QString colour);
    QCoro::Task<void> deleteContact(QString id);
    QCoro::Task<void> bulkDeleteContacts(QStringList ids);
    QCoro::Task<void> restoreContact(QString id);
    QCoro::Task<void> bulkRestoreContacts(QStringList ids);
    QCoro::Task<void> permanentlyDeleteContact(QString id);
    QCoro::Task<void> bulkPermanentlyDeleteContacts(QStringList ids);
    // One of the palette colours least used by the contacts outside the trash.
    QCoro::Task<QString> pickLeastUsedColor();
    // The same choice over given counts; `pick` chooses an index below its argument.
    static QString leastUsedColor(const QHash<QString, int> &usage, const std::function<int(int)> &pick);

    void close() override;

private:
    void onSessionChanged();
    void startLiveList();
    void emitChanges(const std::optional<Contact> &selected, const ContactState::Changes &changes);
    void emitKeepingSelection(const ContactState::Changes &changes);
    // The avatar queue of the session now (an account switch replaces it);
    // throws AvatarQueueUnavailable without one.
    std::shared_ptr<ContactAvatarAttachmentQueue> avatarQueue() const;
    QCoro::Task<QString> uploadAvatar(std::shared_ptr<ContactAvatarAttachmentQueue> queue, QString picture);
    QCoro::Task<Contact> replaceAvatar(Contact contact, QString picture);
    using PerId = std::function<QCoro::Task<void>(QString id)>;
    QCoro::Task<void> runBulk(QStringList ids, QString warningHead, QString warningTail, bool resetsSelection,
                              PerId call);

    SyncSessionHolder &m_session;
    std::shared_ptr<sync::SyncDatabase> m_db;
    Collaborators m_collab;
    const Clock &m_clock;
    ContactRepository m_contacts;
    ContactService m_service;
    std::unique_ptr<LiveQuery<QList<Contact>>> m_list;
    QMetaObject::Connection m_sessionConnection;
};

} // namespace corvane

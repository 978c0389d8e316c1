#pragma once

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/repositories/live_query.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

namespace corvane::sync {
class SyncDatabase;
}

namespace corvane {

// Reads and writes of `contacts` and `contact_voice_embeddings`.
class CORVANE_APP_EXPORT ContactRepository {
public:
    explicit ContactRepository(sync::SyncDatabase &db) : m_db(db) {}

    // The owner's contacts outside the trash, by last name (none last), then first name.
    QCoro::Task<QList<Contact>> getAll(QString ownerId) const;
    std::unique_ptr<LiveQuery<QList<Contact>>> watchAll(const QString &ownerId) const;
    // A blank query is watchAll; otherwise the contacts whose first or last
    // name, e-mail or job title contains the query (case-insensitively).
    std::unique_ptr<LiveQuery<QList<Contact>>> watchWithSearch(const QString &ownerId, const QString &query) const;
    std::unique_ptr<LiveQuery<QList<Contact>>> watchTrash(const QString &ownerId) const;
    QCoro::Task<std::optional<Contact>> getById(QString id, QString ownerId) const;
    QCoro::Task<std::optional<Contact>> getByEmail(QString email, QString ownerId) const;
    std::unique_ptr<LiveQuery<std::optional<Contact>>> watchByEmail(const QString &email, const QString &ownerId) const;
    // The contact linked to a speaker id (trashed contacts included).
    QCoro::Task<std::optional<Contact>> getContactForEmbedding(QString embeddingId, QString ownerId) const;

    // Inserts the contact, or updates it when its id exists.
    QCoro::Task<void> create(Contact contact);
    // Writes every field but deleted_at and created_at.
    QCoro::Task<void> update(Contact contact);
    QCoro::Task<void> softDelete(QString id);
    QCoro::Task<void> restore(QString id);
    // Deletes the contact together with its voice links and host links, in
    // one transaction, so no link is left pointing at a contact that is gone.
    QCoro::Task<void> remove(QString id);
    // Colour text to number of contacts outside the trash using it.
    QCoro::Task<QHash<QString, int>> getColorUsageCounts() const;

    // Newest first.
    QCoro::Task<QList<ContactVoiceEmbedding>> getAllVoiceEmbeddings(QString ownerId) const;
    std::unique_ptr<LiveQuery<QList<ContactVoiceEmbedding>>> watchAllVoiceEmbeddings(const QString &ownerId) const;
    QCoro::Task<void> saveVoiceEmbedding(ContactVoiceEmbedding link);
    QCoro::Task<void> deleteVoiceEmbedding(QString id);
    // Removes every link of the owner's speaker and, when given, saves the
    // new one, in one transaction: a failure leaves the old links in place.
    QCoro::Task<void> replaceSpeakerLinks(QString ownerId, QString embeddingId,
                                          std::optional<ContactVoiceEmbedding> link);

private:
    sync::SyncDatabase &m_db;
};

// Host links of contacts to recordings (`recording_contacts` of type "host").
class CORVANE_APP_EXPORT RecordingContactRepository {
public:
    static constexpr const char *hostType = "host";

    explicit RecordingContactRepository(sync::SyncDatabase &db, const Clock &clock = Clock::system())
        : m_db(db), m_clock(clock)
    {
    }

    QCoro::Task<void> addHost(QString contactId, QString ownerId, QString recordingId);
    QCoro::Task<void> removeHost(QString contactId, QString recordingId);
    QCoro::Task<bool> isHost(QString contactId, QString recordingId) const;
    std::unique_ptr<LiveQuery<QStringList>> watchHostIds(const QString &recordingId) const;
    // Which of the given recordings the contact hosts.
    QCoro::Task<QSet<QString>> getHostRecordingIds(QString contactId, QStringList recordingIds) const;

private:
    sync::SyncDatabase &m_db;
    const Clock &m_clock;
};

} // namespace corvane

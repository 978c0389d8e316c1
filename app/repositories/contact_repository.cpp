/*
 * Runs the SQL for contacts, voice links and host links and maps the rows to models. One-shot
 * reads await the database and map the result, while the watch methods give the mapping function
 * to makeLiveQuery, so both paths build the same values. The trash is only a deleted_at value:
 * softDelete sets it, restore clears it, and remove really deletes the row. Writes that must
 * change several rows together run in one transaction.
 */
#include "app/repositories/contact_repository.h"

#include "app/models/record_time.h"
#include "app/repositories/repository_support.h"
#include "app/utils/format.h"
#include "platform/sync/sync_database.h"

namespace corvane {

using repository_support::loggedWrite;
using repository_support::placeholders;

namespace {

// Shared by getAll and watchAll, so the one-shot list and the live list cannot differ in filter or
// order. SQLite sorts NULL first in ascending order, hence NULLS LAST.
const QString kAllContacts = QStringLiteral(
    "SELECT * FROM contacts WHERE owner_id = ? AND deleted_at IS NULL ORDER BY last_name NULLS LAST, first_name");

QList<Contact> toContacts(const sync::Rows &rows)
{
    QList<Contact> out;
    for (const auto &row : rows)
        out << Contact::fromRow(row);
    return out;
}

// For lookups that expect at most one contact: no rows give none, and rows after the first are
// ignored.
std::optional<Contact> firstContact(const sync::Rows &rows)
{
    if (rows.isEmpty())
        return std::nullopt;
    return Contact::fromRow(rows.first());
}

QList<ContactVoiceEmbedding> toEmbeddings(const sync::Rows &rows)
{
    QList<ContactVoiceEmbedding> out;
    for (const auto &row : rows)
        out << ContactVoiceEmbedding::fromRow(row);
    return out;
}

// An absent value becomes an empty QVariant, while a present but empty string stays a string, so
// the two remain distinct when bound.
QVariant orNull(const std::optional<QString> &v)
{
    return v ? QVariant(*v) : QVariant();
}

// owner_id, email, first_name, last_name, job_title, avatar_file_id, color.
QVariantList contactFields(const Contact &c)
{
    // The order has to match both the INSERT column list in create and the SET list in update,
    // because the values are bound by position. A new field must be added in the same place in all
    // three.
    return {c.ownerId, orNull(c.email), c.firstName, orNull(c.lastName), orNull(c.jobTitle), orNull(c.avatarFileId),
            orNull(c.color)};
}

// Shared by the one-shot and the live read of voice links, for the same reason as kAllContacts.
const QString kAllEmbeddings =
    QStringLiteral("SELECT * FROM contact_voice_embeddings WHERE owner_id = ? ORDER BY created_at DESC");

} // namespace

QCoro::Task<QList<Contact>> ContactRepository::getAll(QString ownerId) const
{
    const sync::Rows rows = co_await m_db.getAll(kAllContacts, ownerId);
    co_return toContacts(rows);
}

std::unique_ptr<LiveQuery<QList<Contact>>> ContactRepository::watchAll(const QString &ownerId) const
{
    return makeLiveQuery<QList<Contact>>(m_db.watch(kAllContacts, {ownerId}), toContacts);
}

std::unique_ptr<LiveQuery<QList<Contact>>> ContactRepository::watchWithSearch(const QString &ownerId,
                                                                              const QString &query) const
{
    // Trimming first makes a query of spaces count as blank. A query of " Ann " becomes the
    // pattern %ann%, which also finds "Joanna".
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return watchAll(ownerId);
    // The columns are compared lower-cased, so the query is too.
    const QString pattern = QStringLiteral("%") + escapeLikePattern(trimmed.toLower()) + QStringLiteral("%");
    // The pattern is bound once for each of the four columns. A NULL column makes its own LIKE
    // NULL, which does not match but does not stop another column from matching. The ESCAPE clause
    // names the backslash, so that an escaped % or _ in the pattern stands for itself.
    return makeLiveQuery<QList<Contact>>(
        m_db.watch(QStringLiteral("SELECT * FROM contacts WHERE owner_id = ? AND deleted_at IS NULL AND ("
                                  "LOWER(first_name) LIKE ? ESCAPE '\\' OR LOWER(last_name) LIKE ? ESCAPE '\\' OR "
                                  "LOWER(email) LIKE ? ESCAPE '\\' OR LOWER(job_title) LIKE ? ESCAPE '\\') "
                                  "ORDER BY last_name NULLS LAST, first_name"),
                   {ownerId, pattern, pattern, pattern, pattern}),
        toContacts);
}

// The opposite deleted_at test to watchAll, with the contact trashed last at the top.
std::unique_ptr<LiveQuery<QList<Contact>>> ContactRepository::watchTrash(const QString &ownerId) const
{
    return makeLiveQuery<QList<Contact>>(
        m_db.watch(QStringLiteral("SELECT * FROM contacts WHERE owner_id = ? AND deleted_at IS NOT NULL "
                                  "ORDER BY deleted_at DESC"),
                   {ownerId}),
        toContacts);
}

// There is no deleted_at test, so a trashed contact is found too. An id that belongs to another
// owner gives none.
QCoro::Task<std::optional<Contact>> ContactRepository::getById(QString id, QString ownerId) const
{
    const sync::Rows rows =
        co_await m_db.getAll(QStringLiteral("SELECT * FROM contacts WHERE id = ? AND owner_id = ?"), id, ownerId);
    co_return firstContact(rows);
}

// Trashed contacts can match here as well. LIMIT 1 has no ORDER BY, so callers must not rely on
// which contact comes back when several share the address.
QCoro::Task<std::optional<Contact>> ContactRepository::getByEmail(QString email, QString ownerId) const
{
    const sync::Rows rows = co_await m_db.getAll(
        QStringLiteral("SELECT * FROM contacts WHERE owner_id = ? AND email = ? LIMIT 1"), ownerId, email);
    co_return firstContact(rows);
}

// Emits none while no contact has the address, then the contact once one appears.
std::unique_ptr<LiveQuery<std::optional<Contact>>> ContactRepository::watchByEmail(const QString &email,
                                                                                   const QString &ownerId) const
{
    return makeLiveQuery<std::optional<Contact>>(
        m_db.watch(QStringLiteral("SELECT * FROM contacts WHERE owner_id = ? AND email = ? LIMIT 1"), {ownerId, email}),
        firstContact);
}

QCoro::Task<std::optional<Contact>> ContactRepository::getContactForEmbedding(QString embeddingId,
                                                                              QString ownerId) const
{
    // Only c.* is selected, because both tables have id, owner_id and created_at columns and the
    // link's values must not end up in the Contact.
    const sync::Rows rows = co_await m_db.getAll(
        QStringLiteral("SELECT c.* FROM contacts c JOIN contact_voice_embeddings cve ON c.id = cve.contact_id "
                       "WHERE cve.embedding_id = ? AND c.owner_id = ?"),
        embeddingId, ownerId);
    co_return firstContact(rows);
}

// Looks the id up first and then either updates or inserts. The update path leaves created_at and
// deleted_at alone, so creating a contact that is already in the trash refreshes its fields but
// does not bring it back.
QCoro::Task<void> ContactRepository::create(Contact contact)
{
    try {
        const auto existing = co_await m_db.getOptional(QStringLiteral("SELECT id FROM contacts WHERE id = ?"),
                                                        contact.id);
        if (existing) {
            co_await update(contact);
            co_return;
        }
        // The id, the seven shared fields and two timestamps make ten values for the ten
        // placeholders.
        const QVariantList params = QVariantList{contact.id} + contactFields(contact)
            + QVariantList{contact.createdAt, contact.updatedAt};
        co_await m_db.execute(QStringLiteral("INSERT INTO contacts (id, owner_id, email, first_name, last_name, "
                                             "job_title, avatar_file_id, color, created_at, updated_at) "
                                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                              params);
    } catch (const std::exception &e) {
        // Covers the lookup and the insert alike; rethrowing lets the awaiting caller see the
        // failure.
        AppLogger::error(QStringLiteral("Failed to create contact"), LogText(e));
        throw;
    }
}

// The row is found by id alone, and owner_id is one of the values written. updated_at comes from
// the given contact, so the caller must set it beforehand. An unknown id changes no row and is not
// an error.
QCoro::Task<void> ContactRepository::update(Contact contact)
{
    const QVariantList params = contactFields(contact) + QVariantList{contact.updatedAt, contact.id};
    co_await loggedWrite(QStringLiteral("Failed to update contact"),
                         m_db.execute(QStringLiteral("UPDATE contacts SET owner_id = ?, email = ?, first_name = ?, "
                                                     "last_name = ?, job_title = ?, avatar_file_id = ?, color = ?, "
                                                     "updated_at = ? WHERE id = ?"),
                                      params));
}

// Voice and host links are kept, so restore brings the contact back with them. The time comes from
// SQLite's datetime(), which is UTC to the second.
QCoro::Task<void> ContactRepository::softDelete(QString id)
{
    co_await loggedWrite(
        QStringLiteral("Failed to soft-delete contact"),
        m_db.execute(QStringLiteral("UPDATE contacts SET deleted_at = datetime(), updated_at = datetime() WHERE id = ?"),
                     id));
}

// Restoring a contact that is not in the trash still moves its updated_at.
QCoro::Task<void> ContactRepository::restore(QString id)
{
    co_await loggedWrite(
        QStringLiteral("Failed to restore contact"),
        m_db.execute(QStringLiteral("UPDATE contacts SET deleted_at = NULL, updated_at = datetime() WHERE id = ?"), id));
}

QCoro::Task<void> ContactRepository::remove(QString id)
{
    // The lambda holds its own copy of the id. Links go before the contact they point to.
    const std::function<void(sync::SqlContext &)> work = [id](sync::SqlContext &tx) {
        tx.execute(QStringLiteral("DELETE FROM contact_voice_embeddings WHERE contact_id = ?"), {id});
        // There is no test on type here, so links of other types go along with the host links.
        tx.execute(QStringLiteral("DELETE FROM recording_contacts WHERE contact_id = ?"), {id});
        tx.execute(QStringLiteral("DELETE FROM contacts WHERE id = ?"), {id});
    };
    co_await loggedWrite(QStringLiteral("Failed to delete contact"), m_db.writeTransaction(work));
}

QCoro::Task<QHash<QString, int>> ContactRepository::getColorUsageCounts() const
{
    // No owner is bound, so the counts cover the contacts of all owners in the local database.
    // Three contacts coloured red, red and NULL give one entry, red with 2.
    const sync::Rows rows = co_await m_db.getAll(QStringLiteral(
        "SELECT color, COUNT(*) as cnt FROM contacts WHERE deleted_at IS NULL AND color IS NOT NULL GROUP BY color"));
    QHash<QString, int> out;
    for (const auto &row : rows)
        out.insert(row.value(QStringLiteral("color")).toString(), row.value(QStringLiteral("cnt")).toInt());
    co_return out;
}

QCoro::Task<QList<ContactVoiceEmbedding>> ContactRepository::getAllVoiceEmbeddings(QString ownerId) const
{
    const sync::Rows rows = co_await m_db.getAll(kAllEmbeddings, ownerId);
    co_return toEmbeddings(rows);
}

std::unique_ptr<LiveQuery<QList<ContactVoiceEmbedding>>> ContactRepository::watchAllVoiceEmbeddings(
    const QString &ownerId) const
{
    return makeLiveQuery<QList<ContactVoiceEmbedding>>(m_db.watch(kAllEmbeddings, {ownerId}), toEmbeddings);
}

// A link that collides with a stored one on a unique key replaces it. Other links of the same
// speaker stay; replaceSpeakerLinks is the call that clears those.
QCoro::Task<void> ContactRepository::saveVoiceEmbedding(ContactVoiceEmbedding link)
{
    const QVariantList params{link.id, link.contactId, link.embeddingId, link.ownerId, link.createdAt};
    co_await loggedWrite(QStringLiteral("Failed to save voice embedding"),
                         m_db.execute(QStringLiteral("INSERT OR REPLACE INTO contact_voice_embeddings (id, contact_id, "
                                                     "embedding_id, owner_id, created_at) VALUES (?, ?, ?, ?, ?)"),
                                      params));
}

QCoro::Task<void> ContactRepository::deleteVoiceEmbedding(QString id)
{
    co_await loggedWrite(QStringLiteral("Failed to delete voice embedding"),
                         m_db.execute(QStringLiteral("DELETE FROM contact_voice_embeddings WHERE id = ?"), id));
}

// Passing no link just unlinks the speaker, as the delete runs either way.
QCoro::Task<void> ContactRepository::replaceSpeakerLinks(QString ownerId, QString embeddingId,
                                                         std::optional<ContactVoiceEmbedding> link)
{
    const std::function<void(sync::SqlContext &)> work = [ownerId, embeddingId, link](sync::SqlContext &tx) {
        // Must run before the insert: the new link normally carries the same owner and embedding
        // id, so a later delete would remove it too.
        tx.execute(QStringLiteral("DELETE FROM contact_voice_embeddings WHERE owner_id = ? AND embedding_id = ?"),
                   {ownerId, embeddingId});
        if (link)
            tx.execute(QStringLiteral("INSERT OR REPLACE INTO contact_voice_embeddings (id, contact_id, embedding_id, "
                                      "owner_id, created_at) VALUES (?, ?, ?, ?, ?)"),
                       {link->id, link->contactId, link->embeddingId, link->ownerId, link->createdAt});
    };
    co_await loggedWrite(QStringLiteral("Failed to link speaker"), m_db.writeTransaction(work));
}

QCoro::Task<void> RecordingContactRepository::addHost(QString contactId, QString ownerId, QString recordingId)
{
    // Each call makes a new row id. The other methods find links by contact, recording and type,
    // so they do not need to know it.
    const QVariantList params{newRowId(), contactId, recordingId, ownerId, QString::fromLatin1(hostType),
                              localIsoTimestamp(m_clock)};
    co_await loggedWrite(QStringLiteral("Failed to add host"),
                         m_db.execute(QStringLiteral("INSERT OR REPLACE INTO recording_contacts (id, contact_id, "
                                                     "recording_id, owner_id, type, created_at) "
                                                     "VALUES (?, ?, ?, ?, ?, ?)"),
                                      params));
}

// Testing the type as well keeps links of another type between the same contact and recording.
QCoro::Task<void> RecordingContactRepository::removeHost(QString contactId, QString recordingId)
{
    const QVariantList params{contactId, recordingId, QString::fromLatin1(hostType)};
    co_await loggedWrite(QStringLiteral("Failed to remove host"),
                         m_db.execute(QStringLiteral("DELETE FROM recording_contacts WHERE contact_id = ? AND "
                                                     "recording_id = ? AND type = ?"),
                                      params));
}

QCoro::Task<bool> RecordingContactRepository::isHost(QString contactId, QString recordingId) const
{
    const QVariantList params{contactId, recordingId, QString::fromLatin1(hostType)};
    const auto row = co_await m_db.getOptional(
        QStringLiteral("SELECT id FROM recording_contacts WHERE contact_id = ? AND recording_id = ? AND type = ?"),
        params);
    // The row's content does not matter; its presence is the answer.
    co_return row.has_value();
}

std::unique_ptr<LiveQuery<QStringList>> RecordingContactRepository::watchHostIds(const QString &recordingId) const
{
    // The query sets no order, so listeners should treat the ids as a set.
    return makeLiveQuery<QStringList>(
        m_db.watch(QStringLiteral("SELECT contact_id FROM recording_contacts WHERE recording_id = ? AND type = ?"),
                   {recordingId, QString::fromLatin1(hostType)}),
        [](const sync::Rows &rows) {
            QStringList ids;
            for (const auto &row : rows)
                ids << row.value(QStringLiteral("contact_id")).toString();
            return ids;
        });
}

QCoro::Task<QSet<QString>> RecordingContactRepository::getHostRecordingIds(QString contactId,
                                                                           QStringList recordingIds) const
{
    // With no recordings there is nothing to look up, and the IN list would be empty.
    if (recordingIds.isEmpty())
        co_return QSet<QString>{};
    // The contact and type fill the first two placeholders and the recording ids follow, so three
    // recordings bind five values.
    QVariantList params{contactId, QString::fromLatin1(hostType)};
    for (const QString &id : recordingIds)
        params << id;
    const QString sql = QStringLiteral("SELECT recording_id FROM recording_contacts WHERE contact_id = ? AND type = ? "
                                       "AND recording_id IN (")
        + placeholders(recordingIds.size()) + QStringLiteral(")");
    const sync::Rows rows = co_await m_db.getAll(sql, params);
    // A set, so a recording with more than one matching link is reported once.
    QSet<QString> out;
    for (const auto &row : rows)
        out.insert(row.value(QStringLiteral("recording_id")).toString());
    co_return out;
}

} // namespace corvane

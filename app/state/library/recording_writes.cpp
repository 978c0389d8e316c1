/*
 * Carries out the library's writes by mapping a Kind to a repository call or, for a permanent
 * delete, to the podcast queue. A run over many goes from each to writeEach, which calls write for
 * one id at a time and turns exceptions into log warnings plus the first failure's text. Toggling
 * a host is a separate read followed by an add or a remove. The coroutines hold the writes object
 * or the session as a bare pointer, so both depend on stillWanted being asked after a wait before
 * that pointer is used again.
 */
#include "app/state/library/recording_writes.h"

#include "app/repositories/contact_repository.h"
#include "app/services/app_logger.h"
#include "app/services/sync/session_services.h"
#include "app/state/sync_session.h"

#include <stdexcept>

namespace corvane {

namespace {

// The move wording wins over the kind. For id r1 without a folder it gives "Failed to move
// recording r1 to folder null: " and the error, while the bulk wording adds "during bulk".
QString eachFailureWarning(RecordingWrites::Kind kind, RecordingWrites::Wording wording, const QString &id,
                           const std::optional<QString> &folderId, const QString &error)
{
    using Kind = RecordingWrites::Kind;
    const QString folder = folderId.value_or(QStringLiteral("null"));
    if (wording == RecordingWrites::Wording::move)
        return QStringLiteral("Failed to move recording ") + id + QStringLiteral(" to folder ") + folder
            + QStringLiteral(": ") + error;
    switch (kind) {
    case Kind::moveToFolder:
        return QStringLiteral("Failed to move recording ") + id + QStringLiteral(" to folder ") + folder
            + QStringLiteral(" during bulk: ") + error;
    case Kind::softDelete:
        return QStringLiteral("Failed to soft-delete recording ") + id + QStringLiteral(" during bulk delete: ")
            + error;
    case Kind::restore:
        return QStringLiteral("Failed to restore recording ") + id + QStringLiteral(" during bulk restore: ") + error;
    case Kind::permanentlyDelete:
        return QStringLiteral("Failed to permanently delete recording ") + id + QStringLiteral(" during bulk: ")
            + error;
    }
    // Reached only by a value outside the enum, since each named kind returns above.
    return error;
}

// Through the queue of the sync state at call time; fails without one.
QCoro::Task<void> permanentlyDeleteThroughQueue(std::shared_ptr<PodcastAttachmentQueue> queue, QString recordingId)
{
    // Thrown inside the coroutine, so the failure reaches whoever awaits the task and writeEach
    // can count it like any other.
    if (!queue)
        throw std::runtime_error("File sync must be ready before permanent deletion");
    auto pending = queue->permanentlyDeleteRecording(recordingId);
    co_await std::move(pending);
}

// Takes ids by value, so the list stays valid across the waits even when the caller's copy is
// gone. An empty list gives a default outcome without asking stillWanted.
QCoro::Task<RecordingWrites::EachOutcome> writeEach(RecordingWrites *writes, RecordingWrites::Kind kind,
                                                    QStringList ids, std::optional<QString> folderId,
                                                    std::function<bool()> stillWanted,
                                                    RecordingWrites::Wording wording)
{
    RecordingWrites::EachOutcome outcome;
    for (const QString &id : ids) {
        try {
            auto pending = writes->write(kind, id, folderId);
            co_await std::move(pending);
        } catch (const std::exception &e) {
            const QString text = QString::fromUtf8(e.what());
            AppLogger::warning(eachFailureWarning(kind, wording, id, folderId, text));
            // Later failures are only logged: if b and c fail out of a, b and c, there are two
            // warnings and the outcome carries b's text.
            if (!outcome.firstFailure)
                outcome.firstFailure = text;
        }
        // Asked after failed writes too, and before writes is used again. It is also asked after
        // the last id, so stopped can be true although every write was tried.
        if (!stillWanted()) {
            outcome.stopped = true;
            co_return outcome;
        }
    }
    co_return outcome;
}

QCoro::Task<void> toggleHostLink(SyncSessionHolder *session, std::shared_ptr<sync::SyncDatabase> db, QString contactId,
                                 QString recordingId, std::function<bool()> stillWanted)
{
    RecordingContactRepository hosts(*db); // its waits outlive a destroyed holder
    try {
        auto askingHost = hosts.isHost(contactId, recordingId);
        const bool host = co_await std::move(askingHost);
        if (!stillWanted())
            co_return;
        // The session is first touched here, after the check, because it may have gone during the
        // read. Signed out, the link stays as it was and nothing is logged.
        const std::optional<QString> userId = session->getUserId();
        if (!userId)
            co_return;
        // Only adding needs the user id; removing goes by contact and podcast.
        auto changing = host ? hosts.removeHost(contactId, recordingId) : hosts.addHost(contactId, *userId, recordingId);
        co_await std::move(changing);
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Failed to toggle host"), e);
    }
}

} // namespace

// m_recordings is built from m_db, as db has been moved from by then; m_db must stay declared
// before it.
RecordingWrites::RecordingWrites(SyncSessionHolder &session, std::shared_ptr<sync::SyncDatabase> db)
    : m_session(session), m_db(std::move(db)), m_recordings(*m_db)
{
}

QCoro::Task<void> RecordingWrites::toggleHost(QString contactId, QString recordingId, std::function<bool()> stillWanted)
{
    return toggleHostLink(&m_session, m_db, std::move(contactId), std::move(recordingId), std::move(stillWanted));
}

QCoro::Task<void> RecordingWrites::write(Kind kind, QString id, std::optional<QString> folderId)
{
    switch (kind) {
    case Kind::moveToFolder: return m_recordings.updateFolder(id, folderId);
    case Kind::softDelete: return m_recordings.softDelete(id);
    case Kind::restore: return m_recordings.restore(id);
    // The queue is fetched now and handed over as a shared pointer, so the delete keeps it alive
    // even if the session changes queues meanwhile.
    case Kind::permanentlyDelete: return permanentlyDeleteThroughQueue(m_session.podcastQueue(), id);
    }
    // This is not a coroutine, so an unknown kind throws straight from the call and not through a
    // task.
    throw std::logic_error("unknown recording write");
}

QCoro::Task<RecordingWrites::EachOutcome> RecordingWrites::each(Kind kind, QStringList ids,
                                                                std::optional<QString> folderId,
                                                                std::function<bool()> stillWanted,
                                                                Wording wording)
{
    return writeEach(this, kind, std::move(ids), std::move(folderId), std::move(stillWanted), wording);
}

QString RecordingWrites::failureText(Kind kind, bool several)
{
    switch (kind) {
    case Kind::moveToFolder:
        return several ? QStringLiteral("Failed to update recording folders")
                       : QStringLiteral("Failed to update recording folder");
    case Kind::softDelete:
        return several ? QStringLiteral("Error deleting recordings") : QStringLiteral("Error deleting recording");
    case Kind::restore:
        return several ? QStringLiteral("Error restoring recordings") : QStringLiteral("Error restoring recording");
    case Kind::permanentlyDelete:
        return several ? QStringLiteral("Error permanently deleting recordings")
                       : QStringLiteral("Error permanently deleting recording");
    }
    return {};
}

} // namespace corvane

/*
 * Mirrors the signed-in user's deleted recordings and contacts into the state through two live
 * watches, and deletes what is listed on request. Session changes start the watches anew or,
 * without a login or database, drop them and clear the state. Each start and each teardown bumps
 * m_generation, which the watch callbacks compare with the value they captured, so a delivery from
 * an earlier round is ignored.
 */
#include "app/state/library/trash_cubit.h"

#include "app/services/app_logger.h"
#include "app/services/sync/session_services.h"
#include "app/state/sync_session.h"
#include "corvane/live_guard.h"

#include <QPointer>

#include <stdexcept>

namespace corvane {

TrashState TrashState::copyWith(const Changes &changes) const
{
    TrashState next = *this;
    CORVANE_STATE_APPLY(CORVANE_TRASH_STATE_FIELDS)
    return next;
}

TrashCubit::TrashCubit(SyncSessionHolder &session, std::shared_ptr<sync::SyncDatabase> db, QObject *parent)
    : Cubit(TrashState{}, parent)
    , m_session(session)
    , m_db(std::move(db))
    , m_recordings(*m_db)
    , m_contacts(*m_db)
{
    m_sessionConnection = connect(&m_session, &SyncSessionHolder::changed, this, [this] { onSessionChanged(); });
    // The changed signal only reports later changes, so a session that is already usable has to be
    // picked up here.
    const auto snap = m_session.snapshot();
    if (snap.hasDatabase && snap.isLoggedIn)
        startWatches();
}

TrashCubit::~TrashCubit() { close(); }

void TrashCubit::emitChanges(const TrashState::Changes &changes)
{
    // Guards late callers: emptyTrash can finish after close, when no state may be emitted any
    // more.
    if (!isClosed())
        emitState(state().copyWith(changes));
}

void TrashCubit::setEmptying(bool emptying) { emitChanges({.isEmptying = emptying}); }

void TrashCubit::onSessionChanged()
{
    if (isClosed())
        return;
    const auto snap = m_session.snapshot();
    if (snap.hasDatabase && snap.isLoggedIn) {
        startWatches();
        return;
    }
    ++m_generation;
    m_recordingWatch.reset();
    m_contactWatch.reset();
    emitState(TrashState{});
}

void TrashCubit::startWatches()
{
    // Taken before the watches are replaced, so deliveries still coming from the previous ones no
    // longer match.
    const quint64 generation = ++m_generation;
    std::optional<QString> owner;
    try {
        owner = m_session.getUserId();
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not resolve owner id for local cleanup: ") + QString::fromUtf8(e.what()));
    }
    if (isClosed() || generation != m_generation || !owner)
        return;
    m_recordingWatch = m_recordings.watchTrash(*owner);
    m_recordingWatch->listen(
        [this, generation](const QList<Recording> &list) {
            if (generation == m_generation)
                emitChanges({.recordings = list});
        },
        [](const QString &error) { AppLogger::error(QStringLiteral("Failed to watch trash recordings"), error); });
    m_contactWatch = m_contacts.watchTrash(*owner);
    m_contactWatch->listen(
        [this, generation](const QList<Contact> &list) {
            if (generation == m_generation)
                emitChanges({.contacts = list});
        },
        [](const QString &error) { AppLogger::error(QStringLiteral("Failed to watch trash contacts"), error); });
}

QCoro::Task<void> TrashCubit::emptyTrash()
{
    if (state().isEmptying || state().isEmpty())
        co_return;
    const LiveGuard guard(this);
    // Copies, because the watches may replace the lists in the state while the deletions below are
    // suspended. Items that reach the trash after this point are left for another call.
    const QList<Recording> recordings = state().recordings;
    const QList<Contact> contacts = state().contacts;
    setEmptying(true);
    // Everything listed is deleted even once the holder has closed.
    const auto queue = m_session.podcastQueue();
    for (const Recording &r : recordings) {
        try {
            // Checked inside the loop's try block: without a queue each recording is logged as
            // failed, and the contacts, which don't need the queue, are still deleted.
            if (!queue)
                throw std::runtime_error("File sync must be ready before permanent deletion");
            {
                auto pending = queue->permanentlyDeleteRecording(r.id);
                co_await std::move(pending);
            }
        } catch (const std::exception &e) {
            AppLogger::error(QStringLiteral("Failed to permanently delete recording ") + r.id, e);
        }
        // A destroyed holder ends the loop, since the code that follows uses members such as
        // m_contacts.
        if (!guard.exists())
            co_return;
    }
    for (const Contact &c : contacts) {
        try {
            {
                auto pending = m_contacts.remove(c.id);
                co_await std::move(pending);
            }
        } catch (const std::exception &e) {
            AppLogger::error(QStringLiteral("Failed to permanently delete contact ") + c.id, e);
        }
        if (!guard.exists())
            co_return;
    }
    // Reached even when some deletions failed, so the user can try again. The lists aren't edited
    // here; deleted entries leave them through the watches.
    setEmptying(false);
}

void TrashCubit::close()
{
    // Makes the destructor's call harmless after an explicit close.
    if (isClosed())
        return;
    disconnect(m_sessionConnection);
    ++m_generation;
    m_recordingWatch.reset();
    m_contactWatch.reset();
    Cubit::close();
}

} // namespace corvane

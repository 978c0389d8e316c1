/*
 * Keeps a live folder list for the signed-in user and writes folder changes to the database. A
 * session change starts or drops the live query; its lists and failures, like the progress of each
 * write, reach the state through emitStatus, which does nothing once the holder is closed. The
 * writes leave the list in the state alone: changed rows come back through the live query. Each
 * write checks the connection, emits loading, awaits the repository and touches the holder
 * afterwards only while its guard holds.
 */
#include "app/state/library/folder_cubit.h"

#include "app/services/app_logger.h"
#include "app/state/sync_session.h"
#include "corvane/async.h"
#include "corvane/error_text.h"
#include "corvane/live_guard.h"

#include <QPointer>

namespace corvane {

FolderState FolderState::copyWith(FolderStatus nextStatus) const { return copyWith(nextStatus, Changes{}); }

// Starts from the whole current state. The status is set by hand because it comes as a parameter,
// not inside `changes`.
FolderState FolderState::copyWith(FolderStatus nextStatus, const Changes &changes) const
{
    FolderState next = *this;
    next.status = nextStatus;
    CORVANE_STATE_APPLY(CORVANE_FOLDER_STATE_FIELDS)
    return next;
}

// m_folders is built from *m_db rather than from `db`, which has been moved from by then. This
// relies on m_db being declared before m_folders in the class.
FolderCubit::FolderCubit(SyncSessionHolder &session, std::shared_ptr<sync::SyncDatabase> db, const Clock &clock,
                         QObject *parent)
    : Cubit(FolderState{}, parent)
    , m_session(session)
    , m_db(std::move(db))
    , m_clock(clock)
    , m_folders(*m_db, clock)
{
    m_sessionConnection = connect(&m_session, &SyncSessionHolder::changed, this, [this] { onSessionChanged(); });
    // The signal only tells of later changes, so a session that is already signed in has to be
    // picked up here.
    if (connected())
        startWatch();
}

FolderCubit::~FolderCubit() { close(); }

bool FolderCubit::connected() const
{
    const auto snap = m_session.snapshot();
    return snap.hasDatabase && snap.isLoggedIn;
}

void FolderCubit::emitStatus(FolderStatus status) { emitStatus(status, FolderState::Changes{}); }

void FolderCubit::emitStatus(FolderStatus status, const FolderState::Changes &changes)
{
    if (!isClosed())
        emitState(state().copyWith(status, changes));
}

// The log gets the error as a separate argument, the state gets one joined text: "Failed to load
// folders: " and the error "timeout" give "Failed to load folders: timeout".
void FolderCubit::fail(const QString &logText, const QString &stateText, const QString &error)
{
    AppLogger::error(logText, error);
    emitStatus(FolderStatus::error, {.errorMessage = stateText + error});
}

void FolderCubit::onSessionChanged()
{
    if (isClosed())
        return;
    // A change while connected may be an account switch, so the watch is restarted with the user
    // id read afresh.
    if (connected()) {
        startWatch();
        return;
    }
    // The watch goes first, so no list of the former user can land in the blank state.
    m_watch.reset();
    emitState(FolderState{});
}

void FolderCubit::startWatch()
{
    m_watch.reset();
    emitStatus(FolderStatus::loading);
    const std::optional<QString> userId = m_session.getUserId();
    // Without a user id no list would ever arrive; an empty success keeps the screen from loading
    // forever.
    if (!userId) {
        emitStatus(FolderStatus::success, {.folders = QList<Folder>{}});
        return;
    }
    m_watch = m_folders.watchAll(*userId);
    m_watch->listen([this](const QList<Folder> &list) { emitStatus(FolderStatus::success, {.folders = list}); },
                    [this](const QString &error) {
                        fail(QStringLiteral("Error watching folders"), QStringLiteral("Failed to load folders: "),
                             error);
                    });
}

QCoro::Task<void> FolderCubit::createFolder(QString color, QString title)
{
    const LiveGuard guard(this);
    const std::optional<QString> userId = m_session.getUserId();
    if (!userId || !m_session.snapshot().hasDatabase) {
        emitStatus(FolderStatus::error, {.errorMessage = QStringLiteral("Not connected to database")});
        co_return;
    }
    emitStatus(FolderStatus::loading);
    // The folder is built before the write so that the same object can be published as
    // newlyCreatedFolder without reading it back.
    const Folder folder = Folder::create(color, *userId, title, m_clock);
    auto writing = failureOf(m_folders.create(folder));
    const Caught failure = co_await std::move(writing);
    // The holder may have been closed or destroyed during the wait. The write is not undone then;
    // only its outcome goes unreported.
    if (!guard)
        co_return;
    if (failure)
        fail(QStringLiteral("Error creating folder"), QStringLiteral("Failed to create folder: "), errorText(failure.error));
    else
        emitStatus(FolderStatus::success, {.newlyCreatedFolder = folder});
}

QCoro::Task<void> FolderCubit::updateFolder(QString color, std::optional<QString> description, QString icon,
                                            QString id, QString title)
{
    const LiveGuard guard(this);
    if (!connected()) {
        emitStatus(FolderStatus::error, {.errorMessage = QStringLiteral("Not connected to database")});
        co_return;
    }
    emitStatus(FolderStatus::loading);
    try {
        {
            auto pending = m_folders.update(id, title, description, icon, color);
            co_await std::move(pending);
        }
        // The folder watch's next list brings the status back to success.
    } catch (const std::exception &e) {
        // The guard is needed only here, since the success path touches no member after the wait.
        if (guard)
            fail(QStringLiteral("Error updating folder"), QStringLiteral("Failed to update folder: "),
                 QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> FolderCubit::deleteFolder(QString id)
{
    const LiveGuard guard(this);
    if (!connected()) {
        emitStatus(FolderStatus::error, {.errorMessage = QStringLiteral("Not connected to database")});
        co_return;
    }
    emitStatus(FolderStatus::loading);
    auto writing = failureOf(m_folders.remove(id));
    const Caught failure = co_await std::move(writing);
    if (!guard)
        co_return;
    // Success follows the removal itself; the row leaves `folders` only with the watch's next
    // list.
    if (failure)
        fail(QStringLiteral("Error deleting folder"), QStringLiteral("Failed to delete folder: "), errorText(failure.error));
    else
        emitStatus(FolderStatus::success);
}

// Searches the list in the state, not the database, so it finds nothing before the first list or
// after sign-out.
std::optional<Folder> FolderCubit::getFolderById(const QString &id) const
{
    for (const Folder &f : state().folders)
        if (f.id == id)
            return f;
    return std::nullopt;
}

void FolderCubit::close()
{
    if (isClosed())
        return;
    // Disconnecting comes first so that no session change can start a new watch on a closing
    // holder.
    disconnect(m_sessionConnection);
    m_watch.reset();
    Cubit::close();
}

} // namespace corvane

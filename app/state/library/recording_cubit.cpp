/*
 * Runs the podcast library: publishes the live list and the shown podcast, carries out edits and
 * trash operations, and leads an import from the picked file to the selected row. Live queries
 * report through the listeners of watchListeners. Single writes go through runSingle and bulk ones
 * through runEach, which set isLoading around them. An import holds a token, and when its
 * recording turns up in the live list takePendingImport selects it. The holder can be closed or
 * destroyed during a wait, so coroutines that go on to use it check a guard first.
 */
#include "app/state/library/recording_cubit.h"

#include "app/services/app_logger.h"
#include "app/state/library/recording_reset.h"
#include "app/state/sync_session.h"
#include "app/utils/multi_selection.h"
#include "corvane/async.h"
#include "corvane/error_text.h"
#include "corvane/live_guard.h"

#include <utility>

namespace corvane {

RecordingCubit::RecordingCubit(SyncSessionHolder &session, std::shared_ptr<sync::SyncDatabase> db,
                               Collaborators collaborators, QObject *parent, std::shared_ptr<ImportNotices> notices)
    : Cubit(RecordingState{}, parent)
    , m_session(session)
    , m_db(std::move(db))
    , m_recordings(*m_db)
    , m_writes(session, m_db)
    , m_collab(collaborators.withDefaults(session, std::move(notices)))
{
    // m_collab has its defaults by now, which resetSteps, importTools and the timers below depend
    // on. The helpers are all built before the first watch starts, because an arriving list uses
    // m_selection and an arriving podcast uses m_uploads.
    m_reset = std::make_unique<RecordingReset>(m_session, m_db, m_collab.resetSteps());
    m_import = std::make_unique<RecordingImport>(m_collab.importTools(m_session, m_db));
    m_watches = std::make_unique<RecordingWatches>(m_db, watchListeners());
    m_selection = std::make_unique<ImportSelection>(
        *m_collab.timers, [this](ImportSelection::Overdue step, QString id) { onImportOverdue(step, id); });
    // The state itself is the memory of the upload session: publishSession writes it there and
    // lastSession reads it back, so a reset of the state also forgets the session.
    m_uploads = std::make_unique<UploadFollow>(
        m_db, UploadStatusPoller::Hooks{
                  .api = [this] { return m_collab.api(); },
                  .lastSession = [this] { return state().uploadSession; },
                  .publishSession =
                      [this](const UploadSessionInfo &session) { emitChanges({.uploadSession = session}); },
                  .isActiveUpload = {}, // the follow's own
                  .userId = [this] { return m_session.getUserId(); },
                  .clock = m_collab.clock,
                  .timers = m_collab.timers,
              });

    m_sessionConnection = connect(&m_session, &SyncSessionHolder::changed, this, [this] { onSessionChanged(); });
    const auto snap = m_session.snapshot();
    if (snap.hasDatabase && snap.isLoggedIn)
        watchRecordings();
}

RecordingCubit::~RecordingCubit() { close(); }

// A closed holder drops the change, so late answers of watches and writes need no check of their
// own before calling this.
void RecordingCubit::emitChanges(const RecordingState::Changes &changes)
{
    if (!isClosed())
        emitState(state().copyWith(changes));
}

// New work also clears the previous error, so an old message does not stand beside the loading
// sign.
void RecordingCubit::startLoading() { emitChanges({.isLoading = true, .clearError = true}); }

void RecordingCubit::stopLoading() { emitChanges({.isLoading = false}); }

// The state receives only `text`; the detail in `error` goes to the log alone. Loading ends in the
// same emission, so callers need no stopLoading afterwards.
void RecordingCubit::handleError(const QString &text, const std::optional<QString> &error)
{
    if (error)
        AppLogger::error(text, *error);
    else
        AppLogger::error(text);
    emitChanges({.isLoading = false, .error = text});
}

void RecordingCubit::onSessionChanged()
{
    if (isClosed())
        return;
    const auto snap = m_session.snapshot();
    if (snap.hasDatabase && snap.isLoggedIn) {
        // The uploads are given the present user id before the list is watched anew, since this
        // may be a switch from one account to another.
        m_uploads->followAccount(m_session.getUserId());
        watchRecordings();
        return;
    }
    // Everything that could still report is stopped before the blank state goes out; otherwise
    // data of the former user could land in it.
    m_uploads->stop();
    m_watches->stopList();
    m_watches->stopSelected();
    endImportSelection();
    emitState(RecordingState{});
}

void RecordingCubit::watchRecordings()
{
    const std::optional<QString> userId = m_session.getUserId();
    if (isClosed())
        return;
    // The old list watch ends even when there is no user id, so rows of a former user stop coming.
    m_watches->stopList();
    if (userId)
        m_watches->watchList(*userId);
}

void RecordingCubit::watchRecording(const QString &id) { m_watches->watchSelected(id); }

RecordingWatches::Listeners RecordingCubit::watchListeners()
{
    return {
        .list =
            [this](const QList<Recording> &list) {
                // When the list holds the awaited import, takePendingImport emits it together with
                // the selection, so the plain emission is skipped and each list is emitted once.
                if (!isClosed() && !takePendingImport(list))
                    emitChanges({.isLoading = false, .watchedPodcasts = list, .clearError = true});
                noteListArrived();
            },
        .selected =
            [this](const Recording &shown) {
                if (isClosed())
                    return;
                emitChanges({.isLoading = false, .selectedPodcast = shown, .clearError = true});
                // Following comes after the emission, so the state already shows the podcast when
                // the upload follow starts to work with it.
                m_uploads->follow(shown);
            },
        .hosts = [this](const QStringList &ids) { emitChanges({.hostContactIds = ids}); },
        .failed =
            [this](const QString &what, const QString &error) {
                handleError(what, error);
                noteListArrived(); // the screen shows the failure rather than wait
            },
    };
}

void RecordingCubit::noteListArrived()
{
    // The flag is set by the first list or the first failure, whichever comes first, and later
    // calls stop here. The flag is set even on a closed holder, which then sends no signal.
    if (std::exchange(m_hasList, true) || isClosed())
        return;
    emit listArrived();
}

void RecordingCubit::selectPodcastForDetails(const Recording &recording, bool byUser)
{
    // A choice made by the user outranks a running import: its row may still arrive, but it no
    // longer takes the selection away.
    if (byUser)
        endImportSelection();
    // Only the hosts are watched here. A caller that wants the podcast itself kept live calls
    // watchRecording as well, as togglePodcastMultiSelection does.
    m_watches->watchHostsOnly(recording.id);
    emitChanges(RecordingState::showing(recording));
}

void RecordingCubit::resetSelectedPodcast()
{
    m_watches->stopSelected();
    m_uploads->forgetShown();
    emitChanges(RecordingState::showingNothing());
}

void RecordingCubit::togglePodcastMultiSelection(const Recording &recording, const QList<Recording> &visible,
                                                 bool additive)
{
    const auto &selected = state().selectedPodcast;
    // Without an anchor there is nothing to extend, so the click becomes a plain selection.
    if (!selected) {
        selectPodcastForDetails(recording);
        watchRecording(recording.id);
        return;
    }
    // Toggling the anchor itself changes nothing; it is held in selectedPodcast, not among the
    // additional ids.
    if (selected->id == recording.id)
        return;
    emitChanges({.additionalSelectedPodcastIds =
                     MultiSelection::toggleIn([](const Recording &r) { return r.id; }, additive,
                                              state().additionalSelectedPodcastIds, visible, selected->id,
                                              recording.id)});
}

QCoro::Task<std::optional<Recording>> RecordingCubit::getFullRecording(QString id)
{
    return m_recordings.getById(std::move(id));
}

QCoro::Task<void> RecordingCubit::runSingle(QString failureText, std::function<QCoro::Task<void>()> call)
{
    // `call` is a parameter of this coroutine and so lives in its frame; what the function
    // captured lasts until the write has finished.
    const LiveGuard self(this);
    startLoading();
    auto running = failureOf(call());
    const Caught failure = co_await std::move(running);
    // The holder may be gone here, so even stopLoading would be out of bounds.
    if (!self)
        co_return;
    if (failure)
        handleError(failureText, errorText(failure.error));
    else
        stopLoading();
}

QCoro::Task<std::optional<QString>> RecordingCubit::runEach(RecordingWrites::Kind kind, QStringList ids,
                                                            std::optional<QString> folderId,
                                                            RecordingWrites::Wording wording)
{
    const LiveGuard self(this);
    // Duplicates go before the write and before the count that picks the wording: "a", "b", "a" is
    // two recordings, and "a", "a" is one and gets the singular text. An empty list returns
    // without touching the loading sign.
    ids.removeDuplicates();
    if (ids.isEmpty())
        co_return std::nullopt;
    startLoading();
    auto writing = m_writes.each(kind, ids, std::move(folderId), [self] { return bool(self); }, wording);
    const RecordingWrites::EachOutcome outcome = co_await std::move(writing);
    if (!self || outcome.stopped)
        co_return outcome.firstFailure;
    // Only the move wording puts the first failure into the state here; with the other wording the
    // caller gets it as the result.
    if (wording == RecordingWrites::Wording::move && outcome.firstFailure) {
        handleError(RecordingWrites::failureText(kind, ids.size() > 1), *outcome.firstFailure);
        co_return outcome.firstFailure;
    }
    // Trash operations change where the recordings belong, so the selection is dropped, while a
    // move to a folder keeps it.
    if (kind != RecordingWrites::Kind::moveToFolder) // the trash's operations
        resetSelectedPodcast();
    stopLoading();
    co_return outcome.firstFailure;
}

QCoro::Task<void> RecordingCubit::update(Recording recording)
{
    // The recording is captured by value because this function is no coroutine: its parameter is
    // gone once the task has been returned.
    return runSingle(QStringLiteral("Failed to update recording"),
                     [this, recording]() { return m_recordings.update(recording); });
}

QCoro::Task<void> RecordingCubit::runWrite(RecordingWrites::Kind kind, QString id, std::optional<QString> folderId)
{
    return runSingle(RecordingWrites::failureText(kind, false),
                     [this, kind, id, folderId]() { return m_writes.write(kind, id, folderId); });
}

QCoro::Task<void> RecordingCubit::updateRecordingFolder(QString recordingId, std::optional<QString> folderId)
{
    return runWrite(RecordingWrites::Kind::moveToFolder, std::move(recordingId), std::move(folderId));
}

QCoro::Task<void> RecordingCubit::bulkUpdateRecordingFolder(QStringList recordingIds, std::optional<QString> folderId)
{
    // The first failure that runEach yields is not passed on, as this task has no result;
    // moveRecordingsToFolder is the variant that returns it.
    auto writing = runEach(RecordingWrites::Kind::moveToFolder, std::move(recordingIds), std::move(folderId));
    co_await std::move(writing);
}

QCoro::Task<std::optional<QString>> RecordingCubit::moveRecordingsToFolder(QStringList recordingIds,
                                                                           std::optional<QString> folderId)
{
    return runEach(RecordingWrites::Kind::moveToFolder, std::move(recordingIds), std::move(folderId),
                   RecordingWrites::Wording::move);
}

QCoro::Task<void> RecordingCubit::deleteRecording(Recording recording)
{
    return runWrite(RecordingWrites::Kind::softDelete, recording.id);
}

QCoro::Task<void> RecordingCubit::bulkDeleteRecordings(QSet<QString> recordingIds)
{
    QStringList ids(recordingIds.begin(), recordingIds.end());
    ids.sort(); // a set has no order of its own; process in a stable one
    auto writing = runEach(RecordingWrites::Kind::softDelete, std::move(ids));
    co_await std::move(writing);
}

QCoro::Task<void> RecordingCubit::restoreRecording(Recording recording)
{
    return runWrite(RecordingWrites::Kind::restore, recording.id);
}

QCoro::Task<void> RecordingCubit::bulkRestoreRecordings(QStringList recordingIds)
{
    auto writing = runEach(RecordingWrites::Kind::restore, std::move(recordingIds));
    co_await std::move(writing);
}

QCoro::Task<void> RecordingCubit::permanentlyDeleteRecording(Recording recording)
{
    return runWrite(RecordingWrites::Kind::permanentlyDelete, recording.id);
}

QCoro::Task<void> RecordingCubit::bulkPermanentlyDeleteRecordings(QStringList recordingIds)
{
    auto writing = runEach(RecordingWrites::Kind::permanentlyDelete, std::move(recordingIds));
    co_await std::move(writing);
}

QCoro::Task<void> RecordingCubit::resetRecording(Recording recording)
{
    // A holder destroyed or closed meanwhile (sign-out) stops the reset at the step it is in.
    const LiveGuard alive(this);
    startLoading();
    // The reset gets the guard as a question it can ask between its steps, and the answer turns
    // false on close as well as on destruction.
    auto resetting = m_reset->run(recording.id, [alive] { return bool(alive); });
    const RecordingReset::Outcome outcome = co_await std::move(resetting);
    if (!alive || outcome.stopped)
        co_return;
    if (outcome.failure)
        handleError(QStringLiteral("Failed to reset recording"), *outcome.failure);
    else
        stopLoading();
}

// Leaves isLoading and the error alone; hostContactIds is set by the hosts listener. The guard is
// copied into the function, so it can still be asked after this call has returned.
QCoro::Task<void> RecordingCubit::toggleHost(QString contactId, QString recordingId)
{
    const LiveGuard alive(this);
    return m_writes.toggleHost(std::move(contactId), std::move(recordingId), [alive] { return bool(alive); });
}

quint64 RecordingCubit::beginImportSelection(std::function<void()> onFirstVisible)
{
    const quint64 token = m_selection->begin(std::move(onFirstVisible));
    emitChanges({.isImportStarting = true});
    return token;
}

void RecordingCubit::targetImportSelection(quint64 token, const QString &id) { m_selection->target(token, id); }

void RecordingCubit::endImportSelection(std::optional<quint64> token)
{
    // A token that is no longer the newest stops here. With import 2 running, the end of import 1
    // must not switch off the spinner that now belongs to 2.
    if (!m_selection->end(token))
        return;
    if (!isClosed() && state().isImportStarting)
        emitChanges({.isImportStarting = false});
}

void RecordingCubit::onImportOverdue(ImportSelection::Overdue step, const QString &recordingId)
{
    if (isClosed())
        return;
    // The restart is only started, and its result is not looked at. The release step just switches
    // the spinner off; the import stays the awaited one, so a late row is still selected.
    if (step == ImportSelection::Overdue::restartStream)
        m_collab.refreshSyncStream(QStringLiteral("import row ") + recordingId
                                   + QStringLiteral(" never arrived")); // not awaited
    else if (state().isImportStarting)
        emitChanges({.isImportStarting = false});
}

bool RecordingCubit::takePendingImport(const QList<Recording> &list)
{
    std::optional<ImportSelection::Arrival> arrival = m_selection->take(list);
    if (!arrival)
        return false;
    // Selection, list and both loading flags go out in one emission, so no listener sees the new
    // podcast selected while the list still lacks it.
    RecordingState::Changes arrived = RecordingState::showing(arrival->recording);
    arrived.isLoading = false;
    arrived.isImportStarting = false;
    arrived.watchedPodcasts = list;
    emitChanges(arrived);
    // take() has already ended the import, so the next list does not select it again. The callback
    // runs last, when the state shows the podcast, and may be empty.
    watchRecording(arrival->recording.id);
    if (arrival->onFirstVisible)
        arrival->onFirstVisible();
    return true;
}

void RecordingCubit::importError(const RecordingImport::Refusal &refusal)
{
    // The state gets title and detail as one text: "Too long" and "Pick another file" become "Too
    // long. Pick another file". The toast below shows the two separately.
    handleError(refusal.title + QStringLiteral(". ") + refusal.detail, refusal.error);
    m_collab.toasts({.text = refusal.detail, .kind = EditorToastKind::error, .dedupeKey = std::nullopt,
                     .title = refusal.title});
}

void RecordingCubit::importCreated(quint64 token, const QString &recordingId)
{
    m_uploads->sending(recordingId);
    // Loading ends once the podcast exists, though the upload goes on. isImportStarting stays set
    // until the row arrives, the import ends or the watchdog releases it.
    emitChanges({.isLoading = false});
    targetImportSelection(token, recordingId);
}

RecordingImport::Hooks RecordingCubit::importHooks(quint64 token)
{
    const LiveGuard guard(this);
    // Asks exists() and not the guard's plain truth value: a closed holder still counts as alive
    // here, so the import can finish its tidying up.
    return {
        .holderAlive = [guard] { return guard.exists(); },
        .created = [this, token](QString id) { importCreated(token, id); },
        .uploaded =
            [this](QString id, int percent) {
                if (!isClosed())
                    m_uploads->landFinalProgress(id, percent);
            },
    };
}

QCoro::Task<void> RecordingCubit::createFromAudioFile(QPointer<QWidget> context, QString path,
                                                      std::function<void()> onFirstVisible)
{
    const LiveGuard guard(this);
    const quint64 token = beginImportSelection(std::move(onFirstVisible));
    // The import has already begun at this point, so it must be ended again to switch off its
    // spinner. An older import has lost its right to select all the same.
    if (path.isEmpty()) {
        endImportSelection(token);
        co_return;
    }
    emitChanges({.isLoading = true, .clearError = true});
    RecordingImport::Outcome outcome;
    {
        auto importing = m_import->run(std::move(path), importHooks(token));
        outcome = co_await std::move(importing);
    }
    // A closed holder still settles what the import left behind (a staged
    // file to discard); it emits nothing then.
    if (!guard.exists())
        co_return;
    // Counterpart of sending() in importCreated. It stands before the checks for refusal and
    // failure, so it is also reached when the upload failed.
    if (outcome.recordingId)
        m_uploads->sent(*outcome.recordingId);
    // A refusal is told by toast and ends the import; the upload-failed message further down is
    // not shown for it.
    if (outcome.refusal) {
        importError(*outcome.refusal);
        endImportSelection(token);
        co_return;
    }
    if (outcome.failure) {
        handleError(RecordingImport::kUploadFailed, *outcome.failure);
        // The podcast was created although the import failed, so only the spinner is switched off.
        // The selection is not ended, and the row is still selected when it arrives. A newer
        // import keeps its own spinner, hence the token check.
        if (outcome.recordingId && m_selection->isCurrent(token) && !isClosed() && state().isImportStarting)
            emitChanges({.isImportStarting = false});
        // The staged file is discarded only while it has not been uploaded. This wait is a new
        // chance for the holder to disappear, so the guard is asked again before m_collab is used.
        if (outcome.recordingId && !outcome.uploaded) {
            auto discarding = m_import->discardStaged(*outcome.recordingId);
            co_await std::move(discarding);
            if (!guard.exists())
                co_return;
        }
        m_collab.uploadFailed(context, RecordingImport::kUploadFailed, RecordingImport::kUploadFailedMessage);
    }
    // With no recording there is no row to wait for. If a newer import has begun meanwhile, the
    // token makes this call do nothing.
    if (!outcome.recordingId)
        endImportSelection(token);
}

void RecordingCubit::close()
{
    if (isClosed())
        return;
    // The session signal is cut first, so that it cannot restart the watches stopped below. The
    // watchdog is stopped but the import is not ended: a running createFromAudioFile settles it by
    // itself. The base class closes last, and from then on the check above turns a second call,
    // such as the destructor's, away.
    disconnect(m_sessionConnection);
    m_watches->stopList();
    m_watches->stopSelected();
    m_selection->stopWatchdog();
    m_uploads->stop();
    Cubit::close();
}

} // namespace corvane

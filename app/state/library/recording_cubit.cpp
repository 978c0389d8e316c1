#include "app/state/library/recording_cubit.h"
#include "app/state/library/upload_status_poller.h"

#include "app/app_config.h"
#include "app/attachments/vesk_api_service.h"
#include "app/services/performance_service.h"
#include "app/services/preferences/video_source_store.h"
#include "app/state/power_sync_cubit.h"
#include "app/state/recording/editor_toast_presenter.h"
#include "app/state/recording/session_imported_audio.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/vesk_toast.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/services/editor_handle_invalidator.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/storage/app_paths.h"
#include "app/services/sync/session_services.h"
#include "app/state/recording/editor_saved_files_writer.h"
#include "app/state/sync_session.h"
#include "app/utils/multi_selection.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "corvane/live_guard.h"
#include <QCoroNetworkReply>
#include <QFileInfo>
#include <QUuid>

#include <stdexcept>

namespace corvane {

namespace {

const QString kFileSyncNotReady = QStringLiteral("File sync must be ready before permanent deletion");

[[noreturn]] void failWith(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

} // namespace

// Through the queue of the sync state at call time; fails without one.
QCoro::Task<void> permanentlyDeleteThrough(std::shared_ptr<PodcastAttachmentQueue> queue, QString recordingId)
{
    if (!queue)
        failWith(kFileSyncNotReady);
    {
        auto pending = queue->permanentlyDeleteRecording(recordingId);
        co_await std::move(pending);
    }
}

namespace {

const QString kUploadFailed = QStringLiteral("Upload failed");
const QString kUploadFailedMessage =
    QStringLiteral("That recording could not be uploaded. Check your connection and try again.");
const QString kVideoHasNoAudio = QStringLiteral("That video has no audio");
const QString kVideoHasNoAudioDetail =
    QStringLiteral("Choose a video with an audible audio track, or import the audio file directly.");

// Staging never fails the import: its failure is a warning.
QCoro::Task<void> stageLogged(std::shared_ptr<PodcastAttachmentQueue> queue, QString recordingId, QString file,
                              QString extension)
{
    try {
        auto pending = queue->stageImport(recordingId, file, extension);
        co_await std::move(pending);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to stage uploaded source file for recording ") + recordingId
                           + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

// Issued without waiting; its failure is a warning.
QCoro::Task<void> writeProgress(std::shared_ptr<sync::SyncDatabase> db, QString recordingId, int percent)
{
    try {
        RecordingRepository recordings(*db);
        auto pending = recordings.updateUploadProgress(recordingId, percent);
        co_await std::move(pending);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to persist upload progress for ") + recordingId
                           + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> ignoringFailure(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &) {
    }
}

} // namespace

std::optional<int> UploadProgressThrottle::accept(qint64 sent, qint64 total, qint64 nowMs)
{
    if (total <= 0)
        return std::nullopt;
    const int percent = int(std::clamp(double(sent) / double(total) * 100.0, 0.0, 100.0));
    if (percent <= m_lastPercent)
        return std::nullopt;
    if (m_lastWriteMs && nowMs - *m_lastWriteMs < kMinGapMs && percent != 100)
        return std::nullopt;
    m_lastPercent = percent;
    m_lastWriteMs = nowMs;
    return percent;
}

RecordingState RecordingState::copyWith(const Changes &c) const
{
    RecordingState next = *this;
    if (c.isLoading)
        next.isLoading = *c.isLoading;
    if (c.isImportStarting)
        next.isImportStarting = *c.isImportStarting;
    if (c.watchedPodcasts)
        next.watchedPodcasts = *c.watchedPodcasts;
    if (c.selectedPodcast)
        next.selectedPodcast = (*c.selectedPodcast)();
    if (c.additionalSelectedPodcastIds)
        next.additionalSelectedPodcastIds = *c.additionalSelectedPodcastIds;
    if (c.uploadSession)
        next.uploadSession = (*c.uploadSession)();
    if (c.hostContactIds)
        next.hostContactIds = *c.hostContactIds;
    if (c.error)
        next.error = c.error;
    if (c.clearError)
        next.error.reset();
    return next;
}

RecordingCubit::RecordingCubit(SyncSessionHolder &session, std::shared_ptr<sync::SyncDatabase> db)
    : RecordingCubit(session, std::move(db), Collaborators{})
{
}

RecordingCubit::RecordingCubit(SyncSessionHolder &session, std::shared_ptr<sync::SyncDatabase> db,
                               Collaborators collaborators, QObject *parent)
    : Cubit(RecordingState{}, parent)
    , m_session(session)
    , m_db(std::move(db))
    , m_recordings(*m_db)
    , m_vesks(*m_db)
    , m_hosts(*m_db)
    , m_collab(std::move(collaborators))
    , m_network(std::make_shared<QNetworkAccessManager>())
{
    if (!m_collab.resetBreathData)
        m_collab.resetBreathData = [](QString projectDir, QStringList sourceIds) -> QCoro::Task<void> {
            {
                auto pending = VeskEditorRuntime::ensureInitialized();
                co_await std::move(pending);
            }
            std::vector<std::string> ids;
            for (const QString &id : sourceIds)
                ids.push_back(id.toStdString());
            {
                auto pending = engine::VeskEditorHandle::resetBreathData(projectDir.toStdString(), ids);
                co_await std::move(pending);
            }
        };
    if (!m_collab.clearPendingSavedFiles)
        m_collab.clearPendingSavedFiles = [](QString id) { return EditorSavedFilesWriter::clearPendingForRecording(id); };
    if (!m_collab.invalidateEditorHandle)
        m_collab.invalidateEditorHandle = [](QString id) { return EditorHandleInvalidator::invalidateForRecording(id); };
    if (m_collab.assistantUrl.isEmpty())
        m_collab.assistantUrl = AppConfig::assistantUrl();
    if (!m_collab.attachmentsDirectory)
        m_collab.attachmentsDirectory = [] { return AppPaths::attachments(); };
    if (!m_collab.api)
        m_collab.api = [this]() -> std::shared_ptr<VeskApiService> {
            const auto *sync = qobject_cast<PowerSyncCubit *>(&m_session);
            return sync ? sync->apiService() : nullptr;
        };
    if (!m_collab.refreshSyncStream)
        m_collab.refreshSyncStream = [this](QString reason) -> QCoro::Task<void> {
            if (auto *sync = qobject_cast<PowerSyncCubit *>(&m_session)) {
                auto pending = sync->refreshSyncStream(reason);
                co_await std::move(pending);
            }
        };
    if (!m_collab.toasts)
        m_collab.toasts = presenterToastSink();
    if (!m_collab.uploadFailed)
        m_collab.uploadFailed = [toasts = m_collab.toasts](QPointer<QWidget> context, QString title, QString message) {
            if (context) {
                ui::UIHelpers::showConfirmActions<bool>(context, title, message, {{QStringLiteral("OK"), true, true}}); // not awaited
                return;
            }
            toasts({.text = message, .kind = EditorToastKind::error, .dedupeKey = std::nullopt, .title = title});
        };
    if (!m_collab.videoAudio)
        m_collab.videoAudio = VideoAudioTools::engine();
    if (!m_collab.loadingToast)
        m_collab.loadingToast = [](QString message) -> std::function<void()> {
            ui::VeskLoadingToastOptions options;
            options.showCloseButton = false;
            const ui::ToastItem item = ui::VeskLoadingToast::show(message, std::move(options));
            return [item] { ui::VeskToast::dismiss(item); };
        };
    if (!m_collab.saveVideoSource)
        m_collab.saveVideoSource = [](QString recordingId, QString videoPath) {
            VideoSourceStore().save(recordingId, videoPath);
        };
    if (!m_collab.clock)
        m_collab.clock = &Clock::system();
    if (!m_collab.timers)
        m_collab.timers = &TimerFactory::system();
    m_watchdog = m_collab.timers->createTimer();
    connect(m_watchdog.get(), &Timer::timeout, this, [this] { onWatchdog(); });
    m_poller = std::make_unique<UploadStatusPoller>(
        m_db, UploadStatusPoller::Hooks{
                  .api = [this] { return m_collab.api(); },
                  .lastSession = [this] { return state().uploadSession; },
                  .publishSession =
                      [this](const UploadSessionInfo &session) {
                          emitChanges({.uploadSession = [session] { return std::optional(session); }});
                      },
                  .isActiveUpload = [this](const QString &id) { return m_activeUploads.contains(id); },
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

void RecordingCubit::emitChanges(const RecordingState::Changes &changes)
{
    if (!isClosed())
        emitState(state().copyWith(changes));
}

void RecordingCubit::startLoading() { emitChanges({.isLoading = true, .clearError = true}); }

void RecordingCubit::stopLoading() { emitChanges({.isLoading = false}); }

void RecordingCubit::handleError(const QString &text, const QString &error)
{
    AppLogger::error(text, error);
    emitChanges({.isLoading = false, .error = text});
}

void RecordingCubit::onSessionChanged()
{
    if (isClosed())
        return;
    const auto snap = m_session.snapshot();
    if (snap.hasDatabase && snap.isLoggedIn) {
        m_poller->followAccount(m_session.getUserId());
        watchRecordings();
        return;
    }
    m_poller->stop();
    ++m_listGeneration;
    m_listWatch.reset();
    stopWatches();
    endImportSelection();
    emitState(RecordingState{});
}

void RecordingCubit::stopWatches()
{
    m_selectedWatch.reset();
    m_hostWatch.reset();
    m_watchedId.reset();
}

void RecordingCubit::watchRecordings()
{
    const quint64 generation = ++m_listGeneration;
    const std::optional<QString> userId = m_session.getUserId();
    if (isClosed() || generation != m_listGeneration)
        return;
    m_listWatch.reset();
    if (!userId)
        return;
    m_listWatch = m_recordings.watchAll(*userId);
    m_listWatch->listen(
        [this, generation](const QList<Recording> &list) {
            if (isClosed() || generation != m_listGeneration)
                return;
            if (takePendingImport(list))
                return;
            emitChanges({.isLoading = false, .watchedPodcasts = list, .clearError = true});
        },
        [this](const QString &error) { handleError(QStringLiteral("Failed to watch recordings"), error); });
}

void RecordingCubit::watchRecording(const QString &id)
{
    m_selectedWatch.reset();
    m_watchedId = id;
    watchHosts(id);
    m_selectedWatch = m_recordings.watchById(id);
    m_selectedWatch->listen(
        [this, id](const std::optional<Recording> &record) {
            if (isClosed() || m_watchedId != id || !record)
                return; // deselected meanwhile, or vanished: it stays shown as it was
            const Recording shown = *record;
            emitChanges({.isLoading = false, .selectedPodcast = [shown] { return std::optional(shown); },
                         .clearError = true});
            followUploadStatus(shown);
        },
        [this, id](const QString &error) { handleError(QStringLiteral("Failed to watch recording ") + id, error); });
}

void RecordingCubit::watchHosts(const QString &recordingId)
{
    m_hostWatch = m_hosts.watchHostIds(recordingId);
    m_hostWatch->listen(
        [this](const QStringList &ids) {
            if (!isClosed())
                emitChanges({.hostContactIds = ids});
        },
        [](const QString &error) { AppLogger::error(QStringLiteral("Failed to watch hosts"), error); });
}

void RecordingCubit::selectPodcastForDetails(const Recording &recording, bool byUser)
{
    if (byUser)
        endImportSelection();
    m_selectedWatch.reset();
    m_watchedId.reset();
    watchHosts(recording.id);
    emitChanges({.selectedPodcast = [recording] { return std::optional(recording); },
                 .additionalSelectedPodcastIds = QSet<QString>{},
                 .clearError = true});
}

void RecordingCubit::resetSelectedPodcast()
{
    stopWatches();
    if (const auto polled = m_poller->polledId(); polled && !m_activeUploads.contains(*polled))
        m_poller->stop();
    emitChanges({.selectedPodcast = [] { return std::optional<Recording>(); },
                 .additionalSelectedPodcastIds = QSet<QString>{},
                 .uploadSession = [] { return std::optional<UploadSessionInfo>(); },
                 .hostContactIds = QStringList{}});
}

void RecordingCubit::togglePodcastMultiSelection(const Recording &recording, const QList<Recording> &visible,
                                                 bool additive)
{
    const auto &selected = state().selectedPodcast;
    if (!selected) {
        selectPodcastForDetails(recording);
        watchRecording(recording.id);
        return;
    }
    if (selected->id == recording.id)
        return;
    emitChanges({.additionalSelectedPodcastIds =
                     MultiSelection::toggleIn([](const Recording &r) { return r.id; }, additive,
                                              state().additionalSelectedPodcastIds, visible, selected->id,
                                              recording.id)});
}

QCoro::Task<std::optional<Recording>> RecordingCubit::getFullRecording(QString id)
{
    auto pending = m_recordings.getById(id);
    std::optional<Recording> recording = co_await std::move(pending);
    co_return recording;
}

QCoro::Task<void> RecordingCubit::runSingle(QString errorText, std::function<QCoro::Task<void>()> call)
{
    auto callable = std::make_shared<std::function<QCoro::Task<void>()>>(std::move(call)); // before any suspension
    const LiveGuard self(this);
    startLoading();
    QString failure;
    bool failed = false;
    try {
        {
            auto pending = (*callable)();
            co_await std::move(pending);
        }
    } catch (const std::exception &e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (failed)
        handleError(errorText, failure);
    else
        stopLoading();
}

QCoro::Task<void> RecordingCubit::runBulk(QStringList ids, QString errorText, bool clearsSelection, PerId call,
                                          Warning warning)
{
    auto callable = std::make_shared<PerId>(std::move(call)); // before any suspension
    auto warn = std::make_shared<Warning>(std::move(warning));
    const LiveGuard self(this);
    ids.removeDuplicates();
    if (ids.isEmpty())
        co_return;
    startLoading();
    try {
        for (const QString &id : ids) {
            try {
                {
                    auto pending = (*callable)(id);
                    co_await std::move(pending);
                }
            } catch (const std::exception &e) {
                AppLogger::warning((*warn)(id, QString::fromUtf8(e.what())));
            }
            if (!self)
                co_return;
        }
        if (clearsSelection)
            resetSelectedPodcast();
        stopLoading();
    } catch (const std::exception &e) {
        if (self)
            handleError(errorText, QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> RecordingCubit::update(Recording recording)
{
    return runSingle(QStringLiteral("Failed to update recording"),
                       [this, recording]() { return m_recordings.update(recording); });
}

QCoro::Task<void> RecordingCubit::updateRecordingFolder(QString recordingId, std::optional<QString> folderId)
{
    return runSingle(QStringLiteral("Failed to update recording folder"),
                       [this, recordingId, folderId]() { return m_recordings.updateFolder(recordingId, folderId); });
}

QCoro::Task<void> RecordingCubit::bulkUpdateRecordingFolder(QStringList recordingIds, std::optional<QString> folderId)
{
    const QString folderText = folderId.value_or(QStringLiteral("null"));
    return runBulk(
        recordingIds, QStringLiteral("Failed to update recording folders"), false,
        [this, folderId](QString id) { return m_recordings.updateFolder(id, folderId); },
        [folderText](const QString &id, const QString &error) {
            return QStringLiteral("Failed to move recording ") + id + QStringLiteral(" to folder ") + folderText
                   + QStringLiteral(" during bulk: ") + error;
        });
}

QCoro::Task<std::optional<QString>> RecordingCubit::moveRecordingsToFolder(QStringList recordingIds,
                                                                           std::optional<QString> folderId)
{
    const LiveGuard self(this);
    recordingIds.removeDuplicates();
    if (recordingIds.isEmpty())
        co_return std::nullopt;
    startLoading();
    std::optional<QString> failure;
    for (const QString &id : recordingIds) {
        try {
            auto pending = m_recordings.updateFolder(id, folderId);
            co_await std::move(pending);
        } catch (const std::exception &e) {
            const QString text = QString::fromUtf8(e.what());
            AppLogger::warning(QStringLiteral("Failed to move recording ") + id + QStringLiteral(" to folder ")
                               + folderId.value_or(QStringLiteral("null")) + QStringLiteral(": ") + text);
            if (!failure)
                failure = text;
        }
        if (!self)
            co_return failure;
    }
    if (failure)
        handleError(recordingIds.size() == 1 ? QStringLiteral("Failed to update recording folder")
                                             : QStringLiteral("Failed to update recording folders"),
                    *failure);
    else
        stopLoading();
    co_return failure;
}

QCoro::Task<void> RecordingCubit::deleteRecording(Recording recording)
{
    return runSingle(QStringLiteral("Error deleting recording"),
                       [this, id = recording.id]() { return m_recordings.softDelete(id); });
}

QCoro::Task<void> RecordingCubit::bulkDeleteRecordings(QSet<QString> recordingIds)
{
    QStringList ids(recordingIds.begin(), recordingIds.end());
    ids.sort(); // a set has no order of its own; process in a stable one
    return runBulk(
        ids, QStringLiteral("Error deleting recordings"), true,
        [this](QString id) { return m_recordings.softDelete(id); },
        [](const QString &id, const QString &error) {
            return QStringLiteral("Failed to soft-delete recording ") + id + QStringLiteral(" during bulk delete: ")
                   + error;
        });
}

QCoro::Task<void> RecordingCubit::restoreRecording(Recording recording)
{
    return runSingle(QStringLiteral("Error restoring recording"),
                       [this, id = recording.id]() { return m_recordings.restore(id); });
}

QCoro::Task<void> RecordingCubit::bulkRestoreRecordings(QStringList recordingIds)
{
    return runBulk(
        recordingIds, QStringLiteral("Error restoring recordings"), true,
        [this](QString id) { return m_recordings.restore(id); },
        [](const QString &id, const QString &error) {
            return QStringLiteral("Failed to restore recording ") + id + QStringLiteral(" during bulk restore: ")
                   + error;
        });
}

QCoro::Task<void> RecordingCubit::permanentlyDelete(QString recordingId)
{
    return permanentlyDeleteThrough(m_session.podcastQueue(), std::move(recordingId));
}

QCoro::Task<void> RecordingCubit::permanentlyDeleteRecording(Recording recording)
{
    return runSingle(QStringLiteral("Error permanently deleting recording"),
                       [this, id = recording.id]() { return permanentlyDelete(id); });
}

QCoro::Task<void> RecordingCubit::bulkPermanentlyDeleteRecordings(QStringList recordingIds)
{
    return runBulk(
        recordingIds, QStringLiteral("Error permanently deleting recordings"), true,
        [this](QString id) { return permanentlyDelete(id); },
        [](const QString &id, const QString &error) {
            return QStringLiteral("Failed to permanently delete recording ") + id + QStringLiteral(" during bulk: ")
                   + error;
        });
}

QCoro::Task<void> RecordingCubit::resetRecording(Recording recording)
{
    // Every step checks the holder after its wait: a holder destroyed or
    // closed meanwhile (sign-out) stops the reset where it is. The steps can
    // all be repeated, so a later reset finishes the job. What a step waits
    // in (a repository, a collaborator's function) is a copy in this frame.
    const LiveGuard alive(this);
    const std::shared_ptr<sync::SyncDatabase> db = m_db;
    VeskRepository vesks(*db);
    RecordingRepository recordings(*db);
    const Collaborators collab = m_collab;
    const QString id = recording.id;
    startLoading();
    QString failure;
    bool failed = false;
    try {
        const std::optional<QString> userId = m_session.getUserId();
        if (!userId)
            failWith(QString::fromUtf8("User not authenticated"));
        {
            auto pending = collab.clearPendingSavedFiles(id);
            co_await std::move(pending);
        }
        if (!alive)
            co_return;
        {
            auto pending = collab.invalidateEditorHandle(id);
            co_await std::move(pending);
        }
        if (!alive)
            co_return;
        auto readingFirstVesk = vesks.getFirstForRecording(*userId, id);
        const std::optional<Vesk> first = co_await std::move(readingFirstVesk);
        if (!alive)
            co_return;
        if (first && first->audioKey && !first->audioKey->isEmpty()) {
            const auto queue = m_session.podcastQueue();
            const QString projectDir = queue ? queue->storageRootDirectory() : collab.attachmentsDirectory();
            QStringList sources;
            sources << *first->audioKey;
            {
                auto pending = collab.resetBreathData(projectDir, sources);
                co_await std::move(pending);
            }
            if (!alive)
                co_return;
        }
        if (const auto readiness = m_session.readinessService()) {
            try {
                {
                    auto pending = readiness->resetForRecording(id);
                    co_await std::move(pending);
                }
            } catch (const std::exception &e) {
                AppLogger::warning(QString::fromUtf8("Failed to clear working copies on reset: ")
                                   + QString::fromUtf8(e.what()));
            }
            if (!alive)
                co_return;
        }
        {
            auto pending = collab.clearPendingSavedFiles(id);
            co_await std::move(pending);
        }
        if (!alive)
            co_return;
        {
            auto pending = vesks.deleteSessionVesks(*userId, id);
            co_await std::move(pending);
        }
        if (!alive)
            co_return;
        {
            auto pending = recordings.resetProjectFiles(id);
            co_await std::move(pending);
        }
        if (!alive)
            co_return;
        resetAssistantSession(id); // not awaited
    } catch (const std::exception &e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    }
    if (!alive)
        co_return;
    if (failed)
        handleError(QString::fromUtf8("Failed to reset recording"), failure);
    else
        stopLoading();
}

QCoro::Task<void> RecordingCubit::resetAssistantSession(QString recordingId)
{
    // The DELETE runs to its end even when the holder goes meanwhile: the
    // frame keeps the network manager, and the reply is deleted by its owner
    // only (the manager is its Qt parent), never by this frame.
    const std::shared_ptr<QNetworkAccessManager> network = m_network;
    const QString assistantUrl = m_collab.assistantUrl;
    const LiveGuard alive(this);
    try {
        auto askingToken = m_session.accessToken();
        const QString token = co_await std::move(askingToken);
        if (!alive)
            co_return;
        QUrl url(assistantUrl);
        url.setPath(url.path() + QStringLiteral("/sessions/") + QString::fromUtf8(QUrl::toPercentEncoding(recordingId)));
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        const QPointer<QNetworkReply> reply(network->deleteResource(request));
        {
            auto pending = qCoro(reply.data()).waitForFinished();
            co_await std::move(pending);
        }
        if (!reply)
            co_return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        if (status != 200)
            AppLogger::warning(QStringLiteral("Assistant session reset returned ") + QString::number(status));
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to reset assistant session"), e);
    }
}

QCoro::Task<void> RecordingCubit::toggleHost(QString contactId, QString recordingId)
{
    const LiveGuard alive(this);
    const std::shared_ptr<sync::SyncDatabase> db = m_db; // the repository's waits outlive a destroyed holder
    RecordingContactRepository hosts(*db);
    try {
        auto askingHost = hosts.isHost(contactId, recordingId);
        const bool host = co_await std::move(askingHost);
        if (!alive)
            co_return;
        const std::optional<QString> userId = m_session.getUserId();
        if (!userId)
            co_return;
        auto changing = host ? hosts.removeHost(contactId, recordingId)
                             : hosts.addHost(contactId, *userId, recordingId);
        co_await std::move(changing);
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Failed to toggle host"), e);
    }
}

// --- Import ------------------------------------------------------------------

quint64 RecordingCubit::beginImportSelection(std::function<void()> onFirstVisible)
{
    const quint64 token = ++m_selectionCounter;
    m_currentToken = token;
    m_pendingImportId.reset();
    m_onFirstVisible = std::move(onFirstVisible);
    m_watchdog->stop();
    emitChanges({.isImportStarting = true});
    return token;
}

void RecordingCubit::targetImportSelection(quint64 token, const QString &recordingId)
{
    if (m_currentToken != token)
        return;
    m_pendingImportId = recordingId;
    m_watchdog->stop();
    m_watchdogRestarted = false;
    m_watchdog->start(kWatchdogFirst, true);
}

void RecordingCubit::endImportSelection(std::optional<quint64> token)
{
    if (token && m_currentToken != token)
        return;
    m_currentToken.reset();
    m_pendingImportId.reset();
    m_onFirstVisible = nullptr;
    m_watchdog->stop();
    if (!isClosed() && state().isImportStarting)
        emitChanges({.isImportStarting = false});
}

void RecordingCubit::onWatchdog()
{
    if (isClosed() || !m_pendingImportId)
        return;
    const QString id = *m_pendingImportId;
    if (!m_watchdogRestarted) {
        AppLogger::warning(QStringLiteral("Import ") + id + QStringLiteral(" created server-side but not synced down after ")
                           + QString::number(kWatchdogFirst.count()) + QStringLiteral("s — restarting the sync stream"));
        m_collab.refreshSyncStream(QStringLiteral("import row ") + id + QStringLiteral(" never arrived")); // not awaited
        m_watchdogRestarted = true;
        m_watchdog->start(kWatchdogRelease, true);
        return;
    }
    AppLogger::warning(QStringLiteral("Import ") + id
                       + QStringLiteral(" still not synced down after a stream restart — releasing the import spinner"));
    if (state().isImportStarting)
        emitChanges({.isImportStarting = false});
}

bool RecordingCubit::takePendingImport(const QList<Recording> &list)
{
    if (!m_pendingImportId)
        return false;
    const QString id = *m_pendingImportId;
    const auto found = std::find_if(list.begin(), list.end(), [&](const Recording &r) { return r.id == id; });
    if (found == list.end())
        return false;
    const Recording arrived = *found;
    std::function<void()> callback = std::move(m_onFirstVisible);
    m_currentToken.reset();
    m_pendingImportId.reset();
    m_onFirstVisible = nullptr;
    m_watchdog->stop();
    emitChanges({.isLoading = false, .isImportStarting = false, .watchedPodcasts = list,
                 .selectedPodcast = [arrived] { return std::optional(arrived); },
                 .additionalSelectedPodcastIds = QSet<QString>{}, .clearError = true});
    watchRecording(id);
    if (callback)
        callback();
    return true;
}

void RecordingCubit::importError(const QString &title, const QString &detail, const std::optional<QString> &error)
{
    const QString text = title + QStringLiteral(". ") + detail;
    if (error) {
        handleError(text, *error);
    } else {
        AppLogger::error(text);
        emitChanges({.isLoading = false, .error = text});
    }
    m_collab.toasts({.text = detail, .kind = EditorToastKind::error, .dedupeKey = std::nullopt, .title = title});
}

QCoro::Task<std::optional<QString>> RecordingCubit::extractVideoAudio(QString videoPath,
                                                                      std::shared_ptr<QString> temporaryWav)
{
    QPointer<RecordingCubit> self(this);
    const VideoAudioTools tools = *m_collab.videoAudio; // the holder may go while this runs
    std::optional<engine::AudioMetadata> metadata;
    {
        auto probing = tools.probeAudioMetadata(videoPath);
        metadata = co_await std::move(probing);
    }
    if (!self)
        co_return std::nullopt;
    if (!metadata) {
        importError(kVideoHasNoAudio, kVideoHasNoAudioDetail);
        co_return std::nullopt;
    }

    *temporaryWav = temporaryImportWavPath();
    const QString wav = *temporaryWav;
    const std::function<void()> dismiss = m_collab.loadingToast(QStringLiteral("Extracting audio from video…"));
    QString failure;
    bool failed = false;
    try {
        auto converting = tools.normalizeAudioToWorkingWav(videoPath, wav,
                                                           QUuid::createUuid().toString(QUuid::WithoutBraces));
        co_await std::move(converting);
    } catch (const std::exception &e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    }
    if (failed) {
        if (dismiss)
            dismiss();
        AppLogger::error(QStringLiteral("Failed to strip audio from video"), failure);
        if (self)
            importError(kVideoHasNoAudio, kVideoHasNoAudioDetail, failure);
        co_return std::nullopt;
    }

    std::optional<engine::ChannelActivityInfo> activity;
    try {
        auto measuring = tools.probeChannelActivity(wav, QUuid::createUuid().toString(QUuid::WithoutBraces));
        activity = co_await std::move(measuring);
    } catch (...) {
        if (dismiss)
            dismiss();
        throw;
    }
    if (dismiss)
        dismiss();
    if (!self)
        co_return std::nullopt;
    if (extractedAudioIsSilent(activity)) {
        AppLogger::error(QStringLiteral("Video import carries no audible audio: ")
                         + (activity ? QString::fromStdString(activity->summary)
                                     : QStringLiteral("channel activity probe failed")));
        importError(kVideoHasNoAudio, kVideoHasNoAudioDetail);
        co_return std::nullopt;
    }
    co_return wav;
}

QCoro::Task<void> RecordingCubit::createFromAudioFile(QPointer<QWidget> context, QString path,
                                                      std::function<void()> onFirstVisible)
{
    // Every road out of the import passes here, after the staging copy of
    // the extracted audio (if any) has finished.
    auto temporaryWav = std::make_shared<QString>();
    {
        auto importing = importFile(context, std::move(path), std::move(onFirstVisible), temporaryWav);
        co_await std::move(importing);
    }
    deleteTemporaryImportWav(*temporaryWav);
}

QCoro::Task<void> RecordingCubit::importFile(QPointer<QWidget> context, QString path,
                                             std::function<void()> onFirstVisible,
                                             std::shared_ptr<QString> temporaryWav)
{
    QPointer<RecordingCubit> self(this);
    const quint64 token = beginImportSelection(std::move(onFirstVisible));
    if (path.isEmpty()) {
        endImportSelection(token);
        co_return;
    }
    // Shared with the upload client's callbacks, which may outlive this holder.
    auto recordingId = std::make_shared<std::optional<QString>>();
    std::optional<QCoro::Task<void>> staging;
    bool uploaded = false;
    QString failure;
    bool failed = false;
    try {
        emitChanges({.isLoading = true, .clearError = true});
        const int dot = path.lastIndexOf(QLatin1Char('.'));
        QString extension = (dot < 0 ? path : path.mid(dot + 1)).toLower();
        QString file = path;
        std::optional<QString> videoSource;
        bool empty = false;
        if (isVideoImportExtension(extension)) {
            videoSource = path;
            auto extracting = extractVideoAudio(path, temporaryWav);
            const std::optional<QString> wav = co_await std::move(extracting);
            if (!self)
                co_return;
            if (!wav) {
                endImportSelection(token);
                co_return;
            }
            file = *wav;
            extension = QStringLiteral("wav");
        } else {
            auto pending = importedAudioIsEmpty(file, extension);
            empty = co_await std::move(pending);
        }
        if (!self)
            co_return;
        if (empty) {
            AppLogger::error(QStringLiteral("Audio import has no samples: ") + file);
            importError(QStringLiteral("That file has no audio"), emptyAudioImportDetail(QFileInfo(file).fileName()));
            endImportSelection(token);
            co_return;
        }

        const qint64 size = QFileInfo(file).size();
        const std::shared_ptr<VeskApiService> api = m_collab.api();
        if (!api)
            failWith(QStringLiteral("The upload service is not available"));
        auto throttle = std::make_shared<UploadProgressThrottle>();
        Clock *clock = m_collab.clock;
        const std::shared_ptr<sync::SyncDatabase> db = m_db;
        auto progress = [recordingId, throttle, clock, db](qint64 sent, qint64 total) {
            if (!*recordingId)
                return;
            if (const auto percent = throttle->accept(sent, total, clock->steadyMs()))
                writeProgress(db, **recordingId, *percent); // not awaited
        };
        auto onRecordingId = [this, self, recordingId, token, &staging, file, extension, videoSource](QString id) {
            *recordingId = id;
            if (!self)
                return;
            m_activeUploads.insert(id);
            emitChanges({.isLoading = false});
            targetImportSelection(token, id);
            m_poller->start(id);
            if (videoSource)
                m_collab.saveVideoSource(id, *videoSource); // not awaited
            if (const auto queue = m_session.podcastQueue())
                staging.emplace(stageLogged(queue, id, file, extension));
        };
        QString id;
        {
            auto pending = PerformanceService::instance().trackRecordingUpload(
                size, [&]() { return api->uploadRecording(extension, file, progress, onRecordingId); });
            id = co_await std::move(pending);
        }
        uploaded = true;
        if (const std::optional<int> last = throttle->lastWritten(); last && self)
            landFinalUploadProgress(id, *last);
        if (staging) {
            co_await std::move(*staging);
            staging.reset();
        }
        if (!self)
            co_return;
        try {
            if (const auto queue = m_session.podcastQueue()) {
                auto pending = queue->importUploaded(id);
                co_await std::move(pending);
            }
        } catch (...) {
            if (self)
                m_activeUploads.remove(id);
            throw;
        }
        if (self)
            m_activeUploads.remove(id);
    } catch (const std::exception &e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    }
    if (staging) {
        auto pending = ignoringFailure(std::move(*staging)); // the copy finishes first
        co_await std::move(pending);
        staging.reset();
    }
    if (!self)
        co_return;
    if (failed) {
        if (*recordingId)
            m_activeUploads.remove(**recordingId);
        handleError(kUploadFailed, failure);
        if (*recordingId && m_currentToken == token && !isClosed() && state().isImportStarting)
            emitChanges({.isImportStarting = false});
        if (*recordingId && !uploaded) {
            // A source staged for an upload that never finished would block sign-out.
            if (const auto queue = m_session.podcastQueue()) {
                try {
                    auto pending = queue->discardImport(**recordingId);
                    co_await std::move(pending);
                } catch (const std::exception &e) {
                    AppLogger::warning(QStringLiteral("Failed to discard the staged source of ") + **recordingId,
                                       QString::fromUtf8(e.what()));
                }
            }
            if (!self)
                co_return;
        }
        m_collab.uploadFailed(context, kUploadFailed, kUploadFailedMessage);
    }
    if (!*recordingId)
        endImportSelection(token);
}

void RecordingCubit::close()
{
    if (isClosed())
        return;
    disconnect(m_sessionConnection);
    ++m_listGeneration;
    m_listWatch.reset();
    stopWatches();
    m_watchdog->stop();
    m_poller->stop();
    Cubit::close();
}

// The progress written during the upload found no row when the podcast's row
// had not yet synced down; the server's row then arrives with its own value.
void RecordingCubit::landFinalUploadProgress(const QString &recordingId, int percent)
{
    if (isClosed())
        return;
    auto watch = m_recordings.watchById(recordingId);
    LiveQuery<std::optional<Recording>> *query = watch.get();
    m_finalProgressWatches[recordingId] = std::move(watch); // replaces (and stops) an older one
    auto landed = std::make_shared<bool>(false);
    query->listen(
        [this, recordingId, percent, landed, query](const std::optional<Recording> &row) {
            if (*landed || isClosed() || !row)
                return; // not on this device yet
            *landed = true;
            if (row->uploadProgress != percent)
                writeProgress(m_db, recordingId, percent); // not awaited
            // Stopped after this delivery has returned.
            const auto found = m_finalProgressWatches.find(recordingId);
            if (found != m_finalProgressWatches.end() && found->second.get() == query) {
                found->second.release()->deleteLater();
                m_finalProgressWatches.erase(found);
            }
        },
        [recordingId](const QString &error) {
            AppLogger::warning(QStringLiteral("Failed to persist upload progress for ") + recordingId
                               + QStringLiteral(": ") + error);
        });
}

// --- Upload status -----------------------------------------------------------

// A podcast still uploading is followed on the server; one that has left
// uploading is no longer, unless this process is sending it.
void RecordingCubit::followUploadStatus(const Recording &shown)
{
    const bool uploading = shown.status == RecordingStatus::uploading;
    if (uploading && !m_poller->isPolling(shown.id))
        m_poller->start(shown.id);
    else if (!uploading && m_poller->isPolling(shown.id) && !m_activeUploads.contains(shown.id))
        m_poller->stop();
}

} // namespace corvane

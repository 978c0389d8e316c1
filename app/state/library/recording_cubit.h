#pragma once

// The app-wide state holder of the podcast library: the live list of the
// signed-in user's podcasts, the podcast shown in the detail pane with its
// host contacts, the multi-selection of further podcasts, and every library
// operation on podcasts (edits, filing, trash, permanent delete, reset of all
// edits, host links).

#include "app/app_export.h"
#include "app/attachments/vesk_api_service.h"
#include "app/models/recording.h"
#include "app/repositories/contact_repository.h"
#include "app/repositories/recording_repository.h"
#include "app/repositories/vesk_repository.h"
#include "app/state/cubit.h"
#include "app/state/library/video_import_audio.h"
#include "app/state/recording/editor_toast.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QSet>
#include <QStringList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <chrono>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace corvane {

class SyncSessionHolder;
class UploadStatusPoller;
class VeskApiService;

// Upload progress is written only when its percent rises, and at most once
// per 250 ms unless it reaches 100.
class CORVANE_APP_EXPORT UploadProgressThrottle {
public:
    static constexpr qint64 kMinGapMs = 250;
    // The percent to write for this report, or none to skip it.
    std::optional<int> accept(qint64 sent, qint64 total, qint64 nowMs);
    // The last percent accepted, none before the first.
    std::optional<int> lastWritten() const { return m_lastWriteMs ? std::optional<int>(m_lastPercent) : std::nullopt; }

private:
    int m_lastPercent = -1;
    std::optional<qint64> m_lastWriteMs;
};

struct CORVANE_APP_EXPORT RecordingState {
    bool isLoading = false;
    bool isImportStarting = false;
    QList<Recording> watchedPodcasts;
    std::optional<Recording> selectedPodcast;
    QSet<QString> additionalSelectedPodcastIds;
    // The last upload-session report of the polled import.
    std::optional<UploadSessionInfo> uploadSession;
    QStringList hostContactIds;
    std::optional<QString> error;

    struct Changes {
        std::optional<bool> isLoading{};
        std::optional<bool> isImportStarting{};
        std::optional<QList<Recording>> watchedPodcasts{};
        std::optional<std::function<std::optional<Recording>()>> selectedPodcast{};
        std::optional<QSet<QString>> additionalSelectedPodcastIds{};
        std::optional<std::function<std::optional<UploadSessionInfo>()>> uploadSession{};
        std::optional<QStringList> hostContactIds{};
        std::optional<QString> error{};
        bool clearError = false;
    };
    RecordingState copyWith(const Changes &changes) const;
    bool isHost(const QString &contactId) const { return hostContactIds.contains(contactId); }

    bool operator==(const RecordingState &) const = default;
};

class CORVANE_APP_EXPORT RecordingCubit final : public Cubit<RecordingState> {
    Q_OBJECT
public:
    // The outside work of a reset, replaceable in tests.
    struct Collaborators {
        // Deletes the stored breath data of the sources in the project folder
        // (loads the engine first). Default: the engine's resetBreathData.
        std::function<QCoro::Task<void>(QString projectDir, QStringList sourceIds)> resetBreathData;
        // Forgets saved editor files not yet recorded. Default: the saved-files writer.
        std::function<QCoro::Task<void>(QString recordingId)> clearPendingSavedFiles;
        // Drops the shared engine handle when it holds the recording. Default: the invalidator.
        std::function<QCoro::Task<void>(QString recordingId)> invalidateEditorHandle;
        // The bearer token for the assistant; none when not signed in.
        std::function<QCoro::Task<std::optional<QString>>()> accessToken;
        // Base address of the assistant. Default: the configuration's.
        QString assistantUrl;
        // Where the project folder is without a podcast queue. Default: the attachments folder.
        std::function<QString()> attachmentsDirectory;
        // The upload service client. Default: the sync session's.
        std::function<std::shared_ptr<VeskApiService>()> api;
        // Reopens the sync stream. Default: the sync session's.
        std::function<QCoro::Task<void>(QString reason)> refreshSyncStream;
        // Tells the user about a failed upload; the context is the calling
        // view, gone when it was closed meanwhile. Default: a dialog, or an
        // error toast without a view.
        std::function<void(QPointer<QWidget> context, QString title, QString message)> uploadFailed;
        EditorToastSink toasts;
        // The video road: the engine's probes and conversion, the loading
        // toast (shown without a close button; returns its dismissal), and
        // where the source video of a new podcast is remembered.
        // Defaults: the engine, VeskLoadingToast, VideoSourceStore.
        std::optional<VideoAudioTools> videoAudio;
        std::function<std::function<void()>(QString message)> loadingToast;
        std::function<void(QString recordingId, QString videoPath)> saveVideoSource;
        Clock *clock = nullptr;
        TimerFactory *timers = nullptr;
    };

    RecordingCubit(SyncSessionHolder &session, std::shared_ptr<sync::SyncDatabase> db);
    RecordingCubit(SyncSessionHolder &session, std::shared_ptr<sync::SyncDatabase> db,
                   Collaborators collaborators, QObject *parent = nullptr);
    ~RecordingCubit() override;

    void watchRecordings();
    void watchRecording(const QString &id);
    void selectPodcastForDetails(const Recording &recording, bool byUser = false);
    void resetSelectedPodcast();
    void togglePodcastMultiSelection(const Recording &recording, const QList<Recording> &visible,
                                     bool additive = false);

    QCoro::Task<std::optional<Recording>> getFullRecording(QString id);
    QCoro::Task<void> update(Recording recording);
    QCoro::Task<void> updateRecordingFolder(QString recordingId, std::optional<QString> folderId);
    QCoro::Task<void> bulkUpdateRecordingFolder(QStringList recordingIds, std::optional<QString> folderId);
    // Files the podcasts into a folder (none: out of any folder) as the two
    // above do, and tells the caller what went wrong: the first failure's
    // text, none when every write was made.
    QCoro::Task<std::optional<QString>> moveRecordingsToFolder(QStringList recordingIds,
                                                               std::optional<QString> folderId);
    QCoro::Task<void> deleteRecording(Recording recording);
    QCoro::Task<void> bulkDeleteRecordings(QSet<QString> recordingIds);
    QCoro::Task<void> restoreRecording(Recording recording);
    QCoro::Task<void> bulkRestoreRecordings(QStringList recordingIds);
    QCoro::Task<void> permanentlyDeleteRecording(Recording recording);
    QCoro::Task<void> bulkPermanentlyDeleteRecordings(QStringList recordingIds);
    QCoro::Task<void> resetRecording(Recording recording);
    QCoro::Task<void> toggleHost(QString contactId, QString recordingId);

    // Imports one audio or video file as a new podcast (a video's sound is
    // extracted into a temporary WAV first, deleted again on every road out);
    // onFirstVisible runs once the podcast has arrived in the list and been
    // selected. Never throws.
    QCoro::Task<void> createFromAudioFile(QPointer<QWidget> context, QString path,
                                          std::function<void()> onFirstVisible = {});
    quint64 beginImportSelection(std::function<void()> onFirstVisible);
    void targetImportSelection(quint64 token, const QString &recordingId);
    void endImportSelection(std::optional<quint64> token = std::nullopt);

    // Follows the upload session of the newest import, or of a selected
    // podcast that is still uploading.
    const UploadStatusPoller &uploadStatusPoller() const { return *m_poller; }

    static constexpr std::chrono::seconds kWatchdogFirst{10};
    static constexpr std::chrono::seconds kWatchdogRelease{20};

    void close() override;

private:
    void onSessionChanged();
    void emitChanges(const RecordingState::Changes &changes);
    // Called from coroutines, which build no change sets themselves.
    void startLoading();
    void stopLoading();
    void handleError(const QString &text, const QString &error);
    void watchHosts(const QString &recordingId);
    void stopWatches();
    QCoro::Task<void> permanentlyDelete(QString recordingId);
    QCoro::Task<void> resetAssistantSession(QString recordingId);
    using PerId = std::function<QCoro::Task<void>(QString id)>;
    using Warning = std::function<QString(const QString &id, const QString &error)>;
    QCoro::Task<void> runSingle(QString errorText, std::function<QCoro::Task<void>()> call);
    QCoro::Task<void> runBulk(QStringList ids, QString errorText, bool clearsSelection, PerId call, Warning warning);

    void importError(const QString &title, const QString &detail, const std::optional<QString> &error = {});
    QCoro::Task<void> importFile(QPointer<QWidget> context, QString path, std::function<void()> onFirstVisible,
                                 std::shared_ptr<QString> temporaryWav);
    // The video's sound as a temporary WAV (its path also put in
    // `temporaryWav`), or none when the video was refused (the import
    // error is raised). Throws when the extracted audio cannot be measured.
    QCoro::Task<std::optional<QString>> extractVideoAudio(QString videoPath, std::shared_ptr<QString> temporaryWav);
    void onWatchdog();
    bool takePendingImport(const QList<Recording> &list);
    void followUploadStatus(const Recording &shown);
    // Writes an ended upload's last percent to its row once the row is on
    // this device: it may arrive by sync only after the upload has ended.
    void landFinalUploadProgress(const QString &recordingId, int percent);

    SyncSessionHolder &m_session;
    std::shared_ptr<sync::SyncDatabase> m_db;
    RecordingRepository m_recordings;
    VeskRepository m_vesks;
    RecordingContactRepository m_hosts;
    Collaborators m_collab;
    // Shared with a request that outlives the holder.
    std::shared_ptr<QNetworkAccessManager> m_network;

    quint64 m_listGeneration = 0;
    std::unique_ptr<LiveQuery<QList<Recording>>> m_listWatch;
    std::unique_ptr<LiveQuery<std::optional<Recording>>> m_selectedWatch;
    std::optional<QString> m_watchedId;
    std::unique_ptr<LiveQuery<QStringList>> m_hostWatch;
    QMetaObject::Connection m_sessionConnection;

    // Import selection: only the newest import may select its podcast.
    quint64 m_selectionCounter = 0;
    std::optional<quint64> m_currentToken;
    std::optional<QString> m_pendingImportId;
    std::function<void()> m_onFirstVisible;
    std::unique_ptr<Timer> m_watchdog;
    bool m_watchdogRestarted = false;
    QSet<QString> m_activeUploads;
    std::unique_ptr<UploadStatusPoller> m_poller;
    // Ended uploads whose last progress waits for their row, by recording id.
    std::map<QString, std::unique_ptr<LiveQuery<std::optional<Recording>>>> m_finalProgressWatches;
};

} // namespace corvane

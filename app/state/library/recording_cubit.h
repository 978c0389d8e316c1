#pragma once

// The app-wide state holder of the podcast library: the live list of the
// signed-in user's podcasts, the podcast shown in the detail pane with its
// host contacts, the multi-selection of further podcasts, and every library
// operation on podcasts (edits, filing, trash, permanent delete, reset of all
// edits, host links).

#include "app/app_export.h"
#include "app/attachments/vesk_api_service.h"
#include "app/models/recording.h"
#include "app/repositories/recording_repository.h"
#include "app/state/cubit.h"
#include "app/state/library/import_selection.h"
#include "app/state/library/recording_collaborators.h"
#include "app/state/library/recording_import.h"
#include "app/state/library/recording_state.h"
#include "app/state/library/recording_watches.h"
#include "app/state/library/recording_writes.h"
#include "app/state/library/upload_follow.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace corvane {

class RecordingReset;
class SyncSessionHolder;

class CORVANE_APP_EXPORT RecordingCubit final : public Cubit<RecordingState> {
    Q_OBJECT
public:
    using Collaborators = RecordingCollaborators;

    // Unset collaborators take their defaults; `notices` (none in tests)
    // is what the views show for an import.
    RecordingCubit(SyncSessionHolder &session, std::shared_ptr<sync::SyncDatabase> db,
                   Collaborators collaborators = {}, QObject *parent = nullptr,
                   std::shared_ptr<ImportNotices> notices = nullptr);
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
    const UploadStatusPoller &uploadStatusPoller() const { return m_uploads->poller(); }

    static constexpr std::chrono::seconds kWatchdogFirst = ImportSelection::kWatchdogFirst;
    static constexpr std::chrono::seconds kWatchdogRelease = ImportSelection::kWatchdogRelease;

    // Whether the live list has come in (or failed) once since the holder
    // was made; listArrived() says when it first does.
    bool hasList() const { return m_hasList; }

    void close() override;

signals:
    void listArrived();

private:
    void onSessionChanged();
    void noteListArrived();
    void emitChanges(const RecordingState::Changes &changes);
    // Called from coroutines, which build no change sets themselves.
    void startLoading();
    void stopLoading();
    // Logs the text (with the error's, when there is one) and shows it.
    void handleError(const QString &text, const std::optional<QString> &error);
    RecordingWatches::Listeners watchListeners();
    QCoro::Task<void> runSingle(QString failureText, std::function<QCoro::Task<void>()> call);
    QCoro::Task<void> runWrite(RecordingWrites::Kind kind, QString id, std::optional<QString> folderId = {});
    // One write per podcast with the loading flag around it; the first
    // failure's text (shown only in the move's wording: the bulk ones log it).
    QCoro::Task<std::optional<QString>> runEach(RecordingWrites::Kind kind, QStringList ids,
                                                std::optional<QString> folderId = std::nullopt,
                                                RecordingWrites::Wording wording = RecordingWrites::Wording::bulk);

    void importError(const RecordingImport::Refusal &refusal);
    RecordingImport::Hooks importHooks(quint64 token);
    void importCreated(quint64 token, const QString &recordingId);
    void onImportOverdue(ImportSelection::Overdue step, const QString &recordingId);
    bool takePendingImport(const QList<Recording> &list);

    SyncSessionHolder &m_session;
    std::shared_ptr<sync::SyncDatabase> m_db;
    RecordingRepository m_recordings;
    RecordingWrites m_writes;
    Collaborators m_collab;
    std::unique_ptr<RecordingReset> m_reset;
    std::unique_ptr<RecordingImport> m_import;

    std::unique_ptr<RecordingWatches> m_watches;
    QMetaObject::Connection m_sessionConnection;

    // Only the newest import may select its podcast.
    std::unique_ptr<ImportSelection> m_selection;
    std::unique_ptr<UploadFollow> m_uploads;
    bool m_hasList = false;
};

} // namespace corvane

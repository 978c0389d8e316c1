#pragma once

#include "app/app_export.h"
#include "app/models/recording.h"
#include "app/models/vesk.h"
#include "app/services/engine/vesk_editor_service.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

namespace corvane {

class Completion;
class DownloadWatch;
class Timer;
class SessionCore;
class SessionWatch;
struct DownloadGroupProgress;
struct RecordingAttachmentSyncSnapshot;

// Opening a recording in the engine: by a fresh import from its audio and
// transcript when the row names no project file (the files the engine wrote
// go to the saved-files writer), else from its saved project. It follows the
// recording's readiness and downloads into the state and opens by itself
// once the files are ready.
class CORVANE_APP_EXPORT SessionOpening {
public:
    // While the error card of a failed opening shows, a ready snapshot does
    // not reopen within this time; the deferred retry runs after kRetryDelay.
    static constexpr std::chrono::milliseconds kDeferral{30000};
    static constexpr std::chrono::milliseconds kRetryDelay{31000};

    // The steps after loading that take other areas (the engine's set-up,
    // the first state, the detectors) are the session's to carry out.
    explicit SessionOpening(SessionCore &session);
    ~SessionOpening();

    // Starts following the recording's files; without `force` nothing
    // happens while they are downloading.
    QCoro::Task<void> startSync(bool force = false);
    // Restarts the recording's normalisation, then follows it again.
    QCoro::Task<void> retryNormalization();
    // Ends the watchers and the deferred retry (closing).
    void stopFollowing();
    void applySnapshot(const RecordingAttachmentSyncSnapshot &snapshot);
    void applyDownloadProgress(const DownloadGroupProgress &progress);
    // The signed-in user's access token; none (with a warning) when it cannot be had.
    QCoro::Task<std::optional<QString>> getAuthToken();

    // Opens once; concurrent callers share the running attempt.
    QCoro::Task<void> initializeForRecording(QList<Vesk> vesks, Recording recording);
    // Reads the row and its sources and opens; one attempt at a time. A
    // missing row or an opening without a handle shows the error status.
    QCoro::Task<void> runAutoInitOnce();

private:
    QCoro::Task<void> run(QList<Vesk> vesks, Recording recording, int generation);
    // Records the files the writer still holds journaled for the recording;
    // true when it did and the attempt is still current.
    QCoro::Task<bool> takeUpJournal(int generation);
    QCoro::Task<void> fromImport(QList<Vesk> vesks, Recording recording, int generation);
    QCoro::Task<void> fromProject(QList<Vesk> vesks, Recording recording, int generation);
    bool stillCurrent(int generation) const;
    void failed(std::exception_ptr error, const QString &what);
    QCoro::Task<void> onReady();
    void armDeferredRetry();
    QCoro::Task<QString> workingAudioPath(std::optional<QString> audioFileId, QString localPath);

    SessionCore &m_session;
    std::shared_ptr<corvane::Completion> m_inFlight;
    std::shared_ptr<corvane::Completion> m_autoInit;
    std::unique_ptr<QObject> m_snapshotSubscription;
    std::unique_ptr<DownloadWatch> m_downloadSubscription;
    std::unique_ptr<Timer> m_autoInitRetryTimer;
};

} // namespace corvane

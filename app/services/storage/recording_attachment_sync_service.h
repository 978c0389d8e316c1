#pragma once

#include "app/app_export.h"
#include "app/services/storage/normalization_trace.h"
#include "app/services/sync/session_services.h"
#include "corvane/live_guard.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace corvane {

class Completion;
class LocalAudioNormalizer;

// What the editing session shows of a recording's files and their
// normalisation (the field names follow the session's own).
struct CORVANE_APP_EXPORT RecordingAttachmentSyncSnapshot {
    bool isEnabled = false;
    bool uploadFailed = false;
    bool downloadFailed = false;
    bool isReady = false;
    int downloadedFileCount = 0;
    int totalFileCount = 0;
    bool isNormalizing = false;
    int normalizedFileCount = 0;
    int totalNormalizationCount = 0;
    bool normalizationFailed = false;
    bool normalizationStalled = false;
    std::optional<double> normalizationFraction;

    bool operator==(const RecordingAttachmentSyncSnapshot &) const = default;
};

// An engine job of a normalisation run that stopped moving and was cancelled.
class NormalizationStalledException : public std::runtime_error {
public:
    NormalizationStalledException(QString recordingId, QString fileId, QString phase, QString reason, qint64 elapsedMs);
    QString recordingId, fileId, phase, reason;
    qint64 elapsedMs = 0;
};

class RecordingReadinessService;

// Computes one snapshot of a recording.
using RecordingSnapshotSource = std::function<QCoro::Task<RecordingAttachmentSyncSnapshot>(QString recordingId)>;

// The snapshots of one recording, recomputed whenever its files, the
// attachment rows or the pipeline change. Destroying it stops the watch.
class CORVANE_APP_EXPORT RecordingSnapshotWatch : public QObject {
    Q_OBJECT
public:
    ~RecordingSnapshotWatch() override;

signals:
    void snapshot(const corvane::RecordingAttachmentSyncSnapshot &snapshot);
    void failed(const QString &error);

private:
    friend class RecordingReadinessService;

// Computes one snapshot of a recording.
using RecordingSnapshotSource = std::function<QCoro::Task<RecordingAttachmentSyncSnapshot>(QString recordingId)>;
    RecordingSnapshotWatch(RecordingReadinessService &service, QString recordingId, RecordingSnapshotSource source);
    void evaluate();
    static QCoro::Task<void> compute(LiveGuard<RecordingSnapshotWatch> self, quint64 serial);

    RecordingSnapshotSource m_source;
    QString m_recordingId;
    quint64 m_requested = 0;
    quint64 m_delivered = 0;
    std::unique_ptr<QObject> m_copies;
    std::unique_ptr<QObject> m_rows;
};

// Decides when a recording may open in the editor: every file it needs is on
// disk and its source audio has a working copy in the engine's format (or
// needs none). Normalisation runs on demand, from getSnapshot: one run per
// recording at a time, each engine job guarded against stalls, failures
// retried after 2 s and 8 s, the third one (or any stall) terminal until
// retryNormalization. Runs carry a generation; superseding, resetting or
// wiping makes a running one stale, and a stale run changes nothing.
class CORVANE_APP_EXPORT RecordingReadinessService final : public QObject, public RecordingAttachmentSyncService {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kStallTick{250};
    static constexpr std::chrono::milliseconds kNoProgress{90000};
    static constexpr std::chrono::milliseconds kNeverStarted{600000};
    static constexpr std::chrono::milliseconds kFileCeiling{7200000};
    static constexpr std::chrono::milliseconds kNotifySpacing{500};
    static constexpr std::chrono::milliseconds kFirstRetry{2000};
    static constexpr std::chrono::milliseconds kSecondRetry{8000};
    static constexpr int kTerminalFailures = 3;

    // `storageRoot` is the folder the media queue keeps its files under
    // ("attachments/...", "transcripts/...").
    RecordingReadinessService(sync::SyncDatabase &db, std::shared_ptr<PodcastFilesRepository> files,
                              QString storageRoot, Clock &clock, TimerFactory &timers,
                              std::shared_ptr<LocalAudioNormalizer> normalizer = {});
    ~RecordingReadinessService() override;

    // Clears the media-wiped flag. Each event of the repository, the
    // attachment rows or the service computes a snapshot; one that finishes
    // after a newer one was delivered is dropped, so the stream never steps
    // back. `source` replaces getSnapshot (tests).
    std::unique_ptr<RecordingSnapshotWatch> watch(QString recordingId, RecordingSnapshotSource source = {});
    // May start a normalisation run.
    QCoro::Task<RecordingAttachmentSyncSnapshot> getSnapshot(QString recordingId);
    // The file the editor must load for an audio source; throws StateError
    // "... (still syncing)" when its working copy vanished from disk.
    QCoro::Task<QString> resolveWorkingAudioPath(QString fileId, QString recordingId, QString fallbackPath);
    void retryNormalization(QString recordingId);
    QCoro::Task<void> resetForRecording(QString recordingId) override;
    QCoro::Task<void> withRecordingParked(QString recordingId, std::function<QCoro::Task<void>()> action);
    void forgetAllLocalState() override;
    RecordingParker recordingParker() override;

    const NormalizationTrace &trace() const { return m_trace; }

signals:
    // Something changed; watchers re-evaluate.
    void changed();

private:
    friend class RecordingSnapshotWatch;
    enum class Phase { scanning, transcoding };
    // One file the recording needs. `vesk` files are its audio and units;
    // the rest (project payloads, transcript) are `recording` files.
    struct RequiredFile {
        QString fileId;
        bool vesk = false;
        bool isAudio = false;
        QString localFile;
    };
    // What a run has done for one recording.
    struct Progress {
        bool active = false;
        int index = 0;
        int of = 0;
        int transcodeTotal = 0;
        int transcoded = 0;
        bool complete = false;
        Phase phase = Phase::scanning;
        qint64 jobDone = 0;
        qint64 jobTotal = 0;
        bool failed = false;
        bool stalled = false;

        std::optional<double> fraction() const;
    };
    struct RunContext;
    struct JobGuard;

    QCoro::Task<QList<RequiredFile>> requiredFiles(QString recordingId);
    void maybeStartNormalization(const QString &recordingId, const QList<RequiredFile> &files);
    static QCoro::Task<void> runNormalization(LiveGuard<RecordingReadinessService> self, QString recordingId,
                                              QList<RequiredFile> files, std::shared_ptr<corvane::Completion> finished);
    static QCoro::Task<void> runSteps(LiveGuard<RecordingReadinessService> self, std::shared_ptr<RunContext> run);
    template<typename T>
    static QCoro::Task<T> guardStalls(LiveGuard<RecordingReadinessService> self, std::shared_ptr<RunContext> run,
                                      std::shared_ptr<JobGuard> guard,
                                      std::function<QCoro::Task<T>(QString jobId)> body);
    void pollJob(const std::shared_ptr<JobGuard> &guard);
    void runFailed(const RunContext &run, std::exception_ptr error);
    void reportFailure(const RunContext &run, std::exception_ptr error, int attempts);
    bool isStale(const RunContext &run);
    void supersede(const QString &recordingId);
    void cancelActiveJob(const QString &recordingId);
    void forgetRecording(const QString &recordingId);
    void lowerResetDepth(const QString &recordingId);
    void setProgress(const QString &recordingId, const Progress &progress, bool notify = true);
    void notify();

    sync::SyncDatabase &m_db;
    std::shared_ptr<PodcastFilesRepository> m_files;
    QString m_root;
    Clock &m_clock;
    TimerFactory &m_timers;
    std::shared_ptr<LocalAudioNormalizer> m_normalizer;
    NormalizationTrace m_trace;

    QHash<QString, Progress> m_progress;
    QSet<QString> m_inFlight;
    QHash<QString, std::shared_ptr<corvane::Completion>> m_activeRuns;
    QHash<QString, int> m_failureCounts;
    QHash<QString, qint64> m_retryAtMs; // steady milliseconds
    QHash<QString, QString> m_workingCopies;
    QHash<QString, int> m_resetDepth;
    QHash<QString, QString> m_activeJobs;
    QHash<QString, std::shared_ptr<Timer>> m_retryTimers;
    bool m_mediaWiped = false;
    quint64 m_wipeEpoch = 0;
    QHash<QString, quint64> m_generations;
};

} // namespace corvane

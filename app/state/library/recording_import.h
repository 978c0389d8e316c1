#pragma once

#include "app/app_export.h"
#include "app/models/recording.h"
#include "app/state/library/video_import_audio.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace corvane {

namespace sync {
class SyncDatabase;
}

class Clock;
template<typename T>
class LiveQuery;
class PodcastAttachmentQueue;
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

// Writes an ended upload's last percent to its row once the row is on this
// device: it may arrive by sync only after the upload has ended.
class CORVANE_APP_EXPORT FinalUploadProgress {
public:
    explicit FinalUploadProgress(std::shared_ptr<sync::SyncDatabase> db);
    ~FinalUploadProgress();

    // Replaces (and stops) an older wait for the same podcast.
    void land(const QString &recordingId, int percent);
    void stopAll();

private:
    std::shared_ptr<sync::SyncDatabase> m_db;
    // By recording id.
    std::map<QString, std::unique_ptr<LiveQuery<std::optional<Recording>>>> m_watches;
};

// One file's road into a new podcast: a video's sound extracted into a
// temporary WAV (deleted again on every road out), empty audio refused, the
// upload with its progress, the staging copy and the podcast queue's import.
// It never touches the holder: it reports through its hooks and returns how
// the road ended.
class CORVANE_APP_EXPORT RecordingImport {
public:
    struct Tools {
        std::shared_ptr<sync::SyncDatabase> db;
        // The upload service client; none when there is none.
        std::function<std::shared_ptr<VeskApiService>()> api;
        // The current podcast queue, read at call time; only called while
        // the hooks say the holder is there.
        std::function<std::shared_ptr<PodcastAttachmentQueue>()> podcastQueue;
        VideoAudioTools videoAudio;
        std::function<std::function<void()>(QString message)> loadingToast;
        std::function<void(QString recordingId, QString videoPath)> saveVideoSource;
        Clock *clock = nullptr;
    };
    struct Hooks {
        // The holder is still there; nothing else is called when it is not.
        std::function<bool()> holderAlive;
        // The server named the new podcast; the upload runs.
        std::function<void(QString recordingId)> created;
        // The upload ended; `percent` was the last one written during it.
        std::function<void(QString recordingId, int percent)> uploaded;
    };
    // Why the file was turned away before any upload; the user reads
    // `title` and `detail`, `error` goes to the log.
    struct Refusal {
        QString title;
        QString detail;
        std::optional<QString> error;
    };
    struct Outcome {
        // Set once the server named the podcast.
        std::optional<QString> recordingId;
        bool uploaded = false;
        std::optional<Refusal> refusal;
        std::optional<QString> failure;
    };

    // What the user reads when an upload failed.
    static inline const QString kUploadFailed = QStringLiteral("Upload failed");
    static inline const QString kUploadFailedMessage =
        QStringLiteral("That recording could not be uploaded. Check your connection and try again.");

    explicit RecordingImport(Tools tools);

    // Never throws; runs to its end when this object goes meanwhile.
    QCoro::Task<Outcome> run(QString path, Hooks hooks) const;
    // Gives up the staged source of an upload that never finished (it would
    // block sign-out); a failure is a warning.
    QCoro::Task<void> discardStaged(QString recordingId) const;

private:
    Tools m_tools;
};

} // namespace corvane

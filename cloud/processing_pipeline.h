#pragma once

#include "cloud/cloud_settings.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QThreadPool>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace corvane {
class Clock;
class Timer;
class TimerFactory;
} // namespace corvane

namespace corvane::cloud {

class CloudStore;
class HttpService;

// What the double does with a recording once its upload is complete:
// converts it to working audio, recognises its words, writes the transcript
// and units files (docs/engine-files.md), fills the recording's row (a
// title from its first words while it still carries the placeholder title)
// and its first `vesks` row, and moves `recordings.status` through the processing
// codes, each write through the store the sync service serves. The heavy
// work runs on the pipeline's own worker threads; every store write happens
// on the thread that owns the pipeline (the store's thread).
//
// It also purges recordings that have been in the trash for 30 days.
class ProcessingPipeline : public QObject {
    Q_OBJECT
public:
    // Stores one processed file under (type, fileId, ext), copying `srcFile`.
    // Types written: "transcript" (ext "json") and "vesk_units" (ext "bin").
    using PutObject = std::function<bool(const QString &owner, const QString &type, const QString &fileId,
                                         const QString &ext, const QString &srcFile)>;

    // The processing codes of `recordings.status`.
    enum Status {
        Uploading = 200,
        Transcoding = 300,
        TranscodingComplete = 301,
        TranscodingFailed = 302,
        Transcribing = 400,
        TranscribingComplete = 401,
        TranscribingFailed = 402,
        Packaging = 500,
        Ready = 600,
        Error = 900,
    };

    // Whether a recording of `status` is still on its way to ready: uploaded
    // or being processed, neither ready nor failed.
    static bool wasUnderWay(int status)
    {
        return status == Uploading || status == Transcoding || status == TranscodingComplete ||
               status == Transcribing || status == TranscribingComplete || status == Packaging;
    }

    // The title of a recording from its upload until its processing names it.
    static constexpr const char *kPlaceholderTitle = "Processing...";

    static constexpr int kTrashDays = 30;
    static constexpr int kPurgeIntervalMs = 60 * 60 * 1000;

    ProcessingPipeline(CloudStore &store, const CloudSettings &settings, Clock &clock, TimerFactory &timers,
                       QObject *parent = nullptr);
    ~ProcessingPipeline() override;

    // Processes the uploaded file `objectPath` (extension `ext`, without the
    // dot) of `recordingId`, which belongs to `ownerId`. Returns at once.
    // A recording whose processing was cut short is processed again from
    // the start, but its status never goes back: the steps before the one
    // it had reached run without showing.
    void start(const QString &ownerId, const QString &recordingId, const QString &objectPath, const QString &ext);

    // Where processed files go; by default files under
    // <dataDir>/processed/<type>/<fileId>.<ext> (a temporary folder without
    // a data folder).
    void setPutObject(PutObject put) { m_put = std::move(put); }
    // Where processed files go when storing them takes a while (another
    // store, over the network): called after the PutObject of each file,
    // and `done(ok)` goes on with the processing.
    struct ProcessedFile {
        QString type;
        QString fileId;
        QString ext;
        QString path;
    };
    using PublishObjects = std::function<void(const QString &owner, const QList<ProcessedFile> &files,
                                              std::function<void(bool)> done)>;
    void setPublishObjects(PublishObjects publish) { m_publish = std::move(publish); }
    // The default store's folder.
    QString processedDir() const;

    bool isProcessing(const QString &recordingId) const { return m_jobs.count(recordingId) > 0; }

    // Removes recordings trashed (`deleted_at`) more than 30 days ago, with
    // their audio sources and contact links. Also runs once the event loop
    // runs after construction, then every hour.
    void purgeTrash();

    // The test-only control route `/_control/processing` (see cloud/README.md).
    static void installControl(HttpService &api, CloudSettings &settings);

signals:
    // Processing of the recording ended; `status` is Ready or a failure code.
    void finished(const QString &recordingId, int status);

private:
    struct Job;
    void transcode(const std::shared_ptr<Job> &job);
    void transcribe(const std::shared_ptr<Job> &job);
    void package(const std::shared_ptr<Job> &job);
    void writeResults(const std::shared_ptr<Job> &job);
    void purgeTrashOrThrow();
    // Runs `work` on the pipeline's threads and hands its result to `done`
    // on this thread, unless the job has ended meanwhile.
    template<typename Result, typename Work, typename Done>
    void runOnWorker(const std::shared_ptr<Job> &job, Work work, Done done);
    // After a worker step: fails the job (with `what` and the error) or moves it to `complete`.
    bool completeStep(const std::shared_ptr<Job> &job, QString error, const char *step, Status failed,
                      const QString &what, Status complete);
    void after(const std::shared_ptr<Job> &job, std::function<void()> step);
    bool setStatus(const std::shared_ptr<Job> &job, Status status, QJsonObject fields = {});
    void fail(const std::shared_ptr<Job> &job, Status status, const QString &error);
    void recordResults(const std::shared_ptr<Job> &job, const QString &transcriptFileId, const QString &unitsFileId);
    static QString withoutPaths(const Job &job, QString text);
    void end(const std::shared_ptr<Job> &job, Status status);
    // The failure a test switch asks for at `step`, whose failure status is `failed`.
    std::optional<QString> simulatedFailure(const char *step, Status failed) const;
    bool storeProcessedFile(const QString &type, const QString &fileId, const QString &ext, const QString &src);
    QString timestamp() const;

    CloudStore &m_store;
    const CloudSettings &m_settings;
    Clock &m_clock;
    TimerFactory &m_timers;
    PutObject m_put;
    PublishObjects m_publish;
    QThreadPool m_pool;
    mutable std::unique_ptr<QTemporaryDir> m_scratch; // processed files without a data folder
    std::map<QString, std::shared_ptr<Job>> m_jobs;
    std::unique_ptr<Timer> m_purgeTimer;
    std::unique_ptr<Timer> m_firstPurge;
};

} // namespace corvane::cloud

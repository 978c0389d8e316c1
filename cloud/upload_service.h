#pragma once

#include "cloud/cloud_settings.h"
#include "cloud/object_store.h"
#include "cloud/processing_pipeline.h"
#include "cloud/sigv4.h"

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QThreadPool>

class QNetworkAccessManager;
class QTemporaryDir;

#include <functional>
#include <map>
#include <optional>

namespace corvane {
class Clock;
}

namespace corvane::cloud {

class CloudStore;
class FaultInjector;
class ObjectStore;
class TransferExchange;
class TransferServer;

// Failures of the upload service and the object storage that tests switch
// on through the control route (see cloud/README.md).
struct TransferFaults {
    struct Countdown {
        int status = 0;
        int remaining = 0;
        bool take(int *status);
    };
    std::map<QString, Countdown> presign; // by operation, or "*"
    int batchPresignStatus = 0;           // non-zero: "multipartParts" answers it ("not supported")
    Countdown partPut;                    // the next part PUTs answer this status
    qint64 partSizeBytes = 0;             // non-zero: "multipartInit" answers this part size
    bool omitContentLength = false;       // object GETs end with the connection instead
    qint64 truncateAfter = -1;            // object GETs break off after this many body bytes
    qint64 stallAfter = -1;               // object GETs stop sending after this many body bytes until it is -1 again
    int rangeStatus = 0;                  // 416: ranged GETs refused; 200: the range is ignored
    bool weakEtag = false;                // ETags come as W/"..."
    void clear() { *this = TransferFaults(); }
};

// The upload service (POST /presign, /jobs/<id>...) and the built-in
// S3-style object storage, both on the upload port.
class UploadService : public QObject {
    Q_OBJECT
public:
    using TokenCheck = std::function<std::optional<QJsonObject>(const QByteArray &token)>;
    // ownerId, recordingId, path of the uploaded file, its extension.
    using RecordingUploaded = std::function<void(const QString &, const QString &, const QString &, const QString &)>;

    static constexpr qint64 kMaxJsonBody = 256 * 1024;
    static constexpr int kMaxBatchParts = 100;

    UploadService(CloudStore &store, ObjectStore &objects, const CloudSettings &settings, Clock &clock,
                  FaultInjector &faults, TokenCheck auth, QObject *parent = nullptr);
    ~UploadService() override;

    quint16 listenLoopback(quint16 port);
    quint16 port() const;

    // Called once for every recording whose upload job completes.
    RecordingUploaded onRecordingUploaded;

    TransferFaults &transferFaults() { return m_transferFaults; }
    // With another S3-compatible store: puts processed files there (SigV4
    // PUT), one after another; `done(ok)` at the end.
    void publishToStore(const QString &owner, const QList<ProcessingPipeline::ProcessedFile> &files,
                        std::function<void(bool)> done);
    bool usesOtherStore() const { return !m_settings.storageUrl.isEmpty(); }
    // Where the parts of completed multipart uploads are linked (a test can
    // hold it busy).
    QThreadPool &joinPool() { return m_joinPool; }
    // Where the commits of parts are synced before the parts are answered
    // (a test can hold it busy).
    CommitSync &commitSync() { return *m_commitSync; }
    // Test switches of one job: `status` overrides its upload status (e.g.
    // "ABORTED"), `stuck` keeps it from completing, `createdAt` back-dates it,
    // `upload` false reports it without an upload session.
    bool setJobOverride(const QString &recordingId, const QJsonObject &override);
    // Removes the copies of a recording's upload made for its processing.
    void dropWorkingCopies(const QString &recordingId);
    // Hands each recording whose upload completed but whose processing was
    // cut short (the service stopped during it) to `process` again, as its
    // completion did.
    void resumeProcessing(const RecordingUploaded &process);

private:
    void handle(TransferExchange &ex);
    void presign(TransferExchange &ex, const QString &owner, const QJsonObject &body);
    void job(TransferExchange &ex, const QString &owner, const QString &id, const QString &action,
             const QJsonObject &body);
    void formUpload(TransferExchange &ex);
    // Gives `process` a file of the completed upload `key` to work on; marks
    // the recording failed when the upload cannot be read.
    void handOver(const QString &owner, const QString &recordingId, const QString &key, const QString &ext,
                  const RecordingUploaded &process);
    void partUpload(TransferExchange &ex, const QString &key);
    void getObject(TransferExchange &ex, const QString &key);
    // ListParts of a multipart upload of the built-in store.
    void listParts(TransferExchange &ex, const QString &key);
    void putObject(TransferExchange &ex, const QString &key);
    // Receives the body into `writer` on a worker thread and flushes it to
    // disk there; then checks its digests and runs `then` on the event loop
    // (not at all when the client has gone).
    void receiveBody(TransferExchange &ex, std::shared_ptr<ObjectStore::Writer> writer, std::function<void()> then);
    void deleteObject(TransferExchange &ex, const QString &key);
    // A presigned URL, or a request with SigV4 header signatures. Answers
    // the refusal itself.
    bool checkPresigned(TransferExchange &ex);

    QJsonObject presignUpload(const QString &owner, const QJsonObject &body, int *status);
    QJsonObject presignDownload(const QString &owner, const QJsonObject &body, int *status);
    struct InitRequest {
        QString ext;
        QString contentType;
        QString title;
        qint64 partSize = 0;
        qint64 parts = 0;
    };
    bool checkInit(const QJsonObject &body, InitRequest *out, QJsonObject *error, int *status) const;
    static QJsonObject initAnswer(const QString &uploadId, const QString &recordingId, const QString &key,
                                  qint64 partSize);
    QJsonObject multipartInit(const QString &owner, const QJsonObject &body, int *status);
    QJsonObject multipartUrls(const QString &owner, const QJsonObject &body, bool batch, int *status);
    void multipartComplete(TransferExchange &ex, const QString &owner, const QJsonObject &body);
    // Completes a multipart upload of the built-in store, linking the parts
    // on a worker thread; `done` runs on the event loop (not at all when the
    // client has gone).
    void completeOffLoop(TransferExchange &ex, const QString &uploadId, const std::vector<UploadedPart> &listed,
                         std::function<void(ObjectStore::CompleteResult, const QByteArray &)> done);
    QJsonObject multipartAbort(const QString &owner, const QJsonObject &body, int *status);

    // Mints a recording id, creates its row (which reaches the owner through
    // sync) and its upload job. Returns the id.
    QString createRecording(const QString &owner, const QString &title, const QString &ext, const QString &uploadId,
                            int totalParts);
    // Removes a recording whose upload could not start, with its job.
    void dropRecording(const QString &owner, const QString &recordingId);
    QUrl objectUrl(const QString &key) const;
    bool remote() const { return !m_settings.storageUrl.isEmpty(); }
    // With an S3-compatible store elsewhere: its multipart calls, header-signed.
    void callStore(const QByteArray &method, const QString &key, const SigV4::Params &query, const QByteArray &payload,
                   std::function<void(int, const QByteArray &)> done);
    void callStore(const QByteArray &method, const QString &key, const SigV4::Params &query, const QByteArray &payload,
                   const QByteArray &contentType, std::function<void(int, const QByteArray &)> done);
    // Streams the object `key` of the other store into `path` (SigV4 GET).
    void fetchFromStore(const QString &key, const QString &path, std::function<void(bool)> done);
    void completeFromStore(TransferExchange &ex, const QString &recordingId);
    void remoteMultipart(TransferExchange &ex, const QString &owner, const QString &operation,
                         const QJsonObject &body);
    // The built-in store's CreateMultipartUpload, CompleteMultipartUpload and
    // AbortMultipartUpload, as another presign service calls them.
    void storeMultipartCall(TransferExchange &ex, const QString &key);
    QString storageOrigin() const;
    // Where processing's copy of an upload of `size` bytes goes.
    QString workingCopyPath(const QString &recordingId, const QString &ext, qint64 size);

    CloudStore &m_store;
    ObjectStore &m_objects;
    const CloudSettings &m_settings;
    Clock &m_clock;
    FaultInjector &m_faults;
    TokenCheck m_auth;
    SigV4 m_signer;
    TransferFaults m_transferFaults;
    QSet<QString> m_jobsWithoutSession; // recording ids
    std::unique_ptr<TransferServer> m_server;
    QNetworkAccessManager *m_nam = nullptr;
    QThreadPool m_joinPool;
    QThreadPool m_flushPool; // one thread per body being written
    std::unique_ptr<QTemporaryDir> m_memoryScratch;
    // Last: it goes first, finishing the syncs still asked for while this
    // object is whole.
    std::unique_ptr<CommitSync> m_commitSync;
};

} // namespace corvane::cloud

#pragma once

#include "app/app_export.h"
#include "app/attachments/transfer_http.h"
#include "app/attachments/upload_backoff.h"

#include "corvane/clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::auth {
class VeskAuthClient;
}

namespace corvane {

enum class PresignType { recording, vesk_audio, vesk_units, veskproj, transcript, assets };
CORVANE_APP_EXPORT QString presignTypeName(PresignType type);

struct CORVANE_APP_EXPORT PresignUploadResponse {
    QString url;
    QList<std::pair<QString, QString>> fields; // in the answer's order
    QString key;
    QString fileId;
    std::optional<QString> recordingId;
    qint64 maxBytes = 0;
    // From a decoded object: the fields come in the object's (sorted) order.
    static PresignUploadResponse fromJson(const QJsonObject &json);
    // From the answer's text: the fields come in the order the server sent them.
    static PresignUploadResponse fromJsonText(const QByteArray &body);
};

// The keys of the object reached from the top-level object of `json` through
// the keys of `path`, in the order they appear in the text; empty when the
// text is not valid JSON or the path leads to no object.
CORVANE_APP_EXPORT QStringList jsonKeyOrder(const QByteArray &json, const QStringList &path);

struct PresignDownloadResponse {
    QString download;
    static PresignDownloadResponse fromJson(const QJsonObject &json);
};

enum class UploadSessionStatus { inProgress, awaitingComplete, completed, aborted, unknown };

struct CORVANE_APP_EXPORT UploadSessionInfo {
    std::optional<QString> uploadId;
    std::optional<QString> s3Key;
    UploadSessionStatus status = UploadSessionStatus::unknown;
    qint64 totalParts = 0;
    qint64 partsCompleted = 0;
    double progress = 0.0;
    static UploadSessionInfo fromJson(const QJsonObject &json);
    friend bool operator==(const UploadSessionInfo &, const UploadSessionInfo &) = default;
};
CORVANE_APP_EXPORT size_t qHash(const UploadSessionInfo &info, size_t basis = 0);

struct CORVANE_APP_EXPORT JobStatusResponse {
    std::optional<UploadSessionInfo> upload;
    std::optional<QDateTime> createdAt;
    static JobStatusResponse fromJson(const QJsonObject &json);
    // Zone-less text is a UTC wall-clock time; none for empty or unparsable text.
    static std::optional<QDateTime> parseNaiveUtcTimestamp(const std::optional<QString> &text);
};

// The content type of a file extension ("application/octet-stream" when unknown).
CORVANE_APP_EXPORT QString contentTypeForExtension(const QString &extension);

// The client of the upload service (/presign and /jobs) and of the object
// storage behind its presigned URLs.
class CORVANE_APP_EXPORT VeskApiService {
public:
    static constexpr qint64 kMultipartThreshold = 16LL * 1024 * 1024;
    static constexpr qint64 kMinPartSize = 8LL * 1024 * 1024;
    static constexpr qint64 kMaxPartSize = 64LL * 1024 * 1024;
    static constexpr int kMaxWorkers = 6;
    static constexpr int kMaxAttempts = 5;
    static constexpr int kBatchSize = 100;

    struct Options {
        // The upload service's base URL, read for every request.
        std::function<QString()> baseUrl;
        Clock *clock = nullptr;
        TimerFactory *timers = nullptr;
        // Backoff delay in ms from 0 to the cap, both included; random by default.
        std::function<qint64(qint64 capMs)> jitter;
    };

    explicit VeskApiService(std::shared_ptr<auth::VeskAuthClient> auth);
    VeskApiService(std::shared_ptr<auth::VeskAuthClient> auth, Options options);
    ~VeskApiService();

    QCoro::Task<PresignUploadResponse> getPresignUpload(QString contentType, QString extension, PresignType type,
                                                        std::optional<QString> fileId = std::nullopt,
                                                        std::optional<QString> recordingId = std::nullopt,
                                                        std::optional<QString> title = std::nullopt);
    QCoro::Task<PresignDownloadResponse> getPresignDownload(QString extension, QString fileId,
                                                            std::optional<QString> recordingId, PresignType type);
    QCoro::Task<QString> uploadFile(QString extension, QString file, QString fileId,
                                    std::optional<QString> recordingId, PresignType type);
    QCoro::Task<QString> uploadAsset(QString extension, QString file, QString fileId);
    using Progress = std::function<void(qint64 sent, qint64 total)>;
    QCoro::Task<QString> uploadRecording(QString extension, QString file, Progress progress,
                                         std::function<void(QString recordingId)> onRecordingId);
    QCoro::Task<QString> completeUpload(QString recordingId, QString key);
    QCoro::Task<void> abortUpload(QString jobId, QString key, QString uploadId);
    QCoro::Task<JobStatusResponse> getJobStatus(QString jobId);

    bool batchPresignSupported() const { return m_batchPresign; }
    // Requested part size for a file of this size.
    static qint64 requestedPartSize(qint64 fileSize);

private:
    struct MultipartSession {
        QString uploadId;
        QString recordingId;
        QString key;
        qint64 partSizeBytes = 0;
    };
    struct UploadedPart {
        int partNumber = 0;
        QString eTag;
    };
    struct Pool;

    QCoro::Task<QList<std::pair<QByteArray, QByteArray>>> authHeaders();
    // A request to the upload service; every HTTP status is answered.
    QCoro::Task<HttpAnswer> call(QByteArray method, QString path, QByteArray body, CancelToken *token = nullptr);
    QCoro::Task<void> uploadToS3(const PresignUploadResponse &presign, QString file, Progress progress);
    QCoro::Task<QString> uploadRecordingMultipart(QString extension, QString contentType, QString file, qint64 size,
                                                  Progress progress, std::function<void(QString)> onRecordingId);
    QCoro::Task<MultipartSession> multipartInit(QString contentType, QString extension, qint64 partSize,
                                                qint64 totalBytes);
    QCoro::Task<QMap<int, QString>> prefetchPartUrls(const MultipartSession &session, int parts);
    QCoro::Task<QString> presignSinglePart(const MultipartSession &session, int partNumber, CancelToken *token);
    QCoro::Task<UploadedPart> uploadPart(const MultipartSession &session, QString file, int partNumber,
                                         qint64 offset, qint64 length, std::optional<QString> url,
                                         CancelToken *token, std::function<void(qint64)> sent);
    QCoro::Task<void> uploadPartsWithPool(const MultipartSession &session, QString file, qint64 size,
                                          std::vector<std::optional<UploadedPart>> &partSlots,
                                          std::function<void(int, qint64)> partProgress);
    QCoro::Task<void> runWorker(std::shared_ptr<Pool> pool);
    QCoro::Task<void> multipartComplete(const MultipartSession &session, std::vector<UploadedPart> parts);
    QCoro::Task<void> multipartAbort(const MultipartSession &session);
    QNetworkAccessManager *network();
    FileRangeSender &partSender();

    std::shared_ptr<auth::VeskAuthClient> m_auth;
    Options m_options;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<FileRangeSender> m_partSender;
    bool m_batchPresign = true;
};

// Sums the bytes sent of each part; each counter only grows.
class CORVANE_APP_EXPORT UploadProgressAggregator {
public:
    UploadProgressAggregator(qint64 fileSize, int parts);
    // False when the update was dropped (unknown part, or not larger).
    bool update(int part, qint64 bytes);
    qint64 total() const;

private:
    qint64 m_fileSize;
    std::vector<qint64> m_counters;
};

} // namespace corvane

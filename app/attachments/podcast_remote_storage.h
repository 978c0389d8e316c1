#pragma once

#include "app/app_export.h"
#include "app/attachments/download_tracker.h"
#include "app/attachments/vesk_api_service.h"
#include "app/models/podcast_asset.h"
#include "app/services/storage/atomic_local_storage.h"

#include "corvane/clock.h"

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace corvane {

// The upload of a file with a stored upload error.
class PodcastUploadSuspended : public std::runtime_error {
public:
    PodcastUploadSuspended() : std::runtime_error("PodcastUploadSuspended") {}
};

// A download that is no longer wanted.
class PodcastDownloadCancelled : public std::runtime_error {
public:
    PodcastDownloadCancelled() : std::runtime_error("PodcastDownloadCancelled") {}
};

// One file the queues move: its id, recording (none for avatars), kind name
// ("audio", "units", "project", "transcript", "avatar", "workingCopy"),
// extension and storage-relative name.
struct CORVANE_APP_EXPORT TransferAsset {
    QString id;
    std::optional<QString> recordingId;
    QString kind;
    QString extension;
    QString filename;
    bool isAvatar() const { return kind == QLatin1String("avatar"); }
    // Throws UnsafeFileName for an asset whose id or extension cannot name a file.
    static TransferAsset from(const PodcastAsset &asset);
    // The queue's attachment row (see PodcastAsset::fromAttachment).
    static TransferAsset fromAttachment(const sync::Row &row) { return from(PodcastAsset::fromAttachment(row)); }
};

// What the remote storage reads and writes of the files repository.
class CORVANE_APP_EXPORT RemoteFileRecords {
public:
    virtual ~RemoteFileRecords() = default;
    virtual QCoro::Task<std::optional<QString>> uploadError(QString fileId) = 0;
    virtual QCoro::Task<void> setUploadError(QString fileId) = 0;
    virtual QCoro::Task<void> markUploaded(QString fileId) = 0;
    virtual QCoro::Task<bool> isEnabled(QString recordingId) = 0;
    virtual QCoro::Task<void> recordFile(TransferAsset asset, qint64 bytes, bool remoteSafe) = 0;
    virtual QCoro::Task<void> clearDownloadErrors(QString recordingId) = 0;
};

class PodcastFilesRepository;

// The files repository of one owner behind RemoteFileRecords.
class CORVANE_APP_EXPORT FilesRepositoryRecords final : public RemoteFileRecords {
public:
    explicit FilesRepositoryRecords(PodcastFilesRepository &repository) : m_repository(repository) {}
    QCoro::Task<std::optional<QString>> uploadError(QString fileId) override;
    QCoro::Task<void> setUploadError(QString fileId) override;
    QCoro::Task<void> markUploaded(QString fileId) override;
    QCoro::Task<bool> isEnabled(QString recordingId) override;
    QCoro::Task<void> recordFile(TransferAsset asset, qint64 bytes, bool remoteSafe) override;
    QCoro::Task<void> clearDownloadErrors(QString recordingId) override;

private:
    PodcastFilesRepository &m_repository;
};

// The remote side of the attachment queues: uploads, downloads streamed to
// the atomic writer behind a gate, cancellation, and proofs that a remote
// copy equals the local file.
class CORVANE_APP_EXPORT PodcastRemoteStorage {
public:
    using ByteStream = AtomicLocalStorage::ByteStream;
    static constexpr const char *tooLargeError = "too_large";

    PodcastRemoteStorage(VeskApiService &api, RemoteFileRecords &records, AtomicLocalStorage &storage,
                         DownloadTracker &tracker, TimerFactory &timers = TimerFactory::system());
    ~PodcastRemoteStorage();

    QCoro::Task<void> uploadFile(TransferAsset asset);
    // Presigns and opens the download; the stream carries the body.
    QCoro::Task<ByteStream> downloadFile(TransferAsset asset);
    QCoro::Task<void> deleteFile(TransferAsset asset);
    // Throws StateError "Working copies are local" for a working copy.
    static PresignType presignType(const QString &kind);

    QCoro::Task<void> checkWanted(TransferAsset asset);
    void cancelRecordings(const QSet<QString> &recordingIds);
    void allow(const QString &recordingId);
    void cancelAll();
    // The queue clears the flag when it starts again and after a disk-full
    // clean-up, so that downloads can resume.
    void clearCancelAll() { m_cancelAll = false; }
    bool isCancelAll() const { return m_cancelAll; }

    QCoro::Task<void> beforeCommit(QString name);
    QCoro::Task<void> didSave(QString name, qint64 bytes);
    void transferFailed(const TransferAsset &asset);

    QCoro::Task<bool> verifyRemoteCopy(TransferAsset asset);
    static bool isMissingRemote(std::exception_ptr error);

    int openDownloads() const { return int(m_open.size()); }

private:
    struct Download;
    ByteStream read(std::shared_ptr<Download> download);
    void forceClose(const QString &name);
    QCoro::Task<bool> proveRemote(TransferAsset asset);

    VeskApiService &m_api;
    RemoteFileRecords &m_records;
    AtomicLocalStorage &m_storage;
    DownloadTracker &m_tracker;
    TimerFactory &m_timers;
    QHash<QString, std::shared_ptr<Download>> m_open;
    QHash<QString, TransferAsset> m_inFlight;
    QHash<QString, std::shared_ptr<DownloadHandle>> m_handles;
    QSet<QString> m_cancelled;
    bool m_cancelAll = false;
};

} // namespace corvane

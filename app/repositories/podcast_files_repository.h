#pragma once

#include "app/app_export.h"
#include "app/models/podcast_asset.h"
#include "app/models/recording.h"
#include "app/repositories/live_query.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

namespace corvane::sync {
class SqlContext;
class SyncDatabase;
} // namespace corvane::sync

namespace corvane {

// Every statement on the local file tables of one owner: sync intents,
// the inventory of files on this device, extra assets, the legacy migration
// marker, the attachment-queue rows (new and legacy), and the few reads of
// recordings, vesks, contacts and the sync client's change queue that the
// media queues need. Holds nothing but the database and the owner id, so any
// number may be used side by side. Its live queries must not outlive it.
class CORVANE_APP_EXPORT PodcastFilesRepository {
public:
    static constexpr const char *missingRemoteError = "missing_remote";
    static constexpr const char *tooLargeError = "too_large";
    static constexpr qint64 missingRemoteTerminalMs = 300000;
    static constexpr qint64 missingRemoteRetryMs = 30000;

    PodcastFilesRepository(sync::SyncDatabase &db, QString ownerId);
    // Virtual so that a test can stand in for the two answers the sync
    // session asks of it.
    virtual ~PodcastFilesRepository();

    sync::SyncDatabase &database() const { return m_db; }
    virtual QString ownerId() const { return m_ownerId; }

    // --- Sync intents ---------------------------------------------------
    // A local copy is wanted and no removal is under way.
    QCoro::Task<bool> isEnabled(QString recordingId) const;
    // Replaces the intent (clearing delete and download holds).
    QCoro::Task<void> setEnabled(QString recordingId, bool enabled, bool cleanupPending = false);
    QCoro::Task<void> markDeleting(QString recordingId);
    QCoro::Task<bool> isDeleting(QString recordingId) const;
    QCoro::Task<QStringList> pendingCleanup() const;
    QCoro::Task<QStringList> pendingDeletions() const;
    // Wants a local copy of every podcast outside the trash created at or
    // after the cutoff that has no intent yet.
    QCoro::Task<void> adoptNewArrivals(QDateTime cutoff);
    // Signals whenever the owner's recordings (ids or creation times) change.
    std::unique_ptr<LiveSignal> watchArrivals() const;
    QCoro::Task<std::optional<QString>> downloadError(QString recordingId) const;
    QCoro::Task<bool> hasDownloadFailure(QString recordingId) const;
    QCoro::Task<void> clearDownloadErrors(QString recordingId);
    // Notes that a remote object of the recording is missing; true once the
    // streak has lasted five minutes (the download then stops for good).
    QCoro::Task<bool> noteMissingRemote(QString recordingId, QDateTime now);
    QCoro::Task<std::optional<QDateTime>> nextDownloadRetry() const;
    QCoro::Task<void> releaseDueDownloadRetries(QDateTime now);
    QCoro::Task<QSet<QString>> heldDownloads(QDateTime now) const;

    // --- Inventory and extra assets ---------------------------------------
    // Records a file this device holds; never lowers remote_safe, clears its
    // upload error.
    QCoro::Task<void> recordFile(PodcastAsset asset, qint64 bytes, bool remoteSafe = false);
    void recordFile(sync::SqlContext &tx, const PodcastAsset &asset, qint64 bytes, bool remoteSafe = false) const;
    QCoro::Task<void> forgetFile(QString fileId);
    QCoro::Task<sync::Rows> getInventory(std::optional<QString> recordingId = std::nullopt) const;
    // From an inventory or extra-asset row; throws for an unknown kind or an
    // unsafe id or extension.
    PodcastAsset assetFromInventory(const sync::Row &row) const;
    QCoro::Task<void> markUploaded(QString fileId);
    QCoro::Task<void> setUploadError(QString fileId);
    QCoro::Task<std::optional<QString>> uploadError(QString fileId) const;
    QCoro::Task<bool> hasUploadFailure(QString recordingId) const;
    QCoro::Task<void> clearUploadErrors(QString recordingId);
    QCoro::Task<QList<PodcastAsset>> getExtraAssets() const;
    QCoro::Task<bool> migrationComplete() const;
    QCoro::Task<void> completeMigration();

    // --- Required assets and summaries -----------------------------------
    // The files the owner's recordings require (with allReferences: every
    // file they reference), extra assets included.
    QCoro::Task<QList<PodcastAsset>> getAssets(std::optional<QString> recordingId = std::nullopt,
                                               bool allReferences = false) const;
    // The live set of files the podcast queue must hold.
    std::unique_ptr<LiveQuery<QList<PodcastAsset>>> watchRequired() const;
    QCoro::Task<QHash<QString, PodcastLocalCopy>> getCopies() const;
    QCoro::Task<QList<Recording>> getRecordings() const;
    std::unique_ptr<LiveSignal> watchCopies() const;
    std::unique_ptr<LiveQuery<QList<PodcastAsset>>> watchAvatars() const;
    QCoro::Task<QSet<QString>> pendingRecordingChanges() const;
    QCoro::Task<bool> hasPendingChanges() const;

    // --- Attachment rows and legacy queues -----------------------------
    // The owner's attachment row of the file, or none.
    QCoro::Task<std::optional<sync::Row>> getAttachment(QString fileId) const;
    QCoro::Task<sync::Rows> recordingAttachments(QString recordingId) const;
    // The owner's queued uploads.
    QCoro::Task<sync::Rows> pendingUploads(bool avatar = false) const;
    QCoro::Task<void> adoptAttachment(PodcastAsset asset, bool hasSynced, bool hasLocalPath, int state,
                                      bool avatar = false, std::optional<qint64> bytes = std::nullopt);
    // Drops the owner's queued file and its inventory row.
    QCoro::Task<void> discardUpload(QString fileId);
    QCoro::Task<void> discardAttachments(QString recordingId, QStringList fileIds);
    QCoro::Task<void> finishDeleting(QString recordingId);
    QCoro::Task<sync::Rows> legacyAvatars() const;
    QCoro::Task<void> forgetLegacyAttachment(QString fileId, bool avatar = false);
    QCoro::Task<bool> hasUnmigratedUploads() const;
    QCoro::Task<bool> hasPendingAvatarUploads() const;
    // Anything of any owner that a wipe would lose: queued changes, unproven
    // files, queued uploads (new or legacy).
    virtual QCoro::Task<bool> hasUnsafeAccountData();

    // The required-asset rules over rows of the asset query, in order.
    // Assets whose id or extension cannot name a file safely are left out.
    QList<PodcastAsset> assetsFromRows(const sync::Rows &rows, bool allReferences, bool wantedOnly) const;

private:
    // The rows' assets; rows naming an unsafe file are left out with a warning.
    QList<PodcastAsset> plainAssets(const sync::Rows &rows) const;
    QCoro::Task<sync::Rows> assetRows() const;
    QCoro::Task<QList<PodcastAsset>> requiredFrom(sync::Rows rows) const;

    sync::SyncDatabase &m_db;
    QString m_ownerId;
};

} // namespace corvane

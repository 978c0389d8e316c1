#pragma once

#include "app/app_export.h"

#include "app/repositories/live_query.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace corvane {

class PodcastFilesRepository;

// Contact pictures: a picked picture becomes a square 512 by 512 JPEG of at
// most 512000 bytes, stored as "attachments/<avatarId>.jpg".
class CORVANE_APP_EXPORT AvatarService {
public:
    static constexpr int kSide = 512;
    static constexpr int kQuality = 85;
    static constexpr qint64 kMaxBytes = 512000;

    // Crops, scales and encodes the picture on a worker thread into a fresh
    // private temporary file, whose path is returned; the caller copies it
    // and may delete it. Throws "Failed to decode image" or "Processed image
    // exceeds maximum size of 500KB".
    static QCoro::Task<QString> processAvatar(QString picturePath);
    // The picture work itself; writes `targetPath` only on success.
    static QString processAvatarSync(const QString &sourcePath, const QString &targetPath);

    // The downloaded picture of the avatar, or none (also for an empty id
    // and on any error).
    static std::optional<QString> getLocalAvatarPath(const std::optional<QString> &avatarId);
    // getLocalAvatarPath, again whenever the avatar's queue row changes, with
    // repeated values dropped: the path appears once the download wrote it.
    static std::unique_ptr<LiveQuery<std::optional<QString>>> watchLocalAvatarPath(
        sync::SyncDatabase &db, const std::optional<QString> &avatarId);
};

// Moves the pending uploads and deletes of the older avatar queue
// (`contact_avatar_attachments_queue`, all owners) into `avatar_attachments`
// and empties it; rows in other states are dropped, their pictures come back
// through the avatar watch.
CORVANE_APP_EXPORT QCoro::Task<void> migrateLegacyAvatarQueue(PodcastFilesRepository &files);

} // namespace corvane

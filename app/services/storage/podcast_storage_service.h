#pragma once

#include "app/app_export.h"
#include "app/models/podcast_asset.h"
#include "app/models/recording.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace corvane {

class PodcastFilesRepository;

// What the storage page shows: the local copies with the bytes found on
// disk, the owner's recordings, the application's use and the volume's figures.
struct CORVANE_APP_EXPORT PodcastStorageSnapshot {
    QHash<QString, PodcastLocalCopy> copies;
    QList<Recording> recordings; // newest first, deleted ones included
    std::optional<qint64> volumeTotalBytes;
    std::optional<qint64> volumeFreeBytes;
    qint64 appBytes = 0;

    // Recordings, in order, whose copy is enabled, holds bytes or awaits a clean-up.
    QList<Recording> localRecordings() const;
    qint64 localBytes() const;
    bool operator==(const PodcastStorageSnapshot &) const = default;
};

// Free and total bytes of the volume holding a path.
using VolumeUsageReader = std::function<QCoro::Task<std::pair<qint64, qint64>>(QString path)>;

// Binds the engine and asks it for the volume's figures, so they are known
// before any editor was opened.
CORVANE_APP_EXPORT VolumeUsageReader engineVolumeUsage();

// Measures the account's local copies: the files repository's bookkeeping,
// the four storage folders on disk and the volume they sit on.
class CORVANE_APP_EXPORT PodcastStorageService {
public:
    static const QStringList &storageFolders();

    PodcastStorageService(std::shared_ptr<PodcastFilesRepository> files, QString storageRoot,
                          VolumeUsageReader volumeUsage = engineVolumeUsage());

    // Throws when the bookkeeping cannot be read or a folder cannot be listed.
    QCoro::Task<PodcastStorageSnapshot> read();

    const QString &storageRoot() const { return m_root; }
    PodcastFilesRepository &files() const { return *m_files; }

private:
    std::shared_ptr<PodcastFilesRepository> m_files;
    QString m_root;
    VolumeUsageReader m_volumeUsage;
};

} // namespace corvane

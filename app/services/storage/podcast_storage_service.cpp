/*
 * Builds a snapshot of what local media occupies on disk and which recording it belongs to.
 * Reading first loads copies, recordings, assets and inventory rows from the repository, then
 * walks the storage folders and adds each file's size to the application total and, where an owner
 * is found, to that recording. Working copies are matched by file name prefix, files in the other
 * folders by their path relative to the root. The volume figures come last and are optional.
 */
#include "app/services/storage/podcast_storage_service.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/repositories/podcast_files_repository.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/storage/local_audio_normalizer.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

namespace corvane {

QList<Recording> PodcastStorageSnapshot::localRecordings() const
{
    QList<Recording> out;
    for (const Recording &recording : recordings) {
        // A recording without a copy entry is left out, and a disabled copy stays listed while it
        // has bytes or a pending clean-up.
        const auto copy = copies.constFind(recording.id);
        if (copy != copies.constEnd() && (copy->enabled || copy->bytes > 0 || copy->cleanupPending))
            out.append(recording);
    }
    return out;
}

qint64 PodcastStorageSnapshot::localBytes() const
{
    qint64 total = 0;
    // Bytes of a copy whose recording is not in the list are not counted here, though its files
    // are part of appBytes.
    for (const Recording &recording : localRecordings())
        total += copies.value(recording.id).bytes;
    return total;
}

VolumeUsageReader engineVolumeUsage()
{
    return [](QString path) -> QCoro::Task<std::pair<qint64, qint64>> {
        {
            // The engine must be initialised before it is asked for figures, so this is awaited
            // first.
            auto pending = VeskEditorRuntime::ensureInitialized();
            co_await std::move(pending);
        }
        auto pending = engine::storageVolumeUsage(path.toStdString());
        const engine::StorageVolumeUsage usage = co_await std::move(pending);
        co_return std::pair<qint64, qint64>(qint64(usage.freeBytes), qint64(usage.totalBytes));
    };
}

const QStringList &PodcastStorageService::storageFolders()
{
    // The working copies folder has to stay first: read() takes the first entry as the one whose
    // files are matched by name prefix.
    static const QStringList folders{QStringLiteral("audio_working_copies"), QStringLiteral("transcripts"),
                                     QStringLiteral("assets"), QStringLiteral("attachments")};
    return folders;
}

PodcastStorageService::PodcastStorageService(std::shared_ptr<PodcastFilesRepository> files, QString storageRoot,
                                             VolumeUsageReader volumeUsage)
    : m_files(std::move(files)), m_root(std::move(storageRoot)), m_volumeUsage(std::move(volumeUsage))
{
}

QCoro::Task<PodcastStorageSnapshot> PodcastStorageService::read()
{
    // Local copies of the members keep the coroutine independent of this object across its
    // suspensions.
    auto files = m_files;
    const QString root = m_root;
    auto volumeUsage = m_volumeUsage;

    PodcastStorageSnapshot snapshot;
    {
        auto pending = files->getCopies();
        snapshot.copies = co_await std::move(pending);
    }
    {
        auto pending = files->getRecordings();
        snapshot.recordings = co_await std::move(pending);
    }

    // Which recording each storage-relative file belongs to; inventory rows win.
    QHash<QString, QString> owners;
    // Inserting replaces an earlier owner of the same file name, which is why the inventory rows
    // are processed after the assets.
    auto own = [&owners](const PodcastAsset &asset) {
        if (asset.recordingId && asset.hasSafeName())
            owners.insert(asset.filename(), *asset.recordingId);
    };
    {
        auto pending = files->getAssets(std::nullopt, true);
        const QList<PodcastAsset> assets = co_await std::move(pending);
        for (const PodcastAsset &asset : assets)
            own(asset);
    }
    {
        auto pending = files->getInventory();
        const sync::Rows rows = co_await std::move(pending);
        for (const sync::Row &row : rows) {
            try {
                own(files->assetFromInventory(row));
            } catch (const std::exception &) {
                // a row naming no safe file owns nothing
            }
        }
    }

    // Working copies are named after the sanitised recording id; the longest
    // matching prefix wins, so "a_" never takes the copies of "a_b".
    QList<std::pair<QString, QString>> prefixes;
    for (auto it = snapshot.copies.cbegin(); it != snapshot.copies.cend(); ++it)
        prefixes.append({sanitiseIdForFilename(it.key()) + QLatin1Char('_'), it.key()});
    // For ids "a" and "a_b" the prefixes are "a_" and "a_b_". A file "a_b_70000_5.wav" starts with
    // both, and testing the longer one first gives it to "a_b".
    std::sort(prefixes.begin(), prefixes.end(),
              [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });

    QHash<QString, qint64> bytesByRecording;
    const QDir rootDir(root);
    for (const QString &folder : storageFolders()) {
        const QString path = root + QLatin1Char('/') + folder;
        // A folder that does not exist yet simply adds nothing.
        if (!QFileInfo(path).isDir())
            continue;
        const bool workingCopies = folder == storageFolders().first();
        QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString filePath = it.next();
            const QFileInfo info(filePath);
            if (!info.isFile() || info.isSymLink())
                continue; // vanished meanwhile, or not a regular file
            const qint64 length = info.size();
            // Counted before the owner is looked up, so files belonging to no known recording
            // still add to the application's use.
            snapshot.appBytes += length;
            QString owner;
            if (workingCopies) {
                const QString name = info.fileName();
                for (const auto &[prefix, recordingId] : prefixes) {
                    if (name.startsWith(prefix)) {
                        owner = recordingId;
                        break;
                    }
                }
            } else {
                owner = owners.value(rootDir.relativeFilePath(filePath));
            }
            if (!owner.isEmpty())
                bytesByRecording[owner] += length;
        }
    }
    // The size found on disk replaces whatever the repository delivered; a copy without files gets
    // 0.
    for (auto it = snapshot.copies.begin(); it != snapshot.copies.end(); ++it)
        it->bytes = bytesByRecording.value(it.key());

    // A failing reader leaves both volume fields empty, and the snapshot with its measured bytes
    // is still returned.
    try {
        auto pending = volumeUsage(root);
        const std::pair<qint64, qint64> usage = co_await std::move(pending);
        snapshot.volumeFreeBytes = usage.first;
        snapshot.volumeTotalBytes = usage.second;
    } catch (const std::exception &) {
        // the page shows no volume figures
    }
    co_return snapshot;
}

} // namespace corvane

/*
 * Moves what the legacy attachment queues knew about one owner's podcast files into the current
 * attachment tables. The run gathers the assets the repository knows, adds those named by
 * healed-audio manifests on disk, and then takes each asset in turn. For each one it compares the
 * file on disk with the legacy queue row, and the two together decide which state the repository
 * is given. The completion mark comes last, after the whole loop, and a run that finds it set
 * returns at once.
 */
#include "app/services/storage/attachment_migration.h"

#include "app/models/attachment_state.h"
#include "app/models/podcast_asset.h"
#include "app/repositories/podcast_files_repository.h"
#include "app/services/app_logger.h"
#include "app/services/storage/recording_local_files.h"
#include "platform/sync/sync_database.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace corvane {

namespace {

// State numbers as the legacy tables store them. They are compared with the raw row value and are
// separate from attachmentStateCode, which supplies the numbers written for the new queue.
constexpr int kLegacyUpload = 0;
constexpr int kLegacyDownload = 1;
constexpr int kLegacyDelete = 2;

// Statements kept out of the coroutine's expressions.
const QString kInsertExtra = QStringLiteral(
    "INSERT OR IGNORE INTO podcast_extra_assets(id, owner_id, recording_id, kind, extension) VALUES (?, ?, ?, ?, ?)");
// Takes the asset id twice, once for each table, and yields at most one row even when both tables
// hold the id. UNION ALL needs both tables to have the same number of columns.
const QString kLegacyRow = QStringLiteral("SELECT * FROM vesk_attachments_queue WHERE id = ? UNION ALL "
                                          "SELECT * FROM project_attachments_queue WHERE id = ? LIMIT 1");
const QString kMarkUnproven =
    QStringLiteral("UPDATE local_podcast_files SET remote_safe = -1 WHERE id = ? AND owner_id = ?");
const QString kAudio = QStringLiteral("audio");
const QString kWav = QStringLiteral("wav");

// The ids of a healed-audio manifest; a manifest that is not a JSON array of
// strings is skipped with a warning rather than blocking the queue for good.
QStringList readManifest(const QString &path)
{
    QFile file(path);
    QString failure;
    QStringList ids;
    if (!file.open(QIODevice::ReadOnly)) {
        failure = file.errorString();
    } else {
        QJsonParseError parse{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
        // Checked before isArray(), because a failed parse yields a null document that would
        // otherwise be reported as merely not an array.
        if (parse.error != QJsonParseError::NoError)
            failure = parse.errorString();
        else if (!doc.isArray())
            failure = QStringLiteral("not a JSON array");
        else
            for (const QJsonValue &v : doc.array()) {
                if (!v.isString()) {
                    failure = QStringLiteral("not a JSON array of strings");
                    break;
                }
                ids << v.toString();
            }
    }
    // One bad element discards the whole manifest: an array holding "a" and then 3 yields no ids,
    // not "a" alone.
    if (!failure.isEmpty()) {
        AppLogger::warning(QStringLiteral("Skipping unreadable healed-audio manifest %1: %2").arg(path, failure));
        return {};
    }
    return ids;
}

} // namespace

// Keeps a reference to the repository, which must outlive this object and a run() that is still
// suspended.
AttachmentMigration::AttachmentMigration(PodcastFilesRepository &files, QString storageRoot)
    : m_files(files), m_root(std::move(storageRoot))
{
}

QCoro::Task<void> AttachmentMigration::run()
{
    if (co_await m_files.migrationComplete())
        co_return;
    sync::SyncDatabase &db = m_files.database();
    const QString owner = m_files.ownerId();
    QList<PodcastAsset> assets = co_await m_files.getAssets(std::nullopt, true);

    QStringList recordings;
    for (const PodcastAsset &a : assets)
        if (a.recordingId && !recordings.contains(*a.recordingId))
            recordings << *a.recordingId;
    for (const QString &recordingId : recordings) {
        const QString manifest = m_root + QString::fromLatin1("/attachments/") + healedAudioManifestName(recordingId);
        // A recording without a manifest is an ordinary case, so it is passed over without the
        // warning readManifest would log.
        if (!QFileInfo::exists(manifest))
            continue;
        const QStringList healedIds = readManifest(manifest);
        for (const QString &id : healedIds) {
            PodcastAsset healed;
            healed.id = id;
            healed.ownerId = owner;
            healed.recordingId = recordingId;
            healed.kind = PodcastAssetKind::audio;
            healed.extension = kWav;
            // The id was read from a file and becomes part of a path further down, so it has to
            // pass before the row is inserted or the disk is asked about it.
            if (!healed.hasSafeName()) {
                AppLogger::warning(QString::fromLatin1("Skipping unsafe healed-audio id in %1").arg(manifest));
                continue;
            }
            const QVariantList params{id, owner, recordingId, kAudio, kWav};
            // OR IGNORE lets a repeated run pass over a row inserted earlier. The asset is also
            // appended by hand, since the list was read before this insert.
            co_await db.execute(kInsertExtra, params);
            assets << healed;
        }
    }

    const int queuedUpload = attachmentStateCode(AttachmentState::queuedUpload);
    const int queuedDelete = attachmentStateCode(AttachmentState::queuedDelete);
    const int synced = attachmentStateCode(AttachmentState::synced);
    QSet<QString> enabled;
    for (const PodcastAsset &asset : assets) {
        const QString path = m_root + QLatin1Char('/') + asset.filename();
        const QFileInfo info(path);
        const bool exists = info.isFile();
        // Stays empty when neither table has the id. An empty optional is unequal to each code, so
        // such an asset counts as synced if its file exists and is not adopted if it doesn't.
        std::optional<int> legacy;
        const QVariantList ids{asset.id, asset.id};
        const auto row = co_await db.getOptional(kLegacyRow, ids);
        if (row)
            legacy = row->value(QString::fromLatin1("state")).toInt();

        // A pending delete without a file does not switch a recording on. A pending download
        // without a file does, and that is all that is carried over for it, as no branch below
        // adopts it.
        if ((exists || legacy == kLegacyUpload || legacy == kLegacyDownload) && asset.recordingId
            && !enabled.contains(*asset.recordingId)) {
            co_await m_files.setEnabled(*asset.recordingId, true);
            enabled.insert(*asset.recordingId);
        }
        if (exists) {
            co_await m_files.recordFile(asset, info.size());
            if (legacy != kLegacyUpload) {
                const QVariantList params{asset.id, owner};
                co_await db.execute(kMarkUnproven, params);
            }
            // With a file present, legacy 0 gives queuedUpload and hasSynced false, 2 gives
            // queuedDelete and false, and 1 or no row gives synced and true.
            const int state = legacy == kLegacyUpload ? queuedUpload : legacy == kLegacyDelete ? queuedDelete : synced;
            const bool hasSynced = legacy != kLegacyUpload && legacy != kLegacyDelete;
            co_await m_files.adoptAttachment(asset, hasSynced, true, state, false, info.size());
        } else if (legacy == kLegacyUpload) {
            co_await m_files.adoptAttachment(asset, false, true, queuedUpload);
        } else if (legacy == kLegacyDelete) {
            co_await m_files.adoptAttachment(asset, false, false, queuedDelete);
        }
        // Comes after the adoption, so the legacy row is still there if adopting throws. It also
        // runs for assets that were not adopted.
        co_await m_files.forgetLegacyAttachment(asset.id);
    }
    co_await m_files.completeMigration();
}

} // namespace corvane

/*
 * Clears a recording's files off the local disk once it is deleted for good.
 * purgeLocalFilesForRecording gathers file ids from the vesk rows, the recording's own row and the
 * healed-audio manifest, then hands them as one list to deleteAttachmentPayloads, which matches
 * them against the names in the attachments folder. The transcript lives in another folder and is
 * removed by its exact path. The vesk rows go last, because they are one of the places the ids are
 * read from.
 */
#include "app/services/storage/recording_local_files.h"

#include "app/models/podcast_asset.h"
#include "app/models/vesk.h"
#include "app/repositories/vesk_repository.h"
#include "app/services/app_logger.h"
#include "app/services/engine/debug_log.h"
#include "corvane/error_text.h"
#include "platform/sync/sync_database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace corvane {

QString healedAudioManifestName(const QString &recordingId)
{
    return QStringLiteral("healed_audio_ids_%1.json").arg(recordingId);
}

QCoro::Task<void> deleteAttachmentPayloads(QString folder, QStringList ids)
{
    // Having no ids or no folder is an ordinary case and ends quietly; a folder that exists but
    // cannot be listed is logged below.
    if (ids.isEmpty() || !QFileInfo(folder).isDir())
        co_return;
    const QSet<QString> wanted(ids.begin(), ids.end());
    QDir dir(folder);
    if (!dir.isReadable()) {
        AppLogger::warning(QStringLiteral("Could not scan %1 for payloads: %2").arg(folder, QStringLiteral("not readable")));
        co_return;
    }
    for (const QFileInfo &info :
         dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        // The listing can also hold links, pipes and sockets. A link is left alone even when its
        // name matches an id.
        if (!info.isFile() || info.isSymLink())
            continue;
        const QString name = info.fileName();
        // With the id abc, both abc.m4a and abc.m4a.part give the stem abc and are deleted, as is
        // a file named just abc. A name that starts with a dot would give an empty stem, so it is
        // skipped. An id that itself contains a dot can never match.
        const qsizetype dot = name.indexOf(QLatin1Char('.'));
        if (dot == 0)
            continue;
        const QString stem = dot < 0 ? name : name.left(dot);
        if (!wanted.contains(stem))
            continue;
        QFile file(info.absoluteFilePath());
        if (!file.remove()) {
            AppLogger::warning(QStringLiteral("Failed to delete %1: %2").arg(info.absoluteFilePath(), file.errorString()));
            continue;
        }
        DebugLog::write(QStringLiteral("Deleted attachment payload: %1").arg(info.absoluteFilePath()));
    }
}

QCoro::Task<QStringList> consumeHealedAudioIds(QString folder, QString recordingId)
{
    const QString path = folder + QLatin1Char('/') + healedAudioManifestName(recordingId);
    if (!QFileInfo::exists(path))
        co_return QStringList();
    QStringList ids;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        AppLogger::warning(QStringLiteral("Unreadable healed-audio manifest %1: %2").arg(path, file.errorString()));
    } else {
        // Broken JSON is logged, while valid JSON that is not an array just yields no ids. Array
        // entries that are not strings are skipped.
        QJsonParseError parse{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
        if (parse.error != QJsonParseError::NoError) {
            AppLogger::warning(QStringLiteral("Unreadable healed-audio manifest %1: %2").arg(path, parse.errorString()));
        } else if (doc.isArray()) {
            for (const QJsonValue &v : doc.array())
                if (v.isString())
                    ids << v.toString();
        }
        file.close();
    }
    // Removal is tried whether or not the manifest could be read. Once it succeeds, the returned
    // list is all that is left of these ids, so the caller has to act on it.
    if (!file.remove())
        AppLogger::warning(QStringLiteral("Failed to delete manifest %1: %2").arg(path, file.errorString()));
    co_return ids;
}

QCoro::Task<void> purgeLocalFilesForRecording(sync::SyncDatabase &db, VeskRepository &vesks, QString ownerId,
                                              QString recordingId, QString storageRoot)
{
    QStringList ids;
    try {
        const QList<Vesk> rows = co_await vesks.getForRecording(ownerId, recordingId);
        for (const Vesk &vesk : rows) {
            // The audio file's id has to be derived from its key, while the units id is stored
            // ready to use. Duplicates do no harm, as deleteAttachmentPayloads turns the list into
            // a set.
            if (vesk.audioKey && !vesk.audioKey->isEmpty())
                ids << PodcastAsset::audioId(*vesk.audioKey);
            if (vesk.unitsFileId && !vesk.unitsFileId->isEmpty())
                ids << *vesk.unitsFileId;
        }
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not list vesk files for %1: %2").arg(recordingId, errorText(e)));
    }

    QString transcriptId;
    try {
        const auto row = co_await db.getOptional(
            QStringLiteral("SELECT veskproj_file_id, working_state_file_id, named_states_file_id, "
                           "arrangement_state_file_id, detector_state_file_id, transcript_file_id "
                           "FROM recordings WHERE id = ?"),
            recordingId);
        if (row) {
            for (const char *column : {"veskproj_file_id", "working_state_file_id", "named_states_file_id",
                                       "arrangement_state_file_id", "detector_state_file_id"}) {
                // A null column reads as an empty string and is skipped like an empty one.
                const QString id = row->value(QString::fromLatin1(column)).toString();
                if (!id.isEmpty())
                    ids << id;
            }
            transcriptId = row->value(QStringLiteral("transcript_file_id")).toString();
        }
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not list project files for %1: %2").arg(recordingId, errorText(e)));
    }

    const QString attachments = storageRoot + QStringLiteral("/attachments");
    try {
        ids << co_await consumeHealedAudioIds(attachments, recordingId);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not read healed-audio manifest for %1: %2").arg(recordingId, errorText(e)));
    }

    if (!ids.isEmpty()) {
        try {
            co_await deleteAttachmentPayloads(attachments, ids);
        } catch (const std::exception &e) {
            AppLogger::warning(QStringLiteral("Could not resolve attachments directory: %1").arg(errorText(e)));
        }
    }

    // The id comes from a synced row: only a plain one may name a file.
    if (!transcriptId.isEmpty() && isSafeFileId(transcriptId)) {
        // Unlike the attachment ids, which are only compared with names already in the folder,
        // this id becomes part of a path.
        const QString path = storageRoot + QStringLiteral("/transcripts/") + transcriptId + QStringLiteral(".json");
        QFile transcript(path);
        if (transcript.exists()) {
            if (transcript.remove())
                DebugLog::write(QStringLiteral("Deleted transcript: %1").arg(path));
            else
                AppLogger::warning(
                    QStringLiteral("Failed to delete transcript %1: %2").arg(transcriptId, transcript.errorString()));
        }
    }

    try {
        // The recording id comes first here, whereas getForRecording above is given the owner
        // first; both are QString, so a swap is easy to miss.
        co_await vesks.deleteForRecording(recordingId, ownerId);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to delete vesk rows for %1: %2").arg(recordingId, errorText(e)));
    }
}

} // namespace corvane

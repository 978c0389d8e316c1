/*
 * Turns a picked picture into a square JPEG, finds the stored picture of an avatar, and carries
 * pending entries of an older avatar queue into the current one. processAvatar reserves a
 * temporary file and hands its path to processAvatarSync on a worker thread, which decodes, crops,
 * scales and encodes. The lookup goes to the disk each time it is asked, and the watch uses
 * database changes only as a signal to look again.
 */
#include "app/services/storage/avatar_service.h"

#include "app/models/attachment_state.h"
#include "app/models/podcast_asset.h"
#include "app/repositories/podcast_files_repository.h"
#include "app/services/app_logger.h"
#include "app/services/storage/app_paths.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace corvane {

namespace {

const QString kAvatarJpg = QStringLiteral("jpg");

} // namespace

QString AvatarService::processAvatarSync(const QString &sourcePath, const QString &targetPath)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        throw std::runtime_error("Failed to decode image");
    // Decoding works on bytes in memory, so the reader has no file name to go by and recognises
    // the format from the content.
    QByteArray bytes = source.readAll();
    source.close();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // The reader's allocation limit stays in force: a picture whose pixels
    // would need more memory than that is refused before it is decoded.
    QImageReader reader(&buffer);
    QImage image = reader.read();
    if (image.isNull())
        throw std::runtime_error("Failed to decode image");

    // Takes the largest centred square: a 1000 by 600 picture gives side 600, x 200 and y 0. An
    // odd difference rounds down, so the spare pixel is lost at the right or bottom.
    const int side = std::min(image.width(), image.height());
    const int x = (image.width() - side) / 2;
    const int y = (image.height() - side) / 2;
    const QImage square = image.copy(x, y, side, side);
    // copy() made separate pixels, so the full picture can be released here, before scaling needs
    // more memory.
    image = QImage();
    // The input is already square, so ignoring the aspect ratio distorts nothing; smaller pictures
    // are scaled up. RGB888 has no alpha channel, which JPEG could not store.
    const QImage scaled = square.scaled(kSide, kSide, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                              .convertToFormat(QImage::Format_RGB888);

    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    if (!scaled.save(&out, "JPEG", kQuality))
        throw std::runtime_error("Failed to encode image");
    // Checked before the target is opened, so a result that is too large leaves it untouched.
    // Exactly 512000 bytes still passes.
    if (jpeg.size() > kMaxBytes)
        throw std::runtime_error("Processed image exceeds maximum size of 500KB");

    // Synced to disk before it takes the target's name.
    QSaveFile target(targetPath);
    // QSaveFile writes to a file of its own and drops it when destroyed without a commit, so a
    // throw here keeps the target as it was.
    if (!target.open(QIODevice::WriteOnly) || target.write(jpeg) != jpeg.size())
        throw std::runtime_error(("Could not write " + targetPath + ": " + target.errorString()).toStdString());
    if (!target.commit())
        throw std::runtime_error(("Could not write " + targetPath + ": " + target.errorString()).toStdString());
    return targetPath;
}

QCoro::Task<QString> AvatarService::processAvatar(QString picturePath)
{
    // A fresh private (owner-only) file with an unpredictable name.
    QTemporaryFile temporary(QDir::tempPath() + QStringLiteral("/avatar_XXXXXX.jpg"));
    // The file has to outlive this coroutine, because the caller receives its path. From here on,
    // failure paths must remove it themselves.
    temporary.setAutoRemove(false);
    if (!temporary.open())
        throw std::runtime_error(("Could not create a temporary file: " + temporary.errorString()).toStdString());
    // The final name exists only after open() has filled in the XXXXXX part. Closing keeps the
    // empty file on disk, which holds the name until the worker replaces it.
    const QString target = temporary.fileName();
    temporary.close();
    // Captures copies, so the worker does not depend on this coroutine's variables. A failure
    // comes back as text instead of an exception crossing the future; an empty text means success.
    auto work = QtConcurrent::run([picturePath, target]() -> QString {
        try {
            processAvatarSync(picturePath, target);
            return QString();
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    });
    const QString failure = co_await work;
    if (!failure.isEmpty()) {
        QFile::remove(target);
        throw std::runtime_error(failure.toStdString());
    }
    co_return target;
}

std::optional<QString> AvatarService::getLocalAvatarPath(const std::optional<QString> &avatarId)
{
    if (!avatarId || avatarId->isEmpty())
        return std::nullopt;
    try {
        // The id comes from a synced row: only a plain one names a file.
        if (!isSafeFileId(*avatarId))
            return std::nullopt;
        const QString path = AppPaths::attachments() + QLatin1Char('/') + *avatarId + QStringLiteral(".jpg");
        // The disk decides, so an avatar whose download has not written its file yet gives none.
        if (QFileInfo(path).isFile())
            return path;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

std::unique_ptr<LiveQuery<std::optional<QString>>> AvatarService::watchLocalAvatarPath(
    sync::SyncDatabase &db, const std::optional<QString> &avatarId)
{
    // A missing and an empty id become the same nullopt, for which getLocalAvatarPath answers none
    // whatever rows the query returns.
    const std::optional<QString> id = avatarId && !avatarId->isEmpty() ? avatarId : std::nullopt;
    return makeLiveQuery<std::optional<QString>>(
        db.watch(QStringLiteral("SELECT id, state, local_uri FROM avatar_attachments WHERE id = ?"),
                 {id.value_or(QString())}),
        [id](const sync::Rows &) { return getLocalAvatarPath(id); }, true);
}

QCoro::Task<void> migrateLegacyAvatarQueue(PodcastFilesRepository &files)
{
    const sync::Rows rows = co_await files.legacyAvatars();
    const QString owner = files.ownerId();
    for (const sync::Row &row : rows) {
        PodcastAsset asset;
        asset.id = row.value(QString::fromLatin1("id")).toString();
        asset.ownerId = owner;
        asset.kind = PodcastAssetKind::avatar;
        asset.extension = kAvatarJpg;
        const int legacy = row.value(QString::fromLatin1("state")).toInt();
        const bool pending = legacy == legacy_attachment_state::waitingForUpload
            || legacy == legacy_attachment_state::waitingForDeletion;
        // An id that is not a plain file name is not adopted, yet its row is still forgotten
        // below.
        if (pending && asset.hasSafeName()) {
            const QVariant size = row.value(QString::fromLatin1("size"));
            // A NULL size stays unknown; toLongLong() alone would turn it into 0.
            const std::optional<qint64> bytes = size.isNull() ? std::nullopt : std::optional<qint64>(size.toLongLong());
            const int state = legacy == legacy_attachment_state::waitingForUpload
                ? attachmentStateCode(AttachmentState::queuedUpload)
                : attachmentStateCode(AttachmentState::queuedDelete);
            co_await files.adoptAttachment(asset, false, true, state, true, bytes);
        }
        // Follows the adoption, so a row whose adoption throws stays in the legacy queue.
        co_await files.forgetLegacyAttachment(asset.id, true);
    }
}

} // namespace corvane

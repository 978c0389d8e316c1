#pragma once

#include "app/app_export.h"
#include "platform/sync/sync_types.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace corvane {

// What a file of a podcast (or an avatar) is; stored by its name.
enum class PodcastAssetKind { audio, units, project, transcript, avatar, workingCopy };

CORVANE_APP_EXPORT QString podcastAssetKindName(PodcastAssetKind kind);
// Throws std::invalid_argument for an unknown name.
PodcastAssetKind podcastAssetKindFromName(const QString &name);

// Ids and extensions that come from synced rows name files on disk, so only
// plain ones are accepted: a file id of letters, digits, "_" and "-" (at most
// 128), and an extension of letters and digits (at most 16). Anything else
// (a "/", "..", a dot, a blank) gives no file at all.
CORVANE_APP_EXPORT bool isSafeFileId(const QString &id);
CORVANE_APP_EXPORT bool isSafeFileExtension(const QString &extension);

// A name that cannot name a file safely.
class UnsafeFileName : public std::invalid_argument {
public:
    explicit UnsafeFileName(const QString &what);
};

// One file of a podcast or one avatar, as the media queues know it.
struct CORVANE_APP_EXPORT PodcastAsset {
    QString id; // the file id (for audio: the base name of the vesk's audio key)
    QString ownerId;
    std::optional<QString> recordingId; // none for avatars
    PodcastAssetKind kind = PodcastAssetKind::audio;
    QString extension; // without the dot

    // Both the id and the extension are safe (see isSafeFileId).
    bool hasSafeName() const { return isSafeFileId(id) && isSafeFileExtension(extension); }
    // "transcripts/<id>.<ext>" for a transcript, else "attachments/<id>.<ext>".
    // Throws UnsafeFileName when the id or extension is not safe.
    QString filename() const;
    // {"owner", "recording", "kind", "ext"} as JSON text.
    QString metadata() const;

    // The attachment queue's watched item.
    struct Watched {
        QString id;
        QString filename;
        QString metadata;
        bool operator==(const Watched &) const = default;
    };
    Watched watched() const;

    // From an attachment-queue row (its id and meta_data). Throws
    // std::invalid_argument when the metadata is missing or lacks owner, kind
    // or ext, the kind is unknown, or the id or extension is not safe.
    static PodcastAsset fromAttachment(const sync::Row &row);

    // audioExt when present and non-empty; else the extension of audioKey;
    // else "wav".
    static QString audioExtension(const std::optional<QString> &audioKey, const std::optional<QString> &audioExt);
    // The base name of an audio key without directory and extension.
    static QString audioId(const QString &audioKey);

    bool operator==(const PodcastAsset &) const = default;
};

// The local copy of one podcast, as the storage page and the cards show it.
struct CORVANE_APP_EXPORT PodcastLocalCopy {
    QString recordingId;
    bool enabled = false;
    qint64 bytes = 0;
    int requiredCount = 0;
    int presentCount = 0;
    bool unsafe = false;
    bool cleanupPending = false;
    bool downloadFailed = false;

    // Wanted, not complete (or nothing known to need yet), and not failed.
    bool restoring() const
    {
        return enabled && (requiredCount <= 0 || presentCount != requiredCount) && !downloadFailed;
    }
    bool operator==(const PodcastLocalCopy &) const = default;
};

} // namespace corvane

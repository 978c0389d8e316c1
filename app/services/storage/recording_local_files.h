#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace corvane {

class VeskRepository;
namespace sync {
class SyncDatabase;
}

// "healed_audio_ids_<recordingId>.json": the editing session's list of the
// history-only audio files of a recording, kept in the attachments folder.
CORVANE_APP_EXPORT QString healedAudioManifestName(const QString &recordingId);

// Deletes every regular file directly in `folder` whose stem (the name up to
// its first ".") is one of `ids`, so temporary and part files of an id go too.
QCoro::Task<void> deleteAttachmentPayloads(QString folder, QStringList ids);

// The ids of the recording's healed-audio manifest in `folder` (empty when
// there is none or it cannot be read); the manifest is deleted.
CORVANE_APP_EXPORT QCoro::Task<QStringList> consumeHealedAudioIds(QString folder, QString recordingId);

// The last step of a permanent deletion, after the media queue removed its
// own files: deletes the recording's remaining payloads (sources, units,
// project files, healed audio), its transcript and its `vesks` rows. Each
// part that fails is logged and the others still run; never throws.
CORVANE_APP_EXPORT QCoro::Task<void> purgeLocalFilesForRecording(sync::SyncDatabase &db, VeskRepository &vesks,
                                                                 QString ownerId, QString recordingId,
                                                                 QString storageRoot);

} // namespace corvane

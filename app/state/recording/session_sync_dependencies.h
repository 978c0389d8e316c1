#pragma once

#include "app/state/recording/editor_saved_files_writer.h"

#include <QString>

#include <memory>
#include <optional>

namespace corvane {

class EditorFileQueue;
class RecordingRepository;
class VeskRepository;

// What the details screen hands an editing session once the signed-in user
// is known: repositories on the sync session's database, the media queue (in
// its two roles) and the owner id.
struct EditorSyncDependencies {
    std::shared_ptr<EditorFileQueue> veskQueue;
    VeskRepository *veskRepository = nullptr;
    std::optional<QString> ownerId;
    std::shared_ptr<EditorFileQueue> recordingQueue;
    RecordingRepository *recordingRepository = nullptr;

    SavedFilesTargets targets() const
    {
        return {recordingQueue, recordingRepository, veskRepository, veskQueue, ownerId};
    }
};

} // namespace corvane

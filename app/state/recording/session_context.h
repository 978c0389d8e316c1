#pragma once

#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "app/state/recording/editor_saved_files_writer.h"
#include "app/state/recording/session_sync_dependencies.h"

#include <QDateTime>

#include <optional>
#include <utility>

namespace corvane {

// The editing session's own bookkeeping that its opening, saving, healing,
// processing, source-effects, compositions and playback collaborators read
// and write. The session holds the one copy (TranscriptEditCubit::context()).
struct SessionContext {
    // The shared engine handle of the recording; none before the opening and
    // after the teardown.
    engine::VeskEditorHandlePtr handle;
    // The saved-files generation the session was loaded at.
    SavedFilesGeneration loadGeneration;
    // Raised by every opening and by close: an older opening stops at its next wait.
    int initGeneration = 0;
    // Close has begun; the session's isClosing() (closing or closed). The
    // closed state is the session's own isClosed().
    bool isClosing = false;
    // When the last opening failed; the automatic retry waits a while after it.
    std::optional<QDateTime> lastInitFailureAt;
    // Edits not yet saved, and saves given up (the user discarded the changes).
    bool unsavedChanges = false;
    bool savesAbandoned = false;
    // The sync collaborators the details screen hands over.
    EditorSyncDependencies sync;
    // A composition switch runs: saves that are not forced wait for it.
    bool restoreInFlight = false;
    // A dereverb render runs (a change of the level, or the silent restore
    // after opening): another waits its turn.
    bool dereverbInFlight = false;
    // The state indices a selected group was arrived at (first, last): a
    // position report inside them keeps the group selected.
    std::optional<std::pair<int, int>> groupArrival;
};

} // namespace corvane

#pragma once

// What the session operations do around the detectors, the clip table and
// the other per-recording collaborators when a recording is opened, re-targeted or saved.

#include "engine/session.h"
#include "engine_abi/records.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane::engine::detection {

// After a load or import: forgets the previous recording's breaths, clips,
// takes and stem coverage, then restores the saved detector state or starts
// the detectors when a model path is given.
void afterOpen(Session &session, const std::optional<std::string> &musicDetectModelPath,
               const std::optional<std::string> &detectorStatePath);
// Before a reload: stops the detectors; a finished run not yet handed out is
// written and answered for the recording the session still holds.
std::optional<DetectorRunResult> drainBeforeReload(Session &session);
// After a save: the detector state file, when it changed.
void appendDetectorState(Session &session, std::vector<SavedFile> &files);

} // namespace corvane::engine::detection

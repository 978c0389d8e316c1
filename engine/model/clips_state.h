#pragma once

// The detector state file of a project: what the detectors found (music
// regions, noise verdict) and the clip table built on it. JSON, described in
// docs/engine-files.md.

#include "engine/model/records.h"

#include <optional>
#include <string>

namespace corvane::engine::model {

class EditorModel;

// Writes the file into the project folder. With `onlyIfChanged`, nothing is
// written (and nothing answered) when it would hold what was written last.
std::optional<SavedFile> writeDetectorState(EditorModel &model, bool onlyIfChanged);
// Takes the detector results and the clip table over from a saved file.
void restoreDetectorState(EditorModel &model, const std::string &path);
// Forgets what was written for the model (it now holds another recording).
void forgetDetectorState(const EditorModel &model);

} // namespace corvane::engine::model

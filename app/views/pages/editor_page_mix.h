#pragma once

// The editor screen's mix and clip fields, filled from the editing session:
// speaker gains, word channel gains, separated-music clips, background-music
// clips and the background-noise level. Each callback forwards to the
// session and returns what it returns; after the session is gone each does
// nothing.

#include "editor_ui/editor/editor_view_config.h"

#include <functional>

namespace corvane {

class RecordingCubit;
class TranscriptEditCubit;

// `onNoiseClipRemoving` runs before a background-noise clip ("bgn_…") is removed.
void fillEditorPageMix(ui::EditorView &config, TranscriptEditCubit *session,
                       std::function<void()> onNoiseClipRemoving);

// The host badge after a linked speaker's name: "Host" while the podcast
// library holds the person as a host of the recording; a click toggles that.
// None without the library holder.
ui::SpeakerBadgeBuilder editorPageHostBadge(RecordingCubit *recordings, QString recordingId);

} // namespace corvane

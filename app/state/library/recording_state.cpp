/*
 * Makes new library states by laying a set of changes over a copy, and supplies the sets that fill
 * or empty the detail pane.
 */
#include "app/state/library/recording_state.h"


namespace corvane {

RecordingState RecordingState::copyWith(const Changes &changes) const
{
    RecordingState next = *this;
    CORVANE_STATE_APPLY(CORVANE_RECORDING_STATE_FIELDS)
    return next;
}

RecordingState::Changes RecordingState::showing(const Recording &recording)
{
    // The upload session and host ids are not part of this set.
    return {.selectedPodcast = recording, .additionalSelectedPodcastIds = QSet<QString>{}, .clearError = true};
}

RecordingState::Changes RecordingState::showingNothing()
{
    return {.selectedPodcast = std::optional<Recording>(),
            .additionalSelectedPodcastIds = QSet<QString>{},
            .uploadSession = std::optional<UploadSessionInfo>(),
            .hostContactIds = QStringList{}};
}

} // namespace corvane

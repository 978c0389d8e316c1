#include "app/state/library/recording_state.h"

#include "app/state/state_changes.h"

namespace corvane {

RecordingState RecordingState::copyWith(const Changes &c) const
{
    RecordingState next = *this;
    applyChange(next.isLoading, c.isLoading);
    applyChange(next.isImportStarting, c.isImportStarting);
    applyChange(next.watchedPodcasts, c.watchedPodcasts);
    applyChange(next.selectedPodcast, c.selectedPodcast);
    applyChange(next.additionalSelectedPodcastIds, c.additionalSelectedPodcastIds);
    applyChange(next.uploadSession, c.uploadSession);
    applyChange(next.hostContactIds, c.hostContactIds);
    applyChange(next.error, c.error);
    if (c.clearError)
        next.error.reset();
    return next;
}

RecordingState::Changes RecordingState::showing(const Recording &recording)
{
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

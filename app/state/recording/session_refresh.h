#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "app/state/recording/transcript_edit_state.h"

#include <QCoroTask>

#include <optional>
#include <vector>

namespace corvane {

// What a caller of the refresh may set on the snapshot it emits.
struct RefreshOptions {
    std::optional<bool> isLoading;
    std::optional<qint64> currentCommitId;
    std::optional<double> currentPosition;
    std::optional<bool> hasPendingEdits;
    std::optional<qint64> inheritMarkerFrom;
    bool keepSourceMarker = false;
    std::optional<bool> isPlaying;
    std::optional<UndoRedoEventType> lastUndoRedoEvent;
    bool clearPendingImport = false;
    bool clearSeparationError = false;
};

// The engine's answers of one refresh. Absent values keep what the state
// holds when the readout is applied.
struct EngineReadout {
    double totalDuration = 0;
    bool hasPendingEdits = false;
    std::vector<engine::CommitInfo> commits;
    std::optional<PreviewMap> previews;
    HistoryLists history;
    std::vector<engine::ApiSeparatedMusicClip> musicClips;
    bool hasBackgroundNoise = false;
    std::optional<double> backgroundNoiseGlobalDb;
    std::optional<double> backgroundMusicGlobalDb;
    QList<BreathOccurrence> breaths;
    BreathReductionLevel breathReductionLevel = BreathReductionLevel::off;
};

// Reads the engine for a refresh of the session state and turns the answers
// into the next snapshot.
class CORVANE_APP_EXPORT SessionRefresh {
public:
    enum class Reads { concurrent, sequential };

    // Starts the eight reads at once (or, for comparison, one after the
    // other) and awaits them in order. Failures of the unguarded reads
    // propagate; the previews, the breath state and the music level fall back.
    static QCoro::Task<EngineReadout> read(engine::VeskEditorHandlePtr handle, bool readPendingEdits,
                                           Reads reads = Reads::concurrent);

    // The snapshot that follows `current` after a refresh.
    static TranscriptEditState apply(const TranscriptEditState &current, const EngineReadout &readout,
                                     const RefreshOptions &options);
};

} // namespace corvane

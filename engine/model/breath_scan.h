#pragma once

// Breaths: the scan that finds them in the recording's pauses (short,
// low-level, noise-like bursts between words or just before a word), the
// per-source cache of what a scan found, the treatments of single breaths
// and the general reduction level.
//
// Own lock; calls into the editing model are made without it held.

#include "engine/model/records.h"
#include "engine/model/store.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace corvane::engine::model {

class EditorModel;

// One breath as the engine reports it (field for field the wire record).
struct BreathOccurrence {
    uint64_t stateIndex = 0;
    uint64_t unitId = 0;
    double start = 0; // seconds in the source
    double end = 0;
    double timelineStart = 0;
    uint64_t durationMs = 0;
    float confidence = 0;  // detection strength 0..1
    std::string sourceKey; // audio file id of the source
    uint16_t code = 0;     // 1 in a pause between words, 2 right before a word
    std::string treatment = "untreated";
    std::optional<std::string> unavailableReason;
    std::string breathId;
    std::vector<uint16_t> codes;
    std::string classification; // "likely" or "needs_review"
    std::optional<std::string> lowerUnavailableReason;
    bool canKeep = true;
    bool canLower = true;
    bool canRemove = true;
    std::optional<uint64_t> pauseUnitId; // the pause unit that holds the breath
    float gainDb = 0;
    uint64_t detectedLevelMilliDb = 0; // recorded peak level, -dB × 1000
    bool canShorten = true;
    std::optional<std::string> shortenUnavailableReason;
    // Not reported: the exact length that plays (seconds) and the state
    // index of the pause that plays it.
    double playedSeconds = 0;
    uint64_t pauseStateIndex = 0;
    bool operator==(const BreathOccurrence &) const = default;
};

// A breath found in one source, in that source's seconds.
struct DetectedBreath {
    double start = 0;
    double end = 0;
    float peakDb = 0;
    float confidence = 0;
    bool beforeWord = false;
    bool operator==(const DetectedBreath &) const = default;
};

// Finds breaths in a pause's samples (mono, at `rate`); times are seconds from
// the start of the samples.
std::vector<DetectedBreath> detectBreathsInPause(const std::vector<float> &mono, int rate);

struct BreathScanControl {
    std::atomic<double> *progress = nullptr;
    std::function<bool()> cancelled;
};

class BreathStore {
public:
    // Scans every pause of the current state with the model at `modelPath`
    // (which must exist). Throws ModelError "Breath scan cancelled" when
    // cancelled; the breaths found before are kept then.
    std::vector<BreathOccurrence> scan(EditorModel &model, const std::string &modelPath, const BreathScanControl &control);
    // The breaths of the last scan as a composition plays them (the active
    // one when absent), with that composition's treatments.
    std::vector<BreathOccurrence> list(const EditorModel &model, std::optional<uint64_t> commitId = std::nullopt) const;
    bool scanned() const;
    // For the mix and the export: the timeline spans of the treated breaths
    // with the gain (dB, below their recorded level) to apply.
    std::vector<std::tuple<double, double, float>> gainSpans(const EditorModel &model,
                                                             std::optional<uint64_t> commitId = std::nullopt) const;
    // "keep", "reduce_volume", "reduce_length" or "reset" on one breath.
    // Shortening cuts the end of the breath out of its pause; keeping and
    // resetting give the cut back.
    CommitEditResult treat(EditorModel &model, uint64_t stateIndex, uint64_t unitId, const std::string &treatment,
                           const std::optional<std::string> &breathId, uint64_t commitId);
    CommitEditResult setReduction(EditorModel &model, const std::string &level, uint64_t commitId);
    // "off", "light", "medium", "strong", or "mixed" when single breaths of
    // the active composition carry their own treatment.
    std::string reduction(const EditorModel &model) const;
    void reset();

    // The project's breath section: what the last scan found, and every
    // composition's treatments and level. Empty when there is nothing to keep.
    std::string save(const std::map<uint64_t, Composition> &compositions) const;
    // Reads a section written by save(): takes over the breaths found and
    // answers the treatments by composition. Throws ModelError on a damaged
    // section, leaving the store as it was.
    std::map<uint64_t, BreathMarks> restore(const std::string &section);

    // The cache file of one source under a project folder.
    static std::string cachePath(const std::string &projectDir, const std::string &sourceId);
    // Deletes the cached breaths of the sources; an id that is not a plain
    // file name has no cache and is passed over.
    static void resetCache(const std::string &projectDir, const std::vector<std::string> &sourceIds);

private:
    struct Found {
        std::string sourceKey;
        DetectedBreath breath;
        std::string id;
    };
    std::vector<BreathOccurrence> listLocked(const EditorModel &model, std::optional<uint64_t> commitId) const;

    mutable std::mutex m_mutex;
    bool m_scanned = false;
    std::vector<Found> m_found;
};

} // namespace corvane::engine::model

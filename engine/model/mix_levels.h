#pragma once

// The two automatic level tools: per-speaker loudness (EBU R128) with a
// suggested gain that levels the speakers with each other, and per-word
// levels for the word volume correction.

#include "engine/model/export_render.h"
#include "engine/model/mix_board.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane::engine::model {

struct SpeakerLevelSuggestion {
    std::string speakerId;
    double measuredLufs = 0; // the speaker's words without its gain
    double targetLufs = 0;
    double seconds = 0; // speech measured
    double currentGainDb = 0;
    double suggestedGainDb = 0;
    std::optional<std::string> skipReason;
};

struct AutoLevelReport {
    std::optional<double> overallLufs; // all speech with the current gains
    std::optional<double> targetLufs;
    std::vector<SpeakerLevelSuggestion> suggestions;
};

struct LoudnessEdit {
    uint64_t unitId = 0; // the corrected copy
    float gainDb = 0;    // the correction
    std::string text;
};

struct AutoMixResult {
    std::vector<uint64_t> groupIds;
    std::vector<LoudnessEdit> edits;
};

// Speech shorter than this is not measured.
inline constexpr double kMinSpeakerSeconds = 1.0;

// `plan` holds the words with their unit gains only (no speaker gain).
AutoLevelReport analyzeSpeakerLevels(const RenderPlan &plan, const MixSettings &mix,
                                     const std::vector<std::string> &speakers);

// A word that sits further than this from its speaker's typical level is corrected.
inline constexpr double kWordLevelTolerance = 6.0;
inline constexpr double kMaxWordCorrection = 12.0;

// For each piece of `plan` that is a word, the correction in dB that brings
// it to its speaker's median word level, when it lies outside the tolerance.
struct WordCorrection {
    size_t piece = 0;
    double correctionDb = 0;
};
std::vector<WordCorrection> wordCorrections(const RenderPlan &plan);

} // namespace corvane::engine::model

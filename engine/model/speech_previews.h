#pragma once

// Generated speech: a correction that regenerates audio asks the speech
// service for three takes of the new text, splices the first as a new source
// in a pending group, and keeps the takes so the user can compare, choose,
// regenerate and play them.
//
// Own lock; calls into the editing model and the network are made without it held.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::engine::model {

class EditorModel;

struct SpeechConfig {
    std::string apiBaseUrl;
    std::optional<std::string> token;
    // Asks the application for a current token; empty when none can be had.
    std::function<std::optional<std::string>()> freshToken;
};

struct PreviewState {
    uint64_t groupId = 0;
    uint32_t count = 0;
    uint32_t selected = 0;
    bool operator==(const PreviewState &) const = default;
};

class SpeechPreviews {
public:
    static constexpr uint32_t kTakes = 3;

    // Replaces the state range with generated speech of `text` as a pending
    // group and answers its id. A cancel ends it with "TTS_CANCELLED" and
    // leaves the state as it was.
    std::optional<uint64_t> replaceSentences(EditorModel &model, const SpeechConfig &config, uint64_t first,
                                             uint64_t last, const std::string &text,
                                             const std::function<bool()> &cancelled);
    PreviewState select(EditorModel &model, uint64_t groupId, uint32_t index);
    PreviewState regenerate(EditorModel &model, const SpeechConfig &config, uint64_t groupId,
                            const std::function<bool()> &cancelled);
    // Plays one take in place and answers the timeline span it plays.
    std::pair<double, double> play(EditorModel &model, uint64_t groupId, uint32_t index);
    PreviewState end(EditorModel &model, uint64_t groupId);
    std::vector<PreviewState> all(const EditorModel &model) const;
    void reset();

private:
    struct Take {
        std::string audioFileId;
        double length = 0;
    };
    struct Group {
        uint64_t unitId = 0;
        std::string text;
        std::optional<std::string> speaker;
        std::vector<Take> takes;
        uint32_t selected = 0;
    };
    std::vector<Take> synthesizeTakes(EditorModel &model, const SpeechConfig &config, const std::string &text,
                                      const std::optional<std::string> &speaker, const std::function<bool()> &cancelled);
    Group group(uint64_t groupId) const;

    mutable std::mutex m_mutex;
    std::map<uint64_t, Group> m_groups;
};

} // namespace corvane::engine::model

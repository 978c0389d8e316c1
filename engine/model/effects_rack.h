#pragma once

// The processing chain of one session: the two stand-in plug-in hosts with
// their parameters, and the source effects (dereverberation, plosive repair)
// that are rendered into processed copies of the recording's audio. Settings
// are kept per composition; a composition without settings of its own uses
// the original composition's.
//
// Has its own lock; renders run without it and without the model's lock.

#include "engine/model/mix_board.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::engine::model {

class AudioSource;

struct EffectsSettings {
    bool vantelBypassed = true;
    bool clampelBypassed = true;
    std::vector<float> vantel{0.6f, 0.f, 0.f, 0.5f};
    std::vector<float> clampel{1.f, 0.2f, 0.4f, 0.5f, 0.f, 1.f};
    uint8_t dereverbLevel = 0; // 0 off .. 4 max
    bool plosiveRepair = false;
    bool operator==(const EffectsSettings &) const = default;
};

// The effect state as the engine reports it (field order of the wire record).
struct EffectsState {
    bool vantelEnabled = false;
    float value2 = 0;
    float exciterRaw = 0;
    float deepFloorRaw = 0;
    float value5 = 0;
    bool clampelEnabled = false;
    float value7 = 0, value8 = 0, value9 = 0, value10 = 0;
    float clampelRaw = 0;
    uint8_t dereverbLevel = 0;
    bool plosiveRepairEnabled = false;
};

struct VstHost {
    std::string name;
    std::string path;
    double sampleRate = 0;
    uint64_t parameterCount = 0;
    bool ready = false;
};

struct VstParameter {
    uint64_t index = 0;
    std::string name;
    float value = 0;
    float minimum = 0;
    float maximum = 1;
    std::string label;
    float defaultValue = 0;
};

// Progress and cancel flag of one source-effect render.
struct RenderControl {
    std::atomic<double> *progress = nullptr;
    std::atomic<bool> *cancelled = nullptr;
};

// Renders `source` through the source effects of `settings` into a new
// working-format file at `outputPath`. `progressFrom`..`progressTo` is the
// share of the progress this file fills. Throws ModelError; "cancelled" in
// the text when the flag was raised.
void renderSourceEffects(const AudioSource &source, const EffectsSettings &settings, const std::string &outputPath,
                         RenderControl control, double progressFrom, double progressTo);

class EffectsRack {
public:
    EffectsSettings settings(uint64_t commitId) const;
    EffectsState state(uint64_t commitId) const;

    // Stand-in hosts: host 0 is the Vantel chain, host 1 Clampel.
    std::vector<VstHost> initHosts(const std::vector<std::string> &bundlePaths);
    std::vector<VstParameter> parameters(uint64_t commitId, uint64_t hostIndex) const;
    // Both answer whether the composition's settings changed: writing the
    // value a host already has (as the chain's set-up after an opening does)
    // changes nothing and gives the composition no settings of its own.
    bool setBypass(uint64_t commitId, uint64_t hostIndex, bool bypass);
    bool setParameter(uint64_t commitId, uint64_t hostIndex, uint64_t paramIndex, float value);

    void setSourceEffects(uint64_t commitId, uint8_t dereverbLevel, bool plosiveRepair);
    // The source effects that the session's audio was last rendered with.
    std::pair<uint8_t, bool> rendered() const;
    void setRendered(uint8_t dereverbLevel, bool plosiveRepair);

    void setEnhancementModelPath(const std::string &path);
    std::string enhancementModelPath() const;

    // Render progress read while a render runs.
    std::atomic<double> dereverbProgress{0};
    std::atomic<double> plosiveProgress{0};

    // Empty when nothing was ever set.
    std::string save() const;
    void restore(const std::string &saved); // throws ModelError
    void reset();

private:
    void checkHost(uint64_t hostIndex) const;

    mutable std::mutex m_mutex;
    PerComposition<EffectsSettings> m_byComposition;
    std::pair<uint8_t, bool> m_rendered{0, false};
    std::vector<VstHost> m_hosts;
    std::string m_enhancementModel;
};

} // namespace corvane::engine::model

#pragma once

// The mix of one session: master gain, a gain and a stereo angle per
// speaker, and the spatial switch, kept per composition. A composition
// without settings of its own plays with the original composition's (so a
// composition forked from the original by an edit keeps its mix). Live
// values (sent while a control is dragged) override the committed ones for
// playback and meters until the committed value of the same control arrives.
//
// Has its own lock; callers never hold it while calling back into the model.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::engine::model {

// Settings kept per composition: a composition without its own uses the
// original composition's (id 0), else the defaults. Not locked: the owner
// holds its own lock around it.
template <typename T> class PerComposition {
public:
    const T *find(uint64_t commitId) const
    {
        auto it = m_map.find(commitId);
        if (it == m_map.end())
            it = m_map.find(0);
        return it == m_map.end() ? nullptr : &it->second;
    }
    T get(uint64_t commitId) const
    {
        const T *s = find(commitId);
        return s ? *s : T{};
    }
    // The composition's own settings, made from what it used so far.
    T &slot(uint64_t commitId)
    {
        const auto it = m_map.find(commitId);
        if (it != m_map.end())
            return it->second;
        return m_map[commitId] = get(commitId);
    }
    std::map<uint64_t, T> &all() { return m_map; }
    const std::map<uint64_t, T> &all() const { return m_map; }

private:
    std::map<uint64_t, T> m_map;
};

struct MixSettings {
    float masterGainDb = 0;
    std::map<std::string, double> speakerGainDb;
    std::map<std::string, double> speakerPosition; // degrees, 0 is the centre
    bool spatialEnabled = false;

    double gainOf(const std::optional<std::string> &speaker) const;
    double positionOf(const std::optional<std::string> &speaker) const;
    bool operator==(const MixSettings &) const = default;
};

class MixBoard {
public:
    // The settings that play for `commitId`, live values included.
    MixSettings effective(uint64_t commitId) const;
    // The committed settings of `commitId` (without live values).
    MixSettings committed(uint64_t commitId) const;

    void setMasterGainDb(uint64_t commitId, float gainDb);
    void setSpeakerGain(uint64_t commitId, const std::string &speaker, double gainDb);
    void setSpeakerGainLive(const std::string &speaker, double gainDb);
    void setSpeakerPosition(uint64_t commitId, const std::string &speaker, double degrees);
    void setSpeakerPositionLive(const std::string &speaker, double degrees);
    void setSpatialEnabled(uint64_t commitId, bool enabled);

    // Whether the recording's background music has been separated, which
    // spatial placement needs. Set by the separation.
    void setMusicSeparated(bool separated);
    bool musicSeparated() const;

    // The saved form of every composition's settings (JSON; empty when
    // nothing was ever set), and back.
    std::string save() const;
    void restore(const std::string &saved); // throws ModelError
    void reset();

private:
    mutable std::mutex m_mutex;
    PerComposition<MixSettings> m_byComposition;
    std::map<std::string, double> m_liveGain;
    std::map<std::string, double> m_livePosition;
    bool m_musicSeparated = false;
};

} // namespace corvane::engine::model

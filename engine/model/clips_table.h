#pragma once

// The clips of the timeline besides the words: separated music clips and
// background-noise clips authored over what the detectors found, and the
// background-music clips that the user imports and arranges. Gains are in
// dB; a live gain is heard at once and replaced by the lasting one.
//
// Own lock; calls into the editing model are made without it held.

#include "engine/model/detect_music.h"
#include "engine/model/errors.h"
#include "engine/model/records.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace corvane::engine::model {

class AudioSource;
class EditorModel;

struct SeparatedClip {
    std::string clipId;
    double start = 0, end = 0; // timeline seconds
    float gainDb = 0;
    uint64_t startStateIndex = 0, endStateIndex = 0;
};

struct NoiseClip {
    std::string clipId; // "bgn_" + number
    double start = 0, end = 0;
};

// Audio laid over the timeline by the mix: a span of a file at a gain.
struct ClipLayer {
    std::string path;
    double sourceStart = 0, sourceEnd = 0;
    double timelineStart = 0;
    float gainDb = 0;
};

struct BackgroundClip {
    std::string clipId;
    std::string label;
    double timelineStart = 0, timelineEnd = 0;
    double sourceIn = 0, sourceOut = 0;
    float gainDb = 0;
};

class ClipTable {
public:
    // Authors one separated music clip per detected region that the state
    // range [first, last] plays; answers how many regions it covers. A region
    // that already has its clip keeps it; `added` (when given) receives how
    // many clips are new.
    uint32_t authorMusic(const EditorModel &model, const DetectorResults &found, uint64_t first, uint64_t last,
                         uint32_t *added = nullptr);
    // One background-noise clip over the range when the verdict heard noise.
    uint32_t authorNoise(const EditorModel &model, const DetectorResults &found, uint64_t first, uint64_t last);

    // As the active composition plays them, or the composition named.
    std::vector<SeparatedClip> musicClips(const EditorModel &model,
                                          std::optional<uint64_t> commitId = std::nullopt) const;
    std::vector<NoiseClip> noiseClips(const EditorModel &model) const;
    std::vector<BackgroundClip> backgroundClips() const;
    // For the mix and the export: the background-music clips as layers, and
    // the timeline spans of the separated music clips with the gain they set.
    std::vector<ClipLayer> backgroundLayers() const;
    std::vector<std::tuple<double, double, float>> musicGainSpans(const EditorModel &model,
                                                                  std::optional<uint64_t> commitId = std::nullopt) const;
    // The background noise is what is heard between the words: the pauses of
    // the recording that a noise clip covers, with the clip's gain plus the
    // global noise level.
    std::vector<std::tuple<double, double, float>> noiseGainSpans(const EditorModel &model,
                                                                  std::optional<uint64_t> commitId = std::nullopt) const;

    double clipGainDb(const std::string &clipId) const;          // separated music or noise clip
    void setClipGainDb(const std::string &clipId, double gainDb, bool live);
    void setAllMusicGainDb(double gainDb, bool live);
    void removeClip(const std::string &clipId);
    double noiseGlobalDb() const;
    void setNoiseGlobalDb(double gainDb, bool live);

    // Adds a clip over a working-format file (the table keeps the file).
    std::string importBackground(const std::string &wavPath, const std::string &audioFileId, double timelineStart,
                                 const std::optional<std::string> &label);
    std::string duplicateBackground(const std::string &clipId);
    double backgroundGainDb(const std::string &clipId) const;
    void setBackgroundGainDb(const std::string &clipId, double gainDb, bool live);
    void setBackgroundTrim(const std::string &clipId, double sourceIn, double sourceOut, double timelineStart);
    void repositionBackground(const std::string &clipId, double timelineStart);
    void removeBackground(const std::string &clipId);

    std::vector<ApiWaveformBucket> backgroundWaveform(const std::string &clipId, uint32_t buckets) const;
    std::vector<ApiWaveformBucket> separatedWaveform(const EditorModel &model, const std::string &clipId,
                                                     uint32_t buckets) const;
    std::vector<ApiWaveformBucket> noiseWaveform(const EditorModel &model, const std::string &clipId,
                                                 uint32_t buckets) const;

    // The table as JSON text for the detector state file, and back; a clip
    // whose file is not at its recorded path is looked up in `projectDir` by
    // its audio file id (the saved copy).
    std::string toJson() const;
    void fromJson(const std::string &json, const std::string &projectDir = {});
    void reset();

private:
    // A lasting gain and the live one heard while a control is dragged.
    struct Gain {
        float lasting = 0;
        std::optional<float> live;
        float heard() const { return live.value_or(lasting); }
        void set(double gainDb, bool isLive);
    };
    struct Separated {
        std::string clipId;
        double sourceStart = 0, sourceEnd = 0; // in the primary source
        Gain gain;
    };
    struct Background {
        std::string clipId, label, audioFileId, path;
        double sourceLength = 0;
        double sourceIn = 0, sourceOut = 0, timelineStart = 0;
        Gain gain;
    };
    static ModelError notFound(const std::string &clipId);
    Separated *separated(const std::string &clipId);
    Background *background(const std::string &clipId);
    std::shared_ptr<AudioSource> sourceOf(const std::string &path) const;
    std::vector<ApiWaveformBucket> layerWaveform(const EditorModel &model, const std::string &clipId, uint32_t buckets,
                                                 bool noise) const;
    std::vector<ApiWaveformBucket> waveform(const std::string &path, double sourceStart, double sourceEnd,
                                            double timelineStart, float gainDb, uint32_t buckets) const;

    mutable std::mutex m_mutex;
    std::vector<Separated> m_music;
    std::vector<Separated> m_noise;
    std::vector<Background> m_background;
    Gain m_noiseGlobal;
    uint64_t m_nextId = 1;
    mutable std::map<std::string, std::shared_ptr<AudioSource>> m_sources;
};

} // namespace corvane::engine::model

#pragma once

// Rendering a composition: the plan of what plays (taken from the model in
// one step, so editing may go on while a render runs), the renderer that
// turns it into 48 kHz stereo, and the loudness-normalised export to WAV or
// MP3.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace corvane::engine::model {

class AudioSource;

inline constexpr int kRenderRate = 48000;

// One unit as it plays on the edited timeline.
struct RenderPiece {
    std::shared_ptr<AudioSource> source; // null: generated silence
    double sourceStart = 0;              // seconds in the source
    double sourceEnd = 0;
    double timelineStart = 0; // seconds on the edited timeline
    double timelineEnd = 0;
    double gainDb = 0;   // the unit's and its speaker's gain
    double position = 0; // stereo angle in degrees when spatial placement is on
    std::optional<std::string> speakerId;
    std::string text;
    bool isSilence = false;
    bool isImported = false;
    bool fromPrimary = false; // plays from the recording's own audio
    uint64_t unitId = 0;
    uint64_t stateIndex = 0;
    float unitGainDb = 0; // the unit's own gain, included in gainDb
};

// Audio laid over the timeline (a background-music clip).
struct RenderLayer {
    std::string path;
    double sourceStart = 0, sourceEnd = 0; // seconds in the file
    double timelineStart = 0;
    double gainDb = 0;
};

struct RenderPlan {
    std::vector<RenderPiece> pieces;
    double duration = 0;
    double masterGainDb = 0;
    bool spatialEnabled = false;
    // Timeline spans (start, end, dB) whose sound is raised or lowered
    // (treated breaths, separated music levels), and layers mixed in.
    std::vector<std::tuple<double, double, float>> gainSpans;
    std::vector<RenderLayer> layers;
};

// The part of `plan` between `start` and `end` seconds, moved to start at 0.
RenderPlan clipPlan(const RenderPlan &plan, double start, double end);

// Streams a plan as interleaved stereo at kRenderRate.
class TimelineRenderer {
public:
    explicit TimelineRenderer(const RenderPlan &plan);
    ~TimelineRenderer();
    int64_t totalFrames() const { return m_total; }
    // Renders up to `frames` frames into `out` (2 floats a frame); 0 at the end.
    size_t render(float *out, size_t frames);

private:
    size_t renderPieces(float *out, size_t frames);
    struct Impl;
    std::unique_ptr<Impl> d;
    int64_t m_total = 0;
};

struct ExportRequest {
    std::string outputPath;
    std::string format; // ".wav" or ".mp3"
    uint32_t sampleRate = kRenderRate;
    uint32_t bitDepth = 24;     // ".wav"
    uint32_t bitrateKbps = 192; // ".mp3"
    double targetLufs = -14;
    // False: the render keeps its own loudness (no gain; targetLufs unused).
    bool normalize = true;
    double peakCeilingDb = -1; // true-peak ceiling of the written file, dBTP
};

// Progress (0..1, rendered frames over frames to render in both passes) and
// the cancel flag of one export.
struct ExportControl {
    std::atomic<double> progress{0};
    std::atomic<bool> *cancelled = nullptr;
};

// Seconds each stage of one export took: the time each spent working, on
// threads that overlap, and the export's own from start to end.
struct ExportStageTimes {
    double render = 0;  // the plan rendered, in every pass
    double measure = 0; // loudness and peaks of the render and of the written file
    double limit = 0;   // the gain and the true-peak limiter
    double write = 0;   // resampling, encoding and writing the file
    double wall = 0;
};

struct ExportOutcome {
    std::string path;
    double durationSeconds = 0;
    uint32_t sampleRate = 0;
    uint16_t channels = 2;
    uint16_t bitDepth = 0;
    double measuredLufs = 0; // before the gain
    double gainDb = 0;
    double targetLufs = 0;
    double peakDb = 0; // sample peak after the gain, before limiting
    // The written file as decoded: integrated loudness and true peak (dBTP).
    double deliveredLufs = 0;
    double deliveredTruePeakDb = 0;
    int writes = 0; // 1, or more when a written file missed and was written again
    ExportStageTimes stages;
};

inline constexpr const char *kExportCancelledText = "Export render cancelled";

// Measures the plan's integrated loudness (EBU R128), applies the gain that
// brings it to the target (none when the request does not normalise), limits
// its true peak to the ceiling and writes the
// file through a temporary name beside it; the written file, decoded, is
// within 0.2 LU of the target and under the ceiling (rewritten with
// corrections when the first write misses). Throws ModelError; a cancel fails with kExportCancelledText and
// leaves nothing behind.
ExportOutcome exportNormalized(const RenderPlan &plan, const ExportRequest &request, ExportControl &control);

} // namespace corvane::engine::model

#pragma once

// Audio files: streaming decoders (libsndfile, FFmpeg for what it cannot
// read), probes, the working-format writer and the background audio jobs.

#include "engine/model/errors.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sf_private_tag;  // libsndfile's SNDFILE
struct SRC_STATE_tag;   // libsamplerate's SRC_STATE

namespace corvane::engine::model {

// The editor's working format.
inline constexpr int kWorkingSampleRate = 48000;
inline constexpr int kWorkingChannels = 2;
inline constexpr const char *kWorkingCodec = "pcm_s24le";
inline constexpr int kWorkingBits = 24;

struct AudioMetadata {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    std::string codec;
    uint16_t bitsPerSample = 0;
    std::optional<double> durationSeconds;
};

// Per channel: peak, RMS and peak in dBFS.
struct ChannelStatsInfo {
    float value1 = 0;
    float value2 = 0;
    float value3 = 0;
};

struct ChannelActivityInfo {
    uint16_t channels = 0;
    uint64_t frames = 0;
    std::vector<ChannelStatsInfo> stats;
    std::optional<uint32_t> liveChannel;
    std::optional<uint32_t> value5;
    std::string layout; // "dead_channel", "all_dead" or "all_active"
    std::string summary;
};

struct AudioJobProgress {
    uint64_t done = 0;
    uint64_t total = 0;
};

// What the engine plays. The normalisation and every import refuse audio
// outside these limits, and probes do not report it as readable.
inline constexpr int kMinSampleRate = 8000;
inline constexpr int kMaxSampleRate = 384000;
inline constexpr int kMaxChannels = 32;

// Throws ModelError when a file decoded to far less audio than its header
// declares (a damaged or lying file), or, with `requireAudio`, to none.
void checkDecodedLength(const std::string &path, std::optional<int64_t> declaredFrames, int64_t decodedFrames,
                        int sampleRate, bool requireAudio = true);

// A channel whose peak stays below this carries no sound.
inline constexpr float kDeadChannelPeak = 0.001f; // -60 dBFS

// Decodes a file to interleaved float samples at its own rate and channel
// count. `open` throws ModelError with a readable reason.
class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    // Refuses audio outside the limits above.
    static std::unique_ptr<AudioDecoder> open(const std::string &path);

    virtual int sampleRate() const = 0;
    virtual int channels() const = 0;
    // Frame count when the container tells it.
    virtual std::optional<int64_t> frames() const = 0;
    // Reads up to `frames` frames into `out` (frames × channels floats);
    // 0 at the end.
    virtual size_t read(float *out, size_t frames) = 0;
    // Random access; false when the decoder cannot seek.
    virtual bool seek(int64_t frame) = 0;
    // Reads as full-scale 32-bit integers (2^31 is 1.0), where the decoder
    // has them without conversion (PCM); -1 when it does not.
    virtual int64_t readInt(int32_t *, size_t) { return -1; }
    // True when frames() is exactly what decodes: uncompressed samples in a
    // WAV file whose data chunk was checked to lie inside the file.
    virtual bool framesExact() const { return false; }
};

// Checks a RIFF/WAVE file's structure; throws ModelError when its header is
// not a WAV header or its data chunk runs past the end of the file. Files
// that do not start with "RIFF" are left alone (the answer is then false).
bool checkWavStructure(const std::string &path);

std::optional<AudioMetadata> probeAudioMetadata(const std::string &path);
std::optional<ChannelActivityInfo> probeChannelActivity(const std::string &path);
std::optional<double> probeVideoFps(const std::string &path);

// Opens `path` for writing a WAV of `rate` and `channels` with samples of
// `subtype` (a libsndfile SF_FORMAT_PCM_16, _PCM_24 or _FLOAT), clipping
// what lies outside -1..1. Throws ModelError.
sf_private_tag *openWavForWriting(const std::string &path, int rate, int channels, int subtype);

// Resamples `frames` interleaved stereo frames (the last call with `last`
// set) and hands every converted block to `emit`. Throws ModelError.
void resampleStereo(SRC_STATE_tag *state, double ratio, const float *in, size_t frames, bool last,
                    std::vector<float> &scratch, const std::function<void(const float *, size_t)> &emit);

// Progress and cancel flags of one conversion.
struct ConversionControl {
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> total{0};
    std::atomic<bool> cancelled{false};
};

// Converts `inputPath` into the working format at `outputPath` (written under
// a temporary name, then renamed). A single live channel of a multi-channel
// source is copied to both output channels. Throws ModelError on failure and
// when `control.cancelled` is raised.
void convertToWorkingWav(const std::string &inputPath, const std::string &outputPath, ConversionControl &control);

// Process-wide registry of the normalisation jobs, named by the caller's id.
namespace audio_jobs {
// Runs the conversion under `jobId` (blocks until done; throws on failure or
// cancel). The record stays until `forget`.
void normalizeAudioToWorkingWav(const std::string &inputPath, const std::string &outputPath, const std::string &jobId);
std::optional<AudioJobProgress> audioJobProgress(const std::string &jobId);
// A job cancelled before it has begun starts cancelled.
void cancelAudioJob(const std::string &jobId);
void forgetAudioJob(const std::string &jobId);

// Test holds: a job that does no work and waits until it is cancelled or
// forgotten, then fails as cancelled. `neverStarts`: it shows no progress
// record at all; `stalls`: it reports `frames` of ten times as many and stays
// there; `crawls`: every progress read moves it on by one frame.
enum class JobHold { neverStarts, stalls, crawls };
void holdAudioJob(const std::string &jobId, JobHold hold, uint64_t frames);
} // namespace audio_jobs

} // namespace corvane::engine::model

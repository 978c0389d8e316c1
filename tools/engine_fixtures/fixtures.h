#pragma once

// Generated test recordings with known word times.

#include "engine/model/files.h"

#include <string>
#include <vector>

namespace corvane::engine::fixtures {

struct RecordingSpec {
    int sampleRate = 48000;
    int channels = 2;
    // Words are laid out until this length is reached; a music-like stretch
    // of 3 s ends the recording when `music` is set.
    double durationSeconds = 12.0;
    bool deadChannel = false; // every channel but the first stays silent
    bool breath = true;       // a breath-like noise burst in the first long pause
    bool music = true;
    // With `breath`: how many paragraph pauses get a breath (alternately in
    // the middle of the pause and ending just before the next word).
    int breathCount = 1;
    bool backgroundNoise = false; // a steady hiss at about -45 dBFS under everything
};

struct Recording {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved
    model::TranscriptFile transcript;
    double breathStart = -1, breathEnd = -1; // the first breath
    std::vector<std::pair<double, double>> breaths; // every breath: start and end seconds
    double musicStart = -1, musicEnd = -1;
    double duration() const { return sampleRate ? double(samples.size() / size_t(channels)) / sampleRate : 0.0; }
};

Recording makeRecording(const RecordingSpec &spec = {});

enum class Format { Wav16, Wav24, Flac, Mp3, M4a };

// Whether this build can write the format (AAC needs FFmpeg's encoder).
bool canEncode(Format format);
// Throws std::runtime_error when writing fails.
void writeAudio(const Recording &recording, Format format, const std::string &path);
void writeTranscript(const Recording &recording, const std::string &path);

// A working-format WAV (48 kHz, 2 channels, 24-bit) of `seconds` of a quiet
// tone, written in chunks so long files need little memory.
void writeLongWorkingWav(const std::string &path, double seconds);

} // namespace corvane::engine::fixtures

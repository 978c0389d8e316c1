#pragma once

// Signal helpers shared by the breath scan and the background detectors:
// mono reads of a source span and short-time frame measures.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::engine::model::signal {

// Mono samples of [start, end) seconds of the file at `path`, at the file's
// own rate (answered in `rate`). Throws ModelError when the file cannot be read.
std::vector<float> readMono(const std::string &path, double start, double end, int &rate);

// Measures of consecutive frames of `hop` samples.
struct Frame {
    float rms = 0;      // root mean square
    float zcr = 0;      // zero crossings per sample
    float peak = 0;     // largest magnitude
};
std::vector<Frame> frames(const std::vector<float> &mono, size_t hop);

inline double toDb(double amplitude) { return amplitude > 1e-9 ? 20.0 * std::log10(amplitude) : -180.0; }

} // namespace corvane::engine::model::signal

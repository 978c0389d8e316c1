/*
 * Decodes a time span of a file to mono samples, and cuts such samples into frames with loudness,
 * peak and zero-crossing measures. The two functions share no state; the rate that readMono
 * reports lets a caller turn seconds into a hop.
 */
#include "engine/model/detect_signal.h"

#include "engine/model/audio.h"

#include <algorithm>
#include <cmath>

namespace corvane::engine::model::signal {

std::vector<float> readMono(const std::string &path, double start, double end, int &rate)
{
    auto dec = AudioDecoder::open(path);
    rate = dec->sampleRate();
    const int ch = std::max(1, dec->channels());
    // Rounds outward so that partly covered samples are included; an end before the start gives an
    // empty span.
    const int64_t first = std::max<int64_t>(0, int64_t(std::floor(start * rate)));
    const int64_t last = std::max(first, int64_t(std::ceil(end * rate)));
    std::vector<float> buf(size_t(4096) * size_t(ch));
    int64_t pos = 0;
    if (first > 0) {
        if (dec->seek(first)) {
            pos = first;
        } else {
            // When seeking fails, decodes and discards up to the start, so that pos still counts
            // from the file's beginning.
            while (pos < first) {
                const size_t n = dec->read(buf.data(), size_t(std::min<int64_t>(4096, first - pos)));
                if (n == 0)
                    break;
                pos += int64_t(n);
            }
        }
    }
    std::vector<float> out;
    out.reserve(size_t(last - first));
    while (pos < last) {
        const size_t n = dec->read(buf.data(), size_t(std::min<int64_t>(4096, last - pos)));
        if (n == 0)
            break;
        for (size_t i = 0; i < n; ++i) {
            float s = 0;
            for (int c = 0; c < ch; ++c)
                s += buf[i * size_t(ch) + size_t(c)];
            out.push_back(s / float(ch));
        }
        pos += int64_t(n);
    }
    return out;
}

std::vector<Frame> frames(const std::vector<float> &mono, size_t hop)
{
    std::vector<Frame> out;
    if (hop == 0)
        return out;
    out.reserve(mono.size() / hop + 1);
    // The last frame may be shorter and is averaged over its own length: 5 samples at hop 2 give
    // frames of 2, 2 and 1.
    for (size_t a = 0; a < mono.size(); a += hop) {
        const size_t b = std::min(mono.size(), a + hop);
        double sq = 0;
        float peak = 0;
        size_t crossings = 0;
        for (size_t i = a; i < b; ++i) {
            sq += double(mono[i]) * mono[i];
            peak = std::max(peak, std::fabs(mono[i]));
            // Zero counts as positive, so 0.2, 0, -0.1 holds one crossing. A sign change between
            // two frames is counted in neither.
            if (i > a && (mono[i] >= 0) != (mono[i - 1] >= 0))
                ++crossings;
        }
        const double n = double(b - a);
        out.push_back(Frame{float(std::sqrt(sq / n)), float(double(crossings) / n), peak});
    }
    return out;
}

} // namespace corvane::engine::model::signal

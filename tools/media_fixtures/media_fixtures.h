#pragma once

// Test media made from a WAV file: an MP3 of its sound, and an MP4 movie (a
// small moving grey picture, MPEG-4 video at 10 frames a second) with its
// sound as AAC, with a silent AAC track, or with no sound track.

#include <string>

namespace corvane::media_fixtures {

// The WAV at `wavPath` as an MP3 at `outPath`. Throws std::runtime_error.
void writeMp3(const std::string &wavPath, const std::string &outPath);

enum class MovieSound { fromWav, silent, none };

struct MovieSpec {
    std::string outPath;
    MovieSound sound = MovieSound::fromWav;
    std::string wavPath;   // with fromWav: the sound, whose length is the movie's
    double seconds = 2.0;  // without fromWav: the movie's length
};

// Writes the movie. Throws std::runtime_error.
void writeMp4(const MovieSpec &spec);

} // namespace corvane::media_fixtures

// media_fixtures mp3 <in.wav> <out.mp3>
// media_fixtures mp4 <in.wav> <out.mp4>
// media_fixtures mp4 --silent|--no-audio <seconds> <out.mp4>
#include "tools/media_fixtures/media_fixtures.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

using namespace corvane::media_fixtures;

int main(int argc, char **argv)
{
    try {
        if (argc == 4 && std::strcmp(argv[1], "mp3") == 0) {
            writeMp3(argv[2], argv[3]);
            return 0;
        }
        // The length is passed as 0 because writeMp4 takes it from the WAV in this mode.
        if (argc == 4 && std::strcmp(argv[1], "mp4") == 0) {
            writeMp4({argv[3], MovieSound::fromWav, argv[2], 0});
            return 0;
        }
        if (argc == 5 && std::strcmp(argv[1], "mp4") == 0
            && (std::strcmp(argv[2], "--silent") == 0 || std::strcmp(argv[2], "--no-audio") == 0)) {
            // The test above lets through just two flags, so anything but --silent is --no-audio
            // here.
            const MovieSound sound = std::strcmp(argv[2], "--silent") == 0 ? MovieSound::silent : MovieSound::none;
            // std::stod throws when the text doesn't start with a number; that ends in the handler
            // below with exit code 1, not in the usage text.
            writeMp4({argv[4], sound, {}, std::stod(argv[3])});
            return 0;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "media_fixtures: %s\n", e.what());
        return 1;
    }
    // Reached when the argument count or the words fit none of the three forms.
    std::fprintf(stderr, "usage: media_fixtures mp3 IN.wav OUT.mp3\n"
                         "       media_fixtures mp4 IN.wav OUT.mp4\n"
                         "       media_fixtures mp4 --silent|--no-audio SECONDS OUT.mp4\n");
    return 2;
}

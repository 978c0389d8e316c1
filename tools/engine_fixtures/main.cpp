// engine_fixtures <output-folder>: writes a set of test recordings with their
// transcript file (speech.json) into the folder.
#include "tools/engine_fixtures/fixtures.h"

#include <filesystem>
#include <iostream>

using namespace corvane::engine::fixtures;

int main(int argc, char **argv)
{
    // Wrong use ends with 2 and a failure while making the files with 1, so a calling script can
    // tell them apart.
    if (argc != 2) {
        std::cerr << "usage: engine_fixtures <output-folder>\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    try {
        RecordingSpec spec;
        spec.durationSeconds = 20;
        const Recording stereo = makeRecording(spec);
        // The transcript comes from the same Recording as the stereo speech files, so its text and
        // their sound describe one take.
        writeTranscript(stereo, (dir / "speech.json").string());
        writeAudio(stereo, Format::Wav24, (dir / "speech.wav").string());
        writeAudio(stereo, Format::Flac, (dir / "speech.flac").string());
        // M4A depends on what can be encoded here: without it the run goes on and still returns 0,
        // so users of the folder must cope with its absence.
        if (canEncode(Format::M4a))
            writeAudio(stereo, Format::M4a, (dir / "speech.m4a").string());
        else
            std::cerr << "no AAC encoder: speech.m4a skipped\n";
        // Copied from spec, so the 20-second length carries over.
        RecordingSpec mono = spec;
        mono.sampleRate = 44100;
        mono.channels = 1;
        writeAudio(makeRecording(mono), Format::Mp3, (dir / "speech_mono_44k.mp3").string());
        RecordingSpec dead = spec;
        dead.deadChannel = true;
        writeAudio(makeRecording(dead), Format::Wav16, (dir / "speech_dead_channel.wav").string());
    } catch (const std::exception &e) {
        std::cerr << "engine_fixtures: " << e.what() << "\n";
        return 1;
    }
    std::cout << "fixtures written to " << dir.string() << "\n";
    return 0;
}

#pragma once

// The transcript file and the units file (JSON, described in
// docs/engine-files.md), and the unit record they map to.

#include "engine_abi/wire.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::engine::model {

// One unit of a recording: a word, a pause or an imported clip. Its audio is
// [start, end) seconds of the source `audioFileId`; an empty `audioFileId` is
// generated silence of `end - start` seconds.
struct Unit {
    // The fields every transcript read looks at come first, so that reading
    // them touches as few cache lines of the record as it can. The texts a
    // unit rarely has, or that no read looks at, are kept behind a pointer:
    // a read streams through the whole table, and a smaller record is less
    // to stream.
    uint64_t id = 0;
    double start = 0;
    double end = 0;
    std::string text;
    bool isSilence = false;
    bool paragraphStart = false;
    bool isImported = false;
    float gainDb = 0;
    std::optional<std::string> topic;
    OptionalText importFilename;
    std::string audioFileId;
    OptionalText speakerId;
    int32_t speechGain = 0;
    int32_t musicGain = 0;

    double duration() const { return end > start ? end - start : 0.0; }
    bool operator==(const Unit &) const = default;
};

struct TranscriptSpeaker {
    std::string id;
    std::optional<std::string> name;
};

struct TranscriptWord {
    std::string text;
    double start = 0;
    double end = 0;
    std::optional<std::string> speaker;
    bool paragraphStart = false;
    std::optional<std::string> topic; // a topic starts at this word
};

struct TranscriptFile {
    std::vector<TranscriptSpeaker> speakers;
    std::vector<TranscriptWord> words;
};

// Throw ModelError naming the file and the fault.
TranscriptFile readTranscriptFile(const std::string &path);
TranscriptFile parseTranscript(const std::string &json);
std::string transcriptToJson(const TranscriptFile &file);

struct UnitsFile {
    std::string audioFileId;
    double durationSeconds = 0;
    std::vector<Unit> units;
};
UnitsFile readUnitsFile(const std::string &path);
std::string unitsToJson(const UnitsFile &file);

// Units of one source from its transcript: a word unit per word and a pause
// unit for every gap (also before the first and after the last word), so the
// units cover the whole source. Ids count up from `firstId`.
std::vector<Unit> unitsFromTranscript(const TranscriptFile &transcript, const std::string &audioFileId,
                                      double sourceDuration, uint64_t firstId);

} // namespace corvane::engine::model

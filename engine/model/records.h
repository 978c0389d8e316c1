/*
 * Plain value types that carry the model's answers: scoped enums, and structs whose fields start
 * from fixed defaults and which compare member by member. Larger records are composed from smaller
 * ones, so comparing a timeline segment or a history journal also compares the lists inside it. An
 * optional field marks a value that is absent, which is a different state from zero or an empty
 * string. Nothing here checks ranges or ties one field to another, so code that fills a record has
 * to keep its fields consistent.
 */
#pragma once

// The values the editing model answers with. Names and fields follow the
// engine's records one to one so that the operation handlers only copy them;
// the transcript records are the engine's own.

#include "engine_abi/records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace corvane::engine::model {

// Numbered by position, so insert is 0 and delete_ is 1. The underscore is needed because delete
// is a keyword.
enum class ApiEditStatus : int32_t { insert, delete_ };

// Numbers follow the order from delete_ = 0 to other = 13. A kind added in the middle renumbers
// those after it, which matters wherever the number itself is passed on.
enum class HistoryEntryKind : int32_t {
    delete_,
    paste,
    replace,
    insertSilence,
    resizeSilence,
    inpaint,
    changeSpeed,
    assistantApplyAll,
    discardEdits,
    restoreCommit,
    createComposition,
    duplicateComposition,
    separateNoise,
    other
};

// noOp comes first, so a zeroed value reads as a side where nothing changed.
enum class SideOutcome : int32_t { noOp, silenceResized, silenceZeroed, wordResized, wordZeroed };

enum class SavedFileType : int32_t {
    veskProject,
    sessionAudio,
    sessionUnits,
    workingState,
    namedStates,
    arrangementState,
    detectorState,
    compositionStates
};

// The transcript reads are built straight in the records that cross the wire,
// so the engine sends them without copying them once more.
using corvane::engine::ApiMusicBoundary;
using corvane::engine::ApiSpeakerGroup;
using corvane::engine::ApiWordEntry;
using corvane::engine::ApiWordList;

// A span without a speaker is unequal to one whose speakerId holds an empty string.
struct ApiSpeakerSpan {
    std::optional<std::string> speakerId;
    double start = 0;
    double end = 0;
    bool operator==(const ApiSpeakerSpan &) const = default;
};

struct ApiMusicRange {
    double start = 0;
    double end = 0;
    bool operator==(const ApiMusicRange &) const = default;
};

// Both lists compare in order, so the same spans listed differently make two unequal segments.
struct ApiTimelineSegment {
    std::string segmentId;
    double start = 0;
    double end = 0;
    std::vector<ApiSpeakerSpan> speakerSpans;
    bool isImported = false;
    std::optional<std::string> importFilename;
    std::vector<ApiMusicRange> musicRanges;
    bool operator==(const ApiTimelineSegment &) const = default;
};

// The map keeps metadata sorted by key, so the order in which entries were added does not affect
// equality.
struct VeskUnitInfo {
    std::optional<std::string> text1;
    double start = 0;
    double end = 0;
    std::optional<std::string> speakerId;
    std::string audioFileId;
    double value6 = 0;
    bool isSilence = false;
    std::map<std::string, std::string> metadata;
    bool operator==(const VeskUnitInfo &) const = default;
};

// A default edit already reads as an insert of group 0, so it cannot stand for "no edit";
// ApiUnitState uses an empty optional for that.
struct ApiEdit {
    ApiEditStatus status = ApiEditStatus::insert;
    uint64_t groupId = 0;
    std::string text;
    bool operator==(const ApiEdit &) const = default;
};

struct ApiUnitState {
    uint64_t unitId = 0;
    std::optional<ApiEdit> edit;
    bool operator==(const ApiUnitState &) const = default;
};

// Both counts are unsigned: with 2 inserts and 5 deletes, insertCount - deleteCount wraps to a
// huge number, so convert to a signed type before taking a difference.
struct GroupInfo {
    uint64_t groupId = 0;
    std::string toolName;
    uint64_t insertCount = 0;
    uint64_t deleteCount = 0;
    bool operator==(const GroupInfo &) const = default;
};

struct CommitInfo {
    uint64_t commitId = 0;
    std::optional<std::string> name;
    double durationSeconds = 0;
    bool isRaw = false;
    uint64_t createdAtSecs = 0;
    bool operator==(const CommitInfo &) const = default;
};

// The explicit default for kind matters, since a zeroed HistoryEntryKind would read as delete_. A
// count of 0 and a missing count stay distinct.
struct HistoryEntryFfi {
    HistoryEntryKind kind = HistoryEntryKind::other;
    std::optional<std::string> label;
    std::optional<uint32_t> count;
    std::optional<int64_t> value4;
    int64_t value5 = 0;
    bool operator==(const HistoryEntryFfi &) const = default;
};

struct HistoryJournalFfi {
    std::vector<HistoryEntryFfi> undo;
    std::vector<HistoryEntryFfi> redo;
    bool operator==(const HistoryJournalFfi &) const = default;
};

// Each bound may be missing on its own. Zero is a usable number of seconds, so it cannot serve as
// the mark for "no bound".
struct RecalibrationBounds {
    std::optional<double> minStartSec;
    std::optional<double> maxEndSec;
    bool operator==(const RecalibrationBounds &) const = default;
};

struct RecalibrationOutcome {
    SideOutcome before = SideOutcome::noOp;
    SideOutcome after = SideOutcome::noOp;
    uint64_t value3 = 0;
    bool operator==(const RecalibrationOutcome &) const = default;
};

struct SavedFile {
    std::string uuid;
    SavedFileType fileType = SavedFileType::veskProject;
    std::string path;
    std::optional<std::string> audioFileId;
    bool operator==(const SavedFile &) const = default;
};

// The two fields are independent, so a result may hold either, both or neither; test each before
// reading it.
struct DetectorRunResult {
    std::optional<SavedFile> savedFile;
    std::optional<std::string> recordingId;
    bool operator==(const DetectorRunResult &) const = default;
};

struct ApiWaveformBucket {
    double timelineSeconds = 0;
    double minAmplitude = 0;
    double maxAmplitude = 0;
    bool operator==(const ApiWaveformBucket &) const = default;
};

struct ChannelConfigInfo {
    uint64_t unitId = 0;
    bool flag2 = false;
    bool flag3 = false;
    bool flag4 = false;
    bool flag5 = false;
    bool flag6 = false;
    int32_t value7 = 0;
    int32_t speechGain = 0;
    int32_t value9 = 0;
    int32_t musicGain = 0;
    bool operator==(const ChannelConfigInfo &) const = default;
};

struct VideoSourcePosition {
    std::string path;
    double seconds = 0;
    bool operator==(const VideoSourcePosition &) const = default;
};

// The two flags are separate, so the type itself does not rule out both being set. The unit index
// is optional because 0 is a valid index and cannot mean "none".
struct PlaybackSnapshot {
    bool isPlaying = false;
    bool isPaused = false;
    double positionSeconds = 0;
    double value4 = 0;
    std::optional<uint64_t> value5;
    std::optional<uint64_t> currentUnitIndex;
    std::optional<VideoSourcePosition> videoSourcePosition;
    bool operator==(const PlaybackSnapshot &) const = default;
};

// Result tuples, in the order the operations answer them.
using CommitEditResult = std::tuple<double, std::optional<uint64_t>>;        // (duration, composition)
using GroupCommitResult = std::tuple<double, bool, std::optional<uint64_t>>; // (duration, accepted, composition)
using DuplicateResult = std::tuple<uint64_t, double>;                        // (copy id, duration)
using FallbackResult = std::tuple<std::optional<uint64_t>, double>;          // (active, duration)
using ProgressPair = std::tuple<uint64_t, uint64_t>;                         // (done, total)
using PlaybackFlags = std::tuple<bool, bool>;                                // (isPlaying, isPaused)

} // namespace corvane::engine::model

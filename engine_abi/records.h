#pragma once

// Every record and enum that crosses between the application and the engine,
// with their wire codecs. Fields are listed once, in wire order; the struct,
// its equality and both codecs are made from that list.

#include "engine_abi/wire.h"

#include <string_view>

namespace corvane::engine {

#define CORVANE_WIRE_FIELD_DECL(T, n) T n{};
#define CORVANE_WIRE_FIELD_READ(T, n) wireRead(r, v.n);
#define CORVANE_WIRE_FIELD_WRITE(T, n) wireWrite(w, v.n);
#define CORVANE_WIRE_FIELD_MIN(T, n) wireMinSize(WireTag<T>{}),
#define CORVANE_WIRE_FIELD_FIXED(T, n) kWireFixedSize<T>,
#define CORVANE_WIRE_FIELD_MAKE(T, n) wireMakeField(r, WireTag<T>{}, plan, field++),

#define CORVANE_WIRE_RECORD(Name)                                                                                 \
    struct Name {                                                                                                 \
        CORVANE_FIELDS_##Name(CORVANE_WIRE_FIELD_DECL) bool operator==(const Name &) const = default;             \
    };                                                                                                            \
    inline void wireRead(WireReader &r, Name &v) { CORVANE_FIELDS_##Name(CORVANE_WIRE_FIELD_READ) }               \
    inline void wireWrite(WireWriter &w, const Name &v) { CORVANE_FIELDS_##Name(CORVANE_WIRE_FIELD_WRITE) }       \
    inline constexpr size_t wireMinSize(WireTag<Name>)                                                            \
    {                                                                                                             \
        size_t sum = 0;                                                                                           \
        for (size_t min : {CORVANE_FIELDS_##Name(CORVANE_WIRE_FIELD_MIN)})                                        \
            sum += min;                                                                                           \
        return sum;                                                                                               \
    }                                                                                                             \
    /* Fields are read in order: a braced list is evaluated left to right. */                                     \
    inline Name wireMake(WireReader &r, WireTag<Name>)                                                            \
    {                                                                                                             \
        static constexpr size_t mins[] = {CORVANE_FIELDS_##Name(CORVANE_WIRE_FIELD_MIN)};                         \
        static constexpr bool fixed[] = {CORVANE_FIELDS_##Name(CORVANE_WIRE_FIELD_FIXED)};                        \
        static constexpr auto plan = wireFieldPlan(mins, fixed);                                                  \
        size_t field = 0;                                                                                         \
        return Name{CORVANE_FIELDS_##Name(CORVANE_WIRE_FIELD_MAKE)};                                              \
    }                                                                                                             \
    inline constexpr std::string_view wireTypeName(const Name *) { return #Name; }

#define CORVANE_WIRE_ENUM_CASE(n) n,
#define CORVANE_WIRE_ENUM_NAME(n) #n,
// Variant names that are C++ keywords carry a trailing underscore in code;
// their text form drops it.
#define CORVANE_WIRE_ENUM(Name)                                                                                   \
    enum class Name : int32_t { CORVANE_VARIANTS_##Name(CORVANE_WIRE_ENUM_CASE) };                                \
    inline constexpr int32_t wireEnumCount(Name)                                                                  \
    {                                                                                                             \
        constexpr std::string_view names[] = {CORVANE_VARIANTS_##Name(CORVANE_WIRE_ENUM_NAME)};                 \
        return int32_t(std::size(names));                                                                         \
    }                                                                                                             \
    inline std::string variantName(Name v)                                                                       \
    {                                                                                                             \
        constexpr std::string_view names[] = {CORVANE_VARIANTS_##Name(CORVANE_WIRE_ENUM_NAME)};                 \
        const auto i = size_t(v);                                                                                 \
        if (i >= std::size(names))                                                                                \
            return std::to_string(int32_t(v));                                                                    \
        std::string s(names[i]);                                                                                  \
        if (!s.empty() && s.back() == '_')                                                                        \
            s.pop_back();                                                                                         \
        return s;                                                                                                 \
    }                                                                                                             \
    /* Text form: the enum's name, a full stop and the variant's name. */                                         \
    inline std::string toString(Name v) { return std::string(#Name ".") + variantName(v); }

// ---- enums ----------------------------------------------------------------

#define CORVANE_VARIANTS_ApiEditStatus(V) V(insert) V(delete_)
CORVANE_WIRE_ENUM(ApiEditStatus)

#define CORVANE_VARIANTS_HistoryEntryKind(V)                                                                      \
    V(delete_) V(paste) V(replace) V(insertSilence) V(resizeSilence) V(inpaint) V(changeSpeed)                    \
        V(assistantApplyAll) V(discardEdits) V(restoreCommit) V(createComposition) V(duplicateComposition)         \
            V(separateNoise) V(other)
CORVANE_WIRE_ENUM(HistoryEntryKind)

#define CORVANE_VARIANTS_SideOutcome(V) V(noOp) V(silenceResized) V(silenceZeroed) V(wordResized) V(wordZeroed)
CORVANE_WIRE_ENUM(SideOutcome)

// Index 5 is reserved by the engine: it decodes, nothing acts on it.
#define CORVANE_VARIANTS_StemCacheState(V)                                                                        \
    V(filling) V(idle) V(complete) V(blockedNoTranscript) V(blockedNotNormalized) V(reserved5) V(blockedDiskSpace) \
        V(error)
CORVANE_WIRE_ENUM(StemCacheState)

#define CORVANE_VARIANTS_SavedFileType(V)                                                                         \
    V(veskProject) V(sessionAudio) V(sessionUnits) V(workingState) V(namedStates) V(arrangementState)             \
        V(detectorState) V(compositionStates)
CORVANE_WIRE_ENUM(SavedFileType)

// ---- transcript, edits and history ----------------------------------------

#define CORVANE_FIELDS_ApiMusicBoundary(F) F(int32_t, position) F(bool, isStart)
CORVANE_WIRE_RECORD(ApiMusicBoundary)

// A transcript read carries one of these for every word and pause, so it is
// laid out by size rather than in wire order, and its rarely present file
// name and its tag list take one pointer each: 176 bytes instead of 248. The
// topic, which every unit of a topic carries, stays inline. The field list
// gives the wire order; the codec below follows it.
#define CORVANE_FIELDS_ApiWordEntry(F)                                                                            \
    F(int64_t, stateIndex) F(uint64_t, unitId) F(std::string, text) F(int64_t, startMs) F(int64_t, endMs)         \
    F(bool, isPendingInsert) F(bool, isPendingDelete) F(std::optional<uint64_t>, groupId)                         \
    F(std::optional<std::string>, topic) F(bool, paragraphStart) F(bool, isImported) F(OptionalText, importFilename)             \
    F(bool, hasMusic) F(bool, flag13) F(TextList, tags) F(bool, isProcessing) F(bool, isSilence)                   \
    F(int64_t, silenceDurationMs) F(float, gainDb) F(std::optional<uint64_t>, variantGroupId)

struct ApiWordEntry {
    int64_t stateIndex = 0;
    uint64_t unitId = 0;
    int64_t startMs = 0;
    int64_t endMs = 0;
    int64_t silenceDurationMs = 0;
    std::string text;
    std::optional<uint64_t> groupId;
    std::optional<uint64_t> variantGroupId;
    std::optional<std::string> topic;
    OptionalText importFilename;
    TextList tags;
    float gainDb = 0;
    bool isPendingInsert = false;
    bool isPendingDelete = false;
    bool paragraphStart = false;
    bool isImported = false;
    bool hasMusic = false;
    bool flag13 = false;
    bool isProcessing = false;
    bool isSilence = false;

    bool operator==(const ApiWordEntry &) const = default;
};

inline void wireRead(WireReader &r, ApiWordEntry &v) { CORVANE_FIELDS_ApiWordEntry(CORVANE_WIRE_FIELD_READ) }
inline void wireWrite(WireWriter &w, const ApiWordEntry &v) { CORVANE_FIELDS_ApiWordEntry(CORVANE_WIRE_FIELD_WRITE) }
inline constexpr size_t wireMinSize(WireTag<ApiWordEntry>)
{
    // Every field at its least: numbers and flags, an empty text and absent
    // or empty optional texts, ids and tags.
    return 8 + 8 + 4 + 8 + 8 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 4 + 1 + 1 + 8 + 4 + 1;
}
// Read in wire order into locals and made in one go, the texts straight from
// the reply's bytes. Runs of fixed-size fields are checked once. The optional
// ids and the topic are made in their places: an optional built aside and copied in is read
// back as one 16-byte block right after its two parts were stored, which
// stalls the store-to-load path on every word.
inline ApiWordEntry wireMake(WireReader &r, WireTag<ApiWordEntry>)
{
    r.require(8 + 8);
    const auto stateIndex = r.getRawChecked<int64_t>();
    const auto unitId = r.getRawChecked<uint64_t>();
    const std::string_view text = wireStringBytes(r);
    r.require(8 + 8 + 1 + 1 + 1);
    const auto startMs = r.getRawChecked<int64_t>();
    const auto endMs = r.getRawChecked<int64_t>();
    const bool isPendingInsert = r.getRawChecked<uint8_t>() != 0;
    const bool isPendingDelete = r.getRawChecked<uint8_t>() != 0;
    const bool hasGroupId = r.getRawChecked<uint8_t>() != 0;
    const uint64_t groupId = hasGroupId ? r.getRaw<uint64_t>() : 0;
    const bool hasTopic = r.getRaw<uint8_t>() != 0;
    const std::string_view topic = hasTopic ? wireStringBytes(r) : std::string_view();
    r.require(1 + 1);
    const bool paragraphStart = r.getRawChecked<uint8_t>() != 0;
    const bool isImported = r.getRawChecked<uint8_t>() != 0;
    OptionalText importFilename = wireMake(r, WireTag<OptionalText>{});
    r.require(1 + 1);
    const bool hasMusic = r.getRawChecked<uint8_t>() != 0;
    const bool flag13 = r.getRawChecked<uint8_t>() != 0;
    TextList tags = wireMake(r, WireTag<TextList>{});
    r.require(1 + 1 + 8 + 4 + 1);
    const bool isProcessing = r.getRawChecked<uint8_t>() != 0;
    const bool isSilence = r.getRawChecked<uint8_t>() != 0;
    const auto silenceDurationMs = r.getRawChecked<int64_t>();
    const auto gainDb = r.getRawChecked<float>();
    const bool hasVariantGroupId = r.getRawChecked<uint8_t>() != 0;
    const uint64_t variantGroupId = hasVariantGroupId ? r.getRaw<uint64_t>() : 0;
    return ApiWordEntry{stateIndex,
                        unitId,
                        startMs,
                        endMs,
                        silenceDurationMs,
                        std::string(text),
                        hasGroupId ? std::optional<uint64_t>(groupId) : std::optional<uint64_t>(),
                        hasVariantGroupId ? std::optional<uint64_t>(variantGroupId) : std::optional<uint64_t>(),
                        hasTopic ? std::optional<std::string>(std::in_place, topic) : std::optional<std::string>(),
                        std::move(importFilename),
                        std::move(tags),
                        gainDb,
                        isPendingInsert,
                        isPendingDelete,
                        paragraphStart,
                        isImported,
                        hasMusic,
                        flag13,
                        isProcessing,
                        isSilence};
}
inline constexpr std::string_view wireTypeName(const ApiWordEntry *) { return "ApiWordEntry"; }

#define CORVANE_FIELDS_ApiSpeakerGroup(F)                                                                         \
    F(std::optional<std::string>, speakerId) F(int64_t, startMs) F(int64_t, endMs)                                \
    F(std::vector<ApiWordEntry>, words) F(std::string, text) F(std::vector<uint64_t>, unitIds) F(bool, isImported) \
    F(std::optional<std::string>, importFilename) F(bool, isMusicLocked)                                          \
    F(std::vector<ApiMusicBoundary>, musicBoundaries) F(bool, flag11)                                             \
    F(std::vector<ApiMusicBoundary>, originalMusicBoundaries)
CORVANE_WIRE_RECORD(ApiSpeakerGroup)

#define CORVANE_FIELDS_ApiSpeakerSpan(F) F(std::optional<std::string>, speakerId) F(double, start) F(double, end)
CORVANE_WIRE_RECORD(ApiSpeakerSpan)

#define CORVANE_FIELDS_ApiMusicRange(F) F(double, start) F(double, end)
CORVANE_WIRE_RECORD(ApiMusicRange)

#define CORVANE_FIELDS_ApiTimelineSegment(F)                                                                      \
    F(std::string, segmentId) F(double, start) F(double, end) F(std::vector<ApiSpeakerSpan>, speakerSpans)        \
    F(bool, isImported) F(std::optional<std::string>, importFilename) F(std::vector<ApiMusicRange>, musicRanges)
CORVANE_WIRE_RECORD(ApiTimelineSegment)

#define CORVANE_FIELDS_VeskUnitInfo(F)                                                                            \
    F(std::optional<std::string>, text1) F(double, start) F(double, end) F(std::optional<std::string>, speakerId)  \
    F(std::string, audioFileId) F(double, value6) F(bool, isSilence) F(StringMap, metadata)
CORVANE_WIRE_RECORD(VeskUnitInfo)

#define CORVANE_FIELDS_ApiEdit(F) F(ApiEditStatus, status) F(uint64_t, groupId) F(std::string, text)
CORVANE_WIRE_RECORD(ApiEdit)

#define CORVANE_FIELDS_ApiUnitState(F) F(uint64_t, unitId) F(std::optional<ApiEdit>, edit)
CORVANE_WIRE_RECORD(ApiUnitState)

#define CORVANE_FIELDS_GroupInfo(F)                                                                               \
    F(uint64_t, groupId) F(std::string, toolName) F(uint64_t, insertCount) F(uint64_t, deleteCount)
CORVANE_WIRE_RECORD(GroupInfo)

#define CORVANE_FIELDS_TtsPreviewStateDto(F) F(uint64_t, groupId) F(uint32_t, count) F(uint32_t, selected)
CORVANE_WIRE_RECORD(TtsPreviewStateDto)

#define CORVANE_FIELDS_CommitInfo(F)                                                                              \
    F(uint64_t, commitId) F(std::optional<std::string>, name) F(double, durationSeconds) F(bool, isRaw)           \
    F(uint64_t, createdAtSecs)
CORVANE_WIRE_RECORD(CommitInfo)

#define CORVANE_FIELDS_HistoryEntryFfi(F)                                                                         \
    F(HistoryEntryKind, kind) F(std::optional<std::string>, label) F(std::optional<uint32_t>, count)              \
    F(std::optional<int64_t>, value4) F(int64_t, value5)
CORVANE_WIRE_RECORD(HistoryEntryFfi)

#define CORVANE_FIELDS_HistoryJournalFfi(F) F(std::vector<HistoryEntryFfi>, undo) F(std::vector<HistoryEntryFfi>, redo)
CORVANE_WIRE_RECORD(HistoryJournalFfi)

#define CORVANE_FIELDS_RecalibrationBounds(F) F(std::optional<double>, minStartSec) F(std::optional<double>, maxEndSec)
CORVANE_WIRE_RECORD(RecalibrationBounds)

#define CORVANE_FIELDS_RecalibrationOutcome(F) F(SideOutcome, before) F(SideOutcome, after) F(uint64_t, value3)
CORVANE_WIRE_RECORD(RecalibrationOutcome)

#define CORVANE_FIELDS_SavedFile(F)                                                                               \
    F(std::string, uuid) F(SavedFileType, fileType) F(std::string, path) F(std::optional<std::string>, audioFileId)
CORVANE_WIRE_RECORD(SavedFile)

#define CORVANE_FIELDS_DetectorRunResult(F) F(std::optional<SavedFile>, savedFile) F(std::optional<std::string>, recordingId)
CORVANE_WIRE_RECORD(DetectorRunResult)

// ---- audio, effects, playback, devices and jobs ---------------------------

#define CORVANE_FIELDS_ApiWaveformBucket(F) F(double, timelineSeconds) F(double, minAmplitude) F(double, maxAmplitude)
CORVANE_WIRE_RECORD(ApiWaveformBucket)

#define CORVANE_FIELDS_ApiBackgroundClip(F)                                                                       \
    F(std::string, clipId) F(std::string, label) F(double, timelineStart) F(double, timelineEnd)                  \
    F(double, sourceIn) F(double, sourceOut) F(float, gain)
CORVANE_WIRE_RECORD(ApiBackgroundClip)

#define CORVANE_FIELDS_ApiBackgroundNoiseClip(F) F(std::string, clipId) F(double, start) F(double, end)
CORVANE_WIRE_RECORD(ApiBackgroundNoiseClip)

#define CORVANE_FIELDS_ApiSeparatedMusicClip(F)                                                                   \
    F(double, start) F(double, end) F(std::string, clipId) F(float, gain) F(uint64_t, startStateIndex)            \
    F(uint64_t, endStateIndex)
CORVANE_WIRE_RECORD(ApiSeparatedMusicClip)

#define CORVANE_FIELDS_ApiBreathOccurrence(F)                                                                     \
    F(uint64_t, stateIndex) F(uint64_t, unitId) F(double, start) F(double, end) F(double, timelineStart)          \
    F(uint64_t, durationMs) F(float, value7) F(std::string, text8) F(uint16_t, value9) F(std::string, treatment)   \
    F(std::optional<std::string>, text11) F(std::string, breathId) F(std::vector<uint16_t>, values13)             \
    F(std::string, text14) F(std::optional<std::string>, lowerUnavailableReason) F(bool, flag16)                  \
    F(bool, canLower) F(bool, flag18) F(std::optional<uint64_t>, value19) F(float, gainDb) F(uint64_t, value21)   \
    F(bool, canShorten) F(std::optional<std::string>, shortenUnavailableReason)
CORVANE_WIRE_RECORD(ApiBreathOccurrence)

#define CORVANE_FIELDS_ApiSpeakerAmplitude(F) F(std::string, speakerId) F(float, amplitude)
CORVANE_WIRE_RECORD(ApiSpeakerAmplitude)

#define CORVANE_FIELDS_ApiSpeakerLevelSuggestion(F)                                                               \
    F(std::string, speakerId) F(double, value2) F(double, value3) F(double, value4) F(double, currentGainDb)      \
    F(double, suggestedGainDb) F(std::optional<std::string>, skipReason)
CORVANE_WIRE_RECORD(ApiSpeakerLevelSuggestion)

#define CORVANE_FIELDS_ApiAutoLevelReport(F)                                                                      \
    F(std::optional<double>, value1) F(std::optional<double>, value2)                                             \
    F(std::vector<ApiSpeakerLevelSuggestion>, suggestions)
CORVANE_WIRE_RECORD(ApiAutoLevelReport)

#define CORVANE_FIELDS_ApiLoudnessEdit(F) F(uint64_t, unitId) F(float, gainDb) F(std::string, text)
CORVANE_WIRE_RECORD(ApiLoudnessEdit)

#define CORVANE_FIELDS_ApiAutoMixResult(F) F(std::vector<uint64_t>, groupIds) F(std::vector<ApiLoudnessEdit>, edits)
CORVANE_WIRE_RECORD(ApiAutoMixResult)

#define CORVANE_FIELDS_ApiNoiseReport(F)                                                                          \
    F(bool, hasNoise) F(float, level2) F(float, level3) F(float, level4) F(std::string, text5)                     \
    F(std::string, text6) F(std::string, verdict)
CORVANE_WIRE_RECORD(ApiNoiseReport)

#define CORVANE_FIELDS_ApiSpatialParams(F) F(double, position) F(std::optional<double>, value2)
CORVANE_WIRE_RECORD(ApiSpatialParams)

#define CORVANE_FIELDS_EffectsStateDto(F)                                                                         \
    F(bool, vantelEnabled) F(float, value2) F(float, exciterRaw) F(float, deepFloorRaw) F(float, value5)          \
    F(bool, clampelEnabled) F(float, value7) F(float, value8) F(float, value9) F(float, value10)                  \
    F(float, clampelRaw) F(uint8_t, dereverbLevel) F(bool, plosiveRepairEnabled)
CORVANE_WIRE_RECORD(EffectsStateDto)

#define CORVANE_FIELDS_VstHostInfo(F)                                                                             \
    F(std::string, name) F(std::string, path) F(double, value3) F(uint64_t, value4) F(uint64_t, value5)           \
    F(uint64_t, value6) F(bool, ready)
CORVANE_WIRE_RECORD(VstHostInfo)

#define CORVANE_FIELDS_VstParameterInfo(F)                                                                        \
    F(uint64_t, index) F(std::string, name) F(float, value3) F(float, value4) F(float, value5)                    \
    F(std::string, label) F(float, value7)
CORVANE_WIRE_RECORD(VstParameterInfo)

#define CORVANE_FIELDS_ChannelConfigInfo(F)                                                                       \
    F(uint64_t, unitId) F(bool, flag2) F(bool, flag3) F(bool, flag4) F(bool, flag5) F(bool, flag6)                \
    F(int32_t, value7) F(int32_t, speechGain) F(int32_t, value9) F(int32_t, musicGain)
CORVANE_WIRE_RECORD(ChannelConfigInfo)

#define CORVANE_FIELDS_VideoSourcePosition(F) F(std::string, path) F(double, seconds)
CORVANE_WIRE_RECORD(VideoSourcePosition)

#define CORVANE_FIELDS_PlaybackSnapshot(F)                                                                        \
    F(bool, isPlaying) F(bool, isPaused) F(double, positionSeconds) F(double, value4)                             \
    F(std::optional<uint64_t>, value5) F(std::optional<uint64_t>, currentUnitIndex)                               \
    F(std::optional<VideoSourcePosition>, videoSourcePosition)
CORVANE_WIRE_RECORD(PlaybackSnapshot)

#define CORVANE_FIELDS_AudioMetadata(F)                                                                           \
    F(uint32_t, sampleRate) F(uint16_t, channels) F(std::string, codec) F(uint16_t, bitsPerSample)                \
    F(std::optional<double>, durationSeconds)
CORVANE_WIRE_RECORD(AudioMetadata)

#define CORVANE_FIELDS_AudioJobProgress(F) F(uint64_t, done) F(uint64_t, total)
CORVANE_WIRE_RECORD(AudioJobProgress)

#define CORVANE_FIELDS_ChannelStatsInfo(F) F(float, value1) F(float, value2) F(float, value3)
CORVANE_WIRE_RECORD(ChannelStatsInfo)

#define CORVANE_FIELDS_ChannelActivityInfo(F)                                                                     \
    F(uint16_t, channels) F(uint64_t, frames) F(std::vector<ChannelStatsInfo>, stats)                             \
    F(std::optional<uint32_t>, liveChannel) F(std::optional<uint32_t>, value5) F(std::string, layout)             \
    F(std::string, summary)
CORVANE_WIRE_RECORD(ChannelActivityInfo)

#define CORVANE_FIELDS_AuthoringResult(F) F(uint32_t, clipCount)
CORVANE_WIRE_RECORD(AuthoringResult)

#define CORVANE_FIELDS_NormalizedExportSource(F)                                                                  \
    F(std::string, path) F(double, durationSeconds) F(uint32_t, sampleRate) F(uint16_t, channels)                 \
    F(uint16_t, bitDepth) F(double, value6) F(double, value7) F(double, value8) F(double, value9)                  \
    F(double, value10)
CORVANE_WIRE_RECORD(NormalizedExportSource)

#define CORVANE_FIELDS_CutListExportResult(F)                                                                     \
    F(std::string, path) F(uint32_t, clipCount) F(uint32_t, generatedAudioGapCount) F(double, value4)
CORVANE_WIRE_RECORD(CutListExportResult)

#define CORVANE_FIELDS_StemWindow(F) F(double, startSecs) F(double, endSecs)
CORVANE_WIRE_RECORD(StemWindow)

#define CORVANE_FIELDS_StemCacheStatus(F)                                                                         \
    F(StemCacheState, state) F(double, filledSecs) F(double, totalSecs) F(uint64_t, epoch)                        \
    F(std::optional<StemWindow>, window) F(std::optional<std::string>, blockedReason)
CORVANE_WIRE_RECORD(StemCacheStatus)

#define CORVANE_FIELDS_StorageVolumeUsage(F) F(uint64_t, freeBytes) F(uint64_t, totalBytes)
CORVANE_WIRE_RECORD(StorageVolumeUsage)

#define CORVANE_FIELDS_AudioOutputDeviceInfo(F) F(std::string, name) F(bool, isSystemDefault)
CORVANE_WIRE_RECORD(AudioOutputDeviceInfo)

#define CORVANE_FIELDS_AudioOutputStatusInfo(F)                                                                   \
    F(std::vector<AudioOutputDeviceInfo>, devices) F(std::optional<std::string>, currentDevice)                   \
    F(std::optional<std::string>, systemDevice) F(bool, followSystem) F(std::optional<std::string>, selectedDevice) \
    F(bool, flag6) F(bool, flag7) F(float, level)
CORVANE_WIRE_RECORD(AudioOutputStatusInfo)

#define CORVANE_FIELDS_AudioOutputLevelEntry(F) F(std::string, deviceId) F(float, level)
CORVANE_WIRE_RECORD(AudioOutputLevelEntry)

// ---- tuples that the operation table uses ---------------------------------

using CommitEditResult = std::tuple<double, std::optional<uint64_t>>;           // (f64, Option<u64>)
using GroupCommitResult = std::tuple<double, bool, std::optional<uint64_t>>;    // (f64, bool, Option<u64>)
using TimeSpan = std::tuple<double, double>;                                    // (f64, f64)
using DuplicateResult = std::tuple<uint64_t, double>;                           // (u64, f64)
using FallbackResult = std::tuple<std::optional<uint64_t>, double>;             // (Option<u64>, f64)
using ProgressPair = std::tuple<uint64_t, uint64_t>;                            // (u64, u64)
using PlaybackFlags = std::tuple<bool, bool>;                                   // (isPlaying, isPaused)
using ClipRangeMs = std::optional<std::tuple<uint64_t, uint64_t>>;              // Option<(u64, u64)>
using ReloadImportResult = std::tuple<std::vector<SavedFile>, std::optional<DetectorRunResult>>;
using ImportRecordingResult = std::tuple<HandleResult, std::vector<SavedFile>>;

} // namespace corvane::engine

// Every record above, for code that handles each of them alike.
#define CORVANE_WIRE_RECORDS(X)                                                                                   \
    X(ApiMusicBoundary) X(ApiWordEntry) X(ApiSpeakerGroup) X(ApiSpeakerSpan) X(ApiMusicRange)                     \
    X(ApiTimelineSegment) X(VeskUnitInfo) X(ApiEdit) X(ApiUnitState) X(GroupInfo) X(TtsPreviewStateDto)            \
    X(CommitInfo) X(HistoryEntryFfi) X(HistoryJournalFfi) X(RecalibrationBounds) X(RecalibrationOutcome)          \
    X(SavedFile) X(DetectorRunResult) X(ApiWaveformBucket) X(ApiBackgroundClip) X(ApiBackgroundNoiseClip)         \
    X(ApiSeparatedMusicClip) X(ApiBreathOccurrence) X(ApiSpeakerAmplitude) X(ApiSpeakerLevelSuggestion)           \
    X(ApiAutoLevelReport) X(ApiLoudnessEdit) X(ApiAutoMixResult) X(ApiNoiseReport) X(ApiSpatialParams)            \
    X(EffectsStateDto) X(VstHostInfo) X(VstParameterInfo) X(ChannelConfigInfo) X(VideoSourcePosition)             \
    X(PlaybackSnapshot) X(AudioMetadata) X(AudioJobProgress) X(ChannelStatsInfo) X(ChannelActivityInfo)           \
    X(AuthoringResult) X(NormalizedExportSource) X(CutListExportResult) X(StemWindow) X(StemCacheStatus)          \
    X(StorageVolumeUsage) X(AudioOutputDeviceInfo) X(AudioOutputStatusInfo) X(AudioOutputLevelEntry)

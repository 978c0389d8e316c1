/*
 * Each model type has its own specialization of one `wire` template, picked by the record type the
 * caller names and the type of the argument. `wireAll` and `wireOpt` apply it to vectors and
 * optionals, and records with nested parts call them in turn. Handlers run model code inside `run`
 * and convert what it returns. Records are filled either by field name through a macro or by
 * position in a braced list, so reordering a record's fields matters only to the second kind.
 */
#pragma once

// Copies the editing model's values into the records that cross the wire, and
// turns the model's refusals into error replies.

#include "engine/engine_failure.h"
#include "engine/model/editor_model.h"
#include "engine_abi/records.h"

#include <utility>
#include <vector>

namespace corvane::engine::model_wire {

// Runs `f`; a ModelError becomes an error reply with its text.
template <typename F> decltype(auto) run(F &&f)
{
    // `decltype(auto)` keeps the exact return type of the callable, so one that returns nothing
    // works too. Only ModelError is translated; any other exception leaves with its own type.
    try {
        return std::forward<F>(f)();
    } catch (const model::ModelError &e) {
        throw EngineFailure(e.what());
    }
}

// Declared without a body, so a pair of types that has no specialization fails the build instead
// of being converted wrongly. W cannot be deduced and must be named by the caller; M follows from
// the argument.
template <typename W, typename M> W wire(const M &m);

template <typename W, typename M> std::vector<W> wireAll(const std::vector<M> &items)
{
    std::vector<W> out;
    // The size is known, so the pushes below never reallocate. Order is kept, and an empty list
    // gives an empty list.
    out.reserve(items.size());
    for (const auto &m : items)
        out.push_back(wire<W>(m));
    return out;
}

template <typename W, typename M> std::optional<W> wireOpt(const std::optional<M> &m)
{
    // An absent value stays absent instead of turning into a default record.
    if (!m)
        return std::nullopt;
    return wire<W>(*m);
}

// Works only where the locals are called `in` and `out` and the field has the same name on both
// sides. The semicolon is part of the macro, so several copies can stand on one line.
#define CORVANE_COPY(f) out.f = in.f;

template <> inline ApiSpeakerSpan wire(const model::ApiSpeakerSpan &in)
{
    ApiSpeakerSpan out;
    CORVANE_COPY(speakerId) CORVANE_COPY(start) CORVANE_COPY(end)
    return out;
}

template <> inline ApiMusicRange wire(const model::ApiMusicRange &in)
{
    ApiMusicRange out;
    CORVANE_COPY(start) CORVANE_COPY(end)
    return out;
}

// The two nested lists hold model types, so they go through `wireAll` while the other fields are
// assigned directly. The specializations for their elements stand above, because C++ wants a
// specialization declared before a use that would instantiate it.
template <> inline ApiTimelineSegment wire(const model::ApiTimelineSegment &in)
{
    ApiTimelineSegment out;
    CORVANE_COPY(segmentId) CORVANE_COPY(start) CORVANE_COPY(end)
    out.speakerSpans = wireAll<ApiSpeakerSpan>(in.speakerSpans);
    CORVANE_COPY(isImported) CORVANE_COPY(importFilename)
    out.musicRanges = wireAll<ApiMusicRange>(in.musicRanges);
    return out;
}

template <> inline VeskUnitInfo wire(const model::VeskUnitInfo &in)
{
    VeskUnitInfo out;
    CORVANE_COPY(text1) CORVANE_COPY(start) CORVANE_COPY(end) CORVANE_COPY(speakerId) CORVANE_COPY(audioFileId)
    CORVANE_COPY(value6) CORVANE_COPY(isSilence)
    for (const auto &[k, v] : in.metadata)
        out.metadata.insert(k, v);
    return out;
}

template <> inline ApiUnitState wire(const model::ApiUnitState &in)
{
    ApiUnitState out;
    out.unitId = in.unitId;
    // A unit without an edit keeps the record's own default here. The status crosses as a number,
    // so both enums must number their values alike; a reordered one would still compile and change
    // the meaning.
    if (in.edit)
        out.edit = ApiEdit{ApiEditStatus(int32_t(in.edit->status)), in.edit->groupId, in.edit->text};
    return out;
}

template <> inline GroupInfo wire(const model::GroupInfo &in)
{
    return GroupInfo{in.groupId, in.toolName, in.insertCount, in.deleteCount};
}

template <> inline CommitInfo wire(const model::CommitInfo &in)
{
    return CommitInfo{in.commitId, in.name, in.durationSeconds, in.isRaw, in.createdAtSecs};
}

template <> inline HistoryEntryFfi wire(const model::HistoryEntryFfi &in)
{
    // Filled by position: the order must follow the record's declaration, and swapping two fields
    // of compatible types would go unnoticed by the compiler.
    return HistoryEntryFfi{HistoryEntryKind(int32_t(in.kind)), in.label, in.count, in.value4, in.value5};
}

template <> inline HistoryJournalFfi wire(const model::HistoryJournalFfi &in)
{
    return HistoryJournalFfi{wireAll<HistoryEntryFfi>(in.undo), wireAll<HistoryEntryFfi>(in.redo)};
}

template <> inline RecalibrationBounds wire(const model::RecalibrationBounds &in)
{
    return RecalibrationBounds{in.minStartSec, in.maxEndSec};
}

template <> inline RecalibrationOutcome wire(const model::RecalibrationOutcome &in)
{
    // Both sides are cast through int32_t, so SideOutcome and the model's enum must keep equal
    // numbers.
    return RecalibrationOutcome{SideOutcome(int32_t(in.before)), SideOutcome(int32_t(in.after)), in.value3};
}

template <> inline SavedFile wire(const model::SavedFile &in)
{
    return SavedFile{in.uuid, SavedFileType(int32_t(in.fileType)), in.path, in.audioFileId};
}

template <> inline ApiWaveformBucket wire(const model::ApiWaveformBucket &in)
{
    return ApiWaveformBucket{in.timelineSeconds, in.minAmplitude, in.maxAmplitude};
}

template <> inline ChannelConfigInfo wire(const model::ChannelConfigInfo &in)
{
    ChannelConfigInfo out;
    CORVANE_COPY(unitId) CORVANE_COPY(flag2) CORVANE_COPY(flag3) CORVANE_COPY(flag4) CORVANE_COPY(flag5)
    CORVANE_COPY(flag6) CORVANE_COPY(value7) CORVANE_COPY(speechGain) CORVANE_COPY(value9) CORVANE_COPY(musicGain)
    return out;
}

template <> inline VideoSourcePosition wire(const model::VideoSourcePosition &in)
{
    return VideoSourcePosition{in.path, in.seconds};
}

template <> inline PlaybackSnapshot wire(const model::PlaybackSnapshot &in)
{
    PlaybackSnapshot out;
    CORVANE_COPY(isPlaying) CORVANE_COPY(isPaused) CORVANE_COPY(positionSeconds) CORVANE_COPY(value4)
    CORVANE_COPY(value5) CORVANE_COPY(currentUnitIndex)
    out.videoSourcePosition = wireOpt<VideoSourcePosition>(in.videoSourcePosition);
    return out;
}

template <> inline AudioMetadata wire(const model::AudioMetadata &in)
{
    return AudioMetadata{in.sampleRate, in.channels, in.codec, in.bitsPerSample, in.durationSeconds};
}

template <> inline ChannelStatsInfo wire(const model::ChannelStatsInfo &in)
{
    return ChannelStatsInfo{in.value1, in.value2, in.value3};
}

template <> inline ChannelActivityInfo wire(const model::ChannelActivityInfo &in)
{
    ChannelActivityInfo out;
    CORVANE_COPY(channels) CORVANE_COPY(frames)
    out.stats = wireAll<ChannelStatsInfo>(in.stats);
    CORVANE_COPY(liveChannel) CORVANE_COPY(value5) CORVANE_COPY(layout) CORVANE_COPY(summary)
    return out;
}

template <> inline AudioJobProgress wire(const model::AudioJobProgress &in)
{
    return AudioJobProgress{in.done, in.total};
}

#undef CORVANE_COPY

} // namespace corvane::engine::model_wire

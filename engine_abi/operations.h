/*
 * Turns one list of engine operations into what both sides must agree on: a constexpr metadata
 * array with a lookup by id, one struct per operation under `ops`, and a wire reader and writer
 * for its arguments. Each product passes its own macro to CORVANE_ENGINE_OPERATIONS, and that
 * macro hands the entry's argument run to CORVANE_WALK, which visits the elements up to a closing
 * END. Since the count, the members, the reads and the writes walk the same run, editing an entry
 * changes them together. kOperationTableHash is a literal that is not computed from the entries.
 */
#pragma once

// The engine's operation table: every operation once, with its id, name,
// form, whether it runs synchronously, whether its failures carry an
// EngineError, its result type and its arguments in wire order. The binding
// and the engine both expand this one list, so the two cannot drift.
//
// Each entry reads
//   OP(area, id, name, form, mode, error, Result, ARGS)
// form:  Instance (handle first), Static, TopLevel, ApiOnly (no handle-level method)
// mode:  Async or Sync
// error: E (failures carry an EngineError) or N (only crashes)
// ARGS is a run of argument markers in wire order:
//   OPA_H()           the session handle
//   OPA(T, name)      an argument
//   OPA_C(T, name, v) an argument the handle-level method always fills with v
//   OPA_X()           an optional argument the application never fills (one byte 0)
//   OPA_CB(name)      an application callback
// Each marker becomes one element (kind, type, name, value); code that expands
// the table walks the elements with CORVANE_ARGS_WALK-style ping-pong macros
// (see the passes below), turning them into parameters, struct members,
// encoders and decoders.

#include "engine_abi/records.h"

#include <array>
#include <cstdint>
#include <string_view>

// The member name is fixed, so code can use `a.handle` for any operation that takes a session. The
// `~` fills the value slot and keeps the element at four parts. The kind word is later pasted into
// macro names, but ordinary expansion sees it first, so no macro named H, A, C, X, CB or END may
// be defined where the table is expanded.
#define OPA_H() (H, SessionArg, handle, ~)
// Macro arguments are split at commas, so a type such as `std::map<K, V>` cannot be written here
// directly and needs a one-word name, like the `StringMap` of speakerColors. Types with one
// template argument, such as `std::optional<uint64_t>`, pass unchanged.
#define OPA(T, n) (A, T, n, ~)
// The value travels in the element, but the passes in this header ignore it. In quiesceDetectors,
// timeoutMs starts at 0 and is then read from the wire; it is not preset to 2000. Changing the
// value here therefore does not change what the engine decodes.
#define OPA_C(T, n, v) (C, T, n, v)
// Has no name because it gets no member. It still takes its place on the wire, so removing one
// from an entry shifts the arguments behind it: importRecording has three between projectDir and
// musicDetectModelPath.
#define OPA_X() (X, Absent, ~, ~)
// Used for the tokenSource of setTtsConfig. A kind of its own lets an expansion treat callbacks
// differently from plain arguments; the passes in this header handle both alike.
#define OPA_CB(n) (CB, CallbackArg, n, ~)

// Walking helpers: CORVANE_NEXT_<kind>(m) continues with m, and stops at the
// END element that every walk appends.
#define CORVANE_NEXT_H(m) m
// The argument is a walker's name without parentheses, so it is not called inside this macro. Put
// back into the text, it stands right before the next element, whose parentheses then call it.
#define CORVANE_NEXT_A(m) m
#define CORVANE_NEXT_C(m) m
#define CORVANE_NEXT_X(m) m
#define CORVANE_NEXT_CB(m) m
// Dropping the name ends the walk. Otherwise a walker's name would be left in the output with no
// element to call it, and the compiler would see an unknown identifier. A new marker kind needs
// its own macro in this set and in each of the count, member, read and write sets.
#define CORVANE_NEXT_END(m)
// CORVANE_WALK(W, ARGS) runs the walker W over ARGS and the closing END element.
#define CORVANE_WALK(W, ARGS) W ARGS(END, ~, ~, ~)
// The second step lets the arguments expand before they are split. If the argument is a macro that
// yields `a, b, c`, the inner macro receives three arguments and leaves `b, c`; called directly,
// it would take the whole macro as the first argument and leave nothing.
#define CORVANE_DROP_FIRST(...) CORVANE_DROP_FIRST_I(__VA_ARGS__)
#define CORVANE_DROP_FIRST_I(first, ...) __VA_ARGS__

// clang-format off
#define CORVANE_ENGINE_OPERATIONS(OP) \
    /* session, loading and saving */ \
    OP(session, 118, importRecording, Static, Async, E, ImportRecordingResult, OPA(std::string, audioPath) OPA(std::string, transcriptPath) OPA(std::string, projectDir) OPA_X() OPA_X() OPA_X() OPA(std::optional<std::string>, musicDetectModelPath) OPA(std::optional<std::string>, audioFileId) OPA(std::optional<std::string>, recordingId)) \
    OP(session, 154, reloadFromImport, Instance, Async, E, ReloadImportResult, OPA_H() OPA(std::string, audioPath) OPA(std::string, transcriptPath) OPA(std::string, projectDir) OPA_X() OPA(std::optional<std::string>, musicDetectModelPath) OPA(std::optional<std::string>, audioFileId) OPA(std::optional<std::string>, recordingId)) \
    OP(session, 129, loadProject, Static, Async, E, HandleResult, OPA(std::string, projectPath) OPA(std::string, audioPath) OPA(std::string, projectDir) OPA(std::vector<std::string>, sessionAudioPaths) OPA(std::vector<std::string>, sessionUnitsPaths) OPA(std::optional<std::string>, workingStatePath) OPA(std::optional<std::string>, namedStatesPath) OPA(std::optional<std::string>, detectorStatePath) OPA_X() OPA_X() OPA(std::optional<std::string>, musicDetectModelPath) OPA(std::optional<std::string>, audioFileId) OPA(std::optional<std::string>, recordingId)) \
    OP(session, 155, reloadProject, Instance, Async, E, std::optional<DetectorRunResult>, OPA_H() OPA(std::string, projectPath) OPA(std::string, audioPath) OPA(std::string, projectDir) OPA(std::vector<std::string>, sessionAudioPaths) OPA(std::vector<std::string>, sessionUnitsPaths) OPA(std::optional<std::string>, workingStatePath) OPA(std::optional<std::string>, namedStatesPath) OPA(std::optional<std::string>, detectorStatePath) OPA(std::optional<std::string>, audioFileId) OPA(std::optional<std::string>, recordingId)) \
    OP(session, 182, saveProject, Instance, Async, E, std::vector<SavedFile>, OPA_H()) \
    OP(session, 112, hasUnsavedProjectChanges, Instance, Async, E, bool, OPA_H()) \
    OP(session, 145, quiesceDetectors, Instance, Async, N, bool, OPA_H() OPA_C(uint32_t, timeoutMs, 2000)) \
    OP(session, 221, stopStemWorkerAndClose, Instance, Async, N, Unit, OPA_H()) \
    OP(session, 47, executeAssistantTool, Instance, Async, E, std::string, OPA_H() OPA(std::string, requestJson)) \
    OP(session, 230, updateSpeakerDisplayNames, Instance, Async, E, uint32_t, OPA_H() OPA(std::string, namesJson)) \
    /* transcript edits */ \
    OP(transcript, 38, deleteRange, Instance, Async, E, std::optional<uint64_t>, OPA_H() OPA(uint64_t, startStateIndex) OPA(uint64_t, endStateIndex)) \
    OP(transcript, 223, textOnlyReplace, Instance, Async, E, std::optional<uint64_t>, OPA_H() OPA(uint64_t, startStateIndex) OPA(uint64_t, endStateIndex) OPA(std::string, text)) \
    OP(transcript, 164, replaceSentences, Instance, Async, E, std::optional<uint64_t>, OPA_H() OPA(uint64_t, startStateIndex) OPA(uint64_t, endStateIndex) OPA(std::string, text) OPA_X()) \
    OP(transcript, 121, insertSilence, Instance, Async, E, std::optional<uint64_t>, OPA_H() OPA(uint64_t, afterStateIndex) OPA(uint64_t, durationMs)) \
    OP(transcript, 175, resizeSilence, Instance, Async, E, std::optional<uint64_t>, OPA_H() OPA(uint64_t, stateIndex) OPA(uint64_t, durationMs)) \
    OP(transcript, 39, deleteRangeAndCommit, Instance, Async, E, CommitEditResult, OPA_H() OPA(uint64_t, startStateIndex) OPA(uint64_t, endStateIndex) OPA(uint64_t, commitId)) \
    OP(transcript, 166, replaceWithUnitsAndCommit, Instance, Async, E, CommitEditResult, OPA_H() OPA(uint64_t, startStateIndex) OPA(uint64_t, endStateIndex) OPA(std::vector<uint64_t>, unitIds) OPA(uint64_t, commitId)) \
    OP(transcript, 33, copyUnitsToPositionAndCommit, Instance, Async, E, CommitEditResult, OPA_H() OPA(std::vector<uint64_t>, unitIds) OPA(uint64_t, afterStateIndex) OPA(uint64_t, commitId)) \
    OP(transcript, 179, restoreUnitsAndCommit, Instance, Async, E, CommitEditResult, OPA_H() OPA(std::vector<uint64_t>, unitIds) OPA(uint64_t, stateIndex) OPA(uint64_t, commitId)) \
    OP(transcript, 174, resetRangeAndCommit, Instance, Async, E, CommitEditResult, OPA_H() OPA(uint64_t, startStateIndex) OPA(uint64_t, endStateIndex) OPA(std::vector<uint64_t>, unitIds) OPA(uint64_t, commitId) OPA_X()) \
    OP(transcript, 122, insertSilenceAndCommit, Instance, Async, E, CommitEditResult, OPA_H() OPA(uint64_t, afterStateIndex) OPA(uint64_t, durationMs) OPA(uint64_t, commitId)) \
    OP(transcript, 176, resizeSilenceAndCommit, Instance, Async, E, CommitEditResult, OPA_H() OPA(uint64_t, stateIndex) OPA(uint64_t, durationMs) OPA(uint64_t, commitId)) \
    OP(transcript, 201, setParagraphStartAndCommit, Instance, Async, E, CommitEditResult, OPA_H() OPA(uint64_t, stateIndex) OPA(bool, isParagraphStart) OPA(uint64_t, commitId)) \
    OP(transcript, 11, assignSpeakerAndCommit, Instance, Async, E, CommitEditResult, OPA_H() OPA(uint64_t, startStateIndex) OPA(uint64_t, endStateIndex) OPA(std::string, speakerId) OPA(uint64_t, commitId)) \
    OP(transcript, 116, importAudioAsUnitFromPath, Instance, Async, E, uint64_t, OPA_H() OPA(std::string, wavPath) OPA(std::optional<std::string>, label)) \
    OP(transcript, 123, insertUnitAndCommit, Instance, Async, E, CommitEditResult, OPA_H() OPA(uint64_t, unitId) OPA(uint64_t, stateIndex) OPA(uint64_t, commitId)) \
    OP(transcript, 130, moveUnitAndCommit, Instance, Async, E, CommitEditResult, OPA_H() OPA(uint64_t, unitId) OPA(uint64_t, targetStateIndex) OPA(uint64_t, commitId)) \
    OP(transcript, 159, removeUnitAndCommit, Instance, Async, E, CommitEditResult, OPA_H() OPA(uint64_t, unitId) OPA(uint64_t, commitId)) \
    OP(transcript, 97, getStateUnitIds, Instance, Async, E, std::vector<uint64_t>, OPA_H() OPA(uint64_t, startStateIndex) OPA(uint64_t, endStateIndex)) \
    OP(transcript, 34, currentUnits, Instance, Async, E, std::vector<uint64_t>, OPA_H()) \
    OP(transcript, 67, getCurrentState, Instance, Async, E, std::vector<ApiUnitState>, OPA_H()) \
    OP(transcript, 94, getSpeakerGroups, Instance, Async, E, std::vector<ApiSpeakerGroup>, OPA_H()) \
    OP(transcript, 81, getOriginalSpeakerGroups, Instance, Async, E, std::vector<ApiSpeakerGroup>, OPA_H()) \
    OP(transcript, 247, getSpeakerGroupsChange, Instance, Async, E, ApiSpeakerGroupsChange, OPA_H() OPA(uint64_t, sinceReadId)) \
    /* pending groups, compositions and history */ \
    OP(history, 82, getPendingGroups, Instance, Async, E, std::vector<GroupInfo>, OPA_H()) \
    OP(history, 111, hasPendingEdits, Instance, Async, E, bool, OPA_H()) \
    OP(history, 2, acceptGroup, Instance, Async, E, Unit, OPA_H() OPA(uint64_t, groupId) OPA_X()) \
    OP(history, 3, acceptGroupAndCommit, Instance, Async, E, GroupCommitResult, OPA_H() OPA(uint64_t, groupId) OPA(uint64_t, commitId)) \
    OP(history, 152, rejectGroup, Instance, Async, E, Unit, OPA_H() OPA(uint64_t, groupId) OPA_X()) \
    OP(history, 153, rejectGroupAndCommit, Instance, Async, E, GroupCommitResult, OPA_H() OPA(uint64_t, groupId) OPA(uint64_t, commitId)) \
    OP(history, 1, acceptAllAndCommit, Instance, Async, E, CommitEditResult, OPA_H() OPA(uint64_t, commitId)) \
    OP(history, 151, rejectAllAndCommit, Instance, Async, E, CommitEditResult, OPA_H() OPA(uint64_t, commitId)) \
    OP(history, 66, getCommits, Instance, Async, E, std::vector<CommitInfo>, OPA_H()) \
    OP(history, 52, getActiveCommitId, Instance, Async, E, std::optional<uint64_t>, OPA_H()) \
    OP(history, 30, commit, Instance, Async, E, uint64_t, OPA_H() OPA(std::optional<std::string>, name)) \
    OP(history, 229, updateCommit, Instance, Async, E, Unit, OPA_H() OPA(uint64_t, commitId)) \
    OP(history, 42, duplicateCommit, Instance, Async, E, uint64_t, OPA_H() OPA(uint64_t, commitId) OPA(std::string, name)) \
    OP(history, 40, duplicateAndRestore, Instance, Async, E, DuplicateResult, OPA_H() OPA(uint64_t, commitId) OPA(uint64_t, restoreCommitId) OPA(std::string, name)) \
    OP(history, 43, duplicateCommitInPlace, Instance, Async, E, DuplicateResult, OPA_H() OPA(uint64_t, commitId) OPA(std::string, name)) \
    OP(history, 161, renameCommit, Instance, Async, E, Unit, OPA_H() OPA(uint64_t, commitId) OPA(std::string, name)) \
    OP(history, 35, deleteAndFallback, Instance, Async, E, FallbackResult, OPA_H() OPA(uint64_t, commitId) OPA(uint64_t, fallbackCommitId)) \
    OP(history, 178, restoreCommit, Instance, Async, E, Unit, OPA_H() OPA(uint64_t, commitId) OPA(uint64_t, previousCommitId)) \
    OP(history, 74, getHistoryJournal, Instance, Async, E, HistoryJournalFfi, OPA_H()) \
    OP(history, 227, undo, Instance, Async, E, std::optional<uint64_t>, OPA_H()) \
    OP(history, 147, redo, Instance, Async, E, std::optional<uint64_t>, OPA_H()) \
    OP(history, 18, beginCompound, Instance, Async, N, Unit, OPA_H()) \
    OP(history, 44, endCompound, Instance, Async, N, Unit, OPA_H()) \
    /* playback, timeline and word timing */ \
    OP(playback, 137, playAudio, Instance, Async, E, Unit, OPA_H()) \
    OP(playback, 136, pauseAudio, Instance, Async, E, Unit, OPA_H()) \
    OP(playback, 220, stopAudio, Instance, Async, E, Unit, OPA_H()) \
    OP(playback, 184, seekAudio, Instance, Async, E, Unit, OPA_H() OPA(double, position)) \
    OP(playback, 202, setPlaybackSpeed, Instance, Async, E, Unit, OPA_H() OPA(double, speed)) \
    OP(playback, 84, getPlaybackState, Instance, Async, E, PlaybackFlags, OPA_H()) \
    OP(playback, 83, getPlaybackPosition, Instance, Async, E, double, OPA_H()) \
    OP(playback, 140, playbackSnapshot, Instance, Async, E, PlaybackSnapshot, OPA_H()) \
    OP(playback, 101, getTotalDuration, Instance, Async, E, double, OPA_H()) \
    OP(playback, 105, getUnitIndexAtPosition, Instance, Async, E, std::optional<uint64_t>, OPA_H() OPA(double, positionSeconds)) \
    OP(playback, 104, getUnitCumulativeStartTime, Instance, Async, E, double, OPA_H() OPA(uint64_t, stateIndex)) \
    OP(playback, 177, resolveVideoPosition, Instance, Async, E, std::optional<VideoSourcePosition>, OPA_H() OPA(double, timelineSeconds)) \
    OP(playback, 85, getPlayerTimeline, Instance, Async, E, std::vector<ApiTimelineSegment>, OPA_H()) \
    OP(playback, 109, getWaveformForTimelineRange, Instance, Async, E, std::vector<ApiWaveformBucket>, OPA_H() OPA(double, startTimelineSec) OPA(double, endTimelineSec) OPA(uint32_t, bucketCount)) \
    OP(playback, 107, getUnitInfo, Instance, Async, E, VeskUnitInfo, OPA_H() OPA(uint64_t, unitId)) \
    OP(playback, 88, getRecalibrationBounds, Instance, Async, E, RecalibrationBounds, OPA_H() OPA(uint64_t, stateIndex)) \
    OP(playback, 91, getSourceWaveformForUnit, Instance, Async, E, std::vector<ApiWaveformBucket>, OPA_H() OPA(uint64_t, stateIndex) OPA(double, startSec) OPA(double, endSec) OPA(uint32_t, bucketCount)) \
    OP(playback, 211, setTargetWordPreviewRange, Instance, Async, E, double, OPA_H() OPA(uint64_t, stateIndex) OPA(double, startSec) OPA(double, endSec)) \
    OP(playback, 28, clearTargetWordPreview, Instance, Async, E, Unit, OPA_H()) \
    OP(playback, 146, recalibrateTargetWord, Instance, Async, E, RecalibrationOutcome, OPA_H() OPA(uint64_t, stateIndex) OPA(double, newStartSec) OPA(double, newEndSec) OPA_X()) \
    OP(playback, 216, setUnitGainDbLive, Instance, Async, N, Unit, OPA_H() OPA(uint64_t, stateIndex) OPA(float, gainDb)) \
    OP(playback, 215, setUnitGainDb, Instance, Async, E, Unit, OPA_H() OPA(uint64_t, stateIndex) OPA(float, gainDb)) \
    OP(playback, 29, clearUnitGainPreview, Instance, Async, N, Unit, OPA_H() OPA(uint64_t, stateIndex)) \
    OP(playback, 103, getUnitChannelConfig, Instance, Async, E, ChannelConfigInfo, OPA_H() OPA(uint64_t, stateIndex)) \
    OP(playback, 214, setUnitChannelGain, Instance, Async, E, std::string, OPA_H() OPA(uint64_t, startStateIndex) OPA(uint64_t, endStateIndex) OPA(std::string, channel) OPA(int32_t, gainDb)) \
    /* mix levels and spatial placement */ \
    OP(mix, 200, setMasterGainDb, Instance, Async, E, Unit, OPA_H() OPA(float, gainDb)) \
    OP(mix, 77, getMasterGainDb, Instance, Async, E, float, OPA_H()) \
    OP(mix, 206, setSpeakerGainLive, Instance, Async, N, Unit, OPA_H() OPA(std::string, speaker) OPA(double, gainDb)) \
    OP(mix, 205, setSpeakerGain, Instance, Async, E, std::string, OPA_H() OPA(std::string, speaker) OPA(double, gainDb)) \
    OP(mix, 93, getSpeakerGain, Instance, Async, E, double, OPA_H() OPA(std::string, speaker)) \
    OP(mix, 208, setSpeakerSpatialLive, Instance, Async, N, Unit, OPA_H() OPA(std::string, speaker) OPA(double, position)) \
    OP(mix, 207, setSpeakerSpatial, Instance, Async, E, std::string, OPA_H() OPA(std::string, speaker) OPA(double, position)) \
    OP(mix, 95, getSpeakerSpatial, Instance, Async, N, ApiSpatialParams, OPA_H() OPA(std::string, speaker)) \
    OP(mix, 204, setSpatialEnabled, Instance, Async, E, Unit, OPA_H() OPA(bool, enabled)) \
    OP(mix, 127, isSpatialEnabled, Instance, Async, N, bool, OPA_H()) \
    OP(mix, 19, canEnableSpatial, Instance, Async, N, bool, OPA_H()) \
    OP(mix, 92, getSpeakerAmplitudes, Instance, Async, E, std::vector<ApiSpeakerAmplitude>, OPA_H()) \
    OP(mix, 5, analyzeSpeakerLevels, Instance, Async, E, ApiAutoLevelReport, OPA_H()) \
    OP(mix, 7, applyLoudnessCorrection, Instance, Async, E, ApiAutoMixResult, OPA_H() OPA(uint64_t, startStateIndex) OPA(uint64_t, endStateIndex)) \
    /* audio jobs, probes and export */ \
    OP(jobs, 134, normalizeAudioToWorkingWav, Static, Async, E, Unit, OPA(std::string, inputPath) OPA(std::string, outputPath) OPA(std::string, jobId)) \
    OP(jobs, 12, audioJobProgress, Static, Sync, N, std::optional<AudioJobProgress>, OPA(std::string, jobId)) \
    OP(jobs, 22, cancelAudioJob, Static, Sync, N, Unit, OPA(std::string, jobId)) \
    OP(jobs, 51, forgetAudioJob, Static, Sync, N, Unit, OPA(std::string, jobId)) \
    OP(jobs, 142, probeAudioMetadata, Static, Async, N, std::optional<AudioMetadata>, OPA(std::string, path)) \
    OP(jobs, 143, probeChannelActivity, Static, Async, N, std::optional<ChannelActivityInfo>, OPA(std::string, path) OPA(std::string, jobId)) \
    OP(jobs, 144, probeVideoFps, Static, Async, N, std::optional<double>, OPA(std::string, path)) \
    OP(jobs, 225, transcodeToEditorWorkingWav, Instance, Async, E, Unit, OPA_H() OPA(std::string, inputPath) OPA(std::string, outputPath)) \
    OP(jobs, 75, getImportProgress, Instance, Async, N, ProgressPair, OPA_H()) \
    OP(jobs, 49, exportNormalized, Instance, Async, E, NormalizedExportSource, OPA_H() OPA(std::optional<uint64_t>, commitId) OPA_C(bool, normalize, true) OPA(ClipRangeMs, clipRangeMs) OPA(double, targetLufs) OPA_C(double, secondLevelDb, -1.0) OPA(std::string, outputPath) OPA(std::string, format) OPA(uint32_t, sampleRate) OPA(uint32_t, bitDepth) OPA(uint32_t, bitrateKbps)) \
    OP(jobs, 73, getExportProgress, Instance, Async, N, double, OPA_H()) \
    OP(jobs, 25, cancelExportRender, Instance, Sync, N, Unit, OPA_H()) \
    OP(jobs, 48, exportCutList, Instance, Async, E, CutListExportResult, OPA_H() OPA(std::optional<uint64_t>, commitId) OPA(double, fps) OPA(std::string, videoPath) OPA(std::string, audioFileName) OPA(std::string, otioPath)) \
    OP(jobs, 50, exportSubtitles, Instance, Async, E, uint32_t, OPA_H() OPA(std::optional<uint64_t>, commitId) OPA_C(std::string, format, "srt") OPA(std::string, outputPath) OPA(uint32_t, wordsOnScreen) OPA(StringMap, speakerColors)) \
    /* audio output and diagnostics */ \
    OP(output, 232, audioOutputStatus, TopLevel, Async, N, AudioOutputStatusInfo, ) \
    OP(output, 241, setAudioOutputDevice, TopLevel, Async, N, Unit, OPA(std::string, deviceId)) \
    OP(output, 242, setAudioOutputFollowSystem, TopLevel, Async, N, Unit, OPA(bool, followSystem)) \
    OP(output, 243, setAudioOutputLevel, TopLevel, Async, N, Unit, OPA(std::string, deviceId) OPA(float, level)) \
    OP(output, 244, setAudioOutputLevels, TopLevel, Async, N, Unit, OPA(std::vector<AudioOutputLevelEntry>, entries)) \
    OP(output, 238, installPanicHook, TopLevel, Async, N, Unit, ) \
    OP(output, 248, takeLastPanic, TopLevel, Async, N, std::optional<std::string>, ) \
    OP(output, 246, storageVolumeUsage, TopLevel, Async, E, StorageVolumeUsage, OPA(std::string, path) OPA_C(std::optional<std::string>, traceParent, std::nullopt)) \
    /* effects and plug-in hosts */ \
    OP(effects, 24, cancelDereverbRender, Instance, Sync, N, Unit, OPA_H()) \
    OP(effects, 27, cancelPlosiveRepairRender, Instance, Sync, N, Unit, OPA_H()) \
    OP(effects, 70, getDereverbRenderProgress, Instance, Async, N, double, OPA_H()) \
    OP(effects, 72, getEffectsState, Instance, Async, E, EffectsStateDto, OPA_H()) \
    OP(effects, 87, getPlosiveRepairRenderProgress, Instance, Async, N, double, OPA_H()) \
    OP(effects, 120, initVstHostsManaged, Instance, Async, E, std::vector<VstHostInfo>, OPA_H() OPA(std::vector<std::string>, bundlePaths)) \
    OP(effects, 128, listVstParamsForHost, Instance, Async, E, std::vector<VstParameterInfo>, OPA_H() OPA(uint64_t, hostIndex)) \
    OP(effects, 141, preloadEnhancer, Instance, Async, N, Unit, OPA_H()) \
    OP(effects, 197, setDereverbLevel, Instance, Async, E, Unit, OPA_H() OPA(uint8_t, level)) \
    OP(effects, 199, setEnhancementModelPath, Instance, Async, N, Unit, OPA_H() OPA(std::string, modelPath)) \
    OP(effects, 203, setPlosiveRepairEnabled, Instance, Async, E, Unit, OPA_H() OPA(bool, enabled)) \
    OP(effects, 217, setVstBypassForHost, Instance, Async, E, Unit, OPA_H() OPA(uint64_t, hostIndex) OPA(bool, bypass)) \
    OP(effects, 218, setVstParamForHost, Instance, Async, E, Unit, OPA_H() OPA(uint64_t, hostIndex) OPA(uint64_t, paramIndex) OPA(float, value)) \
    /* breaths */ \
    OP(breaths, 23, cancelBreathScan, Instance, Sync, N, Unit, OPA_H() OPA(std::optional<uint64_t>, generation)) \
    OP(breaths, 61, getBreathReduction, Instance, Async, E, std::string, OPA_H()) \
    OP(breaths, 62, getBreathScanGeneration, Instance, Sync, N, uint64_t, OPA_H()) \
    OP(breaths, 63, getBreathScanProgress, Instance, Sync, N, double, OPA_H()) \
    OP(breaths, 64, getBreaths, Instance, Async, E, std::vector<ApiBreathOccurrence>, OPA_H()) \
    OP(breaths, 173, resetBreathData, Static, Async, E, Unit, OPA(std::string, projectDir) OPA(std::vector<std::string>, sourceIds) OPA_X()) \
    OP(breaths, 183, scanBreaths, Instance, Async, E, std::vector<ApiBreathOccurrence>, OPA_H() OPA(std::string, modelPath) OPA(uint64_t, generation) OPA_X()) \
    OP(breaths, 194, setBreathReduction, Instance, Async, E, CommitEditResult, OPA_H() OPA(std::string, level) OPA(uint64_t, commitId) OPA_X()) \
    OP(breaths, 226, treatBreath, Instance, Async, E, CommitEditResult, OPA_H() OPA(uint64_t, stateIndex) OPA(uint64_t, unitId) OPA(std::string, treatment) OPA_X() OPA(std::optional<std::string>, breathId) OPA(uint64_t, commitId) OPA_X()) \
    /* detection, separation and background clips */ \
    OP(detection, 13, authorMusicSeparation, Instance, Async, N, AuthoringResult, OPA_H() OPA(uint64_t, startStateIndex) OPA(uint64_t, endStateIndex)) \
    OP(detection, 14, authorNoiseSeparation, Instance, Async, N, AuthoringResult, OPA_H() OPA(uint64_t, startStateIndex) OPA(uint64_t, endStateIndex)) \
    OP(detection, 16, awaitDetectors, Instance, Async, N, std::optional<DetectorRunResult>, OPA_H()) \
    OP(detection, 41, duplicateBackgroundClip, Instance, Async, E, std::string, OPA_H() OPA(std::string, clipId)) \
    OP(detection, 54, getBackgroundClipGainDb, Instance, Async, E, double, OPA_H() OPA(std::string, clipId)) \
    OP(detection, 55, getBackgroundMusicClips, Instance, Async, E, std::vector<ApiBackgroundClip>, OPA_H()) \
    OP(detection, 56, getBackgroundMusicWaveformForClip, Instance, Async, E, std::vector<ApiWaveformBucket>, OPA_H() OPA(std::string, clipId) OPA(uint32_t, bucketCount)) \
    OP(detection, 57, getBackgroundNoiseClips, Instance, Async, E, std::vector<ApiBackgroundNoiseClip>, OPA_H()) \
    OP(detection, 58, getBackgroundNoiseGlobalDb, Instance, Async, N, double, OPA_H()) \
    OP(detection, 59, getBackgroundNoiseWaveformForClip, Instance, Async, E, std::vector<ApiWaveformBucket>, OPA_H() OPA(std::string, clipId) OPA(uint32_t, bucketCount)) \
    OP(detection, 65, getClipGainDb, Instance, Async, E, double, OPA_H() OPA(std::string, clipId)) \
    OP(detection, 78, getMusicClips, Instance, Async, E, std::vector<ApiSeparatedMusicClip>, OPA_H()) \
    OP(detection, 79, getMusicDetectionProgress, Instance, Async, N, double, OPA_H()) \
    OP(detection, 80, getNoiseReport, Instance, Async, N, std::optional<ApiNoiseReport>, OPA_H()) \
    OP(detection, 89, getSeparatedMusicWaveformForClip, Instance, Async, E, std::vector<ApiWaveformBucket>, OPA_H() OPA(std::string, clipId) OPA(uint32_t, bucketCount)) \
    OP(detection, 110, hasBackgroundNoise, Instance, Async, N, bool, OPA_H()) \
    OP(detection, 117, importBackgroundMusicClip, Instance, Async, E, std::string, OPA_H() OPA(std::string, path) OPA(double, timelineStartSec) OPA(std::optional<std::string>, label)) \
    OP(detection, 132, musicDetectionPending, Instance, Async, N, bool, OPA_H()) \
    OP(detection, 156, removeBackgroundClip, Instance, Async, E, Unit, OPA_H() OPA(std::string, clipId)) \
    OP(detection, 158, removeClip, Instance, Async, E, Unit, OPA_H() OPA(std::string, clipId)) \
    OP(detection, 168, repositionBackgroundClip, Instance, Async, E, Unit, OPA_H() OPA(std::string, clipId) OPA(double, timelineStartSec)) \
    OP(detection, 187, setAllMusicClipsGainDb, Instance, Async, E, Unit, OPA_H() OPA(double, gainDb)) \
    OP(detection, 188, setAllMusicClipsGainDbLive, Instance, Async, N, Unit, OPA_H() OPA(double, gainDb)) \
    OP(detection, 189, setBackgroundClipGainDb, Instance, Async, E, Unit, OPA_H() OPA(std::string, clipId) OPA(double, gainDb)) \
    OP(detection, 190, setBackgroundClipGainDbLive, Instance, Async, N, Unit, OPA_H() OPA(std::string, clipId) OPA(double, gainDb)) \
    OP(detection, 191, setBackgroundClipTrim, Instance, Async, E, Unit, OPA_H() OPA(std::string, clipId) OPA(double, sourceInSeconds) OPA(double, sourceOutSeconds) OPA(double, timelineStartSeconds)) \
    OP(detection, 192, setBackgroundNoiseGlobalDb, Instance, Async, N, Unit, OPA_H() OPA(double, gainDb)) \
    OP(detection, 193, setBackgroundNoiseGlobalDbLive, Instance, Async, N, Unit, OPA_H() OPA(double, gainDb)) \
    OP(detection, 195, setClipGainDb, Instance, Async, E, Unit, OPA_H() OPA(std::string, clipId) OPA(double, gainDb)) \
    OP(detection, 196, setClipGainDbLive, Instance, Async, N, Unit, OPA_H() OPA(std::string, clipId) OPA(double, gainDb)) \
    /* stems and generated speech */ \
    OP(stems, 31, computeInpaintStemWindows, Instance, Async, N, std::vector<StemWindow>, OPA_H() OPA(uint64_t, startStateIndex) OPA(uint64_t, endStateIndex) OPA_C(double, paddingSecs, 6.5)) \
    OP(stems, 45, endInpaintingPreviewSession, Instance, Async, E, TtsPreviewStateDto, OPA_H() OPA(uint64_t, groupId)) \
    OP(stems, 53, getAllInpaintingPreviews, Instance, Async, E, std::vector<TtsPreviewStateDto>, OPA_H()) \
    OP(stems, 99, getStemCacheStatus, Instance, Async, N, StemCacheStatus, OPA_H()) \
    OP(stems, 100, getStemCoveredRanges, Instance, Async, N, std::vector<StemWindow>, OPA_H()) \
    OP(stems, 139, playInpaintingPreviewVariant, Instance, Async, E, TimeSpan, OPA_H() OPA(uint64_t, groupId) OPA(uint32_t, variantIndex)) \
    OP(stems, 149, regenerateInpaintingPreviews, Instance, Async, E, TtsPreviewStateDto, OPA_H() OPA(uint64_t, groupId)) \
    OP(stems, 170, requestInpaintCancel, Instance, Sync, N, Unit, OPA_H()) \
    OP(stems, 171, requestStagingCancel, Instance, Sync, N, Unit, OPA_H()) \
    OP(stems, 172, requestStemWindows, Instance, Async, N, uint64_t, OPA_H() OPA(std::vector<StemWindow>, windows)) \
    OP(stems, 185, selectInpaintingPreview, Instance, Async, E, TtsPreviewStateDto, OPA_H() OPA(uint64_t, groupId) OPA(uint32_t, index)) \
    OP(stems, 210, setStemWorkerPaused, Instance, Async, N, Unit, OPA_H() OPA(bool, paused)) \
    OP(stems, 213, setTtsConfig, Instance, Async, E, Unit, OPA_H() OPA(std::string, apiBaseUrl) OPA(std::optional<std::string>, authToken) OPA_CB(tokenSource) OPA_C(std::optional<bool>, flag, true) OPA_X()) \
    OP(stems, 219, stemWindowsReady, ApiOnly, Async, N, bool, OPA_H() OPA(uint64_t, ticket))
// clang-format on

namespace corvane::engine {

// The version tag of this table; both sides must report it.
inline constexpr int32_t kOperationTableHash = 1307724981;

// The table's form word is put after `OpForm::`, so it must be spelled exactly like an enumerator.
// The form is no complete test for a session argument: stemWindowsReady is ApiOnly, yet its first
// argument is the handle, as in the Instance entries.
enum class OpForm { Instance, Static, TopLevel, ApiOnly };
// The Sync entries are the cancel requests, the breath scan's generation and progress, and the
// progress and forget calls for audio jobs: short calls that have to work while an Async operation
// is still running. All of them are marked N, so a synchronous failure carries no EngineError.
enum class OpMode { Async, Sync };

// What both sides know about one operation, without its types.
struct OperationInfo {
    // Ids neither follow the table's order nor form a run without gaps: the first entry has id
    // 118, and no entry has id 4. Do not index kOperations with an id; go through findOperation().
    int32_t id;
    // Views a string literal made with `#name`, so nothing has to own or free it. Name and area
    // have the same type and the entries are filled by position, so swapping these two fields
    // without changing CORVANE_OPINFO_ENTRY would still compile and would exchange the two texts.
    std::string_view name;
    // Only groups the operations. It does not qualify the name, so two areas cannot both have an
    // operation of the same name: the structs in `ops` share one namespace.
    std::string_view area;
    OpForm form;
    OpMode mode;
    // True for entries marked E. Closely related operations can differ here: setUnitGainDb has
    // true and setUnitGainDbLive has false, so look it up per operation instead of inferring it
    // from the area.
    bool hasErrorDecoder;
    // For setTtsConfig this is 6: handle, apiBaseUrl, authToken, tokenSource, flag and one
    // placeholder. Its Args has only five members, so the count must not be used as the number of
    // decoded values. It is 0 for audioOutputStatus.
    int wireArgumentCount; // including the handle and the absent placeholders
};

// Wire argument count: one per element.
#define CORVANE_COUNT_H(T, n, v) +1
// The run of `+1` becomes a sum through the leading `0` in CORVANE_OPINFO_ENTRY, which is also the
// whole value when an operation has no arguments. Type, name and value go unused; they are
// accepted because the walkers pass the same three parts to each kind.
#define CORVANE_COUNT_A(T, n, v) +1
#define CORVANE_COUNT_C(T, n, v) +1
// A placeholder counts although it has no member, because the reader has to consume it like a real
// argument.
#define CORVANE_COUNT_X(T, n, v) +1
#define CORVANE_COUNT_CB(T, n, v) +1
// Adds nothing, so the closing element is not taken for an argument.
#define CORVANE_COUNT_END(T, n, v)
// Two walkers take turns because the preprocessor does not expand a macro's name again inside its
// own expansion; a single walker would stop after the first element. For quiesceDetectors, WALK_A
// takes the H element and leaves `+1` and the name of WALK_B, WALK_B takes the C element and
// leaves `+1` and the name of WALK_A, and WALK_A takes END, which adds nothing and drops the next
// name. With the leading zero that gives `0 +1 +1`, which is 2.
#define CORVANE_COUNT_WALK_A(k, T, n, v) CORVANE_COUNT_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_COUNT_WALK_B)
// Must match CORVANE_COUNT_WALK_A in everything but the walker it passes on. A difference between
// the two would show only in the second, fourth and later even elements. The same holds for the
// other pairs of walkers.
#define CORVANE_COUNT_WALK_B(k, T, n, v) CORVANE_COUNT_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_COUNT_WALK_A)
// `#err[0]` takes the first character of the literal "E" or "N" at compile time; a marker that
// starts with another letter would silently count as N. The values are given by position and must
// follow the field order of OperationInfo. The comma at the end separates the entries, and a
// braced list also accepts it after the last one.
#define CORVANE_OPINFO_ENTRY(area, id, name, form, mode, err, R, ARGS)                                            \
    OperationInfo{id, #name, #area, OpForm::form, OpMode::mode, #err[0] == 'E',                                   \
        0 CORVANE_WALK(CORVANE_COUNT_WALK_A, ARGS)},
// Built at compile time in table order, with its size taken from the entries. Being an inline
// variable, it is one object for all source files of a program, so the address of an entry is the
// same wherever this header is included.
inline constexpr OperationInfo kOperations[] = {CORVANE_ENGINE_OPERATIONS(CORVANE_OPINFO_ENTRY)};
#undef CORVANE_OPINFO_ENTRY

// The number of entries, not an upper limit for ids: ids go up to 248 and have gaps, so the count
// is smaller than the largest id.
inline constexpr size_t kOperationCount = std::size(kOperations);

// Compares ids from the start of the table, so a lookup costs at most one pass over it, and it can
// also run in constant expressions. findOperation(118) matches the first entry, importRecording,
// while findOperation(4) runs to the end and gives null. The result points into kOperations and
// must not be freed.
inline constexpr const OperationInfo *findOperation(int32_t id)
{
    // The reference matters: the function returns the address of the array element. If `op` were a
    // copy, `&op` would point to a loop variable that no longer exists after the return.
    for (const auto &op : kOperations)
        if (op.id == id)
            return &op;
    // Reached for an id that no entry has, including 0 and negative values, so callers must check
    // for null before they use the result.
    return nullptr;
}

// Per operation: its id, name and types, as `ops::<name>`. `Args` holds the
// arguments the engine decodes, named as in the table (absent placeholders
// are read and dropped).
#define CORVANE_MEMBER_H(T, n, v) T n{};
// The braces give each member a defined start value: numbers 0, bool false, strings and vectors
// empty, optionals without a value. Without them, a number such as the `position` of seekAudio
// would be indeterminate in a locally declared Args until it is read or set.
#define CORVANE_MEMBER_A(T, n, v) T n{};
// Starts from the type's own empty value and not from the table's: `secondLevelDb` of
// exportNormalized is 0.0 in a new Args, although its entry says -1.0. Code that fills an Args by
// hand has to set such members itself.
#define CORVANE_MEMBER_C(T, n, v) T n{};
// Leaves no trace in Args, which is why an entry can hold several placeholders without inventing a
// name for each.
#define CORVANE_MEMBER_X(T, n, v)
#define CORVANE_MEMBER_CB(T, n, v) T n{};
#define CORVANE_MEMBER_END(T, n, v)
// Declares the members in table order. For seekAudio the result is `SessionArg handle{}; double
// position{};`, and for an entry without arguments nothing at all, which leaves an empty but valid
// struct.
#define CORVANE_MEMBER_WALK_A(k, T, n, v) CORVANE_MEMBER_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_MEMBER_WALK_B)
#define CORVANE_MEMBER_WALK_B(k, T, n, v) CORVANE_MEMBER_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_MEMBER_WALK_A)

// `n` is replaced by the member's name, whereas `r` and `a` are meant literally: they are the
// parameters of the function that CORVANE_OPS_CODEC defines, and renaming them there would break
// these macros. The type of the member selects the wireRead overload.
#define CORVANE_READ_H(T, n, v) wireRead(r, a.n);
#define CORVANE_READ_A(T, n, v) wireRead(r, a.n);
// Read like an ordinary argument and not compared with the table's value, so Args ends up with
// whatever the sender wrote.
#define CORVANE_READ_C(T, n, v) wireRead(r, a.n);
// The value is dropped, but it has to be read: otherwise the next argument would start at the
// placeholder's byte. The braces give each `unused` its own scope; without them the three
// placeholders of importRecording would declare the same variable three times in one function.
#define CORVANE_READ_X(T, n, v)                                                                                   \
    {                                                                                                             \
        Absent unused;                                                                                            \
        wireRead(r, unused);                                                                                      \
    }
#define CORVANE_READ_CB(T, n, v) wireRead(r, a.n);
#define CORVANE_READ_END(T, n, v)
// Each step is a statement of its own, so the reads run strictly from the first element to the
// last; as arguments of a single call their order would be unspecified. The order needs care in
// the table too. insertSilence reads handle, afterStateIndex and durationMs, and the last two are
// both uint64_t: if one side had them swapped, the values would be exchanged without a type error.
#define CORVANE_READ_WALK_A(k, T, n, v) CORVANE_READ_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_READ_WALK_B)
#define CORVANE_READ_WALK_B(k, T, n, v) CORVANE_READ_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_READ_WALK_A)

// `w` and `a` are the parameters of the writer in CORVANE_OPS_CODEC. A write macro must emit
// exactly what the read macro of the same kind consumes; otherwise the arguments behind it are
// read from the wrong position.
#define CORVANE_WRITE_H(T, n, v) wireWrite(w, a.n);
#define CORVANE_WRITE_A(T, n, v) wireWrite(w, a.n);
// Writes the member and not the table's value. An Args for quiesceDetectors left at its defaults
// therefore sends a timeoutMs of 0, not 2000.
#define CORVANE_WRITE_C(T, n, v) wireWrite(w, a.n);
// Args has no member for a placeholder, so a temporary Absent takes its place. Without this write,
// the reader would take the first byte of the next argument as the placeholder.
#define CORVANE_WRITE_X(T, n, v) wireWrite(w, Absent{});
#define CORVANE_WRITE_CB(T, n, v) wireWrite(w, a.n);
#define CORVANE_WRITE_END(T, n, v)
// Follows the same element order as the read walker. For resetBreathData it writes projectDir,
// sourceIds and then the placeholder, which the reader takes in again after the two real
// arguments.
#define CORVANE_WRITE_WALK_A(k, T, n, v) CORVANE_WRITE_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_WRITE_WALK_B)
#define CORVANE_WRITE_WALK_B(k, T, n, v) CORVANE_WRITE_##k(T, n, v) CORVANE_NEXT_##k(CORVANE_WRITE_WALK_A)

namespace ops {
// The parameters end in an underscore because the body declares members named id, name, area, form
// and mode; a parameter spelled the same would be replaced there as well. Args compares member by
// member, so two Args without members are always equal, while a NaN in a double such as the
// position of seekAudio makes an Args unequal even to its own copy. Placeholders take no part in
// the comparison.
#define CORVANE_OPS_STRUCT(area_, id_, name_, form_, mode_, err_, R, ARGS)                                         \
    struct name_ {                                                                                                \
        static constexpr int32_t id = id_;                                                                        \
        static constexpr std::string_view name = #name_;                                                          \
        static constexpr std::string_view area = #area_;                                                          \
        static constexpr OpForm form = OpForm::form_;                                                             \
        static constexpr OpMode mode = OpMode::mode_;                                                             \
        static constexpr bool hasErrorDecoder = #err_[0] == 'E';                                                  \
        using Result = R;                                                                                         \
        struct Args {                                                                                             \
            CORVANE_WALK(CORVANE_MEMBER_WALK_A, ARGS)                                                           \
            bool operator==(const Args &) const = default;                                                        \
        };                                                                                                        \
    };
// Argument types are used for members and must be complete at this point. Two entries with the
// same name would define one struct twice and fail to compile. A repeated id does compile, and
// findOperation() then returns only the earlier entry, so check that a new id is free before
// adding it.
CORVANE_ENGINE_OPERATIONS(CORVANE_OPS_STRUCT)
#undef CORVANE_OPS_STRUCT
} // namespace ops

// Reads and writes the arguments of one operation in wire order (absent
// placeholders as one byte 0). The binding writes its arguments itself,
// because writing a handle takes a new engine reference; the writer here
// serves the engine's tests and tools.
#define CORVANE_OPS_CODEC(area_, id_, name_, form_, mode_, err_, R, ARGS)                                          \
    inline void wireRead([[maybe_unused]] WireReader &r, [[maybe_unused]] ops::name_::Args &a)                    \
    {                                                                                                             \
        CORVANE_WALK(CORVANE_READ_WALK_A, ARGS)                                                                 \
    }                                                                                                             \
    inline void wireWrite([[maybe_unused]] WireWriter &w, [[maybe_unused]] const ops::name_::Args &a)             \
    {                                                                                                             \
        CORVANE_WALK(CORVANE_WRITE_WALK_A, ARGS)                                                                \
    }
// Adds a wireRead and a wireWrite overload per operation, chosen by the Args type alone. undo and
// redo both take just a handle, yet ops::undo::Args and ops::redo::Args are different types and so
// have separate overloads. No id is written with the arguments, so the caller must already know
// the operation. `inline` allows these definitions in a header that several source files include,
// and `[[maybe_unused]]` prevents warnings for operations such as takeLastPanic, whose function
// bodies are empty.
CORVANE_ENGINE_OPERATIONS(CORVANE_OPS_CODEC)
#undef CORVANE_OPS_CODEC

} // namespace corvane::engine

#pragma once

// The editing model of one engine session: the unit table, the current state
// with its pending groups, the compositions, undo history, the virtual
// transport, the timeline with its waveforms, and the project files.
//
// Every method is safe to call from several threads (one lock per model).
// Refusals and failures throw ModelError with a readable text; the model is
// unchanged by a call that throws.

#include "engine/model/audio.h"
#include "engine/model/effects_rack.h"
#include "engine/model/errors.h"
#include "engine/model/export_files.h"
#include "engine/model/mix_levels.h"
#include "engine/model/files.h"
#include "engine/model/records.h"
#include "engine/model/store.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::engine::model {

class AudioSource;
class BreathStore;
class Detectors;
class ClipTable;
class StemWorker;
class SpeechPreviews;

struct ImportRequest {
    std::string audioPath;
    std::string transcriptPath;
    std::string projectDir;
    std::optional<std::string> audioFileId; // a fresh id is made when absent
    std::optional<std::string> recordingId;
};

struct LoadRequest {
    std::string projectPath;
    std::string audioPath;
    std::string projectDir;
    std::vector<std::string> sessionAudioPaths;
    std::vector<std::string> sessionUnitsPaths;
    std::optional<std::string> workingStatePath;
    std::optional<std::string> namedStatesPath;
    std::optional<std::string> detectorStatePath;
    std::optional<std::string> audioFileId;
    std::optional<std::string> recordingId;
};

struct ModelOptions {
    // Steady clock in seconds for the transport; the system steady clock when empty.
    std::function<double()> steadyClock;
    // Wall clock in Unix seconds for creation times; the system clock when empty.
    std::function<uint64_t()> wallClock;
    // Undo steps kept.
    size_t undoLimit = 200;
};

class EditorModel {
    struct Impl;

public:
    explicit EditorModel(ModelOptions options = {});
    ~EditorModel();
    EditorModel(const EditorModel &) = delete;
    EditorModel &operator=(const EditorModel &) = delete;

    // ---- session, loading and saving ----
    // Replaces whatever the model held with the recording and writes the new
    // project's files; answers every file written.
    std::vector<SavedFile> importRecording(const ImportRequest &request);
    // Replaces whatever the model held with the saved project.
    void loadProject(const LoadRequest &request);
    std::vector<SavedFile> saveProject();
    bool hasUnsavedProjectChanges() const;
    uint32_t updateSpeakerDisplayNames(const std::string &namesJson);
    std::map<std::string, std::string> speakerDisplayNames() const;
    std::optional<std::string> recordingId() const;
    std::string projectDir() const;

    // ---- transcript edits ----
    std::optional<uint64_t> deleteRange(uint64_t startStateIndex, uint64_t endStateIndex);
    std::optional<uint64_t> textOnlyReplace(uint64_t startStateIndex, uint64_t endStateIndex, const std::string &text);
    std::optional<uint64_t> insertSilence(uint64_t afterStateIndex, uint64_t durationMs);
    std::optional<uint64_t> resizeSilence(uint64_t stateIndex, uint64_t durationMs);
    CommitEditResult deleteRangeAndCommit(uint64_t startStateIndex, uint64_t endStateIndex, uint64_t commitId);
    CommitEditResult replaceWithUnitsAndCommit(uint64_t startStateIndex, uint64_t endStateIndex,
                                               const std::vector<uint64_t> &unitIds, uint64_t commitId);
    CommitEditResult copyUnitsToPositionAndCommit(const std::vector<uint64_t> &unitIds, uint64_t afterStateIndex,
                                                  uint64_t commitId);
    CommitEditResult restoreUnitsAndCommit(const std::vector<uint64_t> &unitIds, uint64_t stateIndex, uint64_t commitId);
    CommitEditResult resetRangeAndCommit(uint64_t startStateIndex, uint64_t endStateIndex,
                                         const std::vector<uint64_t> &unitIds, uint64_t commitId);
    CommitEditResult insertSilenceAndCommit(uint64_t afterStateIndex, uint64_t durationMs, uint64_t commitId);
    CommitEditResult resizeSilenceAndCommit(uint64_t stateIndex, uint64_t durationMs, uint64_t commitId);
    CommitEditResult setParagraphStartAndCommit(uint64_t stateIndex, bool isParagraphStart, uint64_t commitId);
    CommitEditResult assignSpeakerAndCommit(uint64_t startStateIndex, uint64_t endStateIndex,
                                            const std::string &speakerId, uint64_t commitId);
    uint64_t importAudioAsUnitFromPath(const std::string &wavPath, const std::optional<std::string> &label);
    CommitEditResult insertUnitAndCommit(uint64_t unitId, uint64_t stateIndex, uint64_t commitId);
    CommitEditResult moveUnitAndCommit(uint64_t unitId, uint64_t targetStateIndex, uint64_t commitId);
    CommitEditResult removeUnitAndCommit(uint64_t unitId, uint64_t commitId);
    std::vector<uint64_t> getStateUnitIds(uint64_t startStateIndex, uint64_t endStateIndex) const;
    std::vector<uint64_t> currentUnits() const;
    std::vector<ApiUnitState> getCurrentState() const;
    std::vector<ApiSpeakerGroup> getSpeakerGroups() const;
    std::vector<ApiSpeakerGroup> getOriginalSpeakerGroups() const;
    // The same two reads written straight into a reply in their wire form
    // (a std::vector<ApiSpeakerGroup>), without the records in between.
    void writeSpeakerGroups(WireWriter &w) const;
    void writeOriginalSpeakerGroups(WireWriter &w) const;
    // The current groups as a change since the read `sinceReadId` named
    // (ApiSpeakerGroupsChange); every group when that read is not the last
    // one made here, or is 0.
    ApiSpeakerGroupsChange getSpeakerGroupsChange(uint64_t sinceReadId) const;

    // ---- pending groups, compositions and history ----
    std::vector<GroupInfo> getPendingGroups() const;
    bool hasPendingEdits() const;
    void acceptGroup(uint64_t groupId);
    GroupCommitResult acceptGroupAndCommit(uint64_t groupId, uint64_t commitId);
    void rejectGroup(uint64_t groupId);
    GroupCommitResult rejectGroupAndCommit(uint64_t groupId, uint64_t commitId);
    CommitEditResult acceptAllAndCommit(uint64_t commitId);
    CommitEditResult rejectAllAndCommit(uint64_t commitId);
    std::vector<CommitInfo> getCommits() const;
    std::optional<uint64_t> getActiveCommitId() const;
    uint64_t commit(const std::optional<std::string> &name);
    void updateCommit(uint64_t commitId);
    uint64_t duplicateCommit(uint64_t commitId, const std::string &name);
    DuplicateResult duplicateAndRestore(uint64_t commitId, uint64_t restoreCommitId, const std::string &name);
    DuplicateResult duplicateCommitInPlace(uint64_t commitId, const std::string &name);
    void renameCommit(uint64_t commitId, const std::string &name);
    FallbackResult deleteAndFallback(uint64_t commitId, uint64_t fallbackCommitId);
    void restoreCommit(uint64_t commitId, uint64_t previousCommitId);
    HistoryJournalFfi getHistoryJournal() const;
    std::optional<uint64_t> undo();
    std::optional<uint64_t> redo();
    void beginCompound();
    void endCompound();

    // ---- playback, timeline and word timing ----
    void playAudio();
    void pauseAudio();
    void stopAudio();
    void seekAudio(double position);
    void setPlaybackSpeed(double speed);
    PlaybackFlags getPlaybackState() const;
    double getPlaybackPosition() const;
    PlaybackSnapshot playbackSnapshot() const;
    double getTotalDuration() const;
    std::optional<uint64_t> getUnitIndexAtPosition(double positionSeconds) const;
    double getUnitCumulativeStartTime(uint64_t stateIndex) const;
    std::vector<ApiTimelineSegment> getPlayerTimeline() const;
    // The waveform reads answer once the peaks of every source are built (a
    // recording just opened builds them in the background); they wait
    // without the model's lock, so edits and other reads go on meanwhile.
    // A source whose peaks could not be built fails them.
    std::vector<ApiWaveformBucket> getWaveformForTimelineRange(double startTimelineSec, double endTimelineSec,
                                                               uint32_t bucketCount) const;
    // Waits, without the model's lock, until the peaks of every source are
    // built or have failed.
    void waitForPeaks() const;
    VeskUnitInfo getUnitInfo(uint64_t unitId) const;
    RecalibrationBounds getRecalibrationBounds(uint64_t stateIndex) const;
    std::vector<ApiWaveformBucket> getSourceWaveformForUnit(uint64_t stateIndex, double startSec, double endSec,
                                                            uint32_t bucketCount) const;
    double setTargetWordPreviewRange(uint64_t stateIndex, double startSec, double endSec);
    void clearTargetWordPreview();
    RecalibrationOutcome recalibrateTargetWord(uint64_t stateIndex, double newStartSec, double newEndSec);
    void setUnitGainDbLive(uint64_t stateIndex, float gainDb);
    void setUnitGainDb(uint64_t stateIndex, float gainDb);
    void clearUnitGainPreview(uint64_t stateIndex);
    ChannelConfigInfo getUnitChannelConfig(uint64_t stateIndex) const;
    std::string setUnitChannelGain(uint64_t startStateIndex, uint64_t endStateIndex, const std::string &channel,
                                   int32_t gainDb);

    // ---- session transcode ----
    void transcodeToEditorWorkingWav(const std::string &inputPath, const std::string &outputPath);
    ProgressPair getImportProgress() const;

    // The unit with this id, for tests and adapters.
    Unit unit(uint64_t unitId) const;

    // ---- mix, export and effects ----
    // Kept by the collaborators MixBoard (mix_board), EffectsRack
    // (effects_rack) and the export renders (export_render, export_files);
    // settings belong to the active composition. Renders take a plan under
    // the model's lock and run without it.
    void setMasterGainDb(float gainDb);
    float getMasterGainDb() const;
    void setSpeakerGain(const std::string &speaker, double gainDb);
    void setSpeakerGainLive(const std::string &speaker, double gainDb);
    double getSpeakerGain(const std::string &speaker) const;
    void setSpeakerSpatial(const std::string &speaker, double position);
    void setSpeakerSpatialLive(const std::string &speaker, double position);
    double getSpeakerSpatial(const std::string &speaker) const;
    void setSpatialEnabled(bool enabled);
    bool isSpatialEnabled() const;
    bool canEnableSpatial() const;
    void setMusicSeparated(bool separated);
    // Every speaker with the level of its audio under the playhead while playing, else 0.
    std::vector<std::pair<std::string, float>> getSpeakerAmplitudes() const;
    AutoLevelReport analyzeSpeakerLevels() const;
    AutoMixResult applyLoudnessCorrection(uint64_t startStateIndex, uint64_t endStateIndex);

    // What plays for a composition (the active one when absent).
    RenderPlan renderPlan(std::optional<uint64_t> commitId) const;
    // What an export of the composition renders: its plan with the gain
    // spans of its treated breaths, the separated music and background
    // noise, and the background-music layers.
    RenderPlan exportPlan(std::optional<uint64_t> commitId) const;
    ExportOutcome exportNormalized(std::optional<uint64_t> commitId,
                                   std::optional<std::pair<uint64_t, uint64_t>> clipRangeMs,
                                   const ExportRequest &request, std::atomic<bool> &cancelled);
    double exportProgress() const;
    // A new export was accepted: its progress reads 0 until it runs.
    void resetExportProgress();
    CutListOutcome exportCutList(std::optional<uint64_t> commitId, double fps, const std::string &videoPath,
                                 const std::string &audioFileName, const std::string &otioPath) const;
    uint32_t exportSubtitles(std::optional<uint64_t> commitId, const std::string &format,
                             const std::string &outputPath, uint32_t wordsOnScreen,
                             const std::map<std::string, std::string> &speakerColors) const;

    EffectsState getEffectsState() const;
    std::vector<VstHost> initVstHosts(const std::vector<std::string> &bundlePaths);
    std::vector<VstParameter> listVstParams(uint64_t hostIndex) const;
    void setVstBypass(uint64_t hostIndex, bool bypass);
    void setVstParam(uint64_t hostIndex, uint64_t paramIndex, float value);
    void setEnhancementModelPath(const std::string &path);
    // Renders the source effects with the new setting; fails with a text
    // containing "cancelled" when `cancelled` is raised meanwhile.
    void setDereverbLevel(uint8_t level, std::atomic<bool> &cancelled);
    void setPlosiveRepairEnabled(bool enabled, std::atomic<bool> &cancelled);
    double dereverbProgress() const;
    double plosiveRepairProgress() const;
    // After another composition became active: renders its source effects
    // when they differ from what the audio was rendered with (progress as
    // dereverb's).
    void renderActiveSourceEffects(std::atomic<bool> &cancelled);

    // ---- breaths, detectors, clips, stems, generated speech, assistant tools ----
    // The collaborators keep their own state under their own locks; they call
    // the model's public methods but never while holding their own lock.
    struct TimelinePiece {
        uint64_t stateIndex = 0;
        uint64_t unitId = 0;
        std::string text;
        bool isSilence = false;
        bool pendingInsert = false;
        bool pendingDelete = false;
        std::optional<std::string> speakerId;
        double timelineStart = 0; // seconds; pending deletions take no time
        double duration = 0;
        std::string audioFileId; // empty for generated silence
        std::string audioPath;
        double sourceStart = 0;
    };
    // One piece per unit of the current state, in state order.
    std::vector<TimelinePiece> timelinePieces() const;
    // The same for a composition as it plays (the current state for the
    // active one, its committed units otherwise).
    std::vector<TimelinePiece> timelinePieces(std::optional<uint64_t> commitId) const;
    std::string primaryAudioId() const;
    std::string primaryAudioPath() const;
    // Registers a working-format file as session audio (saved with the
    // project); answers its audio file id and length in seconds.
    std::pair<std::string, double> addSessionAudio(const std::string &wavPath);
    // One change of a staged group; indices name the current state.
    struct NewUnit {
        std::optional<uint64_t> copyOf; // a copy of this unit, else the fields below
        std::string audioFileId;
        double start = 0, end = 0;
        std::string text;
        bool isSilence = false;
        std::optional<std::string> speakerId;
    };
    struct StagedChange {
        enum class Kind { Delete, Insert } kind = Kind::Delete;
        uint64_t first = 0, last = 0; // Delete: the range
        uint64_t before = 0;          // Insert: placed before this index (the unit count = at the end)
        std::vector<NewUnit> units;
    };
    // Stages every change as one pending group named `tool`; nothing staged
    // (no group) when `changes` is empty. Answers the group's id.
    std::optional<uint64_t> stageChanges(const std::string &tool, const std::vector<StagedChange> &changes);
    // Units inserted by a pending group, in state order.
    std::vector<uint64_t> groupInsertedUnits(uint64_t groupId) const;
    // Points a unit at other audio (a generated take).
    void setUnitAudio(uint64_t unitId, const std::string &audioFileId, double start, double end);
    // Records a change held outside the edit state as an edit of the
    // composition `commitId`, with the result of every committing edit.
    CommitEditResult commitSideChange(uint64_t commitId, const char *label);

    // The breath treatments of a composition (the active one when absent).
    BreathMarks breathMarks(std::optional<uint64_t> commitId = std::nullopt) const;
    // A change of breath treatments, made on copies of the current state and
    // of the active composition's treatments and committed as one edit.
    class BreathEdit {
    public:
        BreathMarks marks;
        // Replaces the unit at `stateIndex` (a pause of recorded audio, not
        // in a pending edit) by copies that play it without the source
        // stretch [from, to); answers the copies' ids in order.
        std::vector<uint64_t> cut(uint64_t stateIndex, double from, double to);
        // Puts the unit `original` back in place of the run of units
        // `pieces`; false when they no longer stand together.
        bool restore(const std::vector<uint64_t> &pieces, uint64_t original);

    private:
        friend class EditorModel;
        BreathEdit(Impl &impl, Entries entries, BreathMarks m);
        Impl &m_impl;
        Entries m_entries;
    };
    // Runs `edit` on a BreathEdit under the model's lock and commits what it
    // left to the composition `commitId` (which must be active) as one undo
    // step; the treatments go to the composition that holds the change.
    CommitEditResult commitBreathEdit(uint64_t commitId, const char *label,
                                      const std::function<void(BreathEdit &)> &edit);
    // Marks the project changed without an undo step (clip table, detector results).
    void markChanged();
    // Runs `fn` as one undo step.
    template <typename F> decltype(auto) compound(F &&fn)
    {
        beginCompound();
        struct End {
            EditorModel *m;
            ~End() { m->endCompound(); }
        } end{this};
        return fn();
    }
    BreathStore &breaths() const { return *m_breaths; }
    Detectors &detectors() const { return *m_detectors; }
    ClipTable &clips() const { return *m_clips; }
    StemWorker &stems() const { return *m_stems; }
    SpeechPreviews &speech() const { return *m_speech; }

private:
    // The transcript of the first composition (the recording as imported),
    // its words numbered by their place in the current state.
    template <typename Sink>
    void emitOriginalGroups(Sink &sink) const;
    // The active composition (0 before any recording), and a settings change
    // of it that marks the project changed.
    uint64_t activeComposition() const;
    void changeSettings(const std::function<void(uint64_t commitId)> &change);
    // The same for a change that answers whether it changed anything: the
    // project is marked changed only when it did.
    void changeSettingsIfChanged(const std::function<bool(uint64_t commitId)> &change);
    void renderSourceEffects(std::optional<uint8_t> level, std::optional<bool> plosive, std::atomic<bool> &cancelled,
                             std::atomic<double> &progress, const char *what);
    void makeCollaborators();
    // The model's lock, taken once every source's peaks are settled (waited
    // for without it); throws when one failed.
    std::unique_lock<std::recursive_mutex> lockWithPeaks() const;
    std::unique_ptr<Impl> d;
    std::unique_ptr<BreathStore> m_breaths;
    std::unique_ptr<Detectors> m_detectors;
    std::unique_ptr<ClipTable> m_clips;
    std::unique_ptr<StemWorker> m_stems;
    std::unique_ptr<SpeechPreviews> m_speech;
    mutable std::recursive_mutex m_mutex;
    ConversionControl m_transcode;
    // Mix, effects and export collaborators.
    std::unique_ptr<MixBoard> m_mix;
    std::unique_ptr<EffectsRack> m_effects;
    ExportControl m_export;
};

} // namespace corvane::engine::model

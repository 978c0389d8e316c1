#pragma once

// The records and enums of the editing session's state snapshot.

#include "app/app_export.h"
#include "editor_ui/editor/editor_records.h"
#include "editor_ui/transcript/edit_result.h"
#include "editor_ui/transcript/transcript_models.h"
#include "engine_abi/records.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <array>
#include <exception>
#include <optional>

namespace corvane {

enum class SyncStatus { idle, notDownloaded, downloading, synced, error };
enum class ImportStage { staging, converting, inserting };
enum class ProjectInitErrorKind { cancelled, filesMissing, schemaMismatch, unknown };
// Shared with the editor views, which define them.
using ui::EditResult;
using ui::UndoRedoEventType;
enum class DereverbLevel { off, light, medium, strong, max };
enum class BreathReductionLevel { off, light, medium, strong, mixed };

enum class BusyReason {
    applyingEdits,
    discardingEdits,
    applyingGroup,
    discardingGroup,
    removingFillerWords,
    removingProfanity,
    preparingDereverb,
    separatingMusic,
    preparingPlosiveRepair,
    separatingNoise,
    correctingWordVolume,
    autoLeveling,
    regeneratingAudio,
    pasting,
    applyingCorrection,
    scanningBreaths,
    treatingBreaths,
};
inline constexpr int busyReasonCount = 17;

CORVANE_APP_EXPORT QString busyReasonName(BusyReason reason);
// The reason whose name equals `name` exactly, or none.
CORVANE_APP_EXPORT std::optional<BusyReason> busyReasonFromName(const QString &name);
CORVANE_APP_EXPORT QString dereverbLevelName(DereverbLevel level);
std::optional<BreathReductionLevel> breathReductionLevelFromName(const QString &name);

// One composition as the editor lists it.
struct CORVANE_APP_EXPORT CompositionInfo {
    qint64 commitId = 0;
    QString name;
    double durationSeconds = 0;
    bool isRaw = false;
    std::optional<QDateTime> createdAt; // local time
    bool operator==(const CompositionInfo &) const = default;

    static CompositionInfo fromCommit(const engine::CommitInfo &commit);
};

// Generated-speech takes of one pending group.
struct PreviewState {
    quint64 groupId = 0;
    int count = 0;
    int selected = 0;
    bool operator==(const PreviewState &) const = default;
};

// Why a recording could not be opened, with the text shown to the user.
struct CORVANE_APP_EXPORT ProjectInitError {
    ProjectInitErrorKind kind = ProjectInitErrorKind::unknown;
    QString message;
    bool operator==(const ProjectInitError &) const = default;

    static ProjectInitError fromText(const QString &errorText);
    static ProjectInitError fromException(std::exception_ptr error);
};

// One topic span of the transcript, as the transcript view derives it.
using ui::TranscriptTopic;

// An imported audio file staged for placement: its working WAV in the
// temporary folder, the picked file's name without extension, and the
// engine unit it became.
struct ImportedAudioFile {
    QString id;
    QString path;
    QString name;
    std::optional<quint64> unitId;
    std::optional<double> durationSeconds;
    bool operator==(const ImportedAudioFile &) const = default;

    ImportedAudioFile withDuration(std::optional<double> seconds) const
    {
        ImportedAudioFile copy = *this;
        copy.durationSeconds = seconds;
        return copy;
    }
    QString toString() const;
};

// One detected breath: the engine's record and its classification.
struct CORVANE_APP_EXPORT BreathOccurrence {
    engine::ApiBreathOccurrence breath;
    QString classification; // "likely" or "needs_review"
    bool operator==(const BreathOccurrence &) const = default;

    // Treated: neither "untreated" nor "original".
    bool isTreated() const;
    bool needsReview() const { return classification == QLatin1String("needs_review"); }
    // Same state index, unit id and breath id.
    bool sameEvent(const BreathOccurrence &other) const;
    // Whether the engine allows `action` ("keep", "reduce_volume", "reduce_length",
    // "reset", "restore", "reduce", "remove") on this breath.
    bool allows(const QString &action) const;
};

// One undo or redo entry, made from the engine's history journal.
using ui::EditorHistoryEntry;
EditorHistoryEntry historyEntryFromEngine(const engine::HistoryEntryFfi &entry);
QList<EditorHistoryEntry> historyEntriesFromEngine(const std::vector<engine::HistoryEntryFfi> &entries);

struct HistoryLists {
    QList<EditorHistoryEntry> undo;
    QList<EditorHistoryEntry> redo;
    bool operator==(const HistoryLists &) const = default;
};

struct PlaybackPosition {
    double seconds = 0;
    int index = 0;
};

struct SaveResult {
    std::optional<qint64> newCommitId;
    int commitCount = 0;
    std::optional<QString> projectFileUuid;
};

// The name a composition without one is shown under.
QString compositionFallbackName(qint64 commitId);

} // namespace corvane

#pragma once

// The value records through which the editor screen sees a transcript: a
// paragraph and its words, the topics derived from the words, the
// generated-voice takes of an edit group, the trim range of a pending
// deletion and the annotations drawn on words.
//
// Times are whole milliseconds on the recording's timeline; a state index is
// a unit's position in the engine's current edit state (negative: shown
// only, never addressed); text offsets count UTF-16 code units.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "editor_ui/ui_export.h"

class QWidget;

namespace corvane::ui {

using UnitId = quint64;
using GroupId = quint64;

// One word (or one silence unit) of a paragraph.
struct TranscriptWord {
    QString text;
    qint64 stateIndex = 0; // negative: no position in the current edit state
    int startMs = 0;
    int endMs = 0;
    bool paragraphStart = false; // opens a paragraph block inside its segment
    bool isPendingInsert = false;
    bool isPendingDelete = false;
    bool hasMusic = false;
    std::optional<UnitId> unitId;
    std::optional<GroupId> groupId; // the pending edit group, if any
    bool isProcessing = false;
    std::optional<QString> topic;
    bool isSilence = false;
    int silenceDurationMs = 0;
    double gainDb = 0;
    std::optional<GroupId> variantGroupId; // shared by the words of one replacement

    // The replaceable fields of a copy. `groupId` and `topic` are given as
    // functions so that a copy can clear them by returning nothing.
    struct Changes {
        std::optional<qint64> stateIndex;
        std::optional<int> startMs;
        std::optional<int> endMs;
        std::optional<bool> paragraphStart;
        std::optional<bool> isPendingInsert;
        std::optional<bool> isPendingDelete;
        std::function<std::optional<GroupId>()> groupId;
        std::function<std::optional<QString>()> topic;
    };
    // A new word: every field that `changes` names replaced, every other kept.
    TranscriptWord copyWith(const Changes &changes = {}) const;

    // Whether every field holds the same value (words themselves compare by
    // identity; this is for tests and diffs that need the field view).
    bool sameFields(const TranscriptWord &other) const;
};

// One paragraph of the transcript: a speaker turn, or one imported clip.
struct TranscriptSegment {
    int index = 0; // position in the list it came from
    int startMs = 0;
    int endMs = 0;
    // The words' texts laid out by computeTranscriptCharOffsets.
    QString text;
    std::optional<QString> speakerId;
    QList<TranscriptWord> words;
    bool isImported = false;
    std::optional<QString> importFilename;
    bool isMusicLocked = false; // edit-locked because of its background music

    // Any word pending insertion or deletion.
    bool hasPendingEdits() const;
    // The start as "MM:SS" below an hour, "HH:MM:SS" from an hour on.
    QString timestamp() const;
};

// One preview line of a topic: the part of one segment inside the topic.
struct TopicPreviewSegment {
    QString speakerName;
    quint32 speakerColor = 0; // ARGB
    QString timestamp;
    QString text;
    int startMs = 0;
    int segmentIndex = 0;
    int charOffset = 0;
    bool operator==(const TopicPreviewSegment &) const = default;
};

// One topic span, derived from the words' topic titles. `endMs`,
// `endSegmentIndex` and `previews` grow while the words are scanned.
struct TranscriptTopic {
    QString title;
    int startMs = 0;
    int endMs = 0;
    int startSegmentIndex = 0;
    std::optional<int> endSegmentIndex;
    int charOffset = 0;
    QList<TopicPreviewSegment> previews;
    bool operator==(const TranscriptTopic &) const = default;
};

// The generated-voice takes of one pending edit group.
struct EditorPreviewState {
    GroupId groupId = 0;
    int count = 0;
    int selected = 0; // zero-based
    bool operator==(const EditorPreviewState &) const = default;
};

// The draggable trim range of one pending deletion.
struct TranscriptDeletionTrim {
    GroupId groupId = 0;
    qint64 startStateIndex = 0; // first deleted word that is not a silence
    qint64 endStateIndex = 0;   // last deleted word that is not a silence
    qint64 minStateIndex = 0;   // lowest index the start edge may reach
    qint64 maxStateIndex = 0;   // highest index the end edge may reach
    bool operator==(const TranscriptDeletionTrim &) const = default;
};

// A marker the application attaches to one word (detected breaths). The
// triple (stateIndex, unitId, key) identifies it.
struct TranscriptUnitAnnotation {
    qint64 stateIndex = 0;
    UnitId unitId = 0;
    std::optional<QString> key;
    // Builds the small marker drawn beside the word; the caller owns it.
    std::function<QWidget *(QWidget *parent)> markerBuilder;
    // Builds the review popover opened from the marker.
    std::function<QWidget *(QWidget *parent)> popoverBuilder;
    QString tooltip;
};

// The annotation the viewer must reveal and open for review.
struct TranscriptAnnotationTarget {
    qint64 stateIndex = 0;
    UnitId unitId = 0;
    std::optional<QString> key;
    int revision = 0; // raised each time the same target is asked for again
    bool reveal = false;
    bool operator==(const TranscriptAnnotationTarget &) const = default;
};

size_t qHash(const TranscriptAnnotationTarget &target, size_t salt = 0) noexcept;

// Whether a data change came from an undo or a redo.
enum class UndoRedoEventType { undo, redo };

// Which edge of a pending deletion is being dragged.
enum class TranscriptTrimEdge { start, end };

// One (start, end) pair per word, end exclusive: words joined by one space,
// by two line feeds before a word that opens a paragraph block; the first
// word starts at 0.
CORVANE_UI_EXPORT QList<std::pair<int, int>> computeTranscriptCharOffsets(const QList<TranscriptWord> &words);

} // namespace corvane::ui

template<>
struct std::hash<corvane::ui::TranscriptAnnotationTarget> {
    size_t operator()(const corvane::ui::TranscriptAnnotationTarget &target) const noexcept
    {
        return corvane::ui::qHash(target);
    }
};

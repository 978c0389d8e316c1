#pragma once

#include "editor_ui/selection/inline_text_widget_marker.h"
#include "editor_ui/selection/paragraph_offset_map.h"
#include "editor_ui/selection/paragraph_painters.h"
#include "editor_ui/transcript/transcript_models.h"
#include "editor_ui/ui_export.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::ui {

// What a silence chip shows and reports; the chip itself is made by the
// builder the paragraph is given.
struct SilenceChipRequest {
    int durationMs = 0;
    int key = 0; // the silence word's start offset in the paragraph text
    bool played = false;
    // Absent: not resizable. True when the session took the new length.
    std::function<QCoro::Task<bool>(int newDurationMs)> onResize{};
};
using SilenceChipBuilder = std::function<QWidget *(const SilenceChipRequest &, QWidget *parent)>;
// Shows a request on a chip the builder made before; false when it cannot.
using SilenceChipUpdater = std::function<bool(const SilenceChipRequest &, QWidget *chip)>;

using AnnotationKey = std::pair<qint64, UnitId>; // (state index, unit id)
using AnnotationBuilders = QHash<AnnotationKey, std::function<QWidget *(QWidget *parent)>>;

// The inputs of one paragraph from which the word-highlighted paragraph works
// out what the selectable paragraph needs.
struct WordHighlightInputs {
    QList<TranscriptWord> words{};
    std::optional<qint64> activeStateIndex{};
    bool isPlaying = false;
    std::optional<TextRange> processingRange{}; // given by the viewer; else computed
    AnnotationBuilders annotationBuilders{};
    // Given only while editing is allowed: (shown-word index, new duration);
    // true when the session took it.
    std::function<QCoro::Task<bool>(int, int)> onResizeSilence{};
    SilenceChipBuilder silenceChip{};
    // Absent: a paragraph given new inputs builds its chips anew.
    SilenceChipUpdater silenceChipUpdate{};
};

struct WordHighlightValues {
    std::vector<TextRange> wordBoundaries;
    std::vector<int> shownWords; // index in `words` of each shown word
    std::optional<int> activeWordIndex;
    std::vector<TextRange> lockedRanges;
    std::vector<LockedTextBoundary> lockedBoundaries;
    std::optional<TextRange> processingRange;
    std::vector<InlineTextWidgetMarker> inlineMarkers;
    QSet<int> silenceWordIndices;

    // The index in `words` of shown word `n`, pending deletions counted.
    std::optional<int> wordIndexOfShownWord(int n) const;
};

// The shown-word index of the played word: the first word with the state
// index, unless it is pending deletion or a silence.
CORVANE_UI_EXPORT std::optional<int> activeShownWordIndex(const QList<TranscriptWord> &words, std::optional<qint64> activeStateIndex);

// Shown words are the words that are not pending deletion; their positions
// are the word indices of the selectable paragraph.
WordHighlightValues computeWordHighlightValues(const WordHighlightInputs &inputs);

} // namespace corvane::ui

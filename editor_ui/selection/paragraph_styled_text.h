#pragma once

#include "editor_ui/selection/paragraph_offset_map.h"

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace corvane::ui {

// The drawing role of a run of paragraph text. Colours are resolved at paint
// time from the theme, so none of this changes the text's layout.
enum class PieceRole : quint8 {
    base,
    processing,           // pulses with the processing animation
    deletion,             // struck through
    insertion,            // tinted, padded by a space on each side
    insertionWhilePaused, // an insertion holding the paused played word
    musicWord,            // dimmed word of a music run
};

struct PieceLook {
    PieceRole role = PieceRole::base;
    bool onHighlight = false;          // dark text over a yellow box or the played word's band
    bool undoRedo = false;             // the undo/redo flash behind it
    bool processingBackground = false; // an insertion that is being processed
    bool tagUnderline = false;         // an insertion carrying a level tag
    bool transparent = false;          // the spaces of a locked gap
    bool singleLineHeight = false;     // the blank line between paragraph blocks
    bool operator==(const PieceLook &) const = default;
};

// A run of text in one look, or (markerIndex >= 0) the one character at which
// an inline marker's control stands.
struct StyledPiece {
    QString text;
    PieceLook look;
    int markerIndex = -1;
    bool operator==(const StyledPiece &) const = default;
};

// One pending edit as the paragraph draws it.
struct StyledEdit {
    MappedEdit span;
    QString deletedText;
    QString insertedText;
    std::optional<quint64> groupId; // the first group id
    std::optional<TextRange> correctedRange;
    bool hasTagTooltip = false;
    bool hovered = false; // the edit under the pointer
    bool active = false;  // part of the selected edit group
    bool operator==(const StyledEdit &) const = default;
};

// Everything the styled text depends on, in original offsets.
struct StyledTextInput {
    QString segmentText{};
    std::vector<StyledEdit> edits{};
    std::vector<TextRange> searchRanges{};
    std::optional<int> activeWordIndex{};
    std::vector<TextRange> wordBoundaries{};
    bool isPlaying = false;
    std::optional<TextRange> processingRange{};
    std::optional<TextRange> undoRedoRange{};
    // Present when some word carries music: one flag per word index.
    std::optional<std::vector<bool>> musicWords{};
    bool darkTheme = false;
    std::vector<int> lockedBoundaries{};
    std::vector<MarkerSlot> markers{};
    bool operator==(const StyledTextInput &) const = default;
};

// The result of one build: the pieces, the offset tables and the range lists
// the painters and the pointer code read until the next build. All ranges are
// rendered offsets.
struct StyledText {
    std::vector<StyledPiece> pieces;
    // Where each piece starts in the laid-out text, one per piece: built with
    // the pieces, so that a rebuild of one never leaves the other behind.
    std::vector<int> pieceStarts;
    ParagraphOffsetMap map;
    std::vector<TextRange> deletionRanges;
    std::vector<TextRange> additionRanges;
    std::vector<TextRange> editBandRanges;
    std::vector<TextRange> hoveredDeletionRanges;
    std::vector<TextRange> hoveredAdditionRanges;
    std::vector<TextRange> activeDeletionRanges;
    std::vector<TextRange> activeAdditionRanges;
    std::vector<TextRange> searchRanges;
    std::optional<int> currentSearchIndex;

    // The laid-out text: the pieces joined, each marker as `placeholder`.
    QString renderedText(QChar placeholder) const;
};

struct BandRecord {
    std::optional<quint64> groupId;
    TextRange range;
};

// Records of one group that touch or are one character apart become one band.
std::vector<TextRange> coalesceEditBands(const std::vector<BandRecord> &records);

// The played word's range in original offsets, when it is a known word.
std::optional<TextRange> activeWordRange(const StyledTextInput &input);

StyledText buildStyledText(const StyledTextInput &input, std::optional<int> currentSearchIndex = std::nullopt);

} // namespace corvane::ui

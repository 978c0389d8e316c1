#pragma once

// Where dropped audio goes in the transcript: the pointer resolved into a gap
// between two words or the boundary between two paragraphs, the engine
// position of that place, and the drag state of an imported paragraph that is
// moved inside the transcript.
//
// Positions: the audio is inserted at an engine position, the number of units
// before it. "After the unit with state index k" is position k + 1; the very
// start of the transcript is position 0, a value no "after" place can take.

#include "editor_ui/selection/paragraph_geometry.h"
#include "editor_ui/transcript/transcript_models.h"
#include "editor_ui/ui_export.h"

#include <QPointF>
#include <QRectF>

#include <functional>
#include <optional>

class QMimeData;

namespace corvane::ui {

class TranscriptViewerDelegate;

// The drag data of the application's own imported-audio chip.
CORVANE_UI_EXPORT QString importChipMimeType();
// Only file URLs and the application's own chip are dropped on the
// transcript; any other dragged data (text, links) is ignored.
bool acceptsTranscriptDrop(const QMimeData *data);

struct TranscriptDropPlacement {
    std::optional<QRectF> boundaryRect; // a zero-height line between two paragraphs (global)
    std::optional<QPointF> caretCenter; // the caret between two words (global)
    std::optional<double> lineHeight;
    qint64 stateIndex = 0; // the engine position the audio takes
    bool operator==(const TranscriptDropPlacement &) const = default;
};

// The last addressable unit of paragraph n or, going back, of the nearest
// earlier paragraph that has one; none for the start of the transcript.
std::optional<qint64> lastStateIndexUpTo(const QList<TranscriptSegment> &segments, int n);
// The engine position after `after` (none: the start).
inline qint64 insertionPosition(std::optional<qint64> after) { return after ? *after + 1 : 0; }
// The position after paragraph n.
qint64 stateIndexAfterSegment(const QList<TranscriptSegment> &segments, int n);
// The position of the gap at `charOffset` of paragraph i: after the last
// addressable word that starts before it, else after the paragraphs before.
qint64 stateIndexForWordGap(const QList<TranscriptSegment> &segments, int i, int charOffset);

// The paragraph boundary nearest to `p` inside the item that contains it;
// `itemRect` answers the global box of a built, laid-out item.
std::optional<TranscriptDropPlacement>
boundaryDropPlacement(const QList<TranscriptSegment> &segments,
                      const std::function<std::optional<QRectF>(int index)> &itemRect, const QPointF &p);

// The drag of an imported paragraph and the drops on the transcript.
class TranscriptImportDrop {
public:
    explicit TranscriptImportDrop(TranscriptViewerDelegate &delegate);

    std::function<const QList<TranscriptSegment> &()> segments{};
    std::function<bool()> editingAllowed{};
    // The paragraph (not imported) under `p` and its word gap there.
    std::function<std::optional<std::pair<int, WordGap>>(QPointF p)> wordGapAt{};
    std::function<std::optional<QRectF>(int index)> itemRect{};
    // The last pointer position of the drag, when known.
    std::function<std::optional<QPointF>()> dragPointer{};
    std::function<void()> startAutoScroll{};
    std::function<void()> stopAutoScroll{};
    // The shown state changed (the indicator moves).
    std::function<void()> onChanged{};

    bool importDragActive() const { return m_importDragActive; }
    std::optional<UnitId> draggedImportUnitId() const { return m_draggedImportUnitId; }
    const std::optional<TranscriptDropPlacement> &dropPlacement() const { return m_dropPlacement; }

    // The unit of an imported paragraph's chip: its first word's.
    static std::optional<UnitId> importUnitOf(const TranscriptSegment &segment);
    void onImportDragStarted(std::optional<UnitId> unitId);
    void onImportDragEnded() { clearDragState(); }
    void updateDropPlacement(const QPointF &p);
    std::optional<TranscriptDropPlacement> resolveDropPlacement(const QPointF &p) const;
    // A drop on paragraph `index`: inserts the staged import or moves the
    // dragged one; in View changes nothing. The drag state is cleared always.
    void handleImportDrop(int index);
    void clearDragState();
    // A staged import became pending: after the middle visible paragraph.
    void insertPendingImportAtMidpoint(int midVisibleIndex);
    // The imported paragraph playing at `seconds`.
    std::optional<int> findImportSegmentAtPosition(double seconds) const;

private:
    bool allowed() const { return !editingAllowed || editingAllowed(); }

    TranscriptViewerDelegate &m_delegate;
    bool m_importDragActive = false;
    std::optional<UnitId> m_draggedImportUnitId;
    std::optional<TranscriptDropPlacement> m_dropPlacement;
};

} // namespace corvane::ui

#pragma once

#include "editor_ui/selection/text_edit.h"
#include "editor_ui/transcript/transcript_models.h"
#include "editor_ui/views/control_support.h"

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::ui {

class AnimationController;

// Sizes and timing of the round handles at the edges of a pending deletion.
struct EdgeHandleLook {
    double stripWidth = 16;
    double circleDiameter = 11;
    double circleBorder = 2;
    double edgeGap = 2;       // the circle's centre stands this far outside the struck text
    double hiddenScale = 0.6; // a hidden circle shrinks to this as it fades
    double dragSlop = 2;      // horizontal travel before a press becomes a drag
    double pastEdge = 16;     // a point this far beside a paragraph steps to the next one
    std::chrono::milliseconds fade{120};
};
const EdgeHandleLook &edgeHandleLook();

// What one paragraph answers when asked where a dragged deletion edge lands.
struct EdgeTargetAnswer {
    double distance = 0;    // vertical distance from the point to the text, 0 inside it
    bool pastEnd = false;   // beyond the right end while snapped to its last candidate
    bool pastStart = false; // beyond the left end while snapped to its first candidate
    qint64 stateIndex = 0;
    bool operator==(const EdgeTargetAnswer &) const = default;
};

// One measured handle: the deletion's group, its edge, the line the edge lies
// on (paragraph coordinates), the left of the handle strip and the circle's
// centre measured from that left.
struct EdgeSpec {
    GroupId groupId = 0;
    TranscriptTrimEdge edge = TranscriptTrimEdge::start;
    QRectF lineRect;
    double handleLeft = 0;
    double circleX = 0;
    bool operator==(const EdgeSpec &) const = default;
    static bool listEquals(const std::vector<EdgeSpec> &a, const std::vector<EdgeSpec> &b) { return a == b; }
};

// Where the strip of an edge at `edgeX` goes in a box `width` wide: 8 px to
// the left of the edge, kept inside the box; and the circle's x in the strip.
struct EdgeStrip {
    double left = 0;
    double circleX = 0;
};
EdgeStrip edgeHandleStrip(double edgeX, double width);

// A running edge drag: the edge, the deletion, its trim when the drag began
// and the state indices the deletion spans now.
struct EdgeDrag {
    TranscriptTrimEdge edge = TranscriptTrimEdge::start;
    TextEdit edit;
    TranscriptDeletionTrim trim;
    qint64 first = 0;
    qint64 last = 0;
    EdgeDrag movedTo(qint64 newFirst, qint64 newLast) const
    {
        EdgeDrag out = *this;
        out.first = newFirst;
        out.last = newLast;
        return out;
    }
};

// A word an edge may snap to, with its rendered range.
struct EdgeCandidate {
    qint64 stateIndex = 0;
    int start = 0;
    int end = 0;
    bool operator==(const EdgeCandidate &) const = default;
};

// Characters between a text position and a candidate: 0 inside it.
int edgeCandidateDistance(const EdgeCandidate &candidate, int position);
// The candidates in order of their distance from `position`, the earlier on ties.
std::vector<EdgeCandidate> edgeCandidatesByDistance(std::vector<EdgeCandidate> candidates, int position);

// The 16 px strip that takes the pointer at one edge. It reports hover,
// and a horizontal drag in global coordinates; everything else passes to the
// paragraph below it. It draws nothing: the paragraph's marker layer does.
class DeletionEdgeHandle : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(bool)> onHover{};
        std::function<void()> onDragStart{};
        std::function<void(QPointF)> onDragUpdate{};
        std::function<void()> onDragEnd{};
        std::function<void()> onDragCancel{};
    };
    DeletionEdgeHandle(QWidget *parent, KitTime time);
    ~DeletionEdgeHandle() override;

    void place(const EdgeSpec &measured, Callbacks callbacks, bool visible, bool dragging);
    const EdgeSpec &edgeSpec() const { return m_edge; }
    bool markerVisible() const { return m_visible; }
    // 0 hidden .. 1 shown, animated.
    double markerValue() const;

    // Pointer input in global coordinates (also driven by the mouse events).
    void pressAt(const QPointF &global);
    void moveTo(const QPointF &global);
    void release();
    void cancel();
    bool isDragging() const { return m_dragging; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    EdgeSpec m_edge;
    Callbacks m_callbacks;
    bool m_visible = false;
    std::optional<QPointF> m_pressGlobal;
    bool m_dragging = false;
    std::unique_ptr<AnimationController> m_fade;
};

// Draws the circles of a paragraph's edge handles above its text; the pointer
// passes through it. Circles are not clipped to their strips.
class EdgeMarkerLayer : public QWidget {
    Q_OBJECT
public:
    explicit EdgeMarkerLayer(QWidget *parent);
    void setHandles(std::vector<DeletionEdgeHandle *> handles);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<QPointer<DeletionEdgeHandle>> m_handles;
};

} // namespace corvane::ui

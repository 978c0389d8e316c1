/*
 * Extends a text selection over several paragraphs from one anchor, a paragraph index with a range
 * in it. A drag start sets the anchor; drag updates, explicit extensions and scroll ticks
 * recompute the ranges between it and the paragraph at the pointer, and a single store step
 * records them and pushes them to the built paragraphs. The recorded map then feeds the combined
 * text, rectangle, edits and menu request. Extending needs an anchor from an earlier drag start or
 * select-all; cancelling a drag or hiding the menu clears both anchor and map.
 */
#include "editor_ui/selection/multi_segment_selection_controller.h"

#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane::ui {

MultiSegmentSelectionController::MultiSegmentSelectionController(KitTime time, QObject *parent)
    : QObject(parent), m_time(time)
{
}

// The timer's callback holds a bare this, so it must not outlive the controller. Clearing the
// selection and hiding the menu are left to dispose().
MultiSegmentSelectionController::~MultiSegmentSelectionController() { dropTimer(m_autoScroll); }

void MultiSegmentSelectionController::registerSegment(int segmentIndex, WordSelectableText *paragraph)
{
    // Registering an index again swaps the paragraph but keeps the index's place in the order, so
    // m_order holds no duplicates.
    if (!m_segments.contains(segmentIndex))
        m_order.append(segmentIndex);
    m_segments.insert(segmentIndex, paragraph);
}

// The recorded ranges in m_external stay, so a paragraph that goes away during a selection still
// counts in it and can ask for its ranges when it is built again.
void MultiSegmentSelectionController::unregisterSegment(int segmentIndex)
{
    m_segments.remove(segmentIndex);
    m_order.removeAll(segmentIndex);
}

std::optional<std::vector<TextRange>> MultiSegmentSelectionController::externalSelectionFor(int segmentIndex) const
{
    const auto it = m_external.constFind(segmentIndex);
    if (it == m_external.constEnd())
        return std::nullopt;
    return *it;
}

WordSelectableText *MultiSegmentSelectionController::segment(int segmentIndex) const
{
    // Null both for an unknown index and for a paragraph already destroyed, since the map holds
    // QPointers; callers have to check.
    return m_segments.value(segmentIndex).data();
}

QList<int> MultiSegmentSelectionController::registeredIndices() const { return m_order; }

// Returns the count from before this call, not the new one.
int MultiSegmentSelectionController::notifySelectionInteraction() { return m_interactionCount++; }

SelectionMap MultiSegmentSelectionController::currentSelections() const
{
    // A selection across paragraphs takes precedence; without one, the answer is gathered from the
    // paragraphs' own ranges.
    if (m_crossActive && !m_external.isEmpty())
        return m_external;
    SelectionMap out;
    for (int index : m_order)
        if (WordSelectableText *p = segment(index); p && !p->selectedRanges().empty())
            out.insert(index, p->selectedRanges());
    return out;
}

bool MultiSegmentSelectionController::containsAnySegmentAtGlobal(const QPointF &global) const
{
    for (int index : m_order)
        if (WordSelectableText *p = segment(index); p && p->renderBox() && p->containsGlobalPoint(global))
            return true;
    return false;
}

WordSelectableText *MultiSegmentSelectionController::nearestSegmentStateAtGlobal(const QPointF &global) const
{
    const std::optional<int> index = segmentIndexAtPosition(global);
    return index ? segment(*index) : nullptr;
}

std::optional<int> MultiSegmentSelectionController::segmentIndexAtPosition(const QPointF &global) const
{
    for (int index : m_order)
        if (WordSelectableText *p = segment(index); p && p->renderBox() && p->containsGlobalPoint(global))
            return index;
    // With no paragraph under the point, only the vertical distance to each box's middle counts.
    // The strict comparison below gives a tie to the lower index: middles at 100 and 200 with the
    // pointer at 150 choose the first.
    std::optional<int> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (auto it = m_segments.constBegin(); it != m_segments.constEnd(); ++it) { // ascending index
        QWidget *box = it.value() ? it.value()->renderBox() : nullptr;
        if (!box)
            continue;
        const QPointF topLeft = box->mapToGlobal(QPointF(0, 0));
        const QPointF bottomRight = box->mapToGlobal(QPointF(box->width(), box->height()));
        const double distance = std::abs((topLeft.y() + bottomRight.y()) / 2 - global.y());
        if (distance < bestDistance) {
            bestDistance = distance;
            best = it.key();
        }
    }
    return best;
}

// A built paragraph answers for itself; the provider stands in for one that is not built, and
// without either the index has no text.
std::optional<QString> MultiSegmentSelectionController::segmentTextFor(int index) const
{
    if (WordSelectableText *p = segment(index))
        return p->segmentText();
    if (segmentTextProvider)
        return segmentTextProvider(index);
    return std::nullopt;
}

void MultiSegmentSelectionController::clearAnchor()
{
    m_crossActive = false;
    m_anchorIndex.reset();
    m_anchorRange.reset();
}

void MultiSegmentSelectionController::clearAllExternalSelections()
{
    // The map is emptied before the paragraphs are told, so one that asks for its external
    // selection meanwhile gets none.
    const SelectionMap old = std::exchange(m_external, {});
    for (auto it = old.constBegin(); it != old.constEnd(); ++it)
        if (WordSelectableText *p = segment(it.key()))
            p->clearExternalSelection();
}

// Makes m_external equal to `next`: paragraphs that dropped out are cleared first, then the new
// ranges are recorded and pushed. Indices without a built paragraph are recorded too.
void MultiSegmentSelectionController::storeSelections(const SelectionMap &next)
{
    for (auto it = m_external.begin(); it != m_external.end();) {
        if (next.contains(it.key())) {
            ++it;
            continue;
        }
        if (WordSelectableText *p = segment(it.key()))
            p->clearExternalSelection();
        it = m_external.erase(it);
    }
    for (auto it = next.constBegin(); it != next.constEnd(); ++it) {
        m_external.insert(it.key(), it.value());
        if (WordSelectableText *p = segment(it.key()))
            p->setExternalSelection(it.value());
    }
}

void MultiSegmentSelectionController::notifyDragStart(int segmentIndex, TextRange wordRange)
{
    // A new drag discards the previous selection across paragraphs; the word range given here is
    // kept whole however the drag goes on.
    notifySelectionInteraction();
    m_anchorIndex = segmentIndex;
    m_anchorRange = wordRange;
    m_crossActive = false;
    clearAllExternalSelections();
}

bool MultiSegmentSelectionController::notifyDragUpdate(const QPointF &global)
{
    if (!m_anchorIndex || !m_anchorRange)
        return false;
    const std::optional<int> index = segmentIndexAtPosition(global);
    // Until the pointer first reaches another paragraph, false leaves the drag to its own
    // paragraph. After that this controller keeps it, even when the pointer comes back to the
    // anchor.
    if (!index || (*index == *m_anchorIndex && !m_crossActive))
        return false;
    m_crossActive = true;
    // Scroll ticks reuse this point, because a pointer held still near an edge sends no further
    // updates.
    m_lastDragGlobal = global;
    if (!m_autoScroll)
        startAutoScroll();
    updateCrossSegmentSelection(*index, global);
    return true;
}

// Rebuilds the whole selection from the anchor each time, so shrinking a drag works like growing
// it. With anchor 5–9 in paragraph 2 and the pointer on word 10–14 of paragraph 4, paragraph 2
// gets 5 to its end, 3 is taken whole and 4 gets 0–14.
void MultiSegmentSelectionController::updateCrossSegmentSelection(int current, const QPointF &global)
{
    if (!m_anchorIndex || !m_anchorRange)
        return;
    const int a = *m_anchorIndex;
    const TextRange r = *m_anchorRange;
    SelectionMap next;
    for (int i = std::min(a, current); i <= std::max(a, current); ++i) {
        // An index without known text has no length to select, so it is left out and the rest goes
        // on.
        const std::optional<QString> text = segmentTextFor(i);
        if (!text)
            continue;
        const int length = int(text->size());
        std::optional<TextRange> w;
        if (i == current)
            if (WordSelectableText *p = segment(i))
                w = p->wordRangeAt(global);
        // Back in the anchor paragraph, both words and what lies between are covered: anchor 5–9
        // with word 12–16 gives 5–16.
        if (i == a && i == current) {
            if (w)
                next.insert(i, {{std::min(r.start, w->start), std::max(r.end, w->end)}});
        } else if (i == a) {
            // A downward drag runs from the anchor word's start to the paragraph's end; an upward
            // one runs from the paragraph's start to the anchor word's end.
            next.insert(i, {a < current ? TextRange{r.start, length} : TextRange{0, r.end}});
        } else if (i == current) {
            // A paragraph that reports no word at the point, or isn't built, is taken whole.
            if (!w)
                next.insert(i, {{0, length}});
            else
                next.insert(i, {a < current ? TextRange{0, w->end} : TextRange{w->start, length}});
        } else {
            next.insert(i, {{0, length}});
        }
    }
    storeSelections(next);
}

// The anchor and the recorded ranges survive the end of a drag, so extendSelectionTo can carry on
// from them.
void MultiSegmentSelectionController::notifyDragEnd()
{
    stopAutoScroll();
    if (m_crossActive && !m_external.isEmpty() && onSelectionChanged)
        onSelectionChanged();
}

void MultiSegmentSelectionController::extendSelectionTo(int segmentIndex, const QPointF &global)
{
    if (!m_anchorIndex || !m_anchorRange)
        return;
    notifySelectionInteraction();
    m_crossActive = true;
    updateCrossSegmentSelection(segmentIndex, global);
    if (onSelectionChanged)
        onSelectionChanged();
}

bool MultiSegmentSelectionController::selectAll(const SelectionMap &selections, TextRange anchorRange, int anchorIndex)
{
    // An empty map leaves the current selection and anchor untouched.
    if (selections.isEmpty())
        return false;
    notifySelectionInteraction();
    storeSelections(selections);
    m_crossActive = true;
    m_anchorIndex = anchorIndex;
    m_anchorRange = anchorRange;
    if (onSelectionChanged)
        onSelectionChanged();
    return true;
}

// Clears without calling onSelectionChanged, unlike hideContextMenu.
void MultiSegmentSelectionController::cancelDrag()
{
    notifySelectionInteraction();
    stopAutoScroll();
    clearAnchor();
    clearAllExternalSelections();
}

bool MultiSegmentSelectionController::runValidation(const SelectionMap &selections, const QPointF &global)
{
    // The validator returns true to block a selection; without a validator nothing is blocked.
    if (!selectionValidator || !selectionValidator(selections))
        return false;
    // `selections` may be m_external itself, which this call empties, so it must not be read
    // afterwards.
    cancelDrag();
    if (onSelectionBlocked)
        onSelectionBlocked(global);
    return true;
}

void MultiSegmentSelectionController::hideContextMenu()
{
    notifySelectionInteraction();
    stopAutoScroll();
    if (contextMenu)
        contextMenu->hide();
    // Hiding the menu also ends the selection; dismissContextMenuKeepSelection is the way to close
    // the menu and keep the ranges. Both callbacks below run after the state is cleared.
    clearAllExternalSelections();
    clearAnchor();
    if (onContextMenuHidden)
        onContextMenuHidden();
    if (onSelectionChanged)
        onSelectionChanged();
}

void MultiSegmentSelectionController::dismissContextMenuKeepSelection()
{
    stopAutoScroll();
    if (contextMenu)
        contextMenu->hide();
}

QString MultiSegmentSelectionController::combinedSelectedText() const
{
    QStringList pieces;
    for (auto it = m_external.constBegin(); it != m_external.constEnd(); ++it) { // ascending index
        const std::optional<QString> text = segmentTextFor(it.key());
        if (!text)
            continue;
        const int length = int(text->size());
        for (const TextRange &r : it.value()) {
            // Stored ranges may reach past the current text: with length 10, 8–15 becomes 8–10,
            // while 12–15 shrinks to nothing and is skipped.
            const int start = std::clamp(r.start, 0, length);
            const int end = std::clamp(r.end, 0, length);
            if (start < end)
                pieces << text->mid(start, end - start);
        }
    }
    return pieces.join(QLatin1Char(' '));
}

// Paragraphs that aren't built add nothing here, so a selection with none of them on hand has no
// rectangle and opens no menu.
std::optional<QRectF> MultiSegmentSelectionController::combinedSelectionGlobalRect() const
{
    std::optional<QRectF> out;
    for (auto it = m_external.constBegin(); it != m_external.constEnd(); ++it) {
        WordSelectableText *p = segment(it.key());
        const std::optional<QRectF> rect = p ? p->selectionGlobalRect() : std::nullopt;
        if (rect)
            out = out ? out->united(*rect) : *rect;
    }
    return out;
}

QList<TextEdit> MultiSegmentSelectionController::editsInCombinedSelection() const
{
    QList<TextEdit> out;
    for (auto it = m_external.constBegin(); it != m_external.constEnd(); ++it) {
        WordSelectableText *p = segment(it.key());
        if (!p)
            continue;
        for (const TextRange &r : it.value())
            for (const TextEdit &edit : p->edits())
                if (edit.range.start < r.end && r.start < edit.range.end)
                    out.append(edit);
    }
    return out;
}

bool MultiSegmentSelectionController::showToolbarForCurrentSelection(bool takesKeys)
{
    if (!m_crossActive)
        return false;
    const std::optional<QRectF> rect = combinedSelectionGlobalRect();
    if (!rect)
        return false;
    const QString text = combinedSelectedText();
    if (text.isEmpty())
        return false;
    // A blocked selection is already cleared when this returns true, so the check has to come
    // before the request copies m_external.
    if (runValidation(m_external, rect->center()))
        return false;
    WordSelectableText *context = nullptr;
    for (int index : m_order)
        if ((context = segment(index)))
            break;
    if (!context)
        return false;
    // The result is true even without a presenter: it says that the selection could be shown, not
    // that a menu opened.
    if (contextMenu) {
        CrossSegmentMenuRequest request;
        request.editingGated = editingGated();
        request.edits = editsInCombinedSelection();
        request.hasCopiedUnits = hasCopiedUnits();
        request.hasOsClipboardText = hasOsClipboardText();
        request.menuStrings = menuStrings;
        request.selections = m_external;
        request.globalRect = *rect;
        request.text = text;
        request.context = context;
        request.takesKeys = takesKeys;
        contextMenu->show(request);
    }
    return true;
}

void MultiSegmentSelectionController::dispose()
{
    stopAutoScroll();
    // Runs while the paragraphs are still registered, since they could not be reached to clear
    // their ranges after the maps are emptied.
    hideContextMenu();
    m_segments.clear();
    m_order.clear();
}

void MultiSegmentSelectionController::startAutoScroll()
{
    dropTimer(m_autoScroll);
    m_autoScroll = m_time.timers.periodic(std::chrono::milliseconds(autoScrollIntervalMs), [this] { autoScrollTick(); });
}

void MultiSegmentSelectionController::stopAutoScroll()
{
    dropTimer(m_autoScroll);
    m_lastDragGlobal.reset();
}

double MultiSegmentSelectionController::edgeBand(double edge, double viewportHeight)
{
    // An edge of 150 in a view 400 high is cut to 100. The floor of 1 keeps the divisions in
    // autoScrollTick away from zero when the view has no height.
    return std::min(edge, std::max(1.0, viewportHeight / 4));
}

double MultiSegmentSelectionController::autoScrollBand(bool crossing, double viewportHeight)
{
    return edgeBand(crossing ? crossEdge : dragEdge, viewportHeight);
}

void MultiSegmentSelectionController::autoScrollTick()
{
    if (!m_lastDragGlobal || !scrollArea || !scrollArea->viewport())
        return;
    QWidget *viewport = scrollArea->viewport();
    const double y = viewport->mapFromGlobal(*m_lastDragGlobal).y();
    const double h = viewport->height();
    const double edge = autoScrollBand(m_crossActive, h);
    double delta = 0;
    // Speed grows linearly towards the edge: in a view 800 high with a band of 150, y = 75 gives
    // -6 and y = 725 gives 6. The clamp holds a pointer outside the view at the full step of 12.
    if (y < edge)
        delta = -(1 - std::clamp(y / edge, 0.0, 1.0)) * autoScrollMaxStep;
    else if (y > h - edge)
        delta = (1 - std::clamp((h - y) / edge, 0.0, 1.0)) * autoScrollMaxStep;
    if (delta == 0)
        return;
    QScrollBar *bar = scrollArea->verticalScrollBar();
    const int target = std::clamp(int(std::lround(bar->value() + delta)), 0, bar->maximum());
    bar->setValue(target);
    // Scrolling moves other paragraphs under the unmoved pointer, so the selection is worked out
    // again from the same global point.
    if (const std::optional<int> index = segmentIndexAtPosition(*m_lastDragGlobal))
        updateCrossSegmentSelection(*index, *m_lastDragGlobal);
}

} // namespace corvane::ui

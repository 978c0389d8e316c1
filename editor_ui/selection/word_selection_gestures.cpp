// The pointer side of the selectable paragraph: clicks, double and triple
// clicks, Shift-clicks, drags (handed to the selection controller when they
// leave the paragraph), secondary clicks and the refusal shake.

#include "editor_ui/runtime/animation.h"
#include "editor_ui/selection/multi_segment_selection_controller.h"
#include "editor_ui/selection/paragraph_painters.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/selection/selection_ranges.h"
#include "editor_ui/selection/word_selectable_text.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTextBoundaryFinder>

#include <cmath>
#include <limits>

namespace corvane::ui {

// Null when no controller is configured or when the configured one is of another type, so callers
// test the result before using it.
MultiSegmentSelectionController *WordSelectableText::controller() const
{
    return dynamic_cast<MultiSegmentSelectionController *>(m_config.selectionController);
}

// Runs at the start of presses, clicks and secondary clicks, before they decide whether to do
// anything. A plain click counts twice: once in pressAt() and once when release() turns it into
// tapAt().
void WordSelectableText::noteSelectionInteraction()
{
    ++m_interactionCount;
    if (MultiSegmentSelectionController *c = controller())
        c->notifySelectionInteraction();
}

// Replaces the ranges and the anchor together; leaving the anchor out clears it. It tells nobody:
// a caller whose change has to be reported calls selectionChanged() afterwards.
void WordSelectableText::setSelection(std::vector<TextRange> ranges, std::optional<TextRange> anchor)
{
    m_selectedRanges = std::move(ranges);
    m_anchorRange = anchor;
    rebuild();
}

void WordSelectableText::selectionChanged()
{
    if (MultiSegmentSelectionController *c = controller(); c && c->onSelectionChanged)
        c->onSelectionChanged();
}

bool WordSelectableText::overlapsCrossSelection(const TextRange &range) const
{
    MultiSegmentSelectionController *c = controller();
    if (!c || !c->isCrossSegmentActive())
        return false;
    // A paragraph with no entry gets a default-constructed, empty list here and so overlaps
    // nothing.
    return overlapsAny(c->currentSelections().value(segmentIndex()), range);
}

std::optional<int> WordSelectableText::wordIndexAt(const QPointF &global, double slopLines) const
{
    return m_geometry->wordIndexAt(global, slopLines);
}

// Finds the word for a point in two ways. The word list is asked first, with infinity as the slop,
// so distance alone does not rule a word out. If that gives no index, the word is cut from the
// drawn text and mapped back to offsets in segmentText.
std::optional<TextRange> WordSelectableText::wordRangeAt(const QPointF &global) const
{
    if (!renderBox())
        return std::nullopt;
    if (const std::optional<int> i = wordIndexAt(global, std::numeric_limits<double>::infinity()))
        return m_config.wordBoundaries[size_t(*i)];
    // No word list, or the point is on drawn text of no original offset: the
    // text's own word boundary at the point, when both ends map.
    const QString shown = m_text->textLayout().text();
    const int at = m_text->renderedCharIndexAt(m_text->mapFromGlobal(global));
    if (shown.isEmpty())
        return std::nullopt;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, shown);
    finder.setPosition(std::clamp(at, 0, int(shown.size())));
    // In "one two", offset 5 lies inside a word and steps back to 4. Offset 3 is a boundary but
    // only the end of "one", so it steps back to 0 and the click counts for "one".
    // toPreviousBoundary() gives -1 when there is none, hence the max.
    const int renderedStart = finder.isAtBoundary() && (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                                  ? finder.position()
                                  : std::max(0, int(finder.toPreviousBoundary()));
    finder.setPosition(renderedStart);
    const int renderedEnd = int(finder.toNextBoundary());
    const std::optional<int> start = m_text->map().renderedToOriginal(renderedStart);
    // The last character is mapped and one added below, because the position just after the word
    // may belong to drawn text with no original offset. The test for a positive end also catches
    // the -1 of a missing next boundary.
    const std::optional<int> end = renderedEnd > 0 ? m_text->map().renderedToOriginal(renderedEnd - 1) : std::nullopt;
    const int length = int(m_config.segmentText.size());
    if (!start || !end)
        return std::nullopt;
    const TextRange range{*start, *end + 1};
    // Ranges that leave the text, are empty or hold only white space count as no word.
    if (range.start >= length || range.end > length || range.start >= range.end
        || m_config.segmentText.mid(range.start, range.end - range.start).trimmed().isEmpty())
        return std::nullopt;
    return range;
}

namespace {

// The chip of the silence word whose range is `silence`, among the paragraph's
// inline controls.
QWidget *silenceChipOf(const ParagraphTextView &text, const TextRange &silence)
{
    // The two lists run in parallel, so a widget is matched through the marker at the same index,
    // and the loop stops at the shorter list. Both offset and replaced length must fit, as a
    // marker at the same offset may replace a different stretch.
    const std::vector<QWidget *> &widgets = text.markerWidgets();
    const std::vector<MarkerSlot> &markers = text.input().styled.markers;
    for (size_t i = 0; i < widgets.size() && i < markers.size(); ++i)
        if (markers[i].offset == silence.start && markers[i].replacedLength == silence.end - silence.start)
            return widgets[i];
    return nullptr;
}

} // namespace

// The key is the start offset of a silence word, not its index. Indices outside the word list are
// skipped.
std::optional<TextRange> WordSelectableText::silenceRangeAt(int offset) const
{
    for (const int i : m_config.silenceWordIndices)
        if (i >= 0 && size_t(i) < m_config.wordBoundaries.size() && m_config.wordBoundaries[size_t(i)].start == offset)
            return m_config.wordBoundaries[size_t(i)];
    return std::nullopt;
}

// Pieces follow the stored order and are joined by one space, whatever stood between them in the
// text.
QString WordSelectableText::selectedText() const
{
    QStringList pieces;
    for (const TextRange &r : m_selectedRanges)
        pieces << m_config.segmentText.mid(r.start, r.end - r.start);
    return pieces.join(QLatin1Char(' '));
}

std::optional<QRectF> WordSelectableText::selectionGlobalRect() const
{
    const std::vector<TextRange> merged = mergeRanges(m_selectedRanges);
    if (merged.empty() || !renderBox())
        return std::nullopt;
    const ParagraphOffsetMap &map = m_text->map();
    // One span from the first merged range to the last, so text between separate ranges adds to
    // the rectangle too.
    const TextRange rendered{map.originalToRendered(merged.front().start, false),
                             map.originalToRendered(merged.back().end, true)};
    std::vector<QRectF> boxes = paragraphRangeBoxes(m_text->textLayout(), rendered);
    // A silence chosen on its chip holds no text: the chip stands for it.
    if (boxes.empty() && m_chipSilence && merged.size() == 1 && merged.front() == *m_chipSilence)
        if (const QWidget *chip = silenceChipOf(*m_text, merged.front()); chip && chip->isVisible())
            boxes.push_back(QRectF(chip->geometry()));
    if (boxes.empty())
        return std::nullopt;
    QRectF around = boxes.front();
    for (const QRectF &box : boxes)
        around = around.united(box);
    return QRectF(m_text->mapToGlobal(around.topLeft()), m_text->mapToGlobal(around.bottomRight()));
}

// Handles one finished click. The cases are tried in a fixed order: open correction field, double
// or triple click, Shift-click, edit, plain word. Each of the earlier ones returns, so a later one
// may assume that they did not apply.
void WordSelectableText::tapAt(const QPointF &global, Qt::KeyboardModifiers modifiers)
{
    noteSelectionInteraction();
    if (isCorrecting()) { // a click beside the open field closes it; the selection stays
        hideContextMenu(false);
        return;
    }
    MultiSegmentSelectionController *c = controller();
    const std::optional<TextRange> r = wordRangeAt(global);
    const qint64 now = m_time.clock.steadyMs();
    // Quick clicks on the same range count 1, 2, 3 and then stay at 3, so a fourth selects the
    // block again. A click that finds no word counts as 1 and stores an empty range, which makes
    // the next click start over.
    const bool continues = r && m_lastTapMs && now - *m_lastTapMs <= multiClickMs && m_lastTapRange == r;
    m_tapCount = continues ? std::min(m_tapCount + 1, 3) : 1;
    m_lastTapMs = now;
    m_lastTapRange = r;

    // Tested before Shift, so a quick second Shift-click on the same word selects that word
    // instead of extending.
    if (r && m_tapCount >= 2) {
        const TextRange selected = m_tapCount == 2 ? *r : textBlockContaining(m_config.segmentText, *r);
        if (m_config.onInteractionStart)
            m_config.onInteractionStart();
        // The controller first, so that dropping its ranges from this
        // paragraph cannot wipe the new selection.
        if (c)
            c->notifyDragStart(segmentIndex(), selected);
        setSelection({selected}, selected);
        selectionChanged();
        return;
    }
    if (r && (modifiers & Qt::ShiftModifier) && c && c->anchorSegmentIndex() && c->anchorRange()) {
        if (*c->anchorSegmentIndex() != segmentIndex()) {
            c->extendSelectionTo(segmentIndex(), global);
            return;
        }
        const TextRange anchor = *c->anchorRange();
        // With the anchor at 10..14, a Shift-click on 3..6 selects 3..14. The anchor is not
        // rewritten, so the next Shift-click measures from the same word.
        m_selectedRanges = {{std::min(anchor.start, r->start), std::max(anchor.end, r->end)}};
        rebuild();
        selectionChanged();
        return;
    }
    if (m_config.onInteractionStart)
        m_config.onInteractionStart();
    // Both answers are taken before hideContextMenu(), which can end a selection across
    // paragraphs, and are used again below. Asking afterwards could make a click on selected text
    // look like one outside it.
    const bool own = r && overlapsAny(m_selectedRanges, *r);
    const bool cross = r && overlapsCrossSelection(*r);
    if (!own && !cross && c)
        c->hideContextMenu();
    // Comes before the test for a missing word, so an edit can be clicked even where wordRangeAt()
    // finds nothing.
    if (!m_sortedEdits.empty() && m_config.onEditTap)
        if (const std::optional<TextEdit> edit = editAtGlobal(global)) {
            m_config.onEditTap(*edit);
            return;
        }
    if (!r)
        return;
    if (!own && !cross) {
        if (c)
            c->notifyDragStart(segmentIndex(), *r);
        // A plain click selects nothing. The word is only kept as the anchor, after the controller
        // has been given it as the start of a possible drag.
        setSelection({}, r);
    }
    // A range can come from the drawn text without any word index behind it, so the index is
    // looked up and tested separately.
    if (const std::optional<int> i = wordIndexAt(global); i && m_config.onWordTap)
        m_config.onWordTap(*i);
}

// Only remembers where the press was; moveTo() or release() decides later whether it becomes a
// drag or a click. In the two early returns the point stays unset, and mouseReleaseEvent() then
// calls tapAt() itself.
void WordSelectableText::pressAt(const QPointF &global)
{
    noteSelectionInteraction();
    if (isCorrecting())
        return; // no drags while the field is open
    if (!m_sortedEdits.empty() && editAtGlobal(global))
        return; // no drag starts from an edit
    m_panStartGlobal = global;
}

void WordSelectableText::startDragAt(const QPointF &global)
{
    // Cleared before the checks, so a start that finds no word is not tried again on every later
    // move.
    m_panStartGlobal.reset();
    if (isCorrecting())
        return;
    const std::optional<TextRange> w = wordRangeAt(global);
    if (!w)
        return;
    if (MultiSegmentSelectionController *c = controller())
        c->notifyDragStart(segmentIndex(), *w);
    m_isDragging = true;
    setSelection({*w}, w);
}

void WordSelectableText::moveTo(const QPointF &global)
{
    if (m_panStartGlobal && !m_isDragging) {
        const QPointF d = global - *m_panStartGlobal;
        if (std::hypot(d.x(), d.y()) < dragThreshold)
            return;
        // The drag starts from the press point, not from the pointer, so the word first pressed is
        // the anchor even if the pointer has already left it. The current position is then handled
        // in the same call.
        startDragAt(*m_panStartGlobal);
    }
    if (!m_isDragging)
        return;
    MultiSegmentSelectionController *c = controller();
    if (c && c->isCrossSegmentActive()) {
        c->notifyDragUpdate(global);
        // The update may have ended the selection across paragraphs. The drag here ends with it:
        // no ranges remain, but the anchor word is kept.
        if (!c->isCrossSegmentActive()) {
            m_isDragging = false;
            setSelection({}, m_anchorRange);
        }
        return;
    }
    // The controller is asked only once the pointer is outside the paragraph. If it declines, the
    // selection goes on growing here, towards the word found for that point.
    if (c && !containsGlobalPoint(global) && c->notifyDragUpdate(global))
        return;
    const std::optional<TextRange> w = wordRangeAt(global);
    if (w && m_anchorRange) {
        // Computed from the anchor each time, so the selection can shrink and change sides: with
        // the anchor at 10..14, the word 3..6 gives 3..14 and then 20..25 gives 10..25. Listeners
        // hear of it only in release().
        m_selectedRanges = {{std::min(m_anchorRange->start, w->start), std::max(m_anchorRange->end, w->end)}};
        rebuild();
    }
}

void WordSelectableText::release()
{
    // Takes the press point and clears it in one step, so no return path leaves a stale point for
    // the next move.
    const std::optional<QPointF> start = std::exchange(m_panStartGlobal, std::nullopt);
    if (start && !m_isDragging) {
        tapAt(*start, m_pressModifiers); // a press that never got far is a click
        return;
    }
    MultiSegmentSelectionController *c = controller();
    if (c && c->isCrossSegmentActive()) {
        // Cleared before rebuild() and notifyDragEnd(), so that whatever they run finds the drag
        // already over.
        m_isDragging = false;
        rebuild();
        c->notifyDragEnd();
    } else if (m_isDragging) {
        m_isDragging = false;
        rebuild();
        if (!m_selectedRanges.empty())
            selectionChanged();
    }
}

// Answers a secondary click by the first case that fits: an edit that has actions, a paragraph
// that cannot be edited, a locked range, a selection across paragraphs, then the word itself. An
// edit without actions falls through and is treated as ordinary text.
void WordSelectableText::secondaryTapAt(const QPointF &global, std::optional<int> silenceKey)
{
    noteSelectionInteraction();
    if (!m_sortedEdits.empty() && renderBox())
        if (const std::optional<TextEdit> edit = editAtGlobal(global);
            edit && m_menus.editHasActions && m_menus.editHasActions(*edit)) {
            if (m_config.onInteractionStart)
                m_config.onInteractionStart();
            if (m_config.onEditTap)
                m_config.onEditTap(*edit);
            if (m_menus.showEditMenu)
                m_menus.showEditMenu(*edit);
            return;
        }
    if (!m_config.isEditable) {
        if (m_config.onEditRefused)
            if (const std::optional<TextRange> word = wordRangeAt(global)) {
                QApplication::beep();
                shakeWord(*word);
                m_config.onEditRefused();
            }
        return;
    }
    // A secondary click on a silence chip is one on the silence.
    std::optional<TextRange> r = silenceKey ? silenceRangeAt(*silenceKey) : std::nullopt;
    // Assigned even when empty, so a secondary click on a word forgets an earlier chip.
    // selectionGlobalRect() uses the value to find a rectangle for a silence without text.
    m_chipSilence = r;
    if (!r)
        r = wordRangeAt(global);
    if (!r)
        return;
    // Checked before any range changes, so an attempt on locked text leaves the current selection
    // as it was.
    if (overlapsAny(m_config.lockedRanges, *r)) {
        if (m_config.onInteractionStart)
            m_config.onInteractionStart();
        if (m_config.onLockedSelectionAttempt)
            m_config.onLockedSelectionAttempt(global);
        return;
    }
    const bool own = overlapsAny(m_selectedRanges, *r);
    if (overlapsCrossSelection(*r)) {
        // The controller is not null here: overlapsCrossSelection() returns true only when there
        // is one.
        controller()->showToolbarForCurrentSelection();
        return;
    }
    // A click inside the selection keeps all of it for the menu; a click elsewhere first makes the
    // clicked word the selection.
    if (!own) {
        if (m_config.onInteractionStart)
            m_config.onInteractionStart();
        // A selection across paragraphs elsewhere ends before this one starts.
        if (MultiSegmentSelectionController *c = controller(); c && c->isCrossSegmentActive())
            c->hideContextMenu();
        m_selectedRanges = {*r};
        rebuild();
    }
    if (m_menus.showWordMenu)
        m_menus.showWordMenu(global);
}

void WordSelectableText::shakeWord(TextRange range)
{
    // Destroys a shake still running first, so its completion handler cannot clear the range set
    // below for the new one.
    m_shake.reset();
    m_shake = std::make_unique<AnimationController>(m_time.clock, m_time.timers, shakeDuration);
    AnimationController *shake = m_shake.get();
    connect(shake, &AnimationController::valueChanged, this, [this] { rebuild(); });
    connect(shake, &AnimationController::statusChanged, this, [this](AnimationStatus status) {
        if (status != AnimationStatus::completed)
            return;
        // Only the range is dropped. The controller stays alive, since this runs inside its own
        // signal.
        m_shakeRange.reset();
        rebuild();
    });
    m_shakeRange = range;
    rebuild();
    shake->forward();
}

void WordSelectableText::mousePressEvent(QMouseEvent *event)
{
    const QPointF global = event->globalPosition();
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        // Kept from the press because release() passes them to tapAt(); a Shift key let go before
        // the button still counts.
        m_pressModifiers = event->modifiers();
        pressAt(global);
    } else if (event->button() == Qt::RightButton) {
        secondaryTapAt(global);
    }
    event->accept();
}

// A window system may deliver the second press of a quick pair as a
// double-click event instead of a press: it is a press like any other (the
// click count is ours). When the press came as well, the event adds nothing.
void WordSelectableText::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !m_pressed) {
        m_pressed = true;
        m_pressModifiers = event->modifiers();
        pressAt(event->globalPosition());
    } else if (event->button() == Qt::RightButton) {
        secondaryTapAt(event->globalPosition());
    }
    event->accept();
}

void WordSelectableText::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        event->accept();
        return;
    }
    m_pressed = false;
    // m_isDragging stays true while the controller has taken over a drag, so the end of such a
    // drag goes through release() as well.
    if (m_panStartGlobal || m_isDragging)
        release();
    else
        tapAt(event->globalPosition(), event->modifiers()); // a press on an edit
    event->accept();
}

} // namespace corvane::ui

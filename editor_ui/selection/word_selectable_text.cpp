/*
 * Turns a paragraph's configuration into the input of its text view and keeps selection, hover and
 * the hover label in step with it. Changes of configuration, selection or hovered edit end in
 * rebuild(), which sorts the edits, assembles the whole render input, resizes the view and asks
 * for the deletion edges to be measured again. The pointer goes the other way: a position becomes
 * a rendered character, then an index into the edits sorted by the last rebuild. The paragraph is
 * registered with the selection controller under its segment index, so each change of controller
 * or index must unregister the old pair first. takeNewWords() reuses the widget for other words
 * and may be called only when canTakeNewWords() agrees.
 */
#include "editor_ui/selection/word_selectable_text.h"

#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/selection/correction_field.h"
#include "editor_ui/selection/edit_action_popover.h"
#include "editor_ui/selection/paragraph_level_pill.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>

namespace corvane::ui {

void SilenceAdjustScope::registerOpener(int key, std::function<void()> opener, const void *owner)
{
    m_openers.insert(key, Opener{std::move(opener), owner});
}

// The owner check protects a newer registration: if another owner has since taken the key, the old
// owner's call removes nothing. A null owner removes whatever is stored there.
void SilenceAdjustScope::unregisterOpener(int key, const void *owner)
{
    const auto it = m_openers.constFind(key);
    if (it != m_openers.constEnd() && (!owner || it->owner == owner))
        m_openers.erase(it);
}

// An unknown key yields an empty function, so test the result before calling it.
std::function<void()> SilenceAdjustScope::opener(int key) const { return m_openers.value(key).open; }

// The search begins at the parent, so a paragraph passed as context does not find its own scope.
// The pointer refers to a member of the paragraph found and is valid only as long as that
// paragraph lives.
SilenceAdjustScope *SilenceAdjustScope::maybeOf(const QWidget *context)
{
    for (QWidget *w = context ? context->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto *paragraph = qobject_cast<WordSelectableText *>(w))
            return &paragraph->silenceAdjustScope();
    return nullptr;
}

WordSelectableText::WordSelectableText(WordSelectableTextConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time)
{
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    m_text = new ParagraphTextView(this, time);
    // The text view takes the pointer so that the controls placed in the text
    // (silence chips, annotation markers) are reached from the window; it
    // handles none of it itself, so Qt hands every press, move and release it
    // leaves to this paragraph, whose gestures see them as before.
    m_text->setMouseTracking(true);
    m_geometry = std::make_unique<ParagraphGeometry>(*m_text);
    // The initial registration only stores the controller's selection, and the rebuild() after it
    // draws that. The text view must exist by then.
    registerWith(m_config.selectionController, m_config.segmentIndex, true);
    rebuild();
}

WordSelectableText::~WordSelectableText()
{
    m_alive.end();
    m_menuHandle.pop();
    if (m_menuEntry)
        m_menuEntry->remove();
    // The controller was given this object's pointer, so it has to forget it before the object is
    // gone.
    if (m_config.selectionController)
        m_config.selectionController->unregisterSegment(m_config.segmentIndex);
    m_silenceScope.clear();
}

// Takes the configuration as an argument so that callers can ask about the old and the next one,
// not only the current one.
bool WordSelectableText::holdsActiveEdit(const WordSelectableTextConfig &config) const
{
    return config.activeEdit && config.activeEdit->segmentIndex == config.segmentIndex;
}

bool WordSelectableText::wantsKeepAlive() const { return holdsActiveEdit(m_config); }

// Registers the paragraph and adopts the selection the controller holds for that index. On a later
// registration an empty answer clears the present selection; on the initial one it leaves
// m_selectedRanges as it is, so the caller must have emptied it.
void WordSelectableText::registerWith(SelectableSegmentRegistry *controller, int segmentIndex, bool initial)
{
    if (!controller)
        return;
    controller->registerSegment(segmentIndex, this);
    const std::optional<std::vector<TextRange>> external = controller->externalSelectionFor(segmentIndex);
    if (external && !external->empty()) {
        if (initial)
            m_selectedRanges = *external;
        else
            setExternalSelection(*external);
    } else if (!initial && !m_selectedRanges.empty()) {
        clearExternalSelection();
    }
}

void WordSelectableText::setConfig(WordSelectableTextConfig config)
{
    // These three values are read before the move below overwrites them; they are needed to notice
    // a changed keep-alive state and to unregister under the old index.
    const bool keptBefore = holdsActiveEdit(m_config);
    SelectableSegmentRegistry *oldController = m_config.selectionController;
    const int oldIndex = m_config.segmentIndex;
    m_config = std::move(config);
    ++m_markerGeneration; // the marker builders may show something new
    if (keptBefore != holdsActiveEdit(m_config))
        emit keepAliveChanged(holdsActiveEdit(m_config));
    if (oldController != m_config.selectionController || oldIndex != m_config.segmentIndex) {
        if (oldController)
            oldController->unregisterSegment(oldIndex);
        registerWith(m_config.selectionController, m_config.segmentIndex, false);
    }
    // A hovered edit that is gone is no longer hovered.
    if (m_hoveredEdit && !m_config.edits.contains(*m_hoveredEdit)) {
        m_hoveredEdit.reset();
        m_hoveringEdit = false;
    }
    rebuild();
}

// Tells whether the widget is idle enough to be reused for other words. Any press, drag, deletion,
// correction, open menu or popover still refers to the old words, and an active edit in either
// configuration ties the widget to its paragraph.
bool WordSelectableText::canTakeNewWords(const WordSelectableTextConfig &next) const
{
    if (m_pressed || m_isDragging || m_panStartGlobal || m_edgeDrag || m_isDeleting || isCorrecting())
        return false;
    if (m_menuEntry || m_toolbar || m_menuHandle.isLive())
        return false;
    if (holdsActiveEdit(m_config) || holdsActiveEdit(next))
        return false;
    if (const EditActionPopover *popover = EditActionPopover::existing(*this);
        popover && (popover->popover() || popover->isPersistent() || popover->dropdown()))
        return false;
    // Keyboard focus on the paragraph or on a child of it would carry over to the new words, so it
    // blocks the reuse too.
    const QWidget *focus = QApplication::focusWidget();
    return !focus || (focus != this && !isAncestorOf(focus));
}

// Gives the widget the words of another paragraph by resetting what the old ones left behind, then
// registering and rebuilding as the constructor does. The assertion checks only in debug builds,
// so the caller has to ask canTakeNewWords() itself.
void WordSelectableText::takeNewWords(WordSelectableTextConfig config)
{
    Q_ASSERT(canTakeNewWords(config));
    // What the pointer and the gestures left on the old words.
    m_hoveringEdit = false;
    m_hoveredEdit.reset();
    setCursor(Qt::IBeamCursor);
    setLevelHover(std::nullopt, std::nullopt);
    m_anchorRange.reset();
    m_chipSilence.reset();
    m_lastTapMs.reset();
    m_lastTapRange.reset();
    m_tapCount = 1;
    m_interactionCount = 0;
    m_pressModifiers = {};
    m_shake.reset();
    m_shakeRange.reset();
    // Menus and corrections of the old words (all closed by now).
    m_menuAnchor.reset();
    m_correction.reset();
    delete std::exchange(m_correctionField, nullptr);
    m_correctionOffset.reset();
    m_correctionHiddenLength = 0;
    m_correctionFieldWidth = 0;
    delete EditActionPopover::existing(*this); // idle: a new paragraph makes its own on first use
    // The edge handles are measured on the new layout after the frame.
    m_edgeSpecs.clear();
    m_hoveredDeletionGroupId.reset();
    m_text->letMarkersMove(); // the controls at rest go to the markers in their place
    // Registered again, as a new paragraph registers, with the selection
    // the controller holds for it.
    if (m_config.selectionController)
        m_config.selectionController->unregisterSegment(m_config.segmentIndex);
    m_config = std::move(config);
    ++m_markerGeneration;
    // The initial registration writes a selection only if the controller holds one, so without
    // this the old paragraph's ranges would stay selected in the new text.
    m_selectedRanges.clear();
    registerWith(m_config.selectionController, m_config.segmentIndex, true);
    rebuild();
}

// Passes the played word straight to the text view, without a full rebuild. It is stored in the
// configuration as well, or the next rebuild() would bring back the earlier word.
void WordSelectableText::setActiveWord(std::optional<int> wordIndex, bool isPlaying)
{
    m_config.activeWordIndex = wordIndex;
    m_config.isPlaying = isPlaying;
    m_text->setActiveWord(wordIndex, isPlaying);
}

void WordSelectableText::setExternalSelection(std::vector<TextRange> ranges)
{
    m_selectedRanges = std::move(ranges);
    rebuild();
}

void WordSelectableText::clearExternalSelection()
{
    if (m_selectedRanges.empty())
        return;
    m_selectedRanges.clear();
    rebuild();
}

// An edit is active through its group or by being equal to the active edit, so several edits of
// one active group light up together.
bool WordSelectableText::isActiveEdit(const TextEdit &edit) const
{
    if (m_config.activeGroupId && edit.groupIds && edit.groupIds->contains(*m_config.activeGroupId))
        return true;
    return m_config.activeEdit && *m_config.activeEdit == edit;
}

// Assembles the whole render input from the configuration and the present hover, selection,
// correction and shake state. Any of these that changes shows only after a call to this method,
// apart from the active word.
void WordSelectableText::rebuild()
{
    ParagraphRenderInput input;
    StyledTextInput &styled = input.styled;
    styled.segmentText = m_config.segmentText;
    // The sorted copy is kept as a member because editAtGlobal() uses the map's edit index on it;
    // its order must match that of styled.edits. The stable sort keeps edits with the same start
    // in the configuration's order.
    m_sortedEdits.assign(m_config.edits.begin(), m_config.edits.end());
    std::stable_sort(m_sortedEdits.begin(), m_sortedEdits.end(),
                     [](const TextEdit &a, const TextEdit &b) { return a.range.start < b.range.start; });
    for (const TextEdit &edit : m_sortedEdits) {
        StyledEdit s;
        s.span = {edit.range.start, edit.range.end, int(edit.deletedText.size()), int(edit.insertedText.size())};
        s.deletedText = edit.deletedText;
        s.insertedText = edit.insertedText;
        if (edit.groupIds && !edit.groupIds->isEmpty())
            s.groupId = edit.groupIds->first();
        if (edit.correctedRange)
            s.correctedRange = TextRange{edit.correctedRange->start, edit.correctedRange->end};
        s.hasTagTooltip = edit.tagTooltip.has_value();
        s.hovered = m_hoveredEdit && *m_hoveredEdit == edit;
        s.active = isActiveEdit(edit);
        styled.edits.push_back(std::move(s));
    }
    styled.searchRanges = m_config.searchRanges;
    styled.activeWordIndex = m_config.activeWordIndex;
    styled.wordBoundaries = m_config.wordBoundaries;
    styled.isPlaying = m_config.isPlaying;
    styled.processingRange = m_config.processingRange;
    styled.undoRedoRange = m_config.undoRedoRange;
    // Only the presence of a colour counts here: colour, none, colour becomes true, false, true.
    if (m_config.wordBackgroundColors) {
        std::vector<bool> music;
        for (const std::optional<QColor> &colour : *m_config.wordBackgroundColors)
            music.push_back(colour.has_value());
        styled.musicWords = std::move(music);
    }
    styled.darkTheme = AppColorsContext::colors(this).brightness == Brightness::dark;
    for (const LockedTextBoundary &boundary : m_config.lockedBoundaries)
        styled.lockedBoundaries.push_back(boundary.offset);
    // Markers, builders and updaters are parallel lists, so each marker must add one entry to all
    // three. The correction field below adds an empty updater for this reason.
    for (const InlineTextWidgetMarker &marker : m_config.inlineMarkers) {
        styled.markers.push_back({marker.offset, marker.replacedLength});
        input.markerBuilders.push_back(marker.builder);
        input.markerUpdaters.push_back(marker.update);
    }
    // Both the open correction and its offset are needed. Until the offset is known the field has
    // no place in the text, and the selection is still drawn.
    const bool correcting = isCorrecting() && m_correctionOffset;
    if (correcting) {
        // The field stands in the text in place of the selected words.
        styled.markers.push_back({*m_correctionOffset, m_correctionHiddenLength});
        input.markerBuilders.push_back([this](QWidget *parent) { return buildCorrectionSlot(parent); });
        input.markerUpdaters.emplace_back();
    }
    input.markerGeneration = m_markerGeneration;
    input.currentSearchIndex = m_config.currentSearchIndex;
    input.textStyle = m_config.textStyle;
    // A style without a size counts as 16 before scaling, so a scaler of 1.25 gives 20.
    if (m_config.textScaler != 1.0)
        input.textStyle.size = input.textStyle.size.value_or(16) * m_config.textScaler;
    input.undoRedoOpacity = m_config.undoRedoOpacity;
    // While the field is open it stands for the selection, and the paused
    // played word shows no underline.
    input.correcting = isCorrecting();
    if (!correcting)
        input.selectedRanges = m_selectedRanges;
    input.shakeRange = m_shakeRange;
    input.shakeValue = m_shake && m_shakeRange ? m_shake->value() : 0;
    m_text->setInput(std::move(input));
    // A width set in the constraints wins over the widget's own, here as in resizeEvent() and
    // heightForWidth(), so that the reported height fits the text as it is laid out.
    const int width = m_config.constraints.width() > 0 ? m_config.constraints.width() : this->width();
    m_text->resize(width, m_text->heightForWidth(width));
    // The surrounding layout is asked to look again only if the text's height no longer fits the
    // widget.
    if (height() != m_text->height())
        updateGeometry();
    // New positions are known only after the next frame. Until then the handles are built on the
    // old specs, so that their callbacks and circles already follow the new configuration and
    // hover.
    scheduleEdgeMeasure();
    buildEdgeHandles();
}

void WordSelectableText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int width = m_config.constraints.width() > 0 ? m_config.constraints.width() : this->width();
    m_text->resize(width, m_text->heightForWidth(width));
    if (m_edgeLayer)
        m_edgeLayer->setGeometry(rect());
    // Another width can wrap the lines differently and so move the deletion edges, though the text
    // itself has not changed.
    scheduleEdgeMeasure();
}

int WordSelectableText::heightForWidth(int width) const
{
    const int textWidth = m_config.constraints.width() > 0 ? m_config.constraints.width() : width;
    return m_text->heightForWidth(textWidth);
}

QSize WordSelectableText::sizeHint() const
{
    // Before the widget has a width, 400 stands in so that a height can be computed.
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

QWidget *WordSelectableText::renderBox() const { return m_text->layoutCount() > 0 ? m_text : nullptr; }

bool WordSelectableText::containsGlobalPoint(const QPointF &global) const { return m_geometry->containsGlobalPoint(global); }

std::optional<double> WordSelectableText::textRangeScrollTarget(const TextRange &range) const
{
    return m_geometry->textRangeScrollTarget(range);
}

std::optional<QPointF> WordSelectableText::getCaretOffset(int rendered) const { return m_geometry->caretOffset(rendered); }

std::optional<double> WordSelectableText::getCaretY(int rendered) const { return m_geometry->caretY(rendered); }

std::optional<double> WordSelectableText::getActiveWordScrollTarget() const
{
    return m_geometry->activeWordScrollTarget();
}

std::optional<WordGap> WordSelectableText::wordGapAtGlobalPosition(const QPointF &global) const
{
    return m_geometry->wordGapAtGlobalPosition(global);
}

// Finds the edit under a point by way of the rendered character there. The index is checked
// against the list before use, and no edits or no layout means no result.
std::optional<TextEdit> WordSelectableText::editAtGlobal(const QPointF &global) const
{
    if (m_sortedEdits.empty() || m_text->layoutCount() == 0)
        return std::nullopt;
    const int rendered = m_text->renderedCharIndexAt(m_text->mapFromGlobal(global));
    const std::optional<size_t> index = m_text->map().editAtRendered(rendered);
    if (!index || *index >= m_sortedEdits.size())
        return std::nullopt;
    return m_sortedEdits[*index];
}

void WordSelectableText::hoverAt(const QPointF &global)
{
    const std::optional<TextEdit> edit = editAtGlobal(global);
    if (edit.has_value() != m_hoveringEdit || edit != m_hoveredEdit) {
        m_hoveringEdit = edit.has_value();
        m_hoveredEdit = edit;
        setCursor(m_hoveringEdit ? Qt::ArrowCursor : Qt::IBeamCursor);
        // The hovered flag is part of each styled edit, and the circles of the deletion handles
        // depend on the hovered edit too, so a change needs a rebuild. Moves within the same edit
        // skip it.
        rebuild();
    }
    // This runs after the rebuild so that the label is placed on the current layout.
    updateLevelHover(global);
}

void WordSelectableText::hoverLeft()
{
    if (m_hoveringEdit || m_hoveredEdit) {
        m_hoveringEdit = false;
        m_hoveredEdit.reset();
        setCursor(Qt::IBeamCursor);
        rebuild();
    }
    setLevelHover(std::nullopt, std::nullopt);
}

void WordSelectableText::mouseMoveEvent(QMouseEvent *event)
{
    // Hover is updated on every move, pressed or not; only a pressed move goes on to the gesture
    // and is accepted here.
    hoverAt(event->globalPosition());
    if (m_pressed) {
        moveTo(event->globalPosition());
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void WordSelectableText::leaveEvent(QEvent *event)
{
    hoverLeft();
    QWidget::leaveEvent(event);
}

void WordSelectableText::updateLevelHover(const QPointF &global)
{
    const std::optional<TextEdit> edit = editAtGlobal(global);
    if (!edit || !edit->tagTooltip) {
        setLevelHover(std::nullopt, std::nullopt);
        return;
    }
    const ParagraphOffsetMap &map = m_text->map();
    const int start = map.originalToRendered(edit->range.start);
    // Inserted text decides the length before deleted text does. An edit starting at rendered 12
    // that inserts "cat" covers 12 to 17, one that only deletes "word" covers 12 to 16, and one
    // with neither covers a single character.
    const int length = !edit->insertedText.isEmpty()  ? int(edit->insertedText.size()) + 2
                       : !edit->deletedText.isEmpty() ? int(edit->deletedText.size())
                                                      : 1;
    const auto rects = m_text->renderedRangeRects({start, start + length});
    setLevelHover(*edit->tagTooltip, rects ? std::optional<QRectF>(rects->first) : std::nullopt);
}

// Shows, moves or removes the label. It needs both a text and a rectangle: if either is missing
// the pill is deleted, and the pointer is cleared so that the next hover makes a new one.
void WordSelectableText::setLevelHover(std::optional<QString> label, std::optional<QRectF> rect)
{
    if (label == m_levelHoverLabel && rect == m_levelHoverRect)
        return;
    m_levelHoverLabel = std::move(label);
    m_levelHoverRect = rect;
    if (!m_levelHoverLabel || !m_levelHoverRect) {
        delete m_pill;
        m_pill = nullptr;
        return;
    }
    if (!m_pill)
        m_pill = new ParagraphLevelPill(*m_levelHoverLabel, this);
    m_pill->setLabel(*m_levelHoverLabel);
    // The rectangle is in the text view's coordinates and the pill is a child of this widget, so
    // it is shifted before placing.
    m_pill->move(ParagraphLevelPill::placement(m_levelHoverRect->translated(m_text->pos())).toPoint());
    m_pill->raise();
    m_pill->show();
}

} // namespace corvane::ui

/*
 * Connects a transcript viewer's list to the helpers that scroll it, label its topics, highlight
 * undone changes, place dropped imports and review annotations. The constructor builds the helpers
 * and then fills their callbacks, so they reach rows, text and hooks through this object instead
 * of through the widgets. Movement comes in through the scroll bar and goes out from listMoved()
 * to the annotations, the topics and the scroll owner; a jump by that owner takes the same path.
 * Newly loaded segments and new searches recompute the shared search marks, which
 * decorateParagraph() copies into each paragraph's text configuration. Most queries answer nothing
 * for a row that is not built, so callers must expect an empty result.
 */
#include "editor_ui/transcript/transcript_viewer_scrolling.h"

#include "corvane/live_guard.h"
#include "editor_ui/editor/editor_scroll_sync.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/virtual_list.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/silence_chip.h"
#include "editor_ui/transcript/transcript_placement_indicator.h"
#include "editor_ui/transcript/transcript_side_controls.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/transcript/transcript_viewer.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSet>

namespace corvane::ui {

namespace {

// The fallback name for a paragraph without a speaker id, for an id with no contact, and for a
// contact with an empty display name. An empty label in the strings gives "Unknown", so the result
// is not blank.
QString unknownSpeakerName(const EditorStrings &strings)
{
    return strings.unknownSpeakerLabel.isEmpty() ? QStringLiteral("Unknown") : strings.unknownSpeakerLabel;
}

} // namespace

// The topics take a reference to the scroll owner, so m_owner has to be constructed before
// m_topics. The helpers start without callbacks; the body sets them before any list event can
// arrive.
TranscriptViewerScrolling::TranscriptViewerScrolling(EditorTranscriptViewer &viewer,
                                                     TranscriptViewerDelegate &delegate, KitTime time)
    : m_viewer(viewer), m_delegate(delegate),
      m_owner(std::make_unique<TranscriptScrollOwner>(*this, nullptr, time)),
      m_topics(std::make_unique<TranscriptTopics>(*this, *m_owner)),
      m_highlight(std::make_unique<TranscriptChangeHighlight>(time)),
      m_drop(std::make_unique<TranscriptImportDrop>(delegate))
{
    m_owner->updateDropPlacement = [this](QPointF p) { m_drop->updateDropPlacement(p); };
    m_topics->onBrowsedTime = [this](std::optional<qint64> ms) {
        // Looked up in the configuration on each call, so a host callback that is set or replaced
        // later still takes effect.
        if (m_viewer.config().onBrowsedTime)
            m_viewer.config().onBrowsedTime(ms);
    };
    m_highlight->postFrame = [this](std::function<void()> work) { postFrame(std::move(work)); };
    m_highlight->isShown = [this] { return isShown(); };
    m_highlight->onChanged = [this] {
        // Only the changed paragraph follows the fade; its text is not laid out again.
        const std::optional<int> index = m_highlight->segmentIndex();
        if (!index) {
            m_viewer.refreshRows(); // cleared: the range goes
            return;
        }
        // A paragraph that is not built, or that has no selectable text, is skipped.
        // decorateParagraph() reads the same range and opacity when a text is configured, so the
        // fade is not lost for it.
        TranscriptParagraphItem *item = m_viewer.item(*index);
        WordSelectableText *text = item ? item->selectableText() : nullptr;
        if (!text)
            return;
        // Works on a copy of the present configuration, so the search ranges and word colours
        // already in it survive each step of the fade.
        WordSelectableTextConfig config = text->config();
        config.undoRedoRange = m_highlight->rangeFor(*index);
        config.undoRedoOpacity = m_highlight->progressFor(*index);
        text->setConfig(std::move(config));
    };
    m_highlight->reveal = [this](int index, std::optional<TextRange> range) {
        TranscriptParagraphItem *item = m_viewer.item(index);
        WordSelectableText *text = item ? item->selectableText() : nullptr;
        // A built text can say exactly where the range lies, so the scroll goes to that offset.
        // Without a range or a built text there is no layout to ask, and the paragraph is reached
        // by its index instead.
        if (range && text) {
            if (const std::optional<double> offset = text->textRangeScrollTarget(*range))
                m_owner->animateScrollTo(*offset);
            return; // no offset: already in view
        }
        m_owner->scrollToSegment(index, 0.0, std::chrono::milliseconds(200));
    };
    m_drop->segments = [this]() -> const QList<TranscriptSegment> & { return segments(); };
    m_drop->editingAllowed = [this] { return m_viewer.config().editingAllowed; };
    m_drop->dragPointer = [this] { return m_owner->dragPointer(); };
    m_drop->startAutoScroll = [this] { m_owner->startAutoScroll(); };
    m_drop->stopAutoScroll = [this] { m_owner->stopAutoScroll(); };
    // The row's box in screen coordinates without the pill's room. A row that is hidden or not
    // built has no place to report.
    m_drop->itemRect = [this](int index) -> std::optional<QRectF> {
        QWidget *row = m_viewer.list()->rowWidget(index);
        if (!row || !row->isVisible())
            return std::nullopt;
        return QRectF(columnOf(*row));
    };

    // The word gap under the pointer: the first paragraph (not imported)
    // whose text box holds the point answers, or nothing does.
    m_drop->wordGapAt = [this](QPointF p) -> std::optional<std::pair<int, WordGap>> {
        const QList<TranscriptSegment> &shown = segments();
        for (int i : builtIndices()) {
            // The indices come from the list's own count, which is separate from the segment list,
            // so each one is checked before it is used as a subscript.
            if (i >= shown.size() || shown[i].isImported)
                continue;
            TranscriptParagraphItem *item = m_viewer.item(i);
            WordSelectableText *text = item ? item->selectableText() : nullptr;
            if (!text || !text->isVisible())
                continue;
            // The pointer is in screen coordinates, so the text's box is moved there before the
            // two are compared.
            if (!QRectF(text->mapToGlobal(QPoint(0, 0)), QSizeF(text->size())).contains(p))
                continue;
            if (const std::optional<WordGap> gap = text->wordGapAtGlobalPosition(p))
                return std::make_pair(i, *gap);
            // The point lies in this text but at no gap, so the search ends here and later
            // paragraphs are not tried.
            return std::nullopt;
        }
        return std::nullopt;
    };
    m_drop->onChanged = [this] { showPlacement(); };
    // Topic previews name each paragraph's speaker as its header does.
    m_topics->speakerName = [this](int index) {
        const QList<TranscriptSegment> &shown = segments();
        if (index < 0 || index >= shown.size() || !shown[index].speakerId)
            return unknownSpeakerName(m_viewer.editorStrings());
        const SpeakerContacts &contacts = m_viewer.speakerContacts();
        const auto it = contacts.constFind(*shown[index].speakerId);
        return it != contacts.constEnd() && !it->displayName.isEmpty() ? it->displayName : unknownSpeakerName(m_viewer.editorStrings());
    };
    m_topics->speakerColor = [this](int index) -> quint32 {
        const QList<TranscriptSegment> &shown = segments();
        // An index outside the segments gives 0, which as an ARGB value is fully transparent.
        if (index < 0 || index >= shown.size())
            return 0;
        const std::optional<QString> &speaker = shown[index].speakerId;
        // Stays empty when the speaker has no contact. The delegate is still asked, with the id
        // alone or with neither, so it chooses the colour in those cases too.
        std::optional<SpeakerContact> contact;
        if (speaker && m_viewer.speakerContacts().contains(*speaker))
            contact = m_viewer.speakerContacts().value(*speaker);
        return m_delegate.getSpeakerColor(speaker, contact).rgba();
    };
    // Needs m_owner, whose clock and timers the annotations share, and gives it two callbacks in
    // return.
    wireAnnotations();
    // The label column reads the topics it is given, and the topics ask the column for its active
    // label's height. The column therefore has to exist before that callback is set on the next
    // line.
    m_labels = new TopicLabelColumn(*m_topics, &m_viewer);
    m_topics->activeLabelHeight = [this] { return m_labels->activeLabelHeight(); };
    connect(&m_topics->positions(), &ChangeNotifier::changed, this, [this] { placeOverlays(); });
    m_viewer.installEventFilter(this);
    m_viewer.list()->viewport()->setAcceptDrops(true);
    // Drag and drop events are delivered to the scroll area's viewport, not to the list itself, so
    // the filter has to sit there.
    m_viewer.list()->viewport()->installEventFilter(this);

    connect(m_viewer.list()->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { listMoved(); });
}

TranscriptViewerScrolling::~TranscriptViewerScrolling()
{
    // Running scrolls and open popovers are ended first, while the helpers their callbacks use
    // still exist. The members are destroyed only after this body has finished.
    m_owner->cancelInFlight();
    hideMusicTooltip();
    m_annotations->dismissAnnotationReview();
    m_viewer.removeEventFilter(this);
    if (m_viewer.list())
        m_viewer.list()->viewport()->removeEventFilter(this);
    // Both are children of the viewer, which this object does not own, so they would otherwise
    // stay on it. The label column must also go before m_topics, which it refers to.
    delete m_indicator;
    delete m_labels;
}

// Shows the topic labels beside the text and lines them up with the gutter. It repeats the
// viewer's own width arithmetic, so a change to the layout there has to be made here as well.
void TranscriptViewerScrolling::placeOverlays()
{
    const VirtualList *list = m_viewer.list();
    const bool topics = m_topics->hasTopics();
    m_labels->setVisible(topics && list->isVisible());
    if (!topics)
        return;
    // The gutter's place in the column, as the viewer lays the list out.
    const TranscriptViewerConfig &config = m_viewer.config();
    const double available = std::max(0.0, double(list->width() - EditorTranscriptViewer::pillOverhang) - 16);
    // With 1000 available, no horizontal inset and a maximum width of 800, the column is 800 and
    // its text 800 - 140 - 48 = 612. The side margin is then half of what 1000 leaves after 612
    // and the gutter. The maximum must not be negative, because std::clamp needs its lower bound
    // to be no greater than its upper one.
    const double column = std::clamp(available - config.horizontalInset, 0.0, config.maxContentWidth);
    const double used = EditorTranscriptViewer::gutterWidth + std::max(0.0, column - 140 - 48);
    const double side = std::max(0.0, (available - used) / 2);
    const QPoint top = list->viewport()->mapTo(&m_viewer, QPoint(0, 0));
    m_labels->setGeometry(list->x() + EditorTranscriptViewer::pillOverhang + int(side), top.y(), TopicLabelColumn::columnWidth, list->viewport()->height());
    // The column is a sibling of the list inside the viewer, so it has to be raised to be drawn
    // over it.
    m_labels->raise();
}

// Replaces the drop indicator on each change of placement instead of moving it, since its
// direction and length may both differ. With no placement the old one is just removed.
void TranscriptViewerScrolling::showPlacement()
{
    delete m_indicator;
    m_indicator = nullptr;
    const std::optional<TranscriptDropPlacement> &placement = m_drop->dropPlacement();
    if (!placement)
        return;
    // A placement inside text gives a vertical bar centred on the caret and at most 24 long: a
    // line height of 30 gives 24 and starts 12 above the centre, a line height of 18 gives 18 and
    // starts 9 above. Otherwise a boundary between paragraphs gives a horizontal bar as wide as
    // that boundary.
    if (placement->caretCenter && placement->lineHeight) {
        const double length = std::min(24.0, *placement->lineHeight);
        const QPoint at = m_viewer.mapFromGlobal(placement->caretCenter->toPoint());
        m_indicator = new TranscriptPlacementIndicator(Qt::Vertical, length, &m_viewer);
        m_indicator->move(at.x() - 2, at.y() - int(std::lround(length / 2)));
    } else if (placement->boundaryRect) {
        const QPoint at = m_viewer.mapFromGlobal(placement->boundaryRect->topLeft().toPoint());
        m_indicator = new TranscriptPlacementIndicator(Qt::Horizontal, placement->boundaryRect->width(), &m_viewer);
        m_indicator->move(at.x(), at.y() - 2);
    }
    if (m_indicator) {
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        m_indicator->show();
        m_indicator->raise();
    }
}

// A row's box in the text column, on the screen: without the room it keeps
// on its left for the speaker's pill.
QRect TranscriptViewerScrolling::columnOf(const QWidget &row)
{
    return QRect(row.mapToGlobal(QPoint(0, 0)), row.size()).adjusted(TranscriptParagraphItem::inset, 0, 0, 0);
}

// Finds the built, visible row under a screen point. The room kept for the pill belongs to no row,
// so a point there gives nothing.
std::optional<int> TranscriptViewerScrolling::rowAt(QPoint global) const
{
    for (int i : builtIndices()) {
        QWidget *row = m_viewer.list()->rowWidget(i);
        if (row && row->isVisible() && columnOf(*row).contains(global))
            return i;
    }
    return std::nullopt;
}

// Returning true ends the event here, while false lets the watched widget handle it as usual. The
// viewer's own events are only observed, to keep the labels in place.
bool TranscriptViewerScrolling::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_viewer) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            placeOverlays();
        return false;
    }
    if (watched != m_viewer.list()->viewport())
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // The cast holds for both cases, because QDragEnterEvent derives from QDragMoveEvent.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!acceptsTranscriptDrop(drag->mimeData()))
            return false; // other dragged data is not the transcript's
        const QPoint global = m_viewer.list()->viewport()->mapToGlobal(drag->position().toPoint());
        // The placement follows the pointer only while an import drag is known to the drop helper.
        // The pointer is stored first, as that helper reads it back through its dragPointer
        // callback.
        if (m_drop->importDragActive() || m_drop->draggedImportUnitId()) {
            m_owner->setDragPointer(QPointF(global));
            m_drop->updateDropPlacement(QPointF(global));
        }
        // Accepted even when no placement was computed, because Qt delivers a drop only where the
        // drag was accepted.
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!acceptsTranscriptDrop(drop->mimeData()))
            return false;
        const QPoint global = m_viewer.list()->viewport()->mapToGlobal(drop->position().toPoint());
        const std::optional<int> row = rowAt(global);
        // A drop beside the paragraphs inserts nothing, but the drag has still ended, so its state
        // is cleared before the event is passed on.
        if (!row) {
            m_drop->clearDragState();
            return false;
        }
        drop->acceptProposedAction();
        m_drop->handleImportDrop(*row);
        return true;
    }
    default:
        return false;
    }
}

// Shows the card at a screen point, replacing one that is open. The point and the paragraph are
// captured by value, so the card's action gets the place it was opened for, even if the pointer
// has moved since.
void TranscriptViewerScrolling::showMusicTooltip(QPoint global, std::optional<int> paragraph)
{
    hideMusicTooltip();
    MusicDetectedTooltipOverlayCoordinator::activate([this] { hideMusicTooltip(); }, this);
    auto *card = new MusicDetectedTooltip(m_viewer.editorStrings(), [this, paragraph, global] {
        hideMusicTooltip();
        if (separateMusic)
            separateMusic(paragraph, global);
    });
    m_musicTooltip = UIHelpers::showAnchoredPopoverAtPoint(
        card, &m_viewer, global,
        [this, alive = LiveGuard(this)] {
            // The popover can report its closing after this object is gone, so the guard is tested
            // before any member is touched.
            if (!alive)
                return;
            m_musicTooltip.clear();
            MusicDetectedTooltipOverlayCoordinator::clear(this);
        },
        MusicDetectedTooltip::cardWidth);
}

void TranscriptViewerScrolling::hideMusicTooltip()
{
    // The member is cleared before dismiss(), so a call that comes back here while the popover
    // closes finds nothing left to dismiss.
    if (PickerPopover *open = m_musicTooltip.data()) {
        m_musicTooltip.clear();
        open->dismiss();
    }
    MusicDetectedTooltipOverlayCoordinator::clear(this);
}

void TranscriptViewerScrolling::setScrollSync(EditorScrollSync *sync)
{
    // The old connection goes first, so a replaced sync no longer drives the owner. A null sync
    // leaves nothing connected, and followingSuppressed then answers false.
    disconnect(m_syncConnection);
    m_sync = sync;
    m_owner->setScrollSync(sync);
    if (sync)
        m_syncConnection = connect(sync, &EditorScrollSync::changed, this, [this] { m_owner->syncChanged(); });
}

// Brings everything derived from the segments up to date, reading the new list through segments().
// The topics are mapped before they are handed to the delegate and before placeOverlays() asks
// whether there are any. The highlight needs both lists and starts only for an undo or redo event.
void TranscriptViewerScrolling::segmentsLoaded(const QList<TranscriptSegment> &before,
                                               std::optional<UndoRedoEventType> event)
{
    m_search = computeTranscriptSearchMarks(segments(), m_query, m_activeMatch); // loads do not glide
    m_annotations->syncAnnotationData(m_annotationList, true);
    m_annotations->updateAnnotationReview(m_annotationTarget);
    m_topics->mapTopicsToSegments();
    m_delegate.setTopics(m_topics->topics());
    placeOverlays();
    if (event)
        m_highlight->start(before, segments(), *event);
}

void TranscriptViewerScrolling::setSearch(const QString &query, int activeMatch)
{
    // Setting the same search again must not scroll, or a repeated call would pull the reader back
    // to the match.
    if (query == m_query && activeMatch == m_activeMatch)
        return;
    m_query = query;
    m_activeMatch = activeMatch;
    m_search = computeTranscriptSearchMarks(segments(), query, activeMatch);
    m_viewer.refreshRows();
    // The marks are already stored and drawn by now. Only the glide is left out when there is no
    // active match or when the list is hidden or empty.
    if (!m_search.active || !position())
        return;
    // value() gives a default range for a missing entry, so marks that do not agree cannot cause
    // an access out of bounds.
    const TextRange match = m_search.ranges.value(m_search.active->segmentIndex).value(m_search.active->localIndex);
    // Half the viewport's height is passed as the inset, 400 for a height of 800, to bring the
    // match near the middle.
    m_owner->scrollToSegmentIndex(m_search.active->segmentIndex, match.start, std::chrono::milliseconds(500), 1,
                                  viewportHeight().value_or(0) / 2);
}

// Copies the current search marks, change highlight and word colours for one paragraph into its
// text configuration. Ranges and highlight are assigned even when empty, which removes those of an
// earlier search or fade.
void TranscriptViewerScrolling::decorateParagraph(WordSelectableTextConfig &text, int index)
{
    const QList<TextRange> matches = m_search.ranges.value(index);
    text.searchRanges.assign(matches.begin(), matches.end());
    // The index counts within this paragraph's own matches, so it is set for the one paragraph
    // holding the active match and cleared for the others.
    text.currentSearchIndex = m_search.active && m_search.active->segmentIndex == index
                                  ? std::optional<int>(m_search.active->localIndex)
                                  : std::nullopt;
    text.undoRedoRange = m_highlight->rangeFor(index);
    text.undoRedoOpacity = m_highlight->progressFor(index);
    if (index >= 0 && index < segments().size())
        if (const auto colors = wordBackgroundColors(segments()[index].words, AppColorsContext::colors(&m_viewer).surface1))
            text.wordBackgroundColors = std::vector<std::optional<QColor>>(colors->begin(), colors->end());
}

// Fills the empty hooks and keeps those already set, so a host can replace any of them. The
// lambdas hold a plain pointer to this object, so the returned hooks must not be called once it is
// destroyed.
TranscriptViewerHooks TranscriptViewerScrolling::fillHooks(TranscriptViewerHooks h)
{
    if (!h.scrollToActiveSegment)
        h.scrollToActiveSegment = [this](int index) { m_owner->scrollToActiveSegment(index); };
    if (!h.scrollToTime)
        h.scrollToTime = [this](double seconds) { m_owner->scrollToTime(seconds); };
    if (!h.scrollToSegment)
        h.scrollToSegment = [this](int index) { m_owner->scrollToSegment(index); };
    if (!h.scrollToSegmentIndex)
        h.scrollToSegmentIndex = [this](int index, std::optional<int> charOffset) {
            m_owner->scrollToSegmentIndex(index, charOffset); // keeps the topic jump the viewer set
        };
    if (!h.endUserScroll)
        h.endUserScroll = [this] { m_owner->endUserScroll(); };
    if (!h.followingSuppressed)
        h.followingSuppressed = [this] { return m_sync && m_sync->isSuppressed(); };
    if (!h.insertPendingImportAtMidpoint)
        h.insertPendingImportAtMidpoint = [this] {
            m_drop->insertPendingImportAtMidpoint(m_owner->midVisibleSegmentIndex());
        };
    if (!h.showMusicTooltip)
        h.showMusicTooltip = [this](QPointF global, std::optional<int> index) {
            showMusicTooltip(global.toPoint(), index);
        };
    return h;
}

// Runs on each change of the scroll bar's value, whether from the user or from jumpTo(). The
// tooltip is anchored to a fixed screen point, so it is closed instead of being left behind by the
// text.
void TranscriptViewerScrolling::listMoved()
{
    hideMusicTooltip();
    // Scrolling can carry a chip away from a pointer that stays still, so each chip is told to
    // check for itself.
    for (TranscriptSilenceMarker *chip : m_viewer.list()->viewport()->findChildren<TranscriptSilenceMarker *>())
        chip->pointerMayHaveLeft();
    m_annotations->scheduleAnnotationReposition();
    m_topics->updateVisibleTopic();
    m_owner->listScrolled();
    m_topics->publishBrowsedTime();
}

bool TranscriptViewerScrolling::isShown() const { return m_viewer.isVisible(); }

const QList<TranscriptSegment> &TranscriptViewerScrolling::segments() const { return m_viewer.renderedSegments(); }

// Empty when the list is missing, hidden or has no rows. Callers such as setSearch() use this as
// the test for whether scrolling makes sense at all.
std::optional<double> TranscriptViewerScrolling::position() const
{
    const VirtualList *list = m_viewer.list();
    if (!list || !list->isVisible() || list->config().count == 0)
        return std::nullopt;
    return double(list->scrollOffset());
}

double TranscriptViewerScrolling::extent() const { return m_viewer.list()->verticalScrollBar()->maximum(); }

void TranscriptViewerScrolling::jumpTo(double offset)
{
    // The bar takes whole pixels, so 120.6 becomes 121, and it limits the value to its range. When
    // the value does not change, no signal is sent and listMoved() does not run.
    m_viewer.list()->verticalScrollBar()->setValue(int(std::lround(offset)));
}

std::optional<double> TranscriptViewerScrolling::viewportGlobalTop() const
{
    const QWidget *viewport = m_viewer.list()->viewport();
    if (!viewport->isVisible())
        return std::nullopt;
    return double(viewport->mapToGlobal(QPoint(0, 0)).y());
}

// A viewport of zero height counts as having none, the same as a hidden one.
std::optional<double> TranscriptViewerScrolling::viewportHeight() const
{
    const QWidget *viewport = m_viewer.list()->viewport();
    if (!viewport->isVisible() || viewport->height() <= 0)
        return std::nullopt;
    return double(viewport->height());
}

std::optional<TranscriptItemBox> TranscriptViewerScrolling::builtItem(int index) const
{
    // An imported paragraph's chip row counts as built too; it has no text.
    QWidget *built = m_viewer.list()->rowWidget(index);
    if (!built)
        return std::nullopt;
    const QRect row = m_viewer.list()->rowRect(index);
    // The row's top and height are the list's, while the text's top is measured from the paragraph
    // item. An offset within the text therefore needs both added to it.
    TranscriptItemBox box;
    box.top = row.top();
    box.height = row.height();
    if (TranscriptParagraphItem *item = m_viewer.item(index))
        if (WordSelectableText *text = item->selectableText())
            box.textTop = text->mapTo(item, QPoint(0, 0)).y();
    return box;
}

// Walks the list's whole count and returns the built rows in ascending order. Searches that take
// the first hit, such as rowAt(), depend on that order.
std::vector<int> TranscriptViewerScrolling::builtIndices() const
{
    std::vector<int> out;
    const VirtualList *list = m_viewer.list();
    for (int i = 0; i < list->config().count; ++i)
        if (list->rowWidget(i))
            out.push_back(i);
    return out;
}

std::optional<double> TranscriptViewerScrolling::measuredHeight(int index) const
{
    const VirtualList *list = m_viewer.list();
    // A row not yet measured gives nothing, so a caller can tell a real height from a missing one.
    if (!list->isMeasured(index))
        return std::nullopt;
    return double(list->rowRect(index).height());
}

int TranscriptViewerScrolling::measuredCount() const { return m_viewer.list()->measuredCount(); }

// Adds up the measured rows only. Divided by measuredCount() it gives their average: heights of
// 40, 60 and 80 make 180, or 60 a row.
double TranscriptViewerScrolling::totalMeasuredHeight() const
{
    const VirtualList *list = m_viewer.list();
    double sum = 0;
    for (int i = 0; i < list->config().count; ++i)
        if (list->isMeasured(i))
            sum += list->rowRect(i).height();
    return sum;
}

std::optional<double> TranscriptViewerScrolling::activeWordScrollTarget(int index) const
{
    TranscriptParagraphItem *item = m_viewer.item(index);
    WordSelectableText *text = item ? item->selectableText() : nullptr;
    return text ? text->getActiveWordScrollTarget() : std::nullopt;
}

std::optional<double> TranscriptViewerScrolling::caretY(int index, int charOffset) const
{
    TranscriptParagraphItem *item = m_viewer.item(index);
    WordSelectableText *text = item ? item->selectableText() : nullptr;
    if (!text)
        return std::nullopt;
    // The offset counts characters of the original text, while the caret is placed in the rendered
    // text, so it is converted first.
    return text->getCaretY(text->textView().map().originalToRendered(charOffset, false));
}

void TranscriptViewerScrolling::postFrame(std::function<void()> work)
{
    FrameScheduler::instance().addPostFrameCallback(std::move(work), this);
    // The scheduler waits for a repaint; a step of a chase or a reveal must
    // not wait for something else to repaint. Only a frame is asked for:
    // what did not change is not painted again.
    FrameScheduler::requestFrame(m_viewer.list()->viewport());
}

namespace {

// One annotation's marker: the host's drawing, opened for review by a right-click.
class TranscriptAnnotationMarker : public QWidget {
public:
    // `owner` runs the review once the click is over: opening it makes the
    // host rebuild the transcript, which replaces this marker.
    TranscriptAnnotationMarker(QWidget *drawing, QObject *owner, std::function<void()> onReview, QWidget *parent)
        : QWidget(parent), m_owner(owner), m_onReview(std::move(onReview))
    {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Right-click to review breath"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout makes the drawing a child of this marker, so it is deleted along with it.
        // Without a drawing the marker is simply empty.
        if (drawing)
            layout->addWidget(drawing);
    }

protected:
    // A right-click is the marker's own: the paragraph's word menu stays shut.
    // Other buttons go on to the paragraph.
    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepting the press also makes this widget the one that receives the release, where the
        // review is started. An ignored press travels on to the parent widget.
        if (event->button() == Qt::RightButton)
            event->accept();
        else
            event->ignore();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::RightButton) {
            event->ignore();
            return;
        }
        // The callback is copied into the queued call, so it still runs if the marker is deleted
        // in the meantime. If the owner is destroyed first, Qt drops the call.
        if (m_onReview && m_owner)
            QMetaObject::invokeMethod(m_owner, m_onReview, Qt::QueuedConnection);
    }

private:
    QPointer<QObject> m_owner;
    std::function<void()> m_onReview;
};

} // namespace

void TranscriptViewerScrolling::wireAnnotations()
{
    // Uses the scroll owner's clock and timers, so glides and annotation steps run on the same
    // time. m_annotations is a plain pointer to what m_annotationState owns.
    m_annotationState = std::make_unique<TranscriptAnnotations>(KitTime{m_owner->timeClock(), m_owner->timeTimers()});
    m_annotations = m_annotationState.get();
    TranscriptAnnotations &a = *m_annotations;
    a.isShown = [this] { return isShown(); };
    a.segments = [this]() -> const QList<TranscriptSegment> & { return segments(); };
    a.postFrame = [this](std::function<void()> work) { postFrame(std::move(work)); };
    a.markerRect = [this](const TranscriptAnnotationKey &key) -> std::optional<QRectF> {
        // An entry may outlive its widget, or belong to a row that is hidden, so such entries are
        // passed over and the first visible marker with this key decides.
        for (const auto &[k, marker] : m_markers) {
            if (!(k == key) || !marker || !marker->isVisible())
                continue;
            const QWidget *viewport = m_viewer.list()->viewport();
            const QRect box(marker->mapToGlobal(QPoint(0, 0)), marker->size());
            // Only the part inside the viewport counts: a marker from 90 to 110 under a viewport
            // that starts at 100 gives 100 to 110. One scrolled fully out of view has no
            // rectangle.
            const QRect clipped = box.intersected(QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size()));
            if (clipped.isEmpty())
                return std::nullopt;
            return QRectF(clipped);
        }
        return std::nullopt;
    };
    a.glideTo = [this](int segment, int offset) {
        // The target is brought near the middle when the list can be measured; otherwise a fixed
        // inset of 16 is used.
        const double inset = position() ? viewportHeight().value_or(0) / 2 : 16;
        m_owner->scrollToSegmentIndex(segment, offset, std::chrono::milliseconds(350), 1, inset);
    };
    a.cancelInFlightScroll = [this] { m_owner->cancelInFlight(); };
    a.hidePersistentDiscardMenus = [this] {
        if (const auto hide = m_viewer.hooks().hideAllPersistentDiscardMenus)
            hide();
    };
    a.endUserScroll = [this] { m_owner->endUserScroll(); };
    a.openPopover = [this](const QRectF &marker, AnnotationPopoverBuilder content) {
        openAnnotationPopover(marker, std::move(content));
    };
    a.movePopover = [this](const QRectF &marker) {
        // The anchor is the middle of the marker's top edge, as in openAnnotationPopover().
        // Fractions are cut off: a marker at 100 with a width of 21 has its centre at 110.5 and is
        // anchored at 110.
        if (m_annotationPopover)
            m_annotationPopover->updateTargetPosition(QPoint(int(marker.center().x()), int(marker.top())));
    };
    a.setPopoverContent = [this](AnnotationPopoverBuilder content) {
        if (!m_annotationPopover)
            return;
        // The popover shows a built view: a new builder means a new popover at the same marker.
        if (const std::optional<TranscriptAnnotationKey> key = m_annotations->popoverKey())
            if (const std::optional<QRectF> marker = m_annotations->markerRect(*key))
                openAnnotationPopover(*marker, std::move(content));
    };
    a.closePopover = [this] {
        if (PickerPopover *open = m_annotationPopover.data()) {
            // The flag is up only while dismiss() runs. It tells the popover's closing callback
            // that the code closed it, so this is not reported as the user ending the review.
            m_takingDownAnnotation = true;
            m_annotationPopover.clear();
            open->dismiss();
            m_takingDownAnnotation = false;
        }
    };
    a.onAnnotationActivated = [this](const TranscriptAnnotationTarget &target) {
        if (onAnnotationActivated)
            onAnnotationActivated(target);
    };
    a.onAnnotationReviewDismissed = [this] {
        if (onAnnotationReviewDismissed)
            onAnnotationReviewDismissed();
    };
    // The owner can ask whether a reveal is running and end it, without knowing the annotations
    // itself.
    m_owner->annotationRevealing = [this] { return m_annotations->revealInProgress(); };
    m_owner->dismissAnnotationReveal = [this] { m_annotations->dismissAnnotationReview(true); };
}

void TranscriptViewerScrolling::openAnnotationPopover(const QRectF &marker, AnnotationPopoverBuilder content)
{
    // An annotation popover that is already open is replaced quietly, with the flag keeping the
    // review alive. Other overlays are dismissed only when none was open.
    if (PickerPopover *open = m_annotationPopover.data()) {
        m_takingDownAnnotation = true;
        m_annotationPopover.clear();
        open->dismiss();
        m_takingDownAnnotation = false;
    } else {
        PickerPopover::dismissAll(); // every other overlay closes
    }
    // Without a builder an empty widget is shown, so the popover always has a view.
    QWidget *view = content ? content(nullptr) : new QWidget;
    m_annotationPopover = UIHelpers::showAnchoredPopoverAtPoint(
        view, &m_viewer, QPoint(int(marker.center().x()), int(marker.top())),
        [this, alive = LiveGuard(this)] {
            // The guard comes first, because the flag is a member and may be read only while this
            // object exists. Past this test the user closed the popover, and the annotations are
            // told.
            if (!alive || m_takingDownAnnotation)
                return;
            m_annotationPopover.clear();
            m_annotations->popoverClosedByUser();
        },
        std::nullopt, true);
}

void TranscriptViewerScrolling::setAnnotations(QList<TranscriptUnitAnnotation> annotations,
                                               std::optional<TranscriptAnnotationTarget> target)
{
    // Paragraphs whose words gain or lose markers are measured again: a
    // marker in the text may move words onto another line.
    QSet<std::pair<qint64, UnitId>> marked;
    // Both the old and the new annotations are collected, since losing a marker changes the layout
    // as much as gaining one. This has to happen before the stored list is replaced below.
    for (const QList<TranscriptUnitAnnotation> *list : {&m_annotationList, &annotations})
        for (const TranscriptUnitAnnotation &a : *list)
            marked.insert({a.stateIndex, a.unitId});
    const QList<TranscriptSegment> &shown = segments();
    for (int i = 0; i < shown.size() && !marked.isEmpty(); ++i)
        for (const TranscriptWord &word : shown[i].words)
            if (word.unitId && marked.contains({word.stateIndex, *word.unitId})) {
                // One marked word is enough to have the paragraph measured again, so the rest of
                // its words are skipped.
                m_viewer.list()->forgetHeight(i);
                break;
            }
    m_annotationList = std::move(annotations);
    m_annotationTarget = std::move(target);
    // The new data is put in place before the review is updated, so the target is matched against
    // the new annotations and not the old ones.
    m_annotations->syncAnnotationData(m_annotationList, false);
    m_annotations->updateAnnotationReview(m_annotationTarget);
    m_viewer.refreshRows(); // the markers drawn on the words changed
}

// Returns a builder for each word that has annotations, keyed by state index and unit id. Words
// without a unit id cannot carry any and are skipped.
AnnotationBuilders TranscriptViewerScrolling::annotationBuildersFor(const QList<TranscriptWord> &words)
{
    AnnotationBuilders builders;
    // Rebuilt rows leave entries whose widgets are gone. They are removed here, as otherwise the
    // list would grow with each rebuild.
    m_markers.erase(std::remove_if(m_markers.begin(), m_markers.end(), [](const auto &m) { return !m.second; }),
                    m_markers.end());
    for (const TranscriptWord &word : words) {
        if (!word.unitId)
            continue;
        const QList<TranscriptAnnotationKey> keys = m_annotations->keysOfUnit(word.stateIndex, *word.unitId);
        if (keys.isEmpty())
            continue;
        builders.insert({word.stateIndex, *word.unitId}, [this, keys](QWidget *parent) -> QWidget * {
            auto *box = new QWidget(parent);
            auto *row = new QHBoxLayout(box);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(2);
            for (const TranscriptAnnotationKey &key : keys) {
                // The keys are captured by value but the annotation is looked up when the builder
                // runs, so the drawing follows the data of that moment. If the annotation is gone
                // by then, the marker has no drawing and no tooltip.
                const TranscriptUnitAnnotation *a = m_annotations->annotation(key);
                QWidget *drawing = a && a->markerBuilder ? a->markerBuilder(nullptr) : nullptr;
                auto *marker = new TranscriptAnnotationMarker(
                    drawing, this, [this, key] { m_annotations->activateMarker(key); }, box);
                if (a && !a->tooltip.isEmpty())
                    marker->setToolTip(a->tooltip);
                row->addWidget(marker);
                // Recorded so that markerRect can find the widget by its key. The QPointer turns
                // null when the row is torn down, and the entry is then ignored until it is
                // removed.
                m_markers.append({key, QPointer<QWidget>(marker)});
            }
            return box;
        });
    }
    return builders;
}

} // namespace corvane::ui

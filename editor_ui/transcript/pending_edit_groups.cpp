/*
 * Turns edit clicks and popover buttons into session requests, and brings the popover to the
 * selected group. Accept and discard requests go into a queue that one coroutine empties, awaiting
 * the delegate for each. Showing a group is a chain of delayed steps: find the edit, scroll to its
 * paragraph or try again until it is built, then open its discard menu. Each of these steps
 * carries the generation it was started under and gives up once m_generation has moved on.
 */
#include "editor_ui/transcript/pending_edit_groups.h"

#include "editor_ui/selection/edit_action_popover.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_viewer_scrolling.h"

#include <QScrollBar>

namespace corvane::ui {

PendingEditGroups::PendingEditGroups(EditorTranscriptViewer &viewer, TranscriptViewerDelegate &delegate, KitTime time)
    : QObject(&viewer), m_viewer(viewer), m_delegate(delegate), m_time(time)
{
    // The view's own scroll: a 200 ms ease through the scroll owner, never taken for the user's.
    animateScrollTo = [this](double offset) { m_viewer.scrolling().owner().animateScrollTo(offset); };
}

PendingEditGroups::~PendingEditGroups()
{
    // Steps waiting in the timers hold a bare this, so the timers go with the object. Ending
    // m_alive tells a pump() that resumes later to touch no member.
    m_alive.end();
    for (std::unique_ptr<Timer> &timer : m_timers)
        dropTimer(timer);
}

TranscriptViewerHooks PendingEditGroups::withHooks(TranscriptViewerHooks hooks)
{
    hooks.applySelectedGroup = [this](GroupId id) { return applySelectedGroup(id); };
    hooks.hideAllPersistentDiscardMenus = [this] { hideAllPersistentDiscardMenus(); };
    hooks.acceptGroup = [this](const TextEdit &edit) { acceptGroups(edit); };
    hooks.discardGroup = [this](const TextEdit &edit) { discardGroups(edit); };
    hooks.editTapped = [this](const TextEdit &edit) { editClicked(edit); };
    hooks.restoreEdit = [this](const TextEdit &edit) { restoreEdit(edit); };
    hooks.skipNextGroupScroll = [this](bool skip) { m_skipNextGroupScroll = skip; };
    return hooks;
}

// Call once: a second call would connect the scroll bar again and run onScroll() twice for each
// change.
void PendingEditGroups::attach()
{
    m_viewer.setHooks(withHooks(m_viewer.hooks()));
    if (VirtualList *list = m_viewer.list())
        connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScroll(); });
}

void PendingEditGroups::editClicked(const TextEdit &edit)
{
    if (edit.groupIds && !edit.groupIds->isEmpty())
        m_delegate.selectGroup(GroupId(edit.groupIds->first()));
}

void PendingEditGroups::acceptGroups(const TextEdit &edit)
{
    enqueue(Request::accept, edit);
}

void PendingEditGroups::discardGroups(const TextEdit &edit)
{
    enqueue(Request::discard, edit);
}

// An edit in groups 4 and 7 queues two requests, in that order. A running pump() picks up new
// entries itself; starting a second one would let two requests overlap.
void PendingEditGroups::enqueue(Request kind, const TextEdit &edit)
{
    if (!edit.groupIds)
        return;
    for (quint64 id : *edit.groupIds)
        m_queue.emplace_back(kind, GroupId(id));
    if (!m_running)
        pump();
}

// Runs at once up to its first wait and goes on by itself although enqueue() drops the task. The
// entry leaves the queue before the wait, and m_running stands for it in queuedRequests().
QCoro::Task<void> PendingEditGroups::pump()
{
    const LifeWatch alive = m_alive.watch();
    m_running = true;
    while (alive && !m_queue.empty()) {
        const auto [kind, group] = m_queue.front();
        m_queue.pop_front();
        const QString operation =
            kind == Request::accept ? QStringLiteral("acceptGroup") : QStringLiteral("discardGroup");
        // Starts as failed, so a request that throws is reported too, with the exception's text as
        // the error.
        EditResult result = EditResult::failed;
        QString error;
        try {
            result = kind == Request::accept ? co_await m_delegate.acceptGroup(group)
                                             : co_await m_delegate.discardGroup(group);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        // The object may have been destroyed during the wait, so this check comes before any
        // member is used.
        if (!alive)
            co_return;
        // cancelled and nothingToDo are ordinary ends and are not reported. After a failure the
        // loop still goes on to the next request.
        if (result == EditResult::refused || result == EditResult::failed) {
            if (onRequestFailed)
                onRequestFailed(operation, group, result);
            if (m_viewer.config().onEngineError)
                m_viewer.config().onEngineError(
                    operation, error.isEmpty() ? (result == EditResult::refused ? QStringLiteral("refused")
                                                                                 : QStringLiteral("failed"))
                                               : error);
        }
    }
    if (alive)
        m_running = false;
}

// Restores only the first group of the edit. The edit comes by reference, so it is read before the
// co_await and not after it.
QCoro::Task<void> PendingEditGroups::restoreEdit(const TextEdit &edit)
{
    if (!edit.groupIds || edit.groupIds->isEmpty())
        co_return;
    const GroupId group = GroupId(edit.groupIds->first());
    const TranscriptRestoreTarget *target = nullptr;
    for (const auto &[id, t] : m_viewer.restoreTargets())
        if (id == group)
            target = &t;
    // Without a restore target the group is discarded through the queue instead. The copy narrows
    // the edit: with groups 4 and 7, only 4 is discarded.
    if (!target) {
        TextEdit only = edit;
        only.groupIds = QList<quint64>{quint64(group)};
        discardGroups(only);
        co_return;
    }
    std::optional<qint64> from;
    std::optional<qint64> to;
    if (target->replaceRange) {
        from = target->replaceRange->first;
        to = target->replaceRange->second;
    }
    co_await m_delegate.restoreUnits(target->units, target->insertAt, from, to);
}

// An edit that inserts text wins wherever it stands in the list; otherwise the first edit of the
// group is taken, such as a pure deletion.
std::optional<TextEdit> PendingEditGroups::editForGroupPreferInsert(const QList<TextEdit> &edits, GroupId groupId)
{
    std::optional<TextEdit> first;
    for (const TextEdit &edit : edits) {
        if (!edit.groupIds || !edit.groupIds->contains(quint64(groupId)))
            continue;
        if (!edit.insertedText.isEmpty())
            return edit;
        if (!first)
            first = edit;
    }
    return first;
}

// Null while the segment is not rendered or its item is not built, so callers ask again after a
// delay instead of keeping the pointer.
WordSelectableText *PendingEditGroups::paragraph(int segmentIndex) const
{
    const std::optional<int> position = positionOf(segmentIndex);
    if (!position)
        return nullptr;
    TranscriptParagraphItem *built = m_viewer.item(*position);
    return built ? built->selectableText() : nullptr;
}

// A segment's index is not its place in the rendered list, which is what the viewer's item()
// takes. With rendered indices 3, 5 and 8, segment 5 is at position 1.
std::optional<int> PendingEditGroups::positionOf(int segmentIndex) const
{
    const QList<TranscriptSegment> &segments = m_viewer.renderedSegments();
    for (int i = 0; i < segments.size(); ++i)
        if (segments[i].index == segmentIndex)
            return i;
    return std::nullopt;
}

// Finished timers are cleared out on the next call, so m_timers does not grow with every step.
void PendingEditGroups::after(std::chrono::milliseconds delay, std::function<void()> step)
{
    for (std::unique_ptr<Timer> &timer : m_timers)
        if (timer && !timer->isActive())
            dropTimer(timer);
    std::erase_if(m_timers, [](const std::unique_ptr<Timer> &timer) { return !timer; });
    m_timers.push_back(m_time.timers.singleShot(delay, std::move(step)));
}

// True means that a show was scheduled, not that the popover is open. Raising m_generation
// abandons the steps of an earlier selection, even when this call returns false.
bool PendingEditGroups::applySelectedGroup(GroupId groupId, int attempt)
{
    m_viewer.scrolling().annotations().dismissAnnotationReview(true); // the user turned to an edit
    const int generation = ++m_generation;
    const std::optional<TextEdit> edit = editForGroupPreferInsert(m_viewer.textEdits(), groupId);
    if (!edit || !positionOf(edit->segmentIndex))
        return false;
    hidePersistentDiscardMenusExcept(edit->segmentIndex);
    after(std::chrono::milliseconds(0), [this, groupId, e = *edit, attempt, generation] {
        showStep(groupId, e, attempt, generation);
    });
    return true;
}

void PendingEditGroups::showStep(GroupId groupId, TextEdit edit, int attempt, int generation)
{
    if (generation != m_generation)
        return;
    // Taken after the stale check, so an abandoned step leaves the flag for the step that replaces
    // it.
    const bool skipScroll = std::exchange(m_skipNextGroupScroll, false);
    if (WordSelectableText *built = paragraph(edit.segmentIndex)) {
        if (!skipScroll)
            if (const std::optional<double> offset = built->textRangeScrollTarget(edit.range); offset && animateScrollTo)
                animateScrollTo(*offset);
        // The delay outlasts the default 200 ms scroll, so the popover opens over text at rest.
        // The paragraph is looked up again because it may have been rebuilt meanwhile.
        after(showDelay, [this, edit, generation] {
            if (generation != m_generation)
                return;
            hidePersistentDiscardMenusExcept(edit.segmentIndex);
            if (WordSelectableText *shown = paragraph(edit.segmentIndex))
                EditActionPopover::of(*shown).showDiscardMenuForEdit(edit);
        });
        return;
    }
    // Attempts count from 0, so with maxAttempts at 4 the attempt numbered 3 is the last. A retry
    // goes back through applySelectedGroup() and so finds the edit afresh.
    if (attempt + 1 >= maxAttempts)
        return;
    if (!skipScroll) {
        if (const std::optional<int> position = positionOf(edit.segmentIndex))
            m_viewer.scrolling().owner().scrollToSegment(*position);
    }
    after(retryDelay, [this, groupId, attempt, generation] {
        if (generation == m_generation)
            applySelectedGroup(groupId, attempt + 1);
    });
}

void PendingEditGroups::hidePersistentDiscardMenusExcept(std::optional<int> segmentIndex)
{
    for (const TranscriptSegment &segment : m_viewer.renderedSegments()) {
        if (segmentIndex && segment.index == *segmentIndex)
            continue;
        if (WordSelectableText *built = paragraph(int(segment.index)))
            if (EditActionPopover *popover = EditActionPopover::existing(*built); popover && popover->isPersistent())
                popover->hideDiscardMenu();
    }
}

void PendingEditGroups::hideAllPersistentDiscardMenus()
{
    // Stops a show still waiting for its delay from opening a menu after this call.
    ++m_generation;
    hidePersistentDiscardMenusExcept(std::nullopt);
}

void PendingEditGroups::repositionPersistentDiscardMenus()
{
    for (const TranscriptSegment &segment : m_viewer.renderedSegments())
        if (WordSelectableText *built = paragraph(int(segment.index)))
            if (EditActionPopover *popover = EditActionPopover::existing(*built))
                popover->repositionPersistentDiscardMenu();
}

// Moves the menus now and once more from the event loop. The flag folds several scroll changes in
// one turn into a single second pass.
void PendingEditGroups::onScroll()
{
    repositionPersistentDiscardMenus();
    if (m_repositionPending)
        return;
    m_repositionPending = true;
    after(std::chrono::milliseconds(0), [this] {
        m_repositionPending = false;
        repositionPersistentDiscardMenus();
    });
}

} // namespace corvane::ui

/*
 * Builds the popover toolbar for a selection across paragraphs, places it in the window's overlay
 * and takes it down again. Opening copies the controller's callbacks, turns the request into
 * toolbar items bound to those copies, and registers one closing action for outside taps and for
 * the overlay manager. Most items act at once and then ask the controller to close the menu.
 * Delete instead runs as a coroutine that may outlast both the menu and this object, so it checks
 * a life watch and the overlay entry it started from before it touches either.
 */
#include "editor_ui/selection/cross_segment_context_menu.h"

#include "corvane/app_logger.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/selection/correct_validation.h"
#include "editor_ui/selection/selection_toolbar_positioner.h"

#include <QApplication>

#include <exception>

namespace corvane::ui {

CrossSegmentContextMenu::CrossSegmentContextMenu(MultiSegmentSelectionController &controller)
    : m_controller(controller)
{
}

CrossSegmentContextMenu::~CrossSegmentContextMenu()
{
    // Ended before the teardown, so a waiting delete or a late press on the Delete item finds its
    // watch false and leaves this object's members alone.
    m_alive.end();
    hide();
}

// Copies the callbacks by value, so an open menu keeps the set it opened with even if the
// controller's are replaced. The two closing calls and the text lookup go back to the controller
// when run, through a guarded pointer, and do nothing or give none once it is gone.
CrossSegmentMenuActions CrossSegmentContextMenu::captureActions() const
{
    MultiSegmentSelectionController *c = &m_controller;
    const QPointer<MultiSegmentSelectionController> guard(c);
    CrossSegmentMenuActions a;
    a.onCopySelection = c->onCopySelection;
    a.onCorrect = c->onCorrect;
    a.onDeleteSelections = c->onDeleteSelections;
    a.onDiscardEdit = c->onDiscardEdit;
    a.onExportSelection = c->onExportSelection;
    a.onEditingGated = c->onEditingGated;
    a.onResetSelection = c->onResetSelection;
    a.onPasteAfter = c->onPasteAfter;
    a.onPasteInpaintAfter = c->onPasteInpaintAfter;
    a.hideContextMenu = [guard] {
        if (guard)
            guard->hideContextMenu();
    };
    a.dismissContextMenuKeepSelection = [guard] {
        if (guard)
            guard->dismissContextMenuKeepSelection();
    };
    a.textOf = [guard](int index, TextRange range) -> std::optional<QString> {
        if (!guard || !guard->segmentTextProvider)
            return std::nullopt;
        const std::optional<QString> text = guard->segmentTextProvider(index);
        // The range is half-open and must fit the text as it is now, which may have changed since
        // the menu opened. With 10 characters, 4 to 7 gives the three from index 4, while 8 to 12
        // or an empty range gives none.
        if (!text || range.start < 0 || range.end > text->size() || range.start >= range.end)
            return std::nullopt;
        return text->mid(range.start, range.end - range.start);
    };
    return a;
}

std::vector<PopoverToolbarItem> CrossSegmentContextMenu::buildItems(const CrossSegmentMenuRequest &request,
                                                                    const CrossSegmentMenuActions &actions,
                                                                    std::function<void()> runDelete)
{
    const TranscriptMenuStrings &strings = request.menuStrings ? *request.menuStrings : *TranscriptMenuStrings::defaults();
    const bool gated = request.editingGated;
    const bool single = request.selections.size() == 1;
    const int words = countSelectionWords(request.text);
    std::vector<PopoverToolbarItem> items;
    const auto add = [&items](const char *icon, const QString &label, std::function<void()> onPressed,
                              std::optional<QString> tooltip = std::nullopt, bool enabled = true) {
        PopoverToolbarItem item;
        item.icon = QStringLiteral("assets/icons/%1.svg").arg(QLatin1String(icon));
        item.label = label;
        item.onPressed = std::move(onPressed);
        item.tooltip = std::move(tooltip);
        item.enabled = enabled;
        // The key follows the label, so changing or translating a label changes it: "Discard all"
        // becomes "cross_menu_discard_all".
        item.key = QStringLiteral("cross_menu_%1").arg(label.toLower().replace(QLatin1Char(' '), QLatin1Char('_')));
        items.push_back(std::move(item));
    };
    // Runs the item unless editing is gated, then closes the menu.
    const auto gatedThenHide = [actions, gated](std::function<void()> act) {
        // The gate is the one read when the menu was built. A gated press reports it in place of
        // the action, and the menu closes either way; an empty action just closes it.
        return [actions, gated, act = std::move(act)] {
            if (gated) {
                if (actions.onEditingGated)
                    actions.onEditingGated();
            } else if (act) {
                act();
            }
            if (actions.hideContextMenu)
                actions.hideContextMenu();
        };
    };

    if (actions.onResetSelection)
        add("icon_undo", strings.resetLabel, [actions] {
            actions.onResetSelection();
            if (actions.hideContextMenu)
                actions.hideContextMenu();
        });
    add("icon_copy", strings.copyLabel, [actions] {
        if (actions.onCopySelection)
            actions.onCopySelection();
        if (actions.hideContextMenu)
            actions.hideContextMenu();
    });
    // Copied units win over clipboard text: with both present, the item pastes the units. If units
    // are copied but their callback is unset, no Paste item appears, whatever the clipboard holds.
    if (request.hasCopiedUnits && actions.onPasteAfter)
        add("icon_paste", strings.pasteLabel, gatedThenHide(actions.onPasteAfter));
    else if (!request.hasCopiedUnits && request.hasOsClipboardText && actions.onPasteInpaintAfter)
        add("icon_paste", strings.pasteLabel, gatedThenHide(actions.onPasteInpaintAfter), strings.pasteAsSpeechTooltip);

    // Correct regenerates the selected words' audio with their own text: the
    // text of the range it corrects, never the words of other ranges.
    std::function<void()> correct;
    // Stays empty unless exactly one paragraph is selected and it has a range; only the first
    // range of that paragraph is corrected.
    if (single && !request.selections.first().empty()) {
        const int index = request.selections.firstKey();
        const TextRange range = request.selections.first().front();
        correct = [actions, index, range, fallback = request.text] {
            if (!actions.onCorrect)
                return;
            const std::optional<QString> own = actions.textOf ? actions.textOf(index, range) : std::nullopt;
            actions.onCorrect(index, range, own.value_or(fallback), true);
        };
    }
    // Three words in one paragraph enable the item, four disable it without a tooltip, and two
    // paragraphs disable it with the tooltip that explains why. Gating does not disable it, so a
    // press can still report the gate.
    add("icon_edit", strings.correctLabel, gatedThenHide(std::move(correct)),
        single ? std::nullopt : std::optional<QString>(strings.correctSingleSegmentTooltip), single && words <= 3);

    // Not wrapped in gatedThenHide: runDelete checks the gate itself, and the menu must stay open
    // until the delete has succeeded.
    add("icon_trash", strings.deleteLabel, std::move(runDelete));

    if (!request.edits.isEmpty()) {
        // The item keeps its own list, because the request is only borrowed for this call and
        // discarding an edit may change the list it came from.
        const QList<TextEdit> edits = request.edits;
        add("icon_close", edits.size() == 1 ? strings.discardLabel : strings.discardAllLabel,
            gatedThenHide([actions, edits] {
                if (actions.onDiscardEdit)
                    for (const TextEdit &edit : edits)
                        actions.onDiscardEdit(edit);
            }));
    }
    // Spelled out because the two outcomes close differently: a gated press uses the plain hide, a
    // real export the one that keeps the selection.
    if (actions.onExportSelection)
        add("icon_share", strings.exportSelectionLabel, [actions, gated] {
            if (gated) {
                if (actions.onEditingGated)
                    actions.onEditingGated();
                if (actions.hideContextMenu)
                    actions.hideContextMenu();
                return;
            }
            actions.onExportSelection();
            if (actions.dismissContextMenuKeepSelection)
                actions.dismissContextMenuKeepSelection(); // the selection stays
        });
    return items;
}

void CrossSegmentContextMenu::show(const CrossSegmentMenuRequest &request)
{
    // Comes before the checks, so a request with empty text or no window still closes the menu
    // that was open.
    hide();
    if (request.text.isEmpty() || !request.context || !request.context->window())
        return;
    OverlayManager::instance().dismissAll();
    const CrossSegmentMenuActions actions = captureActions();
    const SelectionMap selections = request.selections;
    const bool gated = request.editingGated;
    PopoverToolbarConfig config;
    // The toolbar holds this callback along with a bare `this`, so the watch is tested before the
    // call. The returned task is dropped on purpose: a QCoro task starts at once and runs on
    // without its handle.
    config.items = buildItems(request, actions, [this, actions, selections, gated, alive = m_alive.watch()] {
        if (alive)
            runDelete(actions, selections, gated);
    });
    config.showDividers = true;
    auto *bar = new PopoverToolbar(config);
    bar->setObjectName(QStringLiteral("cross_segment_context_menu"));
    m_toolbar = bar;
    OverlayHost *host = OverlayHost::install(request.context->window());
    auto *positioner = new SelectionToolbarPositioner(request.globalRect, bar);
    positioner->setGeometry(host->overlayRect());
    m_overlayEntry = host->insert(positioner, OverlayLayer::popover); // the positioner keeps the toolbar's box
    // A tap elsewhere closes the menu, keeps the selection and still acts below.
    m_overlayEntry->setOnTapOutside([actions] {
        if (actions.dismissContextMenuKeepSelection)
            actions.dismissContextMenuKeepSelection();
    });
    positioner->show();
    m_overlayHandle = OverlayManager::instance().push([actions] {
        if (actions.dismissContextMenuKeepSelection)
            actions.dismissContextMenuKeepSelection();
    });
    if (request.takesKeys) {
        // Tab walks the menu; Escape closes it, the selection kept, and the
        // keys go back to where they were.
        closeMenuOnEscape(bar, [actions] {
            if (actions.dismissContextMenuKeepSelection)
                actions.dismissContextMenuKeepSelection();
        });
        m_overlayEntry->setModal(Qt::TabFocusReason);
    }
}

void CrossSegmentContextMenu::hide()
{
    if (m_overlayEntry) {
        // The member is emptied before the entry is removed, so a nested hide() during removal
        // finds nothing left to remove and isOpen() is already false.
        QPointer<OverlayEntry> entry = std::exchange(m_overlayEntry, nullptr);
        // A menu that holds the keys lets go of them before it goes (going
        // would hand them to the next widget in the window's chain); the
        // entry gives them back to where they were when it took them.
        if (QWidget *focus = QApplication::focusWidget();
            focus && entry->isModal() && entry->widget() && entry->widget()->isAncestorOf(focus))
            focus->clearFocus();
        entry->remove();
    }
    m_overlayHandle.pop();
    m_toolbar.clear();
}

// Takes its arguments by value because the coroutine outlives the call that started it; references
// would dangle after the first suspension.
QCoro::Task<void> CrossSegmentContextMenu::runDelete(CrossSegmentMenuActions actions, SelectionMap selections,
                                                     bool gated)
{
    if (gated) {
        if (actions.onEditingGated)
            actions.onEditingGated(); // the menu stays open
        co_return;
    }
    // The flag belongs to this object, not to one menu: if the menu is closed and reopened during
    // a delete, the new Delete item does nothing until the first has finished.
    if (m_deletePending || !actions.onDeleteSelections)
        co_return; // one Delete at a time
    // Remembers which menu asked. If it is closed and another opened during the wait, the entries
    // differ at the end and the newer menu is left open.
    const QPointer<OverlayEntry> entry = m_overlayEntry;
    const LifeWatch alive = m_alive.watch();
    m_deletePending = true;
    bool deleted = false;
    try {
        // A throw is logged and leaves `deleted` false, so it ends like a refused delete: the
        // pending flag clears and the menu stays open for another try.
        deleted = co_await actions.onDeleteSelections(std::move(selections));
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("CrossSegmentContextMenu: delete failed"), QString::fromUtf8(e.what()));
    } catch (...) {
        AppLogger::warning(QStringLiteral("CrossSegmentContextMenu: delete failed"), QStringLiteral("unknown error"));
    }
    // Must precede any use of a member, since this object may have been destroyed during the wait;
    // the locals and arguments live in the coroutine's own frame.
    if (!alive)
        co_return; // the menu went while the delete ran
    m_deletePending = false;
    if (deleted && entry && m_overlayEntry == entry && actions.hideContextMenu)
        actions.hideContextMenu();
}

} // namespace corvane::ui

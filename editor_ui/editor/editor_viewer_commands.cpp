/*
 * Carries out editor commands on a transcript viewer, handing deletes and silence to its actions,
 * movement and selection to its caret, and copy, cut and paste to its clipboard. From
 * runViewerCommand, false tells the caller that nothing took the command. bindViewerClipboard has
 * to run first for the clipboard commands, since viewerCopy, viewerCut and viewerPaste return
 * false until the clipboard child exists. A focused correction field changes the outcome: deletes
 * are declined here, while undo, redo and the clipboard's paste hook work on the field itself.
 */
#include "editor_ui/editor/editor_viewer_commands.h"

#include "corvane/app_logger.h"
#include "editor_ui/transcript/transcript_caret_commands.h"
#include "editor_ui/transcript/transcript_clipboard.h"
#include "editor_ui/transcript/transcript_viewer_actions.h"
#include "editor_ui/transcript/transcript_viewer.h"

#include <QApplication>
#include <QLineEdit>

namespace corvane::ui {

namespace {

// The open correction field inside the viewer, if it has the focus.
QLineEdit *viewerFocusedField(const EditorTranscriptViewer &viewer)
{
    // The cast gives null both when nothing has the focus and when the focused widget is not a
    // line edit, so one test covers both cases.
    auto *field = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    return field && viewer.isAncestorOf(field) && !field->isReadOnly() ? field : nullptr;
}

// Asking has a side effect: a refusal runs onEditRefused if it is set, so call this for an actual
// edit attempt, not just to read the lock.
bool viewerEditingAllowed(EditorTranscriptViewer &viewer)
{
    if (viewer.config().editingAllowed)
        return true;
    // Held as a local copy, so the callback stays alive even if running it replaces the viewer's
    // config.
    if (const auto refused = viewer.config().onEditRefused)
        refused();
    return false;
}

// Deleting keys outside an open correction field: refused with the lock
// notice while editing is not allowed.
bool viewerMayEdit(EditorTranscriptViewer &viewer)
{
    // The field test comes first, so a delete key pressed inside a correction returns false
    // without running the refusal callback.
    return !viewerFocusedField(viewer) && viewerEditingAllowed(viewer);
}

bool viewerInsertSilence(EditorTranscriptViewer &viewer)
{
    return viewerEditingAllowed(viewer) && viewer.actions().handleInsertSilenceShortcut();
}

} // namespace

// Works once per viewer: a later call returns early, so the title and strings of the first call
// stay in use.
void bindViewerClipboard(EditorTranscriptViewer &viewer, TranscriptViewerDelegate &delegate, const QString &title,
                         const EditorStrings &strings)
{
    if (viewerClipboard(viewer))
        return;
    // The hooks may be called after the viewer is gone; the guard then turns null and they answer
    // false, do nothing or give an empty list.
    QPointer<EditorTranscriptViewer> guard(&viewer);
    TranscriptClipboardHooks hooks;
    hooks.editingAllowed = [guard] { return guard && guard->config().editingAllowed; };
    hooks.pasteIntoOpenCorrection = [guard] {
        QLineEdit *field = guard ? viewerFocusedField(*guard) : nullptr;
        if (!field)
            return false;
        field->paste();
        return true;
    };
    hooks.forwardDelete = [guard] { return guard && guard->actions().handleForwardDeleteShortcut(); };
    hooks.onEngineError = [guard](QString operation, QString error) {
        if (guard && guard->config().onEngineError)
            guard->config().onEngineError(operation, error);
    };
    hooks.offlineTitle = strings.ttsOfflineTitle;
    hooks.offlineMessage = strings.ttsOfflineMessage;
    auto *clipboard = new TranscriptClipboard(
        delegate, viewer.selectionController(),
        [guard] { return guard ? guard->renderedSegments() : QList<TranscriptSegment>{}; },
        strings.unknownSpeakerLabel, title,
        std::move(hooks), &viewer);
    // viewerClipboard finds the object by this exact name, so the two must change together, or a
    // second bind would add another clipboard.
    clipboard->setObjectName(QStringLiteral("transcriptClipboard"));
    MultiSegmentSelectionController &controller = viewer.selectionController();
    controller.onCopySelection = [clipboard] { clipboard->copyUnitsFromCrossSegment(); };
    controller.onPasteAfter = [clipboard] { clipboard->pasteAfterFromCrossSegment(); };
    controller.onPasteInpaintAfter = [clipboard] { clipboard->pasteInpaintAfterFromCrossSegment(); };
    controller.copiedUnitsCheck = [clipboard] { return clipboard->canPasteUnits(); };
    controller.osClipboardTextCheck = [clipboard] { return clipboard->clipboardHasText(); };
    viewer.setClipboard(clipboard);
}

TranscriptClipboard *viewerClipboard(const EditorTranscriptViewer &viewer)
{
    return viewer.findChild<TranscriptClipboard *>(QStringLiteral("transcriptClipboard"), Qt::FindDirectChildrenOnly);
}

bool viewerCopy(EditorTranscriptViewer &viewer)
{
    TranscriptClipboard *clipboard = viewerClipboard(viewer);
    return clipboard && clipboard->handleCopyShortcut();
}

bool viewerCut(EditorTranscriptViewer &viewer)
{
    TranscriptClipboard *clipboard = viewerClipboard(viewer);
    return clipboard && clipboard->handleCutShortcut();
}

bool viewerPaste(EditorTranscriptViewer &viewer)
{
    TranscriptClipboard *clipboard = viewerClipboard(viewer);
    return clipboard && clipboard->handlePasteShortcut();
}

bool runViewerCommand(EditorTranscriptViewer &viewer, EditorCommand command)
{
    switch (command) {
    case EditorCommand::forwardDelete:
        // Short-circuiting matters: the action is not run once viewerMayEdit has said no.
        return viewerMayEdit(viewer) && viewer.actions().handleForwardDeleteShortcut();
    case EditorCommand::deleteSelection:
        return viewerMayEdit(viewer) && viewer.actions().handleDeleteSelectionShortcut();
    case EditorCommand::backspace:
        return viewerMayEdit(viewer) && viewer.actions().handleBackspaceShortcut();
    case EditorCommand::selectAll:
        return viewer.caret().handleSelectAllShortcut();
    case EditorCommand::enter:
        return viewer.caret().handleEnterShortcut();
    case EditorCommand::moveWordLeft:
        // The sign gives the direction: -1 for left, 1 for right, here and in the extend commands.
        return viewer.caret().handleMoveCaret(-1);
    case EditorCommand::moveWordRight:
        return viewer.caret().handleMoveCaret(1);
    case EditorCommand::extendWordLeft:
        return viewer.caret().handleExtendSelection(-1);
    case EditorCommand::extendWordRight:
        return viewer.caret().handleExtendSelection(1);
    case EditorCommand::insertSilence:
        return viewerInsertSilence(viewer);
    case EditorCommand::showSelectionMenu:
        return viewer.caret().handleShowSelectionMenu();
    case EditorCommand::copy:
        return viewerCopy(viewer);
    case EditorCommand::cut:
        return viewerCut(viewer);
    case EditorCommand::paste:
        return viewerPaste(viewer);
    case EditorCommand::deselect:
        viewerClearSelection(viewer);
        return true;
    default:
        return false;
    }
}

bool viewerUndoInCorrection(EditorTranscriptViewer &viewer, bool undo)
{
    QLineEdit *field = viewerFocusedField(viewer);
    if (!field)
        return false;
    // An empty history counts as not taken. With undo true and nothing to undo the result is
    // false, even if a redo is available.
    if (undo ? !field->isUndoAvailable() : !field->isRedoAvailable())
        return false;
    undo ? field->undo() : field->redo();
    return true;
}

void viewerClearSelection(EditorTranscriptViewer &viewer)
{
    viewer.selectionController().hideContextMenu();
}

bool viewerTypeCharacter(EditorTranscriptViewer &viewer, const QString &character)
{
    return viewer.caret().handleTypedCharacter(character);
}

bool viewerContainsTextAt(EditorTranscriptViewer &viewer, const QPointF &global)
{
    return viewer.selectionController().containsAnySegmentAtGlobal(global);
}

// Goes by focus: a correction field that is open but unfocused, or read-only, gives false.
bool viewerHasActiveCorrection(EditorTranscriptViewer &viewer)
{
    return viewerFocusedField(viewer) != nullptr;
}

} // namespace corvane::ui

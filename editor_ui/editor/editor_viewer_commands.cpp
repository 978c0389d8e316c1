#include "editor_ui/editor/editor_viewer_commands.h"

#include "corvane/app_logger.h"
#include "editor_ui/transcript/transcript_clipboard.h"
#include "editor_ui/transcript/transcript_viewer.h"

#include <QApplication>
#include <QLineEdit>

namespace corvane::ui {

namespace {

// The open correction field inside the viewer, if it has the focus.
QLineEdit *viewerFocusedField(const EditorTranscriptViewer &viewer)
{
    auto *field = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    return field && viewer.isAncestorOf(field) && !field->isReadOnly() ? field : nullptr;
}

bool viewerEditingAllowed(EditorTranscriptViewer &viewer)
{
    if (viewer.config().editingAllowed)
        return true;
    if (const auto refused = viewer.config().onEditRefused)
        refused();
    return false;
}

QCoro::Task<void> viewerDeleteRange(QPointer<EditorTranscriptViewer> viewer, TranscriptViewerDelegate *delegate,
                                    StateRange range)
{
    bool deleted = false;
    try {
        auto deleting = delegate->deleteAtIndices({range.first, range.last}, std::nullopt);
        deleted = co_await std::move(deleting);
    } catch (...) {
        AppLogger::warning(QStringLiteral("Transcript deletion failed"), std::current_exception());
    }
    if (deleted && viewer)
        viewer->selectionController().hideContextMenu();
}

// Deletes the selection (or, when asked, the anchor word) as one range.
bool viewerDelete(EditorTranscriptViewer &viewer, bool orAnchor)
{
    TranscriptClipboard *clipboard = viewerClipboard(viewer);
    if (!clipboard || viewerFocusedField(viewer) || !viewerEditingAllowed(viewer))
        return false;
    std::optional<SelectionMap> selection;
    if (orAnchor) {
        selection = clipboard->selectionOrAnchor();
    } else if (!viewer.selectionController().currentSelections().isEmpty()) {
        selection = viewer.selectionController().currentSelections();
    }
    if (!selection)
        return false;
    const QList<TranscriptSegment> segments = viewer.renderedSegments();
    if (selectionViolatesMusicBoundary(segments, *selection))
        return false;
    const std::optional<StateRange> range = stateRangeForSelections(segments, *selection);
    if (!range)
        return false;
    viewerDeleteRange(&viewer, &clipboard->delegate(), *range);
    return true;
}

bool viewerSelectAll(EditorTranscriptViewer &viewer)
{
    const QList<TranscriptSegment> &segments = viewer.renderedSegments();
    SelectionMap all;
    for (int i = 0; i < segments.size(); ++i) {
        if (!segments[i].text.isEmpty())
            all.insert(i, {TextRange{0, int(segments[i].text.size())}});
    }
    if (all.isEmpty())
        return false;
    return viewer.selectionController().selectAll(all, all.first().front(), all.firstKey());
}

bool viewerInsertSilence(EditorTranscriptViewer &viewer)
{
    TranscriptClipboard *clipboard = viewerClipboard(viewer);
    if (!clipboard || !viewerEditingAllowed(viewer))
        return false;
    const QList<TranscriptSegment> segments = viewer.renderedSegments();
    const QList<qint64> indices = clipboard->activeSelectionStateIndices();
    std::optional<qint64> at;
    if (indices.isEmpty()) {
        at = clipboard->delegate().effectiveStateIndex();
        if (!at || stateIndexInsideMusic(segments, at))
            return false;
    } else {
        if (selectionViolatesMusicBoundary(segments, viewer.selectionController().currentSelections()))
            return false;
        for (const TranscriptSegment &segment : segments) {
            for (const TranscriptWord &word : segment.words) {
                if (!word.isPendingDelete && word.stateIndex >= indices.front() && word.stateIndex <= indices.back())
                    at = std::max(at.value_or(word.stateIndex), word.stateIndex);
            }
        }
        if (!at)
            return false;
    }
    clipboard->delegate().insertSilence(*at, 500);
    return true;
}

} // namespace

void bindViewerClipboard(EditorTranscriptViewer &viewer, TranscriptViewerDelegate &delegate, const QString &title,
                         const EditorStrings &strings)
{
    if (viewerClipboard(viewer))
        return;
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
    hooks.forwardDelete = [guard] { return guard && viewerDelete(*guard, true); };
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
    clipboard->setObjectName(QStringLiteral("transcriptClipboard"));
    MultiSegmentSelectionController &controller = viewer.selectionController();
    controller.onCopySelection = [clipboard] { clipboard->copyUnitsFromCrossSegment(); };
    controller.onPasteAfter = [clipboard] { clipboard->pasteAfterFromCrossSegment(); };
    controller.onPasteInpaintAfter = [clipboard] { clipboard->pasteInpaintAfterFromCrossSegment(); };
    controller.copiedUnitsCheck = [clipboard] { return clipboard->canPasteUnits(); };
    controller.osClipboardTextCheck = [clipboard] { return clipboard->clipboardHasText(); };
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
        return viewerDelete(viewer, true);
    case EditorCommand::deleteSelection:
        return viewerDelete(viewer, false);
    case EditorCommand::backspace:
        // With a selection Backspace deletes it, as Delete does.
        return !viewer.selectionController().currentSelections().isEmpty() && viewerDelete(viewer, false);
    case EditorCommand::selectAll:
        return viewerSelectAll(viewer);
    case EditorCommand::insertSilence:
        return viewerInsertSilence(viewer);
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
        // Enter, the caret and extend keys: the viewer's caret commands.
        return false;
    }
}

bool viewerUndoInCorrection(EditorTranscriptViewer &viewer, bool undo)
{
    QLineEdit *field = viewerFocusedField(viewer);
    if (!field)
        return false;
    if (undo ? !field->isUndoAvailable() : !field->isRedoAvailable())
        return false;
    undo ? field->undo() : field->redo();
    return true;
}

void viewerClearSelection(EditorTranscriptViewer &viewer)
{
    viewer.selectionController().hideContextMenu();
}

bool viewerTypeCharacter(EditorTranscriptViewer &, const QString &)
{
    // Type-to-replace opens the correction field: the viewer's typing handler.
    return false;
}

bool viewerContainsTextAt(EditorTranscriptViewer &viewer, const QPointF &global)
{
    return viewer.selectionController().containsAnySegmentAtGlobal(global);
}

bool viewerHasActiveCorrection(EditorTranscriptViewer &viewer)
{
    return viewerFocusedField(viewer) != nullptr;
}

} // namespace corvane::ui

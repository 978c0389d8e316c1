#pragma once

// Where the editor view's commands meet the transcript viewer: one function
// per command, so the key router, the menu bar and the command palette all
// reach the viewer through the same few lines.

#include "editor_ui/editor/editor_key_router.h"

#include <QPointF>
#include <QString>

namespace corvane::ui {

class EditorTranscriptViewer;
class TranscriptClipboard;
class TranscriptViewerDelegate;
struct EditorStrings;

// Gives the viewer its copy and paste (a child object) and wires the
// selection menus' copy and paste items to it.
void bindViewerClipboard(EditorTranscriptViewer &viewer, TranscriptViewerDelegate &delegate, const QString &title,
                         const EditorStrings &strings);
// The viewer's copy and paste, or none before bindViewerClipboard.
TranscriptClipboard *viewerClipboard(const EditorTranscriptViewer &viewer);

bool viewerCopy(EditorTranscriptViewer &viewer);
bool viewerCut(EditorTranscriptViewer &viewer);
bool viewerPaste(EditorTranscriptViewer &viewer);
// Delete, Backspace, Enter, the caret and extend keys, select all, insert
// silence and the menu's Delete; false when the viewer cannot act.
bool runViewerCommand(EditorTranscriptViewer &viewer, EditorCommand command);
// Undo or redo inside an open correction field; false when none takes it.
bool viewerUndoInCorrection(EditorTranscriptViewer &viewer, bool undo);
void viewerClearSelection(EditorTranscriptViewer &viewer);
// A character typed over a selection (starts a correction); true when taken.
bool viewerTypeCharacter(EditorTranscriptViewer &viewer, const QString &character);
bool viewerContainsTextAt(EditorTranscriptViewer &viewer, const QPointF &global);
bool viewerHasActiveCorrection(EditorTranscriptViewer &viewer);

} // namespace corvane::ui

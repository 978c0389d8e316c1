#pragma once

// The editor's one keyboard layer. Every key of the editor is registered here
// once and turned into an `EditorCommand`; the menu bar's actions and the
// command palette reach the same commands through `route`, so a key that a
// menu item also shows acts exactly once.

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "editor_ui/ui_export.h"

class QAction;
class QKeyEvent;
class QWidget;

namespace corvane::ui {

// What the editor can be asked to do from the keyboard, the menu bar or the
// command palette.
enum class EditorCommand {
    copy,
    cut,
    paste,
    undo,
    redo,
    selectAll,
    forwardDelete,   // the Delete key: the selection, else the caret word
    deleteSelection, // the menu's Delete: the selection only
    backspace,
    enter,
    insertSilence,
    togglePlayback,
    deselect,
    moveWordLeft,
    moveWordRight,
    extendWordLeft,
    extendWordRight,
    previousTopic,
    nextTopic,
    showSelectionMenu, // the selection's menu, as a secondary click opens it
};

// One key of the editor. Ctrl stands for Command, so the rows that differ
// only in which of the two is held are one key here.
struct EditorKeyBinding {
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    EditorCommand command = EditorCommand::copy;
    bool repeats = true; // also acts while the key is held
    bool operator==(const EditorKeyBinding &) const = default;
};

// The key table, each key once.
const std::vector<EditorKeyBinding> &editorKeyBindings();
// The binding of a key with exactly these modifiers (Num Lock and the keypad
// flag do not count), or none.
std::optional<EditorKeyBinding> editorBindingFor(int key, Qt::KeyboardModifiers modifiers);
// The first key of a command, for menus and the command palette; empty for a
// command without a key.
CORVANE_UI_EXPORT QKeySequence editorKeySequenceFor(EditorCommand command);

// Whether `focus` is, or lies inside, a field the user types text into.
bool focusIsInEditableText(const QWidget *focus);

// Hands an edit command to the text field holding `focus`, as the field's
// own editing: undo, redo, cut, copy, paste, select all, and for the menu's
// Delete one character backwards. False when `focus` is not in a text field
// or the field has no such editing.
bool runInFocusedTextField(QWidget *focus, EditorCommand command);

// The character a key press types over a selection, or none: only a first
// press (no repeat) without Ctrl, Alt or Meta, not Space, with the focus
// outside text fields, whose text is printable and not blank.
std::optional<QString> transcriptTypeToReplaceCharacter(const QKeyEvent &event, const QWidget *focus);

// Watches key presses whose focus lies in the editor region. A text field
// keeps every key it has (text field first), and any other focused control
// of the region (a slider, a button) keeps a key it uses; otherwise a
// printable key goes to the typed-character handler first, and a key of the
// table is taken and runs its command, so the shortcut of a menu item with
// the same key does not fire as well.
class CORVANE_UI_EXPORT EditorKeyRouter : public QObject {
    Q_OBJECT
public:
    // True when the command was carried out.
    using CommandHandler = std::function<bool(EditorCommand)>;
    using TypedCharacterHandler = std::function<bool(const QString &)>;

    explicit EditorKeyRouter(QWidget *region, QObject *parent = nullptr);
    ~EditorKeyRouter() override;

    QWidget *region() const { return m_region; }
    void setCommandHandler(CommandHandler handler) { m_handler = std::move(handler); }
    void setTypedCharacterHandler(TypedCharacterHandler handler) { m_typed = std::move(handler); }

    // A command from the menu bar or the command palette. Copy, cut, paste,
    // undo, redo, select all and the menu's Delete go to a focused text field
    // when one has the focus; everything else, and those without one, to the
    // editor.
    bool route(EditorCommand command);
    // Triggering the action routes the command. The action keeps its
    // shortcut, which fires only while the focus is outside the editor
    // region (inside it the key is the router's).
    void bindAction(QAction *action, EditorCommand command);

    // Key presses acted on by the table (for tests and diagnostics).
    int routedKeyCount() const { return m_routedKeys; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool inRegion(const QObject *receiver) const;
    bool handleKeyPress(QWidget *receiver, QKeyEvent &event);

    QPointer<QWidget> m_region;
    CommandHandler m_handler;
    TypedCharacterHandler m_typed;
    int m_routedKeys = 0;
};

} // namespace corvane::ui

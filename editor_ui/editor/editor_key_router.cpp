#include "editor_ui/editor/editor_key_router.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace corvane::ui {

namespace {

constexpr Qt::KeyboardModifiers routerModifierMask =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

std::vector<EditorKeyBinding> buildEditorKeyBindings()
{
    using C = EditorCommand;
    const Qt::KeyboardModifiers none;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers alt = Qt::AltModifier;
    return {
        {Qt::Key_C, ctrl, C::copy, true},
        {Qt::Key_X, ctrl, C::cut, true},
        {Qt::Key_V, ctrl, C::paste, true},
        {Qt::Key_Backspace, none, C::backspace, true},
        {Qt::Key_Delete, none, C::forwardDelete, true},
        {Qt::Key_Return, none, C::enter, false},
        {Qt::Key_Enter, none, C::enter, false},
        {Qt::Key_Z, ctrl, C::undo, true},
        {Qt::Key_Z, ctrl | shift, C::redo, true},
        {Qt::Key_A, ctrl, C::selectAll, true},
        {Qt::Key_Space, none, C::togglePlayback, true},
        {Qt::Key_Escape, none, C::deselect, true},
        {Qt::Key_Left, none, C::moveWordLeft, true},
        {Qt::Key_Right, none, C::moveWordRight, true},
        {Qt::Key_Left, shift, C::extendWordLeft, true},
        {Qt::Key_Right, shift, C::extendWordRight, true},
        {Qt::Key_Left, shift | alt, C::extendWordLeft, true},
        {Qt::Key_Right, shift | alt, C::extendWordRight, true},
        {Qt::Key_Up, alt, C::previousTopic, false},
        {Qt::Key_Down, alt, C::nextTopic, false},
        {Qt::Key_Menu, none, C::showSelectionMenu, false},
        {Qt::Key_F10, shift, C::showSelectionMenu, false},
    };
}

bool isEditableTextWidget(const QWidget *w)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(w))
        return !line->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(w))
        return !text->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(w))
        return !plain->isReadOnly();
    if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(w))
        return !spin->isReadOnly();
    if (const auto *combo = qobject_cast<const QComboBox *>(w))
        return combo->isEditable();
    return false;
}

// Commands the menu bar hands to a focused text field, with the field's slot.
const char *textFieldSlotFor(EditorCommand command)
{
    switch (command) {
    case EditorCommand::copy:
        return "copy";
    case EditorCommand::cut:
        return "cut";
    case EditorCommand::paste:
        return "paste";
    case EditorCommand::undo:
        return "undo";
    case EditorCommand::redo:
        return "redo";
    case EditorCommand::selectAll:
        return "selectAll";
    default:
        return nullptr;
    }
}

} // namespace

const std::vector<EditorKeyBinding> &editorKeyBindings()
{
    static const std::vector<EditorKeyBinding> table = buildEditorKeyBindings();
    return table;
}

std::optional<EditorKeyBinding> editorBindingFor(int key, Qt::KeyboardModifiers modifiers)
{
    const Qt::KeyboardModifiers held = modifiers & routerModifierMask;
    for (const EditorKeyBinding &b : editorKeyBindings()) {
        if (b.key == key && b.modifiers == held)
            return b;
    }
    return std::nullopt;
}

QKeySequence editorKeySequenceFor(EditorCommand command)
{
    for (const EditorKeyBinding &b : editorKeyBindings()) {
        if (b.command == command)
            return QKeySequence(QKeyCombination(b.modifiers, Qt::Key(b.key)));
    }
    return {};
}

bool focusIsInEditableText(const QWidget *focus)
{
    for (const QWidget *w = focus; w; w = w->parentWidget()) {
        if (isEditableTextWidget(w))
            return true;
    }
    return false;
}

bool runInFocusedTextField(QWidget *focus, EditorCommand command)
{
    QWidget *field = focus;
    while (field && !isEditableTextWidget(field))
        field = field->parentWidget();
    if (!field)
        return false;
    if (command == EditorCommand::deleteSelection) {
        // The field's own Backspace: one character backwards, or its selection.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(focus, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(focus, &release);
        return true;
    }
    if (const char *slot = textFieldSlotFor(command))
        return QMetaObject::invokeMethod(field, slot);
    return true;
}

std::optional<QString> transcriptTypeToReplaceCharacter(const QKeyEvent &event, const QWidget *focus)
{
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat())
        return std::nullopt;
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return std::nullopt;
    if (event.key() == Qt::Key_Space || focusIsInEditableText(focus))
        return std::nullopt;
    const QString text = event.text();
    if (text.isEmpty())
        return std::nullopt;
    for (const char32_t code : text.toUcs4()) {
        if (code < 0x20 || code == 0x7F)
            return std::nullopt;
    }
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}

EditorKeyRouter::EditorKeyRouter(QWidget *region, QObject *parent) : QObject(parent), m_region(region)
{
    // Key events go to the focused widget, which may be any descendant of
    // the region: the application-wide filter sees them all first.
    qApp->installEventFilter(this);
}

EditorKeyRouter::~EditorKeyRouter()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool EditorKeyRouter::inRegion(const QObject *receiver) const
{
    const auto *widget = qobject_cast<const QWidget *>(receiver);
    return m_region && widget && (widget == m_region || m_region->isAncestorOf(widget));
}

bool EditorKeyRouter::route(EditorCommand command)
{
    QWidget *focus = QApplication::focusWidget();
    if ((textFieldSlotFor(command) || command == EditorCommand::deleteSelection) && focusIsInEditableText(focus))
        return runInFocusedTextField(focus, command);
    const CommandHandler handler = m_handler;
    return handler ? handler(command) : false;
}

void EditorKeyRouter::bindAction(QAction *action, EditorCommand command)
{
    if (!action)
        return;
    connect(action, &QAction::triggered, this, [this, command] { route(command); });
}

bool EditorKeyRouter::handleKeyPress(QWidget *receiver, QKeyEvent &event)
{
    if (focusIsInEditableText(receiver))
        return false;
    const std::optional<QString> typed = transcriptTypeToReplaceCharacter(event, receiver);
    const std::optional<EditorKeyBinding> binding = editorBindingFor(event.key(), event.modifiers());
    if (!typed && !binding)
        return false;
    // A control of the region that has the focus (the volume slider, a
    // button) keeps a key it uses: it sees the key first, and the editor
    // acts only on what it leaves.
    const bool offered = receiver != m_region;
    if (offered) {
        event.accept();
        static_cast<QObject *>(receiver)->event(&event);
        if (event.isAccepted())
            return true;
    }
    // A printable key over a selection starts a correction before the table
    // is asked, so Space (never typed) still reaches playback.
    if (typed) {
        const TypedCharacterHandler typedHandler = m_typed;
        if (typedHandler && typedHandler(*typed)) {
            event.accept();
            return true;
        }
    }
    if (!binding) {
        // The control has had the key already: it travels on to the
        // parents without reaching the control a second time.
        event.ignore();
        return offered;
    }
    event.accept();
    // A held key that does not repeat is still the router's: nothing else
    // gets its repeats.
    if (event.isAutoRepeat() && !binding->repeats)
        return true;
    ++m_routedKeys;
    const CommandHandler handler = m_handler;
    if (handler)
        handler(binding->command);
    return true;
}

bool EditorKeyRouter::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return false;
    if (!inRegion(watched))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    auto *receiver = static_cast<QWidget *>(watched);
    if (type == QEvent::ShortcutOverride) {
        // Claiming the key here keeps the window's shortcuts (a menu item
        // with the same key) from firing; the key press then comes to us.
        if (focusIsInEditableText(receiver) || !editorBindingFor(key->key(), key->modifiers()))
            return false;
        key->accept();
        return true;
    }
    // A press that no one takes travels up the parents: only its first
    // receiver, the focused widget, counts.
    if (QWidget *focus = QApplication::focusWidget(); focus && focus != receiver)
        return false;
    return handleKeyPress(receiver, *key);
}

} // namespace corvane::ui

#pragma once

// What the menu bar reads of the open editor: its editing session, the
// transcript selection (none: nothing selected), the editor screen that
// carries out the edit commands, and the import command (none: disabled).
// The editor page creates one controller, owns it and publishes it in the
// registry while its route is shown.

#include "app/app_export.h"
#include "corvane/notifier.h"
#include "editor_ui/editor/editor_view.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace corvane {

class TranscriptEditCubit;

using EditorSelectionRangeNotifier = ValueNotifier<std::optional<ui::SelectionRangeMs>>;

// A command that may be missing; equal when both are missing or both are
// the same object, so that a notifier of it tells only real changes.
class CORVANE_APP_EXPORT EditorMenuCommand {
public:
    EditorMenuCommand() = default;
    explicit EditorMenuCommand(std::function<void()> run);

    explicit operator bool() const { return bool(m_run); }
    void operator()() const
    {
        if (m_run)
            (*m_run)();
    }
    bool operator==(const EditorMenuCommand &other) const { return m_run == other.m_run; }

private:
    std::shared_ptr<const std::function<void()>> m_run;
};

using EditorMenuCommandNotifier = ValueNotifier<EditorMenuCommand>;

class CORVANE_APP_EXPORT EditorMenuController : public QObject {
    Q_OBJECT
public:
    EditorMenuController(TranscriptEditCubit *cubit, EditorSelectionRangeNotifier *selectionRange,
                         std::function<ui::EditorViewState *()> editorView, EditorMenuCommandNotifier *importCommand,
                         QObject *parent = nullptr);

    TranscriptEditCubit *cubit() const;
    EditorSelectionRangeNotifier *selectionRange() const { return m_selectionRange; }
    // The live editor screen; none while it is not built.
    ui::EditorViewState *editorView() const { return m_editorView ? m_editorView() : nullptr; }
    EditorMenuCommandNotifier *importCommand() const { return m_importCommand; }

private:
    QPointer<TranscriptEditCubit> m_cubit;
    QPointer<EditorSelectionRangeNotifier> m_selectionRange;
    std::function<ui::EditorViewState *()> m_editorView;
    QPointer<EditorMenuCommandNotifier> m_importCommand;
};

// The process-wide slot the menu bar reads the open editor's controller from.
class EditorMenuRegistry : public QObject {
    Q_OBJECT
public:
    CORVANE_APP_EXPORT static EditorMenuRegistry &instance();
    EditorMenuController *controller() const { return m_controller; }
    CORVANE_APP_EXPORT void setController(EditorMenuController *controller);
    // Clears the slot only while it holds `controller`, so that a newer
    // editor's controller stays.
    CORVANE_APP_EXPORT void clearIfCurrent(EditorMenuController *controller);

signals:
    void controllerChanged();

private:
    EditorMenuRegistry() = default;
    QPointer<EditorMenuController> m_controller;
};

} // namespace corvane

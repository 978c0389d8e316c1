/*
 * Holds what the menu bar needs from the open editor and publishes it through a registry that
 * lives as long as the process. The registry tells of a change just when the slot gets another
 * controller.
 */
#include "app/views/pages/editor_menu_controller.h"

#include "app/state/recording/transcript_edit_cubit.h"

namespace corvane {

// An empty function leaves m_run null, so the command tests false and equals a default-built one.
EditorMenuCommand::EditorMenuCommand(std::function<void()> run)
    : m_run(run ? std::make_shared<const std::function<void()>>(std::move(run)) : nullptr)
{
}

EditorMenuController::EditorMenuController(TranscriptEditCubit *cubit, EditorSelectionRangeNotifier *selectionRange,
                                           std::function<ui::EditorViewState *()> editorView,
                                           EditorMenuCommandNotifier *importCommand, QObject *parent)
    : QObject(parent)
    , m_cubit(cubit)
    , m_selectionRange(selectionRange)
    , m_editorView(std::move(editorView))
    , m_importCommand(importCommand)
{
}

TranscriptEditCubit *EditorMenuController::cubit() const { return m_cubit; }

EditorMenuRegistry &EditorMenuRegistry::instance()
{
    static EditorMenuRegistry *registry = new EditorMenuRegistry; // lives for the process
    return *registry;
}

void EditorMenuRegistry::setController(EditorMenuController *controller)
{
    if (m_controller == controller)
        return;
    m_controller = controller;
    emit controllerChanged();
}

// The owner calls this before its controller dies: a QPointer that turns null by itself emits no
// controllerChanged.
void EditorMenuRegistry::clearIfCurrent(EditorMenuController *controller)
{
    if (m_controller == controller)
        setController(nullptr);
}

} // namespace corvane

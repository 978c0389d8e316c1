#pragma once

// The page that opens one recording in the editor. The details page that
// pushes it owns the editing session and the assistant; the page uses them
// and never closes them. This page shows the recording's transcript under a
// bar with the way back and the title.

#include "app/app_export.h"
#include "app/models/recording.h"
#include "editor_ui/views/control_support.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class EditorAssistantCubit;
class TranscriptEditCubit;
namespace ui {
class EditorTranscriptViewer;
class KitText;
class TranscriptViewerDelegate;
} // namespace ui

struct EditorPageArgs {
    Recording recording;
    std::optional<qint64> commitIndex; // the composition to open; none: the session's current one
    TranscriptEditCubit *transcriptEditCubit = nullptr;
    EditorAssistantCubit *editorAssistantCubit = nullptr;
};

struct EditorPageDependencies {
    ui::KitTime time = ui::KitTime::system();
    // Leaves the editor (the back button); none: nothing.
    std::function<void()> onBack{};
};

class CORVANE_APP_EXPORT EditorPage : public QWidget {
    Q_OBJECT
public:
    EditorPage(EditorPageArgs args, EditorPageDependencies dependencies = {}, QWidget *parent = nullptr);
    ~EditorPage() override;

    const EditorPageArgs &args() const { return m_args; }
    TranscriptEditCubit *session() const;
    EditorAssistantCubit *assistant() const;
    ui::EditorTranscriptViewer *viewer() const { return m_viewer; }
    QString titleText() const;

private:
    void follow();

    EditorPageArgs m_args;
    EditorPageDependencies m_deps;
    QPointer<TranscriptEditCubit> m_session;
    QPointer<EditorAssistantCubit> m_assistant;
    std::unique_ptr<ui::TranscriptViewerDelegate> m_delegate;
    ui::EditorTranscriptViewer *m_viewer = nullptr;
    ui::KitText *m_title = nullptr;
    bool m_ready = false;
    bool m_commitOpened = false;
};

} // namespace corvane

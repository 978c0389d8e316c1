#pragma once

// What the editor page places around its screen besides the transcript: the
// right-hand tabs (the assistant Quillo, Mixer, VANTEL, Effects, Spatial),
// the imported-audio chips, the breath markers, the word-timing dialog and the background-clip
// moves and trims of the timeline. The page keeps one of these for as long
// as its screen lives and lets it fill those fields of every configuration
// it builds.

#include "app/app_export.h"
#include "app/state/recording/transcript_edit_types.h"
#include "app/views/editor/panels/effects_section_header.h"
#include "corvane/notifier.h"
#include "editor_ui/editor/editor_view_config.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include "corvane/live_guard.h"

namespace corvane {

class AppStateTree;
class EditorAssistantCubit;
class EditorAssistantPanel;
class EditorRightTabs;
class TranscriptEditCubit;
class WordTimingFlow;

struct EditorPagePanelsInputs {
    QWidget *page = nullptr; // the word-timing dialog stands over it
    TranscriptEditCubit *session = nullptr;
    EditorAssistantCubit *assistant = nullptr; // none: the assistant tab stays empty
    BoolNotifier *editorReady = nullptr;
    BoolNotifier *routeSettled = nullptr;
    AppStateTree *tree = nullptr; // contacts, people lookup and telemetry; none: without them
    ui::KitTime time = ui::KitTime::system();
};

class CORVANE_APP_EXPORT EditorPagePanels final {
public:
    explicit EditorPagePanels(EditorPagePanelsInputs inputs);
    ~EditorPagePanels();
    EditorPagePanels(const EditorPagePanels &) = delete;
    EditorPagePanels &operator=(const EditorPagePanels &) = delete;

    // Sets the side panel, the chip builder, the breath markers and their
    // review, the busy layer's pass-through box, the word-timing opener and
    // the background-clip move and trim.
    void fill(ui::EditorView &config);

    EditorRightTabs *rightTabs() const;
    EditorAssistantPanel *assistantPanel() const;
    WordTimingFlow *wordTiming() const { return m_wordTiming.get(); }
    const ScanAnchorKey &scanAnchor() const { return m_scanAnchor; }

private:
    QWidget *sidePanel(QWidget *parent, const ui::EditorViewData &data);
    void fillBreathAnnotations(ui::EditorView &config);

    EditorPagePanelsInputs m_in;
    QPointer<TranscriptEditCubit> m_session;
    QPointer<EditorAssistantCubit> m_assistant;
    QPointer<EditorRightTabs> m_rightTabs;
    QPointer<EditorAssistantPanel> m_assistantPanel;
    std::unique_ptr<WordTimingFlow> m_wordTiming;
    // The box around "Cancel scan", which the effects panel keeps.
    ScanAnchorKey m_scanAnchor;
    // The breath markers last handed over and what they were made from.
    QList<ui::TranscriptUnitAnnotation> m_breathAnnotations;
    QList<BreathOccurrence> m_annotatedBreaths;
    std::optional<BreathOccurrence> m_reviewedBreath;
    bool m_breathAnnotationsMade = false;
    LifeToken m_alive;
};

} // namespace corvane

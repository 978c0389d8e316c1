#pragma once

// The body of the assistant tab: binds the recording's assistant to its
// editing session, starts the assistant once the editor has opened the
// recording and the page has settled, keeps the assistant told which
// composition is edited, and lays out the conversation, the bar of pending
// assistant edits and the chat input. It neither creates nor closes either
// state holder.

#include "app/app_export.h"
#include "app/state/assistant/editor_assistant_state.h"
#include "corvane/notifier.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/views/control_support.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace corvane {

class AssistantChatContent;
class AssistantChatFadeOverlay;
class AssistantChatInput;
class AssistantScrollToEnd;
class ContactCubit;
class EditorAssistantCubit;
struct MarkdownLinkActions;
class NavigationCubit;
class SpeechRecognizer;
class SyncSessionHolder;
class TranscriptEditCubit;

struct EditorAssistantPanelConfig {
    TranscriptEditCubit *transcriptEditCubit = nullptr;
    BoolNotifier *editorReady = nullptr;  // the editor view has opened the recording
    BoolNotifier *routeSettled = nullptr; // the page's entrance has finished
    // The assistant of the recording, provided by the right-hand tabs.
    EditorAssistantCubit *assistant = nullptr;
    // Handed to the assistant for its speaker tools, when present.
    ContactCubit *contacts = nullptr;
    SyncSessionHolder *syncSession = nullptr;
    // With the contacts and the session: a speaker link in an option or a
    // suggestion opens the person linked to that speaker.
    NavigationCubit *navigation = nullptr;
    // Dictation; none: the process-wide recogniser.
    SpeechRecognizer *speech = nullptr;
};

class CORVANE_APP_EXPORT EditorAssistantPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *notSentText =
        "Not sent: the assistant isn't connected. Your message is still here.";

    explicit EditorAssistantPanel(EditorAssistantPanelConfig config, QWidget *parent = nullptr,
                                  ui::KitTime time = ui::KitTime::system());
    ~EditorAssistantPanel() override;

    // For tests and the page.
    AssistantChatInput *input() const { return m_input; }
    AssistantChatContent *content() const { return m_content; }
    QWidget *errorView() const { return m_error; }
    QWidget *editBar() const { return m_editBar; }
    QScrollArea *scrollArea() const { return m_scroll; }
    AssistantChatFadeOverlay *fadeOverlay() const { return m_overlay; }
    int pendingCount() const { return m_pendingCount; }
    int pendingIndex() const { return m_pendingIndex; }
    bool userScrolledUp() const { return m_userScrolledUp; }
    bool actionsPopupOpen() const { return m_actionsPopup != nullptr; }

    void sendMessage();
    void sendSuggestion(const QString &label);
    void onNextEdit();
    void onPreviousEdit();
    void toggleActionsPopup();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool canStartAssistant() const;
    bool busy() const;
    void syncStartupState();
    void onEditStateChanged();
    QCoro::Task<void> refreshPendingEdits();
    QCoro::Task<void> onPendingEditsChanged();
    void onAssistantState();
    void scrollToBottom(bool instant = false);
    void onScroll();
    void rebuild();
    void rebuildChatArea();
    void rebuildEditBar();
    void showActionsPopup();
    void dismissActionsPopup();
    QCoro::Task<void> navigateToGroup(int index, bool seek);

    EditorAssistantPanelConfig m_config;
    ui::KitTime m_time;
    std::shared_ptr<const MarkdownLinkActions> m_links;
    QPointer<EditorAssistantCubit> m_assistant;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_chatHost = nullptr;
    QVBoxLayout *m_chatLayout = nullptr;
    AssistantChatFadeOverlay *m_overlay = nullptr;
    AssistantChatContent *m_content = nullptr;
    QWidget *m_error = nullptr;
    QWidget *m_editBarSlot = nullptr;
    QWidget *m_editBar = nullptr;
    AssistantChatInput *m_input = nullptr;
    std::unique_ptr<AssistantScrollToEnd> m_scroller;

    bool m_userScrolledUp = false;
    ThinkingStep m_lastThinkingStep = ThinkingStep::idle;
    std::optional<qint64> m_lastCommitId;
    int m_pendingCount = 0;
    int m_pendingIndex = 0;
    bool m_lastHasPendingEdits = false;
    int m_lastDataVersion = -1;
    quint64 m_pendingGeneration = 0;
    QPointer<ui::OverlayEntry> m_actionsPopup;
    ui::OverlayHandle m_actionsHandle;
};

} // namespace corvane

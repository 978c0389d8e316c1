#pragma once

// One message of the conversation with the assistant. A user message is a
// plain bordered box; an assistant message shows the edits it completed, its
// text as markdown with links, the follow-up suggestions listed in it, a
// support article card and the feedback thumbs. A finished reply reveals
// itself: its completed edits first, then, after a delay that grows with the
// number of edits, its text, typed out at a steady pace.

#include "app/app_export.h"
#include "app/state/assistant/editor_assistant_state.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

namespace corvane {

class EditorAssistantCubit;
struct MarkdownLinkActions;

struct AssistantBubbleLook {
    std::chrono::milliseconds revealBase{500};
    std::chrono::milliseconds revealPerEdit{150};
    std::chrono::milliseconds revealLimit{3000};
    std::chrono::milliseconds typingTick{15};
    int typingSteps = 166; // a reply of any length types out within about this many ticks
    int progressEvery = 10;
    double userRadius = ui::corner::m;
    double userPadding = 12;
    double spacing = 12;
};
const AssistantBubbleLook &assistantBubbleLook();

// The wait before the text of a reply with `completedEdits` edits is shown.
std::chrono::milliseconds assistantRevealDelay(int completedEdits);
// Characters typed per tick for a text of `length` characters.
int assistantCharsPerTick(qsizetype length);
// The tool executions of a message that ended without an error.
QList<ToolExecution> assistantCompletedEdits(const EditorChatMessage &message);

struct AssistantMessageBubbleConfig {
    EditorChatMessage message{};
    bool animateEdits = false;
    bool typeOut = false;
    std::function<void(const QString &)> onSuggestionTap{};
    std::function<void()> onRevealComplete{};  // none: not told
    std::function<void()> onTypingProgress{};  // none: not told
    bool hasLaterUserMessage = false;
    bool isLastAssistantMessage = false;
    QSet<QString> requestedLabels{};
    // The assistant the feedback thumbs read and report to; none shows no thumbs.
    EditorAssistantCubit *assistant = nullptr;
    // What a speaker link in a suggestion opens; none: links stay inert.
    std::shared_ptr<const MarkdownLinkActions> links{};
};

enum class AssistantRevealStage { editsAppearing, complete };

class AssistantMessageContent;

class CORVANE_APP_EXPORT AssistantMessageBubble : public QWidget {
    Q_OBJECT
public:
    explicit AssistantMessageBubble(AssistantMessageBubbleConfig config, QWidget *parent = nullptr,
                                    ui::KitTime time = ui::KitTime::system());
    ~AssistantMessageBubble() override;

    const AssistantMessageBubbleConfig &config() const { return m_config; }
    void setConfig(AssistantMessageBubbleConfig config);

    bool isUserBubble() const;
    // The assistant form's state (complete and the whole text for a user bubble).
    AssistantRevealStage revealStage() const;
    int visibleChars() const;
    int charsPerTick() const;
    // The text shown now (markdown source for an assistant message).
    QString shownText() const;
    // The suggestions offered under the reply now.
    QStringList offeredSuggestions() const;
    bool showsThumbs() const;
    bool showsCompletedEdits() const;
    AssistantMessageContent *assistantContent() const { return m_assistant; }

private:
    void rebuild();

    AssistantMessageBubbleConfig m_config;
    ui::KitTime m_time;
    QWidget *m_user = nullptr;
    AssistantMessageContent *m_assistant = nullptr;
};

} // namespace corvane

#pragma once

// The conversation with the assistant inside the assistant panel: the
// welcome of an empty conversation, the messages, the activity line of a
// running turn and the assistant's open question. It decides when that
// question is revealed (not while the reply still changes, and only after the
// reply's completed edits were shown), which messages type themselves out,
// how the welcome suggestions fade once the user has written, which
// follow-up suggestions are hidden because the user already asked for them,
// and when the view scrolls to its end.

#include "app/app_export.h"
#include "app/state/assistant/editor_assistant_state.h"
#include "editor_ui/views/control_support.h"

#include <QMap>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QScrollBar;
class QVBoxLayout;

namespace corvane {

namespace ui {
class AnimatedValue;
} // namespace ui

class AssistantMessageBubble;
class AssistantThinkingIndicator;
class EditorAssistantCubit;
struct MarkdownLinkActions;

struct AssistantChatLook {
    std::chrono::milliseconds askRevealWait{800};
    std::chrono::milliseconds suggestionsFade{250};
    std::chrono::milliseconds scroll{300};
    int endSpace = 48;
    int spacing = 16;
    int padding = 16;
    int fadeHeight = 64;
};
const AssistantChatLook &assistantChatLook();

// Animates a scroll bar to its end (300 ms, ease-out).
class CORVANE_APP_EXPORT AssistantScrollToEnd final : public QObject {
    Q_OBJECT
public:
    AssistantScrollToEnd(QScrollBar *bar, ui::KitTime time, QObject *parent = nullptr);
    ~AssistantScrollToEnd() override;
    void animate();
    void jump();
    bool isAnimating() const;

private:
    QPointer<QScrollBar> m_bar;
    std::unique_ptr<ui::AnimatedValue> m_value;
    int m_from = 0;
};

// The normalised texts of everything the user has written.
QSet<QString> assistantRequestedLabels(const QList<EditorChatMessage> &messages);
// A follow-up (or plain-suggestion) question without the options the user
// already asked for; none when nothing is left.
CORVANE_APP_EXPORT std::optional<AskUserRequest> assistantDedupeFollowups(const AskUserRequest &request,
                                                       const QSet<QString> &requested);

struct AssistantChatContentConfig {
    EditorAssistantState state{};
    // The conversation's scroll view (the panel's).
    QScrollArea *scrollArea = nullptr;
    std::function<void(const QString &)> onSuggestionTap{};
    // Answers questions; the thumbs under replies read and report to it.
    EditorAssistantCubit *assistant = nullptr;
    // What a speaker link in an option or a suggestion opens; none: links stay inert.
    std::shared_ptr<const MarkdownLinkActions> links{};
};

enum class AssistantChatForm { spinner, list, fewThinking, fewIdle };

class CORVANE_APP_EXPORT AssistantChatContent : public QWidget {
    Q_OBJECT
public:
    explicit AssistantChatContent(AssistantChatContentConfig config, QWidget *parent = nullptr,
                                  ui::KitTime time = ui::KitTime::system());
    ~AssistantChatContent() override;

    const AssistantChatContentConfig &config() const { return m_config; }
    // A new assistant state (and the rest): the reveal rules run, then the view follows.
    void setConfig(AssistantChatContentConfig config);

    AssistantChatForm form() const { return m_form; }
    bool showsWelcome() const;
    bool showsThinking() const;
    bool showsAsk() const { return m_askShown; }
    // The question shown (after hiding what the user already asked), if any.
    const std::optional<AskUserRequest> &shownRequest() const { return m_shownRequest; }
    QString askTitle() const { return m_askTitle; }
    bool askRevealed() const { return m_askRevealed; }
    bool suggestionsFading() const { return m_suggestionsFading; }
    bool suggestionsFadedOut() const { return m_suggestionsFadedOut; }
    // Indexes of the messages shown as bubbles, in order.
    QList<int> shownMessages() const { return m_shownMessages; }
    AssistantMessageBubble *bubbleAt(int index) const { return m_bubbles.value(index); }
    AssistantThinkingIndicator *thinkingIndicator() const { return m_thinking; }
    QWidget *askView() const { return m_askBox; }

private:
    struct Derived {
        std::optional<AskUserRequest> request;
        QSet<QString> requestedLabels;
        bool showWelcome = false;
        ThinkingStep effectiveStep = ThinkingStep::idle;
        bool showThinking = false;
        bool inlineSurface = false;
        bool showAsk = false;
        QString title;
        bool few = false;
        bool hasFirstUser = false;
    };
    Derived derive(const EditorAssistantState &state) const;
    static bool isFew(const EditorAssistantState &state);
    void onNewState(const EditorAssistantState &old, const EditorAssistantState &now);
    void startRevealWait(QString captured);
    void revealCheck(const QString &captured);
    void onMessageAnimationComplete();
    void startSuggestionsFadeOut();
    void scrollToBottom();
    void scrollToBottomAfterLayout();
    void firstFrame();
    void rebuild();
    AssistantMessageBubble *bubble(int index, bool plain, const Derived &d);
    QWidget *askWidget(const AskUserRequest &request, const QString &title);
    // Retires a view; the keys it holds stay in the conversation rather than
    // going on to the next widget of the window.
    void retireView(QWidget *view);

    AssistantChatContentConfig m_config;
    ui::KitTime m_time;
    QVBoxLayout *m_layout;

    bool m_askRevealed = false;
    std::optional<QString> m_lastAskId;
    QString m_lastContent;
    bool m_revealPending = false;
    bool m_suggestionsFading = false;
    bool m_suggestionsFadedOut = false;
    bool m_askWaitsForAnimation = false;
    QSet<int> m_staggeredMessages;
    QSet<int> m_typingMessages;
    std::unique_ptr<ui::AnimatedValue> m_fade;
    std::unique_ptr<Timer> m_revealTimer;
    std::unique_ptr<AssistantScrollToEnd> m_scroller;

    AssistantChatForm m_form = AssistantChatForm::spinner;
    bool m_askShown = false;
    std::optional<AskUserRequest> m_shownRequest;
    QString m_askTitle;
    QList<int> m_shownMessages;
    QMap<int, AssistantMessageBubble *> m_bubbles;
    QWidget *m_welcome = nullptr;
    QWidget *m_spinner = nullptr;
    AssistantThinkingIndicator *m_thinking = nullptr;
    QWidget *m_askBox = nullptr;       // divider and question block
    QWidget *m_questionBlock = nullptr; // inside m_askBox
    QWidget *m_fadingBox = nullptr;    // the same, fading out
    QString m_askKey;                  // what m_askBox was built from
};

// A band at the bottom of the conversation that darkens it while more lies below.
class AssistantChatFade final : public QWidget {
    Q_OBJECT
public:
    explicit AssistantChatFade(QWidget *parent = nullptr);
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_opacity = 0;
};

// The conversation's scroll view with the fade pinned to its lower edge.
class CORVANE_APP_EXPORT AssistantChatFadeOverlay final : public QWidget {
    Q_OBJECT
public:
    AssistantChatFadeOverlay(QScrollArea *child, QWidget *parent = nullptr);
    double fadeOpacity() const { return m_opacity; }
    AssistantChatFade *fade() const { return m_fade; }
    void sync();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QScrollArea *m_child;
    AssistantChatFade *m_fade;
    double m_opacity = 0;
};

} // namespace corvane

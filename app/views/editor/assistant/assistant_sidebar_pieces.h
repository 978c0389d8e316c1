#pragma once

// The views of the assistant sidebar that the conversation, the chat input
// and the panel place, made in one place so that each caller names only what
// it needs.

#include "app/services/assistant/editor_message.h"
#include "app/state/assistant/editor_assistant_state.h"
#include "editor_ui/views/control_support.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace corvane {

class EditorAssistantCubit;
struct MarkdownLinkActions;

// The completed edits of a reply, revealed one by one when `animate` is set.
QWidget *makeCompletedEditsView(const QList<ToolExecution> &completed, bool animate, QWidget *parent, ui::KitTime time);
void updateCompletedEditsView(QWidget *view, const QList<ToolExecution> &completed);

// The card of a support article.
QWidget *makeSupportCard(const SupportArticle &article, QWidget *parent, ui::KitTime time);

// The follow-up suggestions listed in a reply, as chips; a tap sends one, a
// speaker link in one opens what `links` say.
QWidget *makeSuggestionChips(const QStringList &labels, std::function<void(const QString &)> onSelect,
                             std::shared_ptr<const MarkdownLinkActions> links, QWidget *parent, ui::KitTime time);

// A thumb under a reply: asks for a comment in the feedback dialog, then
// reports the rating (source "chat_thumbs") and thanks the user when it went.
void submitChatThumb(QWidget *context, EditorAssistantCubit *assistant, QString messageId, QString polarity);

} // namespace corvane

namespace corvane {

// The welcome of an empty conversation.
QWidget *makeWelcomeMessage(QWidget *parent, ui::KitTime time);
// The divider above the open question: "Suggested actions" or "Questions".
QWidget *makeSuggestedActionsDivider(const QString &title, QWidget *parent);

enum class AssistantQuestionLook { listRow, chip };

struct AssistantQuestionHandlers {
    std::function<void(const QString &optionId)> onToggleOption;
    std::function<void(const QString &optionId)> onSelectOption;
    std::function<void()> onConfirm;
    std::function<void(const QString &text)> onSubmitFreeText; // none: no free text
    // What a speaker link in an option opens; kept by an update.
    std::shared_ptr<const MarkdownLinkActions> links;
};

// The view of one question the assistant asks; an update keeps its overflow
// and typed answer while the question's id stays.
QWidget *makeQuestionBlock(const AskUserQuestion &question, const QSet<QString> &selected, bool autofocus,
                           AssistantQuestionLook look, AssistantQuestionHandlers handlers, QWidget *parent,
                           ui::KitTime time);
void updateQuestionBlock(QWidget *block, const AskUserQuestion &question, const QSet<QString> &selected,
                         AssistantQuestionHandlers handlers);

} // namespace corvane

#include <QCoroTask>
#include <QRect>

#include <optional>

namespace corvane {

struct AskForFeedbackResult;

namespace ui {
class OverlayEntry;
} // namespace ui

// The error view of a failed connection, with "Retry".
QWidget *makeErrorView(const std::optional<QString> &message, std::function<void()> onRetry, QWidget *parent,
                       ui::KitTime time);

struct AssistantEditBarInputs {
    int currentIndex = 0;
    int totalCount = 0;
    std::function<void()> onPrevious;
    std::function<void()> onNext;
    std::function<void()> onDiscardAll;
    std::function<void()> onApplyAll;
};
// The bar of pending assistant edits.
QWidget *makeEditBar(AssistantEditBarInputs inputs, QWidget *parent, ui::KitTime time);
void updateEditBar(QWidget *bar, AssistantEditBarInputs inputs);

// The action catalogue popup over `anchorRect` (global); none when it cannot open.
ui::OverlayEntry *openActionsPopup(QWidget *context, EditorAssistantCubit *assistant, QRect anchorRect,
                                   std::function<void()> onDismiss,
                                   std::shared_ptr<const MarkdownLinkActions> links, ui::KitTime time);

// The feedback dialog for the assistant's own request; none when dismissed.
QCoro::Task<std::optional<AskForFeedbackResult>> askAssistantFeedback(QWidget *context, QString question,
                                                                      std::optional<QString> placeholder);

} // namespace corvane

/*
 * Builds the widgets of the assistant sidebar and returns them as plain QWidget pointers, so
 * callers need not know the concrete classes. A make function passes its arguments to the view's
 * constructor or config; the matching update function casts the pointer back with qobject_cast and
 * does nothing when it is null or of another class. The feedback functions are coroutines that
 * wait for the dialog; a rating then goes on to the cubit and, once sent, to the toast.
 */
#include "app/views/editor/assistant/assistant_sidebar_pieces.h"

#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/views/editor/assistant/assistant_action_catalog.h"
#include "app/views/editor/assistant/assistant_header.h"
#include "app/views/editor/assistant/assistant_question_block.h"
#include "app/views/editor/assistant/completed_edits.h"
#include "app/views/editor/assistant/feedback_dialog.h"

#include <QPointer>

namespace corvane {

namespace {

AssistantQuestionPresentation questionPresentation(AssistantQuestionLook look)
{
    // Any look other than chip becomes listRow, so a look added later would show as rows until it
    // gets its own branch here.
    return look == AssistantQuestionLook::chip ? AssistantQuestionPresentation::chip
                                               : AssistantQuestionPresentation::listRow;
}

// A rating of a reply, from the thumb to the thank-you toast.
QCoro::Task<void> rateReply(QPointer<QWidget> context, QPointer<EditorAssistantCubit> assistant, QString messageId,
                            QString polarity)
{
    auto asking = FeedbackComposer::show(context.data(), FeedbackContext::assistant,
                                         QString::fromLatin1(FeedbackComposer::defaultQuestion), std::nullopt,
                                         polarity);
    // The dialog can stay open for long, so the context and the cubit are held as QPointers, which
    // turn null if either is destroyed meanwhile.
    const std::optional<AskForFeedbackResult> result = co_await std::move(asking);
    if (!result || !assistant)
        co_return;
    // A signal in the dialog's result wins over the polarity of the tapped thumb; a missing
    // comment is sent as an empty string.
    auto sending = assistant->submitUserSignal(result->comment.value_or(QString()), result->signal.value_or(polarity),
                                               QString::fromLatin1("chat_thumbs"), std::nullopt, std::nullopt,
                                               result->tags, messageId);
    const bool sent = co_await std::move(sending);
    // The rating is sent even when the context is gone by now; only the toast is left out.
    if (sent && context)
        showFeedbackThankYouToast();
}

} // namespace

QWidget *makeCompletedEditsView(const QList<ToolExecution> &completed, bool animate, QWidget *parent, ui::KitTime time)
{
    return new AssistantCompletedEdits(completed, animate, parent, time);
}

void updateCompletedEditsView(QWidget *view, const QList<ToolExecution> &completed)
{
    if (auto *edits = qobject_cast<AssistantCompletedEdits *>(view))
        edits->setToolExecutions(completed);
}

QWidget *makeSupportCard(const SupportArticle &article, QWidget *parent, ui::KitTime time)
{
    return new SupportLinkCard(article, parent, time);
}

QWidget *makeSuggestionChips(const QStringList &labels, std::function<void(const QString &)> onSelect,
                             std::shared_ptr<const MarkdownLinkActions> links, QWidget *parent, ui::KitTime time)
{
    AssistantQuestionBlockConfig config;
    config.question.id = QStringLiteral("message_scoped");
    config.question.surface = AskUserSurface::inline_;
    // Each label doubles as the option's id, so the id the block reports on a tap is the label's
    // own text. Two equal labels would give two options with the same id.
    for (const QString &label : labels)
        config.question.options << AskUserOption{label, label, std::nullopt, std::nullopt};
    config.onSelectOption = std::move(onSelect);
    // These two are no-ops rather than left empty, as calling an empty std::function throws.
    // onSubmitFreeText stays empty, which leaves out the typed answer.
    config.onToggleOption = [](const QString &) {};
    config.onConfirm = [] {};
    config.autofocus = false;
    config.presentation = AssistantQuestionPresentation::chip;
    config.links = std::move(links);
    return new AssistantQuestionBlock(config, parent, time);
}

void submitChatThumb(QWidget *context, EditorAssistantCubit *assistant, QString messageId, QString polarity)
{
    // QCoro starts the coroutine at once, and dropping the returned task does not cancel it: the
    // rating runs on detached after this function returns.
    rateReply(context, assistant, std::move(messageId), std::move(polarity));
}

QWidget *makeWelcomeMessage(QWidget *parent, ui::KitTime) { return new AssistantWelcomeMessage(parent); }

QWidget *makeSuggestedActionsDivider(const QString &title, QWidget *parent)
{
    return new SuggestedActionsDivider(title, parent);
}

QWidget *makeQuestionBlock(const AskUserQuestion &question, const QSet<QString> &selected, bool autofocus,
                           AssistantQuestionLook look, AssistantQuestionHandlers handlers, QWidget *parent,
                           ui::KitTime time)
{
    AssistantQuestionBlockConfig config;
    config.question = question;
    config.selectedOptionIds = selected;
    config.onToggleOption = std::move(handlers.onToggleOption);
    config.onSelectOption = std::move(handlers.onSelectOption);
    config.onConfirm = std::move(handlers.onConfirm);
    config.onSubmitFreeText = std::move(handlers.onSubmitFreeText);
    config.autofocus = autofocus;
    config.presentation = questionPresentation(look);
    config.links = std::move(handlers.links);
    return new AssistantQuestionBlock(config, parent, time);
}

void updateQuestionBlock(QWidget *block, const AskUserQuestion &question, const QSet<QString> &selected,
                         AssistantQuestionHandlers handlers)
{
    auto *view = qobject_cast<AssistantQuestionBlock *>(block);
    if (!view)
        return;
    // Starting from a copy of the current config keeps what is not set below: autofocus,
    // presentation and links. The links in handlers are ignored.
    AssistantQuestionBlockConfig config = view->config();
    config.question = question;
    config.selectedOptionIds = selected;
    config.onToggleOption = std::move(handlers.onToggleOption);
    config.onSelectOption = std::move(handlers.onSelectOption);
    config.onConfirm = std::move(handlers.onConfirm);
    config.onSubmitFreeText = std::move(handlers.onSubmitFreeText);
    view->setConfig(config);
}

QWidget *makeErrorView(const std::optional<QString> &message, std::function<void()> onRetry, QWidget *parent,
                       ui::KitTime time)
{
    return new AssistantErrorView(message, std::move(onRetry), parent, time);
}

namespace {

AssistantEditBarConfig editBarConfig(AssistantEditBarInputs inputs)
{
    // The values are matched by position, so their order has to follow the fields of
    // AssistantEditBarConfig. The four callbacks share one type, so swapping onPrevious and onNext
    // would still compile.
    return {inputs.currentIndex,         inputs.totalCount,           std::move(inputs.onPrevious),
            std::move(inputs.onNext),    std::move(inputs.onDiscardAll), std::move(inputs.onApplyAll)};
}

} // namespace

QWidget *makeEditBar(AssistantEditBarInputs inputs, QWidget *parent, ui::KitTime time)
{
    return new AssistantEditBar(editBarConfig(std::move(inputs)), parent, time);
}

void updateEditBar(QWidget *bar, AssistantEditBarInputs inputs)
{
    if (auto *view = qobject_cast<AssistantEditBar *>(bar))
        view->setConfig(editBarConfig(std::move(inputs)));
}

ui::OverlayEntry *openActionsPopup(QWidget *context, EditorAssistantCubit *assistant, QRect anchorRect,
                                   std::function<void()> onDismiss,
                                   std::shared_ptr<const MarkdownLinkActions> links, ui::KitTime time)
{
    AssistantActionsPopupConfig config;
    config.links = std::move(links);
    config.anchorRect = anchorRect;
    // The request is read from the state once, at opening; with a null assistant the popup opens
    // without one.
    config.request = assistant ? assistant->state().catalogAsk : std::nullopt;
    config.onDismiss = std::move(onDismiss);
    config.assistant = assistant;
    return AssistantActionsPopup::show(context, std::move(config), time);
}

QCoro::Task<std::optional<AskForFeedbackResult>> askAssistantFeedback(QWidget *context, QString question,
                                                                      std::optional<QString> placeholder)
{
    // A question of nothing but spaces counts as missing and gets the default text; any other is
    // passed on untrimmed.
    if (question.trimmed().isEmpty())
        question = QString::fromLatin1(FeedbackComposer::defaultQuestion);
    auto asking = FeedbackComposer::show(context, FeedbackContext::assistant, std::move(question),
                                         std::move(placeholder));
    co_return co_await std::move(asking);
}

} // namespace corvane

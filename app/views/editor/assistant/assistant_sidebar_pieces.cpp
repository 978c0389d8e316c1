#include "app/views/editor/assistant/assistant_sidebar_pieces.h"

#include "app/state/assistant/editor_assistant_cubit.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace corvane {

namespace {

ui::KitText *assistantPieceText(const QString &text, QWidget *parent)
{
    return new ui::KitText(
        text, [](const ui::AppColorsExt &set) { return ui::AppTextStyles::bodyRegularS(set.textSecondary); },
        ui::KitText::Mode::wrapped, Qt::AlignLeft, parent);
}

QString completedEditsText(const QList<ToolExecution> &completed)
{
    return completed.size() == 1 ? QStringLiteral("1 edit completed")
                                 : QStringLiteral("%1 edits completed").arg(completed.size());
}

} // namespace

QWidget *makeCompletedEditsView(const QList<ToolExecution> &completed, bool, QWidget *parent, ui::KitTime)
{
    return assistantPieceText(completedEditsText(completed), parent);
}

void updateCompletedEditsView(QWidget *view, const QList<ToolExecution> &completed)
{
    if (auto *text = qobject_cast<ui::KitText *>(view))
        text->setText(completedEditsText(completed));
}

QWidget *makeSupportCard(const SupportArticle &article, QWidget *parent, ui::KitTime)
{
    return assistantPieceText(article.title, parent);
}

QWidget *makeSuggestionChips(const QStringList &labels, std::function<void(const QString &)> onSelect,
                             QWidget *parent, ui::KitTime time)
{
    auto *row = new QWidget(parent);
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (const QString &label : labels) {
        ui::VeskButtonConfig config;
        config.label = label;
        config.size = ui::ButtonSize::small;
        config.variant = ui::ButtonVariant::outlined;
        config.onPressed = [onSelect, label] { onSelect(label); };
        layout->addWidget(new ui::VeskButton(config, row, time), 0, Qt::AlignLeft);
    }
    return row;
}

void submitChatThumb(QWidget *, EditorAssistantCubit *assistant, QString messageId, QString polarity)
{
    if (!assistant)
        return;
    assistant->submitUserSignal(QString(), polarity, QStringLiteral("chat_thumbs"), std::nullopt, std::nullopt, {},
                                messageId);
}

} // namespace corvane

namespace corvane {

QWidget *makeWelcomeMessage(QWidget *parent, ui::KitTime)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new ui::KitText(
        QStringLiteral("What should we do with this podcast?"),
        [](const ui::AppColorsExt &set) { return ui::AppTextStyles::headerS(set.textPrimary); },
        ui::KitText::Mode::wrapped, Qt::AlignHCenter, box));
    layout->addWidget(new ui::KitText(
        QStringLiteral("Tell Quillo or start from a suggestion below"),
        [](const ui::AppColorsExt &set) { return ui::AppTextStyles::bodyRegularS(set.textSecondary); },
        ui::KitText::Mode::wrapped, Qt::AlignHCenter, box));
    return box;
}

QWidget *makeSuggestedActionsDivider(const QString &title, QWidget *parent)
{
    return new ui::KitText(
        title, [](const ui::AppColorsExt &set) { return ui::AppTextStyles::bodyMediumXS(set.textSecondary); },
        ui::KitText::Mode::singleLine, Qt::AlignLeft, parent);
}

QWidget *makeQuestionBlock(const AskUserQuestion &question, const QSet<QString> &selected, bool,
                           AssistantQuestionLook, AssistantQuestionHandlers handlers, QWidget *parent,
                           ui::KitTime time)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (question.prompt && !question.prompt->isEmpty())
        layout->addWidget(assistantPieceText(*question.prompt, box));
    for (const AskUserOption &option : question.options) {
        ui::VeskButtonConfig config;
        config.label = (selected.contains(option.id) ? QStringLiteral("✓ ") : QString()) + option.label;
        config.size = ui::ButtonSize::small;
        config.variant = ui::ButtonVariant::outlined;
        const QString id = option.id;
        const bool multi = question.multiSelect;
        config.onPressed = [handlers, id, multi] {
            const auto callback = multi ? handlers.onToggleOption : handlers.onSelectOption;
            if (callback)
                callback(id);
        };
        layout->addWidget(new ui::VeskButton(config, box, time), 0, Qt::AlignLeft);
    }
    if (question.multiSelect) {
        ui::VeskButtonConfig confirm;
        confirm.label = QStringLiteral("Confirm");
        confirm.size = ui::ButtonSize::small;
        confirm.onPressed = handlers.onConfirm;
        layout->addWidget(new ui::VeskButton(confirm, box, time), 0, Qt::AlignLeft);
    }
    return box;
}

} // namespace corvane

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/views/text_inputs.h"

namespace corvane {

QWidget *makeErrorView(const std::optional<QString> &message, std::function<void()> onRetry, QWidget *parent,
                       ui::KitTime time)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->addStretch(1);
    layout->addWidget(new ui::KitText(
        QStringLiteral("Connection failed"),
        [](const ui::AppColorsExt &set) { return ui::AppTextStyles::bodySemiBoldS(set.destructive); },
        ui::KitText::Mode::singleLine, Qt::AlignHCenter, box));
    layout->addWidget(assistantPieceText(message.value_or(QStringLiteral("Unknown error")), box));
    ui::VeskButtonConfig retry;
    retry.label = QStringLiteral("Retry");
    retry.size = ui::ButtonSize::small;
    retry.onPressed = std::move(onRetry);
    layout->addWidget(new ui::VeskButton(retry, box, time), 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return box;
}

namespace {

class StandInEditBar final : public QWidget {
public:
    StandInEditBar(AssistantEditBarInputs inputs, QWidget *parent, ui::KitTime time) : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 4, 12, 4);
        m_navigator = new ui::IndexNavigator({}, this, time);
        row->addWidget(m_navigator);
        row->addStretch(1);
        ui::VeskButtonConfig discard;
        discard.label = QStringLiteral("Discard All");
        discard.size = ui::ButtonSize::small;
        discard.variant = ui::ButtonVariant::ghost;
        m_discard = new ui::VeskButton(discard, this, time);
        row->addWidget(m_discard);
        ui::VeskButtonConfig apply;
        apply.label = QStringLiteral("Apply all");
        apply.size = ui::ButtonSize::small;
        m_apply = new ui::VeskButton(apply, this, time);
        row->addWidget(m_apply);
        update(std::move(inputs));
    }
    void update(AssistantEditBarInputs inputs)
    {
        m_navigator->setConfig({.currentIndex = inputs.currentIndex,
                                .count = inputs.totalCount,
                                .onPrevious = inputs.onPrevious,
                                .onNext = inputs.onNext,
                                .separator = QStringLiteral(" / ")});
        ui::VeskButtonConfig discard = m_discard->config();
        discard.onPressed = inputs.onDiscardAll;
        m_discard->setConfig(discard);
        ui::VeskButtonConfig apply = m_apply->config();
        apply.onPressed = inputs.onApplyAll;
        m_apply->setConfig(apply);
    }

private:
    ui::IndexNavigator *m_navigator;
    ui::VeskButton *m_discard;
    ui::VeskButton *m_apply;
};

} // namespace

QWidget *makeEditBar(AssistantEditBarInputs inputs, QWidget *parent, ui::KitTime time)
{
    return new StandInEditBar(std::move(inputs), parent, time);
}

void updateEditBar(QWidget *bar, AssistantEditBarInputs inputs)
{
    if (auto *standIn = dynamic_cast<StandInEditBar *>(bar))
        standIn->update(std::move(inputs));
}

ui::OverlayEntry *openActionsPopup(QWidget *context, EditorAssistantCubit *assistant, QRect anchorRect,
                                   std::function<void()> onDismiss, ui::KitTime time)
{
    ui::OverlayHost *host = ui::OverlayHost::of(context);
    if (!host || !assistant)
        return nullptr;
    auto *popup = new QWidget;
    auto *layout = new QVBoxLayout(popup);
    const std::optional<AskUserRequest> catalog = assistant->state().catalogAsk;
    if (catalog && catalog->firstQuestion())
        for (const AskUserOption &option : catalog->firstQuestion()->options) {
            ui::VeskButtonConfig config;
            config.label = option.label;
            config.size = ui::ButtonSize::small;
            config.variant = ui::ButtonVariant::ghost;
            QPointer<EditorAssistantCubit> guard(assistant);
            const QString requestId = catalog->id;
            const QString questionId = catalog->firstQuestion()->id;
            const QString optionId = option.id;
            config.onPressed = [guard, requestId, questionId, optionId, onDismiss] {
                if (guard)
                    guard->submitAskUserAnswer(questionId, {optionId}, {}, requestId);
                onDismiss();
            };
            layout->addWidget(new ui::VeskButton(config, popup, time));
        }
    ui::OverlayEntry *entry = host->insert(popup, ui::OverlayLayer::popover);
    const QPoint topLeft = host->window()->mapFromGlobal(anchorRect.topLeft());
    popup->adjustSize();
    popup->move(topLeft.x(), topLeft.y() - popup->height() - 4);
    entry->setOnTapOutside(onDismiss);
    return entry;
}

QCoro::Task<std::optional<AskForFeedbackResult>> askAssistantFeedback(QWidget *, QString, std::optional<QString>)
{
    co_return std::nullopt;
}

} // namespace corvane

#include "app/views/editor/assistant/panel_feedback_footer.h"

#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/views/editor/assistant/feedback_dialog.h"
#include "corvane/live_guard.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/small_controls.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane {

PanelFeedbackFooter::PanelFeedbackFooter(QString question, QString feedbackKey, EditorAssistantCubit *assistant,
                                         QWidget *parent, ui::KitTime time)
    : QWidget(parent), m_question(std::move(question)), m_key(std::move(feedbackKey)), m_assistant(assistant), m_time(time)
{
    setObjectName(QStringLiteral("PanelFeedbackFooter"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ui::FeedbackThumbsRowConfig config;
    config.prompt = m_question;
    config.onVote = [this](const QString &signal) { open(signal); };
    config.buttonSize = 24;
    config.iconSize = ui::VeskIconSize::small;
    m_row = new ui::FeedbackThumbsRow(std::move(config), this, time);
    layout->addWidget(m_row);
    if (m_assistant)
        m_assistant->listen(this, [this](const EditorAssistantState &) { follow(); });
    follow();
}

void PanelFeedbackFooter::follow()
{
    const bool thanks = m_assistant && m_assistant->state().submittedPanelFeedbackKeys.contains(m_key);
    if (thanks == m_thanks)
        return; // rebuilds only when the membership changes
    m_thanks = thanks;
    ui::FeedbackThumbsRowConfig config = m_row->config();
    config.showAcknowledgement = thanks;
    m_row->setConfig(std::move(config));
}

void PanelFeedbackFooter::open(const QString &signal)
{
    [](LiveGuard<PanelFeedbackFooter> self, QString thumb) -> QCoro::Task<void> {
        const QString key = self->m_key;
        QCoro::Task<std::optional<AskForFeedbackResult>> asking = FeedbackComposer::show(
            self.get(), feedbackContextForKey(key), self->m_question, std::nullopt, thumb, self->m_time);
        const std::optional<AskForFeedbackResult> result = co_await std::move(asking);
        if (!result || !self || !self->m_assistant)
            co_return; // closed without sending: nothing is sent
        QPointer<EditorAssistantCubit> assistant = self->m_assistant;
        QCoro::Task<bool> sending = assistant->submitUserSignal(
            result->comment.value_or(QString()), result->signal.value_or(thumb), QStringLiteral("panel_thumbs"), key,
            QMap<QString, QString>{{QStringLiteral("panel"), key}, {QStringLiteral("feedback_key"), key}},
            result->tags);
        const bool sent = co_await std::move(sending);
        if (sent && self && self->isVisible())
            showFeedbackThankYouToast();
    }(LiveGuard(this), signal);
}

AssistantTabUnreadBadge::AssistantTabUnreadBadge(bool isSelected, EditorAssistantCubit *assistant, QWidget *parent)
    : QWidget(parent), m_assistant(assistant), m_selected(isSelected)
{
    setObjectName(QStringLiteral("AssistantTabUnreadBadge"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    if (m_assistant)
        m_assistant->listen(this, [this](const EditorAssistantState &s) {
            if (s.unreadAgentResponseCount == m_count)
                return; // rebuilds only when the count changes
            m_count = s.unreadAgentResponseCount;
            follow();
        });
    m_count = m_assistant ? m_assistant->state().unreadAgentResponseCount : 0;
    follow();
}

void AssistantTabUnreadBadge::setSelected(bool isSelected)
{
    if (m_selected == isSelected)
        return;
    m_selected = isSelected;
    follow();
}

void AssistantTabUnreadBadge::follow()
{
    m_dot = !m_selected && m_count >= 1;
    update();
}

bool AssistantTabUnreadBadge::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void AssistantTabUnreadBadge::paintEvent(QPaintEvent *)
{
    if (!m_dot)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::AppColorsContext::colors(this).brand);
    p.drawEllipse(QRectF(width() - inset - dotSide, inset, dotSide, dotSide));
}

} // namespace corvane

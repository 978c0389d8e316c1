/*
 * Shows one chat message and moves it through its stages. AssistantMessageBubble picks by role
 * between a plain text box and AssistantMessageContent, and hands later configs to the same child
 * so that its progress survives. In the content a stage timer first holds the text back while the
 * edits appear, then a typing timer raises m_visibleChars. Both lead to rebuild(), which derives
 * what is visible from the config and this progress. Votes are read from the cubit's state, and
 * syncThumbs() brings changes of them to the row.
 */
#include "app/views/editor/assistant/assistant_message_bubble.h"

#include "app/services/app_logger.h"
#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/state/assistant/editor_text_utils.h"
#include "app/views/editor/assistant/assistant_sidebar_pieces.h"
#include "app/views/editor/assistant/linkable_markdown.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/small_controls.h"

#include <QLabel>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvane {

const AssistantBubbleLook &assistantBubbleLook()
{
    static const AssistantBubbleLook look;
    return look;
}

// The wait grows with the number of edits up to revealLimit; a negative count is treated as zero,
// so the wait never falls below the base unless the limit does.
std::chrono::milliseconds assistantRevealDelay(int completedEdits)
{
    const AssistantBubbleLook &look = assistantBubbleLook();
    return std::min(look.revealBase + look.revealPerEdit * std::max(completedEdits, 0), look.revealLimit);
}

// Rounds the division up so that a long text needs no more than typingSteps ticks. With 100 steps,
// 250 characters give (250 + 99) / 100 = 3 per tick and finish in 84 ticks. Texts no longer than
// the step count, empty ones included, advance by 1.
int assistantCharsPerTick(qsizetype length)
{
    const int steps = assistantBubbleLook().typingSteps;
    return length > steps ? int((length + steps - 1) / steps) : 1;
}

// Keeps the executions that have finished without an error, in message order. Running and failed
// ones are left out, so the result can be empty although the message has tools.
QList<ToolExecution> assistantCompletedEdits(const EditorChatMessage &message)
{
    QList<ToolExecution> done;
    for (const ToolExecution &execution : message.toolExecutions)
        if (execution.completedAt && !execution.error)
            done << execution;
    return done;
}

namespace {

// The user's message: selectable plain text in a bordered box.
class UserMessageBox final : public QWidget {
public:
    explicit UserMessageBox(const QString &text, QWidget *parent) : QWidget(parent)
    {
        const double pad = assistantBubbleLook().userPadding;
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(int(pad), int(pad), int(pad), int(pad));
        m_text = new QLabel(text, this);
        // Without the plain format QLabel would guess, and text that looks like HTML would be
        // rendered instead of shown as typed.
        m_text->setTextFormat(Qt::PlainText);
        m_text->setWordWrap(true);
        m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_text->setFont(ui::AppTextStyles::bodyRegularS().font());
        layout->addWidget(m_text);
        syncColours();
    }
    void setText(const QString &text) { m_text->setText(text); }
    QString text() const { return m_text->text(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double r = assistantBubbleLook().userRadius;
        const QColor border = set.brightness == ui::Brightness::light ? set.borderSubtle : set.border;
        p.setPen(QPen(border, 1));
        p.setBrush(set.hoverElevation(set.assistantControlBase));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    }
    bool event(QEvent *event) override
    {
        // The label's colours live in its palette, so they must be copied again when the theme
        // changes; paintEvent looks its own colours up each time. Polish covers the first showing.
        if (event->type() == ui::ThemeChangeEvent::type() || event->type() == QEvent::Polish)
            syncColours();
        return QWidget::event(event);
    }

private:
    void syncColours()
    {
        const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
        QPalette palette = m_text->palette();
        palette.setColor(QPalette::WindowText, set.textPrimary);
        palette.setColor(QPalette::Text, set.textPrimary);
        m_text->setPalette(palette);
    }
    QLabel *m_text;
};

} // namespace

// The assistant's message. It lives as long as its bubble, so a message
// never restarts its reveal or its typing.
class AssistantMessageContent final : public QWidget {
public:
    AssistantMessageContent(AssistantMessageBubbleConfig config, QWidget *parent, ui::KitTime time)
        : QWidget(parent), m_config(std::move(config)), m_time(time)
    {
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(int(assistantBubbleLook().spacing));
        // Without animated edits the stage stays at its initial value, complete, and the text is
        // not held back.
        if (m_config.animateEdits && !m_config.message.toolExecutions.isEmpty()) {
            m_stage = AssistantRevealStage::editsAppearing;
            scheduleNextStage();
        }
        const qsizetype length = m_config.message.content.size();
        if (m_config.typeOut) {
            m_visibleChars = 0;
            m_charsPerTick = assistantCharsPerTick(length);
            // While edits are still appearing the typing timer is not started here; the stage
            // timer's callback starts it, so no characters are used up while the text is hidden.
            if (m_stage == AssistantRevealStage::complete && length > 0)
                ensureTypingTimer();
        } else {
            m_visibleChars = int(length);
        }
        if (m_config.assistant)
            m_config.assistant->listen(this, [this](const EditorAssistantState &) { syncThumbs(); });
        rebuild();
    }

    // Takes a new version of the same message without starting over: the stage and the typed
    // position are kept. If 40 characters are visible and the content grows to 90 with typeOut
    // still on, typing goes on from 40.
    void setConfig(AssistantMessageBubbleConfig config)
    {
        const bool typedBefore = m_config.typeOut;
        // Must be compared before the move below overwrites the old config. Listening again to an
        // unchanged cubit would add a second subscription.
        const bool assistantChanged = config.assistant != m_config.assistant;
        m_config = std::move(config);
        const int length = int(m_config.message.content.size());
        if (m_config.typeOut && m_visibleChars < length && m_stage == AssistantRevealStage::complete)
            ensureTypingTimer();
        // Turning typeOut off in the middle of typing ends the animation at once and shows the
        // full text.
        if (typedBefore && !m_config.typeOut) {
            ui::dropTimer(m_typingTimer);
            m_visibleChars = length;
        }
        if (!m_config.typeOut)
            m_visibleChars = length;
        if (assistantChanged && m_config.assistant)
            m_config.assistant->listen(this, [this](const EditorAssistantState &) { syncThumbs(); });
        rebuild();
    }

    AssistantRevealStage stage() const { return m_stage; }
    int visibleChars() const { return m_visibleChars; }
    int charsPerTick() const { return m_charsPerTick; }
    QString shownText() const { return m_shownText; }
    QStringList offered() const { return m_offered; }
    bool showsThumbs() const { return m_thumbs && !m_thumbs->isHidden(); }
    bool showsCompletedEdits() const { return m_edits != nullptr; }

private:
    struct Parsed {
        QString text;
        QStringList suggestions;
    };

    void scheduleNextStage()
    {
        ui::dropTimer(m_stageTimer);
        if (m_stage != AssistantRevealStage::editsAppearing)
            return;
        // The delay is fixed by the edits completed at this moment; edits that complete later do
        // not extend it.
        const int edits = int(assistantCompletedEdits(m_config.message).size());
        m_stageTimer = m_time.timers.singleShot(assistantRevealDelay(edits), [this] {
            ui::dropTimer(m_stageTimer);
            m_stage = AssistantRevealStage::complete;
            if (m_config.typeOut && !m_config.message.content.isEmpty())
                ensureTypingTimer();
            rebuild();
            // Called last, when the text stage is already built. The local copy keeps the callback
            // alive should it call setConfig() and so replace m_config while it runs.
            const auto done = m_config.onRevealComplete;
            if (done)
                done();
        });
    }

    // Can be called repeatedly: a timer that is already running is kept, so typing never runs at
    // double speed.
    void ensureTypingTimer()
    {
        if (m_typingTimer)
            return;
        m_typingTimer = m_time.timers.periodic(assistantBubbleLook().typingTick, [this] { typingTick(); });
    }

    void typingTick()
    {
        // Counts against the raw content, whereas rebuild() compares with the parsed text, which
        // can be shorter once suggestions are taken out. With 120 raw and 90 parsed characters,
        // the text is complete at 90 and the timer runs on to 120.
        const int length = int(m_config.message.content.size());
        if (m_visibleChars >= length) {
            ui::dropTimer(m_typingTimer);
            return;
        }
        m_visibleChars = std::min(m_visibleChars + m_charsPerTick, length);
        ++m_tickCount;
        if (m_visibleChars >= length)
            ui::dropTimer(m_typingTimer);
        rebuild();
        // Reports only on each progressEvery-th tick, and after rebuild(), so the receiver finds
        // the new text already in place. With a value of 5 it would fire on ticks 5, 10 and 15.
        if (m_tickCount % assistantBubbleLook().progressEvery == 0) {
            const auto progress = m_config.onTypingProgress;
            if (progress)
                progress();
        }
    }

    // Runs on every state the cubit reports, so it rebuilds only when this message's vote has
    // changed. A call before the first rebuild() finds no row and does nothing.
    void syncThumbs()
    {
        if (!m_thumbs || !m_config.assistant)
            return;
        const std::optional<QString> vote = recordedVote();
        if (vote == m_lastVote && m_thumbsBuilt)
            return;
        rebuild();
    }

    // The server's id wins over the local one once it is known. Reading and submitting a vote both
    // use this key, so they must keep agreeing on it.
    QString messageKey() const { return m_config.message.serverId.value_or(m_config.message.id); }

    std::optional<QString> recordedVote() const
    {
        if (!m_config.assistant)
            return std::nullopt;
        const auto &votes = m_config.assistant->state().chatThumbsByMessageId;
        const auto it = votes.constFind(messageKey());
        if (it == votes.constEnd())
            return std::nullopt;
        // The service records "up" and "down"; the row speaks in polarities.
        if (*it == QLatin1String("up") || *it == QLatin1String("positive"))
            return QStringLiteral("positive");
        if (*it == QLatin1String("down") || *it == QLatin1String("negative"))
            return QStringLiteral("negative");
        // An unrecognised value is passed on unchanged and still counts as a vote, so it keeps the
        // row visible and voting disabled.
        return *it;
    }

    // Brings all child views in line with the config, the stage and the typed position. It runs on
    // each typing tick, so views are created once and then updated, and the chips are replaced
    // only when their labels change.
    void rebuild()
    {
        const auto [text, suggestions] = EditorTextUtils::parseMessageWithSuggestions(m_config.message.content);
        // Measured on the parsed text, so suggestion markup is never typed out and does not delay
        // the chips.
        const bool typing = m_config.typeOut && m_visibleChars < text.size();
        const QString shown = typing ? text.left(m_visibleChars) : text;
        const bool done = !typing;
        QStringList offered;
        // Only the offered label is normalized here, so requestedLabels must already hold
        // normalized labels for a match to drop the suggestion.
        for (const QString &s : suggestions)
            if (!m_config.requestedLabels.contains(EditorTextUtils::normalizeSuggestionLabel(s)))
                offered << s;
        const bool hasTools = !m_config.message.toolExecutions.isEmpty();
        const QList<ToolExecution> completed = assistantCompletedEdits(m_config.message);
        // A message without tools has no edits to wait for. One with tools keeps text, card, chips
        // and thumbs back until its stage is complete.
        const bool textStage = !hasTools || m_stage == AssistantRevealStage::complete;
        // Chips need a fully typed text and at least one unused suggestion, and they disappear
        // once the user has written a later message.
        const bool showChips = textStage && done && !offered.isEmpty() && !m_config.hasLaterUserMessage;

        // Completed edits stay one view for the life of the message.
        if (hasTools && !completed.isEmpty() && !m_edits) {
            m_edits = makeCompletedEditsView(completed, m_config.animateEdits, this, m_time);
            m_layout->insertWidget(0, m_edits);
        } else if (m_edits) {
            // Also runs when the completed list has become empty, so an existing view follows the
            // list instead of being removed.
            updateCompletedEditsView(m_edits, completed);
        }

        m_shownText = textStage ? shown : QString();
        if (!m_markdown) {
            m_markdown = new LinkableMarkdown(this);
            m_layout->addWidget(m_markdown);
        }
        m_markdown->setMarkdown(m_shownText);
        m_markdown->setSelectable(hasTools);
        m_markdown->setVisible(!m_shownText.isEmpty());

        // Under a reply with tools the support card waits for the text to finish.
        const bool showCard = m_config.message.supportArticle && textStage && (!hasTools || done);
        if (showCard && !m_card) {
            m_card = makeSupportCard(*m_config.message.supportArticle, this, m_time);
            m_layout->addWidget(m_card);
        }
        if (m_card)
            m_card->setVisible(showCard);

        const QStringList chipLabels = showChips ? offered : QStringList();
        // Comparing labels first keeps the same chip widgets through rebuilds that change nothing
        // for them. An empty list stands for no chips, so hiding them also passes through here.
        if (chipLabels != m_offered) {
            if (m_chips) {
                ui::retireWidget(m_chips);
                m_chips = nullptr;
            }
            m_offered = chipLabels;
            if (showChips) {
                const LiveGuard guard(this);
                m_chips = makeSuggestionChips(offered, [guard](const QString &label) {
                    if (!guard)
                        return;
                    // The callback is read at the moment of the tap, so chips kept across a
                    // setConfig() still use the newest one. The copy keeps it alive if the tap
                    // replaces the config.
                    const auto tap = guard->m_config.onSuggestionTap;
                    if (tap)
                        tap(label);
                }, m_config.links, this, m_time);
                m_layout->insertWidget(m_layout->indexOf(m_markdown) + 1, m_chips);
            }
        }

        const std::optional<QString> vote = recordedVote();
        // The row shows under the last assistant message, and under older ones only if they have a
        // vote.
        const bool showThumbs = textStage && done && m_config.assistant && (vote || m_config.isLastAssistantMessage);
        if (!m_thumbs) {
            ui::FeedbackThumbsRowConfig thumbs;
            m_thumbs = new ui::FeedbackThumbsRow(thumbs, this, m_time);
            m_layout->addWidget(m_thumbs, 0, Qt::AlignLeft);
        }
        // Starts from the row's present config so that fields not set below keep their values.
        ui::FeedbackThumbsRowConfig thumbs = m_thumbs->config();
        thumbs.selected = vote;
        thumbs.showAcknowledgement = false;
        thumbs.iconSize = ui::VeskIconSize::small;
        const LiveGuard guard(this);
        // Once a vote is recorded the handler is empty, so the row cannot submit another one
        // through this view.
        thumbs.onVote = vote ? std::function<void(const QString &)>() : [guard](const QString &polarity) {
            if (guard)
                guard->handleThumb(polarity);
        };
        m_thumbs->setConfig(thumbs);
        m_thumbs->setVisible(showThumbs);
        m_lastVote = vote;
        m_thumbsBuilt = true;
        // The card belongs under the chips, the thumbs last.
        if (m_card) {
            // A card created after the first rebuild was appended behind the thumbs. Removing it
            // first makes indexOf() count without it: in text, chips, thumbs, card the thumbs are
            // at 2, and inserting there gives text, chips, card, thumbs.
            m_layout->removeWidget(m_card);
            m_layout->insertWidget(m_layout->indexOf(m_thumbs), m_card);
        }
        updateGeometry();
    }

    // Keeps no vote of its own: the selection set by rebuild() comes from the cubit's state
    // through recordedVote().
    void handleThumb(const QString &polarity)
    {
        EditorAssistantCubit *assistant = m_config.assistant;
        if (!assistant)
            return;
        submitChatThumb(this, assistant, messageKey(), polarity);
    }

    AssistantMessageBubbleConfig m_config;
    ui::KitTime m_time;
    QVBoxLayout *m_layout;
    AssistantRevealStage m_stage = AssistantRevealStage::complete;
    std::unique_ptr<Timer> m_stageTimer;
    // Characters of the text revealed so far. It equals the content length when typeOut is off and
    // does not go back while typing.
    int m_visibleChars = 0;
    int m_charsPerTick = 1;
    int m_tickCount = 0;
    std::unique_ptr<Timer> m_typingTimer;
    QString m_shownText;
    // The labels of the chips on show, not all suggestions of the message; empty while chips are
    // held back.
    QStringList m_offered;
    QWidget *m_edits = nullptr;
    LinkableMarkdown *m_markdown = nullptr;
    QWidget *m_card = nullptr;
    QWidget *m_chips = nullptr;
    ui::FeedbackThumbsRow *m_thumbs = nullptr;
    std::optional<QString> m_lastVote;
    bool m_thumbsBuilt = false;
};

AssistantMessageBubble::AssistantMessageBubble(AssistantMessageBubbleConfig config, QWidget *parent, ui::KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

AssistantMessageBubble::~AssistantMessageBubble() = default;

void AssistantMessageBubble::setConfig(AssistantMessageBubbleConfig config)
{
    m_config = std::move(config);
    rebuild();
}

// Keeps exactly one of m_user and m_assistant set. Any role other than "user" is shown as the
// assistant's. A change of role retires the old child, and with it any reveal or typing progress.
void AssistantMessageBubble::rebuild()
{
    const bool user = m_config.message.role == QLatin1String("user");
    if (user) {
        if (m_assistant) {
            ui::retireWidget(m_assistant);
            m_assistant = nullptr;
        }
        if (!m_user) {
            m_user = new UserMessageBox(m_config.message.content, this);
            layout()->addWidget(m_user);
        } else {
            static_cast<UserMessageBox *>(m_user)->setText(m_config.message.content);
        }
        return;
    }
    if (m_user) {
        ui::retireWidget(m_user);
        m_user = nullptr;
    }
    if (!m_assistant) {
        m_assistant = new AssistantMessageContent(m_config, this, m_time);
        layout()->addWidget(m_assistant);
    } else {
        m_assistant->setConfig(m_config);
    }
}

bool AssistantMessageBubble::isUserBubble() const { return m_user != nullptr; }

AssistantRevealStage AssistantMessageBubble::revealStage() const
{
    return m_assistant ? m_assistant->stage() : AssistantRevealStage::complete;
}

int AssistantMessageBubble::visibleChars() const
{
    return m_assistant ? m_assistant->visibleChars() : int(m_config.message.content.size());
}

int AssistantMessageBubble::charsPerTick() const { return m_assistant ? m_assistant->charsPerTick() : 1; }

QString AssistantMessageBubble::shownText() const
{
    // Without assistant content m_user must exist, which the rebuild() in the constructor
    // guarantees; the cast is valid because only rebuild() sets m_user, always to a
    // UserMessageBox.
    return m_assistant ? m_assistant->shownText() : static_cast<UserMessageBox *>(m_user)->text();
}

QStringList AssistantMessageBubble::offeredSuggestions() const
{
    return m_assistant ? m_assistant->offered() : QStringList();
}

bool AssistantMessageBubble::showsThumbs() const { return m_assistant && m_assistant->showsThumbs(); }

bool AssistantMessageBubble::showsCompletedEdits() const { return m_assistant && m_assistant->showsCompletedEdits(); }

} // namespace corvane

/*
 * Lays the conversation out in one column and decides from each state which views it holds:
 * spinner, welcome, bubbles, thinking indicator or question. setConfig() lets onNewState() compare
 * old and new state and move the view's own flags for typing, revealing and fading; rebuild() then
 * asks derive() what follows from state and flags and places the views again, reusing those that
 * still match. Timers and animations finish by changing a flag and calling rebuild(), so the
 * column's contents are set in one place. Scrolling runs through AssistantScrollToEnd. The fade
 * overlay stands apart: it follows a scroll area's bar and paints a gradient along the bottom
 * edge.
 */
#include "app/views/editor/assistant/assistant_chat_content.h"

#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/state/assistant/editor_text_utils.h"
#include "app/views/editor/assistant/assistant_message_bubble.h"
#include "app/views/editor/assistant/assistant_sidebar_pieces.h"
#include "app/views/editor/assistant/assistant_thinking_indicator.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/utils/scroll_fades.h"
#include "editor_ui/views/progress_spinner.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QJsonDocument>
#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace corvane {

// One shared, read-only set of sizes and durations, made on first use from the struct's defaults.
const AssistantChatLook &assistantChatLook()
{
    static const AssistantChatLook look;
    return look;
}

// ---- scrolling -------------------------------------------------------------------------

AssistantScrollToEnd::AssistantScrollToEnd(QScrollBar *bar, ui::KitTime time, QObject *parent)
    : QObject(parent), m_bar(bar), m_value(std::make_unique<ui::AnimatedValue>(time.clock, time.timers, 1.0))
{
    // The animated number is the share of the way done, not a bar position. Starting at 100 with a
    // maximum of 500, half way gives 300; if the maximum has grown to 700 by then, the same frame
    // gives 400.
    connect(m_value.get(), &ui::AnimatedValue::valueChanged, this, [this](double t) {
        if (!m_bar)
            return;
        // Each frame aims at the end as it is now, so content that grows meanwhile is followed.
        m_bar->setValue(int(std::lround(m_from + (m_bar->maximum() - m_from) * t)));
    });
}

AssistantScrollToEnd::~AssistantScrollToEnd() = default;

void AssistantScrollToEnd::animate()
{
    // Delivers the pending layout requests of all widgets now, so maximum() already counts content
    // that was just added. Their handlers run inside this call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (!m_bar || m_bar->maximum() <= 0)
        return;
    // The start is recorded before the progress goes back to 0, since a frame drawn from the
    // previous start would make the bar jump. A call during a running scroll continues from where
    // the bar stands.
    m_from = m_bar->value();
    m_value->jumpTo(0.0);
    m_value->animateTo(1.0, assistantChatLook().scroll, ui::Curve::easeOut);
}

void AssistantScrollToEnd::jump()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // At 1.0 the frame formula gives maximum() whatever m_from holds, so an old start position
    // cannot show.
    m_value->jumpTo(1.0);
    if (m_bar)
        m_bar->setValue(m_bar->maximum());
}

bool AssistantScrollToEnd::isAnimating() const { return m_value->isAnimating(); }

// ---- helpers -----------------------------------------------------------------------------

QSet<QString> assistantRequestedLabels(const QList<EditorChatMessage> &messages)
{
    // Labels go through the same normalisation here and in assistantDedupeFollowups(), which is
    // what makes them comparable. A message that normalises to nothing is left out, so a blank
    // label does not count as requested.
    QSet<QString> labels;
    for (const EditorChatMessage &m : messages) {
        if (m.role != QLatin1String("user"))
            continue;
        const QString normalised = EditorTextUtils::normalizeSuggestionLabel(m.content);
        if (!normalised.isEmpty())
            labels.insert(normalised);
    }
    return labels;
}

std::optional<AskUserRequest> assistantDedupeFollowups(const AskUserRequest &request, const QSet<QString> &requested)
{
    // Only the first question is filtered, and only when it is a follow-up or the request is a
    // legacy one; anything else passes through unchanged. With options A, B and C and an earlier
    // user message B, the result offers A and C.
    const AskUserQuestion *first = request.firstQuestion();
    if (!first || !(first->surface == AskUserSurface::followUp || request.isLegacy()) || requested.isEmpty())
        return request;
    QList<AskUserOption> kept;
    for (const AskUserOption &option : first->options)
        if (!requested.contains(EditorTextUtils::normalizeSuggestionLabel(option.label)))
            kept << option;
    // A question that had no options to begin with also ends here, so it is not mistaken for one
    // whose options are all used up.
    if (kept.size() == first->options.size())
        return request;
    // Everything offered was already asked for. The whole request goes, including later questions,
    // and derive() then treats the state as having none.
    if (kept.isEmpty())
        return std::nullopt;
    AskUserQuestion rebuilt;
    rebuilt.id = first->id;
    rebuilt.prompt = first->prompt;
    rebuilt.multiSelect = first->multiSelect;
    rebuilt.minSelections = first->minSelections;
    rebuilt.maxSelections = first->maxSelections;
    rebuilt.surface = first->surface;
    rebuilt.options = kept;
    // The reduced question takes no typed answer, whatever the original allowed.
    rebuilt.allowFreeText = false;
    // The request and question ids stay the same, because an answer sends both back. Later
    // questions follow untouched.
    AskUserRequest out{request.id, {rebuilt}};
    out.questions << request.questions.mid(1);
    return out;
}

namespace {

bool chatLastHasRole(const QList<EditorChatMessage> &messages, const char *role)
{
    return !messages.isEmpty() && messages.last().role == QLatin1String(role);
}

// Counting, instead of looking at the last message, lets onNewState() notice a new user message
// even when a reply to it arrives in the same state.
int chatUserCount(const QList<EditorChatMessage> &messages)
{
    int n = 0;
    for (const EditorChatMessage &m : messages)
        n += m.role == QLatin1String("user") ? 1 : 0;
    return n;
}

QString chatLastContent(const EditorAssistantState &state)
{
    return state.messages.isEmpty() ? QString() : state.messages.last().content;
}

// The values come in the question's option order, not in the order of `ids`, and an option without
// a value is skipped. The result can be shorter than `ids` and must not be matched to it by index.
QList<QJsonObject> chatOptionValues(const AskUserQuestion &question, const QStringList &ids)
{
    QList<QJsonObject> values;
    for (const AskUserOption &option : question.options)
        if (ids.contains(option.id) && option.value)
            values << *option.value;
    return values;
}

} // namespace

// ---- the content ---------------------------------------------------------------------

AssistantChatContent::AssistantChatContent(AssistantChatContentConfig config, QWidget *parent, ui::KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time),
      m_fade(std::make_unique<ui::AnimatedValue>(time.clock, time.timers, 1.0))
{
    const AssistantChatLook &look = assistantChatLook();
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(look.padding, look.padding, look.padding, look.padding);
    m_layout->setSpacing(look.spacing);
    // Without a scroll area m_scroller stays null, and scrollToBottom() does nothing.
    if (m_config.scrollArea)
        m_scroller = std::make_unique<AssistantScrollToEnd>(m_config.scrollArea->verticalScrollBar(), time);
    // m_fadingBox is set by rebuild() while the question fades and is null otherwise, so frames
    // outside a fade touch nothing.
    connect(m_fade.get(), &ui::AnimatedValue::valueChanged, this, [this](double v) {
        if (m_fadingBox)
            if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_fadingBox->graphicsEffect()))
                effect->setOpacity(v);
    });
    connect(m_fade.get(), &ui::AnimatedValue::finished, this, [this] {
        // A new question or a return to a short form clears m_suggestionsFading in mid-fade. A
        // finish that arrives after that must not hide the restored suggestions.
        if (!m_suggestionsFading)
            return;
        m_suggestionsFadedOut = true;
        m_suggestionsFading = false;
        rebuild();
    });
    rebuild();
    // Queued so that it runs from the event loop, after construction. With `this` as context, Qt
    // drops the call if the view is destroyed first.
    QMetaObject::invokeMethod(this, [this] { firstFrame(); }, Qt::QueuedConnection);
}

AssistantChatContent::~AssistantChatContent() = default;

// The short forms cover an empty conversation and one holding just the user's first message. A
// single assistant message is not few and gets the list form.
bool AssistantChatContent::isFew(const EditorAssistantState &state)
{
    return state.messages.isEmpty() ||
           (state.messages.size() == 1 && state.messages.first().role == QLatin1String("user"));
}

// Reads the state and two flags, m_askRevealed and m_askWaitsForAnimation, and changes nothing, so
// rebuild() can ask again at any time.
AssistantChatContent::Derived AssistantChatContent::derive(const EditorAssistantState &state) const
{
    Derived d;
    if (state.inlineAsk)
        d.request = assistantDedupeFollowups(*state.inlineAsk, assistantRequestedLabels(state.messages));
    d.requestedLabels = assistantRequestedLabels(state.messages);
    d.showWelcome = state.sessionHydrated && state.messages.isEmpty();
    d.effectiveStep = state.thinkingStep;
    // The state may report idle although the user's message is still unanswered. While work is
    // running or a question is present, that counts as thinking, so the indicator does not wait
    // for the first reported step.
    if (d.effectiveStep == ThinkingStep::idle && chatLastHasRole(state.messages, "user") &&
        (state.isProcessing || d.request))
        d.effectiveStep = ThinkingStep::thinking;
    d.showThinking = d.effectiveStep != ThinkingStep::idle;
    // Uses the reported step, not effectiveStep, which may have been raised just above.
    const bool assistantIdle = !state.isProcessing && state.thinkingStep == ThinkingStep::idle;
    const bool lastAssistantHasText = chatLastHasRole(state.messages, "assistant") && !state.messages.last().content.isEmpty();
    const bool lastHasListedSuggestions =
        chatLastHasRole(state.messages, "assistant") &&
        !EditorTextUtils::parseMessageWithSuggestions(state.messages.last().content).second.isEmpty();
    d.inlineSurface = d.request && d.request->firstQuestion() &&
                      d.request->firstQuestion()->surface == AskUserSurface::inline_;
    // An inline question shows at once. Any other waits until the assistant is idle, the last
    // message is a reply with text and no suggestions listed in it, and no edit reveal is running;
    // it must also have been revealed, a step that legacy requests skip.
    d.showAsk = d.inlineSurface ||
                (d.request && assistantIdle && lastAssistantHasText && !lastHasListedSuggestions &&
                 (m_askRevealed || d.request->isLegacy()) && !m_askWaitsForAnimation);
    d.title = d.inlineSurface ? QStringLiteral("Questions") : QStringLiteral("Suggested actions");
    d.few = isFew(state);
    d.hasFirstUser = !state.messages.isEmpty() && state.messages.first().role == QLatin1String("user");
    return d;
}

void AssistantChatContent::setConfig(AssistantChatContentConfig config)
{
    // Copied before m_config is replaced, since onNewState() needs both sides. The flags must be
    // settled before rebuild(), which reads them.
    const EditorAssistantState old = m_config.state;
    const bool scrollChanged = config.scrollArea != m_config.scrollArea;
    m_config = std::move(config);
    // A scroller is bound to one bar, so another scroll area needs a new one.
    if (scrollChanged)
        m_scroller = m_config.scrollArea ? std::make_unique<AssistantScrollToEnd>(
                                               m_config.scrollArea->verticalScrollBar(), m_time)
                                         : nullptr;
    onNewState(old, m_config.state);
    rebuild();
}

// The order of the steps matters. Changed text clears the reveal in step 3 before step 5 may start
// a new wait, and steps 7 and 8 come last so that a cleared conversation or a missing question
// overrides what the earlier ones set.
void AssistantChatContent::onNewState(const EditorAssistantState &old, const EditorAssistantState &now)
{
    // 1. A turn starts.
    if (old.thinkingStep == ThinkingStep::idle && now.thinkingStep != ThinkingStep::idle) {
        m_askRevealed = m_revealPending = m_askWaitsForAnimation = false;
        // Forgetting the id makes step 4 treat the next question as new, even one with the same
        // id.
        m_lastAskId.reset();
        m_typingMessages.clear();
    }
    // 2. A turn ends: the reply types out, and reveals its edits first when it made some.
    if (old.thinkingStep != ThinkingStep::idle && now.thinkingStep == ThinkingStep::idle) {
        m_suggestionsFadedOut = false;
        if (chatLastHasRole(now.messages, "assistant")) {
            const int last = int(now.messages.size()) - 1;
            m_typingMessages.insert(last);
            // Edits are staggered only when both the previous state and the finished reply list
            // tool executions. The question is then held back until onMessageAnimationComplete()
            // lifts the wait.
            if (!old.toolExecutions.isEmpty() && !now.messages.last().toolExecutions.isEmpty()) {
                m_staggeredMessages.insert(last);
                m_askWaitsForAnimation = true;
                m_askRevealed = false;
                m_revealPending = false;
            }
        }
    }
    // 3. The reply still changes.
    const QString content = chatLastContent(now);
    // Each change of text starts the quiet period over: with m_revealPending cleared, step 5 can
    // begin another wait for the newer text.
    if (content != m_lastContent) {
        m_lastContent = content;
        m_askRevealed = false;
        m_revealPending = false;
    }
    // 4. A new question.
    if (now.inlineAsk && now.inlineAsk->id != m_lastAskId) {
        // A question with a new id brings back suggestions that had faded or were still fading.
        m_lastAskId = now.inlineAsk->id;
        m_suggestionsFadedOut = false;
        m_suggestionsFading = false;
    }
    // 5. The question waits until the reply has stood still.
    if (!now.isProcessing && now.thinkingStep == ThinkingStep::idle && now.inlineAsk && !now.inlineAsk->isLegacy() &&
        !m_askRevealed && !m_revealPending && !m_askWaitsForAnimation) {
        // Marks the wait as running, so that further states with the same text do not start it
        // again and push the question back. Legacy requests do not come here, because derive()
        // shows them without a reveal.
        m_revealPending = true;
        startRevealWait(content);
    }
    // 6. The user wrote: the welcome suggestions fade.
    if (chatUserCount(now.messages) > chatUserCount(old.messages) && !m_suggestionsFading && !m_suggestionsFadedOut)
        startSuggestionsFadeOut();
    // 7. Into and out of the short forms.
    const bool oldFew = isFew(old);
    const bool newFew = isFew(now);
    // The faded flag matters in the short form only; clearing it on the way out lets the
    // suggestions show and fade again in the next one.
    if (oldFew && !newFew)
        m_suggestionsFadedOut = false;
    if (!oldFew && newFew) {
        // Back in a short form, the view starts like a fresh one, and whatever fade or reveal was
        // under way no longer counts.
        m_suggestionsFadedOut = m_suggestionsFading = m_askRevealed = m_revealPending = false;
        m_lastAskId.reset();
    }
    // 8. No question.
    if (!now.inlineAsk) {
        m_askRevealed = m_revealPending = false;
        m_lastAskId.reset();
    }
}

void AssistantChatContent::startRevealWait(QString captured)
{
    // A later wait replaces an earlier one: it checks newer content.
    ui::dropTimer(m_revealTimer);
    // The text at the start of the wait travels with the timer, so revealCheck() can compare it
    // with the text at the end.
    m_revealTimer = m_time.timers.singleShot(assistantChatLook().askRevealWait,
                                             [this, captured] { revealCheck(captured); });
}

void AssistantChatContent::revealCheck(const QString &captured)
{
    ui::dropTimer(m_revealTimer);
    // The same text at both ends counts as having stood still, and the question appears. Otherwise
    // only the pending mark is cleared, which leaves the next state free to start a new wait.
    if (m_lastContent == captured) {
        m_askRevealed = true;
        rebuild();
        scrollToBottomAfterLayout();
    } else {
        m_revealPending = false;
    }
}

void AssistantChatContent::onMessageAnimationComplete()
{
    // A bubble reports here once its edits are revealed. Until now m_askWaitsForAnimation kept
    // onNewState() from starting the reveal wait, so the wait has to be started from here.
    m_askWaitsForAnimation = false;
    rebuild();
    const EditorAssistantState &s = m_config.state;
    if (s.inlineAsk && !s.isProcessing && s.thinkingStep == ThinkingStep::idle && !m_askRevealed) {
        m_revealPending = true;
        startRevealWait(chatLastContent(s));
    }
}

void AssistantChatContent::startSuggestionsFadeOut()
{
    if (m_suggestionsFading || m_suggestionsFadedOut)
        return;
    // Only marks the fade and starts it. The rebuild() that follows in setConfig() attaches the
    // opacity effect, and the finished handler from the constructor ends it. The jump to 1.0 is
    // needed because an earlier fade leaves the value at 0.
    m_suggestionsFading = true;
    m_fade->jumpTo(1.0);
    m_fade->animateTo(0.0, assistantChatLook().suggestionsFade, ui::Curve::easeOut);
}

void AssistantChatContent::firstFrame()
{
    // A question that is already there when the view is created, with the assistant idle, appears
    // without the quiet period.
    const EditorAssistantState &s = m_config.state;
    if (!s.inlineAsk || s.isProcessing || s.thinkingStep != ThinkingStep::idle || m_askRevealed || m_revealPending)
        return;
    // Recorded so that the next setConfig() does not take the same text and question for new ones,
    // which would hide the question again.
    m_lastContent = chatLastContent(s);
    m_lastAskId = s.inlineAsk->id;
    m_askRevealed = true;
    rebuild();
    scrollToBottomAfterLayout();
}

void AssistantChatContent::scrollToBottom()
{
    if (m_scroller)
        m_scroller->animate();
}

// Goes through the event loop twice, so that layout work posted by the rebuild can run before the
// bar's maximum is read. The view may be gone at either stop, so the guard is tested at both, and
// the first time also before it serves as context for the second call.
void AssistantChatContent::scrollToBottomAfterLayout()
{
    const LiveGuard guard(this);
    QMetaObject::invokeMethod(
        this,
        [guard] {
            if (guard)
                QMetaObject::invokeMethod(
                    guard.get(),
                    [guard] {
                        if (guard)
                            guard->scrollToBottom();
                    },
                    Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// The welcome view is hidden and kept once made, so the pointer alone does not tell. The thinking
// indicator is retired when unused, so there the pointer is enough.
bool AssistantChatContent::showsWelcome() const { return m_welcome && !m_welcome->isHidden(); }

bool AssistantChatContent::showsThinking() const { return m_thinking != nullptr; }

// Makes the view for the message at `index`, or updates the one already there. `plain` is set in
// the short forms and leaves out typing, edit reveal and the flags about the message's place in
// the conversation.
AssistantMessageBubble *AssistantChatContent::bubble(int index, bool plain, const Derived &d)
{
    const QList<EditorChatMessage> &messages = m_config.state.messages;
    AssistantMessageBubbleConfig config;
    config.message = messages[index];
    config.onSuggestionTap = m_config.onSuggestionTap;
    config.links = m_config.links;
    config.assistant = m_config.assistant;
    config.requestedLabels = d.requestedLabels;
    if (!plain) {
        // Both sets hold message indexes that onNewState() enters when a turn ends, so a message
        // that was already in the conversation at the start appears without animation.
        config.animateEdits = m_staggeredMessages.contains(index);
        config.typeOut = m_typingMessages.contains(index);
        if (config.animateEdits) {
            const LiveGuard guard(this);
            config.onRevealComplete = [guard] {
                if (guard)
                    guard->onMessageAnimationComplete();
            };
        }
        if (config.typeOut) {
            // Typing makes the reply taller step by step; scrolling on each report keeps its end
            // in sight.
            const LiveGuard guard(this);
            config.onTypingProgress = [guard] {
                if (guard)
                    guard->scrollToBottom();
            };
        }
        // True if a user message follows anywhere after this one, not just directly.
        for (int later = index + 1; later < messages.size(); ++later)
            config.hasLaterUserMessage |= messages[later].role == QLatin1String("user");
        config.isLastAssistantMessage =
            index == messages.size() - 1 && messages[index].role == QLatin1String("assistant");
    }
    AssistantMessageBubble *b = m_bubbles.value(index);
    // Another message at this place (a cleared conversation) gets a view of its own.
    if (b && (b->config().message.role != config.message.role || b->config().message.id != config.message.id)) {
        retireView(b);
        b = nullptr;
    }
    if (!b) {
        b = new AssistantMessageBubble(config, this, m_time);
        // Also replaces the map entry of a view retired just above, so the old pointer does not
        // linger.
        m_bubbles.insert(index, b);
    } else {
        b->setConfig(config);
    }
    return b;
}

// Returns a box with the divider and, below it, the question block. A request without a question
// gives the divider alone.
QWidget *AssistantChatContent::askWidget(const AskUserRequest &request, const QString &title)
{
    const AskUserQuestion *question = request.firstQuestion();
    const QSet<QString> selected = question ? m_config.state.pendingSelections.value(question->id) : QSet<QString>();
    // Rows are used for a question with a prompt, for multiple choice, and for one that is neither
    // a follow-up nor legacy. A bare follow-up with single choice gets chips.
    const bool listRow = question && ((question->prompt && !question->prompt->isEmpty()) || question->multiSelect ||
                                      (question->surface != AskUserSurface::followUp && !request.isLegacy()));
    AssistantQuestionHandlers handlers;
    handlers.links = m_config.links;
    if (question) {
        // The handlers outlive `request`, so they hold copies of the question and the id, and a
        // weak pointer to the assistant, which may be gone by the time they run.
        QPointer<EditorAssistantCubit> assistant(m_config.assistant);
        const AskUserQuestion q = *question;
        const QString requestId = request.id;
        handlers.onToggleOption = [assistant, q](const QString &optionId) {
            if (assistant)
                assistant->toggleAskUserSelection(optionId, q.id);
        };
        handlers.onSelectOption = [assistant, q, requestId](const QString &optionId) {
            if (assistant)
                assistant->submitAskUserAnswer(q.id, {optionId}, chatOptionValues(q, {optionId}), requestId);
        };
        handlers.onConfirm = [assistant, q, requestId] {
            if (!assistant)
                return;
            // Confirming reads the selection from the assistant at that moment, because options
            // may have been toggled since these handlers were made. The ids come from a set, so
            // their order means nothing.
            const QSet<QString> now = assistant->state().pendingSelections.value(q.id);
            const QStringList ids(now.begin(), now.end());
            assistant->submitAskUserAnswer(q.id, ids, chatOptionValues(q, ids), requestId);
        };
        // Typed text is sent along with the selection known at this rebuild; each later rebuild
        // that shows the question hands the block new handlers with a new copy.
        const QStringList captured(selected.begin(), selected.end());
        handlers.onSubmitFreeText = [assistant, q, requestId, captured](const QString &text) {
            if (assistant)
                assistant->submitAskUserAnswer(q.id, captured, chatOptionValues(q, captured), requestId, text);
        };
    }
    // The same question keeps its view (its overflow and typed answer); a new one gets a new view.
    const QString key = request.id + QLatin1Char('\n') + title + QLatin1Char('\n') + QLatin1String(listRow ? "rows" : "chips") +
                        QLatin1Char('\n') +
                        (question ? QString::fromUtf8(QJsonDocument(question->toJson()).toJson(QJsonDocument::Compact))
                                  : QString());
    // The key is made of the request id, title, look and the question's content, but not of the
    // pending selection. Toggling an option thus updates the block in place, while a changed
    // option list or a switch from chips to rows builds a new view.
    if (m_askBox && key == m_askKey) {
        if (question && m_questionBlock)
            updateQuestionBlock(m_questionBlock, *question, selected, std::move(handlers));
        return m_askBox;
    }
    if (m_askBox)
        retireView(m_askBox);
    m_askKey = key;
    // The old block was a child of the box just retired, so the pointer must not survive it, also
    // when the new request has no question.
    m_questionBlock = nullptr;
    m_askBox = new QWidget(this);
    auto *column = new QVBoxLayout(m_askBox);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(makeSuggestedActionsDivider(title, m_askBox));
    if (question) {
        m_questionBlock = makeQuestionBlock(*question, selected, true,
                                            listRow ? AssistantQuestionLook::listRow : AssistantQuestionLook::chip,
                                            std::move(handlers), m_askBox, m_time);
        column->addWidget(m_questionBlock);
    }
    return m_askBox;
}

// If the focus is in the view or one of its children, it moves to this widget first; otherwise Qt
// would pass it to some other widget when the view disappears.
void AssistantChatContent::retireView(QWidget *view)
{
    if (QWidget *focus = QApplication::focusWidget(); view && focus && (focus == view || view->isAncestorOf(focus)))
        setFocus(Qt::OtherFocusReason);
    ui::retireWidget(view);
}

// Works in three passes: choose the form and its contents, then make, update or retire the views,
// then place them. Emptying the column deletes layout items only; the widgets stay children of
// this one, so a view that is not placed again has to be hidden or retired.
void AssistantChatContent::rebuild()
{
    const EditorAssistantState &s = m_config.state;
    const Derived d = derive(s);
    const qsizetype len = s.messages.size();

    // Take every view out of the column; those placed again are shown.
    while (QLayoutItem *item = m_layout->takeAt(0))
        delete item;
    QList<QWidget *> order;
    bool bottomAligned = false;
    bool fadingColumn = false;
    std::optional<AskUserRequest> askRequest;
    bool showDividerOnly = false;
    QList<int> shownMessages;
    bool thinking = false;

    // The spinner is for a session with nothing to show yet; messages that arrive before hydration
    // are displayed straight away.
    if (!s.sessionHydrated && s.messages.isEmpty()) {
        m_form = AssistantChatForm::spinner;
    } else if (!d.few) {
        m_form = AssistantChatForm::list;
        for (int b = 0; b < len; ++b) {
            // While a turn runs, the indicator stands in for the unfinished reply. With messages 0
            // to 3 and the reply at 3, bubbles 0 to 2 and the indicator show.
            if (d.showThinking && b == len - 1 && s.messages[b].role == QLatin1String("assistant"))
                continue;
            shownMessages << b;
        }
        thinking = d.showThinking;
        if (d.showAsk)
            askRequest = d.request;
    } else if (d.showThinking) {
        m_form = AssistantChatForm::fewThinking;
        if (d.hasFirstUser)
            shownMessages << 0;
        thinking = true;
        if (d.inlineSurface)
            askRequest = d.request;
    } else {
        m_form = AssistantChatForm::fewIdle;
        // During the fade the question keeps its place in the column under the user's message;
        // once it is over, only the message remains.
        if (m_suggestionsFadedOut || m_suggestionsFading) {
            if (d.hasFirstUser)
                shownMessages << 0;
            if (m_suggestionsFading) {
                fadingColumn = true;
                askRequest = d.request;
            }
        } else if (d.request && !d.hasFirstUser) {
            askRequest = d.request;
        } else if (!d.request && !d.hasFirstUser) {
            showDividerOnly = true;
        } else if (d.hasFirstUser) {
            shownMessages << 0;
        }
        // Until the user has written, the welcome and its suggestions sit at the bottom of the
        // view.
        bottomAligned = !d.hasFirstUser && !m_suggestionsFading && !m_suggestionsFadedOut;
    }

    // Welcome.
    const bool welcome = d.showWelcome && m_form != AssistantChatForm::spinner;
    if (welcome && !m_welcome)
        m_welcome = makeWelcomeMessage(this, m_time);
    // Spinner.
    if (m_form == AssistantChatForm::spinner && !m_spinner)
        m_spinner = new ui::ProgressSpinner(ui::ProgressSpinnerSize::small, std::nullopt, nullptr, m_time, this);
    if (m_form != AssistantChatForm::spinner && m_spinner) {
        retireView(m_spinner);
        m_spinner = nullptr;
    }

    // Bubbles: those not shown now are dropped, except that a hidden last
    // reply keeps its view (it returns when the turn ends).
    const bool plain = m_form != AssistantChatForm::list;
    for (int index : shownMessages)
        bubble(index, plain, d);
    for (auto it = m_bubbles.begin(); it != m_bubbles.end();) {
        // Only an index past the end loses its view, because its message no longer exists. Other
        // bubbles that are not shown stay in the map and are hidden further down. erase() returns
        // the next entry, so the iterator advances by hand only in the other branch.
        if (it.key() >= len) {
            retireView(it.value());
            it = m_bubbles.erase(it);
        } else {
            ++it;
        }
    }
    m_shownMessages = shownMessages;

    // Thinking.
    if (thinking) {
        // An indicator that is already there takes the new step and tool name, so it is not
        // started afresh with each state.
        if (!m_thinking)
            m_thinking = new AssistantThinkingIndicator(d.effectiveStep, s.currentToolName, this, m_time);
        else
            m_thinking->setInputs(d.effectiveStep, s.currentToolName);
    } else if (m_thinking) {
        retireView(m_thinking);
        m_thinking = nullptr;
    }

    // The question (or the divider alone).
    QWidget *ask = nullptr;
    // With showDividerOnly an empty request is passed, which has no first question, so only the
    // divider is built.
    if (askRequest)
        ask = askWidget(*askRequest, d.title);
    else if (showDividerOnly)
        ask = askWidget(AskUserRequest{}, QStringLiteral("Suggested actions"));
    // These are cleared together: the block lives inside the box, and the key describes what the
    // box shows.
    if (!ask && m_askBox) {
        retireView(m_askBox);
        m_askBox = nullptr;
        m_questionBlock = nullptr;
        m_askKey.clear();
    }
    m_askShown = askRequest.has_value();
    m_shownRequest = askRequest;
    m_askTitle = ask ? d.title : QString();
    if (ask) {
        if (fadingColumn) {
            // Rebuilds can happen in mid-fade, so an existing effect is reused and set to the
            // current value: at 0.4 the box stays at 0.4 and does not flash back to full. Mouse
            // events pass through it, so a vanishing option cannot be clicked.
            auto *effect = qobject_cast<QGraphicsOpacityEffect *>(ask->graphicsEffect());
            if (!effect) {
                effect = new QGraphicsOpacityEffect(ask);
                ask->setGraphicsEffect(effect);
            }
            effect->setOpacity(m_fade->value());
            ask->setAttribute(Qt::WA_TransparentForMouseEvents, true);
            m_fadingBox = ask;
        } else {
            // Setting no effect deletes the previous one, and the box takes clicks again. This
            // matters when a question returns after an interrupted fade.
            ask->setGraphicsEffect(nullptr);
            ask->setAttribute(Qt::WA_TransparentForMouseEvents, false);
            m_fadingBox = nullptr;
        }
    } else {
        m_fadingBox = nullptr;
    }

    // Place them.
    if (m_form == AssistantChatForm::spinner) {
        // Equal stretches above and below centre the spinner vertically.
        m_layout->addStretch(1);
        m_layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
        m_layout->addStretch(1);
    } else {
        // A stretch on top pushes the views to the bottom. Otherwise the stretch goes below them,
        // after a fixed space at the end of the chat.
        if (bottomAligned)
            m_layout->addStretch(1);
        if (welcome)
            order << m_welcome;
        for (int index : shownMessages)
            order << m_bubbles.value(index);
        if (m_thinking)
            order << m_thinking;
        if (ask)
            order << ask;
        for (QWidget *w : order)
            m_layout->addWidget(w);
        if (!bottomAligned) {
            m_layout->addSpacing(assistantChatLook().endSpace);
            m_layout->addStretch(1);
        }
    }
    // Views left out of the column are still children and would stay visible at their old
    // position, so they are hidden explicitly.
    if (m_welcome)
        m_welcome->setVisible(welcome);
    for (auto it = m_bubbles.cbegin(); it != m_bubbles.cend(); ++it)
        it.value()->setVisible(shownMessages.contains(it.key()));
    // A child made after its parent was shown starts hidden, so each placed view is shown here.
    for (QWidget *w : order)
        w->show();
    if (m_spinner)
        m_spinner->show();
}

// ---- the fade ----------------------------------------------------------------------------

AssistantChatFade::AssistantChatFade(QWidget *parent) : QWidget(parent)
{
    // The strip lies over the chat, and clicks have to reach what is beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(assistantChatLook().fadeHeight);
}

void AssistantChatFade::setOpacity(double opacity)
{
    // qFuzzyCompare() compares relative to the size of its arguments and is of no use when one is
    // 0; adding 1 to both avoids that.
    if (qFuzzyCompare(opacity + 1, m_opacity + 1))
        return;
    m_opacity = opacity;
    update();
}

void AssistantChatFade::paintEvent(QPaintEvent *)
{
    if (m_opacity <= 0)
        return;
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    QPainter p(this);
    p.setOpacity(m_opacity);
    // Both ends use the same colour and differ only in alpha, so the strip runs from clear at the
    // top to the base colour at the bottom.
    QColor top = set.assistantControlBase;
    top.setAlpha(0);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, set.assistantControlBase);
    p.fillRect(rect(), gradient);
}

AssistantChatFadeOverlay::AssistantChatFadeOverlay(QScrollArea *child, QWidget *parent)
    : QWidget(parent), m_child(child), m_fade(new AssistantChatFade(this))
{
    child->setParent(this);
    QScrollBar *bar = child->verticalScrollBar();
    // The value changes when the user scrolls and the range when the content grows or shrinks;
    // either can change how much lies below the visible part.
    connect(bar, &QScrollBar::valueChanged, this, [this] { sync(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { sync(); });
    child->viewport()->installEventFilter(this);
    // The strip was created before the scroll area became a child, so without this the scroll area
    // would lie on top and cover it.
    m_fade->raise();
    sync();
}

void AssistantChatFadeOverlay::sync()
{
    QScrollBar *bar = m_child->verticalScrollBar();
    const double opacity = ui::trailingFadeOpacity(bar->maximum(), bar->value());
    // Steps smaller than 0.01 are skipped to save repaints, but not one to or from exactly 0:
    // going from 0.005 to 0 must be taken over, or the strip below would stay visible.
    if (std::abs(opacity - m_opacity) >= 0.01 || (opacity == 0) != (m_opacity == 0)) {
        m_opacity = opacity;
        m_fade->setOpacity(opacity);
    }
    m_fade->setVisible(m_opacity > 0);
}

void AssistantChatFadeOverlay::resizeEvent(QResizeEvent *)
{
    // There is no layout here: the scroll area fills the overlay and the strip is laid along its
    // bottom. At height 600, a strip 40 high would start at y 560.
    m_child->setGeometry(rect());
    const int h = assistantChatLook().fadeHeight;
    m_fade->setGeometry(0, height() - h, width(), h);
    m_fade->raise();
    sync();
}

bool AssistantChatFadeOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The viewport can change size without a resize of this widget, for instance when a scroll bar
    // appears. The event is only watched and goes on to its receiver.
    if (watched == m_child->viewport() && event->type() == QEvent::Resize)
        sync();
    return QWidget::eventFilter(watched, event);
}

} // namespace corvane

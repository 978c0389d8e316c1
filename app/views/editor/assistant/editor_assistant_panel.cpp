/*
 * Turns the state of an assistant and of an editing session into one column of widgets, and user
 * actions back into calls on those two. Changes arrive through two cubit listeners and two
 * readiness notifiers; the handlers update a few remembered values (last commit, pending count and
 * index, thinking step) and call rebuild(), which brings the widgets in line with them. The
 * pending groups are read asynchronously, so whatever resumes after such a read checks that the
 * panel and the session are still there. Automatic scrolling goes through one queued step that
 * gives way when the user has scrolled up.
 */
#include "app/views/editor/assistant/editor_assistant_panel.h"

#include "app/services/app_logger.h"
#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/state/recording/session_compositions.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/views/common/markdown_text.h"
#include "app/views/editor/assistant/assistant_chat_content.h"
#include "app/views/editor/assistant/assistant_chat_input.h"
#include "app/views/editor/assistant/assistant_sidebar_pieces.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/keyboard_focus_ring.h"
#include "editor_ui/views/thin_scroll_bar.h"

#include <QCoreApplication>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace corvane {

namespace {

// The scroll view of the conversation: no frame, no overscroll, the panel's colour.
QScrollArea *makeConversationScroll(QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // The chat host takes the width of the viewport, which is why the horizontal bar can stay off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBar(new ui::ThinScrollBar(Qt::Vertical));
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    // A Tab stop of its own, so a long conversation scrolls from the keys:
    // what is out of sight in it is no Tab stop until it is scrolled in.
    ui::markKeyboardFocus(scroll);
    return scroll;
}

// The assistant's own request for feedback: the dialog while the panel is
// there, none at once when it is gone.
QCoro::Task<std::optional<AskForFeedbackResult>> askFeedbackFromPanel(LiveGuard<EditorAssistantPanel> self,
                                                                      QString question,
                                                                      std::optional<QString> placeholder)
{
    // The guard and both strings are taken by value, so they live in the coroutine's own frame and
    // do not depend on the callback that started it.
    if (!self)
        co_return std::nullopt;
    auto asking = askAssistantFeedback(self.get(), std::move(question), std::move(placeholder));
    co_return co_await std::move(asking);
}

} // namespace

EditorAssistantPanel::EditorAssistantPanel(EditorAssistantPanelConfig config, QWidget *parent, ui::KitTime time)
    : QWidget(parent), m_config(config), m_time(time)
{
    // All three are dereferenced here, so one missing leaves m_links null, and the chat content
    // and the actions popup are handed that null.
    if (m_config.contacts && m_config.syncSession && m_config.navigation)
        m_links = std::make_shared<const MarkdownLinkActions>(
            markdownLinkActions(*m_config.syncSession, *m_config.contacts, *m_config.navigation));
    TranscriptEditCubit *session = m_config.transcriptEditCubit;
    // 1. Start, in order.
    if (session)
        m_lastCommitId = session->state().currentCommitId;
    // Held in a QPointer, which clears itself when the assistant is destroyed; the raw pointers in
    // m_config need the destroyed handlers further down for the same effect.
    m_assistant = m_config.assistant;
    if (m_assistant) {
        const LiveGuard guard(this);
        // The assistant keeps this callback and is not owned by the panel, so it captures a guard
        // rather than this. The destructor takes the callback away again.
        m_assistant->onAskForFeedback = [guard](QString question, std::optional<QString> placeholder) {
            return askFeedbackFromPanel(guard, std::move(question), std::move(placeholder));
        };
        if (m_config.contacts || m_config.syncSession) {
            try {
                m_assistant->setSpeakerDependencies(m_config.contacts, m_config.syncSession);
            } catch (const std::exception &) {
                // The speaker tools then answer that they are unavailable.
            }
        }
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_scroll = makeConversationScroll(this);
    m_chatHost = new QWidget;
    m_chatLayout = new QVBoxLayout(m_chatHost);
    m_chatLayout->setContentsMargins(0, 0, 0, 0);
    m_scroll->setWidget(m_chatHost);
    // Has to follow setWidget(), because QScrollArea switches the background fill of its widget on
    // when it takes it.
    m_chatHost->setAutoFillBackground(false); // the panel's own colour shows through
    m_overlay = new AssistantChatFadeOverlay(m_scroll, this);
    column->addWidget(m_overlay, 1);
    // A fixed place between conversation and input: the edit bar comes and goes inside it, so the
    // order of the column never has to be worked out again. Without margins it takes no room of
    // its own while empty.
    m_editBarSlot = new QWidget(this);
    auto *barLayout = new QVBoxLayout(m_editBarSlot);
    barLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_editBarSlot);
    const LiveGuard guard(this);
    AssistantChatInputConfig input;
    // Starts with an empty configuration; the rebuild() that ends the constructor supplies the
    // callbacks and the processing flag.
    m_input = new AssistantChatInput(input, this, time, m_config.speech);
    auto *inputWrap = new QVBoxLayout;
    inputWrap->setContentsMargins(12, 8, 12, 12);
    inputWrap->addWidget(m_input);
    column->addLayout(inputWrap);
    m_scroller = std::make_unique<AssistantScrollToEnd>(m_scroll->verticalScrollBar(), time);

    // Only moves of the view count: content that grows below leaves the flag alone.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScroll(); });
    // The session and the notifiers may go before the panel (another
    // recording replaces the session while the page is still up): forget them.
    if (m_config.transcriptEditCubit)
        connect(m_config.transcriptEditCubit, &QObject::destroyed, this,
                [this] { m_config.transcriptEditCubit = nullptr; });
    if (m_config.editorReady)
        connect(m_config.editorReady, &QObject::destroyed, this, [this] { m_config.editorReady = nullptr; });
    if (m_config.routeSettled)
        connect(m_config.routeSettled, &QObject::destroyed, this, [this] { m_config.routeSettled = nullptr; });
    if (m_config.editorReady)
        connect(m_config.editorReady, &ChangeNotifier::changed, this, [this] {
            syncStartupState();
            rebuild();
        });
    if (m_config.routeSettled)
        connect(m_config.routeSettled, &ChangeNotifier::changed, this, [this] {
            syncStartupState();
            rebuild();
        });
    if (session) {
        // Both values are taken before listening, so a first notification that carries the same
        // ones is not treated as a change. Edits already pending at this point are counted by
        // refreshPendingEdits() instead, through syncStartupState().
        m_lastHasPendingEdits = session->state().hasPendingEdits;
        m_lastDataVersion = session->state().dataVersion;
        session->listen(this, [this](const TranscriptEditState &) { onEditStateChanged(); });
    }
    if (m_assistant) {
        m_lastThinkingStep = m_assistant->state().thinkingStep;
        m_assistant->listen(this, [this](const EditorAssistantState &) { onAssistantState(); });
    }
    // Connecting comes first so that rebuild() already sees the status it leads to. If the editor
    // or the route is not ready yet, this does nothing, and the two notifier handlers repeat the
    // same pair later.
    syncStartupState();
    rebuild();
}

// The session, the notifiers and the assistant can all outlive the panel, so each is detached by
// hand here, while the members their handlers use still exist. The popup is closed as well, since
// it is an overlay entry and not part of the column.
EditorAssistantPanel::~EditorAssistantPanel()
{
    if (m_config.transcriptEditCubit)
        disconnect(m_config.transcriptEditCubit, nullptr, this, nullptr);
    dismissActionsPopup();
    if (m_config.editorReady)
        disconnect(m_config.editorReady, nullptr, this, nullptr);
    if (m_config.routeSettled)
        disconnect(m_config.routeSettled, nullptr, this, nullptr);
    if (m_assistant)
        m_assistant->onAskForFeedback = nullptr;
}

// A missing notifier counts as not ready: without both of them the assistant is not connected from
// here and the chat area stays empty.
bool EditorAssistantPanel::canStartAssistant() const
{
    return m_config.editorReady && m_config.editorReady->value() && m_config.routeSettled &&
           m_config.routeSettled->value();
}

// Only thinking and executing count as busy. The answer blocks sending, hides the edit bar and
// sets the input's processing flag, so a further working step would have to be added here to
// affect all three.
bool EditorAssistantPanel::busy() const
{
    if (!m_assistant)
        return false;
    const ThinkingStep step = m_assistant->state().thinkingStep;
    return step == ThinkingStep::thinking || step == ThinkingStep::executing;
}

// Can be called repeatedly: a connection that is up or on its way is left alone, while any other
// status, an error included, connects again. That is what lets the error view use it for its
// retry.
void EditorAssistantPanel::syncStartupState()
{
    if (!canStartAssistant() || !m_assistant)
        return;
    const AssistantConnectionStatus status = m_assistant->state().status;
    if (status != AssistantConnectionStatus::connecting && status != AssistantConnectionStatus::connected) {
        if (TranscriptEditCubit *session = m_config.transcriptEditCubit) {
            const TranscriptEditState &s = session->state();
            // The assistant learns the commit before it connects. Noting the commit in
            // m_lastCommitId keeps the next session notification from switching to the same one
            // again.
            m_assistant->switchToCommit(s.currentCommitId, s.inheritMarkerFrom, s.keepSourceMarker);
            m_lastCommitId = s.currentCommitId;
        }
        m_assistant->connect();
    }
    // The returned task is dropped on purpose of the flow: a QCoro task starts at once and runs on
    // without its handle.
    refreshPendingEdits();
}

void EditorAssistantPanel::onEditStateChanged()
{
    TranscriptEditCubit *session = m_config.transcriptEditCubit;
    if (!session)
        return;
    const TranscriptEditState &s = session->state();
    if (s.currentCommitId != m_lastCommitId) {
        // Noted before the assistant is told, so a session notification raised during that call
        // would not switch a second time.
        m_lastCommitId = s.currentCommitId;
        if (m_assistant)
            m_assistant->switchToCommit(s.currentCommitId, s.inheritMarkerFrom, s.keepSourceMarker);
    }
    if (s.hasPendingEdits) {
        refreshPendingEdits();
    } else if (m_pendingCount > 0) {
        // With nothing pending there is no need to ask the engine; count and index go back to zero
        // directly.
        m_pendingCount = m_pendingIndex = 0;
        rebuild();
    }
    // The bar and its listener follow changes of these two only.
    if (s.hasPendingEdits != m_lastHasPendingEdits || s.dataVersion != m_lastDataVersion) {
        m_lastHasPendingEdits = s.hasPendingEdits;
        m_lastDataVersion = s.dataVersion;
        rebuildEditBar();
        onPendingEditsChanged();
    }
}

namespace {

// The session's pending groups; none when the engine could not say (logged).
QCoro::Task<std::optional<std::vector<engine::GroupInfo>>> readAssistantPendingGroups(TranscriptEditCubit *session)
{
    // Failure and emptiness are kept apart: nullopt makes the callers leave the count as it is,
    // while an empty list makes them set it to zero.
    try {
        auto reading = session->compositions().getPendingGroups();
        co_return co_await std::move(reading);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("EditorAssistantPanel: pending groups failed: ") +
                           QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

} // namespace

// Brings count and index up to date after any session notification, and rebuilds only if one of
// them differs. It does not navigate; onPendingEditsChanged() does that when edits first appear.
QCoro::Task<void> EditorAssistantPanel::refreshPendingEdits()
{
    TranscriptEditCubit *session = m_config.transcriptEditCubit;
    if (!canStartAssistant() || !session || !session->state().hasPendingEdits)
        co_return;
    // Panel and session can each go away while the read is suspended, so both are guarded before
    // the await and checked before any member is touched after it.
    const LiveGuard guard(this);
    const LiveGuard guardSession(session);
    std::optional<std::vector<engine::GroupInfo>> read = co_await readAssistantPendingGroups(session);
    if (!read || !guard || !guardSession.open())
        co_return;
    const std::vector<engine::GroupInfo> groups = std::move(*read);
    const int count = int(groups.size());
    if (count == 0) {
        if (m_pendingCount != 0) {
            m_pendingCount = m_pendingIndex = 0;
            rebuild();
        }
        co_return;
    }
    // The session's selected group decides the index. With no selection, or one that is no longer
    // in the list, the old index is kept within range: index 4 with 3 groups left becomes 2. The
    // count is at least 1 here, as std::clamp needs an upper bound not below the lower one.
    int index = -1;
    if (const std::optional<quint64> selected = session->state().selectedGroupId)
        for (int i = 0; i < count; ++i)
            if (groups[size_t(i)].groupId == *selected)
                index = i;
    if (index < 0)
        index = std::clamp(m_pendingIndex, 0, count - 1);
    if (count != m_pendingCount || index != m_pendingIndex) {
        m_pendingCount = count;
        m_pendingIndex = index;
        rebuild();
    }
}

// Runs when the pending flag or the data version changes. Unlike refreshPendingEdits() it asks
// only for a settled route, keeps the index by position rather than by selection, and scrolls to
// the end afterwards.
QCoro::Task<void> EditorAssistantPanel::onPendingEditsChanged()
{
    TranscriptEditCubit *session = m_config.transcriptEditCubit;
    if (!session || !m_config.routeSettled || !m_config.routeSettled->value())
        co_return;
    if (!session->state().hasPendingEdits) {
        if (m_pendingCount != 0 || m_pendingIndex != 0) {
            m_pendingCount = m_pendingIndex = 0;
            rebuild();
        }
        co_return;
    }
    const LiveGuard guard(this);
    const LiveGuard guardSession(session);
    std::optional<std::vector<engine::GroupInfo>> read = co_await readAssistantPendingGroups(session);
    if (!read || !guard || !guardSession.open())
        co_return;
    const std::vector<engine::GroupInfo> groups = std::move(*read);
    const int oldCount = m_pendingCount;
    m_pendingCount = int(groups.size());
    // Keeps the index on the last group when the list shrinks: index 3 with 2 groups becomes 1.
    // With no groups the inner value is -1, and std::max lifts it to 0.
    if (m_pendingIndex >= m_pendingCount)
        m_pendingIndex = std::max(m_pendingCount - 1, 0);
    // Going from none to some starts at the first group, with seek off; the user's own steps
    // through the bar pass true.
    if (oldCount == 0 && m_pendingCount > 0) {
        m_pendingIndex = 0;
        navigateToGroup(0, false);
    }
    rebuild();
    scrollToBottom(false);
}

// A failure is only logged, and the index shown in the bar stays where the caller put it. No
// member is used after the await, so no guard is needed; keep it so or add one.
QCoro::Task<void> EditorAssistantPanel::navigateToGroup(int index, bool seek)
{
    TranscriptEditCubit *session = m_config.transcriptEditCubit;
    if (!session)
        co_return;
    try {
        auto navigating = session->compositions().navigateToGroupAtIndex(index, seek);
        co_await std::move(navigating);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("EditorAssistantPanel: navigating to a pending edit failed: ") +
                           QString::fromUtf8(e.what()));
    }
}

void EditorAssistantPanel::onAssistantState()
{
    if (!m_assistant)
        return;
    const EditorAssistantState &s = m_assistant->state();
    // Only the step from idle to thinking, the start of a new turn, jumps to the end. Later steps
    // such as thinking to executing animate. The previous step is compared before it is
    // overwritten below.
    const bool instant = m_lastThinkingStep == ThinkingStep::idle && s.thinkingStep == ThinkingStep::thinking;
    m_lastThinkingStep = s.thinkingStep;
    rebuild();
    if (!s.messages.isEmpty() && !m_userScrolledUp)
        scrollToBottom(instant);
}

// Queued, so it runs after the current rebuild has finished. The user may scroll up in the
// meantime, which is why the flag is read when the step runs and not when it is requested.
void EditorAssistantPanel::scrollToBottom(bool instant)
{
    const LiveGuard self(this);
    QMetaObject::invokeMethod(
        this,
        [self, instant] {
            if (!self || self->m_userScrolledUp)
                return;
            // The new content is measured first, so the end is where it will be.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            // Delivering the layout events can run other code, so the panel and the flag are
            // checked once more.
            if (!self || self->m_userScrolledUp)
                return;
            QScrollBar *bar = self->m_scroll->verticalScrollBar();
            // Everything fits in the view, so there is no end to scroll to.
            if (bar->maximum() <= 0)
                return;
            if (instant)
                self->m_scroller->jump();
            else
                self->m_scroller->animate();
        },
        Qt::QueuedConnection);
}

void EditorAssistantPanel::onScroll()
{
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    // True once the view is more than 55 px above the end. With a maximum of 1000, a value of 945
    // gives 5 and still counts as the end, while 944 gives 6 and counts as scrolled up.
    m_userScrolledUp = (bar->maximum() - 50 - bar->value()) > 5;
}

void EditorAssistantPanel::sendMessage()
{
    if (!m_assistant)
        return;
    const QString text = m_input->text().trimmed();
    // These refusals are silent and leave the text in the field.
    if (text.isEmpty() || m_assistant->isAnalysisGateActive() || busy())
        return;
    // A message the assistant did not take stays in the field, with a word why.
    if (!m_assistant->sendMessage(text)) {
        m_input->setNotice(QString::fromLatin1(notSentText));
        return;
    }
    m_input->clear();
    // Sending brings the user back to following the conversation, even from further up; otherwise
    // the scrolls for the coming answer would be skipped.
    m_userScrolledUp = false;
    rebuild();
    const LiveGuard guard(this);
    // The focus is set from the event loop, after the rebuild and the event that triggered the
    // sending are done.
    QMetaObject::invokeMethod(
        this,
        [guard] {
            if (guard)
                guard->m_input->focusField();
        },
        Qt::QueuedConnection);
}

void EditorAssistantPanel::sendSuggestion(const QString &label)
{
    // Checked before the field is touched, so a draft is not replaced while the gate is active.
    if (!m_assistant || m_assistant->isAnalysisGateActive())
        return;
    // The label takes the normal way through the input field and replaces what was typed there. If
    // sendMessage() then refuses it, the label stays in the field.
    m_input->setText(label);
    sendMessage();
}

void EditorAssistantPanel::onNextEdit()
{
    // With no groups the right side is -1, so index 0 already stops here.
    if (m_pendingIndex >= m_pendingCount - 1)
        return;
    ++m_pendingIndex;
    // The bar shows the new position at once, without waiting for the navigation to finish.
    rebuildEditBar();
    navigateToGroup(m_pendingIndex, true);
}

void EditorAssistantPanel::onPreviousEdit()
{
    if (m_pendingIndex <= 0)
        return;
    --m_pendingIndex;
    rebuildEditBar();
    navigateToGroup(m_pendingIndex, true);
}

void EditorAssistantPanel::toggleActionsPopup()
{
    // The QPointer is null once the entry has been destroyed by other means, so such a popup
    // counts as closed and the next toggle opens a new one.
    if (m_actionsPopup)
        dismissActionsPopup();
    else
        showActionsPopup();
}

void EditorAssistantPanel::showActionsPopup()
{
    if (!m_input->isVisible() && !m_input->parentWidget())
        return;
    // The popup is placed in an overlay, so the input's rectangle is passed in screen coordinates.
    const QRect anchor(m_input->mapToGlobal(QPoint(0, 0)), m_input->size());
    const LiveGuard guard(this);
    ui::OverlayEntry *entry = openActionsPopup(this, m_assistant, anchor, [guard] {
        if (guard)
            guard->dismissActionsPopup();
    }, m_links, m_time);
    if (!entry)
        return;
    m_actionsPopup = entry;
    // Registered only after an entry exists. Closing through the overlay manager and closing
    // through the popup's own callback both end in dismissActionsPopup(), which clears entry and
    // handle together.
    m_actionsHandle = ui::OverlayManager::instance().push([guard] {
        if (guard)
            guard->dismissActionsPopup();
    });
}

void EditorAssistantPanel::dismissActionsPopup()
{
    // The member is emptied before the entry is removed, so a dismissal triggered by the removal
    // itself finds no entry to remove again.
    if (QPointer<ui::OverlayEntry> entry = std::exchange(m_actionsPopup, nullptr))
        entry->remove();
    m_actionsHandle.pop();
    m_actionsHandle = {};
}

void EditorAssistantPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The scroll area, its viewport and the chat host do not fill their background, so this is the
    // colour behind the conversation.
    p.fillRect(rect(), ui::AppColorsContext::colors(this).assistantControlBase);
}

// The one place that brings all three parts in line with the current state. Existing widgets are
// reused where possible, so it may be called after any change, and the input receives a complete
// configuration each time.
void EditorAssistantPanel::rebuild()
{
    rebuildChatArea();
    rebuildEditBar();
    AssistantChatInputConfig input;
    input.isProcessing = busy();
    const LiveGuard guard(this);
    input.onSend = [guard] {
        if (guard)
            guard->sendMessage();
    };
    // Cancelling needs only the assistant, so this callback watches that object instead of the
    // panel.
    QPointer<EditorAssistantCubit> assistant(m_assistant);
    input.onCancel = [assistant] {
        if (assistant)
            assistant->cancelProcessing();
    };
    input.onChanged = [guard] {
        if (guard)
            guard->rebuildEditBar();
    };
    input.onActions = [guard] {
        if (guard)
            guard->toggleActionsPopup();
    };
    m_input->setConfig(input);
}

void EditorAssistantPanel::rebuildChatArea()
{
    enum class Area { nothing, error, content };
    Area area = Area::nothing;
    if (canStartAssistant() && m_assistant) {
        const EditorAssistantState &s = m_assistant->state();
        // The error is tested before the connection, since a failed assistant that is not
        // connected would otherwise show nothing. The initial status counts as content although it
        // is not connected; other unconnected statuses leave the area empty.
        if (s.status == AssistantConnectionStatus::error)
            area = Area::error;
        else if (!s.isConnected && s.status != AssistantConnectionStatus::initial)
            area = Area::nothing;
        else
            area = Area::content;
    }
    // Views that no longer apply go before a new one is added, so the layout does not hold an
    // error and a conversation side by side. Clearing the pointer makes a later pass build a fresh
    // view.
    if (area != Area::error && m_error) {
        ui::retireWidget(m_error);
        m_error = nullptr;
    }
    if (area != Area::content && m_content) {
        ui::retireWidget(m_content);
        m_content = nullptr;
    }
    const LiveGuard guard(this);
    if (area == Area::error) {
        // A new message text gives a new view.
        const std::optional<QString> message = m_assistant->state().errorMessage;
        // The text is kept as a property on the view for this comparison; a missing message and an
        // empty one count as the same. An unchanged text keeps the view through repeated rebuilds.
        if (m_error && m_error->property("errorText").toString() != message.value_or(QString())) {
            ui::retireWidget(m_error);
            m_error = nullptr;
        }
        if (!m_error) {
            m_error = makeErrorView(message, [guard] {
                if (guard) {
                    guard->syncStartupState();
                    guard->rebuild();
                }
            }, m_chatHost, m_time);
            m_error->setProperty("errorText", message.value_or(QString()));
            m_chatLayout->addWidget(m_error);
        }
    }
    if (area == Area::content) {
        AssistantChatContentConfig config;
        config.state = m_assistant->state();
        config.scrollArea = m_scroll;
        config.assistant = m_assistant;
        config.links = m_links;
        config.onSuggestionTap = [guard](const QString &label) {
            if (guard)
                guard->sendSuggestion(label);
        };
        // Later passes hand the existing view a new configuration instead of replacing it.
        if (!m_content) {
            m_content = new AssistantChatContent(config, m_chatHost, m_time);
            m_chatLayout->addWidget(m_content);
        } else {
            m_content->setConfig(config);
        }
    }
}

void EditorAssistantPanel::rebuildEditBar()
{
    TranscriptEditCubit *session = m_config.transcriptEditCubit;
    // Whether the bar shows depends on the session's flag, not on the count, so it can appear with
    // a total of 0 until the groups have been read. Hiding it while the assistant is busy leaves
    // the index alone, and the bar returns at the same position unless the groups have changed.
    const bool show = session && session->state().hasPendingEdits && !busy();
    if (!show) {
        if (m_editBar) {
            ui::retireWidget(m_editBar);
            m_editBar = nullptr;
        }
        return;
    }
    const LiveGuard guard(this);
    // The session can be replaced while the bar is up, so the callbacks that accept or reject
    // check it at the time of the click.
    QPointer<TranscriptEditCubit> guardSession(session);
    AssistantEditBarInputs inputs;
    inputs.currentIndex = m_pendingIndex;
    inputs.totalCount = m_pendingCount;
    inputs.onPrevious = [guard] {
        if (guard)
            guard->onPreviousEdit();
    };
    inputs.onNext = [guard] {
        if (guard)
            guard->onNextEdit();
    };
    inputs.onDiscardAll = [guardSession] {
        if (guardSession)
            guardSession->rejectPendingEdits();
    };
    inputs.onApplyAll = [guard, guardSession] {
        if (guard && guardSession)
            guardSession->acceptPendingEdits();
    };
    if (!m_editBar) {
        m_editBar = makeEditBar(inputs, m_editBarSlot, m_time);
        m_editBarSlot->layout()->addWidget(m_editBar);
    } else {
        updateEditBar(m_editBar, inputs);
    }
}

} // namespace corvane

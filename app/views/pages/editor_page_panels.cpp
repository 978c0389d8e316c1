/*
 * Builds the widgets and callbacks around the transcript and puts them into each editor
 * configuration the page makes. The constructor sets up the word-timing flow, fill() runs for each
 * configuration, and the side panel is built only when the screen calls its builder. The tabs and
 * breath markers are kept between configurations, so a new one reuses them where it can. Services
 * come from the application tree and may be missing, in which case the panels get null for them.
 */
#include "app/views/pages/editor_page_panels.h"

#include "app/services/app_logger.h"
#include "app/services/speakers/audio_service.h"
#include "app/services/telemetry/telemetry_service.h"
#include "app/state/app_state_tree.h"
#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/state/library/contact_cubit.h"
#include "app/state/recording/session_clips.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_breaths.h"
#include "app/state/recording/word_timing_flow.h"
#include "app/views/editor/assistant/assistant_header.h"
#include "app/views/editor/assistant/editor_assistant_panel.h"
#include "app/views/editor/assistant/panel_feedback_footer.h"
#include "app/views/editor/panels/breath_controls.h"
#include "app/views/editor/panels/effects_panel.h"
#include "app/views/editor/panels/imported_audio_chip.h"
#include "app/views/editor/tabs/editor_right_tabs.h"

namespace corvane {

namespace {

// The tree's holders throw when the application runs without them (no
// database); the panels then go without that holder.
template<typename Get>
auto *editorPanelsHolderOrNull(AppStateTree *tree, Get get)
{
    using Holder = std::remove_reference_t<decltype(get(*tree))>;
    // The null test comes first because the getter is called on a reference to the tree.
    if (!tree)
        return static_cast<Holder *>(nullptr);
    try {
        // The getter itself may throw, so it is called inside the try. Only exceptions derived
        // from std::exception turn into null; others pass through to the caller.
        return &get(*tree);
    } catch (const std::exception &) {
        return static_cast<Holder *>(nullptr);
    }
}

} // namespace

// The inputs are moved into m_in first, and the two guarded pointers then read from m_in. This
// works because m_in is declared before them in the class; moving it below them would make them
// read an object not yet built.
EditorPagePanels::EditorPagePanels(EditorPagePanelsInputs inputs)
    : m_in(std::move(inputs))
    , m_session(m_in.session)
    , m_assistant(m_in.assistant)
{
    // The flow takes the session by reference, so it exists only when there is a session. Users of
    // m_wordTiming must therefore test it for null.
    if (m_session) {
        TelemetryService *telemetry = editorPanelsHolderOrNull(m_in.tree, [](AppStateTree &t) -> TelemetryService & {
            return t.telemetryService();
        });
        m_wordTiming = std::make_unique<WordTimingFlow>(
            *m_session, WordTimingFlowDependencies{.host = m_in.page, .telemetry = telemetry, .time = m_in.time, .strings = {}, .onOpenChanged = {}});
    }
}

// The tabs belong to their parent widget and may outlive this object. Ending the token first tells
// the assistant builder they hold not to write to members that are about to go.
EditorPagePanels::~EditorPagePanels() { m_alive.end(); }

// Null until the screen has asked for the side panel, and null again once the widget is destroyed.
EditorRightTabs *EditorPagePanels::rightTabs() const { return m_rightTabs; }

// Null until the tabs have called the assistant body builder, which records the panel it makes.
EditorAssistantPanel *EditorPagePanels::assistantPanel() const { return m_assistantPanel; }

void EditorPagePanels::fill(ui::EditorView &c)
{
    // Without a session the configuration is left just as it came, with none of the fields below
    // set.
    if (!m_session)
        return;
    QPointer<TranscriptEditCubit> weak(m_session);
    const ui::KitTime time = m_in.time;

    c.sidePanelBuilder = [this](QWidget *parent, const ui::EditorViewData &data) { return sidePanel(parent, data); };
    c.importChipBuilder = [weak, time](QWidget *parent, const ui::TranscriptSegment &segment, double contentWidth,
                                       std::function<void()> onDragStarted,
                                       std::function<void()> onDragEnded) -> QWidget * {
        if (!weak)
            return nullptr;
        return new SessionImportChip(*weak, segment, contentWidth, std::move(onDragStarted), std::move(onDragEnded),
                                     parent, time);
    };
    fillBreathAnnotations(c);
    // While a breath scan can still be cancelled, the right-hand tabs (its
    // progress and "Cancel scan") stay usable under the busy layer.
    const TranscriptEditState &state = m_session->state();
    // A scan with no progress yet counts as cancellable. At 0.97 it still is; from 0.98 on, or
    // once cancelling has begun, it is not.
    const bool scanCancellable = state.busyReason == BusyReason::scanningBreaths && !state.breathScanCancelling
                                 && !(state.breathScanProgress && *state.breathScanProgress >= 0.98);
    // On the first fill the tabs may not exist yet, and the key is then null even during a scan. A
    // later fill picks them up. An empty key is set explicitly when the scan can't be cancelled.
    c.busyPassThroughKey = scanCancellable ? QPointer<QWidget>(m_rightTabs.data()) : QPointer<QWidget>();
    if (m_wordTiming)
        c.onOpenWordTiming = m_wordTiming->opener();

    c.onBackgroundClipMove = [weak](std::vector<ui::TimelineBackgroundClipMove> moves) -> QCoro::Task<bool> {
        if (!weak)
            co_return false;
        std::vector<BackgroundClipMove> sent;
        sent.reserve(moves.size());
        // Copies each move into the session's own type, keeping the order of the list. The
        // session's answer is passed back as the callback's result.
        for (const auto &m : moves)
            sent.push_back({m.clipId, m.timelineStartSeconds});
        auto moving = weak->clips().repositionBackgroundClips(std::move(sent));
        co_return co_await std::move(moving);
    };
    c.onBackgroundClipTrim = [weak](QString clipId, double sourceIn, double sourceOut,
                                    double timelineStart) -> QCoro::Task<bool> {
        // Without an engine session nothing can change; the session logs an
        // engine failure itself and refreshes nothing.
        if (!weak || !weak->editorHandle())
            co_return false;
        auto trimming = weak->clips().setBackgroundClipTrim(std::move(clipId), sourceIn, sourceOut, timelineStart);
        co_await std::move(trimming);
        // True means the trim call ran to its end, not that the clip is known to have changed.
        co_return true;
    };
}

// The breaths' markers. The list is made again only when the breaths shown
// or the one under review changed: handing the transcript the same list
// leaves its markers and an open review popover alone.
void EditorPagePanels::fillBreathAnnotations(ui::EditorView &c)
{
    const TranscriptEditState &state = m_session->state();
    QList<BreathOccurrence> shown = state.visibleBreaths();
    // A selected breath counts as reviewed only while the review is open, so closing the review
    // also counts as a change below.
    std::optional<BreathOccurrence> reviewed = state.breathReviewOpen ? state.selectedBreath : std::nullopt;
    // The flag covers the first call: with no visible breaths and no review, the empty lists would
    // compare equal and nothing would be made. The comparison must come before the moves below,
    // which empty the local values.
    if (!m_breathAnnotationsMade || shown != m_annotatedBreaths || reviewed != m_reviewedBreath) {
        m_breathAnnotations = breathAnnotations(*m_session, m_in.time);
        m_annotatedBreaths = std::move(shown);
        m_reviewedBreath = std::move(reviewed);
        m_breathAnnotationsMade = true;
    }
    c.annotations = m_breathAnnotations;
    // The target is worked out on every fill, even when the marker list is reused.
    c.annotationTarget = breathAnnotationTarget(state);
    QPointer<TranscriptEditCubit> weak(m_session);
    c.onAnnotationActivated = [weak](const ui::TranscriptAnnotationTarget &target) {
        if (!weak)
            return;
        // The clicked marker is looked up in the state as it is at the click, not as it was when
        // the marker was made. If no breath matches, nothing is selected.
        if (const std::optional<BreathOccurrence> breath = breathOfAnnotation(weak->state(), target))
            weak->breathsArea().selectBreath(*breath, false);
    };
    c.onAnnotationReviewDismissed = [weak] {
        if (weak)
            weak->breathsArea().dismissBreathReview();
    };
}

QWidget *EditorPagePanels::sidePanel(QWidget *parent, const ui::EditorViewData &data)
{
    // The tabs are built on the first call and handed out again afterwards. The guarded pointer
    // turns null if the widget is destroyed, and the next call then builds new ones. The parent,
    // the collapsed flag and the locked-tap callback are read only when building.
    if (!m_rightTabs) {
        ContactCubit *contacts = editorPanelsHolderOrNull(m_in.tree, [](AppStateTree &t) -> ContactCubit & {
            return t.contacts();
        });
        EditorPanelsContext::ContactLookup lookup;
        // Without the audio service the lookup keeps its default value, and the tabs are still
        // built.
        if (AudioService *audio = editorPanelsHolderOrNull(m_in.tree, [](AppStateTree &t) -> AudioService & {
                return t.audioService();
            })) {
            // The tree's service outlives the page.
            lookup = [audio](QStringList ids) { return audio->loadContactsForSpeakerIds(std::move(ids)); };
        }
        EditorRightTabsConfig c{.panels = EditorPanelsContext{.session = m_session,
                                                              .contacts = contacts,
                                                              .loadContacts = std::move(lookup),
                                                              .quitFlusher = nullptr,
                                                              .time = m_in.time}};
        c.assistantCubit = m_assistant;
        c.panelCollapsed = data.panelCollapsed;
        c.panelsEnabled = data.editingAllowed;
        c.onLockedTap = data.onEditingLocked;

        const ui::KitTime time = m_in.time;
        QPointer<TranscriptEditCubit> session(m_session);
        QPointer<EditorAssistantCubit> assistant(m_assistant);
        SyncSessionHolder *sync = editorPanelsHolderOrNull(m_in.tree, [](AppStateTree &t) -> SyncSessionHolder & {
            return t.syncSession();
        });
        NavigationCubit *navigation = editorPanelsHolderOrNull(m_in.tree, [](AppStateTree &t) -> NavigationCubit & {
            return t.navigation();
        });
        // These notifiers come from outside, so guarded pointers are captured in place of the raw
        // ones for a builder that may run much later.
        QPointer<BoolNotifier> ready(m_in.editorReady);
        QPointer<BoolNotifier> settled(m_in.routeSettled);
        // The assistant builder captures this object but is stored in a widget that may outlive
        // it. The watch tells the builder whether the object is still there.
        const LifeWatch alive = m_alive.watch();
        c.assistantBody = [this, alive, session, assistant, contacts, sync, navigation, ready, settled,
                           time](QWidget *parent) -> QWidget * {
            EditorAssistantPanelConfig a;
            a.transcriptEditCubit = session;
            a.editorReady = ready;
            a.routeSettled = settled;
            a.assistant = assistant;
            a.contacts = contacts;
            a.syncSession = sync;
            a.navigation = navigation;
            auto *panel = new EditorAssistantPanel(a, parent, time);
            // The panel is returned either way; only the write to the member depends on this
            // object being alive.
            if (alive)
                m_assistantPanel = panel;
            return panel;
        };
        // Without an assistant, the header, unread badge and footer builders stay unset.
        if (m_assistant) {
            c.assistantHeaderTrailing = [assistant, time](QWidget *parent) -> QWidget * {
                return new AssistantHeaderTrailing(assistant, parent, time);
            };
            c.assistantBadge = [assistant](QWidget *parent, bool active, QWidget *previous) -> QWidget * {
                // When the previous widget is already an unread badge it is updated and returned,
                // so switching from inactive to active keeps the same widget. The cast gives null
                // for a null pointer or another type, and a new badge is then made.
                if (auto *badge = qobject_cast<AssistantTabUnreadBadge *>(previous)) {
                    badge->setSelected(active);
                    return badge;
                }
                return new AssistantTabUnreadBadge(active, assistant, parent);
            };
            c.footerBuilder = [assistant, time](QWidget *parent, const QString &tabId,
                                                const QString &prompt) -> QWidget * {
                return new PanelFeedbackFooter(prompt, tabId, assistant, parent, time);
            };
        }
        // The panel gets the address of the member, so the key it works with is the same one
        // scanAnchor() returns.
        ScanAnchorKey *anchor = &m_scanAnchor;
        c.effectsBody = [session, anchor, time](QWidget *parent) -> QWidget * {
            // The panel takes the session by reference, so once the session is gone an empty
            // widget stands in its place.
            if (!session)
                return new QWidget(parent);
            return new VeskpodcastEffectsPanel(*session, anchor, parent, time);
        };
        m_rightTabs = new EditorRightTabs(std::move(c), parent);
        m_rightTabs->setObjectName(QStringLiteral("editorRightTabs"));
    }
    // Runs on every call, so tabs kept from an earlier configuration still follow the current
    // editing permission.
    m_rightTabs->setPanelsEnabled(data.editingAllowed);
    return m_rightTabs;
}

} // namespace corvane

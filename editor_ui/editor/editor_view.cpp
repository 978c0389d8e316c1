/*
 * Builds the editor screen and joins its parts: bars, transcript, transport, timeline, side panel
 * and busy overlay. A new configuration arrives through setConfig, and rebuild hands it to the
 * parts together with the values viewData derives. User actions travel the other way: keys,
 * buttons and clicks reach dispatch or a handler, which calls the viewer, the transport or a
 * callback of the configuration. Selection, browsed time and scroll position live in objects the
 * view owns and shares with the parts. The initial composition is restored once the editor is
 * ready and the route has settled.
 */
#include "editor_ui/editor/editor_view.h"

#include "corvane/app_logger.h"
#include "corvane/live_guard.h"
#include "editor_ui/editor/editor_busy_overlay.h"
#include "editor_ui/editor/editor_collapse_handle.h"
#include "editor_ui/editor/editor_timeline_rules.h"
#include "editor_ui/editor/editor_scroll_sync.h"
#include "editor_ui/editor/transport/audio_player.h"
#include "editor_ui/editor/transport/transport_trailing.h"
#include "editor_ui/editor/editor_viewer_commands.h"
#include "editor_ui/editor/composition/composition_dropdown.h"
#include "editor_ui/editor/top_bar/editor_top_bar.h"
#include "editor_ui/editor/top_bar/transcript_search_field.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/coach_marks.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/motion_preference.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/runtime/virtual_list.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/timeline/video_timeline.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/transcript/pending_edit_groups.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/transcript_viewer_scrolling.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_toast.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace corvane::ui {

namespace {

// Also the height of the notice shown without an engine, so the rows around it keep their place
// when one replaces the other.
constexpr int editorTransportPlaceholderHeight = 80;
constexpr int editorFadeLong = 40;
constexpr int editorFadeShort = 4;
constexpr int editorCollapseHandleHeight = EditorCollapseHandle::handleHeight;

// The two fades over the transcript's bottom edge; they take no input.
class EditorTranscriptFade : public QWidget {
public:
    explicit EditorTranscriptFade(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColorsExt set = AppColorsContext::colors(this);
        QPainter p(this);
        // One colour at three strengths: from 0 to 33% over the first 40 px, then from 33% to
        // solid over the last 4 px. Halfway down the long fade, at y = 20, it covers about 16%.
        QColor clear = set.surface0, third = set.surface0;
        clear.setAlphaF(0);
        third.setAlphaF(0.33);
        QLinearGradient longFade(0, 0, 0, editorFadeLong);
        longFade.setColorAt(0, clear);
        longFade.setColorAt(1, third);
        p.fillRect(QRect(0, 0, width(), editorFadeLong), longFade);
        QLinearGradient shortFade(0, editorFadeLong, 0, editorFadeLong + editorFadeShort);
        shortFade.setColorAt(0, third);
        shortFade.setColorAt(1, set.surface0);
        p.fillRect(QRect(0, editorFadeLong, width(), editorFadeShort), shortFade);
    }
};

// The ring round the transcript while the editor region has the keys from
// Tab: the region itself draws nothing.
class EditorRegionFocusRing : public QWidget {
public:
    explicit EditorRegionFocusRing(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("editorRegionFocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paintFocusRing(p, QRectF(rect()).adjusted(2, 2, -2, -2), 8, AppColorsContext::colors(this).brand);
    }
};

QWidget *editorEmptyBox(int height, QWidget *parent, const char *name)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setFixedHeight(height);
    return box;
}

// A live output level change goes out at once; a failure is only logged.
QCoro::Task<void> editorOutputLevelCall(QCoro::Task<void> call)
{
    // The caller drops the task, so an exception that left this coroutine would never be seen.
    try {
        co_await std::move(call);
    } catch (...) {
        AppLogger::warning(QStringLiteral("Setting the output level failed"), std::current_exception());
    }
}

// A speaker button's action runs on its own; a failure is only logged.
QCoro::Task<void> editorSpeakerCall(QCoro::Task<void> call)
{
    try {
        co_await std::move(call);
    } catch (...) {
        AppLogger::warning(QStringLiteral("A speaker action failed"), std::current_exception());
    }
}

bool editorHasRawComposition(const QList<EditorComposition> &compositions)
{
    for (const EditorComposition &c : compositions) {
        if (c.isRaw)
            return true;
    }
    return false;
}

// A tour anchor id; an empty one marks nothing.
std::optional<QString> editorViewTourId(const QString &id)
{
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

// Whether `a` reads before its sibling `b`: a box whose middle lies above
// the other's top comes first; boxes side by side read from the left.
bool editorReadsBefore(const QWidget *a, const QWidget *b)
{
    // Boxes stepped diagonally can form a circle. With height 40 each, A at top 0 and left 20, B
    // at 15 and 10, C at 30 and 0: A comes before C by height, C before B and B before A by their
    // left edges. std::sort needs a strict weak order and must not be given this comparison; the
    // insertion loop that uses it ends whatever the answers are.
    const QRect ra = a->geometry(), rb = b->geometry();
    if (ra.center().y() < rb.top())
        return true;
    if (rb.center().y() < ra.top())
        return false;
    return ra.left() < rb.left();
}

// The Tab stops shown inside `within`, as the screen reads: siblings by their
// place, each control before the controls it holds. The focused control
// keeps its place while it is being hidden, so Tab moves on from there.
void editorReadingOrderStops(QWidget *within, std::vector<QWidget *> &stops)
{
    // A focused control can already be hidden when the order is laid. It is still collected below,
    // because a stop missing from the chain would leave Tab without a place to go on from.
    const QWidget *focus = QApplication::focusWidget();
    std::vector<QWidget *> children;
    for (QObject *o : within->children())
        if (auto *w = qobject_cast<QWidget *>(o); w && !w->isWindow() && (!w->isHidden() || w == focus))
            children.push_back(w);
    // Insertion keeps equal places in the order they were made.
    for (size_t i = 1; i < children.size(); ++i)
        for (size_t j = i; j > 0 && editorReadsBefore(children[j], children[j - 1]); --j)
            std::swap(children[j], children[j - 1]);
    for (QWidget *w : children) {
        // Testing the Tab bit takes in Qt::StrongFocus as well and leaves out controls that accept
        // the focus by click alone.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled())
            stops.push_back(w);
        // A focused control that is being hidden is listed itself, but the controls inside it are
        // not.
        if (!w->isHidden())
            editorReadingOrderStops(w, stops);
    }
}

} // namespace

// The order of the steps matters. The notifiers come first because the layout reads
// m_panelCollapsed, the layout comes before the key router because the router is given m_region,
// and start comes before rebuild because it makes the collapse animation and the viewer delegate
// that rebuild passes on. EditorScrollSync keeps a reference to the clock, so the clock has to
// outlive the view.
EditorViewState::EditorViewState(EditorView config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time),
      m_scrollSync(std::make_unique<EditorScrollSync>(time.clock)), m_panelCollapsed(std::make_unique<BoolNotifier>(false)),
      m_position(std::make_unique<RealNotifier>(0.0)), m_isPlaying(std::make_unique<BoolNotifier>(false)),
      m_selectionRange(std::make_unique<SelectionRangeNotifier>()),
      m_browsedTimeMs(std::make_unique<BrowsedTimeNotifier>()),
      m_timelineSelection(std::make_unique<ValueNotifier<std::optional<TimelineMsRange>>>())
{
    // The timeline reads the transcript's selection in its own record.
    connect(m_selectionRange.get(), &ChangeNotifier::changed, this, [this] {
        const std::optional<SelectionRangeMs> range = m_selectionRange->value();
        m_timelineSelection->setValue(range ? std::optional<TimelineMsRange>(TimelineMsRange{int(range->endMs),
                                                                                             int(range->startMs)})
                                            : std::nullopt);
    });
    // The view keeps its own font size beside the configured one; setConfig takes a new one over
    // only when the application changes it.
    m_fontSize = m_config.fontSize;
    m_lineHeight = m_config.lineHeight;
    buildLayout();
    m_router = std::make_unique<EditorKeyRouter>(m_region);
    m_router->setCommandHandler([this](EditorCommand c) { return dispatch(c); });
    m_router->setTypedCharacterHandler([this](const QString &c) { return typeCharacter(c); });
    // The filter sits on the application because presses on the view's children go to the children
    // first, and those that handle them would not pass them up to the view. It also brings the
    // focus events of m_region to eventFilter.
    qApp->installEventFilter(this);
    // A field of the transcript that closes while it has the keys (a
    // correction submitted or cancelled) hands them back to the transcript,
    // not to whatever follows it in the window's chain.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        // Acts only when the widget losing the focus lies in the region and is no longer visible,
        // which tells a closing field from a user moving on. If the new focus is already on
        // something inside this view, that choice stands.
        if (!old || !m_region || !m_region->isAncestorOf(old) || old->isVisible() || (now && isAncestorOf(now)))
            return;
        // The focus is still changing while this signal runs, so the correction waits for the next
        // turn of the event loop and looks again. By then something in the region may have taken
        // the keys, or the region may be hidden or gone.
        QPointer<QWidget> region = m_region;
        QTimer::singleShot(0, this, [region] {
            const QWidget *focus = QApplication::focusWidget();
            if (region && region->isVisible() && !(focus && region->isAncestorOf(focus)))
                region->setFocus(Qt::OtherFocusReason);
        });
    });
    start();
    rebuild();
}

EditorViewState::~EditorViewState()
{
    // Comes first, so that a coroutine still waiting on a dialog or an engine call finds the view
    // ended when it resumes and leaves its members alone.
    m_alive.end();
    if (qApp) {
        qApp->removeEventFilter(this);
        // The children deleted below may move the focus; the focus watch
        // must not reach this view while it is being destroyed.
        disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    }
    // The notifiers belong to the configuration's side and can outlive the view.
    for (const auto &c : m_configConnections)
        disconnect(c);
    m_router.reset();
    // The top bar only shows the indicator; the view owns it.
    delete m_syncIndicator;
    m_syncIndicator = nullptr;
    // The viewer holds the delegate by reference: it goes first.
    delete m_viewer;
    m_viewer = nullptr;
    if (m_delegate)
        m_delegate.reset();
}

// ---- lifecycle ----

void EditorViewState::start()
{
    // Settling the route is one of two conditions for the initial composition; whichever comes
    // last triggers the restore.
    if (m_config.routeSettled)
        m_configConnections.push_back(connect(m_config.routeSettled, &ChangeNotifier::changed, this,
                                              [this] { maybeRestoreInitialCommit(); }));
    m_timelineExpanded = m_config.timelineExpanded;
    m_collapse = std::make_unique<AnimationController>(m_time.clock, m_time.timers, std::chrono::milliseconds(220));
    // Set before the connection below, so that the starting value does not run resizeTimelineArea.
    m_collapse->setValue(m_timelineExpanded ? 1.0 : 0.0);
    connect(m_collapse.get(), &AnimationController::valueChanged, this, [this] { resizeTimelineArea(); });
    if (m_config.isEditorInitialized) {
        // The connection to editorReady is made further down, so setting the flag here does not
        // reach onEditorReady. That is why the timeline is loaded by a direct call.
        if (m_config.editorReady)
            m_config.editorReady->setValue(true);
        maybeRestoreInitialCommit();
        reloadTimeline();
    } else {
        initialise();
    }
    if (m_config.editorReady)
        m_configConnections.push_back(
            connect(m_config.editorReady, &ChangeNotifier::changed, this, [this] { onEditorReady(); }));
    if (m_config.editingSession) {
        // Without an editing session there is no delegate, and rebuildTranscript then keeps
        // showing the placeholder.
        ViewerDelegateInputs inputs;
        inputs.speakerContactsChanged = m_config.speakerContactsChanged;
        inputs.speakerColor = m_config.speakerColor;
        inputs.loadSpeakerContacts = m_config.loadSpeakerContacts;
        inputs.onOpenWordTiming = m_config.onOpenWordTiming;
        m_delegate = m_config.editingSession->createViewerDelegate(std::move(inputs));
    }
}

// Runs the application's initialisation and marks the editor ready once it succeeds. The task is
// dropped by start, so failures are caught and logged here, and editorReady then stays as it was.
QCoro::Task<void> EditorViewState::initialise()
{
    if (!m_config.onInitializeEditor)
        co_return;
    // Taken before the wait: afterwards `this` may be gone, and these locals in the coroutine's
    // frame are what can still be asked.
    const LifeWatch alive = m_alive.watch();
    const LiveGuard guard(this);
    try {
        auto initialising = m_config.onInitializeEditor();
        co_await std::move(initialising);
    } catch (...) {
        // The screen stays in its loading presentation; the page decides
        // what to show.
        AppLogger::warning(QStringLiteral("Editor initialisation failed"), std::current_exception());
        co_return;
    }
    if (!alive || !guard)
        co_return;
    if (m_config.editorReady)
        m_config.editorReady->setValue(true);
    // The route may still be sliding in at this point. The call then does nothing, and the change
    // of routeSettled makes the next attempt.
    maybeRestoreInitialCommit();
}

void EditorViewState::onEditorReady()
{
    // A missing notifier counts as not ready.
    const bool ready = m_config.editorReady && m_config.editorReady->value();
    if (m_viewer)
        m_viewer->setEditorReady(ready);
    if (ready)
        reloadTimeline();
}

// Switches once to the composition the view was opened for. It is called from several places,
// whenever a condition may have changed, and returns without effect until the editor is ready and
// the route has settled.
void EditorViewState::maybeRestoreInitialCommit()
{
    if (!m_config.initialCommitId || m_initialCommitRestored)
        return;
    if (!m_config.editorReady || !m_config.editorReady->value() || !m_config.routeSettled ||
        !m_config.routeSettled->value())
        return;
    // Set before the outcome is known, so the restore is tried a single time: neither a failed
    // switch nor a user's later choice of another composition brings it back.
    m_initialCommitRestored = true;
    const qint64 wanted = *m_config.initialCommitId;
    if (m_config.readCurrentCommitId && m_config.readCurrentCommitId() == wanted)
        return;
    if (!m_config.onSwitchComposition)
        return;
    // The lambda captures nothing and takes the callback by value. Parameters are copied into the
    // coroutine's frame and survive the wait, while captures would go with the lambda object when
    // this function returns.
    auto switching = [](std::function<QCoro::Task<void>(qint64)> call, qint64 id) -> QCoro::Task<void> {
        try {
            auto running = call(id);
            co_await std::move(running);
        } catch (...) {
            AppLogger::warning(QStringLiteral("Restoring the initial composition failed"), std::current_exception());
        }
    };
    switching(m_config.onSwitchComposition, wanted);
}

void EditorViewState::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Later shows, such as coming back from a hidden state, must not take the focus again.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // Once the first frame is up: the editor region takes the keys (unless
    // the user already put them somewhere in the screen), and the entry
    // transition is followed to its end.
    const LiveGuard self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        const QWidget *focus = QApplication::focusWidget();
        // isAncestorOf is false for the view itself, so a focus on the bare view also moves to the
        // region.
        if (self->m_region && !(focus && self->isAncestorOf(focus)))
            self->m_region->setFocus(Qt::OtherFocusReason);
        self->settleRouteAfterSlide();
    });
}

// Marks the route as settled, or arranges to be called again when the slide ends. Setting the flag
// notifies maybeRestoreInitialCommit through the connection made in start or setConfig.
void EditorViewState::settleRouteAfterSlide()
{
    if (!m_config.routeSettled || m_config.routeSettled->value())
        return;
    // The route counts as settled once the page stands: while the navigator
    // still slides it in, wait for the slide's end.
    RouteView *route = nullptr;
    // Climbs to the nearest enclosing RouteView. If there is none, nothing slides and the route
    // settles at once.
    for (QWidget *w = parentWidget(); w && !route; w = w->parentWidget())
        route = qobject_cast<RouteView *>(w);
    if (route && route->isSliding()) {
        // A single-shot connection, since the handler runs this check afresh and connects again if
        // a slide is still under way.
        connect(route, &RouteView::slideEnded, this, [this] { settleRouteAfterSlide(); }, Qt::SingleShotConnection);
        return;
    }
    m_config.routeSettled->setValue(true);
}

void EditorViewState::setConfig(EditorView config)
{
    // The old configuration is kept whole, because the steps below react to what changed and not
    // to the values alone.
    const EditorView previous = std::move(m_config);
    m_config = std::move(config);
    // Only a different notifier object needs new connections. Old ones are dropped together, so a
    // change never runs a handler twice.
    if (previous.routeSettled != m_config.routeSettled || previous.editorReady != m_config.editorReady) {
        for (const auto &c : m_configConnections)
            disconnect(c);
        m_configConnections.clear();
        if (m_config.routeSettled)
            m_configConnections.push_back(connect(m_config.routeSettled, &ChangeNotifier::changed, this,
                                                  [this] { maybeRestoreInitialCommit(); }));
        if (m_config.editorReady)
            m_configConnections.push_back(
                connect(m_config.editorReady, &ChangeNotifier::changed, this, [this] { onEditorReady(); }));
    }
    // Any one of these three means that the loaded timeline no longer matches the recording or the
    // composition shown.
    if (previous.timelineRevision != m_config.timelineRevision ||
        previous.totalDurationSeconds != m_config.totalDurationSeconds ||
        previous.currentCommitId != m_config.currentCommitId)
        reloadTimeline();
    if (m_config.fontSize != previous.fontSize && m_config.fontSize != m_fontSize)
        m_fontSize = m_config.fontSize;
    // Follows the application only when its own value changed. If the user collapsed the timeline
    // while the configuration still says expanded, a rebuild with the same configuration leaves it
    // collapsed.
    if (m_config.timelineExpanded != previous.timelineExpanded && m_config.timelineExpanded != m_timelineExpanded) {
        m_timelineExpanded = m_config.timelineExpanded;
        const double target = m_timelineExpanded ? 1.0 : 0.0;
        if (m_collapse->value() != target) {
            // A running animation is stopped first, or its next step would overwrite the value set
            // here.
            m_collapse->stop();
            m_collapse->setValue(target);
        }
    }
    // Dismissing lasts for one busy spell: the overlay going from off to on starts a new spell and
    // shows its toast again.
    if (m_config.showBusyOverlay && !previous.showBusyOverlay && m_busyToastDismissed)
        m_busyToastDismissed = false;
    rebuild();
    // The new configuration may have brought the missing condition, for example an editorReady
    // that is already true, which sends no change.
    maybeRestoreInitialCommit();
}

// ---- view data ----

const EditorViewData &EditorViewState::viewData()
{
    const ViewDataInputs inputs{m_fontSize,
                                m_lineHeight,
                                m_timelineZoom,
                                m_viewChanges,
                                editorHasRawComposition(m_config.compositions),
                                m_config.totalDurationSeconds.value_or(0),
                                window() ? window()->width() : 0};
    if (m_cachedViewData && inputs == m_cachedInputs)
        return *m_cachedViewData;
    m_cachedInputs = inputs;
    // rebuildSidePanel compares this number to tell whether its panel was built from the present
    // data.
    ++m_viewDataVersion;
    EditorViewData data;
    data.lineHeight = m_lineHeight;
    data.timelineZoom = m_timelineZoom;
    const TimelineZoomBounds bounds = zoomBounds();
    data.onZoomIn = [this] { zoomTimelineIn(); };
    data.onZoomOut = [this] { zoomTimelineOut(); };
    // Both flags are false when the bounds meet at the present zoom.
    data.canZoomIn = m_timelineZoom < bounds.max;
    data.canZoomOut = m_timelineZoom > bounds.min;
    data.zoomPercent = editorTimelineZoomPercent(m_timelineZoom, bounds);
    data.routeSettled = m_config.routeSettled;
    data.editorReady = m_config.editorReady;
    data.editingAllowed = !m_viewChanges;
    data.viewChanges = m_viewChanges;
    // Without an original to compare with, the callback stays empty.
    if (inputs.hasRaw)
        data.onToggleViewChanges = [this] { toggleViewChanges(); };
    data.onEditingLocked = [this] { onEditingLocked(); };
    data.panelCollapsed = m_panelCollapsed.get();
    data.onCompositionSelected = [this](qint64 commitId) { return handleCompositionSelected(commitId); };
    data.onRenameComposition = m_config.onRenameComposition;
    data.onDuplicateComposition = m_config.onDuplicateComposition;
    if (m_config.onDeleteComposition) {
        data.onDeleteComposition = [this](qint64 commitId) -> QCoro::Task<void> {
            const EditorStrings strings = m_config.strings ? *m_config.strings : EditorStrings{};
            const QString name = m_config.compositionNameFor ? m_config.compositionNameFor(commitId) : QString();
            // Everything needed after the question is copied into the coroutine's frame first: the
            // configuration may be replaced, or the view destroyed, while the sheet is open.
            const LifeWatch alive = m_alive.watch();
            const auto remove = m_config.onDeleteComposition;
            ConfirmSheetOptions options;
            options.isDestructive = true;
            auto asking = UIHelpers::showConfirmBottomSheet(
                this, strings.deleteCompositionTitle ? strings.deleteCompositionTitle(name) : name,
                strings.deleteCompositionMessage ? strings.deleteCompositionMessage(name) : QString(),
                strings.deleteLabel, options);
            const std::optional<bool> confirmed = co_await std::move(asking);
            // A dismissed sheet gives no value and counts as a refusal.
            if (!confirmed || !*confirmed || !alive)
                co_return;
            auto deleting = remove(commitId);
            co_await std::move(deleting);
        };
    }
    data.onSaveAndExit = [this]() -> QCoro::Task<void> {
        auto leaving = saveAndExit();
        co_await std::move(leaving);
    };
    // 16 is the size at scale 1, so a font size of 20 gives 1.25.
    data.textScale = m_fontSize / 16.0;
    m_cachedViewData = std::move(data);
    return *m_cachedViewData;
}

void EditorViewState::toggleViewChanges()
{
    m_viewChanges = !m_viewChanges;
    rebuild();
}

void EditorViewState::onEditingLocked()
{
    // Does nothing outside View changes, where the toast's reason would not apply.
    if (m_viewChanges)
        showViewChangesLockToast();
}

void EditorViewState::showViewChangesLockToast()
{
    VeskToastOptions options;
    options.type = VeskToastType::info;
    // The same key goes with each toast of this kind, so repeated attempts can be recognised as
    // one message.
    options.dedupeKey = QStringLiteral("view-changes-locked");
    VeskToast::show(m_config.viewChangesLockedMessage, options);
}

// ---- layout ----

void EditorViewState::buildLayout()
{
    setAutoFillBackground(false);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_column = new QWidget(this);
    m_column->setObjectName(QStringLiteral("editorColumn"));
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_topBar = new QWidget(m_column);
    m_topBar->setObjectName(QStringLiteral("editorTopBar"));
    auto *topRow = new QHBoxLayout(m_topBar);
    topRow->setContentsMargins(0, 0, 0, 0);
    topRow->setSpacing(0);
    // One indicator for the editor's life: it keeps the last upload's time.
    m_syncIndicator = new SyncStatusIndicator(syncIndicatorConfig(), m_topBar, m_time);
    m_editorTopBar = new EditorTopBar({}, m_topBar, m_time);
    topRow->addWidget(m_editorTopBar, 1);
    // Room for the search and export bar floating over the right end (it
    // overlaps the side panel's top where there is one).
    auto *room = new QWidget(m_topBar);
    room->setObjectName(QStringLiteral("searchBarRoom"));
    topRow->addWidget(room);
    column->addWidget(m_topBar);

    m_region = new QWidget(m_column);
    m_region->setObjectName(QStringLiteral("editorRegion"));
    // Not on click: a click gives the region the keys only when it stays
    // within the slop (pointerUp).
    m_region->setFocusPolicy(Qt::TabFocus);
    auto *region = new QVBoxLayout(m_region);
    region->setContentsMargins(0, 0, 16, 16);
    region->setSpacing(0);
    column->addWidget(m_region, 1);

    m_transcriptArea = new QWidget(m_region);
    m_transcriptArea->setObjectName(QStringLiteral("editorTranscriptArea"));
    auto *transcript = new QVBoxLayout(m_transcriptArea);
    transcript->setContentsMargins(16, 8, 0, 0);
    transcript->setSpacing(0);
    m_transcriptPlaceholder = editorEmptyBox(placeholderHeight, m_transcriptArea, "transcriptPlaceholder");
    transcript->addWidget(m_transcriptPlaceholder);
    // Keeps the placeholder at the top; the viewer, stretched, takes all the
    // height from it (a stretch here would take half of a short transcript's).
    transcript->addStretch(0);
    region->addWidget(new OnboardingTarget(editorViewTourId(m_config.onboardingIds.transcript), m_transcriptArea), 1);
    m_fade = new EditorTranscriptFade(m_transcriptArea);
    m_regionRing = new EditorRegionFocusRing(m_transcriptArea);

    buildCollapseHandle();
    region->addWidget(m_collapseHandle);

    m_transportArea = new QWidget(m_region);
    m_transportArea->setObjectName(QStringLiteral("editorTransportArea"));
    auto *transport = new QVBoxLayout(m_transportArea);
    transport->setContentsMargins(0, 0, 0, 0);
    m_transportPlaceholder = editorEmptyBox(editorTransportPlaceholderHeight, m_transportArea, "transportPlaceholder");
    transport->addWidget(m_transportPlaceholder);
    region->addWidget(m_transportArea);
    region->addSpacing(2);

    m_timelineArea = new QWidget(m_region);
    m_timelineArea->setObjectName(QStringLiteral("editorTimelineArea"));
    auto *timeline = new QVBoxLayout(m_timelineArea);
    timeline->setContentsMargins(4, 0, 0, 0);
    m_timelinePlaceholder = editorEmptyBox(placeholderHeight, m_timelineArea, "timelinePlaceholder");
    timeline->addWidget(m_timelinePlaceholder);
    region->addWidget(m_timelineArea);

    row->addWidget(m_column, 1);

    m_searchBar = new QWidget(this);
    m_searchBar->setObjectName(QStringLiteral("editorSearchBar"));
    auto *bar = new QHBoxLayout(m_searchBar);
    bar->setContentsMargins(8, 6, 8, 6);
    bar->setSpacing(12);
    m_searchSlot = new QWidget(m_searchBar);
    m_searchSlot->setObjectName(QStringLiteral("searchSlot"));
    // The search field is positioned by hand inside the slot, so it has to be placed again
    // whenever the slot is resized.
    m_searchSlot->installEventFilter(this);
    bar->addWidget(m_searchSlot, 1);
    TranscriptSearchFieldConfig search;
    search.hintText = m_config.searchLabel;
    search.loadSegments = [this] { return searchSegments(); };
    search.onNavigateToStateIndex = [this](qint64 stateIndex) {
        // The delegate and the transport do not exist yet while the layout is built, and the
        // transport can go away again later, so these callbacks look them up when they are called.
        if (m_delegate)
            m_delegate->goToStateIndex(stateIndex, false); // not awaited
    };
    search.onSeek = [this](double seconds) -> QCoro::Task<void> {
        if (m_transport)
            m_transport->seekTo(seconds);
        co_return;
    };
    search.onSearchChanged = [this](const QString &query, int index) { setSearch(query, index); };
    m_transcriptSearch = new TranscriptSearchField(search, m_searchSlot, m_time);
    connect(m_transcriptSearch, &TranscriptSearchField::preferredWidthChanged, this, [this] { placeSearchField(); });
    // Starts at the end that matches the panel's present state, so nothing slides on opening.
    m_searchSlide = std::make_unique<AnimatedValue>(m_time.clock, m_time.timers, m_panelCollapsed->value() ? 1.0 : 0.0);
    connect(m_searchSlide.get(), &AnimatedValue::valueChanged, this, [this] { placeSearchField(); });
    connect(m_panelCollapsed.get(), &ChangeNotifier::changed, this, [this] {
        const double target = m_panelCollapsed->value() ? 1.0 : 0.0;
        // With reduced motion the field still changes sides, but in one step.
        if (MotionPreference::reduceMotion())
            m_searchSlide->jumpTo(target);
        else
            m_searchSlide->animateTo(target, searchSlideDuration, Curve::easeOutCubic);
    });
    VeskButtonConfig exportButton;
    exportButton.label = m_config.exportLabel;
    exportButton.size = ButtonSize::small;
    exportButton.onPressed = [this] {
        // No commit id means the export was not asked for one particular composition, unlike the
        // export in the composition menu.
        if (m_config.onExport)
            m_config.onExport(std::nullopt, viewData());
    };
    bar->addWidget(new OnboardingTarget(editorViewTourId(m_config.exportOnboardingId), new VeskButton(exportButton, nullptr, m_time),
                                        m_searchBar));
    // The spacer is 8 - 12 = -4 px, which takes the row's gap of 12 down to 8 between the export
    // and help buttons.
    bar->addSpacing(8 - bar->spacing());
    VeskButtonConfig help;
    help.icon = QStringLiteral("assets/icons/icon_help.svg");
    help.variant = ButtonVariant::outlined;
    help.size = ButtonSize::small;
    help.tooltip = m_config.helpLabel;
    help.onPressed = [this] { showHelpMenu(); };
    auto *helpButton = new VeskButton(help, nullptr, m_time);
    helpButton->setObjectName(QStringLiteral("helpButton"));
    auto *helpBox = new QWidget(m_searchBar);
    auto *helpRow = new QHBoxLayout(helpBox);
    helpRow->setContentsMargins(0, 0, 0, 0);
    helpRow->addWidget(helpButton, 0, Qt::AlignCenter);
    helpBox->setFixedWidth(40);
    m_helpButton = helpButton;
    bar->addWidget(helpBox);
    // The size is fixed because placeFloatingParts works out the bar's position and the room under
    // it from the same width.
    m_searchBar->setFixedSize(searchBarWidth, searchBarHeight);

    m_busy = new EditorBusyOverlay(this, m_time);
}

// Brings the parts in line with the configuration and the view's own state. The initial zoom goes
// first because viewData derives the percent and the limits from it. The side panel comes before
// the floating parts, which measure its width, and the Tab order comes last, when the controls it
// links exist.
void EditorViewState::rebuild()
{
    ensureInitialZoomApplied();
    rebuildTopBar();
    rebuildTranscript();
    rebuildTransport();
    rebuildTimeline();
    rebuildSidePanel();
    rebuildBusyOverlay();
    placeFloatingParts();
    orderTabStops();
}

void EditorViewState::orderTabStops()
{
    // Tab walks the screen as it reads: the top bar, the search and export
    // bar, the editor region (the transcript), the transport and the
    // timeline, then the side panel's controls (the open panel's header, its
    // content, then the rail). Controls that are built anew (the top bar's
    // buttons, the transport once the engine is there, the side panel's
    // suggestions and panels) would otherwise join the end of the window's
    // chain.
    std::vector<QWidget *> stops;
    // Collects the controls below a root in the order they were made, without the root itself.
    // Visibility is judged relative to the root, so the order can be laid before the window is on
    // screen.
    const auto addWithin = [&stops](QWidget *root) {
        if (!root)
            return;
        for (QWidget *w : root->findChildren<QWidget *>())
            if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(root))
                stops.push_back(w);
    };
    addWithin(m_editorTopBar);
    addWithin(m_searchBar);
    // The region stands for the whole transcript, so the viewer's own controls are not listed one
    // by one.
    stops.push_back(m_region);
    addWithin(m_transportArea);
    addWithin(m_timelineArea);
    // The panel itself can be a stop and precedes what it holds. Its controls are made at
    // different times, so they are sorted by place and not by age.
    if (m_sidePanel) {
        if ((m_sidePanel->focusPolicy() & Qt::TabFocus) && m_sidePanel->isEnabled())
            stops.push_back(m_sidePanel);
        editorReadingOrderStops(m_sidePanel, stops);
    }
    // Qt links two widgets per call, so the chain is laid pair by pair: stops A, B, C give A to B
    // and then B to C.
    for (size_t i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

bool EditorViewState::focusNextPrevChild(bool next)
{
    // The side panel builds controls anew without this view knowing (the
    // assistant's suggestions after a reply, a panel opened from the rail):
    // the order is laid again before the keys move on.
    orderTabStops();
    return QWidget::focusNextPrevChild(next);
}

SyncStatusIndicatorConfig EditorViewState::syncIndicatorConfig() const
{
    SyncStatusIndicatorConfig c;
    c.isConnected = m_config.isConnected;
    c.connectivityChanges = m_config.connectivityChanges;
    c.isUploading = m_config.isUploading;
    c.uploadingChanges = m_config.uploadingChanges;
    c.pendingUploadCount = m_config.countPendingUploads;
    c.strings = m_config.strings;
    c.unsavedChanges = m_config.unsavedChanges;
    c.lastUploadSucceeded = m_config.lastUploadSucceeded;
    return c;
}

// Hands the top bar a full new configuration. Editing is offered or refused by viewData, so the
// lock of View changes applies here just as in the transcript and the composition menu.
void EditorViewState::rebuildTopBar()
{
    const EditorViewData &data = viewData();
    const EditorStrings strings = m_config.strings ? *m_config.strings : EditorStrings{};
    m_syncIndicator->setConfig(syncIndicatorConfig());
    EditorTopBarConfig c;
    c.title = m_config.title;
    c.compositionTargetId = m_config.onboardingIds.composition;
    // The task is dropped: saveAndExit reports a failed save itself and closes the page when it is
    // done.
    c.onBack = [this] { saveAndExit(); };
    c.syncIndicator = m_syncIndicator;
    c.backLabel = m_config.backLabel;
    c.undoLabel = m_config.undoLabel;
    c.redoLabel = m_config.redoLabel;
    c.canUndo = m_config.canUndo;
    c.canRedo = m_config.canRedo;
    c.onUndo = [this] { undo(); };
    c.onRedo = [this] { redo(); };
    c.canEdit = data.editingAllowed;
    c.onEditBlocked = data.onEditingLocked;
    c.importLabel = m_config.importAudioLabel;
    c.onImportAudio = m_config.onImportAudio;
    c.onImportMusic = m_config.onImportBackgroundMusic;
    c.importAudioMenuLabel = strings.importAudioMenuLabel;
    c.importMusicMenuLabel = strings.importBackgroundMusicLabel;
    c.isViewingChanges = data.viewChanges;
    c.viewChangesLabel = m_config.viewChangesLabel;
    c.hideChangesLabel = m_config.hideChangesLabel;
    c.onToggleViewChanges = data.onToggleViewChanges;
    c.activeCompositionId = m_config.currentCommitId;
    c.compositionLabelFor = m_config.compositionNameFor;
    c.compositionMenuBuilder = [this](std::function<void()> close) { return buildCompositionMenu(std::move(close)); };
    m_editorTopBar->setConfig(std::move(c));
}

// Makes the content of the composition menu for one opening. Its actions close the menu first and
// then act, so that a dialog or a rebuild they cause does not meet an open menu.
QWidget *EditorViewState::buildCompositionMenu(std::function<void()> close)
{
    const EditorViewData &data = viewData();
    // Copied out of the cached data, because the reference may show other data by the time a menu
    // entry is chosen.
    const bool allowed = data.editingAllowed;
    const auto locked = data.onEditingLocked;
    CompositionDropdownConfig c;
    c.compositions = m_config.compositions;
    c.activeCompositionId = m_config.currentCommitId.value_or(0);
    c.onSelect = [this, close](qint64 commitId) {
        close();
        handleCompositionSelected(commitId); // not awaited
    };
    c.onDuplicate = [this, close, allowed, locked](qint64 commitId) {
        close();
        // While View changes is on, changing actions explain the lock instead of running;
        // selecting and exporting stay possible.
        if (!allowed)
            return locked ? locked() : void();
        if (m_config.onDuplicateComposition)
            m_config.onDuplicateComposition(commitId); // not awaited
    };
    c.onRename = [this, close, allowed, locked](qint64 commitId, const QString &name) {
        close();
        if (!allowed)
            return locked ? locked() : void();
        if (m_config.onRenameComposition)
            m_config.onRenameComposition(commitId, name); // not awaited
    };
    c.onExport = [this, close](qint64 commitId) {
        close();
        // Asks for the data again, so the export gets the zoom and font size of this moment and
        // not those from when the menu opened.
        if (m_config.onExport)
            m_config.onExport(commitId, viewData());
    };
    c.onDelete = [this, close, allowed, locked](qint64 commitId) {
        close();
        if (!allowed)
            return locked ? locked() : void();
        const EditorViewData &current = viewData();
        // Goes through viewData's wrapper and not straight to the configuration, because the
        // wrapper asks for confirmation first.
        if (current.onDeleteComposition)
            current.onDeleteComposition(commitId); // not awaited
    };
    c.compositionLabelFor = [this](qint64 commitId) {
        return m_config.compositionNameFor ? m_config.compositionNameFor(commitId) : QString();
    };
    c.onClose = close;
    c.strings = m_config.strings ? *m_config.strings : EditorStrings{};
    c.canEdit = allowed;
    c.onEditBlocked = [close, locked] {
        close();
        if (locked)
            locked();
    };
    return new CompositionDropdownContent(std::move(c), nullptr, m_time);
}

void EditorViewState::showHelpMenu()
{
    ActionItem tour;
    tour.icon = QStringLiteral("assets/icons/icon_play.svg");
    tour.label = m_config.showTourLabel;
    tour.onTap = m_config.onShowTour;
    ActionItem guide;
    guide.icon = QStringLiteral("assets/icons/icon_link.svg");
    guide.label = m_config.userGuideLabel;
    guide.onTap = [this] {
        if (m_config.onOpenUserGuide)
            m_config.onOpenUserGuide(); // not awaited
    };
    UIHelpers::showActionMenu({{tour, guide}}, this, m_helpButton);
}

SearchField *EditorViewState::searchField() const
{
    // Null while the search is closed, so callers have to check the result.
    return m_transcriptSearch && m_transcriptSearch->isOpen() ? m_transcriptSearch->field() : nullptr;
}

void EditorViewState::placeSearchField()
{
    // Right-aligned in its slot while the side panel is collapsed, else
    // left, sliding between the two.
    const int slot = m_searchSlot->width();
    m_transcriptSearch->setAvailableWidth(slot);
    // The field may ask for more than the slot has; the limit keeps it inside.
    const int w = std::min(m_transcriptSearch->sizeHint().width(), slot);
    const int h = m_transcriptSearch->height();
    // The field's width signal is connected before the slide exists, so a missing slide counts as
    // the left end.
    const double slide = m_searchSlide ? m_searchSlide->value() : 0.0;
    // With a slot of 300 and a field of 200, a slide of 0.5 puts the field at x = 50, and a slide
    // of 1 at x = 100.
    const int x = int(std::lround(slide * (slot - w)));
    m_transcriptSearch->setGeometry(x, (m_searchSlot->height() - h) / 2, w, h);
}

// Collects what the viewer shows and whom it calls. The callbacks look up m_config when they run,
// so a configuration that arrives later is used without making them again.
TranscriptViewerConfig EditorViewState::viewerConfig()
{
    const EditorViewData &data = viewData();
    TranscriptViewerConfig c;
    c.maxContentWidth = 960;
    c.horizontalInset = 0;
    c.textScale = data.textScale;
    c.lineHeight = data.lineHeight;
    c.editingAllowed = data.editingAllowed;
    c.viewChanges = data.viewChanges;
    c.onEditRefused = data.onEditingLocked;
    c.onExportSelection = [this](qint64 startMs, qint64 endMs) {
        if (m_config.onExportSelection)
            m_config.onExportSelection(int(startMs), int(endMs), viewData());
    };
    c.onSelectionTimeRange = [this](std::optional<qint64> start, std::optional<qint64> end) {
        // Both ends have to be there and in order. A range from 1200 to 1200 selects no time and
        // clears the shared selection, as does a missing end.
        if (start && end && *start < *end)
            m_selectionRange->setValue(SelectionRangeMs{*end, *start});
        else
            m_selectionRange->setValue(std::nullopt);
    };
    c.onEngineError = [this](QString operation, QString error) {
        if (m_config.onEngineError)
            m_config.onEngineError(operation, error);
    };
    c.onBrowsedTime = [this](std::optional<qint64> ms) { m_browsedTimeMs->setValue(ms); };
    c.onChangeSpeaker = [this](TranscriptSegment segment, QList<qint64> stateIndices, QWidget *context) {
        // Works on a copy of the callback, since what it does may replace the configuration that
        // holds it.
        if (const auto change = m_config.onChangeSpeakerForSelection)
            change(segment, stateIndices, context);
    };
    c.onSpeakerTap = [this](TranscriptSegment segment, QWidget *context) {
        if (const auto tap = m_config.onSpeakerTap)
            editorSpeakerCall(tap(segment, context));
    };
    c.onSpeakerUnlink = [this](TranscriptSegment segment) {
        if (const auto unlink = m_config.onSpeakerUnlink)
            editorSpeakerCall(unlink(segment));
    };
    c.importChipBuilder = m_config.importChipBuilder;
    c.speakerBadgeBuilder = m_config.speakerBadgeBuilder;
    return c;
}

// The annotations reach the transcript when the application hands over
// another list or another target; the same list again changes nothing, so
// an open review stays as it is through the page's other rebuilds.
void EditorViewState::passAnnotations(bool freshViewer)
{
    TranscriptViewerScrolling &scrolling = m_viewer->scrolling();
    // A new viewer starts without these handlers; an existing one keeps them, as they look up the
    // callbacks when they run.
    if (freshViewer) {
        scrolling.onAnnotationActivated = [this](const TranscriptAnnotationTarget &target) {
            if (const auto activated = m_config.onAnnotationActivated)
                activated(target);
        };
        scrolling.onAnnotationReviewDismissed = [this] {
            if (const auto dismissed = m_config.onAnnotationReviewDismissed)
                dismissed();
        };
    }
    // Compares the buffers and not the entries. QList shares its data between copies, and the copy
    // kept here holds the old buffer: a list that was edited has to detach to another address, and
    // that address cannot be reused for a different list.
    const bool sameList = m_shownAnnotations.constData() == m_config.annotations.constData()
                          && m_shownAnnotations.size() == m_config.annotations.size();
    if (!freshViewer && sameList && m_shownAnnotationTarget == m_config.annotationTarget)
        return;
    // A new viewer has nothing to clear, so an empty list without a target needs no call.
    if (freshViewer && m_config.annotations.isEmpty() && !m_config.annotationTarget)
        return;
    m_shownAnnotations = m_config.annotations;
    m_shownAnnotationTarget = m_config.annotationTarget;
    scrolling.setAnnotations(m_config.annotations, m_config.annotationTarget);
}

void EditorViewState::rebuildTranscript()
{
    // The viewer works on the delegate by reference, so it is never made without one.
    const bool showViewer = !m_config.isLoading && m_delegate;
    if (!showViewer) {
        if (m_viewer) {
            delete m_viewer;
            m_viewer = nullptr;
        }
        // Forgets what the deleted viewer showed. Otherwise a new viewer that starts with no
        // annotations would leave the old list on record, and handing that same list over again
        // would look like no change.
        m_shownAnnotations.clear();
        m_shownAnnotationTarget.reset();
        m_transcriptPlaceholder->show();
        return;
    }
    m_transcriptPlaceholder->hide();
    if (!m_viewer) {
        const EditorStrings strings = m_config.strings ? *m_config.strings : EditorStrings{};
        m_viewer = new EditorTranscriptViewer(*m_delegate, viewerConfig(), strings, m_config.menuStrings,
                                              m_transcriptArea, m_time);
        m_viewer->setObjectName(QStringLiteral("transcriptViewer"));
        // The region holds the keys for the transcript: its list scrolls by
        // the pointer and by the caret, and takes no focus of its own.
        m_viewer->list()->setFocusPolicy(Qt::NoFocus);
        auto *layout = static_cast<QVBoxLayout *>(m_transcriptArea->layout());
        // Index 0 puts the viewer above the hidden placeholder, and the stretch of 1 gives it the
        // height.
        layout->insertWidget(0, m_viewer, 1);
        bindViewerClipboard(*m_viewer, *m_delegate, m_config.title, strings);
        (new PendingEditGroups(*m_viewer, *m_delegate, m_time))->attach();
        // A search entered before the viewer was made, or kept through a reload, is marked from
        // the start.
        m_viewer->scrolling().setSearch(m_searchQuery, m_activeSearchMatch);
        m_viewer->scrolling().setScrollSync(m_scrollSync.get()); // the timeline and the transcript follow each other
        m_viewer->setEditorReady(m_config.editorReady && m_config.editorReady->value());
        passAnnotations(true);
    } else {
        m_viewer->setConfig(viewerConfig());
        passAnnotations(false);
    }
    // A viewer added after the fade would otherwise lie on top of it.
    m_fade->raise();
}

// Shows one of three things: the placeholder while loading, a notice when there is no engine
// handle, or the player. Whatever does not belong to the present case is deleted or hidden first,
// so two of them never stand in the area together.
void EditorViewState::rebuildTransport()
{
    if (m_config.isLoading) {
        delete m_transport;
        m_transport = nullptr;
        delete m_noEngineNotice;
        m_noEngineNotice = nullptr;
        m_transportPlaceholder->show();
        // Without a timeline to collapse, the handle takes no room but stays in the layout.
        m_collapseHandle->setFixedHeight(0);
        return;
    }
    m_collapseHandle->setFixedHeight(editorCollapseHandleHeight);
    m_transportPlaceholder->hide();
    auto *layout = static_cast<QVBoxLayout *>(m_transportArea->layout());
    if (!m_config.editorHandle) {
        delete m_transport;
        m_transport = nullptr;
        if (!m_noEngineNotice) {
            const QString text = m_config.strings ? m_config.strings->editorNotInitialisedMessage : QString();
            auto *notice = new KitText(
                text, [](const AppColorsExt &set) { return AppTextStyles::bodyRegularM(set.textSecondary); },
                KitText::Mode::singleLine, Qt::AlignCenter, m_transportArea);
            notice->setFixedHeight(editorTransportPlaceholderHeight);
            notice->setObjectName(QStringLiteral("editorNotInitialised"));
            layout->addWidget(notice);
            m_noEngineNotice = notice;
        }
        return;
    }
    delete m_noEngineNotice;
    m_noEngineNotice = nullptr;
    // Starts from the player's present configuration, so that fields not set below keep their
    // values. Above all this keeps the trailing widget, which is looked up again further down.
    VeskAudioPlayerConfig c = m_transport ? m_transport->config() : VeskAudioPlayerConfig{};
    c.handle = m_config.editorHandle;
    c.totalDuration = m_config.totalDurationSeconds;
    c.transitionComplete = m_config.routeSettled;
    c.onPositionChanged = [this](const PositionReport &report) {
        // The shared position is stored before the application hears of it, so a seekTo made from
        // its callback compares with the new time.
        m_position->setValue(report.seconds);
        if (m_config.onPositionChanged)
            m_config.onPositionChanged(report);
    };
    c.onPlayingChanged = [this](bool playing) {
        m_isPlaying->setValue(playing);
        if (m_config.onPlayingChanged)
            m_config.onPlayingChanged(playing);
    };
    c.topicsOnboardingId = m_config.onboardingIds.topics;
    c.topics = m_config.topics;
    c.strings = m_config.strings;
    c.selectionRange = m_selectionRange.get();
    c.browsedTimeMs = m_browsedTimeMs.get();
    c.onTopicNavigated = [this](const EditorTopic &topic) {
        // Makes the transcript the origin and moves the timeline without a threshold, so even a
        // step to a very near topic arrives. A topic at 5250 ms pans to 5.25 s.
        m_scrollSync->panPeerFromTranscript(topic.startMs / 1000.0);
        if (m_delegate)
            m_delegate->scrollToTopicSegment(topic.startSegmentIndex, topic.charOffset);
    };
    TransportVolumeSliderConfig volume;
    volume.level = m_config.outputLevelNotifier;
    volume.onChanged = [this](double percent) {
        // Sent for each movement of the slider without waiting, while the final value goes through
        // onCommit.
        if (m_config.onOutputLevelLive)
            editorOutputLevelCall(m_config.onOutputLevelLive(percent));
    };
    volume.onCommit = m_config.onOutputLevelCommit;
    volume.onHover = m_config.onRefreshAudioOutput;
    volume.semanticLabel = m_config.strings ? m_config.strings->outputLevelLabel : QString();
    volume.muteLabel = m_config.strings ? m_config.strings->muteLabel : QString();
    volume.unmuteLabel = m_config.strings ? m_config.strings->unmuteLabel : QString();
    // The timeline's zoom stepper after the volume; it goes away with the timeline.
    const EditorViewData &data = viewData();
    TransportTrailingConfig trailing;
    trailing.volume = std::move(volume);
    trailing.zoom.onDecrement = data.onZoomOut;
    trailing.zoom.onIncrement = data.onZoomIn;
    trailing.zoom.canDecrement = data.canZoomOut;
    trailing.zoom.canIncrement = data.canZoomIn;
    trailing.zoom.variant = ControlStepperVariant::subtle;
    trailing.zoom.decrementTooltip = m_config.strings ? m_config.strings->zoomOutLabel : QString();
    trailing.zoom.incrementTooltip = m_config.strings ? m_config.strings->zoomInLabel : QString();
    trailing.zoom.tooltipPosition = VeskTooltipPosition::top;
    // Rounded to a whole number, so 49.6 reads 50%.
    trailing.zoom.label = QString::number(std::lround(data.zoomPercent)) + QLatin1Char('%');
    trailing.collapse = m_collapse.get();
    // An existing widget only gets new settings, so a button held down or a drag of the slider is
    // not cut off by a rebuild. On the first pass the cast gives null and the widget is made.
    if (auto *shown = qobject_cast<TransportTrailing *>(c.trailing.data())) {
        shown->setConfig(std::move(trailing));
    } else {
        auto *made = new TransportTrailing(std::move(trailing), nullptr, m_time);
        made->setObjectName(QStringLiteral("transportTrailing"));
        c.trailing = made;
    }
    if (!m_transport) {
        m_transport = new VeskAudioPlayer(std::move(c), m_transportArea, m_time);
        m_transport->setObjectName(QStringLiteral("transport"));
        m_transport->setContentsMargins(12, 0, 0, 0);
        layout->addWidget(m_transport);
    } else {
        m_transport->setConfig(std::move(c));
    }
}

// Asks the application's builder for a panel when the view data has a new version. The builder may
// return the panel it returned before, a new one, or null, in which case the present panel stays.
void EditorViewState::rebuildSidePanel()
{
    if (!m_config.sidePanelBuilder)
        return;
    const EditorViewData &data = viewData();
    // The panel is rebuilt with each new view data.
    if (m_sidePanel && m_sidePanelVersion == m_viewDataVersion)
        return;
    QWidget *next = m_config.sidePanelBuilder(this, data);
    // The version is not recorded here, so the builder is asked again on the next rebuild.
    if (!next)
        return;
    m_sidePanelVersion = m_viewDataVersion;
    if (next == m_sidePanel)
        return; // the builder keeps its panel (the right-hand tabs keep their state)
    auto *row = static_cast<QHBoxLayout *>(layout());
    if (m_sidePanel) {
        row->replaceWidget(m_sidePanel, next);
        // Deleted later and not at once, because the rebuild may have been started by a control
        // inside this panel, for example through the zoom or View changes callbacks in the data it
        // was given.
        m_sidePanel->deleteLater();
    } else {
        row->addWidget(next);
    }
    m_sidePanel = next;
}

void EditorViewState::rebuildBusyOverlay()
{
    EditorBusyOverlayState state;
    // A dismissed toast also lifts the block, even while the application still reports itself
    // busy.
    const bool busy = m_config.showBusyOverlay && !m_busyToastDismissed;
    state.blocking = busy;
    state.passThrough = m_config.busyPassThroughKey;
    // A failed correction takes the toast's place ahead of the progress, while the blocking still
    // follows the busy state alone.
    if (m_config.correctionFailure) {
        VeskLoadingToastConfig toast;
        toast.message = *m_config.correctionFailure;
        toast.isError = true;
        toast.showCloseButton = true;
        toast.onClose = [this] {
            if (m_config.onDismissCorrectionFailure)
                m_config.onDismissCorrectionFailure();
        };
        state.toast = toast;
    } else if (busy) {
        VeskLoadingToastConfig toast;
        toast.message = m_config.busyLabel.value_or(QStringLiteral("Processing…"));
        toast.progress = m_config.busyProgress;
        // Without a way to cancel there is no close button, so the user cannot dismiss the
        // progress.
        toast.showCloseButton = bool(m_config.onCancelBusy);
        toast.progressAnimationDuration = std::chrono::milliseconds(800);
        toast.onClose = [this] {
            if (m_config.onCancelBusy)
                m_config.onCancelBusy();
            m_busyToastDismissed = true;
            // The close button sits in the toast that this rebuild replaces.
            QTimer::singleShot(0, this, [this] { rebuildBusyOverlay(); });
        };
        state.toast = toast;
    }
    m_busy->setState(std::move(state));
}

void EditorViewState::placeFloatingParts()
{
    // The bar hangs at the right edge of the whole view and can lie over the top of the side
    // panel.
    m_searchBar->move(width() - searchBarWidth, 0);
    // Reserves in the top bar only the part of the search bar that sticks out past the side panel.
    // A bar of 500 px over a panel of 360 px needs 140, and a wider panel needs none.
    if (auto *room = m_topBar->findChild<QWidget *>(QStringLiteral("searchBarRoom")))
        room->setFixedWidth(std::max(0, searchBarWidth - (m_sidePanel ? m_sidePanel->width() : 0)));
    m_searchBar->raise();
    if (m_viewer || m_transcriptPlaceholder) {
        const int h = editorFadeLong + editorFadeShort;
        // The last 44 px of the transcript area, 40 for the long fade and 4 for the short one. The
        // 16 px on the left match the area's own margin, so an area 600 px high gets its fade at y
        // = 556.
        m_fade->setGeometry(16, m_transcriptArea->height() - h, m_transcriptArea->width() - 16, h);
        m_fade->raise();
    }
    m_regionRing->setGeometry(m_transcriptArea->rect().adjusted(8, 0, 0, 0));
    // The stacking is set anew on each call: the ring goes over the fade, and an active busy
    // overlay goes over everything in the view.
    m_regionRing->raise();
    m_busy->setGeometry(rect());
    if (m_busy->isActive())
        m_busy->raise();
}

void EditorViewState::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The initial zoom may have to wait for a real width. Once it is applied, a rebuild is needed,
    // since the percent and the buttons were worked out from the zoom before it.
    if (!m_initialZoomApplied) {
        ensureInitialZoomApplied();
        if (m_initialZoomApplied)
            rebuild();
    }
    placeFloatingParts();
    // The layout settles the side panel's width after this event.
    const LiveGuard guard(this);
    QTimer::singleShot(0, this, [guard] {
        if (guard)
            guard->placeFloatingParts();
    });
}

void EditorViewState::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainter p(this);
    p.fillRect(rect(), set.surface0);
}

// ---- commands ----

bool EditorViewState::copySelection()
{
    // Without a viewer there is nothing to copy, and false says that the command did not run. The
    // commands below answer the same way.
    return m_viewer ? viewerCopy(*m_viewer) : false;
}

bool EditorViewState::cutSelection()
{
    return m_viewer ? viewerCut(*m_viewer) : false;
}

bool EditorViewState::pasteAtPlayhead()
{
    return m_viewer ? viewerPaste(*m_viewer) : false;
}

bool EditorViewState::insertSilence()
{
    return m_viewer ? runViewerCommand(*m_viewer, EditorCommand::insertSilence) : false;
}

bool EditorViewState::selectAllTranscript()
{
    return m_viewer ? runViewerCommand(*m_viewer, EditorCommand::selectAll) : false;
}

bool EditorViewState::deleteSelection()
{
    return m_viewer ? runViewerCommand(*m_viewer, EditorCommand::deleteSelection) : false;
}

// An open correction gets the undo first and undoes its own text. Otherwise the selection is
// cleared before the application's undo, because the step may remove the words it covers.
void EditorViewState::undo()
{
    if (m_viewer && viewerUndoInCorrection(*m_viewer, true))
        return;
    if (m_viewer)
        viewerClearSelection(*m_viewer);
    if (m_config.onUndo)
        m_config.onUndo();
}

void EditorViewState::redo()
{
    if (m_viewer && viewerUndoInCorrection(*m_viewer, false))
        return;
    if (m_viewer)
        viewerClearSelection(*m_viewer);
    if (m_config.onRedo)
        m_config.onRedo();
}

void EditorViewState::seekTo(double seconds)
{
    // A small tolerance keeps a step of exactly the threshold from falling
    // under it through binary rounding.
    if (std::abs(seconds - m_position->value()) < seekThresholdSeconds - 1e-9)
        return;
    // The false asks for a position report without a state index.
    if (m_transport)
        m_transport->seekTo(seconds, false);
}

bool EditorViewState::runCommand(EditorCommand command)
{
    return dispatch(command);
}

// The one place where a command finds its target, for the key router and for runCommand alike. The
// result is false when the viewer or the transport it needs is not there.
bool EditorViewState::dispatch(EditorCommand command)
{
    switch (command) {
    case EditorCommand::copy:
        return copySelection();
    case EditorCommand::cut:
        return cutSelection();
    case EditorCommand::paste:
        return pasteAtPlayhead();
    case EditorCommand::undo:
        // Counts as handled even when there is nothing to undo.
        undo();
        return true;
    case EditorCommand::redo:
        redo();
        return true;
    case EditorCommand::togglePlayback:
        if (!m_transport)
            return false;
        m_transport->togglePlayback();
        return true;
    case EditorCommand::previousTopic:
        if (!m_transport)
            return false;
        m_transport->goToPreviousTopic();
        return true;
    case EditorCommand::nextTopic:
        if (!m_transport)
            return false;
        m_transport->goToNextTopic();
        return true;
    case EditorCommand::deselect:
        if (!m_viewer)
            return false;
        viewerClearSelection(*m_viewer);
        return true;
    // All remaining commands belong to the transcript, so the viewer decides about them.
    default:
        return m_viewer ? runViewerCommand(*m_viewer, command) : false;
    }
}

bool EditorViewState::typeCharacter(const QString &character)
{
    return m_viewer ? viewerTypeCharacter(*m_viewer, character) : false;
}

// ---- top bar handlers ----

QCoro::Task<LeaveOutcome> EditorViewState::saveAndExit()
{
    const LifeWatch alive = m_alive.watch();
    const LiveGuard guard(this);
    if (m_config.editorHandle)
        m_config.editorHandle->pauseAudio();
    // Having a value marks the failure, not the text in it: an exception without a message stores
    // an empty string and still counts.
    std::optional<QString> failure;
    if (m_config.onSaveProject) {
        try {
            auto saving = m_config.onSaveProject();
            co_await std::move(saving);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QString();
        }
    }
    // Checked again after each wait, before a member is touched.
    if (!alive || !guard)
        co_return LeaveOutcome::stayed;
    if (failure) {
        AppLogger::warning(QStringLiteral("Saving before leaving the editor failed: ") + *failure);
        // The edits are still in the engine: leaving is the user's choice.
        ConfirmationModalConfig ask;
        ask.title = QStringLiteral("Your edits were not saved");
        ask.description = QStringLiteral("Saving failed. If you leave now, your latest edits may be lost.");
        ask.actions = std::vector<ModalAction>{
            {QStringLiteral("Stay"), QVariant(false), false, false},
            {QStringLiteral("Leave anyway"), QVariant(true), true, true},
        };
        auto asking = UIHelpers::showConfirmationModal(this, std::move(ask));
        const QVariant choice = co_await std::move(asking);
        // An invalid answer means the dialog was dismissed, which keeps the user in the editor as
        // "Stay" does.
        if (!alive || !guard || !choice.isValid() || !choice.toBool())
            co_return LeaveOutcome::stayed;
    }
    // Nothing of the view is used after this call, since closing the page may destroy it.
    if (m_closePage)
        m_closePage();
    co_return LeaveOutcome::left;
}

// Switches to another composition and settles staged edits first. Nothing is caught here, so if
// applying or discarding throws, the switch does not happen and the edits are not passed over.
QCoro::Task<void> EditorViewState::handleCompositionSelected(qint64 commitId)
{
    const LifeWatch alive = m_alive.watch();
    // Choosing the composition already open must not ask about pending edits.
    if (m_config.readCurrentCommitId && m_config.readCurrentCommitId() == commitId)
        co_return;
    // A copy, so that the question and the calls after it use one and the same configuration even
    // if setConfig runs while the dialog is open.
    const EditorView config = m_config;
    if (config.hasPendingEdits && config.hasPendingEdits()) {
        const EditorStrings strings = config.strings ? *config.strings : EditorStrings{};
        // Numbered from 1 because QVariant::toInt gives 0 for a value it cannot convert, which
        // then matches neither choice.
        enum Choice { applyAndSwitch = 1, justSwitch = 2 };
        ConfirmationModalConfig ask;
        ask.title = strings.pendingEditsTitle;
        ask.description = strings.pendingEditsMessage;
        ask.width = 375;
        // Discarding throws the staged edits away: it looks destructive.
        ask.actions = std::vector<ModalAction>{
            {strings.discardEditsLabel, QVariant(int(justSwitch)), false, true},
            {strings.applyEditsLabel, QVariant(int(applyAndSwitch)), true, false},
        };
        auto asking = UIHelpers::showConfirmationModal(this, std::move(ask));
        const QVariant choice = co_await std::move(asking);
        // Dismissing the dialog cancels the switch and leaves the edits staged.
        if (!alive || !choice.isValid())
            co_return;
        if (choice.toInt() == applyAndSwitch && config.onApplyPendingEdits) {
            auto applying = config.onApplyPendingEdits();
            co_await std::move(applying);
        } else if (choice.toInt() == justSwitch && config.onDiscardPendingEdits) {
            auto discarding = config.onDiscardPendingEdits();
            co_await std::move(discarding);
        } else if (choice.toInt() != applyAndSwitch && choice.toInt() != justSwitch) {
            co_return;
        }
        // Applying or discarding may take a while, and the view can be closed meanwhile.
        if (!alive)
            co_return;
    }
    if (config.onSwitchComposition) {
        auto switching = config.onSwitchComposition(commitId);
        co_await std::move(switching);
    }
}

QCoro::Task<QList<TranscriptSegment>> EditorViewState::searchSegments()
{
    // Count and highlight in one list: the paragraphs the transcript shows,
    // also in View changes.
    if (m_viewer)
        co_return m_viewer->renderedSegments();
    // Without a session the search runs over an empty list and finds nothing.
    if (!m_delegate)
        co_return QList<TranscriptSegment>{};
    auto loading = m_delegate->getSpeakerSegments();
    co_return co_await std::move(loading);
}

void EditorViewState::setSearch(QString query, int activeMatch)
{
    // Stored even when there is no viewer, so that rebuildTranscript can hand the search to the
    // one it makes.
    m_searchQuery = std::move(query);
    m_activeSearchMatch = activeMatch;
    // The transcript marks every occurrence and the current one.
    if (m_viewer)
        m_viewer->scrolling().setSearch(m_searchQuery, m_activeSearchMatch);
}

// ---- outer pointer handling ----

bool EditorViewState::boxContains(const QWidget *box, const QPointF &global) const
{
    // Parts that are missing or hidden contain no point. A true result therefore also proves that
    // the pointer is not null, which pointerUp relies on for the viewer.
    if (!box || !box->isVisible())
        return false;
    return QRect(box->mapToGlobal(QPoint(0, 0)), box->size()).contains(global.toPoint());
}

void EditorViewState::pointerDown(const QMouseEvent &event)
{
    // buttons() holds all buttons that are down, so pressing a second one during a left press
    // cancels the click.
    if (event.buttons() == Qt::LeftButton)
        m_pointerDown = event.globalPosition();
    else
        m_pointerDown.reset();
}

void EditorViewState::pointerUp(const QMouseEvent &event)
{
    // Taken and cleared in one step. An event that a child ignores passes the application's filter
    // again for its parent, and the cleared position makes the repeats do nothing.
    const std::optional<QPointF> down = std::exchange(m_pointerDown, std::nullopt);
    if (!down)
        return;
    const QPointF at = event.globalPosition();
    // Measured in a straight line: 3 px across and 4 px down count as 5. Anything beyond the slop
    // is a drag, which neither moves the focus nor clears the selection.
    if (std::hypot(at.x() - down->x(), at.y() - down->y()) > focusSlopPx)
        return;
    const bool inTranscript = boxContains(m_viewer, at);
    const bool onText = inTranscript && viewerContainsTextAt(*m_viewer, at);
    const bool inPlayer = boxContains(m_transportArea, at);
    const bool inTimeline = boxContains(m_timelineArea, at);
    // While a correction is open its field keeps the keys, or a click on the timeline would take
    // them away in the middle of typing.
    if ((onText || inPlayer || inTimeline) && !(m_viewer && viewerHasActiveCorrection(*m_viewer))) {
        QPointer<QWidget> region = m_region;
        // The filter sees the release before the clicked widget does, so the focus moves only
        // after that widget has finished with it.
        QTimer::singleShot(0, this, [region] {
            if (region)
                region->setFocus(Qt::MouseFocusReason);
        });
    }
    // A click on empty space in the transcript drops the selection; one on a word is left to the
    // viewer.
    if (inTranscript && !onText)
        viewerClearSelection(*m_viewer);
}

// Watches without consuming: the result is false on each path, so the events go on to their
// receivers as if the filter were not there.
bool EditorViewState::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == m_searchSlot && type == QEvent::Resize)
        placeSearchField();
    if (watched == m_region && (type == QEvent::FocusIn || type == QEvent::FocusOut)) {
        // Only a focus the user moved with Tab shows: a click or the opening
        // puts the keys there without a ring.
        const Qt::FocusReason reason = static_cast<const QFocusEvent *>(event)->reason();
        m_regionRing->setVisible(type == QEvent::FocusIn &&
                                 (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason));
        placeFloatingParts();
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease)
        return false;
    // The application's filter also sees events of windows and of other screens; those that do not
    // belong to this view or its children end here.
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || !(widget == this || isAncestorOf(widget)))
        return false;
    const auto &mouse = static_cast<const QMouseEvent &>(*event);
    if (type == QEvent::MouseButtonPress)
        pointerDown(mouse);
    else
        pointerUp(mouse);
    return false;
}

} // namespace corvane::ui

/*
 * Runs the editor page: it joins an editing session to the editor screen, the menu bar, the
 * speaker pickers, the export popup and the analysis toast. The session's states arrive in
 * onState, which decides whether the screen needs a new configuration from buildConfig, a timeline
 * reload, a seek or the error card. The screen answers through the callbacks in that
 * configuration. The session outlives the page, and many handlers are coroutines, so they hold
 * guards or weak pointers and test them again after waiting. Work that needs a built screen is put
 * off until after a frame.
 */
#include "app/views/pages/editor_page.h"
#include "app/views/pages/editor_page_sync.h"

#include "app/attachments/podcast_attachment_queue.h"
#include "app/bridge/vesk_editor_engine_handle.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/repositories/recording_repository.h"
#include "app/repositories/vesk_repository.h"
#include "app/services/app_logger.h"
#include "app/services/connectivity_service.h"
#include "app/services/export/export_names.h"
#include "app/services/preferences/recently_opened_store.h"
#include "app/services/speakers/audio_service.h"
#include "app/state/app_state_tree.h"
#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/state/audio_settings_cubit.h"
#include "app/state/library/contact_cubit.h"
#include "app/state/library/recording_cubit.h"
#include "app/state/onboarding_cubit.h"
#include "app/state/recording/editor_handle_delegate.h"
#include "app/state/recording/session_compositions.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_breaths.h"
#include "app/state/recording/session_clips.h"
#include "app/state/recording/session_corrections.h"
#include "app/state/recording/session_imported_audio.h"
#include "app/state/recording/session_mix.h"
#include "app/state/recording/session_opening.h"
#include "app/state/recording/session_saving.h"
#include "app/state/recording/session_source_effects.h"
#include "app/state/recording/session_speakers.h"
#include "app/state/recording/session_edits.h"
#include "app/state/recording/session_playback.h"
#include "app/state/timeline_expanded_cubit.h"
#include "app/state/transcript_font_size_cubit.h"
#include "app/views/common/external_links.h"
#include "app/views/editor/speakers/assign_speaker_picker.h"
#include "app/views/home/flat_layouts.h"
#include "app/views/pages/editor_page_mix.h"
#include "app/views/pages/editor_page_texts.h"
#include "app/views/pages/editor_page_panels.h"
#include "corvane/live_guard.h"
#include "corvane/quoted_span_redaction.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/status_views.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/views/vesk_toast.h"
#include "platform/crash/crash_reporter.h"
#include "platform/sync/sync_database.h"

#include <QPainter>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// The surface behind the error card.
class EditorPageErrorSurface final : public QWidget {
public:
    // The object name sets this surface apart in the widget tree; the page itself reaches it
    // through m_errorState.
    EditorPageErrorSurface() { setObjectName(QStringLiteral("editor-page-error")); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), ui::AppColorsContext::colors(this).surface0);
    }
};

// The repositories a session opened by the page reads and writes, kept as
// long as the session (which outlives the page).
struct EditorPageRepositories final : QObject {
    EditorPageRepositories(std::shared_ptr<sync::SyncDatabase> database, QObject *parent)
        : QObject(parent)
        , db(std::move(database))
        , vesks(*db)
        , recordings(*db)
    {
    }
    // Declared before the repositories, which are built on *db. Members are destroyed in reverse
    // order, so the database is released after both of them.
    std::shared_ptr<sync::SyncDatabase> db;
    VeskRepository vesks;
    RecordingRepository recordings;
};

QList<ui::EditorComposition> editorPageCompositions(const QList<CompositionInfo> &compositions)
{
    QList<ui::EditorComposition> out;
    out.reserve(compositions.size());
    for (const CompositionInfo &c : compositions)
        out.append({c.commitId, c.name, c.durationSeconds, c.isRaw});
    return out;
}

QList<ui::EditorTopic> editorPageTopics(const QList<TranscriptTopic> &topics)
{
    QList<ui::EditorTopic> out;
    out.reserve(topics.size());
    for (const TranscriptTopic &t : topics)
        out.append({t.startMs, t.title, t.previews, t.startSegmentIndex, t.charOffset});
    return out;
}

// Gives "Original" for no id, for the raw composition whatever its stored name, and for an id that
// is not in the list. Just a known composition that is not raw shows its own name.
QString editorPageCompositionName(const QList<CompositionInfo> &compositions, std::optional<qint64> commitId)
{
    if (!commitId)
        return QStringLiteral("Original");
    for (const CompositionInfo &c : compositions) {
        if (c.commitId == *commitId)
            return c.isRaw ? QStringLiteral("Original") : c.name;
    }
    return QStringLiteral("Original");
}

QString editorPageFailureText(EditorPage::OpenFailure failure, const TranscriptEditState &state)
{
    switch (failure) {
    case EditorPage::OpenFailure::noDatabase:
        return QStringLiteral("Your library isn't available right now. Go back and try again in a moment.");
    case EditorPage::OpenFailure::noUser:
        return QStringLiteral("You're signed out. Sign in again to edit this recording.");
    case EditorPage::OpenFailure::notOpened:
        break;
    }
    // The session's own message is more exact than the general one, so it comes first when there
    // is one with text. The two earlier failures have fixed texts and never read the state.
    if (state.projectInitError && !state.projectInitError->message.isEmpty())
        return state.projectInitError->message;
    return QStringLiteral("The recording couldn't be loaded into the editor. Go back and try again.");
}

} // namespace

// Decides whether two states differ in something that calls for a new configuration. The undo and
// redo lists count by emptiness alone, since buildConfig takes just canUndo and canRedo from them:
// going from one entry to two rebuilds nothing, going from none to one does. The current position
// and pending edits are left out, so playback does not rebuild the screen. A state field newly
// read in buildConfig usually needs a place here too, or the screen keeps its old value.
bool editorPageNeedsRebuild(const TranscriptEditState &a, const TranscriptEditState &b)
{
    return a.compositions != b.compositions || a.currentCommitId != b.currentCommitId
        || a.speakerLinksVersion != b.speakerLinksVersion || a.undoList.isEmpty() != b.undoList.isEmpty()
        || a.redoList.isEmpty() != b.redoList.isEmpty() || a.isLoading != b.isLoading || a.isBusy != b.isBusy
        || a.showBusyOverlay != b.showBusyOverlay || a.busyReason != b.busyReason || a.breaths != b.breaths
        || a.selectedBreath != b.selectedBreath || a.breathSelectionRevision != b.breathSelectionRevision
        || a.breathSelectionReveal != b.breathSelectionReveal || a.breathReviewOpen != b.breathReviewOpen
        || a.showAllBreaths != b.showAllBreaths || a.breathScanProgress != b.breathScanProgress
        || a.breathScanElapsedSeconds != b.breathScanElapsedSeconds
        || a.breathScanRemainingSeconds != b.breathScanRemainingSeconds
        || a.breathScanCancelling != b.breathScanCancelling || a.dereverbRenderProgress != b.dereverbRenderProgress
        || a.separationProgress != b.separationProgress || a.isImporting != b.isImporting
        || a.importProgress != b.importProgress || a.totalDuration != b.totalDuration
        || a.dataVersion != b.dataVersion || a.mixVersion != b.mixVersion
        || a.stemCoverageEpoch != b.stemCoverageEpoch || a.appliedDereverbLevel != b.appliedDereverbLevel
        || a.topics != b.topics
        // Not in the list of the screen's own fields, but what its busy
        // layer and the error card read.
        || a.correctionFailure != b.correctionFailure || a.projectInitError != b.projectInitError;
}

// Order matters in the body. The notifiers exist before the menu controller, the panels and the
// view that take pointers to them, and the panels exist before the first buildConfig, which lets
// them fill their part. Without a session the page builds neither panels nor view and shows the
// error card.
EditorPage::EditorPage(EditorPageArgs args, EditorPageDependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , m_args(std::move(args))
    , m_deps(std::move(dependencies))
    , m_session(m_args.transcriptEditCubit)
    , m_assistant(m_args.editorAssistantCubit)
    , m_editorReady(std::make_unique<BoolNotifier>(false))
    , m_routeSettled(std::make_unique<BoolNotifier>(false))
    , m_unsavedChanges(std::make_unique<BoolNotifier>(false))
    , m_selectionRange(std::make_unique<EditorSelectionRangeNotifier>())
    , m_importCommand(std::make_unique<EditorMenuCommandNotifier>())
{
    setObjectName(QStringLiteral("EditorPage"));
    auto *column = flatColumn(this);

    (m_deps.recentlyOpened ? *m_deps.recentlyOpened : RecentlyOpenedStore::instance()).push(m_args.recording.id);
    connect(m_editorReady.get(), &ChangeNotifier::changed, this, [this] { onEditorReady(); });
    recomputeImportCommand();
    m_syncFeed = new EditorPageSyncFeed(m_deps.tree ? m_deps.tree->syncSession().database() : nullptr,
                                        m_deps.connectivity ? *m_deps.connectivity : ConnectivityService::instance(),
                                        this);
    // The getter goes through the address of m_view and reads it at each call. The controller can
    // therefore be made before the view, and it yields null once the view has been deleted.
    QPointer<ui::EditorViewState> *viewSlot = &m_view;
    m_menuController = new EditorMenuController(
        m_session, m_selectionRange.get(), [viewSlot] { return viewSlot->data(); }, m_importCommand.get(), this);

    if (m_session) {
        // Stored before listening starts, so the first state that arrives is compared with the
        // real starting point and not with an empty state.
        m_lastState = m_session->state();
        m_unsavedChanges->setValue(m_session->unsavedChanges());
        m_session->listen(this, [this](const TranscriptEditState &state) { onState(state); });
        m_panels = std::make_unique<EditorPagePanels>(EditorPagePanelsInputs{
            this, m_session, m_assistant, m_editorReady.get(), m_routeSettled.get(), m_deps.tree, m_deps.time});
        m_view = new ui::EditorViewState(buildConfig(), this, m_deps.time);
        m_view->setObjectName(QStringLiteral("editorView"));
        // The view asks the page to close through this hook; with no onBack given, the request
        // does nothing.
        m_view->setPageCloser([this] {
            if (m_deps.onBack)
                m_deps.onBack();
        });
        column->addWidget(m_view, 1);
        // Opening may already have ended (nothing to open with).
        updateErrorState();
    } else {
        showOpenFailure(OpenFailure::notOpened);
    }
    if (m_deps.tree) {
        try {
            ContactCubit &contacts = m_deps.tree->contacts();
            contacts.listen(this, [this](const ContactState &) {
                // Two receivers learn of a changed contact: whoever listens to the stream handed
                // out as speakerContactsChanged, and the timeline, which is reloaded directly.
                m_contactsChanged.add(NoValue{});
                if (m_view)
                    m_view->reloadTimeline();
            });
        } catch (const std::exception &) {
            // No people without a database: the speaker lanes keep their ids.
        }
    }
    if (m_deps.tree && m_view) {
        // The text size, the timeline's expansion and the output level are
        // read from their holders when the configuration is built.
        auto rebuild = [this] {
            if (m_view && m_session)
                m_view->setConfig(buildConfig());
        };
        try {
            connect(&m_deps.tree->transcriptFontSize(), &CubitBase::changed, this, rebuild);
            connect(&m_deps.tree->timelineExpanded(), &CubitBase::changed, this, rebuild);
            connect(&m_deps.tree->audioSettings(), &CubitBase::changed, this, rebuild);
        } catch (const std::exception &) {
        }
    }
    if (m_deps.navigator) {
        connect(m_deps.navigator, &ui::RouteStack::topChanged, this, [this](ui::Route *top) {
            // Reacts when this page becomes the top route. The m_routeVisible test keeps
            // onRoutePushed from running again on later changes of the top route.
            if (top && top->page() == this && !m_routeVisible)
                onRoutePushed();
        });
    }
    const LiveGuard guard(this);
    // Binding waits for a frame because the view's selection notifier may not be there yet;
    // bindSelectionMirror repeats the wait when it has to.
    ui::FrameScheduler::instance().addPostFrameCallback(
        [guard] {
            if (guard)
                guard->bindSelectionMirror();
        },
        this);
    syncAnalysisToast();
}

EditorPage::~EditorPage()
{
    m_alive.end();
    // Clears the slot while the controller still exists, so the menu bar is told. If a newer
    // editor has already published its own controller, that one stays.
    EditorMenuRegistry::instance().clearIfCurrent(m_menuController);
    disconnect(m_selectionConnection);
    m_boundSelection = nullptr;
    // Playback belongs to the session, which goes on living after the page, so it has to be
    // stopped here. A session that is already closing is left to its own shutdown.
    if (m_session && !m_session->isClosing()) {
        if (const engine::VeskEditorHandlePtr handle = m_session->editorHandle()) {
            // The destructor cannot wait for the pause. The handle is a parameter, so the
            // coroutine holds its own copy after the page has gone, and it touches nothing of the
            // page. A failure is logged with its quoted parts removed.
            [](engine::VeskEditorHandlePtr h) -> QCoro::Task<void> {
                try {
                    co_await h->pauseAudio();
                } catch (const std::exception &e) {
                    AppLogger::warning(QStringLiteral("Pausing playback when leaving the editor failed: ")
                                       + redactQuotedSpans(QString::fromUtf8(e.what())));
                }
            }(handle);
        }
        // Set without waiting for the engine's answer, so the session reads as stopped as soon as
        // the page is gone.
        m_session->playback().updatePlayingState(false);
    }
    ui::dropTimer(m_analysisTimer);
    ui::dropTimer(m_finishingTimer);
    if (m_analysisToast.isValid())
        ui::VeskToast::dismiss(std::exchange(m_analysisToast, ui::ToastItem{}));
    // The screen listens to the notifiers below: it goes first.
    delete m_view.data();
}

TranscriptEditCubit *EditorPage::session() const { return m_session; }

EditorAssistantCubit *EditorPage::assistant() const { return m_assistant; }

ui::EditorTranscriptViewer *EditorPage::viewer() const { return m_view ? m_view->transcriptViewer() : nullptr; }

// Reads 0.0 until the first analysis toast has created the progress object.
double EditorPage::analysisProgress() const { return m_analysisProgress ? m_analysisProgress->value() : 0.0; }

// ---- opening -----------------------------------------------------------------

QCoro::Task<void> EditorPage::initializeEditor()
{
    // Opens the recording in four steps: find the collaborators and the user, hand the
    // dependencies to the session, read the stored recording and its sources, then let the session
    // initialise. A step that cannot go on records its reason in m_openFailure and returns.
    // Nothing is shown from here; updateErrorState turns the reason into the card once the editor
    // reports ready.
    const LiveGuard guard(this);
    const LiveGuard session(m_session.data());
    if (!session.open())
        co_return;
    SyncSessionHolder *sync = m_deps.tree ? &m_deps.tree->syncSession() : nullptr;
    const auto syncDependencies = m_deps.syncDependencies;
    // A supplied syncDependencies function stands in for the database, queue, readiness service
    // and tracker together. Without it all four must be there; a single missing one ends the
    // opening as noDatabase.
    const bool collaborators = syncDependencies
        || (sync && sync->database() && sync->podcastQueue() && sync->readinessService() && sync->downloadTracker());
    if (!collaborators) {
        AppLogger::warning(QStringLiteral("Editor: Attachment queues or DB not available"));
        m_openFailure = OpenFailure::noDatabase;
        co_return;
    }
    // The user id comes from the tree's session holder even when the dependencies are supplied, so
    // a page without a tree that gets this far ends as noUser.
    const std::optional<QString> userId = sync ? sync->getUserId() : std::nullopt;
    if (!userId) {
        AppLogger::warning(QStringLiteral("Editor: No user ID available"));
        m_openFailure = OpenFailure::noUser;
        co_return;
    }
    std::optional<EditorSyncDependencies> deps;
    if (syncDependencies) {
        deps = syncDependencies(*userId);
    } else {
        // The session is the parent, so the repositories are deleted with it and not with the
        // page. The session receives raw pointers to them and may still save after the page has
        // closed.
        auto *owner = new EditorPageRepositories(sync->database(), session.get());
        EditorSyncDependencies d;
        // One queue serves both kinds of file. The cast gives null for a queue that does not
        // implement the editor's interface; deps then stays empty and the check below reports
        // noDatabase.
        d.veskQueue = d.recordingQueue = std::dynamic_pointer_cast<EditorFileQueue>(sync->podcastQueue());
        d.veskRepository = &owner->vesks;
        d.recordingRepository = &owner->recordings;
        d.ownerId = userId;
        d.attachmentSyncService = editorReadinessOf(sync->readinessService());
        d.downloadTracker = sync->downloadTracker();
        d.auth = sync->authClient();
        if (d.veskQueue && d.attachmentSyncService)
            deps = std::move(d);
    }
    if (!deps || !deps->veskRepository || !deps->recordingRepository) {
        AppLogger::warning(QStringLiteral("Editor: Attachment queues or DB not available"));
        m_openFailure = OpenFailure::noDatabase;
        co_return;
    }
    // Both pointers are taken out before the struct is moved into the session, since deps must not
    // be read afterwards.
    VeskRepository *vesks = deps->veskRepository;
    RecordingRepository *recordings = deps->recordingRepository;
    session->setSyncDependencies(std::move(*deps));
    Recording recording = m_args.recording;
    try {
        auto reading = recordings->getById(recording.id);
        const std::optional<Recording> stored = co_await std::move(reading);
        // The page or the session can go while a read is under way, so both are asked again after
        // each wait before anything of theirs is used.
        if (!guard || !session.open())
            co_return;
        // The stored row replaces the copy the page was opened with, which may be older. With no
        // stored row that copy is used as it is.
        if (stored)
            recording = *stored;
        auto listing = vesks->getForRecording(*userId, recording.id);
        QList<Vesk> sources = co_await std::move(listing);
        if (!guard || !session.open())
            co_return;
        auto opening = session->opening().initializeForRecording(std::move(sources), std::move(recording));
        co_await std::move(opening);
    } catch (...) {
        // The screen becomes ready all the same; the page then says that the
        // recording could not be opened.
        AppLogger::error(QStringLiteral("Editor: opening the recording failed"), std::current_exception());
        // The failure is logged even when the page has gone, but it is recorded just while there
        // is a page to show it.
        if (guard)
            m_openFailure = OpenFailure::notOpened;
    }
}

void EditorPage::onEditorReady()
{
    updateErrorState();
    if (!m_editorReady->value())
        return;
    const LiveGuard guard(this);
    // The reload and the name sync wait until after the frame, and the guard and the view are
    // tested again then, because the page may have been closed in between.
    ui::FrameScheduler::instance().addPostFrameCallback(
        [guard] {
            if (!guard || !guard->m_view)
                return;
            guard->m_view->reloadTimeline();
            guard->syncSpeakerDisplayNames(); // not awaited
        },
        this);
}

// Chooses between the screen and the error card, and does nothing until the editor has reported
// ready. An engine handle means success: an earlier failure is forgotten, the card deleted and the
// view shown. Without a handle, a session that is still loading with no recorded failure is left
// to finish; otherwise the card appears, with notOpened when no closer reason is known.
void EditorPage::updateErrorState()
{
    if (!m_session || !m_editorReady->value())
        return;
    const TranscriptEditState &state = m_session->state();
    if (m_session->editorHandle()) {
        m_openFailure.reset();
        if (m_errorState) {
            delete m_errorState.data();
            if (m_view)
                m_view->show();
        }
        return;
    }
    if (state.isLoading && !m_openFailure)
        return; // still opening
    showOpenFailure(m_openFailure.value_or(OpenFailure::notOpened));
}

// The view is hidden and kept, not deleted, so updateErrorState can show it again if a handle
// arrives later. A call without a session works too: the text is then chosen from an empty state.
void EditorPage::showOpenFailure(OpenFailure failure)
{
    m_openFailure = failure;
    if (m_view)
        m_view->hide();
    const TranscriptEditState state = m_session ? m_session->state() : TranscriptEditState{};
    const QString text = editorPageFailureText(failure, state);
    if (m_errorState) {
        // onState leads here again and again while the failure lasts. A card with the same text is
        // kept, so the Back button does not lose the keyboard focus to a newly built copy; a
        // different text replaces the card.
        if (auto *banner = m_errorState->findChild<ui::VeskStatusBanner *>())
            if (banner->property("subtitle").toString() == text)
                return;
        delete m_errorState.data();
    }
    auto *surface = new EditorPageErrorSurface;
    auto *column = flatColumn(surface);
    column->setContentsMargins(48, 48, 48, 48);
    // Free height is shared one to two between the stretches above and below the card: with 300
    // pixels to spare, 100 go above and 200 below.
    column->addStretch(1);
    ui::VeskButtonConfig back;
    back.label = QStringLiteral("Back");
    back.icon = QStringLiteral("assets/icons/icon_arrow_left.svg");
    back.variant = ui::ButtonVariant::outlined;
    back.size = ui::ButtonSize::small;
    back.onPressed = [this] {
        if (m_deps.onBack)
            m_deps.onBack();
    };
    auto *backButton = new ui::VeskButton(std::move(back), nullptr, m_deps.time);
    backButton->setObjectName(QStringLiteral("editor-page-error-back"));
    ui::VeskStatusBannerConfig card;
    card.icon = new ui::VeskIcon(QStringLiteral("assets/icons/icon_warning_circle.svg"), ui::VeskIconSize::large,
                                 ui::AppColorsExt::light().brand);
    card.title = QStringLiteral("This recording can't be opened");
    card.subtitle = text;
    card.action = backButton;
    auto *banner = new ui::VeskStatusBanner(std::move(card));
    // Kept as a dynamic property so the next call can compare texts without asking the banner for
    // its configuration.
    banner->setProperty("subtitle", text);
    banner->setMaximumWidth(640);
    column->addWidget(banner, 0, Qt::AlignHCenter);
    column->addStretch(2);
    layout()->addWidget(surface);
    m_errorState = surface;
    // Back has the keys; a page not shown yet gives them when it is.
    if (isVisible())
        backButton->setFocus(Qt::OtherFocusReason);
}

void EditorPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_errorState)
        return;
    // Covers the card that was built while the page was hidden, for which showOpenFailure set no
    // focus. The button is found by the object name given there.
    if (auto *back = m_errorState->findChild<ui::VeskButton *>(QStringLiteral("editor-page-error-back")))
        back->setFocus(Qt::OtherFocusReason);
}

// ---- route and menu bar ----------------------------------------------------------

void EditorPage::onRoutePushed()
{
    // The flag is raised at once, while the rest waits for the frame; syncAnalysisToastNow shows
    // no toast until it is set.
    m_routeVisible = true;
    const LiveGuard guard(this);
    ui::FrameScheduler::instance().addPostFrameCallback(
        [guard] {
            if (!guard)
                return;
            // Publishing the controller is what connects the menu bar to this editor. The
            // destructor takes it back.
            EditorMenuRegistry::instance().setController(guard->m_menuController);
            // A closed session must not be told to resume filling stems, so it is asked first.
            if (guard->m_session && !guard->m_session->isClosed())
                guard->m_session->corrections().setStemFillPaused(false);
            // An analysis may have started before the page was the top route. Its toast was held
            // back then and gets its chance here.
            guard->syncAnalysisToastNow();
        },
        this);
}

// Copies the view's selection into the notifier the page owns. The menu controller was given the
// page's notifier at construction, so menu users need not know when the view's own one appears.
void EditorPage::bindSelectionMirror()
{
    ui::SelectionRangeNotifier *current = m_view ? &m_view->selectionRangeMs() : nullptr;
    if (!current) {
        // The screen is not there yet: try again after the next frame.
        const LiveGuard guard(this);
        ui::FrameScheduler::instance().addPostFrameCallback(
            [guard] {
                if (guard)
                    guard->bindSelectionMirror();
            },
            this);
        return;
    }
    // Already following this notifier: a second connection would copy each change twice.
    if (current == m_boundSelection)
        return;
    disconnect(m_selectionConnection);
    m_boundSelection = current;
    m_selectionConnection = connect(current, &ChangeNotifier::changed, this, [this] {
        m_selectionRange->setValue(m_boundSelection ? m_boundSelection->value() : std::nullopt);
    });
    // The signal tells of later changes alone, so a selection that already exists is copied once
    // by hand.
    m_selectionRange->setValue(current->value());
}

// Import needs a session at rest: not loading, busy or importing, with a current composition to
// import into and a live engine handle. The menu command and the import callbacks in buildConfig
// both ask here, so they agree.
bool EditorPage::importAllowed(const TranscriptEditState &state) const
{
    return m_session && !state.isLoading && !state.isBusy && !state.isImporting && state.currentCommitId
        && m_session->editorHandle();
}

// Gives the menu bar an empty command while import is not allowed, and a working one as soon as it
// is.
void EditorPage::recomputeImportCommand()
{
    if (!m_session || !importAllowed(m_session->state())) {
        m_importCommand->setValue(EditorMenuCommand());
        return;
    }
    // Two commands are equal when they share the same function object. A new one built for each
    // state would differ from the last and notify the menu bar although nothing had changed.
    if (m_importCommand->value())
        return; // the same command stays
    QPointer<TranscriptEditCubit> session = m_session;
    m_importCommand->setValue(EditorMenuCommand([session] {
        if (session)
            session->importedAudio().pickAndStageAudioFile(); // not awaited
    }));
}

// ---- the session's states ------------------------------------------------------

void EditorPage::onState(const TranscriptEditState &state)
{
    const TranscriptEditState previous = m_lastState.value_or(TranscriptEditState{});
    // Replaced before the reactions below, so that a state arriving from within one of them is
    // compared with this state and not with an older one.
    m_lastState = state;
    recomputeImportCommand();
    m_unsavedChanges->setValue(m_session && m_session->unsavedChanges());
    // A new position alone does not move the view; it has to come marked as a seek. Ordinary
    // playback positions are therefore not sent back to the player as jumps.
    if (m_view && state.isSeekEvent && state.currentPosition != previous.currentPosition)
        m_view->seekTo(state.currentPosition);
    // Wider than the rebuild test in one respect: a change of hasPendingEdits reloads the lanes
    // but does not call for a new configuration.
    const bool reloadTimeline = state.currentCommitId != previous.currentCommitId
        || state.speakerLinksVersion != previous.speakerLinksVersion || state.dataVersion != previous.dataVersion
        || state.totalDuration != previous.totalDuration || state.hasPendingEdits != previous.hasPendingEdits
        || state.mixVersion != previous.mixVersion;
    const bool wasSeparatingNoise = previous.busyReason == BusyReason::separatingNoise;
    const bool separatingNoise = state.busyReason == BusyReason::separatingNoise;
    // Both events raise the flag. When separation ends, !separatingNoise is true; when noise
    // appears, hasBackgroundNoise is true, even if separation still runs. The lane then stays
    // after the state's noise flag drops, until the callback given to fillEditorPageMix lowers it.
    if ((wasSeparatingNoise && !separatingNoise) || (state.hasBackgroundNoise && !previous.hasBackgroundNoise))
        m_noiseLaneShown = state.hasBackgroundNoise || !separatingNoise;
    if (state.isAnalyzingAudio != previous.isAnalyzingAudio)
        syncAnalysisToast();
    // The engine handle is not part of the state, so the comparison of states cannot see it come
    // or go. Its presence is compared with what the view was last given.
    if (m_view && (editorPageNeedsRebuild(previous, state) || bool(m_session->editorHandle()) != bool(m_view->config().editorHandle)))
        m_view->setConfig(buildConfig());
    // Comes after setConfig, so the reload works with the new configuration when both are due.
    if (m_view && reloadTimeline)
        m_view->reloadTimeline();
    updateErrorState();
}

// Builds the complete configuration from the session's present state; callers make sure there is a
// session. Plain values are a snapshot that lasts until the next rebuild. Callbacks read live:
// those that need the session alone hold a weak pointer to it, and those that need the page hold a
// guard, so the screen may call one late without harm.
ui::EditorView EditorPage::buildConfig()
{
    TranscriptEditCubit *session = m_session;
    const TranscriptEditState state = session->state();
    QPointer<TranscriptEditCubit> weak(session);
    const LiveGuard guard(this);
    ui::EditorView c;

    // Engine, session and opening.
    // One wrapper per engine handle and one link per page, so that the
    // screen sees the same objects across rebuilds.
    const engine::VeskEditorHandlePtr handle = session->editorHandle();
    // Compares with the handle the wrapper was made from. A new engine handle gets a new wrapper,
    // a lost one clears it, and an unchanged one keeps the object the screen already holds.
    if (handle != m_engineHandleSource) {
        m_engineHandleSource = handle;
        m_engineHandle = handle ? std::make_shared<VeskEditorEngineHandle>(handle) : nullptr;
    }
    c.editorHandle = m_engineHandle;
    if (!m_sessionLink)
        m_sessionLink = std::make_shared<EditingSessionLinkImpl>(*session);
    c.editingSession = m_sessionLink;
    c.routeSettled = m_routeSettled.get();
    c.editorReady = m_editorReady.get();
    c.onInitializeEditor = [guard]() -> QCoro::Task<void> {
        if (!guard)
            co_return;
        auto opening = guard->initializeEditor();
        co_await std::move(opening);
    };
    c.isEditorInitialized = bool(session->editorHandle());
    c.initialCommitId = m_args.commitIndex;
    c.onSaveProject = [weak]() -> QCoro::Task<void> {
        if (!weak)
            co_return;
        auto saving = weak->saving().saveProjectIfNeeded();
        co_await std::move(saving);
    };
    c.unsavedChanges = m_unsavedChanges.get();
    c.title = m_args.recording.title;
    if (m_syncFeed)
        m_syncFeed->fill(c);

    // Compositions, pending edits, undo and export.
    c.compositions = editorPageCompositions(state.compositions);
    c.currentCommitId = state.currentCommitId;
    // The name lookup owns a copy of the list, so its names match the compositions in this same
    // configuration.
    const QList<CompositionInfo> compositions = state.compositions;
    c.compositionNameFor = [compositions](std::optional<qint64> id) {
        return editorPageCompositionName(compositions, id);
    };
    // Asked at the moment of a switch: the session's state now, not the
    // state of the last rebuild (pending edits alone never rebuild).
    c.readCurrentCommitId = [weak]() -> std::optional<qint64> {
        return weak ? weak->state().currentCommitId : std::nullopt;
    };
    c.hasPendingEdits = [weak] { return weak && weak->state().hasPendingEdits; };
    c.onApplyPendingEdits = [weak]() -> QCoro::Task<void> {
        if (weak)
            co_await weak->acceptPendingEdits();
    };
    c.onDiscardPendingEdits = [weak]() -> QCoro::Task<void> {
        if (weak)
            co_await weak->rejectPendingEdits();
    };
    // Goes through the page and not straight to the session, because a switch with pending edits
    // has to ask the user first.
    c.onSwitchComposition = [guard](qint64 id) -> QCoro::Task<void> {
        if (!guard)
            co_return;
        auto restoring = guard->handleRestoreCommit(id);
        co_await std::move(restoring);
    };
    c.onRenameComposition = [weak](qint64 id, QString name) -> QCoro::Task<void> {
        if (weak)
            co_await weak->compositions().renameCommit(id, std::move(name));
    };
    c.onDeleteComposition = [weak](qint64 id) -> QCoro::Task<void> {
        if (weak)
            co_await weak->compositions().deleteCommit(id);
    };
    c.onDuplicateComposition = [guard](qint64 id) -> QCoro::Task<void> {
        if (!guard)
            co_return;
        auto duplicating = guard->handleDuplicateComposition(id);
        co_await std::move(duplicating);
    };
    // An export takes either a composition or a time range. This one passes the id and no range;
    // onExportSelection passes a range and no id.
    c.onExport = [guard](std::optional<qint64> id, const ui::EditorViewData &data) {
        if (guard)
            guard->showExportPopup(id, data.editingAllowed, data.onEditingLocked, std::nullopt);
    };
    c.onExportSelection = [guard](int startMs, int endMs, const ui::EditorViewData &data) {
        if (guard)
            guard->showExportPopup(std::nullopt, data.editingAllowed, data.onEditingLocked,
                                  ExportClipMs{startMs, endMs});
    };
    c.onUndo = [weak]() -> QCoro::Task<void> {
        if (weak)
            co_await weak->undoLastEdit();
    };
    c.onRedo = [weak]() -> QCoro::Task<void> {
        if (weak)
            co_await weak->redoLastEdit();
    };
    c.canUndo = !state.undoList.isEmpty();
    c.canRedo = !state.redoList.isEmpty();
    c.onEngineError = [guard](const QString &operation, const QString &error) {
        if (guard)
            guard->reportEngineError(operation, error);
    };

    // Transcript, busy layer and player.
    if (importAllowed(state)) {
        c.onImportAudio = [weak] {
            if (weak)
                weak->importedAudio().pickAndStageAudioFile(); // not awaited
        };
        c.onImportBackgroundMusic = [weak] {
            if (weak)
                weak->clips().pickAndImportBackgroundMusic(); // not awaited
        };
    }
    c.importAudioLabel = QStringLiteral("Import audio");
    // The report's state index is optional and of another integer type; a missing one stays
    // missing instead of turning into 0.
    c.onPositionChanged = [weak](const ui::PositionReport &report) {
        if (weak)
            weak->playback().updatePosition(report.seconds,
                                            report.stateIndex ? std::optional<int>(int(*report.stateIndex))
                                                              : std::nullopt,
                                            report.isSeek);
    };
    c.onPlayingChanged = [weak](bool playing) {
        if (weak)
            weak->playback().updatePlayingState(playing);
    };
    c.totalDurationSeconds = state.totalDuration;
    c.isLoading = state.isLoading;
    // An import covers the screen as well, even when the session does not ask for the overlay
    // itself.
    c.showBusyOverlay = state.showBusyOverlay || state.isImporting;
    c.busyLabel = editorBusyLabel(state);
    c.busyProgress = editorBusyProgress(state);
    // A busy reason gets a cancel callback just where the session has a matching request to make.
    // For the other reasons onCancelBusy stays unset.
    if (state.busyReason) {
        switch (*state.busyReason) {
        case BusyReason::scanningBreaths:
            // Cancel is withdrawn once it has been asked for, and near the end of the scan: it is
            // there at 0.97 and gone at 0.98. A scan that has reported no progress yet can be
            // cancelled.
            if (!state.breathScanCancelling && !(state.breathScanProgress && *state.breathScanProgress >= 0.98))
                c.onCancelBusy = [weak] {
                    if (weak)
                        weak->breathsArea().requestBreathScanCancel();
                };
            break;
        case BusyReason::preparingDereverb:
            c.onCancelBusy = [weak] {
                if (weak)
                    weak->sourceEffects().requestDereverbCancel();
            };
            break;
        case BusyReason::preparingPlosiveRepair:
            c.onCancelBusy = [weak] {
                if (weak)
                    weak->sourceEffects().requestPlosiveRepairCancel();
            };
            break;
        case BusyReason::applyingCorrection:
        case BusyReason::regeneratingAudio:
            c.onCancelBusy = [weak] {
                if (weak)
                    weak->corrections().requestCorrectionCancel();
            };
            break;
        default:
            break;
        }
    }
    c.correctionFailure = state.correctionFailure;
    c.onDismissCorrectionFailure = [weak] {
        if (weak)
            weak->playback().dismissCorrectionFailure();
    };
    if (!state.topics.isEmpty())
        c.topics = editorPageTopics(state.topics);
    // A change in one of the four counters changes the sum: 3 + 1 + 2 + 0 is 6, and a new mix
    // makes it 7. This holds as long as the counters do not fall, since a fall in one could hide a
    // rise in another.
    c.timelineRevision = state.dataVersion + state.speakerLinksVersion + state.mixVersion + state.stemCoverageEpoch;

    // Timeline lanes and speakers.
    c.hasBackgroundNoise = m_noiseLaneShown || state.hasBackgroundNoise;
    if (state.hasBackgroundNoise)
        c.backgroundNoiseDb = state.backgroundNoiseGlobalDb;
    // Answers with an empty map when there is no audio service or no id to look up. Speakers
    // without a linked contact are left out of the result, so a missing key means an unlinked
    // speaker.
    c.loadSpeakerContacts = [guard](QStringList ids) -> QCoro::Task<ui::SpeakerContacts> {
        ui::SpeakerContacts out;
        AudioService *audio = guard ? guard->tryGetAudioService() : nullptr;
        if (!audio || ids.isEmpty())
            co_return out;
        auto loading = audio->loadContactsForSpeakerIds(std::move(ids));
        const QMap<QString, std::optional<Contact>> contacts = co_await std::move(loading);
        for (auto it = contacts.begin(); it != contacts.end(); ++it) {
            if (it.value())
                out.insert(it.key(), ui::SpeakerContact{it.value()->id, it.value()->displayName(),
                                                        it.value()->avatarColor()});
        }
        co_return out;
    };
    // The screen's contact type is turned back into a Contact with just the id and colour, so that
    // the lanes get their colours from AudioService::getSpeakerColor.
    c.speakerColor = [](const std::optional<QString> &speakerId, const std::optional<ui::SpeakerContact> &contact) {
        std::optional<Contact> person;
        if (contact) {
            Contact p;
            p.id = contact->id;
            if (contact->avatarColor)
                p.color = contact->avatarColor->name();
            person = std::move(p);
        }
        return QColor::fromRgba(AudioService::getSpeakerColor(speakerId, person));
    };
    c.onDeleteSpeakerById = [guard](QString speakerId) -> QCoro::Task<void> {
        if (!guard)
            co_return;
        auto unlinking = guard->unlinkSpeakerVoice(std::move(speakerId));
        co_await std::move(unlinking);
    };
    // The same unlinking as by id, started from a transcript row; a row without a speaker has
    // nothing to unlink.
    c.onSpeakerUnlink = [guard](const ui::TranscriptSegment &segment) -> QCoro::Task<void> {
        if (!guard || !segment.speakerId)
            co_return;
        auto unlinking = guard->unlinkSpeakerVoice(*segment.speakerId);
        co_await std::move(unlinking);
    };
    c.onChangeSpeakerById = [guard](QString speakerId, QWidget *context,
                                   std::optional<QRect> anchorBox) -> QCoro::Task<void> {
        if (!guard)
            co_return;
        auto opening = guard->changeSpeakerById(std::move(speakerId), context, anchorBox);
        co_await std::move(opening);
    };
    c.onSpeakerTap = [guard](const ui::TranscriptSegment &segment, QWidget *context) -> QCoro::Task<void> {
        if (!guard)
            co_return;
        auto opening = guard->showSpeakerRowActions(segment, context);
        co_await std::move(opening);
    };
    c.onChangeSpeakerForSelection = [guard](const ui::TranscriptSegment &segment, const QList<qint64> &stateIndices,
                                           QWidget *context) {
        if (guard)
            guard->changeSpeakerForSelection(segment, stateIndices, context); // not awaited
    };
    // The address of a signal owned by the session's mix is handed over, so the session must live
    // as long as the view may listen to it.
    c.waveformRefetch = &session->mix().waveformRefetchSignal();
    c.speakerContactsChanged = m_contactsChanged.stream();
    // Stays null without a tree or a database, and the badge builder is called with that null.
    RecordingCubit *recordings = nullptr;
    if (m_deps.tree) {
        try {
            recordings = &m_deps.tree->recordings();
        } catch (const std::exception &) {
            // No library without a database: no host badges.
        }
    }
    c.speakerBadgeBuilder = editorPageHostBadge(recordings, m_args.recording.id);
    // The callback is the one place that lowers m_noiseLaneShown after onState has raised it.
    fillEditorPageMix(c, session, [guard] {
        if (guard)
            guard->m_noiseLaneShown = false;
    });

    // Text size and timeline.
    if (m_deps.tree) {
        // The callbacks below hold this plain pointer without a guard, so the tree has to outlive
        // the view.
        AppStateTree *tree = m_deps.tree;
        try {
            // Each holder is read in its own try block, so one that cannot be made leaves its own
            // default and does not keep the others from being read.
            c.fontSize = tree->transcriptFontSize().state().fontSize;
        } catch (const std::exception &) {
            // The default size.
        }
        c.onFontSizeChanged = [tree](double size) -> QCoro::Task<void> {
            tree->transcriptFontSize().setFontSize(size);
            co_return;
        };
        const QString recordingId = m_args.recording.id;
        try {
            c.timelineExpanded = tree->timelineExpanded().state().isExpanded(recordingId);
        } catch (const std::exception &) {
            // Expanded.
        }
        c.onTimelineExpandedChanged = [tree, recordingId](bool expanded) -> QCoro::Task<void> {
            tree->timelineExpanded().setExpanded(recordingId, expanded);
            co_return;
        };
        c.onShowTour = [tree] { tree->onboarding().restart(); };
        try {
            QPointer<AudioSettingsCubit> audio(&tree->audioSettings());
            // Two forms of the same level: the value at the time of this rebuild, and the notifier
            // that follows later changes.
            c.outputLevel = audio->state().levelPercent;
            c.outputLevelNotifier = audio->levelPercentValue();
            c.onOutputLevelLive = [audio](double percent) -> QCoro::Task<void> {
                if (audio)
                    co_await audio->setLevelPercent(percent);
            };
            c.onOutputLevelCommit = [audio](double percent) -> QCoro::Task<void> {
                if (audio)
                    co_await audio->commitLevelPercent(percent);
            };
            c.onRefreshAudioOutput = [audio]() -> QCoro::Task<void> {
                if (audio)
                    co_await audio->refresh();
            };
        } catch (const std::exception &) {
            // Full level, nothing to refresh.
        }
    }
    c.lineHeight = 1.8;

    // Texts.
    c.strings = editorPageStrings();
    c.menuStrings = editorPageMenuStrings();
    c.searchLabel = QStringLiteral("Search");
    c.exportLabel = QStringLiteral("Export");
    c.onOpenUserGuide = []() -> QCoro::Task<void> { co_await ExternalLinks::openUserGuide(); };
    c.helpLabel = QStringLiteral("Help");
    c.showTourLabel = QStringLiteral("Show Tour");
    c.userGuideLabel = QStringLiteral("User Guide");
    c.exportOnboardingId = QStringLiteral("editor.tab.export");
    c.backLabel = QStringLiteral("Back");
    c.undoLabel = QStringLiteral("Undo");
    c.redoLabel = QStringLiteral("Redo");
    c.viewChangesLabel = QStringLiteral("View changes");
    c.hideChangesLabel = QStringLiteral("Hide changes");
    c.viewChangesLockedMessage = QStringLiteral("Turn off View changes to edit");
    // Comes last, so whatever the panels put into the configuration stands over the values set
    // above.
    if (m_panels)
        m_panels->fill(c);
    return c;
}

// ---- handlers ----------------------------------------------------------------

QCoro::Task<void> EditorPage::handleRestoreCommit(qint64 commitId)
{
    // Switches to another composition. With no pending edits it switches at once; otherwise the
    // user chooses between applying them, discarding them and staying.
    const LiveGuard guard(this);
    const LiveGuard session(m_session.data());
    if (!session.open())
        co_return;
    // An id the recording does not have (a page opened at a composition
    // that is gone) would only fail in the engine.
    const QList<CompositionInfo> &known = session->state().compositions;
    if (std::none_of(known.begin(), known.end(), [commitId](const CompositionInfo &c) { return c.commitId == commitId; }))
        co_return;
    if (!session->state().hasPendingEdits) {
        auto restoring = session->compositions().restoreCommit(commitId);
        co_await std::move(restoring);
        co_return;
    }
    enum Choice { applyAndSwitch = 0, discardAndSwitch = 1, cancel = 2 };
    auto asking = ui::UIHelpers::showConfirmActions<int>(
        this, QStringLiteral("Unsaved changes"),
        QStringLiteral("You have pending edits on this composition. Switching will lose them unless you apply "
                       "first. What would you like to do?"),
        {{QStringLiteral("Apply and switch"), applyAndSwitch, true, false},
         {QStringLiteral("Discard and switch"), discardAndSwitch, false, false},
         {QStringLiteral("Cancel"), cancel, false, false}});
    const std::optional<int> choice = co_await std::move(asking);
    // A dialog closed without a choice counts as a cancel. The page and the session are asked
    // again, since the dialog may have been open for long.
    if (!guard || !session.open() || !choice)
        co_return;
    // Cancel matches neither branch and ends with nothing changed. Each of the others is a single
    // session call that settles the edits and switches together, so the page does not have to join
    // two steps that could fail separately.
    if (*choice == applyAndSwitch) {
        auto switching = session->compositions().restoreCommitApplyingPendingEdits(commitId);
        co_await std::move(switching);
    } else if (*choice == discardAndSwitch) {
        auto switching = session->compositions().restoreCommitDiscardingPendingEdits(commitId);
        co_await std::move(switching);
    }
}

QCoro::Task<void> EditorPage::handleDuplicateComposition(qint64 commitId)
{
    const LiveGuard session(m_session.data());
    if (!session.open())
        co_return;
    // Needed for the save at the end. It is checked first, so that no duplicate is made that could
    // not be saved afterwards.
    RecordingRepository *recordings = session->syncDependencies().recordingRepository;
    if (!recordings)
        co_return;
    std::optional<CompositionInfo> source;
    for (const CompositionInfo &c : session->state().compositions) {
        if (c.commitId == commitId) {
            source = c;
            break;
        }
    }
    if (!source)
        co_return;
    // The raw composition is copied under the name users see for it, not under its stored name.
    const QString name = CompositionNamer::forDuplicate(source->isRaw ? QStringLiteral("Original") : source->name);
    auto duplicating = session->compositions().duplicateCommit(commitId, name, false);
    co_await std::move(duplicating);
    if (!session.open())
        co_return;
    // Read after the duplication, so the number passed on for the automatic name includes the new
    // copy: three compositions before a successful duplication count as four here.
    const qint64 count = session->state().compositions.size();
    auto saving = session->saving().saveVeskProj(recordings, CompositionNamer::autoComposition(count));
    co_await std::move(saving);
}

// Collects names and durations of all compositions and lets the export helpers choose the name and
// the length for the given id or range. The popup receives callbacks for the text and for saving,
// so that work is done when the popup asks for it and not on opening.
void EditorPage::showExportPopup(std::optional<qint64> commitId, bool editingAllowed,
                                 std::function<void()> onEditingLocked, std::optional<ExportClipMs> clipRange)
{
    TranscriptEditCubit *session = m_session;
    if (!session)
        return;
    const TranscriptEditState &state = session->state();
    std::vector<ExportCompositionDuration> durations;
    std::vector<ExportCompositionName> names;
    for (const CompositionInfo &c : state.compositions) {
        // An infinite or NaN length is passed on as unknown, so the length shown is not worked out
        // from it.
        durations.push_back({c.commitId, std::isfinite(c.durationSeconds) ? std::optional<double>(c.durationSeconds)
                                                                           : std::nullopt});
        names.push_back({c.commitId, c.isRaw, c.name});
    }
    ExportPopupArgs args;
    args.commitId = commitId;
    args.compositionName = resolveExportCompositionName(commitId, names);
    args.duration = resolveExportDuration(clipRange, commitId, durations, state.totalDuration);
    args.title = m_args.recording.title;
    args.session = session;
    args.clipRange = clipRange;
    args.canEdit = editingAllowed;
    args.onEditBlocked = std::move(onEditingLocked);
    const LiveGuard guard(this);
    args.transcriptionText = [guard]() -> QCoro::Task<QString> {
        if (!guard)
            co_return QString();
        auto building = guard->buildTranscriptionText();
        co_return co_await std::move(building);
    };
    args.onSave = [guard]() -> QCoro::Task<void> {
        if (!guard)
            co_return;
        auto saving = guard->saveProjectForExport();
        co_await std::move(saving);
    };
    // A supplied opener takes over completely: it gets the finished arguments, and the standard
    // popup is not shown.
    if (m_deps.openExport) {
        m_deps.openExport(this, std::move(args));
        return;
    }
    // Subtitles take the speakers' colours as the transcript shows them.
    ExportPopupServices services;
    services.audioService = tryGetAudioService();
    ExportPopup::show(this, std::move(args), std::move(services)); // not awaited
}

QCoro::Task<void> EditorPage::saveProjectForExport()
{
    const LiveGuard session(m_session.data());
    if (!session.open())
        co_return;
    // Saving for an export passes no composition name, unlike the save after a duplication.
    // Without a repository nothing is saved and the task simply ends.
    RecordingRepository *recordings = session->syncDependencies().recordingRepository;
    if (!recordings)
        co_return;
    auto saving = session->saving().saveVeskProj(recordings, std::nullopt);
    co_await std::move(saving);
}

// Removes the link between a speaker id and its contact after the user has confirmed it. An empty
// id or a missing audio service ends the task before the question is asked.
QCoro::Task<void> EditorPage::unlinkSpeakerVoice(QString speakerId)
{
    const LiveGuard guard(this);
    AudioService *audio = tryGetAudioService();
    if (!audio || speakerId.isEmpty())
        co_return;
    // Unlinking cannot be undone from the editor: ask first.
    auto asking = AssignSpeakerPicker::confirmUnlink(this);
    const bool confirmed = co_await std::move(asking);
    if (!guard || !confirmed)
        co_return;
    auto unlinking = audio->unlinkSpeaker(speakerId);
    co_await std::move(unlinking);
    // The unlinking itself is complete at this point. A page closed meanwhile just skips the
    // refresh of its own display.
    if (!guard)
        co_return;
    auto changed = guard->speakerLinksChanged();
    co_await std::move(changed);
}

// Called after a link was added or removed. The session is told first, so its listeners can
// refresh, and then the display names are worked out again from the contacts.
QCoro::Task<void> EditorPage::speakerLinksChanged()
{
    if (TranscriptEditCubit *session = m_session)
        session->speakers().notifySpeakerLinksChanged();
    auto syncing = syncSpeakerDisplayNames();
    co_await std::move(syncing);
}

// The stored picker may be closed but not yet deleted, so a hidden one is reported as none.
AssignSpeakerPicker *EditorPage::speakerPicker() const
{
    return m_speakerPicker && m_speakerPicker->isVisible() ? m_speakerPicker.data() : nullptr;
}

void EditorPage::openSpeakerPicker(const QString &keyPrefix, const QString &keyId, AssignSpeakerPickerConfig config,
                                   QWidget *anchor, std::optional<QRect> anchorBox)
{
    if (!anchor)
        return;
    AssignSpeakerPickerServices services;
    services.people = m_deps.people;
    if (AppStateTree *tree = m_deps.tree) {
        // Fills in just the sources that were not supplied. The first one that throws ends the
        // block, and those after it stay unset.
        try {
            if (!services.people.contacts)
                services.people.contacts = &tree->contacts();
            if (!services.people.recordings)
                services.people.recordings = &tree->recordings();
            if (!services.people.folders)
                services.people.folders = &tree->folders();
            if (!services.people.detailPane)
                services.people.detailPane = &tree->detailPane();
        } catch (const std::exception &) {
            // Without a database: no people to list.
        }
        SyncSessionHolder *sync = &tree->syncSession();
        // The user id is asked for when the picker needs it, so a sign-in or sign-out after the
        // opening is taken into account.
        services.userId = [sync] { return sync->getUserId(); };
    }
    // Every opening is a fresh picker.
    const QString key = keyPrefix + keyId + u'-' + QString::number(m_deps.time.clock.nowMsSinceEpoch());
    const ui::KitTime time = m_deps.time;
    const LiveGuard guard(this);
    ui::AdaptivePickerOptions options;
    options.anchorAlignment = ui::PopoverAnchor::topLeft;
    // A box given by the caller decides the position. Otherwise the anchor widget does, held
    // weakly because it can vanish while the picker is open.
    if (anchorBox)
        options.targetBox = *anchorBox;
    else
        options.targetKey = QPointer<QWidget>(anchor);
    ui::UIHelpers::showAdaptivePicker(
        [guard, config, services, key, time](std::function<void()> close) -> QWidget * {
            // The captured config is constant inside this lambda, so it is copied before the close
            // function is put in.
            AssignSpeakerPickerConfig c = config;
            c.onClose = std::move(close);
            auto *picker = new AssignSpeakerPicker(std::move(c), services, nullptr, time);
            picker->setObjectName(key);
            if (guard)
                guard->m_speakerPicker = picker;
            return picker;
        },
        anchor, AssignSpeakerPicker::pickerWidth, std::move(options));
}

QCoro::Task<void> EditorPage::changeSpeakerForSelection(ui::TranscriptSegment segment, QList<qint64> stateIndices,
                                                        QPointer<QWidget> anchor)
{
    // Offers the people already linked in this recording as the new speaker for the selected
    // words. The picker's usual assignment is replaced by one that moves words, so the speaker's
    // link to its contact is left alone.
    const LiveGuard guard(this);
    const LiveGuard session(m_session.data());
    AudioService *audio = tryGetAudioService();
    if (!audio || !session.open() || stateIndices.isEmpty())
        co_return;
    QMap<QString, std::optional<Contact>> people;
    try {
        auto reading = session->speakers().getSpeakerSegments();
        const std::vector<EditorSegment> segments = co_await std::move(reading);
        if (!guard)
            co_return;
        // Collects each speaker id once and leaves out empty ones, so each contact is looked up a
        // single time.
        QStringList ids;
        for (const EditorSegment &s : segments)
            if (s.speakerId && !s.speakerId->isEmpty() && !ids.contains(*s.speakerId))
                ids << *s.speakerId;
        auto loading = audio->loadContactsForSpeakerIds(ids);
        people = co_await std::move(loading);
    } catch (...) {
        AppLogger::error(QStringLiteral("Editor: loading the recording's speakers failed"), std::current_exception());
        co_return;
    }
    // The anchor is a transcript widget and may have been rebuilt during the two waits; without it
    // there is no place for the picker.
    if (!guard || !anchor)
        co_return;
    const QString current = segment.speakerId.value_or(QString());
    AssignSpeakerPickerConfig config;
    config.speakerId = current;
    config.currentContact = people.value(current);
    // Contact ids go into a set, so a person linked to two speaker ids is allowed once. Speakers
    // without a contact add nothing.
    QSet<QString> heard;
    for (const std::optional<Contact> &person : people)
        if (person)
            heard.insert(person->id);
    config.allowedContactIds = heard;
    config.selectionOverride = [guard, current, people, stateIndices](Contact person) -> QCoro::Task<void> {
        if (!guard)
            co_return;
        auto assigning = guard->assignSelectionToContact(std::move(person), current, people, stateIndices);
        co_await std::move(assigning);
    };
    // The name is built from the first selected index; stateIndices is known to hold one because
    // empty selections were turned away at the start.
    openSpeakerPicker(QStringLiteral("change-speaker-"), QString::number(stateIndices.front()), std::move(config),
                      anchor, std::nullopt);
}

QCoro::Task<void> EditorPage::assignSelectionToContact(Contact person, QString currentSpeakerId,
                                                       QMap<QString, std::optional<Contact>> people,
                                                       QList<qint64> stateIndices)
{
    // Gives the selected words to a person. The person's existing speaker id in this recording is
    // reused; if there is none, a new id is made and linked before the words are moved to it.
    const LiveGuard guard(this);
    const LiveGuard session(m_session.data());
    AudioService *audio = tryGetAudioService();
    if (!audio || !session.open())
        co_return;
    std::optional<QString> speakerId;
    // Searches the map backwards, from contact to speaker id. It runs in key order, so for a
    // person with two ids the smaller one is taken.
    for (auto it = people.begin(); it != people.end(); ++it) {
        if (it.value() && it.value()->id == person.id) {
            speakerId = it.key();
            break;
        }
    }
    if (speakerId && *speakerId == currentSpeakerId)
        co_return; // the words are that person's already
    const bool fresh = !speakerId;
    if (fresh) {
        speakerId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Linked before the move, so the new id already leads to a contact when the words begin to
        // use it.
        auto linking = audio->linkSpeaker(*speakerId, person);
        co_await std::move(linking);
        if (!session.open())
            co_return;
    }
    // A new speaker that no word ends up with would be a link to nothing:
    // it goes again when the words did not move.
    EditResult moved = EditResult::failed;
    // co_await may not stand inside a catch handler, so the exception is kept here and thrown
    // again once the cleanup has been awaited.
    std::exception_ptr failure;
    try {
        auto moving = session->edits().assignSpeakerAtIndices(stateIndices, *speakerId);
        moved = co_await std::move(moving);
    } catch (...) {
        failure = std::current_exception();
    }
    // A move that threw left the result at failed, so it is cleaned up like one that was not
    // applied. An id that existed before is never unlinked here, since other words may use it.
    if (fresh && moved != EditResult::applied) {
        try {
            auto forgetting = audio->unlinkSpeaker(*speakerId);
            co_await std::move(forgetting);
        } catch (...) {
            // Logged and not passed on, so a failed cleanup does not hide the failure of the move
            // itself.
            AppLogger::error(QStringLiteral("Editor: removing an unused speaker link failed"),
                             std::current_exception());
        }
    }
    // With the unused link dealt with, the caller learns of the original failure. The refresh
    // below is skipped in that case.
    if (failure)
        std::rethrow_exception(failure);
    if (!guard)
        co_return;
    auto changed = speakerLinksChanged();
    co_await std::move(changed);
}

QCoro::Task<void> EditorPage::changeSpeakerById(QString speakerId, QPointer<QWidget> anchor,
                                                std::optional<QRect> anchorBox)
{
    if (speakerId.isEmpty())
        co_return;
    auto opening = openSpeakerPickerFor(QStringLiteral("speaker-action-"), speakerId, anchor, anchorBox);
    co_await std::move(opening);
}

QCoro::Task<void> EditorPage::showSpeakerRowActions(ui::TranscriptSegment row, QPointer<QWidget> anchor)
{
    if (!row.speakerId || row.speakerId->isEmpty())
        co_return;
    auto opening = openSpeakerPickerFor(QStringLiteral("speaker-"), *row.speakerId, anchor, std::nullopt);
    co_await std::move(opening);
}

// Shared by the timeline's and the transcript's speaker actions, which differ in the name prefix
// and in whether a box is given. Unlike the selection picker, this one sets neither a restriction
// on contacts nor an override, so a choice applies to the speaker id as a whole.
QCoro::Task<void> EditorPage::openSpeakerPickerFor(QString keyPrefix, QString speakerId, QPointer<QWidget> anchor,
                                                   std::optional<QRect> anchorBox)
{
    const LiveGuard guard(this);
    AudioService *audio = tryGetAudioService();
    if (!audio)
        co_return;
    auto loading = audio->loadContactsForSpeakerIds({speakerId});
    const QMap<QString, std::optional<Contact>> people = co_await std::move(loading);
    if (!guard || !anchor)
        co_return;
    AssignSpeakerPickerConfig config;
    config.speakerId = speakerId;
    // value() yields an empty optional for an id without a contact, so the picker then starts with
    // nobody chosen.
    config.currentContact = people.value(speakerId);
    config.onAssigned = [guard] {
        if (guard)
            guard->speakerLinksChanged(); // not awaited
    };
    openSpeakerPicker(keyPrefix, speakerId, std::move(config), anchor, anchorBox);
}

QCoro::Task<QString> EditorPage::buildTranscriptionText()
{
    // Builds the plain text for an export. Segments follow in order, and a header with the
    // speaker's name in brackets is written whenever the speaker changes.
    const LiveGuard guard(this);
    const LiveGuard session(m_session.data());
    if (!session.open())
        co_return QString();
    auto reading = session->speakers().getSpeakerSegments();
    const std::vector<EditorSegment> segments = co_await std::move(reading);
    if (!guard)
        co_return QString();
    QMap<QString, std::optional<Contact>> people;
    if (AudioService *audio = guard->tryGetAudioService()) {
        auto loading = audio->loadSpeakerContacts(segments);
        people = co_await std::move(loading);
        if (!guard)
            co_return QString();
    }
    QString text;
    std::optional<QString> previous;
    for (const EditorSegment &segment : segments) {
        // A change of speaker; leading segments without one get no header.
        if (segment.speakerId != previous) {
            if (!text.isEmpty())
                text += u'\n';
            QString name = QStringLiteral("Unknown");
            if (segment.speakerId) {
                const std::optional<Contact> person = people.value(*segment.speakerId);
                if (person)
                    name = person->displayName();
            }
            text += QStringLiteral("[") + name + QStringLiteral("]\n");
        }
        previous = segment.speakerId;
        text += segment.text + QStringLiteral("\n\n");
    }
    // Trimming removes the blank line that the last segment leaves at the end.
    co_return text.trimmed();
}

// Turns both a missing tree and a service that cannot be created into null, so callers have a
// single test to make.
AudioService *EditorPage::tryGetAudioService() const
{
    if (!m_deps.tree)
        return nullptr;
    try {
        return &m_deps.tree->audioService();
    } catch (const std::exception &) {
        return nullptr;
    }
}

QCoro::Task<void> EditorPage::syncSpeakerDisplayNames()
{
    // Copies the names of linked contacts into the session, keyed by speaker id. It is started
    // without being awaited when the editor becomes ready, so the catch at the end keeps its
    // failures inside.
    const LiveGuard guard(this);
    const LiveGuard session(m_session.data());
    AudioService *audio = tryGetAudioService();
    if (!audio || !session.open())
        co_return;
    try {
        auto reading = session->speakers().getSpeakerSegments();
        const std::vector<EditorSegment> segments = co_await std::move(reading);
        if (!guard || !session.open())
            co_return;
        QStringList ids;
        for (const EditorSegment &s : segments) {
            if (s.speakerId && !ids.contains(*s.speakerId))
                ids << *s.speakerId;
        }
        if (ids.isEmpty())
            co_return;
        auto loading = audio->loadContactsForSpeakerIds(ids);
        const QMap<QString, std::optional<Contact>> contacts = co_await std::move(loading);
        if (!guard || !session.open())
            co_return;
        QMap<QString, QString> names;
        for (auto it = contacts.begin(); it != contacts.end(); ++it) {
            if (!it.value())
                continue;
            const QString name = it.value()->displayName();
            // An empty name, or one equal to the id, would tell the reader nothing, so it is not
            // handed over.
            if (!name.isEmpty() && name != it.key())
                names.insert(it.key(), name);
        }
        auto syncing = session->speakers().syncSpeakerDisplayNames(std::move(names));
        co_await std::move(syncing);
    } catch (...) {
        // The names stay as they were.
    }
}

void EditorPage::reportEngineError(const QString &operation, const QString &error)
{
    // Engine errors quote file paths and the user's words: neither goes to
    // the log or a crash report.
    const QString redacted = redactQuotedSpans(error);
    // The redaction covers the error text alone. The operation goes into the log and the report as
    // it is, so callers must pass a fixed name without file paths or user text.
    AppLogger::error(QStringLiteral("editor engine failure: ") + operation, redacted);
    if (auto *client = platform::CrashReporter::shared())
        client->captureMessage(QStringLiteral("editor engine failure (") + operation + QStringLiteral("): ") + redacted,
                               platform::CrashLevel::Error, {QStringLiteral("editor-engine"), operation});
}

// ---- the analysis toast ----------------------------------------------------------

void EditorPage::syncAnalysisToast()
{
    // Put off until after the frame, because calls come from the constructor and from state
    // changes. The decision is made from the state at that later moment, so several calls in one
    // frame end in the same result.
    const LiveGuard guard(this);
    ui::FrameScheduler::instance().addPostFrameCallback(
        [guard] {
            if (guard)
                guard->syncAnalysisToastNow();
        },
        this);
}

void EditorPage::syncAnalysisToastNow()
{
    // Wanted while the route is visible, the session is open and the analysis runs. If one of
    // these fails, the toast goes and the expired mark is reset, so the next analysis can show a
    // toast again.
    const bool running = m_routeVisible && m_session && !m_session->isClosed()
        && m_session->state().isAnalyzingAudio;
    if (!running) {
        m_analysisToastExpired = false;
        clearAnalysisToast();
        return;
    }
    // Already on show, or timed out during this same analysis: either way no second toast is
    // started.
    if (m_analysisToast.isValid() || m_analysisToastExpired)
        return;
    // One progress object, owned by the page, serves each run. It is set back to zero because the
    // value can otherwise only rise in analysisTick.
    if (!m_analysisProgress)
        m_analysisProgress = new ui::ToastProgress(0.0, this);
    m_analysisProgress->setValue(0.0);
    m_analysisFinishing = false;
    ui::VeskLoadingToastOptions options;
    options.progress = m_analysisProgress;
    options.showCloseButton = false;
    options.progressAnimationDuration = std::chrono::milliseconds(200);
    m_analysisToast = ui::VeskLoadingToast::show(QString::fromUtf8(analysisToastTitle), options);
    const LiveGuard guard(this);
    // The timer polls the engine for its progress; the state itself says just whether the analysis
    // is running.
    m_analysisTimer = m_deps.time.timers.periodic(analysisPollInterval, [guard] {
        if (guard)
            guard->analysisTick(); // not awaited
    });
}

QCoro::Task<void> EditorPage::analysisTick()
{
    // One poll at a time: a slow engine answer is not overtaken by the next.
    if (m_analysisTickRunning)
        co_return;
    // Lowered again after the try block, so a poll that failed does not stop the following ones. A
    // page that has gone during the wait returns early and leaves the flag alone, since the member
    // went with it.
    m_analysisTickRunning = true;
    const LiveGuard guard(this);
    // A local copy of the handle, so the engine object stays usable during the wait even if the
    // session lets go of it.
    const engine::VeskEditorHandlePtr handle = m_session ? m_session->editorHandle() : nullptr;
    if (handle) {
        try {
            auto asking = handle->getMusicDetectionProgress();
            const double value = co_await std::move(asking);
            if (!guard)
                co_return;
            // The bar never moves backwards: after 0.40 an answer of 0.35 is ignored. An answer
            // above the range, such as 1.2, is held at 1.0.
            if (m_analysisProgress && value > m_analysisProgress->value())
                m_analysisProgress->setValue(std::clamp(value, 0.0, 1.0));
        } catch (...) {
            // Skipped: the toast keeps its last value.
            if (!guard)
                co_return;
        }
    }
    m_analysisTickRunning = false;
    // Checked again after the wait, during which the toast may have been cleared. The step to the
    // finishing toast is taken once, when the progress reaches 1.0.
    if (!m_analysisToast.isValid() || m_analysisFinishing || !m_analysisProgress || m_analysisProgress->value() < 1.0)
        co_return;
    m_analysisFinishing = true;
    // Polling has nothing left to learn at full progress, so the timer goes before the toasts are
    // exchanged. The new toast then stays until the analysis flag drops or the time limit below is
    // reached.
    ui::dropTimer(m_analysisTimer);
    ui::VeskToast::dismiss(m_analysisToast);
    ui::VeskLoadingToastOptions options;
    options.showCloseButton = false;
    m_analysisToast = ui::VeskLoadingToast::show(QString::fromUtf8(finishingToastTitle), options);
    // The engine may never lower its flag: the toast does not stay for good.
    m_finishingTimer = m_deps.time.timers.singleShot(finishingToastLimit, [guard] {
        if (!guard)
            return;
        ui::dropTimer(guard->m_finishingTimer);
        // The analysis flag may still be up, and without this mark the next sync would open a
        // fresh toast at once. syncAnalysisToastNow resets it when the analysis ends.
        guard->m_analysisToastExpired = true;
        guard->clearAnalysisToast();
    });
}

void EditorPage::clearAnalysisToast()
{
    // The timers go first, so neither can fire for a toast that is being removed. A tick already
    // waiting for the engine finds the toast invalid when it resumes and stops there.
    ui::dropTimer(m_analysisTimer);
    ui::dropTimer(m_finishingTimer);
    if (m_analysisToast.isValid())
        ui::VeskToast::dismiss(std::exchange(m_analysisToast, ui::ToastItem{}));
}

} // namespace corvane

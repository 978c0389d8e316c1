/*
 * Shows one podcast in the detail pane: its editable title and description, its menu or the banner
 * of a deleted one, and an overview that follows the podcast's editing session. The page owns that
 * session and replaces it whenever another recording is shown or the project has to be reloaded.
 * Changes of the recordings holder arrive in onRecordings, which switches the session, restarts
 * its sync or refreshes the header; states of the session arrive in followSession, which decides
 * on the Edit button, the upload banner and the overview. Views, editor page and assistant all
 * borrow the session, so they have to go before it is released. Much of the work is started
 * without waiting, and callbacks that may outlive the page reach it through a guard.
 */
#include "app/views/home/podcast_details_page.h"

#include "app/attachments/podcast_attachment_queue.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/state/recording/session_sync_dependencies.h"
#include "app/services/speakers/audio_service.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_compositions.h"
#include "app/state/recording/session_opening.h"
#include "app/state/recording/session_playback.h"
#include "app/repositories/recording_repository.h"
#include "app/repositories/vesk_repository.h"
#include "app/app.h"
#include "app/attachments/podcast_attachment_queue.h"
#include "app/services/app_logger.h"
#include "app/services/engine/completion.h"
#include "app/services/quit/quit_save_flusher.h"
#include "app/state/app_state_tree.h"
#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/state/detail_pane_cubit.h"
#include "app/state/library/contact_cubit.h"
#include "app/state/library/folder_cubit.h"
#include "app/state/library/recording_cubit.h"
#include "app/state/library/transcription_cubit.h"
#include "app/state/podcast_storage_cubit.h"
#include "app/state/recording/editor_toast_presenter.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/sync_session.h"
#include "app/utils/format.h"
#include "app/l10n/app_localizations.h"
#include "app/views/home/compositions_section.h"
#include "app/views/overlays/export_popup.h"
#include "app/views/home/detail_pane_layout.h"
#include "app/views/home/flat_layouts.h"
#include "app/views/home/podcast_actions.h"
#include "app/views/people/plain_scroll.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/utils/time_format_utils.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/coach_marks.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/pipeline_progress.h"
#include "editor_ui/views/status_views.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"
#include "platform/sync/sync_database.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace corvane {

using ui::AppColorsExt;
using ui::AppTextStyles;
using ui::KitText;

// The repositories a session's sync uses, kept as long as the session.
struct PodcastDetailsPage::SyncOwner final : QObject {
    explicit SyncOwner(std::shared_ptr<sync::SyncDatabase> database, QObject *parent)
        : QObject(parent)
        , db(std::move(database))
        , vesks(*db)
        , recordings(*db)
    {
    }
    // Declared before the repositories because they are built from *db, and because members are
    // destroyed in reverse order: the database is let go after both of them.
    std::shared_ptr<sync::SyncDatabase> db;
    VeskRepository vesks;
    RecordingRepository recordings;
};

namespace {

// The tint comes from the light palette whatever theme is in use, while detailsSmallIcon asks the
// colours of its context. The large icons appear in the error cards, the small ones in the header
// and the banners.
ui::VeskIcon *detailsLargeIcon(const char *asset)
{
    return new ui::VeskIcon(QString::fromLatin1(asset), ui::VeskIconSize::large, ui::AppColorsExt::light().brand);
}

ui::VeskIcon *detailsSmallIcon(const char *asset, QWidget *context)
{
    return new ui::VeskIcon(QString::fromLatin1(asset), ui::VeskIconSize::small,
                            ui::AppColorsContext::colors(context).textSecondary);
}

} // namespace

// The steps build on each other. The session has to exist before setupAndStartSync, which falls
// back on m_session, and the frame comes last because it listens to the session and reads its
// state straight away.
PodcastDetailsPage::PodcastDetailsPage(AppStateTree &tree, Recording recording, std::function<void()> onBack,
                                       PodcastDetailsDependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , m_tree(tree)
    , m_recording(std::move(recording))
    , m_onBack(std::move(onBack))
    , m_deps(std::move(dependencies))
{
    setObjectName(QStringLiteral("PodcastDetailsPage"));
    // This column stays for the life of the page; buildFrame and switchRecording delete and
    // replace just the frame inside it.
    m_frameColumn = flatColumn(this);
    // A quit ends the page's session (its last save included) while the
    // engine is still there and the event loop still runs: the page itself
    // goes only with the window, once both are gone, and a teardown started
    // then could never end. Registered before any session of the page, so
    // that a quit closes the session before the session's own save starts
    // (which then has nothing left to do).
    quitFlusher().registerSave(this, [this]() { return closeSessionAtQuit(); });
    // Set-up: the session of the podcast, the watch, the sync and the attendees.
    m_session = makeSession(m_recording.id);
    // An override page shows the recording it was handed and ignores the selection, so it has no
    // need to watch one.
    if (!isOverride())
        m_tree.recordings().watchRecording(m_recording.id);
    // onRecordings compares the shown id with this one to see whether the selection has moved to
    // another podcast.
    m_currentRecordingId = m_recording.id;
    setupAndStartSync();
    loadAttendees(m_recording); // not awaited

    m_tree.recordings().listen(this, [this](const RecordingState &) { onRecordings(); });
    // On a first sign-in the library may show before the account's file
    // services have started; the session's sync starts once they have.
    connect(&m_tree.syncSession(), &SyncSessionHolder::changed, this, [this] { onSyncSession(); });
    m_tree.folders().listen(this, [this](const FolderState &) { syncHeader(); });
    try {
        ContactCubit &contacts = m_tree.contacts();
        // Taken before listening, so that onContacts has something to compare with and a state
        // with the same contacts does not refresh the attendees.
        m_previousContacts = contacts.state().contacts;
        contacts.listen(this, [this](const ContactState &) { onContacts(); });
    } catch (const std::exception &) {
        // No contacts without a database: the hosts and guests stay empty.
    }
    buildFrame();
}

PodcastDetailsPage::~PodcastDetailsPage()
{
    // The entry registered in the constructor captures this page, so it must be gone before
    // anything of the page is.
    quitFlusher().unregister(this);
    // The editor page uses the session closed below: it goes first.
    if (m_isEditorOpen) {
        // Lowered before the pop: onReturnFromEditor takes a lowered flag to mean that the page
        // closed the editor itself, and then leaves session and assistant alone.
        m_isEditorOpen = false;
        if (ui::RouteStack *nav = navigator())
            nav->popToFirst(false);
    }
    ui::dropTimer(m_restartTimer);
    disposeEditorAssistantCubit();
    // The views below read the session: they go first.
    if (m_frame)
        delete m_frame.data();
    // The teardown goes on after the page is gone. With false, an exception while handing the
    // session over is dropped without a log entry.
    releaseSession(std::move(m_session), false);
}

// Registering, unregistering and the hold on a closing session all ask here, so they reach the
// same flusher: the one handed in with the dependencies, else the shared instance.
QuitSaveFlusher &PodcastDetailsPage::quitFlusher() const
{
    return m_deps.quitFlusher ? *m_deps.quitFlusher : QuitSaveFlusher::instance();
}

// This is a plain function that returns a task, not a coroutine, so no frame of it keeps a pointer
// to the page. Without a session it returns a task that has nothing to wait for; the small lambda
// captures nothing and may itself go at once.
QCoro::Task<void> PodcastDetailsPage::closeSessionAtQuit()
{
    // The wait holds nothing of the page: the page may go meanwhile, and its
    // session with it (closeAndWait's end does not need the session).
    if (!m_session)
        return []() -> QCoro::Task<void> { co_return; }();
    return m_session->closeAndWait();
}

// Makes the session and nothing more: the caller stores it in m_session and then starts its sync
// through setupAndStartSync. A factory among the dependencies takes the place of the whole set-up,
// environment included.
std::unique_ptr<TranscriptEditCubit> PodcastDetailsPage::makeSession(const QString &recordingId) const
{
    std::unique_ptr<TranscriptEditCubit> session;
    if (m_deps.makeSession) {
        session = m_deps.makeSession(recordingId);
    } else {
        EditorSessionEnvironment environment;
        environment.clock = &m_deps.time.clock;
        environment.timers = &m_deps.time.timers;
        environment.toasts = presenterToastSink();
        environment.quitFlusher = m_deps.quitFlusher;
        session = std::make_unique<TranscriptEditCubit>(recordingId, std::move(environment));
    }
    return session;
}

namespace {

// Registers with `flusher` a wait for the end of `session`'s teardown, which
// this starts; the entry goes once the teardown has ended.
void holdQuitUntilClosed(TranscriptEditCubit &session, QuitSaveFlusher &flusher)
{
    // Shared by the flusher's callback and the coroutine below. Its address also serves as the key
    // of the flusher's entry, and the coroutine's own reference keeps that address from being
    // reused before the entry is removed.
    const auto ended = corvane::Completion::create();
    flusher.registerSave(ended.get(), [ended]() -> QCoro::Task<void> {
        const auto keep = ended; // the flusher may drop this callback while it waits
        co_await keep->wait();
    });
    // Everything comes in as a parameter, not a capture. Parameters are moved into the coroutine's
    // frame, while captures would go with the temporary lambda at the end of this statement, long
    // before the teardown ends. The call of closeAndWait among the arguments is what starts the
    // teardown.
    [](QCoro::Task<void> closing, std::shared_ptr<corvane::Completion> ended,
       QuitSaveFlusher *flusher) -> QCoro::Task<void> {
        try {
            co_await std::move(closing);
        } catch (...) {
            AppLogger::error(QStringLiteral("Closing an editing session failed"), std::current_exception());
        }
        // Reached after a failed teardown too, since the exception is caught above; otherwise a
        // quit would wait for a completion that does not come. A quit that is already waiting
        // holds its own reference to the completion and is woken by the next line.
        flusher->unregister(ended.get());
        ended->complete();
    }(session.closeAndWait(), ended, &flusher);
}

} // namespace

// Takes over a session the page has finished with. The views, the editor page and the assistant
// that use it must be gone by now. Without a session it does nothing; afterSwitch decides only
// whether an exception is logged.
void PodcastDetailsPage::releaseSession(std::unique_ptr<TranscriptEditCubit> session, bool afterSwitch)
{
    if (!session)
        return;
    try {
        // The teardown runs on without the page. A quit meanwhile waits for
        // it (within the flusher's bound) before the engine is released and
        // the event loop ends, so that it is not left waiting on the engine.
        holdQuitUntilClosed(*session, quitFlusher());
        // Comes after the hold, which needs the session by reference: the move leaves this pointer
        // empty.
        TranscriptEditCubit::closeAndRelease(std::move(session));
    } catch (...) {
        if (afterSwitch)
            AppLogger::error(QStringLiteral("previousCubit.close() threw after switch"), std::current_exception());
    }
}

CompositionsSection *PodcastDetailsPage::compositionsSection() const { return m_compositions; }

HostsGuestsList *PodcastDetailsPage::hostsGuests() const { return m_hostsGuests; }

// The one answer to which podcast the page is about. An override page gives its own recording; any
// other gives the selected podcast, or the recording last handed to the page while nothing is
// selected. It returns a copy read at the time of the call, so callbacks ask again when they run
// instead of keeping an older one.
Recording PodcastDetailsPage::shownRecording() const
{
    if (isOverride())
        return m_recording;
    const std::optional<Recording> &selected = m_tree.recordings().state().selectedPodcast;
    return selected ? *selected : m_recording;
}

void PodcastDetailsPage::setRecording(Recording recording)
{
    const QString previousId = m_recording.id;
    m_recording = std::move(recording);
    // The same podcast with other fields needs no new session, just a fresh header.
    if (m_recording.id == previousId) {
        syncHeader();
        return;
    }
    // The selection may have got here first. If it moved from A to B, onRecordings has already
    // switched to B; when B is then handed in, its id differs from the previous A but equals the
    // current one, and no second session is made.
    if (m_recording.id != m_currentRecordingId)
        switchRecording(m_recording);
}

// Replaces the session and everything built on it, also for the same podcast when its project has
// to be opened afresh. The old side goes in the order editor page, assistant, views, session; the
// new side comes in the order session, sync, views.
void PodcastDetailsPage::switchRecording(const Recording &recording)
{
    // Whatever the reason, the editor page never stays open over another
    // session: it would show one recording's title over another's session.
    if (m_isEditorOpen) {
        m_isEditorOpen = false;
        if (ui::RouteStack *nav = navigator())
            nav->popToFirst(false);
    }
    // Moved out of the member first, so that m_session is empty while the views are taken down and
    // followSession returns early if it is called then. The object itself lives on in this
    // variable until the views have gone.
    std::unique_ptr<TranscriptEditCubit> previous = std::move(m_session);
    disposeEditorAssistantCubit();
    // The views of the old session go with it.
    if (m_frame) {
        delete m_frame.data();
        m_frame = nullptr;
    }
    releaseSession(std::move(previous), true);
    // A restart that was waiting belonged to the old session. The attempt count goes back to zero
    // with it, so the new session's first restart waits the shortest pause.
    ui::dropTimer(m_restartTimer);
    m_syncRestartAttempts = 0;
    // Lets onSyncSession start the sync of the new session if the file services are still missing
    // below.
    m_sessionSyncStarted = false;
    m_session = makeSession(recording.id);
    // Set before the watch begins: a state that reached onRecordings while the old id was still
    // here would look like one more change of podcast.
    m_currentRecordingId = recording.id;
    m_lastVeskprojFileId = recording.veskprojFileId;
    if (!isOverride())
        m_tree.recordings().watchRecording(recording.id);
    // Recording and session are passed in explicitly because shownRecording may still name the
    // selected podcast when setRecording brings another one.
    setupAndStartSync(recording, m_session.get());
    loadAttendees(recording); // not awaited
    buildFrame();
}

// Gathers what the session's sync needs and starts it. Left out, the arguments stand for the
// page's session and the shown recording. When nobody is signed in or a service is missing it
// returns quietly with m_sessionSyncStarted as it was, so a new session can be tried again from
// onSyncSession.
void PodcastDetailsPage::setupAndStartSync(std::optional<Recording> recording, TranscriptEditCubit *session)
{
    if (!session)
        session = m_session.get();
    if (!recording)
        recording = shownRecording();
    // Noted before any of the early returns, so that onRecordings measures later changes against
    // the id seen here even when no sync was started.
    m_lastVeskprojFileId = recording->veskprojFileId;
    if (!session)
        return;
    SyncSessionHolder &sync = m_tree.syncSession();
    const std::optional<QString> userId = sync.getUserId();
    // A session that is no longer the page's own, or that is already closing, must not be given a
    // new sync.
    if (!userId || session != m_session.get() || session->isClosing())
        return;
    std::optional<EditorSyncDependencies> deps;
    if (m_deps.syncDependencies) {
        deps = m_deps.syncDependencies(*userId);
    } else {
        const auto db = sync.database();
        const auto queue = sync.podcastQueue();
        const auto readiness = sync.readinessService();
        const auto tracker = sync.downloadTracker();
        if (!db || !queue || !readiness || !tracker)
            return; // a later change of the recording tries again
        // A child of the session, which deletes it at its own end. The dependencies below take
        // plain pointers to the two repositories, and those stay valid for as long as the session
        // does.
        auto *owner = new SyncOwner(db, session);
        EditorSyncDependencies d;
        // One queue serves both kinds of file. If it does not also implement EditorFileQueue the
        // cast gives null, and the check below gives up before anything is handed to the session.
        d.veskQueue = d.recordingQueue = std::dynamic_pointer_cast<EditorFileQueue>(queue);
        d.veskRepository = &owner->vesks;
        d.recordingRepository = &owner->recordings;
        d.ownerId = userId;
        d.attachmentSyncService = editorReadinessOf(readiness);
        d.downloadTracker = tracker;
        d.auth = sync.authClient();
        if (!d.veskQueue || !d.attachmentSyncService)
            return;
        deps = std::move(d);
    }
    if (!deps)
        return;
    // Raised before the sync starts, so that a change of the sync session from here on does not
    // start it a second time.
    m_sessionSyncStarted = true;
    session->setSyncDependencies(std::move(*deps));
    session->opening().startSync(); // not awaited
}

// Tries again on each change of the sync session until setupAndStartSync gets far enough to raise
// m_sessionSyncStarted. After that, restarts are up to onRecordings.
void PodcastDetailsPage::onSyncSession()
{
    // A session that found the file services missing has nothing that would
    // start it later: no change of its recording does while it is idle.
    if (!m_session || m_sessionSyncStarted || m_session->isClosing())
        return;
    setupAndStartSync();
}

// Loads the attendees from the transcript text. The recording is taken by value because the
// coroutine may still need it after the caller's copy is gone. A recording that comes without its
// text is read in full first.
QCoro::Task<void> PodcastDetailsPage::loadAttendees(Recording recording)
{
    const LiveGuard guard(this);
    std::optional<QString> text = recording.transcriptText;
    RecordingCubit *recordings = &m_tree.recordings();
    if (!text) {
        auto reading = recordings->getFullRecording(recording.id);
        const std::optional<Recording> full = co_await std::move(reading);
        // The page may have gone during the read; no member may be touched before this check.
        if (!guard)
            co_return;
        text = full ? full->transcriptText : std::nullopt;
    }
    // Remembered so that onRecordings loads the attendees again when the text differs, and not on
    // each state that repeats it.
    m_attendeesTranscriptText = text;
    TranscriptionCubit *transcription = nullptr;
    try {
        transcription = &m_tree.transcription();
    } catch (const std::exception &) {
        co_return;
    }
    auto loading = transcription->loadAttendeesFromTranscriptText(recording.id, text);
    // Nothing of the page is used after this wait, so there is no second check of the guard.
    co_await std::move(loading);
}

// Works from the largest change to the smallest: another podcast, then the header and the
// attendees, then a project file that disappeared, a session that ended in error, and last a
// changed project file. Each switch returns at once, because the session the later steps would
// look at has been replaced.
void PodcastDetailsPage::onRecordings()
{
    // A page taken down (hidden by the detail pane on its way out) no longer
    // follows the selection: it would start watching a podcast again.
    if (isOverride() || (testAttribute(Qt::WA_WState_ExplicitShowHide) && isHidden()))
        return;
    const Recording current = shownRecording();
    if (m_currentRecordingId && *m_currentRecordingId != current.id) {
        switchRecording(current);
        return;
    }
    if (!m_currentRecordingId)
        m_currentRecordingId = current.id;
    syncHeader();
    // A recording that comes without its text is no reason to reload: the attendees already loaded
    // stay as they are.
    if (current.transcriptText && current.transcriptText != m_attendeesTranscriptText)
        loadAttendees(current); // not awaited
    // The rest compares the recording with the state of its session, which makes sense only if
    // both belong to the same podcast.
    if (!m_session || m_session->recordingId() != current.id)
        return;
    // The recording had a project file and now names none, so the open session works on a project
    // that is no longer the recording's. Its edits are given up first, since closing a session
    // includes a last save, and then the same podcast gets a new session.
    if (m_lastVeskprojFileId && !current.veskprojFileId) {
        m_lastVeskprojFileId.reset();
        m_session->abandonUnsavedChanges();
        switchRecording(current);
        return;
    }
    const TranscriptEditState &s = m_session->state();
    if (current.status == RecordingStatus::ready && !m_session->editorHandle() && s.syncStatus == SyncStatus::error) {
        // A session that ended in error restarts its sync after a growing
        // pause, not on every state the podcasts holder emits.
        if (!m_restartTimer) {
            // The pause doubles with each attempt: counts 0, 1, 2, 3 and 4 give 1, 2, 4, 8 and 16
            // times the first delay, and later counts stay at 16. The result is then held to the
            // maximum delay. Bounding the count also keeps the shift small however often the sync
            // fails.
            const int attempt = std::min(m_syncRestartAttempts, 4);
            const auto delay = std::min(kSyncRestartFirstDelay * (1 << attempt), kSyncRestartMaxDelay);
            ++m_syncRestartAttempts;
            const LiveGuard guard(this);
            // A plain pointer, to be compared with m_session before it is used: if the page has
            // another session when the timer fires, nothing is read through it.
            TranscriptEditCubit *session = m_session.get();
            m_restartTimer = m_deps.time.timers.singleShot(delay, [guard, session] {
                if (!guard)
                    return;
                // Frees the place first. As long as m_restartTimer is set onRecordings plans no
                // further restart, so a sync that fails again could not get its next one.
                ui::dropTimer(guard->m_restartTimer);
                if (guard->m_session.get() != session)
                    return;
                // The world may have changed during the pause, so all the conditions that led to
                // the restart are checked again on fresh values.
                const Recording again = guard->shownRecording();
                const TranscriptEditState &state = session->state();
                if (again.id != session->recordingId() || again.status != RecordingStatus::ready
                    || session->editorHandle() || state.syncStatus != SyncStatus::error)
                    return;
                guard->setupAndStartSync(again);
                guard->loadAttendees(again); // not awaited
            });
        }
    }
    if (current.veskprojFileId == m_lastVeskprojFileId)
        return;
    // Recorded before acting on it, so that the same id in the next state does not count as
    // another change.
    m_lastVeskprojFileId = current.veskprojFileId;
    // The session itself judges whether the new id is foreign to it. A foreign one reloads the
    // project; any other one starts the sync again if the session was synced, and a session in
    // another state is left to carry on.
    if (m_session->isForeignVeskprojFileId(current.veskprojFileId))
        handleForeignVeskprojChange(current);
    else if (s.syncStatus == SyncStatus::synced)
        setupAndStartSync(current);
}

void PodcastDetailsPage::onContacts()
{
    const QList<Contact> next = m_tree.contacts().state().contacts;
    // The holder also announces states in which the contacts are the same; those end here without
    // touching the attendees.
    if (next == m_previousContacts)
        return;
    m_previousContacts = next;
    try {
        m_tree.transcription().refreshAllAttendeeContacts(); // not awaited
    } catch (const std::exception &) {
    }
}

// Reloads the project after its file was replaced by a foreign one. The steps up to the new
// session run without a pause, and whatever depends on the edits that were set aside is left to
// finishForeignReload.
void PodcastDetailsPage::handleForeignVeskprojChange(const Recording &recording)
{
    // Edits not saved yet are read aside before the reload can drop them;
    // they come back as a composition of the reloaded project instead of
    // being lost without a word.
    auto settingAside = m_session ? m_session->setAsideUnsavedEdits()
                                  : []() -> QCoro::Task<std::optional<SetAsideComposition>> { co_return std::nullopt; }();
    // Closing a session includes a last save, which must not write these edits over the project
    // that has just arrived. The reading aside has already been started above.
    if (m_session)
        m_session->abandonUnsavedChanges();
    // Kept in a local because the flag is lowered before the pop, while finishForeignReload still
    // has to know whether the user was thrown out of the editor.
    const bool editorWasOpen = m_isEditorOpen;
    if (m_isEditorOpen) {
        m_isEditorOpen = false;
        if (ui::RouteStack *nav = navigator())
            nav->popToFirst(false);
    }
    switchRecording(recording);
    // m_session is the new session by now, so the pointer handed over names the one made for this
    // reload.
    finishForeignReload(LiveGuard(this), std::move(settingAside), editorWasOpen,
                        QPointer<TranscriptEditCubit>(m_session.get())); // not awaited
}

// Waits for the edits set aside and gives them to the new session. The page may go during the
// wait, so it comes in as a guard and its members are reached through that guard alone.
QCoro::Task<void> PodcastDetailsPage::finishForeignReload(LiveGuard<PodcastDetailsPage> self,
                                                         QCoro::Task<std::optional<SetAsideComposition>> settingAside,
                                                         bool editorWasOpen, QPointer<TranscriptEditCubit> session)
{
    const std::optional<SetAsideComposition> kept = co_await std::move(settingAside);
    if (!self)
        co_return;
    // Only the session made for the reload takes them.
    if (kept && session && self->m_session.get() == session)
        session->compositions().keepSetAside(*kept);
    // A message is due only if the editor was closed under the user's hands. The set-aside edits
    // have been handed over by now, whether or not anything is said.
    if (!editorWasOpen)
        co_return;
    const QString text =
        kept ? QString::fromLatin1(updatedElsewhereKeptText) : QString::fromLatin1(updatedElsewhereDiscardedText);
    // Put off until after the frame, so that the message does not open while the editor is being
    // taken off the stack and the page is being rebuilt. The guard is checked again because the
    // page may have gone by then.
    ui::FrameScheduler::instance().addPostFrameCallback(
        [self, text] {
            if (!self)
                return;
            ui::UIHelpers::showConfirmActions<bool>(self.get(), QString::fromLatin1(updatedElsewhereTitle), text,
                                                    {{QStringLiteral("OK"), true, true, false}}); // not awaited
        },
        self.get());
}

// ---- the editor ------------------------------------------------------------

ui::RouteStack *PodcastDetailsPage::navigator() const
{
    // Pushing and popping the editor both ask here, so both act on the same stack.
    return m_deps.navigator ? m_deps.navigator : App::appNavigator();
}

// Opens the editor over the page's session, at the given commit index if there is one. It does
// nothing while the session belongs to another podcast than the one shown, or when there is no
// stack to push on.
void PodcastDetailsPage::pushEditor(std::optional<qint64> commitIndex)
{
    const Recording target = shownRecording();
    if (!m_session || m_session->recordingId() != target.id)
        return;
    ui::RouteStack *nav = navigator();
    if (!nav)
        return;
    m_session->playback().stopPlayback(); // not awaited
    // Raised for as long as the editor is open, and lowered before each pop the page makes itself;
    // that is how onReturnFromEditor tells the user's return from the page's own closing.
    m_isEditorOpen = true;
    EditorPageArgs args;
    args.recording = target;
    args.commitIndex = commitIndex;
    // The editor borrows the session and the assistant from the page, which is why the page pops
    // it before it closes or replaces either of them.
    args.transcriptEditCubit = m_session.get();
    args.editorAssistantCubit = ensureEditorAssistantCubit(target);
    // The callback is kept by the editor page and may be called late, so it watches the stack and
    // does nothing once that is gone.
    QPointer<ui::RouteStack> stack(nav);
    auto onBack = [stack] {
        if (stack)
            stack->pop();
    };
    QWidget *page = nullptr;
    if (m_deps.makeEditorPage) {
        page = m_deps.makeEditorPage(std::move(args), onBack);
    } else {
        EditorPageDependencies editor{m_deps.time, onBack};
        editor.tree = &m_tree;
        editor.navigator = nav;
        editor.syncDependencies = m_deps.syncDependencies;
        editor.people = m_deps.people;
        page = new EditorPage(std::move(args), std::move(editor));
    }
    ui::Route *route = nav->push(QStringLiteral("/editor"), page);
    m_editorRoute = route;
    const LiveGuard self(this);
    // The route is kept just for comparison: a pop reported for an earlier editor page does not
    // count as a return from the current one.
    connect(route, &ui::Route::popped, this, [self, route] {
        if (self && self->m_editorRoute == route)
            self->onReturnFromEditor();
    });
}

void PodcastDetailsPage::onReturnFromEditor()
{
    m_editorRoute = nullptr;
    if (!m_isEditorOpen)
        return; // closed by the page itself (a switch or a reload)
    m_isEditorOpen = false;
    // The session and its editor handle live on after the editor page, so a speed chosen there
    // would otherwise last into later playback.
    if (m_session && m_session->editorHandle())
        m_session->editorHandle()->setPlaybackSpeed(1.0); // not awaited
    if (m_assistant)
        m_assistant->disconnectIfIdle(); // not awaited
}

// Gives the assistant that is already there if it is open and was made for the same answer to
// whether a transcript exists, else a new one. For example, an assistant made before the
// transcript arrived is replaced the next time the editor opens. The page stays its owner; the
// pointer returned is borrowed.
EditorAssistantCubit *PodcastDetailsPage::ensureEditorAssistantCubit(const Recording &recording)
{
    const bool hasTranscript = recording.transcriptText && !recording.transcriptText->isEmpty();
    if (m_assistant && !m_assistant->isClosed() && m_assistant->hasTranscript() == hasTranscript)
        return m_assistant.get();
    disposeEditorAssistantCubit();
    const std::optional<qint64> commit = m_session ? m_session->state().currentCommitId : std::nullopt;
    if (m_deps.makeAssistant) {
        m_assistant = m_deps.makeAssistant(hasTranscript, commit, recording.id);
    } else {
        EditorAssistantEnvironment environment;
        environment.clock = &m_deps.time.clock;
        environment.timers = &m_deps.time.timers;
        SyncSessionHolder *sync = &m_tree.syncSession();
        // The token is asked for at each call instead of being copied here, so the assistant works
        // with the one that is current at that time.
        environment.accessToken = [sync] { return sync->accessToken(); };
        m_assistant = std::make_unique<EditorAssistantCubit>(hasTranscript, commit, recording.id,
                                                             std::move(environment));
    }
    // The factory among the dependencies may give none. The assistant is tied to the page's
    // session here, so it must be disposed of before that session is released.
    if (m_assistant)
        m_assistant->setTranscriptEditCubit(m_session.get());
    return m_assistant.get();
}

// Empties the member before closing, so that whatever runs during the close finds no assistant on
// the page. It may be called when there is none, or when it is already closed.
void PodcastDetailsPage::disposeEditorAssistantCubit()
{
    std::unique_ptr<EditorAssistantCubit> taken = std::move(m_assistant);
    if (!taken)
        return;
    if (!taken->isClosed())
        taken->close();
    // Deleted once the events in flight for it are done.
    taken.release()->deleteLater();
}

QCoro::Task<void> PodcastDetailsPage::confirmPermanentDeleteRecording(Recording recording)
{
    const LiveGuard guard(this);
    ui::ConfirmSheetOptions options;
    options.isDestructive = true;
    auto asking = ui::UIHelpers::showConfirmBottomSheet(
        this, QStringLiteral("Delete Permanently"),
        QStringLiteral("Are you sure you want to permanently delete \"") + recording.title
            + QStringLiteral("\"? This action cannot be undone."),
        QStringLiteral("Delete Permanently"), std::move(options));
    const std::optional<bool> answer = co_await std::move(asking);
    // Only an explicit yes goes on. A dismissed sheet gives an empty answer, which differs from
    // true just as false does, and a page that has gone meanwhile cancels the deletion too.
    if (!guard || answer != true)
        co_return;
    auto deleting = guard->m_tree.recordings().permanentlyDeleteRecording(recording);
    co_await std::move(deleting);
}

// ---- the view ----------------------------------------------------------------

void PodcastDetailsPage::buildFrame()
{
    // Builds the whole view anew, for a new session or when a podcast passes between deleted and
    // not deleted. Smaller changes go through syncHeader and followSession, which leave the frame
    // standing.
    if (m_frame)
        delete m_frame.data();
    // Forgets what was on display in the old frame. Otherwise followSession would find its row and
    // its banner unchanged and leave the new frame empty.
    m_overviewShown.reset();
    m_overviewState.reset();
    m_uploadShown.reset();
    m_editShownFor.reset();
    // These pointed into the old frame and must not be handed out by their accessors any more.
    m_compositions = nullptr;
    m_hostsGuests = nullptr;
    const Recording shown = shownRecording();
    // Records which of the two forms this frame has, menu and Edit slot or deleted banner;
    // syncHeader builds again when the recording no longer fits it.
    m_frameDeleted = shown.deletedAt.has_value();
    const LiveGuard guard(this);

    // Title row.
    ui::InlineEditableTextConfig title;
    title.text = shown.title;
    title.style = [](const AppColorsExt &s) { return AppTextStyles::headerXL(s.textPrimary); };
    title.onSubmitted = [guard](const QString &text) {
        if (!guard)
            return;
        // Read when the text is submitted, not when the frame was built: copyWith has to start
        // from the podcast's latest fields, or it would bring back older values of the others. A
        // title that has not changed writes nothing.
        const Recording r = guard->shownRecording();
        if (text != r.title)
            guard->m_tree.recordings().update(r.copyWith({.title = text})); // not awaited
    };
    m_title = new ui::InlineEditableText(std::move(title), nullptr, m_deps.time);
    m_title->setObjectName(QStringLiteral("podcast-details-title"));
    // Tab moves on; the texts hold no tab characters.
    m_title->setTabChangesFocus(true);

    DetailPaneLayoutConfig layout;
    layout.title = m_title;
    layout.headerGap = 16;
    if (isOverride())
        layout.onBack = m_onBack;
    m_menu = nullptr;
    m_editButton = nullptr;
    if (!shown.deletedAt) {
        auto *editSlot = new QWidget;
        // Left empty here. followSession looks the slot up by this name and puts the Edit button
        // in once the session is synced; the frame of a deleted podcast has no slot and so gets no
        // button.
        editSlot->setObjectName(QStringLiteral("podcast-details-edit-slot"));
        flatRow(editSlot);
        layout.actions.push_back(editSlot);
        // The folder picker opens under the dots, which exist only once the menu is made.
        const auto menuKey = std::make_shared<QPointer<QWidget>>();
        const ui::ActionGroups groups =
            m_deps.actions ? m_deps.actions->menuActions(this, shown, {.onMoved = [guard] {
                                                                           if (guard)
                                                                               guard->syncHeader();
                                                                       },
                                                                       .targetKey = menuKey})
                           : ui::ActionGroups{};
        m_menu = new ui::BurgerMenu(groups, ui::ButtonSize::medium, nullptr, nullptr, m_deps.time);
        *menuKey = m_menu;
        m_menu->setObjectName(QStringLiteral("podcast-details-menu"));
        layout.actions.push_back(m_menu);
    } else {
        layout.banner = new DeletedItemBanner(
            deletedBannerMessage(shown.deletedAt, QStringLiteral("podcast")),
            [guard] {
                if (!guard)
                    return;
                const Recording r = guard->shownRecording();
                // The coroutine gets the two holders and a copy of the recording, nothing of the
                // page: clearing the selection and the pane may take the page down before it ends.
                // The selection is cleared only after the restore has finished.
                RecordingCubit *recordings = &guard->m_tree.recordings();
                DetailPaneCubit *pane = &guard->m_tree.detailPane();
                [](RecordingCubit *recordings, DetailPaneCubit *pane, Recording r) -> QCoro::Task<void> {
                    co_await recordings->restoreRecording(r);
                    recordings->resetSelectedPodcast();
                    pane->clear();
                }(recordings, pane, r);
            },
            [guard] {
                if (guard)
                    guard->confirmPermanentDeleteRecording(guard->shownRecording()); // not awaited
            });
    }

    // Body: header meta, the description, the upload banner, the overview.
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("podcast-details-body"));
    auto *column = flatColumn(body);
    auto *meta = new QWidget;
    auto *metaRow = flatRow(meta);
    // The editable title keeps room for its backdrop around its text: the
    // date starts where the title's letters do.
    metaRow->setContentsMargins(m_title->viewport()->x(), 0, 0, 0);
    // Made without text, like the folder name below; syncHeader fills in both at the end of this
    // build.
    m_date = new KitText({}, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); });
    m_date->setObjectName(QStringLiteral("podcast-details-date"));
    metaRow->addWidget(m_date);
    // Holds the spacing, the icon and the name together, so that a podcast without a folder hides
    // them all at once and leaves no gap.
    m_folderPart = new QWidget;
    auto *folderRow = flatRow(m_folderPart);
    folderRow->addSpacing(12);
    folderRow->addWidget(detailsSmallIcon("assets/icons/icon_folder.svg", this));
    folderRow->addSpacing(4);
    m_folderName = new KitText({}, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); });
    m_folderName->setObjectName(QStringLiteral("podcast-details-folder"));
    folderRow->addWidget(m_folderName);
    metaRow->addWidget(m_folderPart);
    metaRow->addStretch(1);
    column->addWidget(meta);
    column->addSpacing(40);
    ui::InlineEditableTextConfig description;
    description.text = shown.summary.value_or(QString());
    description.placeholder = QStringLiteral("Add a description...");
    description.allowEmpty = true;
    description.minLines = 1;
    description.style = [](const AppColorsExt &s) { return AppTextStyles::bodyRegularM(s.textPrimary); };
    description.onSubmitted = [guard](const QString &text) {
        if (!guard)
            return;
        const Recording r = guard->shownRecording();
        // A missing summary counts as empty text, so leaving an untouched empty field writes
        // nothing. Clearing a summary that had text does write, and stores an empty string, not a
        // missing one.
        if (text != r.summary.value_or(QString()))
            guard->m_tree.recordings().update(r.copyWith({.summary = std::optional<QString>(text)})); // not awaited
    };
    m_description = new ui::InlineEditableText(std::move(description), nullptr, m_deps.time);
    m_description->setObjectName(QStringLiteral("podcast-details-description"));
    m_description->setTabChangesFocus(true);
    column->addWidget(m_description);
    column->addSpacing(40);
    // Two hosts that stay empty for now. They fix the order on the page, banner above overview,
    // while followSession fills and replaces either one without touching the other.
    auto *uploadHost = new QWidget;
    m_uploadSlot = flatColumn(uploadHost);
    column->addWidget(uploadHost);
    auto *overviewHost = new QWidget;
    m_overviewSlot = flatColumn(overviewHost);
    column->addWidget(overviewHost);
    column->addStretch(1);
    auto *scroll = plainScrollArea(QStringLiteral("podcast-details-scroll"));
    scroll->setWidget(body);
    body->setAutoFillBackground(false);
    layout.child = scroll;

    auto *frame = new DetailPaneLayout(std::move(layout));
    m_frame = frame;
    m_frameColumn->addWidget(frame);
    // Listens on behalf of the frame, not the page, so that the subscription ends with the frame.
    // A rebuilt frame does not hear each state twice, and an old session has no listener left in
    // the new view.
    if (m_session)
        m_session->listen(frame, [this](const TranscriptEditState &state) { followSession(state); });
    // m_frameDeleted has just been set from the same recording, so this call does not lead back
    // into buildFrame.
    syncHeader();
    if (m_session)
        followSession(m_session->state());
}

void PodcastDetailsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The editable texts took their colours when they were first polished,
    // which may have been before the page reached its themed window.
    for (ui::InlineEditableText *text : findChildren<ui::InlineEditableText *>())
        text->setConfig(text->config());
}

// Brings the standing frame up to date with the shown recording, after changes of the recordings
// and folders and after a move to a folder. It ends in followSession, because the Edit button and
// the overview depend on which recording is shown as well as on the session.
void PodcastDetailsPage::syncHeader()
{
    if (!m_frame)
        return;
    const Recording shown = shownRecording();
    // The two forms have different actions, so the frame is built again. buildFrame calls this
    // method itself at its end, so there is nothing left to do here.
    if (m_frameDeleted != shown.deletedAt.has_value()) {
        buildFrame();
        return;
    }
    ui::InlineEditableTextConfig title = m_title->config();
    // The fields are set again only on a real difference, here and for the description, so states
    // that change something else leave them alone.
    if (title.text != shown.title) {
        title.text = shown.title;
        m_title->setConfig(std::move(title));
    }
    ui::InlineEditableTextConfig description = m_description->config();
    if (description.text != shown.summary.value_or(QString())) {
        description.text = shown.summary.value_or(QString());
        m_description->setConfig(std::move(description));
    }
    m_date->setText(ui::TimeFormatUtils::formatShortDate(shown.createdAt));
    // Stays empty when the podcast has no folder or its folder is not among the known ones, and
    // the folder part is then hidden. The folders listener calls this method again, so the name
    // appears once its folder does.
    std::optional<QString> folder;
    if (shown.folderId)
        for (const Folder &f : m_tree.folders().state().folders)
            if (f.id == *shown.folderId)
                folder = f.title;
    m_folderPart->setVisible(folder.has_value());
    m_folderName->setText(folder.value_or(QString()));
    if (m_menu && m_deps.actions) {
        const LiveGuard guard(this);
        // The actions are made for one state of the recording, so they are made again from the
        // current one. The menu exists by now, and the picker's anchor can be filled in at once.
        m_menu->setGroups(m_deps.actions->menuActions(
            this, shown,
            {.onMoved = [guard] {
                 if (guard)
                     guard->syncHeader();
             },
             .targetKey = std::make_shared<QPointer<QWidget>>(m_menu)}));
    }
    if (m_session)
        followSession(m_session->state());
}

// Turns the state of the session into what the page shows. It is called for each state of the
// session and also from syncHeader, so it compares with what is on display and touches a part only
// when that part has to change.
void PodcastDetailsPage::followSession(const TranscriptEditState &state)
{
    if (!m_frame || !m_session)
        return;
    // The Edit button: only while the session is the shown podcast's and synced.
    const Recording shown = shownRecording();
    const bool sessionIsShown = m_session->recordingId() == shown.id;
    if (auto *slot = m_frame->findChild<QWidget *>(QStringLiteral("podcast-details-edit-slot"))) {
        const bool wanted = sessionIsShown && state.syncStatus == SyncStatus::synced;
        // Acts only when the wish and the present button disagree, so a synced session that goes
        // on sending states keeps the same button.
        if (wanted != bool(m_editButton)) {
            if (m_editAnchor)
                delete m_editAnchor.data();
            if (wanted) {
                ui::VeskButtonConfig edit;
                edit.label = QStringLiteral("Edit");
                edit.size = ui::ButtonSize::medium;
                edit.variant = ui::ButtonVariant::primary;
                const LiveGuard guard(this);
                edit.onPressed = [guard] {
                    if (guard)
                        guard->handleEditNavigation();
                };
                m_editButton = new ui::VeskButton(std::move(edit), nullptr, m_deps.time);
                m_editButton->setObjectName(QStringLiteral("podcast-details-edit"));
                m_editAnchor = new ui::OnboardingTarget(QStringLiteral("home.editPodcast"), m_editButton);
                slot->layout()->addWidget(m_editAnchor);
            }
        }
    }
    // Any state other than an error makes the next restart in onRecordings begin again at the
    // shortest pause.
    if (state.syncStatus != SyncStatus::error)
        m_syncRestartAttempts = 0;
    // The remembered value is empty after buildFrame and then differs from both true and false, so
    // the first state settles the banner in either case.
    if (m_uploadShown != state.uploadFailed) {
        m_uploadShown = state.uploadFailed;
        rebuildUploadBanner();
    }
    const PodcastOverview row = podcastOverviewFor(state, sessionIsShown);
    const bool sectionRow = row == PodcastOverview::loadingGate || row == PodcastOverview::compositionsAlone
                            || row == PodcastOverview::ready;
    // The compositions section follows the session itself; cards and banners
    // are built again on every field they read.
    if (m_overviewShown == row && (sectionRow || (m_overviewState && !podcastOverviewInputsDiffer(*m_overviewState, state))))
        return;
    // The state of the last build, not of the last call: the next comparison is made against what
    // is on display. For instance, a progress row is built again as soon as one of the fields it
    // reads differs from this copy, while a ready row stays whatever the session sends.
    m_overviewState = state;
    m_overviewShown = row;
    rebuildOverview();
}

void PodcastDetailsPage::rebuildUploadBanner()
{
    if (m_uploadBanner)
        delete m_uploadBanner.data();
    // When the upload is no longer marked as failed, taking the old banner away was all there was
    // to do.
    if (!m_uploadShown.value_or(false))
        return;
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("podcast-upload-failed"));
    auto *column = flatColumn(holder);
    ui::VeskButtonConfig retry;
    retry.label = QStringLiteral("Retry");
    retry.variant = ui::ButtonVariant::secondary;
    retry.size = ui::ButtonSize::medium;
    SyncSessionHolder *sync = &m_tree.syncSession();
    const QString id = shownRecording().id;
    // Captures the holder and the id, not the queue, which is looked up at each press. If there is
    // none at that time, or it is of another kind, the cast gives null and the press does nothing.
    retry.onPressed = [sync, id] {
        if (auto *queue = dynamic_cast<PodcastAttachmentQueueImpl *>(sync->podcastQueue().get()))
            queue->retryUploads(id); // not awaited
    };
    ui::VeskStatusBannerConfig banner;
    banner.icon = detailsSmallIcon("assets/icons/icon_local_drive.svg", this);
    banner.title = QStringLiteral("Changes could not upload");
    banner.subtitle = QStringLiteral("A file is larger than the upload limit. Your local copy is safe. Retry after the "
                                     "limit changes or save a smaller version.");
    banner.action = new ui::VeskButton(std::move(retry), nullptr, m_deps.time);
    column->addWidget(new ui::VeskStatusBanner(std::move(banner)));
    column->addSpacing(12);
    m_uploadBanner = holder;
    m_uploadSlot->addWidget(holder);
}

// Called by followSession once it has set the row and the state, both of which are read here
// without a check. It replaces all the content of the overview slot.
void PodcastDetailsPage::rebuildOverview()
{
    ++m_overviewBuilds;
    if (m_overviewContent)
        delete m_overviewContent.data();
    // Both belonged to the content deleted above, and a row that shows a card does not set them
    // again.
    m_compositions = nullptr;
    m_hostsGuests = nullptr;
    const PodcastOverview row = *m_overviewShown;
    const TranscriptEditState &state = *m_overviewState;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("podcast-overview"));
    m_overviewContent = content;
    auto *column = flatColumn(content);
    column->addSpacing(12);
    const Recording shown = shownRecording();
    const LiveGuard self(this);
    if (row == PodcastOverview::loadingGate || row == PodcastOverview::compositionsAlone
        || row == PodcastOverview::ready) {
        CompositionsSectionConfig config;
        config.recording = shown;
        config.onOpenComposition = [self](qint64 id) {
            if (self)
                self->navigateToEditorAtCommit(id);
        };
        config.showLoadingHeader = row == PodcastOverview::loadingGate;
        // Falls back on the speaker's id once the page has gone, as speakerName does for a speaker
        // it does not know.
        config.speakerName = [self](const QString &id) { return self ? self->speakerName(id) : id; };
        config.openExport = m_deps.openExport;
        if (!config.openExport) {
            // Subtitles take the speakers' colours as the editor shows them.
            AppStateTree *tree = &m_tree;
            config.openExport = [tree](QWidget *context, ExportPopupArgs args) {
                ExportPopupServices services;
                services.audioService = &tree->audioService();
                ExportPopup::show(context, std::move(args), std::move(services)); // not awaited
            };
        }
        // The section works on the session by reference, one reason why the frame is deleted
        // before the session is released.
        m_compositions = new CompositionsSection(*m_session, std::move(config), nullptr, m_deps.time);
        column->addWidget(m_compositions);
        if (row == PodcastOverview::ready) {
            column->addSpacing(40);
            auto *heading = new KitText(QStringLiteral("Host & Guests"),
                                        [](const AppColorsExt &s) { return AppTextStyles::headerL(s.textPrimary); });
            heading->setObjectName(QStringLiteral("hosts-guests-heading"));
            auto *headingRow = new QWidget;
            auto *headingLayout = flatRow(headingRow);
            headingLayout->setContentsMargins(12, 0, 0, 0);
            headingLayout->addWidget(heading);
            headingLayout->addStretch(1);
            column->addWidget(headingRow);
            column->addSpacing(24);
            HostsGuestsHolders holders;
            holders.recordings = &m_tree.recordings();
            // Without a database these accessors throw and the two holders stay null. The order
            // matters little: contacts that were found are kept if it is the transcription that
            // fails.
            try {
                holders.contacts = &m_tree.contacts();
                holders.transcription = &m_tree.transcription();
            } catch (const std::exception &) {
            }
            holders.people = m_deps.people;
            // What the dependencies bring has precedence, and the page's own holders fill the
            // gaps. Contacts can still be null afterwards, when the accessor above threw.
            if (!holders.people.detailPane)
                holders.people.detailPane = &m_tree.detailPane();
            if (!holders.people.contacts)
                holders.people.contacts = holders.contacts;
            if (!holders.people.recordings)
                holders.people.recordings = &m_tree.recordings();
            m_hostsGuests = new HostsGuestsList(std::move(holders), shown.id, [self] {
                if (self)
                    self->pushEditor(0);
            }, nullptr, m_deps.time);
            column->addWidget(m_hostsGuests);
        }
    } else {
        column->addWidget(buildOverviewCard(row, state));
    }
    m_overviewSlot->addWidget(content);
}

// Builds the view for a row without a compositions section. The error rows fill in one card that
// is made at the end, while cloudOnly and progress return a banner of their own from inside the
// switch. The buttons capture guards, ids and holders, so a press does nothing once the session or
// page they need is gone.
QWidget *PodcastDetailsPage::buildOverviewCard(PodcastOverview row, const TranscriptEditState &state)
{
    const LiveGuard guard(this);
    const Recording shown = shownRecording();
    SyncSessionHolder *sync = &m_tree.syncSession();
    const QString id = shown.id;
    // Retry is meant for the session this card reports on; if that one has been released, the
    // pointer is empty and the press has no effect.
    QPointer<TranscriptEditCubit> session = m_session.get();
    // Shared by the two ways to cancel a restore, in the restoreError card and in the progress
    // banner: both drop the podcast's local copy through the storage holder.
    const auto removeCopy = [sync, id] {
        if (const auto storage = sync->storage())
            storage->remove(id); // not awaited
    };
    ui::PipelineStatusCardConfig card;
    card.mode = ui::PipelineStatusMode::error;
    card.progressLabel = QStringLiteral("Progress");
    switch (row) {
    case PodcastOverview::projectError:
        // The error is read without a check, so podcastOverviewFor may choose this row only while
        // projectInitError is set. Missing files can be tried again; any other kind of error
        // offers a reset instead.
        if (state.projectInitError->kind == ProjectInitErrorKind::filesMissing) {
            card.icon = detailsLargeIcon("assets/icons/icon_cloud_off.svg");
            card.title = QStringLiteral("Some files are still syncing");
            card.body = state.projectInitError->message;
            card.actions.push_back({QStringLiteral("Retry"), [session] {
                                        if (session)
                                            session->retry(); // not awaited
                                    }});
        } else {
            card.icon = detailsLargeIcon("assets/icons/icon_rotate.svg");
            card.title = QStringLiteral("Reset required");
            card.body = QStringLiteral("This recording is from an older project and can't be opened properly. Reset "
                                       "or re-import the audio before it can be used again.");
            // Borrowed from the dependencies and possibly null, in which case Reset does nothing.
            // confirmReset asks the user before it acts.
            const PodcastActions *actions = m_deps.actions;
            card.actions.push_back({QStringLiteral("Reset"), [guard, actions] {
                                        if (guard && actions)
                                            actions->confirmReset(guard.get(), guard->shownRecording()); // not awaited
                                    }});
        }
        break;
    case PodcastOverview::preparationError:
        card.icon = detailsLargeIcon("assets/icons/icon_equalizer_square.svg");
        // Cancelled is looked at first, so its text wins if the preparation is also marked as
        // stalled. All three cases share one Retry, which repeats the audio preparation and not
        // the whole session.
        if (state.normalizationCancelled) {
            card.title = QStringLiteral("Audio preparation cancelled");
            card.body = QStringLiteral("You stopped preparing this recording. Tap Retry when you want to pick it up again.");
        } else if (state.normalizationStalled) {
            card.title = QStringLiteral("Audio preparation stopped");
            card.body = QStringLiteral("Preparing this audio stopped responding, so we stopped it to keep the rest of "
                                       "the app working. Tap Retry to start again.");
        } else {
            card.title = QStringLiteral("Couldn't prepare audio");
            card.body = QStringLiteral("We couldn't prepare this recording's audio for the editor. This can happen "
                                       "with an unsupported file or on some hardware. Tap Retry to try again.");
        }
        card.actions.push_back({QStringLiteral("Retry"), [session] {
                                    if (session)
                                        session->opening().retryNormalization(); // not awaited
                                }});
        break;
    case PodcastOverview::restoreError:
        card.icon = detailsLargeIcon("assets/icons/icon_cloud_off.svg");
        card.title = QStringLiteral("Restore couldn't finish");
        card.body = QStringLiteral("The cloud copy of this podcast's files can't be reached. It may still be uploading "
                                   "from another device. Try again later, or cancel the restore to keep the podcast "
                                   "in the cloud only.");
        card.actions.push_back({QStringLiteral("Retry"), [sync, id] {
                                    if (auto *queue =
                                            dynamic_cast<PodcastAttachmentQueueImpl *>(sync->podcastQueue().get()))
                                        queue->retryDownloads(id); // not awaited
                                }});
        card.actions.push_back({QStringLiteral("Cancel restore"), removeCopy, true});
        break;
    case PodcastOverview::missingFiles:
        card.icon = detailsLargeIcon("assets/icons/icon_cloud_off.svg");
        // A corrupt recording offers only deletion, since trying again could not bring back files
        // that storage does not have. The other failures offer a retry.
        if (state.isCorruptRecording) {
            card.title = QStringLiteral("Recording is corrupt");
            card.body = QStringLiteral("Required audio or project files are missing from storage. This recording "
                                       "cannot be opened and should be deleted.");
            card.actions.push_back({QStringLiteral("Delete"), [guard] {
                                        if (guard)
                                            guard->confirmPermanentDeleteRecording(guard->shownRecording());
                                    }, true});
        } else {
            card.title = QStringLiteral("Download failed");
            card.body = QStringLiteral("Some project files could not be loaded. Try again or delete this recording if "
                                       "the problem persists.");
            card.actions.push_back({QStringLiteral("Retry"), [session] {
                                        if (session)
                                            session->retry(); // not awaited
                                    }});
        }
        break;
    case PodcastOverview::cloudOnly: {
        ui::VeskButtonConfig restore;
        restore.label = QStringLiteral("Restore");
        restore.variant = ui::ButtonVariant::primary;
        restore.size = ui::ButtonSize::medium;
        restore.onPressed = [sync, id] {
            // Restoring goes through the concrete storage class, hence the cast. With no storage,
            // or another kind of it, the press does nothing.
            if (auto *storage = dynamic_cast<StoragePageCubit *>(sync->storage().get()))
                storage->restore(id); // not awaited
        };
        ui::VeskStatusBannerConfig banner;
        banner.icon = detailsSmallIcon("assets/icons/icon_local_drive.svg", this);
        banner.title = AppLocalizations::of(this).podcastPreviewTitle(PodcastActions::device());
        banner.subtitle = QStringLiteral("You can still read the summary. Restore the local copy to play, edit or export.");
        banner.action = new ui::VeskButton(std::move(restore), nullptr, m_deps.time);
        auto *view = new ui::VeskStatusBanner(std::move(banner));
        view->setObjectName(QStringLiteral("podcast-cloud-only"));
        return view;
    }
    case PodcastOverview::progress: {
        const PodcastProgressBannerText text = podcastProgressBanner(state);
        ui::VeskIconButtonConfig close;
        close.icon = QStringLiteral("assets/icons/icon_close.svg");
        close.tooltip = QStringLiteral("Cancel restore");
        close.onPressed = removeCopy;
        ui::VeskStatusBannerConfig banner;
        banner.icon = detailsSmallIcon("assets/icons/icon_local_drive.svg", this);
        banner.title = text.title;
        banner.subtitle = text.text;
        banner.trailing = new ui::VeskIconButton(std::move(close), nullptr, m_deps.time);
        // May be empty, and the progress bar then gets no percentage at all instead of an empty
        // text.
        const QString percent = podcastProgressPercent(text.value);
        banner.transferProgress = new ui::VeskTransferProgress(
            text.value, text.progressLabel, percent.isEmpty() ? std::nullopt : std::optional<QString>(percent), false,
            nullptr, m_deps.time);
        auto *view = new ui::VeskStatusBanner(std::move(banner));
        view->setObjectName(QStringLiteral("podcast-progress"));
        // The texts are also set as properties, so they can be read from the view itself without
        // searching its children.
        view->setProperty("title", text.title);
        view->setProperty("progressLabel", text.progressLabel);
        view->setProperty("percent", percent);
        return view;
    }
    // rebuildOverview gives these rows a compositions section and does not bring them here. They
    // are named without a default case, so that a compiler that checks switches over enums can
    // point out a row added later.
    case PodcastOverview::loadingGate:
    case PodcastOverview::compositionsAlone:
    case PodcastOverview::ready: break;
    }
    // Copied first, because the card is moved into the view on the next line and its title is
    // still needed for the property.
    const QString cardTitle = card.title;
    auto *view = new ui::PipelineStatusCard(std::move(card), nullptr, m_deps.time);
    view->setProperty("title", cardTitle);
    view->setObjectName(QStringLiteral("podcast-error-card"));
    return view;
}

// Looks the speaker up among the attendees loaded for the shown podcast. If there is no match, or
// no transcription holder because the database is missing, the id itself is returned, so the
// caller has something to show.
QString PodcastDetailsPage::speakerName(const QString &speakerId) const
{
    try {
        for (const EmbeddingAttendee &a : m_tree.transcription().state().getAttendeesForPodcast(shownRecording().id))
            if (a.id == speakerId)
                return a.displayName();
    } catch (const std::exception &) {
    }
    return speakerId;
}

} // namespace corvane

// The editor page over a real editing session and our engine on a fake
// clock: it opens a recording and restores the composition it was given once
// its route has settled, publishes its menu controller (the newest page
// wins), shows the audio-analysis progress, says so when the recording
// cannot be opened, and reports engine failures without the texts they quote.

#include "app/services/app_logger.h"
#include "app/services/connectivity_service.h"
#include "app/services/speakers/audio_service.h"
#include "app/state/library/contact_cubit.h"
#include "app/services/preferences/preferences_store.h"
#include "app/services/export/audio_export_service.h"
#include "app/services/export/cut_list_export_service.h"
#include "app/services/export/export_ui.h"
#include "app/services/preferences/path_reachability.h"
#include "app/services/preferences/picker_directory_store.h"
#include "app/services/preferences/video_source_store.h"
#include "app/views/overlays/export_popup.h"
#include "app/services/quit/quit_save_flusher.h"
#include "app/services/preferences/recently_opened_store.h"
#include "app/services/version_check/version_check_service.h"
#include "app/state/app_state_tree.h"
#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/state/recording/word_timing_flow.h"
#include "app/views/editor/assistant/editor_assistant_panel.h"
#include "app/views/editor/panels/breath_controls.h"
#include "app/views/editor/panels/effects_panel.h"
#include "app/views/editor/panels/imported_audio_chip.h"
#include "app/views/editor/tabs/editor_right_tabs.h"
#include "app/views/pages/editor_page_panels.h"
#include "editor_ui/editor/editor_view.h"
#include "editor_ui/panels/editor_tabs.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_breaths.h"
#include "app/state/recording/session_imported_audio.h"
#include "app/state/recording/session_mix.h"
#include "app/state/recording/session_compositions.h"
#include "app/views/app_platform_menu.h"
#include "app/views/common/external_links.h"
#include "app/views/editor/speakers/assign_speaker_picker.h"
#include "app/views/pages/editor_page.h"
#include "editor_ui/editor/composition/composition_card.h"
#include "editor_ui/editor/composition/composition_dropdown.h"
#include "editor_ui/editor/editor_key_router.h"
#include "editor_ui/editor/top_bar/editor_top_bar.h"
#include "editor_ui/editor/top_bar/transcript_search_field.h"
#include "editor_ui/selection/in_editor_copy_marker.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/transcript/transcript_viewer_scrolling.h"
#include "editor_ui/views/search_picker.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/transcript/transcript_drop_placement.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/transcript_viewer_scrolling.h"
#include "editor_ui/runtime/virtual_list.h"
#include "editor_ui/panels/channel_gain_popup.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/popover_toolbar.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/status_views.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_toast.h"
#include "engine_session_fixture.h"
#include "platform/crash/crash_reporter.h"
#include "saved_files_fixture.h"
#include "tools/engine_fixtures/fixtures.h"

#include <QPointer>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QDrag>
#include <QMimeData>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// The sync session as the page reads it: a signed-in user (or none) and,
// when asked, the local database.
class PageSyncSession final : public SyncSessionHolder {
public:
    SyncSessionSnapshot snapshot() const override
    {
        SyncSessionSnapshot s;
        s.hasDatabase = bool(db);
        // With a database the user is signed in: the contacts list follows it.
        s.isLoggedIn = bool(db) && user.has_value();
        return s;
    }
    void init() override {}
    std::optional<QString> getUserId() const override { return user; }
    std::shared_ptr<sync::SyncDatabase> database() const override { return db; }
    void close() override {}

    std::optional<QString> user = QStringLiteral("owner-1");
    std::shared_ptr<sync::SyncDatabase> db;
};

// Answers the analysis progress polls from a script, one value per poll.
class ScriptedProgressHandle final : public engine::ObservedHandle {
public:
    using ObservedHandle::ObservedHandle;
    QCoro::Task<double> getMusicDetectionProgress() override
    {
        ++polls;
        co_return script.isEmpty() ? last : (last = script.takeFirst());
    }
    QList<double> script;
    double last = 0;
    int polls = 0;
};

// Answers the transcript's paragraphs from a list.
class ScriptedSpeakersHandle final : public engine::ObservedHandle {
public:
    using ObservedHandle::ObservedHandle;
    QCoro::Task<std::vector<engine::ApiSpeakerGroup>> getSpeakerGroups() override { co_return groups; }
    // Every paragraph, on every read.
    QCoro::Task<engine::ApiSpeakerGroupsChange> getSpeakerGroupsChange(uint64_t) override
    {
        engine::ApiSpeakerGroupsChange whole;
        whole.groupCount = int32_t(groups.size());
        whole.groups = groups;
        co_return whole;
    }
    std::vector<engine::ApiSpeakerGroup> groups;
};

engine::ApiSpeakerGroup speakerGroup(std::optional<std::string> speakerId, std::string text)
{
    engine::ApiSpeakerGroup g;
    g.speakerId = std::move(speakerId);
    g.text = std::move(text);
    return g;
}

// The pending-edits dialogs on screen.
std::vector<ui::ConfirmationModal *> openConfirmations()
{
    std::vector<ui::ConfirmationModal *> out;
    for (QWidget *w : QApplication::allWidgets())
        if (auto *modal = dynamic_cast<ui::ConfirmationModal *>(w); modal && modal->isVisible())
            out.push_back(modal);
    return out;
}


struct PageVersionChecker final : VersionChecker {
    QCoro::Task<VersionCheckResult> check() override { co_return VersionCheckResult{}; }
};

class EditorPageTest : public EngineSessionTest {
protected:
    void SetUp() override
    {
        EngineSessionTest::SetUp();
        world.setUp();
        ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());
        ui::VeskToast::resetForTesting();
        AppLogger::setOutput([this](const QString &line) { logged << line; });
        syncSession = new PageSyncSession;
        AppStateTree::Dependencies deps;
        deps.preferences = &preferences;
        deps.timers = &m_timers;
        deps.versionChecker = &checker;
        deps.createSyncSession = [this] { return std::unique_ptr<SyncSessionHolder>(syncSession); };
        tree = std::make_unique<AppStateTree>(std::move(deps));
        EditorSessionEnvironment env;
        env.clock = &m_clock;
        env.timers = &m_timers;
        env.quitFlusher = &flusher;
        session = std::make_unique<TranscriptEditCubit>(world.recordingId, std::move(env));
    }
    void TearDown() override
    {
        window.reset();
        delete nav.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (session && !session->isClosed())
            runTask(session->closeAndWait());
        session.reset();
        if (assistant)
            assistant->close();
        assistant.reset();
        tree.reset();
        AppLogger::setOutput({});
        ui::VeskToast::resetForTesting();
        world.tearDown();
        EngineSessionTest::TearDown();
    }

    EditorSyncDependencies syncDependencies() const
    {
        EditorSyncDependencies deps;
        deps.veskQueue = deps.recordingQueue = world.queue;
        deps.veskRepository = world.vesks.get();
        deps.recordingRepository = world.recordings.get();
        deps.ownerId = QStringLiteral("owner-1");
        return deps;
    }

    // The themed window with a toast layer around the navigator's view.
    void showWindow(ui::Brightness brightness = ui::Brightness::light)
    {
        window = std::make_unique<QWidget>();
        window->resize(1300, 768);
        theme = std::make_unique<ui::ThemeManager>(brightness, ui::BrandThemePalette::active());
        theme->attach(window.get());
        nav = new ui::RouteStack(nullptr, m_clock, m_timers);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ui::ToastPresenterScope(nav->view(), {}, nullptr, ui::KitTime{m_clock, m_timers}));
        nav->push(QStringLiteral("/"), new QWidget, false);
        window->show();
        QApplication::setActiveWindow(window.get());
        frames();
    }

    EditorPageDependencies pageDependencies(bool withSync = true)
    {
        EditorPageDependencies deps{ui::KitTime{m_clock, m_timers}, [this] { ++backs; }};
        deps.tree = tree.get();
        deps.navigator = nav;
        if (withSync)
            deps.syncDependencies = [this](const QString &) { return std::optional(syncDependencies()); };
        deps.recentlyOpened = &recent;
        deps.openExport = [this](QWidget *, ExportPopupArgs args) { exports.push_back(std::move(args)); };
        deps.connectivity = connectivity.get();
        return deps;
    }

    EditorPage *push(std::optional<qint64> commitIndex = std::nullopt, bool withSync = true, bool animated = false)
    {
        const auto row = runTask(world.recordings->getById(world.recordingId));
        EditorPageArgs args;
        args.recording = row.value_or(Recording{});
        args.recording.title = QStringLiteral("Episode 12");
        args.commitIndex = commitIndex;
        args.transcriptEditCubit = session.get();
        args.editorAssistantCubit = assistant.get();
        auto *page = new EditorPage(std::move(args), pageDependencies(withSync));
        nav->push(QStringLiteral("/editor"), page, animated);
        return page;
    }

    // Lets queued work run and frames pass (post-frame work runs after a repaint).
    void frames(int rounds = 4)
    {
        for (int i = 0; i < rounds; ++i) {
            QCoreApplication::processEvents();
            if (window)
                window->repaint();
            QCoreApplication::processEvents();
        }
    }
    void tick(std::chrono::milliseconds step)
    {
        m_timers.advance(step);
        frames(2);
    }

    // The session on the engine without the page: the recording as the
    // details page hands it over after its own opening.
    engine::VeskEditorHandlePtr openWithoutPage()
    {
        auto [handle, files] = runTask(VeskEditorService::importOrReloadRecording(importRequest(world.recordingId)));
        session->setEngineHandle(handle);
        const auto active = runTask(handle->getActiveCommitId());
        runTask(session->refreshEditorState(active ? std::optional<qint64>(qint64(*active)) : std::nullopt));
        return handle;
    }

    // The recording's assistant, pointed at a loopback port nothing serves.
    void makeAssistant()
    {
        EditorAssistantEnvironment env;
        env.clock = &m_clock;
        env.timers = &m_timers;
        env.accessToken = [this]() -> QCoro::Task<QString> {
            ++assistantTokenReads;
            co_return QStringLiteral("token");
        };
        env.assistantUrl = QStringLiteral("http://127.0.0.1:9");
        env.appVersion = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("1.0.0"); };
        assistant = std::make_unique<EditorAssistantCubit>(true, session->state().currentCommitId, world.recordingId,
                                                           std::move(env));
    }

    QStringList toastTitles() const
    {
        QStringList out;
        if (auto *presenter = ui::ToastPresenter::current())
            for (const auto &item : presenter->items())
                if (auto *v = qobject_cast<ui::VeskLoadingToastView *>(presenter->viewOf(item)))
                    out << v->config().message;
        return out;
    }

    SavedFilesWorld world;
    // Online, and no platform service asked.
    std::unique_ptr<ConnectivityService> connectivity = std::make_unique<ConnectivityService>(nullptr);
    QuitSaveFlusher flusher{m_timers};
    MemoryPreferencesStore preferences;
    PageVersionChecker checker;
    RecentlyOpenedStore recent{preferences};
    PageSyncSession *syncSession = nullptr; // owned by the tree
    std::unique_ptr<AppStateTree> tree;
    std::unique_ptr<TranscriptEditCubit> session;
    std::unique_ptr<EditorAssistantCubit> assistant; // handed to the pages when set
    int assistantTokenReads = 0;                     // one per connection attempt
    std::unique_ptr<QWidget> window;
    std::unique_ptr<ui::ThemeManager> theme;
    QPointer<ui::RouteStack> nav;
    QStringList logged;
    int backs = 0;
    std::vector<ExportPopupArgs> exports;
};

// The page brings the recording into the engine itself, is ready and shows
// its transcript; a later page given another composition switches to it
// once, and only after its route has settled.
TEST_F(EditorPageTest, OpensTheRecordingAndRestoresTheGivenCompositionOnceTheRouteSettles)
{
    world.layOutMedia(path("speech.wav"), path("speech.json"), QStringLiteral("5f0c2a8e-1111-4c1a-9a0b-1234567890ab"));
    showWindow();
    QPointer<EditorPage> first = push();
    ASSERT_TRUE(waitUntil([&] { return first->editorReady().value(); }, 20s));
    ASSERT_TRUE(session->editorHandle());
    EXPECT_TRUE(m_calls->contains(QStringLiteral("importRecording")));
    EXPECT_FALSE(first->errorState());
    EXPECT_EQ(recent.ids(), QStringList{world.recordingId});
    ASSERT_TRUE(waitUntil([&] { return first->viewer() && !first->viewer()->renderedSegments().isEmpty(); }, 10s));
    frames();
    EXPECT_TRUE(first->routeVisible());
    EXPECT_TRUE(first->routeSettled().value());
    EXPECT_EQ(EditorMenuRegistry::instance().controller(), first->menuController());

    // A second composition becomes the current one; the page goes.
    const qint64 original = *session->state().currentCommitId;
    const auto copy = runTask(session->compositions().duplicateCommit(original, QStringLiteral("Cut"), false));
    ASSERT_TRUE(copy);
    ASSERT_EQ(session->state().currentCommitId, *copy);
    nav->pop(QVariant(), false);
    frames();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(EditorMenuRegistry::instance().controller(), nullptr);

    // Reopened at the original: ready at once (the session holds its
    // handle), restored only once the route has settled, and only once.
    m_calls->clear();
    EditorPage *second = push(original);
    EXPECT_TRUE(second->editorReady().value());
    EXPECT_FALSE(second->routeSettled().value());
    EXPECT_FALSE(m_calls->contains(QStringLiteral("restoreCommit")));
    EXPECT_FALSE(m_calls->contains(QStringLiteral("importRecording")));
    ASSERT_TRUE(waitUntil([&] { return session->state().currentCommitId == original && !session->state().isLoading; }, 10s));
    EXPECT_TRUE(second->routeSettled().value());
    second->routeSettled().setValue(false);
    second->routeSettled().setValue(true);
    frames();
    EXPECT_EQ(m_calls->count(QStringLiteral("restoreCommit")), 1);
    EXPECT_FALSE(second->errorState());
}

// The page pushed last holds the menu bar; the older page going away leaves
// it there. The import command follows the session.
// The route counts as settled once the page's 300 ms slide has ended, not
// after its first frame.
TEST_F(EditorPageTest, TheRouteSettlesWhenTheSlideEnds)
{
    world.layOutMedia(path("speech.wav"), path("speech.json"), QStringLiteral("5f0c2a8e-1111-4c1a-9a0b-1234567890ab"));
    showWindow();
    EditorPage *page = push(std::nullopt, true, true);
    ASSERT_TRUE(nav->isTransitioning());
    frames();
    tick(50ms);
    EXPECT_FALSE(page->routeSettled().value()) << "settled one turn after the first show, mid-slide";
    tick(200ms);
    EXPECT_TRUE(nav->isTransitioning());
    EXPECT_FALSE(page->routeSettled().value()) << "settled mid-slide";
    tick(100ms);
    EXPECT_FALSE(nav->isTransitioning());
    EXPECT_TRUE(page->routeSettled().value()) << "not settled once the slide ended";
    // The editor region has the keys.
    ASSERT_TRUE(page->editorView());
    QWidget *region = page->editorView()->findChild<QWidget *>(QStringLiteral("editorRegion"));
    EXPECT_EQ(QApplication::focusWidget(), region);
    ASSERT_TRUE(waitUntil([&] { return page->editorReady().value(); }, 20s));
}

TEST_F(EditorPageTest, TheNewestPageWinsTheMenuController)
{
    openWithoutPage();
    showWindow();
    QPointer<EditorPage> older = push();
    frames();
    ASSERT_EQ(EditorMenuRegistry::instance().controller(), older->menuController());
    EditorPage *newer = push();
    frames();
    EditorMenuController *controller = newer->menuController();
    ASSERT_EQ(EditorMenuRegistry::instance().controller(), controller);
    EXPECT_EQ(controller->cubit(), session.get());
    EXPECT_EQ(controller->editorView(), newer->editorView());

    delete older.data();
    frames();
    EXPECT_EQ(EditorMenuRegistry::instance().controller(), controller);

    // Import is offered while the session is idle with a composition and a handle.
    ASSERT_TRUE(controller->importCommand()->value());
    session->setBusy(true);
    EXPECT_FALSE(controller->importCommand()->value());
    session->clearBusy();
    EXPECT_TRUE(controller->importCommand()->value());

    nav->pop(QVariant(), false);
    frames();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(EditorMenuRegistry::instance().controller(), nullptr);
}

// The bar never moves back; at 1.0 it gives way to "Finishing up…" on the
// same poll, which goes after its time limit even while the engine still
// reports the analysis.
TEST_F(EditorPageTest, TheAnalysisToastNeverMovesBackAndFinishingUpHasATimeLimit)
{
    const auto real = openWithoutPage();
    auto scripted = std::make_shared<ScriptedProgressHandle>(real, m_calls);
    scripted->script = {0.3, 0.2, 0.5, 1.2};
    session->setEngineHandle(scripted);
    showWindow();
    EditorPage *page = push();
    frames();
    EXPECT_FALSE(page->analysisToast().isValid());

    TranscriptEditChanges analysing;
    analysing.isAnalyzingAudio = true;
    session->emitSnapshot(session->state().copyWith(analysing));
    frames();
    ASSERT_TRUE(page->analysisToast().isValid());
    EXPECT_EQ(toastTitles(), QStringList{QString::fromUtf8(EditorPage::analysisToastTitle)});

    QList<double> shown;
    for (int i = 0; i < 3; ++i) {
        tick(EditorPage::analysisPollInterval);
        shown << page->analysisProgress();
    }
    EXPECT_EQ(shown, (QList<double>{0.3, 0.3, 0.5}));
    EXPECT_FALSE(page->analysisFinishing());
    tick(EditorPage::analysisPollInterval);
    EXPECT_EQ(page->analysisProgress(), 1.0);
    EXPECT_TRUE(page->analysisFinishing());
    frames();
    EXPECT_EQ(toastTitles(), QStringList{QString::fromUtf8(EditorPage::finishingToastTitle)});
    // No more polls once finishing.
    const int polls = scripted->polls;
    tick(1000ms);
    EXPECT_EQ(scripted->polls, polls);

    tick(EditorPage::finishingToastLimit);
    frames();
    EXPECT_FALSE(page->analysisToast().isValid());
    EXPECT_TRUE(toastTitles().isEmpty());
    // Still analysing by the session's word: it does not come back.
    session->emitSnapshot(session->state().copyWith(TranscriptEditChanges{}));
    tick(1000ms);
    EXPECT_TRUE(toastTitles().isEmpty());

    // A new analysis shows a fresh bar.
    TranscriptEditChanges done;
    done.isAnalyzingAudio = false;
    session->emitSnapshot(session->state().copyWith(done));
    frames();
    session->emitSnapshot(session->state().copyWith(analysing));
    frames();
    ASSERT_TRUE(page->analysisToast().isValid());
    EXPECT_EQ(page->analysisProgress(), 0.0);
    EXPECT_EQ(toastTitles(), QStringList{QString::fromUtf8(EditorPage::analysisToastTitle)});
}

// Without a database or a signed-in user the page says so, with a way back,
// instead of showing an empty editor.
TEST_F(EditorPageTest, AnEditorThatCannotOpenShowsAnErrorCard)
{
    struct Case {
        const char *name;
        bool withSync;
        std::optional<QString> user;
        EditorPage::OpenFailure failure;
        const char *warning;
        const char *text;
    };
    const Case cases[] = {
        {"no database", false, QStringLiteral("owner-1"), EditorPage::OpenFailure::noDatabase,
         "Editor: Attachment queues or DB not available", "Your library isn't available"},
        {"no user", true, std::nullopt, EditorPage::OpenFailure::noUser, "Editor: No user ID available",
         "You're signed out"},
    };
    showWindow();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        logged.clear();
        backs = 0;
        syncSession->user = c.user;
        EditorPage *page = push(std::nullopt, c.withSync);
        frames();
        EXPECT_TRUE(page->editorReady().value());
        EXPECT_FALSE(session->editorHandle());
        EXPECT_EQ(page->openFailure(), c.failure);
        EXPECT_TRUE(logged.join('\n').contains(QString::fromUtf8(c.warning)));
        ASSERT_TRUE(page->errorState());
        EXPECT_TRUE(page->errorState()->isVisible());
        EXPECT_FALSE(page->editorView()->isVisible());
        auto *card = page->errorState()->findChild<ui::VeskStatusBanner *>();
        ASSERT_TRUE(card);
        EXPECT_TRUE(card->property("subtitle").toString().startsWith(QString::fromUtf8(c.text)));
        // Back is the one control, and it has the keys.
        auto *back = page->errorState()->findChild<ui::VeskButton *>(QStringLiteral("editor-page-error-back"));
        ASSERT_TRUE(back);
        EXPECT_EQ(QApplication::focusWidget(), back);
        QTest::keyClick(back, Qt::Key_Space);
        frames();
        EXPECT_EQ(backs, 1);
        nav->pop(QVariant(), false);
        frames();
    }
}

// The error card in both brightnesses (build/gallery/editor_page_error_*.png).
TEST_F(EditorPageTest, WritesTheErrorCardInLightAndDark)
{
    QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
    syncSession->user.reset();
    for (const auto brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        const QString name = brightness == ui::Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
        if (window) {
            window.reset();
            delete nav.data();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        showWindow(brightness);
        EditorPage *page = push();
        frames();
        ASSERT_TRUE(page->errorState());
        ASSERT_TRUE(window->grab().toImage().save(QStringLiteral(CORVANE_GALLERY_DIR "/editor_page_error_") + name
                                                  + ".png"));
    }
}

// Engine failures go to the log and the crash reporter, grouped by
// operation, with every quoted text hidden in both.
TEST_F(EditorPageTest, EngineFailuresAreReportedWithQuotedTextsHidden)
{
    openWithoutPage();
    showWindow();
    platform::CrashReporter crash(m_clock, m_timers);
    crash.init({});
    platform::CrashReporter::setShared(&crash);
    EditorPage *page = push();
    frames();
    logged.clear();
    page->reportEngineError(QStringLiteral("correct"),
                            QStringLiteral("could not read '/Users/ann/secret.wav' for 'Dear Ann'"));
    platform::CrashReporter::setShared(nullptr);
    const QString log = logged.join('\n');
    EXPECT_TRUE(log.contains(QStringLiteral("editor engine failure: correct")));
    EXPECT_TRUE(log.contains(QStringLiteral("could not read '<redacted>' for '<redacted>'")));
    EXPECT_FALSE(log.contains(QStringLiteral("secret")));
    ASSERT_EQ(crash.events().size(), 1);
    const platform::CrashEvent event = crash.events().front(); // events() is a copy
    EXPECT_EQ(event.message,
              QStringLiteral("editor engine failure (correct): could not read '<redacted>' for '<redacted>'"));
    EXPECT_EQ(event.level, platform::CrashLevel::Error);
    EXPECT_EQ(event.fingerprint, (QStringList{QStringLiteral("editor-engine"), QStringLiteral("correct")}));
}

// The Original offers a duplicate named "Original (Copy)", saved at once.
// A switch with pending edits asks once, with the page's three choices;
// the screen asks the session at that moment, not at the last rebuild.
TEST_F(EditorPageTest, DuplicatesAndSwitchesCompositionsAskingOnceAboutPendingEdits)
{
    world.layOutMedia(path("speech.wav"), path("speech.json"), QStringLiteral("5f0c2a8e-1111-4c1a-9a0b-1234567890ab"));
    showWindow();
    EditorPage *page = push();
    ASSERT_TRUE(waitUntil([&] { return page->editorReady().value() && !session->state().isLoading; }, 20s));
    frames();
    const qint64 original = *session->state().currentCommitId;
    m_calls->clear();

    runTask(page->editorView()->config().onDuplicateComposition(original));
    const QList<CompositionInfo> &compositions = session->state().compositions;
    const auto copy = std::find_if(compositions.begin(), compositions.end(),
                                   [](const CompositionInfo &c) { return c.name == QStringLiteral("Original (Copy)"); });
    ASSERT_NE(copy, compositions.end());
    const qint64 copyId = copy->commitId;
    // Saved at once, without waiting for the save timer.
    EXPECT_GE(m_calls->count(QStringLiteral("saveProject")), 1);
    EXPECT_FALSE(world.column("veskproj_file_id").isEmpty());
    const qint64 current = *session->state().currentCommitId;
    const qint64 other = current == original ? copyId : original;

    // Pending edits arrive without a rebuild; the getters see them.
    TranscriptEditChanges pending;
    pending.hasPendingEdits = true;
    session->emitSnapshot(session->state().copyWith(pending));
    frames();
    const ui::EditorView &config = page->editorView()->config();
    EXPECT_TRUE(config.hasPendingEdits());
    EXPECT_EQ(config.readCurrentCommitId(), current);

    struct Case {
        const char *name;
        std::optional<int> button; // none: Escape
        qint64 expectedCurrent;
        bool expectedPending;
    };
    // The screen asks its own question before the switch; once the edits
    // are applied or discarded the page has nothing more to ask.
    const Case cases[] = {
        {"escape keeps everything", std::nullopt, current, true},
        {"discard edits and switch", 0, other, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto switching = page->editorView()->handleCompositionSelected(other);
        frames();
        const auto shown = openConfirmations();
        ASSERT_EQ(shown.size(), 1u);
        ui::ConfirmationModal *modal = shown.front();
        EXPECT_EQ(modal->config().title, QStringLiteral("You have unsaved edits"));
        QStringList labels;
        for (ui::VeskButton *b : modal->actionButtons())
            labels << b->config().label.value_or(QString());
        EXPECT_EQ(labels, (QStringList{QStringLiteral("Discard edits"), QStringLiteral("Apply edits")}));
        if (c.button)
            modal->actionButtons()[size_t(*c.button)]->config().onPressed();
        else
            QTest::keyClick(modal, Qt::Key_Escape);
        runTask(std::move(switching));
        frames();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(openConfirmations().empty());
        EXPECT_EQ(session->state().currentCommitId, c.expectedCurrent);
        EXPECT_EQ(session->state().hasPendingEdits, c.expectedPending);
    }
}

// Export opens the popup for the composition or the selection, with the
// transcript as plain text: a "[name]" line at each change of speaker and
// a blank line between paragraphs.
TEST_F(EditorPageTest, ExportGetsThePlainTextTranscript)
{
    syncSession->db = std::shared_ptr<sync::SyncDatabase>(world.db.get(), [](sync::SyncDatabase *) {});
    const auto real = openWithoutPage();
    auto scripted = std::make_shared<ScriptedSpeakersHandle>(real, m_calls);
    session->setEngineHandle(scripted);
    const Contact ann = runTask(tree->contacts().createContact(QStringLiteral("Ann"), QString()));
    runTask(tree->audioService().linkSpeaker(QStringLiteral("spk-ann"), ann));
    showWindow();
    EditorPage *page = push();
    frames();

    struct Case {
        const char *name;
        std::vector<engine::ApiSpeakerGroup> groups;
        QString text;
    };
    const Case cases[] = {
        {"a person, then a speaker without one",
         {speakerGroup("spk-ann", "First."), speakerGroup("spk-ann", "Second."), speakerGroup(std::nullopt, "Third.")},
         QStringLiteral("[Ann]\nFirst.\n\nSecond.\n\n\n[Unknown]\nThird.")},
        {"no speaker first, then a speaker nobody is linked to",
         {speakerGroup(std::nullopt, "Intro."), speakerGroup("spk-x", "Hello."), speakerGroup("spk-ann", "Hi.")},
         QStringLiteral("Intro.\n\n\n[Unknown]\nHello.\n\n\n[Ann]\nHi.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scripted->groups = c.groups;
        exports.clear();
        const ui::EditorView &config = page->editorView()->config();
        config.onExport(std::nullopt, page->editorView()->viewData());
        ASSERT_EQ(exports.size(), 1u);
        const ExportPopupArgs &args = exports.front();
        EXPECT_EQ(args.title, QStringLiteral("Episode 12"));
        EXPECT_EQ(args.session, session.get());
        EXPECT_FALSE(args.commitId);
        EXPECT_FALSE(args.clipRange);
        EXPECT_FALSE(args.compositionName); // the original
        ASSERT_TRUE(args.transcriptionText);
        EXPECT_EQ(runTask(args.transcriptionText()), c.text);
        EXPECT_TRUE(args.onSave);
    }

    // The selection: its own length.
    exports.clear();
    page->editorView()->config().onExportSelection(1000, 3500, page->editorView()->viewData());
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports.front().clipRange, (ExportClipMs{1000, 3500}));
    EXPECT_EQ(exports.front().duration, std::chrono::milliseconds(2500));
}

// Linking a speaker replaces its person in one step: when the new link
// cannot be written the old one stays, and the speaker is never left
// without its person.
TEST_F(EditorPageTest, AFailedSpeakerLinkKeepsTheOldPerson)
{
    syncSession->db = std::shared_ptr<sync::SyncDatabase>(world.db.get(), [](sync::SyncDatabase *) {});
    AudioService &audio = tree->audioService();
    const Contact ann = runTask(tree->contacts().createContact(QStringLiteral("Ann"), QString()));
    const Contact bob = runTask(tree->contacts().createContact(QStringLiteral("Bob"), QString()));
    runTask(audio.linkSpeaker(QStringLiteral("spk-1"), ann));
    auto personOf = [&](const QString &speaker) {
        const auto found = runTask(audio.loadContactsForSpeakerIds({speaker})).value(speaker);
        return found ? found->id : QString();
    };
    ASSERT_EQ(personOf(QStringLiteral("spk-1")), ann.id);

    world.exec(QStringLiteral("CREATE TRIGGER refuse_links BEFORE INSERT ON ps_data__contact_voice_embeddings "
                              "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    EXPECT_ANY_THROW(runTask(audio.linkSpeaker(QStringLiteral("spk-1"), bob)));
    EXPECT_EQ(personOf(QStringLiteral("spk-1")), ann.id);

    world.exec(QStringLiteral("DROP TRIGGER refuse_links"));
    runTask(audio.linkSpeaker(QStringLiteral("spk-1"), bob));
    EXPECT_EQ(personOf(QStringLiteral("spk-1")), bob.id);
    const auto links = runTask(tree->contacts().getAllForUser(QStringLiteral("owner-1")));
    EXPECT_EQ(std::count_if(links.begin(), links.end(),
                            [](const ContactVoiceEmbedding &l) { return l.embeddingId == QStringLiteral("spk-1"); }),
              1);
    runTask(audio.unlinkSpeaker(QStringLiteral("spk-1")));
    EXPECT_TRUE(personOf(QStringLiteral("spk-1")).isEmpty());
}

// Unlinking a voice, from the timeline or the transcript's speaker row,
// asks first; only a confirmation removes the link.
TEST_F(EditorPageTest, UnlinkingAVoiceAsksFirst)
{
    syncSession->db = std::shared_ptr<sync::SyncDatabase>(world.db.get(), [](sync::SyncDatabase *) {});
    openWithoutPage();
    const Contact ann = runTask(tree->contacts().createContact(QStringLiteral("Ann"), QString()));
    AudioService &audio = tree->audioService();
    auto linked = [&] {
        return runTask(audio.loadContactsForSpeakerIds({QStringLiteral("spk-1")})).value(QStringLiteral("spk-1"))
            .has_value();
    };
    // Linked before the page opens: the page hands the person's name to the
    // engine once it is ready, a change of the links that comes in its own
    // time and must have come before the questions below are asked.
    runTask(audio.linkSpeaker(QStringLiteral("spk-1"), ann));
    const auto linksBeforePage = session->state().speakerLinksVersion;
    showWindow();
    EditorPage *page = push();
    ASSERT_TRUE(waitUntil([&] {
        frames(1);
        return session->state().speakerLinksVersion > linksBeforePage;
    }, 10s));
    ui::TranscriptSegment row;
    row.speakerId = QStringLiteral("spk-1");
    const ui::EditorView &config = page->editorView()->config();
    for (const bool fromRow : {false, true}) {
        SCOPED_TRACE(fromRow ? "speaker row" : "timeline");
        if (!linked())
            runTask(audio.linkSpeaker(QStringLiteral("spk-1"), ann));
        for (const bool confirm : {false, true}) {
            const auto version = session->state().speakerLinksVersion;
            auto unlinking = fromRow ? config.onSpeakerUnlink(row) : config.onDeleteSpeakerById(QStringLiteral("spk-1"));
            frames();
            const auto shown = openConfirmations();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_TRUE(linked());
            if (confirm)
                shown.front()->findChild<ui::VeskButton *>(QStringLiteral("dialog-action"))->config().onPressed();
            else
                QTest::keyClick(shown.front(), Qt::Key_Escape);
            runTask(std::move(unlinking));
            frames();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_EQ(linked(), !confirm);
            EXPECT_EQ(session->state().speakerLinksVersion > version, confirm);
        }
    }
}

} // namespace
} // namespace corvane::testing

namespace corvane::testing {
namespace {

// The screen carries the side tabs with the assistant and the effects panel
// over the real session; the assistant connects once, only after the editor
// is ready and the route has settled; the timeline's clip moves and trims
// and the word-timing opener reach the session.
TEST_F(EditorPageTest, PlacesTheSideTabsAndWiresTheTimelineToTheSession)
{
    const auto handle = openWithoutPage();
    const QString bed = projectDir() + "/bed.wav";
    fx::writeLongWorkingWav(bed.toStdString(), 2.0);
    const QString clipId = QString::fromStdString(runTask(handle->importBackgroundMusicClip(bed.toStdString(), 1.0, std::nullopt)));
    runTask(session->refreshEditorState(session->state().currentCommitId));
    makeAssistant();
    showWindow();
    EditorPage *page = push();
    ASSERT_TRUE(page->panels());
    EXPECT_TRUE(page->editorReady().value());
    EXPECT_FALSE(page->routeSettled().value());
    EXPECT_EQ(assistantTokenReads, 0);

    ASSERT_TRUE(waitUntil([&] { return page->panels()->rightTabs() != nullptr; }, 10s));
    EditorRightTabs *tabs = page->panels()->rightTabs();
    EXPECT_TRUE(page->isAncestorOf(tabs));
    for (const char *id : {"assistant", "mixer", "vantel", "effects", "spatial"})
        EXPECT_TRUE(tabs->tabs()->tile(QString::fromLatin1(id))) << id;
    EXPECT_EQ(tabs->tabs()->activeId(), QStringLiteral("assistant"));

    ASSERT_TRUE(waitUntil([&] { return page->routeSettled().value() && assistantTokenReads > 0; }, 10s));
    frames();
    ASSERT_TRUE(page->panels()->assistantPanel());
    EXPECT_TRUE(tabs->isAncestorOf(page->panels()->assistantPanel()));
    // New snapshots rebuild the screen's configuration: the same tabs stay
    // and the assistant is not connected again.
    TranscriptEditChanges changed;
    changed.dataVersion = session->state().dataVersion + 1;
    session->emitSnapshot(session->state().copyWith(changed));
    frames();
    EXPECT_EQ(page->panels()->rightTabs(), tabs);
    EXPECT_EQ(assistantTokenReads, 1);

    // The Effects tab shows the session's effects panel.
    tabs->tabs()->tapTile(QStringLiteral("effects"));
    ASSERT_TRUE(waitUntil([&] { return tabs->tabs()->panel(QStringLiteral("effects")) != nullptr; }, 5s));
    EXPECT_TRUE(tabs->tabs()->panel(QStringLiteral("effects"))->findChild<VeskpodcastEffectsPanel *>());

    // The timeline's callbacks act on the session.
    const ui::EditorView &config = page->editorView()->config();
    ASSERT_TRUE(config.onBackgroundClipMove && config.onBackgroundClipTrim && config.onOpenWordTiming);
    EXPECT_TRUE(config.importChipBuilder);
    EXPECT_TRUE(runTask(config.onBackgroundClipMove({{clipId, 3.0}})));
    auto clips = runTask(handle->getBackgroundMusicClips());
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_NEAR(clips[0].timelineStart, 3.0, 0.02);
    EXPECT_TRUE(runTask(page->editorView()->config().onBackgroundClipTrim(clipId, 0.0, 1.0, 4.0)));
    clips = runTask(handle->getBackgroundMusicClips());
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_NEAR(clips[0].timelineStart, 4.0, 0.02);

    window.reset();
    delete nav.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The opened page with its side tabs in both brightnesses
// (build/gallery/editor_page_tabs_*.png).
TEST_F(EditorPageTest, WritesThePageWithItsTabsInLightAndDark)
{
    QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
    openWithoutPage();
    makeAssistant();
    for (const auto brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        const QString name = brightness == ui::Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
        if (window) {
            window.reset();
            delete nav.data();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        showWindow(brightness);
        window->resize(1440, 900);
        EditorPage *page = push();
        ASSERT_TRUE(waitUntil([&] { return page->viewer() && !page->viewer()->renderedSegments().isEmpty()
                                           && page->panels()->rightTabs(); }, 10s));
        for (int i = 0; i < 10; ++i)
            tick(50ms);
        ASSERT_TRUE(window->grab().toImage().save(QStringLiteral(CORVANE_GALLERY_DIR "/editor_page_tabs_") + name
                                                  + ".png"));
    }
}

// With the menu bar in the window and the editor open, each key acts once:
// inside the editor the editor takes it, in a text field the field does, and
// elsewhere in the window the menu item does.
TEST_F(EditorPageTest, EachKeyActsOnceWithTheMenuBarAndTheEditorPresent)
{
    openWithoutPage();
    showWindow();
    auto *bar = new QMenuBar(window.get());
    window->layout()->setMenuBar(bar);
    auto *outside = new QPushButton(QStringLiteral("Elsewhere"));
    window->layout()->addWidget(outside);
    AppPlatformMenu menu(QStringLiteral("Corvane Studio"), *tree, bar);
    EditorPage *page = push();
    frames();
    ASSERT_EQ(EditorMenuRegistry::instance().controller(), page->menuController());
    ui::EditorViewState *view = page->editorView();
    ASSERT_TRUE(view);

    QPointer<QAction> undo;
    for (QAction *top : bar->actions())
        if (top->menu() && top->text() == QStringLiteral("&Edit"))
            for (QAction *item : top->menu()->actions())
                if (item->text() == QStringLiteral("&Undo"))
                    undo = item;
    ASSERT_TRUE(undo);
    // The menu item stays enabled for this check whatever the history holds.
    undo->setEnabled(true);
    int menuUndos = 0;
    QObject::connect(undo, &QAction::triggered, [&] { ++menuUndos; });
    const auto press = [&](QWidget *target) {
        target->setFocus();
        frames(1);
        QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
        frames(1);
    };

    // Inside the editor: the editor's key, not the menu item.
    QWidget *region = view->keyRouter().region();
    const int routed = view->keyRouter().routedKeyCount();
    press(region);
    EXPECT_EQ(view->keyRouter().routedKeyCount(), routed + 1);
    EXPECT_EQ(menuUndos, 0);

    // A text field in the editor edits its own text.
    auto *field = new QLineEdit(region);
    field->show();
    field->setText(QStringLiteral("abc"));
    field->setText(QStringLiteral("abcd"));
    field->setFocus();
    field->end(false);
    QTest::keyClick(field, Qt::Key_Backspace);
    ASSERT_EQ(field->text(), QStringLiteral("abcd").left(3));
    press(field);
    EXPECT_EQ(field->text(), QStringLiteral("abcd"));
    EXPECT_EQ(view->keyRouter().routedKeyCount(), routed + 1);
    EXPECT_EQ(menuUndos, 0);
    // The menu's Delete reaching the editor's router also stays in the field.
    field->setFocus();
    field->end(false);
    EXPECT_TRUE(view->keyRouter().route(ui::EditorCommand::deleteSelection));
    EXPECT_EQ(field->text(), QStringLiteral("abc"));
    delete field;

    // Elsewhere in the window: the menu item, once.
    press(outside);
    ASSERT_TRUE(undo);
    EXPECT_EQ(menuUndos, 1);
    EXPECT_EQ(view->keyRouter().routedKeyCount(), routed + 1);
}

// The recording with a jingle placed after its third unit and two breaths
// marked on the first paragraph, on the page in the given brightness.
class EditorPageTranscriptTest : public EditorPageTest {
protected:
    void placeJingle()
    {
        const auto handle = openWithoutPage();
        const QString jingle = projectDir() + "/jingle.wav";
        fx::writeLongWorkingWav(jingle.toStdString(), 2.0);
        jingleUnit = runTask(handle->importAudioAsUnitFromPath(jingle.toStdString(), "Jingle"));
        TranscriptEditChanges staged;
        staged.pendingImport = ImportedAudioFile{QStringLiteral("jingle"), jingle, QStringLiteral("Jingle"),
                                                 quint64(jingleUnit), 2.0};
        session->emitSnapshot(session->state().copyWith(staged));
        runTask(session->importedAudio().insertStagedAudioAtPosition(3));
        const auto units = runTask(handle->currentUnits());
        ASSERT_GT(units.size(), 3u);
        ASSERT_EQ(units[3], jingleUnit);
        engineHandle = handle;
    }
    EditorPage *showPage(ui::Brightness brightness = ui::Brightness::light)
    {
        showWindow(brightness);
        window->resize(1440, 900);
        EditorPage *page = push();
        EXPECT_TRUE(waitUntil([&] { return page->viewer() && page->viewer()->renderedSegments().size() > 1; }, 10s));
        frames();
        return page;
    }
    // Two breaths on words of the first paragraph: one plain, one at the
    // floor of -30 dB and 80 ms long.
    void markBreaths(EditorPage *page)
    {
        const ui::TranscriptSegment *first = nullptr;
        for (const ui::TranscriptSegment &s : page->viewer()->renderedSegments())
            if (!s.isImported && s.words.size() >= 4) {
                first = &s;
                break;
            }
        ASSERT_TRUE(first);
        QList<BreathOccurrence> breaths;
        for (int i : {1, 3}) {
            const ui::TranscriptWord &w = first->words[i];
            BreathOccurrence b;
            b.breath.breathId = "breath-" + std::to_string(i);
            b.breath.stateIndex = uint64_t(w.stateIndex);
            b.breath.unitId = *w.unitId;
            b.breath.gainDb = i == 1 ? -24.f : -30.f;
            b.breath.durationMs = i == 1 ? 180 : 80;
            b.breath.treatment = "untreated";
            b.breath.canLower = b.breath.canShorten = b.breath.flag16 = true;
            b.classification = QStringLiteral("likely");
            breaths << b;
        }
        TranscriptEditChanges c;
        c.breaths = breaths;
        c.breathScanCompleted = true;
        session->emitSnapshot(session->state().copyWith(c));
        frames();
    }
    QList<BreathTranscriptMarker *> markers(EditorPage *page) const
    {
        QList<BreathTranscriptMarker *> out;
        for (auto *m : page->viewer()->findChildren<BreathTranscriptMarker *>())
            if (m->isVisible())
                out << m;
        std::sort(out.begin(), out.end(), [](auto *a, auto *b) { return a->breath().breath.breathId < b->breath().breath.breathId; });
        return out;
    }
    DraggableAudioFileChip *chip(EditorPage *page) const
    {
        for (auto *c : page->viewer()->findChildren<DraggableAudioFileChip *>())
            if (c->isVisible())
                return c;
        return nullptr;
    }
    void TearDown() override
    {
        DraggableAudioFileChip::setDragRunnerForTesting({});
        EditorPageTest::TearDown();
    }

    uint64_t jingleUnit = 0;
    engine::VeskEditorHandlePtr engineHandle;
};

// The jingle stands in the transcript as its chip, as wide as the paragraphs;
// through the page its drag moves the unit, a tap seeks inside it, its volume
// and its deletion reach the session.
TEST_F(EditorPageTranscriptTest, TheImportedChipActsOnTheSessionThroughTheTranscript)
{
    placeJingle();
    EditorPage *page = showPage();
    ui::EditorTranscriptViewer *viewer = page->viewer();
    DraggableAudioFileChip *jingle = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (jingle = chip(page)) != nullptr; }, 5s));
    EXPECT_EQ(jingle->config().file.name, "Jingle");
    EXPECT_EQ(jingle->durationLabel(), std::optional<QString>("0:02"));
    EXPECT_LE(jingle->width(), viewer->paragraphWidth());
    EXPECT_GE(jingle->width(), viewer->paragraphWidth() - 16) << "the paragraph width, less the scroll bar";
    int row = -1;
    for (int i = 0; i < viewer->renderedSegments().size(); ++i)
        if (viewer->renderedSegments()[i].isImported)
            row = i;
    ASSERT_GE(row, 0);
    EXPECT_TRUE(viewer->list()->rowWidget(row)->isAncestorOf(jingle));
    const ui::TranscriptSegment &imported = viewer->renderedSegments()[row];
    const double start = imported.startMs / 1000.0, duration = imported.endMs / 1000.0 - start;

    // A tap in the middle seeks to the middle of the jingle. Session changes
    // rebuild the transcript's rows, so each gesture takes the chip that
    // stands at that moment.
    frames();
    ASSERT_TRUE(waitUntil([&] { return (jingle = chip(page)) != nullptr; }, 5s));
    const int x = 3 + (jingle->width() - 6) / 2;
    const double expected = start + duration * (x - 3) / (jingle->width() - 6);
    QTest::mouseClick(jingle, Qt::LeftButton, {}, QPoint(x, DraggableAudioFileChip::height / 2));
    ASSERT_TRUE(waitUntil([&] { return std::abs(session->state().currentPosition - expected) < 1e-6; }, 5s))
        << session->state().currentPosition << " " << expected;

    // Dragged onto the top of the first paragraph, it moves to the start.
    DraggableAudioFileChip::setDragRunnerForTesting([&](QDrag &drag) {
        QWidget *viewport = viewer->list()->viewport();
        QWidget *first = viewer->list()->rowWidget(0);
        ASSERT_TRUE(first);
        EXPECT_TRUE(viewer->scrolling().importDrop().importDragActive());
        const QPoint at = viewport->mapFromGlobal(first->mapToGlobal(QPoint(first->width() / 2, 2)));
        QDragEnterEvent enter(at, Qt::MoveAction, drag.mimeData(), Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at, Qt::MoveAction, drag.mimeData(), Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &move);
        QDropEvent drop(QPointF(at), Qt::MoveAction, drag.mimeData(), Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &drop);
    });
    frames();
    ASSERT_TRUE(waitUntil([&] { return (jingle = chip(page)) != nullptr; }, 5s));
    QTest::mousePress(jingle, Qt::LeftButton, {}, QPoint(40, 10));
    QTest::mouseMove(jingle, QPoint(42, 40));
    QTest::mouseRelease(jingle, Qt::LeftButton, {}, QPoint(42, 40));
    ASSERT_TRUE(waitUntil([&] { return runTask(engineHandle->currentUnits()).front() == jingleUnit; }, 5s));
    EXPECT_FALSE(viewer->scrolling().importDrop().importDragActive());
    ASSERT_TRUE(waitUntil([&] { return !viewer->renderedSegments().isEmpty() && viewer->renderedSegments()[0].isImported; }, 5s));
    frames();

    // Its volume, set in its popover, is the unit's gain.
    ASSERT_TRUE(waitUntil([&] { return (jingle = chip(page)) != nullptr; }, 5s));
    jingle->openGainPopover();
    frames();
    ui::ChannelGainPopup *popup = nullptr;
    for (auto *p : QApplication::allWidgets())
        if (auto *g = qobject_cast<ui::ChannelGainPopup *>(p); g && g->isVisible())
            popup = g;
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->shownDb(), 0);
    ASSERT_TRUE(popup->config().onChangeEnd);
    popup->config().onChangeEnd(-6);
    ASSERT_TRUE(waitUntil([&] {
        frames(1);
        DraggableAudioFileChip *now = chip(page);
        return now && now->config().gainDb == -6;
    }, 5s));
    ui::PickerPopover::dismissAll();
    frames();

    // Deleting it, once confirmed, takes the unit out. The chip is watched
    // from the moment it asks: a reload still on its way (the gain's) may
    // rebuild its row while the question comes up.
    jingle = chip(page);
    ASSERT_TRUE(jingle);
    const QPointer<DraggableAudioFileChip> asked(jingle);
    jingle->confirmDelete();
    frames();
    ui::ConfirmationModal *modal = nullptr;
    for (auto *w : QApplication::allWidgets())
        if (auto *m = qobject_cast<ui::ConfirmationModal *>(w); m && m->isVisible())
            modal = m;
    ASSERT_TRUE(modal);
    EXPECT_EQ(modal->config().title, "Delete imported audio?");
    auto *yes = modal->findChild<ui::VeskButton *>("dialog-action");
    ASSERT_TRUE(yes);
    // A session change rebuilds the chip's row while the question is open;
    // the new chip of the same unit keeps the answer: it deletes the unit.
    for (int i = 0; i < viewer->renderedSegments().size(); ++i)
        if (viewer->renderedSegments()[i].isImported)
            viewer->list()->rebuildRow(i);
    ASSERT_TRUE(waitUntil([&] {
        frames(1);
        return asked.isNull();
    }, 5s));
    yes->config().onPressed();
    ASSERT_TRUE(waitUntil([&] {
        const auto units = runTask(engineHandle->currentUnits());
        return std::find(units.begin(), units.end(), jingleUnit) == units.end();
    }, 5s));
    ASSERT_TRUE(waitUntil([&] {
        frames(1);
        return chip(page) == nullptr;
    }, 5s));
}

// The breaths are marked at their words; a right-click on one opens its
// review in the session, draws its tag selected and shows the toolbar with
// the rules of a breath at -30 dB and 80 ms; closing the toolbar ends the
// review.
TEST_F(EditorPageTranscriptTest, BreathMarkersOpenTheirReviewInTheSession)
{
    openWithoutPage();
    EditorPage *page = showPage();
    markBreaths(page);
    QList<BreathTranscriptMarker *> tags = markers(page);
    ASSERT_EQ(tags.size(), 2);
    EXPECT_FALSE(tags[0]->isSelected() || tags[1]->isSelected());
    EXPECT_EQ(tags[1]->parentWidget()->toolTip(), "Right-click to review breath");

    QTest::mouseClick(tags[1], Qt::RightButton, {}, QPoint(12, 10));
    ASSERT_TRUE(waitUntil([&] { return session->state().breathReviewOpen; }, 5s));
    ASSERT_TRUE(session->state().selectedBreath);
    EXPECT_EQ(session->state().selectedBreath->breath.breathId, "breath-3");
    EXPECT_FALSE(session->state().breathSelectionReveal) << "a marker that was clicked is already in view";
    BreathReviewPopover *review = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        tick(50ms);
        review = nullptr;
        for (auto *w : QApplication::allWidgets())
            if (auto *r = qobject_cast<BreathReviewPopover *>(w); r && r->isVisible())
                review = r;
        return review != nullptr;
    }, 5s));
    tags = markers(page);
    ASSERT_EQ(tags.size(), 2);
    EXPECT_FALSE(tags[0]->isSelected());
    EXPECT_TRUE(tags[1]->isSelected());
    ASSERT_TRUE(review->shownBreath());
    EXPECT_EQ(review->shownBreath()->breath.breathId, "breath-3");
    const auto item = [&](const char *key) { return review->findChild<ui::VeskButton *>(QString::fromUtf8(key)); };
    ASSERT_TRUE(item("breaths.popover.reduce") && item("breaths.popover.reduce_length") && item("breaths.popover.preview"));
    EXPECT_FALSE(item("breaths.popover.preview")->config().isDisabled());
    EXPECT_TRUE(item("breaths.popover.reduce")->config().isDisabled());
    EXPECT_TRUE(item("breaths.popover.reduce_length")->config().isDisabled());
    EXPECT_EQ(review->findChild<ui::KitText *>("breaths.popover.readout")->text(), "-30 dB · 80 ms");

    // The review survives the page's other rebuilds.
    TranscriptEditChanges other;
    other.mixVersion = session->state().mixVersion + 1;
    session->emitSnapshot(session->state().copyWith(other));
    frames();
    EXPECT_TRUE(session->state().breathReviewOpen);
    EXPECT_TRUE(page->viewer()->scrolling().annotationPopover());

    page->viewer()->scrolling().annotationPopover()->dismiss();
    ASSERT_TRUE(waitUntil([&] { return !session->state().breathReviewOpen; }, 5s));
    frames();
    tags = markers(page);
    ASSERT_EQ(tags.size(), 2);
    EXPECT_FALSE(tags[0]->isSelected() || tags[1]->isSelected());
}

// Export services whose progress nobody watches: the save panel is answered
// with a cancel before anything is rendered.
class SilentExportUi final : public ExportUi {
public:
    void showProgressToast(const QString &, double, std::function<void()>) override {}
    void setProgress(double) override {}
    void dismissProgressToast() override {}
    void showToast(const QString &, EditorToastKind) override {}
    bool canConfirm() const override { return false; }
    QCoro::Task<std::optional<bool>> confirmCancel(std::function<void(std::function<void()>)>) override
    {
        co_return std::nullopt;
    }
};

// An edit made with the keys, saved before an export: the next export does
// not ask about unsaved changes again. A new edit is asked about, and so is
// one whose save failed.
TEST_F(EditorPageTranscriptTest, AnExportAfterASaveDoesNotAskAboutUnsavedChanges)
{
    openWithoutPage();
    // As the details page hands the session over: following the recording's storage.
    session->setSyncDependencies(syncDependencies());
    EditorPage *page = showPage();
    ui::EditorTranscriptViewer *viewer = page->viewer();
    ui::EditorViewState *view = page->editorView();
    ASSERT_TRUE(view);

    // Deletes the first spoken word of the first paragraph by Backspace on the window.
    const auto deleteAWord = [&] {
        const auto spokenCount = [&] {
            int n = 0;
            for (const ui::TranscriptSegment &s : viewer->renderedSegments())
                for (const ui::TranscriptWord &w : s.words)
                    n += !w.isPendingDelete && !w.isSilence && !w.text.isEmpty();
            return n;
        };
        const int before = spokenCount();
        ui::WordSelectableText *paragraph = nullptr;
        for (int i = 0; i < viewer->renderedSegments().size() && !paragraph; ++i)
            if (!viewer->renderedSegments()[i].isImported)
                if (ui::TranscriptParagraphItem *item = viewer->item(i))
                    paragraph = item->selectableText();
        ASSERT_TRUE(paragraph);
        std::vector<ui::TextRange> spoken;
        for (const ui::TextRange &r : paragraph->config().wordBoundaries)
            if (r.end > r.start)
                spoken.push_back(r);
        ASSERT_FALSE(spoken.empty());
        paragraph->setExternalSelection({spoken.front()});
        view->keyRouter().region()->setFocus();
        frames(1);
        QTest::keyClick(window->windowHandle(), Qt::Key_Backspace);
        ASSERT_TRUE(waitUntil([&] { frames(1); return spokenCount() == before - 1; }, 5s)) << "the word was not deleted";
        if (session->state().hasPendingEdits)
            runTask(session->acceptPendingEdits());
        frames();
    };

    SilentExportUi exportUi;
    AudioExportService audio{exportUi, m_timers};
    CutListExportService cutList{exportUi, m_timers};
    PathReachability reach{m_timers};
    PickerDirectoryStore pickers{preferences, reach};
    VideoSourceStore videos{preferences, reach};
    int panels = 0;
    QStringList failures;
    ExportPopupServices services;
    services.audio = &audio;
    services.cutList = &cutList;
    services.pickerDirectories = &pickers;
    services.videoSources = &videos;
    services.savePanel = [&](ExportSavePanelRequest) -> QCoro::Task<std::optional<QString>> {
        ++panels;
        co_return std::nullopt;
    };
    services.toast = [&](const ExportPopupToast &t) { failures << t.message; };
    services.clock = &m_clock;
    services.timers = &m_timers;

    // The page's Export, with the page's own save, then the popup's Export.
    const auto visibleDialog = [&]() -> ui::ConfirmationModal * {
        for (ui::ConfirmationModal *m : openConfirmations())
            return m;
        return nullptr;
    };
    const auto exportOnce = [&](const QString &answer) {
        exports.clear();
        view->config().onExport(std::nullopt, view->viewData());
        EXPECT_EQ(exports.size(), 1u);
        if (exports.empty())
            return QString("no export");
        QPointer<ExportPopup> popup = ExportPopup::open(page, exports.front(), services);
        frames();
        const int panelsBefore = panels;
        popup->runExport();
        QString asked;
        waitUntil([&] { frames(1); return visibleDialog() || panels > panelsBefore || !failures.isEmpty(); }, 10s);
        if (ui::ConfirmationModal *dialog = visibleDialog()) {
            asked = dialog->config().title;
            for (ui::VeskButton *b : dialog->actionButtons())
                if (b->config().label == answer) {
                    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                                      b->mapTo(window.get(), b->rect().center()));
                    break;
                }
            waitUntil([&] { frames(1); return panels > panelsBefore || !failures.isEmpty(); }, 10s);
        }
        delete popup.data();
        frames();
        return asked;
    };

    deleteAWord();
    ASSERT_TRUE(session->unsavedChanges());
    EXPECT_EQ(exportOnce("Save and Export"), QStringLiteral("Unsaved changes"));
    EXPECT_TRUE(failures.isEmpty()) << failures.join(", ").toStdString();
    EXPECT_FALSE(runTask(session->hasUnsavedChanges()));
    EXPECT_EQ(exportOnce("Cancel"), QString()) << "saved work was asked about again";
    EXPECT_EQ(panels, 2);

    // A new edit is asked about; a save that fails leaves it unsaved.
    deleteAWord();
    const char *faults = std::getenv("VESKEDITOR_FAULTS");
    const std::string kept = faults ? faults : "";
    setenv("VESKEDITOR_FAULTS", (kept + ";182=throw:disk full").c_str(), 1);
    EXPECT_EQ(exportOnce("Save and Export"), QStringLiteral("Unsaved changes"));
    EXPECT_EQ(failures, QStringList{"Export failed"});
    EXPECT_EQ(panels, 2);
    setenv("VESKEDITOR_FAULTS", kept.c_str(), 1);
    EXPECT_TRUE(runTask(session->hasUnsavedChanges()));
    EXPECT_EQ(exportOnce("Cancel"), QStringLiteral("Unsaved changes"));
    EXPECT_EQ(panels, 2);
}

// The word menu's Copy puts the word on the clipboard and in the session's
// copy buffer; Cut copies before it deletes; Paste, offered once the
// clipboard holds that copy, brings the cut word back over the selected one.
TEST_F(EditorPageTranscriptTest, TheWordMenusCopyCutAndPasteGoThroughTheClipboardAndTheSession)
{
    openWithoutPage();
    EditorPage *page = showPage();
    ui::EditorTranscriptViewer *viewer = page->viewer();
    int row = -1;
    for (int i = 0; i < viewer->renderedSegments().size() && row < 0; ++i)
        if (!viewer->renderedSegments()[i].isImported && viewer->renderedSegments()[i].words.size() >= 3)
            row = i;
    ASSERT_GE(row, 0);
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("something copied earlier"));
    const auto paragraph = [&]() -> ui::WordSelectableText * {
        ui::TranscriptParagraphItem *item = viewer->item(row);
        return item ? item->selectableText() : nullptr;
    };
    // The spoken words of the paragraph that are not pending deletion (no
    // silences), by text.
    const auto shownWords = [&] {
        QStringList out;
        for (const ui::TranscriptWord &w : viewer->renderedSegments()[row].words)
            if (!w.isPendingDelete && !w.isSilence)
                out << w.text;
        return out;
    };
    // Opens the menu on the n-th shown spoken word and chooses an entry of
    // More options.
    const auto choose = [&](int spokenWord, const QString &label) {
        // The paragraph is built anew whenever the page rebuilds its screen.
        QPointer<ui::WordSelectableText> p;
        if (!waitUntil([&] { return (p = paragraph()) != nullptr; }, 5s))
            return false;
        std::vector<ui::TextRange> spoken;
        for (const ui::TextRange &r : p->config().wordBoundaries)
            if (r.end > r.start)
                spoken.push_back(r);
        if (spokenWord >= int(spoken.size()))
            return false;
        // Under load the menu and its list may take more than a frame to show,
        // and a reload still arriving from the page's opening closes a menu
        // opened before it: such a tap is made again.
        QWidget *more = nullptr;
        const auto menuShown = [&] {
            frames(1);
            if (!p)
                return false; // gone with its menu: tapped again
            QWidget *menu = p->contextMenuWidget();
            more = menu ? menu->findChild<QWidget *>(QStringLiteral("word_menu_more")) : nullptr;
            return more && more->isVisible();
        };
        bool opened = false;
        for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
            if (!waitUntil([&] { return (p = paragraph()) != nullptr; }, 5s))
                return false;
            p->setExternalSelection({spoken[size_t(spokenWord)]});
            const std::optional<QRectF> box = p->selectionGlobalRect();
            if (!box)
                return false;
            p->secondaryTapAt(box->center());
            opened = waitUntil(menuShown, 3s);
        }
        if (!opened)
            return false;
        QTest::mouseClick(more, Qt::LeftButton);
        ui::ActionRow *row = nullptr;
        const bool shown = waitUntil(
            [&] {
                frames(1);
                for (ui::ActionRow *r : window->findChildren<ui::ActionRow *>())
                    if (r->isVisible() && r->item().label == label)
                        row = r;
                return row != nullptr;
            },
            5s);
        if (!shown) {
            ui::OverlayManager::instance().dismissAll();
            return false;
        }
        QTest::mouseClick(row, Qt::LeftButton);
        frames();
        return true;
    };
    const QStringList before = shownWords();
    // The copied words: the line under their speaker's header, above the copy marker.
    const auto copied = [&] { return clipboard->text().split('\n').value(1); };

    ASSERT_TRUE(choose(1, QStringLiteral("Copy")));
    ASSERT_TRUE(waitUntil([&] { return copied() == before[1]; }, 5s)) << clipboard->text().toStdString();
    EXPECT_TRUE(ui::extractCopyId(clipboard->text()).has_value());
    ASSERT_TRUE(waitUntil([&] { return viewer->hasCopiedUnits(); }, 5s));
    EXPECT_EQ(shownWords(), before) << "Copy deletes nothing";

    ASSERT_TRUE(choose(2, QStringLiteral("Cut")));
    ASSERT_TRUE(waitUntil([&] { return shownWords().size() == before.size() - 1; }, 5s));
    EXPECT_EQ(shownWords().count(before[2]), before.count(before[2]) - 1);
    EXPECT_EQ(copied(), before[2]) << "the cut word is on the clipboard";

    // Pasted over the selected first word, once the transcript has settled.
    frames(8);
    ASSERT_TRUE(choose(0, QStringLiteral("Paste"))) << "the copy can be pasted";
    EXPECT_TRUE(waitUntil([&] { return shownWords().count(before[2]) == before.count(before[2]); }, 5s))
        << shownWords().join(' ').toStdString();
    clipboard->clear();
}

// A transcript with the jingle's chip and two breath tags, one under review,
// in both brightnesses (build/gallery/editor_page_transcript_*.png).
TEST_F(EditorPageTranscriptTest, WritesTheTranscriptWithAChipAndBreathTagsInLightAndDark)
{
    QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
    placeJingle();
    for (const auto brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        const QString name = brightness == ui::Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
        if (window) {
            window.reset();
            delete nav.data();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EditorPage *page = showPage(brightness);
        markBreaths(page);
        ASSERT_TRUE(waitUntil([&] { return chip(page) != nullptr && markers(page).size() == 2; }, 5s));
        session->breathsArea().selectBreath(markers(page)[0]->breath(), false);
        for (int i = 0; i < 12; ++i)
            tick(50ms);
        ASSERT_TRUE(page->viewer()->scrolling().annotationPopover());
        ASSERT_TRUE(window->grab().toImage().save(QStringLiteral(CORVANE_GALLERY_DIR "/editor_page_transcript_") + name
                                                  + ".png"));
        session->breathsArea().dismissBreathReview();
        frames();
    }
}

} // namespace
} // namespace corvane::testing

namespace corvane::testing {
namespace {

// The speaker of each word, as the engine lists them.
QString speakerAtIndex(const engine::VeskEditorHandlePtr &handle, qint64 stateIndex)
{
    for (const auto &group : runTask(handle->getSpeakerGroups()))
        for (const auto &word : group.words)
            if (word.stateIndex == stateIndex)
                return QString::fromStdString(group.speakerId.value_or(std::string()));
    return {};
}

QStringList pickerNames(const AssignSpeakerPicker &picker)
{
    QStringList out;
    for (const Contact &person : picker.listedPeople())
        out << person.displayName();
    return out;
}

// "Change speaker" on selected words opens the picker with the people heard
// in the recording only; choosing one moves the words to that person's
// speaker, a person without a speaker gets a new one, and when the words
// cannot move the new speaker's link goes again.
TEST_F(EditorPageTest, ChangingTheSpeakerOfSelectedWordsMovesThemToThePersonsSpeaker)
{
    syncSession->db = std::shared_ptr<sync::SyncDatabase>(world.db.get(), [](sync::SyncDatabase *) {});
    const auto handle = openWithoutPage();
    showWindow();
    EditorPage *page = push();
    frames();
    ContactCubit &contacts = tree->contacts();
    AudioService &audio = tree->audioService();
    const Contact ann = runTask(contacts.createContact(QStringLiteral("Ann"), QStringLiteral("Lee")));
    const Contact bob = runTask(contacts.createContact(QStringLiteral("Bob"), QString()));
    const Contact cleo = runTask(contacts.createContact(QStringLiteral("Cleo"), QString()));
    const Contact dan = runTask(contacts.createContact(QStringLiteral("Dan"), QString()));
    runTask(audio.linkSpeaker(QStringLiteral("S1"), ann));
    runTask(audio.linkSpeaker(QStringLiteral("S2"), bob));
    // The list follows the database on the database's timers.
    ASSERT_TRUE(waitUntil([&] {
        world.timers.advance(50ms);
        return contacts.state().contacts.size() == 4;
    }, 5s));
    auto linksOf = [&](const QString &personId) {
        const auto links = runTask(contacts.getAllForUser(QStringLiteral("owner-1")));
        return std::count_if(links.begin(), links.end(),
                             [&](const ContactVoiceEmbedding &l) { return l.contactId == personId; });
    };
    ASSERT_EQ(speakerAtIndex(handle, 0), QStringLiteral("S1"));

    ui::TranscriptSegment words;
    words.speakerId = QStringLiteral("S1");
    const ui::EditorView &config = page->editorView()->config();
    ASSERT_TRUE(config.onChangeSpeakerForSelection);
    config.onChangeSpeakerForSelection(words, {0, 1}, page->editorView());
    ASSERT_TRUE(waitUntil([&] { return page->speakerPicker() != nullptr; }, 5s));
    AssignSpeakerPicker *picker = page->speakerPicker();
    EXPECT_TRUE(picker->objectName().startsWith(QStringLiteral("change-speaker-0-"))) << picker->objectName().toStdString();
    EXPECT_EQ(picker->width(), AssignSpeakerPicker::pickerWidth);
    EXPECT_EQ(pickerNames(*picker), (QStringList{QStringLiteral("Ann Lee"), QStringLiteral("Bob")}));
    EXPECT_FALSE(picker->list()->pinnedCreate());
    EXPECT_EQ(picker->list()->rowCount(), 2);
    ASSERT_TRUE(picker->config().currentContact);
    EXPECT_EQ(picker->config().currentContact->id, ann.id);

    // Bob's speaker takes the words; the picker closes.
    const auto versions = session->state().speakerLinksVersion;
    picker->handleItemActivated(bob);
    ASSERT_TRUE(waitUntil([&] { return speakerAtIndex(handle, 0) == QStringLiteral("S2"); }, 5s));
    EXPECT_EQ(speakerAtIndex(handle, 1), QStringLiteral("S2"));
    EXPECT_TRUE(waitUntil([&] { return page->speakerPicker() == nullptr; }, 5s));
    EXPECT_GT(session->state().speakerLinksVersion, versions);

    // Cleo has no speaker in the recording: a new one is made for her.
    const QMap<QString, std::optional<Contact>> heard{{QStringLiteral("S1"), ann}, {QStringLiteral("S2"), bob}};
    runTask(page->assignSelectionToContact(cleo, QStringLiteral("S2"), heard, {0}));
    const QString fresh = speakerAtIndex(handle, 0);
    EXPECT_EQ(QUuid(fresh).version(), QUuid::Random) << fresh.toStdString();
    EXPECT_EQ(linksOf(cleo.id), 1);
    const auto found = runTask(audio.loadContactsForSpeakerIds({fresh})).value(fresh);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, cleo.id);

    // The person who already speaks the words: nothing to do.
    m_calls->clear();
    runTask(page->assignSelectionToContact(cleo, fresh, {{fresh, cleo}}, {0}));
    EXPECT_FALSE(m_calls->contains(QStringLiteral("assignSpeakerAndCommit")));

    // Words the engine cannot move leave no link to a speaker nobody has.
    runTask(page->assignSelectionToContact(dan, fresh, heard, {100000}));
    EXPECT_EQ(linksOf(dan.id), 0);
    EXPECT_EQ(speakerAtIndex(handle, 0), fresh);
}

// The timeline's speaker action opens the picker at the pill's box with the
// speaker's person, and linking there replaces the person; a speaker row
// opens it for its speaker, and a row without one opens nothing.
TEST_F(EditorPageTest, SpeakerPickersOpenAtTheClickedSpeaker)
{
    syncSession->db = std::shared_ptr<sync::SyncDatabase>(world.db.get(), [](sync::SyncDatabase *) {});
    openWithoutPage();
    showWindow();
    EditorPage *page = push();
    frames();
    ContactCubit &contacts = tree->contacts();
    AudioService &audio = tree->audioService();
    const Contact ann = runTask(contacts.createContact(QStringLiteral("Ann"), QString()));
    const Contact bob = runTask(contacts.createContact(QStringLiteral("Bob"), QString()));
    runTask(audio.linkSpeaker(QStringLiteral("S1"), ann));
    // The list follows the database on the database's timers.
    ASSERT_TRUE(waitUntil([&] {
        world.timers.advance(50ms);
        return contacts.state().contacts.size() == 2;
    }, 5s));
    auto personOf = [&](const QString &speaker) {
        const auto found = runTask(audio.loadContactsForSpeakerIds({speaker})).value(speaker);
        return found ? found->id : QString();
    };

    const ui::EditorView &config = page->editorView()->config();
    ui::EditorViewState *view = page->editorView();
    const QRect pill(view->mapToGlobal(QPoint(240, 300)), QSize(90, 28));
    runTask(config.onChangeSpeakerById(QStringLiteral("S1"), view, pill));
    frames();
    AssignSpeakerPicker *picker = page->speakerPicker();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->objectName().startsWith(QStringLiteral("speaker-action-S1-")));
    ASSERT_TRUE(picker->config().currentContact);
    EXPECT_EQ(picker->config().currentContact->id, ann.id);
    EXPECT_TRUE(picker->list()->pinnedCreate());
    // Its left edge is the pill's, below the pill.
    const QPoint at = picker->mapToGlobal(QPoint(0, 0));
    EXPECT_NEAR(at.x(), pill.left(), 2);
    EXPECT_GE(at.y(), pill.bottom());

    const auto versions = session->state().speakerLinksVersion;
    picker->handleItemActivated(bob);
    ASSERT_TRUE(waitUntil([&] { return personOf(QStringLiteral("S1")) == bob.id; }, 5s));
    EXPECT_TRUE(waitUntil([&] { return page->speakerPicker() == nullptr; }, 5s));
    EXPECT_TRUE(waitUntil([&] { return session->state().speakerLinksVersion > versions; }, 5s));

    // A speaker row.
    ui::TranscriptSegment row;
    row.speakerId = QStringLiteral("S2");
    runTask(config.onSpeakerTap(row, view));
    frames();
    picker = page->speakerPicker();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->objectName().startsWith(QStringLiteral("speaker-S2-")));
    EXPECT_FALSE(picker->config().currentContact);
    QTest::keyClick(picker->searchField()->input(), Qt::Key_Escape);
    frames();
    EXPECT_FALSE(page->speakerPicker());

    // A click on a paragraph's speaker button in the transcript opens it too.
    // The earlier link change rebuilds the paragraphs a moment later; a click
    // on a paragraph that the rebuild replaces is lost with it, so the click
    // goes to each new first paragraph once until the picker opens.
    QPointer<ui::TranscriptParagraphItem> clicked;
    ASSERT_TRUE(waitUntil([&] {
        if (page->speakerPicker())
            return true;
        ui::TranscriptParagraphItem *paragraph = view->transcriptViewer() ? view->transcriptViewer()->item(0) : nullptr;
        if (paragraph && paragraph != clicked && paragraph->speakerButton()->isVisible()) {
            clicked = paragraph;
            ui::SpeakerButton *button = paragraph->speakerButton();
            QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
        }
        return page->speakerPicker() != nullptr;
    }, 5s));
    QTest::keyClick(page->speakerPicker()->searchField()->input(), Qt::Key_Escape);
    frames();
    EXPECT_FALSE(page->speakerPicker());

    row.speakerId.reset();
    runTask(config.onSpeakerTap(row, view));
    frames();
    EXPECT_FALSE(page->speakerPicker());
}

// The search marks all three "the" of "Then the other" in the transcript,
// the current one first; next and previous move it and wrap at both ends.
TEST_F(EditorPageTest, TranscriptSearchMarksItsMatchesInTheTranscript)
{
    const auto real = openWithoutPage();
    auto scripted = std::make_shared<ScriptedSpeakersHandle>(real, m_calls);
    engine::ApiSpeakerGroup group = speakerGroup("S1", "Then the other");
    const std::pair<const char *, int> texts[] = {{"Then", 0}, {"the", 400}, {"other", 800}};
    for (const auto &[text, startMs] : texts) {
        engine::ApiWordEntry w;
        w.stateIndex = qint64(group.words.size());
        w.unitId = uint64_t(group.words.size() + 1);
        w.startMs = startMs;
        w.endMs = startMs + 300;
        w.paragraphStart = group.words.empty();
        group.words.append(w, text);
        group.unitIds.push_back(w.unitId);
    }
    group.startMs = 0;
    group.endMs = 1100;
    scripted->groups = {group};
    session->setEngineHandle(scripted);
    showWindow();
    EditorPage *page = push();
    ASSERT_TRUE(waitUntil([&] { return page->viewer() && !page->viewer()->renderedSegments().isEmpty(); }, 10s));
    frames();
    ui::EditorViewState *view = page->editorView();
    view->transcriptSearch()->open();
    frames();
    ASSERT_TRUE(view->searchField());
    QLineEdit *input = view->searchField()->input();
    input->setText(QStringLiteral("the"));
    ASSERT_TRUE(waitUntil([&] { return view->transcriptSearch()->matches().size() == 3; }, 5s));
    frames();

    const QList<ui::TextRange> expected = {{0, 3}, {5, 8}, {10, 13}};
    auto current = [&]() -> std::optional<int> {
        const ui::TranscriptSearchMarks &marks = page->viewer()->scrolling().searchMarks();
        if (!marks.active || marks.active->segmentIndex != 0)
            return std::nullopt;
        return marks.active->localIndex;
    };
    EXPECT_EQ(page->viewer()->scrolling().searchMarks().ranges.value(0), expected);
    EXPECT_EQ(current(), 0);
    // The paragraph paints them.
    ui::WordSelectableText *paragraph = page->viewer()->selectionController().segment(0);
    ASSERT_TRUE(paragraph);
    EXPECT_EQ(paragraph->config().searchRanges.size(), 3u);
    EXPECT_EQ(paragraph->config().currentSearchIndex, 0);

    struct Step {
        Qt::KeyboardModifiers modifiers;
        int current;
    };
    const Step steps[] = {{Qt::NoModifier, 1}, {Qt::NoModifier, 2}, {Qt::NoModifier, 0},
                          {Qt::ShiftModifier, 2}, {Qt::ShiftModifier, 1}};
    for (const Step &step : steps) {
        QTest::keyClick(input, Qt::Key_Return, step.modifiers);
        frames();
        EXPECT_EQ(view->transcriptSearch()->currentMatchIndex(), step.current);
        EXPECT_EQ(current(), step.current);
        // The rows may have been rebuilt meanwhile: ask the paragraph that stands now.
        EXPECT_TRUE(waitUntil([&] {
            ui::WordSelectableText *shown = page->viewer()->selectionController().segment(0);
            return shown && shown->config().currentSearchIndex == step.current;
        }, 5s)) << step.current;
    }

    // Closing clears the marks.
    view->transcriptSearch()->close();
    frames();
    EXPECT_TRUE(page->viewer()->scrolling().searchMarks().ranges.isEmpty());
}

// With nine compositions the page's picker searches; the Original offers
// only Duplicate and Export, and its Duplicate reaches the page.
TEST_F(EditorPageTest, TheCompositionPickerSearchesNineAndTheOriginalDuplicatesAndExports)
{
    syncSession->db = std::shared_ptr<sync::SyncDatabase>(world.db.get(), [](sync::SyncDatabase *) {});
    openWithoutPage();
    session->setSyncDependencies(syncDependencies()); // the duplicate is saved at once
    const qint64 original = *session->state().currentCommitId;
    for (int i = 1; i <= 8; ++i)
        ASSERT_TRUE(runTask(session->compositions().duplicateCommit(original, QStringLiteral("Cut %1").arg(i), false)));
    ASSERT_EQ(session->state().compositions.size(), 9);
    showWindow();
    EditorPage *page = push();
    frames();
    ui::EditorTopBar *bar = page->editorView()->editorTopBar();
    ASSERT_TRUE(bar);
    QTest::mouseClick(bar->compositionSelector()->chip(), Qt::LeftButton);
    frames();
    auto *list = window->findChild<ui::CompositionDropdownContent *>();
    ASSERT_TRUE(list);
    ui::SearchField *field = list->picker()->body()->searchField();
    ASSERT_TRUE(field->isVisibleTo(list));
    EXPECT_EQ(list->picker()->rowCount(), 9);

    struct Case {
        const char *query;
        int rows;
    };
    const Case cases[] = {{"cut 1", 1}, {"CUT", 8}, {"orig", 1}, {"nothing", 0}};
    for (const Case &c : cases) {
        field->input()->setText(QString::fromLatin1(c.query));
        frames(1);
        EXPECT_EQ(list->picker()->matches().size(), size_t(c.rows)) << c.query;
    }

    // The Original's row: Duplicate and Export only.
    field->input()->setText(QStringLiteral("original"));
    frames();
    ui::CompositionCard *card = nullptr;
    for (auto *candidate : list->findChildren<ui::CompositionCard *>())
        if (candidate->isVisible() && candidate->compositionConfig().isOriginal)
            card = candidate;
    ASSERT_TRUE(card);
    QStringList labels;
    for (const auto &group : card->config().actions)
        for (const ui::ActionItem &item : group)
            labels << item.label;
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Duplicate"), QStringLiteral("Export")}));
    for (const auto &group : card->config().actions)
        for (const ui::ActionItem &item : group)
            if (item.label == QStringLiteral("Duplicate"))
                item.onTap();
    ASSERT_TRUE(waitUntil([&] {
        const QList<CompositionInfo> &now = session->state().compositions;
        return std::any_of(now.begin(), now.end(),
                           [](const CompositionInfo &c) { return c.name == QStringLiteral("Original (Copy)"); });
    }, 10s));
}

// Rename from the picker: its dialog dismisses the picker (and deletes its
// content), and Save still renames the composition through the page.
TEST_F(EditorPageTest, RenamingFromThePickerOutlivesThePicker)
{
    syncSession->db = std::shared_ptr<sync::SyncDatabase>(world.db.get(), [](sync::SyncDatabase *) {});
    openWithoutPage();
    session->setSyncDependencies(syncDependencies());
    const qint64 original = *session->state().currentCommitId;
    ASSERT_TRUE(runTask(session->compositions().duplicateCommit(original, QStringLiteral("Cut 1"), false)));
    showWindow();
    EditorPage *page = push();
    frames();
    QTest::mouseClick(page->editorView()->editorTopBar()->compositionSelector()->chip(), Qt::LeftButton);
    frames();
    QPointer<ui::CompositionDropdownContent> list = window->findChild<ui::CompositionDropdownContent *>();
    ASSERT_TRUE(list);
    std::function<void()> rename;
    for (auto *card : list->findChildren<ui::CompositionCard *>())
        if (!card->compositionConfig().isOriginal)
            for (const auto &group : card->config().actions)
                for (const ui::ActionItem &item : group)
                    if (item.label == QStringLiteral("Rename"))
                        rename = item.onTap;
    ASSERT_TRUE(rename);
    rename();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    frames();
    EXPECT_FALSE(list) << "the dialog dismissed the picker";
    auto *prompt = window->findChild<ui::TextInputModal *>();
    ASSERT_TRUE(prompt);
    QLineEdit *input = prompt->field()->input();
    input->setText(QStringLiteral("Interview"));
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] {
        const QList<CompositionInfo> &now = session->state().compositions;
        return std::any_of(now.begin(), now.end(),
                           [](const CompositionInfo &c) { return c.name == QStringLiteral("Interview"); });
    }, 10s));
}


// ---- the editor screen's configuration, field by field ----

// Every field of the editor screen that the page should fill is filled for
// an open recording: a field left empty is a control that does nothing.
TEST_F(EditorPageTest, ThePageFillsEveryFieldOfTheEditorScreenItShould)
{
    openWithoutPage();
    showWindow();
    EditorPage *page = push();
    frames();
    ASSERT_TRUE(page->editorView());
    const QStringList empty = ui::emptyFilledEditorViewFields(page->editorView()->config());
    EXPECT_TRUE(empty.isEmpty()) << "left empty: " << empty.join(QStringLiteral(", ")).toStdString();
}

// Every paragraph gets the handlers it should, in and outside View changes,
// and none of those that belong to the other mode.
TEST_F(EditorPageTranscriptTest, TheViewerGivesEveryParagraphTheFieldsItShould)
{
    openWithoutPage();
    EditorPage *page = showPage();
    const auto paragraphs = [&] {
        QList<ui::WordSelectableText *> out;
        for (auto *p : page->viewer()->findChildren<ui::WordSelectableText *>())
            if (p->isVisible())
                out << p;
        return out;
    };
    ASSERT_FALSE(paragraphs().isEmpty());
    for (ui::WordSelectableText *p : paragraphs()) {
        const QStringList wrong = ui::misfilledParagraphFields(p->config(), false);
        EXPECT_TRUE(wrong.isEmpty()) << "paragraph " << p->segmentIndex() << ": "
                                     << wrong.join(QStringLiteral(", ")).toStdString();
    }
    ASSERT_TRUE(page->editorView()->viewData().onToggleViewChanges);
    page->editorView()->viewData().onToggleViewChanges();
    ASSERT_TRUE(waitUntil([&] { return !paragraphs().isEmpty() && !paragraphs().front()->config().isEditable; }, 5s));
    frames();
    for (ui::WordSelectableText *p : paragraphs()) {
        const QStringList wrong = ui::misfilledParagraphFields(p->config(), true);
        EXPECT_TRUE(wrong.isEmpty()) << "in View changes, paragraph " << p->segmentIndex() << ": "
                                     << wrong.join(QStringLiteral(", ")).toStdString();
    }
}

// Each command the page fills reaches the session, and through it the
// engine: the mix of a speaker, of a background-music clip and of the
// separated clips, the noise level and the word channel gains.
TEST_F(EditorPageTest, EachFilledCommandReachesTheSession)
{
    const auto handle = openWithoutPage();
    const QString bed = projectDir() + "/bed.wav";
    fx::writeLongWorkingWav(bed.toStdString(), 2.0);
    const QString clipId =
        QString::fromStdString(runTask(handle->importBackgroundMusicClip(bed.toStdString(), 1.0, std::nullopt)));
    runTask(session->refreshEditorState(session->state().currentCommitId));
    showWindow();
    EditorPage *page = push();
    frames();
    const QString speaker = QStringLiteral("S1");

    using Run = std::function<QCoro::Task<void>(const ui::EditorView &)>;
    struct Case {
        const char *field;
        Run run;
        const char *engineCall;
    };
    const auto sync = [](std::function<void(const ui::EditorView &)> call) -> Run {
        return [call](const ui::EditorView &c) -> QCoro::Task<void> {
            call(c);
            co_return;
        };
    };
    const Case cases[] = {
        {"getSpeakerGain", [&](const ui::EditorView &c) -> QCoro::Task<void> { co_await c.getSpeakerGain(speaker); },
         "getSpeakerGain"},
        {"onSpeakerGainChanged",
         [&](const ui::EditorView &c) -> QCoro::Task<void> { co_await c.onSpeakerGainChanged(speaker, -3.0); },
         "setSpeakerGain"},
        {"onSpeakerGainLive", sync([&](const ui::EditorView &c) { c.onSpeakerGainLive(speaker, -4.0); }),
         "setSpeakerGainLive"},
        {"getClipGainDb", [&](const ui::EditorView &c) -> QCoro::Task<void> { co_await c.getClipGainDb(clipId); },
         "getClipGainDb"},
        {"onClipGainDb", [&](const ui::EditorView &c) -> QCoro::Task<void> { co_await c.onClipGainDb(clipId, -2.0); },
         "setClipGainDb"},
        {"onClipGainDbLive", sync([&](const ui::EditorView &c) { c.onClipGainDbLive(clipId, -2.5); }),
         "setClipGainDbLive"},
        {"getBackgroundClipGainDb",
         [&](const ui::EditorView &c) -> QCoro::Task<void> { co_await c.getBackgroundClipGainDb(clipId); },
         "getBackgroundClipGainDb"},
        {"onBackgroundClipGainDb",
         [&](const ui::EditorView &c) -> QCoro::Task<void> { co_await c.onBackgroundClipGainDb(clipId, -6.0); },
         "setBackgroundClipGainDb"},
        {"onBackgroundClipGainDbLive", sync([&](const ui::EditorView &c) { c.onBackgroundClipGainDbLive(clipId, -7.0); }),
         "setBackgroundClipGainDbLive"},
        {"onBackgroundNoiseDbChanged", sync([](const ui::EditorView &c) { c.onBackgroundNoiseDbChanged(-12.0); }),
         "setBackgroundNoiseGlobalDb"},
        {"onBackgroundNoiseDbLive", sync([](const ui::EditorView &c) { c.onBackgroundNoiseDbLive(-13.0); }),
         "setBackgroundNoiseGlobalDbLive"},
        {"getChannelGains", [](const ui::EditorView &c) -> QCoro::Task<void> { co_await c.getChannelGains(0); },
         "getUnitChannelConfig"},
        {"setChannelGains", sync([](const ui::EditorView &c) { c.setChannelGains(QStringLiteral("speech"), 0, 1, -3); }),
         "setUnitChannelGain"},
        {"onBackgroundClipDuplicate",
         [&](const ui::EditorView &c) -> QCoro::Task<void> { co_await c.onBackgroundClipDuplicate(clipId); },
         "duplicateBackgroundClip"},
        {"onBackgroundClipDelete",
         [&](const ui::EditorView &c) -> QCoro::Task<void> { co_await c.onBackgroundClipDelete(clipId); },
         "removeBackgroundClip"},
        {"onRemoveClip", [&](const ui::EditorView &c) -> QCoro::Task<void> { co_await c.onRemoveClip(clipId); },
         "removeClip"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        m_calls->clear();
        const ui::EditorView config = page->editorView()->config();
        try {
            runTask(c.run(config));
        } catch (const std::exception &) {
            // A clip of the wrong kind may fail in the engine: the call got there.
        }
        EXPECT_TRUE(waitUntil([&] {
            tick(16ms);
            return m_calls->contains(QString::fromLatin1(c.engineCall));
        }, 5s)) << "no " << c.engineCall << " among " << m_calls->join(QStringLiteral(", ")).toStdString();
    }
    // The speaker's gain as the session knows it, through its own notifier.
    const ui::EditorView config = page->editorView()->config();
    EXPECT_EQ(config.speakerGainNotifier(speaker), &session->mix().speakerGainNotifierFor(speaker));
    const double known = runTask(config.getSpeakerGain(speaker)).value_or(0);
    EXPECT_LT(known, -2.9);
    EXPECT_DOUBLE_EQ(session->mix().speakerGainNotifierFor(speaker).value(), known);

    // Help → "User Guide" opens the maker's guide in the browser.
    QList<QUrl> opened;
    ExternalLinks::setLauncherForTesting([&](const QUrl &url) {
        opened << url;
        return true;
    });
    runTask(config.onOpenUserGuide());
    ExternalLinks::setLauncherForTesting({});
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.front().path().endsWith(QStringLiteral("/user-guide")));
}

// Reports the internet's reachability when told.
class ScriptedConnectivity final : public ConnectivitySource {
public:
    void start() override {}
    void report(bool connected) { emit statusReported(connected); }
};

// "Offline" follows the internet's reachability, not the sync stream: the
// stream going down with the internet up shows no "Offline".
TEST_F(EditorPageTest, TheSyncStatusIsOfflineOnlyWithoutTheInternet)
{
    auto *net = new ScriptedConnectivity;
    connectivity = std::make_unique<ConnectivityService>(std::unique_ptr<ConnectivitySource>(net));
    syncSession->db = std::shared_ptr<sync::SyncDatabase>(world.db.get(), [](auto *) {});
    openWithoutPage();
    showWindow();
    EditorPage *page = push();
    frames();
    // The database's sync stream is not connected; the internet is there.
    ASSERT_FALSE(world.db->currentStatus().connected);
    const ui::EditorView &config = page->editorView()->config();
    EXPECT_TRUE(config.isConnected);
    QList<bool> changes;
    QObject context;
    const StreamSubscription following =
        config.connectivityChanges.listen(&context, [&](const bool &online) { changes << online; });
    // The status names itself as it shows itself.
    auto *indicator = page->findChild<QWidget *>(QStringLiteral("syncStatusIndicator"));
    ASSERT_NE(indicator, nullptr);
    const QString online = indicator->accessibleName();
    net->report(false);
    frames();
    const QString offline = indicator->accessibleName();
    EXPECT_NE(offline, online);
    net->report(false);
    net->report(true);
    frames();
    EXPECT_EQ(changes, (QList<bool>{false, true}));
    // The screen may have been rebuilt while offline (the opening's own
    // refreshes come at any time); what it shows follows the last report.
    EXPECT_NE(indicator->accessibleName(), offline);
}

// While a breath scan can still be cancelled the right-hand tabs stay usable
// under the busy layer; a scan that is finishing blocks everything.
TEST_F(EditorPageTest, OnlyACancellableBreathScanLetsInputThroughToTheTabs)
{
    openWithoutPage();
    showWindow();
    EditorPage *page = push();
    ASSERT_TRUE(waitUntil([&] { return page->panels()->rightTabs() != nullptr; }, 10s));
    struct Case {
        const char *name;
        std::optional<BusyReason> reason;
        std::optional<double> progress;
        bool cancelling;
        bool passes;
    };
    const Case cases[] = {
        {"idle", std::nullopt, std::nullopt, false, false},
        {"scan at half", BusyReason::scanningBreaths, 0.5, false, true},
        {"scan finishing", BusyReason::scanningBreaths, 0.985, false, false},
        {"scan cancelling", BusyReason::scanningBreaths, 0.5, true, false},
        {"another job", BusyReason::pasting, std::nullopt, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptEditChanges busy;
        busy.isBusy = bool(c.reason);
        busy.showBusyOverlay = bool(c.reason);
        if (c.reason)
            busy.busyReason = *c.reason;
        else
            busy.clearBusyReason = true;
        busy.breathScanProgress = c.progress;
        busy.breathScanCancelling = c.cancelling;
        session->emitSnapshot(session->state().copyWith(busy));
        frames();
        const ui::EditorView &config = page->editorView()->config();
        EXPECT_EQ(config.busyPassThroughKey.data(),
                  c.passes ? static_cast<QWidget *>(page->panels()->rightTabs()) : nullptr);
        EXPECT_EQ(bool(config.onCancelBusy), c.passes);
    }
}

// The search field moves to the right end of its slot when the side panel
// collapses, sliding there over 160 ms, and back when it opens.
TEST_F(EditorPageTest, TheSearchFieldSlidesWithTheSidePanel)
{
    openWithoutPage();
    showWindow();
    EditorPage *page = push();
    frames();
    auto *slot = page->editorView()->findChild<QWidget *>(QStringLiteral("searchSlot"));
    ASSERT_TRUE(slot);
    const QList<QWidget *> inSlot = slot->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(inSlot.size(), 1);
    QWidget *field = inSlot.front();
    const int left = field->x();
    const int room = field->parentWidget()->width() - field->width();
    ASSERT_GT(room, 0);
    page->editorView()->panelCollapsed().setValue(true);
    tick(64ms);
    const int between = field->x();
    EXPECT_GT(between, left);
    EXPECT_LT(between, left + room);
    tick(160ms);
    EXPECT_EQ(field->x(), left + room);
    page->editorView()->panelCollapsed().setValue(false);
    tick(240ms);
    EXPECT_EQ(field->x(), left);
}

// Linking a speaker to a person reaches the open transcript through the
// contacts-changed stream: the speaker's paragraphs take the host badge
// after the person's name.
TEST_F(EditorPageTest, ALinkedSpeakerShowsThePersonAndTheHostBadgeInTheTranscript)
{
    syncSession->db = std::shared_ptr<sync::SyncDatabase>(world.db.get(), [](auto *) {});
    openWithoutPage();
    showWindow();
    EditorPage *page = push();
    ASSERT_TRUE(waitUntil([&] { return page->viewer() && !page->viewer()->renderedSegments().isEmpty(); }, 10s));
    frames();
    const auto badges = [&] {
        QList<QWidget *> out;
        for (auto *item : page->viewer()->findChildren<ui::TranscriptParagraphItem *>())
            if (QWidget *badge = item->badge(); badge && badge->inherits("corvane::ui::VeskRoleBadge"))
                out << badge;
        return out;
    };
    EXPECT_TRUE(badges().isEmpty()) << "no badge without a linked person";

    const Contact ann = runTask(tree->contacts().createContact(QStringLiteral("Ann"), QStringLiteral("Lee")));
    runTask(tree->audioService().linkSpeaker(QStringLiteral("S1"), ann));
    ASSERT_TRUE(waitUntil([&] {
        world.timers.advance(50ms);
        frames(1);
        return !badges().isEmpty();
    }, 10s)) << "the link reaches the transcript";
    EXPECT_EQ(badges().front()->objectName(), QStringLiteral("speakerHostBadge"));
}

} // namespace
} // namespace corvane::testing

/*
 * Puts a podcast details page under test, from a row on the server to an open project in the
 * engine. Tests call putPodcast, which returns once device a holds the row, then openPage, which
 * reads that row, and then openOnEngine with the page's session when they need a real project. The
 * dependencies handed to the page are factories that note each session, sync start, assistant,
 * toast and export in lists the tests read back. Page, sessions, sync and assistants share one
 * fake clock and timer set, and one flusher joins the page and its sessions for quits. TearDown
 * takes things down from the window inwards, the engine service last.
 */
#pragma once

// The podcast details page over the real state holders of a device synced
// from corvane-cloud, in a themed main window under its own navigator, with
// real editing sessions (opened on libveskeditor.so when a test asks),
// readiness the test sets per podcast, and real assistants.

#include "home_fixture.h"
#include "observed_handle.h"

#include "app/attachments/download_tracker.h"
#include "app/repositories/recording_repository.h"
#include "app/repositories/vesk_repository.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/engine/vesk_editor_service.h"
#include "app/services/quit/quit_save_flusher.h"
#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/state/recording/editor_saved_files_writer.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/views/home/compositions_section.h"
#include "app/views/home/podcast_details_page.h"
#include "app/views/overlays/export_popup.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/vesk_button.h"
#include "../support/engine_reply_faults.h"
#include "tools/engine_fixtures/fixtures.h"

#include <cstdlib>

namespace corvane::testing {

// Readiness the test sets per podcast; watchers get every pushed snapshot.
class PageReadiness final : public EditorReadiness {
public:
    // An id without a snapshot yields a default one, not an error, so a page can open before the
    // test has set anything.
    QCoro::Task<RecordingAttachmentSyncSnapshot> getSnapshot(QString id) override { co_return snapshots.value(id); }
    std::unique_ptr<QObject> watch(QString id, SnapshotListener onSnapshot) override
    {
        // The token is the subscription: the caller owns it, and deleting it ends the watch. The
        // current snapshot is not delivered here, only later pushes are.
        auto token = std::make_unique<QObject>();
        m_listeners.append({id, QPointer<QObject>(token.get()), std::move(onSnapshot)});
        return token;
    }
    void retryNormalization(QString) override {}
    QCoro::Task<void> resetForRecording(QString) override { co_return; }
    QCoro::Task<QString> resolveWorkingAudioPath(QString, QString, QString fallback) override { co_return fallback; }

    void push(const QString &id, RecordingAttachmentSyncSnapshot next)
    {
        // Stored before anyone is told, so a listener that calls getSnapshot reads the new value.
        // Tests that write to `snapshots` directly set a state without notifying.
        snapshots.insert(id, next);
        // A listener may call watch again while this loop runs; iterating over a copy keeps the
        // loop valid, and the newcomer waits for the next push. `alive` is tested at each step, so
        // a token deleted by an earlier listener is skipped.
        const auto listeners = m_listeners;
        for (const auto &l : listeners)
            if (l.id == id && l.alive)
                l.listener(next);
    }
    static RecordingAttachmentSyncSnapshot ready()
    {
        RecordingAttachmentSyncSnapshot s;
        s.isEnabled = true;
        s.isReady = true;
        s.totalFileCount = 2;
        s.downloadedFileCount = 2;
        return s;
    }

    QMap<QString, RecordingAttachmentSyncSnapshot> snapshots;

private:
    // Entries stay in the list after their token has gone; the null QPointer marks them as ended.
    struct Listener {
        QString id;
        QPointer<QObject> alive;
        SnapshotListener listener;
    };
    QList<Listener> m_listeners;
};

// The suite makes the recording files and starts the engine runtime once; repositories, projects
// and recorded lists are new for each test.
class DetailsPageFixture : public HomeFixture {
protected:
    static void SetUpTestSuite()
    {
        s_media = std::make_unique<QTemporaryDir>(makeTempDir());
        namespace fx = corvane::engine::fixtures;
        const fx::Recording recording = fx::makeRecording({});
        fx::writeAudio(recording, fx::Format::Wav24, media("speech.wav").toStdString());
        fx::writeTranscript(recording, media("speech.json").toStdString());
        // Set before the runtime is initialized below, so the variable is in place from its start.
        // setenv copies the text, so the temporary string may go right after the call.
        setenv("VESKEDITOR_FAULTS", emptyRefreshReadFaults().c_str(), 1);
        runTask(VeskEditorRuntime::ensureInitialized());
    }
    static void TearDownTestSuite()
    {
        unsetenv("VESKEDITOR_FAULTS");
        s_media.reset();
    }
    // Valid only between SetUpTestSuite and TearDownTestSuite, while the directory exists.
    static QString media(const QString &name) { return s_media->path() + "/" + name; }

    void SetUp() override
    {
        HomeFixture::SetUp();
        VeskEditorService::resetForTesting();
        // The service keeps a pointer to a member of this fixture, so TearDown has to take it back
        // before the fixture goes.
        VeskEditorService::setClockForTesting(&clock);
        EditorSavedFilesWriter::resetForTesting();
        m_vesks = std::make_unique<VeskRepository>(a().db());
        m_recordingRows = std::make_unique<RecordingRepository>(a().db());
    }
    void TearDown() override
    {
        // The page goes first, which releases its sessions while the engine service is still there
        // for their teardown.
        window.reset();
        // Does nothing if the window already took the navigator with it, as the QPointer is null
        // then.
        delete m_nav.data();
        // Deferred deletes are not run by a plain processEvents outside an event loop, so they are
        // sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Released sessions end their teardown and delete themselves.
        waitUntil([&] {
            for (const auto &s : sessions)
                if (s)
                    return false;
            return true;
        }, std::chrono::seconds(20));
        // Reached with live entries only when the wait ran out after 20 s; for sessions already
        // gone the pointer is null and the delete has no effect.
        for (const auto &s : sessions)
            delete s.data();
        // Dropped after the sessions that use them and before the service is reset.
        engineHandles.clear();
        VeskEditorService::resetForTesting();
        VeskEditorService::setClockForTesting(nullptr);
        EditorSavedFilesWriter::resetForTesting();
        HomeFixture::TearDown();
    }

    // A podcast row written on the server with `extra` columns, arriving on device a.
    void putPodcast(const QString &id, const QString &title, QJsonObject extra = {})
    {
        QJsonObject row{{"owner_id", "alice"}, {"title", title}, {"status", "600"},
                        {"created_at", "2026-05-04T08:00:00Z"}};
        // Inserting an existing key replaces it, so `extra` can override the defaults as well as
        // add columns.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            row.insert(it.key(), it.value());
        // The ASSERT macros need a void function and leave only this one; the calling test runs on
        // after a failure here.
        ASSERT_EQ(m_cloud->store().put("alice", "recordings", id, row), cloud::WriteStatus::Ok);
        // Arrival is recognised by title and project file id. Leaving out veskproj_file_id means
        // waiting for a row without one: after a call with "foreign-1", a plain call waits until
        // the id is empty again.
        ASSERT_TRUE(waitUntil([&] {
            const auto r = runTask(m_recordingRows->getById(id));
            return r && r->title == title && r->veskprojFileId == (extra.contains("veskproj_file_id")
                                                                      ? std::optional<QString>(extra.value("veskproj_file_id").toString())
                                                                      : std::nullopt);
        }));
    }
    // An unknown id gives an empty Recording instead of a failure.
    Recording row(const QString &id) { return runTask(m_recordingRows->getById(id)).value_or(Recording{}); }

    PodcastDetailsDependencies dependencies()
    {
        // With the fake time, a test passes a 10 s backoff by advancing the timers instead of
        // waiting.
        PodcastDetailsDependencies deps{ui::KitTime{clock, timers}};
        deps.quitFlusher = &m_flusher;
        deps.makeSession = [this](const QString &id) {
            EditorSessionEnvironment env;
            env.clock = &clock;
            env.timers = &timers;
            env.quitFlusher = &m_flusher;
            env.toasts = [this](const EditorToast &t) { toastTexts << t.text; };
            auto session = std::make_unique<TranscriptEditCubit>(id, std::move(env));
            // The page owns the session; the list only watches it. sessions[0] is the first one
            // made, and turns null once it is deleted.
            sessions << QPointer<TranscriptEditCubit>(session.get());
            return session;
        };
        deps.syncDependencies = [this](const QString &userId) -> std::optional<EditorSyncDependencies> {
            syncStarts << userId;
            // Noted at the start itself and in step with syncStarts, so the same index in both
            // lists is the same start.
            syncStartTimes << clock.now().toMSecsSinceEpoch();
            EditorSyncDependencies d;
            d.veskRepository = m_vesks.get();
            d.recordingRepository = m_recordingRows.get();
            d.ownerId = userId;
            d.attachmentSyncService = readiness;
            d.downloadTracker = tracker;
            return d;
        };
        deps.makeAssistant = [this](bool hasTranscript, std::optional<qint64> commit, QString id) {
            EditorAssistantEnvironment env;
            env.clock = &clock;
            env.timers = &timers;
            env.accessToken = []() -> QCoro::Task<QString> { co_return QStringLiteral("tok"); };
            env.assistantUrl = QStringLiteral("http://127.0.0.1:9");
            auto assistant = std::make_unique<EditorAssistantCubit>(hasTranscript, commit, id, std::move(env));
            assistants << QPointer<EditorAssistantCubit>(assistant.get());
            return assistant;
        };
        // No popup opens; the arguments are kept so that a test can check them and run their
        // transcriptionText itself.
        deps.openExport = [this](QWidget *, ExportPopupArgs args) { exports.push_back(std::move(args)); };
        return deps;
    }

    // The page in a shown window under its navigator; non-override pages
    // show the podcast the recordings holder selects.
    PodcastDetailsPage &openPage(const QString &id, ui::Brightness brightness = ui::Brightness::light,
                                 QSize size = QSize(1000, 780))
    {
        // A test may have made the tree already, or open the page a second time over the same one.
        if (!tree)
            makeTree();
        // Replaces the theme an earlier window was built on, so a test that opens the page twice
        // takes the old window down first.
        theme = std::make_unique<ui::ThemeManager>(brightness, ui::BrandThemePalette::active());
        window = AppWindowTree::build(*theme, size, &appRoot);
        m_nav = new ui::RouteStack(nullptr, clock, timers);
        PodcastDetailsDependencies deps = dependencies();
        deps.navigator = m_nav;
        // The home window's surface behind the page.
        auto *host = new QWidget;
        QPalette surface = host->palette();
        surface.setColor(QPalette::Window, ui::AppColorsExt::forBrightness(brightness).surface0);
        host->setPalette(surface);
        host->setAutoFillBackground(true);
        auto *column = new QVBoxLayout(host);
        column->setContentsMargins(0, 0, 0, 0);
        // The row is read now, so putPodcast has to come before openPage.
        m_page = new PodcastDetailsPage(*tree, row(id), {}, std::move(deps));
        column->addWidget(m_page);
        // This route is depth 1 and an editor goes on top of it, so a depth of 1 later on means
        // that the editor has closed.
        m_nav->push(QStringLiteral("/"), host, false);
        auto *scope = new ui::ToastPresenterScope(m_nav->view(), {}, nullptr, ui::KitTime{clock, timers});
        appRoot->layout()->addWidget(scope);
        window->show();
        QApplication::setActiveWindow(window.get());
        settle();
        return *m_page;
    }

    // Opens the podcast of `session` on the engine and marks its files ready.
    engine::VeskEditorHandlePtr openOnEngine(TranscriptEditCubit &session)
    {
        RecordingImportRequest r;
        r.recordingId = session.recordingId();
        r.audioPath = media("speech.wav");
        r.transcriptPath = media("speech.json");
        // One directory per podcast, so a reloaded podcast's second session opens on the same path
        // as its first.
        r.projectDir = m_projects.path() + "/" + session.recordingId();
        r.audioFileId = QStringLiteral("5f0c2a8e-1111-4c1a-9a0b-1234567890ab");
        r.generation = EditorSavedFilesWriter::captureGeneration(session.recordingId());
        auto [inner, files] = runTask(VeskEditorService::importOrReloadRecording(r));
        // The wrapper notes calls in engineCalls; tests clear that list just before the step they
        // want to observe.
        auto handle = std::make_shared<engine::ObservedHandle>(inner, engineCalls);
        engineHandles << handle;
        session.setEngineHandle(handle);
        const auto active = runTask(handle->getActiveCommitId());
        runTask(session.refreshEditorState(active ? std::optional<qint64>(qint64(*active)) : std::nullopt));
        // Pushed last, so whatever reacts to readiness finds the session with its handle set and
        // its state refreshed.
        readiness->push(session.recordingId(), PageReadiness::ready());
        settle();
        return handle;
    }

    QList<ui::ConfirmationModal *> dialogsTitled(const QString &title) const
    {
        // Hidden dialogs are left out, and without a window the result is empty.
        QList<ui::ConfirmationModal *> out;
        if (window)
            for (auto *modal : window->findChildren<ui::ConfirmationModal *>())
                if (modal->config().title == title && modal->isVisible())
                    out << modal;
        return out;
    }

    // Lets queued work, frames and the page transition run.
    void settleFrames()
    {
        // Painting and event handling can queue further work, which the next round then picks up.
        for (int i = 0; i < 3; ++i) {
            settle();
            if (window)
                window->repaint();
            QCoreApplication::processEvents();
        }
    }

    static inline std::unique_ptr<QTemporaryDir> s_media;
    QTemporaryDir m_projects = makeTempDir();
    QuitSaveFlusher m_flusher{timers};
    std::unique_ptr<VeskRepository> m_vesks;
    std::unique_ptr<RecordingRepository> m_recordingRows;
    // Exists from construction, so a test can set snapshots before the page opens.
    std::shared_ptr<PageReadiness> readiness = std::make_shared<PageReadiness>();
    // Shared with the page's sync; a podcast list given the same tracker follows the same
    // downloads.
    std::shared_ptr<DownloadTracker> tracker = std::make_shared<DownloadTracker>(clock, timers);
    std::shared_ptr<QStringList> engineCalls = std::make_shared<QStringList>();
    QList<engine::VeskEditorHandlePtr> engineHandles;
    QList<QPointer<TranscriptEditCubit>> sessions;
    QList<QPointer<EditorAssistantCubit>> assistants;
    QStringList syncStarts;
    QList<qint64> syncStartTimes; // the fake time of each sync start, in ms since the epoch
    QStringList toastTexts;
    std::vector<ExportPopupArgs> exports;
    QPointer<ui::RouteStack> m_nav;
    // Owned by its host widget and not cleared when that goes, unlike m_nav; valid until the
    // window is taken down.
    PodcastDetailsPage *m_page = nullptr;
};

} // namespace corvane::testing

// A new user's first run: the demo recording the doubles make at their first
// start arrives in the library before this device's first sign-in, so it is
// kept in the cloud only. Its details page, shown before the account's file
// services have started (the first sync may finish first), starts following
// the recording's files once they have; Restore downloads them through the
// real podcast queue and readiness service, and the recording opens on the
// engine with the Edit button shown.
#include "app/repositories/recording_repository.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/engine/vesk_editor_service.h"
#include "app/services/storage/app_paths.h"
#include "app/services/sync/app_session_services.h"
#include "app/state/app_state_tree.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_processing.h"
#include "app/views/common/import_notices_view.h"
#include "app/views/home/podcast_details_page.h"
#include "cloud/demo_recording.h"
#include "cloud/processing_pipeline.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/views/vesk_button.h"

#include "../sync_session/session_fixture.h"
#include "app_window_tree.h"

#include <QApplication>
#include <QMainWindow>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// The session services of the application, with the upload client of this
// test's corvane-cloud.
class FirstRunSessionServices final : public AppSessionServices {
public:
    FirstRunSessionServices(Clock &clock, TimerFactory &timers, QString storageRoot, QString uploadBase)
        : AppSessionServices(clock, timers, Options{std::move(storageRoot), {}}), m_uploadBase(std::move(uploadBase))
    {
    }
    std::shared_ptr<VeskApiService> createApiService(std::shared_ptr<auth::VeskAuthClient> auth, Clock &clock,
                                                     TimerFactory &timers) override
    {
        VeskApiService::Options o;
        o.baseUrl = [base = m_uploadBase] { return base; };
        o.jitter = [](qint64) { return qint64(0); };
        o.clock = &clock;
        o.timers = &timers;
        return std::make_shared<VeskApiService>(std::move(auth), std::move(o));
    }

private:
    QString m_uploadBase;
};

// The real sync session as the state-holder tree sees it, except that its
// file services show only once the test lets them: what a first sign-in
// looks like when the first sync finishes before the queues have started.
class LateFileServices final : public SyncSessionHolder {
public:
    explicit LateFileServices(PowerSyncCubit &session) : m_session(session)
    {
        connect(&session, &SyncSessionHolder::changed, this, &SyncSessionHolder::changed);
    }
    void startFileServices()
    {
        m_started = true;
        emit changed();
    }

    SyncSessionSnapshot snapshot() const override { return m_session.snapshot(); }
    void init() override {}
    std::optional<QString> getUserId() const override { return m_session.getUserId(); }
    std::shared_ptr<sync::SyncDatabase> database() const override { return m_session.database(); }
    std::shared_ptr<PodcastAttachmentQueue> podcastQueue() const override
    {
        return m_started ? m_session.podcastQueue() : nullptr;
    }
    std::shared_ptr<ContactAvatarAttachmentQueue> avatarQueue() const override
    {
        return m_started ? m_session.avatarQueue() : nullptr;
    }
    std::shared_ptr<RecordingAttachmentSyncService> readinessService() const override
    {
        return m_started ? m_session.readinessService() : nullptr;
    }
    std::shared_ptr<PodcastStorageCubit> storage() const override { return m_started ? m_session.storage() : nullptr; }
    std::shared_ptr<DownloadTracker> downloadTracker() const override
    {
        return m_started ? m_session.downloadTracker() : nullptr;
    }
    std::shared_ptr<auth::VeskAuthClient> authClient() const override { return m_session.authClient(); }
    QCoro::Task<QString> accessToken() override { return m_session.accessToken(); }
    void close() override {}

private:
    PowerSyncCubit &m_session;
    bool m_started = false;
};

class FirstRunTest : public SessionTest {
protected:
    static void SetUpTestSuite() { runTask(VeskEditorRuntime::ensureInitialized()); }

    void SetUp() override
    {
        SessionTest::SetUp();
        m_cloud->settings().processingStepMs = 20;
        AppPaths::setRootOverride(m_dir.filePath(QStringLiteral("app")));
        ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());
    }

    void TearDown() override
    {
        QPointer<TranscriptEditCubit> session = m_page ? m_page->session() : nullptr;
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The released session ends its teardown and deletes itself.
        pump([&] { return !session; });
        if (m_tree)
            m_tree->closeAll();
        m_tree.reset();
        runTask(VeskEditorService::disposeSharedHandle(), 30s, [this] { step(); });
        closeCubit();
        AppPaths::setRootOverride(QString());
        SessionTest::TearDown();
    }

    // One turn of the loop; while nothing happens, fake time moves on 50 ms.
    void step()
    {
        if (m_loop.processEvents(QEventLoop::AllEvents))
            return;
        QThread::msleep(1);
        if (++m_idle >= 3) {
            m_timers.advance(50ms);
            m_idle = 0;
        }
    }
    template<typename Pred>
    bool pump(Pred pred, std::chrono::milliseconds wall = 60s)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!pred()) {
            if (elapsed.elapsed() > wall.count())
                return pred();
            step();
        }
        return true;
    }

    // The page of `recording` in the application's window tree.
    PodcastDetailsPage &openPage(const Recording &recording)
    {
        m_theme = std::make_unique<ui::ThemeManager>(ui::Brightness::light, ui::BrandThemePalette::active());
        QWidget *root = nullptr;
        m_window = AppWindowTree::build(*m_theme, QSize(1000, 780), &root);
        m_page = new PodcastDetailsPage(*m_tree, recording, {}, PodcastDetailsDependencies{ui::KitTime{m_clock, m_timers}});
        root->layout()->addWidget(new ui::ToastPresenterScope(m_page, {}, nullptr, ui::KitTime{m_clock, m_timers}));
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        return *m_page;
    }

    QString serverStatus(const QString &id)
    {
        const auto row = m_cloud->store().row(QStringLiteral("recordings"), id);
        return row ? row->data.value(QStringLiteral("status")).toString() : QString();
    }

    std::unique_ptr<AppStateTree> m_tree;
    std::unique_ptr<ui::ThemeManager> m_theme;
    std::unique_ptr<QMainWindow> m_window;
    QPointer<PodcastDetailsPage> m_page;
    QEventLoop m_loop;
    int m_idle = 0;
};

TEST_F(FirstRunTest, TheDemoRecordingOpensFromItsDetailsPageWhenTheFileServicesStartAfterTheFirstSync)
{
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
        GTEST_SKIP() << "espeak-ng speaks the demo recording";
    signIn(QStringLiteral("alice"));

    // The doubles' first start, before this device's first sign-in.
    FakeClock doublesStart(QDateTime(QDate(2025, 12, 31), QTime(9, 0), Qt::UTC));
    QString why;
    const QString id = cloud::DemoRecording::provide(m_cloud->store(), m_cloud->objects(), m_cloud->processing(),
                                                     QStringLiteral("alice"), doublesStart, &why);
    ASSERT_FALSE(id.isEmpty()) << why.toStdString();
    ASSERT_TRUE(pump([&] { return !m_cloud->processing().isProcessing(id); }, 120s));
    ASSERT_EQ(serverStatus(id), QString::number(cloud::ProcessingPipeline::Ready));

    QString upload = m_cloud->uploadUrl().toString();
    if (upload.endsWith(QLatin1Char('/')))
        upload.chop(1);
    PowerSyncCubit::Dependencies d = dependencies();
    d.services = std::make_shared<FirstRunSessionServices>(m_clock, m_timers, d.mediaRoot, upload);
    PowerSyncCubit &session = makeCubit(std::move(d));
    runTask(session.initialize(), 60s, [this] { step(); });
    ASSERT_TRUE(pump([&] { return session.state().hasInitialSync && session.state().recordingQueue; }));

    auto *late = new LateFileServices(session);
    AppStateTree::Dependencies deps;
    deps.timers = &m_timers;
    deps.createSyncSession = [late] { return std::unique_ptr<SyncSessionHolder>(late); };
    deps.importNotices = std::make_shared<ImportNoticesView>();
    m_tree = std::make_unique<AppStateTree>(std::move(deps));
    RecordingRepository rows(session.db());
    std::optional<Recording> demo;
    ASSERT_TRUE(pump([&] {
        demo = runTask(rows.getById(id));
        return demo && demo->status == RecordingStatus::ready;
    }));
    m_tree->recordings().selectPodcastForDetails(*demo);

    PodcastDetailsPage &page = openPage(*demo);
    pump([] { return false; }, 300ms);
    EXPECT_EQ(page.session()->state().syncStatus, SyncStatus::idle) << "nothing to follow the files with yet";

    late->startFileServices();
    ASSERT_TRUE(pump([&] { return page.overview() == PodcastOverview::cloudOnly; }))
        << "the details page still waits: " << int(page.overview());
    auto *banner = page.findChild<QWidget *>(QStringLiteral("podcast-cloud-only"));
    ASSERT_TRUE(banner);
    auto *restore = banner->findChild<ui::VeskButton *>();
    ASSERT_TRUE(restore);
    QTest::mouseClick(restore, Qt::LeftButton, {}, restore->rect().center());

    // Downloaded, prepared and opened: the compositions show and Edit is offered.
    ASSERT_TRUE(pump([&] { return page.overview() == PodcastOverview::ready && page.session()->editorHandle(); }, 120s))
        << "overview " << int(page.overview()) << ", sync " << int(page.session()->state().syncStatus) << ", files "
        << page.session()->state().downloadedFileCount << "/" << page.session()->state().totalFileCount << "\n"
        << m_log.join(u'\n').toStdString();
    EXPECT_EQ(page.session()->state().syncStatus, SyncStatus::synced);
    EXPECT_TRUE(page.editButton());
    EXPECT_FALSE(page.session()->state().compositions.isEmpty());
}

} // namespace
} // namespace corvane::testing

// The application's root view over a device synced from corvane-cloud, with a
// recording that the cloud's pipeline processed from speech: the guided tour's
// first steps on the home window, and the command palette finding a word
// spoken in the recording and opening it. Pictures of each screen in both
// brightnesses go to build/gallery/tour_*.png and palette_*.png.
#include "home_fixture.h"

#include "../cloud_processing/processing_support.h"

#include "app/app.h"
#include "app/services/preferences/preferences_store.h"
#include "app/services/quit/app_quit_sequence.h"
#include "app/services/quit/quit_log.h"
#include "app/services/quit/quit_save_flusher.h"
#include "app/services/version_check/version_check_service.h"
#include "app/state/library/search_cubit.h"
#include "app/state/onboarding_cubit.h"
#include "app/state/theme_cubit.h"
#include "app/views/home/command_palette.h"
#include "app/views/home/home_page.h"
#include "app/views/home/onboarding_host.h"
#include "app/views/home/onboarding_tour.h"
#include "app/views/home/podcast_details_page.h"
#include "cloud/processing_pipeline.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/views/coach_marks.h"
#include "editor_ui/views/vesk_button.h"

#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QStandardPaths>
#include <QUuid>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

// Swallows what the quit sequence and the flusher log. Both take a pointer to a log, and no test
// here looks at the messages.
struct TourScreensQuitLog final : QuitLog {
    void warning(const QString &) override {}
    void error(const QString &, const QString &) override {}
};

// Answers with a default-constructed result and never suspends, so opening the app starts no real
// version check.
struct TourScreensChecker final : VersionChecker {
    QCoro::Task<VersionCheckResult> check() override { co_return VersionCheckResult{}; }
};

class TourAndPaletteTest : public HomeFixture {
protected:
    // Runs in this order because App holds pointers to members of this fixture and of its base.
    // The widgets have to be gone before the base class takes its own part down.
    void TearDown() override
    {
        mainWindow.reset();
        // Widgets closed with deleteLater may still be waiting for their deletion. A null receiver
        // sends the pending DeferredDelete events of all objects in this thread.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        HomeFixture::TearDown();
    }

    // A recording of `speech` uploaded for alice and run through the cloud's
    // pipeline until device a holds it processed; its id.
    QString processedRecording(const QString &speech)
    {
        // An empty string is the sign of failure on each path out of here: speech not made, row
        // not stored, or the wait timed out. The caller must check it before using the id.
        const QString wav = m_dir.filePath(QStringLiteral("speech.wav"));
        if (!speak(wav, speech, QStringLiteral("en+m5"), 0.5, 0.5))
            return {};
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The row is stored under the id before the pipeline is started with that same id. It
        // begins with status 200 and the wait below looks for 600.
        const cloud::WriteStatus put = m_cloud->store().put(
            QStringLiteral("alice"), QStringLiteral("recordings"), id,
            {{"owner_id", "alice"}, {"title", "Processing..."}, {"status", "200"}, {"created_at", "2026-05-04T08:00:00Z"}});
        if (put != cloud::WriteStatus::Ok)
            return {};
        m_cloud->processing().start(QStringLiteral("alice"), id, wav, QStringLiteral("wav"));
        // Asks device a's own database and not the cloud store, so success also means that the
        // result has been synced down. Both the status and a non-empty transcript are required.
        const bool processed = waitUntil([&] {
            const auto row = runTask(a().db().getOptional(
                QStringLiteral("SELECT status, transcript_text FROM recordings WHERE id = ?"), {id}));
            return row && row->value("status").toString() == QStringLiteral("600")
                   && !row->value("transcript_text").toString().isEmpty();
        });
        return processed ? id : QString();
    }

    // The root view in its main window, as the host shows it.
    App &openApp()
    {
        // The dependencies and the environment mostly carry plain pointers to fixture members, so
        // those members have to outlive the App.
        AppStateTree::Dependencies deps;
        deps.timers = &timers;
        deps.preferences = &prefs;
        deps.versionChecker = &checker;
        // Each call wraps device a's session in a new ForwardingSession.
        deps.createSyncSession = [this] { return std::make_unique<ForwardingSession>(a().session); };
        deps.importNotices = std::make_shared<ImportNoticesView>();
        App::Environment env;
        env.tree = std::make_unique<AppStateTree>(std::move(deps));
        env.quitSequence = &quit;
        env.clock = &clock;
        env.timers = &timers;
        mainWindow = std::make_unique<QMainWindow>();
        mainWindow->setWindowTitle(QStringLiteral("Corvane Studio"));
        app = new App(std::move(env));
        // The main window takes ownership of the App here; resetting mainWindow deletes it and
        // leaves the member app dangling.
        mainWindow->setCentralWidget(app);
        mainWindow->resize(1300, 768);
        mainWindow->show();
        QApplication::setActiveWindow(mainWindow.get());
        settle();
        return *app;
    }

    // The popover now on show, or null when there is no host or tour layer, or when each popover
    // in the layer is hidden. It is looked up afresh on each call, as a step change may replace or
    // hide the popover.
    ui::CoachMarkPopover *bubble() const
    {
        OnboardingHost *host = app->onboardingHost();
        QWidget *layer = host ? host->tourLayer() : nullptr;
        if (!layer)
            return nullptr;
        for (auto *b : layer->findChildren<ui::CoachMarkPopover *>())
            if (!b->isHidden())
                return b;
        return nullptr;
    }

    // Waits for the popover whose title is the one onboardingCopy gives for this step. The bubble
    // of the step before therefore does not count, even if it is still up.
    bool tourShows(const QString &stepId)
    {
        return waitUntil(
            [&] {
                ui::CoachMarkPopover *b = bubble();
                return b && b->config().title == onboardingCopy(stepId).first;
            },
            10s);
    }

    // Needs a popover on show, since bubble() is used without a null check: call it after
    // tourShows has succeeded. It returns right after the click, because the click may change the
    // popover whose buttons are being walked.
    void press(const QString &label)
    {
        for (auto *b : bubble()->findChildren<ui::VeskButton *>())
            if (b->config().label == label) {
                QTest::mouseClick(b, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no button " << label.toStdString();
    }

    // Settles first so that pending layout and painting are in the picture. The size check relies
    // on openApp's 1300 by 768 and on a device pixel ratio of 1, as a grab is measured in device
    // pixels.
    void shoot(const QString &name)
    {
        settle();
        QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
        const QImage shot = mainWindow->grab().toImage();
        EXPECT_EQ(shot.size(), QSize(1300, 768));
        EXPECT_TRUE(shot.save(QStringLiteral(CORVANE_GALLERY_DIR "/") + name + QStringLiteral(".png")));
    }

    // The open palette (a closed one may wait for its deletion).
    CommandPalette *palette() const
    {
        for (auto *p : mainWindow->findChildren<CommandPalette *>())
            if (p->isVisible())
                return p;
        return nullptr;
    }

    // The order of these members matters: the flusher takes the log and the quit sequence takes
    // the flusher, so each is built after what it uses. mainWindow comes later still and would be
    // destroyed before them.
    MemoryPreferencesStore prefs;
    TourScreensChecker checker;
    TourScreensQuitLog quitLog;
    QuitSaveFlusher flusher{timers, &quitLog};
    AppQuitSequence quit{flusher, timers, &quitLog};
    std::unique_ptr<QMainWindow> mainWindow;
    App *app = nullptr;
};

// Both brightnesses run over one App and one recording. Each pass must therefore end with the tour
// closed, the palette gone and the extra page popped, or the next pass starts from the wrong
// screen.
TEST_F(TourAndPaletteTest, TheTourOpensTheHomeWindowAndThePaletteFindsASpokenWord)
{
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
        GTEST_SKIP() << "espeak-ng speaks the recording";
    // The first eight words end at "test" and "weather" is the tenth, so a title made of those
    // eight cannot match the search.
    const QString id = processedRecording(QStringLiteral("Welcome to the show. This is a test. The weather is nice today."));
    ASSERT_FALSE(id.isEmpty());
    App &root = openApp();
    ASSERT_TRUE(root.signedInGroupShown());
    ASSERT_TRUE(root.onboardingHost());

    for (const auto mode : {AppearanceMode::light, AppearanceMode::dark}) {
        const QString name = mode == AppearanceMode::light ? QStringLiteral("light") : QStringLiteral("dark");
        root.tree().theme().setMode(mode);
        // The tour was skipped at the end of the previous pass, so it has to be started again for
        // the second brightness.
        root.tree().onboarding().restart();
        settle();

        // The first three steps, one after the other, each on its anchor.
        const QStringList steps{"home.upload", "home.search", "home.podcasts"};
        for (int i = 0; i < steps.size(); ++i) {
            ASSERT_TRUE(tourShows(steps[i])) << steps[i].toStdString() << " " << name.toStdString();
            // An anchor that is not registered or not visible becomes an empty rectangle, which
            // fails the next check instead of throwing.
            const QRect anchor = root.onboardingHost()->registry().visibleRectOf(steps[i]).value_or(QRect());
            EXPECT_FALSE(anchor.isEmpty());
            EXPECT_EQ(root.onboardingHost()->activeRect(), anchor);
            EXPECT_FALSE(bubble()->geometry().intersects(anchor)) << steps[i].toStdString();
            shoot(QStringLiteral("tour_step%1_").arg(i + 1) + name);
            press(QStringLiteral("Next"));
        }
        // The third Next leads to this fourth step, which shows that the last press was taken too.
        // The tour layer must be gone before the keys below are sent.
        ASSERT_TRUE(tourShows(QStringLiteral("home.people")));
        press(QStringLiteral("Skip tour"));
        ASSERT_TRUE(waitUntil([&] { return !root.onboardingHost()->tourLayer(); }, 10s));

        // Ctrl+P, a word that is spoken in the recording but not in its title
        // (its first eight words), Down to the first row, Return.
        mainWindow->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow.get()));
        QTest::keyClick(mainWindow.get(), Qt::Key_P, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return palette() && palette()->findChild<QLineEdit *>(); }, 10s));
        QLineEdit *field = palette()->findChild<QLineEdit *>();
        ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }, 10s));
        QTest::keyClicks(field, QStringLiteral("weather"));
        // The field writes in the theme's colour, though it was built before it was placed.
        EXPECT_EQ(field->palette().color(QPalette::Text), root.themeManager().colors().textPrimary) << name.toStdString();
        // The query is compared as well, so results for a half-typed word such as "weath" are not
        // taken for the final ones.
        const auto found = [&] {
            const SearchState &s = root.tree().search().state();
            return s.status == SearchStatus::success && s.query == QStringLiteral("weather") &&
                   s.podcastResults.size() == 1 && s.podcastResults[0].recording.id == id;
        };
        ASSERT_TRUE(waitUntil(
            [&] {
                // The search's debounce runs on the fixture's timers, which are moved by hand.
                // Each poll moves them by one full debounce.
                timers.advance(SearchCubit::debounce);
                return found();
            },
            20s));
        const auto &result = root.tree().search().state().podcastResults[0];
        EXPECT_FALSE(result.titleMatch) << result.recording.title.toStdString();
        ASSERT_TRUE(result.snippet);
        EXPECT_TRUE(result.snippet->contains(QStringLiteral("【weather】"))) << result.snippet->toStdString();
        // The search state can be ready before the list has drawn it, so the row is waited for
        // separately before the picture and the Down key.
        ASSERT_TRUE(waitUntil([&] { return palette()->rowCount() == 1; }, 10s));
        shoot(QStringLiteral("palette_spoken_word_") + name);
        // Down selects the first row, Return opens it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto &selected = root.tree().recordings().state().selectedPodcast;
                return !palette() && selected && selected->id == id;
            },
            10s));
        ASSERT_TRUE(waitUntil(
            [&] {
                timers.advance(100ms);
                auto *details = mainWindow->findChild<PodcastDetailsPage *>();
                return details && details->isVisible();
            },
            10s));
        shoot(QStringLiteral("palette_opened_") + name);

        // With another page on top of the library (as the editor is), Ctrl+P
        // still opens the palette, over that page.
        auto *above = new QWidget;
        // The library must really be hidden before the shortcut is sent, otherwise the home page
        // could be the one answering it.
        root.navigator().push(QStringLiteral("/above"), above, false);
        ASSERT_TRUE(waitUntil([&] { return above->isVisible() && !mainWindow->findChild<HomePage *>()->isVisible(); }, 10s));
        mainWindow->activateWindow();
        QTest::keyClick(mainWindow.get(), Qt::Key_P, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return palette() && palette()->findChild<QLineEdit *>(); }, 10s))
            << name.toStdString();
        // This is the field of a newly opened palette; the earlier field pointer belongs to a
        // closed one and must not be used.
        QLineEdit *again = palette()->findChild<QLineEdit *>();
        ASSERT_TRUE(waitUntil([&] { return again->hasFocus(); }, 10s));
        QTest::keyClick(again, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil(
            [&] {
                timers.advance(100ms);
                return !palette();
            },
            10s));
        // Brings the library back to the top for the next brightness.
        root.navigator().pop({}, false);
    }
}

} // namespace

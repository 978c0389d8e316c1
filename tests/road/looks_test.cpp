// Pictures of what a new user meets, in light and dark, to be looked at by
// hand: the details page under the guided tour, the editor of a short
// recording, a correction's Apply bar beside the assistant, the About box, a
// file panel, the Import button's tooltip and the processing view. It takes
// a few minutes and checks little, so it is not part of the test run; run it
// with
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bin/test_road
//     --gtest_also_run_disabled_tests --gtest_filter=Road.DISABLED_Looks
// The pictures go to build/road-looks/screens.
#include "road_app.h"
#include "road_conductor.h"
#include "road_driver.h"

#include "app/state/app_state_tree.h"
#include "app/state/theme_cubit.h"
#include "editor_ui/selection/correction_field.h"
#include "editor_ui/views/coach_marks.h"

#include "../cloud_processing/processing_support.h"

#include <QMenuBar>
#include <QScreen>

using namespace std::chrono_literals;

namespace corvane::road {

TEST(Road, DISABLED_Looks)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "the pictures need an X display";
    qputenv("CORVANE_ROAD_DIR", QByteArray(CORVANE_ROAD_DIR) + "-looks");
    QDir(roadDir()).removeRecursively();
    const QString media = roadPath(QStringLiteral("media"));
    QDir().mkpath(media);
    ASSERT_TRUE(testing::speak(media + QStringLiteral("/garden.wav"),
                               QStringLiteral("Hello and welcome. Today we talk about the garden and the river."),
                               QStringLiteral("en+f3"), 0.5, 0.5));
    CloudProcess cloud;
    // The demo user's recording, as the run command gives it.
    ASSERT_TRUE(cloud.start(roadPath(QStringLiteral("cloud-data")), {QStringLiteral("--demo-recording")}))
        << cloud.log().toStdString();
    const QString home = roadPath(QStringLiteral("home"));
    QDir().mkpath(home);
    qputenv("GTEST_ALSO_RUN_DISABLED_TESTS", "1");
    EXPECT_EQ(runStage(QStringLiteral("DISABLED_Looks"), home, cloud.ports(), 600s), 0) << cloud.log().toStdString();
    std::cout << "[looks] pictures in " << roadPath(QStringLiteral("screens")).toStdString() << std::endl;
}

namespace {

App *theApp() { return shown<App>(); }

void setDark(bool dark)
{
    theApp()->tree().theme().setMode(dark ? AppearanceMode::dark : AppearanceMode::light);
    settle(500ms);
}

// The whole screen as the display shows it: windows of their own included.
void screenShot(const QString &name)
{
    settle();
    QDir().mkpath(roadPath(QStringLiteral("screens")));
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, window().width() + 40,
                                                                      window().height() + 40);
    EXPECT_TRUE(shot.save(roadPath(QStringLiteral("screens/") + name + QStringLiteral(".png")), "PNG"));
}

// One picture in each brightness, ending in light.
void bothBrightnesses(const QString &name)
{
    setDark(true);
    screenShot(name + QStringLiteral("-dark"));
    setDark(false);
    screenShot(name + QStringLiteral("-light"));
}

// Saves a window of its own (a dialog or panel) as "screens/<name>.png".
void windowShot(QWidget *w, const QString &name)
{
    QDir().mkpath(roadPath(QStringLiteral("screens")));
    EXPECT_TRUE(w->grab().save(roadPath(QStringLiteral("screens/") + name + QStringLiteral(".png")), "PNG"));
}

ui::CoachMarkPopover *shownBubble() { return shown<ui::CoachMarkPopover>(); }

QString bubbleTitle()
{
    ui::CoachMarkPopover *b = shownBubble();
    return b ? b->config().title : QString();
}

// Pictures of every tour step shown now, pressing Next between them, until
// no step is shown.
void pictureTourSteps(const QString &prefix, int limit)
{
    for (int i = 0; i < limit; ++i) {
        if (!waitFor([] { return shownBubble() != nullptr; }, 5s))
            return;
        settle(400ms);
        const QString title = bubbleTitle();
        step(QStringLiteral("tour step: ") + title);
        QString slug = title.toLower();
        slug.replace(QRegularExpression(QStringLiteral("[^a-z]+")), QStringLiteral("-"));
        bothBrightnesses(prefix + QString::number(i) + QLatin1Char('-') + slug);
        ui::VeskButton *next = shown<ui::VeskButton>([](ui::VeskButton *b) {
            return b->config().label == QStringLiteral("Next") || b->config().label == QStringLiteral("Done");
        });
        ASSERT_NE(next, nullptr);
        click(next);
        waitFor([&] { return bubbleTitle() != title; }, 3s);
    }
}

QAction *aboutAction()
{
    QMenuBar *bar = window().findChild<QMenuBar *>();
    if (!bar)
        return nullptr;
    for (QAction *top : bar->actions())
        if (QMenu *menu = top->menu())
            for (QAction *a : menu->actions())
                if (a->menuRole() == QAction::AboutRole)
                    return a;
    return nullptr;
}

// The About box in one brightness: in the window, or a window of its own.
void pictureAbout(const QString &name)
{
    QAction *about = aboutAction();
    ASSERT_NE(about, nullptr) << "no About item in the menu bar";
    // A box that runs its own event loop is pictured and closed from a timer.
    bool ownWindow = false;
    QTimer::singleShot(800, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            ownWindow = true;
            windowShot(modal, name + QStringLiteral("-own-window"));
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
        }
    });
    about->trigger();
    settle(1200ms);
    if (!ownWindow) {
        screenshot(name);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window(), Qt::Key_Escape);
        settle(400ms);
    }
}

} // namespace

TEST(RoadStage, DISABLED_Looks)
{
    signIn();
    if (HasFatalFailure())
        return;
    HomePage *homePage = waitForHome();
    ASSERT_NE(homePage, nullptr);
    settle(1s);
    bothBrightnesses(QStringLiteral("10-home-tour"));

    // The demo podcast's details page, with the tour's home steps over it.
    ASSERT_TRUE(waitFor([] { return !listedPodcasts().isEmpty(); }, 120s));
    const QString demo = listedPodcasts().first().id;
    // The home steps over the details page of the podcast picked first.
    openCard(demo);
    settle(1s);
    pictureTourSteps(QStringLiteral("11-home-step-"), 5);
    bothBrightnesses(QStringLiteral("12-details-cloud-only"));

    // Restored: the details page's own steps.
    ui::VeskButton *restore = buttonLabelled(QStringLiteral("Restore"));
    ASSERT_NE(restore, nullptr);
    click(restore);
    const auto details = [] { return shown<PodcastDetailsPage>(); };
    ASSERT_TRUE(waitFor([&] { return details() && details()->editButton() && details()->editButton()->isVisible(); }, 120s));
    settle(1s);
    pictureTourSteps(QStringLiteral("13-details-step-"), 3);
    bothBrightnesses(QStringLiteral("14-details-after-tour"));

    // The editor of the short demo recording, its steps, then without them.
    EditorPage *editor = openInEditor(demo, QStringLiteral("15-demo"));
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(waitForIdle(editor));
    settle(1s);
    pictureTourSteps(QStringLiteral("16-editor-step-"), 4);
    bothBrightnesses(QStringLiteral("17-editor"));

    // A correction and its Apply bar beside the assistant panel.
    const QStringList words = heardWords(editor);
    std::optional<std::pair<int, int>> target;
    for (const QString &w : words)
        if (!target && normalised(w).size() >= 4)
            target = findWord(editor, normalised(w));
    if (target && selectWord(editor, target->first, target->second)) {
        focusEditor(editor);
        key(Qt::Key_G);
        settle(200ms);
        if (auto *field = shown<ui::CorrectionField>()) {
            QTest::keyClicks(field, QStringLiteral("arden"));
            bothBrightnesses(QStringLiteral("18-correction-field"));
            QTest::keyClick(field, Qt::Key_Return);
            if (waitFor([&] { return findWord(editor, QStringLiteral("garden")).has_value(); }, 60s)) {
                waitForIdle(editor);
                std::optional<WordSpot> spot;
                const auto &segments = viewerOf(editor)->renderedSegments();
                for (int s = 0; s < segments.size() && !spot; ++s)
                    for (int i = 0; i < segments[s].words.size() && !spot; ++i)
                        if (segments[s].words[i].isPendingInsert)
                            spot = spotOfWord(editor, s, i);
                if (spot) {
                    QTest::mouseClick(spot->text, Qt::RightButton, {}, spot->at);
                    if (waitFor([] { return namedWidget(QStringLiteral("applyEdit")) != nullptr; }, 10s))
                        bothBrightnesses(QStringLiteral("19-apply-bar"));
                    key(Qt::Key_Escape);
                }
            }
        }
    }

    // The About box.
    setDark(true);
    pictureAbout(QStringLiteral("20-about-dark"));
    setDark(false);
    pictureAbout(QStringLiteral("20-about-light"));

    // Back home: a file panel, the Import button's tooltip, the processing view.
    click(namedWidgetOnceShown(QStringLiteral("backButton")));
    ASSERT_TRUE(waitFor([] { return shownEditor() == nullptr; }, 60s));
    settle(500ms);
    homePage = shown<HomePage>();
    ASSERT_NE(homePage, nullptr);
    for (const bool dark : {true, false}) {
        setDark(dark);
        bool pictured = false;
        QTimer poll;
        poll.setInterval(100);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *panel = qobject_cast<QFileDialog *>(top); panel && panel->isVisible() && !pictured) {
                    pictured = true;
                    windowShot(panel, dark ? QStringLiteral("21-file-panel-dark") : QStringLiteral("21-file-panel-light"));
                    QMetaObject::invokeMethod(panel, "reject", Qt::QueuedConnection);
                }
        });
        poll.start();
        click(homePage->importRow()->item());
        waitFor([&] { return pictured; }, 10s);
        poll.stop();
        settle(300ms);
    }

    // The tooltip: the pointer rests on Import, then moves to Podcasts.
    QWidget *importItem = homePage->importRow()->item();
    QTest::mouseMove(importItem, importItem->rect().center());
    settle(1500ms);
    screenshot(QStringLiteral("22-import-tooltip-shown"));
    QTest::mouseMove(&window(), window().mapFromGlobal(importItem->mapToGlobal(importItem->rect().center())) + QPoint(0, 60));
    settle(1500ms);
    screenshot(QStringLiteral("22-import-tooltip-after-leaving"));

    const QString wavId = importThroughSidebar(*homePage, roadPath(QStringLiteral("media/garden.wav")));
    ASSERT_FALSE(wavId.isEmpty());
    ASSERT_TRUE(waitFor([&] { return shown<RecordingProcessingView>() != nullptr; }, 30s));
    settle(500ms);
    bothBrightnesses(QStringLiteral("23-processing"));
    quitTheApplication();
}

} // namespace corvane::road

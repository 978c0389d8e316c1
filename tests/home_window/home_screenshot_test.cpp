/*
 * Fills the server and the local storage once, then opens a fresh window for each brightness over
 * that same data, selects one podcast, clears hover and saves a grab of the window as a PNG. The
 * assertions cover the podcast count, the selection, the save, the picture's size and one corner
 * pixel; no picture is compared with a stored one.
 */
#include "home_fixture.h"

#include "app/views/window/window_controls.h"
#include "app/views/window_drag.h"
#include "editor_ui/utils/window_chrome.h"

#include <QCursor>
#include <QDir>
#include <QImage>
#include <QVBoxLayout>

using namespace corvane;
using namespace corvane::testing;

using HomeScreenshotTest = HomeFixture;

// The home window with a few synced podcasts, one selected, in both
// brightnesses (build/gallery/home_window_*.png), where a person can look at it.
TEST_F(HomeScreenshotTest, WritesLightAndDarkHomeWindows)
{
    serverPodcast("p1", "Morning show: the first ninety days of a new studio", "2026-05-04T08:00:00Z");
    serverPodcast("p2", "Interview with Dana Reyes", "2026-05-11T08:00:00Z", 600, QStringLiteral("f-missing"));
    serverPodcast("p3", "Weekly roundup #12", "2026-05-18T08:00:00Z", 400);
    serverPodcast("p4", "<b>Not bold</b>: a title with markup", "2026-05-25T08:00:00Z");
    // Two of two required files present makes a complete copy; the failed one has none of its two
    // and the failure flag set. p1 gets no entry at all.
    PodcastLocalCopy complete;
    complete.enabled = true;
    complete.requiredCount = 2;
    complete.presentCount = 2;
    PodcastLocalCopy failed = complete;
    failed.presentCount = 0;
    failed.downloadFailed = true;
    storage.current.copies = {{"p2", complete}, {"p4", complete}, {"p3", failed}};

    ui::WindowChrome::resetForTesting();
    ui::WindowChrome::setCustomTitleBar(true);
    QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
    for (const auto brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        window.reset();
        // Deferred deletions otherwise wait for an event loop, so they are flushed here before the
        // next window opens.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        openHome(QSize(1300, 768), brightness, true);
        ASSERT_TRUE(watchedCount(4));
        click("p2");
        // The pointer rests over the empty detail pane, away from the cards.
        QCursor::setPos(window->mapToGlobal(QPoint(1200, 700)));
        QTest::mouseMove(window.get(), QPoint(1200, 700));
        settle();
        // A card still marked as hovered would be drawn that way in the picture, so it is sent a
        // leave event directly.
        for (ui::BaseCard *card : window->findChildren<ui::BaseCard *>()) {
            if (card->isHovered()) {
                QEvent leave(QEvent::Leave);
                QApplication::sendEvent(card, &leave);
            }
        }
        settle();
        ASSERT_EQ(selectedId(), QStringLiteral("p2"));
        const QString name = brightness == ui::Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
        const QString path = QStringLiteral(CORVANE_GALLERY_DIR "/home_window_") + name + QStringLiteral(".png");
        const QImage shot = window->grab().toImage();
        ASSERT_TRUE(shot.save(path));
        EXPECT_EQ(shot.size(), QSize(1300, 768));
        const ui::AppColorsExt set = ui::AppColorsExt::forBrightness(brightness);
        // 10 px from the right edge and 8 px from the bottom, where the pane's plain background is
        // expected.
        EXPECT_EQ(QColor(shot.pixel(1290, 760)), set.surface0) << name.toStdString();
    }
    ui::WindowChrome::resetForTesting();
}

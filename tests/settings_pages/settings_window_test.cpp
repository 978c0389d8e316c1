// The settings in the home window on a display of its own (xcb): keys and
// clicks go to the top-level window. The settings list and the appearance
// page show the keyboard's focus ring on the control Tab reaches, none after
// a click; at the window's least size a page that does not fit scrolls with
// the application's own bars; every page's title starts at one edge, with the
// page's text under it; and leaving the settings while one of their
// controls has the keys leaves the keys in the window, where Tab goes on from.

#include "home_fixture.h"
#include "image_lightness.h"
#include "ink_edge.h"

#include "app/repositories/podcast_files_repository.h"
#include "app/services/storage/podcast_storage_service.h"
#include "app/state/podcast_storage_cubit.h"
#include "app/views/home/detail_pane_layout.h"
#include "app/views/home/home_sidebar.h"
#include "app/views/settings/profile_middle_pane.h"
#include "app/views/settings/settings_parts.h"
#include "editor_ui/views/small_controls.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScrollBar>
#include <QTest>

#include <optional>

namespace corvane::testing {
namespace {

class SettingsWindowTest : public HomeFixture {
protected:
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(window->windowHandle(), key, modifiers);
        settle();
    }
    void clickOn(QWidget *w)
    {
        ASSERT_TRUE(w);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, w->mapTo(window.get(), QPoint(12, w->height() / 2)));
        settle();
    }
    // Tab until `name` has the keys.
    void tabTo(const QString &name)
    {
        for (int i = 0; i < 40 && !(QApplication::focusWidget() && QApplication::focusWidget()->objectName() == name); ++i)
            press(Qt::Key_Tab);
        ASSERT_TRUE(QApplication::focusWidget()) << "the keys went nowhere on the way to " << name.toStdString();
        ASSERT_EQ(QApplication::focusWidget()->objectName(), name);
    }
    static std::string nameOf(const QWidget *w)
    {
        return (w ? (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName())
                  : QStringLiteral("(nothing)"))
            .toStdString();
    }
    // How many pixels of two pictures of a control differ clearly.
    static int changedPixels(const QImage &a, const QImage &b)
    {
        if (a.size() != b.size())
            return a.width() * a.height();
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                n += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 60;
            }
        return n;
    }
};

// Tab reaches the settings entries, the mode cards and the colour swatches,
// and each shows the ring; a click on an entry shows none.
TEST_F(SettingsWindowTest, TheSettingsControlsShowTheRingWhereTabLands)
{
    HomePage &home = openHome();
    clickOn(home.sidebar()->row(QStringLiteral("user")));
    clickOn(home.findChild<ProfileMiddlePane *>()->item(QStringLiteral("appearance")));
    // Blue is the chosen colour: its swatch already wears a ring in the
    // brand colour, and the focus shows inside it.
    for (const char *name : {"profile-item-audio", "mode-card-dark", "swatch-blue", "swatch-purple"}) {
        SCOPED_TRACE(name);
        auto *control = home.findChild<SelectableTapWidget *>(QString::fromLatin1(name));
        ASSERT_TRUE(control);
        const QImage plain = control->grab().toImage();
        ASSERT_NO_FATAL_FAILURE(tabTo(QString::fromLatin1(name)));
        EXPECT_TRUE(control->showsFocusRing());
        EXPECT_GT(changedPixels(plain, control->grab().toImage()), 40) << "no ring drawn";
    }
    auto *entry = home.findChild<ProfileMiddlePane *>()->item(QStringLiteral("audio"));
    clickOn(entry);
    entry = home.findChild<ProfileMiddlePane *>()->item(QStringLiteral("audio"));
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->showsFocusRing()) << "a click shows no ring";
}

// The settings at the window's least size, dark: a settings page whose
// content does not fit scrolls it with the application's own bars, thin
// thumbs on a clear track with no arrow buttons. Nothing there scrolls
// sideways: the mode cards, which are never narrower than 140 px, take a
// second row, and every card and the text above them are whole in the page.
TEST_F(SettingsWindowTest, TheSettingsAtTheLeastWindowSizeScrollWithTheAppsBars)
{
    HomePage &home = openHome(QSize(988, 649), ui::Brightness::dark, true);
    // The window's menu bar takes its height off the window, as it does in
    // the application.
    for (const char *title : {"Corvane Studio", "File", "Edit", "View", "Window", "Help"})
        static_cast<QMainWindow *>(window.get())->menuBar()->addMenu(QString::fromLatin1(title));
    settle();
    clickOn(home.sidebar()->row(QStringLiteral("user")));
    const auto shownBars = [&](Qt::Orientation orientation) {
        QList<QScrollBar *> bars;
        for (QWidget *w : home.findChildren<QWidget *>(QStringLiteral("settings-scroll"))) {
            auto *area = static_cast<SettingsScrollArea *>(w);
            QScrollBar *bar = orientation == Qt::Vertical ? area->verticalScrollBar() : area->horizontalScrollBar();
            if (bar->isVisible())
                bars.append(bar);
        }
        return bars;
    };
    // The lightness range of the window's pixels over a bar's far end, where
    // the thumb at the start is not: the track alone, or an arrow button.
    const auto farEnd = [&](QScrollBar *bar) {
        const QSize band = bar->orientation() == Qt::Vertical ? QSize(bar->width(), 16) : QSize(16, bar->height());
        const QPoint at = bar->mapTo(window.get(), QPoint(bar->width() - band.width(), bar->height() - band.height()));
        const auto [darkest, lightest] = lightnessRange(window->grab(QRect(at, band)).toImage());
        return lightest - darkest;
    };
    const struct {
        const char *page;
        Qt::Orientation orientation;
    } cases[] = {{"audio", Qt::Vertical}, {"appearance", Qt::Vertical}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        clickOn(home.findChild<ProfileMiddlePane *>()->item(QString::fromLatin1(c.page)));
        const QList<QScrollBar *> bars = shownBars(c.orientation);
        ASSERT_EQ(bars.size(), 1) << "the page does not scroll";
        QScrollBar *bar = bars.first();
        EXPECT_EQ(bar->value(), 0);
        EXPECT_LE(c.orientation == Qt::Vertical ? bar->width() : bar->height(), 12);
        EXPECT_LT(farEnd(bar), 12) << "the bar draws an arrow button or a groove";
    }

    EXPECT_TRUE(shownBars(Qt::Horizontal).isEmpty()) << "the appearance page scrolls sideways";

    // Every card and the introduction lie inside the page's view, the cards
    // at their least edge.
    QWidget *view = nullptr;
    for (QWidget *w : home.findChildren<QWidget *>(QStringLiteral("settings-scroll")))
        if (w->isVisible())
            view = w;
    ASSERT_TRUE(view);
    const QRect seen(view->mapTo(window.get(), QPoint(0, 0)), view->size());
    for (const char *name : {"appearance-intro", "mode-card-auto", "mode-card-light", "mode-card-dark"}) {
        SCOPED_TRACE(name);
        QWidget *w = home.findChild<QWidget *>(QString::fromLatin1(name));
        ASSERT_TRUE(w && w->isVisible());
        const QRect box(w->mapTo(window.get(), QPoint(0, 0)), w->size());
        EXPECT_LE(box.right(), seen.right()) << "cut off at the right";
        EXPECT_GE(box.left(), seen.left());
    }
    QWidget *dark = home.findChild<QWidget *>(QStringLiteral("mode-card-dark"));
    QWidget *light = home.findChild<QWidget *>(QStringLiteral("mode-card-light"));
    EXPECT_EQ(dark->width(), 140);
    EXPECT_GT(dark->mapTo(window.get(), QPoint(0, 0)).y(), light->mapTo(window.get(), QPoint(0, light->height())).y())
        << "the Dark card is not on a row of its own";
    EXPECT_EQ(dark->visibleRegion().boundingRect().size(), dark->size()) << "the Dark card is cut off";
}

// Going from settings page to settings page, the title stays put: on each
// page the title's letters start at the same place in the window, and the
// page's own text under the title starts where the title does.
TEST_F(SettingsWindowTest, EverySettingsPageTitleStartsAtOneEdge)
{
    HomePage &home = openHome();
    clickOn(home.sidebar()->row(QStringLiteral("user")));
    const struct {
        const char *page;
        const char *text; // the first text of the page, under its title, if the page has one here
    } pages[] = {{"appearance", "appearance-intro"},
                 {"audio", "audio-intro"},
                 {"local_storage", nullptr}, // empty without the device's storage figures
                 {"privacy", "privacy-text"}};
    std::optional<int> firstEdge;
    for (const auto &p : pages) {
        SCOPED_TRACE(p.page);
        clickOn(home.findChild<ProfileMiddlePane *>()->item(QString::fromLatin1(p.page)));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QWidget *title = nullptr;
        for (QWidget *w : home.findChildren<QWidget *>(QStringLiteral("settings-title")))
            if (w->isVisible())
                title = w;
        ASSERT_TRUE(title);
        auto *frame = title->parentWidget();
        while (frame && !qobject_cast<DetailPaneLayout *>(frame))
            frame = frame->parentWidget();
        ASSERT_TRUE(frame);
        // The title's band from the pane's left edge: where its letters start.
        const QPoint from = frame->mapTo(window.get(), QPoint(0, 0));
        const QRect band(from.x(), title->mapTo(window.get(), QPoint(0, 0)).y(),
                         title->mapTo(window.get(), QPoint(title->width(), 0)).x() - from.x(), title->height());
        const int ink = inkLeft(window->grab(band).toImage());
        ASSERT_GE(ink, 0) << "no title drawn";
        const int edge = band.x() + ink;
        if (!firstEdge)
            firstEdge = edge;
        // Letters start a pixel or two into their box, by the letter.
        EXPECT_NEAR(edge, *firstEdge, 3) << "the title moved from the first page's";
        if (!p.text)
            continue;
        QWidget *text = nullptr;
        for (QWidget *w : home.findChildren<QWidget *>(QString::fromLatin1(p.text)))
            if (w->isVisible())
                text = w;
        ASSERT_TRUE(text);
        EXPECT_EQ(text->mapTo(window.get(), QPoint(0, 0)).x(), title->mapTo(window.get(), QPoint(0, 0)).x())
            << "the page's text does not start under its title";
    }
}

// Tab to the Follow system output switch, which is on: in either brightness
// its ring, in the brand colour on a track of much the same blue, is seen
// against the track.
TEST_F(SettingsWindowTest, TheRingOfAnOnSwitchShowsAgainstItsTrack)
{
    for (const ui::Brightness brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        SCOPED_TRACE(brightness == ui::Brightness::dark ? "dark" : "light");
        HomePage &home = openHome(QSize(1300, 768), brightness);
        clickOn(home.sidebar()->row(QStringLiteral("user")));
        clickOn(home.findChild<ProfileMiddlePane *>()->item(QStringLiteral("audio")));
        auto *found = home.findChild<QWidget *>(QStringLiteral("follow-system"));
        ASSERT_TRUE(found);
        auto *follow = static_cast<ui::VeskSwitch *>(found);
        ASSERT_TRUE(follow->value());
        const QImage plain = follow->grab().toImage();
        ASSERT_NO_FATAL_FAILURE(tabTo(QStringLiteral("follow-system")));
        ASSERT_TRUE(follow->showsFocusRing());
        const QImage ringed = follow->grab().toImage();
        // The ring's pixels that stand out from the track drawn without it.
        EXPECT_GT(changedPixels(plain, ringed), 40) << "the ring does not show on the track";
        window.reset();
    }
}

// The keys on a settings entry or on a control of a settings page, then the
// settings left: by a command that takes no keys (the command palette's
// choice, the menu's), or by a click on the sidebar. The keys stay in the
// window, and Tab goes on into the page shown instead.
TEST_F(SettingsWindowTest, LeavingTheSettingsLeavesTheKeysInTheWindow)
{
    HomePage &home = openHome(QSize(1300, 768), ui::Brightness::light, true);
    const struct {
        const char *path;
        const char *keysOn;
        std::function<void()> leave;
    } paths[] = {
        {"an entry, then a podcast from the palette", "profile-item-audio",
         [&] {
             navigation().navigateToPodcasts();
             settle();
         }},
        {"a mode card, then People from the menu", "mode-card-light",
         [&] {
             navigation().navigateToContacts();
             settle();
         }},
        {"an entry, then a click on Podcasts", "profile-item-privacy",
         [&] { clickOn(home.sidebar()->row(QStringLiteral("podcasts"))); }},
    };
    for (const auto &p : paths) {
        SCOPED_TRACE(p.path);
        clickOn(home.sidebar()->row(QStringLiteral("user")));
        clickOn(home.findChild<ProfileMiddlePane *>()->item(QStringLiteral("appearance")));
        ASSERT_NO_FATAL_FAILURE(tabTo(QString::fromLatin1(p.keysOn)));
        p.leave();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(home.findChild<ProfileMiddlePane *>()) << "the settings are still shown";
        QWidget *keys = QApplication::focusWidget();
        ASSERT_TRUE(keys && home.isAncestorOf(keys)) << "the keys left the window: " << nameOf(keys);
        press(Qt::Key_Tab);
        keys = QApplication::focusWidget();
        ASSERT_TRUE(keys && home.isAncestorOf(keys) && keys->isVisible()) << "Tab went nowhere: " << nameOf(keys);
    }
}

// The Data & Storage page over the storage holder of the device: at the
// window's least size the section header does not fit one line, and the
// summary with "Remove All" goes under the title; nothing scrolls sideways
// and "Remove All" and the refresh button are whole in view. In a wide
// window the header is one line, "Remove All" at its right end, under the
// refresh button's.
TEST_F(SettingsWindowTest, TheStorageHeaderKeepsItsActionsInViewAtTheLeastSize)
{
    const struct {
        QSize size;
        bool wraps;
    } cases[] = {{QSize(988, 649), true}, {QSize(1300, 768), false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wraps ? "least size" : "wide");
        HomePage &home = openHome(c.size, ui::Brightness::light, true);
        for (const char *title : {"Corvane Studio", "File", "Edit", "View", "Window", "Help"})
            static_cast<QMainWindow *>(window.get())->menuBar()->addMenu(QString::fromLatin1(title));
        auto &session = static_cast<ForwardingSession &>(tree->syncSession());
        if (!session.storageHolder) {
            auto files = std::make_shared<PodcastFilesRepository>(a().db(), QStringLiteral("alice"));
            auto service = std::make_shared<PodcastStorageService>(
                files, a().root, [](QString) -> QCoro::Task<std::pair<qint64, qint64>> {
                    co_return std::pair<qint64, qint64>(qint64(19'740'000'000), qint64(251'970'000'000));
                });
            session.storageHolder = std::make_shared<StoragePageCubit>(a().session.queue, service, timers);
        }
        settle();
        clickOn(home.sidebar()->row(QStringLiteral("user")));
        clickOn(home.findChild<ProfileMiddlePane *>()->item(QStringLiteral("local_storage")));
        QWidget *removeAll = nullptr, *refresh = nullptr, *title = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            settle();
            removeAll = home.findChild<QWidget *>(QStringLiteral("storage-remove-all"));
            refresh = home.findChild<QWidget *>(QStringLiteral("storage-refresh"));
            title = home.findChild<QWidget *>(QStringLiteral("storage-section-title"));
            return removeAll && refresh && title && removeAll->isVisible()
                && home.findChild<QWidget *>(QStringLiteral("storage-bar"));
        })) << "the page shows no figures";
        for (QWidget *w : home.findChildren<QWidget *>(QStringLiteral("settings-scroll"))) {
            if (w->isVisible()) {
                EXPECT_FALSE(static_cast<SettingsScrollArea *>(w)->horizontalScrollBar()->isVisible())
                    << "the page scrolls sideways";
            }
        }
        for (QWidget *w : {removeAll, refresh})
            EXPECT_EQ(w->visibleRegion().boundingRect().size(), w->size()) << nameOf(w) << " is cut off";
        const QRect titleBox(title->mapTo(window.get(), QPoint(0, 0)), title->size());
        const QRect allBox(removeAll->mapTo(window.get(), QPoint(0, 0)), removeAll->size());
        const QRect refreshBox(refresh->mapTo(window.get(), QPoint(0, 0)), refresh->size());
        if (c.wraps) {
            EXPECT_EQ(allBox.top(), titleBox.bottom() + 1 + 12) << "the actions are not 12 px under the title";
        } else {
            EXPECT_NEAR(allBox.center().y(), titleBox.center().y(), 1) << "the header is not one line";
            EXPECT_EQ(allBox.right(), refreshBox.right()) << "Remove All is not at the right end";
        }
        window.reset();
    }
}

} // namespace
} // namespace corvane::testing

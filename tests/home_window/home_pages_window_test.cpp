// The home window's pages on a display of its own (xcb): clicks and keys go
// to the top-level window, and what is checked is where the letters are
// drawn in the window: on the podcast page the title starts where its date
// does.

#include "home_fixture.h"
#include "ink_edge.h"

#include "app/views/home/detail_pane_layout.h"

#include <QApplication>
#include <QTest>

namespace corvane::testing {
namespace {

class HomePagesWindowTest : public HomeFixture {
protected:
    void clickOn(QWidget *w)
    {
        ASSERT_TRUE(w);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          w->mapTo(window.get(), QPoint(w->width() / 2, w->height() / 2)));
        settle();
    }
    // Where the letters of `text` start in the window: the first drawn column
    // of the band from `from`'s left edge to the text's right edge, across
    // the text's height; -1 when nothing is drawn.
    int letterEdge(QWidget *text, QWidget *from)
    {
        const QPoint origin = from->mapTo(window.get(), QPoint(0, 0));
        const QPoint at = text->mapTo(window.get(), QPoint(0, 0));
        const QRect band(origin.x(), at.y(), at.x() + text->width() - origin.x(), text->height());
        const int ink = inkLeft(window->grab(band).toImage());
        return ink < 0 ? -1 : band.x() + ink;
    }
};

// Opened from the list, in either brightness: the title's letters start at
// the date's (the title's backdrop may reach further out).
TEST_F(HomePagesWindowTest, APodcastsTitleStartsAtItsDate)
{
    for (const ui::Brightness brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        SCOPED_TRACE(brightness == ui::Brightness::dark ? "dark" : "light");
        HomePage &home = openHome(QSize(1300, 768), brightness);
        if (brightness == ui::Brightness::light)
            serverPodcast(QStringLiteral("p1"), QStringLiteral("Tuesday interview"), QStringLiteral("2026-03-01T10:00:00Z"));
        ASSERT_TRUE(watchedCount(1));
        settle();
        clickOn(podcastList()->cardFor(QStringLiteral("p1")));
        QWidget *title = home.findChild<QWidget *>(QStringLiteral("podcast-details-title"));
        QWidget *date = home.findChild<QWidget *>(QStringLiteral("podcast-details-date"));
        ASSERT_TRUE(title && date && date->isVisible());
        auto *frame = home.findChild<DetailPaneLayout *>();
        ASSERT_TRUE(frame);
        const int titleEdge = letterEdge(title, frame), dateEdge = letterEdge(date, frame);
        ASSERT_GE(titleEdge, 0);
        ASSERT_GE(dateEdge, 0);
        // Letters start a pixel or two into their box, by the letter.
        EXPECT_NEAR(titleEdge, dateEdge, 2) << "the title and its date start apart";
        window.reset();
    }
}

} // namespace
} // namespace corvane::testing

// The tab rail and the panel frame: collapsing and expanding, the selection
// rules, kept-alive panels, the header fade and the footer's place.

#include "ui_test_util.h"

#include "fake_clock.h"

#include "editor_ui/panels/editor_tabs.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/vesk_icon.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace corvane::ui {
namespace {

using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using namespace std::chrono_literals;

// Builds rails whose builders and callbacks write into the fixture, so a test can tell how often a
// body was built, which selections were reported and which tap count a glyph was last given. Time
// moves only when a test advances m_timers.
class TabRailTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        m_theme = std::make_unique<ThemeManager>(Brightness::light, BrandThemePalette::blue());
        m_theme->attach(&m_window);
        m_window.resize(800, 700);
    }

    // The id also gives the label and the body's object name, "body_" plus id, by which tests find
    // the body again.
    EditorTabSpec spec(const QString &id, bool keepAlive = false)
    {
        EditorTabSpec s;
        s.id = id;
        s.label = id.toUpper();
        s.iconAsset = QStringLiteral("assets/icons/icon_spatial.svg");
        s.keepAlive = keepAlive;
        s.bodyBuilder = [this, id](QWidget *) {
            // operator[] inserts 0 for an id not seen before, so the first build leaves 1.
            ++m_built[id];
            auto *body = new QPlainTextEdit;
            body->setObjectName(QStringLiteral("body_") + id);
            body->setMinimumHeight(80);
            return body;
        };
        // Ids are appended, so a tap that reported its tab twice would leave two entries.
        s.onSelected = [this, id] { m_selected << id; };
        // Handing back the previous widget keeps the glyph across taps. A new one is made only
        // when there is none yet.
        s.glyphBuilder = [this, id](QWidget *, bool, int taps, QWidget *previous) -> QWidget * {
            m_glyphTaps[id] = taps;
            return previous ? previous : new QWidget;
        };
        return s;
    }

    // With the default initial id, the list should hold a tab "a". The rail shares m_collapsed
    // with the test, so either side can open or close the panel.
    EditorTabs *make(std::vector<EditorTabSpec> tabs, const QString &initial = QStringLiteral("a"))
    {
        EditorTabsConfig c;
        c.tabs = std::move(tabs);
        c.initialTabId = initial;
        c.collapsedNotifier = &m_collapsed;
        auto *t = new EditorTabs(std::move(c), {m_clock, m_timers}, &m_window);
        // Only the height is set. The width stays as the tabs chose it, because that is what the
        // collapse test measures.
        t->resize(t->width(), 700);
        m_window.show();
        return t;
    }

    QWidget m_window;
    std::unique_ptr<ThemeManager> m_theme;
    FakeClock m_clock;
    FakeTimerFactory m_timers{m_clock};
    // Passed to the rail by address: the rail writes it when a tap collapses the panel, and a test
    // writes it to act as the page.
    BoolNotifier m_collapsed{false};
    QStringList m_selected;
    QMap<QString, int> m_built;
    // Holds the count last passed to the glyph builder, not the number of times the builder ran.
    QMap<QString, int> m_glyphTaps;
};

TEST_F(TabRailTest, CollapsesToTheRailAndExpandsOver160ms)
{
    EditorTabs *tabs = make({spec("a"), spec("b")});
    EXPECT_EQ(tabs->width(), 393) << "320 + 16 of panel, a 1 px divider and the 56 px rail";

    tabs->tapTile("a"); // the active tile collapses
    EXPECT_TRUE(tabs->isCollapsed());
    EXPECT_TRUE(m_collapsed.value());
    // Half of the 160 ms, so the width has to lie strictly between its two ends.
    m_timers.advance(80ms);
    EXPECT_GT(tabs->width(), 56);
    EXPECT_LT(tabs->width(), 393);
    // 80 + 90 = 170 ms, just past the end of the animation.
    m_timers.advance(90ms);
    EXPECT_EQ(tabs->width(), 56);
    EXPECT_DOUBLE_EQ(tabs->panelOpacity(), 0.0);
    // The faded-out panel cannot be seen, so it must not catch clicks either.
    EXPECT_TRUE(tabs->panelArea()->testAttribute(Qt::WA_TransparentForMouseEvents));

    // The page opens it again through the shared flag, with the same animation.
    m_collapsed.setValue(false);
    // The state flips at once with the flag. Only the width and the opacity need the timers to
    // advance.
    EXPECT_FALSE(tabs->isCollapsed());
    m_timers.advance(170ms);
    EXPECT_EQ(tabs->width(), 393);
    EXPECT_DOUBLE_EQ(tabs->panelOpacity(), 1.0);

    // Another tile while collapsed opens the panel as well.
    tabs->tapTile("a");
    m_timers.advance(170ms);
    EXPECT_EQ(tabs->width(), 56);
    tabs->tapTile("b");
    m_timers.advance(170ms);
    EXPECT_EQ(tabs->width(), 393);
    // The width alone would also fit reopening "a", so this shows that the tap switched tabs too.
    EXPECT_TRUE(tabs->panel("b")->isVisible());
}

TEST_F(TabRailTest, SelectionCallsFollowTheTapRules)
{
    EditorTabs *tabs = make({spec("a"), spec("b")});
    // The steps run in order on one rail, so each row starts from the state the row before left
    // behind. Moving or removing one changes what the later ones should expect.
    struct Step {
        const char *tap;
        bool collapsedAfter;
        const char *active;
        QStringList selected; // onSelected calls of this tap
    };
    const Step steps[] = {
        {"a", true, "a", {}},     // collapsing reports nothing
        {"a", false, "a", {"a"}}, // reopening from the active tile reports it
        {"b", false, "b", {"b"}}, // another tile opens and reports it
        {"b", true, "b", {}},
        {"a", false, "a", {"a"}}, // another tile while collapsed switches and expands, once
    };
    int taps = 0;
    for (const Step &s : steps) {
        // Cleared before each tap, so the list compared below holds the calls of this tap alone.
        m_selected.clear();
        tabs->tapTile(s.tap);
        ++taps;
        EXPECT_EQ(tabs->isCollapsed(), s.collapsedAfter) << "tap " << taps;
        EXPECT_EQ(tabs->activeId(), QString(s.active)) << "tap " << taps;
        EXPECT_EQ(m_selected, s.selected) << "tap " << taps;
    }
    // Every tap counts, the collapsing ones too, and the glyph sees the count.
    EXPECT_EQ(tabs->tapCount("a"), 3);
    // Steps 1, 2 and 5 tap "a", steps 3 and 4 tap "b".
    EXPECT_EQ(tabs->tapCount("b"), 2);
    // The last tap on "a" is its third, so the glyph builder was handed the count with that tap
    // already included.
    EXPECT_EQ(m_glyphTaps["a"], 3);
    EXPECT_EQ(tabs->tile("a")->objectName(), EditorTabs::railTileKey("a"));
    EXPECT_EQ(EditorTabs::railTileKey("mixer"), QStringLiteral("editor_rail_tile_mixer"));
    EXPECT_TRUE(tabs->tile("a")->isActive());
}

TEST_F(TabRailTest, AKeptAlivePanelKeepsItsTextAndScrollOthersAreBuiltAgain)
{
    EditorTabs *tabs = make({spec("a", true), spec("b")});
    auto *chat = tabs->panel("a")->findChild<QPlainTextEdit *>("body_a");
    ASSERT_TRUE(chat);
    // A scroll bar clamps its value to its range, so the text must be long enough for position 120
    // to exist. Otherwise the later check would compare with a value that was never set.
    QString lines;
    for (int i = 0; i < 200; ++i)
        lines += QStringLiteral("line %1\n").arg(i);
    chat->setPlainText(lines);
    chat->verticalScrollBar()->setValue(120);

    tabs->tapTile("b");
    EXPECT_FALSE(tabs->panel("a")->isVisible());
    EXPECT_EQ(m_built["b"], 1);
    tabs->tapTile("a");
    // Comparing the pointers shows that the same editor came back, not a new one filled with the
    // same text.
    EXPECT_EQ(tabs->panel("a")->findChild<QPlainTextEdit *>("body_a"), chat);
    EXPECT_EQ(chat->toPlainText(), lines);
    EXPECT_EQ(chat->verticalScrollBar()->value(), 120);
    EXPECT_EQ(m_built["a"], 1);
    EXPECT_EQ(tabs->panel("a")->objectName(), QStringLiteral("editor_tab_a"));

    tabs->tapTile("b");
    EXPECT_EQ(m_built["b"], 2) << "a tab without keep-alive is built from scratch each time";
}

TEST_F(TabRailTest, RemovingTheActiveTabFallsBackToTheInitialThenTheFirst)
{
    EditorTabs *tabs = make({spec("a"), spec("b"), spec("c")});
    // Makes "c" the active tab, so the next configuration, which lacks it, forces a fallback.
    tabs->tapTile("c");
    // Works on a copy that keeps the initial id "a". With "a" and "b" left the initial tab wins,
    // and once "a" is gone too, only the first tab remains to fall back to.
    EditorTabsConfig c = tabs->config();
    c.tabs = {spec("a"), spec("b")};
    tabs->setConfig(c);
    EXPECT_EQ(tabs->activeId(), QString("a"));
    c.tabs = {spec("b")};
    tabs->setConfig(c);
    EXPECT_EQ(tabs->activeSpec()->id, QString("b"));
    c.tabs.clear();
    tabs->setConfig(c);
    // Without tabs there is no active id, and the target width is 0, so not even the 56 px rail
    // remains.
    EXPECT_FALSE(tabs->activeId());
    EXPECT_EQ(tabs->targetWidth(), 0.0);
}

TEST_F(TabRailTest, OnlyATabWithAPromptHasAFooter)
{
    auto withPrompt = spec("a");
    withPrompt.feedbackPrompt = QStringLiteral("How is it?");
    EditorTabsConfig c;
    c.tabs = {withPrompt, spec("b")};
    c.initialTabId = "a";
    QStringList asked;
    // The lambda holds asked by reference, which works because asked is declared before the tabs
    // and so outlives them.
    c.footerBuilder = [&](QWidget *, const QString &id, const QString &prompt) {
        asked << id + ":" + prompt;
        return new QLabel(prompt);
    };
    EditorTabs tabs(std::move(c), {m_clock, m_timers});
    EXPECT_TRUE(tabs.panel("a")->footer());
    tabs.tapTile("b");
    EXPECT_FALSE(tabs.panel("b")->footer());
    // A single entry also shows that the builder was not called with an empty prompt for "b".
    EXPECT_EQ(asked, QStringList{"a:How is it?"});
}

// --- panel frame -----------------------------------------------------------------------

EditorPanelScaffold *frame(QWidget *host, int bodyHeight, bool footer,
                           EditorPanelDisplay display = EditorPanelDisplay::scroll)
{
    // The panel gets a fixed size of 336 by 500, so a body of 100 px fits without scrolling while
    // one of 1500 px must scroll. The host owns the result.
    EditorPanelScaffoldConfig c;
    c.title = QStringLiteral("Panel");
    c.iconAsset = QStringLiteral("assets/icons/icon_spatial.svg");
    c.display = display;
    c.bodyBuilder = [bodyHeight](QWidget *) {
        auto *body = new QWidget;
        body->setFixedHeight(bodyHeight);
        // A list nested in the body must not drive the fade.
        auto *nested = new QScrollArea(body);
        // 900 px of content in a 60 px view gives the nested list a range of its own, so moving
        // its bar to 300 really scrolls it.
        auto *inner = new QWidget;
        inner->setFixedSize(100, 900);
        nested->setWidget(inner);
        nested->setGeometry(0, 0, 100, 60);
        return body;
    };
    if (footer)
        c.footer = new QLabel(QStringLiteral("How is it?"));
    auto *s = new EditorPanelScaffold(std::move(c), host);
    s->resize(336, 500);
    s->show();
    // Lets the layout run before returning, since callers read positions and scroll ranges
    // straight away.
    QCoreApplication::processEvents();
    return s;
}

TEST_F(TabRailTest, TheFadeFollowsTheBodysOwnScrollingOnly)
{
    m_window.show();
    EditorPanelScaffold *shortPanel = frame(&m_window, 100, false);
    auto *nested = shortPanel->body()->findChild<QScrollArea *>();
    nested->verticalScrollBar()->setValue(300);
    EXPECT_EQ(shortPanel->fade()->opacity(), 0.0) << "nothing to scroll, and nested lists do not count";

    EditorPanelScaffold *longPanel = frame(&m_window, 1500, false);
    QScrollBar *bar = longPanel->scrollArea()->verticalScrollBar();
    // The opacity is the offset divided by 24, capped at 1: 6 gives 0.25, 12 gives 0.5 and 60
    // stays at 1. The list ends with smaller offsets, so the fade has to go back as well.
    const std::pair<int, double> offsets[] = {{12, 0.5}, {24, 1.0}, {60, 1.0}, {6, 0.25}, {0, 0.0}};
    for (const auto &[offset, opacity] : offsets) {
        bar->setValue(offset);
        EXPECT_NEAR(longPanel->fade()->opacity(), opacity, 1e-9) << offset;
    }

    // A stretching body scrolls itself, and its own list drives the fade.
    EditorPanelScaffoldConfig c;
    c.display = EditorPanelDisplay::stretch;
    c.bodyBuilder = [](QWidget *) {
        auto *chat = new QPlainTextEdit;
        QString text;
        for (int i = 0; i < 300; ++i)
            text += "line\n";
        chat->setPlainText(text);
        return chat;
    };
    auto *stretch = new EditorPanelScaffold(std::move(c), &m_window);
    stretch->resize(336, 400);
    stretch->show();
    QCoreApplication::processEvents();
    // The cast holds because the builder above returns a QPlainTextEdit. The value 30 is beyond
    // 24, so the fade must be full.
    static_cast<QPlainTextEdit *>(stretch->body())->verticalScrollBar()->setValue(30);
    EXPECT_EQ(stretch->fade()->opacity(), 1.0);
}

// A kept-alive panel is made with the tabs, before they join a window: its
// header icon takes the window's theme once shown, not the fallback's.
TEST_F(TabRailTest, AKeptAlivePanelsHeaderIconTakesTheWindowsTheme)
{
    EditorTabsConfig c;
    c.tabs = {spec("a", true), spec("b")};
    c.initialTabId = QStringLiteral("a");
    c.collapsedNotifier = &m_collapsed;
    // Built without make(), which would hand over the window at construction. Here the kept-alive
    // panel has to exist before its window is known.
    auto *tabs = new EditorTabs(std::move(c), {m_clock, m_timers});
    tabs->setParent(&m_window);
    tabs->resize(tabs->width(), 700);
    m_window.show();
    // Changing a widget's parent hides it, so showing the window is not enough.
    tabs->show();
    QCoreApplication::processEvents();
    // Looks the icon up on each call, because the panel of "b" is built only when its tile is
    // tapped.
    const auto headerIcon = [&](const QString &id) { return tabs->panel(id)->header()->findChild<VeskIcon *>(); };
    ASSERT_TRUE(headerIcon("a"));
    EXPECT_EQ(headerIcon("a")->color(), AppColorsExt::forBrightness(Brightness::light).iconPrimary);
    tabs->tapTile("b");
    EXPECT_EQ(headerIcon("b")->color(), AppColorsExt::forBrightness(Brightness::light).iconPrimary);
}

TEST_F(TabRailTest, TheFooterSitsAtTheBottomOfAShortBodyAndFollowsALongOne)
{
    m_window.show();
    EditorPanelScaffold *shortPanel = frame(&m_window, 100, true);
    QWidget *footer = shortPanel->footer();
    // The footer's own position is relative to its parent, so it is mapped into the viewport
    // before the two are compared.
    const QRect inViewport(footer->mapTo(shortPanel->scrollArea()->viewport(), QPoint(0, 0)), footer->size());
    // QRect::bottom() is top + height - 1, hence the + 1 to get the lower edge. The footer should
    // end 12 px above the viewport's bottom, give or take one pixel.
    EXPECT_NEAR(inViewport.bottom() + 1, shortPanel->scrollArea()->viewport()->height() - 12, 1);

    EditorPanelScaffold *longPanel = frame(&m_window, 1500, true);
    QWidget *body = longPanel->body();
    // A body at y 0 with a height of 1500 has bottom() 1499, so the footer starts at 1516, a gap
    // of 16 px. Both values are relative to a parent, so the two widgets must share one.
    EXPECT_EQ(longPanel->footer()->y(), body->geometry().bottom() + 1 + 16);
}

// Tab walks the rail's tabs one after another and on out of the rail: the
// rail's scroll view, which draws nothing for the focus, is no stop of its own.
TEST_F(TabRailTest, TabWalksTheRailsTabsWithNoInvisibleStop)
{
    EditorTabs *tabs = make({spec("a"), spec("b"), spec("c")});
    // Qt reports a focus widget only for the active window, and the walk below depends on it.
    QApplication::setActiveWindow(&m_window);
    QCoreApplication::processEvents();
    // A QPlainTextEdit takes Tab as text by default, which would hold the walk inside a panel's
    // body.
    for (QPlainTextEdit *body : m_window.findChildren<QPlainTextEdit *>())
        body->setTabChangesFocus(true);
    auto *rail = tabs->findChild<QScrollArea *>(QStringLiteral("editor_tabs_rail"));
    ASSERT_TRUE(rail);
    // Ends up as the first visible child that accepts Tab focus. Later candidates are skipped once
    // it is set.
    QWidget *start = nullptr;
    for (QWidget *w : rail->widget()->findChildren<QWidget *>())
        if (!start && (w->focusPolicy() & Qt::TabFocus) && w->isVisible())
            start = w;
    ASSERT_TRUE(start);
    start->setFocus(Qt::TabFocusReason);
    // Twelve steps are far more than the three tiles, so the walk also covers leaving the rail and
    // any return to it.
    for (int i = 0; i < 12; ++i) {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        EXPECT_NE(focus, rail) << "Tab " << i << " stopped on the rail's scroll view";
        QTest::keyClick(focus, Qt::Key_Tab);
    }
}

} // namespace
} // namespace corvane::ui

#include "ui_test_util.h"

#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/runtime/tooltip_bubble.h"
#include "editor_ui/runtime/virtual_list.h"

#include "fake_clock.h"
#include "run_task.h"

#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <map>
#include <vector>

using namespace corvane::ui;
using namespace std::chrono_literals;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;

TEST(CurveTest, ToolkitCurves)
{
    for (Curve c : {Curve::linear, Curve::ease, Curve::easeIn, Curve::easeOut, Curve::easeInOut, Curve::easeInCubic,
                    Curve::easeOutCubic, Curve::easeInOutCubic, Curve::fastOutSlowIn, Curve::decelerate}) {
        EXPECT_EQ(transformCurve(c, 0.0), 0.0);
        EXPECT_EQ(transformCurve(c, 1.0), 1.0);
        double last = 0;
        for (int i = 1; i <= 20; ++i) {
            const double v = transformCurve(c, i / 20.0);
            EXPECT_GE(v, last - 1e-9);
            last = v;
        }
    }
    // Ease-in-out is symmetric and slow at both ends.
    EXPECT_NEAR(transformCurve(Curve::easeInOut, 0.5), 0.5, 1e-6);
    EXPECT_NEAR(transformCurve(Curve::easeInOut, 0.25) + transformCurve(Curve::easeInOut, 0.75), 1.0, 1e-6);
    EXPECT_LT(transformCurve(Curve::easeInOut, 0.1), 0.05);
    // Reference points of the cubic (0.42, 0, 0.58, 1).
    EXPECT_NEAR(transformCurve(Curve::easeInOut, 0.25), 0.1291, 1e-3);
    EXPECT_GT(transformCurve(Curve::easeOut, 0.5), 0.5);
    EXPECT_LT(transformCurve(Curve::easeIn, 0.5), 0.5);
}

TEST(AnimationTest, ControllerRunsOnTheInjectedClock)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    AnimationController c(clock, timers, 200ms);
    QSignalSpy status(&c, &AnimationController::statusChanged);
    c.forward();
    EXPECT_EQ(c.status(), AnimationStatus::forward);
    timers.advance(100ms);
    EXPECT_NEAR(c.value(), 0.48, 0.05); // last tick at 96 ms
    timers.advance(100ms);
    EXPECT_EQ(c.value(), 1.0);
    EXPECT_EQ(c.status(), AnimationStatus::completed);
    EXPECT_FALSE(c.isAnimating());
    EXPECT_EQ(timers.activeTimerCount(), 0);

    // Reversing from halfway takes half the duration.
    c.setValue(0.5);
    c.reverse();
    timers.advance(96ms);
    EXPECT_GT(c.value(), 0.0);
    timers.advance(16ms);
    EXPECT_EQ(c.value(), 0.0);
    EXPECT_EQ(c.status(), AnimationStatus::dismissed);
}

TEST(AnimationTest, AnimatedValueStartsFromWhatIsShown)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    AnimatedValue v(clock, timers, 10);
    QSignalSpy finished(&v, &AnimatedValue::finished);
    v.animateTo(20, 100ms, Curve::linear);
    timers.advance(48ms);
    EXPECT_NEAR(v.value(), 14.8, 1e-9);
    v.animateTo(0, 100ms, Curve::easeOut); // retarget mid-way
    EXPECT_NEAR(v.value(), 14.8, 1e-9);
    timers.advance(100ms);
    EXPECT_EQ(v.value(), 0.0);
    EXPECT_EQ(finished.count(), 1);
    v.jumpTo(3);
    EXPECT_EQ(v.value(), 3.0);
}

TEST(FrameSchedulerTest, RunsAfterTheNextFrameWithoutAskingForOne)
{
    FrameScheduler &s = FrameScheduler::instance();
    const quint64 framesAtStart = s.frameCount();
    QWidget window;
    window.resize(50, 50);
    window.show();
    // Let the first frames of the new window pass.
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return s.frameCount() > framesAtStart; }));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();

    int runs = 0;
    const quint64 framesBefore = s.frameCount();
    s.addPostFrameCallback([&] { ++runs; });
    // Nothing repaints: the callback waits and no frame is requested.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(s.frameCount(), framesBefore);

    window.update();
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return runs == 1; }));
    // A callback that adds another waits for the frame after.
    s.addPostFrameCallback([&] { s.addPostFrameCallback([&] { runs += 10; }); });
    window.update();
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return s.pendingCount() == 1; }));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
    window.update();
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return runs == 11; }));

    // A window exposed paints what waits without an update request: that
    // repaint is a frame too (the first paint of a window the system shows
    // late, when its update request came before it was on screen).
    s.addPostFrameCallback([&] { runs += 1000; });
    QExposeEvent exposed(QRegion(0, 0, 50, 50));
    QCoreApplication::sendEvent(window.windowHandle(), &exposed);
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return runs == 1011; }, std::chrono::seconds(5)));

    // A guarded callback is dropped when its guard is gone.
    auto *guard = new QObject;
    s.addPostFrameCallback([&] { runs += 100; }, guard);
    delete guard;
    window.update();
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return s.pendingCount() == 0; }));
    EXPECT_EQ(runs, 1011);
}

TEST(ShadowPainterTest, CachedNineSliceAndClipOutside)
{
    ShadowPainter::clearCache();
    const BoxShadow shadow{hex(0xFF000000), QPointF(0, 4), 10, 0};
    QImage img(120, 120, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    const QRectF box(30, 30, 60, 60);
    {
        QPainter p(&img);
        ShadowPainter::paint(p, box, 8, shadow);
        ShadowPainter::paint(p, box.translated(1, 0), 8, BoxShadow{hex(0xFF000000), QPointF(3, 3), 10, 0});
    }
    // Two draws with the same radius, blur and colour share one image.
    EXPECT_EQ(ShadowPainter::cacheMisses(), 1);
    ShadowPainter::nineSlice(8, 10, 0, hex(0x80000000), 1.0);
    EXPECT_EQ(ShadowPainter::cacheMisses(), 2);

    // Dark under the box, fading out with distance, nothing far away.
    auto lum = [&](int x, int y) { return qGray(img.pixel(x, y)); };
    EXPECT_LT(lum(60, 60), 40);
    EXPECT_LT(lum(60, 98), lum(60, 110));
    EXPECT_EQ(lum(2, 2), 255);

    // Clipped to outside the box, the inside stays untouched.
    QImage clipped(120, 120, QImage::Format_ARGB32_Premultiplied);
    clipped.fill(Qt::white);
    {
        QPainter p(&clipped);
        QPainterPath shape;
        shape.addRoundedRect(box, 8, 8);
        ShadowPainter::paint(p, box, 8, shadow, &shape);
    }
    EXPECT_EQ(qGray(clipped.pixel(60, 60)), 255);
    EXPECT_LT(qGray(clipped.pixel(60, 96)), 200);
}

TEST(OverlayHostTest, LayersStackAboveContentAndLetInputThrough)
{
    QMainWindow window;
    window.resize(400, 300);
    OverlayHost *host = OverlayHost::install(&window);
    EXPECT_EQ(OverlayHost::install(&window), host);
    auto *content = new QLabel("content");
    window.setCentralWidget(content);
    window.show();
    EXPECT_EQ(OverlayHost::of(content), host);

    auto *toast = new QLabel("toast");
    toast->setGeometry(10, 10, 50, 20);
    auto *popover = new QLabel("popover");
    popover->setGeometry(10, 10, 50, 20);
    auto *tooltip = new QLabel("tooltip");
    tooltip->setGeometry(10, 10, 50, 20);
    auto *dialog = new QLabel("dialog");
    OverlayEntry *tooltipEntry = host->insert(tooltip, OverlayLayer::tooltip);
    host->insert(toast, OverlayLayer::toast);
    OverlayEntry *dialogEntry = host->insert(dialog, OverlayLayer::dialog, /*fillWindow=*/true);
    host->insert(popover, OverlayLayer::popover); // opened from the dialog: above it

    std::vector<QWidget *> order;
    for (OverlayEntry *e : host->entries())
        order.push_back(e->widget());
    EXPECT_EQ(order, (std::vector<QWidget *>{dialog, popover, toast, tooltip}));
    EXPECT_EQ(window.childAt(20, 20), tooltip);
    EXPECT_EQ(dialog->geometry(), window.rect());
    window.resize(500, 350);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->geometry(), window.rect());

    // Content added later still sits below the overlay.
    auto *late = new QLabel("late", &window);
    late->setGeometry(0, 0, 500, 350);
    late->show();
    EXPECT_EQ(window.childAt(20, 20), tooltip);

    tooltipEntry->remove();
    EXPECT_EQ(window.childAt(20, 20), toast);
    dialogEntry->remove();
    delete popover; // destroying the widget takes its entry out
    EXPECT_EQ(host->entries().size(), 1u);
    delete toast;
    EXPECT_TRUE(host->entries().empty());
    // Where no entry lies, the window's own content gets the input.
    EXPECT_EQ(window.childAt(200, 200), late);
}

TEST(RouteStackTest, PushPopTopAndPopToFirst)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    RouteStack stack(nullptr, clock, timers);
    QSignalSpy topChanged(&stack, &RouteStack::topChanged);
    Route *home = stack.push("home", new QLabel("home"));
    EXPECT_TRUE(home->isFirst());
    EXPECT_FALSE(stack.isTransitioning());
    EXPECT_FALSE(stack.pop()); // the first route stays
    EXPECT_EQ(stack.top(), home);

    Route *details = stack.push("details", new QLabel("details"), /*animated=*/false);
    EXPECT_EQ(stack.top(), details);
    EXPECT_EQ(stack.view()->currentPage(), details->page());

    QVariant result;
    bool done = false;
    // The closure must outlive the coroutine, which refers to its captures.
    auto awaitEditor = [&]() -> QCoro::Task<void> {
        result = co_await stack.pushForResult("editor", new QLabel("editor"), false);
        done = true;
    };
    auto waiter = awaitEditor();
    EXPECT_EQ(stack.top()->name(), "editor");
    EXPECT_FALSE(done);
    stack.pop(QVariant(42), false);
    EXPECT_TRUE(done);
    EXPECT_EQ(result.toInt(), 42);
    EXPECT_EQ(stack.top(), details);
    EXPECT_EQ(stack.depth(), 2);

    stack.push("a", new QLabel("a"), false);
    stack.push("b", new QLabel("b"), false);
    stack.popToFirst(false);
    EXPECT_EQ(stack.depth(), 1);
    EXPECT_EQ(stack.top(), home);
    EXPECT_EQ(stack.view()->currentPage(), home->page());
    EXPECT_EQ(topChanged.count(), 7);
}

TEST(RouteStackTest, PagesSlideOnTheInjectedClock)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    RouteStack stack(nullptr, clock, timers);
    stack.view()->resize(300, 200);
    auto *home = new QLabel("home");
    stack.push("home", home);
    auto *next = new QLabel("next");
    stack.push("next", next);
    EXPECT_TRUE(stack.isTransitioning());
    EXPECT_EQ(next->x(), 300); // starts at the right edge
    timers.advance(150ms);
    EXPECT_GT(next->x(), 0);
    EXPECT_LT(next->x(), 150); // standard easing is past halfway at half time
    EXPECT_LT(home->x(), 0);   // the page beneath moves left
    EXPECT_GE(home->x(), -100);
    timers.advance(150ms);
    EXPECT_FALSE(stack.isTransitioning());
    EXPECT_EQ(next->geometry(), QRect(0, 0, 300, 200));
    EXPECT_TRUE(home->isHidden());

    // Popping hands out the result at once and slides the page away.
    QPointer<QLabel> leaving(next);
    stack.pop();
    EXPECT_EQ(stack.top()->name(), "home");
    EXPECT_TRUE(stack.isTransitioning());
    timers.advance(300ms);
    EXPECT_FALSE(stack.isTransitioning());
    EXPECT_EQ(home->geometry(), QRect(0, 0, 300, 200));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(leaving.isNull());
}

TEST(OverlayHostTest, AwaitedEntriesBarriersAndTapsOutside)
{
    QWidget window;
    window.resize(300, 200);
    window.show();
    OverlayHost *host = OverlayHost::install(&window);

    int barrierTaps = 0;
    auto *scrim = new OverlayBarrier(hex(0xCC000000), [&] { ++barrierTaps; });
    OverlayEntry *scrimEntry = host->insert(scrim, OverlayLayer::dialog, true);
    auto *dialog = new QLabel("dialog");
    dialog->setGeometry(100, 50, 100, 100);
    OverlayEntry *dialogEntry = host->insert(dialog, OverlayLayer::dialog);

    QVariant answer;
    bool answered = false;
    auto awaitDialog = [&]() -> QCoro::Task<void> {
        answer = co_await dialogEntry->result();
        answered = true;
    };
    auto waiter = awaitDialog();
    ASSERT_EQ(window.childAt(10, 10), scrim);
    QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(barrierTaps, 1);
    EXPECT_FALSE(answered);
    dialogEntry->close(QVariant("ok"));
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer.toString(), "ok");
    scrimEntry->remove();
    EXPECT_TRUE(host->entries().empty());

    // A tap-region popover closes on a press outside it, not inside.
    auto *popover = new QLabel("popover");
    popover->setGeometry(20, 20, 80, 40);
    OverlayEntry *popEntry = host->insert(popover, OverlayLayer::popover);
    int outside = 0;
    popEntry->setOnTapOutside([&] {
        ++outside;
        popEntry->remove();
    });
    QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(outside, 0);
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(250, 150));
    EXPECT_EQ(outside, 1);
    EXPECT_TRUE(host->entries().empty());
}

namespace {
class WhitePage : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Qt::white); }
};
} // namespace

TEST(ShadowCasterTest, ShadowFallsOnTheParentOutsideTheWidget)
{
    WhitePage page;
    page.resize(200, 120);
    auto *card = new QWidget(&page);
    card->setGeometry(60, 30, 80, 40);
    ShadowCaster *caster = ShadowCaster::of(card);
    EXPECT_EQ(ShadowCaster::of(card), caster);
    caster->setRadius(8);
    caster->setShadows({BoxShadow{hex(0xFF000000), QPointF(0, 4), 8, 0}});
    EXPECT_TRUE(caster->shadowBounds().contains(QRect(45, 20, 110, 70)));

    const QImage img = page.grab().toImage();
    EXPECT_EQ(card->size(), QSize(80, 40)); // the widget keeps its box
    EXPECT_LT(qGray(img.pixel(100, 74)), 200); // just below the card
    EXPECT_EQ(qGray(img.pixel(5, 5)), 255);    // far away

    caster->setShadows({});
    EXPECT_EQ(qGray(page.grab().toImage().pixel(100, 74)), 255);
}

// A button at the end of a row its own size: the shadow the row has no room
// for falls on the page around the row, not cut at the row's edge.
TEST(ShadowCasterTest, ShadowReachesPastAParentWithoutRoom)
{
    WhitePage page;
    page.resize(240, 140);
    auto *row = new QWidget(&page);
    row->setGeometry(40, 40, 160, 60);
    auto *button = new QWidget(row);
    button->setGeometry(80, 0, 80, 40); // flush with the row's right edge
    ShadowCaster *caster = ShadowCaster::of(button);
    caster->setRadius(8);
    caster->setShadows({BoxShadow{hex(0xFF000000), QPointF(0, 4), 8, 0}});
    page.show();
    QCoreApplication::processEvents();

    const QImage img = page.grab().toImage();
    EXPECT_LT(qGray(img.pixel(202, 60)), 200); // just right of the row, beside the button
    EXPECT_LT(qGray(img.pixel(160, 84)), 200); // in the row, just below the button
    EXPECT_EQ(qGray(img.pixel(5, 5)), 255);
    // The same shadow as where the button sits on the page itself: no step
    // where the row ends.
    WhitePage reference;
    reference.resize(240, 140);
    auto *alone = new QWidget(&reference);
    alone->setGeometry(120, 40, 80, 40);
    ShadowCaster *aloneCaster = ShadowCaster::of(alone);
    aloneCaster->setRadius(8);
    aloneCaster->setShadows({BoxShadow{hex(0xFF000000), QPointF(0, 4), 8, 0}});
    const QImage expected = reference.grab().toImage();
    for (const QPoint at : {QPoint(196, 84), QPoint(199, 84), QPoint(201, 84), QPoint(204, 84), QPoint(202, 60),
                            QPoint(210, 90), QPoint(160, 95), QPoint(160, 110)})
        EXPECT_NEAR(qGray(img.pixel(at)), qGray(expected.pixel(at)), 2) << at.x() << "," << at.y();

    // Hidden, the whole shadow goes, outside the row too.
    button->hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(qGray(page.grab().toImage().pixel(202, 60)), 255);
}

// The same row inside a card that fills its own background and has less
// room than the shadow: the card shows the part beyond the row, and the part
// beyond the card falls on the page.
TEST(ShadowCasterTest, ShadowReachesPastAParentOntoACardThatFillsItsBackground)
{
    WhitePage page;
    page.resize(240, 140);
    auto *card = new WhitePage;
    card->setParent(&page);
    card->setGeometry(30, 30, 176, 76); // 6 px beside and below the row
    auto *row = new QWidget(card);
    row->setGeometry(10, 10, 160, 60);
    auto *button = new QWidget(row);
    button->setGeometry(80, 0, 80, 40);
    ShadowCaster *caster = ShadowCaster::of(button);
    caster->setRadius(8);
    caster->setShadows({BoxShadow{hex(0xFF000000), QPointF(0, 4), 8, 0}});
    page.show();
    QCoreApplication::processEvents();

    WhitePage reference;
    reference.resize(240, 140);
    auto *alone = new QWidget(&reference);
    alone->setGeometry(120, 40, 80, 40);
    ShadowCaster *aloneCaster = ShadowCaster::of(alone);
    aloneCaster->setRadius(8);
    aloneCaster->setShadows({BoxShadow{hex(0xFF000000), QPointF(0, 4), 8, 0}});
    const QImage expected = reference.grab().toImage();
    const QImage img = page.grab().toImage();
    for (const QPoint at : {QPoint(202, 60), QPoint(204, 84), QPoint(210, 90), QPoint(160, 95), QPoint(160, 110)})
        EXPECT_NEAR(qGray(img.pixel(at)), qGray(expected.pixel(at)), 2) << at.x() << "," << at.y();
}

TEST(TooltipBubbleTest, ThemeLookWithShadowMargin)
{
    BrandThemePalette::activate(BrandThemePalette::blue());
    TooltipBubble bubble("Split clip");
    EXPECT_TRUE(bubble.testAttribute(Qt::WA_TransparentForMouseEvents));
    const QRect box = bubble.bubbleRect();
    // Padding 16 x 8 around one line of bodyRegularS (12 px x 1.35).
    EXPECT_EQ(box.height(), int(std::ceil(12 * 1.35 + 16)));
    EXPECT_GT(box.left(), 0);
    EXPECT_GT(bubble.height(), box.bottom() + 4);
    bubble.moveBubbleTo(QPoint(100, 50));
    EXPECT_EQ(bubble.pos() + box.topLeft(), QPoint(100, 50));
    const QImage img = bubble.grab().toImage();
    // Dark theme by default: the fill is surface2.
    EXPECT_EQ(QColor(img.pixel(box.left() + 4, box.center().y())), hex(0xFF1F1F1F));
}

TEST(AnimationTest, RepeatKeepsCyclingUntilStopped)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    AnimationController c(clock, timers, 100ms);
    c.repeat();
    timers.advance(250ms);
    EXPECT_TRUE(c.isRepeating());
    EXPECT_NEAR(c.value(), 0.5, 0.17); // halfway through the third cycle, give or take a frame
    EXPECT_NE(c.status(), AnimationStatus::completed);
    c.stop();
    EXPECT_FALSE(c.isRepeating());
    EXPECT_EQ(timers.activeTimerCount(), 0);
}

// A row whose height follows its width; notes each width it is measured at.
class WidthMeasuredRow final : public QWidget {
public:
    WidthMeasuredRow(int index, std::vector<std::pair<int, int>> &measured) : m_index(index), m_measured(measured) {}
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        m_measured.emplace_back(m_index, width);
        return 40;
    }

private:
    int m_index;
    std::vector<std::pair<int, int>> &m_measured;
};

// Rows more than the view holds, shown for the first time: the scroll bar
// comes before the rows are measured, so each row is measured once, at the
// width it keeps, and not again when the bar narrows the view.
TEST(VirtualListRows, AListThatOverflowsMeasuresItsRowsOnceAtTheirWidth)
{
    FakeClock clock;
    FakeTimerFactory timers{clock};
    std::vector<std::pair<int, int>> measured; // row, width
    VirtualListConfig config;
    config.count = 200;
    config.estimatedRowHeight = 40;
    config.buildRow = [&measured](int index) { return new WidthMeasuredRow(index, measured); };
    VirtualList list({}, nullptr, KitTime{clock, timers});
    list.resize(300, 200);
    list.show();
    QCoreApplication::processEvents();
    list.setConfig(config);
    QCoreApplication::processEvents();

    ASSERT_TRUE(list.verticalScrollBar()->isVisible());
    ASSERT_GT(list.liveRowCount(), 0);
    std::map<int, int> times;
    for (const auto &[row, width] : measured) {
        EXPECT_EQ(width, list.viewport()->width()) << "row " << row;
        EXPECT_EQ(++times[row], 1) << "row " << row << " measured again";
    }
}

// Rebuilding one row (its look changed, not its size) replaces that row's
// widget where it was and leaves every other row as it is.
TEST(VirtualListRows, RebuildingARowReplacesOnlyItsWidgetInPlace)
{
    FakeClock clock;
    FakeTimerFactory timers{clock};
    int built = 0;
    VirtualListConfig config;
    config.count = 50;
    config.spacing = 4;
    config.buildRow = [&built](int index) {
        auto *row = new QWidget;
        row->setFixedHeight(index % 2 ? 60 : 40);
        ++built;
        return row;
    };
    VirtualList list(config, nullptr, KitTime{clock, timers});
    list.resize(300, 200);
    list.show();
    QCoreApplication::processEvents();

    std::map<int, std::pair<QPointer<QWidget>, QRect>> live;
    for (int i = 0; i < config.count; ++i)
        if (QWidget *row = list.rowWidget(i))
            live[i] = {row, row->geometry()};
    ASSERT_GE(live.size(), 3u);
    ASSERT_FALSE(list.rowWidget(40));

    const int before = built;
    list.rebuildRow(1);
    EXPECT_EQ(built, before + 1);
    for (const auto &[index, was] : live) {
        QWidget *now = list.rowWidget(index);
        ASSERT_TRUE(now) << index;
        EXPECT_EQ(now->geometry(), was.second) << index;
        EXPECT_TRUE(now->isVisible()) << index;
        if (index == 1)
            EXPECT_TRUE(was.first.isNull()) << "the old widget is gone";
        else
            EXPECT_EQ(now, was.first.data()) << index;
    }

    // A row that is not built is not built by asking.
    list.rebuildRow(40);
    EXPECT_EQ(built, before + 1);
    EXPECT_FALSE(list.rowWidget(40));
    EXPECT_EQ(list.liveRowCount(), int(live.size()));
}

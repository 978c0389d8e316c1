/*
 * Checks where popovers are placed and how they close, alone, stacked and together with other
 * overlays. Placement is first tested as a pure calculation, then through real popovers, which
 * stay invisible for one frame while their content is measured. Open popovers are held in a shared
 * stack and also registered with the overlay manager, so the tests compare both counts after a
 * dismissal. Because that state is shared by the whole process, the fixture empties it after a
 * test. The last test covers the picker that becomes a bottom sheet when its target has no size.
 */
#include "overlay_fixture.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/views/picker_popover.h"

#include <QGraphicsOpacityEffect>
#include <QTest>

using namespace corvane::ui;

namespace {

// Calls the calculation directly with plain rectangles, so no widget or frame is involved. The
// expected numbers follow from a 16 px margin kept to the overlay's edges.
TEST(PopoverPlacementTest, KeepsInsideTheOverlayNearEveryEdge)
{
    const QSizeF overlay(800, 600);
    struct Case {
        const char *name;
        // Held by the case itself so that one of them can use an overlay narrower than its
        // popover.
        QSizeF overlay;
        QRectF target;
        QSizeF popover;
        PopoverAnchor anchor;
        // The sign of the vertical offset picks the preferred side: positive opens below the
        // target, negative above it. When the side flips, the same distance is kept on the other
        // side: a target at 560 with offset 4 and a 100 px popover gives 560 - 4 - 100 = 456.
        QPointF offset;
        // One of left and right is set and the other stays empty, which tells the two alignments
        // apart. The right value is a distance from the overlay's right edge: for a target ending
        // at 750 in an 800 px overlay it is 50.
        PopoverPlacement expected;
    };
    using P = PopoverPlacement;
    // Worked limits for the 800 by 600 overlay: a 200 px wide popover may start no further right
    // than 800 - 200 - 16 = 584, and a 400 px high one no lower than 600 - 400 - 16 = 184. When
    // that limit falls below 16, as 600 - 700 - 16 = -116 does, the leading margin of 16 wins. The
    // popover then overflows at the far end and its start stays visible.
    const Case cases[] = {
        {"left-aligned fits", overlay, {100, 100, 50, 30}, {240, 100}, PopoverAnchor::topLeft, {0, 4}, P{100.0, {}, 134}},
        {"left-aligned near the right edge turns right-aligned", overlay, {700, 100, 50, 30}, {240, 100},
         PopoverAnchor::topLeft, {0, 4}, P{{}, 50.0, 134}},
        {"right-aligned near the left edge turns left-aligned, clamped", overlay, {10, 100, 40, 30}, {200, 100},
         PopoverAnchor::topRight, {0, 4}, P{16.0, {}, 134}},
        {"centred at the right edge is clamped", overlay, {790, 300, 0, 0}, {200, 100}, PopoverAnchor::topCenter,
         {0, -8}, P{584.0, {}, 192}},
        {"prefers above but the top edge is near: below", overlay, {400, 20, 0, 0}, {100, 100},
         PopoverAnchor::topCenter, {0, -8}, P{350.0, {}, 28}},
        {"prefers below but the bottom edge is near: above", overlay, {100, 560, 50, 20}, {200, 100},
         PopoverAnchor::topLeft, {0, 4}, P{100.0, {}, 456}},
        {"fits neither side: below, clamped", overlay, {100, 300, 50, 20}, {200, 700}, PopoverAnchor::topLeft, {0, 4},
         P{100.0, {}, 16}},
        {"fits neither side: clamped to the lowest top allowed", overlay, {100, 300, 50, 20}, {200, 400},
         PopoverAnchor::topLeft, {0, 4}, P{100.0, {}, 184}},
        {"overlay narrower than the popover", {200, 600}, {50, 100, 20, 20}, {300, 100}, PopoverAnchor::topCenter,
         {0, 4}, P{16.0, {}, 124}},
    };
    for (const Case &c : cases) {
        const PopoverPlacement got = placePopover(c.overlay, c.target, c.popover, c.anchor, c.offset);
        EXPECT_EQ(got.left, c.expected.left) << c.name;
        EXPECT_EQ(got.right, c.expected.right) << c.name;
        EXPECT_EQ(got.top, c.expected.top) << c.name;
    }
}

class PopoverTest : public OverlayTest {
protected:
    // The popover stack and the overlay manager outlive the fixture's window. Both are emptied
    // before the window goes, or the next test would start with a wrong depth.
    void TearDown() override
    {
        PickerPopover::dismissAll();
        OverlayManager::instance().dismissAll();
        OverlayTest::TearDown();
    }
    // A fixed size makes the measured size known in advance, so positions can be checked to the
    // pixel.
    QWidget *content(QSize size)
    {
        auto *w = new QWidget;
        w->setFixedSize(size);
        return w;
    }
    // The box is in window coordinates, and the widget is shown so that it is a laid-out target.
    QWidget *anchorAt(QRect box)
    {
        auto *w = new QWidget(window.get());
        w->setGeometry(box);
        w->show();
        return w;
    }
};

TEST_F(PopoverTest, MeasuresInItsFirstFrameThenShowsAtTheMeasuredPlace)
{
    // The anchor's right edge is 700 + 40 = 740, so a right-aligned popover 200 px wide starts at
    // 540. Its top is 100 + 30 + 4 = 134.
    QWidget *anchor = anchorAt({700, 100, 40, 30});
    PickerPopoverConfig config;
    config.anchorAlignment = PopoverAnchor::topLeft;
    config.offset = {0, 4};
    config.minWidth = 0;
    PickerPopover popover(window.get(), content({200, 120}), PopoverTarget::of(anchor), config);
    popover.show();
    ASSERT_TRUE(popover.isShown());
    EXPECT_FALSE(popover.isMeasured());
    // Until it is measured the popover is already shown but fully transparent, so it is never seen
    // at a provisional place. The effect is taken off again once the place is known.
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(popover.panel()->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->opacity(), 0.0);

    nextFrame();
    EXPECT_TRUE(popover.isMeasured());
    EXPECT_EQ(popover.panel()->graphicsEffect(), nullptr);
    // 200 wide fits left-aligned? 700 + 200 + 16 > 800: right edges align instead.
    EXPECT_EQ(popover.contentGeometry(), QRect(540, 134, 200, 120));
}

TEST_F(PopoverTest, StackedPopoversCloseTopFirstAndOnlyOnce)
{
    std::vector<int> closed;
    std::vector<std::unique_ptr<PickerPopover>> popovers;
    for (int i = 0; i < 3; ++i) {
        PickerPopoverConfig config;
        // The index is captured by value because the loop variable changes, while the shared list
        // is captured by reference to record the order of closing.
        config.onClosed = [&closed, i] { closed.push_back(i); };
        popovers.push_back(std::make_unique<PickerPopover>(window.get(), content({100, 50}),
                                                           PopoverTarget::at(window->mapToGlobal(QPoint(100, 100))),
                                                           config));
        popovers.back()->show();
    }
    EXPECT_EQ(PickerPopover::stackDepth(), 3);
    EXPECT_EQ(OverlayManager::instance().liveCount(), 3);
    // The argument is the number of popovers to keep, counted from the bottom. Keeping 3 of 3
    // closes nothing; keeping 1 closes index 2 and then index 1.
    PickerPopover::dismissAbove(3);
    EXPECT_TRUE(closed.empty());
    PickerPopover::dismissAbove(1);
    EXPECT_EQ(closed, (std::vector<int>{2, 1}));
    // This one was closed just above. A second dismiss must neither call onClosed again nor touch
    // the remaining popover.
    popovers[1]->dismiss();
    EXPECT_EQ(closed.size(), 2u);
    EXPECT_EQ(OverlayManager::instance().liveCount(), 1);

    // The catcher under a popover closes every registered overlay; a dialog's
    // handle goes without closing the dialog.
    int dialogCloses = 0;
    OverlayHandle dialog = OverlayManager::instance().push([&] { ++dialogCloses; });
    OverlayHandle dialogNoop = OverlayManager::instance().push([] {});
    // The point is near the bottom left corner, far from the popover opened at (100, 100), so the
    // press reaches the catcher and not the content.
    clickAt(QPoint(5, 590));
    EXPECT_EQ(closed, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(dialogCloses, 1);
    EXPECT_FALSE(dialogNoop.isLive());
    EXPECT_EQ(OverlayManager::instance().liveCount(), 0);
    EXPECT_EQ(PickerPopover::stackDepth(), 0);
}

// A window closed with popovers open takes them out of the stack and the
// dismiss order: the next window's popover is the only one there, and
// Escape-style dismissal reaches nothing of the old window.
TEST_F(PopoverTest, AWindowClosedWithPopoversOpenLeavesNoneInTheStack)
{
    int closedCallbacks = 0;
    QWidget *otherApp = nullptr;
    // release() takes the window away from its smart pointer, and QPointer only watches it. The
    // test therefore has to delete it by hand, which is the event under test.
    QPointer<QWidget> other = corvane::testing::AppWindowTree::build(theme, QSize(400, 300), &otherApp).release();
    other->show();
    PickerPopoverConfig config;
    config.onClosed = [&] { ++closedCallbacks; };
    QPointer<PickerPopover> kept =
        new PickerPopover(other, content({100, 50}), PopoverTarget::at(other->mapToGlobal(QPoint(50, 50))), config);
    kept->setDeleteWhenClosed(true);
    kept->show();
    UIHelpers::showAnchoredPopoverAtPoint(content({80, 40}), other, other->mapToGlobal(QPoint(90, 90)));
    ASSERT_EQ(PickerPopover::stackDepth(), 2);
    ASSERT_EQ(OverlayManager::instance().liveCount(), 2);

    delete other.data();
    // A popover that deletes itself may do so through a deferred delete, so those are delivered
    // before the counts are read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(PickerPopover::stackDepth(), 0);
    EXPECT_EQ(OverlayManager::instance().liveCount(), 0);
    EXPECT_FALSE(kept) << "a popover that deletes itself when closed went with its window";
    // Going down with the window is not reported as a close, so the callback's owner, which may be
    // going too, is not called.
    EXPECT_EQ(closedCallbacks, 0);

    PickerPopover here(window.get(), content({100, 50}), PopoverTarget::at(window->mapToGlobal(QPoint(100, 100))),
                       {});
    here.show();
    EXPECT_EQ(PickerPopover::stackDepth(), 1);
    PickerPopover::dismissAll();
    EXPECT_EQ(PickerPopover::stackDepth(), 0);
}

// The lower popover uses the default catcher and the upper one the tap region. They are placed far
// apart, so one click can be inside the upper one and another outside both.
TEST_F(PopoverTest, TapRegionModeClosesOnlyThatPopover)
{
    int lowerClosed = 0, upperClosed = 0;
    PickerPopoverConfig lower;
    lower.onClosed = [&] { ++lowerClosed; };
    PickerPopover below(window.get(), content({100, 50}), PopoverTarget::at(window->mapToGlobal(QPoint(600, 400))),
                        lower);
    below.show();
    PickerPopoverConfig upper;
    upper.useTapRegionDismiss = true;
    upper.onClosed = [&] { ++upperClosed; };
    PickerPopover above(window.get(), content({100, 50}), PopoverTarget::at(window->mapToGlobal(QPoint(100, 100))),
                        upper);
    above.show();
    // The content's geometry is needed for the click below and is settled only after the measuring
    // frame.
    nextFrame();
    // Inside the upper popover: nothing closes.
    QTest::mouseClick(window->childAt(above.contentGeometry().center()), Qt::LeftButton);
    EXPECT_EQ(upperClosed, 0);
    // Outside: the press first lands on the lower popover's catcher, which closes everything.
    clickAt(QPoint(5, 5));
    EXPECT_EQ(upperClosed, 1);
    EXPECT_EQ(lowerClosed, 1);
}

TEST_F(PopoverTest, PointAnchoredPopoverFollowsItsPoint)
{
    auto *box = content({100, 100});
    PickerPopover *popover =
        UIHelpers::showAnchoredPopoverAtPoint(box, window.get(), window->mapToGlobal(QPoint(400, 20)));
    nextFrame();
    // Above would start at -88: it goes 8 px below the point instead.
    EXPECT_EQ(popover->contentGeometry(), QRect(350, 28, 100, 100));
    // The size is already measured, so the new place applies at once without another frame. There
    // is room above now: 300 - 8 - 100 = 192.
    popover->updateTargetPosition(window->mapToGlobal(QPoint(400, 300)));
    EXPECT_EQ(popover->contentGeometry(), QRect(350, 192, 100, 100));
    popover->dismiss();
}

} // namespace

namespace {

TEST_F(PopoverTest, AdaptivePickerFallsBackToABottomSheet)
{
    int dismissed = 0;
    // The picker hands its content a function that closes it. The test stores that function and
    // calls it as the content would; when the builder runs again for the sheet it is replaced by
    // the new one.
    std::function<void()> closeIt;
    auto builder = [&](std::function<void()> close) -> QWidget * {
        closeIt = close;
        auto *w = new QWidget;
        w->setFixedSize(200, 120);
        return w;
    };
    // A laid-out target: a popover.
    QWidget *anchor = anchorAt({100, 100, 40, 30});
    UIHelpers::showAdaptivePicker(builder, anchor, 240, {.onDismissed = [&] { ++dismissed; }});
    EXPECT_EQ(PickerPopover::stackDepth(), 1);
    closeIt();
    EXPECT_EQ(PickerPopover::stackDepth(), 0);
    EXPECT_EQ(dismissed, 1);

    // A target with a gone key: nothing at all.
    UIHelpers::showAdaptivePicker(builder, window.get(), 240,
                                  {.targetKey = QPointer<QWidget>()});
    EXPECT_EQ(PickerPopover::stackDepth(), 0);

    // A target that is still unsized after a frame: a sheet 0.9 of the window tall.
    auto *hidden = new QWidget(window.get());
    // Neither shown nor sized, so the target still has no area once the one frame of waiting has
    // passed.
    hidden->resize(0, 0);
    UIHelpers::showAdaptivePicker(builder, window.get(), 240,
                                  {.onDismissed = [&] { ++dismissed; }, .targetContext = hidden});
    nextFrame();
    auto *sheet = window->findChild<BaseBottomSheet *>();
    ASSERT_NE(sheet, nullptr);
    // 0.9 of the 600 px window is 540. QRect::bottom() is the last row inside the rectangle, hence
    // height - 1 in the next check.
    EXPECT_EQ(sheet->height(), 540);
    EXPECT_EQ(sheet->geometry().bottom(), window->height() - 1);
    closeIt();
    EXPECT_EQ(dismissed, 2);
}

} // namespace

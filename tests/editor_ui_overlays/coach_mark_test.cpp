/*
 * Checks the numbers behind coach-mark placement and the bubble outline, then the wrapping of
 * marked widgets in real widget trees. The first two tests need no window: they hand sizes and
 * rectangles to the geometry and compare what comes back. The other two place an OnboardingTarget
 * under an OnboardingTargetScope, whose callback builds a frame around the target's child, and
 * read the outcome through shown() and the child's new parent.
 */
#include "overlay_fixture.h"

#include "editor_ui/views/coach_marks.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace corvane::ui;

namespace {

TEST(CoachMarkPlacementTest, SidesClampsAndCaret)
{
    using D = CoachMarkDirection;
    const QSizeF overlay(1000, 700);
    const QSizeF bubble(300, 150);
    struct Case {
        const char *name;
        QRectF target;
        D preferred;
        QSizeF overlay;
        D side;
        QPointF offset;
        double caret;
        bool showCaret;
    };
    // The offsets follow from an 8 px gap to the target and an 8 px margin to the overlay's edge.
    // In the second case the target's centre is x 970, so a centred bubble would start at 820; it
    // is held at 1000 - 300 - 8 = 692 and the caret lands at 970 - 692 = 278. In the third the
    // caret would be at 5 - 8 = -3 and is raised to 19. On the left side the caret is measured
    // down the bubble: 320 - 245 = 75.
    const Case cases[] = {
        {"top-left corner, above does not fit: below", {10, 10, 40, 20}, D::above, overlay, D::below, {8, 38}, 22,
         true},
        {"far right, below: clamped, caret moves right", {950, 100, 40, 20}, D::below, overlay, D::below, {692, 128},
         278, true},
        {"caret never closer than 19 px to the corner", {0, 100, 10, 20}, D::below, overlay, D::below, {8, 128}, 19,
         true},
        {"left fits", {600, 300, 40, 40}, D::left, overlay, D::left, {292, 245}, 75, true},
        {"tiny overlay: at 8, 8 and over the target, no caret", {20, 20, 40, 40}, D::above, {200, 100}, D::above,
         {8, 8}, 32, false},
    };
    for (const Case &c : cases) {
        const CoachMarkPlacement p = resolveCoachMarkPlacement(c.target, bubble, c.preferred, c.overlay);
        EXPECT_EQ(p.direction, c.side) << c.name;
        EXPECT_EQ(p.offset, c.offset) << c.name;
        EXPECT_DOUBLE_EQ(p.caretOffset, c.caret) << c.name;
        EXPECT_EQ(p.showCaret, c.showCaret) << c.name;
    }
}

TEST(CoachMarkBorderTest, ScaleTriangleAndCaret)
{
    CoachMarkBubbleBorder border;
    const CoachMarkBubbleBorder half = border.scale(0.5);
    EXPECT_EQ(half.caretWidth, 7);
    EXPECT_EQ(half.caretHeight, 4);
    EXPECT_EQ(half.radius, 6);
    // An edge of no length gives back its start, as there is no direction to move in. The next
    // line shows that the third argument is a distance, not a fraction of the edge.
    EXPECT_EQ(pointOnEdge({1, 1}, {1, 1}, 5), QPointF(1, 1));
    EXPECT_EQ(pointOnEdge({0, 0}, {10, 0}, 2), QPointF(2, 0));
    // The triangle points down: its lowest point is at the bottom centre.
    const QRectF triangle = roundedTrianglePath({14, 9}).boundingRect();
    EXPECT_NEAR(triangle.center().x(), 7, 0.01);
    EXPECT_LE(triangle.bottom(), 9);
    // Below the target the caret sticks out above the bubble; no caret, no bump.
    border.direction = CoachMarkDirection::below;
    border.caretOffset = 50;
    const QRectF box(0, 10, 300, 100);
    EXPECT_LT(border.outerPath(box).boundingRect().top(), 10);
    border.showCaret = false;
    EXPECT_EQ(border.outerPath(box).boundingRect().top(), 10);
}

using OnboardingTargetTest = OverlayTest;

TEST_F(OnboardingTargetTest, WrapsOnlyUnderAScopeAndWithAnId)
{
    ASSERT_EQ(onboardingStepIds().size(), 12u);
    EXPECT_EQ(onboardingStepIds().front(), "home.upload");
    EXPECT_EQ(onboardingStepIds().back(), "editor.tab.export");

    auto *bare = new QLabel("Upload");
    OnboardingTarget alone(QStringLiteral("home.upload"), bare, window.get());
    EXPECT_EQ(alone.shown(), bare);

    QStringList wrapped;
    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    OnboardingTargetScope scope(
        content,
        [&](QWidget *, const QString &id, QWidget *child) -> QWidget * {
            wrapped << id;
            // The builder has to take the child into the widget it returns; addWidget reparents
            // the label to the frame.
            auto *frame = new QWidget;
            (new QVBoxLayout(frame))->addWidget(child);
            frame->setObjectName("spotlight");
            return frame;
        },
        window.get());
    auto *search = new QLabel("Search");
    // Built without a parent, so no scope is above it until the layout moves it under content. The
    // constructor is too early to wrap.
    auto *marked = new OnboardingTarget(QStringLiteral("home.search"), search);
    contentLayout->addWidget(marked);
    auto *unmarked = new OnboardingTarget(std::nullopt, new QLabel("Other"));
    contentLayout->addWidget(unmarked);
    scope.show();
    EXPECT_EQ(wrapped, QStringList{"home.search"});
    EXPECT_EQ(marked->shown()->objectName(), "spotlight");
    EXPECT_EQ(search->parentWidget(), marked->shown());
}

// A screen built and polished away from any scope, then placed under one and
// shown, shows its marked child wrapped in the same show: with no frame in
// between that lacks it.
TEST_F(OnboardingTargetTest, AScreenShownUnderAScopeShowsItsWrappedChildAtOnce)
{
    for (const bool polishedAway : {false, true}) {
        SCOPED_TRACE(polishedAway ? "polished before the scope" : "polished as it shows");
        auto *content = new QWidget;
        auto *contentLayout = new QVBoxLayout(content);
        OnboardingTargetScope scope(
            content,
            [](QWidget *, const QString &, QWidget *child) -> QWidget * {
                auto *frame = new QWidget;
                (new QVBoxLayout(frame))->addWidget(child);
                return frame;
            },
            window.get());
        scope.setGeometry(0, 0, 400, 300);
        scope.show();

        auto *screen = new QWidget;
        auto *search = new QLabel("Search");
        auto *marked = new OnboardingTarget(QStringLiteral("home.search"), search);
        (new QVBoxLayout(screen))->addWidget(marked);
        // Qt polishes a widget once and its children with it, so the target's polish is spent here
        // with no scope above. Wrapping tied to that event alone would miss the scope.
        if (polishedAway)
            screen->ensurePolished();
        // An explicit hide stops the layout from queuing a show of its own when the screen joins a
        // visible parent, leaving the show() below as the one under test.
        screen->hide();
        contentLayout->addWidget(screen);
        screen->setGeometry(content->rect()); // placed before it shows, as the screens are
        screen->show();
        // No event loop runs between show() and these checks, so work left to a queued event would
        // still be undone here.
        EXPECT_NE(marked->shown(), search);
        EXPECT_TRUE(marked->shown()->isVisible());
        EXPECT_TRUE(search->isVisible());
        EXPECT_EQ(search->parentWidget(), marked->shown());
        // Placed where the child was, not left for a later layout pass.
        EXPECT_FALSE(marked->contentsRect().isEmpty());
        EXPECT_EQ(marked->shown()->geometry(), marked->contentsRect());
        EXPECT_FALSE(search->geometry().isEmpty());
    }
}

} // namespace

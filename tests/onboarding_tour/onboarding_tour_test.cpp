/*
 * Checks the parts the guided tour is built from, without running a tour: the step texts and
 * button label, the geometry of the spotlight hole, and the registry that says which anchors can
 * be seen. The registry tests use real shown widgets, because visibility depends on clipping by
 * parents and on which page of the RouteStack is on top.
 */
#include "editor_ui/views/coach_marks.h"
#include "app/views/home/onboarding_tour.h"
#include "editor_ui/runtime/route_stack.h"

#include <QApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace corvane::testing {
namespace {

TEST(OnboardingTour, StepTextsAndTheLastStepsButton)
{
    EXPECT_EQ(onboardingCopy(QStringLiteral("home.upload")).first, QStringLiteral("Upload your audio"));
    EXPECT_EQ(onboardingCopy(QStringLiteral("editor.tab.export")).second,
              QStringLiteral("Bounce out the finished episode as audio, or take the transcript and timeline with you."));
    // An unknown id yields two empty strings rather than an error.
    EXPECT_EQ(onboardingCopy(QStringLiteral("home.nothing")), std::make_pair(QString(), QString()));
    // Every step id known to the kit has its texts.
    for (const QString &id : ui::onboardingStepIds())
        EXPECT_FALSE(onboardingCopy(id).first.isEmpty()) << id.toStdString();
    // The label turns to Done when the first number is one short of the second, as 11 is of 12.
    EXPECT_EQ(onboardingPrimaryLabel(10, 12), QStringLiteral("Next"));
    EXPECT_EQ(onboardingPrimaryLabel(11, 12), QStringLiteral("Done"));
}

TEST(OnboardingTour, SpotlightHoleIsTheAnchorGrownBySixAndClampedToTheOverlay)
{
    struct Case {
        QRect anchor;
        QRect hole;
    };
    const QSize overlay(800, 600);
    // The first case moves each edge out by 6: x 100 becomes 94 and width 50 becomes 62. In the
    // second the left edge would be -6 and is cut to 0, while the right edge stays at 16, so the
    // width is 16.
    const std::vector<Case> cases{
        {QRect(100, 100, 50, 20), QRect(94, 94, 62, 32)},
        {QRect(0, 2, 10, 10), QRect(0, 0, 16, 18)},          // top-left edge
        {QRect(790, 590, 10, 10), QRect(784, 584, 16, 16)},  // bottom-right edge
    };
    for (const Case &c : cases)
        EXPECT_EQ(onboardingSpotlightHole(c.anchor, overlay), c.hole) << c.anchor.x() << "," << c.anchor.y();
}

class AnchorVisibility : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The window owns the viewport and, through it, the anchor, so only the window needs a
        // smart pointer.
        window = std::make_unique<QWidget>();
        window->resize(400, 400);
        viewport = new QWidget(window.get());
        viewport->setGeometry(0, 100, 200, 100); // clips its children to y 100..199
        anchor = new QWidget(viewport);
        anchor->resize(100, 40);
        window->show();
    }

    std::unique_ptr<QWidget> window;
    QWidget *viewport = nullptr;
    QWidget *anchor = nullptr;
};

TEST_F(AnchorVisibility, AtLeastHalfOfTheAnchorMustShowInsideItsParents)
{
    OnboardingAnchorRegistry registry;
    registry.registerAnchor(QStringLiteral("home.search"), anchor);
    struct Case {
        int y;
        std::optional<QRect> visible;
    };
    // Results are in window coordinates, 100 below the anchor's own y. At y 80 the 40 pixel high
    // anchor starts at 180 and the viewport ends after 199, leaving 20 rows, exactly half; at 81
    // and at -21 only 19 are left.
    const std::vector<Case> cases{
        {10, QRect(0, 110, 100, 40)}, // whole
        {80, QRect(0, 180, 100, 20)}, // exactly half counts
        {81, std::nullopt},           // less than half
        {-21, std::nullopt},
        {300, std::nullopt}, // clipped away
    };
    for (const Case &c : cases) {
        anchor->move(0, c.y);
        EXPECT_EQ(registry.visibleRectOf(QStringLiteral("home.search")), c.visible) << c.y;
    }
    // Back to a wholly visible place, so that only the hidden parent can empty the list.
    anchor->move(0, 10);
    viewport->hide();
    EXPECT_TRUE(registry.visibleIds().isEmpty());
}

TEST_F(AnchorVisibility, TheNewestAnchorOfAnIdStaysAndCoveredPagesHideTheirs)
{
    ui::RouteStack navigator;
    OnboardingAnchorRegistry registry(&navigator);
    QSignalSpy changes(&registry, &OnboardingAnchorRegistry::changed);
    auto *newer = new QWidget(viewport);
    newer->setGeometry(0, 0, 50, 50);
    registry.registerAnchor(QStringLiteral("home.upload"), anchor);
    registry.registerAnchor(QStringLiteral("home.upload"), newer);
    registry.registerAnchor(QStringLiteral("home.upload"), newer); // unchanged: no news
    // Removing the older widget must not drop the newer one registered under the same id.
    registry.unregisterAnchor(QStringLiteral("home.upload"), anchor);
    EXPECT_EQ(registry.anchorFor(QStringLiteral("home.upload")), newer);
    // One signal for the first registration and one for its replacement; the repeat and the
    // outdated removal add none.
    EXPECT_EQ(changes.count(), 2);

    // The anchor's page under another page: not visible.
    auto *home = new QWidget;
    auto *onHome = new QWidget(home);
    onHome->setGeometry(10, 10, 40, 40);
    navigator.push(QStringLiteral("/"), home, false);
    navigator.view()->resize(300, 300);
    navigator.view()->show();
    QCoreApplication::processEvents();
    registry.registerAnchor(QStringLiteral("home.people"), onHome);
    // Visible first, so the later failure can only come from the page pushed on top.
    EXPECT_TRUE(registry.visibleRectOf(QStringLiteral("home.people")));
    navigator.push(QStringLiteral("/editor"), new QWidget, false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(registry.visibleRectOf(QStringLiteral("home.people")));
    navigator.view()->hide();
}

} // namespace
} // namespace corvane::testing

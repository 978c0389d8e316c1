/*
 * Checks where the selection toolbar goes, first through the pure placement function and then
 * through the widget that measures a toolbar in an overlay and applies the place once. The
 * function works in surface coordinates, while the positioner takes its anchor in global ones.
 */
#include "ui_test_util.h"

#include "editor_ui/selection/selection_toolbar_positioner.h"

#include <QApplication>
#include <QGraphicsEffect>

using namespace corvane::ui;

TEST(SelectionToolbarPlacement, AboveBelowAndInsideTheSurface)
{
    const QSizeF toolbar(200, 40);
    const QSizeF surface(800, 600);
    struct Case {
        const char *name;
        QRectF anchor;
        QPointF at;
    };
    const std::vector<Case> cases{
        {"centred 8 px above", {300, 300, 100, 20}, {250, 252}},
        {"no room above: 8 px below", {300, 50, 100, 20}, {250, 78}},
        {"exactly room above", {300, 56, 100, 20}, {250, 8}},
        {"near the right edge: ends 8 px inside", {760, 300, 30, 20}, {592, 252}},
        {"near the left edge", {0, 300, 10, 20}, {8, 252}},
        {"near the bottom", {300, 590, 100, 20}, {250, 542}},
        {"surface narrower than the toolbar: keeps the left margin", {10, 300, 10, 20}, {8, 252}},
    };
    for (const Case &c : cases) {
        // The narrow surface is chosen by a word in the case's name, so renaming that case can
        // silently change what it tests.
        const QSizeF s = QString(c.name).contains("narrower") ? QSizeF(150, 600) : surface;
        EXPECT_EQ(placeSelectionToolbar(c.anchor, toolbar, s), c.at) << c.name;
    }
}

TEST(SelectionToolbarPlacement, PositionerPlacesOnceAfterMeasuringInTheOverlay)
{
    QWidget overlay;
    overlay.resize(800, 600);
    overlay.show();
    auto *toolbar = new QWidget;
    toolbar->resize(200, 40);
    const QPointF overlayOrigin = overlay.mapToGlobal(QPoint(0, 0));
    auto *positioner = new SelectionToolbarPositioner(QRectF(overlayOrigin + QPointF(300, 300), QSizeF(100, 20)),
                                                      toolbar, &overlay);
    positioner->show();
    EXPECT_FALSE(positioner->isMeasured());
    EXPECT_NE(toolbar->graphicsEffect(), nullptr); // invisible until measured
    positioner->measure();
    ASSERT_TRUE(positioner->isMeasured());
    EXPECT_EQ(toolbar->mapTo(&overlay, QPoint(0, 0)), QPoint(250, 252));
    EXPECT_EQ(toolbar->graphicsEffect(), nullptr);
    // Placed, the positioner is the toolbar's box: a press beside it is outside.
    EXPECT_EQ(positioner->geometry(), QRect(250, 252, 200, 40));
    // Not placed again: a later size change leaves it where it is, and the box follows the size.
    toolbar->resize(400, 40);
    positioner->measure();
    EXPECT_EQ(toolbar->mapTo(&overlay, QPoint(0, 0)), QPoint(250, 252));
    EXPECT_EQ(positioner->geometry(), QRect(250, 252, 400, 40));
}

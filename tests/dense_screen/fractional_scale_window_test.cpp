// The timeline in a real window at a scale of 1.5, as on a laptop screen set
// to 150 %. A mark 1 px wide there is 1.5 device pixels: filled as it falls,
// it covers one device pixel at some places and two at others, so the
// waveform's bars look uneven and the hover line changes width as it moves.

#include "timeline_rig.h"
#include "ui_test_util.h"

#include "editor_ui/timeline/timeline_geometry.h"

#include <QTest>
#include <QWindow>

#include <map>
#include <set>

using namespace corvane::ui;
using corvane::testing::TimelineRig;

namespace {

// The scale is read when the application object is made, before any test runs.
const bool fractionalScreen = qputenv("QT_SCALE_FACTOR", "1.5");

// The widths, in device pixels, of the runs of pixels in row `y` of `shot`
// unlike the row's first pixel (the background), from device x `from` on.
std::vector<int> runWidths(const QImage &shot, int y, int from = 0)
{
    std::vector<int> widths;
    const QRgb background = shot.pixel(0, y);
    int run = 0;
    for (int x = from; x < shot.width(); ++x) {
        if (shot.pixel(x, y) != background) {
            ++run;
        } else if (run > 0) {
            widths.push_back(run);
            run = 0;
        }
    }
    return widths;
}

class FractionalScaleWindow : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ASSERT_TRUE(fractionalScreen);
        ASSERT_EQ(qApp->devicePixelRatio(), 1.5);
    }
};

TEST_F(FractionalScaleWindow, WaveformBarsAndTheHoverLineCoverWholeDevicePixels)
{
    TimelineRig rig(60, 10, 900);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.window));
    rig.settle();
    rig.source.release();
    rig.settle();
    const double dpr = rig.timeline->devicePixelRatioF();
    ASSERT_EQ(dpr, 1.5);

    // Across the middle of the waveform every bar (1 px, 1.5 device pixels)
    // is as wide as every other, past the dotted lead-in.
    const QImage shot = rig.timeline->grab().toImage();
    const double middle = TimelineGeometry::headroom + TimelineGeometry::mediaTop + TimelineGeometry::mediaHeight / 2;
    std::vector<int> bars;
    for (int y = int(middle * dpr) - 3; y <= int(middle * dpr) + 3; ++y) {
        const std::vector<int> row = runWidths(shot, y, int(std::ceil((TimelineGeometry::originX + 2) * dpr)));
        if (row.size() > bars.size())
            bars = row;
    }
    ASSERT_GT(bars.size(), 50u);
    EXPECT_EQ(std::set<int>(bars.begin(), bars.end()), std::set<int>{2});

    // The hover line follows the pointer at the same width wherever it stops.
    std::map<int, int> widthAt;
    const double emptyRow = TimelineGeometry::headroom + TimelineGeometry::speakerTop + 6;
    for (int x = 200; x < 212; ++x) {
        QTest::mouseMove(rig.window.windowHandle(), rig.timeline->mapTo(&rig.window, QPoint(x, int(emptyRow))));
        QCoreApplication::processEvents();
        const QImage hovered = rig.timeline->grab().toImage();
        const std::vector<int> runs = runWidths(hovered, int(emptyRow * dpr), int((x - 20) * dpr));
        ASSERT_FALSE(runs.empty()) << x;
        widthAt[x] = runs.front();
    }
    std::set<int> widths;
    for (const auto &[x, width] : widthAt)
        widths.insert(width);
    EXPECT_EQ(widths.size(), 1u) << "widths from x 200 on: " << ::testing::PrintToString(widthAt);
}

} // namespace

#include "editor_ui/timeline/playhead.h"
#include "editor_ui/timeline/timeline_geometry.h"
#include "editor_ui/timeline/timeline_ruler_painter.h"
#include "editor_ui/timeline/timeline_zoom.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>

using namespace corvane::ui;
using G = TimelineGeometry;

TEST(TimelineGeometryTest, HeightsAndCollapseTravel)
{
    EXPECT_DOUBLE_EQ(G::contentHeightForProgress(1, true, false, true), 226);
    EXPECT_DOUBLE_EQ(G::contentHeightForProgress(1), 162);
    EXPECT_DOUBLE_EQ(G::contentHeightForProgress(1, true, true, true), 258);
    for (const double p : {0.0, -0.5})
        EXPECT_DOUBLE_EQ(G::contentHeightForProgress(p, true, true, true), 16) << p;
    EXPECT_DOUBLE_EQ(G::contentHeightForProgress(0.5), 10 * 0.5 + 136 * 0.5 + 8 + 8);
    EXPECT_DOUBLE_EQ(G::collapseDragTravel(), 146);
}

TEST(TimelineGeometryTest, ZoomBoundsAndInitialZoom)
{
    // 45 minutes in 1200 px.
    const TimelineZoomBounds bounds = timelineZoomBounds(1200, 45 * 60);
    EXPECT_NEAR(bounds.min, 0.4444444, 1e-6);
    EXPECT_DOUBLE_EQ(bounds.max, 100);
    EXPECT_DOUBLE_EQ(initialTimelineZoom(bounds, 45 * 60, 1200), 4);
    // Two hours in 1000 px: the first hour fills the width at the minimum.
    EXPECT_NEAR(timelineZoomBounds(1000, 7200).min, 0.2777777, 1e-6);
    // Short recordings show whole; the maximum caps the zoom.
    EXPECT_DOUBLE_EQ(initialTimelineZoom(timelineZoomBounds(1200, 60), 60, 1200), 20);
    EXPECT_DOUBLE_EQ(initialTimelineZoom(timelineZoomBounds(1200, 5), 5, 1200), 240);
    EXPECT_EQ(timelineZoomBounds(0, 60), (TimelineZoomBounds{1, 100}));
    EXPECT_EQ(timelineZoomBounds(800, 0), (TimelineZoomBounds{1, 100}));
    // Steps are x1.25 and x0.8 within the bounds.
    EXPECT_DOUBLE_EQ(timelineZoomIn(80, {1, 100}), 100);
    EXPECT_DOUBLE_EQ(timelineZoomIn(90, {1, 100}), 100);
    EXPECT_DOUBLE_EQ(timelineZoomOut(10, {1, 100}), 8);
    EXPECT_DOUBLE_EQ(timelineZoomOut(1.1, {1, 100}), 1);
}

TEST(TimelineGeometryTest, TimeAndContentX)
{
    EXPECT_DOUBLE_EQ(G::timeToContentX(10, 20), 241);
    EXPECT_DOUBLE_EQ(G::contentXToSeconds(241, 20, 60), 10);
    EXPECT_DOUBLE_EQ(G::contentXToSeconds(0, 20, 60), 0);
    EXPECT_DOUBLE_EQ(G::contentXToSeconds(1e9, 20, 60), 60);
    EXPECT_DOUBLE_EQ(G::contentWidth(1000, 60, 20), 1257);
    EXPECT_DOUBLE_EQ(G::contentWidth(2000, 60, 20), 2000);
    EXPECT_DOUBLE_EQ(G::maxScrollOffset(1000, 60, 20), 257);
}

TEST(TimelineGeometryTest, EdgePanAndFollow)
{
    // 14 px per tick at and beyond the edges, fading to 0 at 48 px in.
    const std::pair<double, double> speeds[] = {
        {0, -14}, {-30, -14}, {24, -7}, {48, 0}, {500, 0}, {952, 0}, {976, 7}, {1000, 14}, {1100, 14},
    };
    for (const auto &[x, speed] : speeds)
        EXPECT_DOUBLE_EQ(G::edgePanSpeed(x, 1000), speed) << x;

    // The playhead stays in the band from 18 % to 82 % of a 1000 px view.
    const double w = 1000;
    EXPECT_FALSE(G::followTarget(181, 0, w, 5000));
    EXPECT_FALSE(G::followTarget(819, 0, w, 5000));
    EXPECT_DOUBLE_EQ(*G::followTarget(830, 0, w, 5000), 30);   // back to 80 %
    EXPECT_DOUBLE_EQ(*G::followTarget(1170, 1000, w, 5000), 970); // back to 20 %
    EXPECT_FALSE(G::followTarget(825, 20, w, 5000)); // leaves the band by less than 6 px of travel
    EXPECT_DOUBLE_EQ(*G::followTarget(5900, 4000, w, 5000), 5000); // clamped to the end
}

TEST(TimelineGeometryTest, PanTargets)
{
    // 600 s at 10 px/s in 1000 px: content 6057, maximum offset 5057.
    EXPECT_DOUBLE_EQ(*G::panTarget(300, 0.5, 0, 1000, 10, 600), 3041 - 500);
    EXPECT_FALSE(G::panTarget(300, 0.5, 2541, 1000, 10, 600)); // already there
    EXPECT_DOUBLE_EQ(*G::panTarget(30, 0.5, 500, 1000, 10, 600), 0);  // near the start
    EXPECT_DOUBLE_EQ(*G::panTarget(590, 0.5, 0, 1000, 10, 600), 5057); // near the end
    EXPECT_FALSE(G::panTarget(30, 0.5, 500, 1000, 10, 0));
}

TEST(TimelineRulerTest, StepsAndLabels)
{
    const std::pair<double, RulerTickSteps> steps[] = {
        {1, {300, 60}}, {10, {15, 3}}, {100, {5, 1}}, {25.6, {5, 1}}, {0.1, {300, 60}}, {4.27, {30, 6}},
    };
    for (const auto &[pps, expected] : steps)
        EXPECT_EQ(rulerTickSteps(pps), expected) << pps;

    const std::pair<double, const char *> labels[] = {{0, "0:00"}, {75, "1:15"}, {3600, "60:00"}, {5, "0:05"}};
    for (const auto &[s, text] : labels)
        EXPECT_EQ(TimelineRulerPainter::label(s), text) << s;
}

TEST(TimelineRulerTest, LabelsCloserThan24PxToTheLastDrawnAreSkipped)
{
    QImage image(4000, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    // At 1 px/s a 300 s major step is 300 px: every label fits.
    TimelineRulerPainter wide({Qt::gray, rulerTickSteps(1), {}, 1, 0, 3000, 3000, std::nullopt});
    wide.paint(p, 20);
    ASSERT_EQ(wide.drawnLabels().size(), 11u);
    EXPECT_EQ(wide.drawnLabels()[1].first, "5:00");
    // Forced 5 s majors at 2 px/s (10 px apart): each label skips the
    // neighbours within 24 px of the previous drawn label's right edge.
    TimelineRulerPainter crowded({Qt::gray, {5, 1}, {}, 2, 0, 100, 1200, std::nullopt});
    crowded.paint(p, 20);
    const auto &drawn = crowded.drawnLabels();
    ASSERT_GE(drawn.size(), 2u);
    for (size_t i = 1; i < drawn.size(); ++i) {
        const QFontMetricsF fm(TextStyle{}.font());
        EXPECT_GE(drawn[i].second, drawn[i - 1].second + fm.horizontalAdvance(drawn[i - 1].first) + 24 - 1e-9);
    }
    EXPECT_LT(drawn.size(), 21u);
}

TEST(TimelineRulerTest, LabelsUnderTheTimeChipGiveWayToIt)
{
    QImage image(4000, 20, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    const auto drawn = [&](std::optional<std::pair<double, double>> chip) {
        TimelineRulerPainter ruler({Qt::gray, rulerTickSteps(1), {}, 1, 0, 3000, 3000, chip});
        ruler.paint(p, 20);
        QStringList texts;
        for (const auto &[text, left] : ruler.drawnLabels())
            texts << text;
        return texts;
    };
    // "5:00" is centred on content x 341 at 1 px/s.
    const double chipWidth = TimelineTimestampChip::width(300);
    EXPECT_EQ(chipWidth, TimelineTimestampChip::paint(p, 0, 0, 300, AppColorsExt::light()));
    EXPECT_TRUE(drawn(std::nullopt).contains(QStringLiteral("5:00")));
    for (const double left : {320.0, 341.0, 355.0}) {
        const QStringList shown = drawn(std::make_pair(left, left + chipWidth));
        EXPECT_FALSE(shown.contains(QStringLiteral("5:00"))) << left;
        EXPECT_TRUE(shown.contains(QStringLiteral("0:00")) && shown.contains(QStringLiteral("10:00"))) << left;
    }
    // Well clear of it, the label stays.
    EXPECT_TRUE(drawn(std::make_pair(450.0, 450.0 + chipWidth)).contains(QStringLiteral("5:00")));
}

TEST(TimelinePlayheadTest, PlacementAndLabelFormat)
{
    EXPECT_DOUBLE_EQ(TimelinePlayheadMarker::contentLeftX(0, 20), 37.5);
    EXPECT_DOUBLE_EQ(TimelinePlayheadMarker::centerX(0, 20), 41);
    EXPECT_DOUBLE_EQ(TimelinePlayheadMarker::centerX(10, 20), 241);
    EXPECT_DOUBLE_EQ(TimelinePlayheadMarker::contentLeftX(-3, 20), 37.5);

    const std::pair<double, const char *> cases[] = {
        {0, "00:00.000"},
        {65.4321, "01:05.432"},
        {3725.5, "1:02:05.500"},
        {-4, "00:00.000"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00.000"},
        {std::numeric_limits<double>::infinity(), "00:00.000"},
        {59.9996, "01:00.000"},
        {36000, "10:00:00.000"},
    };
    for (const auto &[s, text] : cases)
        EXPECT_EQ(TimelineTimestampChip::format(s), text) << s;
}

TEST(TimelinePlayheadTest, TheTimeChipKeepsItsWidthWhileTheDigitsChange)
{
    // Digits of every width, the same layout: tabular figures keep the chip still.
    QImage image(200, 20, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    const AppColorsExt set = AppColorsExt::light();
    const double ones = TimelineTimestampChip::paint(p, 0, 0, 671.111, set);   // 11:11.111
    const double zeros = TimelineTimestampChip::paint(p, 0, 0, 0, set);       // 00:00.000
    const double mixed = TimelineTimestampChip::paint(p, 0, 0, 2888.048, set); // 48:08.048
    EXPECT_EQ(ones, zeros);
    EXPECT_EQ(mixed, zeros);
}

TEST(TimelinePlayheadTest, ShortMarkerDrawsOnlyTheHead)
{
    QImage image(7, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    TimelinePlayheadMarker::paint(p, 0, 0, 9, Qt::black, Qt::red);
    p.end();
    EXPECT_NE(qAlpha(image.pixel(3, 2)), 0);  // the pennant
    EXPECT_EQ(qAlpha(image.pixel(3, 12)), 0); // no line below it
    EXPECT_EQ(qAlpha(image.pixel(2, 14)), 0); // no halo
}

/*
 * Checks the animated pipeline icons in three ways: by the numbers their pose helpers return, by
 * their pixels, and as widgets running on a fake clock. For the pixel check, reference() redraws a
 * glyph from path lists while rendered() calls paintPipelineIcon, both starting from the same
 * blank() image. differingShare() then turns the two images into one fraction, which the tests
 * hold against kTolerance. Phase t runs from 0 up to 1 over one loop and is the only thing that
 * moves a glyph.
 */
#include "app/views/home/pipeline_step_icons.h"

#include "../support/fake_clock.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

using namespace corvane;
using namespace corvane::testing;

namespace {

constexpr double kPi = std::numbers::pi;
// Gives a scale of exactly 2 for the 56-unit glyphs and about 4.67 for the 24-unit ones.
constexpr int kEdge = 112;

// The glyphs drawn again here from their path lists, with every moving part
// placed by its own formula, so the icons are checked against an independent
// drawing.
QPen pen(QColor colour, double width, double opacity = 1)
{
    // Replaces the colour's own alpha instead of multiplying it, so a translucent colour comes out
    // opaque at the default opacity of 1.
    colour.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    QPen p(colour, width);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

// One path step in absolute glyph units. M and L take x and y, C takes two control points and then
// the end point, Z takes nothing. pathOf() indexes v without checking its length, so a step with
// too few numbers reads out of bounds.
struct Cmd {
    char op;
    std::vector<double> v;
};

QPainterPath pathOf(std::initializer_list<Cmd> cmds)
{
    QPainterPath path;
    for (const Cmd &c : cmds) {
        switch (c.op) {
        case 'M': path.moveTo(c.v[0], c.v[1]); break;
        case 'L': path.lineTo(c.v[0], c.v[1]); break;
        case 'C': path.cubicTo(c.v[0], c.v[1], c.v[2], c.v[3], c.v[4], c.v[5]); break;
        case 'Z': path.closeSubpath(); break;
        }
    }
    return path;
}

void stroke(QPainter &p, const QPainterPath &path, const QPen &pen, const QTransform &t = {})
{
    p.setPen(pen);
    // Without this a brush left on the painter would fill the closed outlines.
    p.setBrush(Qt::NoBrush);
    p.save();
    // Passing true puts t in front of the painter's existing scale, so shifts and centres are
    // given in glyph units, not pixels. The pen width goes through t as well: scaled by 1.06, a
    // stroke of 2 becomes 2.12 units.
    p.setTransform(t, true);
    p.drawPath(path);
    p.restore();
}

void referenceUpload(QPainter &p, double t, QColor c)
{
    stroke(p,
           pathOf({{'M', {6.324, 9.068}}, {'C', {3.885, 9.401, 2, 11.47, 2, 14}}, {'C', {2, 16.761, 4.239, 19, 7, 19}},
                   {'L', {18, 19}}, {'C', {20.209, 19, 22, 17.209, 22, 15}}, {'C', {22, 12.791, 20.209, 11, 18, 11}},
                   {'C', {18, 7.686, 15.314, 5, 12, 5}}, {'C', {9.363, 5, 7.129, 6.703, 6.324, 9.068}}, {'Z', {}}}),
           pen(c, 1.2));
    // The lift runs from 2.5 down to nearly -3.5, and negative y is up. At t = 0.25 the arrow sits
    // at +1 with opacity sin(π/4), about 0.71. Both ends of the loop are transparent, which hides
    // the jump back to the start.
    const QTransform lift = QTransform::fromTranslate(0, 2.5 - 6 * t);
    const QPen arrow = pen(c, 1.2, std::sin(kPi * t));
    stroke(p, pathOf({{'M', {9.832, 12.667}}, {'L', {11.999, 10.5}}, {'L', {14.166, 12.667}}}), arrow, lift);
    // Head and shaft are separate strokes, so where they meet near (12, 10.5) a half-faded pen
    // covers the pixels twice and looks denser. Joining them into one path would change those
    // pixels.
    stroke(p, pathOf({{'M', {12, 15.5}}, {'L', {12, 10.5}}}), arrow, lift);
}

void referenceEqualizer(QPainter &p, double t, QColor c)
{
    const QPen line = pen(c, 2);
    stroke(p,
           pathOf({{'M', {49.009, 39.6729}}, {'C', {49.009, 44.8293, 44.8282, 49.0101, 39.6717, 49.0101}},
                   {'L', {16.3287, 49.0101}}, {'C', {11.1722, 49.0101, 6.99146, 44.8293, 6.99146, 39.6729}}}),
           line);
    stroke(p,
           pathOf({{'M', {6.99146, 16.3294}}, {'C', {6.99146, 11.1729, 11.1722, 6.99219, 16.3287, 6.99219}},
                   {'L', {39.6717, 6.99219}}, {'C', {44.8282, 6.99219, 49.009, 11.1729, 49.009, 16.3294}}}),
           line);
    // Each row holds x, resting half height and phase. The phase grows by 0.9 from bar to bar, so
    // the bars rise one after another as a wave moving towards smaller x.
    const double bars[7][3] = {{6.99146, 4.67, 0},   {13.996, 2.33, 0.9}, {20.996, 7.0, 1.8},   {28.0002, 11.67, 2.7},
                               {35.005, 7.0, 3.6},   {42.005, 2.33, 4.5}, {49.0097, 4.67, 5.4}};
    for (const auto &b : bars) {
        // The lower clamp matters because 2.33 - 2.6 is negative, which would turn the bar upside
        // down and make it grow again. The height is applied both ways from y = 28, the middle of
        // the 56-unit box.
        const double h = std::clamp(b[1] + 2.6 * std::sin(2 * kPi * t + b[2]), 1.6, 11.7);
        stroke(p, pathOf({{'M', {b[0], 28 - h}}, {'L', {b[0], 28 + h}}}), line);
    }
}

void referencePlaylist(QPainter &p, double t, QColor c)
{
    const QPen line = pen(c, 2);
    stroke(p, pathOf({{'M', {9.3335, 10.4997}}, {'L', {46.6668, 10.4997}}}), line);
    stroke(p, pathOf({{'M', {9.3335, 45.4997}}, {'L', {46.6668, 45.4997}}}), line);
    // The two rows are half a loop apart, so one is at full length while the other is at 45 %.
    // Full length ends at 30.3335 + 16.3333 = 46.6668, level with the fixed lines.
    for (const auto &[y, phase] : {std::pair{22.1667, 0.0}, std::pair{33.8327, kPi}}) {
        const double s = std::sin(2 * kPi * t + phase);
        stroke(p, pathOf({{'M', {30.3335, y}}, {'L', {30.3335 + 16.3333 * (0.45 + 0.55 * (0.5 + 0.5 * s)), y}}}), line);
    }
    const double k = 1 + 0.06 * std::sin(2 * kPi * t);
    // QTransform products apply from left to right: move the centre to the origin, scale, move
    // back. In another order the sign would drift as it pulses.
    const QTransform about = QTransform::fromTranslate(-13.05, -28) * QTransform::fromScale(k, k)
                             * QTransform::fromTranslate(13.05, 28);
    stroke(p,
           pathOf({{'M', {11.1185, 21.1719}}, {'L', {20.4752, 27.0076}},
                   {'C', {21.2078, 27.4649, 21.2078, 28.5313, 20.4752, 28.9863}}, {'L', {11.1185, 34.8219}},
                   {'C', {10.3415, 35.3096, 9.3335, 34.7519, 9.3335, 33.8349}}, {'L', {9.3335, 22.1636}},
                   {'C', {9.3335, 21.2466, 10.3415, 20.6889, 11.1185, 21.1719}}, {'Z', {}}}),
           line, about);
}

QTransform aboutCentre(QPointF c, double scale, double rotation)
{
    return QTransform::fromTranslate(-c.x(), -c.y()) * QTransform().rotateRadians(rotation)
           * QTransform::fromScale(scale, scale) * QTransform::fromTranslate(c.x(), c.y());
}

void referenceSparkle(QPainter &p, double t, QColor c)
{
    const QPen line = pen(c, 1);
    // Left open without a Z: the outline stops at (13, 3) and starts at (21, 11), leaving the top
    // right corner free for the small sparkle.
    stroke(p,
           pathOf({{'M', {21.0036, 10.9994}}, {'L', {21.0036, 17.0019}},
                   {'C', {21.0036, 19.212, 19.212, 21.0036, 17.0019, 21.0036}}, {'L', {6.99776, 21.0036}},
                   {'C', {4.7877, 21.0036, 2.99609, 19.212, 2.99609, 17.0019}}, {'L', {2.99609, 6.99776}},
                   {'C', {2.99609, 4.7877, 4.7877, 2.99609, 6.99776, 2.99609}}, {'L', {13.0003, 2.99609}}}),
           line);
    // Both weights stay within 0 to 1 and add up to 1, so one sparkle grows as the other shrinks.
    // At t = 0.75 the big one is at rest and the small one has scale 1.25 and rotation -0.5.
    const double w1 = 0.5 + 0.5 * std::sin(2 * kPi * t);
    const double w2 = 0.5 + 0.5 * std::sin(2 * kPi * t + kPi);
    stroke(p,
           pathOf({{'M', {11.9997, 16.0014}}, {'C', {11.9997, 13.7913, 13.7913, 11.9997, 16.0014, 11.9997}},
                   {'C', {13.7913, 11.9997, 11.9997, 10.2081, 11.9997, 7.99805}},
                   {'C', {11.9997, 10.2081, 10.2081, 11.9997, 7.99805, 11.9997}},
                   {'C', {10.2081, 11.9997, 11.9997, 13.7913, 11.9997, 16.0014}}, {'Z', {}}}),
           line, aboutCentre({11.9997, 11.9997}, 1 + 0.12 * w1, 0.3 * w1));
    stroke(p,
           pathOf({{'M', {18.9388, 8.06012}}, {'C', {18.9388, 6.40257, 20.2825, 5.05887, 21.94, 5.05887}},
                   {'C', {20.2825, 5.05887, 18.9388, 3.71516, 18.9388, 2.05762}},
                   {'C', {18.9388, 3.71516, 17.595, 5.05887, 15.9375, 5.05887}},
                   {'C', {16.7335, 5.05887, 17.4969, 5.37507, 18.0597, 5.93791}},
                   {'C', {18.6225, 6.50076, 18.9388, 7.26414, 18.9388, 8.06012}}, {'Z', {}}}),
           line, aboutCentre({18.9388, 5.05887}, 0.85 + 0.4 * w2, -0.5 * w2));
}

QImage blank()
{
    QImage image(kEdge, kEdge, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory; without the fill, untouched pixels would differ at
    // random.
    image.fill(Qt::transparent);
    return image;
}

QImage reference(PipelineIconKind kind, double t, QColor colour)
{
    QImage image = blank();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Kept apart from pipelineIconLook() on purpose of the comparison: a wrong glyphBox there
    // shows up as a size difference here.
    const double box = kind == PipelineIconKind::converting || kind == PipelineIconKind::transcribing ? 56 : 24;
    p.scale(kEdge / box, kEdge / box);
    switch (kind) {
    case PipelineIconKind::uploading: referenceUpload(p, t, colour); break;
    case PipelineIconKind::converting: referenceEqualizer(p, t, colour); break;
    case PipelineIconKind::transcribing: referencePlaylist(p, t, colour); break;
    case PipelineIconKind::packaging: referenceSparkle(p, t, colour); break;
    }
    return image;
}

QImage rendered(PipelineIconKind kind, double t, QColor colour)
{
    QImage image = blank();
    QPainter p(&image);
    paintPipelineIcon(p, kind, kEdge, t, colour);
    return image;
}

// The share of pixels whose channels differ by more than a small amount.
double differingShare(const QImage &a, const QImage &b)
{
    int differing = 0;
    // The loops follow a's size, so b must be at least as large. Reading a line as QRgb relies on
    // the 32-bit format chosen in blank().
    for (int y = 0; y < a.height(); ++y) {
        const auto *ra = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d = std::max({std::abs(qAlpha(ra[x]) - qAlpha(rb[x])), std::abs(qRed(ra[x]) - qRed(rb[x])),
                                    std::abs(qGreen(ra[x]) - qGreen(rb[x])), std::abs(qBlue(ra[x]) - qBlue(rb[x]))});
            // Small edge differences from antialiasing are let through: alpha 255 against 216 is a
            // gap of 39 and does not count.
            if (d > 40)
                ++differing;
        }
    }
    return double(differing) / double(a.width() * a.height());
}

// Of 112 × 112 = 12544 pixels, 50 may differ (0.00399) and 51 are too many (0.00407).
constexpr double kTolerance = 0.004;

const char *nameOf(PipelineIconKind kind)
{
    switch (kind) {
    case PipelineIconKind::uploading: return "uploading";
    case PipelineIconKind::converting: return "converting";
    case PipelineIconKind::transcribing: return "transcribing";
    case PipelineIconKind::packaging: return "packaging";
    }
    return "";
}

// A new kind belongs here and in the switches of nameOf() and reference(); without a case there,
// reference() returns an empty image.
const PipelineIconKind kKinds[] = {PipelineIconKind::uploading, PipelineIconKind::converting,
                                   PipelineIconKind::transcribing, PipelineIconKind::packaging};

} // namespace

TEST(PipelineIcons, PeriodsGlyphBoxesAndStrokes)
{
    struct Row {
        PipelineIconKind kind;
        int periodMs;
        double box;
        double stroke;
    };
    const Row rows[] = {{PipelineIconKind::uploading, 1600, 24, 1.2},
                        {PipelineIconKind::converting, 1300, 56, 2},
                        {PipelineIconKind::transcribing, 1800, 56, 2},
                        {PipelineIconKind::packaging, 2000, 24, 1}};
    for (const Row &r : rows) {
        const PipelineIconLook &look = pipelineIconLook(r.kind);
        EXPECT_EQ(look.period.count(), r.periodMs) << nameOf(r.kind);
        EXPECT_EQ(look.glyphBox, r.box);
        EXPECT_EQ(look.strokeWidth, r.stroke);
    }
}

TEST(PipelineIcons, MovingPartsAtTheirListedPhases)
{
    // The arrow: invisible at +2.5, opaque at -0.5 half way, fading near -3.5.
    EXPECT_DOUBLE_EQ(uploadArrowPose(0).dy, 2.5);
    EXPECT_DOUBLE_EQ(uploadArrowPose(0).opacity, 0);
    EXPECT_DOUBLE_EQ(uploadArrowPose(0.5).dy, -0.5);
    EXPECT_DOUBLE_EQ(uploadArrowPose(0.5).opacity, 1);
    EXPECT_NEAR(uploadArrowPose(0.999).dy, -3.5, 0.01);
    EXPECT_LT(uploadArrowPose(0.999).opacity, 0.01);

    // The equaliser's clamps: the middle bar tops out at 11.7, the short ones bottom out at 1.6.
    const auto atStart = equalizerHalfHeights(0);
    EXPECT_NEAR(atStart[0], 4.67, 1e-9);
    // Unclamped, this bar would be 11.67 + 2.6 × sin(2.7), about 12.78, and bar 5 would be 2.33 +
    // 2.6 × sin(4.5), about -0.21.
    EXPECT_DOUBLE_EQ(atStart[3], 11.7);
    EXPECT_DOUBLE_EQ(atStart[5], 1.6);
    // Only bars 1, 3 and 5 can reach a limit; the others swing between 2.07 and 9.6.
    for (double t = 0; t < 1; t += 0.01) {
        const auto h = equalizerHalfHeights(t);
        EXPECT_LE(h[3], 11.7);
        EXPECT_GE(h[1], 1.6);
        EXPECT_GE(h[5], 1.6);
    }

    // The playlist at a quarter: the upper row full, the lower one at 45 %, the play sign at 1.06.
    const auto [upper, lower] = playlistRowLengths(0.25);
    EXPECT_NEAR(upper, 16.3333, 1e-9);
    EXPECT_NEAR(lower, 16.3333 * 0.45, 1e-9);
    EXPECT_NEAR(playSignScale(0.25), 1.06, 1e-12);

    // The sparkles at a quarter: the big one grown and turned, the small one at rest.
    const auto [big, small] = sparklePoses(0.25);
    EXPECT_NEAR(big.scale, 1.12, 1e-12);
    EXPECT_NEAR(big.rotation, 0.3, 1e-12);
    EXPECT_NEAR(small.scale, 0.85, 1e-12);
    EXPECT_NEAR(small.rotation, 0, 1e-12);

    // A translucent colour is drawn opaque, except where the arrow fades.
    EXPECT_EQ(pipelineStrokeColor(QColor(10, 20, 30, 64)).alpha(), 255);
    // Half of 255 rounds to 128. Had the colour's own 64 been multiplied in, the result would be
    // about 32.
    EXPECT_EQ(pipelineStrokeColor(QColor(10, 20, 30, 64), 0.5).alpha(), 128);
    EXPECT_EQ(pipelineStrokeColor(QColor(10, 20, 30), 2).alpha(), 255);
}

TEST(PipelineIcons, DrawingsMatchTheirPathsAtEachListedPhase)
{
    const QColor colour(0x3B, 0x6E, 0xF5, 120); // translucent: drawn opaque
    for (PipelineIconKind kind : kKinds) {
        for (double t : {0.0, 0.25, 0.5, 0.75, 0.999}) {
            const double share = differingShare(rendered(kind, t, colour), reference(kind, t, colour));
            EXPECT_LT(share, kTolerance) << nameOf(kind) << " at " << t;
        }
        // The comparison sees a wrong phase.
        EXPECT_GT(differingShare(rendered(kind, 0.25, colour), reference(kind, 0.75, colour)), kTolerance)
            << nameOf(kind);
    }
}

// Each icon loops forward over its own period on the injected clock and paints
// the glyph of its current phase; at its glyph box it draws one unit per pixel.
TEST(PipelineIcons, LoopingWidgetsFollowTheirPeriod)
{
    // Locals are destroyed in reverse order, so the icons go before the timers and clock they were
    // given.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    const ui::KitTime time{clock, timers};
    std::unique_ptr<LoopingIcon> icons[] = {
        std::make_unique<UploadingIcon>(kEdge, Qt::black, nullptr, time),
        std::make_unique<ConvertingIcon>(kEdge, Qt::black, nullptr, time),
        std::make_unique<TranscribingIcon>(kEdge, Qt::black, nullptr, time),
        std::make_unique<PackagingIcon>(kEdge, Qt::black, nullptr, time),
    };
    for (auto &icon : icons) {
        EXPECT_TRUE(icon->isLooping());
        EXPECT_EQ(icon->phase(), 0);
        EXPECT_EQ(icon->size(), QSize(kEdge, kEdge));
    }
    timers.advance(std::chrono::milliseconds(800));
    // In the same order as icons: 0.5, about 0.615, about 0.444 and 0.4.
    const double expected[] = {800.0 / 1600, 800.0 / 1300, 800.0 / 1800, 800.0 / 2000};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(icons[i]->phase(), expected[i], 0.011) << nameOf(icons[i]->kind());
        QImage shot = blank();
        // DrawChildren alone leaves out the window background, keeping the shot transparent around
        // the glyph like the reference.
        icons[i]->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        // Compares at the icon's own phase, not the expected one, so the timing slack allowed
        // above does not count as a drawing difference.
        EXPECT_LT(differingShare(shot, reference(icons[i]->kind(), icons[i]->phase(), Qt::black)), kTolerance)
            << nameOf(icons[i]->kind());
    }
    // Past its period an icon starts again from 0, never running backwards.
    timers.advance(std::chrono::milliseconds(900)); // 1700 ms
    // After 1700 ms only the first two icons have wrapped, leaving 100 ms of 1600 and 400 ms of
    // 1300; the other periods are still running.
    EXPECT_NEAR(icons[0]->phase(), 100.0 / 1600, 0.011);
    EXPECT_NEAR(icons[1]->phase(), 400.0 / 1300, 0.011);
}

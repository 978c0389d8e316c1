/*
 * Draws four line glyphs from fixed coordinates and a loop phase t, and hosts them in a widget
 * that repeats. paintPipelineIcon scales the painter from the glyph's own box to the requested
 * edge and hands over to one paint function per kind, which gets its moving parts from the pose
 * functions below. Those depend on t alone, so a frame can be painted at any phase, in any order.
 * LoopingIcon supplies t: a value change of its controller schedules a repaint, and paintEvent
 * reads the value back.
 */
#include "app/views/home/pipeline_step_icons.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane {

namespace {

constexpr double kStepPi = std::numbers::pi;

struct EqBar {
    double x;
    double halfHeight;
    double phase;
};

// Centre x, resting half height and phase in radians. Each bar runs 0.9 rad ahead of its left
// neighbour, so the crest travels from right to left. The outer x values must match the ends of
// the frame drawn in paintEqualizer.
constexpr std::array<EqBar, 7> kEqBars{{
    {6.99146, 4.67, 0},
    {13.996, 2.33, 0.9},
    {20.996, 7.0, 1.8},
    {28.0002, 11.67, 2.7},
    {35.005, 7.0, 3.6},
    {42.005, 2.33, 4.5},
    {49.0097, 4.67, 5.4},
}};

// The width is in glyph units and scales with the painter: 2 units of a 56 box drawn at 28 px give
// a 1 px line.
QPen strokePen(const QColor &color, double width, double opacity = 1.0)
{
    QPen pen(pipelineStrokeColor(color, opacity), width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Leaves its pen set on the painter; paintUpload and paintEqualizer rely on that for the plain
// lines they draw afterwards.
void drawPath(QPainter &p, const QPainterPath &path, const QPen &pen)
{
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// The last curve returns to the starting point, and closing the path there gives a join instead of
// two line ends.
QPainterPath uploadCloud()
{
    QPainterPath path(QPointF(6.324, 9.068));
    path.cubicTo(3.885, 9.401, 2, 11.47, 2, 14);
    path.cubicTo(2, 16.761, 4.239, 19, 7, 19);
    path.lineTo(18, 19);
    path.cubicTo(20.209, 19, 22, 17.209, 22, 15);
    path.cubicTo(22, 12.791, 20.209, 11, 18, 11);
    path.cubicTo(18, 7.686, 15.314, 5, 12, 5);
    path.cubicTo(9.363, 5, 7.129, 6.703, 6.324, 9.068);
    path.closeSubpath();
    return path;
}

void paintUpload(QPainter &p, double t, const QColor &color)
{
    const PipelineIconLook &look = pipelineIconLook(PipelineIconKind::uploading);
    drawPath(p, uploadCloud(), strokePen(color, look.strokeWidth));
    const UploadArrowPose arrow = uploadArrowPose(t);
    const QPen pen = strokePen(color, look.strokeWidth, arrow.opacity);
    // The offset must move the arrow only; the cloud is already drawn, at full opacity.
    p.save();
    p.translate(0, arrow.dy);
    QPainterPath chevron(QPointF(9.832, 12.667));
    chevron.lineTo(11.999, 10.5);
    chevron.lineTo(14.166, 12.667);
    drawPath(p, chevron, pen);
    p.drawLine(QPointF(12, 15.5), QPointF(12, 10.5));
    p.restore();
}

void paintEqualizer(QPainter &p, double t, const QColor &color)
{
    const QPen pen = strokePen(color, pipelineIconLook(PipelineIconKind::converting).strokeWidth);
    QPainterPath bottom(QPointF(49.009, 39.6729));
    bottom.cubicTo(49.009, 44.8293, 44.8282, 49.0101, 39.6717, 49.0101);
    bottom.lineTo(16.3287, 49.0101);
    bottom.cubicTo(11.1722, 49.0101, 6.99146, 44.8293, 6.99146, 39.6729);
    drawPath(p, bottom, pen);
    QPainterPath top(QPointF(6.99146, 16.3294));
    top.cubicTo(6.99146, 11.1729, 11.1722, 6.99219, 16.3287, 6.99219);
    top.lineTo(39.6717, 6.99219);
    top.cubicTo(44.8282, 6.99219, 49.009, 11.1729, 49.009, 16.3294);
    drawPath(p, top, pen);
    // The square's sides are the first and last bars.
    const std::array<double, 7> halves = equalizerHalfHeights(t);
    // Bars grow both ways from y = 28, the middle of the 56 box. At its resting half height of
    // 4.67 the first bar spans 23.33 to 32.67, which leaves gaps to the corners ending at 16.33
    // and 39.67.
    for (std::size_t i = 0; i < kEqBars.size(); ++i)
        p.drawLine(QPointF(kEqBars[i].x, 28 - halves[i]), QPointF(kEqBars[i].x, 28 + halves[i]));
}

void paintPlaylist(QPainter &p, double t, const QColor &color)
{
    const QPen pen = strokePen(color, pipelineIconLook(PipelineIconKind::transcribing).strokeWidth);
    // Set by hand because the first lines come before any drawPath call.
    p.setPen(pen);
    p.drawLine(QPointF(9.3335, 10.4997), QPointF(46.6668, 10.4997));
    p.drawLine(QPointF(9.3335, 45.4997), QPointF(46.6668, 45.4997));
    // The left ends stay put. At full length, 30.3335 + 16.3333 reaches 46.6668, flush with the
    // two fixed lines.
    const auto [upper, lower] = playlistRowLengths(t);
    p.drawLine(QPointF(30.3335, 22.1667), QPointF(30.3335 + upper, 22.1667));
    p.drawLine(QPointF(30.3335, 33.8327), QPointF(30.3335 + lower, 33.8327));

    p.save();
    const double scale = playSignScale(t);
    // Scales about (13.05, 28) so that the sign pulses in place; a bare scale would also shift it
    // away from the origin.
    p.translate(13.05, 28);
    p.scale(scale, scale);
    p.translate(-13.05, -28);
    QPainterPath play(QPointF(11.1185, 21.1719));
    play.lineTo(20.4752, 27.0076);
    play.cubicTo(21.2078, 27.4649, 21.2078, 28.5313, 20.4752, 28.9863);
    play.lineTo(11.1185, 34.8219);
    play.cubicTo(10.3415, 35.3096, 9.3335, 34.7519, 9.3335, 33.8349);
    play.lineTo(9.3335, 22.1636);
    play.cubicTo(9.3335, 21.2466, 10.3415, 20.6889, 11.1185, 21.1719);
    play.closeSubpath();
    drawPath(p, play, pen);
    p.restore();
}

// The painter applies the last call to the points first: the centre goes to the origin, the path
// is turned and scaled there, then moved back. QPainter wants degrees while the pose holds
// radians, so 0.3 becomes about 17.2.
void drawAbout(QPainter &p, QPointF centre, const QPainterPath &path, const QPen &pen, const SparklePose &pose)
{
    p.save();
    p.translate(centre);
    p.scale(pose.scale, pose.scale);
    p.rotate(pose.rotation * 180.0 / kStepPi);
    p.translate(-centre);
    drawPath(p, path, pen);
    p.restore();
}

void paintStepSparkle(QPainter &p, double t, const QColor &color)
{
    const QPen pen = strokePen(color, pipelineIconLook(PipelineIconKind::packaging).strokeWidth);
    // Left open between (21, 11) and (13, 3), the top right corner, where the small sparkle sits.
    QPainterPath frame(QPointF(21.0036, 10.9994));
    frame.lineTo(21.0036, 17.0019);
    frame.cubicTo(21.0036, 19.212, 19.212, 21.0036, 17.0019, 21.0036);
    frame.lineTo(6.99776, 21.0036);
    frame.cubicTo(4.7877, 21.0036, 2.99609, 19.212, 2.99609, 17.0019);
    frame.lineTo(2.99609, 6.99776);
    frame.cubicTo(2.99609, 4.7877, 4.7877, 2.99609, 6.99776, 2.99609);
    frame.lineTo(13.0003, 2.99609);
    drawPath(p, frame, pen);

    const auto [bigPose, smallPose] = sparklePoses(t);
    QPainterPath big(QPointF(11.9997, 16.0014));
    big.cubicTo(11.9997, 13.7913, 13.7913, 11.9997, 16.0014, 11.9997);
    big.cubicTo(13.7913, 11.9997, 11.9997, 10.2081, 11.9997, 7.99805);
    big.cubicTo(11.9997, 10.2081, 10.2081, 11.9997, 7.99805, 11.9997);
    big.cubicTo(10.2081, 11.9997, 11.9997, 13.7913, 11.9997, 16.0014);
    big.closeSubpath();
    drawAbout(p, QPointF(11.9997, 11.9997), big, pen, bigPose);

    QPainterPath small(QPointF(18.9388, 8.06012));
    small.cubicTo(18.9388, 6.40257, 20.2825, 5.05887, 21.94, 5.05887);
    small.cubicTo(20.2825, 5.05887, 18.9388, 3.71516, 18.9388, 2.05762);
    small.cubicTo(18.9388, 3.71516, 17.595, 5.05887, 15.9375, 5.05887);
    small.cubicTo(16.7335, 5.05887, 17.4969, 5.37507, 18.0597, 5.93791);
    small.cubicTo(18.6225, 6.50076, 18.9388, 7.26414, 18.9388, 8.06012);
    small.closeSubpath();
    drawAbout(p, QPointF(18.9388, 5.05887), small, pen, smallPose);
}

} // namespace

// The looks are function statics, so the returned reference stays valid. Packaging leaves the
// switch and shares the last return with any value outside the enum.
const PipelineIconLook &pipelineIconLook(PipelineIconKind kind)
{
    using std::chrono::milliseconds;
    static const PipelineIconLook upload{milliseconds(1600), 24, 1.2};
    static const PipelineIconLook eq{milliseconds(1300), 56, 2};
    static const PipelineIconLook playlist{milliseconds(1800), 56, 2};
    static const PipelineIconLook sparkle{milliseconds(2000), 24, 1};
    switch (kind) {
    case PipelineIconKind::uploading:
        return upload;
    case PipelineIconKind::converting:
        return eq;
    case PipelineIconKind::transcribing:
        return playlist;
    case PipelineIconKind::packaging:
        break;
    }
    return sparkle;
}

// The arrow climbs from 2.5 to -3.5, and its opacity is 0 at both ends, which hides the jump back
// when the loop restarts. At t = 0.5 it is fully opaque at -0.5.
UploadArrowPose uploadArrowPose(double t)
{
    return {2.5 - 6 * t, std::sin(kStepPi * t)};
}

// One full sine per loop, so the end meets the start. The clamp keeps small bars visible and tall
// ones inside the frame: 2.33 - 2.6 becomes 1.6, and 11.67 + 2.6 becomes 11.7.
std::array<double, 7> equalizerHalfHeights(double t)
{
    const double a = 2 * kStepPi * t;
    std::array<double, 7> out{};
    for (std::size_t i = 0; i < kEqBars.size(); ++i)
        out[i] = std::clamp(kEqBars[i].halfHeight + 2.6 * std::sin(a + kEqBars[i].phase), 1.6, 11.7);
    return out;
}

std::pair<double, double> playlistRowLengths(double t)
{
    const double a = 2 * kStepPi * t;
    // Maps the sine to 45 to 100 percent of 16.3333. The rows are half a loop apart: at t = 0.25
    // the upper is 16.33 and the lower 7.35, while at t = 0 both are about 11.84.
    const auto length = [a](double phase) {
        const double s = std::sin(a + phase);
        return 16.3333 * (0.45 + 0.55 * (0.5 + 0.5 * s));
    };
    return {length(0), length(kStepPi)};
}

// Swings between 0.94 and 1.06 and passes 1 at the start of the loop.
double playSignScale(double t)
{
    return 1 + 0.06 * std::sin(2 * kStepPi * t);
}

// The weights run from 0 to 1 in opposite phase, and the sparkles turn in opposite directions. At
// t = 0.25 the big one peaks at scale 1.12 and 0.3 rad while the small one rests at 0.85; at t =
// 0.75 the big one rests at 1 and the small one peaks at 1.25 and -0.5 rad.
std::pair<SparklePose, SparklePose> sparklePoses(double t)
{
    const double a = 2 * kStepPi * t;
    const double w1 = 0.5 + 0.5 * std::sin(a);
    const double w2 = 0.5 + 0.5 * std::sin(a + kStepPi);
    return {{1 + 0.12 * w1, 0.3 * w1}, {0.85 + 0.4 * w2, -0.5 * w2}};
}

// The opacity replaces the colour's own alpha and is not multiplied with it.
QColor pipelineStrokeColor(const QColor &color, double opacity)
{
    QColor out = color;
    out.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return out;
}

void paintPipelineIcon(QPainter &painter, PipelineIconKind kind, double edge, double t, const QColor &color)
{
    const double box = pipelineIconLook(kind).glyphBox;
    // Paired with the restore at the end, so the caller gets back its scale, render hint and pen.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(edge / box, edge / box);
    switch (kind) {
    case PipelineIconKind::uploading:
        paintUpload(painter, t, color);
        break;
    case PipelineIconKind::converting:
        paintEqualizer(painter, t, color);
        break;
    case PipelineIconKind::transcribing:
        paintPlaylist(painter, t, color);
        break;
    case PipelineIconKind::packaging:
        paintStepSparkle(painter, t, color);
        break;
    }
    painter.restore();
}

LoopingIcon::LoopingIcon(PipelineIconKind kind, double size, QColor color, QWidget *parent, ui::KitTime time)
    : QWidget(parent)
    , m_kind(kind)
    , m_size(size)
    , m_color(color)
    , m_controller(time.clock, time.timers, pipelineIconLook(kind).period)
{
    setObjectName(QStringLiteral("pipeline-step-icon"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Rounded up so that a fractional size is not cut off: 18.5 gives a 19 px widget, while the
    // glyph is still painted 18.5 wide.
    const int edge = int(std::ceil(size));
    setFixedSize(edge, edge);
    // update() only schedules a paint, so several value changes before the next paint cost one
    // repaint.
    connect(&m_controller, &ui::AnimationController::valueChanged, this, [this] { update(); });
    m_controller.repeat();
}

// Stops the loop while the widget's members still exist.
LoopingIcon::~LoopingIcon() { m_controller.stop(); }

QSize LoopingIcon::sizeHint() const
{
    const int edge = int(std::ceil(m_size));
    return {edge, edge};
}

void LoopingIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintPipelineIcon(p, m_kind, m_size, m_controller.value(), m_color);
}

} // namespace corvane

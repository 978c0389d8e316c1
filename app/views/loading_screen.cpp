/*
 * Draws an animated loading mark, a full-window screen that sets a title and subtitle below that
 * mark, and a static page of centred paragraphs. An animation controller asks for repaints of the
 * mark, and each paint turns the controller's progress into the box, radius and opacity of every
 * tick through static functions that depend only on their arguments. The loading screen places the
 * mark as a child widget when it is resized but paints the texts itself, so both steps take their
 * positions from the same cached text heights. Colours are looked up at each paint and not stored.
 */
#include "app/views/loading_screen.h"

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include "editor_ui/runtime/animation.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

using ui::AppTextStyles;

// Height a text takes when wrapped to `width`.
int wrappedHeight(const QFont &font, int width, const QString &text)
{
    // The height of 10000 is only room to wrap in; the result is the height the text really takes.
    // The flags match those of the drawText() calls, so the measured lines break where the painted
    // ones do.
    const QFontMetrics metrics(font);
    return metrics.boundingRect(QRect(0, 0, width, 10000), Qt::AlignHCenter | Qt::TextWordWrap, text).height();
}

struct Tick {
    double x;
    double y;
    double halfHeight;
};

// The rows are not sorted by x. The sweep goes by each row's x, so rows that share one, such as 0
// and 14 at 46.48, brighten together.
constexpr Tick ticks[CorvaneStudioLoadingIndicator::tickCount] = {
    {46.48, 99.82, 6.43}, {53.98, 99.69, 6.43}, {61.49, 97.76, 7.1},   {38.97, 98.07, 6.43}, {8.71, 97.09, 6.43},
    {31.23, 84.49, 17.26}, {68.77, 91.68, 10.07}, {23.72, 53.12, 44.7}, {76.28, 53.12, 44.7}, {16.22, 55.6, 40.18},
    {83.78, 52.22, 40.45}, {8.71, 53.12, 28.49}, {91.29, 53.12, 28.49}, {38.97, 65.44, 6.43}, {46.48, 57.47, 6.43},
    {53.98, 49.29, 6.43},  {61.49, 41.51, 6.43}, {1.59, 53.12, 11.04},  {98.41, 53.12, 11.04}, {68.77, 21.95, 17.57},
    {31.23, 15.2, 11.04},  {38.97, 9.14, 7.71},  {91.29, 10.42, 6.43},  {61.49, 8.43, 7.0},    {46.48, 6.5, 6.5},
    {53.98, 6.5, 6.5},
};

// The sweep's brightness at a tick: a Gaussian bump (standard deviation 22
// design units) whose centre runs from x = -40 to x = 140 each period.
double bump(double x, double t)
{
    // At t = 0.5 the centre is at 0.5 * 180 - 40 = 50, the middle of the box, and 968 is 2 * 22
    // squared. At t = 0 and t = 1 it lies 40 units outside, where the outermost ticks get only
    // about 0.17, so the jump back at the end of a period shows little.
    const double d = t * 180.0 - 40.0 - x;
    return std::exp(-d * d / 968.0);
}

} // namespace

// The clock is kept by reference and must outlive the widget.
CorvaneStudioLoadingIndicator::CorvaneStudioLoadingIndicator(int size, std::chrono::milliseconds period,
                                                             double minOpacity, double maxOpacity, QWidget *parent,
                                                             ui::KitTime time)
    : QWidget(parent)
    , m_controller(std::make_unique<ui::AnimationController>(time.clock, time.timers, period))
    , m_minOpacity(minOpacity)
    , m_maxOpacity(maxOpacity)
    , m_clock(time.clock)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A step that falls in the hold is dropped, not queued: progress comes from the controller, so
    // the next step paints the sweep where it then stands. With a first paint at 1000 ms, a step
    // at 1039 is skipped and one at 1040 repaints.
    connect(m_controller.get(), &ui::AnimationController::valueChanged, this, [this] {
        if (m_firstPaintMs && m_clock.steadyMs() - *m_firstPaintMs < kFirstFrameHold)
            return;
        update();
    });
    m_controller->repeat();
}

// Defined here because destroying the unique_ptr needs the complete AnimationController, which the
// header only forward-declares.
CorvaneStudioLoadingIndicator::~CorvaneStudioLoadingIndicator() = default;

double CorvaneStudioLoadingIndicator::progress() const { return m_controller->value(); }

double CorvaneStudioLoadingIndicator::tickOpacity(int index, double t, double minOpacity, double maxOpacity)
{
    // With the default range a tick under the centre gets 0.85, and one 22 units away gets 0.45 +
    // 0.4 * 0.607, about 0.69. The index must lie in 0 to tickCount - 1.
    const double g = bump(ticks[index].x, t);
    return std::clamp(minOpacity + (maxOpacity - minOpacity) * g, 0.0, 1.0);
}

CorvaneStudioLoadingIndicator::TickShape CorvaneStudioLoadingIndicator::tickShape(int index, double t, double side,
                                                                                 double minOpacity, double maxOpacity)
{
    // The 100 by 107 design box, scaled to fit the square and centred in it.
    const Tick &tick = ticks[index];
    // The height is the tighter limit: a side of 48 gives s = 48 / 107, about 0.449, so top is 0
    // and left about 1.57.
    const double s = std::min(side / 100.0, side / 107.0);
    const double left = (side - 100.0 * s) / 2.0;
    const double top = (side - 107.0 * s) / 2.0;
    // A tick under the bump's centre grows by 6 % around its own centre, its width going from 3.2
    // to 3.392.
    const double k = 1.0 + 0.06 * bump(tick.x, t);
    const double w = 3.2 * k;
    const double h = 2.0 * tick.halfHeight * k;
    const QRectF box(left + (tick.x - w / 2) * s, top + (tick.y - h / 2) * s, w * s, h * s);
    // The radius is half the width at any k, so the ends stay semicircles.
    return {box, 1.6 * k * s, tickOpacity(index, t, minOpacity, maxOpacity)};
}

void CorvaneStudioLoadingIndicator::paintTicks(QPainter &p, const QRectF &square, const QColor &colour, double t,
                                               double minOpacity, double maxOpacity)
{
    // In a rectangle that is not square the ticks use the shorter side and are centred along the
    // longer one.
    const double side = std::min(square.width(), square.height());
    const QPointF origin = square.center() - QPointF(side / 2, side / 2);
    for (int i = 0; i < tickCount; ++i) {
        const TickShape shape = tickShape(i, t, side, minOpacity, maxOpacity);
        QColor c = colour;
        // The tick's opacity scales the alpha the colour already has: 0.85 on an alpha of 0.5
        // gives 0.425.
        c.setAlphaF(shape.opacity * colour.alphaF());
        QPainterPath path;
        path.addRoundedRect(shape.box.translated(origin), shape.radius, shape.radius);
        p.fillPath(path, c);
    }
}

void CorvaneStudioLoadingIndicator::paintEvent(QPaintEvent *)
{
    // Set once and not reset, so hiding and showing the widget again starts no second hold.
    if (!m_firstPaintMs)
        m_firstPaintMs = m_clock.steadyMs();
    const QColor colour = ui::AppColorsContext::colors(this).textPrimary;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintTicks(p, QRectF(rect()), colour, progress(), m_minOpacity, m_maxOpacity);
}

CorvaneStudioLoadingScreen::CorvaneStudioLoadingScreen(QString title, QString subtitle, int indicatorSize,
                                                       QWidget *parent, ui::KitTime time)
    : QWidget(parent)
    , m_title(std::move(title))
    , m_subtitle(std::move(subtitle))
    , m_indicatorSize(indicatorSize)
    , m_indicator(
          new CorvaneStudioLoadingIndicator(indicatorSize, std::chrono::milliseconds(1100), 0.45, 0.85, this, time))
{
    // Qt does not clear the background of an opaque widget, so paintEvent() has to fill all of the
    // exposed part.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

namespace {
int contentWidthFor(int width)
{
    // Leaves 24 px on each side: a width of 1000 gives 440 - 48 = 392, 300 gives 252, and 48 or
    // less gives 0.
    return std::max(0, std::min(CorvaneStudioLoadingScreen::maxContentWidth, width) - 48);
}
} // namespace

const CorvaneStudioLoadingScreen::TextHeights &CorvaneStudioLoadingScreen::textHeights() const
{
    const int contentWidth = contentWidthFor(width());
    // The initial width of -1 matches no content width, so the first call measures. The texts have
    // no setters; one added later would have to reset this cache.
    if (m_textHeights.width != contentWidth)
        m_textHeights = {contentWidth, wrappedHeight(AppTextStyles::headerM().font(), contentWidth, m_title),
                         wrappedHeight(AppTextStyles::bodyRegularM().font(), contentWidth, m_subtitle)};
    return m_textHeights;
}

int CorvaneStudioLoadingScreen::contentTop() const
{
    const TextHeights &text = textHeights();
    // Indicator, gap, title, gap and subtitle are centred as one block: a height of 600 with 48,
    // 30 and 20 px parts gives (600 - 130) / 2 = 235. A block taller than the widget gives a
    // negative top and overflows at both ends.
    return (height() - (m_indicatorSize + 24 + text.title + 8 + text.subtitle)) / 2;
}

void CorvaneStudioLoadingScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_indicator->move((width() - m_indicatorSize) / 2, contentTop());
}

void CorvaneStudioLoadingScreen::paintEvent(QPaintEvent *event)
{
    const auto colors = ui::AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(event->rect(), colors.surface0);

    const TextHeights &text = textHeights();
    const int left = (width() - text.width) / 2;
    const int y = contentTop() + m_indicatorSize + 24;
    const QRect titleBox(left, y, text.width, text.title);
    // QRect::bottom() is the last row inside the box, so 1 is added before the gap of 8.
    const QRect subtitleBox(left, titleBox.bottom() + 1 + 8, text.width, text.subtitle);
    // Only what lies in the part being drawn: the indicator's steps draw
    // again only the square under it.
    if (event->rect().intersects(titleBox)) {
        p.setFont(AppTextStyles::headerM().font());
        p.setPen(colors.textPrimary);
        p.drawText(titleBox, Qt::AlignHCenter | Qt::TextWordWrap, m_title);
    }
    if (event->rect().intersects(subtitleBox)) {
        p.setFont(AppTextStyles::bodyRegularM().font());
        p.setPen(colors.textSecondary);
        p.drawText(subtitleBox, Qt::AlignHCenter | Qt::TextWordWrap, m_subtitle);
    }
}

PlaceholderPage::PlaceholderPage(QString title, QStringList paragraphs, QWidget *parent)
    : QWidget(parent)
    , m_title(std::move(title))
    , m_paragraphs(std::move(paragraphs))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PlaceholderPage::setParagraphs(QStringList paragraphs)
{
    if (paragraphs == m_paragraphs)
        return;
    m_paragraphs = std::move(paragraphs);
    update();
}

void PlaceholderPage::paintEvent(QPaintEvent *)
{
    const auto colors = ui::AppColorsContext::colors(this);
    QPainter p(this);
    p.fillRect(rect(), colors.surface0);

    const int contentWidth = std::max(0, std::min(490, width()) - 48);
    const QFont titleFont = AppTextStyles::headerL().font();
    const QFont bodyFont = AppTextStyles::bodyRegularM().font();
    // The heights are summed first because the block's top depends on all of them; the drawing
    // below repeats the same measurements and gaps. An empty list leaves the title centred alone.
    int total = wrappedHeight(titleFont, contentWidth, m_title);
    for (const QString &paragraph : m_paragraphs)
        total += 12 + wrappedHeight(bodyFont, contentWidth, paragraph);
    int y = (height() - total) / 2;
    const int left = (width() - contentWidth) / 2;

    const int titleHeight = wrappedHeight(titleFont, contentWidth, m_title);
    p.setFont(titleFont);
    p.setPen(colors.textPrimary);
    p.drawText(QRect(left, y, contentWidth, titleHeight), Qt::AlignHCenter | Qt::TextWordWrap, m_title);
    y += titleHeight;
    p.setFont(bodyFont);
    p.setPen(colors.textSecondary);
    for (const QString &paragraph : m_paragraphs) {
        y += 12;
        const int h = wrappedHeight(bodyFont, contentWidth, paragraph);
        p.drawText(QRect(left, y, contentWidth, h), Qt::AlignHCenter | Qt::TextWordWrap, paragraph);
        y += h;
    }
}

} // namespace corvane

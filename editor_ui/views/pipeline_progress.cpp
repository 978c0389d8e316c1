/*
 * Implements three progress widgets that paint themselves from the current theme colours. The
 * stepper takes its horizontal geometry from a few static functions, used both to paint circles
 * and connectors and to place a child spinner over an active step, so the two stay aligned. The
 * status card is built once from its config and paints its background behind its child widgets.
 * The bar keeps a start, a target and an animation controller, from which fill and percentage are
 * computed at paint time; without a progress value, a frame ticker drives a sweeping segment
 * instead.
 */
#include "editor_ui/views/pipeline_progress.h"

#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace corvane::ui {

namespace {

// Chooses by the theme's brightness. It does not handle the StateError that its callers catch, so
// call it directly only where that exception is dealt with.
QColor brandPrimaryOf(const QWidget *w)
{
    const AppColorsExt set = AppColorsContext::colors(w);
    return set.brightness == Brightness::dark ? AppColors::brandPrimary() : AppColors::brandPrimaryLight();
}

// Falls back to the theme's own brand token on a StateError, so spinners and the bar still get a
// colour.
QColor brandPrimaryOrToken(const QWidget *w)
{
    try {
        return brandPrimaryOf(w);
    } catch (const StateError &) {
        return AppColorsContext::colors(w).brand;
    }
}

TextStyle stepLabelStyle(const QColor &colour)
{
    TextStyle s;
    s.family = systemUiFontFamily();
    s.size = 12;
    s.weight = 400;
    s.wghtAxis = 365;
    s.height = 1.35;
    s.color = colour;
    return s;
}


} // namespace

// --- PipelineStepper ---------------------------------------------------------------------

PipelineStepper::PipelineStepper(std::vector<PipelineStepData> steps, QWidget *parent, KitTime time)
    : QWidget(parent), m_steps(std::move(steps)), m_time(time)
{
    // The width follows the layout but the height is fixed, because the vertical offsets used in
    // painting are constants.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(kHeight));
    syncSpinners();
}

// Spinners are matched to steps by index: a step that is active before and after the change at the
// same position keeps its spinner object instead of getting a new one.
void PipelineStepper::setSteps(std::vector<PipelineStepData> steps)
{
    m_steps = std::move(steps);
    syncSpinners();
    update();
}

// Spreads the width left after the padding and circles evenly between neighbours. Width 400 with 4
// steps gives (400 - 40 - 144) / 3 = 72. Fewer than two steps have no gap, which also avoids
// dividing by zero. The result is negative when the circles do not fit.
double PipelineStepper::gap(double width, int count)
{
    if (count < 2)
        return 0;
    return (width - 2 * kPadding - kCircle * count) / (count - 1);
}

// Leaves out the left padding, so callers add kPadding to get a widget coordinate. For width 400
// and 4 steps, circle 1 is centred at 1 * (36 + 72) + 18 = 126, which is 146 in the widget.
double PipelineStepper::circleCenter(double width, int count, int index)
{
    return index * (kCircle + gap(width, count)) + kCircle / 2;
}

// Leaves 8 pixels free at both ends of the gap. For width 400 and 4 steps, connector 1 starts at
// 72 + 72 + 8 = 152 and is 72 - 16 = 56 long. The length turns negative once the gap is below 16,
// so the caller clamps it.
std::pair<double, double> PipelineStepper::connector(double width, int count, int index)
{
    const double g = gap(width, count);
    return {(index + 1) * kCircle + index * g + 8, g - 16};
}

// The completed case can let a StateError through, which paintEvent catches. Pending and active
// share the neutral surface colour; an active step is told apart by its spinner.
QColor PipelineStepper::circleColor(PipelineStepState state) const
{
    switch (state) {
    case PipelineStepState::completed: return brandPrimaryOf(this);
    case PipelineStepState::error: return AppColorsContext::colors(this).destructive;
    default: return AppColorsContext::colors(this).surface1;
    }
}

QColor PipelineStepper::labelColor(PipelineStepState state) const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    return state == PipelineStepState::error ? set.destructive : set.textSecondary;
}

// Null for an index out of range as well as for a step that has no spinner.
ProgressSpinner *PipelineStepper::spinnerAt(int index) const
{
    return index >= 0 && index < int(m_spinners.size()) ? m_spinners[index].data() : nullptr;
}

// Reserves a 48 pixel gap between circles: 4 steps ask for 40 + 144 + 144 = 328.
QSize PipelineStepper::sizeHint() const
{
    const int n = int(m_steps.size());
    return QSize(int(2 * kPadding + n * kCircle + std::max(0, n - 1) * 48), int(kHeight));
}

// Brings the child spinners in line with the step states, then positions them. It must run after
// each change of m_steps.
void PipelineStepper::syncSpinners()
{
    m_spinners.resize(m_steps.size());
    for (size_t i = 0; i < m_steps.size(); ++i) {
        const bool active = m_steps[i].state == PipelineStepState::active;
        if (active && !m_spinners[i]) {
            // The stepper is the Qt parent and so owns the spinner; the slot only watches it.
            m_spinners[i] = new ProgressSpinner(ProgressSpinnerSize::medium, brandPrimaryOrToken(this), nullptr,
                                                m_time, this);
            // A child added to a parent that is already visible stays hidden until it is shown
            // explicitly.
            m_spinners[i]->show();
        } else if (!active && m_spinners[i]) {
            // The QPointer becomes null on deletion, so the slot is ready for a new spinner if the
            // step turns active again.
            delete m_spinners[i].data();
        }
    }
    for (size_t i = m_steps.size(); i < m_spinners.size(); ++i)
        delete m_spinners[i].data();
    // New spinners need a position even though the widget's size has not changed. The handler
    // ignores its argument, so null will do here.
    resizeEvent(nullptr);
}

void PipelineStepper::resizeEvent(QResizeEvent *)
{
    const int n = int(m_steps.size());
    for (int i = 0; i < n && i < int(m_spinners.size()); ++i) {
        if (!m_spinners[i])
            continue;
        const double cx = kPadding + circleCenter(width(), n, i);
        // Centres a 32 pixel square on the 36 pixel circle, which leaves 2 pixels above it.
        m_spinners[i]->move(int(std::round(cx - 16)), int(kCircle / 2 - 16));
        m_spinners[i]->setColor(brandPrimaryOrToken(this));
    }
}

void PipelineStepper::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    const int n = int(m_steps.size());
    const double w = width();
    // There is one connector fewer than there are steps, so the last circle starts none.
    for (int i = 0; i + 1 < n; ++i) {
        const auto [left, length] = connector(w, n, i);
        // Row 18 is the middle of the 36 pixel circles. In a narrow widget the negative length is
        // clamped to zero and the line disappears.
        p.fillRect(QRectF(kPadding + left, 18, std::max(0.0, length), 1), set.textDisabled);
    }
    for (int i = 0; i < n; ++i) {
        const PipelineStepData &step = m_steps[i];
        const double cx = kPadding + circleCenter(w, n, i);
        const QRectF circle(cx - kCircle / 2, 0, kCircle, kCircle);
        QColor fill;
        // An exception must not escape a Qt event handler, so a failed brand lookup ends in the
        // token colour here.
        try {
            fill = circleColor(step.state);
        } catch (const StateError &) {
            fill = set.brand;
        }
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(circle);
        switch (step.state) {
        case PipelineStepState::pending:
            p.setFont(AppTextStyles::bodyRegularM().font());
            p.setPen(set.textSecondary);
            p.drawText(circle, Qt::AlignCenter, QString::number(step.number));
            break;
        case PipelineStepState::active:
            p.setFont(AppTextStyles::bodyRegularS().font());
            p.setPen(set.textSecondary);
            p.drawText(circle, Qt::AlignCenter, QString::number(step.number));
            break;
        case PipelineStepState::completed:
            // An 18 pixel icon, offset by half its size to sit in the middle of the circle.
            paintIcon(p, QRectF(cx - 9, kCircle / 2 - 9, 18, 18), QStringLiteral("assets/icons/icon_check.svg"),
                      set.onBrand);
            break;
        case PipelineStepState::error:
            paintIcon(p, QRectF(cx - 9, kCircle / 2 - 9, 18, 18), QStringLiteral("assets/icons/icon_close.svg"),
                      set.onColoredFill);
            break;
        }
        const TextStyle style = stepLabelStyle(labelColor(step.state));
        const QFontMetricsF fm(style.font());
        const double lw = fm.horizontalAdvance(step.label);
        p.setFont(style.font());
        p.setPen(*style.color);
        // The box follows the measured text, not the circle, so a long label spreads evenly to
        // both sides. The extra pixel leaves room for rounding. The top at 44 is 8 pixels below
        // the circle.
        p.drawText(QRectF(cx - lw / 2, 44, lw + 1, style.lineHeightPx()), Qt::AlignCenter, step.label);
    }
}

// --- PipelineStatusCard ----------------------------------------------------------------------

PipelineStatusCard::PipelineStatusCard(PipelineStatusCardConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(40, 40, 40, 40);
    row->setSpacing(40);

    // This widget only reserves space and holds the icon. The visible tile is drawn by paintEvent
    // at fixed coordinates that repeat the 40 pixel margin and the 112 pixel size, so change them
    // together.
    auto *tile = new QWidget(this);
    tile->setObjectName(QStringLiteral("pipeline_status_icon_tile"));
    tile->setFixedSize(112, 112);
    auto *tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    // Adding the icon to the layout reparents it to the tile, which then owns it. A null icon
    // leaves the tile empty.
    if (m_config.icon)
        tileLayout->addWidget(m_config.icon, 0, Qt::AlignCenter);
    row->addWidget(tile, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    column->addWidget(new KitText(m_config.title, [](const AppColorsExt &s) { return AppTextStyles::headerL(s.textPrimary); },
                                  KitText::Mode::wrapped, Qt::AlignLeft, this));
    column->addSpacing(8);
    column->addWidget(new KitText(m_config.body,
                                  [](const AppColorsExt &s) { return AppTextStyles::bodyRegularM(s.textSecondary); },
                                  KitText::Mode::wrapped, Qt::AlignLeft, this));
    column->addSpacing(22);
    // The row exists even without actions, so actionRow() has a widget to return after
    // construction.
    m_actionRow = new QWidget(this);
    auto *actions = new QHBoxLayout(m_actionRow);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(12);
    for (const PipelineStatusAction &a : m_config.actions) {
        VeskButtonConfig b;
        b.label = a.label;
        b.size = ButtonSize::medium;
        b.variant = ButtonVariant::outlined;
        b.isDestructive = a.isDestructive;
        b.tooltipPosition = VeskTooltipPosition::bottom;
        b.onPressed = a.onPressed;
        // Owned by the action row; m_buttons keeps plain pointers in the order of the actions.
        auto *button = new VeskButton(b, m_actionRow, time);
        actions->addWidget(button);
        m_buttons.push_back(button);
    }
    // Collapses the empty row so that it takes no space of its own; the 22 pixel spacing above it
    // remains.
    if (m_config.actions.empty())
        m_actionRow->setFixedSize(0, 0);
    column->addWidget(m_actionRow, 0, Qt::AlignLeft);
    column->addStretch();
    // The stretch factor gives the text column all the width that the tile leaves.
    row->addLayout(column, 1);
}

void PipelineStatusCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    const QRectF box(rect());
    // A one pixel pen is centred on its path, so the bordered box is inset by half a pixel to keep
    // the stroke inside the widget.
    p.setPen(m_config.showErrorBorder ? QPen(set.destructivePressedFill, 1) : QPen(Qt::NoPen));
    p.setBrush(set.surface1);
    p.drawRoundedRect(m_config.showErrorBorder ? box.adjusted(0.5, 0.5, -0.5, -0.5) : box, corner::xxl, corner::xxl);
    // The icon tile.
    const QRectF tile(40.5, 40.5, 111, 111);
    p.setPen(QPen(set.border, 1));
    p.setBrush(set.surface2);
    p.drawRoundedRect(tile, corner::xxl, corner::xxl);
}

// --- MiniProgressBar --------------------------------------------------------------------------

MiniProgressBar::MiniProgressBar(QString label, std::optional<double> progress,
                                 std::chrono::milliseconds animationDuration, QWidget *parent, KitTime time)
    : QWidget(parent), m_label(std::move(label)), m_progress(progress), m_time(time),
      m_controller(time.clock, time.timers, animationDuration)
{
    // Start and target are equal and the controller stands at its end, so the first value appears
    // at once without a glide.
    m_displayedProgress = progress.value_or(0);
    m_from = m_to = m_displayedProgress;
    m_controller.setValue(1);
    connect(&m_controller, &AnimationController::valueChanged, this, [this] { update(); });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

MiniProgressBar::~MiniProgressBar() = default;

// One text line, a 12 pixel space and the 4 pixel bar; paintEvent uses the same numbers.
QSize MiniProgressBar::sizeHint() const
{
    return QSize(240, int(std::ceil(AppTextStyles::bodyRegularM().lineHeightPx())) + 12 + 4);
}

// Clamped only here, so progress values outside 0..1 are stored as given but never drawn beyond
// the bar.
double MiniProgressBar::shownProgress() const
{
    const double v = m_from + (m_to - m_from) * transformCurve(Curve::easeInOut, m_controller.value());
    return std::clamp(v, 0.0, 1.0);
}

// Follows the gliding value, not the target, so the number counts along with the bar: 0.256 reads
// 26%.
QString MiniProgressBar::percentText() const
{
    return QString::number(int(std::round(100 * shownProgress()))) + QLatin1Char('%');
}

void MiniProgressBar::setLabel(const QString &label)
{
    m_label = label;
    update();
}

// Repeating the current value does not restart the glide. Clearing the value keeps start and
// target, so a later value glides on from the place where the bar was.
void MiniProgressBar::setProgress(std::optional<double> progress)
{
    const std::optional<double> previous = m_progress;
    m_progress = progress;
    if (progress && progress != previous) {
        // Must be read before the controller is reset. Halfway through a glide from 0 to 0.8 the
        // bar is at 0.4; a new value of 0.5 then glides from 0.4 to 0.5, without a jump.
        m_displayedProgress = m_from + (m_to - m_from) * transformCurve(Curve::easeInOut, m_controller.value());
        m_from = m_displayedProgress;
        m_to = *progress;
        m_controller.setValue(0);
        m_controller.forward();
    }
    syncTicker();
    update();
}

// Frames are needed only for the sweep and only while it can be seen; a determinate glide repaints
// through the controller's valueChanged signal.
void MiniProgressBar::syncTicker()
{
    const bool want = isIndeterminate() && isVisible();
    if (want)
        m_indeterminateTicker.start(m_time.timers);
    else
        m_indeterminateTicker.stop();
}

void MiniProgressBar::showEvent(QShowEvent *event)
{
    // A value cleared while the widget was hidden started no ticker, so this is checked again on
    // showing.
    syncTicker();
    QWidget::showEvent(event);
}

void MiniProgressBar::hideEvent(QHideEvent *event)
{
    m_indeterminateTicker.stop();
    QWidget::hideEvent(event);
}

void MiniProgressBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    const TextStyle style = AppTextStyles::bodyRegularM(set.textPrimary);
    const double lh = std::ceil(style.lineHeightPx());
    const QFontMetricsF fm(style.font());
    p.setFont(style.font());
    p.setPen(set.textPrimary);
    double labelWidth = width();
    if (!isIndeterminate()) {
        const QString pct = percentText();
        const double pw = std::ceil(fm.horizontalAdvance(pct));
        // Keeps 12 pixels between label and percentage: with width 240 and a 30 pixel number the
        // label is elided at 198.
        labelWidth = std::max(0.0, width() - pw - 12);
        p.drawText(QRectF(width() - pw, 0, pw, lh), Qt::AlignVCenter | Qt::AlignRight, pct);
    }
    p.drawText(QRectF(0, 0, labelWidth, lh), Qt::AlignVCenter | Qt::AlignLeft,
               fm.elidedText(m_label, Qt::ElideRight, labelWidth));

    const QRectF bar(0, lh + 12, width(), 4);
    QPainterPath clip;
    clip.addRoundedRect(bar, corner::xxs, corner::xxs);
    // The clip rounds the ends of the track and the fill, so both can be drawn as plain
    // rectangles.
    p.setClipPath(clip);
    p.fillRect(bar, set.surface4);
    const QColor fill = brandPrimaryOrToken(this);
    if (!isIndeterminate()) {
        p.fillRect(QRectF(bar.left(), bar.top(), bar.width() * shownProgress(), bar.height()), fill);
    } else {
        // A segment sweeping across, as the toolkit's linear indicator does.
        const double t = double(m_time.clock.steadyMs() % 1800) / 1800.0;
        // The head runs over the first three quarters of the 1800 ms cycle and the tail over the
        // last three quarters. At 900 ms their curve inputs are about 0.67 and 0.33. Both are at 0
        // when a cycle starts and at 1 when it ends, so the segment has no width at the wrap and
        // the restart does not show.
        const double head = transformCurve(Curve::fastOutSlowIn, std::min(1.0, t / 0.75));
        const double tail = transformCurve(Curve::fastOutSlowIn, std::max(0.0, (t - 0.25) / 0.75));
        p.fillRect(QRectF(bar.width() * tail, bar.top(), bar.width() * (head - tail), bar.height()), fill);
    }
}

} // namespace corvane::ui

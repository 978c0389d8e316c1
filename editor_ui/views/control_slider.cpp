/*
 * Turns pointer, key and accessibility input into snapped values for the owner, and draws whatever
 * the config last set says. Input goes through emitValue to onChanged, wrapped in a gesture that
 * beginGesture opens and endGesture closes; a timer closes bursts of key steps. Handle, notch and
 * bubble positions are worked out from the config on demand, so painting and hit testing agree.
 * The meter runs apart from this: a ticker drives onTick, which lets the peak fall and mutes the
 * ticker once both levels reach zero. syncTooltip has to run after changes to value, size,
 * position, hover or gesture.
 */
#include "editor_ui/views/control_slider.h"

#include "corvane/live_guard.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/tooltip_bubble.h"
#include "editor_ui/theme/app_theme.h"
#include "editor_ui/views/hover_tooltip.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <array>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

namespace {

// Room around the column for the notch dots and the handle's shadow.
constexpr double kMarginTop = 8;
constexpr double kMarginBottom = 16;
// The header row and its gap count only when a header is set; they then move the track's top from
// 8 to 44 px.
constexpr double kHeaderRow = 24;
constexpr double kHeaderGap = 12;

struct MeterStop {
    double position;
    QColor color;
};
// The positions must ascend, because colorAtFraction takes the first stop at or past a fraction.
// The painted gradient uses the same stops, so the peak mark matches the bar's colour at that
// place.
std::array<MeterStop, 3> meterStops(const AppColorsExt &set)
{
    return {{{0.0, set.success}, {0.732, set.meterWarning}, {1.0, set.destructiveHover}}};
}

bool isLight(const AppColorsExt &set) { return set.brightness == Brightness::light; }
QColor railColor(const AppColorsExt &set) { return set.sliderRail; }

} // namespace

ControlSlider::ControlSlider(ControlSliderConfig config, Clock &clock, TimerFactory &timers, QWidget *parent)
    : QWidget(parent), m_config(std::move(config)), m_clock(clock), m_timers(timers)
{
    installControlAccessibility();
    // Without tracking, moves would arrive only while a button is down and hovering the handle
    // would go unnoticed.
    setMouseTracking(true);
    setFocusPolicy(isEnabledForInput() ? Qt::StrongFocus : Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (m_config.header) {
        m_header = m_config.header;
        m_header->setParent(this);
        // Reparenting hides a widget in Qt, so the header has to be shown again.
        m_header->show();
    }
    setFixedHeight(sizeHint().height());
    if (m_config.meterLevel)
        ensureTicker();
}

ControlSlider::~ControlSlider()
{
    disposeTicker();
    m_discreteGestureTimer.reset();
    // The bubble lives in an overlay and not among the slider's children, so it is deleted here.
    // The QPointer is null if it has already gone.
    if (m_tooltip)
        m_tooltip->deleteLater();
}

void ControlSlider::setConfig(ControlSliderConfig config)
{
    // This compares with the old header, so it must run before the config is replaced. The same
    // pointer keeps its widget; a different one, or null, schedules the old header for deletion.
    if (config.header != m_header) {
        if (m_header)
            m_header->deleteLater();
        m_header = config.header;
        if (m_header) {
            m_header->setParent(this);
            m_header->show();
        }
    }
    m_config = std::move(config);
    setFocusPolicy(isEnabledForInput() ? Qt::StrongFocus : Qt::NoFocus);
    setFixedHeight(sizeHint().height());
    layoutHeader();
    if (!m_config.meterLevel) {
        disposeTicker();
        // Both levels are cleared so that a meter switched on later doesn't start from an old
        // peak.
        m_meterLevel = 0;
        m_peakLevel = 0;
    } else {
        // The first call starts a ticker only if there is none; the second wakes one that was
        // muted, and only for a level above zero.
        ensureTicker();
        resumeTickerIfNeeded();
    }
    syncTooltip();
    update();
}

QSize ControlSlider::sizeHint() const
{
    // This makes 8 + 12 + 16 = 36 px without a header and 72 px with one.
    const double h = kMarginTop + (m_config.header ? kHeaderRow + kHeaderGap : 0) + kTrackHeight + kMarginBottom;
    return QSize(200, int(h));
}

QSize ControlSlider::minimumSizeHint() const { return QSize(int(kHandleWidth), sizeHint().height()); }

// --- values -----------------------------------------------------------------

double ControlSlider::normalize(double value) const
{
    return snapToStep(value, m_config.min, m_config.max, m_config.step);
}

double ControlSlider::effectiveNotch() const
{
    return m_config.notchValue.value_or(m_config.min + 0.8 * (m_config.max - m_config.min));
}

bool ControlSlider::isAtNotch() const
{
    // Both sides are snapped to the same grid, so exact comparison works: with a step of 1, a
    // value of 80.2 and a notch at 79.6 both become 80.
    return m_config.showNotch && normalizedValue() == normalize(effectiveNotch());
}

int ControlSlider::displayFractionDigits() const
{
    if (m_config.fractionDigits)
        return *m_config.fractionDigits;
    // A whole step counts as one digit and finer steps are capped at one, so steps of 1, 0.5 and
    // 0.25 all give 1.
    return std::min(1, shortestFractionDigits(m_config.step, true));
}

QString ControlSlider::format(double v) const
{
    QString number;
    // Whole values lose their decimals, so 3.0 reads "3" while 2.5 reads "2.5". Infinity also
    // equals its own truncation, hence the finite check before the integer cast.
    if (std::isfinite(v) && v == std::trunc(v))
        number = QString::number(qint64(v));
    else
        number = QString::number(v, 'f', displayFractionDigits());
    // Trimming removes the separating space when the unit is empty.
    return (number + QLatin1Char(' ') + m_config.unit).trimmed();
}

QString ControlSlider::accessibleLabel() const
{
    return m_config.semanticLabel.value_or(QStringLiteral("Control slider"));
}

QString ControlSlider::accessibleIncreasedValue() const
{
    return QString::number(normalizedValue() + m_config.step, 'f', displayFractionDigits()) + QLatin1Char(' ') +
           m_config.unit;
}

QString ControlSlider::accessibleDecreasedValue() const
{
    return QString::number(normalizedValue() - m_config.step, 'f', displayFractionDigits()) + QLatin1Char(' ') +
           m_config.unit;
}

QColor ControlSlider::colorAtFraction(double fraction, const AppColorsExt &set)
{
    const auto stops = meterStops(set);
    // NaN would pass through clamp unchanged, so it is turned into 0 first.
    const double p = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
    for (size_t i = 1; i < stops.size(); ++i) {
        if (stops[i].position >= p) {
            const MeterStop &lo = stops[i - 1];
            const MeterStop &hi = stops[i];
            const double span = hi.position - lo.position;
            // Fraction 0.366 lies between the stops at 0 and 0.732, so t is 0.5 and the colour is
            // halfway between them.
            const double t = span == 0 ? 0 : (p - lo.position) / span;
            return lerpColor(lo.color, hi.color, t);
        }
    }
    return stops.back().color;
}

// --- geometry ---------------------------------------------------------------

double ControlSlider::trackTop() const { return kMarginTop + (m_config.header ? kHeaderRow + kHeaderGap : 0); }

QRectF ControlSlider::trackRect() const { return QRectF(0, trackTop(), width(), kTrackHeight); }

// Expects a value that is already snapped. On a linear range of -60 to 0, -15 gives 45 / 60 =
// 0.75; an empty range gives 0 instead of dividing by zero.
double ControlSlider::fractionFor(double snapped) const
{
    if (m_config.curve)
        return std::clamp(m_config.curve->toNormalised(snapped), 0.0, 1.0);
    const double span = m_config.max - m_config.min;
    return span > 0 ? (snapped - m_config.min) / span : 0;
}

double ControlSlider::handleFraction(double value) const { return fractionFor(normalize(value)); }

QRectF ControlSlider::handleRect() const
{
    const double w = width();
    // The left edge travels the width less the handle's 20 px: at 220 px, fraction 0.5 puts it at
    // 100 and the centre at 110. In a widget narrower than the handle the travel is 0, which keeps
    // the clamp's bounds in order.
    const double travel = std::max(0.0, w - kHandleWidth);
    const double left = std::clamp(handleFraction(m_config.value) * travel, 0.0, travel);
    return QRectF(left, trackTop(), kHandleWidth, kTrackHeight);
}

double ControlSlider::notchCenterX() const
{
    const double w = width();
    const double progress = fractionFor(normalize(effectiveNotch()));
    // Follows the handle's centre, so the notch lines up with a handle resting on it: fraction 0.8
    // at 220 px gives 0.8 * 200 + 10 = 170.
    return std::clamp(progress * (w - kHandleWidth) + kHandleWidth / 2, 0.0, std::max(0.0, w));
}

QRectF ControlSlider::valueTooltipRect() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    const BoxDecoration deco = AppTheme::tooltipDecoration(set, set.surface3);
    const TextStyle style = AppTheme::tooltipTextStyle(set);
    const QFontMetricsF fm(style.font());
    const double w = std::ceil(fm.horizontalAdvance(formattedValue())) + 32 + 2 * deco.borderWidth;
    const double h = std::ceil(style.lineHeightPx()) + 16 + 2 * deco.borderWidth;
    const double trackW = width();
    const double centre = handleRect().center().x();
    // The bubble is centred on the handle but held inside the track; one wider than the track
    // starts at 0.
    const double left = std::clamp(centre - w / 2, 0.0, std::max(0.0, trackW - w));
    // The track is 12 px high, so 18 px above its lower edge leaves a gap of 6 px over its top.
    const double bottom = trackTop() + kTrackHeight - 18;
    return QRectF(left, bottom - h, w, h);
}

// --- pointer ----------------------------------------------------------------

void ControlSlider::setFromPosition(double x, double w)
{
    if (!isEnabledForInput() || !(w > 0))
        return;
    const double t = std::clamp(std::isnan(x) ? 0.0 : x / w, 0.0, 1.0);
    if (m_config.showNotch) {
        // Snapping is measured from where the handle's centre would be drawn, not from the
        // pointer. At 220 px with the notch centred at 170, x = 172 gives a centre of about 166.4,
        // which is within 6 px and snaps.
        const double centreScale = t * (w - kHandleWidth) + kHandleWidth / 2;
        if (std::abs(centreScale - notchCenterX()) <= kSnapDistance) {
            emitValue(effectiveNotch());
            return;
        }
    }
    // The curve's toDb goes the opposite way to the toNormalised call in fractionFor.
    const double v = m_config.curve ? m_config.curve->toDb(t) : m_config.min + (m_config.max - m_config.min) * t;
    emitValue(v);
}

void ControlSlider::emitValue(double v)
{
    if (!m_config.onChanged)
        return;
    const auto callback = m_config.onChanged; // the owner may replace the config from inside
    // Snapping here lets callers pass raw values: a step past the end is reported as max. A result
    // equal to the current value is reported too.
    callback(normalize(v));
}

void ControlSlider::beginGesture()
{
    // A press during a burst of key steps joins the open gesture, so onChangeStart isn't called
    // twice.
    if (m_gestureActive)
        return;
    m_gestureActive = true;
    syncTooltip();
    update();
    // The owner is called last, once the flag and bubble are up to date, so nothing here touches
    // the slider afterwards.
    if (const auto callback = m_config.onChangeStart)
        callback(normalizedValue());
}

void ControlSlider::endGesture()
{
    // The timer is dropped even if no gesture is open, so none is left pending after a pointer
    // release ends a key burst.
    dropTimer(m_discreteGestureTimer);
    if (!m_gestureActive)
        return;
    m_gestureActive = false;
    syncTooltip();
    update();
    if (const auto callback = m_config.onChangeEnd)
        callback(normalizedValue());
}

void ControlSlider::bumpDiscreteGesture()
{
    const LiveGuard guard(this);
    beginGesture(); // the owner's onChangeStart may delete this slider
    if (!guard)
        return;
    dropTimer(m_discreteGestureTimer);
    // Every step restarts the window: steps at 0, 100 and 200 ms form one gesture that ends at 350
    // ms.
    m_discreteGestureTimer = m_timers.singleShot(kKeyGestureWindow, [this] { endGesture(); });
}

void ControlSlider::stepBy(int direction)
{
    if (!isEnabledForInput())
        return;
    const LiveGuard guard(this);
    bumpDiscreteGesture();
    if (!guard)
        return;
    // Steps start from the snapped value: with min 0 and a step of 0.1, 0.34 counts as 0.3 and
    // goes up to 0.4.
    emitValue(normalizedValue() + m_config.step * direction);
}

void ControlSlider::mousePressEvent(QMouseEvent *event)
{
    if (!isEnabledForInput() || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press in the margins or header row leaves m_pointerDown false, so the moves that follow
    // don't drag.
    if (!trackRect().contains(event->position()))
        return;
    m_pointerDown = true;
    const LiveGuard guard(this);
    beginGesture(); // the owner's onChangeStart may delete this slider
    if (!guard)
        return;
    setFromPosition(event->position().x(), width());
}

void ControlSlider::mouseMoveEvent(QMouseEvent *event)
{
    setHoveringHandle(handleRect().contains(event->position()));
    // Once pressed, the drag goes on outside the track; setFromPosition clamps the position to the
    // ends.
    if (m_pointerDown && isEnabledForInput())
        setFromPosition(event->position().x(), width());
}

void ControlSlider::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pointerDown || event->button() != Qt::LeftButton)
        return;
    // Cleared before the owner is called, so a later loss of the mouse grab doesn't end the
    // gesture again.
    m_pointerDown = false;
    endGesture();
}

void ControlSlider::leaveEvent(QEvent *event)
{
    setHoveringHandle(false);
    QWidget::leaveEvent(event);
}

void ControlSlider::hideEvent(QHideEvent *event)
{
    // The bubble isn't a child, so it would stay on screen after the slider is hidden.
    if (m_tooltip)
        m_tooltip->hide();
    QWidget::hideEvent(event);
}

bool ControlSlider::event(QEvent *event)
{
    // The grab can be lost without a release reaching the slider; the gesture is closed here so
    // that onChangeEnd still follows onChangeStart.
    if (event->type() == QEvent::UngrabMouse && m_pointerDown) {
        m_pointerDown = false;
        endGesture();
    }
    if (event->type() == ThemeChangeEvent::type()) {
        if (m_tooltip)
            m_tooltip->update();
        syncTooltip();
    }
    return QWidget::event(event);
}

void ControlSlider::setHoveringHandle(bool hovering)
{
    if (m_hoveringHandle == hovering)
        return;
    m_hoveringHandle = hovering;
    syncTooltip();
}

// --- keys and focus -----------------------------------------------------------

void ControlSlider::keyPressEvent(QKeyEvent *event)
{
    if (!isEnabledForInput()) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        stepBy(-1);
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        stepBy(+1);
        break;
    case Qt::Key_Home:
        bumpDiscreteGesture();
        emitValue(m_config.min);
        break;
    case Qt::Key_End:
        bumpDiscreteGesture();
        emitValue(m_config.max);
        break;
    default:
        QWidget::keyPressEvent(event);
        // Returning here skips the accept below, leaving unhandled keys to the base class.
        return;
    }
    event->accept();
}

// --- meter ------------------------------------------------------------------

bool ControlSlider::tickerRunning() const { return m_tickerOn && !m_tickerMuted && m_ticker.isRunning(); }

void ControlSlider::ensureTicker()
{
    if (m_tickerOn)
        return;
    m_tickerOn = true;
    // Zero means "no tick yet" and makes onTick assume one frame of 1/60 s.
    m_lastTickUs = 0;
    m_tickerStartMs = m_clock.steadyMs();
    m_tickerMuted = false;
    m_ticker.start(m_timers);
}

void ControlSlider::disposeTicker()
{
    m_ticker.stop();
    m_tickerOn = false;
    m_tickerMuted = false;
}

void ControlSlider::resumeTickerIfNeeded()
{
    if (!m_tickerOn || !m_tickerMuted || !(m_config.meterLevel.value_or(0) > 0))
        return;
    // Forgetting the last tick keeps the muted time from counting as one long frame, which would
    // make the peak drop at once.
    m_lastTickUs = 0;
    m_tickerMuted = false;
    m_ticker.start(m_timers);
}

void ControlSlider::onTick()
{
    const qint64 elapsedUs = (m_clock.steadyMs() - m_tickerStartMs) * 1000;
    const double dt = m_lastTickUs == 0 ? 1.0 / 60.0 : double(elapsedUs - m_lastTickUs) / 1'000'000.0;
    // A real elapsed time of 0 is stored as 1, because 0 is the marker for no tick yet.
    m_lastTickUs = elapsedUs == 0 ? 1 : elapsedUs;
    double level = m_config.meterLevel.value_or(0);
    level = std::clamp(std::isnan(level) ? 0.0 : level, 0.0, 1.0);
    // A higher level lifts the peak at once; otherwise it falls by 1/12 of the rail per second,
    // taking about 12 s from full.
    double peak = std::max(level, m_peakLevel - dt / 12.0);
    // The last half percent is cut to 0 so that the ticker can come to rest.
    if (peak < 0.005)
        peak = 0;
    if (level != m_meterLevel || peak != m_peakLevel) {
        m_meterLevel = level;
        m_peakLevel = peak;
        update();
    }
    if (level == 0 && peak == 0) {
        // m_tickerOn stays set, which is how resumeTickerIfNeeded knows there is a ticker to wake.
        m_tickerMuted = true;
        m_ticker.stop();
    }
}

// --- tooltip and header -------------------------------------------------------

void ControlSlider::syncTooltip()
{
    const bool want = (m_hoveringHandle || m_gestureActive) && isVisible();
    if (!want) {
        if (m_tooltip)
            m_tooltip->hide();
        return;
    }
    const AppColorsExt set = AppColorsContext::colors(this);
    if (!m_tooltip) {
        m_tooltip = new TooltipBubble(formattedValue(), nullptr, set.surface3);
        m_tooltip->setObjectName(QStringLiteral("control_slider_value_tooltip"));
    }
    if (!placeFloating(this, m_tooltip))
        return;
    // The overlay lies outside the slider's tree: the bubble's text takes the
    // slider's theme, as its fill does.
    if (ThemeManager *theme = ThemeManager::of(this); theme && ThemeManager::of(m_tooltip) != theme)
        theme->attach(m_tooltip);
    m_tooltip->setFill(set.surface3);
    m_tooltip->setText(formattedValue());
    const QRectF r = valueTooltipRect();
    const QSize bubble = m_tooltip->bubbleSize();
    // The bubble's real size may differ from the computed rectangle, so its bottom centre is what
    // gets matched.
    const QPointF topLeft(r.center().x() - bubble.width() / 2.0, r.bottom() - bubble.height());
    m_tooltip->moveBubbleTo(mapTo(m_tooltip->parentWidget(), topLeft.toPoint()));
    m_tooltip->show();
    m_tooltip->raise();
}

void ControlSlider::layoutHeader()
{
    if (m_header)
        m_header->setGeometry(QRect(0, int(kMarginTop), width(), int(kHeaderRow)));
}

void ControlSlider::resizeEvent(QResizeEvent *event)
{
    layoutHeader();
    syncTooltip();
    QWidget::resizeEvent(event);
}

void ControlSlider::moveEvent(QMoveEvent *event)
{
    // The bubble is positioned in its own parent's coordinates and doesn't follow the slider by
    // itself.
    syncTooltip();
    QWidget::moveEvent(event);
}

// --- painting -----------------------------------------------------------------

void ControlSlider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    const bool light = isLight(set);
    const QRectF track = trackRect();
    const double w = track.width();
    const QRectF rail(0, track.top() + 4, w, 4);

    p.setPen(Qt::NoPen);
    p.setBrush(railColor(set));
    p.drawRoundedRect(rail, corner::xxs, corner::xxs);

    if (m_config.meterLevel) {
        const double clip = std::clamp(m_meterLevel * w, 0.0, w);
        if (clip > 0) {
            // The gradient spans the whole rail and the clip reveals part of it, so a higher level
            // uncovers more colour without shifting what is already shown.
            QLinearGradient gradient(rail.topLeft(), rail.topRight());
            for (const MeterStop &s : meterStops(set))
                gradient.setColorAt(s.position, s.color);
            p.save();
            p.setClipRect(QRectF(0, rail.top() - 1, clip, rail.height() + 2));
            p.setBrush(gradient);
            p.drawRoundedRect(rail, corner::xxs, corner::xxs);
            p.restore();
        }
        if (m_peakLevel > 0) {
            // Keeps the 4 px mark on the rail: at 200 px a peak of 1 starts at 196.
            const double left = std::clamp(m_peakLevel * w, 0.0, std::max(0.0, w - 4));
            p.setBrush(colorAtFraction(m_peakLevel, set));
            p.drawRoundedRect(QRectF(left, track.top() + 4, 4, 4), 1, 1);
        }
    }

    if (m_config.showNotch && isEnabledForInput()) {
        const double x = notchCenterX();
        QColor c = railColor(set);
        if (isAtNotch())
            c = light ? set.textPlaceholder : set.textPrimary;
        p.setBrush(c);
        p.drawRoundedRect(QRectF(x - 1, track.top(), 2, 12), 1, 1);
        p.drawRoundedRect(QRectF(x - 1, track.top() - 2, 2, 2), 1, 1);
        p.drawRoundedRect(QRectF(x - 1, track.top() + 12, 2, 2), 1, 1);
    }

    const QRectF handle = handleRect();
    ShadowPainter::paint(p, handle, 8, set.elevationShadow());
    // On a light surface the near-white handle needs its outline to be seen.
    p.setPen(light ? QPen(set.border, 1) : QPen(Qt::NoPen));
    p.setBrush(set.sliderHandle);
    // The half-pixel inset keeps the 1 px outline inside the handle's rectangle and on whole
    // pixels.
    p.drawRoundedRect(light ? handle.adjusted(0.5, 0.5, -0.5, -0.5) : handle, corner::s, corner::s);
    p.setPen(Qt::NoPen);

    if (m_focusRing.shown()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(set.textSecondary, 1));
        // The ring runs from the top margin to the track's lower edge, so it takes in the header
        // row when there is one.
        const QRectF column(0.5, kMarginTop + 0.5, w - 1, track.bottom() - kMarginTop - 1);
        p.drawRoundedRect(column, corner::m, corner::m);
    }
}

} // namespace corvane::ui

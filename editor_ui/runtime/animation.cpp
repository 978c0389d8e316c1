/*
 * Derives animation values from elapsed clock time, so a late tick skips ahead instead of slowing
 * the run. Starting a run records its start and span; each tick then computes the value, emits it
 * and arms the next tick. Stopping or restarting raises a run counter, which lets a tick notice
 * that a listener changed the run under it. The eased number on top keeps its controller linear
 * and applies its own curve between two end points.
 */
#include "editor_ui/runtime/animation.h"

#include "editor_ui/runtime/motion_preference.h"

#include <algorithm>
#include <cmath>

namespace corvane::ui {

double cubicBezier(double a, double b, double c, double d, double t)
{
    if (t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    // One coordinate of the curve at parameter m; the end points 0 and 1 reduce the last term to m
    // cubed.
    auto eval = [](double p1, double p2, double m) {
        return 3 * p1 * (1 - m) * (1 - m) * m + 3 * p2 * (1 - m) * m * m + m * m * m;
    };
    // Bisect for the parameter whose x is t, then read y there.
    double lo = 0, hi = 1;
    // Bisection needs x to rise with the parameter, which holds for a and c within 0..1. With
    // easeInOut and t = 0.25, the first mid 0.5 gives x = 0.5, so hi drops to 0.5.
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        const double x = eval(a, c, mid);
        if (std::abs(t - x) < 1e-7)
            return eval(b, d, mid);
        (x < t ? lo : hi) = mid;
    }
    return eval(b, d, (lo + hi) / 2);
}

double transformCurve(Curve curve, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    switch (curve) {
    case Curve::linear: return t;
    case Curve::ease: return cubicBezier(0.25, 0.1, 0.25, 1.0, t);
    case Curve::easeIn: return cubicBezier(0.42, 0.0, 1.0, 1.0, t);
    case Curve::easeOut: return cubicBezier(0.0, 0.0, 0.58, 1.0, t);
    case Curve::easeInOut: return cubicBezier(0.42, 0.0, 0.58, 1.0, t);
    case Curve::easeInCubic: return cubicBezier(0.55, 0.055, 0.675, 0.19, t);
    case Curve::easeOutCubic: return cubicBezier(0.215, 0.61, 0.355, 1.0, t);
    case Curve::easeInOutCubic: return cubicBezier(0.645, 0.045, 0.355, 1.0, t);
    case Curve::fastOutSlowIn: return cubicBezier(0.4, 0.0, 0.2, 1.0, t);
    case Curve::decelerate: return 1.0 - (1.0 - t) * (1.0 - t);
    }
    return t;
}

AnimationController::AnimationController(Clock &clock, TimerFactory &timers, std::chrono::milliseconds duration,
                                         QObject *parent)
    : QObject(parent), m_clock(clock), m_timers(timers), m_duration(duration)
{
}

AnimationController::~AnimationController() = default;

bool AnimationController::isAnimating() const { return m_ticker && m_ticker->isActive(); }

void AnimationController::forward() { animateTo(1.0); }

void AnimationController::repeat()
{
    // Also ends any current run; with no duration the value simply rests at 0.
    setValue(0.0);
    if (m_duration.count() <= 0)
        return;
    // A repeating animation shows that work goes on; it runs even when motion is reduced.
    m_keepMotion = true;
    animateTo(1.0, m_duration);
    m_keepMotion = false;
    // Set only after animateTo, whose stop() clears the flag.
    m_repeating = true;
}

void AnimationController::reverse() { animateTo(0.0); }

void AnimationController::animateTo(double target, std::optional<std::chrono::milliseconds> over, Curve curve)
{
    target = std::clamp(target, 0.0, 1.0);
    stop();
    const double distance = std::abs(target - m_value);
    // Without an explicit time, going from 0.75 to 1 at a duration of 200 ms takes 50 ms.
    const qint64 span = over ? over->count() : qint64(std::llround(m_duration.count() * distance));
    // With reduced motion the value goes straight to its end.
    if (distance == 0 || span <= 0 || (MotionPreference::reduceMotion() && !m_keepMotion)) {
        setValue(target);
        // Any target below 1 ends as dismissed, even one above 0.
        setStatus(target >= 1.0 ? AnimationStatus::completed : AnimationStatus::dismissed);
        return;
    }
    m_from = m_value;
    m_to = target;
    m_curve = curve;
    m_startMs = m_clock.steadyMs();
    m_spanMs = span;
    setStatus(target > m_value ? AnimationStatus::forward : AnimationStatus::reverse);
    if (!m_ticker) {
        m_ticker = m_timers.createTimer();
        connect(m_ticker.get(), &Timer::timeout, this, &AnimationController::tick);
    }
    scheduleTick();
}

void AnimationController::scheduleTick()
{
    // One tick per frame interval, and one exactly at the end.
    const qint64 remaining = m_startMs + m_spanMs - m_clock.steadyMs();
    // With 40 ms left this waits 16 ms, with 5 ms left just 5; an overdue end still waits 1 ms.
    m_ticker->start(std::chrono::milliseconds(std::clamp<qint64>(remaining, 1, kFrameInterval.count())), true);
}

void AnimationController::tick()
{
    // Compared after each emit, since a listener may stop or restart the run.
    const quint64 run = m_run;
    if (m_repeating) {
        // Each cycle starts where the last one ended, so the pace holds.
        qint64 elapsed = m_clock.steadyMs() - m_startMs;
        if (elapsed >= m_spanMs) {
            // Skips whole cycles: with a span of 100 ms and 250 ms elapsed, the start moves on by
            // 200 and the value becomes 0.5.
            m_startMs += (elapsed / m_spanMs) * m_spanMs;
            elapsed %= m_spanMs;
        }
        m_value = double(elapsed) / double(m_spanMs);
        emit valueChanged(m_value);
        if (run == m_run)
            scheduleTick();
        return;
    }
    const double progress = std::clamp(double(m_clock.steadyMs() - m_startMs) / double(m_spanMs), 0.0, 1.0);
    const double v = m_from + (m_to - m_from) * transformCurve(m_curve, progress);
    if (v != m_value) {
        m_value = v;
        emit valueChanged(m_value);
    }
    if (run != m_run)
        return; // a listener stopped or restarted the animation
    if (progress >= 1.0)
        setStatus(m_to >= 1.0 ? AnimationStatus::completed : AnimationStatus::dismissed);
    else
        scheduleTick();
}

void AnimationController::setValue(double value)
{
    stop();
    value = std::clamp(value, 0.0, 1.0);
    if (value != m_value) {
        m_value = value;
        emit valueChanged(m_value);
    }
    // A value strictly between the ends leaves the status as it was.
    if (value >= 1.0)
        setStatus(AnimationStatus::completed);
    else if (value <= 0.0)
        setStatus(AnimationStatus::dismissed);
}

void AnimationController::stop()
{
    ++m_run;
    m_repeating = false;
    if (m_ticker)
        m_ticker->stop();
}

void AnimationController::setStatus(AnimationStatus s)
{
    if (s == m_status)
        return;
    // Stored before the signal, so a listener that reads the status sees the new one.
    m_status = s;
    emit statusChanged(s);
}

AnimatedValue::AnimatedValue(Clock &clock, TimerFactory &timers, double initial, QObject *parent)
    : QObject(parent), m_controller(clock, timers, std::chrono::milliseconds(0), this), m_from(initial), m_to(initial)
{
    // Done before the signals are connected, so construction emits nothing; at 1 the value is the
    // target.
    m_controller.setValue(1.0);
    connect(&m_controller, &AnimationController::valueChanged, this, [this] { emit valueChanged(value()); });
    connect(&m_controller, &AnimationController::statusChanged, this, [this](AnimationStatus s) {
        if (s == AnimationStatus::completed)
            emit finished();
    });
}

double AnimatedValue::value() const
{
    return m_from + (m_to - m_from) * transformCurve(m_curve, m_controller.value());
}

void AnimatedValue::animateTo(double target, std::chrono::milliseconds duration, Curve curve)
{
    // Read before the end points change, so a redirected animation goes on from where it is.
    const double current = value();
    m_from = current;
    m_to = target;
    m_curve = curve;
    // Rewinding leaves the completed status, so reaching 1 again emits finished, even at once for
    // a zero duration.
    m_controller.setValue(0.0);
    m_controller.setDuration(duration);
    m_controller.forward();
}

void AnimatedValue::jumpTo(double v)
{
    m_from = v;
    m_to = v;
    m_controller.setValue(1.0);
    // Needed when the controller already rests at 1 and setValue emits nothing.
    emit valueChanged(v);
}

} // namespace corvane::ui

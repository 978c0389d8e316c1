#pragma once

#include "corvane/clock.h"
#include "editor_ui/runtime/frame_ticker.h"
#include "editor_ui/ui_export.h"

#include <QColor>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

namespace corvane::ui {

// The easing curves the kit's views use.
enum class Curve {
    linear,
    ease,           // cubic (0.25, 0.1, 0.25, 1.0)
    easeIn,         // cubic (0.42, 0, 1, 1)
    easeOut,        // cubic (0, 0, 0.58, 1)
    easeInOut,      // cubic (0.42, 0, 0.58, 1)
    easeInCubic,    // cubic (0.55, 0.055, 0.675, 0.19)
    easeOutCubic,   // cubic (0.215, 0.61, 0.355, 1)
    easeInOutCubic, // cubic (0.645, 0.045, 0.355, 1)
    fastOutSlowIn,  // cubic (0.4, 0, 0.2, 1): the standard easing of page moves
    decelerate,     // 1 - (1 - t)^2
};

// t in 0..1 through the curve; 0 and 1 map to themselves.
double transformCurve(Curve curve, double t);

// A unit cubic Bézier from (0,0) to (1,1) with control points (a,b), (c,d).
double cubicBezier(double a, double b, double c, double d, double t);

enum class AnimationStatus { dismissed, forward, reverse, completed };

// A value that runs between 0 and 1 over a duration, ticked by the injected
// timer factory (one tick per frame interval) and timed by the injected clock.
class CORVANE_UI_EXPORT AnimationController : public QObject {
    Q_OBJECT
public:
    AnimationController(Clock &clock, TimerFactory &timers, std::chrono::milliseconds duration,
                        QObject *parent = nullptr);
    ~AnimationController() override;

    double value() const { return m_value; }
    // The value through a curve (or `reverseCurve` while running backwards or
    // dismissed after a reverse run, when given).
    double curved(Curve curve) const { return transformCurve(curve, m_value); }
    AnimationStatus status() const { return m_status; }
    bool isAnimating() const;
    std::chrono::milliseconds duration() const { return m_duration; }
    void setDuration(std::chrono::milliseconds d) { m_duration = d; }

    // Runs to 1 (forward) or 0 (reverse) from the current value, taking the
    // matching share of the duration.
    void forward();
    void reverse();
    // Runs to `target` (0..1) in the share of `duration` the distance needs,
    // or over `over` when given, the value moving along `curve`.
    void animateTo(double target, std::optional<std::chrono::milliseconds> over = std::nullopt,
                   Curve curve = Curve::linear);
    // Runs from 0 to 1 over the duration, again and again, until stopped.
    void repeat();
    bool isRepeating() const { return m_repeating && isAnimating(); }
    // Jumps without animating; stops a running animation.
    void setValue(double value);
    void stop();

    // Frame interval of the ticker.
    static constexpr std::chrono::milliseconds kFrameInterval = FrameTicker::kFrameInterval;

signals:
    void valueChanged(double value);
    void statusChanged(corvane::ui::AnimationStatus status);

private:
    void tick();
    void scheduleTick();
    void setStatus(AnimationStatus s);
    bool m_keepMotion = false;

    Clock &m_clock;
    TimerFactory &m_timers;
    std::chrono::milliseconds m_duration;
    std::unique_ptr<Timer> m_ticker;
    double m_value = 0;
    double m_from = 0;
    double m_to = 0;
    Curve m_curve = Curve::linear;
    qint64 m_startMs = 0;
    qint64 m_spanMs = 0;
    quint64 m_run = 0; // raised by every stop and restart
    bool m_repeating = false;
    AnimationStatus m_status = AnimationStatus::dismissed;
};

// A number that eases from its current value to a new target.
class CORVANE_UI_EXPORT AnimatedValue : public QObject {
    Q_OBJECT
public:
    AnimatedValue(Clock &clock, TimerFactory &timers, double initial = 0, QObject *parent = nullptr);

    double value() const;
    double target() const { return m_to; }
    bool isAnimating() const { return m_controller.isAnimating(); }
    // Starts from the value shown now.
    void animateTo(double target, std::chrono::milliseconds duration, Curve curve = Curve::easeInOut);
    void jumpTo(double value);

signals:
    void valueChanged(double value);
    void finished();

private:
    AnimationController m_controller;
    double m_from;
    double m_to;
    Curve m_curve = Curve::linear;
};

} // namespace corvane::ui

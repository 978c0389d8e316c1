#pragma once

#include "corvane/clock.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/keyboard_focus_ring.h"
#include "editor_ui/runtime/tooltip_bubble.h"
#include "editor_ui/views/db_curve.h"
#include "editor_ui/runtime/frame_ticker.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace corvane::ui {

class TooltipBubble;

// What the owner passes to a ControlSlider. The slider keeps no value: it
// reports a new one through onChanged and shows whatever the owner passes
// back with setConfig.
struct ControlSliderConfig {
    double value = 0;
    double min = 0;
    double max = 1;  // must be greater than min
    double step = 1; // must be greater than 0
    QString unit;    // "dB", "%" or empty
    // Live value; absent means the slider is disabled.
    std::function<void(double)> onChanged;
    // Bracket each gesture (pointer press to release, or a burst of key
    // steps that ends 150 ms after the last one).
    std::function<void(double)> onChangeStart;
    std::function<void(double)> onChangeEnd;
    std::optional<QString> semanticLabel;
    std::optional<int> fractionDigits;
    std::optional<double> notchValue; // default: 80 % of the range
    bool showNotch = false;
    std::optional<double> meterLevel; // fraction of the rail; absent: no meter
    std::optional<DbCurve> curve;     // absent: linear
    // Shown in a 24 px row above the track; the slider takes it into its tree.
    QWidget *header = nullptr;
};

// The kit's horizontal value slider: a 4 px rail, a 20 x 12 handle, an
// optional live meter with a falling peak, a notch the handle snaps to, and
// a value bubble while the handle is hovered or moved.
class ControlSlider : public QWidget, public AccessibleValueNode {
    Q_OBJECT
public:
    static constexpr double kHandleWidth = 20;
    static constexpr double kTrackHeight = 12;
    static constexpr double kSnapDistance = 6;
    static constexpr std::chrono::milliseconds kKeyGestureWindow{150};

    ControlSlider(ControlSliderConfig config, Clock &clock, TimerFactory &timers, QWidget *parent = nullptr);
    ~ControlSlider() override;

    const ControlSliderConfig &config() const { return m_config; }
    // The owner's rebuild: new value, callbacks or meter level.
    void setConfig(ControlSliderConfig config);

    bool isEnabledForInput() const { return bool(m_config.onChanged); }

    // Snapped and clamped to the step grid.
    double normalize(double value) const;
    double normalizedValue() const { return normalize(m_config.value); }
    double effectiveNotch() const;
    bool isAtNotch() const;
    int displayFractionDigits() const;
    QString format(double value) const;
    QString formattedValue() const { return format(normalizedValue()); }

    // Geometry, in the widget's coordinates.
    CORVANE_UI_EXPORT QRectF trackRect() const;
    double handleFraction(double value) const;
    QRectF handleRect() const;
    double notchCenterX() const; // relative to the track's left edge
    QRectF valueTooltipRect() const;

    // Meter state.
    double shownMeterLevel() const { return m_meterLevel; }
    double peakLevel() const { return m_peakLevel; }
    bool tickerRunning() const;
    bool hasTicker() const { return m_tickerOn; }

    bool isGestureActive() const { return m_gestureActive; }
    bool isHoveringHandle() const { return m_hoveringHandle; }
    bool isFocusHighlighted() const { return m_focusRing.shown(); }
    TooltipBubble *valueTooltip() const { return m_tooltip; }

    // The meter's colour scale: green at 0, orange at 0.732, red at 1.
    static QColor colorAtFraction(double fraction, const AppColorsExt &set);

    // Accessibility.
    QString accessibleLabel() const override;
    QString accessibleValue() const override { return formattedValue(); }
    QString accessibleIncreasedValue() const override;
    QString accessibleDecreasedValue() const override;
    bool accessibleEnabled() const override { return isEnabledForInput(); }
    void accessibleIncrease() override { stepBy(+1); }
    void accessibleDecrease() override { stepBy(-1); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool event(QEvent *event) override;

private:
    double fractionFor(double snappedValue) const;
    double trackTop() const;
    void setFromPosition(double x, double width);
    void emitValue(double v);
    void beginGesture();
    void endGesture();
    void bumpDiscreteGesture();
    void stepBy(int direction);
    void ensureTicker();
    void disposeTicker();
    void resumeTickerIfNeeded();
    void onTick();
    void setHoveringHandle(bool hovering);
    void syncTooltip();
    void layoutHeader();

    ControlSliderConfig m_config;
    Clock &m_clock;
    TimerFactory &m_timers;
    double m_meterLevel = 0;
    double m_peakLevel = 0;
    FrameTicker m_ticker{[this] { onTick(); }};
    bool m_tickerOn = false; // on while a meter is shown; stopped (muted) while it rests at zero
    bool m_tickerMuted = false;
    qint64 m_tickerStartMs = 0;
    qint64 m_lastTickUs = 0;
    KeyboardFocusRing m_focusRing{this};
    bool m_hoveringHandle = false;
    bool m_gestureActive = false;
    bool m_pointerDown = false;
    std::unique_ptr<Timer> m_discreteGestureTimer;
    QPointer<TooltipBubble> m_tooltip;
    QPointer<QWidget> m_header;
};

} // namespace corvane::ui

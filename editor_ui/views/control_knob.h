#pragma once

#include "editor_ui/views/control_support.h"
#include "editor_ui/views/keyboard_focus_ring.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;

namespace corvane::ui {

enum class KnobGlowLayer { behind, spill };

// Paints the knob's glowing ring: `behind` the body (unlit ring, halo, lit
// arc and its white core) or the `spill` over the body's rim.
struct KnobGlowPainter {
    KnobGlowLayer layer = KnobGlowLayer::behind;
    double t = 0;            // the value's fraction of the range
    double startAngle = 90;  // degrees clockwise from 3 o'clock
    double sweepAngle = 360; // degrees
    double radius = 25.92;   // the body's radius
    QColor glowColor;
    QColor ringColor;

    // Paints on a canvas of `size` whose top-left is the painter's origin.
    void paint(QPainter &painter, const QSizeF &size) const;
    bool shouldRepaint(const KnobGlowPainter &old) const;

    // The colour and opacity of the lit arc at a fraction x of the dial
    // (0..t), before the glow's own opacity: 1 on the solid part, fading to
    // 0.5 and then to 0 through the taper.
    static double litOpacityAt(double t, double x);
};

struct ControlKnobConfig {
    double value = 0;
    double min = 0;
    double max = 1;
    double step = 0.01;
    std::function<void(double)> onChanged; // required
    bool enabled = true;
    double size = 72;
    double startAngle = 90;
    double sweepAngle = 360;
};

// The kit's rotary control. Dragging right or up raises the value (200 px
// cover the range); arrows step, Home and End jump to the ends. It reports
// every new value and shows whatever the owner passes back.
class ControlKnob : public QWidget, public AccessibleValueNode {
    Q_OBJECT
public:
    // Room around the knob's square for the glow.
    static constexpr int kGlowMargin = 16;

    explicit ControlKnob(ControlKnobConfig config, QWidget *parent = nullptr);

    const ControlKnobConfig &config() const { return m_config; }
    void setConfig(ControlKnobConfig config);

    double normalize(double x) const;
    double normalizedValue() const { return normalize(m_config.value); }
    double valueToT(double x) const;
    int displayFractionDigits() const;
    // The square of `size` px, in widget coordinates.
    QRectF knobRect() const;
    // Degrees clockwise the pointer is turned from upright.
    double pointerRotation() const;
    std::optional<double> dragValue() const { return m_dragValue; }
    bool isFocusHighlighted() const { return m_focusRing.shown(); }

    // The brand colour of the lit arc (fails before a palette is active).
    QColor glowColor() const;
    QColor ringColor() const;
    QColor focusColor() const;
    KnobGlowPainter glowPainter(KnobGlowLayer layer) const;

    QString accessibleLabel() const override { return QStringLiteral("Control knob"); }
    QString accessibleValue() const override;
    QString accessibleIncreasedValue() const override;
    QString accessibleDecreasedValue() const override;
    bool accessibleEnabled() const override { return m_config.enabled; }
    void accessibleIncrease() override { stepBy(+1); }
    void accessibleDecrease() override { stepBy(-1); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    void emitValue(double x);
    void stepBy(int direction);
    void paintBody(QPainter &p, const QRectF &square);
    const QImage &glowImage(KnobGlowLayer layer);

    ControlKnobConfig m_config;
    KeyboardFocusRing m_focusRing{this};
    std::optional<double> m_dragValue;
    std::optional<QPointF> m_lastDragPos;
    struct CachedGlow {
        std::optional<KnobGlowPainter> painter;
        QImage image;
    };
    CachedGlow m_glow[2];
};

} // namespace corvane::ui

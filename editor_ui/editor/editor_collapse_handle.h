#pragma once

// The strip between the transport and the timeline that collapses and
// expands the timeline: a tap toggles, a vertical drag moves the timeline's
// height with the pointer and a fling decides where it settles.

#include "editor_ui/views/control_support.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::ui {

class AnimationController;

struct EditorCollapseHandleCallbacks {
    std::function<void()> onTap;
    // The pointer's global y where the drag began.
    std::function<void(double globalY)> onDragStart;
    std::function<void(double globalY)> onDragUpdate;
    // The vertical velocity of the release in px/s (down is positive).
    std::function<void(double velocityY)> onDragEnd;
    std::function<void()> onDragCancel;
};

class EditorCollapseHandle : public QWidget {
    Q_OBJECT
public:
    static constexpr int handleHeight = 14;
    static constexpr int insetLeft = 12;
    static constexpr int insetRight = 8;
    static constexpr int barWidth = 24;
    static constexpr int barHeight = 2;
    static constexpr int dragSlopPx = 4;
    static constexpr std::chrono::milliseconds colourDuration{120};
    // The window of pointer samples the release velocity is measured over.
    static constexpr qint64 velocityWindowMs = 100;

    EditorCollapseHandle(EditorCollapseHandleCallbacks callbacks, KitTime time, QWidget *parent = nullptr);
    ~EditorCollapseHandle() override;

    bool isHovered() const { return m_hovered; }
    bool isActive() const { return m_active; }
    bool isDragging() const { return m_dragging; }
    // The bar's colour blend, 0 (resting) to 1 (hovered or active).
    double emphasis() const;

    // Cancels a running press or drag (the owner goes away or hides it).
    void cancelGesture();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setHovered(bool hovered);
    void setActive(bool active);
    void sample(double globalY);
    double releaseVelocity() const;

    EditorCollapseHandleCallbacks m_callbacks;
    KitTime m_time;
    std::unique_ptr<AnimationController> m_colour;
    bool m_hovered = false;
    bool m_active = false;
    bool m_pressed = false;
    bool m_dragging = false;
    double m_pressY = 0;
    std::vector<std::pair<qint64, double>> m_samples; // (ms, global y)
};

} // namespace corvane::ui

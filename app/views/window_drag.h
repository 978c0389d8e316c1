#pragma once

#include "app/app_export.h"
#include "corvane/clock.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane {

// What the window gestures ask of the window layer.
struct WindowGestureActions {
    std::function<void()> startWindowDrag;
    std::function<void()> toggleMaximize;
    // The window's own buttons and edges.
    std::function<void()> minimize{};
    std::function<void()> close{};
    std::function<void(Qt::Edges)> startWindowResize{};
    // The title bar's brightness, following the theme.
    std::function<void(bool dark)> setTitleBarBrightness{};
};

// The zoom double click: two tap-ups less than 300 ms and less than 100 px
// apart run the zoom action; a third quick tap starts a new pair.
class WindowZoomTapRecognizer {
public:
    static constexpr qint64 doubleTapMs = 300;
    static constexpr double maxDistance = 100;

    WindowZoomTapRecognizer(const Clock &clock, std::function<void()> onZoom);
    // One completed tap at a global position.
    void handleTapUp(QPointF globalPosition);

private:
    const Clock &m_clock;
    std::function<void()> m_onZoom;
    std::optional<QPointF> m_pendingPosition;
    qint64 m_pendingAtMs = 0;
};

// Watches the pointer over a widget and its descendants without taking any
// event away from them: a drag that starts within `maxY` of the widget's top
// (any height when unset) hands the window to the system's move, a double
// click there toggles maximise. Presses on controls that handle clicks
// themselves (buttons, fields, sliders) are left to them.
class WindowGestureWatcher : public QObject {
    Q_OBJECT
public:
    WindowGestureWatcher(QWidget *area, std::optional<int> maxY, WindowGestureActions actions, const Clock &clock);
    ~WindowGestureWatcher() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool owns(QWidget *receiver) const;

    QPointer<QWidget> m_area;
    std::optional<int> m_maxY;
    WindowGestureActions m_actions;
    WindowZoomTapRecognizer m_zoom;
    struct PressKey {
        quint64 timestamp = 0;
        QPointF global;
        int type = 0;
        bool operator==(const PressKey &) const = default;
    };
    PressKey m_lastPress;
    std::optional<QPointF> m_pressGlobal;
    bool m_dragging = false;
};

// The top band of the window (52 px as the root view uses it) in which a drag
// moves the window and a double click zooms it. Shows its child unchanged.
class WindowDragBand : public QWidget {
    Q_OBJECT
public:
    CORVANE_APP_EXPORT WindowDragBand(int height, QWidget *child, WindowGestureActions actions, const Clock &clock = Clock::system(),
                   QWidget *parent = nullptr);
    int bandHeight() const { return m_height; }

private:
    int m_height;
};

// The same two gestures over the whole of its child: the title-bar areas the
// UI kit wraps.
class CORVANE_APP_EXPORT WindowDragArea : public QWidget {
    Q_OBJECT
public:
    WindowDragArea(QWidget *child, WindowGestureActions actions, const Clock &clock = Clock::system(),
                   QWidget *parent = nullptr);
};

} // namespace corvane

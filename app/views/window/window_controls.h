#pragma once

// The window's own controls on Linux, where the window has no system title
// bar: the close, minimise and maximise buttons drawn in the drag band's
// left inset, resizing by the window's edges, the title bar's brightness and
// the eager double tap of the sidebar's folder rows.

#include "app/app_export.h"
#include "app/views/window_drag.h"
#include "corvane/clock.h"

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace corvane {

// What the window's own controls ask of the window layer.
struct WindowControlActions {
    std::function<void()> close;
    std::function<void()> minimize;
    std::function<void()> toggleMaximize;
    std::function<void(Qt::Edges)> startWindowResize;
};

// The edges whose resize grip holds `position` (within `grip` px of an edge,
// corners counting as two edges); none inside.
CORVANE_APP_EXPORT Qt::Edges windowResizeEdgesAt(QPoint position, QSize size, int grip);
CORVANE_APP_EXPORT Qt::CursorShape resizeCursorFor(Qt::Edges edges);

// Watches the pointer over every widget of `window` without taking clicks
// from them, except a press on a resize grip, which starts the system's
// resize of those edges. Inactive while the window is maximised or full
// screen, or while `enabled` answers false.
class CORVANE_APP_EXPORT WindowResizeGrips : public QObject {
    Q_OBJECT
public:
    static constexpr int grip = 6;
    WindowResizeGrips(QWidget *window, std::function<void(Qt::Edges)> startResize, std::function<bool()> enabled = {});
    ~WindowResizeGrips() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool active() const;
    QPointer<QWidget> m_window;
    std::function<void(Qt::Edges)> m_startResize;
    std::function<bool()> m_enabled;
    Qt::Edges m_hover;
};

enum class WindowButtonKind { close, minimize, maximize };

// One round window button with its glyph.
class WindowButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int side = 14;
    WindowButton(WindowButtonKind kind, QWidget *parent = nullptr);
    WindowButtonKind kind() const { return m_kind; }
    QSize sizeHint() const override { return QSize(side, side); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    WindowButtonKind m_kind;
    bool m_hovered = false;
};

// Close, minimise and maximise at the left of the 52 px band, shown while
// WindowChrome says the window buttons are visible (a frameless window, not
// full screen).
class WindowButtons : public QWidget {
    Q_OBJECT
public:
    static constexpr int left = 16;
    static constexpr int gap = 8;
    CORVANE_APP_EXPORT WindowButtons(WindowControlActions actions, QWidget *parent = nullptr);
    CORVANE_APP_EXPORT WindowButton *button(WindowButtonKind kind) const;
    // Follows WindowChrome (shown or hidden, placed in the band).
    void sync();

private:
    WindowControlActions m_actions;
};

// Tells the window layer the theme's brightness whenever it changes (the
// first time too); nothing visible happens on this system.
class CORVANE_APP_EXPORT TitleBarThemeSync {
public:
    explicit TitleBarThemeSync(std::function<void(bool dark)> apply) : m_apply(std::move(apply)) {}
    void update(bool dark);

private:
    std::function<void(bool dark)> m_apply;
    std::optional<bool> m_last;
};

// A tap whose single-tap action runs at once; a second tap within the window
// (inclusive) also runs the double-tap action.
class CORVANE_APP_EXPORT EagerDoubleTapDetector {
public:
    EagerDoubleTapDetector(const Clock &clock, std::chrono::milliseconds window = std::chrono::milliseconds(300))
        : m_clock(clock), m_window(window)
    {
    }
    void handle(const std::function<void()> &onTap, const std::function<void()> &onDoubleTap);

private:
    const Clock &m_clock;
    std::chrono::milliseconds m_window;
    std::optional<qint64> m_pending;
};

} // namespace corvane

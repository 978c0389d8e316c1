#pragma once

#include <QObject>

#include <functional>

#include "editor_ui/ui_export.h"

class QWidget;

namespace corvane::ui {

enum class VeskTooltipPosition { top, bottom };

// Process-wide window-chrome state that title bars read. The application
// shell sets it up at start-up; the kit never sets it itself.
class WindowChrome : public QObject {
    Q_OBJECT
public:
    static WindowChrome &instance();

    CORVANE_UI_EXPORT static bool customTitleBar();
    CORVANE_UI_EXPORT static void setCustomTitleBar(bool value);

    CORVANE_UI_EXPORT static bool fullscreen();
    // Tells subscribers (fullscreenChanged) when the value changes.
    CORVANE_UI_EXPORT static void setFullscreen(bool value);

    // Wraps a title-bar area so that dragging it moves the window; returns the
    // widget unchanged until a wrapper is installed.
    CORVANE_UI_EXPORT static QWidget *wrapDrag(QWidget *view);
    static void setDragWrapper(std::function<QWidget *(QWidget *)> wrapper);

    static bool windowButtonsVisible();
    // Logical pixels to keep free at the left of a title bar.
    CORVANE_UI_EXPORT static int windowButtonsInset();

    CORVANE_UI_EXPORT static void resetForTesting();

signals:
    void fullscreenChanged(bool fullscreen);

private:
    WindowChrome() = default;
    bool m_customTitleBar = false;
    bool m_fullscreen = false;
    std::function<QWidget *(QWidget *)> m_wrapDrag;
};

} // namespace corvane::ui

#pragma once

#include <QObject>

#include <functional>

#include "editor_ui/ui_export.h"

class QWidget;

namespace corvane::ui {

enum class VeskTooltipPosition { top, bottom };

// Process-wide window-chrome state that title bars read. The application
// shell sets it up at start-up; the kit never sets it itself.
class CORVANE_UI_EXPORT WindowChrome : public QObject {
    Q_OBJECT
public:
    static WindowChrome &instance();

    static bool customTitleBar();
    static void setCustomTitleBar(bool value);

    static bool fullscreen();
    // Tells subscribers (fullscreenChanged) when the value changes.
    static void setFullscreen(bool value);

    // Wraps a title-bar area so that dragging it moves the window; returns the
    // widget unchanged until a wrapper is installed.
    static QWidget *wrapDrag(QWidget *view);
    static void setDragWrapper(std::function<QWidget *(QWidget *)> wrapper);

    static bool windowButtonsVisible();
    // Logical pixels to keep free at the left of a title bar.
    static int windowButtonsInset();

    static void resetForTesting();

signals:
    void fullscreenChanged(bool fullscreen);

private:
    WindowChrome() = default;
    bool m_customTitleBar = false;
    bool m_fullscreen = false;
    std::function<QWidget *(QWidget *)> m_wrapDrag;
};

} // namespace corvane::ui

#pragma once

#include "editor_ui/ui_export.h"

#include <QPointer>

#include <memory>

class QWidget;

namespace corvane::ui {

// Held while widgets of one window are shown and hidden as one change (one
// screen replacing another): the widgets under the pointer get their enter
// and leave events once, when the change is done, from where the pointer was
// last seen over the window.
//
// Without it the toolkit asks the display where the pointer is for each
// widget shown or hidden while the pointer rests over the window. On X11 that
// is a round trip, and its answer waits for everything the display server
// still has to do for the application, such as copying the window's first
// frame into place: tens of milliseconds on a virtual display, spent on the
// UI thread just after the first frame.
//
// It does nothing (the toolkit's own handling stays) while the pointer is not
// known to be over the window, or while a mouse button is down, a widget has
// the mouse grabbed or a popup is open.
class CORVANE_UI_EXPORT SwapUnderPointer {
public:
    explicit SwapUnderPointer(QWidget *inWindow);
    ~SwapUnderPointer();
    SwapUnderPointer(const SwapUnderPointer &) = delete;
    SwapUnderPointer &operator=(const SwapUnderPointer &) = delete;

    // Starts following where the pointer is over the application's windows,
    // from the input events they receive. Until then a swap holds nothing;
    // call it before the window shows.
    static void trackPointer();

    // Whether this swap holds the toolkit's enter and leave events back.
    bool holds() const { return m_grabber != nullptr; }

private:
    QPointer<QWidget> m_window;
    // Never shown: while it has the mouse grabbed (which for a widget
    // without a window of its own only marks it as the grabber), the toolkit
    // sends no enter or leave events of its own.
    std::unique_ptr<QWidget> m_grabber;
};

} // namespace corvane::ui

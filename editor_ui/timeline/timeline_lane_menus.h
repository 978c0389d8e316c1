#pragma once

// The floating menus of the timeline's lanes: one widget in the window's
// overlay next to a point, closed by a press anywhere outside it and by
// whatever opens the next overlay. Also the coordinator that keeps one
// music tooltip open between the transcript and the timeline, and the
// timeline's music-detected card.

#include "editor_ui/runtime/overlay_manager.h"

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>

namespace corvane::ui {

class OverlayEntry;

// One open menu widget. Opening another through the same object closes the
// first; closing runs nothing of the owner.
class TimelineOverlayMenu {
public:
    TimelineOverlayMenu() = default;
    ~TimelineOverlayMenu() { close(); }
    TimelineOverlayMenu(const TimelineOverlayMenu &) = delete;
    TimelineOverlayMenu &operator=(const TimelineOverlayMenu &) = delete;

    // Shows `widget` (taken over) in the overlay of `context`'s window, 8 px
    // above the global `anchor` (below it when there is no room), kept
    // inside the window. `onTapOutside` runs on a press elsewhere (the press
    // still reaches what lies under it), `onDismiss` when another overlay
    // dismisses every open one.
    void open(QWidget *context, const QRectF &anchor, QWidget *widget, std::function<void()> onTapOutside,
              std::function<void()> onDismiss);
    void close();
    bool isOpen() const;
    QWidget *widget() const;

private:
    QPointer<OverlayEntry> m_entry;
    OverlayHandle m_handle;
};

// Keeps at most one music tooltip open across its owners (the transcript
// and the timeline): activating closes the one another owner has open.
class MusicDetectedTooltipOverlayCoordinator {
public:
    static void activate(std::function<void()> close, const void *owner);
    // Forgets the active tooltip when `owner` holds it.
    static void clear(const void *owner);
    static bool isActiveOwner(const void *owner);
};

struct MusicDetectedCardTexts {
    QString title;
    QString message;
    QString separateLabel;
};

// "Background music detected": a title, an explanation and the button that
// separates music from speech.
QWidget *buildMusicDetectedCard(const MusicDetectedCardTexts &texts, std::function<void()> onSeparate);

} // namespace corvane::ui

#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QWidget;

namespace corvane::ui {

// Runs work right after the next frame, that is after the next repaint of any
// window (on its update request, or as it is exposed) has been handled. It
// never asks for a frame by itself: callbacks wait until something else
// repaints. Callbacks added while the queue runs wait for the frame after.
class FrameScheduler : public QObject {
    Q_OBJECT
public:
    static FrameScheduler &instance();

    // Runs `callback` once after the next frame. With a guard, the call is
    // dropped when the guard object is gone by then.
    void addPostFrameCallback(std::function<void()> callback, QObject *guard = nullptr);
    int pendingCount() const { return int(m_pending.size()); }
    // Asks for a frame of `widget`'s window without marking anything to
    // repaint: what is dirty is painted, and the callbacks run after it.
    // Nothing while the widget is hidden.
    static void requestFrame(QWidget *widget);
    // Frames seen since start (a frame is one repaint pass of a window).
    quint64 frameCount() const { return m_frames; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    FrameScheduler();
    void watchFrames();
    void endOfFrame();

    struct Entry {
        std::function<void()> callback;
        QPointer<QObject> guard;
        bool guarded = false;
    };
    std::vector<Entry> m_pending;
    bool m_flushQueued = false;
    bool m_watching = false;
    quint64 m_frames = 0;
};

} // namespace corvane::ui

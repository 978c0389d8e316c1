#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

class QWidget;

namespace corvane::host {

// On X11, holds the window's second frame until the X server has put its
// first in place, so that the UI thread goes on with the rest of the start
// meanwhile instead of waiting inside that repaint.
//
// The toolkit sends a frame to the server from a shared image and, before
// drawing into the image again, waits (a round trip) until the server has
// read it. After a window's first frame that read is slow on a virtual
// display: the server's frame buffer and its copy of the image are new memory
// there, some 30 ms of page faults. The application replaces its loading
// screen within that time, and its repaint waited there with the UI thread
// blocked while the home window's data came in behind it.
//
// Once the first frame is painted, a request that the server answers only
// after the frame is sent; until the answer (polled every millisecond, never
// waited for) or `bound`, the window's update requests are held back, and one
// is made when it ends. What asked for a repaint meanwhile is painted then,
// in one frame. Does nothing off X11, and stops once through.
class FirstFramePacing final : public QObject {
public:
    explicit FirstFramePacing(QWidget &window, std::chrono::milliseconds bound = std::chrono::milliseconds(100));
    ~FirstFramePacing() override;

    // Whether the window's repaints are being held now (for the tests).
    bool holding() const { return m_state == State::holding; }
    // Whether a hold began and ended on the server's answer (for the tests).
    bool answered() const { return m_answered; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class State { beforeFirstFrame, firstFrame, holding, done };
    void startHolding();
    void poll();
    void finish();

    QPointer<QWidget> m_window;
    std::chrono::milliseconds m_bound;
    State m_state = State::beforeFirstFrame;
    unsigned int m_request = 0;
    bool m_owed = false;
    bool m_answered = false;
    QTimer m_poll;
    QTimer m_giveUp;
};

} // namespace corvane::host

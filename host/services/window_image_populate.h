#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace corvane::host {

// The image a top-level window's frames are painted into (4 MB at
// 1300 x 768) is new memory at the window's first paint, and that paint
// touches each of its pages for the first time: 975 page faults, some 15 µs
// each in a virtual machine, about 15 ms of the first frame. At the window's
// first paint, before anything is drawn, this has the system provide the
// whole image in one call instead (MADV_POPULATE_WRITE, some 1.5 ms), which
// leaves the paint only the cheaper first access to each page, and the
// image's contents as they are. Once done, it stops watching.
//
// On X11 it also sends the server, at that moment, the requests made for the
// image so far: the image's copy on the server's side, as large as the
// window, which a virtual display takes some 15 ms to provide (page faults
// again). Otherwise they wait in the connection's buffer until the frame is
// sent, and the server starts on the frame only after them.
//
// Does nothing where the system has no such call, or where the window's
// image is not plain memory.
class WindowImagePopulate final : public QObject {
public:
    explicit WindowImagePopulate(QWidget &window);
    ~WindowImagePopulate() override;

    // Whether the window's image was provided so (for the tests).
    bool populated() const { return m_populated; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void stop();

    QPointer<QWidget> m_window;
    bool m_watching = false;
    bool m_populated = false;
};

} // namespace corvane::host

#include "host/services/window_image_populate.h"

#include "host/services/x11_connection.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QWidget>

#include <sys/mman.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace corvane::host {

namespace {

// Provides the whole pages inside [begin, end) for writing; false where the
// system cannot.
bool populateForWriting(const uchar *begin, qsizetype size)
{
#ifdef MADV_POPULATE_WRITE
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0 || size <= 0)
        return false;
    const auto first = (reinterpret_cast<quintptr>(begin) + page - 1) / page * page;
    const auto last = (reinterpret_cast<quintptr>(begin) + size) / page * page;
    return last > first && madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_WRITE) == 0;
#else
    Q_UNUSED(begin);
    Q_UNUSED(size);
    return false;
#endif
}

} // namespace

WindowImagePopulate::WindowImagePopulate(QWidget &window)
    : m_window(&window)
{
    QCoreApplication::instance()->installEventFilter(this);
    m_watching = true;
}

WindowImagePopulate::~WindowImagePopulate() { stop(); }

void WindowImagePopulate::stop()
{
    if (!m_watching)
        return;
    m_watching = false;
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool WindowImagePopulate::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Paint || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (!m_window || widget->window() != m_window)
        return false;
    // The first paint of the window: its image has been made for it and
    // nothing is drawn yet.
    stop();
    // What the image asked of the X server (a copy of the window's size on
    // its side) waits in the connection's buffer until the frame is sent.
    // Sent now, the server makes it while the frame is drawn.
    if (xcb_connection_t *connection = x11Connection())
        xcb_flush(connection);
    if (QBackingStore *store = m_window->backingStore()) {
        // constBits: the image must not be copied, only provided.
        if (const auto *image = dynamic_cast<const QImage *>(store->paintDevice()); image && !image->isNull())
            m_populated = populateForWriting(image->constBits(), image->sizeInBytes());
    }
    return false;
}

} // namespace corvane::host

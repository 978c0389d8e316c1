/*
 * A small state machine, driven by an application-wide event filter and two timers, that only
 * moves forwards. The filter sees the first paint and queues `startHolding`, which sends the
 * request and starts both timers. While holding, the filter swallows the window's update requests
 * and remembers them in `m_owed`. Either `poll` or the give-up timer then leads to `finish`, which
 * removes the filter and pays back one request if any was held.
 */
#include "host/services/first_frame_pacing.h"

#include "host/services/x11_connection.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <utility>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace corvane::host {

FirstFramePacing::FirstFramePacing(QWidget &window, std::chrono::milliseconds bound)
    : m_window(&window)
    , m_bound(bound)
{
    // Without an X11 connection no filter or timer is set up, and the object stays idle.
    if (!x11Connection()) {
        m_state = State::done;
        return;
    }
    m_poll.setTimerType(Qt::PreciseTimer);
    m_poll.setInterval(1);
    connect(&m_poll, &QTimer::timeout, this, &FirstFramePacing::poll);
    m_giveUp.setSingleShot(true);
    connect(&m_giveUp, &QTimer::timeout, this, &FirstFramePacing::finish);
    QCoreApplication::instance()->installEventFilter(this);
}

FirstFramePacing::~FirstFramePacing()
{
    // A reply nobody collects would stay queued in the connection, so xcb is told to drop it.
    if (m_state == State::holding)
        if (xcb_connection_t *c = x11Connection())
            xcb_discard_reply(c, m_request);
}

bool FirstFramePacing::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (m_state == State::beforeFirstFrame) {
        if (type == QEvent::Paint && watched->isWidgetType() && m_window
            && static_cast<QWidget *>(watched)->window() == m_window) {
            // Painted now and sent to the server right after: the request
            // follows it in the turn after this one.
            m_state = State::firstFrame;
            QMetaObject::invokeMethod(this, &FirstFramePacing::startHolding, Qt::QueuedConnection);
        }
        return false;
    }
    // An update request can be addressed to the widget or to its native window, so both are
    // matched.
    if (m_state == State::holding && type == QEvent::UpdateRequest && m_window
        && (watched == m_window || watched == m_window->windowHandle())) {
        m_owed = true;
        return true;
    }
    return false;
}

void FirstFramePacing::startHolding()
{
    xcb_connection_t *c = x11Connection();
    if (!c || !m_window) {
        finish();
        return;
    }
    // The focus itself does not matter: this is a cheap request that has a reply. The server
    // handles one connection's requests in order, so the reply follows the frame if both went over
    // this connection.
    m_request = xcb_get_input_focus(c).sequence;
    // Polling does not send anything, so an unflushed request could sit in the output buffer until
    // the bound runs out.
    xcb_flush(c);
    m_state = State::holding;
    // Filters run newest first: installed again, this one sees the window's
    // update requests before the frame watchers installed since, which would
    // take a held request for a frame.
    QCoreApplication::instance()->removeEventFilter(this);
    QCoreApplication::instance()->installEventFilter(this);
    m_poll.start();
    m_giveUp.start(m_bound);
}

void FirstFramePacing::poll()
{
    xcb_connection_t *c = x11Connection();
    void *reply = nullptr;
    xcb_generic_error_t *error = nullptr;
    // Zero means that no answer has come yet, and the next tick asks again. Otherwise the reply
    // and the error belong to the caller, and freeing a null one is harmless.
    if (c && !xcb_poll_for_reply(c, m_request, &reply, &error))
        return;
    std::free(reply);
    std::free(error);
    m_answered = c != nullptr;
    m_state = State::done; // the answer is taken: nothing left to discard
    finish();
}

void FirstFramePacing::finish()
{
    // Still holding here means that the bound ran out before the answer came, because `poll` sets
    // `done` first.
    if (m_state == State::holding)
        if (xcb_connection_t *c = x11Connection())
            xcb_discard_reply(c, m_request);
    m_state = State::done;
    m_poll.stop();
    m_giveUp.stop();
    QCoreApplication::instance()->removeEventFilter(this);
    // The state is already `done` and the filter gone, so this request reaches the window instead
    // of being held again.
    if (std::exchange(m_owed, false) && m_window)
        QCoreApplication::postEvent(m_window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

} // namespace corvane::host

#pragma once

#include <thread>

namespace corvane::host {

// The session message bus, connected on a worker thread as the application
// starts. The toolkit's accessibility bridge connects to it at the window's
// first accessibility event, on the UI thread, and waits there for the
// connection (in a session without a bus address, for the bus library's
// attempt to find one); begun earlier, that wait is over or shorter by then.
// Made after the application object; the destructor waits for the thread.
class SessionBusWarmUp {
public:
    SessionBusWarmUp();
    SessionBusWarmUp(const SessionBusWarmUp &) = delete;
    SessionBusWarmUp &operator=(const SessionBusWarmUp &) = delete;

private:
    std::jthread m_connecting; // joined on destruction
};

} // namespace corvane::host

#pragma once

struct xcb_connection_t;

namespace corvane::host {

// The application's connection to the X server; null off X11, and on the
// platforms that offer X11's interface without a connection.
xcb_connection_t *x11Connection();

} // namespace corvane::host
